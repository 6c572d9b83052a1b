/*
 * Checks which page calls the application's own grants let through, judged by the calling window's
 * label and by whether its page is local. The fixture initialises the host from the real
 * application context but registers the event plug-in alone. A key without a grant is therefore
 * answered with the not-allowed text, and a granted key that no plug-in answers with the not-found
 * text. The tests outside the fixture cover hand-written grant patterns, a host that was never
 * initialised, the registration order of the full plug-in set and the event plug-in's
 * subscriptions.
 */
#include <gtest/gtest.h>

#include "config/build_app_context.hpp"
#include "host/plugins/event_plugin.hpp"
#include "host/plugins/grants.hpp"
#include "host/plugins/plugin_set.hpp"
#include "host/plugins/registry.hpp"
#include "host/testing/scripted_dialogs.hpp"
#include "tests/support/call_harness.hpp"

namespace brinewell {
namespace {

using host::plugins::GrantCheck;
using host::plugins::PluginHost;
using nlohmann::json;
using testing::Caller;
using testing::not_allowed;
using testing::not_found;
using testing::page_call;

// The application's own grants, with the event plug-in registered as the application does.
struct AppGrants : ::testing::Test {
  // The plug-in is added before initialise reads the context. If initialise fails, the fatal
  // assertion makes gtest skip the test body, so no test runs against a host without grants.
  void SetUp() override {
    host->add(std::make_shared<host::plugins::EventPlugin>());
    ASSERT_TRUE(host->initialise(build_app_context()).ok());
  }
  std::shared_ptr<PluginHost> host = std::make_shared<PluginHost>();
  std::shared_ptr<brinewell::host::HeadlessApp> app = testing::app_with_start_windows();
  const Caller splash{"splashscreen", true};
};

// Each refusal is compared with the exact not-allowed text, since a plain failure would prove
// little here: with no fs plug-in registered, plugin:fs|read_file would fail even if it were
// granted, but then as not found.
TEST_F(AppGrants, SplashPageMayListenAndNothingElse) {
  auto listened =
      page_call(app, *host, "plugin:event|listen", {{"event", "download-progress"}, {"handler", 1}}, splash);
  EXPECT_TRUE(listened.ok) << listened.value;

  const char* refused[] = {
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|unlisten",
      "plugin:window|title",
      "plugin:window|is_visible",
      "plugin:window|internal_toggle_maximize",
      "plugin:webview|get_all_webviews",
      "plugin:fs|read_file",
      "plugin:fs|write_text_file",
      "plugin:dialog|open",
      "plugin:updater|check",
      "plugin:app|version",
      "plugin:path|join",
      "plugin:positioner|move_window",
      "plugin:http|fetch",
      "plugin:upload|download",
      "plugin:resources|close",
  };
  for (const char* key : refused) {
    // One argument object serves all the keys. It is a complete emit, with event and payload, so a
    // wrongly granted plugin:event|emit would leave an event for the check after the loop to find.
    auto reply = page_call(app, *host, key, {{"event", "x"}, {"payload", 1}}, splash);
    EXPECT_FALSE(reply.ok) << key;
    EXPECT_EQ(reply.value, not_allowed(key)) << key;
  }
  EXPECT_TRUE(app->events().empty());  // the refused emit sent nothing
}

// A name without the "plugin:" prefix goes to the native dispatcher, so the splash page can run it
// although its plug-in grants cover next to nothing. Success is also read from the app itself: the
// splash window is gone and the main window is visible.
TEST_F(AppGrants, SplashPageStillInvokesTheNativeCommands) {
  auto reply = page_call(app, *host, "close_splashscreen", nullptr, splash);
  EXPECT_TRUE(reply.ok) << reply.value;
  EXPECT_FALSE(app->has_window("splashscreen"));
  EXPECT_TRUE(app->window("main")->visible);
}

TEST_F(AppGrants, NoPageMayShowHideCloseMoveOrCreateWindows) {
  const char* keys[] = {"plugin:window|show",
                        "plugin:window|hide",
                        "plugin:window|close",
                        "plugin:window|destroy",
                        "plugin:window|set_position",
                        "plugin:window|set_visible",
                        "plugin:window|create",
                        "plugin:webview|create_webview_window",
                        "plugin:webview|create_webview",
                        "plugin:webview|webview_close"};
  // Both start windows are tried with local pages, so these refusals come from the missing grant
  // and not from a remote address. That makes 2 callers times 10 keys, 20 calls.
  for (const Caller& caller : {Caller{"main", true}, Caller{"splashscreen", true}}) {
    for (const char* key : keys) {
      auto reply = page_call(app, *host, key, {{"label", "main"}}, caller);
      EXPECT_EQ(reply.value, not_allowed(key)) << key << " from " << caller.window;
    }
  }
  // The two entries come from building the app with its start windows. Any further entry would
  // mean that a refused call had still reached the window layer.
  EXPECT_EQ(app->requests(), (std::vector<std::string>{"create main", "create splashscreen"}));
}

TEST_F(AppGrants, ProcessRestartIsRefused) {
  auto reply = page_call(app, *host, "plugin:process|restart", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, not_allowed("plugin:process|restart"));
}

// The grant is checked before a plug-in is looked up. These keys pass the first step for the main
// page and fail at the second, so the text differs from that of an ungranted key.
TEST_F(AppGrants, GrantedButUnimplementedIsNotFound) {
  for (const char* key : {"plugin:menu|new", "plugin:tray|new", "plugin:image|new", "plugin:fs|watch"}) {
    auto reply = page_call(app, *host, key, json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, not_found(key));
  }
}

TEST_F(AppGrants, MainPageMayEmitToEveryWindowAndToOne) {
  auto all = page_call(app, *host, "plugin:event|emit", {{"event", "theme-changed"}, {"payload", {{"dark", true}}}});
  EXPECT_TRUE(all.ok) << all.value;
  auto one = page_call(app, *host, "plugin:event|emit_to",
                       {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "ping"}, {"payload", 7}});
  EXPECT_TRUE(one.ok) << one.value;
  auto events = app->events();
  // The plain emit gives one event for each of the two windows and emit_to adds one for its
  // target, 2 + 1 = 3. Index 2 is thus the targeted event. The assertion is fatal because the
  // lines below index into the list.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "theme-changed");
  EXPECT_EQ(events[0].payload, R"({"dark":true})");
  EXPECT_EQ(events[2].window, "main");
  EXPECT_EQ(events[2].payload, "7");

