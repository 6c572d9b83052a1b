#pragma once
// The application context generated from config/ and the built front end at build time.
#include "host/core/app_context.hpp"

namespace brinewell {

// Assembles the constant context: identity, windows, page settings, build settings, plug-in
// settings, the asset table, the package information, the grants, the icon and the plug-in page
// scripts. Reads nothing from outside the executable.
host::AppContext build_app_context();

}  // namespace brinewell
