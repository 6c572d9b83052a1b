#pragma once
// The program's start-up on the desktop host.
#include <optional>
#include <string>

#include "host/core/app_context.hpp"
#include "host/result.hpp"

namespace brinewell {

// The process entry after main() has handed the command line to the host: calls run().
[[noreturn]] void app_entry();

// Registers the single-instance guard and the invoke handler, builds the generated context on
// its own thread, lets the host build the application and runs its event loop. Never returns:
// the process ends with 0 when the last window closes, with 101 when start-up fails.
[[noreturn]] void run();

}  // namespace brinewell
