#pragma once
// Helpers for driving the settings page in its real window (see tests/support/shell_world.h):
// waiting for the live settings, reading the page's elements, and screenshots.
// Threads: main thread (the test's) only.

#include "shell_world.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace parlivo::test {

inline constexpr const char* SETTINGS = "settings";

// The page's script expression `expression`, evaluated in the settings window; nullopt when it throws.
std::optional<nlohmann::json> page_value(ShellWorld& world, const std::string& expression);

// Runs the main loop until `expression` is true in the page; false on time-out.
bool wait_in_page(ShellWorld& world, const std::string& expression);

// The text of the element with this id.
std::string element_text(ShellWorld& world, const std::string& id);

// The settings window made, shown and focused as the tray's entry does, its page loaded.
bool open_settings(ShellWorld& world);

// A script expression that holds once the five load answers are on the page.
std::string live_settings_shown();

// "config.json" of the data folder, parsed (null when missing or unreadable).
nlohmann::json stored_config(const ShellWorld& world);

// Saves the window's page as it is drawn now into the screenshot folder; the file's path.
std::optional<std::filesystem::path> save_screenshot(ShellWorld& world, const std::string& name);

}  // namespace parlivo::test
