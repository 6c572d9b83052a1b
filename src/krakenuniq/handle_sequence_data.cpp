#include "src/krakenuniq/handle_sequence_data.hpp"

#include <malloc.h>
#include <tbb/parallel_invoke.h>

#include <iostream>
#include <new>
#include <optional>

#include "brinewell/classifier.hpp"
#include "src/krakenuniq/database_paths.hpp"
#include "src/krakenuniq/parse_fastq_files.hpp"
#include "src/krakenuniq/report_rows.hpp"
#include "src/krakenuniq/stdout_rows.hpp"
#include "src/krakenuniq/unpack_database_files.hpp"
#include "src/lib/progress.hpp"

namespace brinewell::krakenuniq {

namespace {

std::string file_list_text(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) text += (text.empty() ? "" : ", ") + path;
  return text;
}

}  // namespace

Result<SequenceResult, AppError> handle_sequence_data(const host::AppHandle& app, ProcessingArgs args) {
  if (args.file_paths.empty()) return fail(AppError::no_files());
  auto main = host::get_window(app, "main");
  if (!main) return fail(AppError::window_not_found());

  auto progress = [&](std::uint8_t percent, std::string_view message) {
    return emit_progress(*main, percent, message, "processing");
  };

  if (auto sent = progress(10, "Resolving database paths..."); !sent) return fail(std::move(sent).error());
  auto resource_dir = app->resource_dir();
  if (!resource_dir) return fail(AppError::path_resolution(std::move(resource_dir).error()));
  const std::filesystem::path folder = resources_folder(*resource_dir);
  std::cout << "resource_dir: " << path_text(folder) << '\n' << std::flush;

  if (auto sent = progress(20, "Decompressing database files if necessary..."); !sent)
    return fail(std::move(sent).error());
  DatabasePaths paths = resolve_database_paths(folder, args.file_paths);
  if (auto unpacked = unpack_database_files(folder, paths); !unpacked) return fail(std::move(unpacked).error());

  if (auto sent = progress(30, "Starting classification..."); !sent) return fail(std::move(sent).error());
  // The engine and the strict reader both read the files, each by its own rules (the engine skips
  // what is not a record, the strict reader refuses it, and they trim lines differently), so each
  // reads them itself. The strict reading comes after the classification: an engine failure must
  // come first, and holding the raw rows beside the engine's reads would raise the peak memory.
  auto classified = classifier::run_classification(
      paths.database, paths.files, {.keep_sequence = false, .skip_unclassified = false, .make_report = true});
  if (!classified) {
    std::cout << "Error during classification: " << classified.error().text() << '\n' << std::flush;
    // Reads that cannot be held are a fault of the data (a run too large for this machine).
    if (classified.error().kind == classifier::ErrorKind::OutOfMemory)
      return fail(AppError::data(classified.error().text()));
    return fail(AppError::other(classified.error().text()));
  }
  classifier::ClassificationResult result = std::move(classified).value();
  // Only the records and the report are used: let the read copies go.
  std::vector<classifier::SequenceRead>().swap(result.classified_sequences);
  std::vector<classifier::SequenceRead>().swap(result.unclassified_sequences);
  result.taxon_counts = {};
  // The engine's reads were many small blocks, now free but still held by the allocator; hand
  // them back so that the rows and the reply do not come on top of them.
  malloc_trim(0);

  if (auto sent = progress(40, "Classification complete. Preparing final data..."); !sent)
    return fail(std::move(sent).error());
  // The strict reading and the two row lists are built side by side: the reading is bound by one
  // thread's inflation, and the row lists need only the engine's output. Failures come in the
  // order of the steps: the reading's first, then the report rows', then the per-read rows'.
  static const std::vector<classifier::ReportEntry> no_entries;
  std::optional<Result<std::vector<RawSequenceRow>, io::SequenceParseError>> raw_rows;
  std::optional<Result<std::vector<KrakenUniqReportRow>, AppError>> report_rows;
  std::optional<Result<std::vector<KrakenUniqStdoutRow>, AppError>> stdout_rows;
  const std::string files = file_list_text(args.file_paths);
  try {
    tbb::parallel_invoke(
        [&] { raw_rows.emplace(parse_fastq_files(std::move(args.file_paths), args.ids)); },
        [&] {
          report_rows.emplace(build_report_rows(result.report_entries ? *result.report_entries : no_entries, args.ids));
        },
        [&] { stdout_rows.emplace(build_stdout_rows(std::move(result.records), args.ids)); });
  } catch (const std::bad_alloc&) {
    // Rows that cannot all be held: what was built is released on the way here.
    raw_rows.reset();
    report_rows.reset();
    stdout_rows.reset();
    std::string text = "not enough memory to hold the rows of " + files;
    std::cout << "Error parsing sequence data: " << text << '\n' << std::flush;
    return fail(AppError::data(std::move(text)));
  }
  if (!*raw_rows) {
    std::string text = io::display_text(raw_rows->error());
    std::cout << "Error parsing sequence data: " << text << '\n' << std::flush;
    return fail(AppError::other(std::move(text)));
  }
  if (!*report_rows) return fail(std::move(*report_rows).error());
  if (!*stdout_rows) return fail(std::move(*stdout_rows).error());

  if (auto sent = progress(50, "Processing complete..."); !sent) return fail(std::move(sent).error());
  return SequenceResult{
      success_status(),
      SequenceReport{std::move(*report_rows).value(), std::move(*stdout_rows).value(), std::move(*raw_rows).value()}};
}

}  // namespace brinewell::krakenuniq
