// The menu model and its forwarding, recent projects with their Open Recent
// submenu, and the close-and-quit handshake.
#include <gtest/gtest.h>

#include <set>

#include "base/error.hpp"
#include "framework/command_table.hpp"
#include "project/file.hpp"
#include "project/lifecycle.hpp"
#include "project/menu.hpp"
#include "project/recent.hpp"
#include "recording_host.hpp"
#include "startup/modules.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::project;
using quarvel::testing::EventApp;
using quarvel::testing::failure_of;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// One line per item: its depth, kind and fields.
void describe(const std::vector<menu::Item>& items, int depth, std::string& out) {
  // Indexed by the numeric value of `i.standard`, so this table's order must follow that enum's
  // order; index 0 would print as "<>".
  static const char* kStandard[] = {"", "Quit", "Cut", "Copy", "Paste", "Select All"};
  for (const auto& i : items) {
    // Two spaces per level of depth, so a child of a top-level submenu starts with two spaces and
    // a grandchild with four, as in the expected listing below.
    out += std::string(std::size_t(depth) * 2, ' ');
    switch (i.kind) {
      case menu::Item::Kind::Separator:
        out += "---";
        break;
      case menu::Item::Kind::Standard:
        out += std::string("<") + kStandard[int(i.standard)] + ">";
        break;
      case menu::Item::Kind::Submenu:
        // A submenu prints its label in brackets and adds its id only when it has one: "[Open
        // Recent] open-recent", but plain "[File]".
        out += "[" + i.label + "]" + (i.id.empty() ? "" : " " + i.id);
        break;
      case menu::Item::Kind::Action:
        // An action adds its accelerator only when set and " (off)" only when disabled, e.g.
        // "recent-clear Clear Menu (off)" for an empty list.
        out += i.id + " " + i.label + (i.accelerator.empty() ? "" : " " + i.accelerator) +
               (i.enabled ? "" : " (off)");
        break;
    }
    out += "\n";
    // Each item's own line comes before its children, so the output is a depth-first, pre-order
    // listing; items with no children add nothing here.
    describe(i.items, depth + 1, out);
  }
}

// Collects the ids of Action items only, depth first, so submenu ids such as "open-recent" never
// appear.
void action_ids(const std::vector<menu::Item>& items, std::vector<std::string>& out) {
  for (const auto& i : items) {
    if (i.kind == menu::Item::Kind::Action) out.push_back(i.id);
    action_ids(i.items, out);
  }
}

// Records what the core asks of the installed menu.
struct FakeSurface : menu::Surface {
  // Each `set_items` call appends a whole copy of the items, so `refills.size()` counts the
  // rebuilds and `back()` is the latest one.
  std::vector<std::vector<menu::Item>> refills;
  // When set, `set_items` throws before anything is recorded, so a test can see how a failed
  // rebuild is reported.
  bool fail = false;
  void set_items(std::string_view id, const std::vector<menu::Item>& items) override {
    if (fail) throw std::runtime_error("menu refused");
    // Only the Open Recent submenu is expected to be refilled; a call with any other id fails the
    // test but is still recorded.
    EXPECT_EQ(id, "open-recent");
    refills.push_back(items);
  }
  std::string last() {
    std::string out;
    // `back()` needs at least one refill; `start()` provides one, because attaching the menu
    // already fills the submenu.
    describe(refills.back(), 0, out);
    return out;
  }
};

}  // namespace

