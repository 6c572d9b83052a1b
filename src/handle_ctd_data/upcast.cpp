#include "src/handle_ctd_data/upcast.hpp"

#include <limits>
#include <utility>

namespace brinewell::ctd {

void remove_upcasts(std::vector<ProcessedCtdRow>& rows) {
  double deepest = -std::numeric_limits<double>::infinity();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto depth = rows[i].value(CtdQuantity::Depth);
    // Written as negated "keep" tests so that a NaN depth fails both and is dropped.
    if (!depth || !(*depth >= deepest) || !(*depth > min_cast_depth)) continue;
    deepest = *depth;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

}  // namespace brinewell::ctd
