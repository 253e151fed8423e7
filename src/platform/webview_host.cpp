#include "platform/webview_host.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/assets.hpp"

namespace quarvel::platform {

// The one inline script admitted, by its hash, is the design document's own
// (ui/export/docPageScript.ts): the preview frame inherits this policy, and
// the page's scripts stay limited to the app's own files.
const char* const kPagePolicy =
    "default-src 'self'; script-src 'self' 'sha256-94h/8vKO4SUQDe21CUuHOJ8td/+VeGJDj7903altmqU='; "
    "worker-src 'self' blob:; connect-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "frame-src 'self' blob: data: about:; object-src 'none'; base-uri 'none'; form-action 'none'";

namespace {

// How long the page has, after a TERM or INT, to show that it is alive.
constexpr guint kQuitAnswerLimitMs = 5000;

// Runs in an isolated script world of the top frame only. The page's own
// scripts and any frame inside it cannot reach the message handler; they ask
// this script through a DOM event carrying a string.
constexpr const char* kBridgeWorld = "quarvel-bridge";
constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel;
  if (!channel) return;
  document.addEventListener('quarvel-call', (event) => {
    if (typeof event.detail === 'string') channel.postMessage(event.detail);
  });
})();
)JS";

// The window's icons from the compiled-in PNG files; a file that cannot be
// read is left out of the list and said on standard error.
GList* load_icons(const std::vector<std::string>& paths) {
  GList* icons = nullptr;
  for (const auto& path : paths) {
    auto asset = load_asset(path);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader && asset &&
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(asset->bytes.data()),
                                asset->bytes.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      icons = g_list_append(icons, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      std::cerr << "Cannot show the window icon " << path << ": "
                << (error ? error->message : "not compiled in") << "\n";
      if (loader) gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
  }
  return icons;
}

bool is_app_uri(const char* uri) { return uri && g_str_has_prefix(uri, "quarvel://app/"); }

bool opens_outside(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
                 g_str_has_prefix(uri, "mailto:"));
}

// What any frame may show: the app's own pages, and the inline documents the
// page builds itself (the design-document preview). The navigation request
// cannot tell the window's frame from an inline one, so one rule serves both;
// nothing may navigate to the network, and the bridge answers only the app's
// own page in the window.
bool may_load(const char* uri) {
  return is_app_uri(uri) || g_strcmp0(uri, "about:srcdoc") == 0 || g_strcmp0(uri, "about:blank") == 0 ||
         (uri && g_str_has_prefix(uri, "blob:quarvel://app/"));
}

void open_in_browser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::cerr << "Cannot open link in the browser: " << (error ? error->message : "unknown failure") << "\n";
    g_clear_error(&error);
  }
}

}  // namespace

struct WebviewHost::Impl {
  WebviewHost* host = nullptr;
  Calls* calls = nullptr;
  OwnCalls plugins;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::string label;
  bool automation = false;
  int exit_code = 0;
  bool exited = false;
  bool restart = false;
  GThread* main_thread = nullptr;
  // Sets up the JavaScript engine of this process while the web process
  // starts. Every message from the page becomes a JavaScript value on this
  // side too, and the engine's first set-up (tens of milliseconds) would
  // otherwise hold up the page's first command. Joined once the page is
  // committed, before any message can arrive, so the engine is never set up
  // from two threads at once.
  std::thread engine_warmup;

  void join_engine_warmup() {
    if (engine_warmup.joinable()) engine_warmup.join();
  }
  // Events the page listens to; nothing is sent for the others. A page load
  // starts with none.
  std::set<std::string, std::less<>> subscribed;

