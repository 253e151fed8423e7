#pragma once
// The keychain secrets of connection profiles: the database password and the
// route secret, keyed by the profile id.
#include <optional>
#include <string>
#include <string_view>

#include "connections/profiles.hpp"

namespace quarvel::platform {
class Keychain;
}

namespace quarvel::connections {

inline constexpr std::string_view kPasswordService = "app.quarvel.desktop";
inline constexpr std::string_view kRouteService = "app.quarvel.desktop.route";

// The application's keychain: the one a test installed with
// `app.manage<platform::Keychain>(...)`, otherwise the Secret Service.
platform::Keychain& keychain(App& app);

// Ids that would name another credential of the password service (the AI
// provider keys "ai:…" and the judgement-service key "pelk"); refused on save
// and never used as a keychain account.
bool is_reserved_id(std::string_view id);

// The database password: none for SQLite (without touching the keychain) and
// when no item exists; Auth "Cannot read credential store" on other failures.
// Blocks on the keychain.
std::optional<std::string> password(App& app, const Profile& profile);
// The route secret when the route needs one, else none; Auth "Cannot read
// route credential" on failures. Blocks on the keychain.
std::optional<std::string> route_secret(App& app, const Profile& profile);
// Removes an item; a missing one counts as removed. Auth "Cannot delete credential".
void delete_credential(App& app, std::string_view service, std::string_view id);
// Creates or replaces an item. Auth "Cannot access credential store" or
// "Cannot save credential".
void store_credential(App& app, std::string_view service, std::string_view id, std::string_view secret);

}  // namespace quarvel::connections
