// Single instance across real processes: the lock, the socket and the hand-over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <vector>
#include "host/core/single_instance.hpp"
#include "tests/support/temp_folder.hpp"

// POSIX leaves the declaration of this variable to the program. `launch` passes it on so that a
// probe runs with the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started process and the file that takes its standard output. `pid` is above 0 only while the
// process still has to be reaped; `finish` sets it back to -1 once it has done so.
struct Probe {
  pid_t pid = -1;
  fs::path out;
};

// Runs probes as real processes that share `folder_`, the place of the lock and the socket. The
// usual order in a test is `launch`, then `wait_output` where a probe must be primary before the
// next step, then `finish`, and only then a look at the complete output.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    folder_ = root_ / "run";
  }
  // Ends and reaps whatever a test left running, for example after a failed ASSERT. The check on
  // `pid` matters: `kill` with -1 would signal every process the user may signal, and a pid
  // already reaped may belong to another process.
  void TearDown() override {
    for (auto& p : probes_)
      if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
      }
  }

  // Starts a probe with its output in a file of its own.
  // The primary among them ends after `hand_overs` later starts, or after 30 s.
  Probe& launch(int hand_overs, std::vector<std::string> extra = {}) {
    Probe p;
    // The number of probes so far makes the name unique, so the name has to be built before
    // `push_back`.
    p.out = root_ / ("probe-" + std::to_string(probes_.size()) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {INSTANCE_PROBE, folder_.string(), std::to_string(hand_overs), "30000"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of `args`, which must therefore stay unchanged until
    // the spawn. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&p.pid, INSTANCE_PROBE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Stores a copy and returns the stored one, so that `finish` resets the same `pid` that
    // `TearDown` looks at.
    probes_.push_back(p);
    return probes_.back();
  }

  static std::string output(const Probe& p) {
    std::ifstream in(p.out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Waits (bounded) for the probe to end and gives its exit code, or -1.
  static int finish(Probe& p, std::chrono::milliseconds limit = 15s) {
    // Polls with WNOHANG, since a blocking `waitpid` could not keep to the limit. An end by signal
    // is given as 128 plus its number, so SIGKILL (9) gives 137. After a timeout `pid` is kept and
    // `TearDown` kills the probe. Call it once per probe: after a success `pid` is -1, which
    // `waitpid` takes to mean any child.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = waitpid(p.pid, &status, WNOHANG);
      if (r == p.pid) {
        p.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

  // Reads the whole file anew at each poll, because the probe is still writing to it. The line
  // feed in a text such as "primary\n" makes sure that the line is complete.
  static bool wait_output(const Probe& p, const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output(p).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  brinewell::testing::TempFolder temp_{"brinewell-instance-"};
  fs::path root_, folder_;
  std::deque<Probe> probes_;  // references stay valid as probes are added
};

TEST_F(SingleInstance, ALaterStartHandsItsArgumentsToTheRunningOne) {
  Probe& first = launch(1);
  // Without this wait the second probe could take the lock first and the roles would be swapped.
  ASSERT_TRUE(wait_output(first, "primary\n"));
  Probe& second = launch(1, {"--flag", "file name.fastq"});
  EXPECT_EQ(finish(second), 0);
  EXPECT_EQ(output(second), "handed over\n");
  EXPECT_EQ(finish(first), 0);
  // Probes inherit the working directory of the test, so the folder reported by the later start is
  // the test's own.
  EXPECT_EQ(output(first), "primary\nfrom " + fs::current_path().string() + " --flag file name.fastq\n");
}

TEST_F(SingleInstance, TwentySimultaneousStartsGiveOnePrimary) {
  std::vector<std::size_t> all;
  for (int i = 0; i < 20; ++i) {
    // Any of the twenty may become primary, so each is told to end after 19 hand-overs, the number
    // the others make.
    launch(19);
    all.push_back(probes_.size() - 1);
  }
  int primaries = 0, handed = 0;
  std::string primary_out;
  for (auto i : all) {
    EXPECT_EQ(finish(probes_[i]), 0);
    const std::string out = output(probes_[i]);
    // The primary's output goes on with a line per hand-over, so only its beginning is compared.
    if (out.starts_with("primary\n")) {
      ++primaries;
      primary_out = out;
    } else if (out == "handed over\n") {
      ++handed;
    } else {
      ADD_FAILURE() << out;
    }
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handed, 19);
  std::size_t lines = 0;
  for (char c : primary_out) lines += c == '\n';
  EXPECT_EQ(lines, 20u);  // "primary" and one line per hand-over
}

TEST_F(SingleInstance, AKilledPrimaryDoesNotBlockTheNextStart) {
  // The high count keeps this probe from ending by itself before it is killed.
  Probe& first = launch(1000);
  ASSERT_TRUE(wait_output(first, "primary\n"));
  kill(first.pid, SIGKILL);
  EXPECT_EQ(finish(first), 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(folder_ / "instance.sock"));  // left behind
  Probe& next = launch(1);
  ASSERT_TRUE(wait_output(next, "primary\n")) << output(next);
  // A third start shows that the new primary really answers on the socket, although an old socket
  // file was in its place.
  Probe& third = launch(1);
  EXPECT_EQ(finish(third), 0);
  EXPECT_EQ(output(third), "handed over\n");
  EXPECT_EQ(finish(next), 0);
}

TEST_F(SingleInstance, TheSocketGoesWithAPrimaryThatEnds) {
  Probe& first = launch(0);
  EXPECT_EQ(finish(first), 0);
  EXPECT_FALSE(fs::exists(folder_ / "instance.sock"));
  Probe& next = launch(0);
  EXPECT_EQ(finish(next), 0);
  EXPECT_EQ(output(next), "primary\n");
}

TEST_F(SingleInstance, AnUnusableFolderIsAnError) {
  fs::create_directories(root_);
  // The temporary stream is closed at the end of this statement, so the file is there before the
  // probe starts.
  std::ofstream(folder_) << "a file where the folder should be";
  Probe& p = launch(0);
  EXPECT_EQ(finish(p), 1);
  EXPECT_TRUE(output(p).starts_with("error: ")) << output(p);
}

TEST_F(SingleInstance, AStrangerOnTheSocketIsIgnored) {
  // One hand-over ends this primary. If the stranger's connection counted as one, the second start
  // below would find it gone or ending.
  Probe& first = launch(1);
  ASSERT_TRUE(wait_output(first, "primary\n"));
  // A connection that sends no valid message is dropped without a hand-over.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (folder_ / "instance.sock").c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(fd, "not json", 8), 8);
  // Ends the sending side only, which tells the primary that the message is complete while the
  // reply can still be read.
  shutdown(fd, SHUT_WR);
  char buf[8];
  EXPECT_EQ(read(fd, buf, sizeof buf), 0);  // closed without "ok"
  close(fd);
  Probe& second = launch(1);
  EXPECT_EQ(finish(second), 0);
  EXPECT_EQ(finish(first), 0);
  EXPECT_EQ(output(first), "primary\nfrom " + fs::current_path().string() + "\n");
}

}  // namespace

namespace {

TEST_F(SingleInstance, APrimaryStillStartingAnswersAtOnceAndKeepsTheMessages) {
  using brinewell::host::InstanceMessage;
  auto guard = brinewell::host::acquire_single_instance(folder_, InstanceMessage{{"primary"}, "/"});
  ASSERT_TRUE(guard && *guard);
  (*guard)->serve();
  // No receiver yet, as while the windows are still being built: the later start ends anyway.
  Probe& later = launch(0, {"--late"});
  EXPECT_EQ(finish(later), 0);
  EXPECT_EQ(output(later), "handed over\n");
  std::mutex m;
  std::vector<InstanceMessage> got;
  (*guard)->set_receiver([&](InstanceMessage msg) {
    std::lock_guard lock(m);
    got.push_back(std::move(msg));
  });
  std::lock_guard lock(m);
  // Checked without waiting, so the kept message must have been delivered by the time
  // `set_receiver` returns.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv.back(), "--late");
  EXPECT_EQ(got[0].cwd, fs::current_path().string());
}

}  // namespace

namespace {

// Idle connections from a local process must not keep a real later start out: connections are
// served together, and each one that does not hand over within its short deadline is dropped.
TEST_F(SingleInstance, IdleConnectionsDoNotKeepALaterStartOut) {
  using brinewell::host::InstanceMessage;
  auto guard = brinewell::host::acquire_single_instance(folder_, InstanceMessage{{"primary"}, "/"});
  ASSERT_TRUE(guard && *guard);
  std::mutex m;
  std::vector<InstanceMessage> got;
  (*guard)->set_receiver([&](InstanceMessage msg) {
    std::lock_guard lock(m);
    got.push_back(std::move(msg));
  });
  (*guard)->serve();

  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    // SOCK_CLOEXEC keeps the probe started below from inheriting these connections.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (folder_ / "instance.sock").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  Probe& later = launch(0, {"--real"});
  EXPECT_EQ(finish(later), 0);
  EXPECT_EQ(output(later), "handed over\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the later start waited for the idle ones";
  {
    std::lock_guard lock(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].argv.back(), "--real");
  }
  // The idle ones are closed once their deadline has passed, without an answer.
  for (int fd : idle) {
    // `poll` also reports a closed connection as an event, so 1 means that something happened
    // within 5 s, and the `read` of 0 bytes then shows that it was the close and not an answer.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    char buf[4];
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);
    close(fd);
  }
}

}  // namespace
