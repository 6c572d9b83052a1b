/*
 * Makes one process the primary for a folder and lets later starts pass it their arguments and
 * working directory. acquire_single_instance tries a file lock: the winner binds a Unix socket and
 * gets an InstanceGuard, a loser sends its message there as JSON and waits for "ok". The guard
 * answers on its own thread after serve, or one connection at a time through accept_one. Messages
 * read by that thread before set_receiver is called wait in a list guarded by mutex_. The lock,
 * held as long as the guard lives, decides who is primary; the socket only carries messages.
 */
#include "host/core/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace brinewell::host {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
// A later start sends its message as soon as it has connected; a connection that has not
// handed over within this time is dropped, so idle ones cannot hold the door.
constexpr auto kConnectionDeadline = std::chrono::seconds(1);
// Connections served at once; beyond it the oldest is dropped to make room for the newest.
constexpr std::size_t kMaxConnections = 64;

// Call it before close or anything else that may change errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates the folder for this user only and refuses one that someone else could write into.
Status<> prepare_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(errno_text("cannot inspect " + folder.string()));
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(folder.string() + " belongs to another user");
  // Only write access for others matters here: 0755 stays as it is, 0775 is cut to 0700.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (::chmod(folder.c_str(), 0700) != 0) return fail(errno_text("cannot restrict " + folder.string()));
  }
  return Ok{};
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The path must leave room for its closing zero: sun_path has 108 bytes on Linux, so 107
  // characters fit and 108 do not.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Computed anew in each round, so an interrupted poll does not extend the wait; less than a
    // whole millisecond left counts as over.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a peer that has gone into an error here instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, within the size limit and the deadline.
std::optional<std::string> read_all(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  while (true) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// Sends the message to the running instance and waits for its answer.
Status<> hand_over(const std::filesystem::path& socket_path, const InstanceMessage& message,
                   std::chrono::steady_clock::time_point deadline, bool& refused) {
  // Set only when connect fails in a way that may pass; the caller can then try again, as nothing
  // has been sent.
  refused = false;
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return fail("socket path too long: " + socket_path.string());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("socket"));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    refused = errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN;
    std::string why = errno_text("connect to the running instance");
    ::close(fd);
    return fail(why);
  }
  nlohmann::json j = {{"argv", message.argv}, {"cwd", message.cwd}};
  // Arguments and paths need not be UTF-8; replace substitutes bad bytes where the default handler
  // would throw.
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Shutting down the write side afterwards marks the end of the message: the other side parses
  // only at end of stream and would not answer before it.
  bool sent = write_all(fd, text, deadline);
  ::shutdown(fd, SHUT_WR);
  std::optional<std::string> answer = sent ? read_all(fd, deadline) : std::nullopt;
  ::close(fd);
  if (!answer || *answer != "ok") return fail(std::string("the running instance did not answer"));
  return Ok{};
}

std::optional<InstanceMessage> parse_message(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("argv") || !j["argv"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
    return std::nullopt;
  InstanceMessage m;
  m.cwd = j["cwd"].get<std::string>();
  // Entries that are not strings are left out: ["a", 3, "b"] gives two arguments.
  for (const auto& a : j["argv"])
    if (a.is_string()) m.argv.push_back(a.get<std::string>());
  return m;
}

// Accepts a waiting connection from this user's own programs; -1 when none is waiting.
int accept_own(int listen_fd) {
  while (true) {
    // The listening socket is non-blocking, so this gives -1 once the queue is empty; a connection
    // from another user is closed and the next one tried.
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) return fd;
    ::close(fd);
  }
}

// One later start being served: its message is read, then "ok" is written back, all before
// its deadline.
struct Connection {
  // No destructor closes it; whoever removes the entry must.
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string in;
  std::string out;  // what is left to answer; empty while reading
};

}  // namespace

std::filesystem::path instance_folder(const std::string& identifier) {
  if (const char* dir = std::getenv("BRINEWELL_INSTANCE_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::filesystem::path(run) / identifier;
  // The user id keeps users apart in the shared /tmp: "app" for user 1000 gives /tmp/app-1000.
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
  // The thread polls the wake and listening descriptors, so it must have ended before they are
  // closed.
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
  }
  // Released last: while the lock is held no new primary can bind, so the socket file removed
  // above is still this guard's own.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceGuard::serve() {
  if (thread_.joinable()) return;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve_connections(); });
}

