#include "src/krakenuniq/handle_sequence_data.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_handle_sequence_data(host::InvokeRequest request) {
  invoke_processing<krakenuniq::SequenceReport>(std::move(request), ArgOrder::Sequence,
                                                krakenuniq::handle_sequence_data);
}

}  // namespace brinewell
