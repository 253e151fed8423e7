/*
 * Test fixtures for the connection tests. MemoryKeychain implements platform::Keychain over a map
 * keyed by (service, account), and its public switches make connect, reads, writes or removals
 * throw KeychainError. TestApp builds an App on a headless host, puts its config and data
 * directories inside a TempDir and hands it a keychain. Tests reach the fake through
 * TestApp::keychain, inspect its items or its read counter, and flip the failure switches between
 * calls. sqlite_profile and server_profile build minimal Profiles with a fixed name, database and
 * user.
 */
#pragma once
// Shared pieces of the connection tests: an application with its config
// directory in a temporary directory, and an in-memory keychain that can be
// told to fail.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "connections/commands.hpp"
#include "connections/secrets.hpp"
#include "connections/session.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "platform/headless_host.hpp"
#include "platform/keychain.hpp"
#include "temp_dir.hpp"

namespace quarvel::testing {

// Unit tests only: the product has no keychain but the Secret Service.
class MemoryKeychain : public platform::Keychain {
 public:
  using Key = std::pair<std::string, std::string>;

  // Throws Unavailable only while `unavailable` is set; otherwise it does nothing.
  void connect() override {
    std::lock_guard lock(mutex_);
    if (unavailable) throw platform::KeychainError(platform::KeychainError::Reason::Unavailable, "no store");
  }
  // Every call counts in `reads`, including calls that then throw or find nothing, so tests can
  // assert that no keychain read happened at all.
  std::optional<std::string> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++reads;
    fail_if(failing_reads, service);
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  // Overwrites any secret already stored for the same service and account.
  void set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    fail_if(failing_writes, service);
    items[{std::string(service), std::string(account)}] = std::string(secret);
  }
  // A missing item returns false rather than throwing.
  bool remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    fail_if(failing_removes, service);
    return items.erase({std::string(service), std::string(account)}) > 0;
  }

  // Test-side lookup that bypasses the failure sets and leaves `reads` unchanged.
  std::optional<std::string> item(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items.find({service, account});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }

  bool unavailable = false;
  // A call of that kind throws Failed only when its service is in the set; calls for other
  // services proceed.
  std::set<std::string> failing_reads, failing_writes, failing_removes;  // by service
  int reads = 0;
  std::map<Key, std::string> items;

 private:
  // Runs before the map is touched, so a refused call leaves `items` unchanged.
  void fail_if(const std::set<std::string>& failing, std::string_view service) {
    if (failing.count(std::string(service)))
      throw platform::KeychainError(platform::KeychainError::Reason::Failed, "refused");
  }
  std::mutex mutex_;
};

// An application whose configuration directory lives in a temporary directory.
// With `keychain` null it uses the real Secret Service.
class TestApp {
 public:
  // The default argument gives each TestApp its own MemoryKeychain; a null pointer skips manage.
  // The config path built here is the one profiles_file repeats.
  explicit TestApp(std::shared_ptr<platform::Keychain> keychain = std::make_shared<MemoryKeychain>())
      : app_(host_, runtime_, AppDirs{dir_.path() / "config" / "app.quarvel.desktop", dir_.path() / "data"}) {
    if (keychain) app_.manage<platform::Keychain>(keychain);
  }
  App& app() { return app_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path profiles_file() const {
    return dir_.path() / "config" / "app.quarvel.desktop" / "connections.json";
  }
  // The static_cast holds only when the managed keychain really is a MemoryKeychain, as with the
  // default constructor argument.
  MemoryKeychain& keychain() { return static_cast<MemoryKeychain&>(connections::keychain(app_)); }

 private:
  // Members are initialised in declaration order, so dir_ and host_ exist before app_ is built
  // from them.
  TempDir dir_;
  platform::HeadlessHost host_;
  Runtime runtime_;
  App app_;
};

// Only id, name, kind and path are set; every other field keeps its default.
inline connections::Profile sqlite_profile(std::string id, std::string path) {
  connections::Profile p;
  p.id = std::move(id);
  p.name = "local";
  p.kind = connections::Kind::Sqlite;
  p.path = std::move(path);
  return p;
}

// The default ssl_mode "require" is encrypted, so the transport rule accepts it for any host.
inline connections::Profile server_profile(std::string id, connections::Kind kind, std::string host,
                                           std::uint16_t port, std::string ssl_mode = "require") {
  connections::Profile p;
  p.id = std::move(id);
  p.name = "server";
  p.kind = kind;
  p.host = std::move(host);
  p.port = port;
  p.database = "quarvel";
  p.user = "quarvel";
  p.ssl_mode = connections::SslSetting(std::move(ssl_mode));
  return p;
}

}  // namespace quarvel::testing
