// Benchmark of handle_sequence_data as a user meets it: the whole command through the invoke tool
// on a gzip file of simulated reads and a database of bench/classify (a generated one, or with
// --data build/bench-classify/skewed the skewed real-genome case of bench/skewed), against
// the engine alone on the same files, zcat of the same file and a plain copy of as many bytes as
// the reply. Each figure is the median of several runs; an invoke tool of another build (--before)
// is measured in the same runs, alternating. Prints figures; never fails a build.
//
// With --reads, that gzip file is read instead (bench/sequence/make_nanopore writes nanopore runs).
//
//   bench_sequence [--data build/bench-classify/a] [--reads FILE.fastq.gz] [--work DIR] [--runs 3]
//                  [--before INVOKE]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/info.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/figures.hpp"
#include "brinewell/classifier.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using namespace brinewell::bench;  // the figures: median, load, elapsed time

namespace {

// The reads of the classification benchmark as one gzip file (level 1, as sequencers write them).
bool write_gzip_copy(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  gzFile out = gzopen(to.c_str(), "wb1");
  gzbuffer(out, 1 << 20);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) gzwrite(out, buf.data(), static_cast<unsigned>(in.gcount()));
  }
  return gzclose(out) == Z_OK;
}

struct CommandRun {
  double classification = 0;  // progress 30 to 40
  double rows = 0;            // 40 to 50
  double reply = 0;           // 50 to the reply's last byte
  double whole = 0;
  double peak_mb = 0;
  std::size_t reply_bytes = 0;
};

// Runs the invoke tool with its standard output on a pipe; notes when each progress event of the
// main window arrives and how long the reply line is.
CommandRun run_command(const std::string& invoke, const std::string& args, const fs::path& resource_dir) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(invoke.c_str(), invoke.c_str(), "handle_sequence_data", "--args", args.c_str(), "--resource-dir",
          resource_dir.c_str(), "--windows", "main", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  double at[6] = {};
  std::string line;
  std::size_t reply = 0;
  bool in_reply = false;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(fds[0], buf.data(), buf.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (in_reply) {
        // The reply's bytes are only counted: skip to its line feed at once.
        const char* from = buf.data() + i;
        const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(n - i));
        if (!nl) {
          reply += static_cast<std::size_t>(n - i);
          break;
        }
        reply += static_cast<std::size_t>(static_cast<const char*>(nl) - from);
        i += static_cast<const char*>(nl) - from;
        in_reply = false;
        continue;
      }
      char c = buf[static_cast<std::size_t>(i)];
      if (c != '\n') {
        line.push_back(c);
        if (line.size() == 6 && line == "{\"ok\":") {
          in_reply = true;
          reply = 6;
          line.clear();
        }
        continue;
      }
      auto p = line.find("\"progress_percentage\":");
      if (p != std::string::npos) {
        int percent = std::atoi(line.c_str() + p + 22);
        if (percent % 10 == 0 && percent >= 10 && percent <= 50) at[percent / 10] = seconds_since(start);
      }
      line.clear();
    }
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  CommandRun run;
  run.whole = seconds_since(start);
  run.classification = at[4] - at[3];
  run.rows = at[5] - at[4];
  run.reply = run.whole - at[5];
  run.peak_mb = usage.ru_maxrss / 1024.0;
  run.reply_bytes = reply >= 8 ? reply - 7 - 1 : 0;  // less {"ok": and the closing }
  return run;
}

double run_zcat(const fs::path& file) {
  auto start = Clock::now();
  std::string cmd = "zcat " + file.string() + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(start);
}

// As many bytes as the reply, copied a block of 64 MiB at a time: a reply of many gigabytes (a
// million nanopore reads) would not fit in memory twice.
double copy_bytes(std::size_t n) {
  const std::size_t block = std::min<std::size_t>(n, std::size_t{64} << 20);
  std::vector<char> source(block, 'x');
  auto start = Clock::now();
  std::unique_ptr<char[]> copy(new char[block]);
  for (std::size_t done = 0; done < n; done += block) {
    std::memcpy(copy.get(), source.data(), std::min(block, n - done));
    asm volatile("" : : "r"(copy.get()) : "memory");
  }
  return seconds_since(start);
}

