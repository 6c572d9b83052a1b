/*
 * Registers four commands that all settle the page's call with an error, without touching the
 * network.
 */
#include "host/plugins/http_plugin.hpp"

#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

HttpPlugin::HttpPlugin() : Plugin("http") {
  add_command("fetch", [](InvokeRequest&& r) {
    // The address is read from clientConfig if the arguments hold one, else from their top level;
    // a missing or non-text url leaves the message without an address.
    const Json& config = r.args.is_object() && r.args.contains("clientConfig") ? r.args["clientConfig"] : r.args;
    auto url = optional_text(config, "url").value_or("");
    settle(r.resolver, fail("url not allowed on the configured scope: " + url));
  });
  // No request is ever made, so no request id exists for the companions.
  for (const char* name : {"fetch_send", "fetch_read_body", "fetch_cancel"})
    add_command(name, [](InvokeRequest&& r) {
      auto rid = unsigned_arg(r.args, "rid");
      settle(r.resolver, fail(rid ? "request id " + std::to_string(*rid) + " is invalid" : rid.error()));
    });
}

}  // namespace brinewell::host::plugins
