#include "src/handle_ctd_data/ctd_rows.hpp"

#include <algorithm>

namespace brinewell::ctd {

SharedRowTexts processed_row_texts(const CtdRowTexts& raw_texts, std::string processed_data_id) {
  auto texts = std::make_shared<CtdRowTexts>(raw_texts);
  texts->data_id = std::move(processed_data_id);
  return texts;
}

ProcessedCtdRow assign_processed_ids(const RawCtdRow& raw, const SharedRowTexts& processed_texts, UuidSource& ids) {
  ProcessedCtdRow row;
  row.tstamp = raw.tstamp;
  row.values = raw.values;
  row.id = ids.next();
  row.texts = processed_texts;
  return row;
}

void sort_raw_rows_by_tstamp(std::vector<RawCtdRow>& rows) {
  auto earlier = [](const RawCtdRow& a, const RawCtdRow& b) { return a.tstamp < b.tstamp; };
  // Casts come in time order almost always; a stable sort would copy a million rows for nothing.
  if (std::is_sorted(rows.begin(), rows.end(), earlier)) return;
  std::stable_sort(rows.begin(), rows.end(), earlier);
}

}  // namespace brinewell::ctd
