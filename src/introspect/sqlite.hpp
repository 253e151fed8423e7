#pragma once
// Reads the main database of an SQLite session: its catalog as SQLite keeps
// it (`Catalog`), and from it the schema model. The DDL import reads the
// database it built with the same catalog reader (introspect/sqlite_ddl).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialects/sqlite.hpp"
#include "introspect/schema.hpp"

typedef struct sqlite3 sqlite3;

namespace quarvel::introspect::sqlite {

// What the catalog says of one table, before either reader's rules.
struct CatalogColumn {
  std::string name;
  std::string type;  // as declared
  bool not_null = false;
  std::optional<std::string> default_text;  // as written
  std::int64_t pk = 0;                      // position in the primary key, from 1; 0 outside it
};

struct CatalogIndex {
  enum class Origin { Create, Unique, PrimaryKey };  // CREATE INDEX, a UNIQUE or a PRIMARY KEY constraint
  std::string name;
  Origin origin = Origin::Create;
  bool unique = false;
  // Its key parts in order; an expression as the index's text writes it,
  // a column with an order or a collation of its own as the key text of
  // dialects/sqlite.hpp.
  std::vector<IndexPart> parts;
  std::optional<std::string> where;  // a partial index's condition
};

struct CatalogForeignKey {
  std::int64_t id = 0;
  std::string table;  // the table it refers to
  std::vector<std::string> from;
  std::vector<std::optional<std::string>> to;  // none where the key names no column
  std::string on_delete, on_update;            // lower case
};

struct CatalogTrigger {
  std::string name;
  std::string sql;  // its CREATE TRIGGER text
};

struct CatalogTable {
  std::string name;
  std::string sql;                              // its CREATE TABLE text
  std::vector<CatalogColumn> columns;           // in order, without virtual tables' hidden ones
  std::vector<CatalogIndex> indexes;            // by name
  std::vector<CatalogForeignKey> foreign_keys;  // by id
  // What only its CREATE TABLE text says, which the model has no place for.
  dialects::sqlite::TableText text;
  // Its triggers, by name: SQLite drops them with the table.
  std::vector<CatalogTrigger> triggers;
};

// What neither reader carries of a table, under its id (its name): what its
// CREATE TABLE text says beyond the model, partial indexes' conditions and
// its triggers.
void list_unheld(const CatalogTable& source, std::vector<NotCarried>& not_carried);

// Reads what the pragmas table_xinfo, index_list, index_xinfo and
// foreign_key_list list, from the schema SQLite holds in memory
// (engines/sqlite/schema_objects.h), or through the PRAGMA statements, one per
// table or index, where only they can tell (a virtual table's columns) or when
// asked to. Every failure throws engines::sqlite::SqliteFailure, or Error (Db)
// for an index text it cannot split.
// A connection of one reading thread's own, an empty in-memory database into
// which it parses the tables it reads apart (Catalog::read_apart).
class SchemaCopy {
 public:
  SchemaCopy();
  ~SchemaCopy();
  SchemaCopy(const SchemaCopy&) = delete;
  SchemaCopy& operator=(const SchemaCopy&) = delete;
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Thrown where tables cannot be read apart after all; the reading then
// reads them from the connection's own schema.
struct NotApart {};

class Catalog {
 public:
  enum class Source { Memory, Pragmas };
  explicit Catalog(sqlite3* db, Source source = Source::Memory);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The main database's tables by name, with their CREATE texts; SQLite's own
  // left out.
  std::vector<std::pair<std::string, std::string>> tables();
  CatalogTable table(std::string name, std::string sql);
  // Those of `texts` (tables() gives them), read in turn; their names and
  // texts are moved from. Read from `copy` where given, which they were
  // parsed into (parse_apart); from the connection, one thread at a time,
  // where not.
  std::vector<CatalogTable> tables(std::span<std::pair<std::string, std::string>> texts,
                                   SchemaCopy* copy = nullptr);

  // SQLite parses every CREATE text of a database, on one thread, when a
  // statement first needs its schema; for a large schema that is most of the
  // read. Before anything else is read, this reads the catalog's rows
  // without that parse, so that each thread can parse the tables it reads
  // into a SchemaCopy of its own with SQLite's own parser (parse_apart).
  // False, having read nothing, where the schema cannot be split so: the
  // connection has loaded it already, holds TEMP objects, its text is not
  // UTF-8, or it has virtual tables. Needs an open transaction.
  bool read_apart();
  // Reads on from the connection's own schema, as where read_apart was never
  // called: where a table could not be parsed apart after all.
  void read_whole();
  void parse_apart(SchemaCopy& copy, std::span<const std::pair<std::string, std::string>> texts);
  // Everything else in the catalog (views, triggers on them, SQLite's own
  // tables), whose parse the load would refuse as it refuses a table's.
  // `tables` as tables() listed them. Throws NotApart.
  void parse_rest_apart(std::span<const std::pair<std::string, std::string>> tables);
  // The views by name, each with the triggers on it, as not carried: "VIEW v"
  // and "TRIGGER t" under the view's name, each with its CREATE text, which a
  // table's rebuild drops and makes again.
  std::vector<NotCarried> views();
  // The columns of a table's primary key in order; none when it has none or
  // does not exist.
  std::vector<std::string> primary_key(const std::string& table);

 private:
  struct Reading;
  std::unique_ptr<Reading> reading_;
};

// A column's default as SQLite keeps its text, typed by the engine's rule
// (dialects/sqlite.hpp): the live read and the DDL import agree through it.
DefaultValue default_value(std::string_view stored);

// How a read of many tables spreads over threads (Catalog::read_apart): the
// number of threads (0: as many as the machine has, up to four) and the
// fewest tables that are parsed apart. The answer is the same either way;
// tests choose.
struct Spread {
  unsigned threads = 0;
  std::size_t apart_from = 128;
};

// Reads only when `schemas` names "main"; anything else gives an empty schema.
// Throws quarvel::Error.
Schema read(sqlite3* db, const std::vector<std::string>& schemas, const Spread& spread = {});
// schema_json of read(db, schemas), written table by table as the catalog is
// read: the whole model is never held, so a large schema is answered in
// about half the memory, which a one-call process pays for page by page.
std::string read_json(sqlite3* db, const std::vector<std::string>& schemas, const Spread& spread = {});

// The key items of a CREATE INDEX text, each trimmed, in order; quotes and
// comments are stepped over. Throws Error (Db) "Cannot parse SQLite index
// definition".
std::vector<std::string> index_expressions(std::string_view create_index);

}  // namespace quarvel::introspect::sqlite
