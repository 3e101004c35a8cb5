/*
 * Drives the settings page by running script in its web view and parsing the JSON that comes back.
 * The waiting and text helpers build on one evaluation function, so a failed script reads as a
 * missing value and the caller decides what that means. The window has to be opened before the
 * page helpers are of use, since they address it by its label. The stored configuration is read
 * from the data folder instead, independently of what the page shows.
 */
#include "settings_window.h"

#include "platform/shell.h"

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <memory>

namespace parlivo::test {

using json = nlohmann::json;

std::optional<json> page_value(ShellWorld& world, const std::string& expression) {
  const auto answer = world.run_js(SETTINGS, "return (" + expression + ");");
  if (!answer.ok) return std::nullopt;
  // Exceptions are off here: malformed JSON comes back as a discarded value, not as nullopt.
  return json::parse(answer.json, nullptr, false);
}

bool wait_in_page(ShellWorld& world, const std::string& expression) {
  // A failed evaluation compares unequal to true, so an element that does not exist yet only
  // prolongs the wait. The match is strict: an expression that gives 1 or a string never ends it.
  return world.pump_until([&] { return page_value(world, expression) == json(true); });
}

std::string element_text(ShellWorld& world, const std::string& id) {
  const auto value = page_value(world, "document.getElementById('" + id + "').textContent");
  return value && value->is_string() ? value->get<std::string>() : std::string("<no element " + id + ">");
}

bool open_settings(ShellWorld& world) {
  // As show_settings_window does once onboarding is complete.
  if (!world.shell->ensure_setup_window(platform::SetupWindow::Settings)) return false;
  if (!world.shell->present_window(platform::SETTINGS_WINDOW)) return false;
  return world.wait_page_ready(SETTINGS);
}

std::string live_settings_shown() {
  // The version and update answers may fail while their commands are not built; a failed
  // check still writes its text, and the version badge is then left as it was.
  return "document.getElementById('badge-accel').textContent !== 'Aceleração GPU'"
         " && document.querySelectorAll('#catalog-grid .model-card').length > 0"
         " && document.getElementById('update-status-text').textContent !== 'Verificando se há uma versão nova publicada…'";
}

json stored_config(const ShellWorld& world) {
  std::ifstream in(world.folders.data() / "config.json");
  if (!in) return nullptr;
  return json::parse(in, nullptr, false);
}

std::optional<std::filesystem::path> save_screenshot(ShellWorld& world, const std::string& name) {
  const auto surface = world.snapshot(SETTINGS);
  if (!surface) return std::nullopt;
  const std::filesystem::path folder = PARLIVO_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  const auto file = folder / ("settings-window-" + name + ".png");
  if (cairo_surface_write_to_png(surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return file;
}

}  // namespace parlivo::test
