#pragma once
// One console logger per module target; every target shares one stderr sink.

#include <spdlog/spdlog.h>

#include <string_view>

namespace parlivo::log {

// Installs the console logger once for the process. The filter comes from SPDLOG_LEVEL
// ("info", "debug", "parlivo_lib::audio=debug,error", ...); without it `default_level`
// applies to every target. SPDLOG_STYLE ("always", "never", "auto") chooses colours.
void init_console(spdlog::level::level_enum default_level);

// The logger of one target, made on first use with the filter of `init_console`.
spdlog::logger& target(std::string_view name);

inline spdlog::logger& core() { return target("parlivo_lib"); }
inline spdlog::logger& audio() { return target("parlivo_lib::audio"); }
inline spdlog::logger& engine() { return target("parlivo_lib::engine"); }
inline spdlog::logger& discovery() { return target("parlivo_lib::engine::discovery"); }
inline spdlog::logger& hardware() { return target("parlivo_lib::engine::hardware"); }
inline spdlog::logger& downloader() { return target("parlivo_lib::engine::downloader"); }
inline spdlog::logger& hotkey() { return target("parlivo_lib::hotkey"); }
inline spdlog::logger& paste() { return target("parlivo_lib::paste"); }
inline spdlog::logger& tray() { return target("parlivo_lib::tray"); }
inline spdlog::logger& updater() { return target("parlivo_lib::updater"); }
inline spdlog::logger& openblas_bundle() { return target("parlivo_lib::openblas_bundle"); }

// Flushes every logger and ends the process at once; background threads are not torn down.
[[noreturn]] void exit_process(int code);

}  // namespace parlivo::log
