/*
 * Builds a temporary tree holding a real directory, a file in it and a directory symlink to it,
 * then checks that canonical_path resolves links and ".." in either existence mode. A missing last
 * name is accepted only under MayNotExist, and every refusal must throw Error with kind NotFound.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/error.hpp"
#include "posix/paths.hpp"

namespace fs = std::filesystem;
using namespace quarvel;

TEST(CanonicalPath, ResolvesLinksDotsAndMissingNames) {
  // The temp directory is canonicalized first so that a symlinked temp path cannot make resolved
  // results differ from the expected paths; the pid keeps concurrent runs apart.
  fs::path root = fs::canonical(fs::temp_directory_path()) / ("quarvel-paths-" + std::to_string(::getpid()));
  // Clears leftovers from an earlier run with the same pid; otherwise creating the existing
  // symlink would throw.
  fs::remove_all(root);
  fs::create_directories(root / "real" / "sub");
  std::ofstream(root / "real" / "a.dbml") << "x";
  fs::create_directory_symlink(root / "real", root / "link");

  using posix::canonical_path;
  using posix::Existence;
  for (auto existence : {Existence::MustExist, Existence::MayNotExist}) {
    EXPECT_EQ(canonical_path(root / "link" / "a.dbml", existence), root / "real" / "a.dbml");
    EXPECT_EQ(canonical_path(root / "real" / "sub" / ".." / "a.dbml", existence), root / "real" / "a.dbml");
  }
  // The missing name is appended to the link's resolved target, not to the link itself.
  EXPECT_EQ(canonical_path(root / "link" / "new.dbml", Existence::MayNotExist), root / "real" / "new.dbml");
  // A missing name is refused where it must exist; a missing directory always.
  for (auto [path, existence] : {std::pair{root / "link" / "new.dbml", Existence::MustExist},
                                 std::pair{root / "missing" / "x.dbml", Existence::MayNotExist}}) {
    try {
      canonical_path(path, existence);
      ADD_FAILURE() << path << " must fail";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    }
  }
  fs::remove_all(root);
}
