// Export writes, destination rules and the trust store on real files.
#include "project/file_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/error.hpp"
#include "platform/process.hpp"
#include "project/file.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::project;
using quarvel::testing::failure_of;
using quarvel::testing::mode_of;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Each constant is the exact text an Io error carries for one destination or permission rule. The
// cases below compare with EXPECT_EQ, so these strings must match the export code word for word.
const char* const kRelative = "Auto export requires a relative path inside the project directory";
const char* const kHtmlOrXlsx = "Auto export only writes .html or .xlsx files outside hidden directories";
const char* const kOutside = "Auto export directory is outside the project";
const char* const kNotTheDocument = "Auto export cannot overwrite the DBML or sidecar file";
const char* const kNeedsPermission = "Auto export requires explicit permission";

// A project folder with a document and its sidecar, an application
// configuration directory, and a place outside both.
class Exports : public ::testing::Test {
 protected:
  // Every test starts with the document and its sidecar on disk. Several rules depend on them
  // being present: resolving the project from the document, refusing hard links to either file,
  // and the missing-document failures.
  void SetUp() override {
    write_file(project / "schema.dbml", "Table a {}");
    write_file(project / "schema.quarvel.json", "{}");
  }
  fs::path doc() const { return project / "schema.dbml"; }
  // The trust store lives in the configuration directory, not in the project. Tests read it
  // directly to check its exact JSON text, its 0600 mode and that it is left untouched.
  fs::path store() const { return config / "trusted-exports.json"; }

  // Passing the document path and a format makes write_bytes take the automatic route. In that
  // route rel is resolved inside the project and must already be trusted, and any failure throws.
  void auto_write(const std::string& rel, const std::string& text, const std::string& format = "html") {
    file::write_bytes(config, rel, posix::as_bytes(text), doc().string(), format);
  }
  // failure_of yields the Error the call threw, and only its message is kept. The format is
  // optional so a case can pass std::nullopt and see it refused as unsupported.
  std::string auto_write_failure(const std::string& rel, const std::optional<std::string>& format = "html") {
    return failure_of([&] { file::write_bytes(config, rel, posix::as_bytes("x"), doc().string(), format); })
        .message();
  }

  // root must stay declared first, because project, config and outside are initialised from it in
  // declaration order. Nothing creates config beforehand, so the trust commands must create it
  // when they first write the store or its lock.
  TempDir root;
  fs::path project = root / "project";
  fs::path config = root / "config/app.quarvel.desktop";
  fs::path outside = root / "outside";
};

// Holds the store's lock from another process until destroyed.
class LockHolder {
 public:
  // Spawns flock holding an exclusive lock on lock_file, then blocks until the child prints its
  // first line. flock runs the echo only once it has the lock, so returning from here means the
  // lock is held. The read loop also stops on EOF or a read error, so a child that never prints
  // does not hang it.
  LockHolder(const fs::path& lock_file, const std::string& seconds) {
    fs::create_directories(lock_file.parent_path());
    platform::process::Options o;
    o.program = "flock";
    // seconds goes straight to sleep, so a fractional value such as "0.3" frees the lock after a
    // short delay.
    o.args = {"-x", lock_file.string(), "-c", "echo held; sleep " + seconds};
    o.err = platform::process::Stream::Null;
    child_.emplace(platform::process::Child::spawn(o));
    char c;
    while (::read(child_->stdout_fd(), &c, 1) == 1 && c != '\n') {
    }
  }
  // Reaps the child, so the lock is free before the store is read again.
  void wait() { child_->wait(); }

 private:
  // The child is held in an optional so it can be emplaced after spawning, inside the constructor
  // body.
  std::optional<platform::process::Child> child_;
};

}  // namespace

