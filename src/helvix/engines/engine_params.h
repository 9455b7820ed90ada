#pragma once
// Engine settings: resolvers turn parameter keys into row indices once per process and layer;
// readers turn one block's values into clamped settings records without lookups or allocation.

#include <cstdint>
#include <optional>
#include <span>

#include "helvix/engines/engine_types.h"
#include "helvix/params/block_values.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// Settings of a layer's sub oscillator.
struct SubParams {
  float level = 0.0f;        ///< 0..1
  float a4 = 440.0f;         ///< 300..600
  std::int8_t octave = -1;   ///< -2 or -1
  std::uint8_t wave = 0;     ///< 0 sine, 1 triangle, 2 saw, 3 square
  bool on = false;           ///< sounding
  bool route = false;        ///< routed
};

/// Settings of a layer's noise source.
struct NoiseParams {
  float level = 0.0f;       ///< 0..1
  std::uint8_t type = 0;    ///< 0..5
  bool on = false;          ///< sounding
  bool route = false;       ///< routed
};

/// What the oscillator engines (analogue and wavetable) take alike from the global rows, the slot
/// and the part.
struct OscillatorParams {
  float a4 = 440.0f;              ///< 300..600
  std::uint8_t quality = 1;       ///< 0..2
  std::uint8_t voices = 1;        ///< from the slot
  float width = 0.0f;             ///< from the slot
  float width_offset = 0.0f;      ///< from the slot
  ShapeSettings shapes[2];        ///< carried engine-side shapes (types 1..6)
  std::uint16_t ramp_pos = 0;     ///< set by the part
  std::uint16_t ramp_len = 0;     ///< set by the part
};

/// Wavetable engine settings.
struct WavetableParams : OscillatorParams {
  float position = 1.0f;          ///< frame position 1..256
  bool stepped = false;           ///< frame blend: false Smooth (choice 0), true Stepped
};

/// Analogue engine settings.
struct AnalogueParams : OscillatorParams {
  std::uint8_t model = 0;         ///< 0 Single, 1 DCO, 2 Multisaw
  std::uint8_t subshape = 0;      ///< 0..5
  float wave = 0.0f;              ///< 0..1
  float pulse_width = 0.5f;       ///< 0.05..0.5
  float sub_level = 0.0f;         ///< 0..1
  float multisaw_detune = 15.0f;  ///< 0..50 cents
  float amount = 0.0f;            ///< layer analogue amount 0..1
};

/// Sample play, granular and spectral settings.
struct SampleParams {
  float start = 0.0f, end = 1.0f, position = 0.0f;  ///< 0..1 each
  float scan = 1.0f;                                ///< -4..4
  float grain_size = 0.08f;                         ///< 0.005..1 s
  float grain_density = 20.0f;                      ///< 1..200 per s
  float spray = 0.0f, mask = 0.0f, morph = 0.0f;    ///< 0..1
  float a4 = 440.0f;                                ///< 300..600
  float width = 0.0f, width_offset = 0.0f;          ///< 0..1
  std::uint16_t grain_limit = 16;                   ///< 1..64
  std::uint8_t voices = 1;                          ///< 1..8
  std::uint8_t window = 0;                          ///< 0..5
  std::uint8_t loop = 0;                            ///< 0 Off, 1 Forward, 2 Ping-pong, 3 Exit on release
  std::uint8_t mode = 0;                            ///< 0 Play, 1 Granular, 2 Spectral
  std::uint8_t quality = 0;                         ///< 0..2
  bool freeze = false;                              ///< granular freeze
};

/// Harmonic engine settings.
struct HarmonicParams {
  float tilt = 0.0f, morph = 0.0f, parity = 0.0f;  ///< -12..12, 0..1, -1..1
  float a4 = 440.0f;                               ///< 300..600
  float width = 0.0f, width_offset = 0.0f;         ///< 0..1, -1..1
  std::uint16_t limit = 64;                        ///< partial limit
  std::uint8_t voices = 1;                         ///< 1..8
  std::uint8_t quality = 0;                        ///< 0..2
};

/// Modal engine settings.
struct ModalParams {
  float decay = 1.2f, bright = 0.5f, damp = 0.3f;  ///< 0.01..20 s, 0..1, 0..1
  float a4 = 440.0f;                               ///< 300..600
  float width = 0.0f, width_offset = 0.0f;         ///< 0..1, -1..1
  std::uint16_t modes = 32;                        ///< 8..128
  std::uint8_t voices = 1;                         ///< 1..8
  std::uint8_t exciter = 0;                        ///< 0..7
  std::uint8_t type = 0;                           ///< 0..3
  std::uint8_t quality = 0;                        ///< 0..2
};

