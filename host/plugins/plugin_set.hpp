#pragma once
// The plug-ins the application registers, in order: the host's own (event, app, path, window,
// webview, resources), then the window positioner, updater, upload, HTTP, file system and
// dialogs. The window-system parts are handed in, so the same set runs on any transport.
#include <memory>

#include "host/plugins/dialogs.hpp"
#include "host/plugins/registry.hpp"
#include "host/plugins/updater_plugin.hpp"
#include "host/plugins/window_queries.hpp"

namespace brinewell::host::plugins {

// `windows` may be null: then only the window list is answered.
std::shared_ptr<PluginHost> plugin_set(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<WindowQueries> windows,
                                       std::shared_ptr<Installer> installer);

}  // namespace brinewell::host::plugins
