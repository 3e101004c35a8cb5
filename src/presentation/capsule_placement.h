#pragma once
// Where the capsule goes: bottom centre of the monitor under the pointer, just above the taskbar.
// A pure function over the monitor records the shell reports, all in physical pixels.

#include "platform/display_layout.h"

#include <cstdint>
#include <optional>

namespace parlivo {

// Used only when the window's outer size cannot be read; logical pixels, times the scale.
inline constexpr uint32_t CAPSULE_FALLBACK_WIDTH = 440;
inline constexpr uint32_t CAPSULE_FALLBACK_HEIGHT = 80;
// Gap to the taskbar or the screen edge, logical pixels times the scale.
inline constexpr double CAPSULE_MARGIN = 16;
// A work-area inset of at least this many physical pixels is a taskbar edge.
inline constexpr int64_t TASKBAR_MIN_INSET = 8;

struct CapsulePlacement {
  int32_t x = 0;
  int32_t y = 0;
  // The chosen monitor, an index into the layout's monitors.
  size_t monitor = 0;
  bool operator==(const CapsulePlacement&) const = default;
};

// The monitor under the pointer (left and top edges inclusive), else the window's own monitor,
// else the first one; none without monitors.
std::optional<size_t> choose_capsule_monitor(const platform::DisplayLayout& layout);

// The capsule's outer position; none when there is no monitor at all.
std::optional<CapsulePlacement> place_capsule(const platform::DisplayLayout& layout);

}  // namespace parlivo
