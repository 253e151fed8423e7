#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included). Text
// written into answers replaces each byte that starts none with U+FFFD.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The text with each maximal part of a sequence that is not well formed
// replaced by one U+FFFD (a truncated sequence is one, a stray byte is one).
std::string lossy_utf8(std::string_view text);

// Decodes the code point at `i` and moves `i` past it; -1 for a sequence that
// is not well formed (as above, or truncated), and then `i` moves past the
// bytes that began it but never past one that could start a sequence itself.
long next_code_point(std::string_view text, std::size_t& i);
// White space in the Unicode sense (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(long cp);
// The text without leading and trailing white space in Unicode's sense.
std::string_view trim_unicode_space(std::string_view text);
// The text without leading and trailing ASCII white space (space, tab, line
// feed, carriage return, form feed, vertical tab), as SQL texts are trimmed.
std::string_view trim_ascii_space(std::string_view text);
// The text with ASCII letters in lower case and every other byte as it is.
std::string ascii_lower(std::string_view text);

// Appends `text` as a quoted JSON string. Names and texts from a database need
// not be UTF-8, so each byte that starts no well-formed sequence becomes
// U+FFFD (one per byte, unlike lossy_utf8) and the answer stays valid JSON.
void append_json_string(std::string& out, std::string_view text);
// The same for text that must be UTF-8, checked in the same pass: false, with
// `out` as it was, when it is not.
bool append_utf8_json_string(std::string& out, std::string_view text);
// The exact length of a text written as a JSON string (a text that is not
// UTF-8 measured with its U+FFFD): never less than either writing needs.
std::size_t json_string_size(std::string_view text);
// Room enough to write a text as a JSON string: up to this size its worst
// case, six bytes a byte (a control character's \u00XX) and the quotes,
// rather than its measured size.
inline constexpr std::size_t kJsonRoomUnmeasured = 4096;
inline std::size_t json_string_room(std::string_view text) {
  return text.size() <= kJsonRoomUnmeasured ? 6 * text.size() + 2 : json_string_size(text);
}
// The same two writings into memory of at least json_string_room(text)
// bytes, for a caller that gives one stretch of room to many values: the end
// of what was written; null from the strict one when the text is not UTF-8.
char* write_json_string(char* to, std::string_view text);
char* write_utf8_json_string(char* to, std::string_view text);

}  // namespace quarvel
