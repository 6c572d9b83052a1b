#pragma once
// The build-time generator: the application context and the embedded asset table as C++ sources.
#include <filesystem>
#include <string>

#include "host/result.hpp"

namespace brinewell::gen {

// Lists every file under `dist` (path, size, modification time) into `manifest`, rewriting it
// only when the list changed, so that the build regenerates the assets only then.
Status<> scan_dist(const std::filesystem::path& dist, const std::filesystem::path& manifest);

// Compresses every file under `dist` (which may be missing: an empty table) into one blob
// `out_dir/NAME.bin` and writes `out_dir/NAME.cpp` defining brinewell::generated::NAME(), the
// table with its script-hash sources.
Status<> generate_assets(const std::filesystem::path& dist, const std::filesystem::path& out_dir,
                         const std::string& name, int quality);

// Writes the context source defining build_app_context() from config/app.json and
// config/capabilities.json; the assets come from brinewell::generated::ASSETS().
Status<> generate_context(const std::filesystem::path& config_dir, const std::filesystem::path& out_cpp,
                          const std::string& assets_function);

// Writes `text` to `path`; with `only_if_changed` a file that already holds exactly that is left
// untouched (its time too).
Status<> write_text(const std::filesystem::path& path, const std::string& text, bool only_if_changed = false);

}  // namespace brinewell::gen