// Serves every later start at once, each with its own deadline: one that stalls holds up none
// of the others.
void InstanceGuard::serve_connections() {
  std::vector<Connection> open;
  auto drop = [&open](std::size_t i) {
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    // Backwards, so that an erase moves only entries already visited.
    for (std::size_t i = open.size(); i-- > 0;)
      if (open[i].deadline <= now) drop(i);
    auto next = now + std::chrono::hours(1);
    // Slots 0 and 1 are fixed, so open[i] is polled in fds[i + 2].
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (const auto& c : open) {
      fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      next = std::min(next, c.deadline);
    }
    // The cast rounds down; without the 1, a deadline 0.4 ms away would give a wait of 0 and the
    // loop would spin until then.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    if (::poll(fds.data(), fds.size(), open.empty() ? -1 : static_cast<int>(wait)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    // Newest last; the connections accepted now are polled from the next round on.
    for (std::size_t i = open.size(); i-- > 0;) {
      // The slots still match: a drop at i shifts only later entries, which were handled before.
      const short ready = fds[i + 2].revents;
      if (!ready) continue;
      Connection& c = open[i];
      if (c.out.empty()) {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) {
          c.in.append(buf, static_cast<std::size_t>(n));
          // drop invalidates c, so the loop must move on at once.
          if (c.in.size() > kMaxMessage) drop(i);
          continue;
        }
        auto message = n == 0 ? parse_message(c.in) : std::nullopt;
        if (!message) {
          drop(i);
          continue;
        }
        c.out = "ok";
        // Runs the receiver, if one is set, on this thread, so no connection is served until it
        // returns; "ok" goes out in a later round.
        deliver(std::move(*message));
        continue;
      }
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) c.out.erase(0, static_cast<std::size_t>(n));
      if (n <= 0 || c.out.empty()) drop(i);
    }
    if (fds[0].revents)
      for (int fd; (fd = accept_own(listen_fd_)) >= 0;) {
        if (open.size() >= kMaxConnections) drop(0);
        open.push_back({fd, std::chrono::steady_clock::now() + kConnectionDeadline, {}, {}});
      }
  }
  for (const auto& c : open) ::close(c.fd);
}

void InstanceGuard::deliver(InstanceMessage message) {
  std::function<void(InstanceMessage)> receiver;
  {
    std::lock_guard lock(mutex_);
    if (!receiver_) {
      waiting_.push_back(std::move(message));
      return;
    }
    receiver = receiver_;
  }
  receiver(std::move(message));
}

void InstanceGuard::set_receiver(std::function<void(InstanceMessage)> receiver) {
  std::vector<InstanceMessage> waiting;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step that takes the waiting list, so no message stays behind there.
    // The serving thread may then call the receiver while this one is still handing over the old
    // messages.
    receiver_ = receiver;
    waiting.swap(waiting_);
  }
  for (auto& m : waiting) receiver(std::move(m));
}

// Does not wait for a connection, but once it has one it may wait up to kConnectionDeadline for
// the message. A text that cannot be read or parsed also gives nothing, and its sender gets no
// "ok".
std::optional<InstanceMessage> InstanceGuard::accept_one() {
  int fd = accept_own(listen_fd_);
  if (fd < 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + kConnectionDeadline;
  std::optional<std::string> text = read_all(fd, deadline);
  std::optional<InstanceMessage> message = text ? parse_message(*text) : std::nullopt;
  if (message) write_all(fd, "ok", deadline);
  ::close(fd);
  return message;
}

// Success has two forms: a guard means this process is the primary, a null pointer means a running
// one took the message.
Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(const std::filesystem::path& folder,
                                                               const InstanceMessage& message,
                                                               std::chrono::milliseconds timeout) {
  if (auto ready = prepare_folder(folder); !ready) return fail(ready.error());
  const auto lock_path = folder / "instance.lock";
  const auto socket_path = folder / "instance.sock";
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return fail("socket path too long: " + socket_path.string());

  // The file is left in place at the end: were it removed, two processes could lock two different
  // files under the same name.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(errno_text("cannot open " + lock_path.string()));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last_error = "the running instance did not answer";
  while (std::chrono::steady_clock::now() < deadline) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // The primary: nobody else can bind while the lock is held, so a socket left by a killed
      // primary is removed first.
      ::unlink(socket_path.c_str());
      int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (listen_fd < 0) {
        std::string why = errno_text("socket");
        ::close(lock_fd);
        return fail(why);
      }
      // From listen on, later starts can connect and queue, even before serve is called.
      if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 128) != 0) {
        std::string why = errno_text("cannot listen on " + socket_path.string());
        ::close(listen_fd);
        ::close(lock_fd);
        return fail(why);
      }
      return std::make_unique<InstanceGuard>(lock_fd, listen_fd, socket_path);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = errno_text("cannot lock " + lock_path.string());
      ::close(lock_fd);
      return fail(why);
    }
    bool refused = false;
    auto handed = hand_over(socket_path, message, deadline, refused);
    if (handed) {
      ::close(lock_fd);
      return std::unique_ptr<InstanceGuard>();
    }
    last_error = handed.error();
    // Once a connection was made the message may have arrived, so it is not sent a second time.
    if (!refused) break;
    // The primary holds the lock but is not listening yet, or has just died: try again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(lock_fd);
  return fail("cannot hand over to the running instance: " + last_error);
}

InstanceMessage current_instance_message(int argc, char** argv) {
  InstanceMessage m;
  for (int i = 0; i < argc; ++i) m.argv.emplace_back(argv[i]);
  std::error_code ec;
  // With an error code, a working directory that is gone gives an empty text instead of an
  // exception.
  m.cwd = std::filesystem::current_path(ec).string();
  return m;
}

}  // namespace brinewell::host
