/*
 * Builds each folder from an XDG variable, or from a default below HOME, and appends the
 * identifier. With HOME=/home/u, no XDG variables and the identifier "app", data is
 * /home/u/.local/share/app and the logs lie in its "logs" folder.
 */
#include "host/plugins/app_paths.hpp"

#include <cstdlib>

namespace brinewell::host::plugins {

namespace {

std::filesystem::path base(const char* variable, const char* below_home) {
  // A relative or empty value is ignored like an unset one.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / below_home;
}

}  // namespace

AppFolders app_folders(std::string_view identifier) {
  const std::string id(identifier);
  AppFolders f;
  f.config = base("XDG_CONFIG_HOME", ".config") / id;
  f.data = base("XDG_DATA_HOME", ".local/share") / id;
  f.local_data = f.data;
  f.cache = base("XDG_CACHE_HOME", ".cache") / id;
  f.log = f.data / "logs";
  return f;
}

std::optional<std::filesystem::path> scope_variable(std::string_view name, const AppFolders& folders,
                                                    const std::filesystem::path& resource) {
  // Names are matched exactly, in capitals and without the "$".
  if (name == "APPCONFIG") return folders.config;
  if (name == "APPDATA") return folders.data;
  if (name == "APPLOCALDATA") return folders.local_data;
  if (name == "APPCACHE") return folders.cache;
  if (name == "APPLOG") return folders.log;
  if (name == "RESOURCE") return resource;
  return std::nullopt;
}

}  // namespace brinewell::host::plugins
