#pragma once
// The host's plug-ins in registration order, behind the grant check: a page call of
// "plugin:NAME|COMMAND" is refused unless the grants admit the calling window and page, and a
// granted call that no plug-in implements is answered "Command KEY not found".
#include <memory>
#include <mutex>
#include <vector>

#include "host/core/plugin_registry.hpp"
#include "host/plugins/grants.hpp"
#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

class PluginHost final : public PluginRegistry {
 public:
  // Registration order is initialisation order.
  PluginHost& add(std::shared_ptr<Plugin> plugin);
  const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }

  // Takes the grants from the context and initialises every plug-in in order; the first failure
  // ends it. Until then nothing is granted.
  Status<> initialise(const AppContext& context) override;

  void invoke(InvokeRequest&& request) override;
  void page_left(const std::string& window) override;

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  GrantCheck grants_;
};

}  // namespace brinewell::host::plugins
