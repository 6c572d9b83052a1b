/*
 * Assembles the plug-in host, filling in the GTK dialogs only when the caller passes none.
 */
#include "host/plugins/app_plugins.hpp"

#include "host/plugins/gtk_dialogs.hpp"
#include "host/plugins/gtk_window_queries.hpp"
#include "host/plugins/plugin_set.hpp"

namespace brinewell::host::plugins {

std::shared_ptr<PluginHost> app_plugins(std::shared_ptr<Dialogs> dialogs) {
  if (!dialogs) dialogs = gtk_dialogs();
  return plugin_set(std::move(dialogs), gtk_window_queries(), executable_installer());
}

}  // namespace brinewell::host::plugins
