// quarvel-e2e: the application as the end-to-end tests run it, the same in
// every way but one: loopback test servers may stand in for the remote AI
// services (see test_endpoints.hpp). Never shipped.
#include "harness/test_endpoints.hpp"
#include "startup/lib.hpp"

int main(int argc, char** argv) {
  if (!quarvel::test_endpoints::install_from_environment("quarvel-e2e")) return 2;
  return quarvel::run_app(argc, argv);
}
