// Benchmark of download_resources on one large gzip file served on 127.0.0.1: the rates of its
// download, hashing and unpacking against `curl -o /dev/null`, `sha256sum` and
// `zcat > /dev/null` on the same data in the same run, and the peak memory of the call.
//
//   bench_downloads [--dir DIR] [--raw-mib N]     (default: 3072 MiB unpacked, about 1 GB gzip)
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "bench/support/figures.hpp"
#include "host/app.hpp"
#include "host/core/runtime.hpp"
#include "src/splashscreen/download_resources.hpp"
#include "tests/support/http_test_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string hex(const unsigned char* d, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) brinewell::hex::append_byte(out, d[i]);
  return out;
}

// The raw fields describe the unpacked text and the gz fields the compressed file. main writes
// both digests into the config that download_resources reads, and uses both sizes to turn times
// into rates.
struct DataSet {
  fs::path gz;
  std::uint64_t raw_size = 0, gz_size = 0;
  std::string raw_sha, gz_sha;
};

// Text of A, C, G, T and line feeds from a fixed generator: it compresses to about a third.
DataSet generate(const fs::path& dir, std::uint64_t raw_size) {
  DataSet d;
  d.gz = dir / "reference.gz";
  d.raw_size = raw_size;
  fs::path sums = dir / "reference.sums";
  // Data of an earlier run is reused when the recorded unpacked size equals the requested one and
  // the gzip file still has its recorded length. The contents are not hashed again. Another
  // --raw-mib value gives a mismatch and generates everything anew.
  if (fs::exists(sums) && fs::exists(d.gz)) {
    std::ifstream in(sums);
    std::uint64_t size = 0;
    in >> size >> d.gz_size >> d.raw_sha >> d.gz_sha;
    if (size == raw_size && fs::file_size(d.gz) == d.gz_size) return d;
  }
  fs::create_directories(dir);
  std::cerr << "generating " << raw_size / (1 << 20) << " MiB of data, gzip level 1 ...\n";
  std::FILE* out = std::fopen(d.gz.c_str(), "wb");
  EVP_MD_CTX* raw_ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* gz_ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(raw_ctx, EVP_sha256(), nullptr);
  EVP_DigestInit_ex(gz_ctx, EVP_sha256(), nullptr);
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format, which zcat needs in order to read the file.
  deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<char> block(1 << 20), packed(1 << 21);
  // The fixed start value gives the same bytes for the same size on each run. It must not be zero:
  // the shifts and xors below would then yield zero forever.
  std::uint64_t x = 88172645463325252ull, left = raw_size;
  while (left > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // The two low bits pick the base, and every 61st byte is a line feed, so lines hold 60
      // bases. The count restarts with each block: a full block of 1048576 bytes ends 47 bases
      // into a line, which the next block extends to 107.
      block[i] = (i % 61 == 60) ? '\n' : "ACGT"[x & 3];
    }
    // Must come before the deflate loop, where left == 0 marks the last block and selects
    // Z_FINISH. Without that the gzip stream would lack its end.
    left -= n;
    EVP_DigestUpdate(raw_ctx, block.data(), n);
    z.next_in = reinterpret_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer means deflate may hold more, so it is called again until
    // it leaves room. The compressed bytes are hashed as they are written, which saves reading the
    // file back.
    do {
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      std::size_t have = packed.size() - z.avail_out;
      std::fwrite(packed.data(), 1, have, out);
      EVP_DigestUpdate(gz_ctx, packed.data(), have);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::fclose(out);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(raw_ctx, md, &n);
  d.raw_sha = hex(md, n);
  EVP_DigestFinal_ex(gz_ctx, md, &n);
  d.gz_sha = hex(md, n);
  EVP_MD_CTX_free(raw_ctx);
  EVP_MD_CTX_free(gz_ctx);
  // Taken after fclose, because until then part of the output may still sit in the stdio buffer
  // and the size would come out short.
  d.gz_size = fs::file_size(d.gz);
  // Written last, once the gzip file is complete. The order of the four values must match the read
  // at the top of the function.
  std::ofstream(sums) << raw_size << ' ' << d.gz_size << ' ' << d.raw_sha << ' ' << d.gz_sha << '\n';
  return d;
}

// Serves the one file from a child process, so that its buffers do not count as ours. It stops
// when told, or by itself after half an hour.
pid_t start_server(const fs::path& file, std::uint16_t& port) {
  int fds[2];
  // The pipe carries the port number from the child, where the server picks it, to the parent.
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(1800);
    brinewell::testing::HttpTestServer server([file](const brinewell::testing::HttpRequest&,
                                                     brinewell::testing::HttpConnection& conn) {
      std::FILE* in = std::fopen(file.c_str(), "rb");
      if (!in) return;
      std::uint64_t size = fs::file_size(file);
      if (!conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n"))
        return;
      std::vector<char> buf(1 << 20);
      while (std::size_t n = std::fread(buf.data(), 1, buf.size(), in))
        if (!conn.send(std::string_view(buf.data(), n))) break;
      std::fclose(in);
    });
    // Sent only once the server exists, so the parent's blocking read also serves as the wait for
    // its start.
    std::uint16_t p = server.port();
    (void)!::write(fds[1], &p, sizeof p);
    ::close(fds[1]);
    while (true) ::pause();
  }
  ::close(fds[1]);
  // If the child dies before writing, the read meets end of file and port becomes 0, which main
  // treats as a failed start. This works only because the parent has closed its own write end;
  // otherwise the read would block.
  if (::read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(fds[0]);
  return pid;
}

// Wall time of a shell command, including the start of the shell. A failing command only prints a
// warning, and its time is still returned.
double run_timed(const std::string& command) {
  auto start = Clock::now();
  int rc = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) std::cerr << "warning: `" << command << "` exited with " << rc << "\n";
  return seconds;
}

// A host without pages: counts the events and notes when each phase's last one came.
class BenchApp final : public brinewell::host::App {
 public:
  explicit BenchApp(fs::path dir) : dir_(std::move(dir)) {}
  bool has_window(std::string_view) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  brinewell::Status<> create_window(const brinewell::host::WindowOptions&) override { return brinewell::Ok{}; }
  brinewell::Status<> show_window(std::string_view) override { return brinewell::Ok{}; }
  brinewell::Status<> hide_window(std::string_view) override { return brinewell::Ok{}; }
  brinewell::Status<> close_window(std::string_view) override { return brinewell::Ok{}; }
  brinewell::Status<> focus_window(std::string_view) override { return brinewell::Ok{}; }
  brinewell::Status<> center_window(std::string_view) override { return brinewell::Ok{}; }
  brinewell::Status<> emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    // Slots 0 and 2 are the download and unpack events. Any other event counts as hashing: slot 1
    // before the first unpack event, slot 3 after it. This fits a single resource whose steps run
    // one after another.
    int phase = event == "download-progress" ? 0 : event == "decompression-progress" ? 2 : seen_unpack_ ? 3 : 1;
    if (phase == 2) seen_unpack_ = true;
    last_[phase] = now;
    ++count_[phase];
    bytes_ += payload.size();
    return brinewell::Ok{};
  }
  brinewell::Status<> emit_to(std::string_view, std::string_view, std::string) override { return brinewell::Ok{}; }
  brinewell::Result<fs::path> resource_dir() override { return dir_; }
  brinewell::host::Runtime& runtime() override { return runtime_; }

  // main reads these fields without the lock, after the call has finished. A slot that received no
  // event keeps the clock's epoch.
  Clock::time_point last_[4];
  std::uint64_t count_[4] = {};
  std::uint64_t bytes_ = 0;

 private:
  fs::path dir_;
  std::mutex mutex_;
  bool seen_unpack_ = false;
  // Declared last and so destroyed first, while the mutex and the counters that emit uses still
  // exist.
  brinewell::host::Runtime runtime_{1};
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = BENCH_DATA_DIR;
  std::uint64_t raw_mib = 3072;
  // Options are read in pairs of name and value. An unknown pair is skipped, and a last argument
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir")
      dir = argv[i + 1];
    else if (a == "--raw-mib")
      raw_mib = std::stoull(argv[i + 1]);
  }
  DataSet data = generate(dir / "data", raw_mib << 20);
  std::uint16_t port = 0;
  pid_t server = start_server(data.gz, port);
  if (server <= 0 || port == 0) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/reference.gz";
  fs::path run = dir / "run";
  // Start from an empty folder, so that no file of an earlier run can stand in for a download.
  fs::remove_all(run);
  fs::create_directories(run / "resources");

  // Baselines on the same data, with the file in the page cache.
  run_timed("cat " + data.gz.string() + " > /dev/null");
  double t_curl = run_timed("curl -s -o /dev/null " + url);
  double t_curl_file = run_timed("curl -s -o " + (run / "curl.out").string() + " " + url);
  fs::remove(run / "curl.out");
  double t_sha = run_timed("sha256sum " + data.gz.string() + " > /dev/null");
  double t_zcat = run_timed("zcat " + data.gz.string() + " > /dev/null");

  // The temporary stream is closed at the end of this statement, so the config is complete on disk
  // before the call starts.
  std::ofstream(run / "resources" / "taxdb_config.toml")
      << "[[resource]]\nfile_name = \"reference.gz\"\nfile_url = \"" << url << "\"\nchecksum_compressed = \""
      << data.gz_sha << "\"\nchecksum_decompressed = \"" << data.raw_sha << "\"\ncompressed = true\n";
  auto app = std::make_shared<BenchApp>(run);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak below is that of the call alone
  long rss_before = brinewell::bench::peak_rss_kib();
  auto start = Clock::now();
  auto result = brinewell::host::wait_for(brinewell::download_resources(app));
  auto end = Clock::now();
  long rss_peak = brinewell::bench::peak_rss_kib();
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  // The server has been stopped and reaped by now, so this early return leaves no child behind.
  // The run folder stays.
  if (!result) {
    std::cerr << "download_resources failed: " << result.error() << "\n";
    return 1;
  }
  bool unpacked_ok = fs::file_size(run / "resources" / "reference") == data.raw_size;

  auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  // Each step runs from the last event of the step before it to its own last event. With last
  // events 4, 6, 15 and 18 s after the start, the steps take 4, 2, 9 and 3 s. Connecting counts as
  // download, and time after the final event appears only in the whole call.
  double t_download = secs(start, app->last_[0]);
  double t_hash_gz = secs(app->last_[0], app->last_[1]);
  double t_unpack = secs(app->last_[1], app->last_[2]);
  double t_hash_raw = secs(app->last_[2], app->last_[3]);
  const double mb = 1e6;
  double gz = static_cast<double>(data.gz_size), raw = static_cast<double>(data.raw_size);
  std::printf("bench_downloads: %.0f MB gzip of %.0f MB, served on 127.0.0.1\n", gz / mb, raw / mb);
  std::printf("%-34s %10s %10s %8s\n", "step", "ours MB/s", "base MB/s", "ratio");
  // A ratio above 1 means that download_resources was faster than the baseline.
  auto row = [](const char* what, double ours, double base) {
    std::printf("%-34s %10.0f %10.0f %8.2f\n", what, ours, base, ours / base);
  };
  row("download vs curl -o /dev/null", gz / mb / t_download, gz / mb / t_curl);
  row("download vs curl -o file", gz / mb / t_download, gz / mb / t_curl_file);
  row("hash gzip vs sha256sum", gz / mb / t_hash_gz, gz / mb / t_sha);
  // The baseline is the rate measured on the gzip file, since the speed of SHA-256 depends on the
  // number of bytes and not on their content.
  row("hash unpacked vs sha256sum", raw / mb / t_hash_raw, gz / mb / t_sha);
  // Both sides count compressed bytes, so the two rates compare directly.
  row("unpack (gzip bytes) vs zcat", gz / mb / t_unpack, gz / mb / t_zcat);
  std::printf("events: %llu download, %llu checksum, %llu decompression (%.0f MB of payloads)\n",
              static_cast<unsigned long long>(app->count_[0]),
              static_cast<unsigned long long>(app->count_[1] + app->count_[3]),
              static_cast<unsigned long long>(app->count_[2]), static_cast<double>(app->bytes_) / mb);
  std::printf("whole call %.2f s; peak resident memory during the call %.1f MiB (%.1f MiB before)%s\n",
              secs(start, end), static_cast<double>(rss_peak) / 1024, static_cast<double>(rss_before) / 1024,
              unpacked_ok ? "" : "; UNPACKED SIZE WRONG");
  // Only the run folder goes; the generated data stays for the next run.
  fs::remove_all(run);
  return 0;
}
