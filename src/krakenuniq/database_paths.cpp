/*
 * Builds the paths for a classification: four fixed file names under the given folder, as text,
 * and the read files in their given order. Paths are only joined and converted here, not looked up
 * on disk.
 */
#include "src/krakenuniq/database_paths.hpp"

#include "base/utf8.hpp"

namespace brinewell::krakenuniq {

std::filesystem::path resources_folder(const std::filesystem::path& resource_dir) {
  // Joining does not normalise: "/app" gives "/app/./resources".
  return resource_dir / "./resources";
}

std::string path_text(const std::filesystem::path& path) { return utf8::lossy_each_byte(path.native()); }

DatabasePaths resolve_database_paths(std::filesystem::path folder, std::vector<std::string> file_paths) {
  DatabasePaths paths;
  paths.database.kdb = path_text(folder / "database.kdb");
  paths.database.idx = path_text(folder / "database.idx");
  paths.database.taxdb = path_text(folder / "taxDB");
  paths.database.counts = path_text(folder / "database.kdb.counts");
  paths.files.reserve(file_paths.size());
  for (auto& p : file_paths) paths.files.emplace_back(std::move(p));
  return paths;
}

}  // namespace brinewell::krakenuniq
