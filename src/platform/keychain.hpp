#pragma once
// The desktop's secret store: generic passwords found by service and account.
// On Linux it is the Secret Service (libsecret). There is no plaintext
// fallback: without a reachable store every operation fails.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarvel::platform {

class KeychainError : public std::runtime_error {
 public:
  enum class Reason {
    Unavailable,  // no store to talk to (no session bus, no Secret Service)
    Failed,       // the store answered with a failure (locked, refused, broken)
  };
  KeychainError(Reason reason, const std::string& detail) : std::runtime_error(detail), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// Every call may block (D-Bus round trips, an unlock prompt); keep it off the
// main thread where the caller can.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Makes sure the store can be reached; throws KeychainError(Unavailable).
  virtual void connect() = 0;
  // The stored secret, or nothing when there is no such item.
  virtual std::optional<std::string> get(std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its secret.
  virtual void set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // True when an item was removed, false when there was none.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
};

// Waits at most `most` for the process's first Secret Service call to have
// started GLib's threads (or failed to), at once after that. A library
// opened on another thread meanwhile holds the loader's lock, which a
// starting thread waits for: it opens after them and beside the rest of the
// call.
void await_keychain_threads(std::chrono::milliseconds most);

// The Secret Service on the session bus.
std::shared_ptr<Keychain> make_secret_service_keychain();

}  // namespace quarvel::platform
