// The file, recent, watch, git and export commands through the real command
// table: argument reading, answer shapes and rejection forms.
#include <gtest/gtest.h>

#include "commands.hpp"
#include "file.hpp"
#include "plugins.hpp"
#include "recording_host.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using quarvel::testing::EventApp;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    install_plugins(t.app);
    write_file(dir / "p/schema.dbml", "Table a {}");
  }
  void TearDown() override { t.app.run_event(RunEvent::Exit); }

  std::pair<bool, json> call(const std::string& name, const json& args) {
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
  EXPECT_EQ(call("file_mtime", {{"path", doc}}).second, file::file_mtime(doc));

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
  auto status = call("auto_export_status", {{"projectPath", doc}, {"format", "html"}, {"path", "a.html"}});
  EXPECT_EQ(status.second, (json{{"projectPath", doc}, {"trusted", false}, {"exists", false}}));

  struct Case {
    std::string name;
    json args;
    json rejection;
  };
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

  EXPECT_EQ(call("watch_project", {{"path", doc}}), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(call("unwatch_project", {{"path", doc}}), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(call("unwatch_project", {{"path", "/never/watched"}}), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(call("clear_recent", json::object()), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(read_file(dir / "config/recent.json"), "[]");
}
