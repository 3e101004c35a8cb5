#pragma once
// Whether a downloaded program runs on this machine: it must answer `--version` with the
// release's version before it may replace the running one. A build cut short, one for another
// architecture or a file that is no program fails here, while the old program still runs.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlivo::updater {

// Runs `program --version` (no input, its own process group, the error stream dropped) and
// waits at most `limit` for it to end. Nothing when it ended with status 0 and its first line is
// `version_answer(version)`; else what went wrong, for the log. A program still running at the
// limit is killed with its group. Threads: any but the main thread; blocks up to `limit`.
std::expected<void, std::string> probe_program(const std::filesystem::path& program, std::string_view version,
                                               std::chrono::seconds limit);

}  // namespace parlivo::updater