  // The key is granted, so this failure comes from the arguments: the event name contains a space
  // and there is no payload.
  auto bad = page_call(app, *host, "plugin:event|emit", {{"event", "no spaces"}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(AppGrants, RemotePagesAndUnknownWindowsGetNothing) {
  // A remote address in a granted window, and the chat window: neither is granted anything.
  for (const Caller& caller :
       {Caller{"main", false}, Caller{"brinewell_chat", false}, Caller{"brinewell_chat", true}}) {
    for (const char* key : {"plugin:event|listen", "plugin:fs|exists", "plugin:dialog|save"}) {
      // The object joins the arguments of different commands, event and handler for listen and
      // path for exists, so that a refusal cannot be put down to a missing argument.
      auto reply = page_call(app, *host, key, {{"event", "progress"}, {"handler", 1}, {"path", "/"}}, caller);
      EXPECT_EQ(reply.value, not_allowed(key)) << key << " " << caller.window << " " << caller.local_page;
    }
  }
}

TEST(GrantCheck, WindowPatternsAreShellWildcardsAndUngrantedKeysAreRefused) {
  host::Capabilities caps;
  // A key may carry several rules, and one match is enough: "main" passes by the second rule
  // though "tool-*" does not fit it. The third field limits a rule to local pages, so "main" is
  // refused when remote, while the exists rule has false there and lets the remote "w7" through.
  caps.grants.push_back(
      {"plugin:event|listen", {{{"tool-*"}, {}, true, std::nullopt}, {{"main"}, {}, true, std::nullopt}}});
  caps.grants.push_back({"plugin:fs|exists", {{{"w[0-9]"}, {}, false, std::nullopt}}});
  GrantCheck check(caps);
  // The star also matches nothing, so "tool-" passes but "tool" lacks the hyphen. The bracket
  // stands for exactly one digit: "w7" fits and "w10" is one character too long. Patterns cover
  // the whole label, which is why "mainx" fails, and "plugin:event" without a command matches no
  // key.
  struct Case {
    std::string key, label;
    bool local, allowed;
  } cases[] = {
      {"plugin:event|listen", "tool-1", true, true}, {"plugin:event|listen", "tool-", true, true},
      {"plugin:event|listen", "tool", true, false},  {"plugin:event|listen", "main", true, true},
      {"plugin:event|listen", "mainx", true, false}, {"plugin:event|listen", "main", false, false},
      {"plugin:fs|exists", "w7", false, true},       {"plugin:fs|exists", "w10", true, false},
      {"plugin:event|emit", "main", true, false},    {"plugin:event", "main", true, false},
  };
  for (const auto& c : cases) {
    auto outcome = check.check(c.key, {c.label, "", c.local});
    EXPECT_EQ(outcome.ok(), c.allowed) << c.key << " " << c.label;
    // An error exists only when the outcome is a refusal, so it is read only in that case.
    if (!outcome) {
      EXPECT_EQ(outcome.error(), not_allowed(c.key));
    }
  }
}

// Registering a plug-in grants nothing. Grants arrive with initialise, and until then even a
// listen call from the main page gets the not-allowed answer.
TEST(PluginHost, RefusesEverythingBeforeItIsInitialised) {
  PluginHost host;
  host.add(std::make_shared<host::plugins::EventPlugin>());
  auto app = testing::app_with_start_windows();
  auto reply = page_call(app, host, "plugin:event|listen", {{"event", "progress"}, {"handler", 1}});
  EXPECT_EQ(reply.value, not_allowed("plugin:event|listen"));
}

// The names are compared as an ordered list, so adding, dropping or moving a plug-in in the set
// fails this test.
TEST(PluginSet, RegistersTheHostsOwnThenTheApplicationsInOrder) {
  std::vector<std::string> names;
  const auto set = host::plugins::headless_plugins();
  for (const auto& p : set->plugins()) names.push_back(p->name());
  EXPECT_EQ(names, (std::vector<std::string>{"event", "app", "path", "window", "webview", "resources", "positioner",
                                             "updater", "upload", "http", "fs", "dialog"}));
}

TEST(EventPlugin, ListenAndUnlistenKeepTheWindowsSubscriptions) {
  // The test keeps its own pointer to the plug-in it gives the host, so it can read the
  // subscriptions that the page calls leave behind.
  auto events = std::make_shared<host::plugins::EventPlugin>();
  PluginHost host;
  host.add(events);
  ASSERT_TRUE(host.initialise(build_app_context()).ok());
  auto app = testing::app_with_start_windows();
  EXPECT_TRUE(page_call(app, host, "plugin:event|listen", {{"event", "progress"}, {"handler", 1}}).ok);
  EXPECT_TRUE(page_call(app, host, "plugin:event|listen", {{"event", "download-progress"}, {"handler", 2}}).ok);
  EXPECT_EQ(events->listeners_of("main"), (std::vector<std::string>{"progress", "download-progress"}));
  EXPECT_TRUE(page_call(app, host, "plugin:event|unlisten", {{"event", "progress"}, {"eventId", 1}}).ok);
  EXPECT_EQ(events->listeners_of("main"), (std::vector<std::string>{"download-progress"}));
  // The handler is missing here, and listen fails rather than subscribing without one.
  auto missing = page_call(app, host, "plugin:event|listen", {{"event", "progress"}});
  EXPECT_FALSE(missing.ok);
}

}  // namespace
}  // namespace brinewell
