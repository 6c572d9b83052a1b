#pragma once
// The reference-file list "taxdb_config.toml" in the resources folder and the work items built
// from it.
#include <filesystem>
#include <string>
#include <vector>

#include "host/result.hpp"

namespace brinewell {

// One element of the list, as written in the file.
struct ResourceTomlEntry {
  std::string file_name;
  std::string file_url;
  std::string checksum_compressed;
  std::string checksum_decompressed;
  bool compressed = false;
};

struct ResourceConfig {
  std::vector<ResourceTomlEntry> resource;
};

// The work item of one reference file.
struct ResourceEntry {
  std::string file_name;
  std::string file_url;
  std::string final_path;  // where the sequence command reads the file
  std::string checksum_compressed;
  std::string checksum_decompressed;
  bool compressed = false;

  bool operator==(const ResourceEntry&) const = default;
};

// The name the list is read from, inside the resources folder.
inline constexpr const char* resource_config_file_name = "taxdb_config.toml";

// Parses the text of the list; the error is the TOML reader's message.
Result<ResourceConfig> parse_resource_config(const std::string& text);

// Reads the list from the resources folder and turns every element into its work item.
Result<std::vector<ResourceEntry>> load_resource_config(const std::filesystem::path& resources_dir);

// The final name drops every trailing ".gz" of a compressed entry; the rest is taken over.
std::string final_resource_name(const ResourceTomlEntry& entry);
ResourceEntry final_resource_paths(ResourceTomlEntry entry, const std::filesystem::path& resources_dir);

}  // namespace brinewell
