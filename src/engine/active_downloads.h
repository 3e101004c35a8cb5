#pragma once
// The names being downloaded right now (a Whisper file name or a Parakeet package id), shared by
// the downloader, which claims a name for the whole download, and the model scan, which leaves
// such a name alone.

#include "shared_cell.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace parlivo::engine {

using ActiveDownloads = Guarded<std::unordered_set<std::string>>;

// The process-wide set; it lives for the whole process.
ActiveDownloads& active_downloads();
bool download_in_progress(std::string_view filename);

}  // namespace parlivo::engine
