/*
 * Registers the data tab's commands. Four of them are reads: each builds a Read from a kind, a
 * text and a number, then passes it to run() with the profile and an optional query id. The other
 * two cancel by query id and export CSV. The reads run on the Task executor, while cancel and
 * export run on Main.
 */
#include "query/commands.hpp"

#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "query/read.hpp"

namespace quarvel::query {

namespace {

// CSV exports are readable by their owner only, as the other exports.
constexpr mode_t kCsvMode = 0600;

}  // namespace

void register_commands(CommandTable& table) {
  table.add({"query_readonly", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               Read read{Read::Kind::Query, args.string("sql"),
                         args.optional("limit", shape::unsigned_integer).value_or(kDefaultLimit)};
               return run(app, profile, args.optional_string("queryId"), read);
             }});
  table.add({"query_cancel", Executor::Main, [](const Args& args, App&) -> json {
               cancel(args.string("queryId"));
               return nullptr;
             }});
  table.add({"table_preview", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               Read read{Read::Kind::Preview, args.string("table"),
                         args.optional("limit", shape::unsigned_integer).value_or(kDefaultPreviewLimit)};
               return run(app, profile, args.optional_string("queryId"), read);
             }});
  table.add({"column_stats", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               Read read{Read::Kind::Stats, args.string("table"),
                         args.optional("sample", shape::unsigned_integer).value_or(kDefaultSample)};
               return run(app, profile, args.optional_string("queryId"), read);
             }});
  table.add({"session_privileges", Executor::Task, [](const Args& args, App& app) -> json {
               // Privileges take no text and a zero number, and no query id is passed to run().
               return run(app, args.string("profileId"), std::nullopt, Read{Read::Kind::Privileges, {}, 0});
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
