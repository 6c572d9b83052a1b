/*
 * Splits permission keys into plug-in and command names, and decides whether a window's page may
 * call a command. The check denies by default: a call passes only when a grant with the identical
 * key has an entry that admits the caller.
 */
#include "host/plugins/grants.hpp"

#include <fnmatch.h>

#include "host/core/plugin_registry.hpp"

namespace brinewell::host::plugins {

std::optional<PermissionKey> parse_permission_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  const auto bar = key.find('|');
  // The first bar splits the key, so "plugin:a|b|c" gives "a" and "b|c"; a name left empty on
  // either side rejects the key.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return PermissionKey{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

namespace {

bool label_matches(const std::string& pattern, const std::string& label) {
  return fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
}

bool entry_admits(const GrantEntry& entry, const AccessRecord& caller) {
  if (entry.local_only && !caller.local_page) return false;
  for (const auto& pattern : entry.windows)
    if (label_matches(pattern, caller.window_label)) return true;
  return false;
}

}  // namespace

Status<> GrantCheck::check(std::string_view key, const AccessRecord& caller) const {
  for (const auto& grant : capabilities_.grants) {
    // Several grants may carry the same key; their entries add up.
    if (grant.key != key) continue;
    for (const auto& entry : grant.entries)
      if (entry_admits(entry, caller)) return Ok{};
  }
  return fail(command_not_allowed_message(key));
}

}  // namespace brinewell::host::plugins
