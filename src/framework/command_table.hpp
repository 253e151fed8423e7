#pragma once
// The dispatcher every page request goes through: a command name and one JSON
// object of arguments, answered exactly once with a result or a rejection.
// A module's handlers read their arguments with command_args.hpp.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
class App;
class Args;
struct HandlerResult;

// Where a handler runs. Main: synchronously on the main thread, blocking the
// event loop (short work only). Task: on a worker thread of the runtime.
// TaskPool: a task whose blocking work (keychain, child processes) belongs on
// the blocking pool; both are served by the same blocking-capable workers.
enum class Executor { Main, Task, TaskPool };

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
