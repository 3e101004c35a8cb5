// The event table against the pages: every name the native side sends has a listener in a page,
// and every page listens only for names of the table.

#include "presentation/page_events.h"
#include "presentation/assets/asset_table.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace parlivo {
namespace {

// The names the page scripts listen for: `listen('name'`.
std::set<std::string> listened_names() {
  static const std::regex LISTEN(R"(listen\('([a-z-]+)')");
  std::set<std::string> names;
  for (const assets::EmbeddedAsset& asset : assets::embedded_assets()) {
    if (!asset.path.ends_with(".js")) continue;
    const auto script = assets::decode_asset(asset);
    EXPECT_TRUE(script) << asset.path;
    if (!script) continue;
    for (std::sregex_iterator match(script->begin(), script->end(), LISTEN), end; match != end; ++match)
      names.insert((*match)[1].str());
  }
  return names;
}

TEST(PageEvents, TheTableIsWhatThePagesListenFor) {
  std::set<std::string> table;
  for (const Named<PageEvent>& entry : PAGE_EVENTS) {
    EXPECT_TRUE(table.insert(std::string(entry.name)).second) << "twice: " << entry.name;
    EXPECT_EQ(event_name(entry.value), entry.name);
  }
  EXPECT_EQ(listened_names(), table);
}

}  // namespace
}  // namespace parlivo
