/*
 * Turns a request's text into a call of its handler. The text is checked on the receiving thread,
 * and routing is posted to the main thread. There, a call nested too deeply is rejected, a name
 * found among the host's own calls runs that handler, and any other goes through the command
 * table, dispatched or run in place. Each answer reaches the caller as the request's id text, an
 * ok flag and the answer text.
 */
#include "framework/bridge.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/bridge_request.hpp"
#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace quarvel {

namespace {

// The empty set of own calls, used by the call form without any and by call_alone.
const platform::OwnCalls kNoOwnCalls;

struct Call {
  std::string command;
  json args;
  // Set by the parser when the arguments nest too deeply; the call is then rejected before any
  // handler runs.
  std::optional<std::string> too_deep;
};

std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Responder responder_for(const std::string& command, std::string id, platform::AnswerText answer) {
  // The id travels as JSON text and is handed back unchanged with each answer.
  return Responder(command, [id = std::move(id), answer = std::move(answer)](bool ok, ordered_json value) {
    answer(id, ok, answer_text(std::move(value)));
  });
}

enum class Run { Dispatch, Here };

// On the main thread.
void route(Call call, const Responder& responder, const platform::OwnCalls& own, const CommandTable& table,
           App& app, Run run) {
  if (call.too_deep) {
    responder.reject(json(bridge_request::too_deep_message(*call.too_deep, call.command)));
    return;
  }
  // An own call takes precedence over a table command with the same name.
  if (auto it = own.find(call.command); it != own.end()) {
    try {
      it->second(call.args, [responder](bool ok, ordered_json value) {
        if (ok) {
          responder.resolve(std::move(value));
        } else {
          responder.reject(std::move(value));
        }
      });
    } catch (const std::exception& e) {
      // A handler that throws before answering is rejected with the exception's text.
      responder.reject(json(e.what()));
    }
    return;
  }
  // Run::Here is used only by call_alone, whose main thread runs the command itself.
  if (run == Run::Here) {
    table.run_here(call.command, call.args, responder, app);
  } else {
    table.dispatch(call.command, std::move(call.args), responder, app);
  }
}

}  // namespace

void Bridge::call(std::string_view text, platform::AnswerText answer) {
  call(text, kNoOwnCalls, std::move(answer));
}

void Bridge::call(std::string_view text, const platform::OwnCalls& own, platform::AnswerText answer) {
  auto parsed = bridge_request::parse(text, bridge_request::Shape::Call);
  const json& request = parsed.value;
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    // The id is echoed only when the request is an object; otherwise the answer carries null.
    const json id = request.is_object() && request.contains("id") ? request["id"] : json();
    answer(json_text(id), false, json_text("invalid request line"));
    return;
  }
  // `own` is captured by reference, so the caller's map must stay alive until the main thread runs
  // this task.
  app_.host().post_main([this, &own, parsed = std::move(parsed), answer = std::move(answer)]() mutable {
    json& request = parsed.value;
    // A call without "args" gets an empty object.
    Call call{request["cmd"].get<std::string>(),
              request.contains("args") ? std::move(request["args"]) : json::object(),
              std::move(parsed.too_deep)};
    Responder responder = responder_for(
        call.command, json_text(request.contains("id") ? request["id"] : json()), std::move(answer));
    route(std::move(call), responder, own, table_, app_, Run::Dispatch);
  });
}

bool Bridge::call_alone(std::string command, std::string_view arguments, platform::AnswerText answer) {
  // Empty arguments stand for {} and skip parsing.
  auto parsed = arguments.empty() ? bridge_request::Parsed{json::object(), std::nullopt}
                                  : bridge_request::parse(arguments, bridge_request::Shape::Args);
  // Text that is not JSON posts nothing; the caller reports the false result.
  if (parsed.value.is_discarded()) return false;
  app_.host().post_main(
      [this, command = std::move(command), parsed = std::move(parsed), answer = std::move(answer)]() mutable {
        // A lone call has no id, so its answers carry the text "null".
        Responder responder = responder_for(command, "null", std::move(answer));
        route({command, std::move(parsed.value), std::move(parsed.too_deep)}, responder, kNoOwnCalls, table_,
              app_, Run::Here);
      });
  return true;
}

bool Bridge::run_event(platform::RunEvent event) { return app_.run_event(event); }

}  // namespace quarvel
