/*
 * Drives an update: check fetches and reads the manifest, and download_and_install fetches the
 * offered archive into a staging directory, verifies its signature, then unpacks and installs it.
 * Errors from the HTTP, manifest, signature, install and file system layers are rewrapped as
 * UpdateError with context. Progress turns the download callbacks into Started, Progress and
 * Finished events for the sink.
 */
#include "platform/updater/updater.hpp"

#include "platform/updater/signature.hpp"

namespace quarvel::platform::updater {

namespace {

// Groups received blocks into progress events of at least kProgressStep bytes.
class Progress {
 public:
  // Keeps a reference to the sink, so the sink must outlive this Progress.
  explicit Progress(const ProgressSink& sink) : sink_(sink) {}

  void started(std::optional<std::uint64_t> length) {
    nlohmann::json data = nlohmann::json::object();
    if (length) data["contentLength"] = *length;
    sink_({{"event", "Started"}, {"data", data}});
  }
  void received(std::uint64_t n) {
    pending_ += n;
    if (pending_ >= kProgressStep) flush();
  }
  // Sends whatever is still pending, even below kProgressStep, so the chunk lengths add up to all
  // bytes received.
  void finished() {
    flush();
    sink_({{"event", "Finished"}});
  }

 private:
  void flush() {
    // Skips the event when nothing has arrived since the last flush.
    if (pending_ == 0) return;
    sink_({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }
  const ProgressSink& sink_;
  std::uint64_t pending_ = 0;
};

}  // namespace

std::optional<Offer> check(const Settings& settings, std::chrono::milliseconds limit) {
  // The page checks at every start: what an install killed on its way left
  // behind goes then, before anything can wait on the network.
  if (!settings.executable.empty()) remove_abandoned_staging(settings.executable.parent_path());
  std::string text;
  try {
    text = fetch_text(settings.endpoint, limit, settings.ca_file);
  } catch (const HttpError& e) {
    throw UpdateError("Cannot fetch the update manifest from " + settings.endpoint + ": " + e.what());
  }
  try {
    return read_manifest(text, settings.running_version, platform_key());
  } catch (const ManifestError& e) {
    throw UpdateError(e.what());
  }
}

void download_and_install(const Settings& settings, const Offer& offer, const ProgressSink& sink) {
  // Fails before any network or disk work when the install location is unknown, and the public key
  // is parsed up front for the same reason.
  if (settings.executable.empty()) throw UpdateError("Cannot tell where Quarvel is installed");
  PublicKey key;
  try {
    key = parse_public_key(settings.public_key);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
  const auto dir = settings.executable.parent_path();
  const auto name = settings.executable.filename().string();

  try {
    // The lock spans the whole install. Abandoned staging is cleared only while it is held, and
    // the archive goes inside the new staging directory on the install's file system.
    InstallLock lock(dir);
    remove_abandoned_staging(dir);
    Staging staging(dir);
    const auto archive = staging.path() / "archive";
    Progress progress(sink);
    try {
      download(offer.url, archive, settings.ca_file,
               {[&](auto length) { progress.started(length); }, [&](auto n) { progress.received(n); }},
               settings.download_limits);
    } catch (const HttpError& e) {
      throw UpdateError("Cannot download the update from " + offer.url + ": " + e.what());
    }
    progress.finished();
    try {
      // The signature is checked before anything in the archive is unpacked.
      verify_file(archive, offer.signature, key);
    } catch (const SignatureError& e) {
      throw UpdateError(e.what());
    }
    const auto unpacked = staging.path() / "files";
    std::filesystem::create_directory(unpacked);
    const auto what = unpack(archive, unpacked, name, settings.unpack_limits);
    install(unpacked, what, dir, name);
  } catch (const InstallError& e) {
    throw UpdateError("Cannot install the update into " + dir.string() + ": " + e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    throw UpdateError("Cannot install the update into " + dir.string() + ": " + e.code().message());
  }
}

}  // namespace quarvel::platform::updater
