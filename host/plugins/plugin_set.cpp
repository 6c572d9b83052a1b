/*
 * Builds the plug-in host and wires together the plug-ins that have to share state. The order of
 * the add calls is the order in which the host later initialises them.
 */
#include "host/plugins/plugin_set.hpp"

#include "host/plugins/dialog_plugin.hpp"
#include "host/plugins/event_plugin.hpp"
#include "host/plugins/fs_plugin.hpp"
#include "host/plugins/http_plugin.hpp"
#include "host/plugins/upload_plugin.hpp"
#include "host/plugins/window_plugins.hpp"

namespace brinewell::host::plugins {

std::shared_ptr<PluginHost> plugin_set(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<WindowQueries> windows,
                                       std::shared_ptr<Installer> installer) {
  // One scope object goes to the upload, file system and dialog plug-ins, so they all refer to the
  // same state.
  auto scope = std::make_shared<FsScope>();
  // A resource id means something only in the table that issued it, so the resources and file
  // system plug-ins get the same one.
  auto resources = std::make_shared<ResourceTable>();
  auto host = std::make_shared<PluginHost>();
  host->add(std::make_shared<EventPlugin>());
  host->add(std::make_shared<AppPlugin>());
  host->add(std::make_shared<PathPlugin>());
  host->add(std::make_shared<WindowPlugin>(windows));
  host->add(std::make_shared<WebviewPlugin>(windows));
  host->add(std::make_shared<ResourcesPlugin>(resources));
  host->add(std::make_shared<PositionerPlugin>());
  host->add(std::make_shared<UpdaterPlugin>(std::move(installer)));
  host->add(std::make_shared<UploadPlugin>(scope));
  host->add(std::make_shared<HttpPlugin>());
  host->add(std::make_shared<FsPlugin>(scope, resources));
  host->add(std::make_shared<DialogPlugin>(std::move(dialogs), scope));
  return host;
}

}  // namespace brinewell::host::plugins
