/*
 * Routes a page's call: the grants are asked first, then the key is split into plug-in and
 * command, and the handler found takes over the request. Calls that fail on the way are settled
 * here with an error.
 */
#include "host/plugins/registry.hpp"

#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

PluginHost& PluginHost::add(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Status<> PluginHost::initialise(const AppContext& context) {
  grants_ = GrantCheck(context.capabilities);
  // A failure leaves the plug-ins before it initialised and the grants in place.
  for (const auto& plugin : plugins_)
    if (auto done = plugin->initialise(context); !done)
      return fail("plug-in " + plugin->name() + " failed to initialise: " + done.error());
  return Ok{};
}

void PluginHost::page_left(const std::string& window) {
  for (const auto& plugin : plugins_) plugin->page_left(window);
}

void PluginHost::invoke(InvokeRequest&& request) {
  const std::string key = request.command;
  // Comes before the lookup, so a call without a grant gets the same refusal whether or not the
  // command exists.
  if (auto allowed = grants_.check(key, request.access); !allowed) {
    settle(request.resolver, fail(allowed.error()));
    return;
  }
  const auto parsed = parse_permission_key(key);
  const CommandHandler* handler = nullptr;
  if (parsed)
    for (const auto& plugin : plugins_)
      if (plugin->name() == parsed->plugin) {
        handler = plugin->command(parsed->command);
        // The first plug-in of that name decides, even when it lacks the command; a later one with
        // the same name is never asked.
        break;
      }
  if (!handler) {
    settle(request.resolver, fail(command_not_found_message(key)));
    return;
  }
  (*handler)(std::move(request));
}

}  // namespace brinewell::host::plugins
