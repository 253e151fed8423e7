#include "engines/mysql/fetch.hpp"

#include <errmsg.h>

#include "engines/mysql/io.hpp"
#include "engines/mysql/values.hpp"

namespace quarvel::engines::mysql {

namespace {

DriverError driver_error(MYSQL* m) {
  unsigned code = mysql_errno(m);
  // Error numbers from 2000 are the client library's own.
  return {code != 0 && code < CR_MIN_ERROR, mysql_sqlstate(m), mysql_error(m), code};
}

}  // namespace

QueryResult fetch(Connection& my, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound) {
  MYSQL* m = my.get();
  QueryResult result;
  if (describe) {
    try {
      Statement st(m, sql, bound);
      if (MYSQL_RES* meta = mysql_stmt_result_metadata(st.get())) {
        unsigned n = mysql_num_fields(meta);
        MYSQL_FIELD* f = mysql_fetch_fields(meta);
        for (unsigned i = 0; i < n; ++i)
          result.columns.push_back({std::string(f[i].name, f[i].name_length),
                                    type_name(f[i].type, f[i].length, f[i].flags, f[i].charsetnr)});
        mysql_free_result(meta);
      }
    } catch (const Interrupted&) {
      my.cut_short();  // a statement half prepared or half closed
      throw;
    }
  }

  result.start_rows();
  int err = 0;
  int status = mysql_real_query_start(&err, m, sql.data(), static_cast<unsigned long>(sql.size()));
  // A statement cut short while the server runs it is waited for again when
  // the session closes, once the server has stopped it.
  int pending = 0;
  try {
    drive(
        m, status, [&](int ready) { return mysql_real_query_cont(&err, m, ready); }, bound, &pending);
  } catch (const Interrupted&) {
    my.cut_short(pending, [m](int ready) {
      int ignored = 0;
      return mysql_real_query_cont(&ignored, m, ready);
    });
    throw;
  }
  if (err) throw query_error(driver_error(m));
  MYSQL_RES* res = mysql_use_result(m);
  if (!res) {
    if (mysql_field_count(m) == 0) return result;
    throw query_error(driver_error(m));
  }
  // A result left unread stays with the connection until its socket is
  // gone: freeing it now would read every remaining row.
  struct Holder {
    Connection& my;
    MYSQL_RES* res;
    bool finished = false;
    ~Holder() {
      if (finished)
        mysql_free_result(res);
      else
        my.keep_unread(res);
    }
  } holder{my, res};

  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* f = mysql_fetch_fields(res);
  std::vector<bool> binary;
  std::vector<ValueRule> rules;
  for (unsigned i = 0; i < n; ++i) {
    std::string type = type_name(f[i].type, f[i].length, f[i].flags, f[i].charsetnr);
    binary.push_back(binary_type(type));
    rules.push_back(value_rule(type));
  }
  std::uint64_t kept = 0;
  for (;;) {
    MYSQL_ROW row = nullptr;
    status = mysql_fetch_row_start(&row, res);
    try {
      drive(
          m, status, [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); }, bound, &pending);
    } catch (const Interrupted&) {
      my.cut_short(pending, [res](int ready) {
        MYSQL_ROW ignored = nullptr;
        return mysql_fetch_row_cont(&ignored, res, ready);
      });
      throw;
    }
    if (!row) {
      if (mysql_errno(m)) throw query_error(driver_error(m));
      holder.finished = true;
      return result;
    }
    bound.check();
    if (kept == limit) {
      result.truncated = true;
      early_stop.store(true);
      return result;
    }
    unsigned long* lengths = mysql_fetch_lengths(res);
    result.begin_row();
    for (unsigned i = 0; i < n; ++i) {
      if (i) result.text += ',';
      append_value(result.text, row[i], lengths[i], binary[i], rules[i]);
    }
    result.end_row(limit);
    ++kept;
  }
}

}  // namespace quarvel::engines::mysql
