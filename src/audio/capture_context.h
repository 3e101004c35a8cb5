#pragma once
// The cells that the audio worker makes and every open input stream's callbacks share.

#include "base/shared_cell.h"
#include "platform/shell.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parlivo::audio {

using Instant = std::chrono::steady_clock::time_point;

struct CaptureContext {
  // Deliveries are stored only while this is set.
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  // Mono samples of the current recording at the device's rate.
  std::shared_ptr<Guarded<std::vector<float>>> capture_buffer = std::make_shared<Guarded<std::vector<float>>>();
  // Where level events go; nothing is sent while it is empty.
  std::shared_ptr<Guarded<std::optional<platform::AppHandle>>> app_handle_cell =
      std::make_shared<Guarded<std::optional<platform::AppHandle>>>();
  // Milliseconds since `capture_epoch` of the last level event.
  std::shared_ptr<std::atomic<uint64_t>> level_meter_clock = std::make_shared<std::atomic<uint64_t>>(0);
  Instant capture_epoch = std::chrono::steady_clock::now();
  // Set when the device fails while recording, so the recording lacks its end; cleared by Start.
  std::shared_ptr<std::atomic<bool>> cut_short = std::make_shared<std::atomic<bool>>(false);
  // The current recording's listener for that failure; called once, on the capture thread.
  std::shared_ptr<Guarded<std::function<void()>>> on_cut = std::make_shared<Guarded<std::function<void()>>>();
};

}  // namespace parlivo::audio
