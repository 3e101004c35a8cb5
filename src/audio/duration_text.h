#pragma once
// Durations in log and report lines: "1.2034s", "35.5ms", "830µs", "12ns".

#include <chrono>
#include <string>

namespace parlivo::audio {

// Seconds from one second up, else the largest of ms, µs and ns that is at least one; the
// fraction keeps every significant digit down to the nanosecond, without trailing zeros.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace parlivo::audio
