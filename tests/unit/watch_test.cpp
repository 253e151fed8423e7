// Project watching with real inotify on real files.
#include "project/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/error.hpp"
#include "platform/file_watcher.hpp"
#include "posix/read_text.hpp"
#include "project/file.hpp"
#include "project/recent.hpp"
#include "recording_host.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::project;
using quarvel::testing::EventApp;
using quarvel::testing::failure_of;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long enough for inotify, the settle period and the comparison, so that an
// event that has not come by then is not coming.
constexpr auto kQuiet = 400ms;

// Generous: a thread that has been joined is gone from /proc a moment later.
constexpr auto kGoneLimit = 30s;

// Threads of this process with the given name: the watcher's own, whatever
// threads libraries start meanwhile.
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(e.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// Inotify handles of this process that watch `dir`: what the watcher of a
// document in `dir` holds open.
std::size_t inotify_handles_on(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return 0;
  char inode[32];
  std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(st.st_ino));
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fdinfo", ec)) {
    std::ifstream info(e.path());
    std::string line;
    bool on_dir = false;
    while (std::getline(info, line))
      on_dir = on_dir || (line.starts_with("inotify ") && line.find(inode) != std::string::npos);
    n += on_dir ? 1 : 0;
  }
  return n;
}

struct Owned {
  std::size_t watch_threads, inotify_threads, handles;
  bool operator==(const Owned&) const = default;
};

Owned owned_by_watchers(const fs::path& dir) {
  return {threads_named(watch::kWatcherThreadName), threads_named(platform::kFileWatcherThreadName),
          inotify_handles_on(dir)};
}

// Waits until the watchers own exactly `expected`; true when they do.
bool settles_to(const fs::path& dir, Owned expected) {
  const auto end = std::chrono::steady_clock::now() + kGoneLimit;
  while (owned_by_watchers(dir) != expected) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void set_mtime(const fs::path& p, const struct timespec& t) {
  struct timespec times[2] = {{0, UTIME_OMIT}, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// An editor's save: a new file renamed over the document, so the watcher
// never sees a half-written state. With `mtime`, the new file carries it.
void save_like_an_editor(const fs::path& doc, const std::string& text,
                         std::optional<struct timespec> mtime = std::nullopt) {
  write_file(doc.parent_path() / ".editor-tmp", text);
  if (mtime) set_mtime(doc.parent_path() / ".editor-tmp", *mtime);
  fs::rename(doc.parent_path() / ".editor-tmp", doc);
}

class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(doc, "Table a {}");
    write_file(dir / "schema.quarvel.json", "{}");
    watch::install(t.app);
  }
  watch::ProjectWatch& registry() { return t.app.state<watch::ProjectWatch>(); }
  std::vector<quarvel::testing::Emitted> changes(std::size_t wait_for_count) {
    return t.host.wait_for("project-changed", wait_for_count, wait_for_count ? 30000ms : kQuiet);
  }

  TempDir dir;
  fs::path doc = dir / "schema.dbml";
  EventApp t{dir / "config"};
};

}  // namespace

TEST_F(Watching, OutsideWriteReportedOnceOwnSaveNever) {
  watch::watch_project(t.app, registry(), doc.string());
  save_like_an_editor(doc, "Table a { id int }");
  auto events = changes(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            (json{{"path", doc.string()}, {"mtimeMs", file::file_mtime(doc)}, {"deleted", false}}));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(changes(0).size(), 1u);  // the burst (create, rename) made one report

  // The application's own save through the watcher is not reported ...
  t.host.clear();
  watch::save_watched_project(t.app, registry(), doc.string(), "Table b {}", R"({"version":1})");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(changes(0).empty());
  EXPECT_EQ(recent::entries(t.app).front(), doc);  // and it was recorded
  // ... but a save that bypasses the watcher is an outside change.
  file::save_project(doc, "Table c {}", "{}");
  EXPECT_GE(changes(1).size(), 1u);
}

