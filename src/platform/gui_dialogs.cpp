/*
 * Puts GTK native file choosers behind the page's dialog calls. register_dialog_plugin routes open
 * and save to show, which builds a modal chooser from the call's options and returns at once. The
 * chooser's response signal later runs on_response, which answers the call and frees the dialog
 * and its Pending record.
 */
#include "platform/gui_dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace quarvel::platform {

namespace {

// Allocated by show and owned by the response handler, which deletes it after answering.
struct Pending {
  GtkFileChooserNative* dialog;
  Answer answer;
  bool multiple;
};

// An empty string stands for a missing key or for one whose value is not a string.
std::string option_string(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each object in options.filters becomes one filter; entries that are not objects and extensions
// that are not strings are skipped. {name:"SQL",extensions:["sql"]} adds the patterns *.sql and
// *.SQL, while an extension already in capitals adds a single pattern.
void add_filters(GtkFileChooser* chooser, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, option_string(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        // Patterns are case-sensitive in GTK; a name typed in capitals must still show.
        std::string lower = e.get<std::string>(), upper = lower;
        for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // The answer is always ok. A cancelled or empty choice gives null, and a multiple choice gives a
  // list that may be empty.
  ordered_json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (pending->multiple) {
      chosen = ordered_json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = files; l; l = l->next) {
        // Each name is copied into the JSON before GTK's string is freed.
        chosen.push_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(files);
    } else if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
      chosen = file;
      g_free(file);
    }
  }
  // The call is answered before Pending is deleted, because the answer is stored inside Pending.
  pending->answer(true, std::move(chosen));
  g_object_unref(pending->dialog);
  delete pending;
}

void show(WebviewHost& host, const json& args, Answer answer, bool save) {
  json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  std::string title = option_string(options, "title");
  if (title.empty()) title = save ? "Save" : "Open";
  auto* parent = static_cast<GtkWindow*>(host.gtk_window());
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  bool multiple = !save && options.value("multiple", false);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);

  // With defaultPath /home/u/dump.sql and /home/u present, the chooser opens in /home/u. Saving
  // proposes the name dump.sql, while opening preselects the file only if it exists as a regular
  // file.
  std::filesystem::path def = option_string(options, "defaultPath");
  if (!def.empty()) {
    if (def.has_parent_path() && std::filesystem::is_directory(def.parent_path()))
      gtk_file_chooser_set_current_folder(chooser, def.parent_path().c_str());
    if (save && def.has_filename())
      gtk_file_chooser_set_current_name(chooser, def.filename().c_str());
    else if (std::filesystem::is_regular_file(def))
      gtk_file_chooser_set_filename(chooser, def.c_str());
  }
  // From here on the call is answered by on_response on the main loop, not by this function.
  auto* pending = new Pending{dialog, std::move(answer), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void register_dialog_plugin(WebviewHost& host) {
  // Both commands keep a reference to host, which must outlive them.
  host.add_plugin_command("plugin:dialog|open",
                          [&host](const json& args, Answer a) { show(host, args, std::move(a), false); });
  host.add_plugin_command("plugin:dialog|save",
                          [&host](const json& args, Answer a) { show(host, args, std::move(a), true); });
}

}  // namespace quarvel::platform
