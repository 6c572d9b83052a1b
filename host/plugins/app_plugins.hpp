#pragma once
// The plug-ins of the desktop application: the set of plugin_set.hpp with GTK dialogs and window
// queries, and the running program as what the updater replaces.

#include <memory>

#include "host/plugins/dialogs.hpp"
#include "host/plugins/registry.hpp"

namespace brinewell::host::plugins {

// `dialogs` replaces the GTK dialogs (the test executable's scripted ones); null keeps them.
std::shared_ptr<PluginHost> app_plugins(std::shared_ptr<Dialogs> dialogs = nullptr);

}  // namespace brinewell::host::plugins
