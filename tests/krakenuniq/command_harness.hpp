#pragma once
// Runs handle_sequence_data end to end: through the invoke tool as a separate process (events,
// printed lines and the reply as the page would see them), or through the real dispatcher on a
// headless host in this process.
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <nlohmann/json.hpp>

#include "host/core/invoke.hpp"
#include "host/headless/headless_app.hpp"
#include "src/lib/dispatch_command.hpp"
#include "tests/support/start_windows.hpp"

namespace brinewell::testing {

struct InvokeOutput {
  std::vector<nlohmann::json> events;  // {"event","window","payload"}
  std::vector<std::string> printed;    // other lines of the standard output
  bool ok = false;
  nlohmann::json reply;  // the value of "ok" or "err"
  std::size_t reply_bytes = 0;

  std::vector<int> main_percentages() const {
    std::vector<int> out;
    for (const auto& e : events)
      if (e["window"] == "main" && e["event"] == "progress") out.push_back(e["payload"]["progress_percentage"]);
    return out;
  }
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

inline InvokeOutput run_invoke_tool(const nlohmann::json& args, const std::string& resource_dir,
                                    const std::string& windows = "main,splashscreen") {
  std::string cmd = std::string(BRINEWELL_INVOKE_TOOL) + " handle_sequence_data --args " + shell_quote(args.dump()) +
                    " --resource-dir " + shell_quote(resource_dir) + " --windows " + shell_quote(windows);
  InvokeOutput out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::string all;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) all.append(buf, n);
  pclose(pipe);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("{\"event\":")) {
      out.events.push_back(nlohmann::json::parse(line));
    } else if (line.starts_with("{\"ok\":") || line.starts_with("{\"err\":")) {
      auto reply = nlohmann::json::parse(line);
      out.ok = reply.contains("ok");
      out.reply = out.ok ? reply["ok"] : reply["err"];
      out.reply_bytes = line.size();
    } else {
      out.printed.push_back(line);
    }
  }
  return out;
}

struct DispatchOutput {
  bool ok = false;
  std::string reply;  // JSON text
};

inline DispatchOutput run_dispatcher(const std::shared_ptr<host::HeadlessApp>& app, const nlohmann::json& args) {
  std::promise<DispatchOutput> replied;
  auto future = replied.get_future();
  host::InvokeRequest request;
  request.command = "handle_sequence_data";
  request.args = args;
  request.app = app;
  request.window = host::Window(app, "main");
  request.access = {"main", "app://localhost/", true};
  request.resolver = host::Resolver([&](bool ok, std::string json) { replied.set_value({ok, std::move(json)}); });
  host::route_invoke([](host::InvokeRequest&& r) { return dispatch_command(std::move(r)); }, std::move(request));
  return future.get();
}

inline std::shared_ptr<host::HeadlessApp> headless_app(const std::string& resource_dir) {
  auto app = std::make_shared<host::HeadlessApp>(resource_dir);
  (void)app->create_window(main_window_options());
  (void)app->create_window(splash_window_options());
  return app;
}

// The command's reply through the dispatcher with the pool held to the given number of threads;
// a failed reply fails the calling test.
inline std::string reply_on_threads(const std::string& resource_dir, const nlohmann::json& args, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  auto app = headless_app(resource_dir);
  auto out = run_dispatcher(app, args);
  app->runtime().join();
  EXPECT_TRUE(out.ok) << out.reply.substr(0, 200);
  return out.reply;
}

// Every freshly drawn row id (8-4-4-4-12 lowercase hex) in a reply, blanked; the command's own ids
// are the same in every run and stay.
inline std::string without_row_ids(std::string text, const std::set<std::string>& keep) {
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t i = 0; i + 36 <= text.size(); ++i) {
    bool uuid = true;
    for (std::size_t j = 0; j < 36 && uuid; ++j)
      uuid = (j == 8 || j == 13 || j == 18 || j == 23) ? text[i + j] == '-' : is_hex(text[i + j]);
    if (!uuid || keep.count(text.substr(i, 36))) continue;
    text.replace(i, 36, 36, '-');
    i += 35;
  }
  return text;
}

}  // namespace brinewell::testing
