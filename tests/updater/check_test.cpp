// The release check against a local HTTPS server: manifests of each kind, error answers, time
// limits, redirects, the cache, the start-up check and the check command.

#include "base/log.h"
#include "command_harness.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "presentation/page_notifier.h"
#include "release_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace parlivo::updater {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::seconds;
using test::ReleaseWorld;

// Ahead of the running 0.3.2, the version these checks send in their User-Agent.
const json NEWER = {{"tag", "v0.4.0"}, {"releaseUrl", "https://notes.example/0.4.0"}};
// Shown when the request itself fails: silence before any answer, a refused address or redirect,
// an unknown certificate, no server. An answer outside 2xx is not among these; its HTTP status
// goes into the text as it is.
const std::string NO_ANSWER = "Não foi possível falar com o servidor de atualizações. Confira a conexão e tente de novo.";
// Shown once an answer has come but its body gives no manifest: bad JSON, missing or null fields,
// too many bytes, or a stall halfway through the body.
const std::string BAD_MANIFEST =
    "O servidor de atualizações mandou uma resposta que o Parlivo não entende. Tente de novo mais tarde.";

// A forced check that fails: the text the user reads, and the cause the log kept.
struct Failure {
  // Empty when the check passed after all, so a comparison with an expected sentence fails too.
  std::string shown;
  // The last line captured, or empty when nothing was logged.
  std::string logged;
};

// The capture has to exist before the check runs, since it supplies the lines read afterwards. The
// failed expectation on an unexpected success does not end the test, so the result must be valid
// in that case as well.
Failure failed_check(const UpdaterSettings& settings) {
  test::LogCapture log(log::updater());
  auto status = check_updates(true, settings);
  EXPECT_FALSE(status);
  const auto lines = log.lines();
  // Both conditions guard undefined behaviour: error() on a status that holds a value, and back()
  // on an empty list.
  return {.shown = status ? "" : status.error(), .logged = lines.empty() ? "" : lines.back()};
}

TEST(CheckUpdates, ReadsEachKindOfManifest) {
  struct Case {
    std::string name;
    std::string body;
    // A value is the version expected after the tag loses its leading "v" ("v0.4.0" gives "0.4.0",
    // "nightly" stays whole). An error is the entire log line; an empty one means that only the
    // "release.json inválido: " prefix is checked, leaving the parser's wording free.
    std::expected<std::string, std::string> latest;  // or the error
  };
  const std::vector<Case> cases = {
      {"newer", R"({"tag":"v0.4.0"})", "0.4.0"},
      {"same", R"({"tag":"0.3.2","assets":[]})", "0.3.2"},
      {"array form", R"(["0.5.1","",[["Parlivo-linux-x64","https://x","00"]]])", "0.5.1"},
      {"tag that is no version", R"({"tag":"nightly"})", "nightly"},
      {"no tag", R"({"releaseUrl":"https://x"})", std::unexpected("release.json inválido: manifesto: falta `tag`")},
      {"null tag", R"({"tag":null})", std::unexpected("release.json inválido: `tag` não pode ser null")},
      {"duplicate key", R"({"tag":"1.0","tag":"2.0"})",
       std::unexpected("release.json inválido: JSON inválido: chave repetida \"tag\"")},
      {"asset without address", R"({"tag":"1.0","assets":[{"name":"Parlivo-linux-x64"}]})",
       std::unexpected("release.json inválido: asset: falta `browser_download_url`")},
      {"empty body", "", std::unexpected("")},
      {"an HTML page", "<html>oops</html>", std::unexpected("")},
      {"not JSON", "isto não é JSON", std::unexpected("")},
  };
  for (const auto& c : cases) {
    // A new world per case, so that neither the served file nor the cached status of one case
    // reaches the next.
    ReleaseWorld world;
    world.host.add_file("/release.json", c.body);
    if (c.latest) {
      auto status = check_updates(true, world.settings);
      ASSERT_TRUE(status) << c.name << ": " << status.error();
      EXPECT_EQ(status->latest_version, *c.latest) << c.name;
    } else {
      // No parser's words for the user: those are in the log.
      const Failure failure = failed_check(world.settings);
      EXPECT_EQ(failure.shown, BAD_MANIFEST) << c.name;
      EXPECT_TRUE(failure.logged.starts_with("release.json inválido: ")) << failure.logged;
      if (!c.latest.error().empty()) {
        EXPECT_EQ(failure.logged, c.latest.error()) << c.name;
      }
    }
  }
}

TEST(CheckUpdates, BuildsTheStatusFromTheServedManifest) {
  ReleaseWorld world;
  world.publish_installer("v0.4.0", "new program");
  // Taken before the check, so that it is a lower bound for checked_at.
  const auto before = std::chrono::system_clock::now();
  auto status = check_updates(true, world.settings);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->update_available);
  EXPECT_EQ(status->download_url, world.host.url("/dl/Parlivo-linux-x64"));
  EXPECT_EQ(status->asset_name, "Parlivo-linux-x64");
  EXPECT_EQ(status->release_url, world.host.origin() + "/releases/0.4.0.html");
  // checked_at is text in whole seconds, so the bound is rounded down as well: a start at 100.9 s
  // becomes 100, and a check within that same second, stored as "100", still passes.
  EXPECT_GE(std::stoll(status->checked_at), std::chrono::floor<seconds>(before.time_since_epoch()).count());
  const auto requests = world.host.requests_to("/release.json");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("user-agent"), "Parlivo/0.3.2");
}