TEST_F(Exports, DestinationRules) {
  fs::create_directories(outside);
  fs::create_directories(project / "inside");
  // away leads out of the project and alias to a directory inside it. The table expects writes
  // through away to be refused and writes through alias to be accepted.
  fs::create_directory_symlink(outside, project / "away");
  fs::create_directory_symlink(project / "inside", project / "alias");
  // These are two hard links and one symbolic link that reach the document or sidecar under
  // another name. A check on the name alone would let them through, so all three must give
  // kNotTheDocument.
  fs::create_hard_link(doc(), project / "hard.html");
  fs::create_hard_link(project / "schema.quarvel.json", project / "side.html");
  fs::create_symlink(doc(), project / "soft.html");
  struct Case {
    std::string rel;
    std::string outcome;  // the destination below the project, or the message
  };
  // Accepted cases list the destination relative to project, kept in the form given. Backslashes
  // count as separators, so "docs\\schema.html" lands in docs. The extension check ignores case
  // and also takes .htm. A drive-letter path counts as absolute, and a leading-dot name such as
  // ".html" is refused as hidden.
  for (const auto& c : std::vector<Case>{
           {"docs/schema.html", "docs/schema.html"},
           {"docs\\schema.html", "docs/schema.html"},
           {"./schema.HTML", "./schema.HTML"},
           {"schema.htm", "schema.htm"},
           {"Schema.XLSX", "Schema.XLSX"},
           {"new/deeper/x.html", "new/deeper/x.html"},
           {"alias/x.html", "alias/x.html"},
           {"", kRelative},
           {"C:/out.html", kRelative},
           {"/tmp/out.html", kRelative},
           {"\\tmp\\out.html", kRelative},
           {"../out.html", kRelative},
           {"docs/../out.html", kRelative},
           {"docs\\..\\out.html", kRelative},
           {"docs/./out.html", "docs/./out.html"},  // a "." inside is dropped by the parser
           {"schema.pdf", kHtmlOrXlsx},
           {"schema", kHtmlOrXlsx},
           {".html", kHtmlOrXlsx},
           {".cache/schema.html", kHtmlOrXlsx},
           {"docs/.hidden.html", kHtmlOrXlsx},
           {"away/schema.html", kOutside},
           {"away/new/schema.html", kOutside},
           {"hard.html", kNotTheDocument},
           {"side.html", kNotTheDocument},
           {"soft.html", kNotTheDocument},
       }) {
    std::string got;
    try {
      // lexically_relative turns the returned absolute destination into the text compared with
      // c.outcome. For example, "./schema.HTML" comes back as "./schema.HTML".
      got = file::auto_export_destination(doc(), c.rel).lexically_relative(project).string();
    } catch (const Error& e) {
      // Every refusal is ErrorKind::Io, so only the message tells the rules apart.
      EXPECT_EQ(e.kind(), ErrorKind::Io) << c.rel;
      got = e.message();
    }
    EXPECT_EQ(got, c.outcome) << c.rel;
  }
  // The rules only read: nothing was created.
  EXPECT_FALSE(fs::exists(project / "docs"));
  // new/deeper/x.html was accepted above, so the rules work out a missing directory without
  // creating it.
  EXPECT_FALSE(fs::exists(project / "new"));
}

TEST_F(Exports, SameFile) {
  // When both paths are missing they still compare: "/nonexistent/./b" and "/nonexistent//b/"
  // reduce to "/nonexistent/b".
  EXPECT_TRUE(file::same_file("/nonexistent/./b", "/nonexistent/b"));
  EXPECT_TRUE(file::same_file("/nonexistent//b/", "/nonexistent/b"));
  fs::create_hard_link(doc(), project / "link.dbml");
  // Existing paths compare by identity, so a hard link to the document matches it.
  EXPECT_TRUE(file::same_file(doc(), project / "link.dbml"));
  EXPECT_FALSE(file::same_file(doc(), project / "schema.quarvel.json"));
  // When only one of the two paths is missing, the result is NotFound rather than false.
  EXPECT_EQ(failure_of([&] { file::same_file(project / "missing", doc()); }).kind(), ErrorKind::NotFound);
}

