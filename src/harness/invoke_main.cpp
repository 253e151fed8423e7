// quarvel-invoke: runs the real command table without a window.
//   quarvel-invoke COMMAND ['JSON']   one call; prints the answer, exit 0 answered, 1 rejected
//   quarvel-invoke                    reads {"id","cmd","args"} lines on stdin and answers
//                                     {"id","ok","value"} lines as each call finishes
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/left_to_exit.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/runtime.hpp"
#include "harness/test_endpoints.hpp"
#include "platform/headless_host.hpp"
#include "platform/heap.hpp"
#include "platform/restart.hpp"
#include "platform/updater/updater.hpp"
#include "startup/modules.hpp"
#include "tunnel/ssh_config.hpp"

using namespace quarvel;

namespace {

std::mutex out_mutex;

void print_line(const std::string& text) {
  std::lock_guard lock(out_mutex);
  std::cout.write(text.data(), std::streamsize(text.size()));
  std::cout << std::endl;
}

// {"id","ok","value"}, the value's text written in as it is.
void print_answer(const std::string& id, bool ok, const std::string& value) {
  std::lock_guard lock(out_mutex);
  std::cout << "{\"id\":" << id << ",\"ok\":" << (ok ? "true" : "false") << ",\"value\":";
  std::cout.write(value.data(), std::streamsize(value.size()));
  std::cout << "}" << std::endl;
}

int one_shot(platform::HeadlessHost& host, Bridge& bridge, std::string cmd, const std::string& text) {
  set_exit_follows_call();
  std::atomic<int> code{1};
  const bool read =
      bridge.call_alone(std::move(cmd), text, [&](const std::string&, bool ok, const std::string& value) {
        print_line(value);
        code = ok ? 0 : 1;
        host.stop();
      });
  if (!read) {
    std::cerr << "quarvel-invoke: the arguments are not valid JSON\n";
    return 2;
  }
  host.run();
  return code;
}

int line_mode(platform::HeadlessHost& host, Bridge& bridge) {
  std::atomic<long> outstanding{0};
  std::atomic<bool> input_done{false};
  auto finish_one = [&] {
    if (--outstanding == 0 && input_done) host.post_main([&] { host.stop(); });
  };
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ++outstanding;
      bridge.call(line, [&](const std::string& id, bool ok, const std::string& value) {
        print_answer(id, ok, value);
        finish_one();
      });
      line = {};
    }
    input_done = true;
    if (outstanding == 0) host.post_main([&] { host.stop(); });
  });
  int code = host.run();
  // A restart leaves the reader waiting on input; the new process reads on.
  if (host.restart_requested()) {
    reader.detach();
  } else {
    reader.join();
  }
  return code;
}

// The harness's updater: the built-in settings, or for tests the manifest
// address, public key and trusted certificates given in the environment.
platform::updater::Settings updater_settings() {
  auto s = platform::updater::built_in_settings();
  if (const char* v = std::getenv("QUARVEL_UPDATE_ENDPOINT")) s.endpoint = v;
  if (const char* v = std::getenv("QUARVEL_UPDATE_PUBKEY")) s.public_key = v;
  if (const char* v = std::getenv("QUARVEL_TEST_CA_FILE")) s.ca_file = v;
  return s;
}

int run(int argc, char** argv) {
  platform::use_one_large_heap();
  // Tests keep ssh's configuration and known hosts in a home of their own;
  // only this harness honours the variable, never the application.
  if (const char* ssh_home = std::getenv("QUARVEL_TEST_SSH_HOME"); ssh_home && *ssh_home)
    tunnel::set_test_home(std::filesystem::path(ssh_home));
  if (!test_endpoints::install_from_environment("quarvel-invoke")) return 2;
  const std::vector<std::string> arguments(argv, argv + argc);
  platform::HeadlessHost host;
  Runtime runtime;
  App app(host, runtime, app_dirs_from_environment());
  auto settings = updater_settings();
  const auto executable = settings.executable;
  install_modules(app, std::move(settings));
  const CommandTable table = build_command_table();

  Bridge bridge(app, table);

  int code = argc >= 2 ? one_shot(host, bridge, argv[1], argc >= 3 ? argv[2] : "") : line_mode(host, bridge);
  const bool restart = host.restart_requested();
  if (restart) app.run_event(RunEvent::ExitForRestart);
  app.run_event(RunEvent::Exit);
  runtime.stop();
  if (restart) {
    const std::string cause = platform::exec_restart(executable, arguments);
    std::cerr << "Cannot restart quarvel-invoke: " << cause << "\n";
    return 1;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quarvel-invoke: " << e.what() << "\n";
  }
  // After one call the answer is written, the modules have had their exit
  // and what the call owned is gone: the libraries' own clean-up and the
  // statics' destructors would only free memory the exit frees anyway, and
  // the code they run has never run before, so each page of it costs a fault.
  // A sanitizer build exits as usual, for its leak check.
#ifndef __SANITIZE_ADDRESS__
  if (exit_follows_call()) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
#endif
  return code;
}
