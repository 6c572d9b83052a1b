// create_chatbot_session end to end against a local HTTPS server whose certificate authority the
// test hands to the client.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "src/chat/create_chatbot_session.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell::chat {
namespace {

using testing::http_response;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::HttpTestServer;

// The success test searches the printed output for both values, so they must stay long enough that
// a match there cannot be chance.
const std::string bot_id = "0123456789abcdef0123456789abcdef";
const std::string api_key = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The certificates and the authority's file are shared by the whole suite, while each test gets
// its own app and captured output. A test usually starts a server with serve(), points the command
// at it with settings_for() and calls run(), then examines the reply, the server's requests, the
// printed text and the app's windows.
class ChatCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy taken from the environment could draw the requests away from the local server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    certificates_ = new testing::TestCertificates(testing::make_test_certificates());
    ca_folder_ = new testing::TempFolder("brinewell-chat-ca-");
    ca_file_ = new std::filesystem::path(*ca_folder_ / "ca.pem");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first test reads it.
    std::ofstream(*ca_file_) << certificates_->ca_pem;
  }
  static void TearDownTestSuite() {
    delete ca_file_;
    delete ca_folder_;
    delete certificates_;
  }

  std::unique_ptr<HttpTestServer> serve(testing::HttpHandler handler) {
    return std::make_unique<HttpTestServer>(std::move(handler), certificates_->server);
  }
  ChatSettings settings_for(const HttpTestServer& server) const {
    return {server.base_url(), bot_id, ca_file_->string()};
  }
  // The expected bodies depend on these defaults: the name sent to the service is the part of the
  // email before the @, and u1 and o7 appear as the user and organisation identifiers.
  static ChatSessionArgs args(std::string key = api_key, std::string email = "ana@x.org") {
    return {std::move(key), std::move(email), "u1", "o7"};
  }

  // Runs the command and keeps what it printed.
  Result<std::string> run(const ChatSettings& settings, const ChatSessionArgs& a) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // This waits until the command has ended, so the capture covers all it prints. Capturing is
    // process-wide and GoogleTest allows one capture per stream at a time, so run() must not be
    // called from two threads at once or inside another capture.
    auto r = host::wait_for(create_chatbot_session(app_, a, settings));
    err_ = ::testing::internal::GetCapturedStderr();
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }

  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // After the loop, start is just past the last line feed. For "a\nb\n" it goes 0, 2, 4 and
    // equals the size; for "a\nb" it stops at 2 while the size is 3, which the check below
    // reports. Empty output gives no lines and passes.
    for (std::size_t nl; (nl = out_.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(out_.substr(start, nl - start));
    EXPECT_EQ(start, out_.size()) << "every line ends with a line feed";
    return lines;
  }

  // The app is kept between several runs in one test. A chat window left open by one run makes the
  // next merely focus it, so tests that loop over successful calls close the window after each.
  std::shared_ptr<host::HeadlessApp> app_ = testing::app_with_start_windows();
  std::string out_, err_;
  static inline testing::TestCertificates* certificates_ = nullptr;
  static inline testing::TempFolder* ca_folder_ = nullptr;
  static inline std::filesystem::path* ca_file_ = nullptr;
};

auto reply_with(std::string response) {
  // The handler owns a copy of the response and sends it as raw bytes whatever the request was, so
  // malformed and cut-off replies can be given too.
  return [response](const HttpRequest&, HttpConnection& c) { c.send(response); };
}

std::string session_reply(std::string_view url) {
  // The address goes into the JSON unescaped. Escapes such as \t in a raw string are therefore
  // decoded by the client's parser, and a bare quote would break the record.
  return http_response(200, "OK", R"({"id":7,"url":")" + std::string(url) + R"("})",
                       {{"Content-Type", "application/json"}});
}

// The name must be given in lower case, since only the received names are lowered. An absent
// header yields the header count, which is greater than any real index, so an order check alone
// does not prove that the later header was sent.
std::size_t header_index(const HttpRequest& r, std::string_view name) {
  for (std::size_t i = 0; i < r.headers.size(); ++i) {
    std::string n = r.headers[i].first;
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (n == name) return i;
  }
  return r.headers.size();
}

