// The file, recent, watch, git and export commands through the real command
// table: argument reading, answer shapes and rejection forms.
#include <gtest/gtest.h>

#include "platform/updater/updater.hpp"
#include "project/file.hpp"
#include "recording_host.hpp"
#include "startup/modules.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::project;
using quarvel::testing::EventApp;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// dir is declared before t because t's config path lies inside it; table is the real command
// table, so dispatch goes through genuine argument reading.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    install_modules(t.app, platform::updater::Settings{});
    // Most cases below read, save or watch this file.
    write_file(dir / "p/schema.dbml", "Table a {}");
  }
  // TearDown runs before the members are destroyed, so the app closes while the temporary
  // directory still exists.
  void TearDown() override { t.app.run_event(RunEvent::Exit); }

  std::pair<bool, json> call(const std::string& name, const json& args) {
    // The placeholder remains only if dispatch never calls the responder; the lambda captures
    // answer by reference, so the result is read as soon as dispatch returns.
    std::pair<bool, json> answer{false, "(no answer)"};
    table.dispatch(name, args, Responder(name, [&](bool ok, json v) { answer = {ok, std::move(v)}; }), t.app);
    return answer;
  }

  TempDir dir;
  EventApp t{dir / "config"};
  CommandTable table = build_command_table();
};

}  // namespace

