#include <malloc.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <span>

#include "src/krakenuniq/sequence_rows.hpp"
#include "src/krakenuniq/slice_json.hpp"

namespace brinewell::krakenuniq {
namespace {

// An id as a JSON string; hex digits and hyphens need no escaping.
template <class W>
void put_id(W& w, const RowId& id) {
  char text[38];
  text[0] = '"';
  format_uuid(id, text + 1);
  text[37] = '"';
  w.raw(std::string_view(text, sizeof text));
}

// The rows' key orders, once for JsonWriter and for the parallel parts alike.
template <class W>
void put_row(W& w, const KrakenUniqReportRow& r) {
  w.begin_object();
  w.key("id");
  put_id(w, r.id);
  w.field("percentage", r.percentage)
      .field("reads", std::string_view(r.reads))
      .field("tax_reads", std::string_view(r.tax_reads))
      .field("kmers", std::string_view(r.kmers))
      .field("duplication", std::string_view(r.duplication))
      .field("tax_name", std::string_view(r.tax_name));
  w.key("parent_id");
  if (r.parent_id)
    put_id(w, *r.parent_id);
  else
    w.null();
  w.field("children_ids", std::string_view(r.children_ids))
      .field("processed_data_id", std::string_view(r.ids->processed_data_id))
      .field("user_id", std::string_view(r.ids->user_id))
      .field("org_id", std::string_view(r.ids->org_id))
      .field("sample_id", std::string_view(r.ids->sample_id))
      .field("tax_id", r.tax_id)
      .field("rank", std::string_view(r.rank))
      .field("coverage", std::string_view(r.coverage))
      .field("e_score", r.e_score);
  w.end_object();
}

template <class W>
void put_row(W& w, const KrakenUniqStdoutRow& r) {
  w.begin_object();
  w.key("id");
  put_id(w, r.id);
  w.field("classified", r.classified)
      .field("feature_id", std::string_view(r.feature_id))
      .field("tax_id", static_cast<std::int64_t>(r.tax_id))
      .field("read_length", static_cast<std::int64_t>(r.read_length))
      .field("hit_data", std::string_view(r.hit_data))
      .field("user_id", std::string_view(r.ids->user_id))
      .field("org_id", std::string_view(r.ids->org_id))
      .field("sample_id", std::string_view(r.ids->sample_id))
      .field("processed_data_id", std::string_view(r.ids->processed_data_id));
  w.end_object();
}

template <class W>
void put_row(W& w, const RawSequenceRow& r) {
  w.begin_object();
  w.key("id");
  put_id(w, r.id);
  w.field("feature_id", r.text(r.feature_id))
      .field("sequence", std::string_view(r.sequence))
      .field("quality", std::string_view(r.quality))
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
      .field("user_id", std::string_view(r.ids->user_id))
      .field("org_id", std::string_view(r.ids->org_id))
      .field("sample_id", std::string_view(r.ids->sample_id))
      .field("raw_data_id", std::string_view(r.ids->raw_data_id));
  w.end_object();
}

template <class Row>
void put_rows(JsonWriter& w, const std::vector<Row>& rows) {
  w.begin_array();
  for (const auto& row : rows) put_row(w, row);
  w.end_array();
}

// The report as JsonWriter writes it, row after row.
void write_serially(JsonWriter& w, const SequenceReport& report) {
  w.begin_object();
  w.key("processed_kraken_uniq_report");
  put_rows(w, report.processed_kraken_uniq_report);
  w.key("processed_kraken_uniq_stdout");
  put_rows(w, report.processed_kraken_uniq_stdout);
  w.key("raw_sequences");
  put_rows(w, report.raw_sequences);
  w.end_object();
}

// The reply in parts of this many rows: each part is measured, then written into its own slice.
constexpr std::size_t kPartRows = 2048;

// What stands around the three lists.
constexpr std::string_view kHead = "{\"processed_kraken_uniq_report\":[";
constexpr std::string_view kSecond = "],\"processed_kraken_uniq_stdout\":[";
constexpr std::string_view kThird = "],\"raw_sequences\":[";
constexpr std::string_view kTail = "]}";

struct Part {
  int list = 0;           // 0 report, 1 per-read, 2 raw read rows
  std::size_t first = 0;  // first row
  std::size_t count = 0;
  std::size_t offset = 0;  // of the slice in the reply
  std::size_t size = 0;
};

template <class Row, class Out>
void put_part(Out& out, const std::vector<Row>& rows, const Part& part) {
  SliceJson<Out> w(out);
  for (std::size_t i = part.first; i != part.first + part.count; ++i) {
    if (i != 0) w.comma();
    put_row(w, rows[i]);
  }
}

template <class Out>
void put_part(Out& out, const SequenceReport& report, const Part& part) {
  switch (part.list) {
    case 0: put_part(out, report.processed_kraken_uniq_report, part); break;
    case 1: put_part(out, report.processed_kraken_uniq_stdout, part); break;
    default: put_part(out, report.raw_sequences, part); break;
  }
}

// Moving each row out frees its texts (assigning an empty row would keep their buffers).
template <class Row>
void release(std::vector<Row>& rows, const Part& part) {
  for (std::size_t i = part.first; i != part.first + part.count; ++i) Row gone = std::move(rows[i]);
}

void release(SequenceReport& report, const Part& part) {
  switch (part.list) {
    case 0: release(report.processed_kraken_uniq_report, part); break;
    case 1: release(report.processed_kraken_uniq_stdout, part); break;
    default: release(report.raw_sequences, part); break;
  }
}

// Lets a whole list go once all its rows are written.
void release_list(SequenceReport& report, int list) {
  switch (list) {
    case 0: std::vector<KrakenUniqReportRow>().swap(report.processed_kraken_uniq_report); break;
    case 1: std::vector<KrakenUniqStdoutRow>().swap(report.processed_kraken_uniq_stdout); break;
    default: std::vector<RawSequenceRow>().swap(report.raw_sequences); break;
  }
}

std::vector<Part> cut_into_parts(const SequenceReport& report) {
  std::vector<Part> parts;
  auto cut = [&](int list, std::size_t rows) {
    for (std::size_t first = 0; first < rows; first += kPartRows)
      parts.push_back({list, first, std::min(kPartRows, rows - first), 0, 0});
  };
  cut(0, report.processed_kraken_uniq_report.size());
  cut(1, report.processed_kraken_uniq_stdout.size());
  cut(2, report.raw_sequences.size());
  return parts;
}

// Writes the report in parallel parts straight into one slice of the reply sized up front. With
// `owned`, each part's rows are let go as soon as they are written. A text that is not valid UTF-8
// leaves it to the serial writer, which reports it.
void write_in_parts(JsonWriter& w, const SequenceReport& report, SequenceReport* owned) {
  std::vector<Part> parts = cut_into_parts(report);
  std::atomic<bool> bad{false};
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
    CountingOut out;
    put_part(out, report, parts[i]);
    parts[i].size = out.size;
    if (out.bad) bad.store(true, std::memory_order_relaxed);
  });
  if (bad.load()) {
    write_serially(w, report);
    return;
  }
  // The fixed texts stand before each list and after the last; every part follows its list's text.
  const std::string_view texts[4] = {kHead, kSecond, kThird, kTail};
  std::size_t text_at[4] = {};
  std::size_t total = 0;
  int list = 0;
  auto place_text = [&](int i) {
    text_at[i] = total;
    total += texts[i].size();
  };
  place_text(0);
  for (auto& part : parts) {
    while (list < part.list) place_text(++list);
    part.offset = total;
    total += part.size;
  }
  while (list < 3) place_text(++list);
  char* const base = w.open_slot(total);
  std::size_t filled = 0;  // bytes of the slot added so far
  int texts_put = 0;
  auto extend_to = [&](std::size_t end) {
    w.extend_slot(end - filled);
    filled = end;
    for (; texts_put < 4 && text_at[texts_put] + texts[texts_put].size() <= filled; ++texts_put)
      std::memcpy(base + text_at[texts_put], texts[texts_put].data(), texts[texts_put].size());
  };
  auto write_parts = [&](std::size_t from, std::size_t to) {
    extend_to(to == parts.size() ? total : parts[to - 1].offset + parts[to - 1].size);
    tbb::parallel_for(from, to, [&](std::size_t i) {
      SliceOut out{base + parts[i].offset};
      put_part(out, report, parts[i]);
      if (owned) release(*owned, parts[i]);
    });
  };
  if (!owned || parts.empty()) {
    write_parts(0, parts.size());
    return;
  }
  // The reply is taken in steps as the rows' memory goes back to the system, so that the rows and
  // the whole reply are never held at once: the slot's pages are only touched as each step adds it.
  constexpr std::size_t kSteps = 16;
  const std::size_t step = std::max<std::size_t>(1, (parts.size() + kSteps - 1) / kSteps);
  int lists_let_go = 0;
  for (std::size_t from = 0; from < parts.size(); from += step) {
    const std::size_t to = std::min(parts.size(), from + step);
    write_parts(from, to);
    // A list whose rows are all written lets go of its own array too.
    for (; lists_let_go < 3 && (to == parts.size() || parts[to].list > lists_let_go); ++lists_let_go)
      release_list(*owned, lists_let_go);
    malloc_trim(0);
  }
}

