#pragma once
// The file-system plug-in: the page's file operations, each confined to the scope. Every
// operation runs on the async runtime.
#include <memory>

#include "host/plugins/fs_scope.hpp"
#include "host/plugins/plugin.hpp"
#include "host/plugins/reply.hpp"
#include "host/plugins/resource_table.hpp"

namespace brinewell::host::plugins {

class FsPlugin final : public Plugin {
 public:
  FsPlugin(std::shared_ptr<FsScope> scope, std::shared_ptr<ResourceTable> resources);
  Status<> initialise(const AppContext& context) override;

 private:
  using Body = std::function<Reply(const InvokeRequest&)>;
  void add_whole_file_commands();
  void add_entry_commands();
  void add_open_file_commands();
  void add(std::string name, Body body);
  // A command on the admitted path argument "path"; the refusal of the path is its reply.
  using PathBody = std::function<Reply(const InvokeRequest&, const ScopedPath&)>;
  void add_on_path(std::string name, PathBody body);
  // The same on two path arguments, admitted in their order.
  using TwoPathBody = std::function<Reply(const InvokeRequest&, const ScopedPath&, const ScopedPath&)>;
  void add_on_paths(std::string name, std::string first, std::string second, TwoPathBody body);
  // The page's path argument `key`, admitted by the scope.
  Result<ScopedPath> path_arg(const InvokeRequest& r, std::string_view key) const;

  std::shared_ptr<FsScope> scope_;
  std::shared_ptr<ResourceTable> resources_;
};

// The resources plug-in: closes what a page holds by resource id (open files).
class ResourcesPlugin final : public Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> resources);
  void page_left(const std::string& window) override;

 private:
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace brinewell::host::plugins
