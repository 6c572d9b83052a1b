#include "src/handle_ctd_data/handle_ctd_data.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_handle_ctd_data(host::InvokeRequest request) {
  invoke_processing<ctd::CtdReport>(std::move(request), ArgOrder::Ctd, [](const host::AppHandle& app, ProcessingArgs args) {
    return ctd::handle_ctd_data(app, std::move(args.sample_id), std::move(args.org_id), std::move(args.user_id),
                                std::move(args.raw_data_id), std::move(args.processed_data_id),
                                std::move(args.file_paths));
  });
}

}  // namespace brinewell
