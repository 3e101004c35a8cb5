// The embedded page files: each decodes to its ui/ file; the path lookup rules; content types.
#include "presentation/assets/asset_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace parlivo::assets {
namespace {

// Checks the table in both directions: the loop compares each entry with its source file, and the
// set comparison at the end finds paths that are missing or were not expected.
TEST(Assets, EveryFileDecodesToItsUiFile) {
  const std::set<std::string> expected{
      "/page-kit.js",        "/settings.html",      "/settings.js",        "/settings.css",
      "/onboarding.html",    "/onboarding.js",      "/onboarding.css",     "/onboarding-plan.js",
      "/overlay.html",       "/overlay.js",         "/overlay.css",        "/assets/icon.png",
      "/assets/icon.svg"};
  std::set<std::string> found;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    found.insert(std::string(asset.path));
    auto plain = decode_asset(asset);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, test::read_file(std::string(PARLIVO_SOURCE_DIR) + "/ui" + std::string(asset.path))) << asset.path;
    // A file that does not compress may grow a little, by 16 bytes at most: 1000 plain bytes may
    // take up to 1016.
    EXPECT_LE(asset.compressed.size(), asset.plain_size + 16) << asset.path;
  }
  EXPECT_EQ(found, expected);
}

TEST(Assets, LookupRules) {
  struct Case {
    std::string_view asked;
    const char* served;  // null: no page
  };
  // A path without an extension is completed with .html and with nothing else, so "/overlay" finds
  // a page while "/assets/icon" does not find the .png. Matching is case-sensitive, needs the
  // leading slash and does not resolve "..".
  const Case cases[] = {
      {"/overlay.html", "/overlay.html"},
      {"/overlay", "/overlay.html"},
      {"/settings", "/settings.html"},
      {"/assets/icon.png", "/assets/icon.png"},
      {"/assets/icon", nullptr},
      {"/index.html", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"overlay.html", nullptr},
      {"/Overlay.html", nullptr},
      {"/overlay.html/", nullptr},
      {"/../ui/overlay.html", nullptr},
      {"/assets", nullptr},
  };
  for (const Case& c : cases) {
    const EmbeddedAsset* found = find_asset(embedded_assets(), c.asked);
    if (!c.served) EXPECT_EQ(found, nullptr) << c.asked;
    else {
      ASSERT_NE(found, nullptr) << c.asked;
      EXPECT_EQ(found->path, c.served) << c.asked;
    }
  }
}

TEST(Assets, IndexFileIsServedWhenTheTableHasOne) {
  static const unsigned char NONE[] = {0};
  // Each entry serves one rule: the .html suffix, the index.html of a folder, and an index.html
  // for paths that match nothing else. That last entry is stored without a leading slash. The real
  // table has no such entry, so unknown paths there give null.
  const EmbeddedAsset table[] = {{"/a.html", NONE, 0}, {"/b/index.html", NONE, 0}, {"index.html", NONE, 0}};
  EXPECT_EQ(find_asset(table, "/a")->path, "/a.html");
  EXPECT_EQ(find_asset(table, "/b")->path, "/b/index.html");
  EXPECT_EQ(find_asset(table, "/elsewhere")->path, "index.html");
}

TEST(Assets, DamagedBytesAreAnErrorNotACrash) {
  static const unsigned char GARBAGE[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  EXPECT_FALSE(decode_asset({"/x.html", GARBAGE, 100}));
  const EmbeddedAsset& real = embedded_assets().front();
  // The bytes are intact and only the stated size is one too large, so decoding has to compare its
  // result with plain_size and not merely succeed.
  EXPECT_FALSE(decode_asset({real.path, real.compressed, real.plain_size + 1}));
  EXPECT_FALSE(decode_asset({real.path, real.compressed.first(real.compressed.size() / 2), real.plain_size}));
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("/settings.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/settings.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/settings.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/icon.svg"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/icon.png"), "image/png");
  // A path with no extension still gets a type, the generic one for binary data.
  EXPECT_EQ(content_type_for("/x"), "application/octet-stream");
}

}  // namespace
}  // namespace parlivo::assets
