/* The SQLite library, built with the read of its in-memory schema that
 * schema_objects.h declares. That read needs SQLite's own objects, which only
 * code inside the amalgamation sees. Each function gives what the pragma it
 * stands for computes, from the same fields: a schema of thousands of tables
 * took thousands of PRAGMA statements, each parsed, compiled and run. */
#include "sqlite3.c"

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
