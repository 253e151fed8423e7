/*
 * Sends the caller's state and questions to the judgement service and keeps only the answers that
 * fit their questions. judge reads the key from the shared keychain account and posts one JSON
 * body with its keys sorted. It retries 429 and 529 with doubling waits through the injected
 * sleep, and maps every other outcome to a fixed error. The pelk_* commands store, test and delete
 * that key, and pelk_judge runs as a task that sleeps on the real thread.
 */
#include "ai/pelk.hpp"

#include <thread>

#include "ai/endpoints.hpp"
#include "ai/keys.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "framework/command_args.hpp"
#include "platform/http.hpp"
#include "platform/keychain.hpp"

namespace quarvel::ai::pelk {

namespace {

namespace http = platform::http;

// Keys are stored trimmed, and a key made only of spaces counts as absent in pelk_key_status.
std::string trim_space(std::string_view text) { return std::string(trim_unicode_space(text)); }

// Inclusive at both ends: 0, 0.5 and 1 pass, while 1.01 and any string fail.
bool unit_interval(const json& v) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  return d >= 0.0 && d <= 1.0;
}

// A count that is missing, negative, fractional or not a number becomes 0; for example,
// "input_tokens": -3 gives 0.
std::uint64_t token_count(const json& usage, const char* key) {
  if (!usage.is_object()) return 0;
  auto it = usage.find(key);
  if (it == usage.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
  return 0;
}

// An answer whose key is not a question, or that fails valid_answer, is dropped without an error.
// A response without an answers object gives an empty map, and usage always reports both counts.
json result_of(const json& questions, const json& response) {
  json answers = json::object();
  const json* given = nullptr;
  if (response.is_object())
    if (auto it = response.find("answers"); it != response.end() && it->is_object()) given = &*it;
  if (given) {
    for (const auto& [key, question] : questions.items()) {
      auto it = given->find(key);
      if (it != given->end() && valid_answer(question, *it)) answers[key] = *it;
    }
  }
  json usage = response.is_object() && response.contains("usage") ? response["usage"] : json();
  return {{"answers", answers},
          {"usage",
           {{"input_tokens", token_count(usage, "input_tokens")},
            {"output_tokens", token_count(usage, "output_tokens")}}}};
}

// Parsed without exceptions; a body that is not JSON, or that has no detail.error_type equal to
// "max_tokens_exceeded", gives false.
bool max_tokens_exceeded(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return false;
  auto detail = parsed.find("detail");
  if (detail == parsed.end() || !detail->is_object()) return false;
  auto type = detail->find("error_type");
  return type != detail->end() && type->is_string() && type->get<std::string>() == "max_tokens_exceeded";
}

}  // namespace

bool valid_answer(const json& question, const json& answer) {
  if (!question.is_object() || !answer.is_object()) return false;
  auto qtype = question.find("type");
  auto atype = answer.find("type");
  if (qtype == question.end() || !qtype->is_string() || atype == answer.end() || *atype != *qtype)
    return false;
  const std::string& type = qtype->get_ref<const std::string&>();
  auto criteria = question.find("criteria");
  if (type == "noul") {
    auto p = answer.find("noul");
    return p != answer.end() && unit_interval(*p);
  }
  if (type == "choice") {
    auto choice = answer.find("choice");
    auto confidence = answer.find("confidence");
    // The chosen name must be a key of the question's criteria object, and the confidence must lie
    // in [0, 1].
    return choice != answer.end() && choice->is_string() && criteria != question.end() &&
           criteria->is_object() && criteria->contains(choice->get<std::string>()) &&
           confidence != answer.end() && unit_interval(*confidence);
  }
  if (type == "score") {
    auto score = answer.find("score");
    if (score == answer.end() || !score->is_number() || criteria == question.end() || !criteria->is_array())
      return false;
    double s = score->get<double>();
    // A score indexes the criteria: with 5 criteria, any score from 0 to 4 is valid, 2.5 included,
    // since it need not be whole. An empty array admits only 0.
    double top = criteria->empty() ? 0.0 : double(criteria->size() - 1);
    return s >= 0.0 && s <= top;
  }
  return false;
}

json judge(App& app, const json& state, const json& questions,
           const std::function<void(std::chrono::milliseconds)>& sleep) {
  auto credential = ai::Credential::open(app, kAccount);
  std::optional<std::string> key;
  try {
    key = credential.key();
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot read API key");
  }
  // A missing key and an unreadable store give the same message.
  if (!key) throw Error::auth("Cannot read API key");

  http::Request request;
  request.method = "POST";
  request.url = endpoints::pelk_origin() + kPath;
  request.timeout = kRequestLimit;
  request.ca_file = endpoints::ca_file();
  request.headers = {{"Authorization", "Bearer " + *key}, {"Content-Type", "application/json"}};
  // nlohmann's objects keep their keys sorted, at every depth.
  request.body = json{{"model", kModel}, {"questions", questions}, {"state", state}}.dump(
      -1, ' ', false, json::error_handler_t::replace);

  // After attempt n fails, the wait is kRetryBase × 2^n: kRetryBase before the first retry, then
  // twice that before the second.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string body;
    http::Handlers handlers;
    handlers.on_body = [&body](std::string_view piece) { body.append(piece); };
    auto result = http::perform(request, handlers);
    // No head means no answer arrived from the server at all; only a timeout keeps an error kind
    // of its own.
    if (!result.head) {
      if (result.failure == http::Failure::Timeout) throw Error::timeout("Pelk の応答がタイムアウトしました");
      throw Error::io("Pelk に接続できません");
    }
    long status = result.head->status;
    if (status == 200) {
      // A 200 whose body was cut short by a failure is rejected rather than parsed.
      if (result.failure) throw Error::io("Pelk の応答が無効です");
      json response = json::parse(body, nullptr, false);
      if (response.is_discarded()) throw Error::io("Pelk の応答が無効です");
      return result_of(questions, response);
    }
    if (status == 400) {
      // An unreadable body counts as empty.
      if (!result.failure && max_tokens_exceeded(body)) throw Error::io("max_tokens_exceeded");
      throw Error::io("Pelk のリクエストが無効です");
    }
    if (status == 401) throw Error::io("Pelk の API キーが無効です");
    if (status == 422) throw Error::io("Pelk のリクエストが無効です");
    if (status == 429 || status == 529) {
      if (attempt + 1 < kAttempts) {
        // After the last allowed attempt, the status picks its own message instead of waiting
        // again.
        sleep(kRetryBase * (1 << attempt));
        continue;
      }
      throw Error::io(status == 429 ? "Pelk のレート制限に達しました" : "Pelk が混雑しています");
    }
    throw Error::io("Pelk の判断を取得できませんでした");
  }
  // Reached only when kAttempts is not positive, since every pass through the loop returns, throws
  // or continues.
  throw Error::io("Pelk の判断を取得できませんでした");
}

