/*
 * Turns ssh's complaint about an unknown or changed host key into a pending trust challenge, and
 * on approval appends that key to a known_hosts file. scan_host_key takes the one endpoint ssh
 * named, walks ssh -G configurations, following ProxyJump hops, until an unproxied one matches it,
 * derives the known_hosts path and the name to file the key under, then runs ssh-keyscan and
 * ssh-keygen for fingerprints. The rewritten key lines are stored under a fresh id in a
 * process-wide, mutex-guarded map. ssh_trust_host_key removes that entry, refuses it if expired or
 * if the name is now listed, and appends the lines. Doubts about the endpoint or route throw the
 * manual-registration error.
 */
#include "tunnel/host_keys.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/utf8.hpp"
#include "posix/fd.hpp"
#include "tunnel/ssh.hpp"
#include "tunnel/ssh_config.hpp"

namespace quarvel::tunnel {

namespace {

// The error for each case where the endpoint or route is in doubt; the user is told to register
// the key by hand.
Error manual() {
  return route::failure("HostKeyManualRequired",
                        "Cannot safely retrieve this SSH host key. Register the verified key in known_hosts "
                        "manually before connecting.");
}
Error connection_failed() { return route::failure("Connection", "Route connection failed"); }

// A key awaiting approval: the file to append to, the key lines already rewritten under ssh's
// lookup name, and the scan time used for expiry.
struct PendingKey {
  std::filesystem::path known_hosts;
  std::string lines;  // each ends with a line feed
  Clock::time_point created;
};

// Pending challenges keyed by challenge id; every read or change holds mutex.
struct Challenges {
  std::mutex mutex;
  std::map<std::string, PendingKey> entries;
};

Challenges& host_keys() {
  static Challenges challenges;
  return challenges;
}

// The age is truncated to whole seconds, so a challenge 299.9 s old counts as 299 s and is still
// live against the 300 s limit.
bool expired(const PendingKey& key) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - key.created) >=
         kHostKeyChallengeLife;
}

// Accepts an optional leading plus and one to five decimal digits; the length check comes first,
// so value cannot overflow. For example "+022" gives 22, "65536" fails the range check, and "0"
// passes only with allow_zero.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_zero = false) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535 || (!allow_zero && value == 0)) return std::nullopt;
  return std::uint16_t(value);
}

// Keeps empty pieces: "a\n" yields "a" and a trailing "", and an empty text yields one empty line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The endpoint named on one line of ssh's output, when the line is of a form
// that names one: nullopt for other lines, an empty host for one that does
// not parse.
std::optional<std::optional<Endpoint>> named_endpoint(const std::string& line) {
  static const std::string strict_tail = " and you have requested strict checking.";
  static const std::string known_for = " host key is known for ";
  // A "No " line counts only when it contains known_for and ends with strict_tail; the endpoint is
  // the text between them, and from <= to guards against the two overlapping.
  if (line.rfind("No ", 0) == 0) {
    auto at = line.find(known_for);
    if (at != std::string::npos && line.size() >= strict_tail.size() &&
        line.compare(line.size() - strict_tail.size(), strict_tail.size(), strict_tail) == 0) {
      std::size_t from = at + known_for.size(), to = line.size() - strict_tail.size();
      if (from <= to) return parse_ssh_endpoint(std::string_view(line).substr(from, to - from));
    }
    return std::nullopt;
  }
  if (line.rfind("Host key for ", 0) == 0) {
    auto end = line.find(" has changed");
    // 13 is the length of "Host key for ", so the endpoint runs from there up to " has changed".
    if (end == std::string::npos || end < 13) return std::nullopt;
    return parse_ssh_endpoint(std::string_view(line).substr(13, end - 13));
  }
  static const std::string authenticity = "The authenticity of host '";
  // In the authenticity prompt the endpoint sits inside the quotes, with any " (address)" suffix
  // cut off.
  if (line.rfind(authenticity, 0) == 0) {
    std::string_view rest = std::string_view(line).substr(authenticity.size());
    rest = rest.substr(0, rest.find('\''));
    return parse_ssh_endpoint(rest.substr(0, rest.find(" (")));
  }
  return std::nullopt;
}

using Config = std::map<std::string, std::string>;

