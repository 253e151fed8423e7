#pragma once
// SSH tunnels through the system's OpenSSH client: a local forward from a
// private Unix socket to the database, run under a small /bin/sh wrapper that
// ties ssh's life to the application, with ssh's debug output read to learn
// when the forward is up and, when it is not, why.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wait.hpp"
#include "tunnel/tunnel.hpp"

namespace quarvel::tunnel {

// Arguments after the script: "sh", the agent socket or "", the key file or
// "", then ssh's own. The wrapper ends its whole process group when its
// standard input reaches end of file or ssh ends.
inline constexpr std::string_view kSshWrapper = R"(
exec 3<&0
trap '' TERM
( trap - TERM; cat <&3 >/dev/null; /bin/kill -TERM -- -$$ ) &
exec 3<&-
(
trap - TERM
if [ "$1" != "" ]; then
  agent_socket=$1; key=$2; shift 2
  ssh-agent -D -a "$agent_socket" </dev/null >/dev/null 2>&1 &
  agent=$!
  export SSH_AUTH_SOCK="$agent_socket"
  while [ ! -S "$agent_socket" ]; do kill -0 "$agent" 2>/dev/null || exit 1; sleep 0.02; done
  ssh-add "$key" </dev/null || { /bin/kill -TERM -- -$$; exit 1; }
  set -- -o "IdentityAgent=$agent_socket" "$@"
else
  shift 2
fi
exec ssh "$@" </dev/null
) &
child=$!
wait "$child"
status=$?
if [ -n "$QUARVEL_ASKPASS_DIR" ]; then rm -rf -- "$QUARVEL_ASKPASS_DIR"; fi
/bin/kill -TERM -- -$$
sleep 0.05
/bin/kill -KILL -- -$$
exit "$status"
)";

// ssh's standard error kept for the readiness test and the classification.
inline constexpr std::size_t kSshStderrLimit = 16384;
// How often the readiness loop looks at ssh.
inline constexpr auto kSshReadyPoll = std::chrono::milliseconds(20);
// ssh prints this at LogLevel DEBUG1 once its session is established.
inline constexpr std::string_view kSshReadyMarker = "Entering interactive session.";
// ssh's report that a forwarded connection could not be opened.
inline constexpr std::string_view kSshOpenFailed = "open failed:";

// The ssh argument list of a tunnel forwarding `socket` to the database.
// Throws Route "Invalid" errors.
std::vector<std::string> ssh_args(const Route& route, const std::string& database_host,
                                  std::uint16_t database_port, const std::filesystem::path& socket,
                                  const SshOptions& options);

// The Route error that ssh's output describes.
Error classify_ssh(std::string_view text);

// The SSH branch of `open`: ssh started, its forward ready, a loopback relay
// in front of it.
Tunnel open_ssh(const Route& route, const std::string& database_host, std::uint16_t database_port,
                const std::optional<std::string>& route_secret, const SshOptions& options,
                const Bound& bound);

}  // namespace quarvel::tunnel