  void evaluate(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  static std::string literal(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }

  void answer(const std::string& id, bool ok, const std::string& value) {
    evaluate("window.__QUARVEL__&&window.__QUARVEL__.answer(" + id + "," + (ok ? "true" : "false") + "," +
             value + ")");
  }

  void on_message(std::string_view text) {
    // The arrival is told before the marks are asked for, which takes a call into the web view.
    const bool first = !message_traced;
    trace_once(message_traced, "quarvel-startup-first-command");
    if (first && g_getenv("QUARVEL_STARTUP_TRACE")) ask_startup_marks();
    calls->call(text, plugins, [this](std::string id, bool ok, std::string value) {
      host->post_main([this, id = std::move(id), ok, value = std::move(value)] { answer(id, ok, value); });
    });
  }

  // For the start-up benchmark: when asked, tell the wall-clock times at which
  // the page was first committed and its first command call arrived.
  bool commit_traced = false;
  bool message_traced = false;
  static void trace_once(bool& done, const char* marker) {
    if (done) return;
    done = true;
    if (g_getenv("QUARVEL_STARTUP_TRACE")) std::cerr << marker << ' ' << g_get_real_time() << std::endl;
  }

  // The page's own start-up marks (ui/main.tsx), as wall-clock times. The
  // script runs after the task that sent the first command, so the marks of
  // the whole first render are there.
  void ask_startup_marks() {
    if (!view) return;
    constexpr const char* kMarks =
        "JSON.stringify(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('startup-'))"
        ".map((m) => [m.name, Math.round((performance.timeOrigin + m.startTime) * 1000)]))";
    webkit_web_view_evaluate_javascript(view, kMarks, -1, nullptr, nullptr, nullptr, &Impl::on_startup_marks,
                                        nullptr);
  }

  static void on_startup_marks(GObject* source, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!value) return;
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      auto marks = json::parse(text, nullptr, false);
      g_free(text);
      if (marks.is_array())
        for (const auto& mark : marks)
          if (mark.is_array() && mark.size() == 2 && mark[0].is_string() && mark[1].is_number_integer())
            std::cerr << "quarvel-startup-mark " << mark[0].get<std::string>() << ' '
                      << mark[1].get<long long>() << '\n';
      std::cerr << "quarvel-startup-marks-done" << std::endl;
    }
    g_object_unref(value);
  }

  void finish_exit(int code) {
    if (exited) return;
    exited = true;
    exit_code = code;
    calls->run_event(RunEvent::Exit);
    gtk_main_quit();
  }

  // ---- GTK and WebKit callbacks ----

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only the page of the app's own origin may call commands.
    if (!is_app_uri(webkit_web_view_get_uri(self->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    self->on_message(text);
    g_free(text);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string key = path && *path ? path : "/";
    if (key == "/") key = "/index.html";
    auto asset = load_asset(key);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", key.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = new std::string(std::move(asset->bytes));
    gint64 length = gint64(bytes->size());
    GBytes* gbytes = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (opens_outside(uri) && webkit_navigation_action_is_user_gesture(action)) open_in_browser(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (may_load(uri)) return FALSE;
    if (opens_outside(uri) && webkit_navigation_action_is_user_gesture(action)) open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->subscribed.clear();
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->join_engine_warmup();
      trace_once(self->commit_traced, "quarvel-startup-page-committed");
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The web view asks to be closed (an automation client's "close window"):
  // that is the window's close request, which the lifecycle may hold back.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->window) gtk_window_close(GTK_WINDOW(self->window));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->calls->run_event(RunEvent::WindowCloseRequested) ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    // The last window has gone: that is an exit request like any other.
    if (!self->calls->run_event(RunEvent::ExitRequested)) self->finish_exit(0);
  }

  // ---- TERM and INT ----
  // A signal asks the page, like Quit. A live page answers at once (and may
  // keep the app open with its unsaved-changes dialog); a hung one never
  // would, so it gets kQuitAnswerLimitMs to show it is alive, and a second
  // signal ends the process whatever the page is doing.

  int quit_signals = 0;
  guint answer_deadline = 0;

  static gboolean on_signal(gpointer data) {
    static_cast<Impl*>(data)->on_quit_signal();
    return G_SOURCE_CONTINUE;
  }

  void on_quit_signal() {
    if (exited) return;
    if (++quit_signals > 1) return quit_without_page("a second signal arrived while the page had not let go");
    host->request_exit(0);
    if (exited) return;  // nothing held the exit back
    if (!view || !subscribed.count("menu-action"))
      return quit_without_page("the page is not listening for the question");
    answer_deadline = g_timeout_add(kQuitAnswerLimitMs, &Impl::on_answer_deadline, this);
    // Any script that comes back shows that the page runs; what it then
    // decides (quit, or its dialog) is its own business.
    webkit_web_view_evaluate_javascript(view, "true", -1, nullptr, nullptr, nullptr, &Impl::on_page_alive,
                                        this);
  }

  static void on_page_alive(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (self->exited || !self->answer_deadline) {
      g_clear_error(&error);
      return;
    }
    g_source_remove(self->answer_deadline);
    self->answer_deadline = 0;
    if (error) {
      std::string cause = std::string("the page failed: ") + error->message;
      g_error_free(error);
      self->quit_without_page(cause);
    }
  }

  static gboolean on_answer_deadline(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->answer_deadline = 0;
    self->quit_without_page("the page did not answer within " + std::to_string(kQuitAnswerLimitMs / 1000) +
                            " seconds");
    return G_SOURCE_REMOVE;
  }

  void quit_without_page(const std::string& cause) {
    if (exited) return;
    std::cerr << "Quitting without the page's answer: " << cause << "\n";
    if (answer_deadline) {
      g_source_remove(answer_deadline);
      answer_deadline = 0;
    }
    // A page stuck in a script would outlive the app in its own process.
    if (view) webkit_web_view_terminate_web_process(view);
    finish_exit(0);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quarvel");
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<Impl*>(d)->view;
                     }),
                     self);
  }
};

