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

// The shell gives status 0 only when node was found and ran. Its output is discarded, so the test
// log stays free of it.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Runs the loopback bridge with a stand-in fetch that answers each command as the table below
// says (status, content type, body, the Content-Length to announce: the body's, another or none),
// and prints what invokeReplyBytes gave for each and what was sent.
constexpr const char* kReplyBytesHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const script = fs.readFileSync(process.argv[2], 'utf8');
const replies = {
  ok: [200, '{"ok":{"status":"Success","text":"é ✓"}}', 'own'],
  unsized: [200, '{"ok":[1,2]}', null],
  empty: [200, '{"ok":null}', 'own'],
  rejected: [200, '{"err":{"IoError":"No such file"}}', 'own'],
  longer: [200, '{"ok":"more than announced"}', 4],
  forbidden: [403, 'forbidden', 'own'],
};
const sent = [];
const page = { console, Promise, JSON, Map, Set, Array, Object, String, Number, TextEncoder, TextDecoder };
page.location = { protocol: 'http:', host: '127.0.0.1:1' };
page.EventSource = class { constructor(url) { this.url = url; } };
page.fetch = async (url, init) => {
  const body = new TextDecoder().decode(init.body);
  const call = JSON.parse(body.slice(0, body.indexOf('\n')));
  sent.push({ url, token: init.headers['X-Brinewell-Token'], call, rest: body.slice(body.indexOf('\n') + 1) });
  const [status, text, length] = replies[call.cmd];
  const bytes = new TextEncoder().encode(text);
  const headers = { 'content-type': 'application/json' };
  if (length !== null) headers['content-length'] = String(length === 'own' ? bytes.length : length);
  return new Response(bytes, { status, headers });
};
page.window = page;
vm.createContext(page);
vm.runInContext(script, page);
(async () => {
  const out = { sent };
  for (const cmd of Object.keys(replies)) {
    try {
      const bytes = await page.__BRINEWELL__.invokeReplyBytes(cmd, { file_paths: ['/a'] });
      out[cmd] = { ok: new TextDecoder().decode(bytes) };
    } catch (e) { out[cmd] = { err: e }; }
  }
  console.log(JSON.stringify(out));
})();
)JS";

// Runs the loopback bridge with a stand-in host that keeps each reply and hands it over in parts
// of four bytes, and prints the parts each call gave, in order, and every request sent.
constexpr const char* kReplyPartsHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const script = fs.readFileSync(process.argv[2], 'utf8');
const replies = { whole: '{"status":"Success","n":[1,2,3]}', rejected: null };
const kept = new Map();
const sent = [];
const page = { console, Promise, JSON, Map, Set, Array, Object, String, Number, TextEncoder, TextDecoder };
page.location = { protocol: 'http:', host: '127.0.0.1:1' };
page.EventSource = class { constructor(url) { this.url = url; } };
const json = (value) => new Response(JSON.stringify(value), { headers: { 'content-type': 'application/json' } });
page.fetch = async (url, init) => {
  const body = new TextDecoder().decode(init.body);
  const head = JSON.parse(body.slice(0, body.indexOf('\n')));
  sent.push(head);
  if (head.cmd !== undefined) {
    const text = replies[head.cmd];
    if (text === null) return json({ err: { IoError: 'No such file' } });
    const id = 'id-' + head.cmd;
    kept.set(id, { bytes: new TextEncoder().encode(text), at: 0 });
    return json({ parts: id, size: text.length });
  }
  const k = kept.get(head.part);
  if (!k) return json({ err: 'no reply waits under this id' });
  if (head.drop) { kept.delete(head.part); return json({ ok: null }); }
  const part = k.bytes.slice(k.at, k.at + 4);
  k.at += part.length;
  if (part.length === 0) kept.delete(head.part);
  return new Response(part, { headers: { 'content-type': 'application/octet-stream' } });
};
page.window = page;
vm.createContext(page);
vm.runInContext(script, page);
(async () => {
  const out = { sent, parts: [] };
  const whole = await page.__BRINEWELL__.invokeReplyParts('whole', { a: 1 });
  out.size = whole.size;
  for (let part = await whole.next(); part; part = await whole.next()) {
    out.parts.push(new TextDecoder().decode(part));
    out.askedAhead = Math.max(out.askedAhead ?? 0, sent.length - 1 - out.parts.length);
  }
  out.afterEnd = await whole.next();
  out.sentAtEnd = sent.length;
  replies.whole = '0123456789';
  const given = await page.__BRINEWELL__.invokeReplyParts('whole', null);
  out.first = new TextDecoder().decode(await given.next());
  await given.cancel();
  out.keptAfterCancel = kept.size;
  try { await page.__BRINEWELL__.invokeReplyParts('rejected', {}); } catch (e) { out.rejected = e; }
  console.log(JSON.stringify(out));
})();
)JS";

