#pragma once
// The modal engine: up to 128 tuned two-pole resonators (String, Beam, Plate, Tube) excited by a
// strike, a bow or another source.

#include <memory>

#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {

/// Any: the 128 mode ratios of a body type (0 String, 1 Beam, 2 Plate, 3 Tube; above 3 as Tube).
const float* modal_ratios(std::uint8_t body) noexcept;

/// One voice's resonator bank for a run: per mode (arrays of 128) the excitation gain g, the feedback
/// a1, a2 and the output gain, all finite and zero from `used` on, and the two memories, updated in
/// place.
struct ModalBank {
  const float* g;
  const float* a1;
  const float* a2;
  const float* gains;
  float* s1;
  float* s2;
  std::uint32_t used;  ///< modes that run (0..128); the memories from here on are left alone
};
/// RT: runs the bank over n <= 16 excitation samples: each mode y = g x + a1 s1 + a2 s2 (tiny or
/// non-finite kept as 0), and out[i] is sample i's y times gain summed in mode order (tiny as 0). The
/// kernels in use run many modes and samples side by side, with the bits of one at a time.
void modal_bank_run(const ModalBank& bank, const float* xs, float* out, std::size_t n) noexcept;

/// The modal engine (kind 6).
class ModalEngine final : public SoundEngine {
 public:
  /// CT: an engine with the config's mode limit (0: none).
  ModalEngine(std::uint32_t tag, const EngineConfig& config, std::uint8_t part, std::uint8_t slot, float rate);
  std::uint8_t kind() const noexcept override { return 6; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t v) noexcept override { voices_[engine_voice_index(v)].active = 0; }
  void renew() noexcept override;
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  void process_wide(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                    float* out, std::size_t n) noexcept override;
#endif
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;

 private:
  // process's work, built for the portable instructions and for the wide kernels' (the same
  // operations either way).
  void process_body(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                    float* out, std::size_t n) noexcept;
  struct Voice {
    float gains[128] = {};
    float s1[128] = {}, s2[128] = {};
    // The resonators' coefficients for the voice's own pitch (unison voices each have theirs), and the
    // settings they were made for.
    float a1[128] = {}, a2[128] = {}, g[128] = {};
    std::uint32_t used = 0;
    float key_decay = -1, key_damp = -1;
    std::uint16_t key_count = 0;
    std::uint8_t key_body = 255;
    double key_f0 = -1;
    float bright = -1.0f;
    std::uint8_t body = 255;
    std::uint16_t count = 0;
    std::uint64_t random = 0x3f0f7c87084f379full;
    float strike_amp = 0, strike_decay = 0, bow = 0, velocity = 0;
    std::uint32_t strike_left = 0;
    std::uint8_t active = 0, valid = 0;
  };
  std::uint16_t mode_count(const ModalParams& p) const noexcept;
  void tune(Voice& voice, float decay, float damp, std::uint16_t count, std::uint8_t body, double f0) const noexcept;
  static void tilt(Voice& voice, float bright, std::uint16_t count, std::uint8_t body) noexcept;

  Voice voices_[8];
  PitchMemo pitch_memos_[8];  ///< per voice
  double rate_;
  std::uint16_t limit_;
  float bow_k_;
  std::uint32_t tag_;
  std::uint8_t part_, slot_;
};

}  // namespace vesk::helvix
