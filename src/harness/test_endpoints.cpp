/*
 * Reads test-only environment variables and installs their overrides before the program runs. A
 * positive query deadline in milliseconds goes straight to the query layer. The endpoint variables
 * are gathered into one TestOverride, with the fetch and provider lists parsed by pairs, and
 * handed over in a single call. Any refusal is printed on stderr under the program's name and
 * returns false.
 */
#include "harness/test_endpoints.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "ai/endpoints.hpp"
#include "query/frame.hpp"

namespace quarvel::test_endpoints {

namespace {

// "a<sep>1,b<sep>2" -> [(a, 1), (b, 2)]; the last separator splits, so IPv6 hosts pass.
std::vector<std::pair<std::string, int>> pairs(const char* text, char separator) {
  std::vector<std::pair<std::string, int>> out;
  std::string list = text ? text : "";
  // An unset or empty list yields no pairs, and an item without the separator is skipped.
  for (std::size_t start = 0; start < list.size();) {
    auto end = list.find(',', start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? list.size() : end + 1;
    auto at = item.rfind(separator);
    if (at == std::string::npos) continue;
    // "::1:8080" splits at its last colon into ("::1", 8080). A missing or non-numeric number
    // after the separator becomes 0 through atoi.
    out.emplace_back(item.substr(0, at), std::atoi(item.c_str() + at + 1));
  }
  return out;
}

}  // namespace

bool install_from_environment(const char* program) {
  if (const char* deadline = std::getenv("QUARVEL_TEST_QUERY_DEADLINE_MS"); deadline && *deadline) {
    long ms = std::atol(deadline);
    // atol gives 0 for text that is not a number, so such text is refused just like a negative
    // value.
    if (ms <= 0) {
      std::cerr << program << ": the test query deadline was refused: " << deadline << "\n";
      return false;
    }
    query::set_query_deadline_for_tests(std::chrono::milliseconds(ms));
  }
  const char* pelk = std::getenv("QUARVEL_TEST_PELK_ORIGIN");
  const char* hosts = std::getenv("QUARVEL_TEST_FETCH_HOSTS");
  const char* providers = std::getenv("QUARVEL_TEST_PROVIDERS");
  const char* ca = std::getenv("QUARVEL_TEST_CA_FILE");
  // With none of these variables set, no override is installed at all.
  if (!pelk && !hosts && !providers && !ca) return true;
  ai::endpoints::TestOverride value;
  if (pelk) value.pelk_origin = pelk;
  if (ca) value.ca_file = ca;
  value.fetch = pairs(hosts, ':');
  value.providers = pairs(providers, '=');
  try {
    ai::endpoints::set_test_override(std::move(value));
  } catch (const std::exception& e) {
    std::cerr << program << ": the test endpoints were refused: " << e.what() << "\n";
    return false;
  }
  return true;
}

}  // namespace quarvel::test_endpoints
