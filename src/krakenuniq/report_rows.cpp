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
  out.reserve(2 + ids.size() * 39);
  out.push_back('{');
  char text[36];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(',');
    format_row_id(ids[i], text);
    out.push_back('"');
    out.append(text, sizeof text);
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

double e_score(std::uint32_t tax_reads, std::uint32_t kmers, float cov) {
  if (kmers == 0) return 0;
  return (static_cast<double>(tax_reads) / static_cast<double>(kmers)) * std::exp(std::exp(static_cast<double>(cov)));
}

Result<ProcessedRowIds, AppError> normalise_report_ids(std::string_view processed_data_id, std::string_view user_id,
                                                        std::string_view org_id, std::string_view sample_id) {
  return normalise_ids({
      {processed_data_id, &ProcessedRowIds::processed_data_id, "Invalid processed_data_id UUID"},
      {user_id, &ProcessedRowIds::user_id, "Invalid user_id UUID"},
      {org_id, &ProcessedRowIds::org_id, "Invalid org_id UUID"},
      {sample_id, &ProcessedRowIds::sample_id, "Invalid sample_id UUID"},
  });
}

KrakenUniqReportRow build_report_row(const EntryWithId& pair, const TaxonRowMap& map,
                                     std::shared_ptr<const ProcessedRowIds> ids) {
  const auto& [entry, id] = pair;
  KrakenUniqReportRow row;
  if (entry.parent) {
    if (auto it = map.find(*entry.parent); it != map.end()) row.parent_id = it->second;
  }
  std::vector<RowId> children;
  children.reserve(entry.children.size());
  for (TaxId child : entry.children) {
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

Result<KrakenUniqReportRow, AppError> build_report_row(const EntryWithId& entry, const TaxonRowMap& map,
                                                       std::string_view processed_data_id, std::string_view user_id,
                                                       std::string_view org_id, std::string_view sample_id) {
  auto ids = normalise_report_ids(processed_data_id, user_id, org_id, sample_id);
  if (!ids) return fail(std::move(ids).error());
  return build_report_row(entry, map, std::make_shared<const ProcessedRowIds>(std::move(ids).value()));
}

Result<std::vector<KrakenUniqReportRow>, AppError> build_report_rows(const std::vector<ReportEntry>& entries,
                                                                     std::string_view processed_data_id,
                                                                     std::string_view user_id,
                                                                     std::string_view org_id,
                                                                     std::string_view sample_id) {
  std::vector<KrakenUniqReportRow> rows;
  if (entries.empty()) return rows;
  RowIdSource fresh;
  std::vector<EntryWithId> pairs;
  pairs.reserve(entries.size());
  for (const auto& entry : entries) pairs.emplace_back(entry, fresh.next());
  TaxonRowMap map = build_taxon_row_map(pairs);
  // Every row carries the same four ids: they are parsed once, in the rows' order.
  auto ids = normalise_report_ids(processed_data_id, user_id, org_id, sample_id);
  if (!ids) return fail(std::move(ids).error());
  auto shared = std::make_shared<const ProcessedRowIds>(std::move(ids).value());
  rows.reserve(pairs.size());
  for (const auto& pair : pairs) rows.push_back(build_report_row(pair, map, shared));
  return rows;
}

}  // namespace brinewell::krakenuniq
