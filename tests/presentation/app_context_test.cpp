// The fixed application context, the page source of the app's scheme, and the commands that
// act on the shell itself (hide_window, quit_app) from a real page.
#include "base/log.h"
#include "log_capture.h"
#include "platform/png_image.h"
#include "presentation/app_context.h"
#include "shell_world.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace parlivo::test {
namespace {

// The expected values are literals, so a change to the product's identity or to the capsule's
// window has to be made here as well as in the code that builds the context.
TEST(AppContext, IdentityCapsuleWindowAndIcon) {
  const AppContext context = build_app_context(assets::embedded_assets());
  EXPECT_EQ(context.identity.product_name, "Parlivo");
  EXPECT_EQ(context.identity.version, "0.3.2");
  EXPECT_EQ(context.identity.identifier, "com.morvenit.parlivo");
  const platform::WindowSpec& capsule = context.capsule_window;
  EXPECT_EQ(capsule.label, "overlay");
  EXPECT_EQ(capsule.page, "overlay.html");
  EXPECT_EQ(capsule.title, "Parlivo Overlay");
  // These are the sizes the placement tests pass as the capsule's outer size. The window test
  // depends on them too: on its 1280 x 800 screen they give x = (1280 - 520) / 2 = 380 and y = 800
  // - 168 - 16 = 616.
  EXPECT_EQ(capsule.width, 520);
  EXPECT_EQ(capsule.height, 168);
  EXPECT_FALSE(capsule.resizable);
  EXPECT_FALSE(capsule.decorated);
  EXPECT_TRUE(capsule.transparent);
  EXPECT_TRUE(capsule.always_on_top);
  EXPECT_TRUE(capsule.all_workspaces);
  EXPECT_TRUE(capsule.skip_taskbar);
  EXPECT_FALSE(capsule.focusable);
  // The same 13 files that assets_test.cpp lists by path, so adding or removing a page file
  // changes both places.
  EXPECT_EQ(context.assets.size(), 13u);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 128u);
  EXPECT_EQ(context.default_window_icon->height, 128u);
  // Four bytes a pixel with no padding between rows: 128 * 128 * 4 = 65536. Byte 3 is therefore
  // the alpha of the top left pixel.
  EXPECT_EQ(context.default_window_icon->pixels.size(), 128u * 128u * 4u);
  // The artwork's corners are rounded away: transparent.
  EXPECT_EQ(context.default_window_icon->pixels[3], 0);
}

// An icon image that does not decode leaves the context without an icon, and says why.
TEST(AppContext, DamagedIconIsAWarningWithItsCause) {
  // The pattern keeps only level and message, so a captured line can be compared whole. The
  // capture has to exist before the context is built, because the warning is logged during that
  // call.
  test::LogCapture log(log::core(), "%l|%v");
  auto whole = assets::window_icon_png();
  const AppContext context = build_app_context(assets::embedded_assets(), whole.first(whole.size() / 2));
  EXPECT_FALSE(context.default_window_icon);
  // The cause comes from decoding the same half file directly, which leaves the decoder free to
  // word it as it likes. The check that it is not empty keeps the comparison below from passing
  // with a warning that gives no reason.
  const std::string cause = platform::decode_png(whole.first(whole.size() / 2)).error();
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning|failed to load the default window icon from the application icon resource: " + cause});
}

TEST(AppContext, DesktopEntryNamesTheProgramId) {
  // The newlines around each searched entry make it match a complete line. Without them a longer
  // key that ends in "Name", or a longer value, would pass too.
  const std::string entry = read_file(std::string(PARLIVO_SOURCE_DIR) + "/desktop/com.morvenit.parlivo.desktop");
  EXPECT_NE(entry.find("\nName=Parlivo\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=com.morvenit.parlivo\n"), std::string::npos);
}

