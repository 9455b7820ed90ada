#pragma once
// One chunk of the voice's full path: the Helvix base values, the 16-frame grid the modulation matrix
// counts (pattern steps, modulation steps with glide and own routes, voice renders), the part racks,
// the part mix and the output stage.

#include <cstddef>
#include <span>

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// Frames of the modulation grid.
inline constexpr std::size_t kModGrid = 16;
/// Most frames of one chunk while the rack section is in use.
inline constexpr std::size_t kRackChunkFrames = 512;

/// The four part channels of a block: a left, a right, b left, b right.
struct PartBuffers {
  float* ch[4];
  PartChannels channels() const noexcept { return {ch[0], ch[1], ch[2], ch[3]}; }
};

/// RT: the state's part buffers as the four channels, their first n frames cleared.
PartBuffers vesk58_clear_parts(Vesk58State& state, std::size_t n) noexcept;

/// RT: the Helvix side of voice `index`, restarted for `restart_note` when the voice plays a new note
/// (with the settings' onset) and released once its key is up. The Helvix section must exist.
HelvixPart& vesk58_helvix_side(Vesk58State& state, Vesk58Voice& voice, std::size_t index,
                               const HelvixPartSettings& settings, double restart_note) noexcept;

/// RT: the racks' context of a chunk: their rate, the tempo (120 when not above 0) and the quality of
/// the `out.quality` row (2 stays 2, 0 stays 0, anything else 1; 1 without the row).
helvix::UnitContext vesk58_rack_context(const Vesk58State& state, std::span<const float> base) noexcept;

/// RT: the beat `frames` after `beat` at the state's tempo (120 below 1 beat a minute), as the chunk's
/// pattern steps count it.
double vesk58_beat_after(const Vesk58State& state, double beat, std::size_t frames) noexcept;

/// RT: renders n frames (at most the prepared length) of the full path into left and right, `offset`
/// frames into the block whose transport the state holds (the chunk reads the transport as at its
/// start). The modulation matrix must be in use (vesk58_mod_ensure); `snapshot` is the chunk's own copy.
void vesk58_render_chunk(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t offset,
                         std::size_t n, ControlsSnapshot snapshot, float* left, float* right) noexcept;

/// RT: remembers a light-path block that ended with no voice sounding, for vesk58_pass_silence.
void vesk58_remember_light_silence(Vesk58State& state, PanelValues values, const ControlsSnapshot& snapshot) noexcept;

/// RT: passes n frames of silence over cheaply when the last block (or full chunk) ended with no voice
/// and no pattern, the values are those it played, and nothing it would run can change but by its
/// clocks: on the full path the matrix evaluates only the last grid line of each chunk (nothing
/// carries between lines) and the sleeping racks count the silence; on either path the output stage
/// moves its clocks on, as rendering the block would. False (and nothing done but taking a routing
/// handed over) otherwise.
bool vesk58_pass_silence(Vesk58State& state, PanelValues values, std::size_t n, float* left, float* right) noexcept;

}  // namespace vesk::engine::vesk58
