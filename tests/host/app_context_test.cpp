// The context the generator makes of a configuration (the small one in fixtures/config): the
// values it was given, the records' defaults for what it was not given, and the grants.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"

namespace {

using brinewell::build_app_context;

// The version is checked both as text and as three unsigned numbers. The two-digit middle part, 20
// in 1.20.3, shows that it is split at the dots and not taken digit by digit.
TEST(AppContext, IdentityAndTheVersionInItsParts) {
  const auto c = build_app_context();
  EXPECT_EQ(c.identity.product_name, "fixture");
  EXPECT_EQ(c.identity.version, "1.20.3");
  EXPECT_EQ(c.identity.identifier, "org.example.fixture");
  EXPECT_EQ(c.package.name, "fixture-package");
  EXPECT_EQ((std::array{c.package.major, c.package.minor, c.package.patch}), (std::array{1u, 20u, 3u}));
}

// The first window sets nearly every field to something recognisable; the second is there for the
// fields its configuration leaves out.
TEST(AppContext, WindowsHoldWhatIsGivenAndTheDefaultsForTheRest) {
  const auto c = build_app_context();
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& given = c.windows[0];
  EXPECT_EQ(given.label, "first");
  EXPECT_FALSE(given.create);
  EXPECT_EQ(given.url, "first.html");
  EXPECT_EQ(given.x, 10.0);
  // x is set while y tests false, so one coordinate can be given without the other and the missing
  // one is not filled in.
  EXPECT_FALSE(given.y);
  EXPECT_EQ((std::pair{given.width, given.height}), (std::pair{640.5, 480.0}));
  EXPECT_EQ(given.title, "The \"first\" window");
  // One check over an OR passes only when all three flags are false, though a failure does not say
  // which one was true.
  EXPECT_FALSE(given.focus || given.visible || given.decorations);
  EXPECT_TRUE(given.always_on_top);

  // The expected values come from a default-constructed record instead of literals, so a changed
  // default in WindowConfig needs no change here.
  const brinewell::host::WindowConfig defaults;
  const auto& bare = c.windows[1];
  EXPECT_EQ(bare.label, "second");
  EXPECT_EQ(bare.create, defaults.create);
  EXPECT_EQ(bare.url, defaults.url);
  EXPECT_EQ((std::pair{bare.width, bare.height}), (std::pair{defaults.width, defaults.height}));
  EXPECT_EQ(bare.visible, defaults.visible);
  EXPECT_EQ(bare.decorations, defaults.decorations);
  EXPECT_EQ(bare.focus, defaults.focus);
  EXPECT_FALSE(bare.x || bare.min_width || bare.max_height);
}

// Parsing the text first makes spacing and key order irrelevant. The {{current_version}}
// placeholder must come through unreplaced, and the braces around the single endpoint make the
// expected value a one-element array.
TEST(AppContext, PluginSettingsAreTheirJsonText) {
  const auto c = build_app_context();
  const auto plugins = nlohmann::json::parse(c.plugins_json);
  EXPECT_EQ(plugins.at("updater").at("endpoints"), nlohmann::json({"https://updates.example/{{current_version}}"}));
  EXPECT_EQ(plugins.at("updater").at("pubkey"), "key");
}

// Grants and entries are reached by index, so their order is part of what is checked. The
// catalogue is compared as parsed JSON: the order of its plug-in names does not matter, but that
// of the commands in each array does.
TEST(AppContext, GrantsKeepTheirEntriesContextsAndScopes) {
  const auto c = build_app_context();
  ASSERT_EQ(c.capabilities.grants.size(), 3u);
  const auto& read = c.capabilities.grants[0];
  EXPECT_EQ(read.key, "plugin:fs|read_file");
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].windows, std::vector<std::string>{"first"});
  EXPECT_TRUE(read.entries[0].webviews.empty());
  EXPECT_TRUE(read.entries[0].local_only);
  EXPECT_EQ(read.entries[0].scope, "$RESOURCE/**");
  // The second entry under the same command names a webview and has no scope, so entries of one
  // key are kept apart and not merged.
  EXPECT_EQ(read.entries[1].webviews, std::vector<std::string>{"second"});
  EXPECT_FALSE(read.entries[1].local_only);  // a remote page's grant
  EXPECT_FALSE(read.entries[1].scope);
  EXPECT_EQ(c.capabilities.grants[2].entries[0].windows, (std::vector<std::string>{"first", "second"}));

  // The catalogue of what exists names each plug-in's commands once, in the order granted.
  EXPECT_EQ(nlohmann::json::parse(c.capabilities.permission_catalogue_json),
            nlohmann::json::parse(R"({"fs":["read_file","write_file"],"event":["listen"]})"));
  // Comparing vectors fixes the order as well as the content. The $APPDATA and $RESOURCE prefixes
  // are still unexpanded at this point.
  EXPECT_EQ(c.capabilities.fs_allow, (std::vector<std::string>{"$APPDATA/**", "$RESOURCE/**"}));
  EXPECT_EQ(c.capabilities.fs_deny, std::vector<std::string>{"$APPDATA/secret"});
}

TEST(AppContext, IconPixelsScriptsAndAssets) {
  const auto c = build_app_context();
  EXPECT_EQ((std::pair{c.icon.width, c.icon.height}), (std::pair{2u, 1u}));
  // Two pixels by one at four bytes each make the eight bytes expected; values above 0x7F show
  // that they stay unsigned.
  EXPECT_EQ(std::vector<std::uint8_t>(c.icon.rgba.begin(), c.icon.rgba.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0xFA, 0xFB, 0xFC, 0xFD}));
  ASSERT_EQ(c.plugin_scripts.size(), 2u);
  EXPECT_EQ(c.plugin_scripts[0].plugin, "dialog");
  EXPECT_NE(c.assets.find("/index.html"), nullptr);
}

}  // namespace
