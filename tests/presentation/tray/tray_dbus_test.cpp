// The real tray on its own session bus: a status-notifier watcher written here takes the item's
// registration, and the test reads the item and its menu and clicks entries as a host would.

#include "test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace parlivo {
namespace {

using test::Child;
using test::TempDir;
using test::VirtualDisplay;
using test::wait_until;

// GDBus checks incoming calls against this description and refuses the rest itself, so the
// handlers below see just these two methods and three properties.
constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// Serves org.kde.StatusNotifierWatcher from its own thread and main context.
class Watcher {
 public:
  // Returns once the bus name is owned, or after the wait has timed out with a test failure, so a
  // tray started afterwards finds a watcher to register with.
  Watcher() {
    thread_ = std::thread([this] { serve(); });
    EXPECT_TRUE(wait_until([this] { return ready(); })) << "watcher did not start";
  }
  // Quitting makes g_main_loop_run return, and serve then releases its bus objects on its own
  // thread. The join has to finish before the members go, because the callbacks hold a pointer to
  // this object.
  ~Watcher() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }

  // Labels announced by ItemsPropertiesUpdated of any menu on the bus, in order.
  std::vector<std::string> announced_labels() {
    // Returns a copy, since the serving thread may append to the list as soon as the lock is
    // released.
    std::scoped_lock lock(mutex_);
    return labels_;
  }

  // Unique bus name and object path of the first item that registered.
  std::optional<std::pair<std::string, std::string>> item() {
    std::scoped_lock lock(mutex_);
    return item_;
  }

 private:
  bool ready() {
    std::scoped_lock lock(mutex_);
    return owned_;
  }

  // The watcher's whole life on its thread: set up, run the loop until the destructor quits it,
  // then take everything down again.
  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default when they are
    // registered. Pushed any later, they would go to the global default context, which this loop
    // does not run.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is requested after the object is registered, so a client that sees the name also
    // finds the object behind it.
    const guint owner = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          // This runs from the loop below, so a true owned_ also tells the constructor that the
          // loop is already dispatching.
          auto* self = static_cast<Watcher*>(data);
          std::scoped_lock lock(self->mutex_);
          self->owned_ = true;
        },
        nullptr, this, nullptr);
    // Sender and path are left open because the tray's bus name and menu path are not known yet
    // when the watcher starts.
    const guint updates = g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.dbusmenu", "ItemsPropertiesUpdated", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          auto* self = static_cast<Watcher*>(data);
          GVariantIter* updated = nullptr;
          // The first array holds the entries with changed properties, the second those with
          // removed ones, which is skipped by passing null.
          g_variant_get(parameters, "(a(ia{sv})@a(ias))", &updated, nullptr);
          gint32 id = 0;
          GVariant* properties = nullptr;
          // Unlike g_variant_iter_loop, g_variant_iter_next does not free the previous values, so
          // each properties dictionary is released at the end of its turn.
          while (g_variant_iter_next(updated, "(i@a{sv})", &id, &properties)) {
            const gchar* label = nullptr;
            // The label is borrowed from the dictionary and copied into the list before the unref
            // below. An update that carries only "enabled", say, adds nothing.
            if (g_variant_lookup(properties, "label", "&s", &label)) {
              std::scoped_lock lock(self->mutex_);
              self->labels_.emplace_back(label);
            }
            g_variant_unref(properties);
          }
          g_variant_iter_free(updated);
        },
        this, nullptr);
    g_main_loop_run(loop_);
    // Reached after the destructor quits the loop. The context must be popped by the thread that
    // pushed it, which is why the teardown is here and not in the destructor.
    g_dbus_connection_signal_unsubscribe(bus, updates);
    g_bus_unown_name(owner);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Accepts both registrations with an empty reply; a host's registration is acknowledged but not
  // recorded.
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::scoped_lock lock(self->mutex_);
      // The first registration wins, so the item a test has read does not change under it. Both
      // strings are copied, as they belong to the message.
      if (!self->item_) self->item_ = std::pair<std::string, std::string>(sender, service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // The returned values are floating references, which GDBus takes over. The two constant
  // properties need no lock.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    std::scoped_lock lock(self->mutex_);
    std::vector<const gchar*> items;
    if (self->item_) items.push_back(self->item_->first.c_str());
    // The pointers lead into item_, so the lock is held until the strings are copied into the
    // variant. The length is passed because the vector has no terminating null; a length of 0
    // gives an empty array.
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // Guards owned_, item_ and labels_, which the serving thread writes and the test's thread reads.
  std::mutex mutex_;
  bool owned_ = false;
  std::optional<std::pair<std::string, std::string>> item_;
  std::vector<std::string> labels_;
};

// One call on the test's own connection; the reply or the error text.
struct Call {
  // Owned by this struct and null when the call failed. Calls are handed around by unique_ptr, as
  // a plain copy would release the same reply twice.
  GVariant* reply = nullptr;
  std::string error;
  ~Call() {
    if (reply) g_variant_unref(reply);
  }
};

