// Project watching with real inotify on real files.
#include "watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "error.hpp"
#include "file.hpp"
#include "recent.hpp"
#include "recording_host.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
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

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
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
    return t.host.wait_for("project-changed", wait_for_count, wait_for_count ? 5000ms : kQuiet);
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

  const std::size_t before = thread_count();
  watch::watch_project(t.app, registry(), doc.string());
  watch::watch_project(t.app, registry(), doc.string());  // already watched: kept as it is
  EXPECT_EQ(thread_count(), before + 2);                  // the inotify reader and the comparer
  watch::unwatch_project(registry(), doc.string());
  watch::unwatch_project(registry(), doc.string());  // not watched: no error
  EXPECT_EQ(thread_count(), before);                 // both joined
  save_like_an_editor(doc, "Table late {}");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(changes(0).empty());

  // Exit stops every watcher.
  watch::watch_project(t.app, registry(), doc.string());
  t.app.run_event(RunEvent::Exit);
  EXPECT_EQ(thread_count(), before);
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
  EXPECT_EQ(file::read_text(doc), "Table h {}");
  EXPECT_EQ(recent::entries(t.app).size(), 1u);
}
