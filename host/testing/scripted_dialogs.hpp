#pragma once
// Dialogs answered from a script, and the plug-in set of the headless host that uses them: for
// test executables and tools only, never linked into the shipped program.
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/plugins/dialogs.hpp"
#include "host/plugins/registry.hpp"

namespace brinewell::host::plugins {

// Answers from a list, one per dialog in order: for a file dialog null (cancelled), a path or a
// list of paths; for a message dialog true or false. When the list runs out, dialogs are
// cancelled. Every request is kept (and written as a JSON line to `log_file` when given).
class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(nlohmann::json answers, std::filesystem::path log_file = {});
  void choose_files(const FileDialogRequest& request,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
  void show_message(const MessageDialogRequest& request, std::function<void(bool)> done) override;
  std::vector<nlohmann::json> requests() const;

 private:
  nlohmann::json next(nlohmann::json request);
  mutable std::mutex mutex_;
  nlohmann::json answers_;
  std::size_t used_ = 0;
  std::vector<nlohmann::json> requests_;
  std::filesystem::path log_file_;
};

// The set without a window system (the loopback transport for browser tests): the given dialogs
// (by default scripted ones that cancel every dialog) and no installer.
std::shared_ptr<PluginHost> headless_plugins(std::shared_ptr<Dialogs> dialogs = nullptr);

}  // namespace brinewell::host::plugins
