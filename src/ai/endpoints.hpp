#pragma once
// Where the core's HTTPS requests may go: the judgement service's origin and
// the two AI provider API hosts that the page's fetch proxy serves. Both are
// fixed at build time; the test harnesses alone may point them at loopback
// servers with a CA of their own.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"

namespace quarvel::ai::endpoints {

inline constexpr const char* kPelkOrigin = "https://pelk.quarvel.app";
inline constexpr const char* kAnthropicHost = "api.anthropic.com";
inline constexpr const char* kOpenAiHost = "api.openai.com";

// The judgement service's origin (scheme, host and port, no path).
std::string pelk_origin();
// True when the page's proxy may send a request to this URL: https, no user
// information, one of the provider hosts on port 443.
bool fetch_allowed(const platform::http::UrlParts& url);
// The CA bundle to trust in place of the system's, set only by tests.
std::optional<std::string> ca_file();
// The loopback port that stands in for this provider host, set only by tests.
std::optional<int> loopback_port(const platform::http::UrlParts& url);

struct TestOverride {
  std::optional<std::string> pelk_origin;          // "https://127.0.0.1:PORT"
  std::vector<std::pair<std::string, int>> fetch;  // extra (host, port) pairs the proxy admits
  // Provider host -> loopback port: requests keep their https URL and are
  // checked against the host's certificate, but reach a test server.
  std::vector<std::pair<std::string, int>> providers;
  std::optional<std::string> ca_file;
};
// For the test harnesses only (the app never calls it). Every host must be a
// loopback address, and only the provider hosts may be sent to one; anything
// else throws std::invalid_argument.
void set_test_override(TestOverride value);

}  // namespace quarvel::ai::endpoints