void register_commands(CommandTable& table) {
  table.add({"pelk_key_set", Executor::Main, [](const Args& args, App& app) -> json {
               auto key = trim_space(args.string("key"));
               auto credential = ai::Credential::open(app, kAccount);
               try {
                 credential.set_key(key);
               } catch (const platform::KeychainError&) {
                 throw Error::auth("Cannot save API key");
               }
               return nullptr;
             }});
  table.add({"pelk_key_status", Executor::Main, [](const Args&, App& app) -> json {
               auto credential = ai::Credential::open(app, kAccount);
               try {
                 auto key = credential.get();
                 // Reports only whether a key is present, never the key itself; a stored key made
                 // only of whitespace reads as false.
                 return key && !trim_space(*key).empty();
               } catch (const platform::KeychainError&) {
                 throw Error::auth("Cannot read API key");
               }
             }});
  table.add({"pelk_key_delete", Executor::Main, [](const Args&, App& app) -> json {
               auto credential = ai::Credential::open(app, kAccount);
               try {
                 credential.remove();
               } catch (const platform::KeychainError&) {
                 throw Error::auth("Cannot delete API key");
               }
               return nullptr;
             }});
  table.add({"pelk_judge", Executor::Task, [](const Args& args, App& app) -> json {
               // state is forwarded exactly as it came, while questions must be an object whose
               // keys name the answers.
               json state = args.required("state", [](const json& v) { return v; });
               json questions = args.required("questions", [](const json& v) { return shape::object(v); });
               return judge(app, state, questions,
                            [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
             }});
}

}  // namespace quarvel::ai::pelk
