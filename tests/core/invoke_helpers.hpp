#pragma once
// Runs requests through a dispatcher on a headless host and waits for their replies.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/invoke.hpp"
#include "host/headless/headless_app.hpp"
#include "src/lib/dispatch_command.hpp"

namespace brinewell::testing {

struct Reply {
  bool ok = false;
  nlohmann::json value;
  std::string raw;  // the reply's JSON text as the host received it
};

// `workers`: the size of the async runtime (0: one per logical processor).
inline std::shared_ptr<host::HeadlessApp> app_with_start_windows(std::filesystem::path resource_dir = {},
                                                                 std::size_t workers = 0) {
  auto app = std::make_shared<host::HeadlessApp>(std::move(resource_dir), workers);
  (void)app->create_window(host::main_window_options());
  (void)app->create_window(host::splash_window_options());
  return app;
}

// Starts one call; the future settles with its reply.
inline std::future<Reply> start_call(const std::shared_ptr<host::HeadlessApp>& app, std::string command,
                                     nlohmann::json args, const CommandTable& table,
                                     std::string caller = "main") {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  host::InvokeRequest r;
  r.command = std::move(command);
  r.args = std::move(args);
  r.app = app;
  r.window = host::Window(app, caller);
  r.access = {caller, "app://localhost/", true};
  r.resolver = host::Resolver([promise](bool ok, std::string json) {
    promise->set_value({ok, nlohmann::json::parse(json), json});
  });
  host::route_invoke([&table](host::InvokeRequest&& q) { return dispatch_command(std::move(q), table); },
                     std::move(r));
  return future;
}

inline Reply call(const std::shared_ptr<host::HeadlessApp>& app, std::string command, nlohmann::json args,
                  const CommandTable& table = command_table()) {
  auto f = start_call(app, std::move(command), std::move(args), table);
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "timed out", ""};
  return f.get();
}

}  // namespace brinewell::testing
