#pragma once
// The one path from a call to its handler, for the window and both modes of
// quarvel-invoke: the call's text is read on the thread that received it
// (nesting bounded, byte arrays packed), and on the main thread a call nested
// too deeply is refused, a call of the platform's own goes to the host, and
// any other is dispatched through the command table.
#include <string>
#include <string_view>

#include "platform/calls.hpp"

namespace quarvel {

class App;
class CommandTable;

class Bridge final : public platform::Calls {
 public:
  Bridge(App& app, const CommandTable& table) : app_(app), table_(table) {}

  // A text that is no call (not JSON, not an object, no string `cmd`) is
  // answered at once, "invalid request line", with its id where it had one.
  void call(std::string_view text, const platform::OwnCalls& own, platform::AnswerText answer) override;
  void call(std::string_view text, platform::AnswerText answer);
  // One call whose command comes apart from its arguments, and which the main
  // thread runs itself, tasks included, having nothing else to serve
  // (`quarvel-invoke COMMAND JSON`). `arguments` is the arguments object's
  // text, empty for none. False, answering nothing, when it is not JSON.
  bool call_alone(std::string command, std::string_view arguments, platform::AnswerText answer);

  bool run_event(platform::RunEvent event) override;

 private:
  App& app_;
  const CommandTable& table_;
};

}  // namespace quarvel
