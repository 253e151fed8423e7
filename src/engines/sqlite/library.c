/* The SQLite library, built with the read of its in-memory schema that
 * schema_objects.h declares. That read needs SQLite's own objects, which only
 * code inside the amalgamation sees. Each function gives what the pragma it
 * stands for computes, from the same fields: a schema of thousands of tables
 * took thousands of PRAGMA statements, each parsed, compiled and run. */
#include "sqlite3.c"

#include "engines/sqlite/schema_load.h"
#include "engines/sqlite/schema_objects.h"

int quarvel_sqlite_schema_hold(sqlite3* db) {
  sqlite3_mutex_enter(db->mutex);
  sqlite3BtreeEnterAll(db);
  /* In another encoding the pragmas' texts pass through it and back. */
  return db->nDb >= 2 && DbHasProperty(db, 0, DB_SchemaLoaded) && ENC(db) == SQLITE_UTF8;
}

void quarvel_sqlite_schema_release(sqlite3* db) {
  sqlite3BtreeLeaveAll(db);
  sqlite3_mutex_leave(db->mutex);
}

const void* quarvel_sqlite_table(sqlite3* db, const char* name) {
  /* No schema named: TEMP first, then main, as the pragmas look. */
  Table* table = sqlite3FindTable(db, name, 0);
  return table && IsOrdinaryTable(table) ? table : 0;
}

int quarvel_sqlite_column_count(const void* t) { return ((const Table*)t)->nCol; }

/* PRAGMA table_xinfo */
int quarvel_sqlite_read_column(const void* t, int i, struct quarvel_sqlite_column* out) {
  Table* table = (Table*)t;
  Column* column;
  Index* pk;
  const Expr* default_expr;
  int hidden = 0, k;
  if (i < 0 || i >= table->nCol) return 0;
  column = &table->aCol[i];
  if (column->colFlags & COLFLAG_NOINSERT) {
    if (column->colFlags & COLFLAG_VIRTUAL) {
      hidden = 2;
    } else if (column->colFlags & COLFLAG_STORED) {
      hidden = 3;
    } else {
      hidden = 1;
    }
  }
  pk = sqlite3PrimaryKeyIndex(table);
  if ((column->colFlags & COLFLAG_PRIMKEY) == 0) {
    k = 0;
  } else if (pk == 0) {
    k = 1;
  } else {
    for (k = 1; k <= table->nCol && pk->aiColumn[k - 1] != i; k++) {
    }
  }
  default_expr = sqlite3ColumnExpr(table, column);
  out->cid = i;
  out->name = column->zCnName;
  out->type = sqlite3ColumnType(column, "");
  out->not_null = column->notNull ? 1 : 0;
  out->default_text = (hidden >= 2 || default_expr == 0) ? 0 : default_expr->u.zToken;
  out->pk = k;
  out->hidden = hidden;
  return 1;
}

/* PRAGMA index_list */
const void* quarvel_sqlite_next_index(const void* t, const void* after) {
  return after ? ((const Index*)after)->pNext : ((const Table*)t)->pIndex;
}

void quarvel_sqlite_read_index(const void* i, struct quarvel_sqlite_index* out) {
  static const char* const origins[] = {"c", "u", "pk"};
  const Index* index = (const Index*)i;
  out->name = index->zName;
  out->unique = IsUniqueIndex(index);
  out->origin = index->idxType < 3 ? origins[index->idxType] : "pk";
  out->partial = index->pPartIdxWhere != 0;
}

/* PRAGMA index_xinfo */
const void* quarvel_sqlite_index_named(sqlite3* db, const char* name) {
  Index* index = sqlite3FindIndex(db, name, 0);
  if (index == 0) {
    Table* table = sqlite3FindTable(db, name, 0);
    if (table && !HasRowid(table)) index = sqlite3PrimaryKeyIndex(table);
  }
  return index;
}

const void* quarvel_sqlite_index_as_named(sqlite3* db, const void* index) {
  /* Only an index of the TEMP schema can stand in front of it under its name. */
  if (sqliteHashFirst(&db->aDb[1].pSchema->idxHash) == 0) return index;
  return quarvel_sqlite_index_named(db, ((const Index*)index)->zName);
}

