// `open_release_page`: the release link goes to the desktop's default https handler as one
// argument, never through a shell; other schemes are refused. The desktop here is a private
// set of XDG folders whose https handler writes each link it gets to a file.

#include "command_harness.h"
#include "release_world.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace parlivo::updater {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using std::chrono::seconds;

// GLib reads the XDG folders once per process, so every test of the program uses the same ones.
const fs::path& desktop_folder() {
  static const fs::path folder = [] {
    static const test::TempDir made;
    const fs::path root = made.path();
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    const fs::path browser = root / "browser";
    test::write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$LINK_LOG\"\n");
    fs::permissions(browser, fs::perms(0755));
    test::write_file(root / "data" / "applications" / "test-browser.desktop",
                     "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                         " %u\nMimeType=x-scheme-handler/https;\n");
    test::write_file(root / "config" / "mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
    return root;
  }();
  return folder;
}

class ReleasePage : public testing::Test {
 protected:
  ReleasePage()
      : data_home_("XDG_DATA_HOME", (desktop_folder() / "data").string()),
        data_dirs_("XDG_DATA_DIRS", (desktop_folder() / "system").string()),
        config_home_("XDG_CONFIG_HOME", (desktop_folder() / "config").string()),
        config_dirs_("XDG_CONFIG_DIRS", (desktop_folder() / "system-config").string()),
        links_env_("LINK_LOG", links().string()),
        release_host_("PARLIVO_RELEASE_HOST", world.host.origin()) {}

  // The links the browser was started with, one a line.
  fs::path links() const { return links_dir_ / "links"; }

  // Publishes the manifest and fills the program's cache with it, as a check at load would.
  void publish(const json& manifest) {
    world.publish(manifest);
    ASSERT_TRUE(check_updates(true, updater_settings(*harness.state)));
  }

  test::ReleaseWorld world;
  // Before the desktop's folders, which replace the XDG folders that the harness sets.
  test::CommandHarness harness;
  test::TempDir links_dir_;
  test::ScopedEnv data_home_, data_dirs_, config_home_, config_dirs_, links_env_, release_host_;
};

TEST_F(ReleasePage, OpensTheWholeLinkAsOneArgument) {
  // Shell syntax without blanks, which no address the page means holds.
  const std::string link = "https://notes.example/r?a=1&b=$(touch${IFS}x);c|d'e'\"f\"";
  publish({{"tag", "v0.4.0"}, {"releaseUrl", link}});
  auto answer = harness.invoke("open_release_page");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  ASSERT_TRUE(test::wait_until([&] { return !test::read_file(links()).empty(); }));
  EXPECT_EQ(test::read_file(links()), link + "\n");
}

TEST_F(ReleasePage, OpensTheFallbackPageOfTheReleaseServer) {
  publish({{"tag", "v0.4.0 beta"}});
  ASSERT_TRUE(harness.invoke("open_release_page").ok);
  ASSERT_TRUE(test::wait_until([&] { return !test::read_file(links()).empty(); }));
  EXPECT_EQ(test::read_file(links()), world.host.origin() + "/releases/0.4.0%20beta.html\n");
}

TEST_F(ReleasePage, RefusesEveryOtherScheme) {
  for (const std::string link : {"http://notes.example/", "javascript:alert(1)", "file:///etc/passwd", " x ",
                                 "https:///no-host", "ftp://notes.example/"}) {
    publish({{"tag", "v0.4.0"}, {"releaseUrl", link}});
    auto answer = harness.invoke("open_release_page");
    EXPECT_FALSE(answer.ok) << link;
    EXPECT_EQ(json::parse(answer.json), "Não foi possível abrir o link: só endereços https são abertos") << link;
  }
  EXPECT_FALSE(fs::exists(links()));
}

TEST_F(ReleasePage, AFailedCheckAnswersItsText) {
  world.publish({{"tag", "v0.4.0"}});
  world.host.set_rules({{"/release.json", {{"always", {{"status", 500}}}}}});
  // Only an empty or stale cache asks the server: the program's is empty, as at its start.
  auto answer = harness.invoke("open_release_page");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), "Servidor de releases respondeu HTTP 500 Internal Server Error");
}

}  // namespace
}  // namespace parlivo::updater
