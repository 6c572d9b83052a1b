#pragma once
// Removal of the upcast: a cast profile keeps only the samples on the way down.
#include <limits>
#include <optional>

#include "src/handle_ctd_data/ctd_rows.hpp"

namespace brinewell::ctd {

inline constexpr double min_cast_depth = 0.1;

// The rule, one sample at a time in time order: a sample is kept when its depth is present, not
// below the deepest depth kept so far (starting at negative infinity) and strictly greater than
// min_cast_depth. NaN depths are dropped.
class UpcastFilter {
 public:
  // True when the sample is kept; a kept sample becomes the new deepest.
  bool keep(std::optional<double> depth);

 private:
  double deepest_ = -std::numeric_limits<double>::infinity();
};

}  // namespace brinewell::ctd
