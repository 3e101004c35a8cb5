// The capsule for real: the WebKitGTK window of the shell under Xvfb, driven by show_notice.

#include "core/notices.h"

#include "shell_world.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

namespace parlivo {
namespace {

using nlohmann::json;
using test::ShellWorld;

std::string page_text(ShellWorld& world, const std::string& id) {
  return world.run_js("overlay", "return document.getElementById('" + id + "').textContent;").json;
}

TEST(CapsuleWindow, NoticeReachesThePageAndTheWindowIsPlaced) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  EXPECT_FALSE(world.shell->window_visible("overlay"));

  show_notice(world.shell, world.state, NoticeState::Success, "Texto vindo do teste.", Visibility::Always, Delivery::Copied);
  EXPECT_TRUE(world.pump_until([&] { return page_text(world, "transcription-text") == R"("Texto vindo do teste.")"; }))
      << page_text(world, "transcription-text");
  EXPECT_EQ(page_text(world, "state-label"), R"("Pronto")");
  EXPECT_EQ(page_text(world, "badge-label"), R"("Copiado")");

  GtkWidget* window = world.shell->window_widget("overlay");
  ASSERT_TRUE(world.pump_until([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window)));
  // 1280 x 800 screen without reserved bands: bottom centre, 16 px above the bottom.
  int x = -1;
  int y = -1;
  EXPECT_TRUE(world.pump_until([&] {
    gdk_window_get_root_origin(gtk_widget_get_window(window), &x, &y);
    return x == 380 && y == 800 - 168 - 16;
  })) << x << "," << y;

  reset_capsule(world.shell, world.state);
  EXPECT_TRUE(world.pump_until([&] { return !gtk_widget_get_mapped(window); }));
  // The empty idle came while the success was still held, so the page keeps it.
  EXPECT_EQ(page_text(world, "transcription-text"), R"("Texto vindo do teste.")");
}

TEST(CapsuleWindow, UnforcedNoticeWithTheCapsuleOffStaysHiddenButTheMessageArrives) {
  ShellWorld::Options options;
  options.config.show_overlay = false;
  ShellWorld world(options);
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  show_notice(world.shell, world.state, NoticeState::Recording, "Gravação sem cápsula", Visibility::ByOverlaySetting);
  EXPECT_TRUE(world.pump_until([&] { return page_text(world, "transcription-text") == R"("Gravação sem cápsula")"; }));
  EXPECT_FALSE(world.shell->window_visible("overlay"));
}

// 400 characters with accents, the capsule's longest usual result.
std::string long_result() {
  std::string text;
  while (text.size() < 480)
    text += "Ação, coração e informação: é preciso revisar a programação da reunião às três horas, já que a equipe "
            "de produção não está pronta; ";
  // Cut at a character's start, then trimmed as the page trims it.
  size_t end = 0;
  for (size_t chars = 0; chars < 400; ++chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  text.resize(end);
  while (text.back() == ' ') text.pop_back();
  return text;
}

// What is wrong with the capsule's layout once its animations have ended, as a JSON list.
constexpr const char* LAYOUT_FAULTS = R"(
  await Promise.allSettled(document.getAnimations()
    .filter((animation) => animation.effect.getComputedTiming().iterations !== Infinity)
    .map((animation) => animation.finished));
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  const card = document.getElementById('transcript-card');
  const text = document.getElementById('transcription-text');
  const padding = getComputedStyle(card);
  const cardBox = box('transcript-card');
  const inner = { top: cardBox.top + parseFloat(padding.paddingTop), bottom: cardBox.bottom - parseFloat(padding.paddingBottom),
    left: cardBox.left, right: cardBox.right };
  const faults = [];
  const inside = (a, b, what) => {
    if (a.top < b.top - 0.5 || a.bottom > b.bottom + 0.5 || a.left < b.left - 0.5 || a.right > b.right + 0.5) faults.push(what);
  };
  inside(box('pill'), { top: 0, left: 0, bottom: innerHeight, right: innerWidth }, 'the capsule leaves the window');
  inside(cardBox, box('pill'), 'the card leaves the capsule');
  inside(box('transcription-text'), inner, 'the text leaves the card');
  inside(box('delivery-line'), inner, 'the delivery line leaves the card');
  if (card.scrollHeight > card.clientHeight) faults.push('the card cuts off ' + (card.scrollHeight - card.clientHeight) + ' px');
  if (box('transcription-text').bottom > box('delivery-line').top + 0.5) faults.push('the text runs under the delivery line');
  const lines = box('transcription-text').height / parseFloat(getComputedStyle(text).lineHeight);
  if (Math.abs(lines - Math.round(lines)) > 0.05) faults.push('a line cut in half: ' + lines + ' lines');
  if (text.scrollHeight <= text.clientHeight) faults.push('the text does not scroll');
  if (text.offsetWidth - text.clientWidth <= 0) faults.push('the scrollbar lies over the words');
  return faults;
)";

TEST(CapsuleWindow, LongAccentedResultStaysReadableInsideTheCapsule) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  const std::string text = long_result();
  show_notice(world.shell, world.state, NoticeState::Success, text, Visibility::Always, Delivery::Pasted);
  GtkWidget* window = world.shell->window_widget("overlay");
  ASSERT_TRUE(world.pump_until([&] { return gtk_widget_get_mapped(window); }));
  const std::string shown = json(text).dump();
  ASSERT_TRUE(world.pump_until([&] { return page_text(world, "transcription-text") == shown; }))
      << page_text(world, "transcription-text");
  const auto faults = world.run_js("overlay", LAYOUT_FAULTS);
  ASSERT_TRUE(faults.ok) << faults.json;
  EXPECT_EQ(faults.json, "[]");
}