// Reads the configuration ssh -G reports for the given arguments, splitting each line at its first
// space into a key and value; a run failure or non-zero status becomes the manual error. With
// drop_agent the child runs without SSH_AUTH_SOCK.
Config effective_config(const std::vector<std::string>& args, const SshOptions& options, const Bound& bound) {
  platform::process::Options command;
  command.program = "ssh";
  command.args = {"-G"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  if (options.drop_agent) command.env.remove = {"SSH_AUTH_SOCK"};
  platform::process::Output out;
  try {
    out = command_output(command, bound);
  } catch (const Error&) {
    throw manual();
  }
  if (!out.status.success()) throw manual();
  Config config;
  for (const auto& line : lines_of(out.out)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    config[line.substr(0, space)] = line.substr(space + 1);
  }
  return config;
}

// A pointer into the map, null when the key is absent.
const std::string* setting(const Config& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? nullptr : &it->second;
}

// Absent when missing or "none".
const std::string* present(const Config& config, const std::string& key) {
  const std::string* v = setting(config, key);
  return v && *v != "none" ? v : nullptr;
}

// The search resumes after each inserted replacement, so replacing "%h" by "a%h" in "%h" gives
// "a%h" rather than looping.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The argument list for asking ssh about a ProxyJump hop.
std::vector<std::string> jump_args(const std::string& entry_text, const SshOptions& options) {
  // Only the first hop of a comma-separated ProxyJump list is followed; a user before the last '@'
  // is split off.
  std::string entry = entry_text.substr(0, entry_text.find(','));
  std::optional<std::string> user;
  if (auto at = entry.rfind('@'); at != std::string::npos) {
    user = entry.substr(0, at);
    entry = entry.substr(at + 1);
  }
  auto endpoint = parse_ssh_endpoint(entry);
  if (!endpoint) throw manual();
  Route hop;
  hop.kind = Route::Kind::SshConfig;
  hop.host = endpoint->host;
  // The hop is described as an ssh-config route named by its host, so ssh -G applies that host's
  // own settings.
  auto args = ssh_args(hop, "localhost", 5432, "/unused/relay.sock", options);
  bool bracketed_port = !entry.empty() && entry.front() == '[' && entry.find("]:") != std::string::npos;
  bool one_colon = std::count(entry.begin(), entry.end(), ':') == 1;
  // An explicit port, "[h]:p" or "h:p" with exactly one colon, is passed with -p; a bare IPv6
  // address has several colons and keeps the configured port.
  if (bracketed_port || one_colon) args.insert(args.begin(), {"-p", std::to_string(endpoint->port)});
  if (user) {
    safe_name(*user);
    args.insert(args.begin(), {"-l", *user});
  }
  return args;
}

// ssh-keygen runs on its own within kHostKeyCommandLimit.
platform::process::Output run_limited(const platform::process::Options& command,
                                      std::optional<std::string> input = std::nullopt) {
  platform::process::RunOptions run;
  run.input = std::move(input);
  run.timeout = kHostKeyCommandLimit;
  try {
    return platform::process::run(command, run);
  } catch (const std::system_error&) {
    throw connection_failed();
  }
}

std::string challenge_id() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-host-key-XXXXXX").string();
  // mkdtemp gives a unique name; the directory is removed at once and only its last component,
  // "quarvel-host-key-" plus six characters, becomes the id.
  if (!::mkdtemp(pattern.data())) throw connection_failed();
  ::rmdir(pattern.c_str());
  return std::filesystem::path(pattern).filename().string();
}

}  // namespace

// Accepts "[host]", "[host]:port", a bare IPv6 address, "host:port" or a bare host, with port 22
// unless given. For example "[db.example]:2222" gives db.example and 2222, while "::1" parses as
// IPv6 and keeps 22. Port 0 is let through parse_port but refused at the end, along with hosts
// failing is_safe_name or containing quotes, slash, at or brackets.
std::optional<Endpoint> parse_ssh_endpoint(std::string_view text) {
  Endpoint e;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    e.host = std::string(text.substr(1, close - 1));
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      auto port = parse_port(text.substr(close + 2), true);
      if (!port) return std::nullopt;
      e.port = *port;
    }
  } else {
    in6_addr v6{};
    std::string whole(text);
    if (::inet_pton(AF_INET6, whole.c_str(), &v6) == 1) {
      e.host = whole;
    } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
      e.host = std::string(text.substr(0, colon));
      auto port = parse_port(text.substr(colon + 1), true);
      if (!port) return std::nullopt;
      e.port = *port;
    } else {
      e.host = whole;
    }
  }
  if (!is_safe_name(e.host) || e.host.find_first_of("\"'/@[]") != std::string::npos || e.port == 0)
    return std::nullopt;
  return e;
}

