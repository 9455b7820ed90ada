#pragma once
// The Gaskel's and the Merrant's four voice knobs: they show and edit the one part the panel has
// selected (the Gaskel's scanned part, the Merrant's selected voice). The settle pass lays the
// selected part's values over the knobs in a snapshot (and a knob's own set value over the part's),
// and a panel.set of a knob is stored under the selected part's own key. The selection and the
// programs are read the same way wherever the kits need them.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/controls/control_value_map.h"
#include "engine/state_sync/command_request.h"

namespace vesk::engine {

struct IrInstance;

/// The four knobs of a kit and the part suffix each one edits.
struct VoiceKnob {
  std::string_view key;     ///< "voice_level"
  std::string_view suffix;  ///< "level"
};

/// Any: the Gaskel's knobs (voice_start, voice_level, voice_tune, voice_decay) and the Merrant's
/// (voice_level, voice_pitch, voice_decay, voice_noise), in settle order.
std::span<const VoiceKnob, 4> gaskel_voice_knobs() noexcept;
std::span<const VoiceKnob, 4> merrant_voice_knobs() noexcept;

/// Any: the scanned Gaskel part (0..25) from the set value of "scan": rounded, held to 1..26, minus
/// one; part 14 (snare 2) when nothing finite is set.
std::size_t gaskel_scan_index(std::optional<double> scan) noexcept;
/// Any: the Gaskel's program (1..8) from the set value of "program": 3 ("METAL") when none.
std::size_t gaskel_program_number(std::optional<double> program) noexcept;
/// Any: the Merrant's selected part (0..11) from the set value of "voice": part 1 (snare) when none.
std::size_t merrant_voice_index(std::optional<double> voice) noexcept;
/// Any: the Merrant's program index (0..7) from the set value of "program": 6 ("SNARE LEAD") when none.
std::size_t merrant_program_index(std::optional<double> program) noexcept;

/// CT: a part's own key of a knob ("snare" and "level": "snare_level").
std::string kit_part_key(std::string_view part, std::string_view suffix);

/// CT: the kits' settle pass on a snapshot (other designs' snapshots are left as they are).
void kit_voice_settle(const IrInstance& instance, ControlValueMap& snapshot);
/// CT: a panel.set of a voice knob of the Gaskel or the Merrant, redirected to the selected part's own
/// key (selected by the stored values); every other request comes back unchanged.
CommandRequest kit_voice_redirect(const IrInstance& instance, CommandRequest request);

}  // namespace vesk::engine
