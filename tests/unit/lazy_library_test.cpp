#include "base/lazy_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"

using namespace quarvel;

namespace {

// The Io error a first use throws, or a note that none came.
std::string failure_of(LazyLibrary& library) {
  try {
    library.function(0);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    return e.message();
  }
  return "no failure";
}

}  // namespace

TEST(LazyLibrary, ResolvesEveryListedFunctionOnFirstUse) {
  static constexpr const char* names[] = {"cos", "sqrt"};
  void* addresses[2];
  LazyLibrary libm("libm.so.6", names, addresses);
  auto cosine = reinterpret_cast<double (*)(double)>(libm.function(0));
  auto root = reinterpret_cast<double (*)(double)>(libm.function(1));
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(root(16.0), 4.0);
}

TEST(LazyLibrary, FailuresNameTheLibraryWithTheLoadersCauseAndAreTriedAgain) {
  static constexpr const char* names[] = {"cos"};
  void* addresses[2];
  LazyLibrary missing("libquarvel-absent.so.0", names, std::span(addresses, 1));
  std::string first = failure_of(missing);
  EXPECT_EQ(first.rfind("Cannot load libquarvel-absent.so.0: ", 0), 0u) << first;
  EXPECT_NE(first.find("cannot open shared object file"), std::string::npos) << first;
  EXPECT_EQ(failure_of(missing), first);

  // A library without one of the listed functions fails as a whole, so no
  // later call meets a missing one.
  static constexpr const char* partly[] = {"cos", "quarvel_absent_function"};
  LazyLibrary libm("libm.so.6", partly, addresses);
  std::string missing_function = failure_of(libm);
  EXPECT_EQ(missing_function.rfind("Cannot load libm.so.6: ", 0), 0u) << missing_function;
  EXPECT_NE(missing_function.find("quarvel_absent_function"), std::string::npos) << missing_function;
  EXPECT_EQ(failure_of(libm), missing_function);
}