std::optional<Endpoint> host_key_endpoint(std::string_view text) {
  std::optional<Endpoint> found;
  for (const auto& raw : lines_of(text)) {
    std::string line(trim_ascii_space(raw));
    // Every recognised line must name the same endpoint; a recognised line that does not parse, or
    // a second different endpoint, gives nullopt, as does text with none.
    if (line.size() <= 2) continue;
    auto named = named_endpoint(line);
    if (!named) continue;
    if (!*named) return std::nullopt;
    if (found && !(*found == **named)) return std::nullopt;
    found = **named;
  }
  return found;
}

platform::process::Output command_output(platform::process::Options command, const Bound& bound) {
  command.in = platform::process::Stream::Null;
  // The timeout is the smaller of kHostKeyCommandLimit and the time left in the bound, at least 1
  // ms; with 4.2 s left, the run gets 4200 ms.
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min<Clock::duration>(kHostKeyCommandLimit, bound.deadline - Clock::now()));
  bound.check();
  platform::process::RunOptions run;
  run.timeout = std::max(limit, std::chrono::milliseconds(1));
  platform::process::Output out;
  try {
    out = platform::process::run(std::move(command), run);
  } catch (const std::system_error&) {
    throw connection_failed();
  }
  // Only a timeout with the bound itself expired becomes Interrupted; a timeout from
  // kHostKeyCommandLimit alone returns with its status replaced.
  if (out.timed_out && bound.expired()) throw Interrupted(Interrupted::Reason::Deadline);
  if (out.timed_out) out.status = platform::process::ExitStatus{-1, 0};
  return out;
}

HostKey scan_host_key(std::string_view ssh_text, const Route& route, const SshOptions& options,
                      const Bound& bound) {
  auto endpoint = host_key_endpoint(ssh_text);
  if (!endpoint) throw manual();

  // Argument lists still to examine, starting with the route itself; jump hops are pushed as
  // found, and at most kMaxConfigHops configurations are read.
  std::vector<std::vector<std::string>> stack = {
      ssh_args(route, "localhost", 5432, "/unused/relay.sock", options)};
  std::optional<Config> target;
  for (int run = 0; run < kMaxConfigHops && !stack.empty() && !target; ++run) {
    auto args = std::move(stack.back());
    stack.pop_back();
    Config config = effective_config(args, options, bound);
    const std::string* hostname = setting(config, "hostname");
    const std::string* port_text = setting(config, "port");
    if (!hostname || !port_text) throw manual();
    auto port = parse_port(*port_text, true);
    if (!port) throw manual();
    const std::string* alias = present(config, "hostkeyalias");
    const std::string* jump = present(config, "proxyjump");
    const std::string* command = setting(config, "proxycommand");
    bool proxied = jump || (command && *command != "none");
    // With HostKeyAlias set the alias must equal the named endpoint, otherwise hostname and port
    // must. A match reached through ProxyJump or ProxyCommand cannot be scanned directly and needs
    // manual registration.
    bool matches = alias ? parse_ssh_endpoint(*alias) == endpoint
                         : *hostname == endpoint->host && *port == endpoint->port;
    if (matches) {
      if (proxied) throw manual();
      target = std::move(config);
    } else if (jump) {
      stack.push_back(jump_args(*jump, options));
    }
  }
  if (!target) throw manual();

  // The walk already required hostname and port and parsed the port, so these dereferences hold.
  const std::string host = *setting(*target, "hostname");
  safe_name(host);
  const std::uint16_t port = *parse_port(*setting(*target, "port"), true);
  std::filesystem::path home_dir;
  try {
    home_dir = home();
  } catch (const Error&) {
    throw route::failure("Config", "Cannot locate SSH configuration");
  }
  const std::string* files = setting(*target, "userknownhostsfile");
  // Only the first word of UserKnownHostsFile is used; %d, %h, %p and %r are expanded, and "none"
  // or any leftover % is refused. With host db, "~/.ssh/kh_%h" becomes "~/.ssh/kh_db" before
  // expand_home.
  auto words = config_words(files ? *files : "~/.ssh/known_hosts");
  if (words.empty()) throw route::failure("Config", "Missing known_hosts path");
  const std::string* user = setting(*target, "user");
  std::string path = replace_all(words[0], "%d", home_dir.string());
  path = replace_all(path, "%h", host);
  path = replace_all(path, "%p", std::to_string(port));
  path = replace_all(path, "%r", user ? *user : "");
  if (path == "none" || path.find('%') != std::string::npos)
    throw route::failure("Config", "Unsupported known_hosts path");
  std::filesystem::path known_hosts = expand_home(path, home_dir);

  platform::process::Options keyscan;
  keyscan.program = "ssh-keyscan";
  // The scan targets the resolved hostname and port, with "--" so the host is never read as an
  // option.
  keyscan.args = {"-T", std::to_string(kKeyscanSeconds), "-p", std::to_string(port), "--", host};
  auto scanned = command_output(keyscan, bound);
  if (!scanned.status.success()) throw manual();

  std::string pattern;
  if (const std::string* alias = present(*target, "hostkeyalias")) {
    safe_name(*alias);
    pattern = *alias;
  } else {
    // The alias if set, else the bare host on port 22 and "[host]:port" otherwise, such as
    // "[db]:2222".
    pattern = port != 22 ? "[" + host + "]:" + std::to_string(port) : host;
  }
  std::string lines;
  for (const auto& line : lines_of(scanned.out)) {
    // Only three-word lines with an ssh- or ecdsa- key type are kept, each renamed from keyscan's
    // host field to pattern.
    if (!line.empty() && line.front() == '#') continue;
    auto w = words_of(line);
    if (w.size() != 3 || (w[1].rfind("ssh-", 0) != 0 && w[1].rfind("ecdsa-", 0) != 0)) continue;
    lines += pattern + " " + w[1] + " " + w[2] + "\n";
  }
  if (lines.empty()) throw manual();

  platform::process::Options keygen;
  keygen.program = "ssh-keygen";
  // The key lines go in on standard input; each output line's second word starting "SHA256:" is
  // collected.
  keygen.args = {"-l", "-E", "sha256", "-f", "-"};
  keygen.err = platform::process::Stream::Null;
  platform::process::Output listed = run_limited(keygen, lines);
  if (!listed.status.success())
    throw route::failure("HostKeyUnknown", "Cannot calculate SSH key fingerprints");
  HostKey key;
  for (const auto& line : lines_of(listed.out)) {
    auto w = words_of(line);
    if (w.size() >= 2 && w[1].rfind("SHA256:", 0) == 0) key.fingerprints.push_back(w[1]);
  }
  if (key.fingerprints.empty()) throw route::failure("HostKeyUnknown", "No SSH key fingerprints returned");

  key.id = challenge_id();
  key.host = host;
  key.port = port;
  auto& table = host_keys();
  std::lock_guard lock(table.mutex);
  // Expired challenges are dropped whenever a new one is filed; apart from this, only
  // ssh_trust_host_key removes entries.
  std::erase_if(table.entries, [](const auto& entry) { return expired(entry.second); });
  table.entries[key.id] = PendingKey{known_hosts, lines, Clock::now()};
  return key;
}

