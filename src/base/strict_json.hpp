#pragma once
// Strict reading of JSON records (stored files and command arguments): unknown,
// missing, repeated and ill-typed keys are refused with the command bridge's
// mismatch texts (ShapeError).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// A mismatch found by a shape reader; `Args` turns it into the bridge's text.
class ShapeError : public std::runtime_error {
 public:
  explicit ShapeError(const std::string& detail) : std::runtime_error(detail) {}
};

// Describes a JSON value the way the mismatch messages name it:
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace quarvel

namespace quarvel::strict_json {

// Throws ShapeError on the first key that is not among `fields`.
void only_fields(const nlohmann::json& object, const std::vector<std::string_view>& fields);
// The member, or ShapeError "missing field `key`".
const nlohmann::json& field(const nlohmann::json& object, std::string_view key);
std::string string_value(const nlohmann::json& v);
bool bool_value(const nlohmann::json& v);
std::uint16_t port_value(const nlohmann::json& v);
// The value of `kind` among the variant names; ShapeError otherwise.
std::size_t variant_index(const nlohmann::json& object, const std::vector<std::string_view>& names,
                          std::string_view what);
// Parses text, refusing any object with a repeated key (the plain parser
// would keep the last one silently). Throws ShapeError or nlohmann's parse
// error.
nlohmann::json parse_unique_keys(std::string_view text);

}  // namespace quarvel::strict_json
