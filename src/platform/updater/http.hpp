#pragma once
// The updater's HTTPS transfers through libcurl: the manifest into memory
// within a time limit, the archive onto disk with progress. HTTPS only, also
// across redirects; certificates are checked against the system's trust store
// or the given CA file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace quarvel::platform::updater {

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A manifest larger than this is refused.
inline constexpr std::size_t kMaxManifestBytes = std::size_t(1) << 20;
// An archive larger than this is refused while it downloads.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t(512) << 20;
// How long connecting to the archive's server may take.
inline constexpr std::chrono::seconds kDownloadConnectLimit{30};

// While an update downloads the dialog cannot be closed, so a server that
// trickles must not hold it for good: the transfer fails when it receives less
// than `min_rate` bytes a second over any `rate_window`, and when it takes
// longer than `total` as a whole.
struct DownloadLimits {
  std::uint64_t min_rate = 4096;
  std::chrono::seconds rate_window{30};
  std::chrono::seconds total{3600};
};

// Ends every running transfer and refuses new ones: the application is exiting
// and must not wait for a slow server.
void stop_transfers();

// Fetches `url` whole within `limit`; throws HttpError with the cause.
std::string fetch_text(const std::string& url, std::chrono::milliseconds limit, const std::string& ca_file);

struct DownloadEvents {
  // Once, when the response starts: the announced size, if any.
  std::function<void(std::optional<std::uint64_t>)> started;
  // For every block written: its size.
  std::function<void(std::uint64_t)> received;
};

// Downloads `url` into the new file `to` within `limits`; the transfer must
// end complete (a connection closed before the announced size is a failure).
// Throws HttpError.
void download(const std::string& url, const std::filesystem::path& to, const std::string& ca_file,
              const DownloadEvents& events, const DownloadLimits& limits = {});

}  // namespace quarvel::platform::updater
