/*
 * Reads a call's JSON arguments into C++ values and builds the ordered form that answers travel
 * in. Each shape reader checks one value and throws ShapeError with an "invalid type" or "invalid
 * value" text. Args::required and Args::optional find the key, treating null like absent, and
 * rewrap a ShapeError as an ArgumentError that names the key and the command. The path readers add
 * a NUL check that fails with an Io error instead. ordered converts a json tree, whose objects
 * sort their keys, into ordered_json by moving strings and arrays rather than copying them.
 */
#include "framework/command_args.hpp"

#include <limits>
#include <utility>

#include "base/error.hpp"

namespace quarvel {

namespace shape {

std::string string(const json& v) {
  if (!v.is_string()) throw ShapeError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool boolean(const json& v) {
  if (!v.is_boolean()) throw ShapeError(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::int64_t integer(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(v.get<std::uint64_t>());
  // A floating-point number, even one with no fraction such as 3.0, is a type mismatch here, not a
  // value mismatch.
  throw ShapeError(invalid_type(v, "i64"));
}

std::uint64_t unsigned_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The unsigned check comes first, so this branch sees only signed values; for example, a signed
  // 5 converts to 5u.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  // A negative integer has the right type but is out of range, so it gets the value text: -1 gives
  // invalid value: integer `-1`, expected u64.
  if (v.is_number_integer()) throw ShapeError("invalid value: integer `" + v.dump() + "`, expected u64");
  throw ShapeError(invalid_type(v, "u64"));
}

std::vector<std::string> strings(const json& v) {
  if (!v.is_array()) throw ShapeError(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // Each item goes through string(), so the first non-string element throws and no partial list is
  // returned.
  for (const auto& item : v) out.push_back(string(item));
  return out;
}

std::vector<std::uint8_t> bytes(const json& v) {
  // The bridge packs a well-formed byte array as it reads the call.
  if (v.is_binary()) return v.get_binary();
  // Apart from a packed binary, only an array of integers from 0 to 255 is accepted.
  if (!v.is_array()) throw ShapeError(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (item.is_number_unsigned() || item.is_number_integer()) {
      // The range check uses the value's own signedness, so 256 and -1 both get the u8 value text,
      // while 1.5 or "a" get the type text.
      if (item.is_number_unsigned() ? item.get<std::uint64_t>() > 255
                                    : (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255))
        throw ShapeError("invalid value: integer `" + item.dump() + "`, expected u8");
      // The check above has bounded the value to 0..255, so the cast keeps it unchanged.
      out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    } else {
      throw ShapeError(invalid_type(item, "u8"));
    }
  }
  return out;
}

// Returns the argument itself by reference, so members are read without a copy for as long as the
// argument lives.
const json& object(const json& v) {
  if (!v.is_object()) throw ShapeError(invalid_type(v, "a map"));
  return v;
}

}  // namespace shape

Args::Args(std::string command, json object) : command_(std::move(command)), object_(std::move(object)) {}

// This lookup is shared by required and optional. An argument set that is not an object reads as
// having no keys, and an explicit null counts as not given: optional yields nullopt and required
// throws missing.
const json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {
const std::string& without_nul(const std::string& path) {
  // Error::io is not a ShapeError, so it passes read's catch unwrapped, and run_handler answers
  // with the error's JSON form rather than an argument text.
  if (path.find('\0') != std::string::npos) throw Error::io("file name contained an unexpected NUL byte");
  return path;
}
}  // namespace

// The string reader fails first: a missing or non-string key gives an ArgumentError before the NUL
// check runs.
std::string Args::path(std::string_view key) const { return without_nul(string(key)); }

std::optional<std::string> Args::optional_path(std::string_view key) const {
  auto value = optional_string(key);
  // The check either throws or passes; the value is returned as it was read.
  if (value) without_nul(*value);
  return value;
}

ArgumentError Args::missing(std::string_view key) const {
  // The missing text also goes through mismatch, giving for example: invalid args `sql` for
  // command `run`: command run missing required key sql.
  return mismatch(key, "command " + command_ + " missing required key " + std::string(key));
}

ArgumentError Args::mismatch(std::string_view key, const std::string& detail) const {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail);
}

// The source is taken by rvalue because its strings and arrays are moved out, so callers pass a
// value they no longer need.
ordered_json ordered(json&& value) {
  switch (value.type()) {
    case json::value_t::object: {
      ordered_json out = ordered_json::object();
      auto& members = out.get_ref<ordered_json::object_t&>();
      // json iterates its keys in sorted order, so the result lists them that way; {"b":1,"a":2}
      // comes out with a before b.
      members.reserve(value.size());
      // The source's keys are unique already: appended as they come, without
      // the ordered map's search for an existing key.
      for (auto it = value.begin(); it != value.end(); ++it)
        members.std::vector<ordered_json::object_t::value_type>::emplace_back(it.key(),
                                                                              ordered(std::move(it.value())));
      return out;
    }
    case json::value_t::array: {
      ordered_json out = ordered_json::array();
      auto& items = out.get_ref<ordered_json::array_t&>();
      items.reserve(value.size());
      for (auto& item : value) items.push_back(ordered(std::move(item)));
      return out;
    }
    case json::value_t::string:
      // The string's storage is moved into the result rather than copied.
      return ordered_json(std::move(value.get_ref<std::string&>()));
    case json::value_t::binary:
      return ordered_json::binary(std::move(value.get_binary()));
    default:
      // Numbers, booleans, null and discarded values carry no storage.
      return ordered_json(std::as_const(value));
  }
}

}  // namespace quarvel
