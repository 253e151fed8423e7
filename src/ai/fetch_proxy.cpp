/*
 * Runs the page's http_fetch on the task pool. The arguments are checked and the headers filtered,
 * the URL is tested against endpoints::fetch_allowed, and the id is registered in FETCHES so that
 * http_fetch_cancel can set its flag. http::perform then streams the answer back as events named
 * after the id. A redirect is caught in the head handler, which suppresses every later event and
 * makes the abort check true. Each failure becomes a plain rejection the page can show.
 */
#include "ai/fetch_proxy.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "ai/endpoints.hpp"
#include "base/cancel_registry.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "platform/http.hpp"

namespace quarvel::ai::fetch_proxy {

namespace http = platform::http;

namespace {

std::string body_bytes(const json& v) {
  auto bytes = crypto::base64_decode(shape::string(v));
  if (!bytes) throw ShapeError("invalid base64 text");
  return std::move(*bytes);
}

}  // namespace

namespace {

// Allocated with new and never deleted, so no static destructor tears it down while a fetch may
// still be using it.
CancelRegistry& FETCHES = *new CancelRegistry();

// Letters, digits and the listed punctuation only, and the text must not be empty: "GET" passes,
// while "GE T" and "" fail.
bool token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

// The transport's own headers are the core's business, and an encoded body
// would reach the page's clients undecoded.
bool left_to_the_transport(std::string_view header) {
  // Matched in lower case, so "Content-Length" and "PROXY-Authorization" are both dropped.
  const std::string name = ascii_lower(header);
  static const char* const kDropped[] = {
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect",         "accept-encoding"};
  for (const char* dropped : kDropped)
    if (name == dropped) return true;
  return name.starts_with("proxy-");
}

http::Headers headers_from_json(const json& value) {
  if (!value.is_array()) throw ShapeError(invalid_type(value, "a sequence"));
  http::Headers out;
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2) throw ShapeError(invalid_type(pair, "a tuple of size 2"));
    std::string name = shape::string(pair[0]), text = shape::string(pair[1]);
    if (!token(name)) throw ShapeError("invalid header name");
    // Line breaks and NUL would let a value smuggle headers of its own.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw ShapeError("invalid header value");
    // A transport header is skipped without an error, but only after its name and value have
    // passed the checks above.
    if (!left_to_the_transport(name)) out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

json headers_json(const http::Headers& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

json fetch(const Args& args, App& app) {
  std::string id = args.string("requestId");
  std::string method = args.string("method");
  std::string url = args.string("url");
  http::Headers headers = args.required("headers", headers_from_json);
  auto body = args.optional("body", body_bytes);
  if (!token(method)) throw PlainRejection("Invalid request method");

  auto parts = http::parse_url(url);
  // A URL that does not parse and one that parses but is not allowed are both rejected; only the
  // second names its scheme and host in the message.
  if (!parts || !endpoints::fetch_allowed(*parts))
    throw PlainRejection("Requests to " +
                         (parts ? parts->scheme + "://" + parts->host : std::string("this URL")) +
                         " are not allowed");

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // A second fetch with an id that is already running is refused, because the two would share one
  // event name.
  if (!FETCHES.add(id, cancel)) throw PlainRejection("A fetch with this id is already running");
  CancelRegistry::Entry registration(FETCHES, id);
  const std::string event = "http-fetch-" + id;
  // Captures by reference; it is called only from the handlers while perform runs below, inside
  // this frame.
  auto emit = [&app, &event](const json& payload) {
    try {
      app.emit(event, payload);
    } catch (...) {
      // The page has gone; the exchange ends with the next abort check.
    }
  };

  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout = kExchangeLimit;
  request.connect_timeout = kConnectLimit;
  request.ca_file = endpoints::ca_file();
  request.loopback_port = endpoints::loopback_port(*parts);

  bool redirected = false;
  http::Handlers handlers;
  // A 3xx head never reaches the page. The flag makes aborted return true, so the transfer stops,
  // and the check after perform rejects it as a redirect before any Aborted failure is examined.
  handlers.on_head = [&](const http::Head& head) {
    if (head.status >= 300 && head.status < 400) {
      redirected = true;
      return;
    }
    emit({{"type", "head"},
          {"status", head.status},
          {"statusText", head.reason},
          {"headers", headers_json(head.headers)}});
  };
  handlers.on_body = [&](std::string_view piece) {
    if (!redirected) emit({{"type", "chunk"}, {"data", crypto::base64_encode(piece)}});
  };
  handlers.aborted = [&] { return redirected || cancel->load(); };

  auto result = http::perform(request, handlers);
  if (redirected) throw PlainRejection("The server answered with a redirect, which is not followed");
  // With no failure, the whole body has already gone out as chunks, so the answer is null.
  if (!result.failure) return nullptr;
  switch (*result.failure) {
    case http::Failure::Aborted:
      throw PlainRejection("Aborted");
    case http::Failure::Timeout:
      throw PlainRejection("The request timed out");
    case http::Failure::Refused:
      throw PlainRejection("Only https requests are allowed");
    case http::Failure::Network:
      // Falls through to the message that carries the transport's own failure text.
      break;
  }
  throw PlainRejection("The request failed: " + result.failure_text);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add({"http_fetch", Executor::TaskPool, fetch});
  // Only sets the registered flag; the fetch itself rejects with "Aborted" at its next abort
  // check.
  table.add({"http_fetch_cancel", Executor::Main, [](const Args& args, App&) -> json {
               FETCHES.cancel(args.string("requestId"));
               return nullptr;
             }});
}

}  // namespace quarvel::ai::fetch_proxy
