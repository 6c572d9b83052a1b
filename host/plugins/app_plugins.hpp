#pragma once
// The plug-ins of the desktop application: the set of plugin_set.hpp with GTK dialogs and window
// queries, and the running program as what the updater replaces.

#include <memory>

#include "host/plugins/registry.hpp"

namespace brinewell::host::plugins {

std::shared_ptr<PluginHost> app_plugins();

}  // namespace brinewell::host::plugins
