#ifndef QUARVEL_ENGINES_SQLITE_SCHEMA_OBJECTS_H
#define QUARVEL_ENGINES_SQLITE_SCHEMA_OBJECTS_H
/* The tables, indexes and foreign keys of the schema a connection holds in
 * memory, read from the objects SQLite built when it loaded the schema, with
 * the values PRAGMA table_xinfo, index_list, index_xinfo and
 * foreign_key_list give for them. Built into the SQLite library itself
 * (library.c), which keeps those objects to itself.
 *
 * Everything here is read between quarvel_sqlite_schema_hold and
 * quarvel_sqlite_schema_release, on the thread that holds the connection,
 * and no statement may run in between: a statement may load the schema
 * again, and the pointers given out here point into it. */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlite3 sqlite3;

struct quarvel_sqlite_column {
  const char* name;
  const char* type; /* as declared; "" when none */
  const char* default_text; /* as written; NULL when none or generated */
  int cid;
  int not_null;
  int pk;     /* position in the primary key, from 1; 0 outside it */
  int hidden; /* 0, 2 a virtual generated column, 3 a stored one */
};

struct quarvel_sqlite_index {
  const char* name;
  const char* origin; /* "c", "u" or "pk" */
  int unique;
  int partial;
};

struct quarvel_sqlite_index_key {
  const char* name;      /* NULL for an expression or the rowid */
  const char* collation; /* NULL when none */
  int seqno;
  int cid; /* -1 the rowid, -2 an expression */
  int descending;
  int key; /* 0 for the columns an index carries beyond its key */
};

struct quarvel_sqlite_foreign_key_column {
  const char* table; /* the table it refers to */
  const char* from;
  const char* to; /* NULL where the key names no column */
  const char* on_update;
  const char* on_delete;
};

/* Holds the connection's mutex. Returns 1 when its schema is loaded and kept
 * in UTF-8, so that what is read here is what the pragmas would give; 0 when
 * the pragmas must be asked instead. Release it either way. */
int quarvel_sqlite_schema_hold(sqlite3* db);
void quarvel_sqlite_schema_release(sqlite3* db);

/* The table the pragmas find under this name, when it is an ordinary table:
 * NULL for none, a view or a virtual table, whose columns only the pragmas
 * read. */
const void* quarvel_sqlite_table(sqlite3* db, const char* name);
/* How many columns the table has, hidden ones included. */
int quarvel_sqlite_column_count(const void* table);
/* Column i of the table; 0 past the last. */
int quarvel_sqlite_read_column(const void* table, int i, struct quarvel_sqlite_column* out);
/* The table's indexes in the pragma's order: the first after `after`, or the
 * first when `after` is NULL; NULL past the last. */
const void* quarvel_sqlite_next_index(const void* table, const void* after);
void quarvel_sqlite_read_index(const void* index, struct quarvel_sqlite_index* out);
/* The index index_xinfo finds under this name (for a WITHOUT ROWID table's
 * name, its primary key); NULL for none. */
const void* quarvel_sqlite_index_named(sqlite3* db, const char* name);
/* The index index_xinfo finds under the name of this one, which is this
 * one itself unless the TEMP schema has indexes: its name is then looked up
 * as the pragma looks it up. */
const void* quarvel_sqlite_index_as_named(sqlite3* db, const void* index);
/* Column i of the index, key columns first; 0 past the last. */
int quarvel_sqlite_read_index_key(const void* index, int i, struct quarvel_sqlite_index_key* out);
/* The table's foreign keys in the pragma's order, as for the indexes. */
const void* quarvel_sqlite_next_foreign_key(const void* table, const void* after);
/* Column j of a foreign key of the table; 0 past the last. */
int quarvel_sqlite_read_foreign_key_column(const void* table, const void* key, int j,
                                      struct quarvel_sqlite_foreign_key_column* out);

#ifdef __cplusplus
}
#endif

#endif
