// The loopback transport: only requests to 127.0.0.1 on its port and from no other origin are
// answered; a page opens only with its own window's token, and calls and events carry that
// token in a header, which alone decides the window they act for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/core/reply_parts.hpp"
#include "host/loopback/access_check.hpp"
#include "host/loopback/loopback_server.hpp"

namespace brinewell::generated {
host::AssetTable fixture_assets();
}

namespace {

using namespace brinewell;
using namespace std::chrono_literals;

// One parsed answer. status stays 0 when the text is too short to hold a status line, so a dropped
// connection fails the status check of the test.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// Returns a connected socket, which the caller must close, or -1 when nothing accepts on the port.
int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // A plain read on this socket gives up after 5 s without data instead of blocking the test run.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads until `done(text)` holds, the peer closes, or 5 s pass.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
  std::string out;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + 5s;
  // The predicate is asked before each read, so text that already satisfies it is returned without
  // waiting for more.
  while (std::chrono::steady_clock::now() < end && !done(out)) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop see its time limit even when the peer sends
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Reply request(std::uint16_t port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers, const std::string& body = "", const std::string& host = "") {
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  std::string req = method + " " + target +
                    " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
                    "\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  // A POST states its length even for an empty body, so the server can tell where the request
  // ends.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // This predicate never holds: the answer is complete when the server closes, which "Connection:
  // close" asks for. Were the connection kept open, each request would take the full 5 s.
  std::string raw = read_until(fd, [](const std::string&) { return false; });
  close(fd);
  Reply r;
  // The first blank line ends the head. Without one, substr(0, npos) makes all the text the head,
  // and the body is empty.
  auto split = raw.find("\r\n\r\n");
  r.head = raw.substr(0, split);
  r.body = split == std::string::npos ? "" : raw.substr(split + 4);
  // "HTTP/1.1 " takes 9 characters, so the three digits of the code are at positions 9 to 11.
  if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
  return r;
}

// The connections on `port` that are kept open though their client closed them (CLOSE-WAIT).
std::size_t connections_left_open(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    // Only the server's ends match, since a client's end has this port in the remote column.
    if (from == local && state == "08") ++count;
  }
  return count;
}

// Starts a real server for each test, with the windows main and splashscreen and a handler for the
// commands reverse, big and echo. GoogleTest builds a new fixture object per test, so the tokens
// and the call count never carry over.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = std::make_shared<host::AppContext>();
    context->assets = generated::fixture_assets();
    host::WindowConfig main, splash;
    main.label = "main";
    main.url = "index.html";
    main.visible = false;
    splash.label = "splashscreen";
    splash.url = "splashscreen.html";
    context->windows = {main, splash};
    host::loopback::LoopbackOptions options;
    options.context = context;
    // Returning false tells the transport that the command does not exist, which the page sees as
    // "Command ... not found". The handler captures this, so the server must not call it once the
    // fixture is gone.
    options.handler = [this](host::InvokeRequest&& r) {
      if (r.command == "reverse") {
        // Bytes in, bytes out, over the binary path.
        const auto& in = r.args["data"].get_binary();
        std::string out(in.rbegin(), in.rend());
        if (r.resolver.takes_bytes())
          r.resolver.resolve_bytes(std::move(out));
        else
          r.resolver.reject("\"no binary path\"");
        return true;
      }
      // The two quotes count as well: the text is 102 bytes longer than two parts, so it is taken
      // in three.
      if (r.command == "big") {
        // A reply of more than two parts.
        r.resolver.resolve("\"" + std::string(host::kReplyPartBytes * 2 + 100, 'x') + "\"");
        return true;
      }
      if (r.command != "echo") return false;
      // Counted for echo only. Tests that expect a refusal use echo and check that the count is
      // still 0.
      ++calls_;
      // nlohmann::json keeps object keys sorted, so the dump has "args" before "window" whatever
      // the order here. The tests compare the reply as exact text and rely on this.
      r.resolver.resolve(nlohmann::json{{"window", r.access.window_label}, {"args", r.args}}.dump());
      return true;
    };
    auto started = host::loopback::LoopbackServer::start(std::move(options));
    // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown checks
    // server_ for null.
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
    port_ = server_->port();
    token_ = server_->token();
    for (const auto& w : server_->window_tokens()) tokens_[w.label] = w.token;
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  // The origin a browser would send for a page of this server.
  std::string self() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<host::loopback::LoopbackServer> server_;
  std::uint16_t port_ = 0;
  // The run's token. It opens the window list, but no page, call or event stream; those take the
  // token of a window.
  std::string token_;
  std::map<std::string, std::string> tokens_;  // window -> its token
  // Atomic because the handler runs on a thread of the server while the test thread waits for the
  // answer and reads the count.
  std::atomic<int> calls_{0};
};

