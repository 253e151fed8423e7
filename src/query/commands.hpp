#pragma once
// The data tab's commands: query_readonly, query_cancel, table_preview,
// column_stats, session_privileges and query_save_csv.

namespace quarvel {
class CommandTable;
}

namespace quarvel::query {

void register_commands(CommandTable& table);

}  // namespace quarvel::query
