/*
 * Joins the status number and its looked-up phrase, as in "404 Not Found".
 */
#include "src/chat/status_display.hpp"

#include "host/net/http_reason.hpp"

namespace brinewell::chat {

std::string status_display(long status) {
  return std::to_string(status) + " " + std::string(host::http_reason_phrase(status));
}

}  // namespace brinewell::chat
