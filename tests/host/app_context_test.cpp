// The context generated from config/: identity, windows, updater settings, grants and assets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"

namespace {

using brinewell::build_app_context;

TEST(AppContext, IdentityAndPackage) {
  const auto c = build_app_context();
  EXPECT_EQ(c.identity.product_name, "brinewell");
  EXPECT_EQ(c.identity.version, "0.2.2");
  EXPECT_EQ(c.identity.identifier, "io.mervox.brinewell");
  EXPECT_EQ(c.package.name, "brinewell");
  EXPECT_EQ((std::array{c.package.major, c.package.minor, c.package.patch}), (std::array{0u, 2u, 2u}));
  EXPECT_EQ(c.package.description, "Research Application");
  EXPECT_EQ(c.package.short_name, "brinewell-app");
}

TEST(AppContext, TheTwoWindowsDifferOnlyWhereConfigured) {
  const auto c = build_app_context();
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& main = c.windows[0];
  const auto& splash = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "brinewell");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ((std::pair{main.width, main.height}), (std::pair{1920.0, 1080.0}));
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.center || main.maximized || main.fullscreen);
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.title, "Initializing brinewell");
  EXPECT_EQ(splash.url, "splashscreen.html");
  EXPECT_EQ((std::pair{splash.width, splash.height}), (std::pair{600.0, 800.0}));
  EXPECT_TRUE(splash.visible);
  EXPECT_FALSE(splash.decorations);
  for (const auto* w : {&main, &splash}) {
    EXPECT_TRUE(w->create && w->drag_drop_enabled && w->resizable && w->maximizable && w->minimizable &&
                w->closable && w->focus && w->shadow);
    EXPECT_FALSE(w->x || w->y || w->min_width || w->max_height);
    EXPECT_FALSE(w->always_on_top || w->skip_taskbar || w->incognito || w->use_https_scheme);
  }
}

TEST(AppContext, UpdaterEndpointAndKeyAreSettings) {
  const auto c = build_app_context();
  const auto plugins = nlohmann::json::parse(c.plugins_json);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/update/mervox/brinewell/{{target}}-{{arch}}/{{current_version}}"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_FALSE(c.page.content_security_policy);
  EXPECT_TRUE(c.page.with_global_api);
}

TEST(AppContext, GrantsNameMainAndTheSplashMayOnlyListen) {
  const auto c = build_app_context();
  std::size_t with_splash = 0;
  for (const auto& g : c.capabilities.grants) {
    ASSERT_FALSE(g.entries.empty()) << g.key;
    EXPECT_EQ(g.entries[0].windows, std::vector<std::string>{"main"}) << g.key;
    for (const auto& e : g.entries) {
      EXPECT_TRUE(e.local_only) << g.key;
      EXPECT_TRUE(e.webviews.empty()) << g.key;
      if (e.windows == std::vector<std::string>{"splashscreen"}) {
        ++with_splash;
        EXPECT_EQ(g.key, "plugin:event|listen");
      }
    }
    EXPECT_NE(g.key, "plugin:window|show");
    EXPECT_NE(g.key, "plugin:upload|upload");
  }
  EXPECT_EQ(with_splash, 1u);
  EXPECT_EQ(c.capabilities.fs_allow.size(), 12u);
  EXPECT_EQ(c.capabilities.fs_allow.back(), "$RESOURCE/**");
  EXPECT_TRUE(c.capabilities.fs_deny.empty());
}

TEST(AppContext, IconAndTheBuiltFrontEnd) {
  const auto c = build_app_context();
  EXPECT_EQ(c.icon.width, 32u);
  EXPECT_EQ(c.icon.rgba.size(), 4096u);
  EXPECT_EQ(c.plugin_scripts.size(), 6u);
  // Whatever the front end holds, its main page is there once it is built.
  if (c.assets.size() > 0) {
    EXPECT_NE(c.assets.find("/index.html"), nullptr);
    for (const auto& h : c.assets.script_hashes()) EXPECT_EQ(h.size(), 53u);
  }
}

}  // namespace
