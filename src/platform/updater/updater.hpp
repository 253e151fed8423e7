#pragma once
// The updater: checks the manifest at the configured endpoint for a version
// newer than the running one, then downloads the offered archive, verifies
// its minisign signature against the configured public key and installs it
// over the running executable (see install.hpp).
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/updater/http.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/manifest.hpp"

namespace quarvel::platform::updater {

// How long a check may take when its caller gives no limit.
inline constexpr std::chrono::milliseconds kCheckLimit{30000};
// Progress events carry at least this many bytes, except the last one.
inline constexpr std::uint64_t kProgressStep = 64 * 1024;

struct Settings {
  std::string endpoint;              // HTTPS address of the manifest
  std::string public_key;            // Base64 text of the minisign public key file
  std::string ca_file;               // certificates to trust for HTTPS; empty: the system's store
  std::filesystem::path executable;  // the running executable; updates install beside it
  std::string running_version;
  DownloadLimits download_limits;
  UnpackLimits unpack_limits;
};

// The settings compiled into the executable (build settings of the same names:
// QUARVEL_UPDATE_ENDPOINT, QUARVEL_UPDATE_PUBKEY), for the running executable.
Settings built_in_settings();

class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fetches and reads the manifest within `limit`; nothing when no newer version
// is offered. Throws UpdateError with the cause.
std::optional<Offer> check(const Settings& settings, std::chrono::milliseconds limit);

// Receives the progress events, in order: {"event":"Started","data":{"contentLength"?}},
// {"event":"Progress","data":{"chunkLength"}}..., {"event":"Finished"}.
using ProgressSink = std::function<void(const nlohmann::json& event)>;

// Downloads, verifies and installs the offer, holding the install
// directory's lock throughout: one install at a time into a directory, across
// processes. Throws UpdateError with the cause; nothing installed is replaced
// unless every check has passed.
void download_and_install(const Settings& settings, const Offer& offer, const ProgressSink& progress);

}  // namespace quarvel::platform::updater
