// The start-up windows that tests make on a headless app are the ones the application's
// configuration gives.
#include <gtest/gtest.h>

#include "config/build_app_context.hpp"
#include "host/core/window_options.hpp"
#include "tests/support/start_windows.hpp"

namespace brinewell {
namespace {

// Joins the fields into one string, so that a mismatch prints both windows in full. A field that
// is not listed here is not compared.
std::string described(const host::WindowOptions& o) {
  return o.label + " title=" + o.title + " url=" + o.url + " external=" + std::to_string(o.external) +
         " size=" + std::to_string(o.width) + "x" + std::to_string(o.height) + " visible=" + std::to_string(o.visible) +
         " decorations=" + std::to_string(o.decorations) + " focused=" + std::to_string(o.focused) +
         " center=" + std::to_string(o.center) + " resizable=" + std::to_string(o.resizable);
}

TEST(StartWindows, TheTestsWindowsAreTheConfiguredOnes) {
  const auto context = build_app_context();
  const host::WindowOptions expected[] = {testing::main_window_options(), testing::splash_window_options()};
  for (const auto& options : expected) {
    // Points into `context.windows` and stays null if no configured window has the label; the
    // ASSERT stops the test before it is dereferenced. The search goes from the test's windows to
    // the configured ones, so an additional configured window goes unnoticed.
    const host::WindowConfig* configured = nullptr;
    for (const auto& w : context.windows)
      if (w.label == options.label) configured = &w;
    ASSERT_NE(configured, nullptr) << options.label;
    EXPECT_EQ(described(host::window_options(*configured)), described(options));
  }
}

}  // namespace
}  // namespace brinewell
