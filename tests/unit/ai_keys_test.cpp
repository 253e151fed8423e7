// The AI provider keys and the judgement-service key in the keychain, through
// the command table as the page calls them, and the judgement-service answer
// filter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/keys.hpp"
#include "ai/pelk.hpp"
#include "connections_support.hpp"

using namespace quarvel;
using namespace quarvel::testing;

namespace {

class KeyCommands : public ::testing::Test {
 protected:
  KeyCommands() {
    ai::register_commands(table);
    ai::pelk::register_commands(table);
  }
  std::pair<bool, json> call(const std::string& name, json args = json::object()) {
    std::pair<bool, json> answer{false, nullptr};
    table.dispatch(name, std::move(args),
                   Responder(name,
                             [&](bool ok, json v) {
                               answer = {ok, std::move(v)};
                             }),
                   t.app());
    return answer;
  }
  std::optional<std::string> item(const std::string& account) {
    return kc().item("app.quarvel.desktop", account);
  }
  MemoryKeychain& kc() { return t.keychain(); }

  TestApp t;
  CommandTable table;
};

json auth(const char* message) { return {{"kind", "Auth"}, {"message", message}}; }

TEST_F(KeyCommands, ProviderKeysLiveUnderTheirAccountsAsGiven) {
  EXPECT_EQ(call("ai_key_get", {{"provider", "anthropic"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("ai_key_set", {{"provider", "anthropic"}, {"key", " sk-ant-1 "}}).first, true);
  EXPECT_EQ(call("ai_key_set", {{"provider", "openai"}, {"key", "sk-2"}}).first, true);
  EXPECT_EQ(item("ai:anthropic"), " sk-ant-1 ");  // the page normalises; the core stores what it gets
  EXPECT_EQ(item("ai:openai"), "sk-2");
  EXPECT_EQ(call("ai_key_get", {{"provider", "openai"}}).second, "sk-2");

  EXPECT_EQ(call("ai_key_delete", {{"provider", "openai"}}), std::make_pair(true, json(nullptr)));
  EXPECT_FALSE(item("ai:openai"));
  // Deleting what is not there is no failure.
  EXPECT_EQ(call("ai_key_delete", {{"provider", "openai"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(item("ai:anthropic"), " sk-ant-1 ");
}

TEST_F(KeyCommands, UnknownProviderIsRefusedBeforeTheKeychain) {
  kc().unavailable = true;
  auto [ok, value] = call("ai_key_get", {{"provider", "gemini"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(value,
            "invalid args `provider` for command `ai_key_get`: unknown variant `gemini`, expected "
            "`anthropic` or `openai`");
  EXPECT_EQ(call("ai_key_set", {{"provider", "openai"}}).second,
            "invalid args `key` for command `ai_key_set`: command ai_key_set missing required key key");
  EXPECT_EQ(kc().reads, 0);
}

TEST_F(KeyCommands, PelkKeyIsStoredTrimmedAndNeverReadBack) {
  EXPECT_EQ(call("pelk_key_status"), std::make_pair(true, json(false)));
  EXPECT_EQ(call("pelk_key_set", {{"key", "  pk-live-1\n"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(item("pelk"), "pk-live-1");
  EXPECT_EQ(call("pelk_key_status"), std::make_pair(true, json(true)));

  // An item of white space only (Unicode's too) counts as no key.
  kc().items[{"app.quarvel.desktop", "pelk"}] = " \t\u3000\n";
  EXPECT_EQ(call("pelk_key_status"), std::make_pair(true, json(false)));

  EXPECT_EQ(call("pelk_key_delete"), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("pelk_key_delete"), std::make_pair(true, json(nullptr)));
  EXPECT_FALSE(item("pelk"));
  EXPECT_FALSE(table.contains("pelk_key_get"));
}

TEST_F(KeyCommands, KeysWithControlCharactersAreNeitherStoredNorUsed) {
  // Each would end the Authorization header it travels in, or break it.
  const std::vector<std::string> bad = {"sk-1\r\nX-Injected: 1", "sk-1\n", "sk-1\rx", "sk\t1",
                                        std::string("sk\0x", 4), "sk\x7f", "sk\u0085"};
  const auto refused = std::make_pair(false, auth(ai::kKeyWithControl));
  for (const auto& key : bad) {
    SCOPED_TRACE(json(key).dump());
    EXPECT_EQ(call("ai_key_set", {{"provider", "openai"}, {"key", key}}), refused);
    // The judgement-service key is trimmed first: only what stays inside counts.
    EXPECT_EQ(call("pelk_key_set", {{"key", " pk-" + key + "-1 "}}), refused);
  }
  EXPECT_FALSE(item("ai:openai"));
  EXPECT_FALSE(item("pelk"));

  // A key put in the store by other means is neither handed out nor sent.
  kc().items[{"app.quarvel.desktop", "ai:anthropic"}] = "sk-ant\r\nX-Injected: 1";
  EXPECT_EQ(call("ai_key_get", {{"provider", "anthropic"}}), refused);
  kc().items[{"app.quarvel.desktop", "pelk"}] = "pk\r\nX-Injected: 1";
  auto none = [](std::chrono::milliseconds) { FAIL() << "no attempt may be made"; };
  EXPECT_EQ(
      json(failure_of([&] { ai::pelk::judge(t.app(), json::object(), json::object(), none); }).to_json()),
      refused.second);
}

TEST_F(KeyCommands, KeychainFailuresHaveFixedMessages) {
  struct Case {
    const char* command;
    json args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"ai_key_get", {{"provider", "anthropic"}}, "Cannot read API key"},
      {"ai_key_set", {{"provider", "anthropic"}, {"key", "k"}}, "Cannot save API key"},
      {"ai_key_delete", {{"provider", "anthropic"}}, "Cannot delete API key"},
      {"pelk_key_set", {{"key", "k"}}, "Cannot save API key"},
      {"pelk_key_status", json::object(), "Cannot read API key"},
      {"pelk_key_delete", json::object(), "Cannot delete API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    kc().unavailable = true;
    EXPECT_EQ(call(c.command, c.args), std::make_pair(false, auth("Cannot access credential store")));
    kc().unavailable = false;
    kc().failing_reads = kc().failing_writes = kc().failing_removes = {"app.quarvel.desktop"};
    EXPECT_EQ(call(c.command, c.args), std::make_pair(false, auth(c.message)));
    kc().failing_reads = kc().failing_writes = kc().failing_removes = {};
  }
}

TEST_F(KeyCommands, JudgementNeedsAStoredKeyBeforeAnyRequest) {
  // No key: refused before a request is even built.
  auto none = [](std::chrono::milliseconds) { FAIL() << "no attempt may be made"; };
  auto judged = [&] {
    return json(
        failure_of([&] { ai::pelk::judge(t.app(), json::object(), json::object(), none); }).to_json());
  };
  EXPECT_EQ(judged(), auth("Cannot read API key"));
  kc().failing_reads = {"app.quarvel.desktop"};
  kc().items[{"app.quarvel.desktop", "pelk"}] = "k";
  EXPECT_EQ(judged(), auth("Cannot read API key"));
  kc().unavailable = true;
  EXPECT_EQ(judged(), auth("Cannot access credential store"));
}

TEST(PelkAnswers, OnlyAnswersThatFitTheirQuestionAreKept) {
  const json noul = {{"type", "noul"}, {"criteria", {{"true", "Yes"}, {"false", "No"}}}};
  const json choice = {{"type", "choice"}, {"criteria", {{"orders", "…"}, {"billing", "…"}}}};
  const json score3 = {{"type", "score"}, {"criteria", {"low", "mid", "high"}}};
  const json score0 = {{"type", "score"}, {"criteria", json::array()}};
  struct Case {
    const char* name;
    json question, answer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"noul in range", noul, {{"type", "noul"}, {"noul", 0.25}}, true},
      {"noul integer bound", noul, {{"type", "noul"}, {"noul", 1}}, true},
      {"noul above 1", noul, {{"type", "noul"}, {"noul", 1.2}}, false},
      {"noul negative", noul, {{"type", "noul"}, {"noul", -0.1}}, false},
      {"noul not a number", noul, {{"type", "noul"}, {"noul", "0.5"}}, false},
      {"type differs", noul, {{"type", "score"}, {"noul", 0.5}}, false},
      {"choice allowed", choice, {{"type", "choice"}, {"choice", "orders"}, {"confidence", 0.9}}, true},
      {"choice not a criteria key",
       choice,
       {{"type", "choice"}, {"choice", "users"}, {"confidence", 0.9}},
       false},
      {"choice without confidence", choice, {{"type", "choice"}, {"choice", "orders"}}, false},
      {"choice confidence above 1",
       choice,
       {{"type", "choice"}, {"choice", "orders"}, {"confidence", 2}},
       false},
      {"score fractional inside", score3, {{"type", "score"}, {"score", 1.5}}, true},
      {"score past the last label", score3, {{"type", "score"}, {"score", 2.5}}, false},
      {"score 0 on no labels", score0, {{"type", "score"}, {"score", 0}}, true},
      {"score above 0 on no labels", score0, {{"type", "score"}, {"score", 0.5}}, false},
      {"unknown type", {{"type", "rank"}}, {{"type", "rank"}}, false},
      {"question type not text", {{"type", 1}}, {{"type", 1}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::pelk::valid_answer(c.question, c.answer), c.kept) << c.name;
}

}  // namespace
