#pragma once
// The loopback transport: serves the embedded pages, the bridge, invoke calls and events over
// HTTP on 127.0.0.1 to any browser, for tests. It is started only on request, on a port of its
// own choosing, and answers only requests that carry this run's token.
//
//   GET  /PATH                      an asset, by the same rules as app://; pages get the bridge
//   GET  /__brinewell/bridge.js     the bridge script for ?window=LABEL
//   POST /__brinewell/invoke        one call {"cmd":..,"args":..} of ?window=LABEL
//   GET  /__brinewell/events        the event stream (server-sent events) of ?window=LABEL
//   GET  /__brinewell/windows       the windows and whether they are shown
#include <cstdint>
#include <memory>
#include <string>

#include "host/app.hpp"
#include "host/core/app_context.hpp"
#include "host/core/invoke.hpp"
#include "host/core/plugin_registry.hpp"

namespace brinewell::host::loopback {

struct LoopbackOptions {
  std::shared_ptr<const AppContext> context;
  InvokeHandler handler;
  std::shared_ptr<PluginRegistry> plugins;  // null: plug-in calls are refused
  std::filesystem::path resource_dir;
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1 on a free port, creates the configured windows and starts serving on a
  // thread of its own.
  static Result<std::unique_ptr<LoopbackServer>> start(LoopbackOptions options);
  virtual ~LoopbackServer() = default;

  virtual std::uint16_t port() const = 0;
  virtual const std::string& token() const = 0;
  virtual AppHandle app() = 0;
  // Where a browser opens a page: http://127.0.0.1:PORT/PAGE?token=TOKEN.
  std::string url(std::string_view page = "") const;
  // Stops serving and waits for the server's thread.
  virtual void stop() = 0;
};

}  // namespace brinewell::host::loopback
