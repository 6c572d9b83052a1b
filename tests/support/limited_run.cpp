/*
 * Runs a program in a forked child and gathers its output, exit state, peak memory and run time.
 * The parent reads the child's standard output through a pipe until it ends or the deadline
 * passes, then reaps the child and fills in the result.
 */
#include "tests/support/limited_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace brinewell::testing {

bool address_space_limits_work() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

LimitedRun run_limited(const std::vector<std::string>& argv, std::uint64_t address_space_bytes,
                       std::chrono::seconds wall_limit) {
  LimitedRun run;
  std::vector<char*> args;
  // The pointers refer to argv's strings. The list is built before the fork because the child must
  // not allocate.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  // Both ends close at exec, but the copy that dup2 puts on descriptor 1 does not carry the flag
  // and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(pipe_fds[1], 1);
    rlimit limit{address_space_bytes, address_space_bytes};
    // Set in the child, so the test process keeps its own limit. If exec then fails, the result is
    // exit code 127.
    if (address_space_bytes != 0) ::setrlimit(RLIMIT_AS, &limit);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent's write end is already closed; otherwise the read below would never see the end of
  // output.
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  const auto deadline = started + wall_limit;
  char buf[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Linux reports ru_maxrss in KiB: 2048 becomes 2097152 bytes.
  run.peak_rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  // A child that exits just as the deadline passes still counts as timed out.
  if (WIFEXITED(status) && !run.timed_out) {
    run.exited = true;
    run.exit_code = WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace brinewell::testing
