#include "introspect/read.hpp"

#include <chrono>
#include <functional>
#include <optional>

#include "base/left_to_exit.hpp"
#include "connections/session.hpp"
#include "engines/postgres/pipeline.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "introspect/mysql.hpp"
#include "introspect/postgres.hpp"
#include "introspect/sqlite.hpp"

namespace quarvel::introspect {

namespace {

// A network wait limit for each catalog query, so that a dead route cannot
// hold a read forever; PostgreSQL read-only sessions also stop each statement
// after 10 seconds on the server.
constexpr auto kQueryWaitLimit = std::chrono::seconds(60);

template <class Session>
Query query_of(Session& session) {
  return [&session](std::string_view sql, const std::vector<Cell>& params) {
    try {
      return session.query_params(sql, params, Bound::within(kQueryWaitLimit));
    } catch (const Interrupted&) {
      throw Error::timeout("Database query timed out");
    }
  };
}

}  // namespace

Schema inspect(connections::DbConnection& session, const std::vector<std::string>& schemas) {
  switch (session.kind()) {
    case connections::Kind::Postgres: {
      return postgres::read(
          [&](const std::vector<Request>& requests) {
            return engines::postgres::pipelined(session.pg(), requests, kQueryWaitLimit);
          },
          schemas, session.as_pg()->conn.server_version());
    }
    case connections::Kind::Mysql: {
      auto& s = *session.as_mysql();
      auto server =
          s.conn.flavor() == engines::mysql::Flavor::Mariadb ? mysql::Server::Mariadb : mysql::Server::Mysql;
      return mysql::read(query_of(s), server, schemas);
    }
    case connections::Kind::Sqlite:
      return sqlite::read(session.as_sqlite()->get(), schemas);
  }
  throw Error::db("Database operation failed");
}

namespace {

connections::DbConnection open_for_read(App& app, const std::string& profile_id) {
  // The session lives in this call on this thread alone.
  connections::SessionOptions options;
  options.one_thread = true;
  return connections::open_saved(app, profile_id, options);
}

}  // namespace

Schema read_saved(App& app, const std::string& profile_id, const std::vector<std::string>& schemas) {
  connections::DbConnection session = open_for_read(app, profile_id);
  return inspect(session, schemas);  // the session closes on every path
}

void register_commands(CommandTable& table) {
  table.add({"introspect", Executor::TaskPool, [](const Args& args, App& app) -> json {
               std::string profile_id = args.string("profileId");
               std::vector<std::string> schemas = args.required("schemas", shape::strings);
               std::optional<Schema> schema;
               std::string text;
               {
                 connections::DbConnection session = open_for_read(app, profile_id);
                 // SQLite's answer is written as its catalog is read, the
                 // same text without holding the whole model.
                 if (session.kind() == connections::Kind::Sqlite) {
                   text = sqlite::read_json(session.as_sqlite()->get(), schemas);
                   // Closing frees SQLite's whole schema piece by piece. The
                   // read's transaction has ended and its locks with it, so a
                   // process that ends with this call leaves the file to its
                   // exit; a network session still says goodbye and stops
                   // its route.
                   leave_to_exit(session);
                 } else {
                   schema = inspect(session, schemas);
                 }
               }  // the session closes on every path
               if (schema) {
                 // Ready JSON text: written once, keys in the model's order.
                 text = schema_json(*schema);
                 leave_to_exit(*schema);
               }
               return raw_json(std::move(text));
             }});
}

}  // namespace quarvel::introspect