TEST_F(ChatCommand, SuccessOpensTheCentredChatWindowOnTheReturnedAddress) {
  auto server = serve(reply_with(session_reply("https://chat.example/s/abc?t=1")));
  auto r = run(settings_for(*server), args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Success");

  ASSERT_EQ(server->requests().size(), 1u);
  const HttpRequest req = server->requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/chatbot/v2/session");
  EXPECT_EQ(req.header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(req.header("accept-language"), "en");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer " + api_key);
  // The order on the wire is checked here; the value checks above already prove that these headers
  // are present.
  EXPECT_LT(header_index(req, "accept"), header_index(req, "accept-language"));
  EXPECT_LT(header_index(req, "accept-language"), header_index(req, "content-type"));
  EXPECT_LT(header_index(req, "content-type"), header_index(req, "authorization"));
  for (const char* absent : {"user-agent", "accept-encoding", "cookie", "expect"}) EXPECT_FALSE(req.has_header(absent));
  // These are counted rather than looked up, because a header sent twice could still pass a check
  // of its value.
  for (std::string_view once : {"accept", "content-type", "authorization"}) {
    int seen = 0;
    for (const auto& [n, v] : req.headers) seen += ::strcasecmp(n.c_str(), std::string(once).c_str()) == 0;
    EXPECT_EQ(seen, 1) << once;
  }
  // The body is compared as text, so the order of the keys counts as well. The single quotes
  // around the two identifiers are part of the values sent.
  EXPECT_EQ(req.body, R"({"chatbotid":")" + bot_id +
                          R"(","email":"ana@x.org","name":"ana","properties":{"orgId":"'o7'","userId":"'u1'"}})");

  auto lines = out_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      R"({"chatbotid":"********","email":"ana@x.org","name":"ana","properties":{"orgId":"'o7'","userId":"'u1'"}})");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the line lists the reply's headers and is left open.
  EXPECT_EQ(lines[1].rfind(
                "Response { url: \"" + server->base_url() + "/api/chatbot/v2/session\", status: 200, headers: {", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find(R"("content-type": "application/json")"), std::string::npos);
  EXPECT_EQ(out_.find(api_key), std::string::npos) << "the key is never printed";
  EXPECT_EQ(out_.find(bot_id), std::string::npos) << "the identifier is masked";
  EXPECT_EQ(err_, "");

  auto requests = app_->requests();
  ASSERT_GE(requests.size(), 2u);
  // The window has to be created before it is centred, and centring must be the last request. The
  // size check above keeps this index in range.
  EXPECT_EQ(requests[requests.size() - 2], "create brinewell_chat");
  EXPECT_EQ(requests.back(), "center brinewell_chat");
  auto window = app_->window("brinewell_chat");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->options.external);
  EXPECT_EQ(window->options.url, "https://chat.example/s/abc?t=1");
  EXPECT_EQ(window->options.title, "Brinewell Chat");
  EXPECT_EQ(window->options.width, 800);
  EXPECT_EQ(window->options.height, 800);
  EXPECT_TRUE(window->options.focused);
  EXPECT_TRUE(window->visible);
}

