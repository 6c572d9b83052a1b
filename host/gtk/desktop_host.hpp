#pragma once
// The desktop host on GTK 3 and WebKitGTK: builds the application's windows from the generated
// context and runs the window event loop. No GTK or WebKit type appears here.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "host/core/app_context.hpp"
#include "host/core/invoke.hpp"
#include "host/core/plugin_registry.hpp"

namespace brinewell::host::desktop {

// The process's command line, handed over by main() before anything else. The host reads its
// own options from it ("--automation") and passes it on to a running instance.
void set_process_args(int argc, char** argv);

using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> argv, std::string cwd)>;

// A command that a test executable answers itself under an automation driver ("--automation"),
// before any grant check: it gets the application and the call's arguments and gives whether it
// succeeded and the reply's JSON text.
struct AutomationReply {
  bool ok = true;
  std::string json = "null";
};
using AutomationCommand = std::function<AutomationReply(App& app, const nlohmann::json& args)>;
using AutomationCommands = std::map<std::string, AutomationCommand, std::less<>>;

class DesktopApp {
 public:
  virtual ~DesktopApp() = default;
  virtual AppHandle handle() = 0;
  // Runs the window event loop; the process ends with exit code 0 when the last window closes.
  [[noreturn]] virtual void run() = 0;
};

class Builder {
 public:
  // The single-instance guard: when the application is built and another instance runs, this
  // start hands its argv and working directory over and the process ends with exit code 0.
  Builder& single_instance(SecondInstanceCallback callback);
  // The native invoke handler that takes every call that is not a plug-in command.
  Builder& invoke_handler(InvokeHandler handler);
  // Where plug-in commands go (by default nowhere: they are refused as not allowed).
  Builder& plugins(std::shared_ptr<PluginRegistry> registry);
  // A script run at document start in the application's own pages, after the bridge (tests).
  Builder& page_script(std::string script);
  // Commands answered by the host itself under an automation driver (tests).
  Builder& automation_commands(AutomationCommands commands);

  // Opens the display, registers the app:// origin and creates every window marked `create`.
  Result<std::unique_ptr<DesktopApp>> build(AppContext context);

 private:
  SecondInstanceCallback second_instance_;
  bool has_single_instance_ = false;
  InvokeHandler handler_;
  std::shared_ptr<PluginRegistry> plugins_;
  std::string page_script_;
  AutomationCommands automation_commands_;
};

}  // namespace brinewell::host::desktop
