/*
 * Fetches the listed files side by side within a single coroutine. It makes the resources folder,
 * takes the folder's lock, loads the list, builds one suspended operation per entry, starts them
 * and lets the HTTP client run until each is done. A failure before the downloads start ends the
 * task at once with its text, whereas a failing download does not stop the others.
 */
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

host::Task<Status<std::string>> download_resources(host::AppHandle app, HttpClientSettings settings) {
  auto resource_dir = app->resource_dir();
  if (!resource_dir)
    co_return fail("Failed to get resource dir: " + debug_form(ResourceError::path_resolution(resource_dir.error())));
  const std::filesystem::path resources = resource_dir.value() / "resources";

  std::error_code ec;
  std::filesystem::create_directories(resources, ec);
  if (ec) co_return fail("Failed to create resource directory: " + os_error(ec.value()));

  // A second call for the same folder waits here, suspended, until the first has finished.
  ResourceFolderLock folder_lock = co_await ResourceFolderLock::acquire(resources, app->runtime());

  auto entries = load_resource_config(resources);
  if (!entries) co_return fail("Could not load resource config: " + entries.error());
  // An empty list counts as success and needs no HTTP client.
  if (entries->empty()) co_return Ok{};

  auto client = HttpClient::create(app->runtime(), std::move(settings));
  if (!client) co_return fail("Failed to create the HTTP client: " + client.error());

  // Declared after the client and the lock, so on return the operations are destroyed first and
  // the folder stays locked until they are gone.
  std::vector<ResourceDownload> downloads;
  downloads.reserve(entries->size());
  for (auto& entry : entries.value())
    downloads.push_back(make_resource_download(client.value(), app, resources, std::move(entry)));
  for (auto& download : downloads) download.start();
  co_await client.value()->run([&] {
    return std::all_of(downloads.begin(), downloads.end(), [](const ResourceDownload& d) { return d.done(); });
  });

  // List order decides, not time: if entries 2 and 5 fail, entry 2's error is returned even when
  // entry 5 failed earlier.
  for (const auto& download : downloads)
    if (auto result = download.result(); !result) co_return result;
  co_return Ok{};
}

host::Task<Status<std::string>> download_resources(host::AppHandle app) {
  return download_resources(std::move(app), HttpClientSettings{});
}

}  // namespace brinewell
