#include "engines/postgres/values.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quarvel::engines::postgres {

namespace {

struct BuiltinType {
  unsigned oid;
  const char* name;
};

constexpr BuiltinType kPgTypes[] = {
#include "engines/postgres/types.inc"
};

}  // namespace

std::string_view builtin_type_name(unsigned oid) {
  auto it = std::lower_bound(std::begin(kPgTypes), std::end(kPgTypes), oid,
                             [](const BuiltinType& t, unsigned o) { return t.oid < o; });
  if (it == std::end(kPgTypes) || it->oid != oid) return {};
  return it->name;
}

namespace {

// A bytea cell's bytes as the answer shows them: the hex form, \x followed
// by two digits a byte, has only the bytes shown decoded; the older escape
// form is decoded by libpq.
char* write_bytea(char* to, std::string_view cell) {
  if (cell.starts_with("\\x")) {
    if ((cell.size() - 2) % 2 != 0) driver_failure();
    std::size_t n = std::min((cell.size() - 2) / 2, kHexBytes);
    char bytes[kHexBytes];
    for (std::size_t i = 0; i < n; ++i) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(cell.data() + 2 + 2 * i, cell.data() + 4 + 2 * i, value, 16);
      if (ec != std::errc() || end != cell.data() + 4 + 2 * i) driver_failure();
      bytes[i] = static_cast<char>(value);
    }
    return write_hex(to, std::string_view(bytes, n));
  }
  std::size_t n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> bytes(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell.data()), &n), PQfreemem);
  if (!bytes) driver_failure();
  return write_hex(to, std::string_view(reinterpret_cast<const char*>(bytes.get()), n));
}

std::uint16_t u16(const char* p) {
  return std::uint16_t(std::uint32_t(static_cast<unsigned char>(p[0])) << 8 |
                       std::uint32_t(static_cast<unsigned char>(p[1])));
}

// `value` in at least `width` digits, zero-padded, written at `to`; answers
// the end. Every digit of a cell is written here, so it writes into room
// made once rather than growing a string a character at a time.
char* put_padded(char* to, std::uint64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *to++ = '0';
  while (n > 0) *to++ = digits[--n];
  return to;
}

// Two digits of `value` (below 100), and four (below 10000): the fixed
// fields of a timestamp and a numeric's groups, without put_padded's loop.
char* put_two(char* to, unsigned value) {
  to[0] = char('0' + value / 10);
  to[1] = char('0' + value % 10);
  return to + 2;
}
char* put_four(char* to, unsigned value) { return put_two(put_two(to, value / 100), value % 100); }

constexpr double kWholeDoubles = 9007199254740992.0;   // 2^53
constexpr double kFewDecimalsBelow = 1099511627776.0;  // 2^40