// The top row of an element's box that holds ink (a pixel much brighter than the dark capsule) in
// the window's picture; -1 when there is none or no picture.
int top_inked_row(ShellWorld& world, const json& box) {
  const auto picture = world.snapshot("overlay");
  if (!picture || !box.is_array() || cairo_surface_get_type(picture.get()) != CAIRO_SURFACE_TYPE_IMAGE) return -1;
  cairo_surface_flush(picture.get());
  const unsigned char* data = cairo_image_surface_get_data(picture.get());
  const int stride = cairo_image_surface_get_stride(picture.get());
  const int right = std::min(box[2].get<int>(), cairo_image_surface_get_width(picture.get()));
  const int bottom = std::min(box[3].get<int>(), cairo_image_surface_get_height(picture.get()));
  for (int y = std::max(box[1].get<int>(), 0); y < bottom; ++y)
    for (int x = std::max(box[0].get<int>(), 0); x < right; ++x) {
      const unsigned char* pixel = data + y * stride + x * 4;
      if (std::max({pixel[0], pixel[1], pixel[2]}) > 120) return y;
    }
  return -1;
}

// Writes `text` into the element, drawn opaque in its own font and size, and answers its box once
// it is drawn.
json draw_opaque(ShellWorld& world, const std::string& id, const std::string& text) {
  return json::parse(world.run_js("overlay", "const el = document.getElementById('" + id + "');"
      "el.style.opacity = '1'; el.textContent = " + json(text).dump() + ";"
      "await Promise.allSettled(document.getAnimations()"
      "  .filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished));"
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "const b = el.getBoundingClientRect();"
      "return [Math.floor(b.left), Math.floor(b.top), Math.ceil(b.right), Math.ceil(b.bottom)];").json, nullptr, false);
}

// The upper-case captions keep their accents as the window draws them: their accented capitals,
// drawn in the caption's own font and size, reach higher than the same capitals without accents.
// (A font can draw them at one size and lose them at another: the size is the caption's.)
TEST(CapsuleWindow, UpperCaseCaptionsKeepTheirAccents) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  const std::string glyph_faults = test::read_file(std::filesystem::path(PARLIVO_SOURCE_DIR) / "tests/ui/glyph-faults.js");
  struct Shown {
    NoticeState state;
    const char* text;
    const char* id;
    const char* caption;
    const char* accented;  // its accented capitals, as the caption shows them
    const char* bare;
  };
  for (const Shown& shown :
       {Shown{NoticeState::Recording, "Ouvindo sua voz...", "transcript-caption", "Prévia (ainda não final)", "ÉÃ", "EA"},
        Shown{NoticeState::Transcribing, "Transcrevendo...", "transcript-caption", "Texto em preparação", "Ã", "A"},
        Shown{NoticeState::Attention, "Não ouvi nada. Fale mais perto do microfone.", "state-label", "Atenção", "Ã", "A"}}) {
    show_notice(world.shell, world.state, shown.state, shown.text, Visibility::Always);
    ASSERT_TRUE(world.pump_until([&] { return page_text(world, shown.id) == json(shown.caption).dump(); }))
        << page_text(world, shown.id);
    const auto faults = world.run_js("overlay", "return (" + glyph_faults + ")();");
    ASSERT_TRUE(faults.ok) << faults.json;
    EXPECT_EQ(faults.json, "[]") << shown.caption;
    const int accented_top = top_inked_row(world, draw_opaque(world, shown.id, shown.accented));
    const int bare_top = top_inked_row(world, draw_opaque(world, shown.id, shown.bare));
    ASSERT_GE(bare_top, 0) << shown.caption;
    EXPECT_LT(accented_top, bare_top) << shown.caption << ": its capitals are drawn without their accents";
  }
}

}  // namespace
}  // namespace parlivo
