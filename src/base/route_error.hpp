#pragma once
// A failure on the way from the core to a database server: a fixed code the
// page can act on, a sentence for the user and, for an untrusted SSH host key,
// the scanned key the user may approve.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quarvel {

struct HostKey {
  std::string id;  // challenge id, "quarvel-host-key-" + six random characters
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> fingerprints;  // "SHA256:..." in the order ssh-keygen printed them
};

nlohmann::ordered_json host_key_json(const HostKey& key);

struct RouteError {
  std::string code;
  std::string message;
  std::optional<HostKey> host_key;
};

class Error;

namespace route {
// Every route failure is built here so the code and the message stay paired.
Error failure(std::string code, std::string message);
// Operating-system failures on a route never leak the system's text.
Error io_error(const std::error_code& ec);
}  // namespace route

}  // namespace quarvel
