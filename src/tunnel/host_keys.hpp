#pragma once
// Host-key trust: when ssh refuses a server whose key it does not know, the
// key is fetched, its fingerprints shown to the user, and on approval it is
// appended to the known-hosts file ssh reads, under the name ssh looks up.
// Whenever the host cannot be reached directly or the endpoint is in doubt,
// the user is told to register the key by hand instead.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/wait.hpp"
#include "platform/process.hpp"
#include "tunnel/tunnel.hpp"

namespace quarvel::tunnel {

// A challenge may be approved for this long after the scan.
inline constexpr std::chrono::seconds kHostKeyChallengeLife{300};
// The effective-configuration walk follows at most this many hops.
inline constexpr int kMaxConfigHops = 16;
// ssh-keyscan's own time limit ("-T"), in seconds.
inline constexpr int kKeyscanSeconds = 3;
// Every child process of the scan and of the trust step ends within this.
inline constexpr std::chrono::seconds kHostKeyCommandLimit{10};

struct Endpoint {
  std::string host;
  std::uint16_t port = 22;
  bool operator==(const Endpoint&) const = default;
};

std::optional<Endpoint> parse_ssh_endpoint(std::string_view text);
// The one endpoint that ssh's messages about an unknown or changed key name.
std::optional<Endpoint> host_key_endpoint(std::string_view text);

// Runs a command to its end with standard input from /dev/null, within the
// bound and kHostKeyCommandLimit; the process group is killed past them.
// Throws Route "Connection" "Route connection failed" when it cannot run.
platform::process::Output command_output(platform::process::Options command, const Bound& bound);

// Scans the key of the host ssh complained about and files a challenge for it.
HostKey scan_host_key(std::string_view ssh_text, const Route& route, const SshOptions& options,
                      const Bound& bound);

// Appends the challenge's key to its known-hosts file; each id works once.
void ssh_trust_host_key(const std::string& challenge_id);

}  // namespace quarvel::tunnel
