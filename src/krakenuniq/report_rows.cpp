/*
 * Turns the classifier's report entries into rows that point to their parent and children by row
 * id. build_report_rows first draws an id for each entry and maps taxa to ids, then normalises the
 * command's ids once, and only then builds rows, because a row may refer to an entry further down
 * the list. When a taxon is listed twice, links lead to the later entry's row, while both rows
 * keep their own ids.
 */
#include "src/krakenuniq/report_rows.hpp"

#include <cmath>

#include "src/krakenuniq/float_text.hpp"

namespace brinewell::krakenuniq {

TaxonRowMap build_taxon_row_map(const std::vector<EntryWithId>& entries) {
  TaxonRowMap map;
  map.reserve(entries.size());
  for (const auto& [entry, id] : entries) map.insert_or_assign(entry.taxon, id);
  return map;
}

std::string serialize_children_ids(const std::vector<RowId>& ids) {
  std::string out;
  // An id takes at most 39 characters: 36 of text, two quotes and a comma; the 2 is for the
  // braces.
  out.reserve(2 + ids.size() * 39);
  out.push_back('{');
  char text[36];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(',');
    format_uuid(ids[i], text);
    out.push_back('"');
    out.append(text, sizeof text);
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

double e_score(std::uint32_t tax_reads, std::uint32_t kmers, float cov) {
  // Avoids dividing by zero. Otherwise 10 reads, 5 kmers and a cov of 0 give 2 * e^1, about 5.44.
  if (kmers == 0) return 0;
  return (static_cast<double>(tax_reads) / static_cast<double>(kmers)) * std::exp(std::exp(static_cast<double>(cov)));
}

namespace {
Result<ProcessedRowIds, AppError> normalise_report_ids(const ProcessingIds& ids) {
  return normalise_ids({
      {ids.processed_data_id, &ProcessedRowIds::processed_data_id, "Invalid processed_data_id UUID"},
      {ids.user_id, &ProcessedRowIds::user_id, "Invalid user_id UUID"},
      {ids.org_id, &ProcessedRowIds::org_id, "Invalid org_id UUID"},
      {ids.sample_id, &ProcessedRowIds::sample_id, "Invalid sample_id UUID"},
  });
}
}  // namespace

KrakenUniqReportRow build_report_row(const EntryWithId& pair, const TaxonRowMap& map,
                                     std::shared_ptr<const ProcessedRowIds> ids) {
  const auto& [entry, id] = pair;
  KrakenUniqReportRow row;
  if (entry.parent) {
    // A parent that has no entry in the map leaves parent_id as the row was created.
    if (auto it = map.find(*entry.parent); it != map.end()) row.parent_id = it->second;
  }
  std::vector<RowId> children;
  children.reserve(entry.children.size());
  for (TaxId child : entry.children) {
    // Children without a row are left out, so the list can be shorter than entry.children; the
    // order is kept.
    if (auto it = map.find(child); it != map.end()) children.push_back(it->second);
  }
  row.children_ids = serialize_children_ids(children);
  row.e_score = e_score(entry.tax_reads, entry.kmers, entry.cov);
  row.id = id;
  row.reads = std::to_string(entry.reads);
  row.tax_reads = std::to_string(entry.tax_reads);
  row.kmers = std::to_string(entry.kmers);
  row.duplication = float_text(entry.dup);
  row.ids = std::move(ids);
  row.coverage = float_text(entry.cov);
  row.rank = entry.rank;
  row.tax_name = entry.name;
  row.tax_id = entry.taxon;
  row.percentage = entry.percentage;
  return row;
}

Result<std::vector<KrakenUniqReportRow>, AppError> build_report_rows(const std::vector<ReportEntry>& entries,
                                                                     const ProcessingIds& ids) {
  std::vector<KrakenUniqReportRow> rows;
  if (entries.empty()) return rows;
  UuidSource fresh;
  std::vector<EntryWithId> pairs;
  pairs.reserve(entries.size());
  for (const auto& entry : entries) pairs.emplace_back(entry, fresh.next());
  TaxonRowMap map = build_taxon_row_map(pairs);
  // Every row carries the same four ids: they are parsed once, in the rows' order.
  auto normal = normalise_report_ids(ids);
  if (!normal) return fail(std::move(normal).error());
  // The rows share one set of ids through this pointer instead of holding copies.
  auto shared = std::make_shared<const ProcessedRowIds>(std::move(normal).value());
  rows.reserve(pairs.size());
  for (const auto& pair : pairs) rows.push_back(build_report_row(pair, map, shared));
  return rows;
}

}  // namespace brinewell::krakenuniq
