// The tray item as a StatusNotifierItem. The indicator library publishes the item and its menu
// as a GMenu with actions; hosts read menus through com.canonical.dbusmenu, so the same entries
// are also served there, on the item's menu path.

#include "platform/tray_icon.h"

#include "file_io.h"
#include "log.h"
#include "platform/png_image.h"
#include "platform/sole_instance.h"

#include <gio/gio.h>
#include <libayatana-appindicator-glib/ayatana-appindicator.h>

#include <cstdio>
#include <system_error>

namespace parlivo::platform {

namespace {

// The secondary activation's action; it is not a menu entry.
constexpr const char* SECONDARY_ACTION = "secondary-activate";
constexpr const char* ACTION_PREFIX = "indicator.";
constexpr int32_t DBUSMENU_ROOT = 0;

constexpr const char* DBUSMENU_XML = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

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
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    if (indicator_) {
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
    if (auto served = serve_dbusmenu(); !served) return served;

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
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void set_entry_text(std::string_view entry_id, std::string_view text) override {
    const int index = find(entry_id);
    if (index < 0 || spec_.menu[index].text == text) return;
    spec_.menu[index].text = std::string(text);
    fill_menu();
    announce(index);
  }

  void set_entry_enabled(std::string_view entry_id, bool enabled) override {
    const int index = find(entry_id);
    if (index < 0 || spec_.menu[index].enabled == enabled) return;
    spec_.menu[index].enabled = enabled;
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), spec_.menu[index].id.c_str());
    if (action) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
    announce(index);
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
      if (self->spec_.on_secondary_activate) self->spec_.on_secondary_activate();
    } else if (self->spec_.on_menu_entry) {
      self->spec_.on_menu_entry(name);
    }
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

  // dbusmenu ids: 0 is the root, entry i is i + 1.
  GVariant* item_properties(int index) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    const TrayMenuEntry& entry = spec_.menu[index];
    if (entry.id.empty()) {
      g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
      g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    }
    g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&properties);
  }

  GVariant* layout_of(int32_t id) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == DBUSMENU_ROOT) {
      for (size_t i = 0; i < spec_.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", layout_of(static_cast<int32_t>(i + 1)));
      }
      GVariantBuilder root;
      g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_new("(ia{sv}av)", id, &root, &children);
    }
    return g_variant_new("(i@a{sv}av)", id, item_properties(id - 1), &children);
  }

  bool known_item(int32_t id) const { return id > DBUSMENU_ROOT && id <= static_cast<int32_t>(spec_.menu.size()); }

  // A click goes through the entry's action, so a disabled entry and a separator do nothing.
  void click(int32_t id) {
    if (!known_item(id)) return;
    const TrayMenuEntry& entry = spec_.menu[id - 1];
    if (entry.id.empty() || !entry.enabled) return;
    // After the reply has gone out: the handler may end the process.
    struct Click {
      GSimpleActionGroup* actions;
      GDBusConnection* bus;
      std::string name;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Click*>(data);
          g_dbus_connection_flush_sync(c->bus, nullptr, nullptr);
          g_action_group_activate_action(G_ACTION_GROUP(c->actions), c->name.c_str(), nullptr);
          return G_SOURCE_REMOVE;
        },
        new Click{static_cast<GSimpleActionGroup*>(g_object_ref(actions_)), static_cast<GDBusConnection*>(g_object_ref(bus_)),
                  entry.id},
        [](gpointer data) {
          auto* c = static_cast<Click*>(data);
          g_object_unref(c->actions);
          g_object_unref(c->bus);
          delete c;
        });
  }

  void announce(int index) {
    ++revision_;
    if (registration_ == 0) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", index + 1, item_properties(index));
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string_view name = method;
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = 0;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
      if (parent != DBUSMENU_ROOT && !self->known_item(parent)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "unknown id");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout_of(parent)));
    } else if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai@as)", &ids, nullptr);
      GVariantBuilder answer;
      g_variant_builder_init(&answer, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        if (self->known_item(id)) g_variant_builder_add(&answer, "(i@a{sv})", id, self->item_properties(id - 1));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &answer));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      GVariant* value = nullptr;
      if (self->known_item(id)) {
        GVariant* properties = g_variant_ref_sink(self->item_properties(id - 1));
        value = g_variant_lookup_value(properties, property, nullptr);
        g_variant_unref(properties);
      }
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty", property);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
      if (std::string_view(event) == "clicked") self->click(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* ignored = nullptr;
      guint32 timestamp = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &ignored, &timestamp)) {
        if (!self->known_item(id)) g_variant_builder_add(&errors, "i", id);
        else if (std::string_view(event) == "clicked") self->click(id);
        g_variant_unref(ignored);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (name == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                     g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);
  }

  std::expected<void, std::string> serve_dbusmenu() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(DBUSMENU_XML, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    GError* error = nullptr;
    registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_ == 0) {
      std::string text = std::string("menu da bandeja: ") + (error ? error->message : "");
      g_clear_error(&error);
      return std::unexpected(text);
    }
    return {};
  }

  TrayIconSpec spec_;
  std::string path_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  uint32_t revision_ = 1;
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
