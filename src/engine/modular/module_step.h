#pragma once
// One node's frame as the patch render hands it to the node's kind: its inputs (summed sources and
// whether each is connected), its controls for the frame, its state and its new outputs, with the
// patch's values of the frame. A control the node lacks reads 0 unless the kind names a default.

#include <cstdint>
#include <span>

#include "engine/modular/modular_patch.h"

namespace vesk::engine {

/// The values a KR-20 section reads from the other sections, gathered just before it runs.
struct Kr20Bus {
  double note_cv = 0.0, patch_gate = 0.0, key_cv = 0.0, key_gate = 0.0, modulation = 0.0, modulation_square = 0.0;
  double eg1 = 0.0, eg2 = 0.0, noise = 0.0, vco1_wrap = 0.0, vco1_out = 0.0, vco1_feed = 0.0, vco2_feed = 0.0;
  double last_output = 0.0, mixer = 0.0, vcf = 0.0, vca = 0.0, master_tune = 0.0;
};

/// The patch's values of one frame.
struct PatchFrame {
  double rate = 44100.0;
  double note = 60.0;
  double gate = 0.0;              ///< 1 while the note is held
  std::uint64_t frames_before = 0;  ///< frames the patch rendered before this one
  double pitch_factor = 1.0;      ///< the wear's pitch offset and wobble
  double default_pitch = 0.0;     ///< octaves from middle C for an oscillator without a cv cord
  bool dropout = false;
  std::int64_t clock_step = 0;    ///< the transport's half-beat count
  double clock_gate = 0.0;        ///< high for the first half of each half beat
  bool transport = false;
  const VoiceAgeing* wear = nullptr;
  std::optional<std::uint32_t>* sequencer_step = nullptr;
  double* sample = nullptr;       ///< the frame's output sample, set by the output kinds
  Kr20Bus bus;
};

/// One node's frame.
struct NodeFrame {
  std::span<const double, kMaxNodeInputs> in;
  std::span<const bool, kMaxNodeInputs> connected;
  std::span<const double> controls;  ///< the node's controls' values for this frame
  const std::array<std::int16_t, kMaxNamedControls>* named;
  NodeState& state;
  std::span<double, kMaxNodeOutputs> out;

  /// RT: the value of the kind's `k`-th named control, `otherwise` when the node lacks it.
  double control(std::size_t k, double otherwise = 0.0) const noexcept {
    const std::int16_t c = (*named)[k];
    return c < 0 ? otherwise : controls[static_cast<std::size_t>(c)];
  }
  /// RT: whether the node has the kind's `k`-th named control.
  bool has(std::size_t k) const noexcept { return (*named)[k] >= 0; }
};

/// RT: whether a gate, clock or trigger crossed 0.5 upwards from the previous frame to this one.
inline bool rising(double previous, double now) noexcept { return previous <= 0.5 && now > 0.5; }

/// RT: the general sound-making kinds (oscillator, noise, ring, filter bank, mult, mixer, filter,
/// VCA, output, low-pass gate).
void audio_module_step(ModuleKind kind, NodeFrame& node, const PatchFrame& frame) noexcept;
/// RT: the control-making kinds (sample-and-hold, sequencer, envelope, keyboard, touch plate).
void control_module_step(ModuleKind kind, NodeFrame& node, const PatchFrame& frame) noexcept;
/// RT: the KR-20 sections.
void kr20_section_step(ModuleKind kind, bool second_vco, NodeFrame& node, const PatchFrame& frame) noexcept;

/// RT: a node's state at the start of a patch for a note (kind, module id and rate decide it).
void module_state_start(NodeState& state, ModuleKind kind, std::string_view id, double note, double rate) noexcept;

}  // namespace vesk::engine
