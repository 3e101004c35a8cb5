// Text insertion: the order and failures of its steps with stand-in parts, and a paste without
// any display (the real desktop is in desktop_paste_test.cpp).
#include "desktop_fixture.h"
#include "fake_shell.h"
#include "paste/paste.h"
#include "platform/clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace parlivo::paste {
namespace {

using namespace std::chrono_literals;
using platform::KeyDirection;
using platform::SimulatedKey;
using testing::ElementsAre;
using testing::IsEmpty;

// What the stand-in clipboard and keyboard did, in order.
struct Desk {
  // In call order, failed attempts included, since each fake logs before it decides to fail.
  std::vector<std::string> actions;
  // Starts with a known old text, so a test can tell an untouched clipboard from a written one.
  std::string clipboard = "antigo";
  // When set, the clipboard write fails with this text and the old contents stay.
  std::optional<std::string> clipboard_error;
  std::optional<std::string> keyboard_error;  // the keyboard cannot be made
  std::optional<std::string> failing_key;     // "Control" or "V"
  // Counts attempts, failed ones too, which is how the tests tell a remembered failure from a
  // retry.
  int keyboards_made = 0;
};

// Logs each key event in the Desk it refers to, so that Desk must outlive the keyboard and the
// inserter holding it.
class FakeKeyboard final : public platform::KeyboardSimulator {
 public:
  explicit FakeKeyboard(Desk& desk) : desk_(desk) {}
  std::expected<void, std::string> key(SimulatedKey key, KeyDirection direction) override {
    const std::string name = key == SimulatedKey::V ? "V" : "Control";
    // Indexed by the number of the KeyDirection, so the order must match that enum, and a further
    // direction needs a further entry.
    const char* verbs[] = {"press", "release", "click"};
    desk_.actions.push_back(name + " " + verbs[static_cast<int>(direction)]);
    // Checked by key name and not by direction: with "Control" failing, both the press and the
    // release are refused, and both are already logged.
    if (desk_.failing_key == name) return std::unexpected("tecla " + name + " recusada");
    return {};
  }

 private:
  Desk& desk_;
};

// Both callbacks hold the Desk by reference and read its error fields when called, so a test may
// set them after the inserter is built. The wait bounds how long a worker's call stays blocked on
// the main thread.
PasteBackends fake_backends(Desk& desk, std::chrono::milliseconds wait = MAIN_THREAD_WAIT) {
  return {[&desk](std::string_view text) -> std::expected<void, std::string> {
            desk.actions.push_back("clipboard " + std::string(text));
            if (desk.clipboard_error) return std::unexpected(*desk.clipboard_error);
            desk.clipboard = text;
            return {};
          },
          [&desk]() -> std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string> {
            ++desk.keyboards_made;
            if (desk.keyboard_error) return std::unexpected(*desk.keyboard_error);
            return std::make_unique<FakeKeyboard>(desk);
          },
          wait};
}

// One row: the failures to plant in the Desk, then the error, the actions and the clipboard they
// must lead to.
struct PasteCase {
  const char* name;
  std::optional<std::string> clipboard_error, keyboard_error, failing_key;
  std::optional<std::string> error;  // nullopt: success
  std::vector<std::string> actions;
  std::string clipboard_after;
};

class PasteSteps : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteSteps, FollowTheirOrderAndReportFailures) {
  const PasteCase& c = GetParam();
  Desk desk;
  desk.clipboard_error = c.clipboard_error;
  desk.keyboard_error = c.keyboard_error;
  desk.failing_key = c.failing_key;
  test::FakeShell shell;
  TextInserter inserter(fake_backends(desk));
  // Called on the test's own thread, so the clipboard write runs at once and nothing has to be
  // pumped with run_posted.
  auto pasted = inserter.paste_text(shell, "olá");
  if (c.error) {
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text, *c.error);
    // Only a failed clipboard write leaves the text off the clipboard.
    EXPECT_EQ(pasted.error().kind, c.clipboard_error ? PasteFailure::Clipboard : PasteFailure::Keystrokes);
  } else {
    // The message is evaluated only when the expectation fails, so error() is not read from a
    // successful result.
    EXPECT_TRUE(pasted) << pasted.error().text;
  }
  EXPECT_EQ(desk.actions, c.actions);
  EXPECT_EQ(desk.clipboard, c.clipboard_after);
}

