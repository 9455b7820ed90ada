#pragma once
// The three counts the FM voice takes from what the manual states: its operators, its algorithms
// and how many sounds it plays at once. The voice, its controls and its stage notes all read them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/controls/stated_quantities.h"

namespace vesk::engine {

/// A whole count the manual states, with the pages of every quantity that states it.
struct StatedCount {
  std::uint64_t count = 0;           ///< the first qualifying quantity's number (at least 1)
  std::vector<std::uint32_t> pages;  ///< ascending, without repeats
};

/// The FM voice's three stated counts; each absent when the manual states none.
struct PelloranCounts {
  std::optional<StatedCount> operators;
  std::optional<StatedCount> algorithms;
  std::optional<StatedCount> sounds;
};

/// CT: the count stated by the quantities whose folded name holds every word: the first one's whole
/// number (at least 1) with the pages of all of them; none when no quantity qualifies.
std::optional<StatedCount> stated_count(std::span<const StatedQuantity> quantities, WordList words);

/// CT: operators ("operator" and "count"), algorithms ("algorithm" and "count", else "algorithm" and
/// "combinations") and simultaneous sounds ("simultaneous" and "sounds").
PelloranCounts pelloran_stated_counts(std::span<const StatedQuantity> quantities);

}  // namespace vesk::engine
