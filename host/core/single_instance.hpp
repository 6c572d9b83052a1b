#pragma once
// Single instance: the first start holds an flock on a lock file and listens on a Unix-domain
// socket beside it, both in a per-user runtime folder; a later start sends its argv and working
// directory there and ends. A killed primary leaves its lock behind with the process, so the
// next start takes over.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/result.hpp"

namespace brinewell::host {

struct InstanceMessage {
  std::vector<std::string> argv;
  std::string cwd;
};

// The folder that holds the lock and the socket: BRINEWELL_INSTANCE_DIR when set (tests), else
// $XDG_RUNTIME_DIR/IDENTIFIER, else /tmp/IDENTIFIER-UID.
std::filesystem::path instance_folder(const std::string& identifier);

// Held by the primary for its whole life; the socket is removed when it goes.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The listening socket, to watch for readability (when not served by serve()).
  int listen_fd() const { return listen_fd_; }
  // From now on later starts are answered at once on a thread of the guard's own, even while
  // this process is still starting, all of them at the same time and each within a short
  // deadline; their messages wait until a receiver is set, which is then called on that thread.
  void serve();
  void set_receiver(std::function<void(InstanceMessage)> receiver);
  // Accepts one waiting start and reads its message (bounded in size and time); nothing when
  // no start was waiting or its message was unreadable. Answers the start so it can end.
  std::optional<InstanceMessage> accept_one();

 private:
  void serve_connections();
  void deliver(InstanceMessage message);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<InstanceMessage> waiting_;
  std::function<void(InstanceMessage)> receiver_;
};

// Either this process is now the primary (a guard), or it has handed `message` to the running
// one (nullptr). Fails when the folder cannot be used or the running instance does not answer
// within `timeout`.
Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(
    const std::filesystem::path& folder, const InstanceMessage& message,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// This process's own command line and working directory.
InstanceMessage current_instance_message(int argc, char** argv);

}  // namespace brinewell::host