TEST_F(Loopback, APageOpensOnlyWithItsOwnWindowsToken) {
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> headers;
    std::string host;
  };
  const std::string main = tokens_["main"], splash = tokens_["splashscreen"];
  // As long as a real token, so its length alone cannot be what gets it refused.
  const std::string wrong(main.size(), '0');
  const Case cases[] = {
      {"no token", "/", {}, ""},
      {"empty token", "/?token=", {}, ""},
      {"wrong token in the query", "/?token=" + wrong, {}, ""},
      {"a prefix of the token", "/?token=" + main.substr(0, 10), {}, ""},
      {"the token in a header", "/", {"X-Brinewell-Token: " + main}, ""},
      {"the token in a cookie", "/", {"Cookie: brinewell_token=" + main}, ""},
      {"the run's token", "/?token=" + token_, {}, ""},
      {"the splash window's token for the main page", "/?token=" + splash, {}, ""},
      {"the main window's token for the splash page", "/splashscreen.html?token=" + main, {}, ""},
      {"foreign origin", "/?token=" + main, {"Origin: http://attacker.example"}, ""},
      {"opaque origin", "/?token=" + main, {"Origin: null"}, ""},
      {"another port's origin", "/?token=" + main, {"Origin: http://127.0.0.1:1"}, ""},
      {"a name that resolves here", "/?token=" + main, {}, "localhost:" + std::to_string(port_)},
      {"a rebinding host name, asset", "/icon.svg", {}, "attacker.example"},
      {"the window list without the run's token", "/__brinewell/windows?token=" + main, {}, ""},
  };
  // Refusals carry no cookie either: browsers do not keep cookies apart by port, so one set here
  // would also go to other servers on 127.0.0.1.
  for (const auto& c : cases) {
    Reply r = request(port_, "GET", c.target, c.headers, "", c.host);
    EXPECT_EQ(r.status, 403) << c.name;
    EXPECT_EQ(r.head.find("Set-Cookie"), std::string::npos) << c.name;
  }
  // The same path answers 200 with the run's token, which shows that the last case above was
  // refused for its token and not for its path.
  EXPECT_EQ(request(port_, "GET", "/__brinewell/windows?token=" + token_, {}).status, 200);
}

TEST_F(Loopback, ThePageCarriesItsWindowsTokenAndCannotBeFramed) {
  // "/a/b/c" is no key of the fixture's table. It gets the main page, so the main window's token
  // is the one that opens it.
  Reply r = request(port_, "GET", "/a/b/c?token=" + tokens_["main"], {});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(r.head.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_NE(r.head.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(r.head.find("Set-Cookie"), std::string::npos);
  // The script stands first in the head, so it runs before the page's own scripts, which can then
  // rely on what it sets up.
  EXPECT_NE(r.body.find("<head><script>(function () {"), std::string::npos);
  EXPECT_NE(r.body.find("const token = \"" + tokens_["main"] + "\""), std::string::npos);
  // A page that held the other window's token could make calls in that window's name.
  EXPECT_EQ(r.body.find(tokens_["splashscreen"]), std::string::npos);
  Reply splash = request(port_, "GET", "/splashscreen?token=" + tokens_["splashscreen"], {});
  ASSERT_EQ(splash.status, 200);
  EXPECT_NE(splash.body.find("const label = \"splashscreen\""), std::string::npos);
  // Scripts and other assets are the public front end and need no token.
  Reply script = request(port_, "GET", "/assets/index-abc.js", {"Origin: " + self()});
  ASSERT_EQ(script.status, 200);
  EXPECT_NE(script.head.find("Content-Type: text/javascript"), std::string::npos);
}

TEST_F(Loopback, ACallActsForTheWindowWhoseTokenItCarries) {
  const std::string body = R"({"cmd":"echo","args":{"a":1}})";
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{},
        {"X-Brinewell-Token: nope"},
        {"X-Brinewell-Token: " + token_},
        {"Cookie: brinewell_token=" + tokens_["main"]},
        {"X-Brinewell-Token: " + tokens_["main"], "Origin: http://attacker.example"}}) {
    // In turn: no token, a wrong one, the run's token, the window's token sent as a cookie, and
    // the right header with a foreign origin.
    EXPECT_EQ(request(port_, "POST", "/__brinewell/invoke", headers, body).status, 403);
  }
  // A token in the query opens a page but does not authorize a call.
  EXPECT_EQ(request(port_, "POST", "/__brinewell/invoke?token=" + tokens_["main"], {}, body).status, 403);
  // The 403 alone would not show that the command did not run; the count does.
  EXPECT_EQ(calls_, 0);
  // The query cannot pick another window: the token decides.
  Reply splash = request(port_, "POST", "/__brinewell/invoke?window=main",
                         {"X-Brinewell-Token: " + tokens_["splashscreen"]}, body);
  EXPECT_EQ(splash.body, R"({"ok":{"args":{"a":1},"window":"splashscreen"}})");
}

