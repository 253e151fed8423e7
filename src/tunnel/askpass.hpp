#pragma once
// The askpass channel: ssh and ssh-add get a password or key passphrase by
// running a two-line script that reads it from a private Unix socket, so the
// secret never appears on a command line, in the environment or in a file.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quarvel::tunnel {

// The askpass program ssh is pointed at; it prints what the socket sends.
inline constexpr std::string_view kAskpassScript =
    "#!/bin/sh\nexec /usr/bin/nc -U \"$QUARVEL_ASKPASS_SOCKET\"\n";
// Only the user runs it: ssh and ssh-add, started by the user's application.
inline constexpr mode_t kAskpassScriptMode = 0700;
// At most this many prompts are answered (ssh's one password prompt, or
// ssh-add's passphrase prompt, with room for a retry).
inline constexpr int kAskpassAnswers = 3;

// Writes the askpass program at `path`, a file that must not exist yet, with
// mode kAskpassScriptMode. Throws Error.
void write_askpass_script(const std::filesystem::path& path);

class Askpass {
 public:
  // Binds the socket and starts serving `secret` to processes of `owner`
  // only. Throws Route "Connection" "Route connection failed".
  static std::unique_ptr<Askpass> start(const std::filesystem::path& socket, std::string secret, uid_t owner);
  ~Askpass();  // stops the server and removes the socket file
  Askpass(const Askpass&) = delete;
  Askpass& operator=(const Askpass&) = delete;

  const std::filesystem::path& socket_path() const { return socket_; }

 private:
  explicit Askpass(std::filesystem::path socket) : socket_(std::move(socket)) {}
  std::filesystem::path socket_;
  std::jthread server_;
};

}  // namespace quarvel::tunnel
