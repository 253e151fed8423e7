#pragma once
// Read-only execution: the validation of one query, the read-only
// transaction of each engine, and the read of its rows.
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "engines/result.hpp"
#include "query/frame.hpp"
#include "sql/statements.hpp"
#include "sql/tokens.hpp"

namespace quarvel::query {

using engines::QueryResult;
using engines::ResultColumn;

// A PostgreSQL query's validation, done while its session opens (it needs
// nothing of the session there). Its outcome is taken where the validation
// would have run, so a failure still comes after the connection's and the
// limit's.
struct EarlyCheck {
  std::optional<sql::QueryNames> names;
  std::exception_ptr failure;
};
EarlyCheck check_early(std::string_view sql);

// Validates one read-only query (or takes `early`'s outcome on PostgreSQL),
// opens the read-only transaction, and reads at most `limit` rows under its
// own 10-second deadline.
QueryResult execute(Session& session, const std::string& sql, std::uint64_t limit, Cancellation& cancellation,
                    const Bound& bound, EarlyCheck* early = nullptr);
// How a MySQL session reads SQL text: its backslash mode and ANSI_QUOTES,
// and the flags of its sql_mode that the checks cannot read (comma-joined,
// empty when none), which refuse the text.
struct MysqlMode {
  sql::LexMode lex;
  std::string unread;
};
MysqlMode mysql_session_mode(connections::MysqlSession& my, const Bound& bound);
// The per-engine read-only preamble.
void prepare(Session& session, Cancellation& cancellation, const Bound& bound);
QueryResult fetch_result(Session& session, const std::string& sql, std::uint64_t limit, bool describe,
                         std::atomic<bool>& early_stop, const Bound& bound);

}  // namespace quarvel::query
