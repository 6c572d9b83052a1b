// Benchmark of create_chatbot_session against a local TLS chat service: calls per second, one
// after another and 64 at once on a runtime of 4 workers, against the same number of plain
// libcurl POSTs (a fresh handle each, as the command uses a fresh connection) in the same run.
//
//   bench_chat [--calls N]     (default 200)
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/headless/headless_app.hpp"
#include "src/chat/create_chatbot_session.hpp"
#include "tests/support/http_test_server.hpp"

#if __has_include("host/core/task.hpp")
#include "host/core/task.hpp"
#define BENCH_CHAT_TASK 1
#endif

using Clock = std::chrono::steady_clock;
namespace t = brinewell::testing;

namespace {

// The command's result, whether the build runs it as a task or as a plain call.
template <class R>
brinewell::Result<std::string> settle(R&& r) {
#ifdef BENCH_CHAT_TASK
  return brinewell::host::wait_for(std::forward<R>(r));
#else
  return std::forward<R>(r);
#endif
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
  int calls = 200;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--calls") calls = std::stoi(argv[i + 1]);

  auto certs = t::make_test_certificates();
  const std::string reply = t::http_response(200, "OK", R"({"url":"https://chat.example/s/1"})");
  t::HttpTestServer server([&](const t::HttpRequest&, t::HttpConnection& c) { c.send(reply); }, certs.server);
  const std::filesystem::path ca =
      std::filesystem::temp_directory_path() / ("bench-chat-ca-" + std::to_string(::getpid()));
  std::ofstream(ca) << certs.ca_pem;
  const brinewell::chat::ChatSettings settings{server.base_url(), std::string(32, 'a'), ca.string()};
  const brinewell::ChatSessionArgs args{std::string(64, 'b'), "ana@x.org", "u", "o"};
  const std::string url = server.base_url() + "/api/chatbot/v2/session";
  const std::string body =
      R"({"chatbotid":"a","email":"ana@x.org","name":"ana","properties":{"orgId":"'o'","userId":"'u'"}})";

  // Baseline: plain libcurl POSTs, one after another.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
  }
  const double t_base = seconds_since(start);

  auto app = std::make_shared<brinewell::host::HeadlessApp>(std::filesystem::path(), 4);
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);  // the command's diagnostic lines are not the benchmark's
  std::freopen("/dev/null", "w", stdout);
  int failures = 0;
  start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto r = settle(brinewell::create_chatbot_session(app, args, settings));
    failures += !r;
    (void)app->close_window("brinewell_chat");
  }
  const double t_serial = seconds_since(start);

  // 64 at once: each from its own thread (the window opens once; the others fail on its label).
  start = Clock::now();
  for (int done = 0; done < calls; done += 64) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 64 && done + i < calls; ++i)
      threads.emplace_back([&] { (void)settle(brinewell::create_chatbot_session(app, args, settings)); });
    for (auto& th : threads) th.join();
    (void)app->close_window("brinewell_chat");
  }
  const double t_parallel = seconds_since(start);
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);

  std::filesystem::remove(ca);
  std::printf("bench_chat: %d calls to a TLS service on 127.0.0.1%s\n", calls, failures ? " (SOME FAILED)" : "");
  std::printf("%-40s %10s %10s %8s\n", "step", "ours /s", "base /s", "ratio");
  std::printf("%-40s %10.0f %10.0f %8.2f\n", "one after another vs libcurl POSTs", calls / t_serial, calls / t_base,
              t_base / t_serial);
  std::printf("%-40s %10.0f %10.0f %8.2f\n", "64 at once vs libcurl POSTs in a row", calls / t_parallel, calls / t_base,
              t_base / t_parallel);
  return failures ? 1 : 0;
}
