#include "host/plugins/app_plugins.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "host/plugins/dialog_plugin.hpp"
#include "host/plugins/event_plugin.hpp"
#include "host/plugins/fs_plugin.hpp"
#include "host/plugins/gtk_dialogs.hpp"
#include "host/plugins/gtk_window_queries.hpp"
#include "host/plugins/http_plugin.hpp"
#include "host/plugins/updater_plugin.hpp"
#include "host/plugins/upload_plugin.hpp"
#include "host/plugins/window_plugins.hpp"

namespace brinewell::host::plugins {

namespace {

// Tests answer dialogs from a JSON list in the file that BRINEWELL_TEST_DIALOGS names; the
// requests are appended to that file's name plus ".log".
std::shared_ptr<Dialogs> dialogs() {
  const char* script = std::getenv("BRINEWELL_TEST_DIALOGS");
  if (!script || !*script) return gtk_dialogs();
  std::ifstream in(script);
  auto answers = nlohmann::json::parse(in, nullptr, false);
  if (!answers.is_array()) std::cerr << "BRINEWELL_TEST_DIALOGS: " << script << " holds no JSON list; every dialog is cancelled\n";
  return std::make_shared<ScriptedDialogs>(std::move(answers), std::string(script) + ".log");
}

}  // namespace

std::shared_ptr<PluginHost> app_plugins() {
  auto scope = std::make_shared<FsScope>();
  auto resources = std::make_shared<ResourceTable>();
  auto host = std::make_shared<PluginHost>();
  // The host's own plug-ins.
  auto windows = gtk_window_queries();
  host->add(std::make_shared<EventPlugin>());
  host->add(std::make_shared<AppPlugin>());
  host->add(std::make_shared<PathPlugin>());
  host->add(std::make_shared<WindowPlugin>(windows));
  host->add(std::make_shared<WebviewPlugin>(windows));
  host->add(std::make_shared<ResourcesPlugin>(resources));
  // The application's, in the order it registers them.
  host->add(std::make_shared<PositionerPlugin>());
  host->add(std::make_shared<UpdaterPlugin>(executable_installer()));
  host->add(std::make_shared<UploadPlugin>(scope));
  host->add(std::make_shared<HttpPlugin>());
  host->add(std::make_shared<FsPlugin>(scope, resources));
  host->add(std::make_shared<DialogPlugin>(dialogs(), scope));
  return host;
}

}  // namespace brinewell::host::plugins
