#pragma once
// Which paths the file-system plug-in may touch: the configured allow and deny patterns over the
// application's folders, plus every file or folder the user picked in a dialog during this run.
// Every path is resolved first (relative to the working directory, "..", symbolic links), and
// the resolved path is what is checked and then used.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/plugins/app_paths.hpp"
#include "host/result.hpp"

namespace brinewell::host::plugins {

// Resolves `raw` to an absolute path without symbolic links or "." and ".." parts. With
// `keep_last` the last part is kept as named (a link itself is removed, renamed or inspected,
// not what it points to). A link that leads nowhere is refused: writing through it would create
// a file wherever it points.
Result<std::filesystem::path> resolve_path(const std::string& raw, bool keep_last = false);

class FsScope {
 public:
  // Patterns: "$VAR", "$VAR/*" (direct entries), "$VAR/**" (everything below), shell wildcards.
  void configure(std::vector<std::string> allow, std::vector<std::string> deny, AppFolders folders);

  // The path to use when `raw` is admitted; else "forbidden path: ..." with the reason.
  Result<std::filesystem::path> admit(const std::string& raw, const std::filesystem::path& resource_dir,
                                      bool keep_last = false) const;
  bool allows(const std::filesystem::path& resolved, const std::filesystem::path& resource_dir) const;

  // A file the user picked joins the scope; a picked folder joins with its direct entries.
  void allow_picked(const std::filesystem::path& path);

 private:
  bool matches_any(const std::vector<std::string>& patterns, const std::string& path,
                   const std::filesystem::path& resource_dir) const;

  mutable std::mutex mutex_;
  std::vector<std::string> allow_, deny_;
  std::vector<std::string> picked_;  // already resolved and wildcard-escaped patterns
  AppFolders folders_;
};

}  // namespace brinewell::host::plugins
