#pragma once
// The Vesk58's own data for its mirror rows: unit, range and starting value by family, and the
// position names of every selector that shares a list. Key patterns use capital P and N as
// placeholders, each filled from a '|'-separated list of comma-separated values ("P_sN_lvl" with
// "a,b|1,2,3"); the leftmost placeholder varies slowest.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

/// One family of mirror rows with a common unit and range.
struct MirrorFamily {
  std::string_view pattern;
  std::string_view values;
  std::string_view unit;
  double min;
  double max;
  double default_value;
  std::span<const double> member_defaults = {};  ///< one default per member, in member order, when they differ
};

/// Keys (space-separated patterns, each with ":values" when it has placeholders) and the names of
/// their positions, "; "-separated, position 0 first.
struct PositionGroup {
  std::string_view keys;
  std::string_view names;
};

/// Any: the 287 mirror families.
std::span<const MirrorFamily> vesk58_mirror_families();
/// Any: the shared position lists.
std::span<const PositionGroup> vesk58_position_groups();
/// CT: the keys of a pattern, leftmost placeholder slowest.
std::vector<std::string> expand_key_pattern(std::string_view pattern, std::string_view values);

}  // namespace vesk::engine
