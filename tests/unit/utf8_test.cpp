// The UTF-8 decoder that the SSH configuration reader, the route checks and
// the trimming of names rely on: well-formed sequences decode, anything else
// (overlong, surrogate, past U+10FFFF, truncated) reads as -1 so it cannot
// pass for the character it imitates.
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace quarvel;

namespace {

std::vector<long> decode_all(std::string_view text) {
  std::vector<long> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t before = i;
    out.push_back(next_code_point(text, i));
    if (i <= before || i > text.size()) {
      ADD_FAILURE() << "index did not move forward within the text";
      break;
    }
  }
  return out;
}

}  // namespace

TEST(Utf8, DecodesWellFormedAndRejectsTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<long> code_points;
  };
  const std::vector<Case> cases = {
      {"ascii bounds", std::string("\x00\x7F", 2), {0x00, 0x7F}},
      {"2-byte bounds", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
      {"3-byte bounds", "\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
      {"3-byte around surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
      {"4-byte bounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
      {"overlong slash, 2 bytes", "\xC0\xAF", {-1, -1}},
      {"overlong space, 2 bytes", "\xC0\xA0", {-1, -1}},
      {"overlong backquote, 2 bytes", "\xC1\xA0", {-1, -1}},
      {"overlong slash, 3 bytes", "\xE0\x80\xAF", {-1, -1, -1}},
      {"overlong U+07FF, 3 bytes", "\xE0\x9F\xBF", {-1, -1, -1}},
      {"overlong slash, 4 bytes", "\xF0\x80\x80\xAF", {-1, -1, -1, -1}},
      {"overlong U+FFFF, 4 bytes", "\xF0\x8F\xBF\xBF", {-1, -1, -1, -1}},
      {"high surrogate", "\xED\xA0\x80", {-1, -1, -1}},
      {"low surrogate", "\xED\xBF\xBF", {-1, -1, -1}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {"5-byte lead", "\xF8\x88\x80\x80\x80", {-1, -1, -1, -1, -1}},
      {"lone continuation", "a\x80z", {'a', -1, 'z'}},
      {"truncated at the end", "\xE6\x97", {-1}},
      {"truncated 4-byte at the end", "\xF0\x9F\x98", {-1}},
      // The byte that cuts a sequence short is read as itself.
      {"truncated before a quote", "\xE6\"", {-1, '"'}},
      {"truncated before a space", "\xF0\x9F ", {-1, ' '}},
      {"truncated before a new lead", "\xC3\xE6\x97\xA5", {-1, 0x65E5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.code_points) << c.name;
    bool well_formed = std::find(c.code_points.begin(), c.code_points.end(), -1) == c.code_points.end();
    EXPECT_EQ(is_valid_utf8(c.bytes), well_formed) << c.name;
  }
}

TEST(Utf8, DisguisedSpaceIsNotTrimmed) {
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 name\xC2\xA0"), "name");
  EXPECT_EQ(trim_unicode_space("\xC0\xA0name\xE0\x80\xA0"), "\xC0\xA0name\xE0\x80\xA0");
  EXPECT_EQ(trim_unicode_space("name\xE6 "), "name\xE6");
}

TEST(Utf8, LossyReplacesEachBrokenSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + r + "z"},
      {"\xE6\x97", r},  // truncated: one for the whole stub
      {"\xE6\x97"
       "a",
       r + "a"},
      {"\xE0\x80\xAF", r + r + r},  // overlong: no stub to keep together
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

// The JSON string writer steps over plain ASCII sixteen bytes at a time, then
// eight, and the UTF-8 check eight; whatever needs care must be found
// wherever it sits in or across those blocks and words, and at the short
// tail after the last whole one.
TEST(Utf8, JsonStringsFindEveryByteThatNeedsCareAtEveryPosition) {
  struct Piece {
    std::string bytes;
    std::string escaped;  // as the JSON string writes it; empty when not UTF-8
  };
  const std::vector<Piece> pieces = {
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
      {"\x80", ""},
      {"\xFF", ""},
      {"\xC3", ""},  // cut short
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto& p : pieces) {
        const std::string before(at, 'a'), after(length - at, 'b');
        std::string text = before;
        text.append(p.bytes).append(after);
        const bool utf8 = !p.escaped.empty();
        std::string expected = "\"";
        expected.append(before).append(utf8 ? p.escaped : "\xEF\xBF\xBD").append(after).append("\"");
        const std::string where = "piece " + std::to_string(&p - pieces.data()) + " at " +
                                  std::to_string(at) + " of " + std::to_string(text.size());
        std::string out = "[";
        append_json_string(out, text);
        EXPECT_EQ(out, "[" + expected) << where;
        out = "[";
        EXPECT_EQ(append_utf8_json_string(out, text), utf8) << where;
        EXPECT_EQ(out, utf8 ? "[" + expected : "[") << where;
        EXPECT_EQ(is_valid_utf8(text), utf8) << where;
      }
    }
  }
}

TEST(Utf8, JsonStringsWrittenInPlaceStayWithinTheirRoom) {
  // The worst cases a byte: a control character's six bytes, a stray byte's
  // U+FFFD; past a few kilobytes the room is the text's measured size.
  struct Case {
    std::string name, text;
  };
  const std::string controls(5000, '\x01');
  std::string mixed;
  for (int i = 0; i < 6000; ++i) mixed += i % 3 ? "\xE2\x82\xAC" : (i % 2 ? "\"" : "\xFF");
  const std::vector<Case> cases = {
      {"empty", ""},
      {"plain", "name 12345"},
      {"short controls", std::string(40, '\x1f')},
      {"stray bytes", std::string(40, '\x80')},
      {"at the measuring edge", std::string(kJsonRoomUnmeasured, '\n')},
      {"controls past it", controls},
      {"mixed past it", mixed},
  };
  for (const auto& c : cases) {
    std::string reference;
    append_json_string(reference, c.text);
    const std::size_t room = json_string_room(c.text);
    ASSERT_GE(room, reference.size()) << c.name;
    if (c.text.size() > kJsonRoomUnmeasured) {
      EXPECT_EQ(room, reference.size()) << c.name;
    }
    // A guard byte past the room shows any write beyond it.
    std::string buffer(room + 1, '#');
    char* end = write_json_string(buffer.data(), c.text);
    EXPECT_EQ(std::string(buffer.data(), end), reference) << c.name;
    EXPECT_EQ(buffer.back(), '#') << c.name;
    const bool utf8 = is_valid_utf8(c.text);
    std::fill(buffer.begin(), buffer.end(), '#');
    end = write_utf8_json_string(buffer.data(), c.text);
    EXPECT_EQ(end != nullptr, utf8) << c.name;
    if (end) {
      EXPECT_EQ(std::string(buffer.data(), end), reference) << c.name;
    }
    EXPECT_EQ(buffer.back(), '#') << c.name;
  }
}