// A call is judged by its head: without the window's token, or longer than a call may be, it is
// answered at once and its body is never read (the body here is never even sent).
TEST_F(Loopback, ACallIsRefusedFromItsHeadBeforeItsBodyIsRead) {
  const std::string auth = "X-Brinewell-Token: " + tokens_["main"];
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Content-Length: 1000000000"}, 403},
      {{"X-Brinewell-Token: nope", "Content-Length: 1000000000"}, 403},
      {{auth, "Origin: http://attacker.example", "Content-Length: 1000000000"}, 403},
      {{auth, "Content-Length: 2000000000"}, 413},
      {{auth, "Transfer-Encoding: chunked"}, 411},
  };
  // The order of the checks shows in the codes. A missing token or a foreign origin gives 403
  // whatever the length, and only a call that passes both is judged by size: 413 when too long,
  // 411 when chunked, as it then states no length.
  for (const auto& c : cases) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    std::string head = "POST /__brinewell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    for (const auto& h : c.headers) head += h + "\r\n";
    // Only seven bytes of body follow the head, so a server that waited for the announced length
    // would not answer before read_until gives up.
    head += "\r\n{\"cmd\":";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    const auto started = std::chrono::steady_clock::now();
    // Stops at the end of the answer's head, so the time measured does not depend on when the
    // server closes the connection.
    std::string raw = read_until(fd, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    close(fd);
    // Must come before the status is parsed: on an empty answer substr(9, 3) would throw.
    ASSERT_GT(raw.size(), 12u) << c.headers.back();
    EXPECT_EQ(std::stoi(raw.substr(9, 3)), c.status) << c.headers.back();
    // Well below the 5 s limit of read_until, so an answer that comes only after some longer wait
    // fails too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(Loopback, CallsAndEventsWithTheToken) {
  const std::string auth = "X-Brinewell-Token: " + tokens_["main"];
  Reply ok = request(port_, "POST", "/__brinewell/invoke", {auth}, R"({"cmd":"echo","args":{"b":2,"a":1}})");
  EXPECT_EQ(ok.body, R"({"ok":{"args":{"a":1,"b":2},"window":"main"}})");
  Reply missing = request(port_, "POST", "/__brinewell/invoke", {auth}, R"({"cmd":"handle_ctd_dat"})");
  EXPECT_EQ(missing.body, R"({"err":"Command handle_ctd_dat not found"})");
  Reply plugin = request(port_, "POST", "/__brinewell/invoke", {auth}, R"({"cmd":"plugin:window|close"})");
  // The handler would return false for this command and give "not found". The ACL message shows
  // that the call was stopped on other grounds.
  EXPECT_EQ(plugin.body, R"({"err":"Command plugin:window|close not allowed by ACL"})");
  Reply bad = request(port_, "POST", "/__brinewell/invoke", {auth}, "not json");
  EXPECT_EQ(bad.body, R"({"err":"a call must name its command"})");

  int fd = connect_to(port_);
  ASSERT_GE(fd, 0);
  // The event stream refuses the run's token too; it has to be that of a window.
  EXPECT_EQ(request(port_, "GET", "/__brinewell/events?token=" + token_, {}).status, 403);
  std::string req = "GET /__brinewell/events?token=" + tokens_["splashscreen"] +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // A line with only a colon is an empty comment in an event stream. The test waits for it before
  // it emits, since an event sent before the stream is open could be missed.
  std::string opened = read_until(fd, [](const std::string& s) { return s.find(":\n\n") != std::string::npos; });
  ASSERT_NE(opened.find("text/event-stream"), std::string::npos) << opened;
  // Emitted before the other two on purpose: if it leaked to the splash stream, it would be in the
  // text read by the time the last event arrives.
  ASSERT_TRUE(server_->app()->emit_to("main", "progress", R"({"only":"main"})"));
  ASSERT_TRUE(server_->app()->emit("progress", R"({"progress_percentage":10})"));
  ASSERT_TRUE(server_->app()->emit("progress", R"({"progress_percentage":20})"));
  const std::string second = R"(data: {"event":"progress","payload":{"progress_percentage":20}})";
  // Waits for the later of the two broadcast events, so both are in the text and their order can
  // be compared.
  std::string got = read_until(fd, [&](const std::string& s) { return s.find(second) != std::string::npos; });
  close(fd);
  auto first_at = got.find(R"(data: {"event":"progress","payload":{"progress_percentage":10}})");
  ASSERT_NE(first_at, std::string::npos) << got;
  EXPECT_LT(first_at, got.find(second));
  EXPECT_EQ(got.find("only"), std::string::npos) << "the splash stream got the main window's event";
}

