#pragma once
// The HTTP plug-in: requests on behalf of the page. No address is in its scope, so every request
// is refused.
#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

class HttpPlugin final : public Plugin {
 public:
  HttpPlugin();
};

}  // namespace brinewell::host::plugins