void ssh_trust_host_key(const std::string& challenge_id) {
  std::optional<PendingKey> pending;
  {
    auto& table = host_keys();
    std::lock_guard lock(table.mutex);
    // The entry is taken out under the lock before any check, so each id works at most once: an
    // expired or refused attempt also consumes it.
    if (auto it = table.entries.find(challenge_id); it != table.entries.end()) {
      pending = std::move(it->second);
      table.entries.erase(it);
    }
  }
  if (!pending || expired(*pending))
    throw route::failure("HostKeyUnknown", "SSH host key confirmation expired; test the connection again");

  const auto& path = pending->known_hosts;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    platform::process::Options lookup;
    lookup.program = "ssh-keygen";
    // Looks the stored name, the first word of the lines, up in the existing file; a success means
    // that name gained an entry since the scan, and the approval is refused.
    lookup.args = {"-F", words_of(pending->lines).at(0), "-f", path.string()};
    platform::process::Output found = run_limited(lookup);
    if (found.status.success())
      throw route::failure(
          "HostKeyMismatch",
          "A host key has been registered since this scan. Test again and verify the existing "
          "key.");
  }
  if (path.parent_path().empty()) throw route::failure("Config", "Invalid known_hosts path");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw connection_failed();
  posix::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) throw connection_failed();
  std::string lines = pending->lines;
  while (!lines.empty() && std::isspace(static_cast<unsigned char>(lines.back()))) lines.pop_back();
  std::string text = "\n" + lines + "\n";
  // The write, the sync and the close must each succeed before the trust step reports success.
  if (!posix::write_all(fd.get(), text) || !posix::sync(fd.get())) throw connection_failed();
  try {
    fd.close();
  } catch (const Error&) {
    throw connection_failed();
  }
}

}  // namespace quarvel::tunnel
