// The one path from a call's text to its handler, as the window and both modes
// of quarvel-invoke take it.
#include "framework/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "framework/runtime.hpp"
#include "platform/headless_host.hpp"

using namespace quarvel;

namespace {

// One answer as the bridge sent it. id is the call's id written as JSON text: 1 arrives as "1",
// "two" keeps its quotes, and a missing id reads as null. value is the answer written as JSON
// text.
struct Sent {
  std::string id;
  bool ok;
  std::string value;
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds a headless host, runtime and app, and fills the table with four commands. where reports
// whether its task ran on the thread that alone recorded as main.
class Harness {
 public:
  // app_ takes host_ and runtime_, which are declared before it and so are built first; declaring
  // app_ above them would hand it unbuilt members.
  Harness() : app_(host_, runtime_, AppDirs{}) {
    table.add({"echo", Executor::Task, [](const Args& a, App&) -> json { return a.string("text"); }});
    table.add({"shared", Executor::Main, [](const Args&, App&) -> json { return "from the table"; }});
    table.add({"raw", Executor::Main, [](const Args&, App&) -> json { return raw_json("[1, 2]"); }});
    table.add({"where", Executor::Task, [this](const Args&, App&) -> json {
                 return std::this_thread::get_id() == main_thread_ ? "main" : "elsewhere";
               }});
  }

  CommandTable table;
  platform::OwnCalls own;

  // Hands each text to the bridge as the line mode does and runs the main
  // thread until every one is answered.
  std::vector<Sent> calls(const std::vector<std::string>& texts) {
    Bridge bridge(app_, table);
    std::vector<Sent> sent;
    for (const auto& text : texts)
      bridge.call(text, own, [&, expected = texts.size()](std::string id, bool ok, std::string value) {
        std::lock_guard lock(mutex_);
        sent.push_back({std::move(id), ok, std::move(value)});
        if (sent.size() == expected) host_.post_main([this] { host_.stop(); });
      });
    host_.run();
    return sent;
  }

  // As `quarvel-invoke COMMAND JSON` does; nothing when the text is refused.
  std::optional<Sent> alone(std::string command, const std::string& arguments) {
    Bridge bridge(app_, table);
    std::optional<Sent> sent;
    // Recorded before the call so that where can compare its thread with this one.
    main_thread_ = std::this_thread::get_id();
    bool read =
        bridge.call_alone(std::move(command), arguments, [&](std::string id, bool ok, std::string value) {
          sent = Sent{std::move(id), ok, std::move(value)};
          host_.stop();
        });
    // A refused text gets no answer, so running the host would wait for a stop that never comes.
    if (!read) return std::nullopt;
    host_.run();
    return sent;
  }

 private:
  platform::HeadlessHost host_;
  Runtime runtime_;
  App app_;
  std::mutex mutex_;
  std::thread::id main_thread_;
};

}  // namespace

// A handler that throws is rejected with its message, and one that never answers gets the fallback
// text. Text that is not a well-formed call gets invalid request line, carrying whatever id could
// be read: 9 and 10 come back, while unreadable text answers with null.
TEST(Bridge, EachCallFindsItsHandlerAndIsAnsweredOnceWithItsId) {
  Harness h;
  h.own["shared"] = [](const json& args, const platform::Answer& answer) {
    answer(true, args.value("n", 0));
  };
  h.own["thrown"] = [](const json&, const platform::Answer&) {
    throw std::runtime_error("the dialog failed");
  };
  h.own["dropped"] = [](const json&, const platform::Answer&) {};
  h.own["refused"] = [](const json&, const platform::Answer& answer) { answer(false, "no"); };
  const std::string deep = nested(100'000);
  struct Case {
    std::string text;
    Sent sent;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"echo","args":{"text":"hi"}})", {"1", true, R"("hi")"}},
      {R"({"id":"two","cmd":"echo","args":{}})",
       {R"("two")", false,
        R"("invalid args `text` for command `echo`: command echo missing required key text")"}},
      // The platform's own call is answered by the host, never by the table.
      {R"({"id":3,"cmd":"shared","args":{"n":5}})", {"3", true, "5"}},
      {R"({"id":4,"cmd":"thrown"})", {"4", false, R"("the dialog failed")"}},
      {R"({"id":5,"cmd":"dropped"})", {"5", false, R"("Command dropped ended without an answer")"}},
      {R"({"id":6,"cmd":"refused"})", {"6", false, R"("no")"}},
      // Nested too deeply: refused before any handler, the platform's own included.
      {R"({"id":7,"cmd":"shared","args":{"n":)" + deep + "}}",
       {"7", false, R"("invalid args `n` for command `shared`: nested more than 512 levels deep")"}},
      {R"({"id":8,"cmd":"raw"})", {"8", true, "[1, 2]"}},
      {R"({"cmd":"gone"})", {"null", false, R"("Command gone not found")"}},
      {R"({"id":9,"cmd":7})", {"9", false, R"("invalid request line")"}},
      {R"({"id":10})", {"10", false, R"("invalid request line")"}},
      {"[1, 2", {"null", false, R"("invalid request line")"}},
  };
  std::vector<std::string> texts;
  texts.reserve(cases.size());
  for (const auto& c : cases) texts.push_back(c.text);
  auto sent = h.calls(texts);
  ASSERT_EQ(sent.size(), cases.size());
  // Answers arrive in no fixed order across threads, so each case is found by its id and its value
  // together.
  for (const auto& c : cases) {
    auto it = std::find_if(sent.begin(), sent.end(),
                           [&](const Sent& s) { return s.id == c.sent.id && s.value == c.sent.value; });
    ASSERT_NE(it, sent.end()) << c.text.substr(0, 60);
    EXPECT_EQ(it->ok, c.sent.ok) << c.sent.value;
  }
}

// call_alone has no id of its own, so every answer carries null. Empty arguments are accepted for
// where, while { is refused before any answer and yields nothing.
TEST(Bridge, ACallAloneRunsOnTheMainThreadAndRefusesTextThatIsNotJson) {
  struct Case {
    std::string command, arguments;
    std::optional<std::string> value;  // none: the text is refused
  };
  const std::vector<Case> cases = {
      {"where", "", R"("main")"},
      {"echo", R"({"text":"once"})", R"("once")"},
      {"echo", R"({"text":)" + nested(10'000) + "}",
       R"("invalid args `text` for command `echo`: nested more than 512 levels deep")"},
      {"echo", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;  // each call runs a main thread of its own, as each process does
    auto sent = h.alone(c.command, c.arguments);
    ASSERT_EQ(sent.has_value(), c.value.has_value()) << c.arguments.substr(0, 20);
    if (!sent) continue;
    EXPECT_EQ(sent->id, "null");
    EXPECT_EQ(sent->value, *c.value);
  }
}
