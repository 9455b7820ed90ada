#pragma once
// The Helvix value vector of a block: one value per Helvix row, each row's default overwritten by the
// voice control that stands for it. The control indices are resolved once, so a block fills the
// vector by index without lookups or allocation.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/voices/vesk58/panel.h"

namespace vesk::engine::vesk58 {

/// The control-to-row map resolved against one engine's control table.
class HelvixValueMap {
 public:
  /// CT: an empty map (every row keeps its default).
  HelvixValueMap();
  /// CT: resolves every control of the control-to-row map; `switched_off` lists the keys whose build
  /// feature is off (they read their default).
  HelvixValueMap(const ControlTable& table, std::span<const std::string_view> switched_off);
  /// Any: rows of the vector (the Helvix table's row count).
  std::size_t size() const noexcept { return defaults_.size(); }
  /// RT: fills out (at least size() values) from the block's control values.
  void fill(PanelValues values, std::span<float> out) const noexcept;

 private:
  struct Entry {
    double min = 0.0, max = 0.0, default_value = 0.0;
    std::int32_t control = -1;  // -1: the table lacks the control (reads 0)
    std::uint16_t row = 0;
    bool fixed_default = false;
    bool engine_choice = false;  // "_engine" controls map the voice's order onto Helvix's
  };
  std::vector<float> defaults_;  // each row's value before the live controls (constant rows settled)
  std::vector<Entry> entries_;   // live controls only, one per row
};

/// Any: the Helvix engine choice of a slot engine position (Off, Analogue, Wavetable, Harmonic, Modal,
/// Sample -> 0, 1, 2, 4, 5, 3); rounded and held to 0..5 first.
float vesk58_engine_choice(double position) noexcept;
/// CT: the Helvix value vector of one set of control values (allocates; the audio side uses fill).
std::vector<float> vesk58_helvix_values(const ControlTable& table, PanelValues values);

}  // namespace vesk::engine::vesk58
