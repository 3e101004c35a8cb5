// Version parsing and comparison, the manifest reader and the status built from a manifest.

#include "presentation/page_notifier.h"
#include "updater/release_manifest.h"
#include "updater/updater.h"
#include "updater/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlivo::updater {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::seconds;
using std::chrono::system_clock;

// No slash at the end: the fallback page is this text followed by "/releases/", the version and
// ".html".
const std::string HOST = "https://releases.example";

// The table fixes these rules: blanks around the text and any number of lower-case v's in front
// are dropped, then the rest is split at the dots. The first two parts are required and must be
// digits, with at most one '+' before them. A missing third part counts as 0, and a fourth is
// ignored.
TEST(ParseVersion, ReadsTheCasesOfTheTable) {
  struct Case {
    std::string text;
    std::optional<Version> version;
  };
  // The third part is read more loosely than the others: its leading digits count and the rest is
  // dropped, so "3-beta" gives 3 and "0-rc" gives 0. It needs at least one digit, so "1.2." and
  // "1.2.x" are no versions, and it takes no '+'. 18446744073709551615 is the largest 64-bit
  // value; one more is refused and does not wrap to 0.
  const std::vector<Case> cases = {
      {"0.3.2", Version{0, 3, 2}},
      {"v0.4.0", Version{0, 4, 0}},
      {"vv1.2", Version{1, 2, 0}},
      {"  v0.4.0\n", Version{0, 4, 0}},
      {"\u00a00.4.0\u3000", Version{0, 4, 0}},  // Unicode blanks
      {"0.10", Version{0, 10, 0}},
      {"0.3.10", Version{0, 3, 10}},
      {"0.3.2.9", Version{0, 3, 2}},
      {"1.0.0-rc.1", Version{1, 0, 0}},
      {"1.2.3-beta", Version{1, 2, 3}},
      {"1.2.3+build", Version{1, 2, 3}},
      {"+1.+2.3", Version{1, 2, 3}},
      {"01.002.0003", Version{1, 2, 3}},
      {"18446744073709551615.0.18446744073709551615", Version{UINT64_MAX, 0, UINT64_MAX}},
      {"1", std::nullopt},
      {"V1.0.0", std::nullopt},
      {"1.x.0", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {".1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"+.1", std::nullopt},
      {"-1.2", std::nullopt},
      {"1.-2", std::nullopt},
      {"++1.2", std::nullopt},
      {"1 .2", std::nullopt},
      {"1.2.+3", std::nullopt},
      {"18446744073709551616.0", std::nullopt},
      {"1.2.18446744073709551616", std::nullopt},
      {"１.２", std::nullopt},  // full-width digits are no digits here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << '"' << c.text << '"';
}

TEST(IsNewerVersion, ComparesNumbersNotText) {
  struct Case {
    std::string latest;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"0.3.10", true}, {"0.10", true},   {"0.4.0", true},  {"1.0.0-rc.1", true}, {"0.3.3", true},
      {"0.3.2", false}, {"0.3.2.9", false}, {"0.3.1", false}, {"0.2.99", false},   {"V1.0.0", false},
      {"1", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, "0.3.2"), c.newer) << c.latest;
  // If either side cannot be read as a version the answer is false, so an unreadable tag never
  // offers an update.
  EXPECT_FALSE(is_newer_version("1.0.0", "not a version"));
}

// A manifest may be an object or an array of values by position. Only the tag is needed: a missing
// link becomes an empty text, missing assets an empty list and a missing digest nullopt.
TEST(ReadReleaseManifest, ReadsObjectsAndArrays) {
  struct Case {
    std::string body;
    ReleaseManifest manifest;
  };
  const std::vector<Case> cases = {
      {R"({"tag":"v0.4.0","releaseUrl":"https://notes","assets":[{"name":"a","browser_download_url":"https://a","sha256":"ab"}]})",
       {"v0.4.0", "https://notes", {{"a", "https://a", "ab"}}}},
      {R"({"tag":"0.4.0"})", {"0.4.0", "", {}}},
      {" \n{\"tag\":\"0.4.0\",\"assets\":[]}\t\n", {"0.4.0", "", {}}},
      // Unknown keys are skipped whatever their value.
      {R"({"tag":"1.0","extra":null,"more":{"tag":1},"assets":[{"name":"a","browser_download_url":"u","size":null}]})",
       {"1.0", "", {{"a", "u", std::nullopt}}}},
      // Duplicates of keys that are skipped do not count.
      {R"({"tag":"1.0","x":1,"x":2,"more":{"tag":1,"tag":2},"assets":[{"name":"a","browser_download_url":"u","k":0,"k":1}]})",
       {"1.0", "", {{"a", "u", std::nullopt}}}},
      {R"({"tag":"1.0","other":[{"name":"a","name":"b"}]})", {"1.0", "", {}}},
      // The array form of both records, in table order, trailing optional values left out.
      {R"(["v0.5.0","https://n",[["a","https://a","cd"],["b","https://b"]]])",
       {"v0.5.0", "https://n", {{"a", "https://a", "cd"}, {"b", "https://b", std::nullopt}}}},
      {R"(["0.5.0"])", {"0.5.0", "", {}}},
  };
  for (const auto& c : cases) {
    auto manifest = read_release_manifest(c.body);
    // Stops here on failure, since the next line reads the value. The message carries the body and
    // the reader's own reason.
    ASSERT_TRUE(manifest) << c.body << ": " << manifest.error();
    EXPECT_EQ(*manifest, c.manifest) << c.body;
  }
}

// Null is not the same as absent: `releaseUrl`, `assets` and `sha256` may be left out but not be
// null. A key the reader knows may appear once per record, while repeated unknown keys pass, as
// the test above shows. A byte order mark or a second document after the first is refused too.
TEST(ReadReleaseManifest, RefusesWhatTheRulesForbid) {
  // The array forms have limits at both ends. An asset takes two or three values, so ["a"] lacks
  // its address and ["a","u","d","x"] has one too many. A manifest takes one to three, so [] and a
  // fourth value "x" fail.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      R"({"tag":"1.0"} {"tag":"1.0"})",
      "\xEF\xBB\xBF{\"tag\":\"1.0\"}",
      R"("1.0")",
      R"({})",
      R"({"tag":null})",
      R"({"tag":1})",
      R"({"tag":"1.0","tag":"2.0"})",
      R"({"tag":"1.0","releaseUrl":null})",
      R"({"tag":"1.0","releaseUrl":5})",
      R"({"tag":"1.0","assets":null})",
      R"({"tag":"1.0","assets":{}})",
      R"({"tag":"1.0","assets":[{"browser_download_url":"u"}]})",
      R"({"tag":"1.0","assets":[{"name":"a"}]})",
      R"({"tag":"1.0","assets":[{"name":"a","browser_download_url":null}]})",
      R"({"tag":"1.0","assets":[{"name":"a","browser_download_url":"u","sha256":null}]})",
      R"({"tag":"1.0","assets":[{"name":"a","browser_download_url":"u","sha256":7}]})",
      R"({"tag":"1.0","assets":[{"name":"a","name":"b","browser_download_url":"u"}]})",
      R"({"tag":"1.0","assets":["a"]})",
      R"({"tag":"1.0","assets":[["a"]]})",
      R"({"tag":"1.0","assets":[["a","u","d","x"]]})",
      R"(["1.0","",[{"name":"a","browser_download_url":"u","name":"b"}]])",
      R"([])",
      R"(["1.0","",[],"x"])",
      R"([null])",
  };
  for (const auto& body : bodies) EXPECT_FALSE(read_release_manifest(body)) << body;
}

// The text names the record and the key at fault, so a wrong manifest can be mended from the
// message. A repeated key is reported as invalid JSON and not as a missing or wrong value.
TEST(ReadReleaseManifest, SaysWhatIsWrong) {
  EXPECT_EQ(read_release_manifest(R"({"releaseUrl":""})").error(), "manifesto: falta `tag`");
  EXPECT_EQ(read_release_manifest(R"({"tag":null})").error(), "`tag` não pode ser null");
  EXPECT_EQ(read_release_manifest(R"({"tag":"1","assets":[{"name":"a"}]})").error(),
            "asset: falta `browser_download_url`");
  EXPECT_EQ(read_release_manifest(R"({"tag":"1","tag":"2"})").error(), "JSON inválido: chave repetida \"tag\"");
}

// Takes the assets before the link because more cases set them; the struct itself has the link
// second. Naming the fields keeps the two orders from being mixed up.
ReleaseManifest manifest(std::string tag, std::vector<ReleaseAsset> assets = {}, std::string release_url = "") {
  return {.tag = std::move(tag), .release_url = std::move(release_url), .assets = std::move(assets)};
}

// The name must match exactly for the asset to count as the installer here. The digest is far
// shorter than 64 digits, which an installation would refuse, but building a status does not check
// it.
const ReleaseAsset INSTALLER{"Parlivo-linux-x64", "https://dl/linux", "00ff"};

// The latest version is the tag without its outer blanks and leading v's, kept as text even when
// it is no version. Whether an update is available and whether there is a download address are
// decided separately: an installer for 0.3.2 still gives its address. Of several assets with the
// right name the first wins.
TEST(BuildUpdateStatus, FollowsTheManifest) {
  struct Case {
    std::string name;
    ReleaseManifest manifest;
    std::string latest;
    bool available;
    // Also tells the loop which asset name to expect: with an address it is the Linux installer,
    // without one there is none.
    std::optional<std::string> download_url;
    std::string release_url;
  };
  const std::string fallback = HOST + "/releases/";
  // A link from the manifest is kept as written, even " x ", unless it holds nothing but blanks;
  // then the fallback page is used. There the version is percent-encoded: in "1.0 beta/2?#&" the
  // blank becomes %20, '/' %2F, '?' %3F, '#' %23 and '&' %26, so the version stays a single path
  // segment. That tag is also no version, since its second part, "0 beta/2?#&", is not all digits.
  const std::vector<Case> cases = {
      {"newer with installer", manifest("v0.4.0", {INSTALLER}), "0.4.0", true, "https://dl/linux",
       fallback + "0.4.0.html"},
      {"same version", manifest("0.3.2"), "0.3.2", false, std::nullopt, fallback + "0.3.2.html"},
      {"installer but not newer", manifest("0.3.2", {INSTALLER}), "0.3.2", false, "https://dl/linux",
       fallback + "0.3.2.html"},
      {"patch as a number", manifest("0.3.10"), "0.3.10", true, std::nullopt, fallback + "0.3.10.html"},
      {"two parts", manifest("0.10"), "0.10", true, std::nullopt, fallback + "0.10.html"},
      {"fourth part ignored", manifest("0.3.2.9"), "0.3.2.9", false, std::nullopt, fallback + "0.3.2.9.html"},
      {"pre-release keeps its text", manifest("1.0.0-rc.1"), "1.0.0-rc.1", true, std::nullopt,
       fallback + "1.0.0-rc.1.html"},
      {"blanks and v's go", manifest(" \tvv0.5\n"), "0.5", true, std::nullopt, fallback + "0.5.html"},
      {"upper-case V stays", manifest("V1.0.0"), "V1.0.0", false, std::nullopt, fallback + "V1.0.0.html"},
      {"no version: 1", manifest("1"), "1", false, std::nullopt, fallback + "1.html"},
      {"no version: 1.x.0", manifest("1.x.0"), "1.x.0", false, std::nullopt, fallback + "1.x.0.html"},
      {"no version: 1.2.x", manifest("1.2.x"), "1.2.x", false, std::nullopt, fallback + "1.2.x.html"},
      {"no version: 1.2.", manifest("1.2."), "1.2.", false, std::nullopt, fallback + "1.2..html"},
      {"no version: empty", manifest(""), "", false, std::nullopt, fallback + ".html"},
      {"installer in another letter case", manifest("0.4.0", {{"parlivo-linux-x64", "https://x", "00"}}), "0.4.0",
       true, std::nullopt, fallback + "0.4.0.html"},
      {"the Windows file is no installer here",
       manifest("0.4.0", {{"Parlivo-windows-x64.exe", "https://w", "00"}}), "0.4.0", true, std::nullopt,
       fallback + "0.4.0.html"},
      {"first of two installers",
       manifest("0.4.0", {{"other", "https://o", "00"}, INSTALLER, {"Parlivo-linux-x64", "https://second", "11"}}),
       "0.4.0", true, "https://dl/linux", fallback + "0.4.0.html"},
      {"release page given", manifest("0.4.0", {}, "https://notes/0.4"), "0.4.0", true, std::nullopt,
       "https://notes/0.4"},
      {"release page of blanks", manifest("0.4.0", {}, " \t "), "0.4.0", true, std::nullopt, fallback + "0.4.0.html"},
      {"release page kept as written", manifest("0.4.0", {}, " x "), "0.4.0", true, std::nullopt, " x "},
      {"fallback address percent-encoded", manifest("1.0 beta/2?#&"), "1.0 beta/2?#&", false, std::nullopt,
       fallback + "1.0%20beta%2F2%3F%23%26.html"},
  };
  for (const auto& c : cases) {
    const UpdateStatus status = build_update_status(c.manifest, HOST, system_clock::time_point{});
    // The running version is not an argument of build_update_status, so 0.3.2 is the program's
    // own. The expected texts and the tags chosen around it have to move when that number does.
    EXPECT_EQ(status.current_version, "0.3.2") << c.name;
    EXPECT_EQ(status.latest_version, c.latest) << c.name;
    EXPECT_EQ(status.update_available, c.available) << c.name;
    EXPECT_EQ(status.download_url, c.download_url) << c.name;
    EXPECT_EQ(status.asset_name, c.download_url ? std::optional<std::string>("Parlivo-linux-x64") : std::nullopt)
        << c.name;
    EXPECT_EQ(status.release_url, c.release_url) << c.name;
    // There are just two messages. A tag that is no version gets the same "up to date" text as an
    // equal or older one.
    const std::string message = c.available ? "Nova versão " + c.latest + " disponível (você está em 0.3.2)."
                                            : "Você já está na versão mais recente (0.3.2).";
    EXPECT_EQ(status.message, message) << c.name;
    EXPECT_EQ(update_entry_text(status), c.available ? "Atualizar para v" + c.latest + "…" : "Versão em dia (v0.3.2)")
        << c.name;
  }
}

// The digest is handed on as the manifest has it, and a missing one stays nullopt. The
// installation is what refuses a missing or malformed digest, so a plain check can still show such
// a release.
TEST(BuildUpdateStatus, CarriesTheInstallersDigest) {
  EXPECT_EQ(build_update_status(manifest("0.4.0", {INSTALLER}), HOST, {}).installer_sha256, "00ff");
  EXPECT_EQ(build_update_status(manifest("0.4.0", {{"Parlivo-linux-x64", "https://x", std::nullopt}}), HOST, {})
                .installer_sha256,
            std::nullopt);
}

// Part seconds are dropped: 1999 ms gives "1". Times before 1970 give "0" and no negative number,
// whether 1 ms or a year earlier, so a clock set wrongly cannot put a minus sign into the text.
TEST(CheckedAtText, CountsWholeSecondsFrom1970) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(checked_at_text(epoch + seconds(1765843200)), "1765843200");
  EXPECT_EQ(checked_at_text(epoch + std::chrono::milliseconds(1999)), "1");
  EXPECT_EQ(checked_at_text(epoch + std::chrono::milliseconds(999)), "0");
  EXPECT_EQ(checked_at_text(epoch), "0");
  EXPECT_EQ(checked_at_text(epoch - std::chrono::milliseconds(1)), "0");
  EXPECT_EQ(checked_at_text(epoch - seconds(86400 * 365)), "0");
  EXPECT_EQ(build_update_status(manifest("0.4.0"), HOST, epoch - seconds(5)).checked_at, "0");
}

