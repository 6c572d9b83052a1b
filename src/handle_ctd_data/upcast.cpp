#include "src/handle_ctd_data/upcast.hpp"

#include <utility>

namespace brinewell::ctd {

bool UpcastFilter::keep(std::optional<double> depth) {
  // Written as negated "keep" tests so that a NaN depth fails both and is dropped.
  if (!depth || !(*depth >= deepest_) || !(*depth > min_cast_depth)) return false;
  deepest_ = *depth;
  return true;
}

void remove_upcasts(std::vector<ProcessedCtdRow>& rows) {
  UpcastFilter filter;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!filter.keep(rows[i].value(CtdQuantity::Depth))) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

}  // namespace brinewell::ctd
