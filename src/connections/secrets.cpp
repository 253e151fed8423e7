/*
 * Reads, stores and deletes the keychain items that hold a profile's database password and route
 * secret. Each operation fetches the App's keychain, installing a Secret Service one on first use,
 * connects to it, then calls get, set or remove with a service name and the profile id as account.
 * Every KeychainError becomes an Auth error with a fixed message. Reserved ids are never used as
 * accounts under the password service.
 */
#include "connections/secrets.hpp"

#include "base/error.hpp"
#include "framework/app.hpp"
#include "platform/keychain.hpp"

namespace quarvel::connections {

platform::Keychain& keychain(App& app) {
  // A keychain already managed by the App, such as one a test installed, takes precedence over
  // creating the Secret Service one.
  if (auto* installed = app.try_state<platform::Keychain>()) return *installed;
  return app.manage<platform::Keychain>(platform::make_secret_service_keychain());
}

// Example: "pelk" and "ai:x" are reserved, while "pelk2" and "xai:" are not.
bool is_reserved_id(std::string_view id) { return id == "pelk" || id.starts_with("ai:"); }

namespace {

// The keychain entry of one secret; reaching the store is the first step of
// every secret operation.
struct Credential {
  platform::Keychain& keychain;
  std::string service;
  std::string account;
};

Credential credential(App& app, std::string_view service, std::string_view id) {
  auto& store = keychain(app);
  try {
    store.connect();
  } catch (const platform::KeychainError&) {
    // A failure to reach the store reads the same for every operation, whichever one was
    // attempted.
    throw Error::auth("Cannot access credential store");
  }
  return {store, std::string(service), std::string(id)};
}

// An account under the password service that belongs to another credential.
bool foreign_account(std::string_view service, std::string_view id) {
  return service == kPasswordService && is_reserved_id(id);
}

std::optional<std::string> read_secret(App& app, std::string_view service, std::string_view id,
                                       const char* failure) {
  // A reserved id under the password service reads as no item without reaching the keychain.
  if (foreign_account(service, id)) return std::nullopt;
  auto c = credential(app, service, id);
  try {
    return c.keychain.get(c.service, c.account);
  } catch (const platform::KeychainError&) {
    throw Error::auth(failure);
  }
}

}  // namespace

std::optional<std::string> password(App& app, const Profile& profile) {
  // An SQLite profile gets an empty password and the keychain is never reached.
  if (profile.kind == Kind::Sqlite) return std::string();
  return read_secret(app, kPasswordService, profile.id, "Cannot read credential store");
}

std::optional<std::string> route_secret(App& app, const Profile& profile) {
  if (!profile.route.needs_secret()) return std::nullopt;
  return read_secret(app, kRouteService, profile.id, "Cannot read route credential");
}

void delete_credential(App& app, std::string_view service, std::string_view id) {
  // Removal for a reserved id is skipped without error, leaving the other credential in place.
  if (foreign_account(service, id)) return;  // not this profile's item
  auto c = credential(app, service, id);
  try {
    c.keychain.remove(c.service, c.account);
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot delete credential");
  }
}

void store_credential(App& app, std::string_view service, std::string_view id, std::string_view secret) {
  // Storing for a reserved id is refused outright, with the same text as a failed save.
  if (foreign_account(service, id)) throw Error::auth("Cannot save credential");
  auto c = credential(app, service, id);
  try {
    c.keychain.set(c.service, c.account, secret);
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot save credential");
  }
}

}  // namespace quarvel::connections