// Success means 2xx only, so even a 304, which is no error in HTTP itself, fails. Code 599 has no
// standard reason phrase and shows the placeholder text instead.
TEST(CheckUpdates, AnswersOutside2xxAreFailures) {
  struct Case {
    json behaviour;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"status", 304}}, "Servidor de releases respondeu HTTP 304 Not Modified"},
      {{{"status", 500}}, "Servidor de releases respondeu HTTP 500 Internal Server Error"},
      {{{"status", 503}}, "Servidor de releases respondeu HTTP 503 Service Unavailable"},
      {{{"status", 599}}, "Servidor de releases respondeu HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    ReleaseWorld world;
    // A good manifest is in place, so the status set by the rule is the only possible cause of the
    // failure.
    world.publish(NEWER);
    world.host.set_rules({{"/release.json", {{"always", c.behaviour}}}});
    auto status = check_updates(true, world.settings);
    ASSERT_FALSE(status) << c.error;
    EXPECT_EQ(status.error(), c.error);
  }
  ReleaseWorld world;  // nothing published
  EXPECT_EQ(check_updates(true, world.settings).error(), "Servidor de releases respondeu HTTP 404 Not Found");
}

// The limit applies to silence, and the sentence shown depends on when the silence falls: before
// the answer it is a connection failure, inside the body an unreadable manifest. The 3 s stall is
// well past the 1 s limit in both halves.
TEST(CheckUpdates, AServerThatStallsPastTheLimitFails) {
  ReleaseWorld world;
  world.settings.time_limit = std::chrono::seconds(1);
  world.publish(NEWER);
  world.host.set_rules({{"/release.json", {{"always", {{"stall", 3}}}}}});
  Failure failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, NO_ANSWER);
  EXPECT_EQ(failure.logged, "Falha ao consultar atualizações: nenhum dado recebido em 1 s");

  // Inside the body: the manifest cannot be read.
  world.host.add_file("/release.json", std::string(R"({"tag":"v0.4.0")") + std::string(4000, ' ') + "}");
  // The tag takes the first 15 bytes of a 4,016-byte body, so the stall at byte 100 falls in the
  // blanks: the version has already arrived, but without the closing brace the manifest must still
  // be rejected.
  world.host.set_rules({{"/release.json", {{"always", {{"stall_at", 100}, {"stall", 3}}}}}});
  failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, BAD_MANIFEST);
  EXPECT_EQ(failure.logged, "release.json inválido: nenhum dado recebido em 1 s");
}

// Guards against turning the limit into one for the whole transfer: 15 + 1,984 + 1 bytes make ten
// pieces with nine pauses of 0.4 s, longer in total than the 2 s limit, though no single pause
// comes near it.
TEST(CheckUpdates, ASlowButSteadyManifestIsRead) {
  ReleaseWorld world;
  world.settings.time_limit = std::chrono::seconds(2);
  // 2,000 bytes in pieces of 200, one every 0.4 s: 3.6 s in all, never 2 s without data.
  world.host.add_file("/release.json", std::string(R"({"tag":"v0.4.0")") + std::string(1984, ' ') + "}");
  world.host.set_rules({{"/release.json", {{"always", {{"chunk", 200}, {"pace", 0.4}}}}}});
  auto status = check_updates(true, world.settings);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->latest_version, "0.4.0");
}

