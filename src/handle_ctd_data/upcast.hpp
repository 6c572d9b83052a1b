#pragma once
// Removal of the upcast: a cast profile keeps only the samples on the way down.
#include <limits>
#include <optional>
#include <vector>

#include "src/handle_ctd_data/ctd_rows.hpp"

namespace brinewell::ctd {

inline constexpr double min_cast_depth = 0.1;

// The rule, one sample at a time in time order.
class UpcastFilter {
 public:
  // True when the sample is kept; a kept sample becomes the new deepest.
  bool keep(std::optional<double> depth);

 private:
  double deepest_ = -std::numeric_limits<double>::infinity();
};

// Keeps, in order, the rows whose depth is present, not below the deepest depth kept so far
// (starting at negative infinity) and strictly greater than min_cast_depth. NaN depths are
// dropped. Works in place.
void remove_upcasts(std::vector<ProcessedCtdRow>& rows);

}  // namespace brinewell::ctd