/// Engine families of the tagged settings (0 and 1 both analogue).
namespace engine_family {
inline constexpr std::uint32_t kAnalogue = 1, kWavetable = 2, kSample = 3, kHarmonic = 4, kModal = 5;
}  // namespace engine_family

/// The tagged engine settings: exactly one family's record is meaningful.
struct EngineParams {
  std::uint32_t tag = engine_family::kAnalogue;  ///< engine family
  AnalogueParams analogue;                       ///< tag 0 or 1
  WavetableParams wavetable;                     ///< tag 2
  SampleParams sample;                           ///< tag 3
  HarmonicParams harmonic;                       ///< tag 4
  ModalParams modal;                             ///< tag 5
  /// Any: true for tags 0 and 1.
  bool is_analogue() const noexcept { return tag <= 1; }
};

/// The unison settings a slot hands to unison_spread.
struct UnisonSettings {
  float detune_mod = 0.0f, spread_mod = 0.0f, width_mod = 0.0f, extra_mod = 0.0f;  ///< block offsets
  float detune = 0.0f;           ///< cents 0..100
  float spread = 0.0f;           ///< 0..1
  float width = 0.0f;            ///< 0..1
  std::uint16_t scale_mask = 0;  ///< 12-bit pitch-class mask, 0 = none
  std::uint8_t voices = 1;       ///< 1..8
  std::uint8_t chord = 0;        ///< 0..11
  std::uint8_t key_root = 0;     ///< pitch class
  std::uint8_t mode = 0;         ///< 0 Detune, 1 Chord, 2 Octave
};

/// One source slot's settings.
struct SlotParams {
  ShapeSettings shapes[2];                      ///< shape 1 and 2
  EngineParams engine;                          ///< handed to the engine
  UnisonSettings unison;                        ///< handed to unison_spread (offsets in its *_mod fields)
  float level_offset = 0.0f;                    ///< override offset of the level row
  float level = 0.0f;                           ///< 0..1 (the slot clamps to 0..4)
  float pan = 0.0f;                             ///< -1..1
  float balance = 0.0f;                         ///< -1..1
  std::uint32_t factor_code = 1;                ///< oversampling code, set by the part
  std::uint16_t ramp_pos = 0;                   ///< set by the part
  std::uint16_t ramp_len = 0;                   ///< set by the part
  bool route = false;                           ///< routed
  std::uint8_t exciter_source = shape_source::kNone;  ///< modal exciter source
};

/// An override of one row's value (the offset is value minus the block value).
struct ParamOverride {
  float value = 0.0f;        ///< overriding value
  std::uint16_t index = 0;   ///< row index
};

/// Row indices of the analogue settings of one slot.
struct AnalogueIndices {
  std::uint16_t model, subshape, wave, pw, sublvl, mdetune, amount, a4, quality;  ///< rows
  std::uint32_t model_count, subshape_count;                                      ///< choice counts
};
/// Row indices of the wavetable settings of one slot.
struct WavetableIndices {
  std::uint16_t pos, interp, a4, quality;  ///< rows
};
/// Row indices of one slot.
struct SlotIndices {
  std::uint16_t engine, smp_mode, lvl, pan, oct, semi, fine, route, bal, uni, unimode, detune, spread,
      width, chord, sh1type, sh2type, sh1amt, sh2amt, sh1src, sh2src, md_exc, key_root, key_scale;  ///< rows
  AnalogueIndices analogue;    ///< nested
  WavetableIndices wavetable;  ///< nested
};
/// Row indices of the sample settings of one slot.
struct SampleIndices {
  std::uint16_t mode, loop, gwin, start, end, pos, scan, gsize, gdens, glimit, gspray, freeze, mask,
      smorph, a4, quality;                                  ///< rows
  std::uint32_t mode_count, loop_count, gwin_count;         ///< choice counts
};
/// Row indices of the harmonic settings of one slot.
struct HarmonicIndices {
  std::uint16_t limit, tilt, morph, parity, a4, quality;  ///< rows
  ParamRange limit_range;                                 ///< range of the limit row
};
/// Row indices of the modal settings of one slot.
struct ModalIndices {
  std::uint16_t type, exc, modes, decay, bright, damp, a4, quality;  ///< rows
  std::uint32_t type_count, exc_count;                               ///< choice counts
};
/// Row indices of a layer's sub oscillator.
struct SubIndices {
  std::uint16_t on, wave, oct, lvl, route, a4;  ///< rows
};
/// Row indices of a layer's noise source.
struct NoiseIndices {
  std::uint16_t on, type, lvl, route;  ///< rows
};

