#pragma once
// The plug-ins the application registers: the host's own (event, app, path, window, webview,
// resources), then the window positioner, updater, upload, HTTP, file system and dialogs, in
// that order.
#include <memory>

#include "host/plugins/registry.hpp"

namespace brinewell::host::plugins {

std::shared_ptr<PluginHost> app_plugins();

}  // namespace brinewell::host::plugins
