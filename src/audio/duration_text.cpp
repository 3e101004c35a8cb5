/*
 * Writes a duration in the largest unit, from seconds to nanoseconds, that gives a whole part of
 * at least 1.
 */
#include "audio/duration_text.h"

#include <format>

#include <cstdint>

namespace parlivo::audio {
namespace {

// Padding keeps the leading zeros: 1,050,000 ns is whole 1, fraction 50,000, hence "050000" and
// "1.05ms". A nonzero fraction ensures that the trimming stops.
std::string with_fraction(uint64_t whole, uint64_t fraction, int digits, std::string_view unit) {
  std::string text = std::format("{}", whole);
  if (fraction != 0) {
    std::string decimals = std::format("{:0{}}", fraction, digits);
    while (decimals.back() == '0') decimals.pop_back();
    text += "." + decimals;
  }
  text += unit;
  return text;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  const uint64_t ns = duration.count() < 0 ? 0 : static_cast<uint64_t>(duration.count());
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
  return with_fraction(ns, 0, 0, "ns");
}

}  // namespace parlivo::audio
