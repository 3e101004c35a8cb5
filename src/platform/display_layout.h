#pragma once
// What the capsule's placement needs to know of the screen, in physical pixels: the monitors
// with their work areas and scale, the pointer, and the capsule window's monitor and outer size.

#include <cstdint>
#include <optional>
#include <vector>

namespace parlivo::platform {

struct MonitorRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

struct Monitor {
  MonitorRect bounds;
  // The monitor minus the taskbar and other reserved bands.
  MonitorRect work_area;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct PointerPosition {
  double x = 0;
  double y = 0;
};

struct WindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Each part is empty when the platform could not say.
struct DisplayLayout {
  std::vector<Monitor> monitors;
  std::optional<PointerPosition> pointer;
  // Index into `monitors` of the monitor that holds the window.
  std::optional<size_t> window_monitor;
  std::optional<WindowSize> window_outer_size;
};

}  // namespace parlivo::platform
