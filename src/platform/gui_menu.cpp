/*
 * Builds the native GTK menu bar from a list of MenuItem and keeps parts of it refillable.
 * GtkMenuSurface creates the widgets, shares one accelerator group across every menu, and
 * remembers each submenu that has an id so that set_items can replace its contents later. Each
 * activatable item carries an Activation record that routes a click to the caller's callback, to
 * the host's exit or to a web view editing command. install_menu_bar packs the bar above the web
 * view and takes over the window's key handling.
 */
#include "platform/gui_menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <stdexcept>

#include "platform/webview_host.hpp"

namespace quarvel::platform {

namespace {

struct Standard {
  const char* label;  // GTK's usual mnemonic label
  guint key;
  const char* editing;  // the web view's editing command, or null for Quit
};

// Each standard item maps to a fixed label, a Control shortcut and an editing command; None has no
// entry and throws.
Standard standard_of(MenuStandard which) {
  switch (which) {
    case MenuStandard::Quit:
      return {"_Quit", GDK_KEY_q, nullptr};
    case MenuStandard::Cut:
      return {"Cu_t", GDK_KEY_x, WEBKIT_EDITING_COMMAND_CUT};
    case MenuStandard::Copy:
      return {"_Copy", GDK_KEY_c, WEBKIT_EDITING_COMMAND_COPY};
    case MenuStandard::Paste:
      return {"_Paste", GDK_KEY_v, WEBKIT_EDITING_COMMAND_PASTE};
    case MenuStandard::SelectAll:
      return {"Select _All", GDK_KEY_a, WEBKIT_EDITING_COMMAND_SELECT_ALL};
    case MenuStandard::None:
      break;
  }
  throw std::runtime_error("unknown standard menu item");
}

// A one-character key maps from its byte as a Unicode point. Longer keys are looked up as GDK key
// names, then once more in lower case, so "Space" is not found as a GDK name but "space" is.
guint keyval_of(const std::string& key) {
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
  guint k = gdk_keyval_from_name(key.c_str());
  if (k == GDK_KEY_VoidSymbol) {
    std::string lower = key;
    for (auto& c : lower) c = char(g_ascii_tolower(c));
    k = gdk_keyval_from_name(lower.c_str());
  }
  return k;
}

// Owns one reference to the accelerator group and one to each remembered submenu, and releases
// both in the destructor.
class GtkMenuSurface : public MenuSurface {
 public:
  GtkMenuSurface(WebviewHost& host, std::function<void(const std::string&)> on_activate)
      : host_(host), on_activate_(std::move(on_activate)), accel_(gtk_accel_group_new()) {}

  ~GtkMenuSurface() override {
    for (auto& [id, menu] : submenus_) g_object_unref(menu);
    g_object_unref(accel_);
  }

  GtkAccelGroup* accel() const { return accel_; }

  GtkWidget* build_bar(const std::vector<MenuItem>& bar) {
    GtkWidget* shell = gtk_menu_bar_new();
    fill(shell, bar);
    return shell;
  }

  // An unknown submenu id throws before anything changes. Destroying the old items also runs their
  // destroy notifiers, which free their Activation records.
  void set_items(std::string_view submenu_id, const std::vector<MenuItem>& items) override {
    auto it = submenus_.find(std::string(submenu_id));
    if (it == submenus_.end()) throw std::runtime_error("no submenu " + std::string(submenu_id));
    GtkWidget* menu = it->second;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    fill(menu, items);
    gtk_widget_show_all(menu);
  }

 private:
  struct Activation {
    GtkMenuSurface* self;
    std::string id;
    MenuStandard standard;
  };

  // GTK passes in the Activation that was supplied at connect time.
  static void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    a->self->activate(*a);
  }

  // An item with only an id goes to on_activate_. Quit is the only standard item without an
  // editing command, and it asks the host to exit with code 0. The other standard items act on the
  // web view if the host has one.
  void activate(const Activation& a) {
    if (a.standard == MenuStandard::None) {
      on_activate_(a.id);
      return;
    }
    Standard s = standard_of(a.standard);
    if (!s.editing) {
      host_.request_exit(0);
      return;
    }
    if (auto* view = static_cast<WebKitWebView*>(host_.web_view()))
      webkit_web_view_execute_editing_command(view, s.editing);
  }

