/*
 * Reads JSON records strictly and turns each mismatch into a ShapeError whose text names the
 * offending key or value. Callers parse with parse_unique_keys so repeated keys fail at parse
 * time, check an object's keys with only_fields, fetch members with field, and convert them with
 * the typed readers; variant_index picks a record's variant by its `kind` member. Each message is
 * built from type_phrase and tick.
 */
#include "base/strict_json.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace quarvel {

namespace {

// Names a value as the messages do: strings keep their JSON quoting and escapes, numbers print as
// dump writes them, and binary or discarded values fall to the plain "value".
std::string type_phrase(const nlohmann::json& v) {
  using value_t = nlohmann::json::value_t;
  switch (v.type()) {
    case value_t::null:
      return "null";
    case value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case value_t::number_integer:
    case value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case value_t::string:
      return "string " + v.dump();
    case value_t::array:
      return "sequence";
    case value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + type_phrase(value) + ", expected " + std::string(expected);
}

}  // namespace quarvel

namespace quarvel::strict_json {

namespace {

std::string tick(std::string_view s) { return "`" + std::string(s) + "`"; }

// Lists the allowed keys for an unknown-field message; for {"host", "port", "user"} this gives
// "expected one of `host`, `port`, `user`", and an empty list reads "there are no fields".
std::string expected_fields(const std::vector<std::string_view>& fields) {
  if (fields.empty()) return "there are no fields";
  if (fields.size() == 1) return "expected " + tick(fields[0]);
  if (fields.size() == 2) return "expected " + tick(fields[0]) + " or " + tick(fields[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + tick(fields[i]);
  return out;
}

}  // namespace

void only_fields(const nlohmann::json& object, const std::vector<std::string_view>& fields) {
  // nlohmann::json keeps object members in sorted key order, so with several unknown keys the one
  // reported is the alphabetically first.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto f : fields) known = known || key == f;
    if (!known) throw ShapeError("unknown field " + tick(key) + ", " + expected_fields(fields));
  }
}

const nlohmann::json& field(const nlohmann::json& object, std::string_view key) {
  // find on a value that is not an object returns end(), so a non-object also reports the key as
  // missing.
  auto it = object.find(key);
  if (it == object.end()) throw ShapeError("missing field " + tick(key));
  return *it;
}

std::string string_value(const nlohmann::json& v) {
  if (!v.is_string()) throw ShapeError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool bool_value(const nlohmann::json& v) {
  if (!v.is_boolean()) throw ShapeError(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::uint16_t port_value(const nlohmann::json& v) {
  // A negative integer is refused before the unsigned read below, which would otherwise wrap it
  // into a huge number; -1 and 70000 both get the "invalid value" text, while 8080 passes.
  if (v.is_number_integer() && v.get<std::int64_t>() < 0)
    throw ShapeError("invalid value: integer `" + v.dump() + "`, expected u16");
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.get<std::uint64_t>() > 65535)
      throw ShapeError("invalid value: integer `" + v.dump() + "`, expected u16");
    return static_cast<std::uint16_t>(v.get<std::uint64_t>());
  }
  // Floats, strings and every other type name the wrong type rather than a bad value.
  throw ShapeError(invalid_type(v, "u16"));
}

std::size_t variant_index(const nlohmann::json& object, const std::vector<std::string_view>& names,
                          std::string_view what) {
  // The tag must be an object with a string `kind`; with names {"direct", "ssh"}, kind "ssh"
  // returns 1 and kind "tcp" throws "unknown variant `tcp`, expected one of `direct`, `ssh`".
  if (!object.is_object())
    throw ShapeError(invalid_type(object, "internally tagged enum " + std::string(what)));
  const auto& tag = field(object, "kind");
  if (!tag.is_string()) throw ShapeError(invalid_type(tag, "a string"));
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (name == names[i]) return i;
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? ", " : "") + tick(names[i]);
  throw ShapeError("unknown variant " + tick(name) + ", expected one of " + expected);
}

nlohmann::json parse_unique_keys(std::string_view text) {
  // One key set per object still open, innermost last, so the same key in a nested or sibling
  // object is not a repeat.
  std::vector<std::set<std::string>> open;  // keys seen per object being parsed
  auto check = [&open](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        open.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        // On a key event `parsed` holds the key as a string; a failed insert means this object
        // already had it, and the throw leaves parse with the ShapeError.
        if (!open.back().insert(parsed.get<std::string>()).second)
          throw ShapeError("duplicate field " + tick(parsed.get<std::string>()));
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value in the result; the callback only checks.
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), check);
}

}  // namespace quarvel::strict_json
