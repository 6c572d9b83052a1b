/*
 * Turns a request that no handler takes over into a rejection of the page's call.
 */
#include "host/core/invoke.hpp"

namespace brinewell::host {

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

void route_invoke(const InvokeHandler& handler, InvokeRequest&& request) {
  // Copied before the move, which may leave the request empty.
  Resolver resolver = request.resolver;
  std::string command = request.command;
  if (handler && handler(std::move(request))) return;
  resolver.reject(nlohmann::json(command_not_found_message(command)).dump());
}

}  // namespace brinewell::host
