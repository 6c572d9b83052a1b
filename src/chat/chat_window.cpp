/*
 * Opens the chat service's page in its own window: the address is parsed and its scheme checked
 * before a window is created, and centring comes last because it looks the window up by its label.
 */
#include "src/chat/chat_window.hpp"

#include "src/chat/web_address.hpp"

namespace brinewell::chat {

host::WindowOptions chat_window_options(std::string address) {
  host::WindowOptions o;
  o.label = std::string(chat_window_label);
  o.title = "Brinewell Chat";
  o.url = std::move(address);
  o.external = true;
  o.width = 800;
  o.height = 800;
  o.focused = true;
  return o;
}

Status<> open_chat_window(const host::AppHandle& app, std::string_view url) {
  auto address = parse_web_address(url);
  if (!address) return fail("Failed to create window: invalid address: " + address.error());
  // The reply comes from outside: never let it open a local file or run a script address.
  if (!is_http_scheme(*address))
    return fail("Failed to create window: address scheme " + address->scheme + " is not allowed, only http and https");
  // Uses the parsed address rather than the raw text, so what was checked is what gets loaded.
  if (auto built = app->create_window(chat_window_options(address->href)); !built)
    return fail("Failed to create window: " + built.error());
  // A failure here is returned without closing the window just created.
  if (auto moved = app->center_window(chat_window_label); !moved)
    return fail("Failed to move window: " + moved.error());
  return Ok{};
}

}  // namespace brinewell::chat
