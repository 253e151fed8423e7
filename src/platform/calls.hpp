#pragma once
// How a host hands the page's calls to the application above it, which reads
// them and finds their handlers (`Bridge`, bridge.hpp): the host knows of a
// call only its text, and of an answer only its JSON text.
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/host.hpp"

namespace quarvel::platform {

// The answer to one call of the platform's own: ok or not, and its value.
// Dropping it unanswered rejects the call.
using Answer = std::function<void(bool ok, ordered_json value)>;

// A call of the platform's own facilities ("plugin:dialog|open",
// "plugin:event|listen"): answered by the host itself, on the main thread,
// never by the command table.
using OwnCall = std::function<void(const json& args, Answer answer)>;
using OwnCalls = std::map<std::string, OwnCall, std::less<>>;

// The answer to a call as JSON texts, ready to be written out: the call's id
// (null when it had none), ok or not, and the value. It may come on any
// thread.
using AnswerText = std::function<void(std::string id, bool ok, std::string value)>;

class Calls {
 public:
  virtual ~Calls() = default;
  // One call {"id","cmd","args"} as it arrived; answered exactly once.
  virtual void call(std::string_view text, const OwnCalls& own, AnswerText answer) = 0;
  // Delivers a run event to the application's hooks; true when one of them
  // held it back.
  virtual bool run_event(RunEvent event) = 0;
};

}  // namespace quarvel::platform