// Both file names carry just the process id, so every call in one process uses the same two files
// and calls must not overlap. The args go into a shell command as they are: quoting them is the
// caller's part.
nlohmann::json run_harness(const char* harness_text, const std::string& script_text, const std::string& args) {
  const fs::path dir = fs::temp_directory_path();
  const fs::path script = dir / ("brinewell-bridge-" + std::to_string(::getpid()) + ".js");
  const fs::path harness = dir / ("brinewell-harness-" + std::to_string(::getpid()) + ".js");
  // Each unnamed stream closes its file at the end of its statement, so node finds both complete.
  std::ofstream(script) << script_text;
  std::ofstream(harness) << harness_text;
  const std::string command = "node " + harness.string() + " " + script.string() + " " + args;
  std::string out;
  // If the pipe cannot be opened, the output stays empty and ends as a discarded value below.
  // Otherwise it is read to its end, and pclose waits for node before the files are removed.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(script);
  fs::remove(harness);
  // With exceptions turned off, empty or broken output gives a discarded value instead of a throw.
  // That value is no object, which is why each test asserts is_object() before it looks at a
  // field.
  return nlohmann::json::parse(out, nullptr, false);
}

// The harness reads the script's path as its first argument, the address as the second and the
// grant as the third, where anything but "yes" refuses. The single quotes keep the shell from
// interpreting the address, so it must not contain one itself.
nlohmann::json run_page(const std::string& label, const std::string& url, bool grant_listen) {
  return run_harness(kHarness, host::webkit_bridge_script(label), "'" + url + "' " + (grant_listen ? "yes" : "no"));
}

// The third address has the host name of the application's own pages, localhost, but the scheme
// http instead of app: the host name alone must not bring the bridge.
TEST(PageBridge, ARemotePageGetsNoBridgeAtAll) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // The chat window shows the chat service's own page; a remote page in an application window
  // (were it ever to get there) is treated the same.
  for (const auto& [label, url] :
       {std::pair{"brinewell_chat", "https://chat.example/session/1"}, std::pair{"main", "https://elsewhere.example/"},
        std::pair{"main", "http://localhost/index.html"}}) {
    auto page = run_page(label, url, true);
    ASSERT_TRUE(page.is_object()) << url;
    EXPECT_EQ(page["bridge"], "undefined") << url;
    // Nothing was posted either: the script did not call the host while it loaded.
    EXPECT_TRUE(page["posted"].empty()) << url;
  }
}

// The harness numbers its events by when they are sent: 1 before any listener, 2 while the first
// one listens, 3 after it has stopped, 4 with nobody listening and 5 to a second listener.
TEST(PageBridge, ListeningGoesThroughTheEventPlugin) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto page = run_page("splashscreen", "app://localhost/splashscreen.html", true);
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["bridge"], "object");
  EXPECT_EQ(page["listened"], true);
  // The three calls are the first listen, its unlisten and the second listen.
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

// The refusal reaches the page as the host's own text. The harness then skips events 2 and 3 but
// still delivers event 4, which would show up in received if the callback had stayed attached.
TEST(PageBridge, ARefusedListenAttachesNothing) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto page = run_page("other", "app://localhost/index.html", false);
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["listened"], false);
  EXPECT_EQ(page["refusal"], "Command plugin:event|listen not allowed by ACL");
  EXPECT_TRUE(page["received"].empty());
}

