#pragma once
// What the download tests share: a folder of their own, gzip and SHA-256 of test data, a list
// file written from entries, a scripted server with named files, and the events of a call.
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/splashscreen/resource_config.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell::testing {

namespace fs = std::filesystem;

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

// Data that compresses, of the given size, different for every seed.
inline std::string sample_data(std::size_t size, unsigned seed = 1) {
  std::string out;
  out.reserve(size);
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    out.push_back("ACGT\n"[(x >> 24) % 5]);
  }
  return out;
}

// The files in a folder, by name, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string toml_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string toml_list(const std::vector<ResourceTomlEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += "[[resource]]\nfile_name = " + toml_string(e.file_name) + "\nfile_url = " + toml_string(e.file_url) +
           "\nchecksum_compressed = " + toml_string(e.checksum_compressed) +
           "\nchecksum_decompressed = " + toml_string(e.checksum_decompressed) +
           "\ncompressed = " + (e.compressed ? "true" : "false") + "\n\n";
  }
  if (entries.empty()) out = "resource = []\n";
  return out;
}

// One served file and how it is served.
struct Served {
  std::string body;
  enum class Mode { Whole, NoLength, CutShort, Stall, Status } mode = Mode::Whole;
  std::string status_line = "HTTP/1.1 200 OK";  // for Mode::Status
  std::size_t cut_at = 0;                       // bytes sent before cutting or stalling
  std::chrono::milliseconds delay{0};           // before the response
};

// A test folder with the application's resource directory in it, a scripted server and a
// headless host with both start-up windows.
class DownloadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("brinewell-downloads-");
    root_ = folder_->path();
    fs::create_directories(root_ / "app");
    resources_ = root_ / "app" / "resources";
    app_ = app_with_start_windows(root_ / "app");
    server_ =
        std::make_unique<HttpTestServer>([this](const HttpRequest& req, HttpConnection& conn) { serve(req, conn); });
  }
  void TearDown() override {
    server_->stop();
    app_.reset();
    folder_.reset();
  }

  void serve(const HttpRequest& req, HttpConnection& conn) {
    Served s;
    {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.target);
      if (it == files_.end()) {
        conn.send(http_response(404, "Not Found", "no such file"));
        return;
      }
      s = it->second;
    }
    if (s.delay.count() && !conn.pause(s.delay)) return;
    using M = Served::Mode;
    switch (s.mode) {
      case M::Whole: conn.send(http_response(200, "OK", s.body)); break;
      case M::NoLength: conn.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + s.body); break;
      case M::CutShort:
        conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(s.body.size()) + "\r\n\r\n" +
                  s.body.substr(0, s.cut_at));
        break;
      case M::Stall:
        conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(s.body.size()) + "\r\n\r\n" +
                  s.body.substr(0, s.cut_at));
        conn.pause(std::chrono::seconds(30));
        break;
      case M::Status:
        conn.send(s.status_line + "\r\nContent-Length: " + std::to_string(s.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + s.body);
        break;
    }
  }

  // Serves a file under /NAME and returns its address.
  std::string serve_file(const std::string& name, Served s) {
    std::lock_guard lock(mutex_);
    files_["/" + name] = std::move(s);
    return server_->base_url() + "/" + name;
  }

  void write_list(const std::vector<ResourceTomlEntry>& entries) {
    fs::create_directories(resources_);
    write_file(resources_ / "taxdb_config.toml", toml_list(entries));
  }

  // A compressed entry served whole, with both checksums.
  ResourceTomlEntry gz_entry(const std::string& name, const std::string& raw, Served::Mode mode = Served::Mode::Whole) {
    std::string gz = gzip_bytes(raw);
    Served s;
    s.body = gz;
    s.mode = mode;
    return {name, serve_file(name, s), sha256_hex(gz), sha256_hex(raw), true};
  }

  struct Outcome {
    Reply reply;
    std::string out;  // what the call printed
  };
  Outcome run_call() {
    ::testing::internal::CaptureStdout();
    Reply r = call(app_, "download_resources", nullptr);
    return {r, ::testing::internal::GetCapturedStdout()};
  }

  // The payloads a window received for one event.
  std::vector<nlohmann::json> payloads(const std::string& event, const std::string& window = "main") {
    std::vector<nlohmann::json> out;
    for (const auto& e : app_->events_of(window))
      if (e.event == event) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }

  std::size_t requests_for(const std::string& name) {
    std::size_t n = 0;
    for (const auto& r : server_->requests())
      if (r.target == "/" + name) ++n;
    return n;
  }

  std::unique_ptr<TempFolder> folder_;
  fs::path root_, resources_;
  std::shared_ptr<host::HeadlessApp> app_;
  std::unique_ptr<HttpTestServer> server_;
  std::mutex mutex_;
  std::map<std::string, Served> files_;
};

}  // namespace brinewell::testing
