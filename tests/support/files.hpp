#pragma once
// Whole files and gzip streams of test data, and the folder of real files made outside the
// project.
#include <filesystem>
#include <optional>
#include <string>

namespace brinewell::testing {

// A whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// One gzip member holding `data`.
std::string gzip_bytes(const std::string& data, int level = 6);
// Every member of a gzip stream, decoded at once (test data is small).
std::string gunzip_all(const std::string& data);

// The folder of real instrument and sequencing files the build names in BRINEWELL_REALDATA;
// none when it is not set or not there, and the test that needs it skips.
std::optional<std::filesystem::path> realdata_folder();

}  // namespace brinewell::testing
