#pragma once
// The tables of src/dialects/forms: for each engine, what its CREATE TABLE,
// CREATE INDEX and ALTER TABLE can say, one small script per form, and
// whether a read carries it in the schema model or lists it as not carried.
// The page's walk on the real servers reads the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::testing {

struct DialectForm {
  std::string form;
  std::string sql;
  std::optional<std::string> reported;  // the text the read lists; none when it carries the form
  // The read does not yet do what the row says, for this reason: it must still fail.
  std::optional<std::string> read_fails;
};

// `engine`: "postgres", "mysql" or "sqlite".
inline std::vector<DialectForm> dialect_forms(const std::string& engine) {
  // tests/fixtures, two levels below the source tree.
  const auto root = std::filesystem::path(QUARVEL_TEST_FIXTURES).parent_path().parent_path();
  std::ifstream in(root / "src" / "dialects" / "forms" / (engine + ".json"));
  nlohmann::json table = nlohmann::json::parse(in);
  std::vector<DialectForm> out;
  for (const auto& row : table.at("forms")) {
    DialectForm& f = out.emplace_back();
    f.form = row.at("form").get<std::string>();
    f.sql = row.at("sql").get<std::string>();
    if (row.contains("reported")) f.reported = row.at("reported").get<std::string>();
    if (row.contains("fails") && row.at("fails").contains("read"))
      f.read_fails = row.at("fails").at("read").get<std::string>();
  }
  return out;
}

// A read of one form's script: a form the model carries leaves nothing in
// notCarried; a reported one stands there with its text. A row whose read is
// known to fail must still fail, so that a mended one comes off its list.
inline void expect_form_read(const DialectForm& f, const nlohmann::json& schema) {
  const nlohmann::json list = schema.value("notCarried", nlohmann::json::array());
  bool as_said = list.empty();
  if (f.reported) {
    as_said = false;
    for (const auto& entry : list) as_said = as_said || entry.value("what", "") == *f.reported;
  }
  if (f.read_fails) {
    EXPECT_FALSE(as_said) << f.form
                          << " reads as its row says; take its known failure off: " << *f.read_fails;
    return;
  }
  EXPECT_TRUE(as_said) << f.form << (f.reported ? " is not listed as " + *f.reported : " is listed") << ": "
                       << list.dump();
}

}  // namespace quarvel::testing
