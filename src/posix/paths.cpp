/*
 * Resolves paths as the kernel would, using the C library's realpath and a readlink loop.
 * canonical_path falls back to resolving only the parent when the last component is missing, and
 * link_target follows symbolic links at the last component only.
 */
#include "posix/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace quarvel::posix {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed at most this many times, as the kernel does.
constexpr int kMaxLinkHops = 40;

}  // namespace

fs::path canonical_path(const fs::path& path, Existence existence) {
  // realpath with a null buffer allocates its answer with malloc, so the unique_ptr frees it on
  // every return.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved) return fs::path(resolved.get());
  int err = errno;
  // Only ENOENT with MayNotExist falls through; the parent is resolved with MustExist, so a
  // missing directory still throws.
  if (err != ENOENT || existence == Existence::MustExist) throw Error::from_errno(err);
  fs::path parent = path.parent_path();
  // A bare name such as "a.dbml" has an empty parent, so it resolves against the current
  // directory.
  return canonical_path(parent.empty() ? fs::path(".") : parent, Existence::MustExist) / path.filename();
}

fs::path link_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    // The loop stops at the first path that is not a link or that lstat cannot reach, such as a
    // target not created yet.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(std::size_t(PATH_MAX), '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return current;
    target.resize(std::size_t(n));
    fs::path next(target);
    // A relative target counts from the link's directory: /p/doc pointing to ../real/doc gives
    // /p/../real/doc, left unnormalised.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw Error::from_errno(ELOOP);
}

}  // namespace quarvel::posix
