#include "base/lazy_library.hpp"

#include <dlfcn.h>

#include <string>

#include "base/error.hpp"

namespace quarvel {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARVEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QUARVEL_SANITIZED)
constexpr int kOwnFirst = 0;
#else
constexpr int kOwnFirst = RTLD_DEEPBIND;
#endif

std::string loader_text() {
  const char* text = dlerror();
  return text ? text : "unknown failure";
}

}  // namespace

void LazyLibrary::load() {
  std::lock_guard lock(mutex_);
  if (loaded_.load(std::memory_order_relaxed)) return;
  // Shared is global, as when linked: a library the first one loads may
  // itself look up the first one's symbols. Own is local and searched first
  // by the library itself; the sanitizers' runtime refuses the latter, and
  // there only the library's definitions stay its own.
  int flags = RTLD_NOW | RTLD_GLOBAL;
  if (binding_ == Binding::Own) flags = RTLD_NOW | RTLD_LOCAL | kOwnFirst;
  void* handle = dlopen(soname_, flags);
  if (!handle) throw Error::io(std::string("Cannot load ") + soname_ + ": " + loader_text());
  // Kept for the process's life: the functions stay in use to the end, and
  // an unloaded client library may leave handlers behind.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    dlerror();
    addresses_[i] = dlsym(handle, names_[i]);
    if (!addresses_[i]) {
      std::string cause = loader_text();
      dlclose(handle);
      throw Error::io(std::string("Cannot load ") + soname_ + ": " + cause);
    }
  }
  loaded_.store(true, std::memory_order_release);
}

}  // namespace quarvel