int quarvel_sqlite_read_index_key(const void* i, int n, struct quarvel_sqlite_index_key* out) {
  const Index* index = (const Index*)i;
  i16 cid;
  if (n < 0 || n >= index->nColumn) return 0;
  cid = index->aiColumn[n];
  out->seqno = n;
  out->cid = cid;
  out->name = cid < 0 ? 0 : index->pTable->aCol[cid].zCnName;
  out->descending = index->aSortOrder[n];
  out->collation = index->azColl[n];
  out->key = n < index->nKeyCol;
  return 1;
}

/* PRAGMA foreign_key_list */
const void* quarvel_sqlite_next_foreign_key(const void* t, const void* after) {
  return after ? ((const FKey*)after)->pNextFrom : ((const Table*)t)->u.tab.pFKey;
}

int quarvel_sqlite_read_foreign_key_column(const void* t, const void* k, int j,
                                      struct quarvel_sqlite_foreign_key_column* out) {
  const Table* table = (const Table*)t;
  const FKey* key = (const FKey*)k;
  if (j < 0 || j >= key->nCol) return 0;
  out->table = key->zTo;
  out->from = table->aCol[key->aCol[j].iFrom].zCnName;
  out->to = key->aCol[j].zCol;
  out->on_update = actionName(key->aAction[1]);
  out->on_delete = actionName(key->aAction[0]);
  return 1;
}

/* The schema load's halves (schema_load.h), each the part of sqlite3InitOne
 * it stands for. */

/* Whether the TEMP schema holds anything but its own catalog table. */
static int quarvel_temp_objects(sqlite3* db) {
  Schema* temp = db->aDb[1].pSchema;
  HashElem* e;
  if (!temp) return 0;
  if (sqliteHashFirst(&temp->idxHash) || sqliteHashFirst(&temp->trigHash)) return 1;
  for (e = sqliteHashFirst(&temp->tblHash); e; e = sqliteHashNext(e)) {
    Table* table = (Table*)sqliteHashData(e);
    if (sqlite3StrICmp(table->zName, LEGACY_TEMP_SCHEMA_TABLE) != 0) return 1;
  }
  return 0;
}

/* Steps through the catalog's rows, handing each to `row`; SQLITE_MISUSE
 * where a value is not of the type the reading of the catalog takes (texts,
 * an integer root page, a text or NULL statement), which the load's own
 * reading would read differently. */
static int quarvel_read_schema_rows(sqlite3* db, quarvel_sqlite_schema_row row, void* context) {
  static const int kText = 1 << SQLITE_TEXT, kInteger = 1 << SQLITE_INTEGER, kNull = 1 << SQLITE_NULL;
  static const int kTypes[5] = {kText, kText, kText, kInteger, kText | kNull};
  sqlite3_stmt* st = 0;
  sqlite3_xauth auth = db->xAuth;
  char* values[5];
  int rc, i;
  db->xAuth = 0;
  rc = sqlite3_prepare_v2(db, "SELECT type,name,tbl_name,rootpage,sql FROM\"main\"." LEGACY_SCHEMA_TABLE " ORDER BY rowid", -1, &st, 0);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    for (i = 0; i < 5 && rc == SQLITE_OK; ++i) {
      if (!(kTypes[i] & (1 << sqlite3_column_type(st, i)))) rc = SQLITE_MISUSE;
      values[i] = (char*)sqlite3_column_text(st, i);
    }
    if (rc == SQLITE_OK && row(context, 5, values, 0)) rc = SQLITE_ABORT;
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(st);
  db->xAuth = auth;
  return rc;
}

