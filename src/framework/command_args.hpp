#pragma once
// What a command's handler works with: its arguments, read by key with the
// bridge's rejection texts, the rejections it may throw, and its result.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.hpp"

namespace quarvel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A rejection that is a plain string rather than an Error object: the
// commands so marked, and the bridge's own texts.
class PlainRejection : public std::runtime_error {
 public:
  explicit PlainRejection(const std::string& text) : std::runtime_error(text) {}
};

// Thrown while reading arguments; carries the bridge's full rejection text.
class ArgumentError : public std::runtime_error {
 public:
  explicit ArgumentError(const std::string& text) : std::runtime_error(text) {}
};

// Readers of the common argument shapes; each throws ShapeError on mismatch.
namespace shape {
std::string string(const json& v);
bool boolean(const json& v);
std::int64_t integer(const json& v);
std::uint64_t unsigned_integer(const json& v);
std::vector<std::string> strings(const json& v);
std::vector<std::uint8_t> bytes(const json& v);
const json& object(const json& v);
}  // namespace shape

// The arguments of one call. Readers are called in the table's key order; the
// first one that fails ends the call before the handler does anything.
class Args {
 public:
  Args(std::string command, json object);

  const std::string& command() const { return command_; }

  template <class Reader>
  auto required(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json&>())) {
    const json* v = find(key);
    if (!v) throw missing(key);
    return read(key, *v, reader);
  }

  template <class Reader>
  auto optional(std::string_view key, Reader reader) const
      -> std::optional<decltype(reader(std::declval<const json&>()))> {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return read(key, *v, reader);
  }

  std::string string(std::string_view key) const { return required(key, shape::string); }
  std::optional<std::string> optional_string(std::string_view key) const {
    return optional(key, shape::string);
  }
  // A file system path. The system calls would cut it short at a NUL, so a
  // path holding one fails with the Io error before anything looks at it.
  std::string path(std::string_view key) const;
  std::optional<std::string> optional_path(std::string_view key) const;

 private:
  const json* find(std::string_view key) const;  // absent or null: not given
  ArgumentError missing(std::string_view key) const;
  ArgumentError mismatch(std::string_view key, const std::string& detail) const;

  template <class Reader>
  auto read(std::string_view key, const json& v, Reader reader) const {
    try {
      return reader(v);
    } catch (const ShapeError& e) {
      throw mismatch(key, e.what());
    }
  }

  std::string command_;
  json object_;
};

// Answers travel as ordered JSON, so an object keeps its keys in the order the
// handler wrote them (a profile's fields, a project's dbml before its sidecar).
// A plain json value, whose objects sort their keys, is carried over with its
// strings and arrays moved rather than copied.
ordered_json ordered(json&& value);

// A handler's result on its way to the answer.
struct HandlerResult {
  ordered_json value;
  HandlerResult(ordered_json v) : value(std::move(v)) {}
  HandlerResult(json v) : value(ordered(std::move(v))) {}
};

}  // namespace quarvel
