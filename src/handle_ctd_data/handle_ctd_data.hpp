#pragma once
// The cast command: one cast file in, raw and processed depth profiles out.
#include "host/app.hpp"
#include "host/result.hpp"
#include "src/handle_ctd_data/ctd_rows.hpp"
#include "src/lib/app_error.hpp"
#include "src/lib/processing_args.hpp"
#include "src/lib/processing_result.hpp"

namespace brinewell::ctd {

// Reads the first of file_paths (the others are ignored) and reports progress to every window
// through the "main" window at 10, 20, 30, 40 and 50 percent.
Result<ProcessingResult<CtdReport>, AppError> handle_ctd_data(const host::AppHandle& app_handle, ProcessingArgs args);

}  // namespace brinewell::ctd
