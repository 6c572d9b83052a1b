#pragma once
// Where the reference database files are: the resources folder and the four file names.
#include <filesystem>
#include <string>
#include <vector>

#include "brinewell/classifier.hpp"

namespace brinewell::krakenuniq {

struct DatabasePaths {
  classifier::DatabaseFiles database;
  std::vector<std::filesystem::path> files;
};

// The resources folder: the resource directory joined with "./resources", kept as joined.
std::filesystem::path resources_folder(const std::filesystem::path& resource_dir);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

DatabasePaths resolve_database_paths(std::filesystem::path folder, std::vector<std::string> file_paths);

}  // namespace brinewell::krakenuniq
