#pragma once
// A process that ends right after its one call (quarvel-invoke COMMAND) need
// not free a large result piece by piece before it answers: the exit gives
// the memory back at once. There such a result is left in place, still
// reachable, so leak checkers see nothing lost; everywhere else (the window,
// the harness's line mode, tests) it is freed as usual.
#include <memory>
#include <type_traits>
#include <utility>

namespace quarvel {

// Set once by a one-call harness before its call runs.
void set_exit_follows_call();
bool exit_follows_call();

void keep_until_exit(std::shared_ptr<const void> value);

// Moves `value` aside when the process ends after this call; otherwise leaves
// it to its owner, who frees it as usual.
template <class T>
void leave_to_exit(T& value) {
  if (exit_follows_call()) keep_until_exit(std::make_shared<const std::decay_t<T>>(std::move(value)));
}

}  // namespace quarvel
