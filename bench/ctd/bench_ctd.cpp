// bench_ctd [SAMPLES] [RUNS] [KEEP_FILE] [OTHER_INVOKE]: writes a cast file of SAMPLES samples (default
// 1,000,000) with the nine channels of the instruments in use, then runs, RUNS times each (default
// 3), alternating:
//   baseline: sqlite3 FILE 'SELECT * FROM data' > /dev/null
//   command:  invoke handle_ctd_data --args {...FILE...} > /dev/null
//   other:    OTHER_INVOKE handle_ctd_data ... > /dev/null, when given (an earlier build, say)
// All run as child processes; wall time from the clock, peak memory from the child's rusage; the
// reply's bytes are counted from the command's reply line. invoke prints a reply made in parts part by
// part, so its peak is what a host holds while the page takes the parts.
// With KEEP_FILE the cast is written there and left in place (for profiling; "-" for none).
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// posix_spawnp takes the environment explicitly; passing this one gives the children the
// benchmark's own.
extern char** environ;

namespace {

// Accepts SQLITE_DONE and SQLITE_ROW besides SQLITE_OK, so one helper can judge sqlite3_step as
// well as exec and prepare.
bool check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "bench_ctd: %s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

// Down and up four times, 2 Hz, with sensor noise: half of the samples are upcasts.
bool write_cast(const std::string& path, long samples) {
  // A cast left from an earlier run would make CREATE TABLE fail, since the tables would already
  // exist.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // Without a journal or syncs the bulk load is fast, at the price of a file that a crash may
  // ruin. The closing BEGIN holds one transaction open over all inserts until the COMMIT below;
  // otherwise every row would be a transaction of its own.
  const char* schema =
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "CREATE TABLE channels (channelID INTEGER PRIMARY KEY, shortName TEXT NOT NULL, longName TEXT NOT NULL,"
      " units TEXT, isDerived BOOLEAN, isVisible BOOLEAN);"
      "INSERT INTO channels VALUES (1,'cond19','Conductivity','mS/cm',0,0), (2,'temp14','Temperature','°C',0,1),"
      " (3,'pres24','Pressure','dbar',0,0), (4,'fluo10','Chlorophyll a','µg/l',0,1),"
      " (5,'pres08','Sea pressure','dbar',1,0), (6,'dpth01','Depth','m',1,0), (7,'sal_00','Salinity','PSU',1,0),"
      " (8,'sos_00','Speed of sound','m/s',1,0), (9,'scon00','Specific conductivity','µS/cm',1,0);"
      "CREATE TABLE data (tstamp long, channel01 DOUBLE, channel02 DOUBLE, channel03 DOUBLE, channel04 DOUBLE,"
      " channel05 DOUBLE, channel06 DOUBLE, channel07 DOUBLE, channel08 DOUBLE, channel09 DOUBLE,"
      " PRIMARY KEY (tstamp));"
      "BEGIN;";
  if (!check(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), db, "schema")) return false;
  sqlite3_stmt* insert = nullptr;
  if (!check(sqlite3_prepare_v2(db, "INSERT INTO data VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr), db,
             "prepare"))
    return false;
  // The fixed seed repeats the same noise from run to run, so that timings compare like with like.
  std::mt19937_64 rng(42);
  std::normal_distribution<double> noise(0.0, 0.01);
  // A quarter of the samples makes one down-and-up profile, 250,000 of 1,000,000. The lower bound
  // of 1 keeps the divisions below valid for fewer than four samples.
  const long per_profile = std::max(1L, samples / 4);
  const double pi = std::acos(-1.0);
  for (long i = 0; i < samples; ++i) {
    double phase = static_cast<double>(i % per_profile) / static_cast<double>(per_profile);
    // The half sine goes from the surface to the bottom and back: with 250,000 samples per
    // profile, sample 125,000 has phase 0.5 and a depth near 79.7, while the ends lie near -0.3.
    double depth = 80.0 * std::sin(pi * phase) + noise(rng) - 0.3;
    double sea_pressure = depth * 1.0045;
    // The order must match channel01 to channel09 and so the rows of the channels table.
    double values[9] = {30.0 + 0.05 * depth, 4.0 - 0.02 * depth,   sea_pressure + 10.1325,
                        0.4 + noise(rng),    sea_pressure,         depth,
                        33.5 + 0.01 * depth, 1450.0 + 0.1 * depth, 53000.0 + depth};
    // Steps of 500 ms give the 2 Hz rate and keep the primary key unique. The timestamp takes
    // parameter 1, which is why the channels bind from 2 on.
    sqlite3_bind_int64(insert, 1, 1701858099000LL + 500LL * i);
    for (int c = 0; c < 9; ++c) sqlite3_bind_double(insert, c + 2, values[c]);
    if (!check(sqlite3_step(insert), db, "insert")) return false;
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(insert);
  bool ok = check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return ok;
}

// Figures of one child process, or of several runs once main has merged them. The status is the
// raw wait status, 0 for a clean exit, or -1 when the child could not be started.
struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long peak_kib = 0;
  int status = 0;
};

// Runs one child to its end with standard output discarded and standard error inherited. No shell
// is involved, so the JSON argument arrives unchanged, and a bare name such as sqlite3 is looked
// up in PATH.
Measure run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The pointers borrow from argv, which outlives the spawn; the list must end in a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measure m;
  // Started before the spawn, so the wall time includes process start-up.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "bench_ctd: cannot start %s\n", args[0]);
    m.status = -1;
    return m;
  }
  struct rusage usage {};
  int status = 0;
  // wait4 reports the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would mix in
  // the runs before it.
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB.
  m.peak_kib = usage.ru_maxrss;
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  m.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  m.status = status;
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// The bytes of the reply line a command writes to its standard output.
long reply_bytes(const std::vector<std::string>& argv) {
  std::string line;
  // Single quotes keep the shell from interpreting the double quotes and braces of the JSON.
  for (const auto& a : argv) line += "'" + a + "' ";
  // Only lines that start as a reply are counted, which leaves diagnostics out; -a makes grep
  // treat the output as text whatever bytes it holds. The count includes the line's newline.
  FILE* out = popen((line + "| grep -a '^{\"ok\":' | wc -c").c_str(), "r");
  if (!out) return 0;
  long bytes = 0;
  if (std::fscanf(out, "%ld", &bytes) != 1) bytes = 0;
  pclose(out);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  long samples = argc > 1 ? std::atol(argv[1]) : 1000000;
  // At least one run, because the merging below reads the first element.
  int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  // The process id keeps benchmarks running at the same time out of each other's directory.
  std::string dir = (std::filesystem::temp_directory_path() / ("bench_ctd_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string file = argc > 3 && std::string(argv[3]) != "-" ? std::string(argv[3]) : dir + "/cast.rsk";
  const std::string other_invoke = argc > 4 ? argv[4] : "";
  auto t0 = std::chrono::steady_clock::now();
  if (!write_cast(file, samples)) return 1;
  std::printf("cast: %ld samples, 9 channels, %.1f MB, written in %.2f s\n", samples,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  const std::string args =
      R"({"sample_id":"5b0f8c1e-8d55-4d3a-9f6e-0c4b2f1a7e10","org_id":"0f3e2d1c-4b5a-4968-8776-5a4b3c2d1e0f",)"
      R"("user_id":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","raw_data_id":"11111111-2222-4333-8444-555555555555",)"
      R"("processed_data_id":"66666666-7777-4888-9999-aaaaaaaaaaaa","file_paths":[")" +
      file + "\"]}";
  std::vector<Measure> shell, command, other;
  for (int r = 0; r < runs; ++r) {
    // Taking turns within each round spreads a slow spell of the machine over all contenders
    // instead of charging it to one.
    shell.push_back(run({"sqlite3", file, "SELECT * FROM data"}));
    command.push_back(run({BRINEWELL_INVOKE, "handle_ctd_data", "--args", args}));
    if (!other_invoke.empty()) other.push_back(run({other_invoke, "handle_ctd_data", "--args", args}));
  }
  // Merges runs field by field, so the result need not match any single run: 2.0 s with 300 MB and
  // 1.8 s with 320 MB give 1.8 s with 320 MB. Times take the minimum, as the least disturbed, and
  // memory the maximum; one failed run marks the whole row as failed.
  auto best = [](const std::vector<Measure>& ms) {
    Measure b = ms.front();
    for (const auto& m : ms) {
      b.seconds = std::min(b.seconds, m.seconds);
      b.cpu_seconds = std::min(b.cpu_seconds, m.cpu_seconds);
      b.peak_kib = std::max(b.peak_kib, m.peak_kib);
      if (m.status != 0) b.status = m.status;
    }
    return b;
  };
  Measure s = best(shell), c = best(command);
  std::printf("sqlite3 shell SELECT * FROM data: wall %.3f s, cpu %.3f s (best of %d), peak %.1f MB%s\n", s.seconds,
              s.cpu_seconds, runs, static_cast<double>(s.peak_kib) / 1024.0, s.status ? " (FAILED)" : "");
  std::printf("handle_ctd_data via invoke:        wall %.3f s, cpu %.3f s (best of %d), peak %.1f MB%s\n", c.seconds,
              c.cpu_seconds, runs, static_cast<double>(c.peak_kib) / 1024.0, c.status ? " (FAILED)" : "");
  std::printf("ratio: wall time %.2f x the shell, cpu time %.2f x, peak memory %.1f x\n", c.seconds / s.seconds,
              c.cpu_seconds / s.cpu_seconds, static_cast<double>(c.peak_kib) / static_cast<double>(s.peak_kib));
  // A separate, untimed run, since the measured ones send their output to /dev/null.
  const long reply = reply_bytes({BRINEWELL_INVOKE, "handle_ctd_data", "--args", args});
  // The peak is in KiB and the reply in bytes, hence the 1024: a peak of 204,800 KiB against a
  // reply of 104,857,600 bytes prints 2.000.
  std::printf("reply: %.1f MB; peak memory %.3f x the reply\n", static_cast<double>(reply) / 1e6,
              1024.0 * static_cast<double>(c.peak_kib) / static_cast<double>(reply));
  if (!other.empty()) {
    Measure o = best(other);
    std::printf("%s:        wall %.3f s, cpu %.3f s (best of %d), peak %.1f MB%s\n", other_invoke.c_str(), o.seconds,
                o.cpu_seconds, runs, static_cast<double>(o.peak_kib) / 1024.0, o.status ? " (FAILED)" : "");
    // Below 1 means this build is faster or uses less memory than the other one.
    std::printf("this build against it: wall time %.2f x, peak memory %.2f x\n", c.seconds / o.seconds,
                static_cast<double>(c.peak_kib) / static_cast<double>(o.peak_kib));
  }
  // A cast written to KEEP_FILE survives this, as it was never placed in the temporary directory.
  std::filesystem::remove_all(dir);
  return 0;
}
