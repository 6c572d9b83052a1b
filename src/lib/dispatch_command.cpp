/*
 * Looks a request up by command name and spawns its entry point on the runtime, returning without
 * waiting for the reply.
 */
#include "src/lib/dispatch_command.hpp"

#include <memory>

#include "host/core/runtime.hpp"

namespace brinewell {

bool dispatch_command(host::InvokeRequest&& request, const CommandTable& table) {
  for (const auto& command : table) {
    if (command.name != request.command) continue;
    auto owned = std::make_shared<host::InvokeRequest>(std::move(request));
    // A copy of the entry, so the task does not depend on the table's lifetime.
    EntryPoint entry = command.entry;
    owned->app->runtime().spawn([owned, entry] { entry(std::move(*owned)); });
    return true;
  }
  return false;
}

bool dispatch_command(host::InvokeRequest&& request) { return dispatch_command(std::move(request), command_table()); }

}  // namespace brinewell