TEST_F(Exports, TrustStoreGrantsAndItsFileForm) {
  // An empty or absent store simply means no grant; no error is raised.
  EXPECT_FALSE(file::auto_export_status(config, doc(), "html", "docs/a.html").trusted);
  file::trust_auto_export(config, doc(), "html", "docs/a.html");
  file::trust_auto_export(config, doc(), "html", "docs/a.html");  // granted twice: one entry
  // The store is a JSON array indented by two spaces, with no trailing newline. Its keys come in
  // the order projectPath, format, path, and projectPath holds the document's full path.
  EXPECT_EQ(read_file(store()), "[\n  {\n    \"projectPath\": \"" + doc().string() +
                                    "\",\n    \"format\": \"html\",\n    \"path\": \"docs/a.html\"\n  }\n]");
  file::trust_auto_export(config, doc(), "html", "docs/b.html");
  EXPECT_EQ(file::read_permissions(store()).size(), 2u);
  // The store is written with mode 0600.
  EXPECT_EQ(mode_of(store()), 0600u);

  auto status = file::auto_export_status(config, doc(), "html", "docs/a.html");
  EXPECT_TRUE(status.trusted);
  // exists reports whether the destination file is present. It stays false until docs/a.html is
  // written further down.
  EXPECT_FALSE(status.exists);
  EXPECT_EQ(status.project_path, doc());
  // Relative paths compare as strings; formats must match.
  for (const char* rel : {"docs\\a.html", "./docs/a.html"})
    EXPECT_FALSE(file::auto_export_status(config, doc(), "html", rel).trusted) << rel;
  EXPECT_FALSE(file::auto_export_status(config, doc(), "xlsx", "docs/a.html").trusted);

  // Another form of the document's path is the same project.
  fs::create_directory_symlink(project, root / "via-link");
  // The document reached through via-link resolves to the same project_path. A grant made through
  // one form of the path is therefore found through the other.
  auto linked = file::auto_export_status(config, root / "via-link/schema.dbml", "html", "docs/a.html");
  EXPECT_TRUE(linked.trusted);
  EXPECT_EQ(linked.project_path, doc());

  write_file(project / "docs/a.html", "old");
  EXPECT_TRUE(file::auto_export_status(config, doc(), "html", "docs/a.html").exists);

  struct Case {
    fs::path project;
    std::string format, rel;
    ErrorKind kind;
    std::string message;
  };
  // Each bad input fails identically in status and trust. The format must be exactly "html" or
  // "xlsx" in lower case. A missing document gives Io carrying the OS message, not NotFound. The
  // relative-path rule applies as well.
  for (const auto& c : std::vector<Case>{
           {doc(), "pdf", "a.html", ErrorKind::Io, "Unsupported auto export format"},
           {doc(), "HTML", "a.html", ErrorKind::Io, "Unsupported auto export format"},
           {project / "missing.dbml", "html", "a.html", ErrorKind::Io,
            "No such file or directory (os error 2)"},
           {doc(), "html", "../a.html", ErrorKind::Io, kRelative},
       }) {
    // which picks the command, 0 for status and 1 for trust, so both share one table of cases.
    for (int which = 0; which < 2; ++which) {
      Error e = failure_of([&] {
        if (which == 0)
          file::auto_export_status(config, c.project, c.format, c.rel);
        else
          file::trust_auto_export(config, c.project, c.format, c.rel);
      });
      EXPECT_EQ(e.kind(), c.kind) << c.format << " " << c.rel;
      EXPECT_EQ(e.message(), c.message) << c.format << " " << c.rel;
    }
  }
  // The lock file sits beside the store and is left in place after the commands finish.
  EXPECT_TRUE(fs::is_regular_file(config / "trusted-exports.lock"));
}

TEST_F(Exports, RevokeRemovesOnlyThatDocument) {
  write_file(root / "other/b.dbml", "Table b {}");
  file::trust_auto_export(config, doc(), "html", "a.html");
  file::trust_auto_export(config, root / "other/b.dbml", "xlsx", "b.xlsx");
  file::trust_auto_export(config, doc(), "xlsx", "docs/a.xlsx");
  fs::create_directory_symlink(project, root / "via-link");
  // Revoking through the linked path removes both of the document's grants, html and xlsx. Entries
  // match by resolved document, so the other document's grant stays.
  file::revoke_auto_exports(config, root / "via-link/schema.dbml");
  auto left = file::read_permissions(store());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, "b.xlsx");

  // Nothing to revoke: the file stays byte for byte (not even rewritten).
  std::string before = read_file(store());
  // Comparing inode numbers shows the store was not replaced by a rename. An atomic rewrite would
  // replace it even when the bytes were unchanged.
  struct stat st_before {
  }, st_after{};
  ::stat(store().c_str(), &st_before);
  file::revoke_auto_exports(config, doc());
  ::stat(store().c_str(), &st_after);
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino);

  // Revoking for a missing document gives NotFound, unlike the Io that status and trust give
  // above.
  EXPECT_EQ(failure_of([&] { file::revoke_auto_exports(config, project / "gone.dbml"); }).kind(),
            ErrorKind::NotFound);
}

