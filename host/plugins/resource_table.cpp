#include "host/plugins/resource_table.hpp"

#include <unistd.h>

namespace brinewell::host::plugins {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t ResourceTable::add(const std::string& window, std::shared_ptr<OpenFile> file) {
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_++;
  entries_[rid] = {window, std::move(file)};
  return rid;
}

Result<std::shared_ptr<OpenFile>> ResourceTable::get(const std::string& window, std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.window != window)
    return fail("resource id " + std::to_string(rid) + " is invalid");
  return it->second.file;
}

Status<> ResourceTable::close(const std::string& window, std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.window != window)
    return fail("resource id " + std::to_string(rid) + " is invalid");
  entries_.erase(it);
  return Ok{};
}

}  // namespace brinewell::host::plugins
