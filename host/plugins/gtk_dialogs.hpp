#pragma once
// File choosers and message boxes as GTK dialogs, shown on the main thread without blocking it.
#include <memory>

#include "host/plugins/dialogs.hpp"

namespace brinewell::host::plugins {

std::shared_ptr<Dialogs> gtk_dialogs();

}  // namespace brinewell::host::plugins
