// Text insertion on the real desktop: the clipboard and Control+V on a private X server with a
// GTK entry as the target.
#include "desktop_fixture.h"
#include "paste/paste.h"
#include "platform/gtk_shell.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace parlivo::paste {
namespace {

using namespace std::chrono_literals;

// The real desktop: the test process is the GTK main thread, as Parlivo's is. GTK binds itself
// to the first X server it opens for the whole process, so the cases share one server, started
// before the first and ended after the last; each case pastes with an inserter of its own.
class DesktopPaste : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new test::VirtualDisplay();
    auto built = platform::build_gtk_shell();
    if (!built) throw std::runtime_error(built.error());
    shell_ = new std::shared_ptr<platform::GtkShell>(*built);
  }
  static void TearDownTestSuite() {
    delete shell_;
    delete display_;
  }
  // As under gtk_main, the main thread owns the main context, so work posted from other
  // threads waits for it instead of running where it was posted.
  DesktopPaste() { g_main_context_acquire(nullptr); }
  ~DesktopPaste() override { g_main_context_release(nullptr); }

  // Runs `paste` on a worker, as the transcription task does, while the main loop runs.
  PasteResult on_worker(std::function<PasteResult()> paste) {
    auto result = std::async(std::launch::async, std::move(paste));
    while (result.wait_for(1ms) != std::future_status::ready) test::pump_main_loop();
    return result.get();
  }
  platform::GtkShell& shell() { return **shell_; }

  TextInserter inserter{desktop_backends()};

  inline static test::VirtualDisplay* display_ = nullptr;
  inline static std::shared_ptr<platform::GtkShell>* shell_ = nullptr;
};

const std::string TEXT = "Olá, ação ç 😀";

TEST_F(DesktopPaste, TextReachesTheFocusedEntryAndStaysOnTheClipboard) {
  test::PasteTarget target;
  auto pasted = on_worker([&] { return inserter.paste_text(shell(), TEXT); });
  ASSERT_TRUE(pasted) << pasted.error().text;
  EXPECT_TRUE(target.wait_for_text(TEXT)) << target.text();
  EXPECT_EQ(test::clipboard_text(true), TEXT);
  // The next paste reuses the keyboard and replaces the clipboard's text.
  ASSERT_TRUE(on_worker([&] { return inserter.paste_text(shell(), " e mais"); }));
  EXPECT_TRUE(target.wait_for_text(TEXT + " e mais")) << target.text();
  EXPECT_EQ(test::clipboard_text(true), " e mais");
}

TEST_F(DesktopPaste, PasteOnTheMainThreadWritesDirectly) {
  test::PasteTarget target;
  auto pasted = inserter.paste_text(shell(), TEXT);
  ASSERT_TRUE(pasted) << pasted.error().text;
  EXPECT_TRUE(target.wait_for_text(TEXT)) << target.text();
}

TEST_F(DesktopPaste, ClipboardManagerIsAskedToKeepTheText) {
  ASSERT_TRUE(inserter.set_clipboard_text(shell(), TEXT));
  auto targets = test::clipboard_text(true, "TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_THAT(*targets, testing::HasSubstr("SAVE_TARGETS"));
  EXPECT_THAT(*targets, testing::HasSubstr("UTF8_STRING"));
}

TEST_F(DesktopPaste, BusyMainThreadKeepsTheOldClipboardText) {
  ASSERT_TRUE(inserter.set_clipboard_text(shell(), "antigo"));
  PasteBackends backends = desktop_backends();
  backends.main_thread_wait = 50ms;
  TextInserter impatient(backends);
  // The main loop does not run while the worker waits.
  auto copied = std::async(std::launch::async, [&] { return impatient.set_clipboard_text(shell(), "novo"); }).get();
  ASSERT_FALSE(copied);
  EXPECT_EQ(test::clipboard_text(true), "antigo");
}

// With no key that types "v" in the layout, Control+V cannot be sent: an error, not a paste
// reported as done, and the text is on the clipboard for the user.
TEST_F(DesktopPaste, LayoutWithoutVIsAnError) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  KeySym replacement = XK_Cyrillic_em;
  const KeyCode v = XKeysymToKeycode(x, XK_v);
  XChangeKeyboardMapping(x, v, 1, &replacement, 1);
  XSync(x, False);
  auto pasted = on_worker([&] { return inserter.paste_text(shell(), TEXT); });
  // The server is shared with the other cases: its layout is put back.
  KeySym original = XK_v;
  XChangeKeyboardMapping(x, v, 1, &original, 1);
  XSync(x, False);
  XCloseDisplay(x);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text, "Falha ao simular Control+V: nenhuma tecla digita \"v\" no layout de teclado atual");
  EXPECT_EQ(test::clipboard_text(true), TEXT);
}

}  // namespace
}  // namespace parlivo::paste
