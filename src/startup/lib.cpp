#include "startup/lib.hpp"

#include <pthread.h>

#include <iostream>
#include <optional>

#include "ai_cli/ai_cli.hpp"
#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/runtime.hpp"
#include "platform/assets.hpp"
#include "platform/gui_dialogs.hpp"
#include "platform/gui_menu.hpp"
#include "platform/restart.hpp"
#include "platform/updater/updater.hpp"
#include "platform/webview_host.hpp"
#include "project/menu.hpp"
#include "startup/modules.hpp"

namespace quarvel {

namespace {

// The compiled-in configuration of the application.
struct Config {
  platform::WindowConfig window;
  bool page_present = false;
};

constexpr std::size_t kConfigStack = 8u << 20;

// Builds the configuration on a thread of its own with a generous stack, as the
// asset table can be large; a failure to start that thread is fatal.
std::optional<Config> build_config() {
  struct Job {
    std::optional<Config> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        Config c;
        c.page_present = platform::load_asset("/index.html").has_value();
        if (c.page_present) j->result = c;
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "failed to spawn thread\n";
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace

int run_app(int argc, char** argv) {
  // First of all, so that the answer is ready as early as possible.
  ai_cli::initialize();
  // A restart runs the installed executable with the arguments this one got.
  const std::vector<std::string> arguments(argv, argv + argc);
  auto updater_settings = platform::updater::built_in_settings();
  const auto executable = updater_settings.executable;
  Runtime runtime;
  platform::WebviewHost host(argc, argv);
  App app(host, runtime, app_dirs_from_environment());
  install_modules(app, std::move(updater_settings));
  const CommandTable table = build_command_table();
  Bridge bridge(app, table);
  host.attach(bridge);
  platform::register_dialog_plugin(host);

  auto config = build_config();
  if (!config) {
    std::cerr << "Cannot build the application configuration: the page is missing from the executable\n";
    return 101;
  }
  host.create_window(config->window);
  // The setup step: the application does not start without its menu.
  try {
    project::menu::setup(app, [&host](const std::vector<project::menu::Item>& bar,
                                      std::function<void(const std::string&)> on_activate) {
      return platform::install_menu_bar(host, bar, std::move(on_activate));
    });
  } catch (const Error& e) {
    std::cerr << "error while running Quarvel: " << e.debug() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error while running Quarvel: " << e.what() << "\n";
    return 1;
  }
  int code = host.run();
  runtime.stop();
  if (host.restart_requested()) {
    const std::string cause = platform::exec_restart(executable, arguments);
    std::cerr << "Cannot restart Quarvel: " << cause << "\n";
    return 1;
  }
  return code;
}

}  // namespace quarvel
