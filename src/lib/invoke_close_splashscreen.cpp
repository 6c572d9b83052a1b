#include "src/lib/invoke_commands.hpp"
#include "src/splashscreen/close_splashscreen.hpp"

namespace brinewell {

void invoke_close_splashscreen(host::InvokeRequest request) {
  // The calling window is only a way to reach the application's windows.
  host::Window caller = request.window ? *request.window : host::Window(request.app, request.access.window_label);
  close_splashscreen(caller);
  request.resolver.resolve("null");
}

}  // namespace brinewell
