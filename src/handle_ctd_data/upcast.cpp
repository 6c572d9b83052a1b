#include "src/handle_ctd_data/upcast.hpp"

namespace brinewell::ctd {

bool UpcastFilter::keep(std::optional<double> depth) {
  // Written as negated "keep" tests so that a NaN depth fails both and is dropped.
  if (!depth || !(*depth >= deepest_) || !(*depth > min_cast_depth)) return false;
  deepest_ = *depth;
  return true;
}

}  // namespace brinewell::ctd