TEST(CheckUpdates, RedirectsStayOnHttps) {
  ReleaseWorld world;
  world.publish(NEWER);
  // The target holds a valid manifest, so the first check can fail only because of the redirect,
  // not because of a missing file.
  world.host.add_file("/moved.json", NEWER.dump());
  world.host.set_rules({{"/release.json", {{"always", {{"redirect", "{http}/moved.json"}}}}}});
  const Failure failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, NO_ANSWER);
  EXPECT_TRUE(failure.logged.starts_with("Falha ao consultar atualizações: ")) << failure.logged;
  // The plain HTTP target was not even asked, so the refusal comes before the redirect is
  // followed.
  EXPECT_TRUE(world.host.requests_to("/moved.json").empty());

  // The same redirect over HTTPS passes, which shows that the scheme made the difference.
  world.host.set_rules({{"/release.json", {{"always", {{"redirect", "{https}/moved.json"}}}}}});
  EXPECT_TRUE(check_updates(true, world.settings));
}

TEST(CheckUpdates, AReleaseHostWithoutHttpsIsRefused) {
  ReleaseWorld world;
  world.publish(NEWER);
  // Dropping the five letters of "https" keeps "://" with the same host and port, so only the
  // scheme changes.
  world.settings.release_host = "http" + world.host.origin().substr(5);
  const Failure failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, NO_ANSWER);
  EXPECT_TRUE(failure.logged.starts_with("Falha ao consultar atualizações: ")) << failure.logged;
  EXPECT_EQ(world.manifest_requests(), 0u);
}

TEST(CheckUpdates, AServerWhoseCertificateIsNotTrustedIsRefused) {
  ReleaseWorld world;
  world.publish(NEWER);
  // Without this variable the client does not know the issuer of the test server's certificate.
  // Declared after the world, it is restored before the world is destroyed.
  test::ScopedEnv no_test_ca("PARLIVO_CA_FILE", std::nullopt);
  const Failure failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, NO_ANSWER);
  EXPECT_TRUE(failure.logged.starts_with("Falha ao consultar atualizações: ")) << failure.logged;
  EXPECT_EQ(world.manifest_requests(), 0u);
}

// The body is well-formed JSON with a valid tag, so only its size can fail it: 2 << 20 is
// 2,097,152 bytes of padding, twice the 1,048,576 allowed.
TEST(CheckUpdates, AHugeBodyIsNoManifest) {
  ReleaseWorld world;
  world.host.add_file("/release.json", std::string(R"({"tag":"v0.4.0","pad":")") + std::string(2 << 20, 'x') + "\"}");
  const Failure failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, BAD_MANIFEST);
  EXPECT_EQ(failure.logged, "release.json inválido: mais de 1048576 bytes");
}

// With no server at all the user reads a sentence, not the client's words; those are logged.
TEST(CheckUpdates, NoServerIsToldPlainly) {
  ReleaseWorld world;
  world.settings.release_host = "https://127.0.0.1:1";
  const Failure failure = failed_check(world.settings);
  EXPECT_EQ(failure.shown, NO_ANSWER);
  EXPECT_TRUE(failure.logged.starts_with("Falha ao consultar atualizações: ")) << failure.logged;
  // Something must follow the prefix, but its wording belongs to the HTTP client and is not fixed
  // here.
  EXPECT_GT(failure.logged.size(), std::string("Falha ao consultar atualizações: ").size());
}

TEST(UpdateCache, AStatusIsReusedForUnderSixHours) {
  ReleaseWorld world;
  world.publish({{"tag", "0.4.0"}});
  auto first = check_updates(false, world.settings);
  ASSERT_TRUE(first) << first.error();
  world.publish({{"tag", "0.5.0"}});

  // Six hours are 21,600 s. At an age of 21,599 s the stored status still serves, although the
  // server already offers 0.5.0.
  world.clock.advance(seconds(21'599));
  auto cached = check_updates(false, world.settings);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *first);  // checked_at included
  EXPECT_EQ(world.manifest_requests(), 1u);

  // The age is now exactly 21,600 s, which already counts as stale: the limit itself is excluded.
  world.clock.advance(seconds(1));
  auto fresh = check_updates(false, world.settings);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->latest_version, "0.5.0");
  EXPECT_EQ(world.manifest_requests(), 2u);
}

