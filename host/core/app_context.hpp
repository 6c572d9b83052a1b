#pragma once
// The application context: everything the host builds the application from. It is generated
// into the executable at build time and never changes after start-up.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/assets.hpp"

namespace brinewell::host {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// One window record; the sizes are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
};

struct PackageInfo {
  std::string name;
  std::uint32_t major = 0, minor = 0, patch = 0;
  std::string description;
  std::string short_name;
};

// Which windows a permission is granted to.
struct GrantEntry {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local_only = true;             // the application's own pages only
  std::optional<std::string> scope;
};

struct PermissionGrant {
  std::string key;  // "plugin:NAME|COMMAND"
  std::vector<GrantEntry> entries;
};

struct Capabilities {
  std::vector<PermissionGrant> grants;
  std::vector<std::string> fs_allow;  // path patterns with $APPDATA-style variables
  std::vector<std::string> fs_deny;
  std::string permission_catalogue_json;  // the host's own list of what exists
};

struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

struct PluginScript {
  std::string plugin;
  std::string script;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string plugins_json;  // plug-in settings keyed by plug-in name
  AssetTable assets;
  PackageInfo package;
  Capabilities capabilities;
  WindowIcon icon;
  std::vector<PluginScript> plugin_scripts;

  const WindowConfig* window(std::string_view label) const {
    for (const auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }
};

}  // namespace brinewell::host
