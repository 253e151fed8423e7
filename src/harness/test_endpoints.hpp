#pragma once
// Test harnesses only (quarvel-invoke and the end-to-end build of the app):
// loopback servers stand in for the judgement service and the AI providers.
//   QUARVEL_TEST_PELK_ORIGIN  "https://127.0.0.1:PORT"
//   QUARVEL_TEST_FETCH_HOSTS  "127.0.0.1:PORT,..."   extra hosts the fetch proxy admits
//   QUARVEL_TEST_PROVIDERS    "api.anthropic.com=PORT,..."   provider hosts served on loopback
//   QUARVEL_TEST_CA_FILE      the CA that signed the test servers' certificates; quarvel-invoke's
//                             updater trusts it too
//   QUARVEL_TEST_QUERY_DEADLINE_MS   a shorter deadline for the data tab's reads
// The shipped application is not linked with this.

namespace quarvel::test_endpoints {

// Installs the override the variables describe, if any. Prints the cause to
// stderr and answers false when it is refused.
bool install_from_environment(const char* program);

}  // namespace quarvel::test_endpoints
