#pragma once
// SQLite DDL import: a DDL text is run in the engine's sandbox
// (engines/sqlite/ddl) and read back with the SQLite catalog reader as a
// schema object for the page's printer.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quarvel {
class CommandTable;
}

namespace quarvel::introspect::sqlite_ddl {

// Vets, evaluates and reads back; throws engines::sqlite::ddl::DdlError. The
// result's keys are sorted at every level.
nlohmann::json sqlite_ddl_to_schema(std::string_view sql);

// The read-back's fallbacks, exposed for their tables of cases.
nlohmann::json column_type(std::string_view declared);
nlohmann::json default_value(std::string_view dflt);

// sqlite_ddl_to_schema
void register_commands(CommandTable& table);

}  // namespace quarvel::introspect::sqlite_ddl
