/*
 * Holds the page's numbered resources in one mutex-guarded Resources object kept as app state, and
 * answers the close command that drops an entry by its rid.
 */
#include "framework/resources.hpp"

#include <limits>

#include "framework/command_args.hpp"

namespace quarvel::resources {

bool Resources::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return entries_.erase(rid) > 0;
}

void install(App& app) { app.manage(std::make_shared<Resources>()); }

std::uint32_t read_rid(const Args& args) {
  return args.required("rid", [](const json& v) {
    auto n = shape::unsigned_integer(v);
    // The u64 reader runs first, so -1 gets the u64 text and 4294967296 the u32 text.
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw ShapeError("invalid value: integer `" + v.dump() + "`, expected u32");
    return std::uint32_t(n);
  });
}

void register_commands(CommandTable& table) {
  table.add({"plugin:resources|close", Executor::Main, [](const Args& args, App& app) -> json {
               auto rid = read_rid(args);
               if (!app.state<Resources>().close(rid))
                 throw PlainRejection("No resource with id " + std::to_string(rid));
               return nullptr;
             }});
}

}  // namespace quarvel::resources
