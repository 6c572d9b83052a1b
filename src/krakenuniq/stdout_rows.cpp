/*
 * Turns classified read records into per-read report rows. Both public overloads go through one
 * template, which normalises the command's ids once, sizes the result and fills it in parallel; a
 * single row can also be built directly, with ids that the caller got beforehand. An id that fails
 * stops the build before any row exists.
 */
#include "src/krakenuniq/stdout_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <type_traits>
#include <utility>

namespace brinewell::krakenuniq {

namespace {

Result<ProcessedRowIds, AppError> normalise_stdout_ids(const ProcessingIds& ids) {
  return normalise_ids({
      {ids.user_id, &ProcessedRowIds::user_id, "Invalid user_id UUID"},
      {ids.org_id, &ProcessedRowIds::org_id, "Invalid org_id UUID"},
      {ids.sample_id, &ProcessedRowIds::sample_id, "Invalid sample_id UUID"},
      {ids.processed_data_id, &ProcessedRowIds::processed_data_id, "Invalid processed_data_id UUID"},
  });
}

template <class Records>
Result<std::vector<KrakenUniqStdoutRow>, AppError> build(Records&& records, const ProcessingIds& ids) {
  // A const vector passed as an lvalue makes this false and an rvalue vector makes it true, so one
  // body serves both the copying and the moving overload.
  constexpr bool take = std::is_rvalue_reference_v<Records&&>;
  std::vector<KrakenUniqStdoutRow> rows;
  if (records.empty()) return rows;
  // Every row carries the same four ids: they are parsed once, in the rows' order.
  auto normal = normalise_stdout_ids(ids);
  if (!normal) return fail(std::move(normal).error());
  auto shared = std::make_shared<const ProcessedRowIds>(std::move(normal).value());
  // Sized before the loop so that row i has its own slot: parts write disjoint elements without a
  // lock, and record order holds whichever part finishes first.
  rows.resize(records.size());
  // Built on the pool, each part drawing its ids from a source of its own.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 2048), [&](const auto& part) {
    UuidSource fresh;
    for (std::size_t i = part.begin(); i != part.end(); ++i) {
      if constexpr (take)
        rows[i] = build_stdout_row(std::move(records[i]), shared, fresh);
      else
        rows[i] = build_stdout_row(ClassifiedRead(records[i]), shared, fresh);
    }
  });
  return rows;
}

}  // namespace

Result<ProcessedRowIds, AppError> stdout_row_ids(const ProcessingIds& ids) { return normalise_stdout_ids(ids); }

KrakenUniqStdoutRow build_stdout_row(ClassifiedRead&& record, std::shared_ptr<const ProcessedRowIds> ids,
                                     UuidSource& fresh) {
  KrakenUniqStdoutRow row;
  row.id = fresh.next();
  row.classified = record.status == U'C';
  row.tax_id = static_cast<std::int32_t>(record.taxon);
  // Keeps the low 32 bits, so a length of 2147483648 comes out as -2147483648.
  row.read_length = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.length));
  row.feature_id = std::move(record.id);
  row.hit_data = std::move(record.hit_list);
  row.ids = std::move(ids);
  return row;
}

Result<std::vector<KrakenUniqStdoutRow>, AppError> build_stdout_rows(const std::vector<ClassifiedRead>& records,
                                                                     const ProcessingIds& ids) {
  return build(records, ids);
}

Result<std::vector<KrakenUniqStdoutRow>, AppError> build_stdout_rows(std::vector<ClassifiedRead>&& records,
                                                                     const ProcessingIds& ids) {
  // The named parameter is an lvalue; without the move the copying branch would be chosen.
  return build(std::move(records), ids);
}

}  // namespace brinewell::krakenuniq