void print_command(const char* name, const std::vector<CommandRun>& runs, double engine_s, double copy_s,
                   double db_mb) {
  auto pick = [&](double CommandRun::*f) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*f);
    return median(v);
  };
  const double cls = pick(&CommandRun::classification), rows = pick(&CommandRun::rows),
               reply = pick(&CommandRun::reply), whole = pick(&CommandRun::whole), peak = pick(&CommandRun::peak_mb);
  const double reply_mb = runs.empty() ? 0 : runs.back().reply_bytes / 1e6;
  std::printf(
      "%-7s whole %.2f s | classification (30-40) %.2f s, engine alone %.2f s | rows (40-50) %.2f s, "
      "reply (50-end) %.2f s: (rows+reply)/classification %.2f, whole/engine alone %.2f | reply %.0f MB, "
      "reply/copy %.2f | peak %.0f MB, peak/(reply+database) %.2f, peak/reply %.3f\n",
      name, whole, cls, engine_s, rows, reply, (rows + reply) / cls, whole / engine_s, reply_mb, reply / copy_s, peak,
      peak / (reply_mb + db_mb), peak / reply_mb);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = "build/bench-classify/a", work, given_reads;
  std::string before;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--data")
      data = argv[i + 1];
    else if (a == "--work")
      work = argv[i + 1];
    else if (a == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--before")
      before = argv[i + 1];
    else if (a == "--reads")
      given_reads = argv[i + 1];
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (work.empty()) work = data / "sequence";
  if ((given_reads.empty() && !fs::exists(data / "reads.fastq")) || !fs::exists(data / "db" / "database.kdb")) {
    std::printf("no data in %s: run bench/classify/run first (it generates the database and the reads)\n",
                data.c_str());
    return 0;
  }
  fs::create_directories(work / "resources");
  for (const char* name : {"database.kdb", "database.idx", "taxDB", "database.kdb.counts"}) {
    fs::path link = work / "resources" / name;
    if (!fs::exists(link)) fs::create_symlink(fs::absolute(data / "db" / name), link);
  }
  const fs::path reads = given_reads.empty() ? work / "reads.fastq.gz" : fs::absolute(given_reads);
  if (!fs::exists(reads) && (!given_reads.empty() || !write_gzip_copy(data / "reads.fastq", reads))) {
    std::printf("could not write %s\n", reads.c_str());
    return 0;
  }
  const double db_mb =
      (fs::file_size(data / "db" / "database.kdb") + fs::file_size(data / "db" / "database.idx")) / 1e6;
  std::printf(
      "sequence command benchmark, %d logical processors; reads %s (%.0f MB), database %.0f MB; "
      "median of %d runs\n",
      tbb::info::default_concurrency(), reads.c_str(), fs::file_size(reads) / 1e6, db_mb, runs);
  std::printf("load average before: %s\n", load_average().c_str());

  const std::string id = "11111111-2222-4333-8444-555555555555";
  const std::string args = "{\"file_paths\":[\"" + fs::absolute(reads).string() + "\"],\"processed_data_id\":\"" + id +
                           "\",\"raw_data_id\":\"" + id + "\",\"user_id\":\"" + id + "\",\"org_id\":\"" + id +
                           "\",\"sample_id\":\"" + id + "\"}";
  const std::string after = BRINEWELL_INVOKE_TOOL;
  std::vector<CommandRun> after_runs, before_runs;
  std::vector<double> zcat_s, engine_s, copy_s;
  const fs::path res = work / "resources";
  for (int round = 0; round < runs; ++round) {
    zcat_s.push_back(run_zcat(reads));
    if (!before.empty()) before_runs.push_back(run_command(before, args, work));
    after_runs.push_back(run_command(after, args, work));
    auto start = Clock::now();
    auto result = brinewell::classifier::run_classification({.kdb = (res / "database.kdb").string(),
                                                             .idx = (res / "database.idx").string(),
                                                             .counts = (res / "database.kdb.counts").string(),
                                                             .taxdb = (res / "taxDB").string()},
                                                            {reads}, {.keep_reads = false});
    engine_s.push_back(seconds_since(start));
    if (!result) std::printf("engine failed: %s\n", result.error().text().c_str());
    copy_s.push_back(copy_bytes(after_runs.back().reply_bytes));
    auto show = [&](const char* name, const CommandRun& r) {
      std::printf("  run %d %s: whole %.2f s, classification %.2f s, rows %.2f s, reply %.2f s, peak %.0f MB\n",
                  round + 1, name, r.whole, r.classification, r.rows, r.reply, r.peak_mb);
    };
    if (!before.empty()) show("before", before_runs.back());
    show("after", after_runs.back());
    std::printf("  run %d: zcat %.2f s, engine alone %.2f s, copy %.3f s (load %s)\n", round + 1, zcat_s.back(),
                engine_s.back(), copy_s.back(), load_average().c_str());
  }
  std::printf("zcat of the reads %.2f s; engine alone (run_classification) %.2f s; copying the reply's bytes %.3f s\n",
              median(zcat_s), median(engine_s), median(copy_s));
  if (!before.empty()) print_command("before", before_runs, median(engine_s), median(copy_s), db_mb);
  print_command("after", after_runs, median(engine_s), median(copy_s), db_mb);
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
