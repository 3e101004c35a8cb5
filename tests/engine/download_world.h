#pragma once
// A data folder, a local model host that the catalogue points at, and the page notifier over a
// shell that records the progress events: everything one download test needs.

#include "engine/catalog.h"
#include "engine/download_progress.h"
#include "engine/model_caches.h"
#include "fake_shell.h"
#include "model_host.h"
#include "presentation/page_notifier.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlivo::test {

// A download clock that reads `step` later at every reading.
struct SteppingClock {
  engine::DownloadClock::duration step;
  std::shared_ptr<engine::DownloadClock::time_point> now = std::make_shared<engine::DownloadClock::time_point>();
  engine::DownloadClock::time_point operator()() const { return *now += step; }
};

class DownloadWorld {
 public:
  DownloadWorld()
      : data_env_("PARLIVO_DATA_DIR", data_.path().string()),
        ca_env_("PARLIVO_CA_FILE", host.ca_file().string()),
        host_env_(MODEL_HOST_VARIABLE, host.origin()) {}

  // The catalogue's address of a Whisper file, as a path on the host.
  std::string catalogue_path(const std::string& filename) const {
    for (const auto& entry : engine::model_catalog()) {
      if (entry.filename == filename) {
        if (!entry.download_url.starts_with(host.origin())) throw std::runtime_error("not on the test host");
        return entry.download_url.substr(host.origin().size());
      }
    }
    throw std::runtime_error("no catalogue entry " + filename);
  }

  std::string catalogue_url(const std::string& filename) const { return host.url(catalogue_path(filename)); }

  std::string serve(const std::string& filename, size_t size, unsigned seed = 7) {
    return host.add_random_file(catalogue_path(filename), size, seed);
  }

  std::filesystem::path models() const { return data_.path() / "models"; }

  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> payloads;
    for (const auto& payload : shell->payloads("model-download-progress")) payloads.push_back(nlohmann::json::parse(payload));
    return payloads;
  }

  ModelHost host;
  // The page notifier over the shell of the moment: a test may start a fresh one between downloads.
  class Pages final : public engine::DownloadOutlet {
   public:
    explicit Pages(const DownloadWorld& world) : world_(world) {}
    void download_progress(const engine::DownloadProgress& progress) override {
      PageNotifier(world_.shell).download_progress(progress);
    }

   private:
    const DownloadWorld& world_;
  };

  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  Pages pages{*this};
  engine::ModelCaches caches;

 private:
  static constexpr const char* MODEL_HOST_VARIABLE = "PARLIVO_MODEL_HOST";
  TempDir data_;
  ScopedEnv data_env_;
  ScopedEnv ca_env_;
  ScopedEnv host_env_;
};

}  // namespace parlivo::test
