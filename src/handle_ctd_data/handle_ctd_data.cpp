#include "src/handle_ctd_data/handle_ctd_data.hpp"

#include <cstdio>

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

std::vector<RawCtdRow> build_raw_rows(const std::vector<RskChannel>& channels, const std::vector<RskDataRow>& data,
                                      const QuantityMappings& mappings, const SharedRowTexts& texts) {
  std::array<std::optional<std::size_t>, ctd_quantity_count> positions;
  for (std::size_t q = 0; q < ctd_quantity_count; ++q)
    positions[q] = channel_position(channels, mappings[q].found, mappings[q].channel_id);

  std::vector<RawCtdRow> rows;
  rows.reserve(data.size());
  for (const RskDataRow& sample : data) {
    if (!sample.tstamp) continue;
    RawCtdRow& row = rows.emplace_back();
    row.tstamp = sample.tstamp;
    for (std::size_t q = 0; q < ctd_quantity_count; ++q)
      if (positions[q]) row.values[q] = sample.values[*positions[q]];
    row.id = random_uuid_bytes();
    row.texts = texts;
  }
  return rows;
}

}  // namespace

Result<ProcessingResult<CtdReport>, AppError> handle_ctd_data(const host::AppHandle& app_handle, std::string sample_id,
                                                              std::string org_id, std::string user_id,
                                                              std::string raw_data_id, std::string processed_data_id,
                                                              std::vector<std::string> file_paths) {
  if (file_paths.empty()) return fail(AppError::no_files());
  const std::string& path = file_paths.front();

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
  raw_texts->sample_id = std::move(sample_id);
  raw_texts->org_id = std::move(org_id);
  raw_texts->user_id = std::move(user_id);
  raw_texts->data_id = std::move(raw_data_id);

  auto db = open_cast_file(path);
  if (!db) return fail(std::move(db).error());
  std::vector<RawCtdRow> raw_rows;
  {
    auto data = read_measurements(db->get(), channels);
    if (!data) return fail(std::move(data).error());
    if (auto sent = emit_progress(*main, 30, "Reading raw measurements...", processing); !sent)
      return fail(sent.error());
    raw_rows = build_raw_rows(channels, *data, mappings, raw_texts);
  }  // the data rows are not needed any more
  sort_raw_rows_by_tstamp(raw_rows);

  if (auto sent = emit_progress(*main, 40, "Removing upcasts...", processing); !sent) return fail(sent.error());

  const SharedRowTexts processed_texts = processed_row_texts(*raw_texts, processed_data_id);
  std::vector<ProcessedCtdRow> processed;
  processed.reserve(raw_rows.size());
  for (const RawCtdRow& raw : raw_rows) processed.push_back(assign_processed_ids(raw, processed_texts));
  print_processed_lines(processed_data_id, processed.size());
  remove_upcasts(processed);

  if (auto sent = emit_progress(*main, 50, "Processing complete...", processing); !sent) return fail(sent.error());

  return ProcessingResult<CtdReport>{success_status(), CtdReport{std::move(raw_rows), std::move(processed)}};
}

}  // namespace brinewell::ctd
