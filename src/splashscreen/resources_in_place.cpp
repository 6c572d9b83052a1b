/*
 * Compares the reference-file list with the disk: the resource directory is resolved, the list is
 * loaded from its resources folder, and then the final path of each entry is tested. A failure in
 * the first two steps ends the call, while a failed test only adds the entry's name.
 */
#include "src/splashscreen/resources_in_place.hpp"

#include <filesystem>
#include <system_error>

#include "src/splashscreen/resource_config.hpp"
#include "src/splashscreen/resource_error.hpp"

namespace brinewell {

Result<std::vector<std::string>> resources_in_place(const host::AppHandle& app) {
  auto resource_dir = app->resource_dir();
  if (!resource_dir)
    return fail("Failed to get resource dir: " + debug_form(ResourceError::path_resolution(resource_dir.error())));
  const std::filesystem::path resources = resource_dir.value() / "resources";

  auto entries = load_resource_config(resources);
  if (!entries) return fail("Could not load resource config: " + entries.error());

  std::vector<std::string> missing;
  for (const auto& entry : entries.value()) {
    // With the error_code overload a file system error does not throw, and the entry counts as
    // missing.
    std::error_code ec;
    // the file the sequence command reads; for an entry that is not compressed, the download itself
    if (!std::filesystem::is_regular_file(entry.final_path, ec)) missing.push_back(entry.file_name);
  }
  return missing;
}

}  // namespace brinewell
