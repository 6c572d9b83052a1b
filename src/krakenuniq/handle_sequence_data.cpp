#include "src/krakenuniq/handle_sequence_data.hpp"

#include <malloc.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <new>
#include <optional>

#include "base/utf8.hpp"
#include "brinewell/classifier.hpp"
#include "src/krakenuniq/check_read_files.hpp"
#include "src/krakenuniq/database_paths.hpp"
#include "src/krakenuniq/report_rows.hpp"
#include "src/krakenuniq/sequence_reply.hpp"
#include "src/krakenuniq/stdout_rows.hpp"
#include "src/krakenuniq/unpack_database_files.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/progress.hpp"

namespace brinewell::krakenuniq {

namespace {

std::string file_list_text(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) text += (text.empty() ? "" : ", ") + path;
  return text;
}

// Whether every text the per-read rows take from the records is valid UTF-8.
bool records_are_text(const std::vector<classifier::RecordPart>& parts) {
  std::atomic<bool> bad{false};
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t p) {
    for (std::size_t i = 0; i < parts[p].size(); ++i)
      if (!utf8::is_valid(parts[p].id(i)) || !utf8::is_valid(parts[p].hit_list(i)))
        bad.store(true, std::memory_order_relaxed);
  });
  return !bad.load();
}

bool has_records(const std::vector<classifier::RecordPart>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const classifier::RecordPart& p) { return p.size() != 0; });
}

}  // namespace

Result<host::ReplySourcePtr, std::string> handle_sequence_data(const host::AppHandle& app, ProcessingArgs args,
                                                               std::size_t part_bytes) {
  auto refuse = [](const AppError& error) { return fail(serialize_app_error(error)); };
  if (args.file_paths.empty()) return refuse(AppError::no_files());
  auto main = host::get_window(app, "main");
  if (!main) return refuse(AppError::window_not_found());

  auto progress = [&](std::uint8_t percent, std::string_view message) {
    return emit_progress(*main, percent, message, "processing");
  };

  if (auto sent = progress(10, "Resolving database paths..."); !sent) return refuse(sent.error());
  auto resource_dir = app->resource_dir();
  if (!resource_dir) return refuse(AppError::path_resolution(std::move(resource_dir).error()));
  const std::filesystem::path folder = resources_folder(*resource_dir);
  std::cout << "resource_dir: " << path_text(folder) << '\n' << std::flush;

  if (auto sent = progress(20, "Decompressing database files if necessary..."); !sent) return refuse(sent.error());
  DatabasePaths paths = resolve_database_paths(folder, args.file_paths);
  if (auto unpacked = unpack_database_files(folder, paths); !unpacked) return refuse(unpacked.error());

  if (auto sent = progress(30, "Starting classification..."); !sent) return refuse(sent.error());
  // The engine and the strict reader both read the files, each by its own rules (the engine skips
  // what is not a record, the strict reader refuses it, and they trim lines differently), so each
  // reads them itself, side by side: the strict pass is bound by one thread's inflation and holds
  // nothing but its parts. An engine failure comes first.
  std::optional<classifier::Result<classifier::ClassificationResult>> classified;
  std::optional<Result<std::vector<CheckedFile>, std::string>> checked;
  std::exception_ptr classifying_failed;
  bool checking_ran_out = false;  // of memory, taken by the engine beside it
  tbb::parallel_invoke(
      [&] {
        try {
          // Only the records and the report are used: each part's reads go once classified, and
          // its records are held compactly.
          classified.emplace(classifier::run_classification(paths.database, paths.files,
                                                            {.keep_sequence = false,
                                                             .skip_unclassified = false,
                                                             .make_report = true,
                                                             .keep_reads = false,
                                                             .compact_records = true}));
        } catch (const std::bad_alloc&) {
          classifying_failed = std::current_exception();
        }
      },
      [&] {
        try {
          checked.emplace(check_read_files(args.file_paths));
        } catch (const std::bad_alloc&) {
          checking_ran_out = true;
        }
      });
  if (classifying_failed) std::rethrow_exception(classifying_failed);
  if (!*classified) {
    const auto& error = classified->error();
    std::cout << "Error during classification: " << error.text() << '\n' << std::flush;
    // Reads that cannot be held are a fault of the data (a run too large for this machine).
    if (error.kind == classifier::ErrorKind::OutOfMemory) return refuse(AppError::data(error.text()));
    return refuse(AppError::other(error.text()));
  }
  classifier::ClassificationResult result = std::move(*classified).value();
  classified.reset();
  result.taxon_counts = {};
  // The engine's parts were many small blocks, now free but still held by the allocator; hand
  // them back so that the reply's parts do not come on top of them.
  malloc_trim(0);

  if (auto sent = progress(40, "Classification complete. Preparing final data..."); !sent) return refuse(sent.error());
  // Failures come in the order of the lists' making: the strict reading's first, then the report
  // rows', then the per-read rows', then a text the reply cannot hold.
  if (checking_ran_out) {
    std::string text = "not enough memory to check the reads of " + file_list_text(args.file_paths);
    std::cout << "Error parsing sequence data: " << text << '\n' << std::flush;
    return refuse(AppError::data(std::move(text)));
  }
  if (!*checked) {
    std::string text = checked->error();
    std::cout << "Error parsing sequence data: " << text << '\n' << std::flush;
    return refuse(AppError::other(std::move(text)));
  }
  static const std::vector<classifier::ReportEntry> no_entries;
  auto report_rows = build_report_rows(result.report_entries ? *result.report_entries : no_entries, args.ids);
  if (!report_rows) return refuse(report_rows.error());
  std::shared_ptr<const ProcessedRowIds> record_ids;
  if (has_records(result.record_parts)) {
    auto ids = stdout_row_ids(args.ids);
    if (!ids) return refuse(ids.error());
    record_ids = std::make_shared<const ProcessedRowIds>(std::move(ids).value());
  }
  std::string report_json;
  const bool report_is_text = append_rows(report_json, std::span<const KrakenUniqReportRow>(report_rows.value()), true);
  if (!report_is_text || !records_are_text(result.record_parts))
    return fail(json_string("invalid UTF-8 in a text value"));

  if (auto sent = progress(50, "Processing complete..."); !sent) return refuse(sent.error());
  return sequence_reply(
      {success_status(), std::move(report_json), std::move(result.record_parts), std::move(record_ids),
       std::move(checked->value()), std::make_shared<const ProcessingIds>(std::move(args.ids))},
      part_bytes);
}

}  // namespace brinewell::krakenuniq
