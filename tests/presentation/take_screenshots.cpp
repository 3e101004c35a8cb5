// Writes a picture of each window (the capsule shown where it is placed, settings, onboarding)
// as the desktop shows them under Xvfb with openbox, into the folder given as argument.
//   scripts/env build/tests/presentation/take_screenshots /tmp/shots
#include "shell_world.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

bool save_screen(const std::filesystem::path& file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return false;
  const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: take_screenshots <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  parlivo::test::ShellWorld::Options options;
  options.window_manager = true;
  parlivo::test::ShellWorld world(options);
  auto& shell = *world.shell;
  shell.ensure_setup_window(parlivo::platform::SetupWindow::Settings);
  shell.ensure_setup_window(parlivo::platform::SetupWindow::Onboarding);
  struct Shot {
    const char* label;
    bool inactive;
  };
  for (Shot shot : {Shot{"overlay", true}, Shot{"settings", false}, Shot{"onboarding", false}}) {
    if (!world.wait_page_ready(shot.label)) return 1;
    if (shot.inactive) {
      (void)shell.show_window_inactive(shot.label);
      (void)shell.move_window(shot.label, 380, 600);
    } else {
      (void)shell.present_window(shot.label);
    }
    GtkWidget* window = shell.window_widget(shot.label);
    world.pump_until([&] { return gtk_widget_get_mapped(window); });
    // Let the page paint after the map.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    world.pump_until([&] { return std::chrono::steady_clock::now() >= until; });
    const auto file = folder / (std::string(shot.label) + ".png");
    if (!save_screen(file)) return 1;
    std::printf("%s\n", file.c_str());
    (void)shell.hide_window(shot.label);
    world.pump_until([&] { return !gtk_widget_get_mapped(window); });
  }
  return 0;
}
