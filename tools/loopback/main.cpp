// loopback: serves the application's pages with the real native commands behind them over HTTP
// on 127.0.0.1, for browser tests. Prints one JSON line {"url":..,"port":..,"token":..,
// "windows":[{"label":..,"page":..,"token":..}]} (a page opens with its window's token) and serves until its standard input closes or the lifetime (seconds, default 600) ends.
//
//   loopback [--resource-dir DIR] [--lifetime SECONDS]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"
#include "host/loopback/loopback_server.hpp"
#include "host/plugins/plugin_set.hpp"
#include "host/testing/test_dialogs.hpp"
#include "src/lib/dispatch_command.hpp"

int main(int argc, char** argv) {
  using namespace brinewell;
  std::string resource_dir;
  int lifetime = 600;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--resource-dir" && i + 1 < argc) {
      resource_dir = argv[++i];
    } else if (a == "--lifetime" && i + 1 < argc) {
      lifetime = std::stoi(argv[++i]);
    } else {
      std::cerr << "usage: loopback [--resource-dir DIR] [--lifetime SECONDS]\n";
      return 2;
    }
  }
  host::loopback::LoopbackOptions options;
  options.context = std::make_shared<const host::AppContext>(build_app_context());
  options.handler = [](host::InvokeRequest&& r) { return dispatch_command(std::move(r)); };
  options.plugins = host::plugins::headless_plugins(host::testing::test_dialogs_from_setting());
  options.resource_dir = resource_dir;
  auto server = host::loopback::LoopbackServer::start(std::move(options));
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  auto& s = **server;
  nlohmann::json windows = nlohmann::json::array();
  for (const auto& w : s.window_tokens()) windows.push_back({{"label", w.label}, {"page", w.page}, {"token", w.token}});
  std::cout << nlohmann::json{{"url", s.url()}, {"port", s.port()}, {"token", s.token()}, {"windows", windows}}.dump()
            << std::endl;

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[256];
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;  // stdin closed: the test is done
    }
  }
  s.stop();
  return 0;
}
