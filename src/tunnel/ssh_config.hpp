#pragma once
// The user's SSH configuration as the routes see it: the Host aliases it
// defines (following Include files), the tokenizer for its lines, and the
// home directory that "~" stands for, the same one ssh itself uses.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/tunnel.hpp"

namespace quarvel {
class CommandTable;
}

namespace quarvel::tunnel {

// At most this many distinct files are read for one listing.
inline constexpr std::size_t kMaxConfigFiles = 256;

// The home directory of the user's passwd entry, as ssh finds it (not $HOME,
// which ssh ignores). Throws Route "Config" "Cannot locate SSH configuration".
std::filesystem::path home();
// Test harnesses point the home at a directory of their own; the application
// never calls this. With a home set here, sessions also hand ssh that home's
// configuration and known-hosts files, since ssh itself would read the real ones.
void set_test_home(std::optional<std::filesystem::path> home);
// The options a session opens its tunnel with: none at all, unless a test home is set.
SshOptions session_ssh_options();

// "~/rest" becomes home/rest; anything else (a lone "~" too) is unchanged.
std::filesystem::path expand_home(const std::string& path, const std::filesystem::path& home);

// Splits one configuration line into words the way ssh reads it: quotes,
// backslash escapes, "#" comments, white space and "=" as separators. Throws
// Route "Config" "Invalid SSH configuration quoting".
std::vector<std::string> config_words(std::string_view line);

// The aliases of `config` and every file it includes, sorted by bytes. Relative
// Include patterns are taken from `base` (the ".ssh" directory).
std::vector<std::string> config_hosts(const std::filesystem::path& config, const std::filesystem::path& base);
void visit(const std::filesystem::path& path, const std::filesystem::path& base,
           std::set<std::filesystem::path>& visited, std::set<std::string>& aliases);

// The command `ssh_config_hosts`: the aliases of ~/.ssh/config.
std::vector<std::string> ssh_config_hosts();

}  // namespace quarvel::tunnel
