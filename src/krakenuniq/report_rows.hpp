#pragma once
// Per-taxon report rows from the engine's report entries, linked to each other by row ids.
#include <string>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "brinewell/classifier/types.hpp"
#include "host/result.hpp"
#include "src/krakenuniq/sequence_rows.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::krakenuniq {

using classifier::ReportEntry;
using classifier::TaxId;

using TaxonRowMap = tsl::robin_map<TaxId, RowId>;
using EntryWithId = std::pair<ReportEntry, RowId>;

// taxon -> row id of its entry; a later entry of the same taxon replaces an earlier one.
TaxonRowMap build_taxon_row_map(const std::vector<EntryWithId>& entries);

// "{}" or {"id1","id2",...}: the array text of the children's row ids.
std::string serialize_children_ids(const std::vector<RowId>& ids);

// (tax_reads / kmers) * e^(e^cov) in 64-bit floating point; 0 when kmers is 0.
double e_score(std::uint32_t tax_reads, std::uint32_t kmers, float cov);

// One row from an entry whose ids are already normalised.
KrakenUniqReportRow build_report_row(const EntryWithId& entry, const TaxonRowMap& map,
                                     std::shared_ptr<const ProcessedRowIds> ids);

// All report rows, in entry order, carrying the ids in normalised form: they are checked in the
// order processed_data_id, user_id, org_id, sample_id, and the first that is not a UUID text
// fails with Other "Invalid <key> UUID". No entries: no rows and no id parsing.
Result<std::vector<KrakenUniqReportRow>, AppError> build_report_rows(const std::vector<ReportEntry>& entries,
                                                                     const ProcessingIds& ids);

}  // namespace brinewell::krakenuniq
