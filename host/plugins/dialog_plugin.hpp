#pragma once
// The dialog plug-in: open and save file dialogs, and the ask, confirm and message boxes. A path
// the user picks joins the file-system scope for the rest of the run.
#include <memory>

#include "host/plugins/dialogs.hpp"
#include "host/plugins/fs_scope.hpp"
#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<FsScope> scope);

 private:
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<FsScope> scope_;
};

}  // namespace brinewell::host::plugins
