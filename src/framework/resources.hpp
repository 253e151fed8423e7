#pragma once
// Core-side objects that the page holds by number (`rid`), such as an offered
// update: kept here until the page releases them with "plugin:resources|close".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace quarvel::resources {

class Resources {
 public:
  template <class T>
  std::uint32_t add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    entries_.emplace(rid, Entry{std::type_index(typeid(T)), std::move(value)});
    return rid;
  }
  // The resource, or nothing when there is none of that type under `rid`.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }
  // False when there was none.
  bool close(std::uint32_t rid);

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t next_ = 1;
};

// Reads the `rid` argument of a call.
std::uint32_t read_rid(const Args& args);

// Registers the table as application-wide state.
void install(App& app);
void register_commands(CommandTable& table);

}  // namespace quarvel::resources
