/*
 * Takes a snapshot of the monitors, the pointer and the window's size from GDK and scales it to
 * physical pixels. The parts are read independently, so one that GDK cannot give stays empty while
 * the others are filled; without a display the whole layout is empty. A null window still yields
 * monitors and pointer, from the default display.
 */
#include "platform/gdk_display_layout.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace parlivo::platform {

namespace {

// GDK gives application pixels; the scale factor turns them into physical ones.
MonitorRect physical(const GdkRectangle& area, int scale) {
  // Negative sizes become 0 before the unsigned cast, which would turn -1 into 4294967295. At
  // scale 2, x 1920 and width 1280 become 3840 and 2560.
  return MonitorRect{.x = area.x * scale,
                     .y = area.y * scale,
                     .width = static_cast<uint32_t>(std::max(area.width, 0)) * static_cast<uint32_t>(scale),
                     .height = static_cast<uint32_t>(std::max(area.height, 0)) * static_cast<uint32_t>(scale)};
}

}  // namespace

DisplayLayout read_display_layout(GtkWidget* window) {
  DisplayLayout layout;
  GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
  if (!display) return layout;

  GdkMonitor* window_monitor = nullptr;
  if (window) {
    if (GdkWindow* gdk = gtk_widget_get_window(window)) window_monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    GdkRectangle bounds;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    // The index counts the monitors kept, not GDK's: if GDK's monitor 0 is skipped as null, a
    // window on its monitor 1 gets index 0. It must be taken before the push.
    if (monitor == window_monitor) layout.window_monitor = layout.monitors.size();
    layout.monitors.push_back(Monitor{.bounds = physical(bounds, scale), .work_area = physical(work, scale), .scale = double(scale)});
  }

  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y);
      const int scale = under ? std::max(gdk_monitor_get_scale_factor(under), 1) : 1;
      layout.pointer = PointerPosition{.x = double(x) * scale, .y = double(y) * scale};
    }
  }

  // Only a realized window has a GdkWindow to ask for its extents, window manager frame included;
  // before that, the branch below uses GTK's size, which leaves the frame out.
  if (window && gtk_widget_get_realized(window)) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = std::max(gdk_window_get_scale_factor(gdk), 1);
    if (frame.width > 0 && frame.height > 0) {
      layout.window_outer_size = WindowSize{.width = static_cast<uint32_t>(frame.width * scale),
                                            .height = static_cast<uint32_t>(frame.height * scale)};
    }
  } else if (window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    const int scale = std::max(gtk_widget_get_scale_factor(window), 1);
    if (width > 0 && height > 0) {
      layout.window_outer_size = WindowSize{.width = static_cast<uint32_t>(width * scale),
                                            .height = static_cast<uint32_t>(height * scale)};
    }
  }
  return layout;
}

}  // namespace parlivo::platform
