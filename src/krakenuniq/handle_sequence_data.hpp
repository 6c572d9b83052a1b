#pragma once
// The body of the native command handle_sequence_data: finds and unpacks the reference database,
// classifies the read files, reads them again into raw read rows and builds the report.
#include "host/app.hpp"
#include "host/result.hpp"
#include "src/krakenuniq/sequence_rows.hpp"
#include "src/lib/app_error.hpp"
#include "src/lib/processing_args.hpp"
#include "src/lib/processing_result.hpp"

namespace brinewell::krakenuniq {

using SequenceResult = ProcessingResult<SequenceReport>;

Result<SequenceResult, AppError> handle_sequence_data(const host::AppHandle& app, ProcessingArgs args);

}  // namespace brinewell::krakenuniq
