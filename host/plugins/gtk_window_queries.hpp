#pragma once
// Window queries answered from the GTK windows on the main thread. A window is found by its
// widget name, which the desktop host sets to the window's label.
#include <memory>

#include "host/plugins/window_queries.hpp"

namespace brinewell::host::plugins {

std::shared_ptr<WindowQueries> gtk_window_queries();

}  // namespace brinewell::host::plugins
