#pragma once
// The AI provider keys in the keychain, and the keychain entry that the
// judgement-service key shares with them. Keys are read when used and never
// cached, logged or handed to anything but the request that needs them.
#include <optional>
#include <string>
#include <string_view>

#include "framework/command_table.hpp"

namespace quarvel {
class App;
namespace platform {
class Keychain;
}
}  // namespace quarvel

namespace quarvel::ai {

enum class Provider { Anthropic, OpenAi };

// "anthropic" or "openai"; anything else is the bridge's argument mismatch.
Provider provider_from_json(const json& value);
// The keychain account of the provider's key: "ai:anthropic" or "ai:openai".
std::string_view account(Provider provider);

// A key travels in an HTTP header as it is: a control character in it (a
// line break above all) would end that header and begin another.
inline constexpr const char* kKeyWithControl =
    "API key must not contain control characters such as line breaks";
bool has_control_character(std::string_view text);

// One keychain item under the application's service. Opening it reaches the
// store first: failing that is Auth "Cannot access credential store".
class Credential {
 public:
  static Credential open(App& app, std::string_view account);
  static Credential provider(App& app, Provider provider) { return open(app, account(provider)); }

  // Each throws platform::KeychainError on a store failure; a missing item is
  // nothing (get) or false (remove), never an error.
  std::optional<std::string> get() const;
  void set(std::string_view secret) const;
  bool remove() const;

  // Keys only: `set` that first refuses a key holding a control character,
  // and `get` for a key about to be used, which refuses the same (a key put
  // in the store by other means). Both throw Error::auth(kKeyWithControl).
  void set_key(std::string_view key) const;
  std::optional<std::string> key() const;

 private:
  Credential(platform::Keychain& keychain, std::string account)
      : keychain_(keychain), account_(std::move(account)) {}
  platform::Keychain& keychain_;
  std::string account_;
};

// ai_key_get, ai_key_set, ai_key_delete.
void register_commands(CommandTable& table);

}  // namespace quarvel::ai
