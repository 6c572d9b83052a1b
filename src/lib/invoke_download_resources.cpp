#include "host/core/task.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"
#include "src/splashscreen/download_resources.hpp"

namespace brinewell {
namespace {

host::Detached run_download_resources(host::InvokeRequest request) {
  reply_status(request.resolver, co_await download_resources(request.app));
}

}  // namespace

// No page arguments: whatever object the page sent (or none) is not looked at. The body runs as
// a coroutine that gives this worker back whenever it waits.
void invoke_download_resources(host::InvokeRequest request) { run_download_resources(std::move(request)); }

}  // namespace brinewell
