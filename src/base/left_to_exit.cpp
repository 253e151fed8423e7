#include "base/left_to_exit.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace quarvel {

namespace {

std::atomic<bool> exit_follows{false};
std::mutex kept_mutex;
// Never destroyed: what it holds stays reachable until the process is gone.
auto* const kept = new std::vector<std::shared_ptr<const void>>;

}  // namespace

void set_exit_follows_call() { exit_follows = true; }
bool exit_follows_call() { return exit_follows; }

void keep_until_exit(std::shared_ptr<const void> value) {
  std::lock_guard lock(kept_mutex);
  kept->push_back(std::move(value));
}

}  // namespace quarvel
