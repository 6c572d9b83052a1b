#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/core/bridge_script.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;

// Runs the page bridge in node's vm with a stand-in page: its address, and a message handler that
// grants listening only to the pages given. Prints what the page could see and what it sent.
constexpr const char* kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const [script, url, grantListen] = [fs.readFileSync(process.argv[2], 'utf8'), process.argv[3], process.argv[4] === 'yes'];
const posted = [];
const received = [];
const u = new URL(url);
const page = { console, location: { protocol: u.protocol, host: u.host }, Promise, JSON, Map, Array, Object, String };
page.webkit = { messageHandlers: { brinewell: { postMessage: (text) => {
  const call = JSON.parse(text);
  posted.push(call);
  const allowed = call.cmd !== 'plugin:event|listen' || grantListen;
  return Promise.resolve(JSON.stringify(allowed ? { ok: null } : { err: 'Command ' + call.cmd + ' not allowed by ACL' }));
} } } };
page.window = page;
vm.createContext(page);
vm.runInContext(script, page);
(async () => {
  const out = { bridge: typeof page.__BRINEWELL__ };
  if (page.__BRINEWELL__) {
    page.__BRINEWELL__.__deliver('download-progress', { downloaded: 1 });  // before any listener
    try {
      const stop = await page.__BRINEWELL__.event.listen('download-progress', (e) => received.push(e.payload));
      out.listened = true;
      page.__BRINEWELL__.__deliver('download-progress', { downloaded: 2 });
      await stop();
      page.__BRINEWELL__.__deliver('download-progress', { downloaded: 3 });
    } catch (e) { out.listened = false; out.refusal = e; }
    page.__BRINEWELL__.__deliver('download-progress', { downloaded: 4 });
    if (out.listened) {
      // A later listener hears what comes from now on, not what was sent while nobody listened.
      out.later = [];
      await page.__BRINEWELL__.event.listen('download-progress', (e) => out.later.push(e.payload));
      page.__BRINEWELL__.__deliver('download-progress', { downloaded: 5 });
    }
  }
  out.posted = posted;
  out.received = received;
  console.log(JSON.stringify(out));
})();
)JS";

nlohmann::json run_page(const std::string& label, const std::string& url, bool grant_listen) {
  const fs::path dir = fs::temp_directory_path();
  const fs::path script = dir / ("brinewell-bridge-" + std::to_string(::getpid()) + ".js");
  const fs::path harness = dir / ("brinewell-harness-" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << host::webkit_bridge_script(label);
  std::ofstream(harness) << kHarness;
  const std::string command = "node " + harness.string() + " " + script.string() + " '" + url + "' " +
                              (grant_listen ? "yes" : "no");
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(script);
  fs::remove(harness);
  return nlohmann::json::parse(out, nullptr, false);
}

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

TEST(PageBridge, ARemotePageGetsNoBridgeAtAll) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // The chat window shows the chat service's own page; a remote page in an application window
  // (were it ever to get there) is treated the same.
  for (const auto& [label, url] : {std::pair{"brinewell_chat", "https://chat.example/session/1"},
                                   std::pair{"main", "https://elsewhere.example/"},
                                   std::pair{"main", "http://localhost/index.html"}}) {
    auto page = run_page(label, url, true);
    ASSERT_TRUE(page.is_object()) << url;
    EXPECT_EQ(page["bridge"], "undefined") << url;
    EXPECT_TRUE(page["posted"].empty()) << url;
  }
}

TEST(PageBridge, ListeningGoesThroughTheEventPlugin) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto page = run_page("splashscreen", "app://localhost/splashscreen.html", true);
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["bridge"], "object");
  EXPECT_EQ(page["listened"], true);
  ASSERT_EQ(page["posted"].size(), 3u);
  EXPECT_EQ(page["posted"][0]["cmd"], "plugin:event|listen");
  EXPECT_EQ(page["posted"][0]["args"]["event"], "download-progress");
  EXPECT_EQ(page["posted"][1]["cmd"], "plugin:event|unlisten");
  EXPECT_EQ(page["posted"][1]["args"]["eventId"], page["posted"][0]["args"]["handler"]);
  // The event sent before the listener existed is kept for it; none arrives after unlisten.
  EXPECT_EQ(page["received"], nlohmann::json::parse(R"([{"downloaded":1},{"downloaded":2}])"));
  // Events 3 and 4 found no listener after the first subscription and are gone for good.
  EXPECT_EQ(page["later"], nlohmann::json::parse(R"([{"downloaded":5}])"));
}

TEST(PageBridge, ARefusedListenAttachesNothing) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto page = run_page("other", "app://localhost/index.html", false);
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["listened"], false);
  EXPECT_EQ(page["refusal"], "Command plugin:event|listen not allowed by ACL");
  EXPECT_TRUE(page["received"].empty());
}

}  // namespace
}  // namespace brinewell
