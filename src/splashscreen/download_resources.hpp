#pragma once
// The body of download_resources: brings every file of the reference-file list into the
// resources folder, all files at once inside this one task, and reports the first failure in
// list order after every file has finished.
#include <filesystem>
#include <memory>
#include <string>

#include "host/app.hpp"
#include "host/core/task.hpp"
#include "host/net/http_client.hpp"
#include "host/result.hpp"
#include "src/splashscreen/resource_config.hpp"
#include "src/splashscreen/resource_download.hpp"

namespace brinewell {

// The not yet started operation for one entry, with its own shares of client and handle.
ResourceDownload make_resource_download(std::shared_ptr<HttpClient> client, host::AppHandle app,
                                        const std::filesystem::path& resources_dir, ResourceEntry entry);

// `settings` are the HTTP client's; the command uses the defaults. The task suspends while its
// files wait on the network and while another call holds the same resources folder.
host::Task<Status<std::string>> download_resources(host::AppHandle app, HttpClientSettings settings);
// With the client's default settings. (No default argument: GCC 12 copies a defaulted parameter
// of a coroutine into its frame byte by byte.)
host::Task<Status<std::string>> download_resources(host::AppHandle app);

}  // namespace brinewell
