// The final pass's Whisper state between dictations, through the transcription task on the fake
// shell with the real engine on a synthetic model: kept filled for the next dictation, released
// on a worker once the program has idled for its time, never while a recording goes on.
#include "core/dictation.h"
#include "core/live_preview.h"
#include "dictation_world.h"
#include "engine/final_pass.h"
#include "engine/whisper.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::World;

TEST(FinalPassState, KeptForTheNextDictationAndReleasedOnceIdle) {
  World world;
  test::make_whisper_model(world.folders.models() / "ggml-base.bin", std::string(" Olá mundo "));
  auto services = std::make_shared<DictationServices>(*test::stand_in_services(world.desk));
  services->transcribe = engine::transcribe_audio;
  world.state->services = std::move(services);
  world.worker.set_samples(std::vector<float>(32'000, 0.1f));
  engine::WhisperSlot& slot = *world.state->speech_engine.model_slot;
  auto state_now = [&] {
    std::scoped_lock lock(slot.mutex);
    return slot.model ? slot.model->state : nullptr;
  };
  auto dictate = [&](size_t deliveries) {
    start_dictation(world.shell, world.state);
    stop_dictation(world.shell, world.state);
    return world.shell->run_posted_until([&] { return world.desk->read(&test::Desk::deliveries).size() == deliveries; });
  };
  // The releases planned for a slot idle from now on; the transcription's worker plans one once
  // the text is on its way.
  auto releases_planned = [&](std::ptrdiff_t count) {
    return test::wait_until([&] { return std::ranges::count(world.shell->timer_delays(), engine::WHISPER_STATE_KEPT) == count; });
  };

  ASSERT_TRUE(dictate(1));
  ASSERT_TRUE(releases_planned(1));
  const std::shared_ptr<whisper_state> filled = state_now();
  ASSERT_NE(filled, nullptr);
  EXPECT_TRUE(engine::used_whisper_state(slot));
  world.shell->advance(engine::WHISPER_STATE_KEPT - 1s);
  EXPECT_EQ(state_now(), filled);

  // Due while the user records: planned again, the state stays for the pass to come.
  start_dictation(world.shell, world.state);
  world.shell->advance(1s);
  EXPECT_TRUE(releases_planned(1));
  EXPECT_EQ(state_now(), filled);
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.desk->read(&test::Desk::deliveries).size() == 2; }));
  EXPECT_EQ(state_now(), filled);  // the second pass ran on the kept state
  ASSERT_TRUE(releases_planned(2));

  // Both plans come due: the one from before the second pass finds the slot used since and
  // leaves it, the second pass's releases the buffers; the weights stay.
  const auto weights = [&] {
    std::scoped_lock lock(slot.mutex);
    return slot.model->context;
  }();
  world.shell->advance(engine::WHISPER_STATE_KEPT);
  ASSERT_TRUE(test::wait_until([&] { return state_now() != filled; }));
  EXPECT_FALSE(engine::used_whisper_state(slot));
  {
    std::scoped_lock lock(slot.mutex);
    EXPECT_EQ(slot.model->context, weights);
  }

  // A dictation after the release gives the same text on the fresh state.
  const std::shared_ptr<whisper_state> fresh = state_now();
  ASSERT_TRUE(dictate(3));
  EXPECT_EQ(state_now(), fresh);
  const auto deliveries = world.desk->read(&test::Desk::deliveries);
  EXPECT_EQ(deliveries[0], "paste Olá mundo");
  EXPECT_EQ(deliveries[1], deliveries[0]);
  EXPECT_EQ(deliveries[2], deliveries[0]);
}

// The live slot's passes fill buffers as large as the final slot's. Once a dictation's preview
// has ended they go; the model stays for the next dictation's preview, which runs on a fresh
// state and gives the same text.
TEST(LivePassState, ReleasedWhenThePreviewEndsWithTheModelKept) {
  World world;
  test::make_whisper_model(world.folders.models() / "ggml-base.bin", std::string(" Olá mundo "));
  auto services = std::make_shared<DictationServices>(*test::stand_in_services(world.desk));
  services->live_pass = desktop_live_pass;
  world.state->services = std::move(services);
  world.worker.set_samples(std::vector<float>(32'000, 0.1f));
  engine::WhisperSlot& slot = *world.state->speech_engine.live_model_slot;
  auto model_now = [&] {
    std::scoped_lock lock(slot.mutex);
    return slot.model ? std::pair{slot.model->context, slot.model->state} : std::pair{nullptr, nullptr};
  };
  auto preview_once = [&](size_t chunks) {
    start_dictation(world.shell, world.state);
    world.shell->advance(LIVE_FIRST_TICK);
    return world.shell->run_posted_until([&] { return world.chunks().size() == chunks; });
  };

  ASSERT_TRUE(preview_once(1));
  EXPECT_EQ(world.chunks().back(), "Olá mundo");
  const auto [weights, filled] = model_now();
  ASSERT_NE(filled, nullptr);
  EXPECT_TRUE(engine::used_whisper_state(slot));

  // The stop ends the loop at its next tick, which lets the buffers go.
  stop_dictation(world.shell, world.state);
  world.shell->advance(LIVE_TICK);
  ASSERT_TRUE(test::wait_until([&] { return !engine::used_whisper_state(slot); }));
  const auto [kept_weights, fresh] = model_now();
  EXPECT_EQ(kept_weights, weights);
  EXPECT_NE(fresh, filled);

  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.desk->read(&test::Desk::deliveries).size() == 1; }));
  ASSERT_TRUE(preview_once(2));
  EXPECT_EQ(world.chunks().back(), "Olá mundo");
  EXPECT_EQ(model_now().first, weights);
}

}  // namespace
}  // namespace parlivo
