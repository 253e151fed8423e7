#ifndef QUARVEL_ENGINES_SQLITE_SCHEMA_LOAD_H
#define QUARVEL_ENGINES_SQLITE_SCHEMA_LOAD_H
/* SQLite's load of a schema in two halves, so that the parsing half can be
 * shared among threads: SQLite parses every CREATE text of a database the
 * first time a statement needs its schema, on one thread, and a schema of
 * thousands of tables takes most of its reading in that parse. The rows come
 * from the file's own connection; each thread parses its share of them into
 * a connection of its own, an empty in-memory one, with SQLite's own parser
 * and the file's settings, as the load would. Built into the SQLite library
 * itself (library.c), where the load's parts are. */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlite3 sqlite3;

/* What the parse takes from the file besides the rows. */
struct quarvel_sqlite_schema_file {
  int file_format;       /* the schema format number, 1 to 4 */
  unsigned int max_page; /* the file's page count, which a root page is checked against */
};

/* Called for each row of sqlite_schema in rowid order with its five columns
 * (type, name, tbl_name, rootpage, sql; NULL where NULL); nonzero stops. */
typedef int (*quarvel_sqlite_schema_row)(void* context, int count, char** values, char** names);

/* The rows of the main database's sqlite_schema, read as the schema load
 * reads them, and the file's settings, without parsing them: the connection's
 * schema stays unloaded, and the next statement that needs it loads it as
 * ever. Runs inside the caller's open transaction, whose read it shares.
 * Returns 1; or 0 where the split cannot stand for the load (no transaction
 * is open, the schema is loaded already, the TEMP schema holds objects, which
 * the pragmas would find first, the file's text is not UTF-8, a value is not
 * of the type the catalog's reading takes) or the read failed, which the
 * load then meets again and reports. */
int quarvel_sqlite_schema_rows(sqlite3* db, quarvel_sqlite_schema_row row, void* context,
                               struct quarvel_sqlite_schema_file* file);

/* A connection to an empty in-memory database, for one thread, to parse rows
 * into; NULL where none could be opened. */
sqlite3* quarvel_sqlite_open_schema_copy(void);
void quarvel_sqlite_close_schema_copy(sqlite3* db);

/* Parses `count` rows (five values each, as quarvel_sqlite_schema_rows gave
 * them, in their order) into the main schema of `db`, a schema copy that has
 * run nothing else, as the schema load parses them. Tables and their indexes
 * only: the rows of a table come before those of its indexes. Returns 1, or
 * 0 where a row could not be parsed, as the load would have failed on it. */
int quarvel_sqlite_parse_schema_rows(sqlite3* db, const char* const* rows, int count,
                                     const struct quarvel_sqlite_schema_file* file);

#ifdef __cplusplus
}
#endif

#endif
