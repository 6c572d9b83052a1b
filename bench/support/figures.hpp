#pragma once
// Small helpers of the benchmarks' figures: the median of repeated runs and the machine's load.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace brinewell::bench {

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

}  // namespace brinewell::bench
