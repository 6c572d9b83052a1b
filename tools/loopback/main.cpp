// loopback: serves the application's pages with the real native commands behind them over HTTP
// on 127.0.0.1, for browser tests. Prints one JSON line {"url":..,"port":..,"token":..,
// "windows":[{"label":..,"page":..,"token":..}]} (a page opens with its window's token) and
// serves until its standard input closes or the lifetime (seconds, default 600) ends.
//
//   loopback [--resource-dir DIR] [--lifetime SECONDS]
//            [--updater-endpoint URL --updater-pubkey KEY] [--install-to FILE]
//            [--chat-base-url URL --chat-ca-file PEM]
//
// The updater options point the updater at a test's own release server and signing key, and
// let a verified update be written to FILE (without them no update is installed). The chat
// options send the chat command to a test's own chat service, trusted through PEM.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"
#include "host/loopback/loopback_server.hpp"
#include "host/plugins/plugin_set.hpp"
#include "host/testing/scripted_dialogs.hpp"
#include "host/testing/test_dialogs.hpp"
#include "src/chat/chat_settings.hpp"
#include "src/lib/dispatch_command.hpp"
#include "src/lib/invoke_commands.hpp"

int main(int argc, char** argv) {
  using namespace brinewell;
  std::string resource_dir;
  std::string updater_endpoint, updater_pubkey, install_to, chat_base_url, chat_ca_file;
  int lifetime = 600;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--resource-dir" && i + 1 < argc) {
      resource_dir = argv[++i];
    } else if (a == "--lifetime" && i + 1 < argc) {
      lifetime = std::stoi(argv[++i]);
    } else if (a == "--updater-endpoint" && i + 1 < argc) {
      updater_endpoint = argv[++i];
    } else if (a == "--updater-pubkey" && i + 1 < argc) {
      updater_pubkey = argv[++i];
    } else if (a == "--install-to" && i + 1 < argc) {
      install_to = argv[++i];
    } else if (a == "--chat-base-url" && i + 1 < argc) {
      chat_base_url = argv[++i];
    } else if (a == "--chat-ca-file" && i + 1 < argc) {
      chat_ca_file = argv[++i];
    } else {
      std::cerr
          << "usage: loopback [--resource-dir DIR] [--lifetime SECONDS] [--updater-endpoint URL --updater-pubkey KEY]"
             " [--install-to FILE] [--chat-base-url URL --chat-ca-file PEM]\n";
      return 2;
    }
  }
  host::loopback::LoopbackOptions options;
  auto context = build_app_context();
  if (!updater_endpoint.empty()) {
    auto plugins = nlohmann::json::parse(context.plugins_json);
    plugins["updater"] = {{"endpoints", {updater_endpoint}}, {"pubkey", updater_pubkey}};
    context.plugins_json = plugins.dump();
  }
  options.context = std::make_shared<const host::AppContext>(std::move(context));
  auto commands = std::make_shared<CommandTable>(command_table());
  if (!chat_base_url.empty()) {
    chat::ChatSettings chat_settings{chat_base_url, chat::configured_chat_settings().chatbot_id, chat_ca_file};
    for (auto& command : *commands)
      if (command.name == "create_chatbot_session") command.entry = create_chatbot_session_with(chat_settings);
  }
  options.handler = [commands](host::InvokeRequest&& r) { return dispatch_command(std::move(r), *commands); };
  if (install_to.empty()) {
    options.plugins = host::plugins::headless_plugins(host::testing::test_dialogs_from_setting());
  } else {
    auto dialogs = host::testing::test_dialogs_from_setting();
    if (!dialogs) dialogs = std::make_shared<host::plugins::ScriptedDialogs>(nlohmann::json::array());
    options.plugins = host::plugins::plugin_set(std::move(dialogs), nullptr,
                                                std::make_shared<host::plugins::FileInstaller>(install_to));
  }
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
