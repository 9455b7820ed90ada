#pragma once
// The Sound's drawn curves by key ("a.s1.sh2", "a.hm1", "a.smp1", "a.f1", ...). Point curves (slot
// shapes, sample masks, filter responses) hold (x, y, bend) triples in x order, the bend shaping the
// segment that starts at the point; partial tables hold one value per partial.

#include <map>
#include <string>
#include <vector>

namespace vesk::helvix {

/// Drawn curves by key, ordered by bytes.
using CurveMap = std::map<std::string, std::vector<float>, std::less<>>;

}  // namespace vesk::helvix
