#pragma once
// Work that the page can cancel by its id: a process-wide map from id to a
// shared flag that the work looks at. Cancelling only sets the flag.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quarvel {

class CancelRegistry {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // Holds one id in the registry for as long as it lives.
  class Entry {
   public:
    Entry(CancelRegistry& registry, std::string id) : registry_(registry), id_(std::move(id)) {}
    ~Entry() { registry_.remove(id_); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    CancelRegistry& registry_;
    std::string id_;
  };

  // False when the id is registered already.
  bool add(const std::string& id, Flag flag) {
    std::lock_guard lock(mutex_);
    return entries_.emplace(id, std::move(flag)).second;
  }
  // An id that is not registered is no failure.
  void cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) it->second->store(true);
  }
  void cancel_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, flag] : entries_) flag->store(true);
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return entries_.empty();
  }

 private:
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

  std::mutex mutex_;
  std::map<std::string, Flag> entries_;
};

}  // namespace quarvel