// Comparing the dumped text fixes the order of the keys as well as their values. `checked_at` is a
// string, "42", and not a number. The installer's digest is set in this status but is not among
// the keys written.
TEST(UpdateStatusJson, WritesTheEightKeysInOrder) {
  UpdateStatus status = build_update_status(manifest("v0.4.0", {INSTALLER}), HOST, system_clock::time_point{} + seconds(42));
  EXPECT_EQ(update_status_json(status).dump(),
            R"({"current_version":"0.3.2","latest_version":"0.4.0","update_available":true,)"
            R"("release_url":"https://releases.example/releases/0.4.0.html","download_url":"https://dl/linux",)"
            R"("asset_name":"Parlivo-linux-x64","checked_at":"42","message":"Nova versão 0.4.0 disponível (você está em 0.3.2)."})");
  // Without an installer the address and the asset name are written as null and not left out, so a
  // reader finds the same eight keys in both cases.
  status = build_update_status(manifest("0.3.2"), HOST, {});
  const json written = update_status_json(status);
  EXPECT_EQ(written.size(), 8u);
  EXPECT_TRUE(written["download_url"].is_null());
  EXPECT_TRUE(written["asset_name"].is_null());
  EXPECT_EQ(written["update_available"], false);
}

}  // namespace
}  // namespace parlivo::updater
