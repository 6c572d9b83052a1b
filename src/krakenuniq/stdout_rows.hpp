#pragma once
// Per-read rows from the engine's classified read records.
#include <vector>

#include "brinewell/classifier/types.hpp"
#include "host/result.hpp"
#include "src/krakenuniq/sequence_rows.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::krakenuniq {

using classifier::ClassifiedRead;

// The per-read rows' ids in normalised form, checked in the order given below.
Result<ProcessedRowIds, AppError> stdout_row_ids(const ProcessingIds& ids);

// The row of one record, taking the record's texts over.
KrakenUniqStdoutRow build_stdout_row(ClassifiedRead&& record, std::shared_ptr<const ProcessedRowIds> ids,
                                     UuidSource& fresh);

// One row per record, in record order, carrying the ids in normalised form: they are checked in
// the order user_id, org_id, sample_id, processed_data_id, and the first that is not a UUID text
// fails with Other "Invalid <key> UUID". No records: no rows and no id parsing.
Result<std::vector<KrakenUniqStdoutRow>, AppError> build_stdout_rows(const std::vector<ClassifiedRead>& records,
                                                                     const ProcessingIds& ids);
// The same, taking the records' texts over instead of copying them.
Result<std::vector<KrakenUniqStdoutRow>, AppError> build_stdout_rows(std::vector<ClassifiedRead>&& records,
                                                                     const ProcessingIds& ids);

}  // namespace brinewell::krakenuniq
