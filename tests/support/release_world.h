#pragma once
// A local HTTPS release server (the test model host) with helpers to publish a manifest and an
// installer, plus updater settings that point at it with a short time limit, a fake monotonic
// clock and a cache of their own.

#include "model_host.h"
#include "test_support.h"
#include "updater/updater.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace parlivo::test {

// A monotonic clock that moves only when the test moves it.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  void advance(std::chrono::steady_clock::duration step) const { *now += step; }
  std::chrono::steady_clock::time_point operator()() const { return *now; }
};

// A new program as the installer and the apply script take one: it answers `--version` for
// `version`; started as the program, it runs `body` (shell lines), then leaves the start mark.
inline std::string new_program(const std::string& version, const std::string& body = "") {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Parlivo " + version + "'; exit 0; fi\n" + body +
         "\n[ -z \"$PARLIVO_UPDATE_STARTED\" ] || : > \"$PARLIVO_UPDATE_STARTED\"\n";
}

class ReleaseWorld {
 public:
  ReleaseWorld() : ca_env_("PARLIVO_CA_FILE", host.ca_file().string()) {
    settings.release_host = host.origin();
    settings.time_limit = kPatience;
    settings.monotonic_now = clock;
    settings.cache = cache;
  }

  void publish(const nlohmann::ordered_json& manifest) { host.add_file("/release.json", manifest.dump()); }

  // A manifest of `tag` whose Linux installer is `content`, served at /dl/Parlivo-linux-x64 with
  // its digest (or `digest` when given).
  void publish_installer(const std::string& tag, const std::string& content, std::optional<std::string> digest = {}) {
    host.add_file("/dl/Parlivo-linux-x64", content);
    publish({{"tag", tag},
             {"assets",
              {{{"name", "Parlivo-linux-x64"},
                {"browser_download_url", host.url("/dl/Parlivo-linux-x64")},
                {"sha256", digest.value_or(sha256_hex(content))}}}}});
  }

  size_t manifest_requests() const { return host.requests_to("/release.json").size(); }
  size_t installer_requests() const { return host.requests_to("/dl/Parlivo-linux-x64").size(); }

  ModelHost host;
  ManualClock clock;
  std::shared_ptr<updater::UpdateCache> cache = std::make_shared<updater::UpdateCache>();
  updater::UpdaterSettings settings;

 private:
  ScopedEnv ca_env_;
};

}  // namespace parlivo::test
