/*
 * Keeps open files by number for each window, under one mutex. The table shares ownership of a
 * file with whoever fetched it through get, so removing an entry closes the descriptor only once
 * the last user lets go.
 */
#include "host/plugins/resource_table.hpp"

#include <unistd.h>

#include <vector>

namespace brinewell::host::plugins {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ResourceTable::add(const std::string& window, std::shared_ptr<OpenFile> file) {
  std::lock_guard lock(mutex_);
  std::size_t held = 0;
  // Each match adds 1. Counting and inserting happen under the same lock, so two calls cannot both
  // take the last free place.
  for (const auto& [rid, entry] : entries_) held += entry.window == window;
  if (held >= kMaxPerWindow)
    return fail("too many open files: a window holds at most " + std::to_string(kMaxPerWindow) +
                " at a time; close one first");
  // Numbers go up from 1 and are not given out again after a close, so an old id does not reach a
  // newer file.
  const std::uint64_t rid = next_++;
  entries_[rid] = {window, std::move(file)};
  return rid;
}

Result<std::shared_ptr<OpenFile>> ResourceTable::get(const std::string& window, std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  // Another window's id gets the same answer as an unknown one, so a page cannot tell that it
  // exists.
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

void ResourceTable::close_all(const std::string& window) {
  std::vector<std::shared_ptr<OpenFile>> going;  // closed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.window == window) {
        going.push_back(std::move(it->second.file));
        // erase returns the next entry, so the loop steps forward only in the other branch.
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace brinewell::host::plugins
