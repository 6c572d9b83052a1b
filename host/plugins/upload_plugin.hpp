#pragma once
// The upload plug-in's download: a file from an address to a path in the file-system scope, with
// progress events to the calling window.
#include <memory>

#include "host/plugins/fs_scope.hpp"
#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

class UploadPlugin final : public Plugin {
 public:
  explicit UploadPlugin(std::shared_ptr<FsScope> scope, std::string ca_file = {});

 private:
  std::shared_ptr<FsScope> scope_;
  std::string ca_file_;
};

}  // namespace brinewell::host::plugins