/// CT: resolves a slot's rows (slot 1..3) with its analogue and wavetable records; nothing when a key is missing.
std::optional<SlotIndices> slot_param_indices(const ParamSource& source, bool layer_b, int slot);
/// CT: resolves the analogue rows of a slot.
std::optional<AnalogueIndices> analogue_param_indices(const ParamSource& source, bool layer_b, int slot);
/// CT: resolves the wavetable rows of a slot.
std::optional<WavetableIndices> wavetable_param_indices(const ParamSource& source, bool layer_b, int slot);
/// CT: resolves the sample rows of a slot (slot 1..3).
std::optional<SampleIndices> sample_param_indices(const ParamSource& source, bool layer_b, int slot);
/// CT: resolves the harmonic rows of a slot; stops the program when the limit row's range is unordered or NaN.
std::optional<HarmonicIndices> harmonic_param_indices(const ParamSource& source, bool layer_b, int slot);
/// CT: resolves the modal rows of a slot.
std::optional<ModalIndices> modal_param_indices(const ParamSource& source, bool layer_b, int slot);
/// CT: resolves a layer's sub oscillator rows.
std::optional<SubIndices> sub_param_indices(const ParamSource& source, bool layer_b);
/// CT: resolves a layer's noise rows.
std::optional<NoiseIndices> noise_param_indices(const ParamSource& source, bool layer_b);

/// RT: the slot's engine kind (engine_kind::kNone for Off).
std::uint8_t slot_engine_kind(const SlotIndices& idx, const BlockValues& values) noexcept;
/// RT: the slot settings; engine settings given are taken as they are, else read by kind.
SlotParams slot_params_read(const SlotIndices& idx, const BlockValues& values,
                            std::span<const ParamOverride> overrides,
                            const EngineParams* engine) noexcept;
/// RT: slot_params_read with no engine settings given.
SlotParams slot_params_read_default(const SlotIndices& idx, const BlockValues& values,
                                    std::span<const ParamOverride> overrides) noexcept;
/// RT: analogue settings with the slot's shapes, voices, width and width offset.
AnalogueParams analogue_params_read(const AnalogueIndices& idx, const BlockValues& values,
                                    const ShapeSettings (&shapes)[2], std::uint8_t voices, float width,
                                    float width_offset) noexcept;
/// RT: wavetable settings with the slot's shapes, voices, width and width offset.
WavetableParams wavetable_params_read(const WavetableIndices& idx, const BlockValues& values,
                                      const ShapeSettings (&shapes)[2], std::uint8_t voices, float width,
                                      float width_offset) noexcept;
/// RT: sample settings.
SampleParams sample_params_read(const SampleIndices& idx, const BlockValues& values, std::uint8_t voices,
                                float width, float width_offset) noexcept;
/// RT: harmonic settings.
HarmonicParams harmonic_params_read(const HarmonicIndices& idx, const BlockValues& values,
                                    std::uint8_t voices, float width, float width_offset) noexcept;
/// RT: modal settings.
ModalParams modal_params_read(const ModalIndices& idx, const BlockValues& values, std::uint8_t voices,
                              float width, float width_offset) noexcept;
/// RT: sub oscillator settings.
SubParams sub_params_read(const SubIndices& idx, const BlockValues& values) noexcept;
/// RT: noise settings.
NoiseParams noise_params_read(const NoiseIndices& idx, const BlockValues& values) noexcept;

/// Any: the scale mask of a key.scale choice (0 and above 16: no scale).
std::uint16_t scale_mask_of(std::uint32_t choice) noexcept;

/// Process-wide per-layer row indices, built once from the Helvix table.
struct LayerEngineIndices {
  SlotIndices slots[3];         ///< slots 1..3
  SampleIndices samples[3];     ///< slots 1..3
  HarmonicIndices harmonic[3];  ///< slots 1..3
  ModalIndices modal[3];        ///< slots 1..3
  SubIndices sub;               ///< layer sub
  NoiseIndices noise;           ///< layer noise
};
/// Any: the layer's indices of the process-wide table (built on first use, thread-safe; a missing
/// record ends the program with its message).
const LayerEngineIndices& layer_engine_indices(bool layer_b);

/// RT: the final settings of slot k (0..2) by the calling order: kind, default read, engine reader,
/// read again with those engine settings. kind is written out too.
SlotParams slot_settings_for_block(const LayerEngineIndices& layer, int slot_index, const BlockValues& values,
                                   std::uint8_t& kind) noexcept;

}  // namespace vesk::helvix
