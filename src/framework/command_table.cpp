/*
 * Routes a named call to its registered handler and makes sure the page gets at most one answer.
 * Responder wraps the send callback in a shared State whose done flag lets only the first resolve
 * or reject through. Copies of a Responder share that state, and the last one to go rejects if
 * nothing was answered. dispatch runs Main commands inline and posts the other kinds to the
 * runtime's blocking pool, while run_here runs every kind on the calling thread; both hand off to
 * run_handler, which turns a result or any exception into the answer. raw_json and no_answer mark
 * special results as single-key objects.
 */
#include "framework/command_table.hpp"

#include <atomic>
#include <utility>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/runtime.hpp"

namespace quarvel {

struct Responder::State {
  std::string command;
  Send send;
  std::atomic<bool> done{false};

  void answer(bool ok, ordered_json value) {
    // exchange sets the flag and returns its old value in one step, so when two threads answer at
    // once only one of them sends.
    if (done.exchange(true)) return;
    send(ok, std::move(value));
  }
  // Runs when the last Responder copy sharing this state is destroyed.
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
// Only the flag is set: any later resolve or reject is dropped, and the destructor sends nothing.
void Responder::withhold() const { state_->done.store(true); }
void Responder::reject(ordered_json value) const { state_->answer(false, std::move(value)); }
bool Responder::answered() const { return state_->done.load(); }

namespace {
// The one member of the object that carries a raw answer's text; no command
// answers an object with such a key.
constexpr const char* kRawJsonKey = "\x01raw-json";
constexpr const char* kNoAnswerKey = "\x01no-answer";
}  // namespace

json raw_json(std::string text) {
  json value = json::object();
  value[kRawJsonKey] = std::move(text);
  return value;
}

namespace {
template <class J>
const std::string* raw_text_of(const J& value) {
  // A raw answer is exactly one string member; an object with that key plus anything else is
  // dumped as ordinary JSON.
  if (!value.is_object() || value.size() != 1) return nullptr;
  auto it = value.find(kRawJsonKey);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->template get_ref<const std::string&>();
}

template <class J>
std::string answer_text_of(const J& value) {
  if (const std::string* raw = raw_text_of(value)) return *raw;
  // An indent of -1 gives compact text, false keeps non-ASCII characters as UTF-8, and replace
  // turns invalid UTF-8 into U+FFFD instead of throwing.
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
  // raw_text has already confirmed the key holds a string, so find and get_ref cannot fail here;
  // moving the text leaves the value's string empty.
  if (raw_text(value)) return std::move(value.find(kRawJsonKey)->get_ref<std::string&>());
  return answer_text_of(value);
}

json no_answer() { return json::object({{kNoAnswerKey, true}}); }

bool is_no_answer(const ordered_json& value) {
  // Only the key is matched, whatever its value holds.
  return value.is_object() && value.size() == 1 && value.contains(kNoAnswerKey);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void CommandTable::add(CommandSpec spec) {
  auto name = spec.name;
  // A later add under the same name replaces the earlier spec.
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

bool CommandTable::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The map is ordered, so the names come out sorted.
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

void run_handler(const CommandSpec& spec, const std::string& name, const json& args,
                 const Responder& responder, App& app) {
  try {
    // A null argument set becomes an empty object, so every key reads as absent instead of failing
    // the object check.
    Args reader(name, args.is_null() ? json::object() : args);
    HandlerResult result = spec.handler(reader, app);
    // Checked before resolve, so the marker itself never reaches the page.
    if (is_no_answer(result.value)) {
      responder.withhold();
      return;
    }
    responder.resolve(std::move(result.value));
  } catch (const Error& e) {
    try {
      // to_json may itself throw; its message is then sent instead.
      responder.reject(e.to_json());
    } catch (const std::exception& inner) {
      responder.reject(json(inner.what()));
    }
  } catch (const PlainRejection& e) {
    responder.reject(json(e.what()));
  } catch (const ArgumentError& e) {
    responder.reject(json(e.what()));
  } catch (const std::exception& e) {
    // PlainRejection and ArgumentError must be caught above this line, since they also derive from
    // std::exception.
    responder.reject(json(std::string(e.what())));
  } catch (...) {
    // Reached only by a thrown value that is not a std::exception.
    responder.reject(json("Command " + name + " failed"));
  }
}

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
  // The closure holds spec and app by reference, so the table and the App must outlive the task.
  // Task and TaskPool both land here. The Responder copy keeps the state alive; if the work is
  // dropped unrun, destroying the closure may be the last release, which rejects the call.
  app.runtime().post_blocking([&spec, name, args = std::move(args), responder, &app]() mutable {
    run_handler(spec, name, args, responder, app);
  });
}

}  // namespace quarvel
