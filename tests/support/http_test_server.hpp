#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS. Each request is handed to
// the test's handler, which writes the raw response bytes itself, so a test can omit or falsify
// the content length, stall, or cut a body short. Every connection is closed after one response.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brinewell::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  // First header of that name, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // False once the peer has gone or the server is stopping.
  virtual bool send(std::string_view bytes) = 0;
  // Sleeps, but wakes early when the server stops; false when it stopped.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

struct TlsIdentity {
  std::string certificate_pem;  // the server's certificate
  std::string private_key_pem;
};

// A throw-away certificate authority and a certificate it signed for "localhost" and 127.0.0.1.
struct TestCertificates {
  std::string ca_pem;
  TlsIdentity server;
};
TestCertificates make_test_certificates();

class HttpTestServer {
 public:
  explicit HttpTestServer(HttpHandler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or, with TLS, "https://localhost:PORT".
  std::string base_url() const;
  std::vector<HttpRequest> requests() const;
  // Connections accepted so far, whether or not a request came over them.
  std::size_t connections() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A whole response with a Content-Length header.
std::string http_response(int status, std::string_view reason, std::string_view body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace brinewell::testing
