#include "src/handle_ctd_data/ctd_rows.hpp"

namespace brinewell::ctd {
namespace {

void prepare_members(CtdRowListWriter::Members& m, const CtdRowTexts& texts, std::string_view data_id_key) {
  m.texts = &texts;
  m.units.clear();
  m.ids.clear();
  JsonWriter units(m.units);
  units.begin_object();
  for (std::size_t i = 0; i < ctd_quantity_count; ++i) units.field(ctd_quantities[i].unit_key, texts.units[i]);
  units.end_object();
  JsonWriter ids(m.ids);
  ids.begin_object()
      .field("sample_id", texts.sample_id)
      .field("org_id", texts.org_id)
      .field("user_id", texts.user_id)
      .field(data_id_key, texts.data_id)
      .end_object();
  m.ok = units.ok() && ids.ok();
  // Members only: drop the braces.
  m.units = m.units.substr(1, m.units.size() - 2);
  m.ids = m.ids.substr(1, m.ids.size() - 2);
}

void serialize_row(JsonWriter& w, const CtdRowFields& row, std::string_view data_id_key,
                   CtdRowListWriter::Members* members) {
  w.begin_object();
  w.field("tstamp", row.tstamp);
  for (std::size_t i = 0; i < ctd_quantity_count; ++i) w.field(ctd_quantities[i].row_key, row.values[i]);
  if (members && members->texts != row.texts.get()) prepare_members(*members, *row.texts, data_id_key);
  if (members && members->ok) {
    w.raw(members->units);
  } else {  // texts that are not valid UTF-8: written one by one, so the writer records the failure
    for (std::size_t i = 0; i < ctd_quantity_count; ++i) w.field(ctd_quantities[i].unit_key, row.texts->units[i]);
  }
  w.key("id");
  serialize_ctd_row_id(w, row.id);
  if (members && members->ok) {
    w.raw(members->ids);
  } else {
    w.field("sample_id", row.texts->sample_id);
    w.field("org_id", row.texts->org_id);
    w.field("user_id", row.texts->user_id);
    w.field(data_id_key, row.texts->data_id);
  }
  w.end_object();
}

// Room for one row: every key with quotes, colon and comma; numbers of at most 24 characters
// ("-1.2345678901234567e-308"); texts escaped at worst six bytes per byte.
std::size_t row_json_bound(const SharedRowTexts& texts) {
  constexpr std::size_t keys = 22, key_bytes = 26, number = 24, id = 38;
  std::size_t bound = 2 + keys * (key_bytes + 4) + (1 + ctd_quantity_count) * number + id;
  if (!texts) return bound;
  auto text = [](const std::string& t) { return 6 * t.size() + 2; };
  for (const auto& unit : texts->units) bound += text(unit);
  return bound + text(texts->sample_id) + text(texts->org_id) + text(texts->user_id) + text(texts->data_id);
}

}  // namespace

std::size_t ctd_report_json_bound(const CtdReport& report) {
  std::size_t bound = 64;
  if (!report.raw_data.empty()) bound += report.raw_data.size() * row_json_bound(report.raw_data.front().texts);
  if (!report.processed_data.empty())
    bound += report.processed_data.size() * row_json_bound(report.processed_data.front().texts);
  return bound;
}

void serialize_ctd_row_id(JsonWriter& w, const UuidBytes& id) {
  // Formatted on the stack: a text per id would allocate once for each of a million rows.
  char text[36];
  format_uuid(id, text);
  w.string(std::string_view(text, sizeof text));
}

void serialize_raw_ctd_row(JsonWriter& w, const RawCtdRow& row) { serialize_row(w, row, "raw_data_id", nullptr); }
void serialize_processed_ctd_row(JsonWriter& w, const ProcessedCtdRow& row) {
  serialize_row(w, row, "processed_data_id", nullptr);
}

void serialize_ctd_report(JsonWriter& w, const CtdReport& report) {
  // Reserved address space costs nothing until written, so a generous bound is cheap.
  w.reserve(ctd_report_json_bound(report));
  w.begin_object().key("raw_data").begin_array();
  CtdRowListWriter raw(CtdRowListWriter::raw_data_key);
  for (const auto& row : report.raw_data) raw.write(w, row);
  w.end_array().key("processed_data").begin_array();
  CtdRowListWriter processed(CtdRowListWriter::processed_data_key);
  for (const auto& row : report.processed_data) processed.write(w, row);
  w.end_array().end_object();
}

bool CtdRowListWriter::texts_are_valid(const CtdRowTexts& texts) {
  if (members_.texts != &texts) prepare_members(members_, texts, data_id_key_);
  return members_.ok;
}

void CtdRowListWriter::write(JsonWriter& w, const CtdRowFields& row) { serialize_row(w, row, data_id_key_, &members_); }

}  // namespace brinewell::ctd
