// The tray item as a StatusNotifierItem. The indicator library publishes the item and its menu
// as a GMenu with actions; hosts read menus through com.canonical.dbusmenu, so the same entries
// are also served there by the dbusmenu library, on the item's menu path. The library answers
// the item's Activate only while its "activate" signal has a handler, and the secondary
// activation through an action of the menu's group.

#include "platform/tray_icon.h"

#include "base/file_io.h"
#include "base/log.h"
#include "platform/png_image.h"
#include "platform/sole_instance.h"

#include <gio/gio.h>
#include <libayatana-appindicator-glib/ayatana-appindicator.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace parlivo::platform {

namespace {

// The secondary activation's action; it is not a menu entry.
constexpr const char* SECONDARY_ACTION = "secondary-activate";
constexpr const char* ACTION_PREFIX = "indicator.";
constexpr const char* DBUSMENU_INTERFACE = "com.canonical.dbusmenu";

// The object path the indicator library gives the item and its menu.
std::string item_path(std::string_view id) {
  std::string clean(id);
  for (char& c : clean) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return "/org/ayatana/appindicator/" + clean;
}

// Through a temporary file of its own, so that another process writing the same icon never
// renames or truncates this one's file halfway.
std::expected<void, std::string> write_png(const RgbaImage& image, const std::filesystem::path& path) {
  const auto png = encode_png(image);
  if (!png) return std::unexpected(png.error());
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
  if (auto written = write_file_atomically(path, *png); !written) return std::unexpected(written.error().message());
  return {};
}

class StatusNotifier final : public TrayIcon {
 public:
  explicit StatusNotifier(TrayIconSpec spec) : spec_(std::move(spec)), path_(item_path(spec_.id)) {}

  ~StatusNotifier() override {
    g_cancellable_cancel(reading_);
    g_object_unref(reading_);
    if (server_) {
      // A click already queued by the library must not reach this object.
      for (DbusmenuMenuitem* item : items_) g_signal_handlers_disconnect_by_data(item, this);
      g_signal_handlers_disconnect_by_data(server_, this);
      g_object_unref(server_);
    }
    if (indicator_) {
      g_signal_handlers_disconnect_by_data(indicator_, this);
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    if (menu_) g_object_unref(menu_);
    if (actions_) g_object_unref(actions_);
    if (bus_) g_object_unref(bus_);
  }

  std::expected<void, std::string> start() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      std::string text = std::string("sem barramento de sessão: ") + (error ? error->message : "");
      g_clear_error(&error);
      return std::unexpected(text);
    }
    make_actions();
    menu_ = g_menu_new();
    fill_menu();
    serve_dbusmenu();

    std::string icon_name;
    const std::filesystem::path icon_path = tray_icon_path(spec_.id);
    if (auto written = write_png(spec_.icon, icon_path)) {
      icon_name = icon_path.string();
    } else {
      log::tray().warn("ícone da bandeja indisponível: {}", written.error());
    }
    indicator_ = app_indicator_new(spec_.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_actions(indicator_, actions_);
    app_indicator_set_menu(indicator_, menu_);
    app_indicator_set_secondary_activate_target(indicator_, SECONDARY_ACTION);
    g_signal_connect(indicator_, "activate", G_CALLBACK(on_item_activate), this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void set_entry_text(std::string_view entry_id, std::string_view text) override {
    const int index = find(entry_id);
    if (index < 0 || spec_.menu[index].text == text) return;
    spec_.menu[index].text = std::string(text);
    fill_menu();
    if (menu_read_) show_entry(static_cast<size_t>(index));
  }

  void set_entry_enabled(std::string_view entry_id, bool enabled) override {
    const int index = find(entry_id);
    if (index < 0 || spec_.menu[index].enabled == enabled) return;
    spec_.menu[index].enabled = enabled;
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), spec_.menu[index].id.c_str());
    if (action) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
    if (menu_read_) show_entry(static_cast<size_t>(index));
  }

  void set_title(std::string_view title) override { app_indicator_set_title(indicator_, std::string(title).c_str()); }

 private:
  int find(std::string_view entry_id) const {
    if (entry_id.empty()) return -1;
    for (size_t i = 0; i < spec_.menu.size(); ++i) {
      if (spec_.menu[i].id == entry_id) return static_cast<int>(i);
    }
    return -1;
  }

  static void on_activate(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string name = g_action_get_name(G_ACTION(action));
    if (name == SECONDARY_ACTION) {
      self->run_icon_action();
    } else if (self->spec_.on_menu_entry) {
      self->spec_.on_menu_entry(name);
    }
  }