// The host wraps each reply as {"ok": value} or {"err": value}. The bytes handed to the page are
// those of the value alone, without the wrapper, while an err value is thrown as it stands, be it
// text or an object.
TEST(PageBridge, AReplyAsBytesIsTheOkValuesTextAndARejectionIsThrownAsInvokeThrowsIt) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto out = run_harness(kReplyBytesHarness, host::loopback_bridge_script("main", "tok-1"), "");
  ASSERT_TRUE(out.is_object());
  // The accented letter and the check mark take two and three bytes in UTF-8, so the announced
  // length, counted in bytes, is larger than the number of characters.
  EXPECT_EQ(out["ok"], nlohmann::json({{"ok", R"({"status":"Success","text":"é ✓"})"}}));
  // This reply announces no length, so the bridge has to take the body without knowing its size
  // beforehand.
  EXPECT_EQ(out["unsized"], nlohmann::json({{"ok", "[1,2]"}}));
  EXPECT_EQ(out["empty"], nlohmann::json({{"ok", "null"}}));
  EXPECT_EQ(out["rejected"], nlohmann::json::parse(R"({"err":{"IoError":"No such file"}})"));
  // The body has 28 bytes and announces 4.
  EXPECT_EQ(out["longer"], nlohmann::json({{"err", "the reply is longer than its announced length"}}));
  // A status of 403 is reported by its number; the body, which is not JSON, plays no part in the
  // message.
  EXPECT_EQ(out["forbidden"], nlohmann::json({{"err", "bridge request failed: 403"}}));
  // Each call went over the binary path of its window, with the token and no bytes after the head.
  ASSERT_EQ(out["sent"].size(), 6u);
  for (const auto& sent : out["sent"]) {
    EXPECT_EQ(sent["url"], "/__brinewell/call");
    EXPECT_EQ(sent["token"], "tok-1");
    EXPECT_EQ(sent["call"]["args"], nlohmann::json::parse(R"({"file_paths":["/a"]})"));
    // The request body is one line of JSON, the head, ended by a newline. The rest is what follows
    // that newline.
    EXPECT_EQ(sent["rest"], "");
  }
}

TEST(PageBridge, AReplyInPartsIsTakenPartByPartWithOneAskedAheadAndLetGoOnCancel) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto out = run_harness(kReplyPartsHarness, host::loopback_bridge_script("main", "tok-1"), "");
  ASSERT_TRUE(out.is_object());
  EXPECT_EQ(out["size"], 32);
  EXPECT_EQ(out["parts"], nlohmann::json::parse(R"(["{\"st","atus","\":\"S","ucce","ss\",","\"n\":","[1,2",",3]}"])"));
  // The harness counts the requests sent, less the call itself and the parts taken so far. After
  // the first part that is 3 - 1 - 1 = 1, and after the eighth 10 - 1 - 8 = 1.
  EXPECT_EQ(out["askedAhead"], 1);  // the next part is on its way while one is read, no more
  EXPECT_TRUE(out["afterEnd"].is_null());
  // the call, eight parts and the empty end; nothing more once it ended
  EXPECT_EQ(out["sentAtEnd"], 10);
  EXPECT_EQ(out["sent"][0], nlohmann::json::parse(R"({"cmd":"whole","args":{"a":1},"parts":true})"));
  EXPECT_EQ(out["sent"][1], nlohmann::json::parse(R"({"part":"id-whole"})"));
  // The second reply is "0123456789": one part is read, then the rest is cancelled.
  EXPECT_EQ(out["first"], "0123");
  EXPECT_EQ(out["sent"].back(), nlohmann::json::parse(R"({"cmd":"rejected","args":{},"parts":true})"));
  // The drop stands right before the rejected call, so the page asked for no further part after
  // the cancel.
  EXPECT_EQ(out["sent"][out["sent"].size() - 2], nlohmann::json::parse(R"({"part":"id-whole","drop":true})"));
  // The first reply left the host with its empty last part, the second through the drop.
  EXPECT_EQ(out["keptAfterCancel"], 0);
  // The answer to this call holds an err instead of an id, so invokeReplyParts itself throws,
  // before any part is asked for.
  EXPECT_EQ(out["rejected"], nlohmann::json::parse(R"({"IoError":"No such file"})"));
}

}  // namespace
}  // namespace brinewell