TEST(Menu, ModelIdsLabelsAndAccelerators) {
  // The recent submenu is built from an empty list, so the listing shows the disabled placeholder
  // and a disabled Clear Menu.
  auto bar = menu::menu_bar(menu::Item::submenu("Open Recent", recent::submenu_items({}), "open-recent"));
  std::string out;
  describe(bar, 0, out);
  EXPECT_EQ(out, R"([Quarvel]
  check-updates アップデートを確認…
  ---
  claude-code-integration Claude Code と連携…
  <Quit>
[File]
  [Import]
    import-sql SQL ファイル…
    import-database データベースから…
  [Export]
    [SQL]
      export-postgres PostgreSQL
      export-mysql MySQL
      export-sqlite SQLite
      export-mssql SQL Server
    export-svg SVG
    export-png PNG
    export-html 設計書（HTML）
    export-xlsx 設計書（Excel）
  ---
  new New CmdOrCtrl+N
  open Open… CmdOrCtrl+O
  [Open Recent] open-recent
    recent-empty （なし） (off)
    ---
    recent-clear Clear Menu (off)
  save Save CmdOrCtrl+S
  save-as Save As… CmdOrCtrl+Shift+S
  close-tab Close Tab CmdOrCtrl+W
[Edit]
  undo Undo CmdOrCtrl+Z
  redo Redo CmdOrCtrl+Shift+Z
  ---
  <Cut>
  <Copy>
  <Paste>
  <Select All>
[View]
  tab-diagram 図 CmdOrCtrl+1
  tab-doc 設計書 CmdOrCtrl+2
  tab-sql SQL CmdOrCtrl+3
  tab-data データ CmdOrCtrl+4
  tab-diff 差分 CmdOrCtrl+5
  toggle-ai AI パネル CmdOrCtrl+I
  toggle-source-editor Toggle Source Editor CmdOrCtrl+Backslash
  ---
  auto-layout Auto Layout
  auto-group Auto Group Tables…
  zoom-to-fit Zoom to Fit CmdOrCtrl+0
)");

  // Forwarded: every id of the application's own items and "recent-clear";
  // never the recent entries, "recent-empty" or the submenus.
  std::vector<std::string> ids;
  // The expected forwarded set is derived from the model itself rather than written out, so adding
  // an action to the model without forwarding it fails here.
  action_ids(bar, ids);
  std::set<std::string> expected;
  for (const auto& id : ids)
    if (id != "recent-empty") expected.insert(id);
  const auto& forwarded = menu::forwarded_ids();
  // Worked count: the listing holds 31 action ids, and dropping "recent-empty" leaves 30. With the
  // set comparison below, this also rules out duplicates in `forwarded_ids`.
  EXPECT_EQ(forwarded.size(), 30u);
  EXPECT_EQ(std::set<std::string>(forwarded.begin(), forwarded.end()), expected);
  // A submenu id, a submenu label, an empty string, and recent entries both inside and past the
  // ten kept must all stay unforwarded.
  for (const char* id : {"recent-0", "recent-9", "recent-empty", "open-recent", "Export", ""})
    EXPECT_FALSE(menu::is_forwarded(id)) << id;

  // Every accelerator of the model can be read.
  std::function<void(const std::vector<menu::Item>&)> check = [&](const auto& items) {
    for (const auto& i : items) {
      if (!i.accelerator.empty()) {
        EXPECT_TRUE(platform::parse_accelerator(i.accelerator)) << i.accelerator;
      }
      check(i.items);
    }
  };
  check(bar);
}

TEST(Menu, AcceleratorNotation) {
  struct Case {
    std::string text;
    bool ok, primary, shift;
    std::string key;
  };
  for (const auto& c : std::vector<Case>{
           {"CmdOrCtrl+N", true, true, false, "n"},
           {"CmdOrCtrl+Shift+Z", true, true, true, "z"},
           {"CmdOrCtrl+Backslash", true, true, false, "Backslash"},
           {"CmdOrCtrl+0", true, true, false, "0"},
           {"F5", true, false, false, "F5"},
           {"CmdOrCtrl+", false, false, false, ""},
           {"Hyper+N", false, false, false, ""},
           {"", false, false, false, ""},
       }) {
    auto a = platform::parse_accelerator(c.text);
    // ASSERT ends the test on the first disagreement, so the field checks never run on the wrong
    // side of the optional.
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->primary, c.primary) << c.text;
    EXPECT_EQ(a->shift, c.shift) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
  }
}

class RecentProjects : public ::testing::Test {
 protected:
  // `recent.json` is kept inside this configuration directory; see `config() / "recent.json"`
  // below.
  fs::path config() const { return dir / "config/app.quarvel.desktop"; }
  fs::path doc(int i) const { return dir / ("docs/d" + std::to_string(i) + ".dbml"); }
  void SetUp() override {
    // Twelve documents, so a test can open more than the ten entries the list keeps; d11 is kept
    // back as a symbolic link's target.
    for (int i = 0; i < 12; ++i) write_file(doc(i), "Table t" + std::to_string(i) + " {}");
  }
  // Runs the start-up step with a fake installer.
  std::shared_ptr<FakeSurface> start(EventApp& t) {
    auto surface = std::make_shared<FakeSurface>();
    menu::setup(t.app,
                [&](const std::vector<menu::Item>& bar, std::function<void(const std::string&)> activate) {
                  installed_bar = bar;
                  activate_ = std::move(activate);
                  return surface;
                });
    return surface;
  }

