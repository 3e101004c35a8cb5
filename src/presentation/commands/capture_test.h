#pragma once
// The onboarding capture test's result and the rule that says whether sound came in.

#include "core/app_state.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace parlivo::commands {

// Field order is the key order of its JSON form.
struct CaptureTestResult {
  std::string transcript;  // as the transcription returned it; empty when it failed
  bool heard = false;
  uint64_t sample_count = 0;  // at 16 kHz
  std::optional<std::string> error;  // the transcription's error text only
};

// 0.1 s at 16 kHz, and a level just above the hiss of a quiet room.
inline constexpr size_t HEARD_MIN_SAMPLES = 1600;
inline constexpr float HEARD_MIN_RMS = 0.008f;

// At least 0.1 s whose root mean square (single precision, summed in sample order) is above
// HEARD_MIN_RMS.
bool capture_heard(std::span<const float> samples);

nlohmann::ordered_json capture_test_result_json(const CaptureTestResult& result);

// The capture test's closing notice: tray refresh, the text in the capsule, reset after 3200 ms.
// Threads: main thread only.
void show_capture_test_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, const std::string& text);

}  // namespace parlivo::commands