// A float8's binary form: the double's shortest writing, which the float
// rule gives for the server's text of it, as that text reads back as the
// same double; NaN and the infinities as the server's words, in quotes.
char* write_float8(char* to, std::string_view cell) {
  if (cell.size() != 8) driver_failure();
  std::uint64_t bits = 0;
  for (char c : cell) bits = bits << 8 | static_cast<unsigned char>(c);
  const auto value = std::bit_cast<double>(bits);
  // A whole number below 2^53 that its digits write shorter than (or as
  // short as) its exponent form does, as the shortest writing picks, is
  // written as an integer, which costs a fraction of a double's writing.
  if (value != 0 && std::abs(value) < kWholeDoubles && std::trunc(value) == value) {
    char* end = std::to_chars(to, to + kNonTextRoom, std::int64_t(value)).ptr;
    const char* first = to + (value < 0 ? 1 : 0);
    const auto length = end - first;
    auto significant = length;
    while (first[significant - 1] == '0') --significant;
    // d.ddde+XX: the point where more than one digit, and four more.
    if (length <= significant + (significant > 1 ? 1 : 0) + 4) return end;
  }
  // A number of one to three decimals from 0.001 to below 2^40 (a price, a
  // measure): its digits are those of the fewest decimals whose quotient is
  // the double itself (a division rounds as a reading does); the double's
  // interval is narrower than 0.001 there, so no other text of as few
  // digits reads as it, and the fixed form is as short as any. Written from
  // the whole number, where a double's writing costs several times more.
  const double magnitude = std::abs(value);
  if (magnitude >= 0.001 && magnitude < kFewDecimalsBelow) {
    double scale = 10;
    for (int decimals = 1; decimals <= 3; ++decimals, scale *= 10) {
      const double scaled = std::nearbyint(magnitude * scale);
      if (scaled / scale != magnitude) continue;
      const auto digits = std::uint64_t(scaled);
      if (digits % 10 == 0) break;
      const std::uint64_t unit = decimals == 1 ? 10 : decimals == 2 ? 100 : 1000;
      if (value < 0) *to++ = '-';
      to = std::to_chars(to, to + kNonTextRoom, digits / unit).ptr;
      *to++ = '.';
      return put_padded(to, digits % unit, decimals);
    }
  }
  if (std::isfinite(value)) return std::to_chars(to, to + kNonTextRoom, value).ptr;
  return write_utf8_json_string(to, std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity");
}

// The server's Julian day to year, month and day (its j2date).
void julian_to_date(int jd, int& year, int& month, int& day) {
  unsigned julian = unsigned(jd) + 32044;
  unsigned quad = julian / 146097;
  const unsigned extra = (julian - quad * 146097) * 4 + 3;
  julian += 60 + quad * 3 + extra / 146097;
  quad = julian / 1461;
  julian -= quad * 1461;
  int y = int(julian * 4 / 1461);
  julian = ((y != 0) ? ((julian + 305) % 365) : ((julian + 306) % 366)) + 123;
  y += int(quad * 4);
  year = y - 4800;
  quad = julian * 2141 / 65536;
  day = int(julian - 7834 * quad / 256);
  month = int((quad + 10) % 12 + 1);
}

}  // namespace

bool numeric_text(std::string_view bytes, std::string& out) {
  out.clear();
  if (bytes.size() < 8) return false;
  const int ndigits = std::int16_t(u16(bytes.data()));
  const int weight = std::int16_t(u16(bytes.data() + 2));
  const unsigned sign = u16(bytes.data() + 4);
  const int dscale = u16(bytes.data() + 6);
  if (ndigits < 0 || bytes.size() != 8 + 2 * std::size_t(ndigits) || dscale > 0x3FFF) return false;
  if (sign == 0xC000) return out = "NaN", true;
  if (sign == 0xD000) return out = "Infinity", true;
  if (sign == 0xF000) return out = "-Infinity", true;
  if (sign != 0 && sign != 0x4000) return false;
  auto digit = [&](int d) -> unsigned {
    if (d < 0 || d >= ndigits) return 0;
    return u16(bytes.data() + 8 + 2 * d);
  };
  for (int d = 0; d < ndigits; ++d)
    if (digit(d) > 9999) return false;
  // The most it can take: a sign, four digits a group up to the point (one
  // zero below it), the point and the scale's digits rounded up to a group.
  const std::size_t whole = weight < 0 ? 1 : 4 * (std::size_t(weight) + 1);
  out.resize(1 + whole + 1 + std::size_t(dscale) + 3);
  char* to = out.data();
  if (sign == 0x4000) *to++ = '-';
  int d = 0;
  if (weight < 0) {
    d = weight + 1;
    *to++ = '0';
  } else {
    // The first group without its leading zeros, the rest four digits each.
    for (; d <= weight; ++d) to = d == 0 ? put_padded(to, digit(d), 1) : put_four(to, digit(d));
  }
  if (dscale > 0) {
    *to++ = '.';
    char* const end = to + dscale;
    for (int i = 0; i < dscale; ++d, i += 4) to = put_four(to, digit(d));
    to = end;
  }
  out.resize(std::size_t(to - out.data()));
  return true;
}

