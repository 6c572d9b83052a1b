/*
 * Requests the close before the show; a missing splash window does not keep the main one hidden.
 */
#include "src/splashscreen/close_splashscreen.hpp"

namespace brinewell {

void close_splashscreen(const host::Window& caller) {
  const host::AppHandle& app = caller.app();
  if (auto splash = host::get_window(app, "splashscreen")) (void)splash->close();
  if (auto main = host::get_window(app, "main")) (void)main->show();
}

}  // namespace brinewell
