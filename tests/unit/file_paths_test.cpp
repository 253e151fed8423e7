/*
 * Checks file_paths::canonical on a private directory under the system temp directory. It resolves
 * links and "..", keeps a missing last name under its resolved parent, and fails with NotFound
 * when a directory is missing. The root is canonicalised first so the expected paths compare
 * exactly.
 */
#include "file_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "error.hpp"

namespace fs = std::filesystem;
using namespace quarvel;

TEST(CanonicalPath, ResolvesLinksDotsAndMissingNames) {
  // The process id in the name keeps parallel runs apart.
  fs::path root = fs::canonical(fs::temp_directory_path()) / ("quarvel-paths-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "real" / "sub");
  std::ofstream(root / "real" / "a.dbml") << "x";
  fs::create_directory_symlink(root / "real", root / "link");

  EXPECT_EQ(file_paths::canonical(root / "link" / "a.dbml"), root / "real" / "a.dbml");
  EXPECT_EQ(file_paths::canonical(root / "real" / "sub" / ".." / "a.dbml"), root / "real" / "a.dbml");
  EXPECT_EQ(file_paths::canonical(root / "link" / "new.dbml"), root / "real" / "new.dbml");
  try {
    file_paths::canonical(root / "missing" / "x.dbml");
    FAIL() << "a missing directory must fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  }
  fs::remove_all(root);
}