bool timestamp_text(std::string_view bytes, std::string& out) {
  out.clear();
  if (bytes.size() != 8) return false;
  std::uint64_t bits = 0;
  for (char c : bytes) bits = bits << 8 | static_cast<unsigned char>(c);
  const auto value = static_cast<std::int64_t>(bits);
  if (value == std::numeric_limits<std::int64_t>::min()) return out = "-infinity", true;
  if (value == std::numeric_limits<std::int64_t>::max()) return out = "infinity", true;
  constexpr std::int64_t kDay = 86400000000;
  constexpr std::int64_t kEpochJulian = 2451545;  // 2000-01-01
  std::int64_t date = value / kDay;
  std::int64_t time = value - date * kDay;
  if (time < 0) {
    time += kDay;
    date -= 1;
  }
  date += kEpochJulian;
  if (date < 0 || date > std::numeric_limits<int>::max()) return false;
  int year = 0, month = 0, day = 0;
  julian_to_date(int(date), year, month, day);
  const std::int64_t hour = time / 3600000000;
  time -= hour * 3600000000;
  const std::int64_t minute = time / 60000000;
  time -= minute * 60000000;
  const std::int64_t second = time / 1000000;
  const std::int64_t fraction = time - second * 1000000;
  // A year of up to ten digits, the rest fixed: "-MM-DD HH:MM:SS.ffffff BC".
  char text[48];
  const int shown = year > 0 ? year : -(year - 1);
  char* to = shown < 10000 ? put_four(text, unsigned(shown)) : put_padded(text, std::uint64_t(shown), 4);
  *to++ = '-';
  to = put_two(to, unsigned(month));
  *to++ = '-';
  to = put_two(to, unsigned(day));
  *to++ = ' ';
  to = put_two(to, unsigned(hour));
  *to++ = ':';
  to = put_two(to, unsigned(minute));
  *to++ = ':';
  to = put_two(to, unsigned(second));
  if (fraction != 0) {
    // Six digits, trailing zeros left out.
    *to++ = '.';
    to = put_two(put_four(to, unsigned(fraction / 100)), unsigned(fraction % 100));
    while (to[-1] == '0') --to;
  }
  if (year <= 0) {
    std::memcpy(to, " BC", 3);
    to += 3;
  }
  out.assign(text, to);
  return true;
}

void append_row(std::string& out, const PGresult* result, std::span<const ColumnRule> columns,
                std::vector<std::string_view>& cells, bool first) {
  // A NULL reads as an empty text, so only an empty cell is asked whether
  // it is one.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    int column = int(i);
    auto length = static_cast<std::size_t>(PQgetlength(result, 0, column));
    cells[i] = length == 0 && PQgetisnull(result, 0, column)
                   ? std::string_view()
                   : std::string_view(PQgetvalue(result, 0, column), length);
  }
  append_cells(out, cells, columns, first);
}

void append_cells(std::string& out, std::span<const std::string_view> cells,
                  std::span<const ColumnRule> columns, bool first) {
  // The whole row is given its room at once.
  std::size_t room = columns.size() + 3;  // the commas and brackets, and one spare
  for (std::size_t i = 0; i < columns.size(); ++i)
    room += !cells[i].data()    ? 4
            : columns[i].bytea  ? kHexRoom
            : columns[i].float8 ? kNonTextRoom
                                : text_value_room(cells[i]);
  const std::size_t at = out.size();
  out.resize(at + room);
  char* to = out.data() + at;
  if (!first) *to++ = ',';
  *to++ = '[';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) *to++ = ',';
    std::string_view cell = cells[i];
    if (!cell.data()) {
      constexpr std::string_view null = "null";
      std::memcpy(to, null.data(), null.size());
      to += null.size();
    } else if (columns[i].bytea) {
      to = write_bytea(to, cell);
    } else if (columns[i].float8) {
      to = write_float8(to, cell);
    } else {
      // Most columns are texts: straight to the string writer.
      ValueRule rule = columns[i].rule;
      to = rule == ValueRule::Text ? write_utf8_json_string(to, cell) : write_utf8_text_value(to, cell, rule);
      if (!to) {
        out.resize(at);
        throw Error::db("Cannot decode result value");
      }
    }
  }
  *to++ = ']';
  out.resize(std::size_t(to - out.data()));
}

}  // namespace quarvel::engines::postgres
