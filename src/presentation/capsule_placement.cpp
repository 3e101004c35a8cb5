/*
 * Computes the capsule's top-left corner from a display layout: it picks a monitor, finds which
 * side the taskbar takes, measures up from the bottom and then clamps. Positions are summed in 64
 * bits and cut to 32 bits at the end, so extreme coordinates saturate instead of wrapping. The
 * result carries the monitor index because the caller needs that monitor's scale.
 */
#include "presentation/capsule_placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace parlivo {

namespace {

using platform::DisplayLayout;
using platform::Monitor;
using platform::WindowSize;

constexpr int64_t INT32_LOW = std::numeric_limits<int32_t>::min();
constexpr int64_t INT32_HIGH = std::numeric_limits<int32_t>::max();

int32_t saturate(int64_t value) { return static_cast<int32_t>(std::clamp(value, INT32_LOW, INT32_HIGH)); }

uint32_t scaled_length(uint32_t logical, double scale) {
  const double value = logical * scale;
  // Written as a negation so that a value that is not a number also gives 0. At scale 1.25 a
  // length of 80 becomes 100; fractions are cut off.
  if (!(value > 0)) return 0;
  return static_cast<uint32_t>(std::min(value, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

// std::round takes a half away from zero; a value that is not a number gives 0.
int32_t margin_of(double scale) {
  const double value = std::round(CAPSULE_MARGIN * scale);
  if (std::isnan(value)) return 0;
  // Clamped while still a double, because converting an out-of-range double to an integer is
  // undefined.
  return static_cast<int32_t>(std::clamp(value, static_cast<double>(INT32_LOW), static_cast<double>(INT32_HIGH)));
}

// Right and bottom edges are exclusive: with monitors spanning x 0 to 1920 and 1920 to 3840, a
// pointer at 1920 belongs to the second alone.
bool contains(const Monitor& monitor, const platform::PointerPosition& point) {
  const auto& b = monitor.bounds;
  const double left = b.x;
  const double top = b.y;
  return point.x >= left && point.x < left + b.width && point.y >= top && point.y < top + b.height;
}

enum class Edge { Bottom, Left, Right, Top };

struct Inset {
  Edge edge;
  int64_t size;
};

// The widest inset of at least TASKBAR_MIN_INSET; ties keep the earlier edge of the order
// bottom, left, right, top.
std::optional<Inset> taskbar_edge(const Monitor& monitor) {
  const auto& m = monitor.bounds;
  const auto& w = monitor.work_area;
  // Each inset is the strip between monitor and work area on one side: a monitor bottom of 1080
  // and a work-area bottom of 1040 give a bottom inset of 40.
  const std::array<Inset, 4> insets{{
      {Edge::Bottom, (int64_t{m.y} + m.height) - (int64_t{w.y} + w.height)},
      {Edge::Left, int64_t{w.x} - m.x},
      {Edge::Right, (int64_t{m.x} + m.width) - (int64_t{w.x} + w.width)},
      {Edge::Top, int64_t{w.y} - m.y},
  }};
  std::optional<Inset> chosen;
  for (const Inset& inset : insets) {
    if (inset.size < TASKBAR_MIN_INSET) continue;
    if (!chosen || inset.size > chosen->size) chosen = inset;
  }
  return chosen;
}

}  // namespace

std::optional<size_t> choose_capsule_monitor(const DisplayLayout& layout) {
  if (layout.pointer) {
    for (size_t i = 0; i < layout.monitors.size(); ++i) {
      if (contains(layout.monitors[i], *layout.pointer)) return i;
    }
  }
  // The reported index is checked against the list because `place_capsule` indexes the monitors
  // with the result.
  if (layout.window_monitor && *layout.window_monitor < layout.monitors.size()) return layout.window_monitor;
  if (!layout.monitors.empty()) return 0;
  return std::nullopt;
}

std::optional<CapsulePlacement> place_capsule(const DisplayLayout& layout) {
  const std::optional<size_t> chosen = choose_capsule_monitor(layout);
  if (!chosen) return std::nullopt;
  const Monitor& monitor = layout.monitors[*chosen];
  const auto& m = monitor.bounds;
  const auto& work = monitor.work_area;

  const WindowSize capsule = layout.window_outer_size.value_or(
      WindowSize{scaled_length(CAPSULE_FALLBACK_WIDTH, monitor.scale), scaled_length(CAPSULE_FALLBACK_HEIGHT, monitor.scale)});
  const int64_t margin = margin_of(monitor.scale);
  const int64_t monitor_bottom = int64_t{m.y} + m.height;
  const int64_t work_bottom = int64_t{work.y} + work.height;

  int64_t y = 0;
  const std::optional<Inset> taskbar = taskbar_edge(monitor);
  if (!taskbar || taskbar->edge == Edge::Bottom) {
    // With a work-area bottom of 1040, height 80 and margin 16, y is 944.
    y = work_bottom - (int64_t{capsule.height} + margin);
  } else {
    // A taskbar on another side still has its thickness kept free at the bottom: monitor bottom
    // 1080, margin 16, height 80 and a left bar of 60 give 924.
    y = monitor_bottom - (std::max<int64_t>(margin, 1) + capsule.height + taskbar->size);
  }
  // A capsule too tall for the work area is pinned to its top, so the excess runs off the bottom.
  if (y < work.y) {
    y = work.y;
  } else {
    y = std::min(y, std::max<int64_t>(monitor_bottom - capsule.height, work.y));
  }
  // Centred on the monitor, not on the work area; division truncates toward zero.
  const int64_t x = int64_t{m.x} + (int64_t{m.width} - int64_t{capsule.width}) / 2;
  return CapsulePlacement{.x = saturate(x), .y = saturate(y), .monitor = *chosen};
}

}  // namespace parlivo