  // The destroy notifier frees the Activation when the handler is disconnected, for example when
  // set_items destroys the item. The Activation points back to this surface, so the surface must
  // outlive its items.
  void connect(GtkWidget* item, std::string id, MenuStandard standard) {
    auto* a = new Activation{this, std::move(id), standard};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(&on_item_activate), a,
        [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
  }

  // primary maps to Control and alt to Mod1. A parse failure, or a key with no keyval, throws
  // rather than leaving the item without its shortcut.
  void add_accelerator(GtkWidget* item, const std::string& text) {
    auto parsed = parse_accelerator(text);
    guint key = parsed ? keyval_of(parsed->key) : 0;
    if (!parsed || key == 0 || key == GDK_KEY_VoidSymbol)
      throw std::runtime_error("cannot make the menu accelerator " + text);
    unsigned mods = 0;
    if (parsed->primary) mods |= GDK_CONTROL_MASK;
    if (parsed->shift) mods |= GDK_SHIFT_MASK;
    if (parsed->alt) mods |= GDK_MOD1_MASK;
    gtk_widget_add_accelerator(item, "activate", accel_, key, GdkModifierType(mods), GTK_ACCEL_VISIBLE);
  }

  void fill(GtkWidget* shell, const std::vector<MenuItem>& items) {
    for (const auto& i : items) gtk_menu_shell_append(GTK_MENU_SHELL(shell), make(i));
  }

  GtkWidget* make(const MenuItem& i) {
    GtkWidget* item = nullptr;
    switch (i.kind) {
      // Separators return here, so they skip the sensitivity setting below.
      case MenuItem::Kind::Separator:
        return gtk_separator_menu_item_new();
      case MenuItem::Kind::Submenu: {
        item = gtk_menu_item_new_with_label(i.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        // Every submenu is tied to the same accelerator group that holds the items' shortcuts.
        gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
        fill(sub, i.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        if (!i.id.empty()) {
          // Kept alive for later refills, whatever happens to the window.
          submenus_[i.id] = GTK_WIDGET(g_object_ref(sub));
        }
        break;
      }
      case MenuItem::Kind::Standard: {
        Standard s = standard_of(i.standard);
        item = gtk_menu_item_new_with_mnemonic(s.label);
        // Standard shortcuts always use Control; Copy, for example, becomes Control+C.
        gtk_widget_add_accelerator(item, "activate", accel_, s.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        connect(item, {}, i.standard);
        break;
      }
      case MenuItem::Kind::Action: {
        item = gtk_menu_item_new_with_label(i.label.c_str());  // labels are shown as they are
        if (!i.accelerator.empty()) add_accelerator(item, i.accelerator);
        connect(item, i.id, MenuStandard::None);
        break;
      }
    }
    // Reached without a widget only when the kind matches none of the cases above.
    if (!item) throw std::runtime_error("cannot create the menu item " + i.label);
    gtk_widget_set_sensitive(item, i.enabled ? TRUE : FALSE);
    return item;
  }

  WebviewHost& host_;
  std::function<void(const std::string&)> on_activate_;
  GtkAccelGroup* accel_;
  std::map<std::string, GtkWidget*> submenus_;
};

// The page sees every key first. The web view takes each key press and hands
// it to the page; one the page leaves unhandled comes back through the
// toplevel a second time, and only then may a menu accelerator act on it.
// GTK's default order (accelerators first, then the focus widget) would act
// on the shortcut before the page saw it, and running the default after this
// handler would hand the returned key to the page again.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  // The focused widget, the web view, gets the key first; TRUE means the key was consumed there.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  // Only a key that comes back unhandled reaches the menu accelerators and mnemonics.
  if (gtk_window_activate_key(window, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window), event);
  // Returning TRUE in every case keeps GTK's default handler from offering the key again.
  return TRUE;
}

}  // namespace

std::shared_ptr<MenuSurface> install_menu_bar(WebviewHost& host, const std::vector<MenuItem>& bar,
                                              std::function<void(const std::string&)> on_activate) {
  auto* window = static_cast<GtkWidget*>(host.gtk_window());
  if (!window) throw std::runtime_error("the window does not exist");
  // The window's child must be a box; the bar is packed at its start, above the web view.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!GTK_IS_BOX(box)) throw std::runtime_error("the window has no place for a menu bar");

  auto surface = std::make_shared<GtkMenuSurface>(host, std::move(on_activate));
  GtkWidget* menubar = surface->build_bar(bar);
  gtk_window_add_accel_group(GTK_WINDOW(window), surface->accel());
  gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(menubar);
  // The page keeps the window's configured size: the bar is added on top, as
  // a menu bar outside the window would leave it.
  int width = 0, height = 0, bar_height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  gtk_widget_get_preferred_height(menubar, nullptr, &bar_height);
  // A 1200×800 window with a 28-pixel bar becomes 1200×828.
  gtk_window_resize(GTK_WINDOW(window), width, height + bar_height);
  g_signal_connect(window, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
  return surface;
}

}  // namespace quarvel::platform
