/*
 * Builds the core's Error values and their text: factory functions sort OS, database and route
 * failures into kinds with fixed or system-supplied messages, and debug and to_json render one for
 * logs and for the page. A route error keeps its code, message and optional host key in its route
 * part, from which message() reads.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace quarvel {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::Route:
      return "Route";
    case ErrorKind::Db:
      return "Db";
    case ErrorKind::Auth:
      return "Auth";
    case ErrorKind::Timeout:
      return "Timeout";
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::Git:
      return "Git";
  }
  // Reached only by a value outside the listed kinds, which then prints as Io.
  return "Io";
}

Error::Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

Error::Error(RouteError route) : kind_(ErrorKind::Route), route_(std::move(route)) {}

const std::string& Error::message() const { return route_ ? route_->message : message_; }

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Error Error::from_errno(int err) {
  // ENOENT alone becomes NotFound; any other number is Io, both with text like "<system sentence>
  // (os error N)".
  if (err == ENOENT) return {ErrorKind::NotFound, os_error_text(err)};
  return {ErrorKind::Io, os_error_text(err)};
}

Error Error::from_error_code(const std::error_code& ec) {
  // Only errors from these two categories carry OS numbers for the errno mapping; others keep
  // their own message as Io.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value());
  return {ErrorKind::Io, ec.message()};
}

Error Error::from_sqlstate(std::string_view sqlstate) {
  // Any other code, empty included, gives the fixed Db text, so the server's words never reach the
  // page.
  if (sqlstate == "28P01" || sqlstate == "28000") return {ErrorKind::Auth, std::string(kLoginRefused)};
  if (sqlstate == "57014") return {ErrorKind::Timeout, "Database query timed out"};
  return {ErrorKind::Db, "Database operation failed"};
}

Error Error::pool_timeout() { return {ErrorKind::Timeout, "Database connection timed out"}; }

namespace {
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }
}  // namespace

std::string Error::debug() const {
  std::string out(kind_name(kind_));
  // e.g. Io("disk full"); quoting through JSON escapes quotes and control characters.
  if (!route_) return out + "(" + quoted(message_) + ")";
  out += "(RouteError { code: " + quoted(route_->code) + ", message: " + quoted(route_->message) +
         ", host_key: ";
  if (route_->host_key) {
    out += "Some(" + host_key_json(*route_->host_key).dump() + ")";
  } else {
    out += "None";
  }
  return out + " })";
}

nlohmann::ordered_json Error::to_json() const {
  // Members go in sorted by key (code, hostKey, kind, message); the host key
  // inside keeps its own field order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (route_) out["code"] = route_->code;
  if (route_ && route_->host_key) out["hostKey"] = host_key_json(*route_->host_key);
  out["kind"] = std::string(kind_name(kind_));
  out["message"] = message();
  return out;
}

nlohmann::ordered_json host_key_json(const HostKey& key) {
  nlohmann::ordered_json j;
  j["id"] = key.id;
  j["host"] = key.host;
  j["port"] = key.port;
  j["fingerprints"] = key.fingerprints;
  return j;
}

namespace route {
Error failure(std::string code, std::string message) {
  return Error(RouteError{std::move(code), std::move(message), std::nullopt});
}
// The error code is not looked at: every route I/O failure gives code "Connection" and the same
// message.
Error io_error(const std::error_code&) { return failure("Connection", "Route connection failed"); }
}  // namespace route

}  // namespace quarvel
