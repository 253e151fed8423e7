#pragma once
// The dispatcher every page request goes through: a command name and one JSON
// object of arguments, answered exactly once with a result or a rejection.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "strict_json.hpp"

namespace quarvel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
class App;

// Where a handler runs. Main: synchronously on the main thread, blocking the
// event loop (short work only). Task: on a worker thread of the runtime.
// TaskPool: a task whose blocking work (keychain, child processes) belongs on
// the blocking pool; both are served by the same blocking-capable workers.
enum class Executor { Main, Task, TaskPool };

// A rejection that is a plain string rather than an Error object: the
// commands so marked, and the bridge's own texts.
class PlainRejection : public std::runtime_error {
 public:
  explicit PlainRejection(const std::string& text) : std::runtime_error(text) {}
};

// Thrown while reading arguments; carries the bridge's full rejection text.
class ArgumentError : public std::runtime_error {
 public:
  explicit ArgumentError(const std::string& text) : std::runtime_error(text) {}
};

// Readers of the common argument shapes; each throws ShapeError on mismatch.
namespace shape {
std::string string(const json& v);
bool boolean(const json& v);
std::int64_t integer(const json& v);
std::uint64_t unsigned_integer(const json& v);
std::vector<std::string> strings(const json& v);
std::vector<std::uint8_t> bytes(const json& v);
const json& object(const json& v);
}  // namespace shape

// The arguments of one call. Readers are called in the table's key order; the
// first one that fails ends the call before the handler does anything.
class Args {
 public:
  Args(std::string command, json object);

  const std::string& command() const { return command_; }

  template <class Reader>
  auto required(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json&>())) {
    const json* v = find(key);
    if (!v) throw missing(key);
    return read(key, *v, reader);
  }

  template <class Reader>
  auto optional(std::string_view key, Reader reader) const
      -> std::optional<decltype(reader(std::declval<const json&>()))> {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return read(key, *v, reader);
  }

  std::string string(std::string_view key) const { return required(key, shape::string); }
  std::optional<std::string> optional_string(std::string_view key) const {
    return optional(key, shape::string);
  }
  // A file system path. The system calls would cut it short at a NUL, so a
  // path holding one fails with the Io error before anything looks at it.
  std::string path(std::string_view key) const;
  std::optional<std::string> optional_path(std::string_view key) const;

 private:
  const json* find(std::string_view key) const;  // absent or null: not given
  ArgumentError missing(std::string_view key) const;
  ArgumentError mismatch(std::string_view key, const std::string& detail) const;

  template <class Reader>
  auto read(std::string_view key, const json& v, Reader reader) const {
    try {
      return reader(v);
    } catch (const ShapeError& e) {
      throw mismatch(key, e.what());
    }
  }

  std::string command_;
  json object_;
};

// Answers travel as ordered JSON, so an object keeps its keys in the order the
// handler wrote them (a profile's fields, a project's dbml before its sidecar).
// A plain json value, whose objects sort their keys, is carried over with its
// strings and arrays moved rather than copied.
ordered_json ordered(json&& value);

// A handler's result on its way to the answer.
struct HandlerResult {
  ordered_json value;
  HandlerResult(ordered_json v) : value(std::move(v)) {}
  HandlerResult(json v) : value(ordered(std::move(v))) {}
};

// One-shot answer channel. Whatever happens to the call, the page gets exactly
// one answer: a responder dropped unanswered rejects on its own.
class Responder {
 public:
  using Send = std::function<void(bool ok, ordered_json value)>;
  Responder(std::string command, Send send);

  void resolve(ordered_json value) const;
  void reject(ordered_json value) const;
  // Ends the call without sending anything: the page never gets an answer.
  void withhold() const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An answer that is already JSON text (a large query result, keys in their
// fixed order): the bridge passes it on as it is, without re-encoding. The
// text is moved, never copied, on its way to the sender.
json raw_json(std::string text);
bool is_raw_json(const json& value);
bool is_raw_json(const ordered_json& value);
// The text of a raw answer; null for any other value.
const std::string* raw_text(const json& value);
const std::string* raw_text(const ordered_json& value);
// The JSON text of an answer: a raw answer as given, any other value dumped
// with its keys in their order.
std::string answer_text(const json& value);
std::string answer_text(const ordered_json& value);
// The same, with a raw answer's text moved out of the value rather than copied.
std::string answer_text(ordered_json&& value);

// What a handler returns when the call must never be answered (a restart,
// which ends the process instead).
json no_answer();
bool is_no_answer(const ordered_json& value);

using Handler = std::function<HandlerResult(const Args& args, App& app)>;

struct CommandSpec {
  std::string name;
  Executor executor;
  Handler handler;
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Routes one call. Main-thread commands run before this returns; tasks are
  // started on the runtime and answer when they end.
  void dispatch(const std::string& name, json args, const Responder& responder, App& app) const;
  // Runs one call on the calling thread, tasks included: for a caller with
  // nothing else to serve while it runs, which saves starting a thread.
  void run_here(const std::string& name, const json& args, const Responder& responder, App& app) const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// Runs a handler and turns its outcome into the answer: an Error becomes its
// JSON form, a PlainRejection or ArgumentError its text, anything else thrown
// its message.
void run_handler(const CommandSpec& spec, const std::string& name, const json& args,
                 const Responder& responder, App& app);

std::string command_not_found(std::string_view name);

}  // namespace quarvel
