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

// The scripted dialogs that the test setting BRINEWELL_TEST_DIALOGS selects: the file it names
// holds the answers as a JSON list, and the requests are appended to that name plus ".log".
// None when the setting is absent.
std::shared_ptr<Dialogs> test_dialogs_from_setting();

// The set without a window system (the loopback transport for browser tests): scripted dialogs
// (every dialog cancelled unless the test setting gives answers) and no installer.
std::shared_ptr<PluginHost> headless_plugins();

}  // namespace brinewell::host::plugins
