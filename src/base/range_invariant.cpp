#include <string>

#include "base/invariant.h"
#include "base/number_text.h"

namespace vesk {

// Apart from invariant.cpp, which the sanitizer builds compile alone, without the number texts.
void broken_range_invariant(double min, double max, std::source_location where) noexcept {
  const std::string line = "min > max, or either was NaN. min = " + number_text(min) + ", max = " + number_text(max);
  broken_invariant(line, {}, where);
}

}  // namespace vesk
