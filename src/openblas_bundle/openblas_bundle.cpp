#include "openblas_bundle/openblas_bundle.h"

#include "base/log.h"
#include "base/os_error.h"
#include "openblas_bundle/blas_jobs.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>

namespace parlivo::openblas_bundle {
namespace fs = std::filesystem;
namespace {

constexpr RuntimeLibrary OPENBLAS{
    .file_name = "libopenblas.so.0", .stamp_name = "libopenblas.stamp", .shown_name = "libopenblas.dll", .subject = "OpenBLAS"};

using SetThreads = void (*)(int);
using SetJobRunner = void (*)(BlasJobRunner);

std::mutex preparation_mutex;
bool prepared = false;  // guarded by preparation_mutex
std::atomic<SetThreads> loaded_set_threads{nullptr};

// Writing the copy read the whole image (some 40 MB of the executable) into memory. Those pages
// are file-backed and clean, so they are handed back; only whole pages inside the image, as the
// pages around it may hold other data.
void release_image_pages(std::span<const std::byte> bytes) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t last = (start + bytes.size()) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::expected<void, std::string> prepare_locked() {
  const auto found = runtime_folder();
  if (!found) return std::unexpected(found.error());
  const fs::path& folder = *found;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("Não foi possível criar a pasta do OpenBLAS ({}): {}", folder.string(), os_error_text(error.value())));

  const LibraryImage image = embedded_openblas_image();
  auto library = install_runtime_copy(folder, image);
  release_image_pages(image.bytes);
  if (!library) return std::unexpected(library.error());

  // Global, so the libblas.so.3 wrapper that ggml's BLAS back end loads later binds to this copy.
  void* handle = ::dlopen(library->c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* cause = ::dlerror();
    return std::unexpected(fmt::format("Não foi possível carregar libopenblas.dll ({}): {}", library->string(), cause ? cause : ""));
  }
  loaded_set_threads.store(reinterpret_cast<SetThreads>(::dlsym(handle, "openblas_set_num_threads")));
  // Before the first multiplication, as OpenBLAS asks; a build without the hook keeps its own workers.
  if (auto set_runner = reinterpret_cast<SetJobRunner>(::dlsym(handle, "openblas_set_threads_callback_function")))
    set_runner(run_blas_jobs);
  log::openblas_bundle().debug("OpenBLAS carregado de {}", library->string());
  return {};
}

}  // namespace

std::expected<fs::path, std::string> runtime_folder() { return parlivo::runtime_folder(OPENBLAS.subject); }

std::expected<fs::path, std::string> install_runtime_copy(const fs::path& folder, const LibraryImage& image) {
  auto installed = parlivo::install_runtime_copy(folder, OPENBLAS, image);
  if (!installed) return std::unexpected(installed.error());
  if (installed->written) log::openblas_bundle().info("OpenBLAS gravado em {} ({} bytes)", installed->path.string(), image.bytes.size());
  return installed->path;
}

std::expected<void, std::string> ensure_openblas() {
  std::scoped_lock lock(preparation_mutex);
  if (prepared) return {};
  auto result = prepare_locked();
  if (result) prepared = true;
  return result;
}

void set_openblas_threads(int threads) {
  if (auto set = loaded_set_threads.load()) set(threads);
}

}  // namespace parlivo::openblas_bundle
