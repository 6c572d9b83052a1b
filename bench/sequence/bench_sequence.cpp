// Benchmark of handle_sequence_data on (a) 100,000 nanopore-like reads of 1 to 10 kb in one gzip
// file and (b) one million 150-base reads in one gzip file. Prints figures; never fails a build.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "host/headless/headless_app.hpp"
#include "src/krakenuniq/handle_sequence_data.hpp"
#include "src/krakenuniq/parse_fastq_files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A database with k = 31 and no k-mers (minimizers of 8 bases, every bin empty): every read is
// looked up in full and comes out unclassified.
void write_empty_database(const fs::path& folder) {
  fs::create_directories(folder);
  std::string kdb = "JFLISTDN";
  put_le(kdb, 62, 8);
  put_le(kdb, 4, 8);
  kdb.append(24, '\0');
  put_le(kdb, 0, 8);
  kdb.append(80 + 16 * 62 - kdb.size(), '\0');
  std::ofstream(folder / "database.kdb", std::ios::binary) << kdb;
  std::string idx = "KRAKIX2";
  idx.push_back(8);
  for (std::uint64_t b = 0; b <= (1u << 16); ++b) put_le(idx, 0, 8);
  std::ofstream(folder / "database.idx", std::ios::binary) << idx;
  std::ofstream(folder / "taxDB") << "1\t1\troot\tno rank\n2\t1\tBacteria\tsuperkingdom\n";
  std::ofstream(folder / "database.kdb.counts") << "2\t1000\n";
}

// Reads with random bases and qualities, nanopore-style headers, gzip level 1.
void write_reads(const fs::path& path, std::size_t count, std::size_t min_len, std::size_t max_len, bool nanopore) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> length(min_len, max_len);
  gzFile out = gzopen(path.c_str(), "wb1");
  gzbuffer(out, 1 << 20);
  std::string record;
  const char bases[] = "ACGT";
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = length(rng);
    record.clear();
    char header[512];
    if (nanopore) {
      std::snprintf(header, sizeof header,
                    "@%08zx-90ef-49b6-bbe1-cfef99537d73 runid=99790f25859e24307203c25273f3a8be8283e7eb read=%zu "
                    "ch=%zu start_time=2020-11-11T01:49:01Z flow_cell_id=AEI083 protocol_group_id=NanoSav2 "
                    "sample_id=bench barcode=barcode01 barcode_alias=barcode01\n",
                    i, i, i % 512 + 1);
    } else {
      std::snprintf(header, sizeof header, "@SRR000001.%zu HWUSI-EAS591:1:1:4:%zu length=%zu\n", i, i, n);
    }
    record += header;
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j % 32 == 0) bits = rng();
      record.push_back(bases[bits & 3]);
      bits >>= 2;
    }
    record += "\n+\n";
    for (std::size_t j = 0; j < n; ++j) record.push_back(static_cast<char>('!' + rng() % 40));
    record.push_back('\n');
    gzwrite(out, record.data(), static_cast<unsigned>(record.size()));
  }
  gzclose(out);
}

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  std::uintmax_t output_bytes = 0;
};

// Runs a command with its standard output to a file; wall time and the child's peak memory.
ChildRun run_child(const std::vector<std::string>& argv, const fs::path& output) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.seconds = seconds_since(start);
  run.peak_kib = usage.ru_maxrss;
  std::error_code ec;
  run.output_bytes = fs::is_regular_file(output) ? fs::file_size(output, ec) : 0;
  return run;
}

