#pragma once
// The application's own per-user folders as the host resolves them on this platform (the XDG
// base directories with the application's identifier), and the resource folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brinewell::host::plugins {

struct AppFolders {
  std::filesystem::path config, data, local_data, cache, log;
};

// From XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and HOME.
AppFolders app_folders(std::string_view identifier);

// The folder a scope variable ("$APPDATA", "$RESOURCE", ...) stands for; none for an unknown
// name. `resource` is the application's resource folder.
std::optional<std::filesystem::path> scope_variable(std::string_view name, const AppFolders& folders,
                                                    const std::filesystem::path& resource);

}  // namespace brinewell::host::plugins
