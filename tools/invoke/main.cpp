// invoke: runs one native command through the real dispatcher on the headless host and prints
// every event and then the reply as JSON lines. Exits 0 whatever the command replied.
//
//   invoke COMMAND [--args JSON] [--resource-dir DIR] [--windows main,splashscreen]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/invoke.hpp"
#include "host/headless/headless_app.hpp"
#include "src/lib/dispatch_command.hpp"
#include "src/lib/json_writer.hpp"
#include "tests/support/start_windows.hpp"

namespace {

int usage(const std::string& why) {
  std::cerr << "invoke: " << why << "\n"
            << "usage: invoke COMMAND [--args JSON] [--resource-dir DIR] [--windows main,splashscreen]\n";
  return 2;
}

std::vector<std::string> split_labels(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brinewell;
  std::string command, args_text, resource_dir, windows = "main,splashscreen";
  bool have_args = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--args") {
      if (!next(args_text)) return usage("--args needs a value");
      have_args = true;
    } else if (a == "--resource-dir") {
      if (!next(resource_dir)) return usage("--resource-dir needs a value");
    } else if (a == "--windows") {
      if (!next(windows)) return usage("--windows needs a value");
    } else if (command.empty() && !a.starts_with("--")) {
      command = a;
    } else {
      return usage("unexpected argument " + a);
    }
  }
  if (command.empty()) return usage("no command given");

  nlohmann::json args;  // null: the page sent no argument object
  if (have_args) {
    args = nlohmann::json::parse(args_text, nullptr, false);
    if (args.is_discarded()) return usage("--args is not JSON");
  }

  auto app = std::make_shared<host::HeadlessApp>(resource_dir);
  for (const auto& label : split_labels(windows)) {
    host::WindowOptions options = label == "main"           ? testing::main_window_options()
                                  : label == "splashscreen" ? testing::splash_window_options()
                                                            : [&] {
                                                                host::WindowOptions o;
                                                                o.label = label;
                                                                return o;
                                                              }();
    if (auto created = app->create_window(options); !created) return usage(created.error());
  }

  // A reply of a gigabyte goes through a pipe in fewer, larger steps when the pipe can hold more
  // than its default 64 KiB (advice only: where it cannot be widened it stays as it is).
  if (fcntl(STDOUT_FILENO, F_GETPIPE_SZ) > 0) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

  std::mutex out_mutex;
  app->on_event([&](const host::ReceivedEvent& e) {
    std::string line;
    JsonWriter w(line);
    w.begin_object().field("event", e.event).field("window", e.window).key("payload").raw(e.payload).end_object();
    std::lock_guard lock(out_mutex);
    std::cout << line << '\n' << std::flush;
  });

  // A reply made whole, or the source of one made while it is sent (printed part by part).
  struct Replied {
    bool ok = false;
    std::string json;
    host::ReplySourcePtr source;
  };
  std::promise<Replied> replied;
  auto reply = replied.get_future();
  host::InvokeRequest request;
  request.command = command;
  request.args = std::move(args);
  request.app = app;
  std::string caller =
      app->has_window("main") ? "main" : (app->window_labels().empty() ? "main" : app->window_labels().front());
  request.window = host::Window(app, caller);
  request.access = {caller, "app://localhost/", true};
  request.resolver = host::Resolver(
      [&](bool ok, std::string json) {
        replied.set_value({ok, std::move(json), {}});
      },
      {},
      [&](host::ReplySourcePtr source) {
        replied.set_value({true, {}, source});
      });

  host::route_invoke([](host::InvokeRequest&& r) { return dispatch_command(std::move(r)); }, std::move(request));
  auto [ok, json, source] = reply.get();
  app->runtime().join();
  std::lock_guard lock(out_mutex);
  if (!source) {
    std::cout << (ok ? "{\"ok\":" : "{\"err\":") << json << "}\n" << std::flush;
    return 0;
  }
  // Part after part as the source makes them. A source that fails after its first part leaves the
  // reply's line unfinished and the failure on a line of its own, as a page would drop what it had.
  std::cout << "{\"ok\":";
  for (;;) {
    auto part = source->next();
    if (!part) {
      std::cout << "\n{\"err\":" << part.error() << "}\n" << std::flush;
      return 0;
    }
    if (part->empty()) break;
    std::cout.write(part->data(), static_cast<std::streamsize>(part->size()));
  }
  std::cout << "}\n" << std::flush;
  return 0;
}
