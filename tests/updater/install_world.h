#pragma once
// An installation run inside the test process: the release server, a private temporary folder
// (TMPDIR), a fake shell, and a stand-in target (a file in its own folder and a sleeping process)
// in place of the test program itself, so that nothing the test runs can replace the test.

#include "fake_shell.h"
#include "presentation/page_notifier.h"
#include "release_world.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {

class InstallWorld : public ReleaseWorld {
 public:
  InstallWorld() : temp_env_("TMPDIR", temp_.path().string()) {
    write_file(target_file(), "old program");
    sleeper_.emplace(std::vector<std::string>{"sleep", "600"});
    settings.target = updater::InstallTarget{.executable = target_file(), .pid = sleeper_->pid()};
  }

  std::filesystem::path target_file() const { return target_dir_ / "parlivo"; }
  Child& sleeper() { return *sleeper_; }
  std::filesystem::path temp() const { return temp_.path(); }

  // What the installer left in the temporary folder.
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("parlivo-update-")) names.push_back(std::move(name));
    }
    return names;
  }

  std::expected<updater::UpdateStatus, std::string> install() {
    return updater::download_and_install_update(shell, pages, settings);
  }

  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  PageNotifier pages{shell};

 private:
  TempDir temp_;
  ScopedEnv temp_env_;
  TempDir target_dir_;
  std::optional<Child> sleeper_;
};

}  // namespace parlivo::test
