#include "query/commands.hpp"

#include <algorithm>

#include "app.hpp"
#include "command_table.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "query/execute.hpp"
#include "query/table.hpp"

namespace quarvel::query {

namespace {

// CSV exports are readable by their owner only, as the other exports.
constexpr mode_t kCsvMode = 0600;

}  // namespace

void register_commands(CommandTable& table) {
  table.add({"query_readonly", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               std::string sql = args.string("sql");
               std::uint64_t limit = args.optional("limit", shape::unsigned_integer).value_or(kDefaultLimit);
               auto query_id = args.optional_string("queryId");
               return run(app, profile, query_id, [sql, limit](Session& s, Cancellation& c, const Bound& b) {
                 std::string text = execute(s, sql, limit, c, b).take_json_text();
                 return raw_json(std::move(text));
               });
             }});
  table.add({"query_cancel", Executor::Main, [](const Args& args, App&) -> json {
               cancel(args.string("queryId"));
               return nullptr;
             }});
  table.add({"table_preview", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               std::string name = args.string("table");
               std::uint64_t limit =
                   args.optional("limit", shape::unsigned_integer).value_or(kDefaultPreviewLimit);
               auto query_id = args.optional_string("queryId");
               return run(app, profile, query_id, [name, limit](Session& s, Cancellation& c, const Bound& b) {
                 QueryTable t = verified_table(s, name, b);
                 bool mysql = s.kind() == Kind::Mysql;
                 std::string sql = "SELECT * FROM " + table_name(t, mysql, s.kind() == Kind::Sqlite);
                 std::string text = execute(s, sql, limit, c, b).take_json_text();
                 return raw_json(std::move(text));
               });
             }});
  table.add(
      {"column_stats", Executor::Task, [](const Args& args, App& app) -> json {
         std::string profile = args.string("profileId");
         std::string name = args.string("table");
         std::uint64_t sample = args.optional("sample", shape::unsigned_integer).value_or(kDefaultSample);
         auto query_id = args.optional_string("queryId");
         return run(app, profile, query_id, [name, sample](Session& s, Cancellation& c, const Bound& b) {
           if (sample == 0) throw Error::db("Row limit must be positive");
           auto deadline = std::min(Clock::now() + kQueryDeadline, b.deadline);
           auto list = within_deadline_of<std::vector<ColumnStats>>(
               deadline, c, [&](const Bound& inner) { return stats(s, name, sample, c, inner); });
           return raw_json(stats_json_text(list));
         });
       }});
  table.add({"query_save_csv", Executor::Main, [](const Args& args, App&) -> json {
               std::string path = args.path("path");
               std::string contents = args.string("contents");
               // Beside the target, then renamed over it: a failed export leaves the old file whole.
               posix::replace_atomically(path, posix::as_bytes(contents), kCsvMode);
               return nullptr;
             }});
}

}  // namespace quarvel::query
