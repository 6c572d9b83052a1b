#pragma once
// The rows of the sequence command's report: per-taxon report rows, per-read rows and raw read
// rows, each written as a JSON object whose keys are the page table's column names.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"
#include "src/krakenuniq/row_ids.hpp"
#include "src/lib/app_error.hpp"
#include "src/lib/json_writer.hpp"
#include "src/lib/processing_ids.hpp"

namespace brinewell::krakenuniq {

// The command's ids as report and per-read rows carry them (normalised), shared by all rows.
struct ProcessedRowIds {
  std::string processed_data_id;
  std::string user_id;
  std::string org_id;
  std::string sample_id;
};

// One of the command's ids with the error that names it; each row kind checks them in its order.
struct IdToNormalise {
  std::string_view text;
  std::string ProcessedRowIds::*field;
  const char* message;
};
// Normalises the ids in the given order; the first that is not a UUID text fails with its message.
Result<ProcessedRowIds, AppError> normalise_ids(std::initializer_list<IdToNormalise> order);

struct KrakenUniqReportRow {
  RowId id{};
  float percentage = 0;
  std::string reads;
  std::string tax_reads;
  std::string kmers;
  std::string duplication;
  std::string tax_name;
  std::optional<RowId> parent_id;
  std::string children_ids;
  std::shared_ptr<const ProcessedRowIds> ids;
  std::uint64_t tax_id = 0;
  std::string rank;
  std::string coverage;
  double e_score = 0;
};

struct KrakenUniqStdoutRow {
  RowId id{};
  bool classified = false;
  std::string feature_id;
  std::int32_t tax_id = 0;
  std::int32_t read_length = 0;
  std::string hit_data;
  std::shared_ptr<const ProcessedRowIds> ids;
};

// A piece of the header text: the header fields are kept as positions in the row's own header.
struct TextSpan {
  std::uint32_t pos = 0;
  std::uint32_t len = 0;
};

struct RawSequenceRow {
  RowId id{};
  std::string header;  // the record's header line; the fields below point into it
  TextSpan feature_id, run_id, start_time, sample_id_fastq, barcode, barcode_alias, basecall_model_version_id,
      flow_cell_id, protocol_group_id;
  std::string sequence;
  std::string quality;
  double quality_median = 0;
  std::int32_t read = 0;
  std::int32_t ch = 0;
  std::shared_ptr<const ProcessingIds> ids;  // exactly as received, shared by all rows

  std::string_view text(TextSpan span) const { return std::string_view(header).substr(span.pos, span.len); }
  std::string_view parent_read_id() const { return text(feature_id); }
};

struct SequenceReport {
  std::vector<KrakenUniqReportRow> processed_kraken_uniq_report;
  std::vector<KrakenUniqStdoutRow> processed_kraken_uniq_stdout;
  std::vector<RawSequenceRow> raw_sequences;
};

// Rows as the reply's lists hold them, appended to `out`, each after a comma but the first when
// `first`; false when a text is not valid UTF-8 (JsonWriter refuses such a text).
bool append_rows(std::string& out, std::span<const KrakenUniqReportRow> rows, bool first);
bool append_rows(std::string& out, std::span<const KrakenUniqStdoutRow> rows, bool first);
bool append_rows(std::string& out, std::span<const RawSequenceRow> rows, bool first);

void write_json(JsonWriter& w, const KrakenUniqReportRow& row);
void write_json(JsonWriter& w, const KrakenUniqStdoutRow& row);
void write_json(JsonWriter& w, const RawSequenceRow& row);
// The whole report, written in parallel parts into one slice of the writer's output.
void write_json(JsonWriter& w, const SequenceReport& report);
// The same, letting each part's rows go as soon as they are written; the report is left empty.
void write_json(JsonWriter& w, SequenceReport&& report);

}  // namespace brinewell::krakenuniq
