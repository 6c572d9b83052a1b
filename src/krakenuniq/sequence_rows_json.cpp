#include "src/krakenuniq/sequence_rows.hpp"

namespace brinewell::krakenuniq {
namespace {

// An id as a JSON string; hex digits and hyphens need no escaping.
void write_id(JsonWriter& w, const RowId& id) {
  char text[38];
  text[0] = '"';
  format_row_id(id, text + 1);
  text[37] = '"';
  w.raw(std::string_view(text, sizeof text));
}

template <class Row>
void write_rows(JsonWriter& w, const std::vector<Row>& rows) {
  w.begin_array();
  for (const auto& row : rows) write_json(w, row);
  w.end_array();
}

}  // namespace

void write_json(JsonWriter& w, const KrakenUniqReportRow& r) {
  w.begin_object();
  w.key("id");
  write_id(w, r.id);
  w.field("percentage", r.percentage)
      .field("reads", r.reads)
      .field("tax_reads", r.tax_reads)
      .field("kmers", r.kmers)
      .field("duplication", r.duplication)
      .field("tax_name", r.tax_name);
  w.key("parent_id");
  if (r.parent_id) write_id(w, *r.parent_id);
  else w.null();
  w.field("children_ids", r.children_ids)
      .field("processed_data_id", r.ids->processed_data_id)
      .field("user_id", r.ids->user_id)
      .field("org_id", r.ids->org_id)
      .field("sample_id", r.ids->sample_id)
      .field("tax_id", r.tax_id)
      .field("rank", r.rank)
      .field("coverage", r.coverage)
      .field("e_score", r.e_score);
  w.end_object();
}

void write_json(JsonWriter& w, const KrakenUniqStdoutRow& r) {
  w.begin_object();
  w.key("id");
  write_id(w, r.id);
  w.field("classified", r.classified)
      .field("feature_id", r.feature_id)
      .field("tax_id", static_cast<std::int64_t>(r.tax_id))
      .field("read_length", static_cast<std::int64_t>(r.read_length))
      .field("hit_data", r.hit_data)
      .field("user_id", r.ids->user_id)
      .field("org_id", r.ids->org_id)
      .field("sample_id", r.ids->sample_id)
      .field("processed_data_id", r.ids->processed_data_id);
  w.end_object();
}

void write_json(JsonWriter& w, const RawSequenceRow& r) {
  w.begin_object();
  w.key("id");
  write_id(w, r.id);
  w.field("feature_id", r.text(r.feature_id))
      .field("sequence", r.sequence)
      .field("quality", r.quality)
      .field("quality_median", r.quality_median)
      .field("run_id", r.text(r.run_id))
      .field("read", static_cast<std::int64_t>(r.read))
      .field("ch", static_cast<std::int64_t>(r.ch))
      .field("start_time", r.text(r.start_time))
      .field("sample_id_fastq", r.text(r.sample_id_fastq))
      .field("barcode", r.text(r.barcode))
      .field("barcode_alias", r.text(r.barcode_alias))
      .field("parent_read_id", r.parent_read_id())
      .field("basecall_model_version_id", r.text(r.basecall_model_version_id))
      .field("flow_cell_id", r.text(r.flow_cell_id))
      .field("protocol_group_id", r.text(r.protocol_group_id))
      .field("user_id", r.ids->user_id)
      .field("org_id", r.ids->org_id)
      .field("sample_id", r.ids->sample_id)
      .field("raw_data_id", r.ids->raw_data_id);
  w.end_object();
}

namespace {

// Room for the whole reply, so a reply of hundreds of megabytes is written into one buffer
// instead of being copied at every doubling. Texts are counted twice over for escapes (quality
// strings hold quotes and backslashes); pages of the room that stay unused are never touched.
std::size_t report_json_estimate(const SequenceReport& report) {
  std::size_t n = 64;
  for (const auto& row : report.processed_kraken_uniq_report)
    n += 1024 + 2 * row.tax_name.size() + row.reads.size() + row.tax_reads.size() + row.kmers.size() +
         row.duplication.size() + row.children_ids.size();
  for (const auto& row : report.processed_kraken_uniq_stdout)
    n += 512 + 2 * (row.feature_id.size() + row.hit_data.size());
  for (const auto& row : report.raw_sequences)
    n += 1024 + 2 * (row.header.size() + row.sequence.size() + row.quality.size());
  return n;
}

}  // namespace

void write_json(JsonWriter& w, const SequenceReport& report) {
  w.reserve(report_json_estimate(report));
  w.begin_object();
  w.key("processed_kraken_uniq_report");
  write_rows(w, report.processed_kraken_uniq_report);
  w.key("processed_kraken_uniq_stdout");
  write_rows(w, report.processed_kraken_uniq_stdout);
  w.key("raw_sequences");
  write_rows(w, report.raw_sequences);
  w.end_object();
}

}  // namespace brinewell::krakenuniq
