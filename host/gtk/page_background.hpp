#pragma once
// The colour each application page paints its background with, given to its view and window
// before the page has painted, so a window never shows the toolkit's own grey. It mirrors the
// pages' styles: the splash page's dark body, the main page's light theme (which also holds until
// a dark theme's first paint, long before the main window is shown).
#include <gdk/gdk.h>

#include <string_view>

namespace brinewell::host::desktop {

inline GdkRGBA page_background(std::string_view url) {
  if (url.ends_with("splashscreen.html")) return GdkRGBA{0x2a / 255.0, 0x2a / 255.0, 0x2a / 255.0, 1.0};
  return GdkRGBA{1.0, 1.0, 1.0, 1.0};
}

}  // namespace brinewell::host::desktop
