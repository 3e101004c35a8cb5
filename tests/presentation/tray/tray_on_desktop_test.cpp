// The real tray through a tray host of the desktop: stalonetray holds the system tray of the
// test's X server, and snixembed shows status-notifier items there as icons, calls the item's
// activation on a left click and opens its menu on a right click.

#include "shell_world.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <sstream>

namespace parlivo::test {
namespace {

bool mapped(ShellWorld& world, const char* label) {
  GtkWidget* window = world.shell->window_widget(label);
  return window && gtk_widget_get_mapped(window);
}

// Runs a tool to its end while the main loop goes on: its standard output, or nullopt when it
// failed (as a search does that finds no window yet).
std::optional<std::string> run_tool(std::vector<std::string> argv, ShellWorld& world) {
  Child tool(std::move(argv));
  world.pump_until([&] { return !tool.running(); });
  if (tool.wait() != 0) return std::nullopt;
  return tool.stdout_text();
}

std::string output_of(std::vector<std::string> argv, ShellWorld& world) { return run_tool(std::move(argv), world).value_or(""); }

void xdotool(std::vector<std::string> args, ShellWorld& world) {
  args.insert(args.begin(), "xdotool");
  EXPECT_TRUE(run_tool(args, world)) << testing::PrintToString(args);
}

// Whether another client holds the keyboard, as an open menu does: keys typed before its grab
// would go elsewhere.
bool keyboard_grabbed_elsewhere() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  return grabbed == AlreadyGrabbed;
}

std::vector<std::string> window_ids(const std::string& listed) {
  std::vector<std::string> ids;
  std::istringstream lines(listed);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

class TrayOnADesktop : public ::testing::Test {
 protected:
  TrayOnADesktop() {
    ShellWorld::Options options;
    options.config.onboarding_complete = true;
    options.window_manager = true;
    world.emplace(options);
    tray.emplace(std::vector<std::string>{"stalonetray", "--config", "/dev/null", "--geometry", "1x1+0+0", "--icon-size", "24"});
    host.emplace(std::vector<std::string>{"snixembed"});
  }

  // The item's icon in the tray, once the host has embedded it and the tray shows it: snixembed
  // names the icon's window class after the item's id.
  std::string icon_window() {
    std::string icon;
    world->pump_until([&] {
      const auto ids = window_ids(output_of({"xdotool", "search", "--onlyvisible", "--classname", "^main$"}, *world));
      if (!ids.empty()) icon = ids.front();
      return !icon.empty() || !tray->running() || !host->running();
    });
    return icon;
  }

  // The menus the host has open now.
  std::vector<std::string> host_menus() {
    std::vector<std::string> menus;
    for (const std::string& id : window_ids(output_of({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(host->pid())}, *world)))
      if (output_of({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}, *world).find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos)
        menus.push_back(id);
    return menus;
  }

  void click(const std::string& window, int button) {
    xdotool({"mousemove", "--window", window, "12", "12", "click", std::to_string(button)}, *world);
  }

  std::optional<ShellWorld> world;
  std::optional<Child> tray;
  std::optional<Child> host;
};

TEST_F(TrayOnADesktop, LeftClickTogglesTheSettingsAndRightClickOpensTheMenu) {
  ASSERT_TRUE(world->presenter->tray.build(world->shell, world->state));
  const std::string icon = icon_window();
  ASSERT_FALSE(icon.empty()) << tray->stderr_text() << host->stderr_text();

  // A left click brings the settings up, focused; another one, while it is so, hides it.
  click(icon, 1);
  ASSERT_TRUE(world->pump_until([&] { return mapped(*world, "settings"); })) << host->stderr_text();
  const std::string settings = std::to_string(world->x_window("settings"));
  ASSERT_TRUE(world->pump_until([&] { return output_of({"xdotool", "getwindowfocus"}, *world) == settings + "\n"; }));
  click(icon, 1);
  ASSERT_TRUE(world->pump_until([&] { return !mapped(*world, "settings"); })) << host->stderr_text();
  EXPECT_FALSE(world->shell->window_visible("settings"));

  // A right click opens the item's menu, whose "Configurações..." (the second entry that can be
  // chosen) brings the settings up again.
  click(icon, 3);
  ASSERT_TRUE(world->pump_until([&] { return !host_menus().empty() && keyboard_grabbed_elsewhere(); })) << host->stderr_text();
  xdotool({"key", "Down", "Down", "Return"}, *world);
  ASSERT_TRUE(world->pump_until([&] { return mapped(*world, "settings"); })) << host->stderr_text();
  EXPECT_TRUE(world->pump_until([&] { return host_menus().empty(); }));
}

}  // namespace
}  // namespace parlivo::test
