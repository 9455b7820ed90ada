#pragma once
// The voice's effect racks (Layer A, Layer B, Aux, Master over the 25 shared units) with the two
// pattern players, their parameter rows and a note-event buffer; and the convolution unit, the one
// unit rebuilt while the sound plays, because its impulse is a material. A new convolution unit is
// built on the control side and handed over lock-free; the audio side offers it to the racks before
// each rack pass and keeps it pending while the racks refuse it. Replaced units go back to the control
// side to be freed.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/voices/vesk58/panel.h"
#include "helvix/fx/fx_racks.h"
#include "helvix/material/material.h"
#include "helvix/play/pattern_player.h"
#include "helvix/rt/handoff.h"

namespace vesk::engine::vesk58 {

struct SoundLoad;

/// Note-event slots the pattern path shares.
inline constexpr std::size_t kRackNoteEvents = 512;

/// One note-event slot (kind 3 marks an unused slot).
struct RackNoteEvent {
  std::uint8_t kind = 3;
  std::uint8_t note = 0;
  float a = 0.0f, b = 0.0f;
  std::uint8_t flag = 0;
};

/// A convolution unit on its way to the racks, and the units it takes back for the control side.
struct UnitSwap {
  std::unique_ptr<helvix::FxUnit> unit;        ///< waiting to be placed (empty once placed)
  std::unique_ptr<helvix::FxUnit> retired[2];  ///< units the racks gave back
};

/// The voice's racks.
struct Vesk58Racks {
  std::unique_ptr<helvix::FxRacks> racks;
  std::unique_ptr<helvix::PatternPlayer> players[2];  ///< part a, part b
  helvix::PatternParamIndices pattern_rows[2];
  std::array<RackNoteEvent, kRackNoteEvents> events{};
  float sample_rate = 48000.0f;
  bool order_refreshed = false;
  // Convolution: the control side's record of what it built, and the audio side's hold.
  helvix::MaterialHash conv_id{};
  bool conv_present = false;
  std::shared_ptr<helvix::HandoffShared<UnitSwap>> conv_shared;
  helvix::HandoffBox<UnitSwap>* conv_current = nullptr;  ///< audio side: the newest box taken
  std::uint64_t swaps_done = 0;                         ///< units placed into the racks
  ~Vesk58Racks();
};

/// CT: racks at the rate (48000 when not above 0): every unit built (none without `units`: a build
/// whose rack slots are switched off), players for part a (seed | 1) and part b ((seed x 3) | 1), the
/// pattern rows resolved (a missing row stops the program with "Helvix's table holds the pattern
/// rows"), the event slots cleared, no convolution material. Allocates.
std::unique_ptr<Vesk58Racks> vesk58_racks_new(std::uint32_t seed, double sample_rate, bool units = true);
/// RT: the racks and players as vesk58_racks_new made them, in place (a unit waiting to swap in
/// stays waiting), then the Sound's pattern slots when `sound` is given. Allocates nothing.
void vesk58_racks_restart(Vesk58Racks& racks, const SoundLoad* sound) noexcept;
/// RT: before the racks process: offers a pending convolution unit, hands retired units back, and
/// applies the rack order once after construction.
void vesk58_racks_prepare(Vesk58Racks& racks, const helvix::BlockValues& values) noexcept;
/// CT: the convolution material (null: none). The same material again does nothing; otherwise a new
/// conv1 unit is built and handed over (replacing any not yet placed). Frees units given back.
void vesk58_racks_set_convolution(Vesk58Racks& racks, helvix::MaterialHandle material);
/// RT: offers the pending convolution unit to the racks' conv1 slot (vesk58_racks_prepare calls it).
void vesk58_racks_try_swap(Vesk58Racks& racks) noexcept;
/// CT: frees units the audio side gave back; returns how many boxes were freed.
std::uint64_t vesk58_racks_reclaim(Vesk58Racks& racks) noexcept;

/// RT: whether rack 0..3 (fxa, fxb, fxx, fxm) has a slot control at a non-zero position; a larger
/// index stops the program.
bool rack_has_units(const Vesk58Panel& panel, PanelValues values, int rack) noexcept;
/// RT: whether part 0/1's pattern is on (a_pat_on / b_pat_on at least 0.5).
bool part_pattern_on(const Vesk58Panel& panel, PanelValues values, int part) noexcept;
/// Any: the note number a pattern player knows a key by (the key's whole part, held to 0..127).
std::uint8_t pattern_key(double note) noexcept;

}  // namespace vesk::engine::vesk58
