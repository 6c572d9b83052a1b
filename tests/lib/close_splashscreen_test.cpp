/*
 * Runs close_splashscreen with each combination of main and splash window present, and checks that
 * it replies null, requests just what the existing windows need and leaves no splash window
 * behind.
 */
#include <gtest/gtest.h>

#include "tests/support/call_harness.hpp"
#include "tests/support/start_windows.hpp"

namespace brinewell {
namespace {

TEST(CloseSplashscreen, AlwaysNullWithTheRightWindowRequests) {
  struct Case {
    bool main;
    bool splash;
    std::vector<std::string> requests;
  } cases[] = {
      {true, true, {"close splashscreen", "show main"}},
      {true, false, {"show main"}},
      {false, true, {"close splashscreen"}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<host::HeadlessApp>();
    if (c.main) (void)app->create_window(testing::main_window_options());
    if (c.splash) (void)app->create_window(testing::splash_window_options());
    auto reply = testing::call(app, "close_splashscreen", nullptr);
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    auto requests = app->requests();
    // Each window created above put one request at the front; with both windows two are dropped,
    // leaving "close splashscreen" and "show main".
    requests.erase(requests.begin(), requests.begin() + (c.main ? 1 : 0) + (c.splash ? 1 : 0));  // the creations
    EXPECT_EQ(requests, c.requests) << c.main << c.splash;
    if (c.main) {
      EXPECT_TRUE(app->window("main")->visible);
    }
    EXPECT_FALSE(app->has_window("splashscreen"));
  }
}

}  // namespace
}  // namespace brinewell
