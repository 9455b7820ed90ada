#pragma once
// The Sound's drawn curves by key ("a.s1.sh2", "a.hm1", ...). Shape curves hold (x, y) pairs in
// x order; partial tables hold one value per partial.

#include <map>
#include <string>
#include <vector>

namespace vesk::helvix {

/// Drawn curves by key, ordered by bytes.
using CurveMap = std::map<std::string, std::vector<float>, std::less<>>;

}  // namespace vesk::helvix
