#include "src/handle_ctd_data/ctd_rows.hpp"

namespace brinewell::ctd {
namespace {

template <class Row>
void serialize_row(JsonWriter& w, const Row& row, std::string_view data_id_key) {
  w.begin_object();
  w.field("tstamp", row.tstamp);
  for (std::size_t i = 0; i < ctd_quantity_count; ++i) w.field(ctd_quantities[i].row_key, row.values[i]);
  for (std::size_t i = 0; i < ctd_quantity_count; ++i) w.field(ctd_quantities[i].unit_key, row.texts->units[i]);
  w.key("id");
  serialize_ctd_row_id(w, row.id);
  w.field("sample_id", row.texts->sample_id);
  w.field("org_id", row.texts->org_id);
  w.field("user_id", row.texts->user_id);
  w.field(data_id_key, row.texts->data_id);
  w.end_object();
}

}  // namespace

void serialize_ctd_row_id(JsonWriter& w, const UuidBytes& id) {
  // Formatted on the stack: format_uuid would allocate once for each of a million rows.
  static constexpr char hex[] = "0123456789abcdef";
  char text[36];
  std::size_t n = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[n++] = '-';
    text[n++] = hex[id[i] >> 4];
    text[n++] = hex[id[i] & 0xF];
  }
  w.string(std::string_view(text, n));
}

void serialize_raw_ctd_row(JsonWriter& w, const RawCtdRow& row) { serialize_row(w, row, "raw_data_id"); }
void serialize_processed_ctd_row(JsonWriter& w, const ProcessedCtdRow& row) {
  serialize_row(w, row, "processed_data_id");
}

void serialize_ctd_report(JsonWriter& w, const CtdReport& report) {
  w.begin_object().key("raw_data").begin_array();
  for (const auto& row : report.raw_data) serialize_raw_ctd_row(w, row);
  w.end_array().key("processed_data").begin_array();
  for (const auto& row : report.processed_data) serialize_processed_ctd_row(w, row);
  w.end_array().end_object();
}

}  // namespace brinewell::ctd