// Control is released whichever key fails, or it would stay held down on the desktop. A refused
// Control press does not stop the sequence either: V is still clicked and the release still tried,
// and the error names Control.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasteSteps,
    testing::Values(
        PasteCase{"Pasted", {}, {}, {}, {}, {"clipboard olá", "Control press", "V click", "Control release"}, "olá"},
        PasteCase{"ClipboardFailsAndNoKeyIsSent", "ocupada", {}, {}, "Falha ao definir texto na área de transferência: ocupada",
                  {"clipboard olá"}, "antigo"},
        PasteCase{"NoKeyboardLeavesTheTextCopied", {}, "sem XTEST", {}, "Teclado virtual não inicializado",
                  {"clipboard olá"}, "olá"},
        PasteCase{"FailedVIsAnErrorAndControlIsReleased", {}, {}, "V", "Falha ao simular Control+V: tecla V recusada",
                  {"clipboard olá", "Control press", "V click", "Control release"}, "olá"},
        PasteCase{"FailedControlIsAnError", {}, {}, "Control", "Falha ao simular Control+V: tecla Control recusada",
                  {"clipboard olá", "Control press", "V click", "Control release"}, "olá"}),
    [](const testing::TestParamInfo<PasteCase>& param) { return std::string(param.param.name); });

class Paste : public testing::Test {
 protected:
  Desk desk;
  test::FakeShell shell;
  // Declared after desk because its callbacks refer to it: members are built in this order and
  // destroyed in reverse.
  TextInserter inserter{fake_backends(desk)};
};

// Empty text counts as success, yet neither call may clear the clipboard or make a keyboard.
TEST_F(Paste, EmptyTextTouchesNothing) {
  EXPECT_TRUE(inserter.paste_text(shell, ""));
  EXPECT_TRUE(inserter.set_clipboard_text(shell, ""));
  EXPECT_THAT(desk.actions, IsEmpty());
  EXPECT_EQ(desk.keyboards_made, 0);
  EXPECT_EQ(desk.clipboard, "antigo");
}

TEST_F(Paste, KeyboardIsMadeOnceAndReused) {
  EXPECT_TRUE(inserter.paste_text(shell, "um"));
  EXPECT_TRUE(inserter.paste_text(shell, "dois"));
  EXPECT_EQ(desk.keyboards_made, 1);
  EXPECT_EQ(desk.clipboard, "dois");
}

// The first failure is remembered: the second paste gives the same error with no new attempt,
// while each text still reaches the clipboard.
TEST_F(Paste, KeyboardThatCannotBeMadeIsNotRetried) {
  desk.keyboard_error = "sem XTEST";
  for (const char* text : {"um", "dois"}) {
    auto pasted = inserter.paste_text(shell, text);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text, "Teclado virtual não inicializado");
    EXPECT_EQ(desk.clipboard, text);
  }
  EXPECT_EQ(desk.keyboards_made, 1);
}

TEST_F(Paste, WorkerWritesTheClipboardOnTheMainThread) {
  std::thread::id writer;
  PasteBackends backends = fake_backends(desk);
  // A copy, captured by value below, because the assignment replaces the original callback;
  // calling backends.set_clipboard from inside the wrapper would call the wrapper itself.
  auto set = backends.set_clipboard;
  backends.set_clipboard = [&, set](std::string_view text) {
    writer = std::this_thread::get_id();
    return set(text);
  };
  TextInserter watched(backends);
  // The worker blocks until its write has run here, so this thread must keep running posted work
  // instead of going straight to get().
  auto copied = std::async(std::launch::async, [&] { return watched.set_clipboard_text(shell, "olá"); });
  while (copied.wait_for(5ms) != std::future_status::ready) shell.run_posted();
  EXPECT_TRUE(copied.get());
  EXPECT_EQ(writer, std::this_thread::get_id());
  EXPECT_EQ(desk.clipboard, "olá");
}

// A main thread that does not answer in time: the write fails, and when the main thread comes
// back later the abandoned write does not happen after all.
TEST_F(Paste, BusyMainThreadFailsTheWriteAndKeepsTheOldText) {
  TextInserter impatient(fake_backends(desk, 50ms));
  // Calling get() at once keeps this thread from running posted work, so the worker's 50 ms pass
  // and its write is given up.
  auto pasted = std::async(std::launch::async, [&] { return impatient.paste_text(shell, "novo"); }).get();
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text, std::string("Falha ao definir texto na área de transferência: ") + platform::CLIPBOARD_HELD_TEXT);
  // The abandoned write may still be queued; running the queue now shows that it does nothing.
  shell.run_posted();
  EXPECT_THAT(desk.actions, IsEmpty());
  EXPECT_EQ(desk.clipboard, "antigo");
  EXPECT_EQ(desk.keyboards_made, 0);
}

TEST_F(Paste, WithoutDisplayNothingCrashes) {
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto keyboard = platform::make_xtest_keyboard();
  ASSERT_FALSE(keyboard);
  EXPECT_EQ(keyboard.error(), "não foi possível abrir a tela X (DISPLAY=)");
  TextInserter on_desktop(desktop_backends());
  // The clipboard comes before the keyboard, so its failure is the one reported although the
  // keyboard could not be made either.
  auto pasted = on_desktop.paste_text(shell, "olá");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text, std::string("Falha ao definir texto na área de transferência: ") + platform::CLIPBOARD_SET_FAILED_TEXT);
}

}  // namespace
}  // namespace parlivo::paste
