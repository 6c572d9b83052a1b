// The scripted test server itself, over plain HTTP and TLS, as the other suites use it.
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brinewell::testing {
namespace {

// libcurl hands over a body in one or more blocks, so each is appended to the std::string given as
// CURLOPT_WRITEDATA. The return value must equal size * n: a smaller count makes curl abort the
// transfer with a write error.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(HttpTestServer, ServesPlainAndTlsWithTheTestAuthority) {
  auto certs = make_test_certificates();
  TempFolder folder("brinewell-test-ca-");
  auto ca_file = folder / "ca.pem";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl opens it.
  std::ofstream(ca_file) << certs.ca_pem;
  auto handler = [](const HttpRequest& req, HttpConnection& conn) {
    conn.send(http_response(200, "OK", req.method + " " + req.target + " " + req.body));
  };
  for (bool tls : {false, true}) {
    HttpTestServer server(handler, tls ? std::optional<TlsIdentity>(certs.server) : std::nullopt);
    CURL* curl = curl_easy_init();
    std::string body;
    std::string url = server.base_url() + "/x?y=1";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Setting the fields turns the request into a POST. curl keeps the pointer without copying,
    // which a literal allows, and announces the five bytes of "hello" as the Content-Length
    // checked below.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "hello");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    EXPECT_EQ(body, "POST /x?y=1 hello");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("content-length"), "5");
  }
}

TEST(HttpTestServer, StopEndsAStalledResponse) {
  HttpTestServer server([](const HttpRequest&, HttpConnection& conn) {
    // Announces 100 bytes and sends three, so the client goes on waiting for the other 97.
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    conn.pause(std::chrono::minutes(5));
  });
  CURL* curl = curl_easy_init();
  std::string url = server.base_url() + "/";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // The client gives up after 300 ms, long before the five-minute pause ends, so the handler is
  // still inside it when the server is stopped.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300L);
  EXPECT_NE(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  EXPECT_EQ(body, "abc");
  server.stop();  // returns although the handler was still pausing
}

}  // namespace
}  // namespace brinewell::testing
