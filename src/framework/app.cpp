/*
 * Finds the application's configuration and data directories from the XDG variables, and passes
 * each run event to every plugin hook.
 */
#include "framework/app.hpp"

#include <cstdlib>

namespace quarvel {

namespace {
std::filesystem::path xdg(const char* var, const char* fallback) {
  // An unset, empty or relative value is ignored; the fallback goes under HOME, or under "/" when
  // HOME is unset or empty.
  if (const char* v = std::getenv(var); v && *v && std::filesystem::path(v).is_absolute()) return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / fallback;
}
}  // namespace

AppDirs app_dirs_from_environment() {
  constexpr const char* kIdentifier = "app.quarvel.desktop";
  return {xdg("XDG_CONFIG_HOME", ".config") / kIdentifier,
          xdg("XDG_DATA_HOME", ".local/share") / kIdentifier};
}

bool App::run_event(RunEvent event) {
  bool held = false;
  // Evaluating hook(event) first means every hook runs, even after an earlier one has held the
  // event back.
  for (auto& hook : hooks_) held = hook(event) || held;
  return held;
}

}  // namespace quarvel
