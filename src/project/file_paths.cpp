#include "project/file_paths.hpp"

#include "framework/command_args.hpp"
#include "posix/paths.hpp"

namespace quarvel::project::file_paths {

void register_commands(CommandTable& table) {
  // A save target that does not exist yet resolves through its directory.
  table.add({"canonical_path", Executor::Main, [](const Args& args, App&) -> json {
               return posix::canonical_path(args.path("path"), posix::Existence::MayNotExist).string();
             }});
}

}  // namespace quarvel::project::file_paths
