#pragma once
// The native invoke handler: matches the five command names byte for byte and starts the
// command's entry point as a task of the async runtime.
#include <functional>
#include <string_view>
#include <vector>

#include "host/core/invoke.hpp"

namespace brinewell {

using EntryPoint = std::function<void(host::InvokeRequest)>;

struct CommandEntry {
  std::string_view name;
  EntryPoint entry;
};

using CommandTable = std::vector<CommandEntry>;

// The application's commands (commands.cpp).
const CommandTable& command_table();

// True when the name is one of the table's: the request is moved into a new task, which is
// started and let go. False otherwise: the request is left to the host.
bool dispatch_command(host::InvokeRequest&& request, const CommandTable& table);
bool dispatch_command(host::InvokeRequest&& request);

}  // namespace brinewell
