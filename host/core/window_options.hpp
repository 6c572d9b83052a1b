#pragma once
// The options of a window as the application's configuration gives them, for a host that makes
// its windows from the configured ones.
#include "host/app.hpp"
#include "host/core/app_context.hpp"

namespace brinewell::host {

WindowOptions window_options(const WindowConfig& config);

}  // namespace brinewell::host
