#include "src/handle_ctd_data/handle_ctd_data.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_handle_ctd_data(host::InvokeRequest request) {
  invoke_processing<ctd::CtdReport>(std::move(request), ArgOrder::Ctd, ctd::handle_ctd_data);
}

}  // namespace brinewell
