#pragma once
// Reading the JSON text of one command call as it arrives from the page or the
// headless harness. Two things differ from a plain parse: nesting is bounded
// while reading, because copying, printing and freeing a value recurse once
// per level; and the `bytes` argument is packed into a byte buffer as it is
// read, because a JSON value per element costs a hundred times the data.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::bridge_request {

// Deepest nesting of arrays and objects a call may carry (the document state
// handed to the judgement service is the deepest legitimate one, far below).
constexpr std::size_t kMaxDepth = 512;

enum class Shape {
  Call,  // {"id":…,"cmd":…,"args":{…}}
  Args,  // the arguments object alone
};

struct Parsed {
  // The value read; discarded when the text is not JSON. Parts nested too
  // deeply are left out of it.
  nlohmann::json value;
  // Set when some part nested deeper than kMaxDepth: the argument key under
  // which it did (empty when it was outside the arguments).
  std::optional<std::string> too_deep;
};

// An array of integers 0 to 255 under args.bytes arrives as a binary value;
// any other `bytes` value arrives as it was written.
Parsed parse(std::string_view text, Shape shape);

// The bridge's rejection of a call that nested too deeply.
std::string too_deep_message(const std::string& key, const std::string& command);

}  // namespace quarvel::bridge_request
