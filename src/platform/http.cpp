#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"

namespace quarvel::platform::http {

void init_libcurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// How often a running exchange looks at its abort predicate.
constexpr std::chrono::milliseconds kAbortPoll{50};

std::atomic<bool> CLOSED{false};

struct Exchange {
  const Handlers* handlers = nullptr;
  Head head;
  bool head_sent = false;
  bool in_head = false;

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    if (handlers->on_head) handlers->on_head(head);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim 1xx answer before it is forgotten.
      self->head = Head{};
      self->in_head = true;
      auto first = line.find(' ');
      if (first != std::string_view::npos) {
        auto rest = line.substr(first + 1);
        auto second = rest.find(' ');
        try {
          self->head.status = std::stol(std::string(rest.substr(0, second)));
        } catch (...) {
          self->head.status = 0;
        }
        if (second != std::string_view::npos) self->head.reason = trim_ascii_space(rest.substr(second + 1));
      }
      return length;
    }
    if (!self->in_head) return length;
    if (trim_ascii_space(line).empty()) {
      self->in_head = false;
      if (self->head.status >= 200) self->send_head();
      return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      self->head.headers.emplace_back(trim_ascii_space(line.substr(0, colon)),
                                      trim_ascii_space(line.substr(colon + 1)));
    return length;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    self->send_head();
    if (self->handlers->on_body) self->handlers->on_body(std::string_view(data, size * count));
    return size * count;
  }
};

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
    if (headers) curl_slist_free_all(headers);
    if (connect_to) curl_slist_free_all(connect_to);
  }
};

struct Multi {
  CURLM* handle = curl_multi_init();
  ~Multi() {
    if (handle) curl_multi_cleanup(handle);
  }
};

}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
  init_libcurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  UrlParts parts;
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  parts.scheme = ascii_lower(*scheme);
  parts.host = ascii_lower(*host);
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  try {
    parts.port = std::stoi(*port);
  } catch (...) {
    return std::nullopt;
  }
  parts.has_userinfo = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
  return parts;
}

Result perform(const Request& request, const Handlers& handlers) {
  init_libcurl();
  Result result;
  auto url = parse_url(request.url);
  if (!url || url->scheme != "https") {
    result.failure = Failure::Refused;
    result.failure_text = "only https URLs are allowed";
    return result;
  }
  // libcurl writes each header line as given: a line break would end the
  // header and begin one of the caller's choosing, and NUL would cut it short.
  constexpr std::string_view kLineEnds("\r\n\0", 3);
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(kLineEnds) != std::string::npos ||
        value.find_first_of(kLineEnds) != std::string::npos) {
      result.failure = Failure::Refused;
      result.failure_text = "a request header holds a line break or NUL";
      return result;
    }
  }

  if (CLOSED.load()) {
    result.failure = Failure::Aborted;
    result.failure_text = "the application is exiting";
    return result;
  }
  Easy easy;
  Multi multi;
  if (!easy.handle || !multi.handle) {
    result.failure = Failure::Network;
    result.failure_text = "cannot start an HTTP client";
    return result;
  }
  Exchange exchange;
  exchange.handlers = &handlers;
  CURL* h = easy.handle;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Bodies come as the server sent them; the page's client decodes nothing.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
  if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  if (request.loopback_port) {
    // "::" keeps the URL's host and port; only the address connected to changes.
    std::string target = "::127.0.0.1:" + std::to_string(*request.loopback_port);
    easy.connect_to = curl_slist_append(easy.connect_to, target.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, easy.connect_to);
  }

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method == "POST") curl_easy_setopt(h, CURLOPT_POST, 1L);
  }
  // libcurl adds "Expect: 100-continue" to large bodies; an empty value drops it.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);

  curl_multi_add_handle(multi.handle, h);
  CURLcode code = CURLE_OK;
  bool aborted = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.handle, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(multi.handle, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (CLOSED.load() || (handlers.aborted && handlers.aborted())) {
      aborted = true;
      break;
    }
    curl_multi_poll(multi.handle, nullptr, 0, int(kAbortPoll.count()), nullptr);
  }
  curl_multi_remove_handle(multi.handle, h);

  if (exchange.head_sent) result.head = exchange.head;
  if (aborted) {
    result.failure = Failure::Aborted;
    result.failure_text = "the request was cancelled";
  } else if (code == CURLE_OK) {
    // A head without a body (HEAD, 204) still reaches the caller.
    if (!exchange.head_sent && exchange.head.status >= 200) {
      exchange.send_head();
      result.head = exchange.head;
    }
  } else {
    result.failure = code == CURLE_OPERATION_TIMEDOUT ? Failure::Timeout : Failure::Network;
    result.failure_text = error[0] ? std::string(error) : curl_easy_strerror(code);
  }
  return result;
}

void close_all() { CLOSED.store(true); }

}  // namespace quarvel::platform::http
