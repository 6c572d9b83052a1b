/*
 * Runs a small HTTP server whose answers come from a test's handler, and makes the certificates
 * for its TLS mode. The constructor binds and listens before it starts the accept thread, which
 * gives each connection a worker thread running serve. A worker reads one request, records it,
 * lets the handler write through a Connection, then closes the socket. Workers, open descriptors,
 * recorded requests and the connection count are shared under one mutex. Stopping sets a flag,
 * joins the accept thread, and only then shuts the open sockets and joins the workers.
 */
#include "tests/support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace brinewell::testing {
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a holds. The
// casts matter since tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Copies the bytes out, as data points into the BIO's own memory and is gone after BIO_free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

// Builds and signs a certificate that the caller must free. With issuer and issuer_key null it
// names itself as issuer and signs with its own key, which is how the test authority is made.
X509* new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                      long serial) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past lets a slightly slow clock accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  // This is the certificate's own name object, so the entry added next changes the certificate
  // directly. It must be filled before a self-signed certificate copies it as issuer.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // The certificate stores a copy, so ext still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add(NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  std::string out = bio_text(bio);
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and can be read back without a
  // passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::string out = bio_text(bio);
  BIO_free(bio);
  return out;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}
bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

TestCertificates make_test_certificates() {
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_certificate(ca_key, "Brinewell Test CA", nullptr, nullptr, true, 1);
  EVP_PKEY* server_key = new_key();
  X509* server = new_certificate(server_key, "localhost", ca, ca_key, false, 2);
  TestCertificates out{cert_pem(ca), {cert_pem(server), key_pem(server_key)}};
  X509_free(server);
  EVP_PKEY_free(server_key);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return out;
}

// For 200, "OK" and "hi" without extra headers this gives "HTTP/1.1 200 OK", "Content-Length: 2",
// "Connection: close", an empty line and "hi". Extra headers come before those two and do not
// replace them.
std::string http_response(int status, std::string_view reason, std::string_view body,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) out += " " + std::string(reason);
  out += "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

struct HttpTestServer::Impl {
  HttpHandler handler;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  // Atomic because send and the accept loop read it without the mutex.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  // Guards workers, open_fds, requests and accepted.
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::thread> workers;
  // Descriptors that stop may shut down. finish removes and closes one under the same lock, so
  // stop cannot hit a number the system has since given to another file.
  std::vector<int> open_fds;
  std::vector<HttpRequest> requests;
  std::size_t accepted = 0;

  class Connection final : public HttpConnection {
   public:
    Connection(Impl& impl, int fd, SSL* ssl) : impl_(impl), fd_(fd), ssl_(ssl) {}
    bool send(std::string_view bytes) override {
      // A write may take only part of the bytes, so the rest is offered again until none is left.
      while (!bytes.empty()) {
        if (impl_.stopping) return false;
        long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                      : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
    bool pause(std::chrono::milliseconds duration) override {
      std::unique_lock lock(impl_.mutex);
      impl_.wake.wait_for(lock, duration, [&] { return impl_.stopping.load(); });
      return !impl_.stopping;
    }
    long receive(char* buf, std::size_t size) {
      return ssl_ ? SSL_read(ssl_, buf, static_cast<int>(size)) : ::recv(fd_, buf, size, 0);
    }

   private:
    Impl& impl_;
    int fd_;
    SSL* ssl_;
  };

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      // A failed handshake ends the connection without a recorded request, though it already
      // counts as accepted.
      if (SSL_accept(ssl) <= 0) {
        SSL_free(ssl);
        finish(fd);
        return;
      }
    }
    Connection conn(*this, fd, ssl);
    std::string data;
    char buf[16384];
    std::size_t header_end = std::string::npos;
    // Reads until the empty line that ends the headers. If the peer leaves before it, nothing is
    // recorded and the handler is not called.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      long n = conn.receive(buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    if (header_end != std::string::npos) {
      HttpRequest req;
      std::string head = data.substr(0, header_end);
      std::size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
      // With a single space the length wraps to npos and the target is the rest of the line.
      req.target = sp1 == std::string::npos ? "" : first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        // The last header line has no line break, since head stops before the empty line.
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::size_t vstart = line.find_first_not_of(' ', colon + 1);
          req.headers.emplace_back(line.substr(0, colon), vstart == std::string::npos ? "" : line.substr(vstart));
        }
        pos = e + 2;
      }
      // Bytes read past the headers already belong to the body; only what Content-Length still
      // lacks is read below.
      req.body = data.substr(header_end + 4);
      std::size_t want = 0;
      if (auto cl = req.header("Content-Length"); !cl.empty()) want = std::stoul(cl);
      while (req.body.size() < want) {
        long n = conn.receive(buf, sizeof buf);
        if (n <= 0) break;
        req.body.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the handler runs, so a client that has its response finds the request in
        // the list. The lock is released first because the handler may call pause, which takes the
        // same mutex.
        std::lock_guard lock(mutex);
        requests.push_back(req);
      }
      handler(req, conn);
    }
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    finish(fd);
  }

  void finish(int fd) {
    std::lock_guard lock(mutex);
    auto it = std::find(open_fds.begin(), open_fds.end(), fd);
    if (it != open_fds.end()) open_fds.erase(it);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      // The 100 ms timeout lets the loop notice stopping even when no client connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        break;
      }
      open_fds.push_back(fd);
      ++accepted;
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

HttpTestServer::HttpTestServer(HttpHandler handler, std::optional<TlsIdentity> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // SSL_write to a client that has gone raises SIGPIPE, which would end the test program; the
  // failed write is answer enough.
  static const bool pipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_ignored;
  if (tls) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(tls->private_key_pem.data(), static_cast<int>(tls->private_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    // The context takes its own references, so the certificate and key can be freed right after.
    SSL_CTX_use_certificate(impl_->tls, cert);
    SSL_CTX_use_PrivateKey(impl_->tls, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
  }
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0)
    throw std::runtime_error(std::string("test server cannot listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stop();
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

// Only the first call does the work; later ones return at once. A handler must not call it, as its
// own thread would be joined.
void HttpTestServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  impl_->wake.notify_all();
  // Once the accept thread has ended, no descriptor or worker can be added behind the steps below.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    // Shutting the sockets wakes workers blocked in a read or write; closing is left to each
    // worker's finish.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // The threads are moved out so they can be joined without the mutex, which they need in
    // finish.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
}

std::string HttpTestServer::base_url() const {
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::size_t HttpTestServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::vector<HttpRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace brinewell::testing
