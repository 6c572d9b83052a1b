#pragma once
// The capability check for plug-in commands: which window's page may call which permission key.
#include <optional>
#include <string>
#include <string_view>

#include "host/core/app_context.hpp"
#include "host/core/invoke.hpp"
#include "host/result.hpp"

namespace brinewell::host::plugins {

// "plugin:NAME|COMMAND" split into its two names.
struct PermissionKey {
  std::string plugin;
  std::string command;
};
std::optional<PermissionKey> parse_permission_key(std::string_view key);

class GrantCheck {
 public:
  GrantCheck() = default;  // grants nothing
  explicit GrantCheck(Capabilities capabilities) : capabilities_(std::move(capabilities)) {}

  // Accepts the call when one entry of the key's grants names a window pattern matching the
  // caller's label (shell wildcards) and admits the caller's page; else "Command KEY not allowed
  // by ACL".
  Status<> check(std::string_view key, const AccessRecord& caller) const;

 private:
  Capabilities capabilities_;
};

}  // namespace brinewell::host::plugins
