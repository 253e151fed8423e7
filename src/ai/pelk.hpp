#pragma once
// The Pelk judgement-service client: the key in the keychain (never handed to
// the page) and `pelk_judge`, one batch of closed questions answered by the
// service, with retries while it is busy and only the answers that fit their
// questions kept.
#include <chrono>
#include <functional>

#include "framework/command_table.hpp"

namespace quarvel {
class App;
}

namespace quarvel::ai::pelk {

inline constexpr const char* kAccount = "pelk";
inline constexpr const char* kPath = "/v1/velmora";
inline constexpr const char* kModel = "pelk-latest";
// The whole exchange of one attempt: connecting, sending, the whole answer.
inline constexpr std::chrono::seconds kRequestLimit{20};
inline constexpr int kAttempts = 4;
// The wait after a 429 or 529 answer before attempt n + 1 is kRetryBase * 2^n.
inline constexpr std::chrono::milliseconds kRetryBase{250};

// Whether a service answer fits its question (type, range, allowed choice).
bool valid_answer(const json& question, const json& answer);

// The body of `pelk_judge`. `sleep` waits between attempts (tests pass their own).
json judge(App& app, const json& state, const json& questions,
           const std::function<void(std::chrono::milliseconds)>& sleep);

// pelk_key_set, pelk_key_status, pelk_key_delete, pelk_judge.
void register_commands(CommandTable& table);

}  // namespace quarvel::ai::pelk
