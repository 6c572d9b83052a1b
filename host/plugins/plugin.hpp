#pragma once
// One host plug-in: a name and the commands it implements. Commands receive the page's request
// after the grant check and settle it exactly once, on whatever thread suits them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/app_context.hpp"
#include "host/core/invoke.hpp"
#include "host/result.hpp"

namespace brinewell::host::plugins {

using CommandHandler = std::function<void(InvokeRequest&&)>;

class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& name() const { return name_; }
  // Called once when the host builds the application, in registration order.
  virtual Status<> initialise(const AppContext&) { return Ok{}; }
  // The page of `window` is gone: what the plug-in holds for it is let go.
  virtual void page_left(const std::string& /*window*/) {}
  const CommandHandler* command(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }

 protected:
  void add_command(std::string name, CommandHandler handler) { commands_[std::move(name)] = std::move(handler); }

 private:
  std::string name_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

}  // namespace brinewell::host::plugins
