#include "src/krakenuniq/database_paths.hpp"

#include "src/io/unicode_text.hpp"

namespace brinewell::krakenuniq {

std::filesystem::path resources_folder(const std::filesystem::path& resource_dir) {
  return resource_dir / "./resources";
}

std::string path_text(const std::filesystem::path& path) { return io::lossy_utf8(path.native()); }

DatabasePaths resolve_database_paths(std::filesystem::path folder, std::vector<std::string> file_paths) {
  DatabasePaths paths;
  paths.kdb = path_text(folder / "database.kdb");
  paths.idx = path_text(folder / "database.idx");
  paths.taxdb = path_text(folder / "taxDB");
  paths.counts = path_text(folder / "database.kdb.counts");
  paths.files.reserve(file_paths.size());
  for (auto& p : file_paths) paths.files.emplace_back(std::move(p));
  return paths;
}

}  // namespace brinewell::krakenuniq
