#pragma once
// The desktop host: one GTK window holding the WebKitGTK web view, the app's
// own URI scheme serving the compiled-in page, and the bridge that carries
// command calls in and answers and events out.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/calls.hpp"
#include "platform/host.hpp"

namespace quarvel::platform {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Quarvel";
  std::string page = "index.html";
  int width = 800;
  int height = 600;
  // The window's icon list: compiled-in PNG files of each size the build makes.
  std::vector<std::string> icons = {"/icons/32x32.png", "/icons/128x128.png", "/icons/128x128@2x.png"};
};

class WebviewHost : public Host {
 public:
  WebviewHost(int& argc, char**& argv);
  ~WebviewHost() override;

  // Where the page's calls go, and who answers the run events.
  void attach(Calls& calls);
  // A call of the platform's own, answered here on the main thread.
  void add_plugin_command(std::string name, OwnCall command);
  void create_window(const WindowConfig& config);
  // Runs the GTK loop until the exit goes through; returns the exit code.
  int run();

  void post_main(std::function<void()> fn) override;
  void emit(std::string_view event, const ordered_json& payload) override;
  bool has_window(std::string_view label) const override;
  void request_close(std::string_view label) override;
  void request_exit(int code) override;
  void request_restart() override;
  // Whether the loop ended for a restart.
  bool restart_requested() const;

  // The GTK window, for the menu bar and dialogs; null before create_window.
  void* gtk_window() const;
  // The WebKitWebView, for the menu's editing items; null when there is none.
  void* web_view() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The URI of the page inside the app's own scheme.
inline constexpr const char* kAppScheme = "quarvel";
inline constexpr const char* kAppOrigin = "quarvel://app";

// The content-security policy of the page: scripts, workers and connections
// only from the app's own origin.
extern const char* const kPagePolicy;

}  // namespace quarvel::platform
