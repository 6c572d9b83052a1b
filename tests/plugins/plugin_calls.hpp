/*
 * Makes one command call on behalf of a chosen window and turns the answer, which arrives through
 * a callback, into a value a test can compare. start_page_call fills in the request, ties its
 * resolver to a promise and routes it; page_call waits on the matching future. The other helpers
 * prepare an app with its start windows, read files back and spell the two refusal texts.
 */
#pragma once
// Page calls through the plug-in host and the native dispatcher on a headless host, as a window's
// page would make them, waiting for their replies.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"
#include "host/core/plugin_registry.hpp"
#include "host/headless/headless_app.hpp"
#include "src/lib/dispatch_command.hpp"

namespace brinewell::testing {

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct PageReply {
  bool ok = false;
  nlohmann::json value;
};

struct Caller {
  std::string window = "main";
  bool local_page = true;
};

inline std::future<PageReply> start_page_call(const std::shared_ptr<host::HeadlessApp>& app,
                                              host::PluginRegistry& plugins, std::string command,
                                              nlohmann::json args, Caller caller = {}) {
  // The resolver shares ownership of the promise, so an answer that comes after page_call has
  // given up still has somewhere to go. It may answer only once, as a second set_value throws.
  auto promise = std::make_shared<std::promise<PageReply>>();
  auto future = promise->get_future();
  host::InvokeRequest r;
  r.command = std::move(command);
  r.args = std::move(args);
  r.app = app;
  r.window = host::Window(app, caller.window);
  // The address and the local flag both follow from local_page, so they cannot disagree.
  r.access = {caller.window, caller.local_page ? "app://localhost/index.html" : "https://chat.example/s/1",
              caller.local_page};
  // Parsing runs without exceptions: text that is not JSON becomes a discarded value instead of
  // throwing inside the callback.
  r.resolver = host::Resolver([promise](bool ok, std::string json) {
    promise->set_value({ok, nlohmann::json::parse(json, nullptr, false)});
  });
  host::route_page_call([](host::InvokeRequest&& q) { return dispatch_command(std::move(q)); }, plugins,
                        std::move(r));
  return future;
}

inline PageReply page_call(const std::shared_ptr<host::HeadlessApp>& app, host::PluginRegistry& plugins,
                           std::string command, nlohmann::json args = nlohmann::json::object(), Caller caller = {}) {
  auto f = start_page_call(app, plugins, std::move(command), std::move(args), std::move(caller));
  // A command that never answers becomes a failed reply here instead of hanging the test run.
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "timed out"};
  return f.get();
}

inline std::shared_ptr<host::HeadlessApp> app_with_start_windows(std::filesystem::path resource_dir = {}) {
  auto app = std::make_shared<host::HeadlessApp>(std::move(resource_dir));
  (void)app->create_window(host::main_window_options());
  (void)app->create_window(host::splash_window_options());
  return app;
}

inline std::string not_allowed(const std::string& key) { return "Command " + key + " not allowed by ACL"; }
inline std::string not_found(const std::string& key) { return "Command " + key + " not found"; }

}  // namespace brinewell::testing
