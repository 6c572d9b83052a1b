/*
 * Copies one configured window's label, title, address, size and two flags into WindowOptions,
 * casting width and height to int.
 */
#include "host/core/window_options.hpp"

namespace brinewell::host {

WindowOptions window_options(const WindowConfig& config) {
  WindowOptions o;
  o.label = config.label;
  o.title = config.title;
  o.url = config.url;
  o.width = static_cast<int>(config.width);
  o.height = static_cast<int>(config.height);
  o.visible = config.visible;
  o.decorations = config.decorations;
  return o;
}

}  // namespace brinewell::host
