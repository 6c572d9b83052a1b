#pragma once
// Keeps two download_resources calls off the same resources folder: a second call waits until
// the first has finished and then runs.
#include <filesystem>
#include <string>

namespace brinewell {

class ResourceFolderLock {
 public:
  explicit ResourceFolderLock(const std::filesystem::path& folder);
  ~ResourceFolderLock();
  ResourceFolderLock(const ResourceFolderLock&) = delete;
  ResourceFolderLock& operator=(const ResourceFolderLock&) = delete;

 private:
  std::string key_;
};

}  // namespace brinewell