TEST_F(Watching, DeletionRecreationSidecarAndOtherFiles) {
  fs::create_directory(dir / "link");
  fs::create_symlink(doc, dir / "link/alias.dbml");
  const std::string watched = (dir / "link/alias.dbml").string();
  watch::watch_project(t.app, registry(), watched);
  const double mtime = file::file_mtime(doc);

  write_file(dir / "notes.txt", "unrelated");
  write_file(dir / "other.dbml", "Table z {}");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(changes(0).empty());

  save_like_an_editor(dir / "schema.quarvel.json", R"({"version":1})");
  auto side = changes(1);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].payload, (json{{"path", watched}, {"mtimeMs", mtime}, {"deleted", false}}));

  fs::remove(doc);
  auto gone = changes(2);
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[1].payload, (json{{"path", watched}, {"mtimeMs", nullptr}, {"deleted", true}}));

  save_like_an_editor(doc, "Table back {}");
  auto back = changes(3);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].payload["deleted"], false);
}

TEST_F(Watching, SameContentCountsOnlyWithANewTime) {
  struct stat st {};
  ::stat(doc.c_str(), &st);
  watch::watch_project(t.app, registry(), doc.string());
  save_like_an_editor(doc, "Table a {}", st.st_mtim);  // identical content and time: nothing to tell
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(changes(0).empty());
  set_mtime(doc, {st.st_mtim.tv_sec + 5, 0});
  EXPECT_EQ(changes(1).size(), 1u);
}

TEST_F(Watching, RegistryLifecycle) {
  EXPECT_EQ(
      failure_of([&] { watch::watch_project(t.app, registry(), (dir / "missing.dbml").string()); }).kind(),
      ErrorKind::NotFound);
  EXPECT_FALSE(watch::is_watched(registry(), (dir / "missing.dbml").string()));

  const Owned none{0, 0, 0};
  ASSERT_TRUE(settles_to(dir.path(), none));
  watch::watch_project(t.app, registry(), doc.string());
  watch::watch_project(t.app, registry(), doc.string());  // already watched: kept as it is
  // One comparer, one inotify reader and its handle on the document's folder.
  EXPECT_EQ(owned_by_watchers(dir.path()), (Owned{1, 1, 1}));
  watch::unwatch_project(registry(), doc.string());
  watch::unwatch_project(registry(), doc.string());  // not watched: no error
  EXPECT_TRUE(settles_to(dir.path(), none));         // both threads ended, the handle closed
  save_like_an_editor(doc, "Table late {}");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(changes(0).empty());

  // Exit stops every watcher.
  watch::watch_project(t.app, registry(), doc.string());
  t.app.run_event(RunEvent::Exit);
  EXPECT_TRUE(settles_to(dir.path(), none));
  EXPECT_FALSE(watch::is_watched(registry(), doc.string()));
}

TEST_F(Watching, SaveOfAnUnwatchedDocumentAndAFailedSave) {
  // Unwatched: saved directly and recorded.
  auto saved = watch::save_watched_project(t.app, registry(), doc.string(), "Table n {}", "{}");
  EXPECT_EQ(saved.mtime_ms, file::file_mtime(doc));
  EXPECT_EQ(recent::entries(t.app).size(), 1u);

  // A watched save that fails half-way (the sidecar's name is taken by a
  // directory) reports the failure, records nothing and emits nothing.
  fs::remove(dir / "schema.quarvel.json");
  fs::create_directory(dir / "schema.quarvel.json");
  watch::unwatch_project(registry(), doc.string());
  watch::watch_project(t.app, registry(), doc.string());
  EXPECT_EQ(failure_of([&] {
              watch::save_watched_project(t.app, registry(), doc.string(), "Table h {}", "{}");
            }).kind(),
            ErrorKind::Io);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(changes(0).empty());
  EXPECT_EQ(posix::read_text(doc), "Table h {}");
  EXPECT_EQ(recent::entries(t.app).size(), 1u);
}