TEST_F(Loopback, BytesTravelAsBytesOnTheBinaryPath) {
  const std::string auth = "X-Brinewell-Token: " + tokens_["main"];
  std::string bytes;
  // All 256 byte values, so NUL, CR and LF travel too. The newline among them must not be taken
  // for the one that ends the head of the call.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The body is one line of JSON, a newline, then raw bytes. "bytes" names the argument the raw
  // bytes fill, here "data", whose null only holds the place.
  Reply r = request(port_, "POST", "/__brinewell/call", {auth},
                    R"({"cmd":"reverse","args":{"data":null},"bytes":"data"})"
                    "\n" +
                        bytes);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_EQ(r.body, std::string(bytes.rbegin(), bytes.rend()));
  EXPECT_EQ(request(port_, "POST", "/__brinewell/call", {},
                    R"({"cmd":"reverse"})"
                    "\n")
                .status,
            403);
  Reply bad = request(port_, "POST", "/__brinewell/call", {auth}, "no head");
  EXPECT_EQ(bad.body, R"({"err":"a call must name its command"})");
}

// A call whose arguments nest 200,000 levels deep, on either path, is refused with its reason and
// the transport answers the next call.
TEST_F(Loopback, ADeeplyNestedCallIsRefusedAndTheServerLives) {
  const std::string auth = "X-Brinewell-Token: " + tokens_["main"];
  // The brackets balance, so the text is valid JSON and only its depth can be the reason for the
  // refusal.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const std::string refused = R"({"err":"a call must not nest more than 512 levels deep"})";
  for (const char* path : {"/__brinewell/invoke", "/__brinewell/call"}) {
    // The newline ends the head line on the call path and is mere whitespace after the JSON on the
    // invoke path, so one body serves both.
    Reply r = request(port_, "POST", path, {auth}, R"({"cmd":"echo","args":{"a":)" + deep + "}}\n");
    EXPECT_EQ(r.body, refused) << path;
  }
  // An ordinary call afterwards shows that the deep one did not take the server down, for instance
  // by exhausting its stack.
  Reply ok = request(port_, "POST", "/__brinewell/invoke", {auth}, R"({"cmd":"echo","args":{"a":1}})");
  EXPECT_EQ(ok.body, R"({"ok":{"args":{"a":1},"window":"main"}})");
}