int quarvel_sqlite_schema_rows(sqlite3* db, quarvel_sqlite_schema_row row, void* context,
                               struct quarvel_sqlite_schema_file* file) {
  Db* main_db;
  const char* schema_table[6];
  char* error = 0;
  InitData init;
  u32 encoding = 0, file_format = 0;
  int rc = SQLITE_OK;
  int encoding_fixed;
  sqlite3_mutex_enter(db->mutex);
  main_db = &db->aDb[0];
  if (db->autoCommit || db->init.busy || db->nDb < 2 || !main_db->pBt || !main_db->pSchema ||
      DbHasProperty(db, 0, DB_SchemaLoaded) || quarvel_temp_objects(db)) {
    sqlite3_mutex_leave(db->mutex);
    return 0;
  }
  sqlite3BtreeEnterAll(db);
  /* The file's settings first, in the transaction's read: a text in another
   * encoding would be read as UTF-8 before the load fixed it. */
  if (sqlite3BtreeTxnState(main_db->pBt) == SQLITE_TXN_NONE) rc = sqlite3BtreeBeginTrans(main_db->pBt, 0, 0);
  if (rc == SQLITE_OK) {
    sqlite3BtreeGetMeta(main_db->pBt, BTREE_TEXT_ENCODING, &encoding);
    sqlite3BtreeGetMeta(main_db->pBt, BTREE_FILE_FORMAT, &file_format);
    if ((encoding & 3) > SQLITE_UTF8 || file_format > SQLITE_MAX_FILE_FORMAT) rc = SQLITE_MISUSE;
  }
  if (rc == SQLITE_OK) {
    file->file_format = file_format ? (int)file_format : 1;
    file->max_page = sqlite3BtreeLastPage(main_db->pBt);
    /* The catalog table's own definition, which the load makes first, then
     * its rows, read while the load is marked busy, as the load reads them. */
    encoding_fixed = db->mDbFlags & DBFLAG_EncodingFixed;
    db->init.busy = 1;
    schema_table[0] = "table";
    schema_table[1] = schema_table[2] = LEGACY_SCHEMA_TABLE;
    schema_table[3] = "1";
    schema_table[4] = "CREATE TABLE x(type text,name text,tbl_name text,rootpage int,sql text)";
    schema_table[5] = 0;
    memset(&init, 0, sizeof(init));
    init.db = db;
    init.pzErrMsg = &error;
    sqlite3InitCallback(&init, 5, (char**)schema_table, 0);
    db->mDbFlags = (db->mDbFlags & ~DBFLAG_EncodingFixed) | encoding_fixed;
    rc = init.rc;
    if (rc == SQLITE_OK) rc = quarvel_read_schema_rows(db, row, context);
    db->init.busy = 0;
    /* Leaves the schema as it found it, unloaded. */
    sqlite3ResetOneSchema(db, 0);
    sqlite3DbFree(db, error);
  }
  sqlite3BtreeLeaveAll(db);
  sqlite3_mutex_leave(db->mutex);
  return rc == SQLITE_OK;
}

sqlite3* quarvel_sqlite_open_schema_copy(void) {
  sqlite3* db = 0;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, 0) == SQLITE_OK) return db;
  sqlite3_close(db);
  return 0;
}

void quarvel_sqlite_close_schema_copy(sqlite3* db) { sqlite3_close(db); }

int quarvel_sqlite_parse_schema_rows(sqlite3* db, const char* const* rows, int count,
                                     const struct quarvel_sqlite_schema_file* file) {
  char* error = 0;
  InitData init;
  int i, rc;
  sqlite3_mutex_enter(db->mutex);
  sqlite3BtreeEnterAll(db);
  rc = sqlite3Init(db, &error);
  if (rc == SQLITE_OK) {
    db->aDb[0].pSchema->file_format = (u8)file->file_format;
    if (file->file_format >= 4) db->flags &= ~(u64)SQLITE_LegacyFileFmt;
    memset(&init, 0, sizeof(init));
    init.db = db;
    init.pzErrMsg = &error;
    init.mxPage = file->max_page;
    db->init.busy = 1;
    for (i = 0; i < count && init.rc == SQLITE_OK; ++i) sqlite3InitCallback(&init, 5, (char**)(rows + 5 * i), 0);
    db->init.busy = 0;
    rc = db->mallocFailed ? SQLITE_NOMEM : init.rc;
  }
  sqlite3DbFree(db, error);
  sqlite3BtreeLeaveAll(db);
  sqlite3_mutex_leave(db->mutex);
  return rc == SQLITE_OK;
}
