#pragma once
// Open files that a page holds by resource id. An id belongs to the window that opened it, and
// the file is closed when the page closes the id, when the window's page goes (it loads again or
// its window closes) or when the table goes. A window holds a bounded number at a time, so that
// no page can take every descriptor the process has.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/result.hpp"

namespace brinewell::host::plugins {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  std::mutex& lock() { return mutex_; }

 private:
  int fd_;
  std::mutex mutex_;
};

class ResourceTable {
 public:
  static constexpr std::size_t kMaxPerWindow = 128;

  // The new id, or the refusal when the window holds kMaxPerWindow already.
  Result<std::uint64_t> add(const std::string& window, std::shared_ptr<OpenFile> file);
  Result<std::shared_ptr<OpenFile>> get(const std::string& window, std::uint64_t rid) const;
  Status<> close(const std::string& window, std::uint64_t rid);
  // Closes every id of the window (a file a command still uses closes when that command ends).
  void close_all(const std::string& window);

 private:
  struct Entry {
    std::string window;
    std::shared_ptr<OpenFile> file;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace brinewell::host::plugins