TEST_F(Exports, UnreadableStoreIsNeverOverwritten) {
  struct Case {
    std::string content, message_start;
  };
  // The bad stores are malformed JSON, a duplicate key, a missing required key, and an object
  // where an array belongs. Only the start of each message is compared.
  for (const auto& c : std::vector<Case>{
           {"not json", "[json.exception.parse_error"},
           {R"([{"projectPath":"/p","format":"html","path":"a.html","path":"b.html"}])",
            "duplicate field `path`"},
           {R"([{"projectPath":"/p","format":"html"}])", "missing field `path`"},
           {R"({"projectPath":"/p"})", "invalid type: map, expected a sequence"},
       }) {
    write_file(store(), c.content);
    // status reads an unreadable store as "no grant". Trust and revoke throw Io instead, and an
    // automatic write reports only missing permission.
    EXPECT_FALSE(file::auto_export_status(config, doc(), "html", "a.html").trusted);
    Error e = failure_of([&] { file::trust_auto_export(config, doc(), "html", "a.html"); });
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_TRUE(e.message().starts_with(c.message_start)) << e.message();
    EXPECT_EQ(failure_of([&] { file::revoke_auto_exports(config, doc()); }).kind(), ErrorKind::Io);
    EXPECT_EQ(auto_write_failure("a.html"), kNeedsPermission);
    // None of the commands replaced the bad store: it still holds exactly what was written.
    EXPECT_EQ(read_file(store()), c.content);
  }
  // Other keys are ignored.
  write_file(store(),
             R"([{"projectPath":")" + doc().string() + R"(","format":"html","path":"a.html","note":1}])");
  EXPECT_TRUE(file::auto_export_status(config, doc(), "html", "a.html").trusted);
}

