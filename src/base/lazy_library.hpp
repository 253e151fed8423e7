#pragma once
// A client library opened on the first call of one of its functions, so that
// a process only pays for mapping and relocating the libraries its commands
// use. The executables link no such library; a library's own file in the
// folder that uses it lists the functions it needs with
// QUARVEL_LAZY_LIBRARY, which defines each one under its own name as a small
// function that calls through to the library.
#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <span>
#include <type_traits>

namespace quarvel {

class LazyLibrary {
 public:
  // Where the library's own references to a symbol that more than one
  // library defines go. Shared: to the first loaded, as when linked, and its
  // definitions serve the libraries loaded after it. Own: to its own
  // definitions, which serve nobody else, so which copy runs never depends
  // on which library a thread happened to open first.
  enum class Binding { Shared, Own };

  // `names` and `addresses` (as many) outlive the library: its file defines
  // both statically. Owning nothing, a library is built before the program
  // runs and never torn down, so its functions are one load and a jump away
  // and still answer a call from another static's destructor at exit.
  constexpr LazyLibrary(const char* soname, std::span<const char* const> names, std::span<void*> addresses,
                        Binding binding = Binding::Shared)
      : soname_(soname), names_(names), addresses_(addresses), binding_(binding) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of the index-th listed function. The first call opens the
  // library and finds every listed function, so a missing one fails this
  // first use rather than a later call; a failure throws an Io Error that
  // names the library, with the loader's own text as its cause, and the next
  // call tries again.
  void* function(std::size_t index) {
    if (!loaded_.load(std::memory_order_acquire)) load();
    return addresses_[index];
  }

  const char* soname() const { return soname_; }

 private:
  void load();

  const char* soname_;
  std::span<const char* const> names_;
  std::span<void*> addresses_;
  Binding binding_;
  std::mutex mutex_;
  std::atomic<bool> loaded_{false};
};
// A destructor would run at exit, before statics built earlier are done.
static_assert(std::is_trivially_destructible_v<LazyLibrary>);

}  // namespace quarvel

// Used by the macros below: each entry of a function list is
// F(return type, name, (parameters), (arguments)), each of a list of
// functions the file only looks up is F(name).
#define QUARVEL_LAZY_SLOT(ret, name, params, args) lazy_slot_##name,
#define QUARVEL_LAZY_NAME(ret, name, params, args) #name,
#define QUARVEL_LAZY_LOOKUP_SLOT(name) lazy_slot_##name,
#define QUARVEL_LAZY_LOOKUP_NAME(name) #name,
#define QUARVEL_LAZY_NONE(F)
// Hidden, so that the definition serves this executable's own calls only and
// never stands in for the function in another library of the process.
#define QUARVEL_LAZY_HIDDEN __attribute__((visibility("hidden")))
// The parameter and argument lists come parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUARVEL_LAZY_STUB(ret, name, params, args) \
  extern "C" QUARVEL_LAZY_HIDDEN ret name params { return QUARVEL_LAZY_CALL(name) args; }
// NOLINTEND(bugprone-macro-parentheses)

// The library's address of a listed function, typed as its declaration.
#define QUARVEL_LAZY_CALL(name) reinterpret_cast<decltype(&(name))>(lazy_library().function(lazy_slot_##name))

// Defines `lazy_library()` for SONAME in an unnamed namespace of the file and
// every function of FUNCTIONS (a macro that applies its argument to each
// entry) under its own name. LOOKUPS lists functions the file's own code
// calls with QUARVEL_LAZY_CALL: the variadic ones, which no list entry can
// pass on, and ones that must keep their name for a library the process
// links anyway.
// BINDING is a LazyLibrary::Binding.
#define QUARVEL_LAZY_LIBRARY_BOUND(SONAME, BINDING, FUNCTIONS, LOOKUPS)                                  \
  namespace {                                                                                            \
  enum : std::size_t { FUNCTIONS(QUARVEL_LAZY_SLOT) LOOKUPS(QUARVEL_LAZY_LOOKUP_SLOT) };                 \
  constexpr const char* lazy_names[] = {FUNCTIONS(QUARVEL_LAZY_NAME) LOOKUPS(QUARVEL_LAZY_LOOKUP_NAME)}; \
  void* lazy_addresses[std::size(lazy_names)];                                                           \
  constinit ::quarvel::LazyLibrary lazy_library_instance(SONAME, lazy_names, lazy_addresses,             \
                                                         ::quarvel::LazyLibrary::Binding::BINDING);      \
  [[maybe_unused]] inline ::quarvel::LazyLibrary& lazy_library() { return lazy_library_instance; }       \
  }                                                                                                      \
  FUNCTIONS(QUARVEL_LAZY_STUB)

#define QUARVEL_LAZY_LIBRARY_WITH(SONAME, FUNCTIONS, LOOKUPS) \
  QUARVEL_LAZY_LIBRARY_BOUND(SONAME, Shared, FUNCTIONS, LOOKUPS)
#define QUARVEL_LAZY_LIBRARY(SONAME, FUNCTIONS) \
  QUARVEL_LAZY_LIBRARY_BOUND(SONAME, Shared, FUNCTIONS, QUARVEL_LAZY_NONE)
