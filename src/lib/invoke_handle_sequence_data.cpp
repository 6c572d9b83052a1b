/*
 * Binds the sequence command to the shared in-parts entry point; the body here runs only once the
 * arguments have been taken in the Sequence order.
 */
#include "src/krakenuniq/handle_sequence_data.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_handle_sequence_data(host::InvokeRequest request) {
  invoke_processing_in_parts(std::move(request), ArgOrder::Sequence,
                             [](const host::AppHandle& app, ProcessingArgs args) {
                               return krakenuniq::handle_sequence_data(app, std::move(args));
                             });
}

}  // namespace brinewell
