// Key listener supervision (one thread at a time, generations, the 8 s replacement), the key's
// callbacks posting to the main thread, and the start-up step's order.
#include "app/startup.h"
#include "base/log.h"
#include "core/dictation.h"
#include "core/hotkey_supervision.h"
#include "dictation_world.h"
#include "log_capture.h"
#include "presentation/windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::World;
using testing::ElementsAre;
using testing::IsEmpty;

size_t listeners(const World& world) { return world.desk->read(&test::Desk::listeners).size(); }

TEST(KeySupervision, TwoSpawnsStartOneListener) {
  World world;
  spawn_hotkey_listener(world.shell, world.state);
  spawn_hotkey_listener(world.shell, world.state);
  ASSERT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
  spawn_hotkey_listener(world.shell, world.state);
  EXPECT_EQ(listeners(world), 1u);
  EXPECT_EQ(world.state->listener_generation.load(), 1u);
  EXPECT_TRUE(world.state->listener_running->load());
}

TEST(KeySupervision, EndedListenerIsReplacedAndItsLateReportsIgnored) {
  World world;
  spawn_hotkey_listener(world.shell, world.state);
  ASSERT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
  const hotkey::HotkeyCallbacks first = world.desk->read(&test::Desk::listeners).front();

  first.on_listener_state(false);  // its hook went away
  EXPECT_FALSE(world.state->key_registered->load());
  EXPECT_FALSE(world.state->listener_running->load());

  spawn_hotkey_listener(world.shell, world.state);
  ASSERT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
  EXPECT_EQ(world.state->listener_generation.load(), 2u);
  EXPECT_EQ(listeners(world), 2u);

  // The old thread's reports change nothing of the newer listener's state.
  first.on_listener_state(false);
  EXPECT_TRUE(world.state->key_registered->load());
  EXPECT_TRUE(world.state->listener_running->load());
  first.on_listener_state(true);
  EXPECT_TRUE(world.state->listener_running->load());
}

TEST(KeySupervision, PeriodicRefreshReplacesADeadListenerWithinEightSeconds) {
  World world;
  status_refresh_loop(world.shell, world.state);
  spawn_hotkey_listener(world.shell, world.state);
  ASSERT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
  world.desk->read(&test::Desk::listeners).front().on_listener_state(false);

  world.shell->advance(7999ms);
  EXPECT_EQ(listeners(world), 1u);
  world.shell->advance(1ms);
  ASSERT_TRUE(test::wait_until([&] { return listeners(world) == 2; }));
  EXPECT_EQ(world.state->listener_generation.load(), 2u);

  // A running listener is left alone by later refreshes; the loop keeps going.
  ASSERT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
  world.shell->advance(16s);
  EXPECT_EQ(listeners(world), 2u);
  EXPECT_EQ(world.shell->pending_timers(), 1u);
}

TEST(KeySupervision, KeyCallbacksOnlyPostToTheMainThread) {
  World world;
  spawn_hotkey_listener(world.shell, world.state);
  ASSERT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
  const hotkey::HotkeyCallbacks callbacks = world.desk->read(&test::Desk::listeners).front();
  test::LogCapture log(log::core(), "%l|%v");

  std::thread([&] { callbacks.on_start(); }).join();
  EXPECT_THAT(world.capsule_states(), IsEmpty());  // nothing ran on the key's thread
  EXPECT_EQ(world.worker.starts(), 0);
  world.shell->run_posted();
  EXPECT_THAT(world.capsule_texts(), ElementsAre("recording: Ouvindo sua voz..."));
  EXPECT_TRUE(log.contains("info|Atalho: iniciar ditado"));

  std::thread([&] { callbacks.on_stop(); }).join();
  EXPECT_EQ(world.worker.stops(), 0);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));
  EXPECT_TRUE(log.contains("info|Atalho: parar ditado"));
  EXPECT_EQ(world.worker.stops(), 1);

  std::thread([&] { callbacks.on_probe(); }).join();
  world.shell->run_posted();
  EXPECT_EQ(world.shell->events().back().name, "hotkey-probe");
  EXPECT_EQ(world.shell->events().back().payload, "null");
  EXPECT_TRUE(log.contains("info|Atalho: tecla reconhecida no teste."));
}

struct StartupCase {
  const char* what;
  bool needs_setup;
  bool has_icon;  // the shell's default icon; without it the program's own image serves
  std::vector<std::string> window_calls;
};

void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.what; }

class StartupStep : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupStep, RunsItsStepsInOrder) {
  const StartupCase& c = GetParam();
  World world;
  if (c.has_icon) world.shell->set_default_icon(platform::RgbaImage{2, 2, std::vector<uint8_t>(16, 255)});
  test::LogCapture log(log::core(), "%l|%v");

  setup_app(world.shell, world.state, world.worker.service, c.needs_setup, world.presenter->tray);

  EXPECT_EQ(world.shell->window_calls(), c.window_calls);
  ASSERT_TRUE(world.shell->window("overlay").icon.has_value());
  EXPECT_EQ(world.shell->window("overlay").icon->width, c.has_icon ? 2u : 128u);
  EXPECT_FALSE(log.contains("warning|Ícone padrão da janela indisponível."));
  EXPECT_TRUE(log.contains("info|Parlivo configurado com sucesso e ativo em segundo plano."));
  ASSERT_TRUE(test::wait_until([&] { return listeners(world) == 1; }));
  EXPECT_NE(world.state->tray_status.load(), 0u);  // the first status is set by the step itself
  EXPECT_EQ(world.shell->pending_timers(), 2u);    // the periodic status and the start-up update check
  if (!c.needs_setup) {
    // The preload's detached worker must be done with the world's model before the world goes:
    // it ends with the model in its slot or with its warning.
    ASSERT_TRUE(test::wait_until([&] {
      if (log.contains("warning|Pré-carga do modelo: ")) return true;
      std::scoped_lock lock(world.state->speech_engine.model_slot->mutex);
      return static_cast<bool>(world.state->speech_engine.model_slot->model);
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupStep,
    testing::Values(StartupCase{"onboarding_first", true, true, {"set_icon overlay", "ensure onboarding", "center onboarding", "present onboarding"}},
                    StartupCase{"settings_without_icon", false, false, {"set_icon overlay", "ensure settings", "present settings"}}),
    [](const testing::TestParamInfo<StartupCase>& param_info) { return std::string(param_info.param.what); });

// Neither the shell's icon nor an image that decodes: one warning, no icon, the step goes on.
TEST(StartupStep, NoIconAtAllIsOneWarning) {
  World world;
  test::LogCapture log(log::core(), "%l|%v");
  static const unsigned char NOT_PNG[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
  put_window_icons(*world.shell, NOT_PNG);
  EXPECT_FALSE(world.shell->window("overlay").icon.has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|Ícone padrão da janela indisponível."});
}

TEST(StartupStep, OnboardingThatCannotBeMadeIsLogged) {
  World world;
  world.shell->refuse_window_creation();
  test::LogCapture log(log::core(), "%l|%v");
  open_onboarding(world.shell);
  EXPECT_TRUE(log.contains("error|Não foi possível abrir a configuração inicial."));
  EXPECT_THAT(world.shell->window_calls(), ElementsAre("ensure onboarding"));
}

}  // namespace
}  // namespace parlivo
