#pragma once
// Small helpers of the benchmarks' figures: elapsed time, the median of repeated runs, the
// machine's load and the process's peak memory.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace brinewell::bench {

// Seconds on the steady clock since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The load averages of the last 1, 5 and 15 minutes, as uptime prints them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The process's peak resident memory in KiB (VmHWM), or -1. Writing "5" to /proc/self/clear_refs
// starts a new peak.
inline long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace brinewell::bench
