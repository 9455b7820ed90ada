#pragma once
// Where the Vesk58's mirror rows sit: the underscore keys of the Helvix parameters it publishes, in
// table order, each with the feature that gates it and the port phase that brought it in.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/controls/vesk58_own_rows.h"

namespace vesk::engine {

/// One mirror row's place: its control key and gate.
struct MirrorSlot {
  std::string key;       ///< the Helvix key with every "." as "_"
  Vesk58Feature gate;
  std::uint8_t phase;    ///< 1, 2 or 3
};

/// A run of consecutive table rows: own rows of one kind, or mirror rows.
enum class Vesk58Block : std::uint8_t {
  PartAOwn, PartBOwn, Globals, Pages, Routes, ModViews, FxViews, SoundViews, RouteCurves, VoicesActive, Mirror,
};

/// One block of the table in order; for Mirror blocks, the mirror slots it holds.
struct Vesk58Section {
  Vesk58Block block;
  std::vector<MirrorSlot> mirrors;
};

/// CT: the table's blocks in order.
std::vector<Vesk58Section> vesk58_layout();

}  // namespace vesk::engine
