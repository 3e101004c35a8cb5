// The small commands: the version, the key test's observe mode, the restart, and web links
// opened through a default handler made by the test.

#include "bridge_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::CommandHarness;

TEST(WindowCommands, VersionAndObserveMode) {
  CommandHarness world;
  EXPECT_EQ(world.invoke("get_app_version").json, "\"0.3.2\"");
  EXPECT_EQ(world.invoke("get_app_version", json{{"ignored", true}}).json, "\"0.3.2\"");
  EXPECT_EQ(world.invoke("set_hotkey_observe", json{{"on", false}}).json, "null");
  EXPECT_FALSE(world.state->hotkey_observe->load());
  EXPECT_EQ(world.invoke("set_hotkey_observe", json{{"on", true}}).json, "null");
  EXPECT_TRUE(world.state->hotkey_observe->load());
  EXPECT_EQ(world.invoke("set_hotkey_observe", json{{"on", false}}).json, "null");
  EXPECT_FALSE(world.state->hotkey_observe->load());
  EXPECT_EQ(world.state->listener_generation.load(), 0u);  // no listener started
}

// The settings page names the models folder where it is: the data folder may be anywhere, and
// only a folder inside the home folder is written from "~".
TEST(WindowCommands, ModelsFolderIsTheRealOne) {
  CommandHarness world;
  EXPECT_EQ(test::value_of(world.invoke("get_models_folder")), world.folders.models().string() + "/");
  test::ScopedEnv home("HOME", world.folders.data().parent_path().string() + "/");
  EXPECT_EQ(test::value_of(world.invoke("get_models_folder")), "~/data/models/");
  const std::string data = world.folders.data().string();
  test::ScopedEnv lookalike("HOME", data.substr(0, data.size() - 1));  // a name that only begins the same
  EXPECT_EQ(test::value_of(world.invoke("get_models_folder")), world.folders.models().string() + "/");
}

TEST(WindowCommands, RelaunchStartsTheSameProgramWithTheSameArguments) {
  test::TempDir dir;
  const fs::path record = dir / "record.txt";
  test::Child probe({RELAUNCH_PROBE, record.string(), "--extra", "duas palavras"});
  EXPECT_EQ(probe.wait(), 0) << probe.stderr_text();
  std::string content;
  ASSERT_TRUE(test::wait_until(
      [&] {
        content = test::read_file(record);
        return content.find('\n') != content.rfind('\n');
      }));
  EXPECT_EQ(content, "first\n" + std::string(RELAUNCH_PROBE) + " " + record.string() + " --extra duas palavras\n");
}

// A browser that records the address it was asked to open, made the desktop's https handler.
class FakeBrowser {
 public:
  FakeBrowser() {
    const fs::path applications = folders.home() / ".local" / "share" / "applications";
    fs::create_directories(applications);
    const fs::path program = folders.root() / "browser.sh";
    test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    test::write_file(applications / "parlivo-test-browser.desktop",
                     "[Desktop Entry]\nType=Application\nName=Navegador de teste\nExec=" + program.string() +
                         " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/file;\n");
    const std::string handler = "parlivo-test-browser.desktop";
    fs::create_directories(folders.home() / ".config");
    test::write_file(folders.home() / ".config" / "mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/https=" + handler + "\nx-scheme-handler/http=" + handler +
                         "\nx-scheme-handler/file=" + handler + "\ntext/plain=" + handler + "\n");
  }
  std::vector<std::string> opened(size_t count) const {
    std::vector<std::string> lines;
    test::wait_until(
        [&] {
          lines.clear();
          if (!fs::exists(record)) return false;
          std::istringstream in(test::read_file(record));
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        });
    return lines;
  }

  test::UserFolders folders;
  test::ScopedEnv data_dirs{"XDG_DATA_DIRS", (folders.root() / "no-system-data").string()};
  fs::path record = folders.root() / "opened.txt";
};

constexpr std::string_view OPENED = "aberto";

// What each link gave: "aberto" or the error. GLib reads the XDG folders once per process, so
// the links are opened by a program of their own, started with this case's folders.
std::vector<std::string> open_links(const std::vector<std::string>& links) {
  std::vector<std::string> argv{LINK_PROBE};
  argv.insert(argv.end(), links.begin(), links.end());
  test::Child probe(std::move(argv));
  EXPECT_EQ(probe.wait(), 0) << probe.stderr_text();
  std::vector<std::string> results;
  std::istringstream out(probe.stdout_text());
  for (std::string line; std::getline(out, line);) results.push_back(line);
  return results;
}

TEST(ExternalLink, HttpsReachesTheDefaultHandlerWhole) {
  FakeBrowser browser;
  const std::string release = "https://releases.example.com/releases/0.4.0.html?a=1&b=%222%22;echo$IFS'x'";
  EXPECT_THAT(open_links({release, "HTTPS://exemplo.com.br/"}), testing::ElementsAre(OPENED, OPENED));
  // Each link starts a browser process of its own: they may write in either order.
  EXPECT_THAT(browser.opened(2), testing::UnorderedElementsAre(release, "HTTPS://exemplo.com.br/"));
}

TEST(ExternalLink, OtherSchemesAreRefused) {
  FakeBrowser browser;
  const std::string refused = "Não foi possível abrir o link: só endereços https são abertos";
  const std::vector<std::string> refused_links = {"file:///etc/passwd", "javascript:alert(1)", "http://example.com/",
                                                  "ftp://example.com/x", "https://", "https:///caminho", "https://exa mple.com/",
                                                  "https://example.com/\nx", "", "example.com", "//example.com/", " https://example.com/"};
  std::vector<std::string> links = refused_links;
  links.push_back("https://example.com/depois");
  const std::vector<std::string> results = open_links(links);
  ASSERT_EQ(results.size(), links.size());
  for (size_t i = 0; i < refused_links.size(); ++i) EXPECT_EQ(results[i], refused) << refused_links[i];
  EXPECT_EQ(results.back(), OPENED);
  EXPECT_EQ(browser.opened(1), std::vector<std::string>{"https://example.com/depois"});
}

TEST(ExternalLink, NoHandlerIsTheLinkError) {
  test::UserFolders folders;
  test::ScopedEnv data_dirs("XDG_DATA_DIRS", (folders.root() / "no-system-data").string());
  const std::vector<std::string> results = open_links({"https://example.com/"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].starts_with("Não foi possível abrir o link: ")) << results[0];
  EXPECT_NE(results[0], "Não foi possível abrir o link: só endereços https são abertos");
}

}  // namespace
}  // namespace parlivo