// The client side of the test, playing the part of a desktop's tray host. GLib shares one session
// connection within a process, so the destructor drops a reference and does not close it for
// others.
class Bus {
 public:
  Bus() : connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Bus() { g_object_unref(connection_); }

  // Blocks for at most 5000 ms. A floating parameters value is consumed by the call, so callers
  // build it in place and never release it. No reply type is demanded; callers unpack what they
  // expect.
  std::unique_ptr<Call> call(const std::string& name, const std::string& path, const char* interface, const char* method,
                             GVariant* parameters) {
    auto result = std::make_unique<Call>();
    GError* error = nullptr;
    result->reply = g_dbus_connection_call_sync(connection_, name.c_str(), path.c_str(), interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      result->error = error->message;
      g_error_free(error);
    }
    return result;
  }

  // Reads one property as text. A failed call gives "error: ..." and a value of another type gives
  // "?", so a mismatch shows its cause in the assertion's output. Object paths are read the same
  // way as strings.
  std::string item_string(const std::string& name, const std::string& path, const char* property) {
    auto got = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!got->reply) return "error: " + got->error;
    GVariant* value = nullptr;
    g_variant_get(got->reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                       : g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr)
                                                                                 : "?";
    g_variant_unref(value);
    return text;
  }

 private:
  GDBusConnection* connection_;
};

// The defaults stand for properties the menu leaves out: an entry without "enabled" counts as
// enabled, and one without "type" has an empty type.
struct MenuItem {
  int32_t id = 0;
  std::string type;
  std::string label;
  bool enabled = true;
};

// Asks for the layout under the root entry 0, with depth -1 for all levels and an empty name list
// for all properties. Only the root's direct children are returned; deeper levels are ignored.
std::vector<MenuItem> read_menu(Bus& bus, const std::string& name, const std::string& path) {
  auto got = bus.call(name, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  EXPECT_TRUE(got->reply) << got->error;
  std::vector<MenuItem> items;
  if (!got->reply) return items;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(got->reply, "(u@(ia{sv}av))", &revision, &layout);
  // A layout node is (id, properties, children), so index 2 is the list of children.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Children are stored as variants in an "av" array, so each one is unboxed before its fields
    // can be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, nullptr);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &text)) item.type = text;
    if (g_variant_lookup(properties, "label", "&s", &text)) item.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) item.enabled = enabled;
    items.push_back(item);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return items;
}

// Gives each test its own display and folders, so the icon and data files of one test are not seen
// by the next.
class TrayOnTheBus : public ::testing::Test {
 protected:
  // Nothing is expected to listen on the release address, so the update check fails without a real
  // server, which the update click below relies on.
  std::vector<std::string> host_env() const {
    return {"PARLIVO_DATA_DIR=" + (data / "data").string(), "XDG_RUNTIME_DIR=" + runtime.path().string(),
            "HOME=" + data.path().string(), "PARLIVO_RELEASE_HOST=https://127.0.0.1:1"};
  }
  // Searches all output so far, so a line printed earlier satisfies it at once. For a repeated
  // event, compare counts instead.
  bool host_says(Child& host, const std::string& text) {
    return wait_until([&] { return host.stdout_text().find(text) != std::string::npos; });
  }

  VirtualDisplay display;
  TempDir data;
  TempDir runtime;
};

