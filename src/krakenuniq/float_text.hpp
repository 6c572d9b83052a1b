#pragma once
// The text form of duplication and coverage: the shortest digits that read back as the same
// 32-bit float, written positionally ("2", "0.25", "0.0000001"), "NaN", "inf" and "-inf".
#include <string>

namespace brinewell::krakenuniq {

std::string float_text(float value);

}  // namespace brinewell::krakenuniq
