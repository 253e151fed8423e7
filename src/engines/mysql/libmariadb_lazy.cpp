// MariaDB Connector/C, opened when the first MySQL connection starts.
#include <mysql.h>

#include "base/lazy_library.hpp"
#include "engines/mysql/connection.hpp"

// clang-format off
#define QUARVEL_LIBMARIADB_FUNCTIONS(F) \
  F(int, mariadb_cancel, (MYSQL *a0), (a0)) \
  F(my_bool, mariadb_connection, (MYSQL *a0), (a0)) \
  F(my_bool, mariadb_get_info, (MYSQL *a0, enum mariadb_value a1, void *a2), (a0, a1, a2)) \
  F(void, mysql_close, (MYSQL *a0), (a0)) \
  F(int, mysql_close_cont, (MYSQL *a0, int a1), (a0, a1)) \
  F(int, mysql_close_start, (MYSQL *a0), (a0)) \
  F(unsigned int, mysql_errno, (MYSQL *a0), (a0)) \
  F(const char *, mysql_error, (MYSQL *a0), (a0)) \
  F(MYSQL_FIELD *, mysql_fetch_fields, (MYSQL_RES *a0), (a0)) \
  F(long unsigned int *, mysql_fetch_lengths, (MYSQL_RES *a0), (a0)) \
  F(MYSQL_ROW, mysql_fetch_row, (MYSQL_RES *a0), (a0)) \
  F(int, mysql_fetch_row_cont, (MYSQL_ROW *a0, MYSQL_RES *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_fetch_row_start, (MYSQL_ROW *a0, MYSQL_RES *a1), (a0, a1)) \
  F(unsigned int, mysql_field_count, (MYSQL *a0), (a0)) \
  F(void, mysql_free_result, (MYSQL_RES *a0), (a0)) \
  F(int, mysql_free_result_cont, (MYSQL_RES *a0, int a1), (a0, a1)) \
  F(int, mysql_free_result_start, (MYSQL_RES *a0), (a0)) \
  F(my_socket, mysql_get_socket, (MYSQL *a0), (a0)) \
  F(const char *, mysql_get_ssl_cipher, (MYSQL *a0), (a0)) \
  F(unsigned int, mysql_get_timeout_value_ms, (const MYSQL *a0), (a0)) \
  F(MYSQL *, mysql_init, (MYSQL *a0), (a0)) \
  F(my_bool, mysql_more_results, (MYSQL *a0), (a0)) \
  F(int, mysql_next_result_cont, (int *a0, MYSQL *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_next_result_start, (int *a0, MYSQL *a1), (a0, a1)) \
  F(unsigned int, mysql_num_fields, (MYSQL_RES *a0), (a0)) \
  F(int, mysql_options, (MYSQL *a0, enum mysql_option a1, const void *a2), (a0, a1, a2)) \
  F(int, mysql_real_connect_cont, (MYSQL **a0, MYSQL *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_real_connect_start, (MYSQL **a0, MYSQL *a1, const char *a2, const char *a3, const char *a4, const char *a5, unsigned int a6, const char *a7, long unsigned int a8), (a0, a1, a2, a3, a4, a5, a6, a7, a8)) \
  F(int, mysql_real_query_cont, (int *a0, MYSQL *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_real_query_start, (int *a0, MYSQL *a1, const char *a2, long unsigned int a3), (a0, a1, a2, a3)) \
  F(const char *, mysql_sqlstate, (MYSQL *a0), (a0)) \
  F(int, mysql_ssl_set, (MYSQL *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5), (a0, a1, a2, a3, a4, a5)) \
  F(my_bool, mysql_stmt_bind_param, (MYSQL_STMT *a0, MYSQL_BIND *a1), (a0, a1)) \
  F(my_bool, mysql_stmt_bind_result, (MYSQL_STMT *a0, MYSQL_BIND *a1), (a0, a1)) \
  F(int, mysql_stmt_close_cont, (my_bool *a0, MYSQL_STMT *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_stmt_close_start, (my_bool *a0, MYSQL_STMT *a1), (a0, a1)) \
  F(int, mysql_stmt_execute_cont, (int *a0, MYSQL_STMT *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_stmt_execute_start, (int *a0, MYSQL_STMT *a1), (a0, a1)) \
  F(int, mysql_stmt_fetch, (MYSQL_STMT *a0), (a0)) \
  F(int, mysql_stmt_fetch_column, (MYSQL_STMT *a0, MYSQL_BIND *a1, unsigned int a2, long unsigned int a3), (a0, a1, a2, a3)) \
  F(unsigned int, mysql_stmt_field_count, (MYSQL_STMT *a0), (a0)) \
  F(MYSQL_STMT *, mysql_stmt_init, (MYSQL *a0), (a0)) \
  F(long unsigned int, mysql_stmt_param_count, (MYSQL_STMT *a0), (a0)) \
  F(int, mysql_stmt_prepare_cont, (int *a0, MYSQL_STMT *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_stmt_prepare_start, (int *a0, MYSQL_STMT *a1, const char *a2, long unsigned int a3), (a0, a1, a2, a3)) \
  F(MYSQL_RES *, mysql_stmt_result_metadata, (MYSQL_STMT *a0), (a0)) \
  F(const char *, mysql_stmt_sqlstate, (MYSQL_STMT *a0), (a0)) \
  F(int, mysql_stmt_store_result_cont, (int *a0, MYSQL_STMT *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_stmt_store_result_start, (int *a0, MYSQL_STMT *a1), (a0, a1)) \
  F(int, mysql_store_result_cont, (MYSQL_RES **a0, MYSQL *a1, int a2), (a0, a1, a2)) \
  F(int, mysql_store_result_start, (MYSQL_RES **a0, MYSQL *a1), (a0, a1)) \
  F(MYSQL_RES *, mysql_use_result, (MYSQL *a0), (a0))
// clang-format on

QUARVEL_LAZY_LIBRARY("libmariadb.so.3", QUARVEL_LIBMARIADB_FUNCTIONS)

void quarvel::engines::mysql::load_client() { lazy_library().function(0); }