TEST_F(ChatCommand, SecondCallThroughTheDispatcherOnlyFocusesTheWindow) {
  auto server = serve(reply_with(session_reply("https://chat.example/s/1")));
  // This run opens the window that the second call must find.
  ASSERT_TRUE(run(settings_for(*server), args()));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A malformed address and no chat service at all: neither is looked at.
  auto reply = testing::call(app_, "create_chatbot_session",
                             {{"api_key", "bad\nkey"}, {"email", "@"}, {"user_id", ""}, {"org_id", ""}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.raw, R"("Window already exists; focused instead.")");
  // The count still stands at the one request of the first run, so the second call did not reach
  // the service.
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(app_->requests().back(), "focus brinewell_chat");
}

TEST_F(ChatCommand, ClosedWindowCountsAsAbsent) {
  auto server = serve(reply_with(session_reply("https://chat.example/s/1")));
  ASSERT_TRUE(run(settings_for(*server), args()));
  ASSERT_TRUE(app_->close_window("brinewell_chat"));
  auto r = run(settings_for(*server), args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Success");
  // A second request proves that the whole exchange ran again instead of a focus on the closed
  // window.
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(ChatCommand, MissingArgumentIsRejectedByTheBridge) {
  // The email is present but is a number, and both identifiers are absent; the rejection has to
  // name the email.
  auto reply = testing::call(app_, "create_chatbot_session", {{"api_key", "k"}, {"email", 5}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("email"), std::string::npos);
}

TEST_F(ChatCommand, FailureStatusGivesTheApiErrorWithTheServiceText) {
  struct Case {
    std::string response, error;
  };
  // The reason phrase is derived from the status code, not from the server's own words: 401 sent
  // with "Nope" reads Unauthorized. The body is kept as sent, down to a trailing blank, apart from
  // being converted from its charset to UTF-8. In the last case 50 bytes are declared but only 9
  // arrive, and the message ends with no body text at all.
  const Case cases[] = {
      {http_response(401, "Nope", "invalid key"), "API error 401 Unauthorized: invalid key"},
      {http_response(500, "Oops", R"({"error":"x"} )"), R"(API error 500 Internal Server Error: {"error":"x"} )"},
      {http_response(404, "Not Found", ""), "API error 404 Not Found: "},
      {http_response(418, "Short and stout", "t"), "API error 418 I'm a teapot: t"},
      // A 1xx head that ends the exchange is its answer.
      {http_response(199, "Odd", "early"), "API error 199 <unknown status code>: early"},
      {http_response(103, "Early Hints", "hints"), "API error 103 <unknown status code>: hints"},
      {http_response(300, "Choices", "c"), "API error 300 Multiple Choices: c"},
      {http_response(302, "Found", "no location"), "API error 302 Found: no location"},
      {http_response(503, "x", "caf\xE9", {{"Content-Type", "text/plain; charset=windows-1252"}}),
       "API error 503 Service Unavailable: caf\xC3\xA9"},
      {"HTTP/1.1 502 Bad\r\nContent-Length: 50\r\n\r\ncut short", "API error 502 Bad Gateway: "},
  };
  for (const auto& c : cases) {
    auto server = serve(reply_with(c.response));
    auto r = run(settings_for(*server), args());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(out_lines().size(), 2u) << "body line and response line";
    // No window may remain, also because the next case would then focus it instead of sending a
    // request.
    EXPECT_FALSE(app_->has_window("brinewell_chat"));
  }
}

// A service that answers with a 1xx head declaring its body and then keeps the connection open:
// the answer ends with the declared bytes, not when the service lets go.
TEST_F(ChatCommand, AnUnknownInterimStatusKeptOpenEndsWithItsDeclaredBody) {
  struct Case {
    std::string response, error;
  };
  // All three replies declare their length. In the last one, the bytes after the five declared
  // ones must not appear in the message.
  const Case cases[] = {
      {http_response(199, "Odd", "early"), "API error 199 <unknown status code>: early"},
      {http_response(199, "Odd", ""), "API error 199 <unknown status code>: "},
      {http_response(199, "Odd", "early") + "and more", "API error 199 <unknown status code>: early"},
  };
  for (const auto& c : cases) {
    auto server = serve([response = c.response](const HttpRequest&, HttpConnection& connection) {
      // The pause is longer than the 20 seconds the test waits, so a client that reads until the
      // connection closes is caught.
      if (connection.send(response)) connection.pause(std::chrono::seconds(60));
    });
    // The call runs on a thread of its own so that the test can limit the wait. The async policy
    // is required, as a deferred task would not start until get(). Whether the call ended is
    // recorded before the server stops, because stopping also releases a call that hangs.
    auto running = std::async(std::launch::async, [&] { return run(settings_for(*server), args()); });
    const bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    server->stop();  // lets a call that still waits end
    auto r = running.get();
    EXPECT_TRUE(ended) << "the call waited for the connection to close";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(ChatCommand, SuccessStatusWithoutARecordGivesTheJsonParseError) {
  // An HTML page, a record without url, an empty body and a url that is a number all come with a
  // success status, so each ends as a parse error and not as an API error.
  const std::string responses[] = {
      http_response(200, "OK", "<html>hi</html>", {{"Content-Type", "text/html"}}),
      http_response(200, "OK", R"({"uri":"https://chat.example/"})"),
      http_response(204, "No Content", ""),
      http_response(299, "Fine", R"({"url":1})"),
  };
  for (const auto& response : responses) {
    auto server = serve(reply_with(response));
    auto r = run(settings_for(*server), args());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "JSON parse error: error decoding response body");
    EXPECT_FALSE(app_->has_window("brinewell_chat"));
  }
  // Here the body itself breaks off, with 80 bytes declared and fewer sent. Unlike a complete body
  // that does not parse, this error also names the request's address.
  auto server = serve(reply_with("HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"url\":\"https://c"));
  auto r = run(settings_for(*server), args());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON parse error: error decoding response body for url (" + server->base_url() +
                           "/api/chatbot/v2/session)");
}

// A service whose reply body never ends: the command stops reading at the cap instead of
// holding it all, whatever the status.
TEST_F(ChatCommand, AReplyBodyThatNeverEndsIsCutOffAtTheCap) {
  struct Case {
    std::string head, error_start;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n",
       "JSON parse error: the response body is longer than 1048576 bytes for url ("},
      {"HTTP/1.1 500 Oops\r\nContent-Type: text/plain\r\n\r\n", "API error 500 Internal Server Error: "},
  };
  for (const auto& c : cases) {
    // The handler adds to this count on the server's side while the test runs, hence the atomic.
    std::atomic<std::size_t> sent = 0;
    auto server = serve([&](const HttpRequest&, HttpConnection& conn) {
      if (!conn.send(c.head)) return;
      const std::string part(64 * 1024, '[');
      // Far beyond the cap; the test's own bound on a client that would read for ever.
      while (sent < (std::size_t{256} << 20) && conn.send(part)) sent += part.size();
    });
    auto r = run(settings_for(*server), args());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error().substr(0, 200);
    // For status 500 the body normally becomes part of the message, so this bound shows that the
    // megabyte read up to the cap is not copied into it.
    EXPECT_LT(r.error().size(), 200u);
    server->stop();
    // The count is what the server managed to send, which includes bytes still in socket buffers.
    // The bound of 64 MiB therefore lies well above the 1 MiB cap, yet far below the 256 MiB at
    // which the handler gives up.
    EXPECT_LT(sent.load(), std::size_t{64} << 20) << "the client stopped reading near the cap";
  }
}

TEST_F(ChatCommand, StatusInThe2xxRangeWithARecordSucceeds) {
  // A JSON array with the address as its one element is accepted as a record, just like an object
  // with a url key.
  auto server = serve(reply_with(http_response(299, "Fine", R"(["https://chat.example/a"])")));
  auto r = run(settings_for(*server), args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(app_->window("brinewell_chat")->options.url, "https://chat.example/a");
}

TEST_F(ChatCommand, NoServerGivesTheNetworkErrorWithTheAddress) {
  std::uint16_t port;
  {
    // The server exists only to obtain a port number. It is gone at the end of this block, so the
    // request below finds nothing listening there.
    auto server = serve(reply_with(""));
    port = server->port();
  }
  ChatSettings s{"https://localhost:" + std::to_string(port), bot_id, ca_file_->string()};
  auto r = run(s, args());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Network error: error sending request for url (https://localhost:" + std::to_string(port) +
                           "/api/chatbot/v2/session)");
  EXPECT_EQ(out_lines().size(), 1u) << "only the body line";
}

TEST_F(ChatCommand, UntrustedCertificateIsASendError) {
  auto server = serve(reply_with(session_reply("https://chat.example/")));
  ChatSettings s = settings_for(*server);
  s.ca_file.clear();  // the system's trust store does not know the test authority
  auto r = run(s, args());
  ASSERT_FALSE(r);
  // A failed certificate check reads the same as an unreachable server, because in both cases no
  // request was answered. The text gives no certificate detail.
  EXPECT_EQ(r.error(),
            "Network error: error sending request for url (" + server->base_url() + "/api/chatbot/v2/session)");
}

TEST_F(ChatCommand, RefusedHeaderBytesFailBeforeAnyTraffic) {
  // The keys hold a line feed, a carriage return, a NUL, an escape and a delete character. The
  // explicit length keeps the NUL inside its string, and the split literal stops the letter b from
  // being read as another digit of the hexadecimal escape.
  const std::vector<std::string> keys = {api_key + "\n", "a\rb", std::string("a\0b", 3),
                                         "a\x1b"
                                         "b",
                                         "a\x7f"};
  for (const std::string& key : keys) {
    auto server = serve(reply_with(session_reply("https://chat.example/")));
    auto r = run(settings_for(*server), args(key));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Network error: builder error");
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(out_lines().size(), 1u) << "the body line is printed first, no response line";
  }
}

TEST_F(ChatCommand, UnusualKeysAreSentUnchanged) {
  // A tab is the one control character that passes, along with outer blanks, bytes beyond ASCII
  // and an empty key. The header is compared whole, so the blanks must arrive untrimmed.
  for (std::string key : {std::string("a\tb"), std::string(" k\xC3\xA9 "), std::string()}) {
    auto server = serve(reply_with(session_reply("https://chat.example/")));
    auto r = run(settings_for(*server), args(key));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("authorization"), "Bearer " + key);
    ASSERT_TRUE(app_->close_window("brinewell_chat"));
  }
}

// A server that redirects `count` times along /r1, /r2, ... with `status`, then replies with a record.
auto redirecting(int count, int status, std::string location_base = "") {
  return [=](const HttpRequest& req, HttpConnection& c) {
    // The session path is step 0, and for /r3 the number after the first two characters gives step
    // 3. With a count of 9, /r9 is answered with the record; with a count of 10, it redirects once
    // more to /r10.
    int step = req.target == "/api/chatbot/v2/session" ? 0 : std::atoi(req.target.c_str() + 2);
    if (step < count)
      c.send(
          http_response(status, "Redirect", "moved", {{"Location", location_base + "/r" + std::to_string(step + 1)}}));
    else
      c.send(session_reply("https://chat.example/s/1"));
  };
}

TEST_F(ChatCommand, NineRedirectsAreFollowedTheTenthFails) {
  auto nine = serve(redirecting(9, 307));
  auto ok = run(settings_for(*nine), args());
  ASSERT_TRUE(ok) << ok.error();
  // Ten requests are the original one and nine followed redirects.
  EXPECT_EQ(nine->requests().size(), 10u);
  ASSERT_TRUE(app_->close_window("brinewell_chat"));

  auto ten = serve(redirecting(10, 302));
  auto r = run(settings_for(*ten), args());
  ASSERT_FALSE(r);
  // The error names /r9, the address that sent the tenth redirect, and not /r10, which is never
  // requested. That is why the count below is again ten.
  EXPECT_EQ(r.error(), "Network error: error following redirect for url (" + ten->base_url() + "/r9)");
  EXPECT_EQ(ten->requests().size(), 10u);
  EXPECT_EQ(out_lines().size(), 1u);
  EXPECT_FALSE(app_->has_window("brinewell_chat"));
}

TEST_F(ChatCommand, SeeOtherTurnsThePostIntoAGetWithoutBodyTemporaryKeepsIt) {
  struct Case {
    int status;
    std::string method;
    bool body;
  };
  // For 301, 302 and 303 the second request is a GET without the body and the headers that
  // describe it. For 307 and 308 the method and the body are repeated unchanged.
  for (const Case& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    auto server = serve(redirecting(1, c.status));
    auto r = run(settings_for(*server), args());
    ASSERT_TRUE(r) << c.status << ": " << r.error();
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/r1");
    EXPECT_EQ(reqs[1].method, c.method) << c.status;
    EXPECT_EQ(reqs[1].body, c.body ? reqs[0].body : "") << c.status;
    EXPECT_EQ(reqs[1].has_header("content-type"), c.body) << c.status;
    EXPECT_EQ(reqs[1].has_header("content-length"), c.body) << c.status;
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer " + api_key) << "same host and port keep it";
    EXPECT_EQ(reqs[1].header("accept"), "application/json, text/plain, */*");
    ASSERT_TRUE(app_->close_window("brinewell_chat"));
  }
}

TEST_F(ChatCommand, RedirectToAnotherPortLeavesAuthorizationOut) {
  auto target = serve(reply_with(session_reply("https://chat.example/s/2")));
  // An absolute Location leads to the second server, which has the same host name but another
  // port. Status 307 is used so that the body has to travel along even though the authorization
  // does not.
  auto origin = serve(redirecting(1, 307, target->base_url()));
  auto r = run(settings_for(*origin), args());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(target->requests().size(), 1u);
  EXPECT_FALSE(target->requests()[0].has_header("authorization"));
  EXPECT_EQ(target->requests()[0].body, origin->requests()[0].body);
  // The printed response line carries the final address, not the one first requested.
  EXPECT_NE(out_.find("Response { url: \"" + target->base_url() + "/r1\""), std::string::npos);
}

TEST_F(ChatCommand, RedirectFromHttpsToHttpIsRefusedWithNothingSentInPlainText) {
  // Without certificates this server speaks plain HTTP.
  HttpTestServer plain(reply_with(session_reply("https://chat.example/s/3")));
  for (int status : {302, 307, 308}) {
    auto origin = serve(redirecting(1, status, plain.base_url()));
    auto r = run(settings_for(*origin), args());
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(),
              "Network error: error following redirect for url (" + origin->base_url() + "/api/chatbot/v2/session)");
    EXPECT_FALSE(app_->has_window("brinewell_chat"));
  }
  // Connections are counted instead of requests, so even one opened without sending anything would
  // fail the test.
  EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(ChatCommand, SkippedValuesMayHoldBytesThatAreNotUtf8) {
  // The byte that is not UTF-8 stands in a field the command has no use for; the url itself is
  // plain ASCII.
  auto server = serve(reply_with(http_response(200, "OK", "{\"x\":\"\xE9\",\"url\":\"https://a.test/\"}")));
  auto r = run(settings_for(*server), args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(app_->window("brinewell_chat")->options.url, "https://a.test/");
}

// A chat entry point like the real one, on the test's chat service.
host::Detached answer_chat(host::InvokeRequest request, ChatSettings settings) {
  // The request and the settings are parameters taken by value, so they live in the coroutine's
  // frame across the wait. The arguments must be well formed, since value() is called without a
  // check.
  auto a = take_chat_session_args(request.command, request.args);
  reply_text(request.resolver, co_await create_chatbot_session(request.app, std::move(a).value(), std::move(settings)));
}

TEST_F(ChatCommand, CallsWaitingOnASilentServiceHoldNoWorker) {
  auto app = testing::app_with_start_windows({}, 2);
  // The service stays silent for longer than all the waits of this test together, so no chat call
  // can end by itself.
  auto server = serve([](const HttpRequest&, HttpConnection& c) { c.pause(std::chrono::minutes(5)); });
  const ChatSettings s = settings_for(*server);
  // Only the chat command is replaced, to reach the test's server; the other two use their real
  // entry points.
  const CommandTable table = {
      {"create_chatbot_session", [s](host::InvokeRequest r) { answer_chat(std::move(r), s); }},
      {"close_splashscreen", invoke_close_splashscreen},
      {"handle_ctd_data", invoke_handle_ctd_data},
  };
  const nlohmann::json chat_args = {{"api_key", api_key}, {"email", "ana@x.org"}, {"user_id", "u"}, {"org_id", "o"}};
  ::testing::internal::CaptureStdout();
  std::vector<std::future<testing::Reply>> chats;
  // There are more calls than the two workers, so calls that blocked their worker would keep the
  // later requests from being sent.
  for (int i = 0; i < 9; ++i) chats.push_back(testing::start_call(app, "create_chatbot_session", chat_args, table));
  // This polls for up to 500 times 20 ms, or 10 seconds, and goes on as soon as all the requests
  // have arrived.
  for (int i = 0; i < 500 && server->requests().size() < 9; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server->requests().size(), 9u) << "all nine requests are in flight";

  // Nine calls wait on two workers, and other commands still answer at once.
  auto closed = testing::start_call(app, "close_splashscreen", nullptr, table);
  auto processed = testing::start_call(app, "handle_ctd_data",
                                       {{"sample_id", "s"},
                                        {"org_id", "o"},
                                        {"user_id", "u"},
                                        {"raw_data_id", "r"},
                                        {"processed_data_id", "p"},
                                        {"file_paths", nlohmann::json::array()}},
                                       table);
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(processed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(closed.get().ok);
  EXPECT_EQ(processed.get().value, "NoFiles");
  // A wait of zero only asks for the state. All nine calls must still be pending, which shows that
  // the two answers above came during their wait.
  for (auto& chat : chats) EXPECT_EQ(chat.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // When the service goes, every waiting call ends with its own reply.
  server->stop();
  for (auto& chat : chats) {
    ASSERT_EQ(chat.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reply = chat.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("Network error: error sending request for url (", 0), 0u)
        << reply.raw;
  }
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(ChatCommand, RedirectToAnotherSchemeIsRefused) {
  // The refusal reads like the one for a redirect from HTTPS to HTTP and names the address that
  // sent the redirect, not its target.
  auto server = serve(reply_with(http_response(302, "Found", "", {{"Location", "file:///etc/passwd"}})));
  auto r = run(settings_for(*server), args());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Network error: error following redirect for url (" + server->base_url() + "/api/chatbot/v2/session)");
}

TEST_F(ChatCommand, AddressesTheWindowCannotOpenGiveTheWindowCreationError) {
  // The list has addresses without a scheme, an empty one, one with a blank in the host, and
  // schemes other than http and https. The session request succeeds for each of them, and the
  // failure comes when the window is to be opened.
  for (std::string url : {"chat.example/s/1", "", "/s/1", "https://exa mple/", "file:///etc/passwd",
                          "javascript:alert(1)", "ftp://chat.example/"}) {
    auto server = serve(reply_with(session_reply(url)));
    auto r = run(settings_for(*server), args());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().rfind("Failed to create window: ", 0), 0u) << r.error();
    EXPECT_FALSE(app_->has_window("brinewell_chat"));
    // The app also records requests for windows, so this shows that the address is refused before
    // any creation is asked for.
    EXPECT_NE(app_->requests().back(), "create brinewell_chat") << "no window is requested for " << url;
  }
}

TEST_F(ChatCommand, OverlappingCallsOpenOneWindow) {
  auto server = serve([](const HttpRequest&, HttpConnection& c) {
    c.pause(std::chrono::milliseconds(200));  // both calls pass the lookup before either window exists
    c.send(session_reply("https://chat.example/s/1"));
  });
  const ChatSettings s = settings_for(*server);
  ::testing::internal::CaptureStdout();
  Result<std::string> first = fail(std::string()), second = fail(std::string());
  // The command is called directly and not through run(), whose capture cannot be started by two
  // threads at once. Each thread writes a result of its own, which the test reads after both
  // joins.
  std::thread a([&] { first = host::wait_for(create_chatbot_session(app_, args(), s)); });
  std::thread b([&] { second = host::wait_for(create_chatbot_session(app_, args(), s)); });
  a.join();
  b.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(server->requests().size(), 2u);
  // Exactly one call may succeed, but which one is left to chance, so the refused one is picked by
  // its outcome.
  ASSERT_NE(first.ok(), second.ok());
  const auto& refused = first ? second : first;
  EXPECT_EQ(refused.error().rfind("Failed to create window: ", 0), 0u) << refused.error();
  EXPECT_TRUE(app_->has_window("brinewell_chat"));
}

TEST_F(ChatCommand, TheWindowOpensOnTheCleanedAddress) {
  // JSON decoding turns \t and \n into a real tab and line feed. Cleaning then drops the outer
  // blanks, removes those two characters and lowers the host's letters, so "a", tab, "b" in the
  // path becomes "ab".
  auto server = serve(reply_with(session_reply(R"(  https://Chat.Example/s/a\tb\n )")));
  auto r = run(settings_for(*server), args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(app_->window("brinewell_chat")->options.url, "https://chat.example/s/ab");
}

}  // namespace
}  // namespace brinewell::chat
