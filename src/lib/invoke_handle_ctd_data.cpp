/*
 * Binds the CTD command to the shared in-parts entry point, which takes the arguments and sends
 * the reply.
 */
#include "src/handle_ctd_data/ctd_reply.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_handle_ctd_data(host::InvokeRequest request) {
  invoke_processing_in_parts(std::move(request), ArgOrder::Ctd, [](const host::AppHandle& app, ProcessingArgs args) {
    return ctd::handle_ctd_data_in_parts(app, std::move(args));
  });
}

}  // namespace brinewell
