#pragma once
// What a start of the program may be given beyond its configuration. The shipped executable
// gives nothing (shipped_hooks.cpp); the test executable scripts its dialogs and adds a page
// script from its environment, so none of that is reachable in the shipped program.
#include <memory>
#include <string>

#include "host/gtk/desktop_host.hpp"
#include "host/plugins/dialogs.hpp"

namespace brinewell {

struct StartHooks {
  std::shared_ptr<host::plugins::Dialogs> dialogs;        // null: the GTK dialogs
  std::string page_script;                                // run at document start in the application's pages
  host::desktop::AutomationCommands automation_commands;  // answered under an automation driver
};

StartHooks start_hooks();

}  // namespace brinewell