TEST(AppContext, DamagedPngIsAnErrorNotACrash) {
  // Opens like a PNG and goes wrong at the fifth byte, so looking at the first four is not enough
  // to turn it down.
  static const unsigned char NOT_PNG[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
  EXPECT_FALSE(platform::decode_png(NOT_PNG));
  EXPECT_FALSE(platform::decode_png({}));
  auto whole = assets::window_icon_png();
  EXPECT_FALSE(platform::decode_png(whole.first(whole.size() / 2)));
}

TEST(AppContext, PngWrittenAndReadBackKeepsSizeAlphaAndOpaqueColours) {
  const auto icon = platform::decode_png(assets::window_icon_png());
  ASSERT_TRUE(icon) << icon.error();
  const auto png = platform::encode_png(*icon);
  ASSERT_TRUE(png) << png.error();
  // The decoder gets a view into the encoded bytes, so png has to stay alive until this call
  // returns.
  const auto again = platform::decode_png({reinterpret_cast<const unsigned char*>(png->data()), png->size()});
  ASSERT_TRUE(again) << again.error();
  // These sizes have to agree before the loop, which indexes both images by the length of the
  // first.
  ASSERT_EQ(again->width, icon->width);
  ASSERT_EQ(again->height, icon->height);
  ASSERT_EQ(again->pixels.size(), icon->pixels.size());
  // Each step is one pixel, with its alpha at offset 3. In an image 128 wide, at = 512 is pixel
  // 128, the first of the second row.
  for (size_t at = 0; at < icon->pixels.size(); at += 4) {
    ASSERT_EQ(again->pixels[at + 3], icon->pixels[at + 3]) << "pixel " << at / 4;
    // Alpha must survive for every pixel, but colours are compared only where the pixel is fully
    // opaque. Rounding through premultiplied alpha, for example, may shift the colours of the
    // others.
    if (icon->pixels[at + 3] != 255) continue;
    for (size_t channel = 0; channel < 3; ++channel) ASSERT_EQ(again->pixels[at + channel], icon->pixels[at + channel]) << "pixel " << at / 4;
  }
  EXPECT_FALSE(platform::encode_png({}));
  // A 2 x 2 image needs 16 bytes and this one has 3, so the size has to be checked before the
  // pixels are read.
  EXPECT_FALSE(platform::encode_png({.width = 2, .height = 2, .pixels = std::vector<uint8_t>(3)}));
}

TEST(AppContext, PageSourceServesTheTableWithContentTypes) {
  platform::PageSource pages = asset_page_source(assets::embedded_assets());
  auto overlay = pages("/overlay");
  ASSERT_TRUE(overlay);
  // Comparing with the file on disk covers lookup and decoding together: "/overlay" has to find
  // the .html entry and give back its plain text.
  EXPECT_EQ(overlay->body, read_file(std::string(PARLIVO_SOURCE_DIR) + "/ui/overlay.html"));
  EXPECT_EQ(overlay->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(overlay->content_security_policy, platform::STRICT_CONTENT_SECURITY_POLICY);
  EXPECT_EQ(pages("/assets/icon.png")->content_type, "image/png");
  EXPECT_FALSE(pages("/index.html"));
  EXPECT_FALSE(pages("/nothing.js"));
}

TEST(ShellCommands, HideWindowHidesTheWindowWhosePageAsked) {
  ShellWorld world;
  ASSERT_TRUE(world.shell->ensure_setup_window(platform::SetupWindow::Settings));
  ASSERT_TRUE(world.wait_page_ready("settings"));
  ASSERT_TRUE(world.shell->present_window("settings"));
  // Both windows are on screen before the command runs. Only then do the checks below show that
  // the asking page's window was hidden and the capsule was left alone.
  ASSERT_TRUE(world.shell->show_window_inactive("overlay"));
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  auto answer = world.invoke("settings", "hide_window");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_FALSE(world.shell->window_visible("settings"));
  EXPECT_TRUE(world.shell->window_visible("overlay"));
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(world.shell->window_widget("settings"))), nullptr);
}

// Run by the test below in a process of its own, on the parent's display.
TEST(ShellCommands, DISABLED_QuitFromAPage) {
  ShellWorld::Options options;
  options.own_display = false;
  ShellWorld world(options);
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  std::printf("asking\n");
  // Output to a pipe is buffered, and the process may end inside the next call without flushing
  // it. The parent needs this line as proof that the page got as far as asking.
  std::fflush(stdout);
  world.invoke("overlay", "quit_app");
  // Reached only if the process outlives quit_app, which the parent treats as a failure.
  std::printf("answered\n");
}

TEST(ShellCommands, QuitAppEndsTheProcessAtOnceWithStatusZero) {
  VirtualDisplay display;
  // The child ends at once, leaving its world's folders and its web processes: the folders are
  // made in one of ours, which goes once those processes have ended.
  TempDir child_temp;
  // Starts this same test program again. The first flag is needed because GoogleTest skips tests
  // whose name begins with DISABLED_, and the filter keeps the child to that one test.
  Child child({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=ShellCommands.DISABLED_QuitFromAPage"},
              {"TMPDIR=" + child_temp.path().string()});
  EXPECT_EQ(child.wait(), 0) << child.stdout_text() << child.stderr_text();
  // Status zero alone proves little, since a filter that matches no test can also end with zero.
  // This line shows that the child really reached the command.
  EXPECT_NE(child.stdout_text().find("asking"), std::string::npos);
  EXPECT_EQ(child.stdout_text().find("answered"), std::string::npos);
  child.end_group();
}

}  // namespace
}  // namespace parlivo::test