// A reply taken in parts: the call is answered with the reply's id and size, each part request
// with the next bytes, and the end with nothing; only the calling window may take them.
TEST_F(Loopback, AReplyIsTakenInPartsByTheWindowThatCalled) {
  const std::string auth = "X-Brinewell-Token: " + tokens_["main"];
  const std::string other = "X-Brinewell-Token: " + tokens_["splashscreen"];
  // Must stay the same text as the handler's reply to "big".
  const std::string expected = "\"" + std::string(host::kReplyPartBytes * 2 + 100, 'x') + "\"";
  Reply first = request(port_, "POST", "/__brinewell/call", {auth},
                        R"({"cmd":"big","args":null,"parts":true})"
                        "\n");
  ASSERT_EQ(first.status, 200);
  const auto head = nlohmann::json::parse(first.body);
  ASSERT_TRUE(head["parts"].is_string()) << first.body;
  // The size counts the bytes of the JSON text, quotes included, not the characters of the string
  // in it.
  EXPECT_EQ(head["size"], expected.size());
  const std::string ask = nlohmann::json({{"part", head["parts"]}}).dump() + "\n";
  const std::string refused = R"({"err":"no reply waits under this id"})";
  // The other window gets the same answer as for an unknown id, so it does not learn that the
  // reply exists. The comparison with the expected text further down shows that this attempt took
  // no bytes from it.
  EXPECT_EQ(request(port_, "POST", "/__brinewell/call", {other}, ask).body, refused);

  std::string got;
  std::vector<std::size_t> sizes;
  for (;;) {
    Reply part = request(port_, "POST", "/__brinewell/call", {auth}, ask);
    ASSERT_EQ(part.status, 200);
    ASSERT_NE(part.head.find("Content-Type: application/octet-stream"), std::string::npos);
    if (part.body.empty()) break;
    sizes.push_back(part.body.size());
    got += part.body;
    // Three parts hold the whole reply. Without this bound the loop would go on for as long as the
    // server never sent the empty part that ends it.
    ASSERT_LE(sizes.size(), 3u);
  }
  // The last part is the remainder: 100 letters and two quotes.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{host::kReplyPartBytes, host::kReplyPartBytes, 102}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
  EXPECT_TRUE(got == expected);
  // The empty part also ended the reply, so its id is now unknown even to the window that called.
  EXPECT_EQ(request(port_, "POST", "/__brinewell/call", {auth}, ask).body, refused);

  // A failed call answers as any call; a reply let go is gone.
  EXPECT_EQ(request(port_, "POST", "/__brinewell/call", {auth},
                    R"({"cmd":"nothing","parts":true})"
                    "\n")
                .body,
            R"({"err":"Command nothing not found"})");
  // A reply far smaller than one part is kept under an id too, because the call asked for parts.
  const auto again = nlohmann::json::parse(request(port_, "POST", "/__brinewell/call", {auth},
                                                   R"({"cmd":"echo","args":{"a":1},"parts":true})"
                                                   "\n")
                                               .body);
  const std::string drop = nlohmann::json({{"part", again["parts"]}, {"drop", true}}).dump();
  EXPECT_EQ(request(port_, "POST", "/__brinewell/call", {auth}, drop).body, R"({"ok":null})");
  EXPECT_EQ(request(port_, "POST", "/__brinewell/call", {auth}, nlohmann::json({{"part", again["parts"]}}).dump()).body,
            refused);
}

TEST_F(Loopback, AKeptAliveConnectionItsClientClosedIsClosedToo) {
  // Each round leaves one connection that the client closed while the server was still keeping it
  // for another request.
  for (int i = 0; i < 5; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // No "Connection: close": the client would keep the connection for its next request.
    const std::string req = "GET /splash.css HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    // The connection stays open, so its end cannot mark the end of the answer; the stated length
    // must. With the blank line at 100 and "Content-Length: 20" before it, the answer is complete
    // at 124 characters. The 16 skips the header's name, colon and space.
    const std::string raw = read_until(fd, [](const std::string& text) {
      const auto split = text.find("\r\n\r\n");
      const auto length = text.find("Content-Length: ");
      return split != std::string::npos && length != std::string::npos && length < split &&
             text.size() - split - 4 >= std::stoul(text.substr(length + 16));
    });
    EXPECT_EQ(raw.substr(0, 15), "HTTP/1.1 200 OK");
    close(fd);
  }
  // The server learns of the close only after the client has done it, so the count is polled until
  // it falls to zero or 10 s pass.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (connections_left_open(port_) > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(connections_left_open(port_), 0u);
}

TEST_F(Loopback, EachRunAndWindowHasItsOwnToken) {
  // 64 hexadecimal digits stand for 32 bytes.
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token_, host::loopback::new_token());
  // Checked before the lookups below, because operator[] would add an empty entry for a missing
  // label and change the size.
  ASSERT_EQ(tokens_.size(), 2u);
  EXPECT_NE(tokens_["main"], tokens_["splashscreen"]);
  EXPECT_NE(tokens_["main"], token_);
}

}  // namespace
