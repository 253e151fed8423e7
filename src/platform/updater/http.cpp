/*
 * Runs the updater's HTTPS transfers with one libcurl easy handle per call. Transfer sets up the
 * handle: HTTPS only, also on redirects, HTTP errors as failures, no signals. Its perform turns
 * any failure into HttpError and prefers a reason a callback put in stopped_because over libcurl's
 * own message. Write callbacks feed either TextSink, which caps the body in memory, or FileSink,
 * which writes to a descriptor and reports progress. A process-wide flag, once set by
 * stop_transfers, aborts running transfers from the progress callback and refuses new ones.
 */
#include "platform/updater/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http.hpp"
#include "posix/fd.hpp"

namespace quarvel::platform::updater {

namespace {

constexpr long kMaxRedirects = 5;
constexpr const char* kExiting = "the application is exiting";

// Set once and never cleared here; it is read from every transfer's thread, hence atomic.
std::atomic<bool> stopping{false};

// One transfer: the handle, its error buffer and the reason a callback gave
// for stopping it.
struct Transfer {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle{nullptr, curl_easy_cleanup};
  char error[CURL_ERROR_SIZE] = {};
  std::string stopped_because;

  // The handle keeps pointers to `error` and to this object, so a Transfer must stay where it was
  // built for as long as the handle is used.
  Transfer(const std::string& url, const std::string& ca_file) {
    http::init_libcurl();
    handle.reset(curl_easy_init());
    if (!handle) throw HttpError("Cannot start an HTTPS transfer");
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // HTTP statuses of 400 and above become failures instead of being written out as a body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quarvel-Updater");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    // Called while the transfer runs, name resolution included.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  }

  // A nonzero return makes libcurl abort the transfer; the reason is stored first so that perform
  // reports the exit rather than a bare abort.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (!stopping.load()) return 0;
    static_cast<Transfer*>(self)->stopped_because = kExiting;
    return 1;
  }

  void perform() {
    // Checked before starting, so no connection is opened once the application is exiting.
    if (stopping.load()) throw HttpError(kExiting);
    CURLcode code = curl_easy_perform(handle.get());
    if (code == CURLE_OK) return;
    if (!stopped_because.empty()) throw HttpError(stopped_because);
    throw HttpError(error[0] ? error : curl_easy_strerror(code));
  }
};

struct TextSink {
  Transfer* transfer;
  std::string body;
};

// Returning anything but `n` makes libcurl fail with a write error. The check runs before
// appending, so the body never passes kMaxManifestBytes: with 1,048,000 bytes held, a 1,000-byte
// block would reach 1,049,000, which is above 1,048,576, and the transfer stops.
size_t write_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxManifestBytes) {
    sink->transfer->stopped_because =
        "the response is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

struct FileSink {
  Transfer* transfer;
  int fd;
  const DownloadEvents* events;
  bool started = false;
  std::uint64_t total = 0;

  // Fires `started` at most once, from the first block or, for an empty body, after perform. A
  // length of -1 means the server announced none and is reported as no size.
  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = std::uint64_t(length);
    if (events->started) events->started(announced);
  }
};

size_t write_file(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  size_t n = size * count;
  sink->start();
  // Checked before writing, so at most kMaxArchiveBytes reach the file.
  if (sink->total + n > kMaxArchiveBytes) {
    sink->transfer->stopped_because =
        "the update is larger than " + std::to_string(kMaxArchiveBytes) + " bytes";
    return 0;
  }
  if (!posix::write_all(sink->fd, posix::as_bytes(std::string_view(data, n)))) {
    sink->transfer->stopped_because = std::string("cannot write the download: ") + std::strerror(errno);
    return 0;
  }
  sink->total += n;
  if (sink->events->received) sink->events->received(n);
  return n;
}

}  // namespace

void stop_transfers() { stopping.store(true); }

std::string fetch_text(const std::string& url, std::chrono::milliseconds limit, const std::string& ca_file) {
  Transfer t(url, ca_file);
  TextSink sink{&t, {}};
  CURL* h = t.handle.get();
  // `limit` caps the whole transfer, connecting included.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  t.perform();
  return std::move(sink.body);
}

void download(const std::string& url, const std::filesystem::path& to, const std::string& ca_file,
              const DownloadEvents& events, const DownloadLimits& limits) {
  // O_EXCL requires that the file not exist yet; it is created readable and writable by its owner
  // only.
  posix::Fd file(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) throw HttpError(std::string("cannot create the download file: ") + std::strerror(errno));

  Transfer t(url, ca_file);
  FileSink sink{&t, file.get(), &events};
  CURL* h = t.handle.get();
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(kDownloadConnectLimit.count()));
  // With the defaults, under 4096 bytes a second for 30 seconds in a row fails the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(limits.min_rate));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(limits.rate_window.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, long(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  t.perform();
  sink.start();  // an empty body still starts
  // The data is flushed to disk before download returns.
  if (!posix::sync(file.get()))
    throw HttpError(std::string("cannot flush the download: ") + std::strerror(errno));
}

}  // namespace quarvel::platform::updater
