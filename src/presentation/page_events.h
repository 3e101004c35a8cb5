#pragma once
// The events the native side sends to the pages: one table of their names, like the command
// table. Only presentation sends them: the page notifier (page_notifier.h) the records the
// layers beneath hand up, the capsule (capsule.h) its notices. The pages listen for exactly
// these names.

#include "base/name_table.h"

#include <array>
#include <string_view>

namespace parlivo {

enum class PageEvent {
  CapsuleState,           // the capsule's notice (capsule.h)
  TranscriptionChunk,     // the live preview's text (`PreviewChunk`)
  WaveformData,           // the capture's levels (`audio::CaptureLevel`)
  HotkeyProbe,            // the dictation key, seen in the key test (`ProbedKey`)
  ModelDownloadProgress,  // a model download's progress (`engine::DownloadProgress`)
  UpdateCheck,            // a check's `updater::UpdateStatus`
  UpdateStatus,           // the update flow's and the installer's step (`updater::UpdateFlowStep`)
};

inline constexpr std::array<Named<PageEvent>, 7> PAGE_EVENTS{{
    {PageEvent::CapsuleState, "overlay-state"},
    {PageEvent::TranscriptionChunk, "transcription-chunk"},
    {PageEvent::WaveformData, "waveform-data"},
    {PageEvent::HotkeyProbe, "hotkey-probe"},
    {PageEvent::ModelDownloadProgress, "model-download-progress"},
    {PageEvent::UpdateCheck, "update-check"},
    {PageEvent::UpdateStatus, "update-status"},
}};

constexpr std::string_view event_name(PageEvent event) { return name_of<PageEvent>(PAGE_EVENTS, event); }

}  // namespace parlivo
