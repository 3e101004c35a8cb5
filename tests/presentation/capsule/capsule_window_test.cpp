// The capsule for real: the WebKitGTK window of the shell under Xvfb, driven by show_notice.

#include "core/notices.h"

#include "shell_world.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace parlivo {
namespace {

using test::ShellWorld;

std::string page_text(ShellWorld& world, const std::string& id) {
  return world.run_js("overlay", "return document.getElementById('" + id + "').textContent;").json;
}

TEST(CapsuleWindow, NoticeReachesThePageAndTheWindowIsPlaced) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  EXPECT_FALSE(world.shell->window_visible("overlay"));

  show_notice(world.shell, world.state, NoticeState::Success, "Texto vindo do teste.", true, Delivery::Copied);
  EXPECT_TRUE(world.pump_until([&] { return page_text(world, "transcription-text") == R"("Texto vindo do teste.")"; }))
      << page_text(world, "transcription-text");
  EXPECT_EQ(page_text(world, "state-label"), R"("Pronto")");
  EXPECT_EQ(page_text(world, "badge-label"), R"("Copiado")");

  GtkWidget* window = world.shell->window_widget("overlay");
  ASSERT_TRUE(world.pump_until([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window)));
  // 1280 x 800 screen without reserved bands: bottom centre, 16 px above the bottom.
  int x = -1;
  int y = -1;
  EXPECT_TRUE(world.pump_until([&] {
    gdk_window_get_root_origin(gtk_widget_get_window(window), &x, &y);
    return x == 380 && y == 800 - 168 - 16;
  })) << x << "," << y;

  reset_capsule(world.shell, world.state);
  EXPECT_TRUE(world.pump_until([&] { return !gtk_widget_get_mapped(window); }));
  // The empty idle came while the success was still held, so the page keeps it.
  EXPECT_EQ(page_text(world, "transcription-text"), R"("Texto vindo do teste.")");
}

TEST(CapsuleWindow, UnforcedNoticeWithTheCapsuleOffStaysHiddenButTheMessageArrives) {
  ShellWorld::Options options;
  options.config.show_overlay = false;
  ShellWorld world(options);
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  show_notice(world.shell, world.state, NoticeState::Recording, "Gravação sem cápsula", false);
  EXPECT_TRUE(world.pump_until([&] { return page_text(world, "transcription-text") == R"("Gravação sem cápsula")"; }));
  EXPECT_FALSE(world.shell->window_visible("overlay"));
}

}  // namespace
}  // namespace parlivo
