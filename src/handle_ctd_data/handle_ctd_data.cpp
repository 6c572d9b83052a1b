#include "src/handle_ctd_data/handle_ctd_data.hpp"

#include <cstdio>

#include "base/huge_pages.hpp"
#include "src/handle_ctd_data/cast_file.hpp"
#include "src/handle_ctd_data/channel_map.hpp"
#include "src/handle_ctd_data/upcast.hpp"
#include "src/lib/progress.hpp"

namespace brinewell::ctd {
namespace {

constexpr std::string_view processing = "processing";

// The same diagnostic line once per processed row, written in large blocks of whole lines.
void print_processed_lines(const std::string& processed_data_id, std::size_t count) {
  const std::string line = "Processed data id end: " + processed_data_id + "\n";
  const std::size_t per_block = std::max<std::size_t>(1, (64 * 1024) / line.size());
  std::string block;
  block.reserve(per_block * line.size());
  for (std::size_t i = 0; i < per_block; ++i) block += line;
  while (count > 0) {
    std::size_t n = std::min(count, per_block);
    std::fwrite(block.data(), 1, n * line.size(), stdout);
    count -= n;
  }
  std::fflush(stdout);
}

// The number of data rows, to size the raw rows at once; 0 when it cannot be counted (the data
// query then reports why), and never counted on anything but a table.
std::size_t data_row_count_hint(sqlite3* db) {
  if (!expect_table(db, "data")) return 0;
  auto stmt = prepare(db, "SELECT count(*) FROM data");
  if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return 0;
  return static_cast<std::size_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(stmt->get(), 0)));
}

// Raw rows straight from the data query, one per timed sample, without keeping the data rows.
Result<std::vector<RawCtdRow>, AppError> read_raw_rows(sqlite3* db, const std::vector<RskChannel>& channels,
                                                       const QuantityMappings& mappings, const SharedRowTexts& texts,
                                                       UuidSource& ids) {
  std::array<std::optional<std::size_t>, ctd_quantity_count> positions;
  for (std::size_t q = 0; q < ctd_quantity_count; ++q)
    positions[q] = channel_position(channels, mappings[q].found, mappings[q].channel_id);

  std::vector<RawCtdRow> rows;
  rows.reserve(data_row_count_hint(db));
  advise_huge_pages(rows);
  auto read = for_each_measurement(db, channels, [&](const RskDataRow& sample) {
    if (!sample.tstamp) return;
    RawCtdRow& row = rows.emplace_back();
    row.tstamp = sample.tstamp;
    for (std::size_t q = 0; q < ctd_quantity_count; ++q)
      if (positions[q]) row.values[q] = sample.values[*positions[q]];
    row.id = ids.next();
    row.texts = texts;
  });
  if (!read) return fail(std::move(read).error());
  return rows;
}

}  // namespace

Result<ProcessingResult<CtdReport>, AppError> handle_ctd_data(const host::AppHandle& app_handle, ProcessingArgs args) {
  if (args.file_paths.empty()) return fail(AppError::no_files());
  const std::string& path = args.file_paths.front();

  auto main = host::get_window(app_handle, "main");
  if (!main) return fail(AppError::window_not_found());

  if (auto sent = emit_progress(*main, 10, "Opening RSK file...", processing); !sent) return fail(sent.error());

  std::vector<RskChannel> channels;
  {
    auto db = open_cast_file(path);
    if (!db) return fail(std::move(db).error());
    auto read = read_channels(db->get());
    if (!read) return fail(std::move(read).error());
    channels = std::move(read).value();
    if (auto sent = emit_progress(*main, 20, "Reading channel metadata...", processing); !sent)
      return fail(sent.error());
  }  // the first connection closes here

  const QuantityMappings mappings = map_quantities(channels);
  auto raw_texts = std::make_shared<CtdRowTexts>();
  for (std::size_t q = 0; q < ctd_quantity_count; ++q) raw_texts->units[q] = mappings[q].unit;
  raw_texts->sample_id = std::move(args.ids.sample_id);
  raw_texts->org_id = std::move(args.ids.org_id);
  raw_texts->user_id = std::move(args.ids.user_id);
  raw_texts->data_id = std::move(args.ids.raw_data_id);

  UuidSource ids;
  auto db = open_cast_file(path);
  if (!db) return fail(std::move(db).error());
  auto raw = read_raw_rows(db->get(), channels, mappings, raw_texts, ids);
  if (!raw) return fail(std::move(raw).error());
  std::vector<RawCtdRow> raw_rows = std::move(raw).value();
  if (auto sent = emit_progress(*main, 30, "Reading raw measurements...", processing); !sent) return fail(sent.error());
  sort_raw_rows_by_tstamp(raw_rows);

  if (auto sent = emit_progress(*main, 40, "Removing upcasts...", processing); !sent) return fail(sent.error());

  // Every sorted raw row becomes a candidate with an id of its own; only the downcast is kept.
  const SharedRowTexts processed_texts = processed_row_texts(*raw_texts, args.ids.processed_data_id);
  std::vector<ProcessedCtdRow> processed;
  processed.reserve(raw_rows.size());  // address space only: pages are touched as rows are kept
  advise_huge_pages(processed);
  UpcastFilter upcast;
  for (const RawCtdRow& row : raw_rows) {
    ProcessedCtdRow candidate = assign_processed_ids(row, processed_texts, ids);
    if (upcast.keep(candidate.value(CtdQuantity::Depth))) processed.push_back(std::move(candidate));
  }
  print_processed_lines(args.ids.processed_data_id, raw_rows.size());

  if (auto sent = emit_progress(*main, 50, "Processing complete...", processing); !sent) return fail(sent.error());

  return ProcessingResult<CtdReport>{success_status(), CtdReport{std::move(raw_rows), std::move(processed)}};
}

}  // namespace brinewell::ctd
