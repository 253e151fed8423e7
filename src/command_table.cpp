/*
 * Turns a page's command call into a handler run and exactly one answer. The shape readers convert
 * JSON argument values to C++ types, Args gives handlers keyed access with the bridge's error
 * texts, and Responder sends the first answer and drops any later one. CommandTable maps names to
 * specs; dispatch either runs the handler on the calling thread or posts it to the runtime's
 * blocking pool, and run_handler turns every exception into a rejection. Sentinel objects mark an
 * answer that is already JSON text or one the handler will send itself.
 */
#include "command_table.hpp"

#include <atomic>
#include <limits>
#include <utility>

#include "app.hpp"
#include "error.hpp"
#include "runtime.hpp"

namespace quarvel {

namespace shape {

std::string string(const json& v) {
  if (!v.is_string()) throw ShapeError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool boolean(const json& v) {
  if (!v.is_boolean()) throw ShapeError(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Accepts any value that fits in int64: an unsigned value above its maximum, a float or any other
// type throws "expected i64".
std::int64_t integer(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(v.get<std::uint64_t>());
  throw ShapeError(invalid_type(v, "i64"));
}

std::uint64_t unsigned_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  // A negative integer is a bad value of the right kind, so it gets "invalid value" rather than
  // "invalid type".
  if (v.is_number_integer()) throw ShapeError("invalid value: integer `" + v.dump() + "`, expected u64");
  throw ShapeError(invalid_type(v, "u64"));
}

std::vector<std::string> strings(const json& v) {
  if (!v.is_array()) throw ShapeError(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first item that is not a string throws; nothing is returned partly filled.
  for (const auto& item : v) out.push_back(string(item));
  return out;
}

std::vector<std::uint8_t> bytes(const json& v) {
  // The bridge packs a well-formed byte array as it reads the call.
  if (v.is_binary()) return v.get_binary();
  if (!v.is_array()) throw ShapeError(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (item.is_number_unsigned() || item.is_number_integer()) {
      // Each item must lie in 0..255; 256 or -1 throws "invalid value: integer `256`, expected
      // u8", a float or string "invalid type".
      if (item.is_number_unsigned() ? item.get<std::uint64_t>() > 255
                                    : (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255))
        throw ShapeError("invalid value: integer `" + item.dump() + "`, expected u8");
      // The range was checked above, so reading as int64 and narrowing keeps the value.
      out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    } else {
      throw ShapeError(invalid_type(item, "u8"));
    }
  }
  return out;
}

const json& object(const json& v) {
  if (!v.is_object()) throw ShapeError(invalid_type(v, "a map"));
  return v;
}

}  // namespace shape

Args::Args(std::string command, json object) : command_(std::move(command)), object_(std::move(object)) {}

const json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  // An explicit null is treated the same as an absent key, and arguments that are not an object
  // have no keys at all.
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {
const std::string& without_nul(const std::string& path) {
  // Refused as an I/O error, not a shape mismatch; the path is returned unchanged otherwise.
  if (path.find('\0') != std::string::npos) throw Error::io("file name contained an unexpected NUL byte");
  return path;
}
}  // namespace

std::string Args::path(std::string_view key) const { return without_nul(string(key)); }

std::optional<std::string> Args::optional_path(std::string_view key) const {
  auto value = optional_string(key);
  // Only a present path is checked; absent stays nullopt.
  if (value) without_nul(*value);
  return value;
}

ArgumentError Args::missing(std::string_view key) const {
  // For command `open` and key `path` this reads "invalid args `path` for command `open`: command
  // open missing required key path".
  return mismatch(key, "command " + command_ + " missing required key " + std::string(key));
}

ArgumentError Args::mismatch(std::string_view key, const std::string& detail) const {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail);
}

// Shared by every copy of a Responder, so whichever copy answers first settles it for all.
struct Responder::State {
  std::string command;
  Send send;
  std::atomic<bool> done{false};

  void answer(bool ok, ordered_json value) {
    // exchange sets done and reports whether it was already set in one atomic step, so of
    // concurrent or repeated answers only the first reaches send.
    if (done.exchange(true)) return;
    send(ok, std::move(value));
  }
  // Runs when the last Responder copy is gone; a destructor must not throw, so a failing send is
  // swallowed.
  ~State() {
    if (!done.load()) {
      // A handler that lost its responder still owes the page an answer.
      try {
        answer(false, ordered_json("Command " + command + " ended without an answer"));
      } catch (...) {
      }
    }
  }
};

Responder::Responder(std::string command, Send send) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->send = std::move(send);
}

void Responder::resolve(ordered_json value) const { state_->answer(true, std::move(value)); }
// Marks the call settled without sending, for a handler that answers some other way; the
// destructor then sends nothing.
void Responder::withhold() const { state_->done.store(true); }
void Responder::reject(ordered_json value) const { state_->answer(false, std::move(value)); }
bool Responder::answered() const { return state_->done.load(); }

namespace {
// The one member of the object that carries a raw answer's text; no command
// answers an object with such a key.
constexpr const char* kRawJsonKey = "\x01raw-json";
// Marks a handler result that must not be answered; only the key's presence is checked, not its
// value.
constexpr const char* kNoAnswerKey = "\x01no-answer";
}  // namespace

// Carries text that is already JSON so answer_text returns it as is instead of dumping it again.
json raw_json(std::string text) {
  json value = json::object();
  value[kRawJsonKey] = std::move(text);
  return value;
}

namespace {
template <class J>
const std::string* raw_text_of(const J& value) {
  // Only an object with exactly this one member, holding a string, counts as raw.
  if (!value.is_object() || value.size() != 1) return nullptr;
  auto it = value.find(kRawJsonKey);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->template get_ref<const std::string&>();
}

template <class J>
std::string answer_text_of(const J& value) {
  if (const std::string* raw = raw_text_of(value)) return *raw;
  // Compact output; the replace handler writes U+FFFD for invalid UTF-8 in strings instead of
  // letting dump throw.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace

const std::string* raw_text(const json& value) { return raw_text_of(value); }
const std::string* raw_text(const ordered_json& value) { return raw_text_of(value); }
bool is_raw_json(const json& value) { return raw_text(value) != nullptr; }
bool is_raw_json(const ordered_json& value) { return raw_text(value) != nullptr; }
std::string answer_text(const json& value) { return answer_text_of(value); }
std::string answer_text(const ordered_json& value) { return answer_text_of(value); }

std::string answer_text(ordered_json&& value) {
  // Moves the raw text out of the consumed value instead of copying it.
  if (raw_text(value)) return std::move(value.find(kRawJsonKey)->get_ref<std::string&>());
  return answer_text_of(value);
}

json no_answer() { return json::object({{kNoAnswerKey, true}}); }

bool is_no_answer(const ordered_json& value) {
  return value.is_object() && value.size() == 1 && value.contains(kNoAnswerKey);
}

// Converts to ordered_json by moving strings and binary data rather than copying them; object
// members keep json's sorted key order.
ordered_json ordered(json&& value) {
  switch (value.type()) {
    case json::value_t::object: {
      ordered_json out = ordered_json::object();
      auto& members = out.get_ref<ordered_json::object_t&>();
      members.reserve(value.size());
      // The source's keys are unique already: appended as they come, without
      // the ordered map's search for an existing key.
      for (auto it = value.begin(); it != value.end(); ++it)
        members.std::vector<ordered_json::object_t::value_type>::emplace_back(it.key(),
                                                                              ordered(std::move(it.value())));
      return out;
    }
    case json::value_t::array: {
      ordered_json out = ordered_json::array();
      auto& items = out.get_ref<ordered_json::array_t&>();
      items.reserve(value.size());
      for (auto& item : value) items.push_back(ordered(std::move(item)));
      return out;
    }
    case json::value_t::string:
      return ordered_json(std::move(value.get_ref<std::string&>()));
    case json::value_t::binary:
      return ordered_json::binary(std::move(value.get_binary()));
    default:
      // Numbers, booleans, null and discarded values carry no storage.
      return ordered_json(std::as_const(value));
  }
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The name is copied before spec is moved; a later spec with the same name replaces the earlier
// one.
void CommandTable::add(CommandSpec spec) {
  auto name = spec.name;
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

bool CommandTable::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

void run_handler(const CommandSpec& spec, const std::string& name, const json& args,
                 const Responder& responder, App& app) {
  try {
    // Null arguments become an empty object, so a call without arguments reads every key as
    // absent.
    Args reader(name, args.is_null() ? json::object() : args);
    HandlerResult result = spec.handler(reader, app);
    // A withheld call is marked done so the Responder's destructor does not reject it.
    if (is_no_answer(result.value)) {
      responder.withhold();
      return;
    }
    responder.resolve(std::move(result.value));
  } catch (const Error& e) {
    try {
      responder.reject(e.to_json());
    } catch (const std::exception& inner) {
      responder.reject(json(inner.what()));
    }
  } catch (const PlainRejection& e) {
    responder.reject(json(e.what()));
  } catch (const ArgumentError& e) {
    responder.reject(json(e.what()));
  } catch (const std::exception& e) {
    responder.reject(json(std::string(e.what())));
  } catch (...) {
    // A thrown value of any other type still yields an answer naming the command.
    responder.reject(json("Command " + name + " failed"));
  }
}

// Runs on the calling thread whatever executor the spec names.
void CommandTable::run_here(const std::string& name, const json& args, const Responder& responder,
                            App& app) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    responder.reject(json(command_not_found(name)));
    return;
  }
  run_handler(it->second, name, args, responder, app);
}

void CommandTable::dispatch(const std::string& name, json args, const Responder& responder, App& app) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    responder.reject(json(command_not_found(name)));
    return;
  }
  const CommandSpec& spec = it->second;
  if (spec.executor == Executor::Main) {
    run_handler(spec, name, args, responder, app);
    return;
  }
  // spec and app are captured by reference, so the table entry and the App must outlive the posted
  // task; name, args and a Responder copy travel with it, keeping the answer owed until the
  // handler runs.
  app.runtime().post_blocking([&spec, name, args = std::move(args), responder, &app]() mutable {
    run_handler(spec, name, args, responder, app);
  });
}

}  // namespace quarvel
