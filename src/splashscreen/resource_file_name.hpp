#pragma once
// The list comes from outside the program, so its names and addresses are checked before any
// file is touched or any request is sent.
#include <optional>
#include <string>

#include "src/splashscreen/resource_config.hpp"

namespace brinewell {

// Nothing when the entry's file name and final name are plain names of files directly inside
// the resources folder; otherwise the message that refuses the file.
std::optional<std::string> refuse_file_name(const ResourceEntry& entry);

// True for http:// and https:// addresses (the scheme in any letter case).
bool is_web_address(const std::string& url);

}  // namespace brinewell
