#include "host/plugins/fs_scope.hpp"

#include <fnmatch.h>

namespace brinewell::host::plugins {

namespace fs = std::filesystem;

namespace {

std::string escape_wildcards(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// "*" and "?" stay within one path part; a pattern ending in "/**" admits everything below the
// folders its head matches.
bool glob_matches(const std::string& glob, const fs::path& path) {
  constexpr std::string_view below = "/**";
  if (glob.size() > below.size() && glob.ends_with(below)) {
    const std::string head = glob.substr(0, glob.size() - below.size());
    for (fs::path a = path; a.has_relative_path();) {
      a = a.parent_path();
      if (fnmatch(head.c_str(), a.c_str(), FNM_PATHNAME) == 0) return true;
    }
    return false;
  }
  return fnmatch(glob.c_str(), path.c_str(), FNM_PATHNAME) == 0;
}

fs::path canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : c;
}

// "$VAR/rest" with the folder of VAR in place, escaped; empty when VAR is unknown.
std::string expand(const std::string& pattern, const AppFolders& folders, const fs::path& resource) {
  if (!pattern.starts_with('$')) return pattern;
  const auto slash = pattern.find('/');
  const std::string name = pattern.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  auto folder = scope_variable(name, folders, resource);
  if (!folder || folder->empty()) return {};
  std::string base = canonical_folder(*folder).string();
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  return escape_wildcards(base) + (slash == std::string::npos ? "" : pattern.substr(slash));
}

}  // namespace

Result<fs::path> resolve_path(const std::string& raw, bool keep_last) {
  if (raw.empty()) return fail(std::string("the path is empty"));
  if (raw.find('\0') != std::string::npos) return fail("the path " + raw + " contains a NUL character");
  std::error_code ec;
  fs::path p(raw);
  if (p.is_relative()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("cannot resolve path " + raw + ": " + ec.message());
    p = cwd / p;
  }
  if (keep_last) {
    const fs::path name = p.filename();
    if (!name.empty() && name != "." && name != "..") {
      auto parent = resolve_path(p.parent_path().string(), false);
      if (!parent) return parent;
      return *parent / name;
    }
  }
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return fail("cannot resolve path " + raw + ": " + ec.message());
  // The existing part has no links left; the first missing part may still be a dangling link.
  fs::path prefix;
  for (const auto& part : r) {
    prefix /= part;
    if (fs::exists(fs::status(prefix, ec))) continue;
    if (fs::is_symlink(fs::symlink_status(prefix, ec)))
      return fail("cannot resolve path " + raw + ": the symbolic link " + prefix.string() + " leads nowhere");
    break;
  }
  return r;
}

void FsScope::configure(std::vector<std::string> allow, std::vector<std::string> deny, AppFolders folders) {
  std::lock_guard lock(mutex_);
  allow_ = std::move(allow);
  deny_ = std::move(deny);
  folders_ = std::move(folders);
}

bool FsScope::matches_any(const std::vector<std::string>& patterns, const std::string& path,
                          const fs::path& resource_dir) const {
  for (const auto& pattern : patterns) {
    const std::string glob = expand(pattern, folders_, resource_dir);
    if (!glob.empty() && glob_matches(glob, path)) return true;
  }
  return false;
}

bool FsScope::allows(const fs::path& resolved, const fs::path& resource_dir) const {
  std::lock_guard lock(mutex_);
  const std::string path = resolved.string();
  if (matches_any(deny_, path, resource_dir)) return false;
  if (matches_any(allow_, path, resource_dir)) return true;
  for (const auto& glob : picked_)
    if (glob_matches(glob, resolved)) return true;
  return false;
}

Result<fs::path> FsScope::admit(const std::string& raw, const fs::path& resource_dir, bool keep_last) const {
  auto resolved = resolve_path(raw, keep_last);
  if (!resolved) return fail("forbidden path: " + resolved.error());
  if (!allows(*resolved, resource_dir)) {
    std::string message = "forbidden path: " + raw;
    if (resolved->string() != raw) message += " (resolved to " + resolved->string() + ")";
    return fail(message + " is outside the allowed file-system scope");
  }
  return resolved;
}

void FsScope::allow_picked(const fs::path& path) {
  auto resolved = resolve_path(path.string());
  if (!resolved) return;
  std::error_code ec;
  const bool folder = fs::is_directory(*resolved, ec);
  std::lock_guard lock(mutex_);
  const std::string base = escape_wildcards(resolved->string());
  picked_.push_back(base);
  if (folder) picked_.push_back(base + "/*");
}

}  // namespace brinewell::host::plugins