  TempDir dir;
  std::vector<menu::Item> installed_bar;
  std::function<void(const std::string&)> activate_;
};

TEST_F(RecentProjects, TenNewestFirstInFileAndSubmenu) {
  EventApp t(config());
  auto surface = start(t);
  // Eleven opens, d0 to d10, overflow the ten-entry list, so d0 drops out; reopening d5 then moves
  // it to the front.
  for (int i = 0; i < 11; ++i) recent::open_project(t.app, doc(i));
  recent::open_project(t.app, doc(5));  // already listed: moves to the front

  std::vector<std::string> expected = {doc(5)};
  // Worked order: d5 first, then 10 down to 1 skipping 5 gives d10 d9 d8 d7 d6 d4 d3 d2 d1, ten
  // entries in all.
  for (int i = 10; i >= 1; --i)
    if (i != 5) expected.push_back(doc(i));
  EXPECT_EQ(read_file(config() / "recent.json"), json(expected).dump());  // compact, no line break
  EXPECT_EQ(recent::entries(t.app).size(), 10u);
  std::string shown;
  for (std::size_t i = 0; i < expected.size(); ++i)
    shown += "recent-" + std::to_string(i) + " " + expected[i] + "\n";
  // Entry ids follow list position ("recent-0" is the newest), then a separator and an enabled
  // Clear Menu.
  EXPECT_EQ(surface->last(), shown + "---\nrecent-clear Clear Menu\n");

  // Opened through a symbolic link: the target is recorded.
  fs::create_symlink(doc(11), dir / "link.dbml");
  recent::open_project(t.app, dir / "link.dbml");
  // The link's target `doc(11)` is put at the front, not the link path.
  EXPECT_EQ(recent::entries(t.app).front(), doc(11));

  // A choice of an entry emits "open-recent" and no "menu-action".
  activate_("recent-3");
  // An index past the list and the placeholder id emit nothing; the assertion below counts exactly
  // one "open-recent".
  activate_("recent-42");
  activate_("recent-empty");
  auto opened = t.host.events("open-recent");
  ASSERT_EQ(opened.size(), 1u);
  // The payload is the path string at index 3 of the current list, which already includes the
  // link's target at the front.
  EXPECT_EQ(opened[0].payload, recent::entries(t.app)[3].string());
  EXPECT_TRUE(t.host.events("menu-action").empty());
  activate_("recent-clear");
  // Both "recent-clear" and an application action leave as "menu-action" with the id as payload,
  // so two events are expected.
  activate_("export-postgres");
  ASSERT_EQ(t.host.events("menu-action").size(), 2u);
  EXPECT_EQ(t.host.events("menu-action")[1].payload, "export-postgres");

  // The next start reads the list back.
  EventApp again(config());
  start(again);
  EXPECT_EQ(recent::entries(again.app), recent::entries(t.app));
}

TEST_F(RecentProjects, MissingDocumentLeavesTheListAndClearEmptiesIt) {
  EventApp t(config());
  auto surface = start(t);
  EXPECT_EQ(surface->last(), "recent-empty （なし） (off)\n---\nrecent-clear Clear Menu (off)\n");
  recent::open_project(t.app, doc(1));
  // Saving puts its path at the front just as opening does.
  recent::save_project(t.app, doc(2), "Table s {}", "{}");  // saving records too
  EXPECT_EQ(recent::entries(t.app), (std::vector<fs::path>{doc(2), doc(1)}));

  fs::remove(doc(1));
  // A NotFound open also drops that path from memory, from the file and from the submenu, as the
  // next three checks show.
  EXPECT_EQ(failure_of([&] { recent::open_project(t.app, doc(1)); }).kind(), ErrorKind::NotFound);
  EXPECT_EQ(recent::entries(t.app), (std::vector<fs::path>{doc(2)}));
  EXPECT_EQ(read_file(config() / "recent.json"), json({doc(2).string()}).dump());
  EXPECT_EQ(surface->last(), "recent-0 " + doc(2).string() + "\n---\nrecent-clear Clear Menu\n");

  // An unreadable document is an error, and the list stays as it is.
  fs::create_directory(dir / "folder.dbml");
  // A directory cannot be read as a document. The Io error keeps the list as it was, unlike the
  // NotFound case above, which removed the entry.
  EXPECT_EQ(failure_of([&] { recent::open_project(t.app, dir / "folder.dbml"); }).kind(), ErrorKind::Io);
  EXPECT_EQ(recent::entries(t.app).size(), 1u);

  recent::clear_recent(t.app);
  // After clearing, the file holds an empty JSON array and the submenu is back in its disabled
  // empty state.
  EXPECT_EQ(read_file(config() / "recent.json"), "[]");
  EXPECT_EQ(surface->last(), "recent-empty （なし） (off)\n---\nrecent-clear Clear Menu (off)\n");

  // A menu that cannot be rebuilt fails the command with kind Io.
  surface->fail = true;
  // The surface's exception reaches the caller as kind Io, carrying the exception's message.
  Error e = failure_of([&] { recent::clear_recent(t.app); });
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.message(), "menu refused");
}