std::uintmax_t reply_bytes(const fs::path& output) {
  // Events and printed lines come first and are short; the reply is the line {"ok":REPLY}.
  std::ifstream in(output, std::ios::binary);
  std::string head(1 << 20, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t at = head.starts_with("{\"ok\":") ? 0 : head.find("\n{\"ok\":");
  if (at == std::string::npos) return 0;
  if (at != 0) ++at;
  return fs::file_size(output) - at - 7 - 2;  // minus {"ok": and }\n
}

void bench_case(const char* name, const fs::path& work, std::size_t count, std::size_t min_len, std::size_t max_len,
                bool nanopore) {
  const fs::path reads = work / (std::string(name) + ".fastq.gz");
  if (!fs::exists(reads)) {
    auto start = Clock::now();
    write_reads(reads, count, min_len, max_len, nanopore);
    std::printf("[%s] wrote %s (%.1f MB) in %.1f s\n", name, reads.c_str(), fs::file_size(reads) / 1e6,
                seconds_since(start));
  }
  const std::string id = "11111111-2222-4333-8444-555555555555";
  const std::string args = "{\"file_paths\":[\"" + reads.string() + "\"],\"processed_data_id\":\"" + id +
                           "\",\"raw_data_id\":\"" + id + "\",\"user_id\":\"" + id + "\",\"org_id\":\"" + id +
                           "\",\"sample_id\":\"" + id + "\"}";

  // 1. The whole command through the invoke tool.
  const fs::path out = work / (std::string(name) + ".out");
  ChildRun run = run_child({BRINEWELL_INVOKE_TOOL, "handle_sequence_data", "--args", args, "--resource-dir",
                            work.string()},
                           out);
  std::uintmax_t reply = reply_bytes(out);
  std::printf("[%s] invoke: %.2f s wall, peak RSS %.1f MB, reply %.1f MB, peak/reply %.2f\n", name, run.seconds,
              run.peak_kib / 1024.0, reply / 1e6, run.peak_kib * 1024.0 / static_cast<double>(reply));
  fs::remove(out);

  // 2. Strict parsing against zcat of the same file; best of two runs each, as the machine may be
  // busy with other work.
  double zcat_s = 1e9, read_s = 1e9, validated_s = 1e9, rows_s = 1e9;
  bool bad = false;
  std::size_t record_count = 0;
  for (int round = 0; round < 2; ++round) {
    zcat_s = std::min(zcat_s, run_child({"zcat", reads.string()}, "/dev/null").seconds);
    auto start = Clock::now();
    auto records = brinewell::krakenuniq::read_fastq_file(reads.string());
    read_s = std::min(read_s, seconds_since(start));
    bad = bad || brinewell::io::validate_fastq_records(*records).has_value();
    validated_s = std::min(validated_s, seconds_since(start));
    record_count = records->size();
    records = brinewell::Result<std::vector<brinewell::io::FastqRecord>, brinewell::io::SequenceParseError>(
        std::vector<brinewell::io::FastqRecord>{});
    start = Clock::now();
    auto rows = brinewell::krakenuniq::parse_fastq_files({reads.string()}, id, id, id, id);
    rows_s = std::min(rows_s, seconds_since(start));
  }
  std::printf("[%s] %zu records; zcat %.2f s; strict read %.2f s (%.2fx), + validation %.2f s (%.2fx), "
              "parse_fastq_files with rows %.2f s (%.2fx)%s\n",
              name, record_count, zcat_s, read_s, read_s / zcat_s, validated_s, validated_s / zcat_s, rows_s,
              rows_s / zcat_s, bad ? " (validation failed!)" : "");

  // 3. Reply writing against copying the same number of bytes.
  auto app = std::make_shared<brinewell::host::HeadlessApp>(work);
  (void)app->create_window(brinewell::host::main_window_options());
  auto result = brinewell::krakenuniq::handle_sequence_data(app, {reads.string()}, id, id, id, id, id);
  if (!result) {
    std::printf("[%s] command failed: %s\n", name, result.error().message.c_str());
    return;
  }
  auto start = Clock::now();
  std::size_t written = 0;
  {
    std::string json;  // as the entry point does: an empty buffer that grows
    brinewell::JsonWriter w(json);
    write_json(w, result.value());
    written = json.size();
  }
  double write_s = seconds_since(start);
  std::vector<char> source(written, 'x');
  start = Clock::now();
  {
    std::unique_ptr<char[]> copy(new char[written]);
    std::memcpy(copy.get(), source.data(), written);
    asm volatile("" : : "r"(copy.get()) : "memory");
  }
  double copy_s = seconds_since(start);
  std::printf("[%s] reply writing %.1f MB in %.3f s (%.2f GB/s); copying as many bytes %.3f s (%.2f GB/s); "
              "writing/copy %.2fx\n",
              name, written / 1e6, write_s, written / write_s / 1e9, copy_s, written / copy_s / 1e9,
              write_s / copy_s);
  app->runtime().join();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "brinewell-bench-sequence";
  fs::create_directories(work);
  write_empty_database(work / "resources");
  std::printf("work folder %s (remove it when done)\n", work.c_str());
  bench_case("nanopore", work, 100000, 1000, 10000, true);
  bench_case("short", work, 1000000, 150, 150, false);
  return 0;
}
