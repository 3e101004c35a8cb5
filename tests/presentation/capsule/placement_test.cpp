/*
 * Checks the arithmetic that places the capsule, using hand-built display layouts, so no screen or
 * window is needed. A layout carries the monitors, the pointer, the index of the window's monitor
 * and the capsule's outer size, and the last three may be absent. The monitor under the pointer is
 * preferred, then the window's own, then the first in the list. On that monitor the capsule is
 * centred across the full bounds and kept above the bottom by a margin of 16 px times the scale,
 * with the widest taskbar inset added. Out-of-range indexes and nonsense scales must still give a
 * placement.
 */
#include "presentation/capsule_placement.h"

#include <gtest/gtest.h>

#include <limits>

namespace parlivo {
namespace {

using platform::DisplayLayout;
using platform::Monitor;
using platform::MonitorRect;
using platform::PointerPosition;
using platform::WindowSize;

Monitor monitor(MonitorRect bounds, MonitorRect work, double scale = 1.0) {
  return Monitor{.bounds = bounds, .work_area = work, .scale = scale};
}

// 1920 x 1080 at (0, 0) with the work area given as insets from each edge.
Monitor full_hd(uint32_t bottom, uint32_t left = 0, uint32_t right = 0, uint32_t top = 0, double scale = 1.0) {
  // The work area is what the insets leave: a bottom of 48 gives 1920 x 1032 at (0, 0). The
  // subtraction is unsigned, so opposite insets must not add up to more than the screen. The casts
  // are needed because braces do not allow narrowing to a signed origin.
  return monitor({0, 0, 1920, 1080},
                 {static_cast<int32_t>(left), static_cast<int32_t>(top), 1920 - left - right, 1080 - top - bottom}, scale);
}

// On a monitor 1920 wide this gives x = (1920 - 520) / 2 = 700, the x of most rows below. With the
// 16 px margin it takes up 184 px of height.
constexpr WindowSize CAPSULE{520, 168};

// An expected placement holds x, y and the index of the chosen monitor; nullopt means that there
// is nowhere to place the capsule.
struct PlacementCase {
  const char* what;
  DisplayLayout layout;
  std::optional<CapsulePlacement> expected;
};

TEST(CapsulePlacement, Table) {
  // The two screens share the edge x = 1920. Left and top edges belong to a monitor and right and
  // bottom edges do not, so a pointer at exactly 1920 is on the right screen.
  const Monitor left_screen = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  const Monitor right_screen = monitor({1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.0);
  // With a bottom taskbar y counts from the work area: 1032 - 184 = 848. With one at the side or
  // top it counts from the monitor's bottom and adds the inset: 1080 - (16 + 168 + 60) = 836. For
  // the capsule that is too tall, 200 - (16 + 168 + 40) = -24 is raised to the work area's top,
  // 40. The odd width gives (401 - 520) / 2 = -59, where rounding down would give -60.
  const std::vector<PlacementCase> cases = {
      {"bottom taskbar 48 px", {{full_hd(48)}, PointerPosition{10, 10}, std::nullopt, CAPSULE}, CapsulePlacement{700, 848, 0}},
      {"left taskbar 60 px: centred on the monitor, above the bottom by the inset",
       {{full_hd(0, 60)}, PointerPosition{100, 10}, std::nullopt, CAPSULE},
       CapsulePlacement{700, 836, 0}},
      {"right taskbar 60 px", {{full_hd(0, 0, 60)}, std::nullopt, std::nullopt, CAPSULE}, CapsulePlacement{700, 836, 0}},
      {"top taskbar 30 px", {{full_hd(0, 0, 0, 30)}, std::nullopt, std::nullopt, CAPSULE}, CapsulePlacement{700, 866, 0}},
      {"auto-hidden taskbar: every inset under 8 uses the work area's bottom",
       {{full_hd(7, 7, 7, 7)}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{700, 1073 - 184, 0}},
      {"an inset of exactly 8 is a taskbar", {{full_hd(0, 8)}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{700, 1080 - (16 + 168 + 8), 0}},
      {"bottom and top both 40: the bottom wins the tie", {{full_hd(40, 0, 0, 40)}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{700, 1040 - 184, 0}},
      {"a wider later edge replaces the bottom", {{full_hd(40, 0, 0, 50)}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{700, 1080 - (16 + 168 + 50), 0}},
      {"scale 1.5 with no outer size: 660 x 120, margin 24",
       {{full_hd(48, 0, 0, 0, 1.5)}, std::nullopt, std::nullopt, std::nullopt},
       CapsulePlacement{(1920 - 660) / 2, 1032 - (120 + 24), 0}},
      {"scale 1.53125: a margin of 24.5 rounds away from zero to 25",
       {{full_hd(48, 0, 0, 0, 1.53125)}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{700, 1032 - (168 + 25), 0}},
      {"a capsule taller than the work area sits at the work area's top",
       {{monitor({0, 0, 800, 200}, {0, 40, 800, 160})}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{140, 40, 0}},
      {"the pointer picks the second monitor",
       {{left_screen, right_screen}, PointerPosition{2000, 500}, std::size_t{0}, CAPSULE},
       CapsulePlacement{1920 + (2560 - 520) / 2, 1400 - 184, 1}},
      {"a pointer on the right edge belongs to the next monitor",
       {{left_screen, right_screen}, PointerPosition{1920, 10}, std::nullopt, CAPSULE},
       CapsulePlacement{1920 + 1020, 1216, 1}},
      {"a pointer on the bottom edge of the only monitor falls back to the window's monitor",
       {{left_screen, right_screen}, PointerPosition{100, 1080}, std::size_t{1}, CAPSULE},
       CapsulePlacement{1920 + 1020, 1216, 1}},
      {"pointer outside every monitor and no window monitor: the first one",
       {{left_screen, right_screen}, PointerPosition{-5, -5}, std::nullopt, CAPSULE},
       CapsulePlacement{700, 1040 - 184, 0}},
      {"overlapping monitors: the first in list order wins",
       {{right_screen, monitor({1920, 0, 1000, 1000}, {1920, 0, 1000, 1000})}, PointerPosition{2000, 10}, std::nullopt, CAPSULE},
       CapsulePlacement{1920 + 1020, 1216, 0}},
      {"a capsule wider than the monitor goes left of it (x is not clamped)",
       {{monitor({0, 0, 400, 1080}, {0, 0, 400, 1040})}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{-60, 1040 - 184, 0}},
      {"a negative odd width difference truncates toward zero",
       {{monitor({0, 0, 401, 1080}, {0, 0, 401, 1080})}, std::nullopt, std::nullopt, CAPSULE},
       CapsulePlacement{-59, 1080 - 184, 0}},
      {"no monitor: no placement", {{}, PointerPosition{1, 1}, std::nullopt, CAPSULE}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_capsule(c.layout), c.expected) << c.what;
  }
}

TEST(CapsulePlacement, WindowMonitorOutOfRangeIsIgnored) {
  // Index 3 with a single monitor must not be used to read the list; the choice falls through to
  // the first one.
  const DisplayLayout layout{{full_hd(48)}, std::nullopt, std::size_t{3}, CAPSULE};
  EXPECT_EQ(choose_capsule_monitor(layout), std::optional<size_t>{0});
}

TEST(CapsulePlacement, NonsenseScaleNeverCrashes) {
  // Converting NaN, infinity or a value such as 1e300 to an integer is undefined in C++, so the
  // placement has to deal with them before it converts. The loop asks only for a result, not for a
  // particular position.
  for (double scale : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
    const DisplayLayout layout{{full_hd(48, 0, 0, 0, scale)}, std::nullopt, std::nullopt, std::nullopt};
    const auto placed = place_capsule(layout);
    ASSERT_TRUE(placed.has_value()) << scale;
  }
  // A NaN scale gives no margin and an empty fallback capsule.
  const DisplayLayout nan_layout{{full_hd(48, 0, 0, 0, std::numeric_limits<double>::quiet_NaN())}, std::nullopt, std::nullopt, std::nullopt};
  // With a width, height and margin of 0, x is the middle of the monitor, 1920 / 2 = 960, and y is
  // the bottom of the work area, 1080 - 48 = 1032.
  EXPECT_EQ(place_capsule(nan_layout), (CapsulePlacement{960, 1032, 0}));
}

}  // namespace
}  // namespace parlivo
