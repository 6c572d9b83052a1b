#pragma once
// Plug-in commands ("plugin:NAME|COMMAND") reach the host's plug-ins through this seam. Until
// plug-ins are registered, every such call is refused as not allowed.
#include <memory>
#include <string>
#include <string_view>

#include "host/core/app_context.hpp"
#include "host/core/invoke.hpp"
#include "host/result.hpp"

namespace brinewell::host {

class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  // Called once while the host builds the application, before any window exists.
  virtual Status<> initialise(const AppContext&) { return Ok{}; }
  // Takes a plug-in call over and gives exactly one reply through its resolver.
  virtual void invoke(InvokeRequest&& request) = 0;
  // The page of `window` is gone (it loads again, goes elsewhere, or its window closed): what the
  // plug-ins hold for it is let go. Called on the host's main thread.
  virtual void page_left(const std::string& /*window*/) {}
};

// "Command NAME not allowed by ACL".
std::string command_not_allowed_message(std::string_view command);

// The registry with no plug-in in it: nothing is granted, so every call is refused.
class NoPlugins final : public PluginRegistry {
 public:
  void invoke(InvokeRequest&& request) override;
};

inline bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

// One page call: plug-in commands to the registry, every other name to the invoke handler (and
// "not found" when the handler leaves it).
void route_page_call(const InvokeHandler& handler, PluginRegistry& plugins, InvokeRequest&& request);

}  // namespace brinewell::host
