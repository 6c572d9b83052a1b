#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"
#include "src/splashscreen/download_resources.hpp"

namespace brinewell {

// No page arguments: whatever object the page sent (or none) is not looked at.
void invoke_download_resources(host::InvokeRequest request) {
  reply_status(request.resolver, download_resources(request.app));
}

}  // namespace brinewell
