/*
 * Lists the Host aliases the user's SSH configuration defines. home() finds the passwd home
 * directory, or a test home set under a mutex, and ssh_config_hosts builds the ".ssh" base from
 * it. visit reads each file whole and splits every line with config_words. It follows Include
 * patterns expanded by glob and collects literal Host names. A set of canonical paths stops
 * include cycles and caps how many files are read, and session_ssh_options reads the same test
 * home under the same mutex.
 */
#include "tunnel/ssh_config.hpp"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/utf8.hpp"
#include "posix/fd.hpp"

namespace quarvel::tunnel {

namespace {

Error config_error(std::string message) { return route::failure("Config", std::move(message)); }

std::mutex test_home_mutex;
std::optional<std::filesystem::path> test_home;

// ssh keywords are case-insensitive; only ASCII letters are folded, so "INCLUDE" matches
// "include".
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// glob(3) reads an unclosed "[" literally; ssh's own matcher would not, so it
// counts as an invalid pattern here.
bool valid_pattern(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      // A backslash skips the next character, so "\[" never opens a set.
      ++i;
    } else if (pattern[i] == '[') {
      // Searching from i + 2 lets the character right after "[" be a literal "]": in "[]x]" the
      // set closes at index 3, not 1.
      std::size_t close = pattern.find(']', i + 2);
      if (close == std::string::npos) return false;
      i = close;
    }
  }
  return true;
}

// The whole file; false when it cannot be opened or read (a directory cannot).
bool read_whole(const std::filesystem::path& path, std::string& text) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[8192];
  ssize_t n;
  // The result is true only when the loop ends at end of file (n == 0); a read error leaves n
  // negative and gives false.
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, std::size_t(n));
  }
  return n == 0;
}

// Missing or non-directory path components are skipped so glob keeps going; any other error aborts
// it with GLOB_ABORTED.
int glob_failure(const char*, int err) { return err == ENOENT || err == ENOTDIR ? 0 : 1; }

std::vector<std::filesystem::path> expand(const std::string& pattern) {
  if (!valid_pattern(pattern)) throw config_error("Invalid SSH Include pattern");
  glob_t found{};
  int rc = ::glob(pattern.c_str(), 0, glob_failure, &found);
  std::vector<std::filesystem::path> paths;
  // Any other nonzero result, GLOB_NOMATCH included, leaves the list empty, so an Include that
  // matches nothing is skipped without error.
  if (rc == 0)
    for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  ::globfree(&found);
  if (rc == GLOB_ABORTED || rc == GLOB_NOSPACE) throw config_error("Cannot read SSH Include");
  return paths;
}

}  // namespace

std::filesystem::path home() {
  {
    std::lock_guard lock(test_home_mutex);
    if (test_home) return *test_home;
  }
  // sysconf may give -1; the 16384-byte fallback is doubled on each ERANGE until the entry fits.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  // A relative or empty home is rejected, since "~/" paths are joined onto it.
  if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/')
    throw config_error("Cannot locate SSH configuration");
  return found->pw_dir;
}

void set_test_home(std::optional<std::filesystem::path> home) {
  std::lock_guard lock(test_home_mutex);
  test_home = std::move(home);
}

SshOptions session_ssh_options() {
  std::lock_guard lock(test_home_mutex);
  SshOptions options;
  if (!test_home) return options;
  auto ssh_dir = *test_home / ".ssh";
  std::error_code ec;
  // With a test home but no config there, ssh gets /dev/null rather than falling back to the real
  // user's file.
  options.config_file = std::filesystem::exists(ssh_dir / "config", ec) ? ssh_dir / "config"
                                                                        : std::filesystem::path("/dev/null");
  options.known_hosts = ssh_dir / "known_hosts";
  return options;
}

std::filesystem::path expand_home(const std::string& path, const std::filesystem::path& home) {
  if (path.size() >= 2 && path.compare(0, 2, "~/") == 0) return home / path.substr(2);
  return path;
}

std::vector<std::string> config_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  std::optional<char> quote;
  bool escape = false;
  auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  // Walking by code points appends multibyte characters whole. Empty quotes add nothing, because
  // end_word drops empty words. For example, `Host "a b"=c` gives "Host", "a b", "c".
  for (std::size_t i = 0; i < line.size();) {
    std::size_t start = i;
    long cp = next_code_point(line, i);
    std::string_view bytes = line.substr(start, i - start);
    if (escape) {
      word.append(bytes);
      escape = false;
    } else if (cp == '\\') {
      escape = true;
    } else if (!quote) {
      if (cp == '"' || cp == '\'') {
        quote = char(cp);
      } else if (cp == '#') {
        break;
      } else if (cp == '=' || (cp >= 0 && is_unicode_space(cp))) {
        end_word();
      } else {
        word.append(bytes);
      }
    } else if (cp == *quote) {
      quote.reset();
    } else {
      word.append(bytes);
    }
  }
  // An unclosed quote or a trailing backslash is an error, not a partial word.
  if (quote || escape) throw config_error("Invalid SSH configuration quoting");
  end_word();
  return words;
}

void visit(const std::filesystem::path& path, const std::filesystem::path& base,
           std::set<std::filesystem::path>& visited, std::set<std::string>& aliases) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // A missing file, whether the top config or an included one, is skipped rather than failing the
  // listing.
  if (ec == std::errc::no_such_file_or_directory) return;
  if (ec) throw config_error("Cannot read SSH config");
  // A file already read returns at once, which ends include cycles; only distinct files count
  // toward kMaxConfigFiles.
  if (!visited.insert(canonical).second) return;
  if (visited.size() > kMaxConfigFiles) throw config_error("Too many SSH Include files");

  std::string text;
  if (!read_whole(canonical, text) || !is_valid_utf8(text)) throw config_error("Cannot read SSH config");

  std::size_t pos = 0;
  // Using <= keeps a last line that has no newline; empty text still yields one empty line.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto words = config_words(line);
    if (words.size() >= 2 && ascii_iequals(words[0], "include")) {
      for (std::size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        std::string pattern;
        // "~/" is resolved against base's parent, the home when base is ~/.ssh. Other relative
        // patterns are resolved against base itself.
        if (w.compare(0, 2, "~/") == 0) {
          pattern = (base.parent_path() / w.substr(2)).string();
        } else if (!w.empty() && w.front() == '/') {
          pattern = w;
        } else {
          pattern = (base / w).string();
        }
        // Nested files keep the same base, so their relative Includes still resolve against the
        // ".ssh" directory.
        for (const auto& match : expand(pattern)) visit(match, base, visited, aliases);
      }
    } else if (words.size() >= 2 && ascii_iequals(words[0], "host")) {
      // Only literal names are kept: "Host db *.prod !x" adds just "db", if is_safe_name accepts
      // it.
      for (std::size_t k = 1; k < words.size(); ++k)
        if (words[k].find_first_of("*?!") == std::string::npos && is_safe_name(words[k]))
          aliases.insert(words[k]);
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
}

std::vector<std::string> config_hosts(const std::filesystem::path& config,
                                      const std::filesystem::path& base) {
  std::set<std::filesystem::path> visited;
  std::set<std::string> aliases;
  visit(config, base, visited, aliases);
  // The set has already removed duplicates and sorted by bytes.
  return {aliases.begin(), aliases.end()};
}

std::vector<std::string> ssh_config_hosts() {
  auto base = home() / ".ssh";
  return config_hosts(base / "config", base);
}

}  // namespace quarvel::tunnel
