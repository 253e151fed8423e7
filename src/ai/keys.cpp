/*
 * Maps each provider to its keychain account and wraps one keychain item in Credential, whose key
 * variants refuse control characters both when a key is written and when it is read. The ai_key_*
 * commands open the provider's credential on the main executor and turn any keychain failure into
 * an auth error with a fixed message.
 */
#include "ai/keys.hpp"

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "connections/secrets.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "platform/keychain.hpp"

namespace quarvel::ai {

Provider provider_from_json(const json& value) {
  std::string name = shape::string(value);
  if (name == "anthropic") return Provider::Anthropic;
  if (name == "openai") return Provider::OpenAi;
  throw ShapeError("unknown variant `" + name + "`, expected `anthropic` or `openai`");
}

// Any provider other than Anthropic maps to the OpenAI account, which covers every case because
// the enum has two values.
std::string_view account(Provider provider) {
  return provider == Provider::Anthropic ? "ai:anthropic" : "ai:openai";
}

// connect runs once, here, so a store that cannot be reached fails at opening, before any get, set
// or remove.
Credential Credential::open(App& app, std::string_view account) {
  auto& keychain = connections::keychain(app);
  try {
    keychain.connect();
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot access credential store");
  }
  return Credential(keychain, std::string(account));
}

std::optional<std::string> Credential::get() const {
  return keychain_.get(connections::kPasswordService, account_);
}

void Credential::set(std::string_view secret) const {
  keychain_.set(connections::kPasswordService, account_, secret);
}

bool Credential::remove() const { return keychain_.remove(connections::kPasswordService, account_); }

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // For example, a key that ends in "\n" (0x0a) or holds U+0085 is refused, and so is a tab
    // (0x09).
    long cp = next_code_point(text, i);
    // C0, DEL and C1; bytes that are no UTF-8 are no header's business either.
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  }
  return false;
}

void Credential::set_key(std::string_view key) const {
  if (has_control_character(key)) throw Error::auth(kKeyWithControl);
  set(key);
}

std::optional<std::string> Credential::key() const {
  auto key = get();
  // An absent key stays nullopt; only a key that is present is checked.
  if (key && has_control_character(*key)) throw Error::auth(kKeyWithControl);
  return key;
}

namespace {

// The store's own text never reaches the page: each failure has its fixed message.
template <class Fn>
auto keychain_step(const char* failure, Fn fn) {
  try {
    return fn();
  } catch (const platform::KeychainError&) {
    throw Error::auth(failure);
  }
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add({"ai_key_get", Executor::Main, [](const Args& args, App& app) -> json {
               auto provider = args.required("provider", provider_from_json);
               // Opening can already throw "Cannot access credential store", before keychain_step
               // comes into play.
               auto credential = Credential::provider(app, provider);
               auto key = keychain_step("Cannot read API key", [&] { return credential.key(); });
               return key ? json(*key) : json(nullptr);
             }});
  table.add({"ai_key_set", Executor::Main, [](const Args& args, App& app) -> json {
               auto provider = args.required("provider", provider_from_json);
               auto key = args.string("key");
               auto credential = Credential::provider(app, provider);
               keychain_step("Cannot save API key", [&] { credential.set_key(key); });
               return nullptr;
             }});
  table.add({"ai_key_delete", Executor::Main, [](const Args& args, App& app) -> json {
               auto provider = args.required("provider", provider_from_json);
               auto credential = Credential::provider(app, provider);
               keychain_step("Cannot delete API key", [&] { return credential.remove(); });
               return nullptr;
             }});
}

}  // namespace quarvel::ai
