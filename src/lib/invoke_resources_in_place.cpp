#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"
#include "src/splashscreen/resources_in_place.hpp"

namespace brinewell {

// No page arguments. Replies with the JSON list of the file names that are not in place.
void invoke_resources_in_place(host::InvokeRequest request) {
  auto missing = resources_in_place(request.app);
  if (!missing) {
    request.resolver.reject(json_string(missing.error()));
    return;
  }
  std::string out = "[";
  for (const auto& name : missing.value()) {
    if (out.size() > 1) out += ',';
    out += json_string(name);
  }
  out += ']';
  request.resolver.resolve(std::move(out));
}

}  // namespace brinewell
