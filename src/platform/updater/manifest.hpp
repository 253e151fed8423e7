#pragma once
// The update manifest and the versions it compares: `version`, `notes`,
// `pub_date` and `platforms`, whose entry for this platform gives the archive's
// `url` and `signature`.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform::updater {

class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A semantic version (2.0.0): numbers, pre-release identifiers, build metadata
// (kept but never compared).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` comes before, with or after `b`.
int compare(const Version& a, const Version& b);

// The manifest's key for the platform this executable was built for,
// e.g. "linux-x86_64".
std::string platform_key();

// What a check offers: the newer version and where to fetch it.
struct Offer {
  std::string version;
  std::optional<std::string> date;   // pub_date
  std::optional<std::string> notes;  // Markdown release notes
  std::string url;                   // HTTPS address of the archive
  std::string signature;             // Base64 text of its minisign signature file
  nlohmann::json raw;                // the manifest as read
};

// Reads the manifest text. Answers nothing when its version is not newer than
// `running`; throws ManifestError when it cannot be read or a newer version
// has no usable entry for `platform`.
std::optional<Offer> read_manifest(std::string_view text, std::string_view running,
                                   std::string_view platform);

}  // namespace quarvel::platform::updater
