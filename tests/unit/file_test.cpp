// Project files on real files and directories.
#include "project/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::project;
using quarvel::testing::as_unprivileged;
using quarvel::testing::failure_of;
using quarvel::testing::mode_of;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Lists everything below dir whose name begins with .tmp, the prefix writers give their temporary
// files. Tests use it to show that none were left behind.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tmp")) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(ProjectFiles, SidecarPathRule) {
  struct Case {
    std::string document, sidecar;
  };
  // Only a final .dbml is swapped for .quarvel.json, and earlier dots stay. A name without .dbml
  // gets the suffix appended, and a bare ".dbml" is kept whole as the name.
  for (const auto& c : std::vector<Case>{
           {"/p/schema.dbml", "/p/schema.quarvel.json"},
           {"/p/model.final.dbml", "/p/model.final.quarvel.json"},
           {"/p/a.b.dbml", "/p/a.b.quarvel.json"},
           {"/p/schema", "/p/schema.quarvel.json"},
           {"/p/.dbml", "/p/.dbml.quarvel.json"},
           {"schema.dbml", "schema.quarvel.json"},
       })
    EXPECT_EQ(file::sidecar_path(c.document).string(), c.sidecar) << c.document;
}

TEST(ProjectFiles, ReadProjectAndItsFailures) {
  TempDir dir;
  write_file(dir / "a.dbml", "Table a {}");
  auto p = file::read_project(dir / "a.dbml");
  EXPECT_EQ(p.dbml, "Table a {}");
  // With no sidecar file the sidecar is empty and serialises as null. The mtimeMs field follows it
  // but its value is not compared.
  EXPECT_FALSE(p.sidecar.has_value());
  EXPECT_TRUE(p.to_json().dump().starts_with(R"({"dbml":"Table a {}","sidecar":null,"mtimeMs":)"));

  write_file(dir / "orphan.quarvel.json", "{}");
  write_file(dir / "latin1.dbml", "caf\xe9");
  write_file(dir / "bad-side.dbml", "ok");
  write_file(dir / "bad-side.quarvel.json", "\xff");
  write_file(dir / "dir-side.dbml", "ok");
  fs::create_directory(dir / "dir-side.quarvel.json");
  fs::create_directory(dir / "folder.dbml");
  ASSERT_EQ(::mkfifo((dir / "fifo.dbml").c_str(), 0600), 0);

  struct Case {
    std::string name;
    ErrorKind kind;
    std::string message;
  };
  // A missing document is NotFound even when its sidecar exists. Invalid UTF-8 in either file, a
  // directory in either place, and a FIFO all give Io.
  for (const auto& c : std::vector<Case>{
           {"orphan.dbml", ErrorKind::NotFound, "No such file or directory (os error 2)"},
           {"latin1.dbml", ErrorKind::Io, "stream did not contain valid UTF-8"},
           {"bad-side.dbml", ErrorKind::Io, "stream did not contain valid UTF-8"},
           {"dir-side.dbml", ErrorKind::Io, "Is a directory (os error 21)"},
           {"folder.dbml", ErrorKind::Io, "Is a directory (os error 21)"},
           {"fifo.dbml", ErrorKind::Io, "Not a regular file"},  // refused, not waited on
       }) {
    Error e = failure_of([&] { file::read_project(dir / c.name); });
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.message(), c.message) << c.name;
  }
}

TEST(ProjectFiles, ModificationTimeKeepsTheFraction) {
  TempDir dir;
  write_file(dir / "a.dbml", "x");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 1500000}};  // 1.5 ms past the second
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.dbml").c_str(), times, 0), 0);
  // 1700000000 s and 1500000 ns give 1700000000000 ms plus 1.5 ms, which is 1700000000001.5. The
  // part below a millisecond survives as a fraction.
  EXPECT_EQ(file::file_mtime(dir / "a.dbml"), 1700000000001.5);
  // read_project reports the same value as file_mtime.
  EXPECT_EQ(file::file_mtime(dir / "a.dbml"), file::read_project(dir / "a.dbml").mtime_ms);

  times[1] = {-10, 0};
  // The file system may refuse a time before the epoch, hence the if. When such a time is stored,
  // file_mtime fails rather than returning a negative value.
  if (::utimensat(AT_FDCWD, (dir / "a.dbml").c_str(), times, 0) == 0) {
    EXPECT_EQ(failure_of([&] { file::file_mtime(dir / "a.dbml"); }).message(),
              "second time provided was later than self");
  }
  EXPECT_EQ(failure_of([&] { file::file_mtime(dir / "none"); }).kind(), ErrorKind::NotFound);
}

