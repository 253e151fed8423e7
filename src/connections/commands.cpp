/*
 * Implements saving and deleting connection profiles and registers five commands with the table.
 * connection_save and connection_delete read the whole profiles file, change the list in memory,
 * write it back atomically and adjust the matching keychain items, all under one process-wide
 * mutex so that two edits cannot interleave between read and write. The list command only reads
 * the file. test_connection and list_schemas open a read-only session for a saved profile on the
 * blocking pool and bound their one statement by a 30-second limit.
 */
#include "connections/commands.hpp"

#include <algorithm>
#include <mutex>

#include "base/utf8.hpp"
#include "connections/secrets.hpp"
#include "connections/session.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"

namespace quarvel::connections {

namespace {

// Serialises connection_save and connection_delete with their keychain work;
// readers rely on the atomic replacement of the file instead.
std::mutex PROFILE_LOCK;

// True when the text is empty once white space (Unicode's sense) is trimmed.
bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Any change to where or as whom the profile connects, the route included, makes the stored
// database password stale; a change to name, path, allowWrite or environment alone keeps it.
bool server_identity_changed(const Profile& a, const Profile& b) {
  return a.kind != b.kind || a.host != b.host || a.port != b.port || a.database != b.database ||
         a.user != b.user || a.ssl_mode != b.ssl_mode || !(a.route == b.route);
}

// Stores a secret; on failure removes that same item so that no stale value
// survives, and reports the store failure (or the removal's own failure).
void replace_secret(App& app, std::string_view service, const std::string& id, const std::string& secret) {
  try {
    store_credential(app, service, id, secret);
  } catch (const Error&) {
    delete_credential(app, service, id);
    throw;
  }
}

}  // namespace

std::vector<Profile> connection_save(App& app, const Profile& profile,
                                     const std::optional<std::string>& db_password,
                                     const std::optional<std::string>& secret) {
  std::lock_guard lock(PROFILE_LOCK);
  const auto path = config_path(app);
  // All checks run before the file is read or the keychain reached, so a refused profile leaves
  // both untouched; a name made only of Unicode white space counts as missing.
  if (profile.id.empty() || blank(profile.name)) throw Error::db("Connection id and name are required");
  if (is_reserved_id(profile.id)) throw Error::db("This connection id is reserved; choose another id");
  check_c_strings(profile);
  for (const auto* secret_text : {&db_password, &secret})
    if (*secret_text) check_c_string(**secret_text);
  profile.route.validate();
  auto list = read_profiles(path);
  auto it = std::find_if(list.begin(), list.end(), [&](const Profile& p) { return p.id == profile.id; });
  if (it != list.end()) {
    // Example: editing only the port from 5432 to 5433 removes the saved password, and if this
    // call gives no new password the profile is left with none.
    if (server_identity_changed(*it, profile)) delete_credential(app, kPasswordService, profile.id);
    // A changed route makes its secret stale in the same way, whatever else stayed equal.
    if (!(it->route == profile.route)) delete_credential(app, kRouteService, profile.id);
    *it = profile;
  } else {
    list.push_back(profile);
  }
  // The file is written before any new secret is stored, so when storing then throws, the edited
  // profile is already on disk and replace_secret has removed that item.
  write_profiles(path, list);
  // A password sent for an SQLite profile is dropped here; password() never reads one for SQLite
  // either.
  if (db_password && profile.kind != Kind::Sqlite)
    replace_secret(app, kPasswordService, profile.id, *db_password);
  if (secret && profile.route.needs_secret()) replace_secret(app, kRouteService, profile.id, *secret);
  return list;
}

std::vector<Profile> connection_delete(App& app, const std::string& id) {
  std::lock_guard lock(PROFILE_LOCK);
  const auto path = config_path(app);
  auto list = read_profiles(path);
  auto it = std::find_if(list.begin(), list.end(), [&](const Profile& p) { return p.id == id; });
  // The password item is removed only for an existing, non-SQLite profile; an unknown id still
  // rewrites the file with the list unchanged.
  if (it != list.end() && it->kind != Kind::Sqlite) delete_credential(app, kPasswordService, id);
  auto with_secret = std::find_if(list.begin(), list.end(),
                                  [&](const Profile& p) { return p.id == id && p.route.needs_secret(); });
  // Keychain items go before the file is written, so if a removal throws, the profile stays
  // listed.
  if (with_secret != list.end()) delete_credential(app, kRouteService, id);
  // Removes every entry with this id, so duplicates left by a hand-edited file go as well.
  std::erase_if(list, [&](const Profile& p) { return p.id == id; });
  write_profiles(path, list);
  return list;
}

namespace {

// Statements of the connection test and the schema list run under this
// limit on top of the session's own settings, so a stalled server cannot hold
// the command forever.
constexpr auto kInspectTimeout = std::chrono::seconds(30);

}  // namespace

void register_commands(CommandTable& table) {
  // Reads the file afresh on every call; an absent file answers an empty array.
  table.add({"connections_list", Executor::Main, [](const Args&, App& app) -> ordered_json {
               return profiles_to_json(read_profiles(config_path(app)));
             }});
  table.add({"connection_save", Executor::Main, [](const Args& args, App& app) -> ordered_json {
               // A profile that fails strict reading throws ShapeError, which Args turns into the
               // bridge's argument rejection before anything is locked; password and routeSecret
               // absent or null mean the stored secret is kept.
               Profile profile = args.required("profile", profile_from_json);
               auto db_password = args.optional_string("password");
               auto secret = args.optional_string("routeSecret");
               return profiles_to_json(connection_save(app, profile, db_password, secret));
             }});
  table.add({"connection_delete", Executor::Main, [](const Args& args, App& app) -> ordered_json {
               return profiles_to_json(connection_delete(app, args.string("profileId")));
             }});
  // TaskPool because opening the session reads the keychain and connects over the network, both
  // blocking.
  table.add({"test_connection", Executor::TaskPool, [](const Args& args, App& app) -> json {
               auto session = open_saved(app, args.string("profileId"));
               return json{{"serverVersion", session.server_version(Bound::within(kInspectTimeout))}};
             }});
  // Answers an array of schema names; an SQLite profile answers just main.
  table.add({"list_schemas", Executor::TaskPool, [](const Args& args, App& app) -> json {
               auto session = open_saved(app, args.string("profileId"));
               return session.schemas(Bound::within(kInspectTimeout));
             }});
}

}  // namespace quarvel::connections
