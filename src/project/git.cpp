#include "project/git.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "framework/command_args.hpp"
#include "platform/process.hpp"
#include "posix/paths.hpp"

namespace quarvel::project::git {

namespace fs = std::filesystem;

namespace {

const char* const kNotStarted = "git を実行できません。インストールを確認してください: ";

// Settings that keep git from paging, starting a file-system monitor, running
// hooks or ssh, using any transport, prompting, or fetching missing objects.
platform::process::Output run_git(const fs::path& dir, std::vector<std::string> subcommand) {
  platform::process::Options o;
  o.program = "git";
  o.args = {"--no-pager",
            "-c",
            "core.fsmonitor=false",
            "-c",
            "core.hooksPath=/dev/null",
            "-c",
            "core.sshCommand=false",
            "-c",
            "protocol.allow=never",
            "-C",
            dir.string()};
  for (auto& s : subcommand) o.args.push_back(std::move(s));
  // Variables such as GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_CONFIG_* or
  // GIT_EXEC_PATH would point git at another repository or other programs.
  o.env.remove = {"GIT_*"};
  o.env.set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_NO_LAZY_FETCH", "1"}};
  o.in = platform::process::Stream::Null;
  platform::process::RunOptions limits;
  limits.timeout = kGitTimeout;
  try {
    auto out = platform::process::run(std::move(o), limits);
    if (out.timed_out)
      throw Error::git("git が " + std::to_string(kGitTimeout.count()) + " 秒以内に終了しませんでした");
    return out;
  } catch (const std::system_error& e) {
    throw Error::git(kNotStarted + os_error_text(e.code().value()));
  }
}

// The extension as the sidecar rule sees it: after the last dot of the last
// component, a leading dot not counting.
std::string extension_of(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

fs::path canonical_or(const fs::path& p, const std::string& prefix) {
  try {
    return posix::canonical_path(p, posix::Existence::MustExist);
  } catch (const Error& e) {
    throw Error::git(prefix + e.message());
  }
}

}  // namespace

std::string git_show_head(const fs::path& path) {
  if (!equals_ascii_nocase(extension_of(path), "dbml"))
    throw Error::git("比較できるのは .dbml ファイルだけです");

  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  fs::path dir = canonical_or(parent, "ファイルのディレクトリを開けません: ");

  auto top = run_git(dir, {"rev-parse", "--show-toplevel"});
  if (!top.status.success()) throw Error::git("対象ファイルは Git リポジトリ内にありません");
  if (!is_valid_utf8(top.out)) throw Error::git("リポジトリのパスを UTF-8 として読めません");
  std::string root_text = top.out;
  while (!root_text.empty() && (root_text.back() == '\n' || root_text.back() == '\r')) root_text.pop_back();
  fs::path root = canonical_or(root_text, "リポジトリのルートを開けません: ");

  // The file itself is not resolved, so a symbolic link keeps its own name.
  fs::path joined = dir / path.filename();
  auto r = root.begin();
  auto j = joined.begin();
  for (; r != root.end(); ++r, ++j)
    if (j == joined.end() || *r != *j) throw Error::git("リポジトリからの相対パスを取得できません");
  std::string relative;
  for (; j != joined.end(); ++j) {
    if (!relative.empty()) relative += '/';
    relative += j->string();
  }
  if (relative.empty() || !is_valid_utf8(relative))
    throw Error::git("リポジトリからの相対パスを取得できません");

  auto blob = run_git(dir, {"cat-file", "blob", "HEAD:" + relative});
  if (!blob.status.success())
    throw Error::git("HEAD に対象ファイルがありません: " + relative + "（コミット済みか確認してください）");
  if (!is_valid_utf8(blob.out)) throw Error::git("HEAD のファイルを UTF-8 として読めません");
  return blob.out;
}

void register_commands(CommandTable& table) {
  table.add({"git_show_head", Executor::Main,
             [](const Args& args, App&) -> json { return git_show_head(args.path("path")); }});
}

}  // namespace quarvel::project::git
