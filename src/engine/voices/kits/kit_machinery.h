#pragma once
// The drum kits' shared machinery: a kit strikes parts of its table (a restruck or choked part fades
// out over 4 ms, at most 32 sound at once, the earliest struck giving way), runs each sounding part's
// synth once per frame, mixes the parts into one lane per part, soft-clips the mix and drops parts
// that have ended. A kit supplies its table, its part synths (paired with the rows by index), its
// own way from a note or a step to a part and its parameters, and its output gain. Everything here
// runs on the audio thread on fixed storage: a strike or a block allocates nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/function_ref.h"
#include "engine/controls/control_spec.h"
#include "engine/controls/drum_parts.h"

namespace vesk::engine {

inline constexpr std::size_t kMaxSoundingParts = 32;  ///< parts sounding after any strike
inline constexpr std::size_t kMaxKitLanes = 26;       ///< the largest table (one lane per part)
inline constexpr std::size_t kMaxKitEvents = 1024;    ///< strikes a block can carry; more are dropped
inline constexpr double kStoredWordRate = 26040.0;    ///< stored sounds' words a second

/// The nine numbers a part is struck with. The sixth to eighth are the kit's own (unused: 0, 0.5,
/// 0.5); `third` is a second tune or an attack where the kit has one.
struct PartParams {
  double level = 0.0;     ///< 0 to 1
  double tune = 0.0;      ///< semitones
  double third = 0.0;
  double decay = 0.0;     ///< seconds
  double velocity = 0.0;  ///< 0 to 1
  double sixth = 0.0;
  double seventh = 0.5;
  double eighth = 0.5;
  double start = 0.0;     ///< stored words into the sound
};

/// A stored sound: signed words on a 12-bit scale (full scale 2047) at 26040 words a second.
struct StoredSample {
  std::vector<std::int16_t> words;
};

struct SoundingPart;
/// A part synth: one sample of the part at `t` seconds since its strike.
using PartSynth = double (*)(SoundingPart& part, const PartParams& params, double t) noexcept;

/// A kit's table and its synths, paired by index.
struct KitTable {
  std::span<const DrumPart> rows;
  std::span<const PartSynth> synths;
};

/// One struck instance of a part.
struct SoundingPart {
  std::array<double, 20> synth{};  ///< the synth's phases and memories, zero at the strike
  double base_pitch = 0.0;         ///< Hz, the row's
  double pitch_ratio = 1.0;        ///< 2^(tune / 12) at the strike
  double rate = 44100.0;           ///< the rate at the strike
  std::uint32_t seed = 0;          ///< the part's noise generator
  std::uint32_t part = 0;          ///< its index in the table, and its lane
  PartParams params;
  std::uint64_t counter = 0;       ///< frames rendered since the strike
  double peak = 0.0;
  std::shared_ptr<const StoredSample> sample;  ///< played instead of the synth when set
  std::uint64_t serial = 0;
  const DrumPart* row = nullptr;
  PartSynth render = nullptr;
  std::uint32_t fade_remaining = 0;  ///< both 0 until the part is choked
  std::uint32_t fade_length = 0;
  bool alive = false;
};

/// One kit's state: its sounding parts in strike order and what the last block left.
struct DrumKit {
  std::array<SoundingPart, kMaxSoundingParts + 1> parts;  ///< the first `count` sound
  std::size_t count = 0;
  std::array<std::uint8_t, kMaxKitLanes> lane_active{};  ///< lanes a part sounded in, last block
  std::vector<std::shared_ptr<const StoredSample>> samples;  ///< by part index (no kit fills it)
  std::uint64_t serial = 0;
  double rate = 0.0;        ///< the last valid rate a strike gave; 0 until one came
  double block_peak = 0.0;  ///< largest |mix| of the last block, kept twice as kits report it
  double block_peak2 = 0.0;
};

/// A strike inside a block: its frame, its part and the kit's own value (a strength, a pitch offset).
struct KitEvent {
  std::uint32_t frame = 0;
  std::uint32_t part = 0;
  double value = 1.0;
};

/// A block's strikes, in ascending frame order, on fixed storage.
class KitEvents {
 public:
  /// RT: appends a strike; past kMaxKitEvents it is dropped and counted.
  void add(std::uint32_t frame, std::uint32_t part, double value = 1.0) noexcept {
    if (count_ < items_.size()) {
      items_[count_++] = KitEvent{frame, part, value};
    } else {
      ++dropped_;
    }
  }
  /// RT: the strikes so far.
  std::span<const KitEvent> events() const noexcept { return {items_.data(), count_}; }
  /// RT: strikes the block could not carry since the kit was built.
  std::uint64_t dropped() const noexcept { return dropped_; }
  /// RT: empties the list for the next block.
  void clear() noexcept { count_ = 0; }