TEST(ProjectFiles, SaveWritesBothFilesAndKeepsExistingModes) {
  TempDir dir;
  auto saved = file::save_project(dir / "new.dbml", "Table n {}", R"({"version":1})");
  EXPECT_EQ(read_file(dir / "new.dbml"), "Table n {}");
  EXPECT_EQ(read_file(dir / "new.quarvel.json"), R"({"version":1})");
  // Newly created files get mode 0600.
  EXPECT_EQ(mode_of(dir / "new.dbml"), 0600u);
  EXPECT_EQ(mode_of(dir / "new.quarvel.json"), 0600u);
  EXPECT_EQ(saved.mtime_ms, file::file_mtime(dir / "new.dbml"));

  write_file(dir / "old.dbml", "old");
  write_file(dir / "old.quarvel.json", "old side");
  fs::permissions(dir / "old.dbml", fs::perms(0644));
  fs::permissions(dir / "old.quarvel.json", fs::perms(0640));
  file::save_project(dir / "old.dbml", "new", "new side");
  EXPECT_EQ(read_file(dir / "old.dbml"), "new");
  EXPECT_EQ(read_file(dir / "old.quarvel.json"), "new side");
  // Existing files keep their modes, 0644 and 0640, after the save replaces their contents.
  EXPECT_EQ(mode_of(dir / "old.dbml"), 0644u);
  EXPECT_EQ(mode_of(dir / "old.quarvel.json"), 0640u);
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(ProjectFiles, SaveThroughSymbolicLinksWritesTheirTargets) {
  TempDir dir;
  write_file(dir / "real/schema.dbml", "old");
  write_file(dir / "real/schema.quarvel.json", "old side");
  fs::create_directory(dir / "work");
  fs::create_symlink("../real/schema.dbml", dir / "work/schema.dbml");
  fs::create_symlink(dir / "real/schema.quarvel.json", dir / "work/schema.quarvel.json");
  // The relative link target is resolved against the link's own directory, so real/schema.dbml is
  // written. Both links stay links.
  file::save_project(dir / "work/schema.dbml", "new", "new side");
  EXPECT_TRUE(fs::is_symlink(dir / "work/schema.dbml"));
  EXPECT_TRUE(fs::is_symlink(dir / "work/schema.quarvel.json"));
  EXPECT_EQ(read_file(dir / "real/schema.dbml"), "new");
  EXPECT_EQ(read_file(dir / "real/schema.quarvel.json"), "new side");

  // A dangling link is written through too: its target comes into being.
  fs::create_symlink("fresh.dbml", dir / "work/dangling.dbml");
  file::save_project(dir / "work/dangling.dbml", "d", "s");
  EXPECT_TRUE(fs::is_symlink(dir / "work/dangling.dbml"));
  // fresh.dbml is relative to work, so the new file appears there.
  EXPECT_EQ(read_file(dir / "work/fresh.dbml"), "d");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(ProjectFiles, SaveFailures) {
  TempDir dir;
  // A missing directory: NotFound naming the temporary file, nothing left.
  Error missing = failure_of([&] { file::save_project(dir / "none/a.dbml", "x", "y"); });
  EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
  EXPECT_TRUE(missing.message().starts_with("No such file or directory (os error 2) at path \"" +
                                            (dir / "none/.tmp").string()))
      << missing.message();
  EXPECT_TRUE(missing.message().ends_with(".a.dbml.quarvel-tmp\"")) << missing.message();
  // The length pins the temporary name. It adds 9 for " at path ", then the directory, then 16 for
  // "/none/.tmp" plus six random characters. Then comes 19 for ".a.dbml.quarvel-tmp" and 2 for the
  // quotes.
  EXPECT_EQ(missing.message().size(),
            missing.message().find(" at path") + 9 + dir.path().string().size() + 16 + 19 + 2);

  // The sidecar cannot be moved into place (a directory holds its name): the
  // document is already new, the directory untouched, no temporary file left.
  write_file(dir / "b.dbml", "old");
  fs::create_directory(dir / "b.quarvel.json");
  write_file(dir / "b.quarvel.json/keep", "k");
  Error between = failure_of([&] { file::save_project(dir / "b.dbml", "new", "side"); });
  EXPECT_EQ(between.kind(), ErrorKind::Io);
  EXPECT_EQ(read_file(dir / "b.dbml"), "new");
  EXPECT_TRUE(fs::is_directory(dir / "b.quarvel.json"));
  EXPECT_EQ(read_file(dir / "b.quarvel.json/keep"), "k");
  EXPECT_TRUE(temp_files(dir.path()).empty());

  // The document cannot be moved into place: nothing on disk changes.
  fs::create_directory(dir / "c.dbml");
  write_file(dir / "c.quarvel.json", "old side");
  EXPECT_EQ(failure_of([&] { file::save_project(dir / "c.dbml", "new", "side"); }).kind(), ErrorKind::Io);
  EXPECT_EQ(read_file(dir / "c.quarvel.json"), "old side");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(ProjectFiles, SaveIntoReadOnlyDirectoryFailsWithoutTrace) {
  TempDir dir;
  // The parent stays writable and searchable for the test's own cleanup. Only ro is made
  // read-only.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directory(dir / "ro");
  write_file(dir / "ro/a.dbml", "old");
  fs::permissions(dir / "ro", fs::perms(0555));
  // The lambda turns either outcome into one string, so a save that unexpectedly succeeds shows up
  // as "saved" in the failure output.
  std::string outcome = as_unprivileged([&] {
    try {
      file::save_project(dir / "ro/a.dbml", "new", "side");
      return std::string("saved");
    } catch (const Error& e) {
      return std::string(kind_name(e.kind())) + ": " + e.message();
    }
  });
  // The failure comes while creating the temporary file, before either target is touched.
  EXPECT_TRUE(
      outcome.starts_with("Io: Permission denied (os error 13) at path \"" + (dir / "ro/.tmp").string()))
      << outcome;
  EXPECT_EQ(read_file(dir / "ro/a.dbml"), "old");
  EXPECT_FALSE(fs::exists(dir / "ro/a.quarvel.json"));
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

// A save killed before its rename leaves its temporary file; the next save of
// the same document removes it, and nothing else.
TEST(ProjectFiles, NextSaveRemovesStaleTemporaryFilesOfTheSameDocument) {
  TempDir dir;
  write_file(dir / "a.dbml", "old");
  // These names follow the pattern ".tmp", six letters or digits, "." and one of this document's
  // file names.
  const std::vector<std::string> stale = {".tmpAb12Cd.a.dbml.quarvel-tmp",
                                          ".tmpzzzzzz.a.quarvel.json.quarvel-tmp"};
  const std::vector<std::string> kept = {
      ".tmpAb12Cd",                      // not named after a document
      ".tmpAb12Cd.b.dbml.quarvel-tmp",   // another document's
      ".tmpAb1.Cd.a.dbml.quarvel-tmp",   // not six letters or digits
      "x.tmpAb12Cd.a.dbml.quarvel-tmp",  // not ours
  };
  for (const auto& name : stale) write_file(dir / name, "partial");
  for (const auto& name : kept) write_file(dir / name, "keep");
  // A directory with a matching name is not removed.
  fs::create_directory(dir / ".tmpDirDir.a.dbml.quarvel-tmp");
  // A write of the same document still in progress holds its file locked.
  write_file(dir / ".tmpLive00.a.dbml.quarvel-tmp", "live");
  int live = ::open((dir / ".tmpLive00.a.dbml.quarvel-tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // The lock is held across save_project and dropped only afterwards, so the cleanup finds it
  // taken.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  file::save_project(dir / "a.dbml", "new", "{}");
  ::close(live);

  EXPECT_EQ(read_file(dir / "a.dbml"), "new");
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(dir / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(dir / ".tmpDirDir.a.dbml.quarvel-tmp"));
  EXPECT_EQ(read_file(dir / ".tmpLive00.a.dbml.quarvel-tmp"), "live");
}

// While a write runs its temporary file is named after the target and locked,
// so a second writer of the same target leaves it alone.
TEST(ProjectFiles, TemporaryFileIsNamedAfterItsTargetAndLocked) {
  TempDir dir;
  // prepare_write creates the locked temporary file next to the target. The target itself is not
  // written until commit.
  auto t = posix::prepare_write(dir / "schema.dbml", posix::as_bytes("x"), 0600);
  const std::string name = t.path().filename().string();
  EXPECT_TRUE(name.starts_with(".tmp") && name.ends_with(".schema.dbml.quarvel-tmp")) << name;
  // The 10 counts ".tmp" plus six random characters ahead of the target's name.
  EXPECT_EQ(name.size(), 10 + std::string(".schema.dbml.quarvel-tmp").size());
  // A second prepare_write for the same target neither removes nor unlocks the first file, which
  // stays locked while t is alive.
  auto other = posix::prepare_write(dir / "schema.dbml", posix::as_bytes("y"), 0600);
  EXPECT_TRUE(fs::exists(t.path()));
  int fd = ::open(t.path().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);

  // A target name too long to fit is shortened, still recognisably ours.
  const std::string long_leaf(250, 'n');
  auto long_tmp = posix::prepare_write(dir / long_leaf, posix::as_bytes("z"), 0600);
  EXPECT_TRUE(long_tmp.path().filename().string().ends_with(".quarvel-tmp"));
  // commit takes the target's name and moves the temporary file onto it.
  long_tmp.commit(long_leaf);
  EXPECT_EQ(read_file(dir / long_leaf), "z");
}
