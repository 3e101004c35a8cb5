#pragma once
// The events the native side sends to the pages: one table of their names, like the command
// table, that every sender takes its name from. The pages listen for exactly these names.

#include "base/name_table.h"

#include <array>
#include <string_view>

namespace parlivo {

enum class PageEvent {
  CapsuleState,           // the capsule's notice (capsule.h)
  TranscriptionChunk,     // the live preview's text
  WaveformData,           // the capture's levels
  HotkeyProbe,            // the dictation key, seen in the key test
  ModelDownloadProgress,  // a model download's progress
  UpdateCheck,            // a check's `UpdateStatus`
  UpdateStatus,           // the update flow's and the installer's state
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
