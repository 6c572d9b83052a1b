#pragma once
// Per-read rows from the engine's classified read records.
#include <string_view>
#include <vector>

#include "brinewell/classifier/types.hpp"
#include "host/result.hpp"
#include "src/krakenuniq/sequence_rows.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::krakenuniq {

using classifier::ClassifiedRead;

// The four ids normalised in the per-read rows' order (user_id first).
Result<ProcessedRowIds, AppError> normalise_stdout_ids(std::string_view user_id, std::string_view org_id,
                                                       std::string_view sample_id,
                                                       std::string_view processed_data_id);

// One row per record, in record order. No records: no rows and no id parsing.
Result<std::vector<KrakenUniqStdoutRow>, AppError> build_stdout_rows(const std::vector<ClassifiedRead>& records,
                                                                     std::string_view user_id,
                                                                     std::string_view org_id,
                                                                     std::string_view sample_id,
                                                                     std::string_view processed_data_id);
// The same, taking the records' texts over instead of copying them.
Result<std::vector<KrakenUniqStdoutRow>, AppError> build_stdout_rows(std::vector<ClassifiedRead>&& records,
                                                                     std::string_view user_id,
                                                                     std::string_view org_id,
                                                                     std::string_view sample_id,
                                                                     std::string_view processed_data_id);

}  // namespace brinewell::krakenuniq
