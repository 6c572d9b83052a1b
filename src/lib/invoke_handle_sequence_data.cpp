#include "src/krakenuniq/handle_sequence_data.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_handle_sequence_data(host::InvokeRequest request) {
  invoke_processing<krakenuniq::SequenceReport>(
      std::move(request), ArgOrder::Sequence, [](const host::AppHandle& app, ProcessingArgs args) {
        return krakenuniq::handle_sequence_data(app, std::move(args.file_paths), std::move(args.processed_data_id),
                                                std::move(args.raw_data_id), std::move(args.user_id),
                                                std::move(args.org_id), std::move(args.sample_id));
      });
}

}  // namespace brinewell
