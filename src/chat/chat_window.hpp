#pragma once
// The chat-assistant window: the chat service's own page, loaded from the network, in a window of
// its own that the window positioner centres on its monitor.
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/result.hpp"

namespace brinewell::chat {

// The one label of the chat window, for the lookup and for the creation.
inline constexpr std::string_view chat_window_label = "brinewell_chat";

// The window's settings for a parsed address.
host::WindowOptions chat_window_options(std::string address);

// Opens the window on `url` and centres it. Fails with "Failed to create window: " (also for an
// address that does not parse or is not http/https) or "Failed to move window: ".
Status<> open_chat_window(const host::AppHandle& app, std::string_view url);

}  // namespace brinewell::chat