TEST_F(FileCommands, AnswersAndRejections) {
  const std::string doc = (dir / "p/schema.dbml").string();
  auto read = call("read_project", {{"path", doc}});
  ASSERT_TRUE(read.first);
  EXPECT_EQ(read.second["dbml"], "Table a {}");
  EXPECT_TRUE(read.second["sidecar"].is_null());
  EXPECT_EQ(read.second["mtimeMs"], file::file_mtime(doc));
  // The file_mtime command answers the bare number, not an object.
  EXPECT_EQ(call("file_mtime", {{"path", doc}}).second, file::file_mtime(doc));

  // save_watched_project answers the new mtime; afterwards open_project returns the saved sidecar
  // and recent.json holds doc as its only entry.
  auto saved = call("save_watched_project", {{"path", doc}, {"dbml", "Table b {}"}, {"sidecar", "{}"}});
  ASSERT_TRUE(saved.first) << saved.second;
  EXPECT_EQ(saved.second, (json{{"mtimeMs", file::file_mtime(doc)}}));
  EXPECT_EQ(call("open_project", {{"path", doc}}).second["sidecar"], "{}");
  EXPECT_EQ(read_file(dir / "config/recent.json"), json({doc}).dump());

  // A manual export: projectPath null counts as absent.
  EXPECT_EQ(
      call("write_text", {{"path", (dir / "out.sql").string()}, {"text", "x"}, {"projectPath", nullptr}}),
      (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(read_file(dir / "out.sql"), "x");
  // A path never trusted reports trusted false and exists false, and no file is written.
  auto status = call("auto_export_status", {{"projectPath", doc}, {"format", "html"}, {"path", "a.html"}});
  EXPECT_EQ(status.second, (json{{"projectPath", doc}, {"trusted", false}, {"exists", false}}));

  struct Case {
    std::string name;
    json args;
    json rejection;
  };
  // Bad argument shapes come back as one string naming the key and the command, while failures
  // inside a command come back as an object with kind and message; 256 and -1 fall outside u8.
  for (const auto& c : std::vector<Case>{
           {"read_text", json::object(),
            "invalid args `path` for command `read_text`: command read_text missing required key path"},
           {"write_bytes",
            {{"path", "/nonexistent-dir/x"}, {"bytes", {1, 256}}},
            "invalid args `bytes` for command `write_bytes`: invalid value: integer `256`, expected u8"},
           {"write_bytes",
            {{"path", "/nonexistent-dir/x"}, {"bytes", {-1}}},
            "invalid args `bytes` for command `write_bytes`: invalid value: integer `-1`, expected u8"},
           {"save_project",
            {{"path", doc}, {"dbml", "x"}},
            "invalid args `sidecar` for command `save_project`: command save_project missing required key "
            "sidecar"},
           {"open_project",
            {{"path", (dir / "p/none.dbml").string()}},
            {{"kind", "NotFound"}, {"message", "No such file or directory (os error 2)"}}},
           {"git_show_head",
            {{"path", (dir / "p/schema.sql").string()}},
            {{"kind", "Git"}, {"message", "比較できるのは .dbml ファイルだけです"}}},
           {"write_text",
            {{"path", "a.html"}, {"text", "x"}, {"projectPath", doc}, {"format", "html"}},
            {{"kind", "Io"}, {"message", "Auto export requires explicit permission"}}},
       }) {
    auto [ok, value] = call(c.name, c.args);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(value, c.rejection) << c.name;
  }

  // watch and unwatch both answer null on success.
  EXPECT_EQ(call("watch_project", {{"path", doc}}), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(call("unwatch_project", {{"path", doc}}), (std::pair<bool, json>{true, nullptr}));
  // Unwatching a path that was never watched still succeeds.
  EXPECT_EQ(call("unwatch_project", {{"path", "/never/watched"}}), (std::pair<bool, json>{true, nullptr}));
  // clear_recent leaves an empty JSON array in the file rather than removing it.
  EXPECT_EQ(call("clear_recent", json::object()), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(read_file(dir / "config/recent.json"), "[]");
}

// A NUL would cut a path short at the system call: `x\0y` would write `x`, and
// `Makefile\0.html` would pass the export rules as an .html file.
TEST_F(FileCommands, PathsWithNulAreRefusedBeforeAnythingHappens) {
  const std::string p = (dir / "p").string();
  const std::string doc = p + "/schema.dbml";
  write_file(dir / "p/Makefile", "all:");
  // The explicit length keeps the NUL; a bare literal would become an empty string.
  const std::string nul("\0", 1);
  const std::string cut = p + "/x" + nul + "y";
  // Cut at the NUL, this names the existing Makefile, while the full text ends in .html.
  const std::string makefile = p + "/Makefile" + nul + ".html";
  struct Case {
    std::string command;
    json args;
  };
  // Each command refuses a NUL with the same Io error, whether it sits in path or in projectPath.
  for (const auto& c : std::vector<Case>{
           {"read_text", {{"path", doc + nul + "/garbage"}}},
           {"read_project", {{"path", doc + nul + "x"}}},
           {"file_mtime", {{"path", doc + nul + "x"}}},
           {"canonical_path", {{"path", doc + nul + "x"}}},
           {"open_project", {{"path", doc + nul + "x"}}},
           {"save_project", {{"path", cut}, {"dbml", "d"}, {"sidecar", "{}"}}},
           {"save_watched_project", {{"path", cut}, {"dbml", "d"}, {"sidecar", "{}"}}},
           {"watch_project", {{"path", doc + nul + "x"}}},
           {"git_show_head", {{"path", doc + nul + "x"}}},
           {"write_text", {{"path", cut}, {"text", "t"}}},
           {"write_bytes", {{"path", cut}, {"bytes", {1, 2}}}},
           {"write_text", {{"path", makefile}, {"text", "t"}, {"projectPath", doc}, {"format", "html"}}},
           {"write_text",
            {{"path", p + "/a.html"}, {"text", "t"}, {"projectPath", doc + nul}, {"format", "html"}}},
           {"trust_auto_export", {{"projectPath", doc}, {"format", "html"}, {"path", makefile}}},
           {"auto_export_status", {{"projectPath", doc + nul}, {"format", "html"}, {"path", p + "/a.html"}}},
           {"revoke_auto_exports", {{"projectPath", doc + nul}}},
           {"query_save_csv", {{"path", cut}, {"contents", "a,b"}}},
       }) {
    auto [ok, value] = call(c.command, c.args);
    EXPECT_FALSE(ok) << c.command;
    // dump with ensure_ascii escapes the NUL, so the failure text stays printable.
    EXPECT_EQ(value, (json{{"kind", "Io"}, {"message", "file name contained an unexpected NUL byte"}}))
        << c.command << " " << c.args.dump(-1, ' ', true);
  }
  // After every refusal nothing has touched the disk: no x from the cut path, the Makefile
  // unchanged and no trust file from trust_auto_export.
  EXPECT_FALSE(fs::exists(dir / "p/x"));
  EXPECT_EQ(read_file(dir / "p/Makefile"), "all:");
  EXPECT_FALSE(fs::exists(dir / "config/trusted-exports.json"));
}
