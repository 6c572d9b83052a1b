#pragma once
// The host's own small plug-ins: app (name and versions), path (path arithmetic and the
// application's folders), window and webview (queries and the maximise toggle only), and the
// window positioner (centre of the monitor).
#include <memory>

#include "host/plugins/app_paths.hpp"
#include "host/plugins/plugin.hpp"
#include "host/plugins/window_queries.hpp"

namespace brinewell::host::plugins {

class AppPlugin final : public Plugin {
 public:
  AppPlugin();
  Status<> initialise(const AppContext& context) override;

 private:
  std::string name_, version_;
};

class PathPlugin final : public Plugin {
 public:
  PathPlugin();
  Status<> initialise(const AppContext& context) override;

 private:
  AppFolders folders_;
};

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(std::shared_ptr<WindowQueries> queries);
};

class WebviewPlugin final : public Plugin {
 public:
  explicit WebviewPlugin(std::shared_ptr<WindowQueries> queries);
};

class PositionerPlugin final : public Plugin {
 public:
  PositionerPlugin();
};

// The version of this host, as the app plug-in reports it.
inline constexpr const char* kHostVersion = "1.0.0";

}  // namespace brinewell::host::plugins
