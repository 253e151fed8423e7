/*
 * Holds the test override behind one mutex and answers each endpoint question from it or from the
 * built-in constants. set_test_override checks the whole value before it takes the lock, so a
 * rejected override leaves the previous one in place. Every reader takes the lock and copies out
 * only what it needs.
 */
#include "ai/endpoints.hpp"

#include <mutex>
#include <stdexcept>

namespace quarvel::ai::endpoints {

namespace {

std::mutex mutex;
std::optional<TestOverride> override_value;

// The check is on the text alone, with no name lookup: any host beginning "127." matches by
// prefix, while "localhost" and "::1" must match exactly.
bool loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

std::string pelk_origin() {
  std::lock_guard lock(mutex);
  if (override_value && override_value->pelk_origin) return *override_value->pelk_origin;
  return kPelkOrigin;
}

bool fetch_allowed(const platform::http::UrlParts& url) {
  if (url.scheme != "https" || url.has_userinfo) return false;
  // The provider hosts on 443 are admitted before the lock is taken, so the usual path never waits
  // on the override.
  if ((url.host == kAnthropicHost || url.host == kOpenAiHost) && url.port == 443) return true;
  std::lock_guard lock(mutex);
  if (!override_value) return false;
  for (const auto& [host, port] : override_value->fetch)
    if (url.host == host && url.port == port) return true;
  return false;
}

std::optional<std::string> ca_file() {
  std::lock_guard lock(mutex);
  return override_value ? override_value->ca_file : std::nullopt;
}

std::optional<int> loopback_port(const platform::http::UrlParts& url) {
  if (url.port != 443) return std::nullopt;
  std::lock_guard lock(mutex);
  if (!override_value) return std::nullopt;
  // The first pair naming the URL's host wins, and its port is returned; any URL not on 443 was
  // already turned away above.
  for (const auto& [host, port] : override_value->providers)
    if (url.host == host) return port;
  return std::nullopt;
}

void set_test_override(TestOverride value) {
  if (value.pelk_origin) {
    auto url = platform::http::parse_url(*value.pelk_origin);
    if (!url || url->scheme != "https" || !loopback(url->host))
      throw std::invalid_argument(
          "the judgement service may only be overridden with a loopback https origin");
  }
  for (const auto& [host, port] : value.fetch)
    if (!loopback(host)) throw std::invalid_argument("the fetch proxy may only admit loopback test hosts");
  for (const auto& [host, port] : value.providers)
    if ((host != kAnthropicHost && host != kOpenAiHost) || port <= 0 || port > 65535)
      throw std::invalid_argument("only the provider hosts may be sent to a loopback port");
  std::lock_guard lock(mutex);
  override_value = std::move(value);
}

}  // namespace quarvel::ai::endpoints
