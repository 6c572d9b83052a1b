/*
 * Sends each page call to the plug-in registry or the invoke handler, going by the command's
 * prefix alone.
 */
#include "host/core/plugin_registry.hpp"

namespace brinewell::host {

std::string command_not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The message is dumped as a JSON string because the resolver takes JSON texts.
void NoPlugins::invoke(InvokeRequest&& request) {
  request.resolver.reject(nlohmann::json(command_not_allowed_message(request.command)).dump());
}

void route_page_call(const InvokeHandler& handler, PluginRegistry& plugins, InvokeRequest&& request) {
  if (is_plugin_command(request.command)) {
    plugins.invoke(std::move(request));
    return;
  }
  route_invoke(handler, std::move(request));
}

}  // namespace brinewell::host
