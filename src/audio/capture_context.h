#pragma once
// The cells that the audio worker makes and every open input stream's callbacks share, and the
// outlet through which the capture's levels go up to the pages (core/page_port.h).

#include "base/shared_cell.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parlivo::audio {

using Instant = std::chrono::steady_clock::time_point;

// How loud one delivery was: its RMS times LEVEL_GAIN, capped at 1, in 0..1.
struct CaptureLevel {
  float level = 0.0f;
};

// Where the capture hands its levels; the page port is one (core/page_port.h).
// Threads: called on the stream's capture thread, at real-time priority: it must not wait.
class LevelOutlet {
 public:
  virtual ~LevelOutlet() = default;
  virtual void capture_level(const CaptureLevel& level) = 0;
};

struct CaptureContext {
  // Deliveries are stored only while this is set.
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  // Mono samples of the current recording at the device's rate.
  std::shared_ptr<Guarded<std::vector<float>>> capture_buffer = std::make_shared<Guarded<std::vector<float>>>();
  // Where levels go; none is handed up while it is empty.
  std::shared_ptr<Guarded<std::shared_ptr<LevelOutlet>>> app_handle_cell =
      std::make_shared<Guarded<std::shared_ptr<LevelOutlet>>>();
  // Milliseconds since `capture_epoch` of the last level handed up.
  std::shared_ptr<std::atomic<uint64_t>> level_meter_clock = std::make_shared<std::atomic<uint64_t>>(0);
  Instant capture_epoch = std::chrono::steady_clock::now();
  // Set when the device fails while recording, so the recording lacks its end; cleared by Start.
  std::shared_ptr<std::atomic<bool>> cut_short = std::make_shared<std::atomic<bool>>(false);
  // The current recording's listener for that failure; called once, on the capture thread.
  std::shared_ptr<Guarded<std::function<void()>>> on_cut = std::make_shared<Guarded<std::function<void()>>>();
};

}  // namespace parlivo::audio
