#pragma once
#include "host/app.hpp"

namespace brinewell {

// Ends the start-up phase: closes "splashscreen" and shows "main", each if it exists; failures
// of either request are ignored. Returns without waiting for the windows to change.
void close_splashscreen(const host::Window& caller);

}  // namespace brinewell
