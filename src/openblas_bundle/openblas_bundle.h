#pragma once
// The OpenBLAS runtime: the library image the executable carries, its installed copy in the
// per-user runtime folder, and the loaded copy that ggml's BLAS back end binds to (its
// libblas.so.3 wrapper needs "libopenblas.so.0", which then resolves to the copy already loaded).

#include "base/runtime_copy.h"

#include <expected>
#include <filesystem>
#include <string>

namespace parlivo::openblas_bundle {

using parlivo::LibraryImage;
using parlivo::stamp_text;

// The library the executable carries in its read-only data; its checksum is fixed at build time.
LibraryImage embedded_openblas_image();

// "Parlivo/runtime" in the local application data folder, or in the temporary folder when no
// data folder is known; the user's error text when neither is.
std::expected<std::filesystem::path, std::string> runtime_folder();

// Makes `folder` hold a current copy of `image` with its stamp, writing only when the copy there
// is missing or stale. Answers the library's path or the user's error text.
std::expected<std::filesystem::path, std::string> install_runtime_copy(const std::filesystem::path& folder,
                                                                      const LibraryImage& image);

// Installs the embedded library in `runtime_folder` and loads it, its parallel jobs handed to
// `run_blas_jobs`, once per process; calls after the first success return at once. Must run
// before the first ggml back end is loaded.
// Threads: any thread; concurrent calls wait for the one that installs (a 40 MB write at most).
std::expected<void, std::string> ensure_openblas();

// OpenBLAS's thread count in the loaded copy: how many jobs one multiplication is split into. The
// jobs run on the calling thread's OpenMP team (`run_blas_jobs`), the threads ggml's CPU back end
// already uses, so a count above the cores would queue them. No effect before `ensure_openblas`.
void set_openblas_threads(int threads);

}  // namespace parlivo::openblas_bundle