TEST(UpdateCache, ForcedChecksAskAndRefreshTheCache) {
  ReleaseWorld world;
  world.publish({{"tag", "0.4.0"}});
  ASSERT_TRUE(check_updates(false, world.settings));
  world.publish({{"tag", "0.5.0"}});
  auto forced = check_updates(true, world.settings);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->latest_version, "0.5.0");
  // Unforced, so it reads what the forced check stored; the count below stays at two requests, not
  // three.
  EXPECT_EQ(check_updates(false, world.settings)->latest_version, "0.5.0");
  EXPECT_EQ(world.manifest_requests(), 2u);
}

TEST(UpdateCache, FailedChecksKeepTheCache) {
  ReleaseWorld world;
  world.publish({{"tag", "0.4.0"}});
  auto first = check_updates(false, world.settings);
  ASSERT_TRUE(first);
  world.host.set_rules({{"/release.json", {{"always", {{"status", 500}}}}}});
  EXPECT_FALSE(check_updates(true, world.settings));
  // The server still answers 500 here, so this success can come only from the cache.
  EXPECT_EQ(check_updates(false, world.settings), first);
  // Stale now: the unforced check asks, fails, and the old status stays for later.
  world.clock.advance(seconds(21'600));
  EXPECT_FALSE(check_updates(false, world.settings));
  EXPECT_EQ(world.cache->status, *first);
}

TEST(UpdateCache, AFailedFirstCheckLeavesItEmpty) {
  ReleaseWorld world;
  EXPECT_FALSE(check_updates(false, world.settings));  // 404
  EXPECT_FALSE(world.cache->status);
  world.publish({{"tag", "0.4.0"}});
  EXPECT_TRUE(check_updates(false, world.settings));
  // The 404 counts as the first request. A failure is not cached, so the next unforced check asks
  // at once, with no waiting time.
  EXPECT_EQ(world.manifest_requests(), 2u);
}

TEST(UpdateCache, AStoredInstantAfterThePresentCountsAsFresh) {
  ReleaseWorld world;
  world.publish({{"tag", "0.4.0"}});
  ASSERT_TRUE(check_updates(false, world.settings));
  // The clock goes back by more than six hours, giving an age of -100,000 s. That is below the
  // limit and so fresh; taking the absolute difference would make it stale and cause a second
  // request.
  world.clock.advance(-seconds(100'000));
  EXPECT_TRUE(check_updates(false, world.settings));
  EXPECT_EQ(world.manifest_requests(), 1u);
}

TEST(StartupUpdateCheck, ChecksAfterEightSecondsOffTheMainThread) {
  ReleaseWorld world;
  world.publish({{"tag", "v0.4.0"}});
  auto shell = std::make_shared<test::FakeShell>();
  // The callback may run on another thread, hence the mutex. It holds the pair through a shared
  // pointer, so the pair outlives this test's scope if the callback comes late.
  auto entry = std::make_shared<std::pair<std::mutex, std::string>>();
  startup_update_check(shell, std::make_shared<PageNotifier>(shell), world.settings, [entry](std::string text) {
    std::scoped_lock lock(entry->first);
    entry->second = std::move(text);
  });
  // The fake shell's time moves only by hand: 7,999 ms must send nothing, and the one millisecond
  // after it completes the eight seconds.
  shell->advance(std::chrono::milliseconds(7'999));
  EXPECT_EQ(world.manifest_requests(), 0u);
  shell->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(shell->wait_for_events("update-check", 1));
  const auto payload = json::parse(shell->events().at(0).payload);
  EXPECT_EQ(payload["latest_version"], "0.4.0");
  EXPECT_EQ(payload["update_available"], true);
  // The page gets the same status that the check left in the cache, so later unforced checks agree
  // with it.
  EXPECT_EQ(payload, update_status_json(*world.cache->status));
  EXPECT_EQ(shell->pending_timers(), 0u);
  // The tray's entry is told after the event.
  EXPECT_TRUE(test::wait_until([&] {
    std::scoped_lock lock(entry->first);
    return entry->second == "Atualizar para v0.4.0…";
  }));
}

TEST(StartupUpdateCheck, LogsAFailureAndShowsNothing) {
  ReleaseWorld world;
  world.publish(NEWER);
  world.host.set_rules({{"/release.json", {{"always", {{"status", 500}}}}}});
  test::LogCapture log(log::updater());
  auto shell = std::make_shared<test::FakeShell>();
  startup_update_check(shell, std::make_shared<PageNotifier>(shell), world.settings, [](std::string) {});
  shell->advance(std::chrono::seconds(8));
  // The line comes from the background check, so the test waits for its prefix first and then
  // compares the whole text.
  ASSERT_TRUE(test::wait_until([&] { return log.contains("Checagem de atualização: "); }));
  EXPECT_TRUE(log.contains("Checagem de atualização: Servidor de releases respondeu HTTP 500 Internal Server Error"));
  EXPECT_TRUE(shell->events().empty());
}

TEST(StartupUpdateCheck, ReportsAReplaceThatFailedBeforeThisStartOnce) {
  const std::string reason = "mv: cannot move '/opt/p/.parlivo.update-x' to '/opt/p/parlivo': Permission denied";
  // The reason is for the log only.
  const std::string shown = "A atualização não foi aplicada; o Parlivo continua na v" + std::string(CURRENT_VERSION) + ".";
  struct Case {
    std::string what;
    int manifest_status;
    // The names in the order sent: the failed replace is told after the check's own event, and on
    // its own when the check fails.
    std::vector<std::string> events;
  };
  for (const Case& c : {Case{"after the status", 200, {"update-check", "update-status"}},
                        Case{"when the check fails", 500, {"update-status"}}}) {
    SCOPED_TRACE(c.what);
    ReleaseWorld world;
    world.publish(NEWER);
    if (c.manifest_status != 200) world.host.set_rules({{"/release.json", {{"always", {{"status", c.manifest_status}}}}}});
    test::TempDir data;
    world.settings.failure_report = data.path() / "update-failure.txt";
    test::write_file(world.settings.failure_report, reason + "\n");
    test::LogCapture log(log::updater(), "%l|%v");
    auto shell = std::make_shared<test::FakeShell>();

    startup_update_check(shell, std::make_shared<PageNotifier>(shell), world.settings, [](std::string) {});
    // Logged at the start, whatever the check does later; read once.
    EXPECT_TRUE(log.contains("warning|Atualização não aplicada: " + reason));
    EXPECT_FALSE(std::filesystem::exists(world.settings.failure_report));
    shell->advance(seconds(8));
    // This event is the last one in both cases, so once it is here the list of names is complete.
    ASSERT_TRUE(shell->wait_for_events("update-status", 1, test::kPatience));
    std::vector<std::string> names;
    for (const auto& event : shell->events()) names.push_back(event.name);
    EXPECT_EQ(names, c.events);
    // Compared as text, so the order of the keys counts too: message before state.
    EXPECT_EQ(shell->payloads("update-status").at(0), json({{"message", shown}, {"state", "error"}}).dump());

    // The next start has nothing to report.
    EXPECT_EQ(take_failure_report(world.settings.failure_report), std::nullopt);
  }
}

TEST(CheckForUpdateCommand, AnswersTheStatusOrTheErrorText) {
  ReleaseWorld world;
  // The command takes no settings from the test, so the address goes through the environment. The
  // trailing slash must not double in the addresses built from it, as the release_url below shows.
  test::ScopedEnv host("PARLIVO_RELEASE_HOST", world.host.origin() + "/");
  world.publish({{"tag", "v0.4.0"}});
  test::CommandHarness harness;
  auto answer = harness.invoke("check_for_update", json{{"force", true}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const json status = json::parse(answer.json);
  EXPECT_EQ(status["latest_version"], "0.4.0");
  // The manifest has only a tag, so this address is built from the host and the version without
  // its "v".
  EXPECT_EQ(status["release_url"], world.host.origin() + "/releases/0.4.0.html");
  // Fixes the number of fields the page receives; adding or removing one must change this test as
  // well.
  EXPECT_EQ(status.size(), 8u);

  // "Verificar agora" leaves its failure in the log too.
  test::LogCapture log(log::updater(), "%l|%v");
  world.host.set_rules({{"/release.json", {{"always", {{"status", 500}}}}}});
  answer = harness.invoke("check_for_update", json{{"force", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), "Servidor de releases respondeu HTTP 500 Internal Server Error");
  EXPECT_TRUE(log.contains("warning|Servidor de releases respondeu HTTP 500 Internal Server Error"));

  world.host.add_file("/release.json", "isto não é JSON");
  // Clears the rule for status 500, which would otherwise still answer in place of the new file.
  world.host.set_rules(json::object());
  answer = harness.invoke("check_for_update", json{{"force", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), BAD_MANIFEST);
  EXPECT_TRUE(log.contains("warning|release.json inválido: JSON inválido: "));
}

}  // namespace
}  // namespace parlivo::updater
