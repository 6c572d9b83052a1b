#pragma once
// What the running instance does when the program is started again.
#include <string>
#include <vector>

#include "host/app.hpp"

namespace brinewell {

// Looks up the window "main" and does nothing more: it is not shown, focused or raised, and the
// later start's argv and working directory are left unread.
void on_second_instance(const host::AppHandle& app, std::vector<std::string> argv, std::string cwd);

}  // namespace brinewell