 private:
  std::array<KitEvent, kMaxKitEvents> items_{};
  std::size_t count_ = 0;
  std::uint64_t dropped_ = 0;
};

/// The control places of one part, resolved once: its id followed by each suffix (the "no control"
/// place where the design lacks the key).
struct PartKeys {
  ControlIndex level, tune, tune2, attack, decay, snap, pitch, start, noise;
};

/// How a block's mix leaves the kit: lanes, gain, and the one-pole low-pass the Tolvik puts after
/// its soft clip (`lowpass` null for the others).
struct KitMix {
  std::size_t lanes = 0;
  double gain = 1.0;
  double* lowpass = nullptr;  ///< the low-pass memory, kept across blocks
  double lowpass_a = 0.0;     ///< its coefficient exp(−2π fc / rate)
};

/// CT: the control places of every row of a table.
std::vector<PartKeys> kit_part_keys(const ControlTable& table, std::span<const DrumPart> rows);

/// Any: the first row (in table order) whose note lies within 0.5 of the note, rounded half away
/// from zero first when `rounded`; none when no row answers.
std::optional<std::size_t> kit_note_part(std::span<const DrumPart> rows, double note, bool rounded) noexcept;
/// Any: whether a part struck with `params` has ended `t` seconds after its strike.
bool part_ended(PartGate gate, const PartParams& params, double t) noexcept;
/// Any: the kits' soft clip: |x| ≤ 0.7 passes, above it a tanh knee towards 1.
double kit_soft_clip(double x) noexcept;

/// RT: strikes part `index` of the table at `rate` (a rate that is not positive and finite takes the
/// kit's stored one); chokes, fades and the 32-part cap as the kits share them. An index outside the
/// table is a broken invariant of the caller.
void obrel_trigger_part(DrumKit& kit, const KitTable& table, std::size_t index, const PartParams& params,
                        double rate) noexcept;
/// RT: the parameters of a 16-row table's part (level, tune, second tune or attack, decay or snap)
/// from the controls at `values`; an index of 16 or more is a broken invariant.
PartParams obrel_setup_part(const double* values, std::span<const DrumPart> rows, std::span<const PartKeys> keys,
                            std::size_t index, double velocity) noexcept;
/// RT: the six-square metallic source at `scale`; its phases are the part's synth state 0 to 5.
double obrel_metallic_squares(SoundingPart& part, double scale) noexcept;
/// RT: the stored-sound read-out of a part: a sound of `length` words at 26040 words a second read
/// from the part's start at its pitch (`word(pos)` gives the stored value at a read position), two
/// 9 kHz low-passes (synth state 8 and 9) and the 8 ms end fades; `ended` tells that the read-out
/// has run out.
double obrel_stored_readout(SoundingPart& part, const PartParams& params, double t, double length,
                            FunctionRef<double(double)> word, bool& ended) noexcept;

/// RT: renders `frames` frames of the kit into `lanes` (lane-major: all frames of lane 0, then lane
/// 1, ...; at least mix.lanes × frames values). `events` strike at their frames with the parameters
/// `build` gives; an event whose part is not below the lane count is skipped. The lanes add up to
/// the clipped mix. Afterwards ended parts are dropped and the lane flags and peaks are the block's.
void obrel_render_parts(DrumKit& kit, const KitTable& table, std::span<const KitEvent> events,
                        FunctionRef<PartParams(const KitEvent&)> build, const KitMix& mix, std::span<float> lanes,
                        std::size_t frames) noexcept;
/// RT: every frame of `out` is the sum of the lanes' frames, lane 0 first.
void kit_lane_sum(std::span<const float> lanes, std::size_t lane_count, std::span<float> out) noexcept;
/// RT: the parts that still sound.
std::uint64_t kit_parts_alive(const DrumKit& kit) noexcept;

}  // namespace vesk::engine
