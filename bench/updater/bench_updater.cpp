// Benchmark of the updater's download: three releases of N MiB each (default 512) whose
// signatures do not match, downloaded at the same time from a server on 127.0.0.1 that sends
// the same 1 MiB part over and over (so the server itself holds almost nothing). Prints the
// peak resident memory of the three calls against one release's size, and their wall time
// against `curl -o /dev/null` of the same three addresses at once, in the same run.
//
//   bench_updater [--mib N]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench/support/figures.hpp"
#include "config/build_app_context.hpp"
#include "host/plugins/registry.hpp"
#include "host/plugins/updater_plugin.hpp"
#include "tests/plugins/minisign_signer.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace brinewell;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

using bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 512;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--mib") mib = std::stoull(argv[i + 1]);
  const std::string part(1 << 20, 'u');
  testing::MinisignKey key;
  // Signed for other bytes: each download is fetched whole, then refused.
  const std::string signature = key.sign("other bytes", true, "timestamp:1\tfile:brinewell_9.0.0_amd64.AppImage");
  std::string release_url;  // set before the first request
  testing::HttpTestServer server([&](const testing::HttpRequest& r, testing::HttpConnection& c) {
    if (r.target != "/release.bin") {
      json release{{"version", "9.0.0"}, {"url", release_url}, {"signature", signature}};
      return (void)c.send(testing::http_response(200, "OK", release.dump()));
    }
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mib << 20) + "\r\n\r\n")) return;
    for (std::uint64_t i = 0; i < mib && c.send(part); ++i) {
    }
  });
  release_url = server.base_url() + "/release.bin";

  testing::TempFolder folder("brinewell-bench-updater-");
  const auto installed = folder.path() / "brinewell";
  std::ofstream(installed) << "old program";
  auto context = build_app_context();
  context.plugins_json =
      json{{"updater", {{"endpoints", {server.base_url() + "/check"}}, {"pubkey", key.public_key()}}}}.dump();
  host::plugins::PluginHost host;
  host.add(std::make_shared<host::plugins::UpdaterPlugin>(std::make_shared<host::plugins::FileInstaller>(installed)));
  if (!host.initialise(context).ok()) return 1;
  auto app = testing::app_with_start_windows();

  std::vector<json> rids;
  for (int i = 0; i < 3; ++i) {
    auto checked = testing::page_call(app, host, "plugin:updater|check");
    if (!checked.ok || !checked.value.contains("rid")) {
      std::fprintf(stderr, "check failed: %s\n", checked.raw.c_str());
      return 1;
    }
    rids.push_back(checked.value["rid"]);
  }

  // Baseline: curl fetching the three releases at once, to /dev/null.
  auto t0 = Clock::now();
  const std::string curl = "curl -s -o /dev/null " + release_url + " & curl -s -o /dev/null " + release_url +
                           " & curl -s -o /dev/null " + release_url + " & wait";
  if (std::system(curl.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  const double curl_seconds = seconds_since(t0);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak below is that of the three calls alone
  const long rss_before = brinewell::bench::peak_rss_kib();
  t0 = Clock::now();
  std::vector<std::future<testing::Reply>> calls;
  for (const auto& rid : rids)
    calls.push_back(testing::start_page_call(app, host, "plugin:updater|download", {{"rid", rid}}));
  std::string first_error;
  for (auto& c : calls) {
    if (c.wait_for(std::chrono::minutes(10)) != std::future_status::ready) return 1;
    auto reply = c.get();
    if (first_error.empty()) first_error = reply.raw;
  }
  const double seconds = seconds_since(t0);
  const long rss_peak = brinewell::bench::peak_rss_kib();

  std::printf("three update downloads of %llu MiB each, refused: %s\n", static_cast<unsigned long long>(mib),
              first_error.c_str());
  std::printf("wall time %.2f s, curl on the same addresses %.2f s: ratio %.2f\n", seconds, curl_seconds,
              seconds / curl_seconds);
  std::printf("peak resident memory %.1f MiB (%.1f MiB before): the calls held %.3f of one download's size\n",
              static_cast<double>(rss_peak) / 1024, static_cast<double>(rss_before) / 1024,
              static_cast<double>(rss_peak - rss_before) / 1024 / static_cast<double>(mib));
  std::printf("load average %s\n", bench::load_average().c_str());
  return 0;
}
