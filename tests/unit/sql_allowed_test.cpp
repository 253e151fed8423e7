// The allow-lists by what runs: a built-in admitted by its symbol whatever
// its name, code outside the lists refused by default, and the few settings
// and purposes that change a verdict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/allowed.hpp"

using namespace quarvel;
using sql::Purpose;
using sql::Verdict;

// Each routine is judged twice, for a read-only query and for a migration, and most rows agree.
// nextval_oid is the one difference: a migration may advance a sequence while a read may not, and
// setval_oid stays refused for both.
TEST(Allowed, PostgresRoutinesAreJudgedByWhatRuns) {
  struct Case {
    std::string language, symbol, library;
    Verdict read, migration;
  };
  // For a procedural language the language field holds the handler as library:symbol. Only this
  // exact pair has its body read as PL/pgSQL, so the same symbol from another library is refused.
  const std::string plpgsql = "$libdir/plpgsql:plpgsql_call_handler";
  const std::vector<Case> cases = {
      // built-ins that only compute, by their symbol
      {"internal", "lower", "", Verdict::Admitted, Verdict::Admitted},
      {"internal", "now", "", Verdict::Admitted, Verdict::Admitted},
      {"internal", "gen_random_uuid", "", Verdict::Admitted, Verdict::Admitted},
      {"internal", "int4pl", "", Verdict::Admitted, Verdict::Admitted},
      {"internal", "window_row_number", "", Verdict::Admitted, Verdict::Admitted},
      {"internal", "pg_sleep", "", Verdict::Admitted, Verdict::Admitted},
      // built-ins with effects, or that run what the call does not show
      {"internal", "be_lo_export", "", Verdict::Refused, Verdict::Refused},
      {"internal", "pg_read_file_v2", "", Verdict::Refused, Verdict::Refused},
      {"internal", "pg_terminate_backend", "", Verdict::Refused, Verdict::Refused},
      {"internal", "set_config_by_name", "", Verdict::Refused, Verdict::Refused},
      {"internal", "brin_summarize_new_values", "", Verdict::Refused, Verdict::Refused},
      {"internal", "gin_clean_pending_list", "", Verdict::Refused, Verdict::Refused},
      {"internal", "pg_advisory_lock_int8", "", Verdict::Refused, Verdict::Refused},
      {"internal", "query_to_xml", "", Verdict::Refused, Verdict::Refused},
      {"internal", "table_to_xml", "", Verdict::Refused, Verdict::Refused},
      {"internal", "xpath", "", Verdict::Refused, Verdict::Refused},
      {"internal", "fmgr_c_validator", "", Verdict::Refused, Verdict::Refused},
      {"internal", "pg_convert_from", "", Verdict::Refused, Verdict::Refused},
      {"internal", "no_such_symbol", "", Verdict::Refused, Verdict::Refused},
      // a migration's default may advance a sequence
      {"internal", "nextval_oid", "", Verdict::Refused, Verdict::Admitted},
      {"internal", "setval_oid", "", Verdict::Refused, Verdict::Refused},
      // C: the library and the symbol together
      {"c", "citext_eq", "$libdir/citext", Verdict::Admitted, Verdict::Admitted},
      {"c", "similarity", "$libdir/pg_trgm", Verdict::Admitted, Verdict::Admitted},
      {"c", "set_limit", "$libdir/pg_trgm", Verdict::Refused, Verdict::Refused},
      {"c", "dblink_exec", "$libdir/dblink", Verdict::Refused, Verdict::Refused},
      {"c", "citext_eq", "$libdir/dblink", Verdict::Refused, Verdict::Refused},
      {"c", "citext_eq", "/tmp/citext", Verdict::Refused, Verdict::Refused},
      {"c", "lower", "", Verdict::Refused, Verdict::Refused},
      // bodies are read; other languages are not known
      {"sql", "SELECT 1", "", Verdict::ReadSql, Verdict::ReadSql},
      {plpgsql, "BEGIN RETURN 1; END", "", Verdict::ReadPlpgsql, Verdict::ReadPlpgsql},
      {"$libdir/plperl:plperl_call_handler", "return 1", "", Verdict::Refused, Verdict::Refused},
      {"$libdir/evil:plpgsql_call_handler", "", "", Verdict::Refused, Verdict::Refused},
  };
  // An internal routine is judged by its symbol alone, and an unknown symbol is refused. A C
  // routine needs library and symbol to match together, so citext_eq is refused from the dblink
  // library, from a path outside $libdir and with no library.
  for (const auto& c : cases) {
    sql::PgRoutine r{c.language, c.symbol, c.library};
    EXPECT_EQ(sql::judge(r, Purpose::Read), c.read) << c.language << " " << c.symbol << " " << c.library;
    EXPECT_EQ(sql::judge(r, Purpose::Migration), c.migration) << c.language << " " << c.symbol;
  }
  // The refusal names the function with its argument types exactly as given.
  EXPECT_EQ(sql::function_refusal("public.peek(text,text)"),
            "Function public.peek(text,text) is not known to be read-only");
}

TEST(Allowed, SettingsAndMysqlNames) {
  // Settings arrive as name=value. search_path passes in either letter case and with both values
  // shown, while the other two settings are refused.
  EXPECT_TRUE(sql::admitted_setting("search_path=app, pg_temp"));
  EXPECT_TRUE(sql::admitted_setting("SEARCH_PATH=\"$user\""));
  EXPECT_FALSE(sql::admitted_setting("default_transaction_read_only=off"));
  EXPECT_FALSE(sql::admitted_setting("session_replication_role=replica"));

  // Function names match without regard to case. DECIMAL is refused as a function, but
  // mysql_type_word accepts it as a type word.
  for (const char* name : {"concat", "COUNT", "Json_Extract", "now", "sleep", "row_number", "st_astext"})
    EXPECT_TRUE(sql::mysql_function_admitted(name)) << name;
  for (const char* name : {"LOAD_FILE", "GET_LOCK", "release_lock", "BENCHMARK", "NEXTVAL", "last_insert_id",
                           "EXTRACTVALUE", "master_pos_wait", "f", "DECIMAL"})
    EXPECT_FALSE(sql::mysql_function_admitted(name)) << name;
  EXPECT_TRUE(sql::mysql_type_word("decimal"));
  EXPECT_FALSE(sql::mysql_type_word("concat"));
  // Engines listed here pass in their mixed cases; the empty name is refused like any unlisted
  // engine.
  for (const char* engine : {"InnoDB", "Aria", "MyISAM", "MEMORY", "SEQUENCE", "PERFORMANCE_SCHEMA"})
    EXPECT_TRUE(sql::mysql_engine_admitted(engine)) << engine;
  for (const char* engine : {"FEDERATED", "CONNECT", "SPIDER", ""})
    EXPECT_FALSE(sql::mysql_engine_admitted(engine)) << engine;
}
