// The fetch into a part file, against the local HTTPS model host: the cases its callers' own
// tests do not reach, and the Content-Range reading.

#include "model_host.h"
#include "net/part_fetch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace parlivo::net {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string PATH = "/files/model.bin";

// A host serving one file, a client that trusts it, and a folder for the part.
struct FetchWorld {
  // Member order matters: the host must exist before its CA path goes into the environment, and
  // that variable must be set before the client is created. The part's path needs the folder.
  test::ModelHost host;
  test::ScopedEnv ca{"PARLIVO_CA_FILE", host.ca_file().string()};
  test::TempDir dir;
  std::string served = host.add_random_file(PATH, 50'000);
  HttpClient client = *HttpClient::create({});
  fs::path part = dir / "model.bin.part";

  PartFetch fetch(SizeRule rule, PartKeeping keeping) const {
    return {.url = host.url(PATH), .part = part, .size_rule = rule, .least_size = served.size(), .keeping = keeping};
  }
};

// What the handlers were told.
struct Told {
  std::vector<PartStart> starts;
  std::vector<Restart> restarts;
  size_t piece_bytes = 0;

  // The handlers capture `this`, so the object must stay in place until the fetch returns.
  PartHandlers handlers() {
    return {.on_restart = [this](Restart why) { restarts.push_back(why); },
            .on_start = [this](const PartStart& start) { starts.push_back(start); },
            .on_piece = [this](std::string_view piece) {
              piece_bytes += piece.size();
              return true;
            }};
  }
};

TEST(PartFetch, AServerThatIgnoresTheRangeRewritesThePart) {
  for (const SizeRule rule : {SizeRule::Announced, SizeRule::AtLeast}) {
    SCOPED_TRACE(rule == SizeRule::Announced ? "announced size" : "least size");
    FetchWorld world;
    // These 36 bytes make the resuming fetch ask for `bytes=36-`. Since they differ from the
    // served file, appending to them or keeping them would fail the content check below.
    test::write_file(world.part, "bytes that are no prefix of the file");
    world.host.set_rules({{PATH, {{"always", {{"range", false}}}}}});
    Told told;

    const PartResult result = fetch_to_part(world.client, world.fetch(rule, PartKeeping::Resume), told.handlers());

    EXPECT_EQ(result.end, PartEnd::Complete);
    EXPECT_EQ(result.size, world.served.size());
    EXPECT_EQ(test::read_file(world.part), world.served);
    const auto sent = world.host.requests_to(PATH);
    // One request is enough: the full answer to the ranged request is used as it comes, without
    // asking again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("range"), "bytes=36-");
    ASSERT_EQ(told.starts.size(), 1u);
    EXPECT_TRUE(told.starts[0].resume_ignored);
    EXPECT_EQ(told.starts[0].offset, 0u);
    EXPECT_EQ(told.starts[0].total, world.served.size());
    // Starting over inside the same response is told through `on_start` with offset 0, not through
    // `on_restart`.
    EXPECT_TRUE(told.restarts.empty());
    // The pieces add up to the 50,000 served bytes; the 36 old bytes are not counted.
    EXPECT_EQ(told.piece_bytes, world.served.size());
  }
}

// A fresh part is the fetch's own: made new, gone when the fetch fails, and a file already at
// its place is neither written nor removed.
TEST(PartFetch, AFreshPartGoesWithAFailedFetch) {
  // `there_before` is the content of a file already at the part's path; without it the path is
  // free and must be free again after the failure.
  struct Case {
    std::string what;
    json behaviour;
    std::optional<std::string> there_before;
    PartEnd end;
  };
  // The first case sends 20,000 of 50,000 bytes, so the fetch ends early with a part begun. The
  // last has a host that behaves normally, so the existing file alone causes the failure.
  const std::vector<Case> cases = {
      {"cut short", {{"cut", 20'000}}, std::nullopt, PartEnd::Incomplete},
      {"not found", {{"status", 404}}, std::nullopt, PartEnd::BadStatus},
      {"a file in the way", json::object(), "someone else's", PartEnd::OpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FetchWorld world;
    world.host.set_rules({{PATH, {{"always", c.behaviour}}}});
    if (c.there_before) test::write_file(world.part, *c.there_before);
    Told told;

    const PartResult result =
        fetch_to_part(world.client, world.fetch(SizeRule::Announced, PartKeeping::Fresh), told.handlers());

    EXPECT_EQ(result.end, c.end);
    const auto sent = world.host.requests_to(PATH);
    // Holds for the file in the way too: the host has been asked by the time the part fails to
    // open.
    ASSERT_EQ(sent.size(), 1u);
    // A fresh fetch asks for the whole file even when something lies at the part's path.
    EXPECT_FALSE(sent[0].header("range"));
    if (c.there_before) {
      EXPECT_EQ(result.os_error, std::errc::file_exists);
      EXPECT_EQ(test::read_file(world.part), *c.there_before);
    } else {
      EXPECT_FALSE(fs::exists(world.part));
    }
  }
}

TEST(ContentRangeTotal, ReadsTheNumberAfterTheLastSlash) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"bytes 0-99/1000", 1000},
      {"bytes */5000", 5000},
      {"bytes 0-99/ +42 ", 42},
      {"bytes 0-99/18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"bytes 0-99/18446744073709551616", std::nullopt},
      {"bytes 0-99/*", std::nullopt},
      {"bytes 0-99/", std::nullopt},
      {"bytes 0-99/+", std::nullopt},
      {"bytes 0-99/-", std::nullopt},
      {"bytes 0-99/-5", std::nullopt},
      {"bytes 0-99/++5", std::nullopt},
      {"bytes 0-99/12a", std::nullopt},
      {"bytes 0-99", std::nullopt},
  };
  for (const auto& [value, total] : cases) EXPECT_EQ(parse_content_range_total(value), total) << value;
}

}  // namespace
}  // namespace parlivo::net
