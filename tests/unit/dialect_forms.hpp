#pragma once
// The tables of src/dialects/forms: for each engine, what its CREATE TABLE,
// CREATE INDEX and ALTER TABLE can say, one small script per form, and
// whether a read carries it in the schema model or lists it as not carried.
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
  }
  return out;
}

// A read of one form's script: a form the model carries leaves nothing in
// notCarried; a reported one stands there with its text.
inline void expect_form_read(const DialectForm& f, const nlohmann::json& schema) {
  const nlohmann::json list = schema.value("notCarried", nlohmann::json::array());
  if (!f.reported) {
    EXPECT_EQ(list, nlohmann::json::array()) << f.form;
    return;
  }
  bool listed = false;
  for (const auto& entry : list) listed = listed || entry.value("what", "") == *f.reported;
  EXPECT_TRUE(listed) << f.form << " is not listed as " << *f.reported << ": " << list.dump();
}

}  // namespace quarvel::testing
