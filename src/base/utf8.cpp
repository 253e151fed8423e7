#include "base/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvel {

namespace {

// How many bytes from s[i] on belong to a well-formed sequence (`matched`) and
// how long that sequence must be (`length`); a lead byte that starts none has
// length 0. The second byte's range excludes overlong forms, surrogates and
// code points past U+10FFFF, so a disguised ASCII byte never decodes.
struct Prefix {
  std::size_t matched, length;
};

Prefix well_formed_prefix(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return {1, 1};
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char d = byte(i + k);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) break;
  }
  return {k, n};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII eight bytes at a time.
    std::uint64_t w;
    if (i + sizeof w <= text.size()) {
      std::memcpy(&w, text.data() + i, sizeof w);
      if ((w & 0x8080808080808080) == 0) {
        i += sizeof w;
        continue;
      }
    }
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  Prefix p = well_formed_prefix(s, i);
  return p.matched == p.length ? p.length : 0;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Prefix p = well_formed_prefix(s, i);
    if (p.length != 0 && p.matched == p.length) {
      out.append(s.substr(i, p.length));
      i += p.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += p.matched ? p.matched : 1;
    }
  }
  return out;
}

long next_code_point(std::string_view s, std::size_t& i) {
  Prefix p = well_formed_prefix(s, i);
  if (p.length == 0 || p.matched < p.length) {
    // Skip only the bytes that could still have been part of this sequence,
    // so a quote or space right after a broken one is read as itself.
    i += p.matched ? p.matched : 1;
    return -1;
  }
  auto c = static_cast<unsigned char>(s[i]);
  if (p.length == 1) {
    ++i;
    return c;
  }
  long cp = c & (0x7F >> p.length);
  for (std::size_t k = 1; k < p.length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += p.length;
  return cp;
}

bool is_unicode_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  bool found = false;
  std::size_t begin = 0, end = 0;  // the first content byte and just past the last
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    long cp = next_code_point(text, i);
    if (cp >= 0 && is_unicode_space(cp)) continue;
    if (!found) begin = start;
    found = true;
    end = i;
  }
  return found ? text.substr(begin, end - begin) : text.substr(0, 0);
}

std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

namespace {

// The bytes that a JSON string cannot carry as they are: control characters,
// the quote, the backslash, and the bytes of non-ASCII characters, which are
// checked for valid UTF-8.
constexpr auto kNeedsCare = [] {
  std::array<bool, 256> care{};
  for (int c = 0; c < 256; ++c) care[std::size_t(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return care;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;

std::uint64_t word_at(std::string_view t, std::size_t i) {
  std::uint64_t w;
  std::memcpy(&w, t.data() + i, sizeof w);
  return w;
}

// Whether one of the eight bytes of `w` needs care. It may answer true for a
// word that needs none (the byte loop then looks), never false for one that
// does: a byte of zero is found exactly by (v - 1) & ~v & 0x80 per byte.
bool needs_care(std::uint64_t w) {
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  return ((w & kHighBits) | ((w - kOnes * 0x20) & ~w & kHighBits) | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) != 0;
}

// The first byte from `i` on that needs care, or the text's size. With SSE2,
// sixteen bytes at a time, the byte found at once: read as signed bytes, the
// control characters and every byte from 0x80 up are the ones below a space.
std::size_t plain_run_end(std::string_view t, std::size_t i) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= t.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    __m128i care = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (int mask = _mm_movemask_epi8(care)) return i + std::size_t(__builtin_ctz(unsigned(mask)));
  }
#endif
  while (i + 8 <= t.size() && !needs_care(word_at(t, i))) i += 8;
  while (i < t.size() && !kNeedsCare[static_cast<unsigned char>(t[i])]) ++i;
  return i;
}

// Texts are mostly plain ASCII: those runs are stepped over many bytes at a
// time, copied whole, and only the bytes that need care are looked at one by
// one. With `strict`, a byte that starts no well-formed sequence ends the
// writing with null; otherwise it becomes U+FFFD.
char* write_json_string(char* to, std::string_view t, bool strict) {
  static constexpr char digits[] = "0123456789abcdef";
  auto copy = [&](std::size_t from, std::size_t until) {
    if (until == from) return;
    std::memcpy(to, t.data() + from, until - from);
    to += until - from;
  };
  *to++ = '"';
  std::size_t plain = 0;
  for (std::size_t i = 0;;) {
    i = plain_run_end(t, i);
    if (i == t.size()) break;
    auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      // Names and texts from a database need not be UTF-8 (an SQLite file
      // can hold any bytes); the answer must stay valid JSON.
      std::size_t n = utf8_sequence_length(t, i);
      if (n) {
        i += n;
        continue;
      }
      if (strict) return nullptr;
      copy(plain, i);
      plain = ++i;
      constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
      std::memcpy(to, replacement.data(), replacement.size());
      to += replacement.size();
      continue;
    }
    copy(plain, i);
    plain = ++i;
    *to++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *to++ = char(c);
        break;
      case '\n':
        *to++ = 'n';
        break;
      case '\r':
        *to++ = 'r';
        break;
      case '\t':
        *to++ = 't';
        break;
      case '\b':
        *to++ = 'b';
        break;
      case '\f':
        *to++ = 'f';
        break;
      default:
        *to++ = 'u';
        *to++ = '0';
        *to++ = '0';
        *to++ = digits[c >> 4];
        *to++ = digits[c & 15];
    }
  }
  copy(plain, t.size());
  *to++ = '"';
  return to;
}

}  // namespace

std::size_t json_string_size(std::string_view t) {
  std::size_t size = 2;
  for (std::size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    if (!kNeedsCare[c]) {
      ++size;
      ++i;
    } else if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(t, i);
      size += n ? n : 3;
      i += n ? n : 1;
    } else {
      bool named = c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f';
      size += named ? 2 : 6;
      ++i;
    }
  }
  return size;
}

namespace {

bool write_json_string(std::string& out, std::string_view t, bool strict) {
  // Most texts need no care at all: appended as they are, without first
  // making room for the worst case, which resize fills with zeros.
  if (plain_run_end(t, 0) == t.size()) {
    out += '"';
    out += t;
    out += '"';
    return true;
  }
  const std::size_t at = out.size();
  out.resize(at + json_string_room(t));
  char* end = write_json_string(out.data() + at, t, strict);
  out.resize(end ? std::size_t(end - out.data()) : at);
  return end != nullptr;
}

}  // namespace

char* write_json_string(char* to, std::string_view t) { return write_json_string(to, t, false); }

char* write_utf8_json_string(char* to, std::string_view t) { return write_json_string(to, t, true); }

void append_json_string(std::string& out, std::string_view t) { write_json_string(out, t, false); }

bool append_utf8_json_string(std::string& out, std::string_view t) { return write_json_string(out, t, true); }

}  // namespace quarvel
