#pragma once
// The Sound's drawn curves by key ("a.s1.sh2", "a.hm1", "a.smp1", ...). Shape curves hold (x, y)
// pairs in x order; sample mask curves (x, y, shape) triples in x order, shape bending the segment
// that starts at the point; partial tables hold one value per partial.

#include <map>
#include <string>
#include <vector>

namespace vesk::helvix {

/// Drawn curves by key, ordered by bytes.
using CurveMap = std::map<std::string, std::vector<float>, std::less<>>;

}  // namespace vesk::helvix
