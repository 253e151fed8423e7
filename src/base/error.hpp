#pragma once
// The core's one error type and its JSON form, the only thing the page ever
// sees of a failure.
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/route_error.hpp"

namespace quarvel {

enum class ErrorKind { Io, Route, Db, Auth, Timeout, NotFound, Git };

// The Auth message of every login a database refused.
inline constexpr std::string_view kLoginRefused = "Database authentication failed";

std::string_view kind_name(ErrorKind kind);

class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string message);
  explicit Error(RouteError route);

  static Error io(std::string message) { return {ErrorKind::Io, std::move(message)}; }
  static Error db(std::string message) { return {ErrorKind::Db, std::move(message)}; }
  static Error auth(std::string message) { return {ErrorKind::Auth, std::move(message)}; }
  static Error timeout(std::string message) { return {ErrorKind::Timeout, std::move(message)}; }
  static Error not_found(std::string message) { return {ErrorKind::NotFound, std::move(message)}; }
  static Error git(std::string message) { return {ErrorKind::Git, std::move(message)}; }

  // File-system and OS failures: "not found" becomes NotFound, all else Io, with
  // the system's own sentence and error number.
  static Error from_errno(int err);
  static Error from_error_code(const std::error_code& ec);
  // Database client failures; the server's text is never passed on.
  // `sqlstate` is empty when the client reported none.
  static Error from_sqlstate(std::string_view sqlstate);
  static Error pool_timeout();

  ErrorKind kind() const { return kind_; }
  const std::string& message() const;
  const std::optional<RouteError>& route() const { return route_; }

  std::string display() const { return message(); }
  std::string debug() const;
  // Members sorted by key: code, hostKey, kind, message.
  nlohmann::ordered_json to_json() const;

  const char* what() const noexcept override { return message().c_str(); }

 private:
  ErrorKind kind_;
  std::string message_;
  std::optional<RouteError> route_;
};

// The I/O conversion's text: the system's sentence followed by the error number.
std::string os_error_text(int err);

}  // namespace quarvel