// Appends to a text.
struct TextOut {
  std::string& text;
  bool bad = false;
  void put(char c) { text.push_back(c); }
  void put(const char* p, std::size_t n) { text.append(p, n); }
};

template <class Row>
bool append(std::string& out, std::span<const Row> rows, bool first) {
  TextOut to{out};
  SliceJson<TextOut> w(to);
  for (const auto& row : rows) {
    if (!first) w.comma();
    first = false;
    put_row(w, row);
  }
  return !to.bad;
}

}  // namespace

bool append_rows(std::string& out, std::span<const KrakenUniqReportRow> rows, bool first) {
  return append(out, rows, first);
}
bool append_rows(std::string& out, std::span<const KrakenUniqStdoutRow> rows, bool first) {
  return append(out, rows, first);
}
bool append_rows(std::string& out, std::span<const RawSequenceRow> rows, bool first) {
  return append(out, rows, first);
}

void write_json(JsonWriter& w, const KrakenUniqReportRow& row) { put_row(w, row); }
void write_json(JsonWriter& w, const KrakenUniqStdoutRow& row) { put_row(w, row); }
void write_json(JsonWriter& w, const RawSequenceRow& row) { put_row(w, row); }

void write_json(JsonWriter& w, const SequenceReport& report) { write_in_parts(w, report, nullptr); }

void write_json(JsonWriter& w, SequenceReport&& report) {
  write_in_parts(w, report, &report);
  report = SequenceReport{};
}

}  // namespace brinewell::krakenuniq
