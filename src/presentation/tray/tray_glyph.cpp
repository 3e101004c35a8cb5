/*
 * Draws the tray glyph in code, pixel by pixel, into a row-by-row RGBA buffer. `sample` gives the
 * colour at one point; `tray_glyph` averages sixteen such points per pixel and converts the result
 * to bytes.
 */
#include "presentation/tray/tray.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace parlivo::tray {

namespace {

constexpr uint32_t GLYPH_SIZE = 22;
constexpr int SUBSAMPLES = 4;
constexpr double RADIUS = 10.5;
constexpr double RING = 1.0;

// Left edge in pixels, and the reach above and below the centre line: {10, 6.5} covers x from 10
// to 12 and y from 4.5 to 17.5.
struct Bar {
  double left;
  double half_height;
};

// Five waveform bars, 2 px wide, centred.
constexpr std::array<Bar, 5> BARS{{{4, 2.5}, {7, 4.5}, {10, 6.5}, {13, 4.5}, {16, 2.5}}};
constexpr double BAR_WIDTH = 2;

struct Colour {
  double r, g, b, a;
};

// Coordinates are in pixels from the top left. Bars are tested before the disc's colours, which
// would otherwise cover them. The ring is the outermost pixel of the radius, from 9.5 to 10.5.
Colour sample(double x, double y) {
  const double centre = GLYPH_SIZE / 2.0;
  const double distance = std::hypot(x - centre, y - centre);
  if (distance > RADIUS) return {0, 0, 0, 0};
  for (const Bar& bar : BARS) {
    if (x >= bar.left && x < bar.left + BAR_WIDTH && std::abs(y - centre) <= bar.half_height) return {1, 1, 1, 1};
  }
  if (distance > RADIUS - RING) return {0.55, 0.57, 0.62, 1};
  return {0.067, 0.067, 0.075, 1};
}

}  // namespace

platform::RgbaImage tray_glyph() {
  platform::RgbaImage image{.width = GLYPH_SIZE, .height = GLYPH_SIZE, .pixels = {}};
  image.pixels.reserve(size_t{GLYPH_SIZE} * GLYPH_SIZE * 4);
  for (uint32_t row = 0; row < GLYPH_SIZE; ++row) {
    for (uint32_t column = 0; column < GLYPH_SIZE; ++column) {
      // Averaged over a grid of samples, so the disc's edge is smooth.
      Colour sum{0, 0, 0, 0};
      for (int sy = 0; sy < SUBSAMPLES; ++sy) {
        for (int sx = 0; sx < SUBSAMPLES; ++sx) {
          // Samples sit in the middle of their cells, at 0.125, 0.375, 0.625 and 0.875 of the
          // pixel.
          const Colour c = sample(column + (sx + 0.5) / SUBSAMPLES, row + (sy + 0.5) / SUBSAMPLES);
          // Colours are weighted by alpha, so transparent samples do not darken the edge.
          sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
      }
      // With 8 of 16 samples inside the disc, alpha is 0.5 and is stored as 128.
      const double alpha = sum.a / (SUBSAMPLES * SUBSAMPLES);
      const auto channel = [&](double premultiplied) {
        // Dividing by the summed alpha gives back the straight colour; a fully transparent pixel
        // would divide by zero, so it gets 0.
        return static_cast<uint8_t>(std::lround(sum.a > 0 ? std::clamp(premultiplied / sum.a, 0.0, 1.0) * 255 : 0));
      };
      image.pixels.insert(image.pixels.end(),
                          {channel(sum.r), channel(sum.g), channel(sum.b), static_cast<uint8_t>(std::lround(alpha * 255))});
    }
  }
  return image;
}

}  // namespace parlivo::tray
