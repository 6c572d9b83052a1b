#pragma once
// The loopback transport: serves the embedded pages, the bridge, invoke calls and events over
// HTTP on 127.0.0.1 to any browser, for tests. It is started only on request, on a port of its
// own choosing. Each window's page opens only with that window's token, and its bridge carries
// the token on its calls in a header (never a cookie), so a page acts for the window it was opened
// for and for no other.
//
//   GET  /PATH?token=WINDOW_TOKEN   a window's page, by the same rules as app://, with its bridge
//   GET  /PATH                      any other asset (the public front end)
//   POST /__brinewell/invoke        one call {"cmd":..,"args":..}; header X-Brinewell-Token
//   GET  /__brinewell/events?token=WINDOW_TOKEN   the window's event stream (server-sent events)
//   GET  /__brinewell/windows?token=RUN_TOKEN   the windows and whether they are shown
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// A window of the run, the key of its page and the token that opens it.
struct WindowToken {
  std::string label;
  std::string page;  // "/index.html"
  std::string token;
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1 on a free port, creates the configured windows and starts serving on a
  // thread of its own.
  static Result<std::unique_ptr<LoopbackServer>> start(LoopbackOptions options);
  virtual ~LoopbackServer() = default;

  virtual std::uint16_t port() const = 0;
  // The run's token: the test's own control requests.
  virtual const std::string& token() const = 0;
  virtual std::vector<WindowToken> window_tokens() const = 0;
  virtual AppHandle app() = 0;
  // Where a browser opens a page: http://127.0.0.1:PORT/PAGE?token=TOKEN with the token of the
  // window whose page it is (the main window's for any other path).
  std::string url(std::string_view page = "") const;
  // Stops serving and waits for the server's thread.
  virtual void stop() = 0;
};

}  // namespace brinewell::host::loopback