TEST_F(RecentProjects, StartsFromWhateverTheFileHolds) {
  std::vector<std::string> twelve;
  twelve.reserve(12);
  for (int i = 0; i < 12; ++i) twelve.push_back("/p/" + std::to_string(i) + ".dbml");
  struct Case {
    std::string content;
    std::size_t entries;
  };
  // Content that is not an array of path strings gives an empty list without failing the start: an
  // object, non-JSON text, a non-string element, invalid UTF-8 bytes, or an empty file. A valid
  // twelve-entry array is cut to ten.
  for (const auto& c : std::vector<Case>{
           {"{}", 0},
           {"garbage", 0},
           {R"(["/a.dbml", 3])", 0},
           {"\xff\xfe", 0},
           {"", 0},
           {json(twelve).dump(), 10},
       }) {
    write_file(config() / "recent.json", c.content);
    EventApp t(config());
    auto surface = start(t);
    EXPECT_EQ(recent::entries(t.app).size(), c.entries) << c.content;
  }
  // Entries from the file are taken as stored: not resolved, not checked.
  EventApp t(config());
  start(t);
  EXPECT_EQ(recent::entries(t.app)[0], fs::path("/p/0.dbml"));

  // A file that exists but cannot be read stops the start.
  fs::remove(config() / "recent.json");
  // A directory in the file's place is a read error, not bad content, so the start throws instead
  // of beginning with an empty list.
  fs::create_directory(config() / "recent.json");
  EventApp broken(config());
  Error e = failure_of([&] { start(broken); });
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.message(), "Is a directory (os error 21)");
}

TEST_F(RecentProjects, UnwritableListStaysInMemory) {
  EventApp t(config());
  auto surface = start(t);
  // The configuration directory's place is then taken by a file: nothing can be written.
  fs::remove_all(config());
  write_file(config(), "not a directory");
  // Opening still succeeds, since nothing here is wrapped in `failure_of`; only the saved copy is
  // lost.
  recent::open_project(t.app, doc(1));
  recent::open_project(t.app, doc(2));
  EXPECT_EQ(recent::entries(t.app), (std::vector<fs::path>{doc(2), doc(1)}));
  // Worked count: one refill when attached, plus one for each of the two opens.
  EXPECT_EQ(surface->refills.size(), 3u);  // attached, then rebuilt after each attempt
  // Unlike opening, clearing reports the failed write as an Io error.
  EXPECT_EQ(failure_of([&] { recent::clear_recent(t.app); }).kind(), ErrorKind::Io);
}

TEST_F(RecentProjects, InvalidUtf8PathShownWithReplacementAndNotEmitted) {
  // `\xe9` on its own is not valid UTF-8, so this path cannot be turned into text without loss.
  fs::path odd = dir / "docs/caf\xe9.dbml";
  write_file(odd, "Table x {}");
  EventApp t(config());
  auto surface = start(t);
  recent::open_project(t.app, odd);  // the write fails; memory keeps the entry
  EXPECT_EQ(recent::entries(t.app).front(), odd);
  // The label shows the bad byte as U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(surface->last(),
            "recent-0 " + (dir / "docs/caf\xEF\xBF\xBD.dbml").string() + "\n---\nrecent-clear Clear Menu\n");
  activate_("recent-0");
  // Choosing the entry emits no "open-recent", so no replaced path is ever sent to the page.
  EXPECT_TRUE(t.host.events("open-recent").empty());
}