  // The host's pointer position is of no use here: the action opens a window of its own.
  static void on_item_activate(AppIndicator*, gint, gint, gpointer data) { static_cast<StatusNotifier*>(data)->run_icon_action(); }

  void run_icon_action() {
    if (spec_.on_activate) spec_.on_activate();
  }

  void make_actions() {
    actions_ = g_simple_action_group_new();
    const auto add = [&](const std::string& name, bool enabled) {
      GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
      g_simple_action_set_enabled(action, enabled);
      g_signal_connect(action, "activate", G_CALLBACK(on_activate), this);
      g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
      g_object_unref(action);
    };
    for (const TrayMenuEntry& entry : spec_.menu) {
      if (!entry.id.empty()) add(entry.id, entry.enabled);
    }
    add(SECONDARY_ACTION, true);
  }

  // Separators become section breaks of the GMenu.
  void fill_menu() {
    g_menu_remove_all(menu_);
    GMenu* section = g_menu_new();
    const auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu_, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const TrayMenuEntry& entry : spec_.menu) {
      if (entry.id.empty()) {
        close_section();
        continue;
      }
      const std::string action = ACTION_PREFIX + entry.id;
      g_menu_append(section, entry.text.c_str(), action.c_str());
    }
    close_section();
    g_object_unref(section);
  }

  // The same entries as dbusmenu items, one per entry in order; separators stay items.
  void serve_dbusmenu() {
    server_ = dbusmenu_server_new(path_.c_str());
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const TrayMenuEntry& entry : spec_.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(root, item);
      items_.push_back(item);  // held by the root from here on
      g_object_unref(item);
    }
    g_signal_connect(server_, DBUSMENU_SERVER_SIGNAL_LAYOUT_UPDATED, G_CALLBACK(on_layout_updated), this);
    dbusmenu_server_set_root(server_, root);  // takes the root's reference
  }

  // The entry's text and state on its item; the library announces what changed.
  void show_entry(size_t index) {
    const TrayMenuEntry& entry = spec_.menu[index];
    if (entry.id.empty()) return;
    dbusmenu_menuitem_property_set(items_[index], DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    dbusmenu_menuitem_property_set_bool(items_[index], DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  }

  // The library announces changes only of items a host has read, and the first changes come
  // before any host can have. So the items keep their first texts until the item has read its
  // own menu, once it is on the bus (the server then says its layout is updated), and are then
  // brought up to date: every host hears of every change.
  static void on_layout_updated(DbusmenuServer*, guint, gint, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    if (self->menu_read_) return;
    g_dbus_connection_call(
        self->bus_, g_dbus_connection_get_unique_name(self->bus_), self->path_.c_str(), DBUSMENU_INTERFACE, "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, self->reading_,
        [](GObject* bus, GAsyncResult* result, gpointer user) {
          // Before the server is registered the call fails, and its registration says the layout
          // is updated again; a cancelled call belongs to an item that is gone.
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
          if (!reply) return;
          g_variant_unref(reply);
          auto* notifier = static_cast<StatusNotifier*>(user);
          if (notifier->menu_read_) return;
          notifier->menu_read_ = true;
          for (size_t i = 0; i < notifier->items_.size(); ++i) notifier->show_entry(i);
        },
        self);
  }

  // A disabled entry does nothing; separators have no handler.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const auto found = std::ranges::find(self->items_, item);
    if (found == self->items_.end()) return;
    const TrayMenuEntry& entry = self->spec_.menu[static_cast<size_t>(found - self->items_.begin())];
    if (!entry.enabled) return;
    // The library answered the host's call before this runs; the reply goes out before the
    // handler, which may end the process.
    g_dbus_connection_flush_sync(self->bus_, nullptr, nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(self->actions_), entry.id.c_str(), nullptr);
  }

  TrayIconSpec spec_;
  std::string path_;
  GDBusConnection* bus_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  std::vector<DbusmenuMenuitem*> items_;  // entry i is items_[i]
  bool menu_read_ = false;
  GCancellable* reading_ = g_cancellable_new();
  AppIndicator* indicator_ = nullptr;
  GMenu* menu_ = nullptr;
  GSimpleActionGroup* actions_ = nullptr;
};

}  // namespace

std::filesystem::path tray_icon_path(std::string_view id) {
  return app_runtime_folder() / ("tray-" + std::string(id) + ".png");
}

std::expected<std::shared_ptr<TrayIcon>, std::string> build_status_notifier(TrayIconSpec spec) {
  auto notifier = std::make_shared<StatusNotifier>(std::move(spec));
  if (auto started = notifier->start(); !started) return std::unexpected(started.error());
  return notifier;
}

}  // namespace parlivo::platform
