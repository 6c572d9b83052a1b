#pragma once
// The two start-up windows as the application configures them (config/app.json): "main" hidden,
// "splashscreen" visible without decorations, for tests that make them on a headless app. A test
// holds them to the configuration (tests/host/start_windows_test.cpp).
#include "host/app.hpp"

namespace brinewell::testing {

inline host::WindowOptions main_window_options() {
  return {.label = "main", .title = "brinewell", .url = "index.html", .width = 1920, .height = 1080, .visible = false};
}

inline host::WindowOptions splash_window_options() {
  return {.label = "splashscreen",
          .title = "Initializing brinewell",
          .url = "splashscreen.html",
          .width = 600,
          .height = 800,
          .decorations = false};
}

}  // namespace brinewell::testing
