#pragma once
// The upload plug-in's download: a file from an address to a path in the file-system scope, with
// progress events to the calling window.
#include <cstdint>
#include <memory>
#include <string>

#include "host/plugins/fs_scope.hpp"
#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

struct UploadOptions {
  std::string ca_file;  // extra trust anchors (tests); empty: the system's
  // The largest file a download may write; a longer one fails and leaves nothing behind.
  std::uint64_t max_bytes = std::uint64_t{2} << 30;
  // A transfer slower than this many bytes a second for that many seconds fails.
  long low_speed_limit = 1024;
  long low_speed_seconds = 30;
};

class UploadPlugin final : public Plugin {
 public:
  explicit UploadPlugin(std::shared_ptr<FsScope> scope, UploadOptions options = {});

 private:
  std::shared_ptr<FsScope> scope_;
  UploadOptions options_;
};

}  // namespace brinewell::host::plugins
