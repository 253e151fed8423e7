// The local tool's stream of JSON lines: what the run needs for its outcome,
// and the progress the page shows, as the agents' event payloads.
#include <algorithm>
#include <cctype>

#include "ai_cli/ai_cli.hpp"
#include "ai_cli/run.hpp"
#include "base/utf8.hpp"

namespace quarvel::ai_cli {

namespace {

// Invalid UTF-8 is replaced rather than making dump throw, so any event can still be searched and
// shown.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Only a JSON true counts: the string "true" or the number 1 reads as false.
bool is_true(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// A negative, fractional, non-numeric or missing count becomes 0, e.g. -3 and 2.5 both give 0.
json count(const json& usage, const char* key) {
  const json* v = member(usage, key);
  if (v && v->is_number_unsigned()) return *v;
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return *v;
  return 0;
}

}  // namespace

// e.g. "a-1_B" passes; "-abc" fails on its first character and any 129-character id on its length.
bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || !std::isalnum(static_cast<unsigned char>(id[0]))) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A plain substring search on the lowercased text, so "HTTP 401" or "Login required" anywhere in
// it counts.
bool is_login_error(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (const char* word :
       {"not logged in", "not authenticated", "authentication", "unauthorized", "login", "401"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

void Stream::send(const json& payload) {
  try {
    emit_(payload);
  } catch (...) {
    // A page that cannot be reached does not stop the run.
  }
}

// Elements are read in order; one without a string type, or of a type not listed, is skipped
// without an event.
void Stream::read_content(const json& message) {
  const json* content = member(message, "content");
  if (!content || !content->is_array()) return;
  for (const auto& element : *content) {
    const std::string* type = string_member(element, "type");
    if (!type) continue;
    if (*type == "thinking") {
      if (auto* text = string_member(element, "thinking")) send({{"type", "thinking"}, {"text", *text}});
    } else if (*type == "tool_use") {
      auto* id = string_member(element, "id");
      auto* name = string_member(element, "name");
      if (!id || !name) continue;
      // Kept so that the later tool_result, which carries only the id, can be shown with the
      // tool's name; a repeated id keeps the latest name.
      tool_names_[*id] = *name;
      send({{"type", "tool-start"}, {"id", *id}, {"name", *name}});
    } else if (*type == "text") {
      if (auto* text = string_member(element, "text")) send({{"type", "text"}, {"text", *text}});
    } else if (*type == "tool_result") {
      auto* id = string_member(element, "tool_use_id");
      if (!id) continue;
      auto known = tool_names_.find(*id);
      const json* content_value = member(element, "content");
      // A string is sent as is; other content, such as an array of blocks, goes as compact JSON,
      // and absent content as "null".
      std::string text = content_value && content_value->is_string()
                             ? content_value->get<std::string>()
                             : compact(content_value ? *content_value : json());
      // An id never seen in a tool_use is labelled "Quarvel"; ok is false only when is_error is a
      // JSON true.
      send({{"type", "tool-result"},
            {"id", *id},
            {"name", known != tool_names_.end() ? known->second : "Quarvel"},
            {"ok", !is_true(element, "is_error")},
            {"content", text}});
    }
  }
}

void Stream::read(const json& value) {
  const std::string* type = string_member(value, "type");
  if (!type) return;
  if (*type == "assistant" || *type == "user") {
    if (const json* message = member(value, "message")) read_content(*message);
  } else if (*type == "rate_limit_event") {
    send({{"type", "notice"}, {"text", "CLI の利用制限情報を受信しました"}});
  } else if (*type == "error") {
    // The event's text is only searched for login words; the page always gets the generic message
    // instead.
    if (is_login_error(compact(value))) login_error_seen_ = true;
    error_seen_ = true;
    send({{"type", "error"}, {"text", kGenericFailure}});
  } else if (*type == "result") {
    bool failed = is_true(value, "is_error");
    // Only a failed result is searched, so a successful reply that mentions a login never flags
    // one.
    if (failed && is_login_error(compact(value))) login_error_seen_ = true;
    // An invalid id is dropped, leaving any id already taken from the init event.
    if (auto* id = string_member(value, "session_id"); id && valid_session_id(*id)) session_id_ = *id;
    result_seen_ = true;
    if (failed) error_seen_ = true;
    if (auto* text = string_member(value, "result")) result_text_ = *text;
    // Missing usage reads as an empty object, so all four counts are 0; a cost that is not a
    // number goes out as null.
    const json* usage = member(value, "usage");
    json none = json::object();
    const json& u = usage ? *usage : none;
    const json* cost = member(value, "total_cost_usd");
    send({{"type", "usage"},
          {"usage",
           {{"input", count(u, "input_tokens")},
            {"output", count(u, "output_tokens")},
            {"cacheRead", count(u, "cache_read_input_tokens")},
            {"cacheCreation", count(u, "cache_creation_input_tokens")},
            {"costUsd", cost && cost->is_number() ? json(cost->get<double>()) : json(nullptr)}}}});
  } else if (*type == "system") {
    const std::string* subtype = string_member(value, "subtype");
    if (!subtype) return;
    if (*subtype == "init") {
      if (auto* id = string_member(value, "session_id"); id && valid_session_id(*id)) session_id_ = *id;
    } else if (*subtype == "thinking_tokens") {
      send({{"type", "notice"}, {"text", "思考中…"}});
    }
  }
}

}  // namespace quarvel::ai_cli
