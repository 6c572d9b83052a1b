#include "src/splashscreen/download_resources.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "src/splashscreen/buffered_file.hpp"
#include "src/splashscreen/download_resource_file.hpp"
#include "src/splashscreen/resource_error.hpp"
#include "src/splashscreen/resource_folder_lock.hpp"

namespace brinewell {

ResourceDownload make_resource_download(std::shared_ptr<HttpClient> client, host::AppHandle app,
                                        const std::filesystem::path& resources_dir, ResourceEntry entry) {
  return download_resource_file(std::move(entry), resources_dir, std::move(app), std::move(client));
}

Status<std::string> download_resources(const host::AppHandle& app, const HttpClientSettings& settings) {
  auto resource_dir = app->resource_dir();
  if (!resource_dir)
    return fail("Failed to get resource dir: " + debug_form(ResourceError::path_resolution(resource_dir.error())));
  const std::filesystem::path resources = resource_dir.value() / "resources";

  std::error_code ec;
  std::filesystem::create_directories(resources, ec);
  if (ec) return fail("Failed to create resource directory: " + os_error(ec.value()));

  // A second call for the same folder waits here until the first has finished.
  ResourceFolderLock folder_lock(resources);

  auto entries = load_resource_config(resources);
  if (!entries) return fail("Could not load resource config: " + entries.error());
  if (entries->empty()) return Ok{};

  auto client = HttpClient::create(settings);
  if (!client) return fail("Failed to create the HTTP client: " + client.error());

  std::vector<ResourceDownload> downloads;
  downloads.reserve(entries->size());
  for (auto& entry : entries.value())
    downloads.push_back(make_resource_download(client.value(), app, resources, std::move(entry)));
  for (auto& download : downloads) download.start();
  client.value()->run([&] {
    return std::all_of(downloads.begin(), downloads.end(), [](const ResourceDownload& d) { return d.done(); });
  });

  for (const auto& download : downloads)
    if (auto result = download.result(); !result) return result;
  return Ok{};
}

}  // namespace brinewell