WebviewHost::WebviewHost(int& argc, char**& argv) : impl_(std::make_unique<Impl>()) {
  impl_->host = this;
  impl_->main_thread = g_thread_self();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) impl_->automation = true;
  // The window's class is "Quarvel" whichever executable runs it: the desktop
  // entry's StartupWMClass names it.
  g_set_prgname("quarvel");
  g_set_application_name("Quarvel");
  gtk_init(&argc, &argv);
}

WebviewHost::~WebviewHost() { impl_->join_engine_warmup(); }

void WebviewHost::attach(Calls& calls) {
  impl_->calls = &calls;
  add_plugin_command("plugin:event|listen", [this](const json& args, const Answer& answer) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string())
      return answer(false, "invalid args `event` for command `plugin:event|listen`");
    impl_->subscribed.insert(it->get<std::string>());
    answer(true, nullptr);
  });
  g_unix_signal_add(SIGINT, &Impl::on_signal, impl_.get());
  g_unix_signal_add(SIGTERM, &Impl::on_signal, impl_.get());
}

void WebviewHost::add_plugin_command(std::string name, OwnCall command) {
  impl_->plugins.insert_or_assign(std::move(name), std::move(command));
}

void WebviewHost::create_window(const WindowConfig& config) {
  Impl& s = *impl_;
  s.label = config.label;
  // The web view's text fields take their caret's blinking from the toolkit:
  // held still, an idle window does not recomposite the page twice a second
  // (the page's code editors do the same, ui/styles.css). The blink is made
  // too slow to see rather than switched off: switched off, WebKit asks for
  // a new frame at every screen refresh while a caret shows.
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", G_MAXINT, nullptr);
  s.context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(s.context, kAppScheme, &Impl::on_scheme_request, impl_.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (s.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl_.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::quarvel", G_CALLBACK(&Impl::on_script_message),
                   impl_.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, "quarvel", kBridgeWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        s.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, s.automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl_.get());
  g_signal_connect(s.view, "create", G_CALLBACK(&Impl::on_create), impl_.get());
  g_signal_connect(s.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl_.get());
  g_signal_connect(s.view, "close", G_CALLBACK(&Impl::on_view_close), impl_.get());

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), config.width, config.height);
  // Dialogs take the same icons as the window.
  GList* icons = load_icons(config.icons);
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(GTK_WINDOW(s.window), icons);
  g_list_free_full(icons, g_object_unref);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(s.window), box);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(s.view), TRUE, TRUE, 0);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(&Impl::on_delete), impl_.get());
  g_signal_connect(s.window, "destroy", G_CALLBACK(&Impl::on_destroy), impl_.get());

  // After the web context exists, which has made this the engine's main thread.
  try {
    s.engine_warmup = std::thread([] { JSGlobalContextRelease(JSGlobalContextCreate(nullptr)); });
  } catch (const std::system_error&) {
    // Without the thread the first message sets the engine up itself.
  }
  std::string uri = std::string(kAppOrigin) + "/" + config.page;
  webkit_web_view_load_uri(s.view, uri.c_str());
  gtk_widget_show_all(s.window);
  gtk_widget_grab_focus(GTK_WIDGET(s.view));
}

void* WebviewHost::gtk_window() const { return impl_->window; }

void* WebviewHost::web_view() const { return impl_->view; }

int WebviewHost::run() {
  gtk_main();
  return impl_->exit_code;
}

void WebviewHost::post_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void WebviewHost::emit(std::string_view event, const ordered_json& payload) {
  std::string name(event);
  std::string script = "window.__QUARVEL__&&window.__QUARVEL__.event(" + Impl::literal(ordered_json(name)) +
                       "," + Impl::literal(payload) + ")";
  auto deliver = [this, name, script] {
    if (impl_->subscribed.count(name)) impl_->evaluate(script);
  };
  if (g_thread_self() == impl_->main_thread) {
    deliver();
  } else {
    post_main(deliver);
  }
}

bool WebviewHost::has_window(std::string_view label) const { return impl_->window && impl_->label == label; }

void WebviewHost::request_close(std::string_view label) {
  if (!has_window(label)) throw std::runtime_error("Window " + std::string(label) + " not found");
  gtk_window_close(GTK_WINDOW(impl_->window));
}

void WebviewHost::request_exit(int code) {
  if (impl_->exited) return;
  if (impl_->calls->run_event(RunEvent::ExitRequested)) return;
  impl_->finish_exit(code);
}

void WebviewHost::request_restart() {
  if (impl_->exited) return;
  impl_->restart = true;
  // The plugins see the request, but a restart is never held back.
  impl_->calls->run_event(RunEvent::ExitForRestart);
  impl_->finish_exit(0);
}

bool WebviewHost::restart_requested() const { return impl_->restart; }

}  // namespace quarvel::platform
