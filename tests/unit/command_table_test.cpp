/*
 * Drives CommandTable directly: a test-local Bridge dispatches one named call with a Responder
 * whose callback records the answer, then waits for it. The cases cover rejection texts for
 * unknown names and bad arguments, the answer for each kind of thrown value and the order of keys
 * in answers. They also cover a large raw answer passing through without a copy, a Responder
 * answering once with a fallback when destroyed unanswered, no_answer, and Task handlers running
 * at the same time.
 */
#include "framework/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/runtime.hpp"
#include "platform/headless_host.hpp"

using namespace quarvel;

namespace {

// NOLINTNEXTLINE(bugprone-exception-escape): a json member's assignment only looks throwing to the check
struct Answer {
  bool ok = false;
  // The answer converted to json, so object keys compare regardless of their order.
  json value;
  std::string text;  // as sent, keys in their order
  // How often the callback ran; the tests that check it expect exactly 1.
  int count = 0;
};

// Dispatches one call and waits for its answer.
class Bridge {
 public:
  Bridge() : app_(host_, runtime_, AppDirs{}) {}
  CommandTable table;

  Answer call(const std::string& name, json args) {
    // The state lives in a shared_ptr captured by the callback, so it stays alive even if the
    // Responder answers after this call has returned.
    auto state = std::make_shared<std::pair<std::mutex, Answer>>();
    std::condition_variable cv;
    Responder r(name, [state, &cv](bool ok, const ordered_json& value) {
      std::lock_guard lock(state->first);
      state->second.ok = ok;
      state->second.text = answer_text(value);
      state->second.value = json(value);
      state->second.count++;
      cv.notify_all();
    });
    // A Task handler answers from another thread, so the result is awaited on the condition
    // variable for at most 60 seconds.
    table.dispatch(name, std::move(args), r, app_);
    std::unique_lock lock(state->first);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->second.count > 0; });
    // The short pause lets a second, unwanted answer land before the copy is taken, so count can
    // show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return state->second;
  }

 private:
  platform::HeadlessHost host_;
  Runtime runtime_;
  App app_;
};

}  // namespace

// Names match exactly, so Read_Text is not found. A null value counts as missing, and a wrong type
// or an out-of-range byte names both the key and the command. Keys the handler never reads, such
// as app and extra, are ignored.
TEST(CommandTable, BridgeRejectionTexts) {
  Bridge b;
  b.table.add({"read_text", Executor::Main, [](const Args& a, App&) -> json { return a.string("path"); }});
  b.table.add({"write_bytes", Executor::Main, [](const Args& a, App&) -> json {
                 a.string("path");
                 a.required("bytes", shape::bytes);
                 return nullptr;
               }});
  b.table.add({"apply_migration", Executor::Task, [](const Args& a, App&) -> json {
                 a.string("profileId");
                 a.required("schemas", shape::strings);
                 return nullptr;
               }});
  struct Case {
    std::string name;
    json args;
    std::string rejection;
  };
  for (const auto& c : std::vector<Case>{
           {"nope", json::object(), "Command nope not found"},
           {"Read_Text", json::object(), "Command Read_Text not found"},
           {"read_text", json::object(),
            "invalid args `path` for command `read_text`: command read_text missing required key path"},
           {"read_text",
            {{"path", nullptr}},
            "invalid args `path` for command `read_text`: command read_text missing required key path"},
           {"read_text",
            {{"path", 5}},
            "invalid args `path` for command `read_text`: invalid type: integer `5`, expected a string"},
           {"write_bytes",
            {{"path", "p"}, {"bytes", {1, 256}}},
            "invalid args `bytes` for command `write_bytes`: invalid value: integer `256`, expected u8"},
           {"apply_migration", json::object(),
            "invalid args `profileId` for command `apply_migration`: command apply_migration missing "
            "required key profileId"},
       }) {
    Answer a = b.call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, json(c.rejection)) << c.name;
    EXPECT_EQ(a.count, 1);
  }
  Answer ok = b.call("read_text", {{"path", "x"}, {"app", 1}, {"extra", true}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, json("x"));
}

// Error values answer as an object of kind and message, and PlainRejection as its bare text. Any
// other thrown value, a std::runtime_error or even an int, still gives exactly one rejection.
TEST(CommandTable, EveryFailureFormAnswersOnce) {
  Bridge b;
  b.table.add({"error", Executor::Main, [](const Args&, App&) -> json { throw Error::not_found("gone"); }});
  b.table.add({"plain", Executor::Task,
               [](const Args&, App&) -> json { throw PlainRejection("Unknown lifecycle action"); }});
  b.table.add({"crash", Executor::Task, [](const Args&, App&) -> json { throw std::runtime_error("boom"); }});
  b.table.add({"weird", Executor::Main, [](const Args&, App&) -> json { throw 42; }});

  Answer e = b.call("error", json::object());
  EXPECT_EQ(e.value, (json{{"kind", "NotFound"}, {"message", "gone"}}));
  EXPECT_EQ(b.call("plain", json::object()).value, json("Unknown lifecycle action"));
  Answer crash = b.call("crash", json::object());
  EXPECT_FALSE(crash.ok);
  EXPECT_EQ(crash.count, 1);
  EXPECT_FALSE(b.call("weird", json::object()).ok);
}

