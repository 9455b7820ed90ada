#pragma once
// The modular patch voice. A design-modules document becomes a patch layout on the control side: one
// node per module (its kind from the module's type, its jacks, its controls and their values), the
// cords resolved into input connections, the order in which the nodes run in each frame, and the
// KR-20 sections found by module id. A voice is one running patch per note: each node's outputs and
// kind state on fixed storage, so the audio thread starts, renders and drops voices without
// allocating; it reads the layout and never builds or frees one.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/design/design_modules.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/generic_controls.h"
#include "engine/instance/inert_controls.h"

namespace vesk::engine {

/// What a node computes, from its module's type.
enum class ModuleKind : std::uint8_t {
  kOscillator, kNoise, kSampleHold, kRing, kFilterBank, kMult, kSequencer, kEnvelope, kMixer, kFilter, kVca,
  kKeyboard, kOutput, kPlateTouch, kPlateLpg, kKr20Keyboard, kKr20Mg, kKr20Vco, kKr20Noise, kKr20Mixer,
  kKr20Filters, kKr20Eg1, kKr20Eg2, kKr20Sh, kKr20Vca, kKr20Esp, kKr20Output, kInert
};

inline constexpr std::size_t kMaxNodeInputs = 5;
inline constexpr std::size_t kMaxNodeOutputs = 10;
inline constexpr std::size_t kMaxNamedControls = 40;
inline constexpr std::size_t kMaxPatchCords = 1024;  ///< cords a layout joins; the rest are set aside

/// Any: the kind of a module type ("ui" and "unknown" have none: they are not nodes; any other text
/// unknown to the table, and a "kr20-" type that is no section, is inert).
std::optional<ModuleKind> module_kind(std::string_view type) noexcept;
/// Any: a type's input and output jack names, in jack order (none for inert types).
std::span<const std::string_view> modular_input_jacks(std::string_view type) noexcept;
std::span<const std::string_view> modular_output_jacks(std::string_view type) noexcept;
/// Any: the KR-20 sections' rows of those tables (empty for other types).
std::span<const std::string_view> kr20_input_jacks(std::string_view type) noexcept;
std::span<const std::string_view> kr20_output_jacks(std::string_view type) noexcept;

/// A source of an input: a node and one of its outputs.
struct SourceRef {
  std::uint16_t node = 0;
  std::uint8_t output = 0;
  friend bool operator==(SourceRef, SourceRef) = default;
};

/// One control of a node: its key (the module's own name for it), its value, and how a control
/// input moves it (range and the unit's scale).
struct NodeControl {
  std::string key;
  double value = 0.0;
  double lo = 0.0, hi = 1.0;  ///< the control input's clamp
  double scale = 0.2;         ///< control-input volts to the control's unit
  std::uint32_t inputs_begin = 0, inputs_end = 0;  ///< its control-input sources in the layout
};

/// The KR-20 sections by id ("kbd", "mg", "vco1", "vco2", "noise", "mix", "vcf", "eg1", "eg2", "sh",
/// "vca", "esp", "out"): the node each names, or −1.
struct Kr20Layout {
  static constexpr std::size_t kSections = 13;
  std::array<std::int32_t, kSections> node{};
  enum Section : std::uint8_t { kKbd, kMg, kVco1, kVco2, kNoise, kMix, kVcf, kEg1, kEg2, kSh, kVca, kEsp, kOut };
};

/// One node of the layout.
struct LayoutNode {
  std::string id;
  std::string type;
  ModuleKind kind = ModuleKind::kInert;
  std::uint8_t input_count = 0;
  std::uint8_t output_count = 0;
  std::array<std::uint32_t, kMaxNodeInputs + 1> inputs{};  ///< input jack j's sources: [inputs[j], inputs[j + 1])
  std::uint32_t controls_begin = 0, controls_end = 0;     ///< its controls in the layout
  bool controls_moved = false;                             ///< some control has a control input
  std::array<std::int16_t, kMaxNamedControls> named{};     ///< the kind's named controls: control or −1
};

/// The patch's shape, built on the control side from the document, the cords and the control values.
struct ModularLayout {
  std::string prefix;                  ///< the document's keyId
  std::vector<LayoutNode> nodes;       ///< in document order of the modules that are nodes
  std::vector<NodeControl> controls;   ///< every node's controls, node after node
  std::vector<SourceRef> sources;      ///< every input's and control input's sources
  std::vector<std::uint16_t> order;    ///< the evaluation order, each node once
  std::map<std::string, std::uint16_t, std::less<>> id_index;                          ///< module id → node
  std::map<std::string, std::pair<std::uint16_t, std::string>, std::less<>> jack_index;  ///< jack key → (node, port)
  std::optional<Kr20Layout> kr20;
  std::int32_t pitch_node = -1;        ///< the "kb" node with outputs, else −1
  double master_tune = 0.0;            ///< the KR-20 output section's "tune", cents
  std::vector<Cord> cords;             ///< the cords in use (the design's, then the state's)
  std::vector<std::string> cord_problems;  ///< one text per cord that could not be joined
  std::uint64_t stamp = 0;             ///< the store's change count it was built at
  std::size_t most_controls = 0;       ///< the largest node's control count (the render's scratch)
};

/// CT: the layout of a document's patch: nodes and their controls (starting values from `values`, the
/// settled control snapshot), the KR-20 sections, the jack index, then the cords resolved.
ModularLayout modular_build_layout(const DesignModules& design, std::span<const Cord> cords,
                                   const ControlValueMap& values);
/// CT: empties every input and control input and resolves the cords again (a cord that cannot be
/// joined gets a text in cord_problems and makes no connection), then orders the nodes anew.
void modular_resolve_cords(ModularLayout& layout, const DesignModules& design, std::span<const Cord> cords);
/// CT: the node and jack an endpoint names (through the document's and the built-in aliases), if any.
std::optional<std::pair<std::uint16_t, std::string>> modular_parse_endpoint(const ModularLayout& layout,
                                                                            const DesignModules& design,
                                                                            std::string_view endpoint);
/// CT: the endpoint an alias stands for, if the text is one.
std::optional<std::string> modular_io_alias(const DesignModules& design, std::string_view endpoint);

/// CT: sets every node control's value: in a design that is not a KR-20 one, a module control that
/// stands for a generic control among the plain controls (plain_control_values of the live controls)
/// takes that control's value in the module's unit; the others take their snapshot value, else their
/// starting value; oscillator frequencies follow the reference pitch.
void kr20_patch_from_design(ModularLayout& layout, const DesignModules& design, const ControlValueMap& values,
                            const std::map<std::string, PlainControlValue, std::less<>>& plain);

// --- a running patch ---

/// A node's state between frames (each kind uses its own fields).
struct NodeState {
  // oscillator; plate low-pass gate level; sample-and-hold
  double phase = 0.0, prev_sync = 0.0, level = 0.0, held = 0.0, output = 0.0, prev_clock = 0.0;
  // noise and KR-20 sections: generator (the KR-20 keyboard's trigger counter)
  std::uint32_t seed = 0;
  double memory = 0.0;
  // filter bank, filter and low-pass gate sections
  std::array<BiquadStage, 10> biquads{};
  double rate = 44100.0;
  // sequencer
  std::uint32_t position = 0;
  std::uint8_t buttons = 0;
  double prev_reset = 0.0;
  // envelope
  double prev_gate = 0.0, prev_trig = 0.0;
  std::array<double, 4> cached{};
  double release_tau = 0.0, decay_tau = 0.0, sustain = 0.0, release_from = 0.0, attack_from = 0.0;
  std::uint64_t counter = 0, attack_len = 0;
  std::uint8_t stage = 0;
  // keyboard and plate glide, plate pads
  double glide = 0.0;
  std::array<double, 6> pads{};
  std::uint32_t pulse = 0;
  bool touched = false;
  // KR-20 sections: the signal processor's gate and six values
  std::uint8_t flag = 0;
  std::array<double, 6> kv{};
};

/// One node's outputs and state.
struct NodeRun {
  std::array<double, kMaxNodeOutputs> out{};
  NodeState state;
};

/// One voice of the patch: a running patch for one note.
struct ModularVoice {
  double note = 60.0;
  bool gate = false;
  bool free_running = false;  ///< the resident voice the sample-rate set-up adds
  double sample_rate = 44100.0;
  std::span<const std::string> cord_problems;  ///< its layout's (the engine keeps them)
  bool prepared = false;
  std::uint64_t prepared_changes = 0;  ///< the store's change count it was last brought up to
  double beat_position = 0.0;
  double beats_per_sample = 0.0;
  bool clock_running = false;
  VoiceAgeing ageing;  ///< the instance's ageing figures, taken at build and every refresh
  std::optional<std::uint32_t> sequencer_step;
  std::uint64_t frames = 0;
  std::uint64_t clips = 0;
  double peak = 0.0;
  double last_output = 0.0;
  std::uint32_t slot = 0;
  std::span<NodeRun> nodes;  ///< in the engine's pool, one per layout node
};

/// RT: starts a voice on `nodes` (one per layout node) for a note at a rate, gate on.
void modular_voice_start(ModularVoice& voice, const ModularLayout& layout, std::span<NodeRun> nodes, double note,
                         double rate) noexcept;
/// RT: renders out.size() frames of the voice; each sample in [−1, 1]. `scratch` holds at least the
/// layout's most_controls values.
void modular_render(ModularVoice& voice, const ModularLayout& layout, std::span<double> scratch,
                    std::span<float> out) noexcept;
/// RT: drops the voices that have finished (released, silent or past their envelopes, and older
/// than 4095 frames); never the free-running voice; the others keep their order.
void modular_retain_voices(std::vector<ModularVoice>& voices, const ModularLayout& layout) noexcept;
/// RT: the KR-20 keyboard section's pitch, when the patch has one.
std::optional<double> modular_key_value(const ModularVoice& voice, const ModularLayout& layout) noexcept;
/// RT: moves the KR-20 keyboard section to a pitch (its glide memory too), when the patch has one.
void modular_set_key_value(ModularVoice& voice, const ModularLayout& layout, double value) noexcept;

}  // namespace vesk::engine
