// libpq, opened when the first PostgreSQL connection starts.
#include <libpq-fe.h>

#include "base/lazy_library.hpp"
#include "crypto/crypto.hpp"
#include "engines/postgres/connection.hpp"

// clang-format off
#define QUARVEL_LIBPQ_FUNCTIONS(F) \
  F(void, PQclear, (PGresult *a0), (a0)) \
  F(PostgresPollingStatusType, PQconnectPoll, (PGconn *a0), (a0)) \
  F(PGconn *, PQconnectStartParams, (const char *const *a0, const char *const *a1, int a2), (a0, a1, a2)) \
  F(int, PQconnectionNeedsPassword, (const PGconn *a0), (a0)) \
  F(int, PQconsumeInput, (PGconn *a0), (a0)) \
  F(int, PQenterPipelineMode, (PGconn *a0), (a0)) \
  F(char *, PQerrorMessage, (const PGconn *a0), (a0)) \
  F(int, PQexitPipelineMode, (PGconn *a0), (a0)) \
  F(void, PQfinish, (PGconn *a0), (a0)) \
  F(int, PQflush, (PGconn *a0), (a0)) \
  F(char *, PQfname, (const PGresult *a0, int a1), (a0, a1)) \
  F(void, PQfreemem, (void *a0), (a0)) \
  F(Oid, PQftype, (const PGresult *a0, int a1), (a0, a1)) \
  F(PGresult *, PQgetResult, (PGconn *a0), (a0)) \
  F(int, PQgssEncInUse, (PGconn *a0), (a0)) \
  F(int, PQgetisnull, (const PGresult *a0, int a1, int a2), (a0, a1, a2)) \
  F(int, PQgetlength, (const PGresult *a0, int a1, int a2), (a0, a1, a2)) \
  F(char *, PQgetvalue, (const PGresult *a0, int a1, int a2), (a0, a1, a2)) \
  F(int, PQisBusy, (PGconn *a0), (a0)) \
  F(int, PQnfields, (const PGresult *a0), (a0)) \
  F(int, PQntuples, (const PGresult *a0), (a0)) \
  F(const char *, PQparameterStatus, (const PGconn *a0, const char *a1), (a0, a1)) \
  F(int, PQpipelineSync, (PGconn *a0), (a0)) \
  F(char *, PQresultErrorField, (const PGresult *a0, int a1), (a0, a1)) \
  F(ExecStatusType, PQresultStatus, (const PGresult *a0), (a0)) \
  F(int, PQsendDescribePrepared, (PGconn *a0, const char *a1), (a0, a1)) \
  F(int, PQsendPrepare, (PGconn *a0, const char *a1, const char *a2, int a3, const Oid *a4), (a0, a1, a2, a3, a4)) \
  F(int, PQsendQuery, (PGconn *a0, const char *a1), (a0, a1)) \
  F(int, PQsendQueryPrepared, (PGconn *a0, const char *a1, int a2, const char *const *a3, const int *a4, const int *a5, int a6), (a0, a1, a2, a3, a4, a5, a6)) \
  F(int, PQsendQueryParams, (PGconn *a0, const char *a1, int a2, const Oid *a3, const char *const *a4, const int *a5, const int *a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7)) \
  F(int, PQserverVersion, (const PGconn *a0), (a0)) \
  F(PGVerbosity, PQsetErrorVerbosity, (PGconn *a0, PGVerbosity a1), (a0, a1)) \
  F(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn *a0, PQnoticeProcessor a1, void *a2), (a0, a1, a2)) \
  F(int, PQsetSingleRowMode, (PGconn *a0), (a0)) \
  F(int, PQsetnonblocking, (PGconn *a0, int a1), (a0, a1)) \
  F(int, PQsocket, (const PGconn *a0), (a0)) \
  F(int, PQsslInUse, (PGconn *a0), (a0)) \
  F(ConnStatusType, PQstatus, (const PGconn *a0), (a0)) \
  F(PGTransactionStatusType, PQtransactionStatus, (const PGconn *a0), (a0)) \
  F(unsigned char *, PQunescapeBytea, (const unsigned char *a0, size_t *a1), (a0, a1))
// clang-format on

QUARVEL_LAZY_LIBRARY("libpq.so.5", QUARVEL_LIBPQ_FUNCTIONS)

// libpq draws a SCRAM login's nonce and hashes its password through OpenSSL,
// whose first use sets it up: done here, it is off the login's path.
void quarvel::engines::postgres::load_client() {
  lazy_library().function(0);
  quarvel::crypto::warm_up();
}
