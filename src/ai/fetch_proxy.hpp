#pragma once
// The page's HTTP fetch, carried out by the core: HTTPS to the two AI
// provider API hosts only, no redirect followed, the answer's head and body
// handed to the page as events while they arrive, and abortable by the page.
//
//   http_fetch {requestId, method, url, headers: [[name, value]...], body?: base64}
//     events on "http-fetch-<requestId>":
//       {"type":"head","status":N,"statusText":"...","headers":[[name, value]...]}
//       {"type":"chunk","data":"<base64>"}        (in order, after the head)
//     answers null once the whole body has been sent, or rejects with a
//     plain message (before or after the head).
//   http_fetch_cancel {requestId}   answers null; the fetch rejects "Aborted".
#include <chrono>
#include <string>
#include <string_view>

#include "framework/command_table.hpp"

namespace quarvel::ai::fetch_proxy {

// Connecting must not take longer than this.
inline constexpr std::chrono::seconds kConnectLimit{15};
// The whole exchange, a long streamed answer included; the page's clients
// keep shorter limits of their own.
inline constexpr std::chrono::minutes kExchangeLimit{15};

void register_commands(CommandTable& table);

}  // namespace quarvel::ai::fetch_proxy