TEST(Lifecycle, HoldsCloseAndQuitUntilThePageAnswers) {
  TempDir dir;
  EventApp t(dir / "config");
  lifecycle::install(t.app);
  CommandTable table;
  lifecycle::register_commands(table);
  // `answer` is read as soon as `dispatch` returns, so this helper relies on the responder having
  // run by then.
  auto call = [&](const json& args) {
    std::pair<bool, json> answer;
    table.dispatch("finish_lifecycle", args,
                   Responder("finish_lifecycle",
                             [&](bool ok, json v) {
                               answer = {ok, std::move(v)};
                             }),
                   t.app);
    return answer;
  };
  auto actions = [&] {
    std::vector<std::string> out;
    for (auto& e : t.host.events("menu-action")) out.push_back(e.payload.get<std::string>());
    return out;
  };

  // True means the request is held and a "close" menu-action goes to the page; the page then
  // finishes it through `finish_lifecycle`.
  EXPECT_TRUE(t.app.run_event(RunEvent::WindowCloseRequested));
  EXPECT_TRUE(t.app.run_event(RunEvent::WindowCloseRequested));  // asked again, every time
  EXPECT_TRUE(t.app.run_event(RunEvent::ExitRequested));
  // Exit itself is never held and emits nothing, so three events are expected for the four calls.
  EXPECT_FALSE(t.app.run_event(RunEvent::Exit));
  EXPECT_EQ(actions(), (std::vector<std::string>{"close", "close", "quit"}));

  struct Case {
    json args;
    bool ok;
    json value;
  };
  // Makes the host's window close fail with this message, the text expected in the second case
  // below.
  t.host.close_failure = "window busy";
  for (const auto& c : std::vector<Case>{
           {{{"action", "restart"}}, false, "Unknown lifecycle action"},
           {{{"action", "close"}}, false, "window busy"},
           {json::object(), false,
            "invalid args `action` for command `finish_lifecycle`: command finish_lifecycle missing required "
            "key action"},
       }) {
    auto [ok, value] = call(c.args);
    EXPECT_EQ(ok, c.ok) << c.args;
    EXPECT_EQ(value, c.value) << c.args;
  }
  // Still guarded after the failures.
  EXPECT_TRUE(t.app.run_event(RunEvent::ExitRequested));
  // The `finishing` flag stays false after the failed calls, so later requests are still held.
  EXPECT_FALSE(t.app.state<lifecycle::Lifecycle>().finishing.load());

  // A failed emission is reported and the request stays held.
  t.host.fail_emit = true;
  // The request is still held even when the page cannot be told.
  EXPECT_TRUE(t.app.run_event(RunEvent::WindowCloseRequested));
  t.host.fail_emit = false;

  // The close goes through, and the exit after the last window, with no
  // second "menu-action".
  t.host.close_failure.reset();
  t.host.clear();
  // A successful close calls the host once and removes the window; the exit that follows is then
  // let through without asking the page again.
  EXPECT_EQ(call({{"action", "close"}}), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(t.host.close_requests, 1);
  EXPECT_FALSE(t.host.window);
  EXPECT_FALSE(t.app.run_event(RunEvent::ExitRequested));
  EXPECT_TRUE(actions().empty());
  // With no window left, another close fails.
  EXPECT_EQ(call({{"action", "close"}}), (std::pair<bool, json>{false, "Main window not found"}));
}

TEST(Lifecycle, QuitAndRestart) {
  TempDir dir;
  EventApp t(dir / "config");
  lifecycle::install(t.app);
  // A restart after an update cannot be held back, though the page is told.
  EXPECT_FALSE(t.app.run_event(RunEvent::ExitForRestart));
  ASSERT_EQ(t.host.events("menu-action").size(), 1u);
  EXPECT_EQ(t.host.events("menu-action")[0].payload, "quit");

  // Finishing a quit exits with code 0 and adds no second "menu-action".
  lifecycle::finish_lifecycle(t.app, "quit");
  EXPECT_EQ(t.host.exit_codes, std::vector<int>{0});
  EXPECT_TRUE(t.host.exited);
  EXPECT_EQ(t.host.events("menu-action").size(), 1u);
}

TEST(CommandTableEntries, EveryCommandOfTheseModulesIsRouted) {
  // Only checks that each name is registered, not what its handler does.
  CommandTable table = build_command_table();
  for (const char* name :
       {"finish_lifecycle", "read_text", "read_project", "file_mtime", "open_project", "save_project",
        "clear_recent", "save_watched_project", "watch_project", "unwatch_project", "git_show_head",
        "write_bytes", "write_text", "trust_auto_export", "auto_export_status", "revoke_auto_exports"})
    EXPECT_TRUE(table.contains(name)) << name;
}
