// The PostgreSQL parser and scanner, opened on the first statement it reads.
#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include "base/lazy_library.hpp"

// clang-format off
#define QUARVEL_PG_QUERY_FUNCTIONS(F) \
  F(void, pg_query__scan_result__free_unpacked, (PgQuery__ScanResult *a0, ProtobufCAllocator *a1), (a0, a1)) \
  F(PgQuery__ScanResult *, pg_query__scan_result__unpack, (ProtobufCAllocator *a0, size_t a1, const uint8_t *a2), (a0, a1, a2)) \
  F(void, pg_query_free_parse_result, (PgQueryParseResult a0), (a0)) \
  F(void, pg_query_free_plpgsql_parse_result, (PgQueryPlpgsqlParseResult a0), (a0)) \
  F(void, pg_query_free_scan_result, (PgQueryScanResult a0), (a0)) \
  F(PgQueryParseResult, pg_query_parse, (const char *a0), (a0)) \
  F(PgQueryPlpgsqlParseResult, pg_query_parse_plpgsql, (const char *a0), (a0)) \
  F(PgQueryScanResult, pg_query_scan, (const char *a0), (a0))
// clang-format on

// Own: libpq carries a copy of PostgreSQL's encoding functions as well
// (pg_utf_mblen), and each library keeps to its own.
QUARVEL_LAZY_LIBRARY_BOUND("libpg_query.so.1504.0", Own, QUARVEL_PG_QUERY_FUNCTIONS, QUARVEL_LAZY_NONE)
