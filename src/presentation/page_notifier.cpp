/*
 * Turns records from the audio, engine, updater and dictation layers into JSON text and emits each
 * under its page event name. Each override builds a payload and passes it to `send`, which holds
 * the shell only for that one call. The payload builders are free functions that touch no shared
 * state, so they also work without a notifier. Key order in the output is the order written here,
 * because the JSON type is the ordered one.
 */
#include "presentation/page_notifier.h"

#include "base/name_table.h"
#include "presentation/page_events.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;

// The capsule's bars fall off from the middle one by these amounts, never under the floor.
constexpr std::array<float, 4> BAR_OFFSETS = {0.36f, 0.24f, 0.12f, 0.0f};
// Keeps silence visible: at level 0 each of the seven bars is 0.08 high.
constexpr float BAR_FLOOR = 0.08f;

// The state words as they go out in the payload; a new flow state needs a row here as well.
constexpr std::array<Named<updater::UpdateFlowState>, 3> FLOW_STATE_NAMES{{
    {updater::UpdateFlowState::Downloading, "downloading"},
    {updater::UpdateFlowState::Error, "error"},
    {updater::UpdateFlowState::Restarting, "restarting"},
}};

// Texts that are not UTF-8 go out with U+FFFD in place of their bad bytes.
std::string page_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The key stays in the payload even without a text, with null as its value.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The lock keeps the shell alive until `emit` returns, even if its other owners let go meanwhile.
void send(const std::weak_ptr<platform::Shell>& shell, PageEvent event, std::string payload) {
  if (const std::shared_ptr<platform::Shell> held = shell.lock())
    (void)held->emit(event_name(event), std::move(payload));
}

}  // namespace

void PageNotifier::capture_level(const audio::CaptureLevel& level) {
  send(shell_, PageEvent::WaveformData, waveform_payload(level.level));
}

void PageNotifier::download_progress(const engine::DownloadProgress& progress) {
  send(shell_, PageEvent::ModelDownloadProgress, serialize_download_progress(progress));
}

void PageNotifier::update_checked(const updater::UpdateStatus& status) {
  send(shell_, PageEvent::UpdateCheck, page_json(update_status_json(status)));
}

void PageNotifier::update_flow_step(const updater::UpdateFlowStep& step) {
  // The keys sorted by name.
  const std::string_view state = name_of<updater::UpdateFlowState>(FLOW_STATE_NAMES, step.state);
  // The ordered JSON type does not sort, so the sorted order comes from writing `message` before
  // `state`.
  const json payload{{"message", step.message}, {"state", state}};
  send(shell_, PageEvent::UpdateStatus, page_json(payload));
}

void PageNotifier::preview_chunk(const PreviewChunk& chunk) {
  send(shell_, PageEvent::TranscriptionChunk, page_json(json{{"text", chunk.text}}));
}

// The event itself is the whole message: the probed key is ignored and the payload is a JSON null.
void PageNotifier::key_probed(const ProbedKey&) { send(shell_, PageEvent::HotkeyProbe, "null"); }

std::shared_ptr<PageNotifier> wire_page_notifier(const std::shared_ptr<AppState>& state,
                                                 std::weak_ptr<platform::Shell> shell) {
  auto notifier = std::make_shared<PageNotifier>(std::move(shell));
  // The state shares ownership of the notifier, while the notifier holds the shell only weakly.
  state->pages = notifier;
  return notifier;
}

std::string waveform_payload(float level) {
  std::array<float, 4> bars{};
  // Level 0.5 gives about 0.14, 0.26, 0.38 and 0.5; level 0.2 gives 0.08, 0.08, 0.08 and 0.2, the
  // first two lifted to the floor.
  for (size_t i = 0; i < bars.size(); ++i) bars[i] = std::clamp(level - BAR_OFFSETS[i], BAR_FLOOR, 1.0f);
  // Mirrors the four values around the tallest, which is used once.
  const std::array<float, 7> heights = {bars[0], bars[1], bars[2], bars[3], bars[2], bars[1], bars[0]};
  std::string payload = "[";
  for (size_t i = 0; i < heights.size(); ++i) {
    if (i > 0) payload += ',';
    std::array<char, 32> digits{};
    // Writes the shortest digits that read back as the same float, with a point whatever the
    // locale, as JSON requires. The text has no terminating zero, so its end is `written.ptr`.
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), heights[i]);
    payload.append(digits.data(), written.ptr);
  }
  payload += ']';
  return payload;
}

std::string serialize_download_progress(const engine::DownloadProgress& progress) {
  json payload = {
      {"percent", progress.percent},
      {"downloaded_bytes", progress.downloaded_bytes},
      {"total_bytes", progress.total_bytes},
      {"downloaded_formatted", progress.downloaded_formatted},
      {"total_formatted", progress.total_formatted},
      {"speed_formatted", progress.speed_formatted},
      {"eta_formatted", progress.eta_formatted},
      {"status", progress.status},
      {"filename", progress.filename},
      {"error_message", optional_text(progress.error_message)},
  };
  return page_json(payload);
}

json update_status_json(const updater::UpdateStatus& status) {
  return json{
      {"current_version", status.current_version},
      {"latest_version", status.latest_version},
      {"update_available", status.update_available},
      {"release_url", status.release_url},
      {"download_url", optional_text(status.download_url)},
      {"asset_name", optional_text(status.asset_name)},
      {"checked_at", status.checked_at},
      {"message", status.message},
  };
}

}  // namespace parlivo
