#pragma once
// HTTPS requests through libcurl: HTTPS only, no redirect ever followed, the
// answer's head handed over as soon as it is complete and its body as it
// arrives, and a caller-owned abort. Nothing here logs: request headers carry
// keys.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::platform::http {

// libcurl's process-wide set-up, done once before the first transfer of any
// of the core's clients (this one and the updater's): it is not safe to run
// twice at the same time.
void init_libcurl();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};          // the whole exchange; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  // A CA bundle to trust in place of the system's (loopback test servers).
  std::optional<std::string> ca_file;
  // Connect to this loopback port in place of the URL's host and port, still
  // checking the certificate against the URL's host (loopback test servers).
  std::optional<int> loopback_port;
};

struct Head {
  long status = 0;
  std::string reason;  // the status line's text after the code, may be empty
  Headers headers;     // names as the server wrote them, in order
};

enum class Failure {
  Timeout,  // the time limit struck
  Aborted,  // the caller asked to stop
  Refused,  // the URL is not an https URL, or a header holds CR, LF or NUL
  Network,  // name resolution, connection, TLS, or the transfer broke off
};

struct Handlers {
  std::function<void(const Head&)> on_head;       // once, before any body
  std::function<void(std::string_view)> on_body;  // each piece of the body, in order
  std::function<bool()> aborted;                  // polled while the exchange runs
};

struct Result {
  std::optional<Head> head;        // present once the head arrived, even if the body then failed
  std::optional<Failure> failure;  // absent when the whole answer was read
  std::string failure_text;        // libcurl's sentence for the failure
};

Result perform(const Request& request, const Handlers& handlers);

// The application is exiting: every exchange in progress ends as Aborted and
// none starts any more.
void close_all();

// The URL's parts after normalisation, for callers that restrict where
// requests may go. Nothing when the text is not a URL.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // the explicit port, or the scheme's default
  bool has_userinfo = false;
};
std::optional<UrlParts> parse_url(const std::string& url);

}  // namespace quarvel::platform::http