TEST_F(TrayOnTheBus, ItemMenuAndClicks) {
  // The watcher is made before the host process, so that the host's registration has a receiver.
  Watcher watcher;
  Child host({PARLIVO_TRAY_HOST}, host_env());
  ASSERT_TRUE(host_says(host, "tray ok")) << host.stdout_text() << host.stderr_text();
  ASSERT_TRUE(wait_until([&] { return watcher.item().has_value(); })) << host.stderr_text();
  const auto [name, path] = *watcher.item();
  Bus bus;

  EXPECT_EQ(bus.item_string(name, path, "Id"), "main");
  EXPECT_EQ(bus.item_string(name, path, "Status"), "Active");
  // The tooltip of the first status refresh stands in the title: onboarding is not complete.
  EXPECT_TRUE(wait_until([&] {
    return bus.item_string(name, path, "Title") == "Termine a configuração inicial. O ditado fica desligado até lá.";
  })) << bus.item_string(name, path, "Title");
  const std::string icon = bus.item_string(name, path, "IconName");
  EXPECT_EQ(icon, (runtime.path() / "parlivo" / "tray-main.png").string());
  int width = 0;
  int height = 0;
  EXPECT_NE(gdk_pixbuf_get_file_info(icon.c_str(), &width, &height), nullptr);
  EXPECT_EQ(width, 22);
  EXPECT_EQ(height, 22);

  const std::string menu_path = bus.item_string(name, path, "Menu");
  const std::vector<MenuItem> menu = read_menu(bus, name, menu_path);
  // An assertion and not an expectation, because the indexes used below, up to 7, need all eight
  // entries.
  ASSERT_EQ(menu.size(), 8u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", "Parlivo: Configuração incompleta"}, {"separator", ""}, {"", "Gravar / Parar"}, {"", "Configurações..."},
      {"separator", ""}, {"", "Verificar atualizações..."}, {"separator", ""}, {"", "Sair do Parlivo"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(menu[i].type, expected[i].first) << i;
    EXPECT_EQ(menu[i].label, expected[i].second) << i;
  }
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_TRUE(menu[2].enabled);
  // Hosts learn of a changed entry from the menu's signal.
  EXPECT_TRUE(wait_until([&] {
    const auto labels = watcher.announced_labels();
    return std::ranges::find(labels, "Parlivo: Configuração incompleta") != labels.end();
  }));

  // Takes a position in the menu read above and sends the id the menu gave that entry. The event's
  // data and timestamp are plain zeros.
  const auto click = [&](size_t index) {
    auto done = bus.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", menu[index].id, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(done->reply) << done->error;
  };

  // Counts how often the text occurs in the output so far: with two earlier presents it gives 2,
  // and the next click is confirmed when it reaches 3.
  const auto count = [&](const std::string& line) {
    const std::string out = host.stdout_text();
    size_t seen = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++seen;
    return seen;
  };

  // The disabled status entry does nothing; the settings entry then brings the settings up, here
  // the onboarding that is still pending.
  const size_t before = host.stdout_text().size();
  click(0);
  click(3);
  ASSERT_TRUE(host_says(host, "window present onboarding")) << host.stdout_text();
  const std::string after_clicks = host.stdout_text().substr(before);
  // Output of the disabled entry, clicked first, would come before this line, so the text having
  // to start here shows that it printed nothing.
  EXPECT_TRUE(after_clicks.starts_with("window ensure onboarding\n")) << after_clicks;

  click(2);  // record: the dictation start refuses while onboarding is pending, and brings it up
  EXPECT_TRUE(host_says(host, "emit overlay-state {\"state\":")) << host.stdout_text();

  // update: the check fails here, says so and brings the settings up, here the pending onboarding
  const size_t shown = count("window present onboarding");
  click(5);
  EXPECT_TRUE(host_says(host, "emit update-status {\"message\":")) << host.stdout_text();
  EXPECT_TRUE(host_says(host, "\"state\":\"error\"}")) << host.stdout_text();
  // The same line was already printed by earlier clicks, so only a count one higher proves that
  // this click did it.
  EXPECT_TRUE(wait_until([&] { return count("window present onboarding") == shown + 1; })) << host.stdout_text();

  // The activation (a left click on hosts that call it) and the secondary activation (middle
  // click) toggle the settings, here the pending onboarding.
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    // Taken anew for each method, so the second activation is not satisfied by the line the first
    // one caused.
    const size_t presented = count("window present onboarding");
    auto activated = bus.call(name, path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(activated->reply) << method << ": " << activated->error;
    EXPECT_TRUE(wait_until([&] { return count("window present onboarding") == presented + 1; })) << method << "\n"
                                                                                                 << host.stdout_text();
  }

  click(7);  // quit
  EXPECT_EQ(host.wait(), std::optional<int>(0)) << host.stderr_text();
  host.end_group();
}

// Every writer of the icon once used the one temporary name "tray-<id>.png.partial", so one
// process could rename or remove another's file halfway. Here that name is taken for good.
TEST_F(TrayOnTheBus, IconIsWrittenThroughATemporaryFileOfItsOwn) {
  const std::filesystem::path folder = runtime.path() / "parlivo";
  // This makes a directory under the shared name, where no file can be opened for writing. An icon
  // that still appears must have been written through another name.
  std::filesystem::create_directories(folder / "tray-main.png.partial");
  Child host({PARLIVO_TRAY_HOST}, host_env());
  ASSERT_TRUE(host_says(host, "tray ok")) << host.stdout_text() << host.stderr_text();
  EXPECT_EQ(host.stderr_text().find("ícone da bandeja indisponível"), std::string::npos) << host.stderr_text();
  int width = 0;
  int height = 0;
  EXPECT_NE(gdk_pixbuf_get_file_info((folder / "tray-main.png").c_str(), &width, &height), nullptr);
  EXPECT_EQ(width, 22);
  // Nothing of the write is left beside the icon.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"tray-main.png", "tray-main.png.partial"}));
  host.terminate();
  host.end_group();
}

// No watcher is made in this test, so nothing here takes the item's registration. The tray must
// still report success, and GLib must have logged no critical message by then.
TEST_F(TrayOnTheBus, BuildsWithoutAHost) {
  Child host({PARLIVO_TRAY_HOST}, host_env());
  ASSERT_TRUE(host_says(host, "tray ok")) << host.stdout_text() << host.stderr_text();
  EXPECT_EQ(host.stderr_text().find("CRITICAL"), std::string::npos) << host.stderr_text();
  host.terminate();
  host.end_group();
}

}  // namespace
}  // namespace parlivo