TEST_F(Exports, ManualWrites) {
  fs::create_directories(outside);
  // With neither a document nor a format, write_bytes writes to the given path with no trust or
  // project rules. The bytes go out unchanged, the \r\n included, and the file gets mode 0600.
  file::write_bytes(config, (outside / "out.sql").string(), posix::as_bytes("CREATE TABLE a();\r\n"),
                    std::nullopt, std::nullopt);
  EXPECT_EQ(read_file(outside / "out.sql"), "CREATE TABLE a();\r\n");
  EXPECT_EQ(mode_of(outside / "out.sql"), 0600u);
  // The data is not text: it includes a zero byte and 0xff. It must be written as is, over the
  // existing file.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 255};
  file::write_bytes(config, (outside / "out.sql").string(), png, std::nullopt, std::nullopt);
  // The length of 6 keeps the embedded NUL in the expected string.
  EXPECT_EQ(read_file(outside / "out.sql"), std::string("\x89PNG\0\xff", 6));

  Error missing = failure_of(
      [&] { file::write_bytes(config, (outside / "no/x.sql").string(), png, std::nullopt, std::nullopt); });
  EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
  // The error names the temporary file, whose name starts with .tmp, inside the missing directory.
  // That directory is not created.
  EXPECT_NE(missing.message().find(" at path \"" + (outside / "no/.tmp").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(outside / "no"));

  fs::create_directory(outside / "taken");
  // A directory sitting at the destination makes the final step fail with Io.
  EXPECT_EQ(failure_of([&] {
              file::write_bytes(config, (outside / "taken").string(), png, std::nullopt, std::nullopt);
            }).kind(),
            ErrorKind::Io);
  // After both failures, no temporary file is left in outside.
  for (const auto& e : fs::directory_iterator(outside))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
}

TEST_F(Exports, AutomaticWrites) {
  // Every rule holds, but nothing was trusted.
  EXPECT_EQ(auto_write_failure("docs/schema.html"), kNeedsPermission);
  file::trust_auto_export(config, doc(), "html", "docs/schema.html");
  auto_write("docs/schema.html", "<html>");  // creates the missing sub-directory
  EXPECT_EQ(read_file(project / "docs/schema.html"), "<html>");
  // A new export file gets mode 0600.
  EXPECT_EQ(mode_of(project / "docs/schema.html"), 0600u);

  // The format is not checked against the extension: the triple is what counts.
  file::trust_auto_export(config, doc(), "xlsx", "book.html");
  file::write_bytes(config, "book.html", posix::as_bytes("PK"), doc().string(), "xlsx");
  EXPECT_EQ(read_file(project / "book.html"), "PK");

  struct Case {
    std::string rel;
    std::optional<std::string> format;
    std::string message;
  };
  file::trust_auto_export(config, doc(), "html", "docs/x.html");
  // Both an unknown format and a missing one are refused as unsupported. The path rules are
  // checked before the grant is looked up: ../x.html and schema.dbml were never trusted, yet they
  // fail on their rules. docs/y.html passes every rule and fails only for lack of a grant.
  for (const auto& c : std::vector<Case>{
           {"docs/x.html", "pdf", "Unsupported auto export format"},
           {"docs/x.html", std::nullopt, "Unsupported auto export format"},
           {"../x.html", "html", kRelative},
           {"schema.dbml", "html", kHtmlOrXlsx},
           {"docs/y.html", "html", kNeedsPermission},
       })
    EXPECT_EQ(auto_write_failure(c.rel, c.format), c.message) << c.rel;

  // A name that is a hard link to the document can be neither trusted nor written.
  fs::create_hard_link(doc(), project / "docs/hard.html");
  // Trust refuses this name too, so no grant can ever name the document.
  EXPECT_EQ(failure_of([&] { file::trust_auto_export(config, doc(), "html", "docs/hard.html"); }).message(),
            kNotTheDocument);
  EXPECT_EQ(auto_write_failure("docs/hard.html"), kNotTheDocument);
  // The document still holds its original text after both refusals.
  EXPECT_EQ(read_file(doc()), "Table a {}");
}

TEST_F(Exports, AutomaticWritesStayInsideTheProject) {
  fs::create_directories(outside);
  write_file(outside / "victim.html", "keep");
  fs::create_directories(project / "real");
  fs::create_directory_symlink(project / "real", project / "alias");
  // leaf.html is a symbolic link to a file outside the project.
  fs::create_symlink(outside / "victim.html", project / "leaf.html");
  file::trust_auto_export(config, doc(), "html", "alias/in.html");
  file::trust_auto_export(config, doc(), "html", "leaf.html");

  // A link to a directory inside the project is followed.
  auto_write("alias/in.html", "inside");
  EXPECT_EQ(read_file(project / "real/in.html"), "inside");
  // A link as the last component is replaced, its target left alone.
  auto_write("leaf.html", "new");
  EXPECT_FALSE(fs::is_symlink(project / "leaf.html"));
  EXPECT_EQ(read_file(project / "leaf.html"), "new");
  EXPECT_EQ(read_file(outside / "victim.html"), "keep");

  // The trusted sub-directory becomes a link out of the project afterwards.
  fs::remove_all(project / "real");
  fs::remove(project / "alias");
  fs::create_directory_symlink(outside, project / "alias");
  // The grant for alias/in.html is still in the store, yet the write is refused. The destination
  // is resolved again when writing, so nothing lands in outside.
  EXPECT_EQ(auto_write_failure("alias/in.html"), kOutside);
  EXPECT_FALSE(fs::exists(outside / "in.html"));
}

TEST_F(Exports, AnotherProcessHoldingTheLock) {
  file::trust_auto_export(config, doc(), "html", "a.html");
  {
    // Held throughout: the commands give up after their time limit.
    LockHolder holder(config / "trusted-exports.lock", "30");
    // a.html was granted above, but while the lock is held status reports untrusted instead of
    // throwing. The write fails with the timeout message and creates nothing.
    EXPECT_FALSE(file::auto_export_status(config, doc(), "html", "a.html").trusted);
    EXPECT_EQ(auto_write_failure("a.html"), "Timed out waiting for the auto export permissions lock");
    EXPECT_FALSE(fs::exists(project / "a.html"));
  }
  {
    // Held briefly: the grant waits for it and then goes through.
    LockHolder holder(config / "trusted-exports.lock", "0.3");
    auto start = std::chrono::steady_clock::now();
    file::trust_auto_export(config, doc(), "html", "b.html");
    // The grant took at least 150 ms, so it waited for the 0.3 s holder rather than failing or
    // skipping the lock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    holder.wait();
  }
  // Both grants landed: a.html before the first holder and b.html after the wait.
  EXPECT_EQ(file::read_permissions(store()).size(), 2u);
}

TEST_F(Exports, ConcurrentGrantsFromTwoProcessesBothLand) {
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    // Two forked children each grant 20 distinct paths at the same time. Each grant reads, changes
    // and rewrites the store, so only the store lock keeps one child's entries from being dropped
    // by the other.
    pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      for (int n = 0; n < 20; ++n) {
        try {
          file::trust_auto_export(config, doc(), "html",
                                  "p" + std::to_string(i) + "-" + std::to_string(n) + ".html");
        } catch (...) {
          code = 1;
        }
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Each child must exit normally with code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 2 × 20 distinct triples must give exactly 40 entries, so no grant was lost.
  EXPECT_EQ(file::read_permissions(store()).size(), 40u);
}
