// Text insertion on a desktop whose X server lacks XTEST: a program of its own, since GTK and
// the paste keyboard keep the first server they meet for the whole process.
#include "desktop_fixture.h"
#include "paste/paste.h"
#include "platform/gtk_shell.h"

#include <gtest/gtest.h>

#include <future>

namespace parlivo::paste {
namespace {

using namespace std::chrono_literals;

const std::string TEXT = "Olá, ação ç 😀";

class DesktopWithoutXTest : public testing::Test {
 protected:
  DesktopWithoutXTest() {
    auto built = platform::build_gtk_shell();
    if (!built) throw std::runtime_error(built.error());
    shell_ = *built;
    g_main_context_acquire(nullptr);
  }
  ~DesktopWithoutXTest() override { g_main_context_release(nullptr); }

  PasteResult on_worker(std::function<PasteResult()> paste) {
    auto result = std::async(std::launch::async, std::move(paste));
    while (result.wait_for(1ms) != std::future_status::ready) test::pump_main_loop();
    return result.get();
  }

  test::VirtualDisplay display_{{"-extension", "XTEST"}};
  std::shared_ptr<platform::GtkShell> shell_;
};

TEST_F(DesktopWithoutXTest, TextIsCopiedButNotPasted) {
  auto keyboard = platform::make_xtest_keyboard();
  ASSERT_FALSE(keyboard);
  EXPECT_EQ(keyboard.error(), "o servidor X não oferece a extensão XTEST");
  TextInserter inserter(desktop_backends());
  auto pasted = on_worker([&] { return inserter.paste_text(*shell_, TEXT); });
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text, "Teclado virtual não inicializado");
  EXPECT_EQ(pasted.error().kind, PasteFailure::Keystrokes);
  EXPECT_EQ(test::clipboard_text(true), TEXT);
}

}  // namespace
}  // namespace parlivo::paste
