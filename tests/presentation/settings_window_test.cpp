// show_settings_window on the real shell: the settings window brought up (made once, restored
// when minimised, focused), or the onboarding window while onboarding is pending.
#include "presentation/windows.h"
#include "shell_world.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace parlivo::test {
namespace {

unsigned long focused_window() {
  Child child({"xdotool", "getwindowfocus"});
  EXPECT_EQ(child.wait(), 0) << child.stderr_text();
  return std::stoul(child.stdout_text());
}

bool mapped(ShellWorld& world, const char* label) {
  GtkWidget* window = world.shell->window_widget(label);
  return window && gtk_widget_get_mapped(window);
}

ShellWorld::Options onboarded(bool complete) {
  ShellWorld::Options options;
  options.config.onboarding_complete = complete;
  options.window_manager = true;
  return options;
}

TEST(ShowSettingsWindow, BringsUpOneSettingsWindowFocusedAndRestoresItWhenMinimised) {
  ShellWorld world(onboarded(true));
  show_settings_window(world.shell, world.state);
  GtkWidget* settings = world.shell->window_widget("settings");
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(world.pump_until([&] { return mapped(world, "settings"); }));
  const unsigned long id = world.x_window("settings");
  ASSERT_TRUE(world.pump_until([&] { return focused_window() == id; }));
  EXPECT_FALSE(world.shell->window_exists("onboarding"));

  gtk_window_iconify(GTK_WINDOW(settings));
  ASSERT_TRUE(world.pump_until([&] {
    GdkWindow* gdk = gtk_widget_get_window(settings);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  }));
  // The window manager moves the focus away only after it marks the window minimised. The X
  // server ignores a focus request dated before that move, as the restore's would be if it came
  // in between.
  ASSERT_TRUE(world.pump_until([&] { return focused_window() != id; }));
  show_settings_window(world.shell, world.state);
  EXPECT_EQ(world.shell->window_widget("settings"), settings);
  ASSERT_TRUE(world.pump_until([&] {
    GdkWindow* gdk = gtk_widget_get_window(settings);
    return !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) && focused_window() == id;
  }));
}

TEST(ShowSettingsWindow, OpensOnboardingInsteadWhileItIsPending) {
  ShellWorld world(onboarded(false));
  show_settings_window(world.shell, world.state);
  EXPECT_FALSE(world.shell->window_exists("settings"));
  ASSERT_TRUE(world.pump_until([&] { return mapped(world, "onboarding"); }));
}

TEST(ShowSettingsWindow, GivesWayToAVisibleOnboardingWindowEvenWhenOnboardingIsComplete) {
  ShellWorld world(onboarded(true));
  ASSERT_TRUE(world.shell->ensure_setup_window(platform::SetupWindow::Onboarding));
  ASSERT_TRUE(world.shell->present_window("onboarding"));
  show_settings_window(world.shell, world.state);
  EXPECT_FALSE(world.shell->window_exists("settings"));
  EXPECT_TRUE(world.shell->window_visible("onboarding"));
}

}  // namespace
}  // namespace parlivo::test
