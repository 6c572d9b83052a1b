#pragma once
// Runs a program as a child process under an address-space limit and a wall-clock limit: how a
// command meets input that would take more memory or time than it has, seen from outside. Under
// AddressSanitizer the limit cannot be set (its shadow memory alone is larger), so tests that
// depend on it skip there.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brinewell::testing {

struct LimitedRun {
  bool exited = false;         // ended by itself (not by a signal nor by the wall-clock limit)
  int exit_code = -1;          // when exited
  int signal = 0;              // the signal that ended it, when one did
  bool timed_out = false;      // killed at the wall-clock limit
  std::string out;             // its standard output
  std::uint64_t peak_rss = 0;  // bytes
  double seconds = 0;
};

// `address_space_bytes` 0: no address-space limit, only the wall-clock one.
LimitedRun run_limited(const std::vector<std::string>& argv, std::uint64_t address_space_bytes,
                       std::chrono::seconds wall_limit);

// Whether this build can set an address-space limit for its children (not under ASan).
bool address_space_limits_work();

}  // namespace brinewell::testing
