#pragma once
// Calls as a window's page makes them, on a headless host with both start-up windows, waiting
// for their replies: `call` goes straight to the native dispatcher, `page_call` through the
// plug-in host first, with its grant check.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/invoke.hpp"
#include "host/core/plugin_registry.hpp"
#include "host/headless/headless_app.hpp"
#include "src/lib/dispatch_command.hpp"
#include "tests/support/start_windows.hpp"

namespace brinewell::testing {

struct Reply {
  bool ok = false;
  nlohmann::json value;  // discarded when the reply was not JSON
  std::string raw;       // the reply's JSON text as the host received it
};

// The page that makes a call: its window, and whether it is the application's own page.
struct Caller {
  std::string window = "main";
  bool local_page = true;
};

// `workers`: the size of the async runtime (0: one per logical processor).
inline std::shared_ptr<host::HeadlessApp> app_with_start_windows(std::filesystem::path resource_dir = {},
                                                                 std::size_t workers = 0) {
  auto app = std::make_shared<host::HeadlessApp>(std::move(resource_dir), workers);
  (void)app->create_window(main_window_options());
  (void)app->create_window(splash_window_options());
  return app;
}

namespace detail {

inline host::InvokeRequest request(const std::shared_ptr<host::HeadlessApp>& app, std::string command,
                                   nlohmann::json args, const Caller& caller, std::string page_address,
                                   std::shared_ptr<std::promise<Reply>> promise) {
  host::InvokeRequest r;
  r.command = std::move(command);
  r.args = std::move(args);
  r.app = app;
  r.window = host::Window(app, caller.window);
  r.access = {caller.window, std::move(page_address), caller.local_page};
  r.resolver = host::Resolver([promise](bool ok, std::string json) {
    auto value = nlohmann::json::parse(json, nullptr, false);
    promise->set_value({ok, std::move(value), std::move(json)});
  });
  return r;
}

inline Reply wait_for(std::future<Reply>& f) {
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "timed out", ""};
  return f.get();
}

}  // namespace detail

// Starts one call to the dispatcher; the future settles with its reply.
inline std::future<Reply> start_call(const std::shared_ptr<host::HeadlessApp>& app, std::string command,
                                     nlohmann::json args, const CommandTable& table, std::string caller = "main") {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  host::route_invoke([&table](host::InvokeRequest&& q) { return dispatch_command(std::move(q), table); },
                     detail::request(app, std::move(command), std::move(args), Caller{std::move(caller), true},
                                     "app://localhost/", promise));
  return future;
}

inline Reply call(const std::shared_ptr<host::HeadlessApp>& app, std::string command, nlohmann::json args,
                  const CommandTable& table = command_table()) {
  auto f = start_call(app, std::move(command), std::move(args), table);
  return detail::wait_for(f);
}

// Starts one call through the plug-ins; a command no plug-in takes goes on to the dispatcher.
inline std::future<Reply> start_page_call(const std::shared_ptr<host::HeadlessApp>& app, host::PluginRegistry& plugins,
                                          std::string command, nlohmann::json args, Caller caller = {}) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  std::string page = caller.local_page ? "app://localhost/index.html" : "https://chat.example/s/1";
  host::route_page_call([](host::InvokeRequest&& q) { return dispatch_command(std::move(q)); }, plugins,
                        detail::request(app, std::move(command), std::move(args), caller, std::move(page), promise));
  return future;
}

inline Reply page_call(const std::shared_ptr<host::HeadlessApp>& app, host::PluginRegistry& plugins,
                       std::string command, nlohmann::json args = nlohmann::json::object(), Caller caller = {}) {
  auto f = start_page_call(app, plugins, std::move(command), std::move(args), std::move(caller));
  return detail::wait_for(f);
}

inline std::string not_allowed(const std::string& key) { return "Command " + key + " not allowed by ACL"; }
inline std::string not_found(const std::string& key) { return "Command " + key + " not found"; }

}  // namespace brinewell::testing