// answer_text keeps an ordered_json's written order, while a plain json writes its object keys
// sorted: b,a becomes a,b and d,c becomes c,d, while arrays keep their order. raw_json text passes
// through unchanged. The route error comes out with its top-level keys sorted but hostKey's fields
// in their own order.
TEST(CommandTable, AnswersKeepTheOrderTheirKeysWereWrittenIn) {
  Bridge b;
  b.table.add({"ordered", Executor::Main, [](const Args&, App&) -> ordered_json {
                 return {{"id", "p"}, {"name", "n"}, {"route", {{"kind", "ssh"}, {"host", "h"}}}};
               }});
  b.table.add({"plain", Executor::Task, [](const Args&, App&) -> json {
                 return {{"b", 1}, {"a", {{"d", 2}, {"c", {"x", "y"}}}}};
               }});
  b.table.add(
      {"raw", Executor::Task, [](const Args&, App&) -> json { return raw_json(R"({"z":1,"a":2})"); }});
  b.table.add({"challenge", Executor::Main, [](const Args&, App&) -> json {
                 throw Error(RouteError{"HostKeyUnknown", "SSH host key is not trusted",
                                        HostKey{"quarvel-host-key-abc123", "h", 22, {"SHA256:x"}}});
               }});
  struct Case {
    std::string name, text;
  };
  for (
      const auto& c : std::vector<Case>{
          {"ordered", R"({"id":"p","name":"n","route":{"kind":"ssh","host":"h"}})"},
          {"plain", R"({"a":{"c":["x","y"],"d":2},"b":1})"},
          {"raw", R"({"z":1,"a":2})"},
          {"challenge",
           R"({"code":"HostKeyUnknown","hostKey":{"id":"quarvel-host-key-abc123","host":"h","port":22,"fingerprints":["SHA256:x"]},"kind":"Route","message":"SSH host key is not trusted"})"},
      })
    EXPECT_EQ(b.call(c.name, json::object()).text, c.text) << c.name;
}

TEST(CommandTable, ALargeRawAnswerIsMovedNotCopied) {
  platform::HeadlessHost host;
  Runtime runtime;
  App app(host, runtime, AppDirs{});
  CommandTable table;
  // A 1 MiB string is far past any inline small-string storage, so finding the same data pointer
  // on arrival proves the buffer was moved all the way to the responder.
  std::string text = "\"" + std::string(1 << 20, 'x') + "\"";
  const char* buffer = text.data();
  table.add({"big", Executor::Main, [&](const Args&, App&) -> json { return raw_json(std::move(text)); }});
  const char* sent = nullptr;
  // The pointer is checked right after dispatch, so this Main handler must have answered by the
  // time dispatch returns.
  table.dispatch(
      "big", json::object(),
      Responder("big",
                [&](bool, const ordered_json& v) { sent = raw_text(v) ? raw_text(v)->data() : nullptr; }),
      app);
  EXPECT_EQ(sent, buffer);
}

// A Responder destroyed unanswered rejects on its own. One already resolved ignores the later
// reject, so the count reaches 2, not 3.
TEST(CommandTable, DroppedResponderStillAnswers) {
  std::atomic<int> answers{0};
  json value;
  {
    Responder r("lost", [&](bool ok, json v) {
      EXPECT_FALSE(ok);
      value = std::move(v);
      ++answers;
    });
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(value, json("Command lost ended without an answer"));

  Responder twice("twice", [&](bool, const json&) { ++answers; });
  twice.resolve(1);
  twice.reject(2);
  EXPECT_EQ(answers, 2);
}

TEST(CommandTable, ARestartIsNeverAnswered) {
  platform::HeadlessHost host;
  Runtime runtime;
  App app(host, runtime, AppDirs{});
  CommandTable table;
  table.add({"restart", Executor::Main, [](const Args&, App&) -> json { return no_answer(); }});
  std::atomic<int> answers{0};
  // The temporary Responder is destroyed by the time dispatch returns, and no_answer keeps even
  // its fallback answer from being sent.
  table.dispatch("restart", json::object(), Responder("restart", [&](bool, const json&) { ++answers; }), app);
  EXPECT_EQ(answers, 0);
}

TEST(CommandTable, TasksRunConcurrently) {
  Bridge b;
  // Each task waits until another one is inside with it; run one after the
  // other, the first would wait in vain.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  b.table.add({"meet", Executor::Task, [&](const Args&, App&) -> json {
                 std::unique_lock lock(m);
                 ++inside;
                 cv.notify_all();
                 // wait_for returns whether the predicate held, so each caller expects true.
                 return cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 2; });
               }});
  std::vector<std::thread> callers;
  callers.reserve(2);
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] { EXPECT_EQ(b.call("meet", json::object()).value, json(true)); });
  for (auto& t : callers) t.join();
}
