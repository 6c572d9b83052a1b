#pragma once
// Brings one file of the reference-file list into place: fetches it unless it is there, checks
// its SHA-256, renames it to its own name, and for a compressed entry unpacks it to the final
// name, checks that too and renames it into place. Unverified files carry "_unchecked".
#include <filesystem>
#include <memory>

#include "host/app.hpp"
#include "host/net/http_client.hpp"
#include "src/splashscreen/resource_config.hpp"
#include "src/splashscreen/resource_download.hpp"

namespace brinewell {

// The operation is created suspended; it waits only for the HTTP response and the body's parts.
ResourceDownload download_resource_file(ResourceEntry entry, std::filesystem::path resources_dir, host::AppHandle app,
                                        std::shared_ptr<HttpClient> client);

}  // namespace brinewell
