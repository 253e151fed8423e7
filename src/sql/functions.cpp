#include "sql/functions.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"

namespace quarvel::sql {

bool acts_outside_transaction(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {
      "dblink",         // another connection, which commits on its own
      "postgres_fdw_",  // the foreign servers' connections
      "pg_stat_reset",  // statistics are not transactional
      "pg_stat_statements_reset",
      "pg_create_",  // replication slots, restore points
      "pg_copy_",    // copies of replication slots
      "pg_drop_replication_slot",
      "pg_replication_slot_",
      "pg_replication_origin_",
      "pg_logical_",  // slot changes consumed, messages written to WAL
      "pg_wal_replay_",
      "pg_file_",  // adminpack: server files
      "binary_upgrade_",
  };
  static constexpr std::string_view kNames[] = {
      // other backends and the server process
      "pg_cancel_backend", "pg_terminate_backend", "pg_signal_backend", "pg_reload_conf", "pg_rotate_logfile",
      "pg_rotate_logfile_old", "pg_log_backend_memory_contexts", "pg_promote",
      // WAL and backups
      "pg_switch_wal", "pg_start_backup", "pg_stop_backup", "pg_backup_start", "pg_backup_stop",
      // configuration
      "set_config",
      // notifications reach other sessions at commit
      "pg_notify",
      // catalog rows and object ids outside the read-only check
      "pg_import_system_collations", "pg_nextoid",
      // files on the server
      "lo_export", "lo_import", "pg_logdir_ls", "autoprewarm_dump_now", "autoprewarm_start_worker",
      // large objects
      "lo_create", "lo_creat", "lo_unlink", "lo_from_bytea", "lo_put", "lowrite", "lo_truncate",
      "lo_truncate64"};
  const std::string lower = ascii_lower(name);
  for (auto prefix : kPrefixes)
    if (std::string_view(lower).starts_with(prefix)) return true;
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

SqlTextUse sql_text_use(std::string_view name, std::size_t arguments) {
  struct Entry {
    std::string_view name;
    SqlText kind;
    std::size_t index;
  };
  static constexpr Entry kEntries[] = {
      {"query_to_xml", SqlText::Argument, 0},
      {"query_to_xmlschema", SqlText::Argument, 0},
      {"query_to_xml_and_xmlschema", SqlText::Argument, 0},
      {"ts_stat", SqlText::Argument, 0},
      {"table_to_xml", SqlText::Relation, 0},
      {"table_to_xmlschema", SqlText::Relation, 0},
      {"table_to_xml_and_xmlschema", SqlText::Relation, 0},
      {"cursor_to_xml", SqlText::Unknown, 0},
      {"cursor_to_xmlschema", SqlText::Unknown, 0},
      {"schema_to_xml", SqlText::Unknown, 0},
      {"schema_to_xmlschema", SqlText::Unknown, 0},
      {"schema_to_xml_and_xmlschema", SqlText::Unknown, 0},
      {"database_to_xml", SqlText::Unknown, 0},
      {"database_to_xmlschema", SqlText::Unknown, 0},
      {"database_to_xml_and_xmlschema", SqlText::Unknown, 0},
      // A type named at run time: its input function and a domain's checks run.
      {"pg_input_is_valid", SqlText::Unknown, 0},
      {"pg_input_error_info", SqlText::Unknown, 0},
  };
  // ts_rewrite(query, select text) runs the select; the three-argument form runs nothing.
  if (name == "ts_rewrite") return arguments == 2 ? SqlTextUse{SqlText::Argument, 1} : SqlTextUse{};
  for (const auto& e : kEntries)
    if (e.name == name) return {e.kind, e.index};
  return {};
}

std::optional<std::vector<std::string>> regclass_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    std::string part;
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += text[i++];
      }
      if (part.empty()) return std::nullopt;
    } else {
      while (i < text.size() && text[i] != '.' && !blank(text[i]) && text[i] != '"') {
        char c = text[i++];
        part += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
      }
      if (part.empty()) return std::nullopt;
    }
    parts.push_back(std::move(part));
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) return parts;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace quarvel::sql
