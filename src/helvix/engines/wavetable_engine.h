#pragma once
// The wavetable engine: single-cycle frames at one band-limited level per octave, read at a
// morphing frame position with shape warps and band-limited wrap and breakpoint corrections;
// with the built-in "Default table" for slots without a table material.

#include <memory>

#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/sound_engine.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// CT/Any: the built-in table (256 frames, 10 levels), built by the first caller.
const Material& default_wavetable();
/// CT: builds a default-style table of `frames` frames (tests use few frames).
Table default_wavetable_build(std::uint32_t frames);
/// Any: 4097 values sin(2 pi i / 4096), built by the first caller.
const float* sine_table();

/// One unison voice of the wavetable engine.
struct WavetableVoice {
  float shape_start[2] = {}, shape_reached[2] = {};  ///< shape amounts
  double phase = 0.0;                                ///< event phase
  double fm_prev = 0.0;                              ///< FM offset of the last sample
  BlepRing ring;                                     ///< corrections
  float frame_start = 0.0f, frame_reached = 0.0f;    ///< frame position
  std::uint8_t running = 0, seeded = 0, first_chunk = 1;  ///< flags
};

/// What a caller of WavetableEngine::read_run knows of its values (each may be left false).
struct WavetableRunKnown {
  bool in_period = false;  ///< every phase lies in +0 .. kAlmostOne (none needs bringing into it)
  bool held = false;       ///< every position has the first's bits
};

/// The wavetable engine (kind 1).
class WavetableEngine final : public SoundEngine {
 public:
  /// CT: plays the material when it is a Table, else the built-in table.
  WavetableEngine(std::uint32_t tag, MaterialHandle material, std::uint8_t part, std::uint8_t slot, float rate);
  std::uint8_t kind() const noexcept override { return 1; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t) noexcept override {}
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
  void renew() noexcept override;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  void process_wide(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                    float* out, std::size_t n) noexcept override;
#endif
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;
  /// RT: the level chosen for a chunk's highest frequency, stretch and interpolation (tests).
  std::uint32_t level_for(double f_max, double stretch, bool fm, std::uint8_t interpolation) const noexcept;
  /// Any: a voice (tests).
  const WavetableVoice& voice(std::uint32_t v) const noexcept { return voices_[engine_voice_index(v)]; }

  /// One level of the table: its frames of `samples` values each, laid end to end.
  struct LevelView {
    const float* data;
    std::size_t frames;
    std::size_t samples;  ///< at least 1
  };
  /// RT: the table's value at frame position P and phase x (its fractional part), interpolated.
  static float read(const LevelView& lv, double P, bool stepped, std::uint8_t interp, double x) noexcept;
  /// RT: read of n (<= 16) positions and phases into out, side by side; the same bits as one at a time.
  static void read_run(const LevelView& lv, const double* P, const double* x, float* out, std::size_t n,
                       bool stepped, std::uint8_t interp, WavetableRunKnown known = {}) noexcept;

 private:
  // The last chunk's level choice of a voice: its inputs' bits and the view they chose.
  struct LevelMemo {
    std::uint64_t f_max = 0, stretch = 0;
    std::uint8_t fm = 0, interp = 0xff;  // no interpolation has this code: the first chunk chooses
    LevelView view{};
  };
  // The table reads of a voice's last wrap (the values either side of it and their slopes): a function
  // of the level, the position and the two phases alone, so a wrap with the last one's bits keeps them.
  struct WrapMemo {
    const float* level = nullptr;
    std::uint64_t P = 0, before = 0, after = 0;
    std::uint8_t stepped = 0, interp = 0, valid = 0;
    float vb = 0.0f, va = 0.0f;
    double slope_b = 0.0, slope_a = 0.0;
  };
  PitchMemo pitch_memos_[8];  ///< per voice
  LevelMemo level_memos_[8];  ///< per voice
  WrapMemo wrap_memos_[8];    ///< per voice
  LevelView level_view(std::uint32_t level) const noexcept;
  // process's work for n <= 16, its portable build and its build for the wide kernels (Wide), each out
  // of line (process, which picks one, saves no registers of theirs); the count a std::size_t or a
  // constant.
  template <bool Wide, class Count>
  void process_body(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                    float* out, Count n) noexcept;
  void process_portable(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                        float* out, std::size_t n) noexcept;

  double rate_;
  MaterialHandle material_;
  const Table* table_ = nullptr;
  const BlepTables* blep_;
  WavetableVoice voices_[8];
  std::uint32_t tag_;
  std::uint8_t part_, slot_;
};

/// RT: the steepest slope a warp can reach, clamped to 1..16.
double phase_warp_stretch(const PhaseWarp& warp) noexcept;

}  // namespace vesk::helvix
