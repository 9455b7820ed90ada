// A running patch: each frame every node runs once in the layout's order, reading its sources'
// outputs as they stand (a source later in the order gives the previous frame's value); control
// inputs move controls within their ranges; the wear's pitch drift, wobble and dropouts apply.
#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/modular/module_step.h"

namespace vesk::engine {
namespace {

// A negative node index means the layout has no such section, so the caller's fallback is used.
// Otherwise this reads whatever the node last stored: this frame's value if the node has already
// run, else the previous frame's.
double output_of(std::span<const NodeRun> nodes, std::int32_t node, std::size_t k, double otherwise) noexcept {
  return node < 0 ? otherwise : nodes[static_cast<std::size_t>(node)].out[k];
}

// The values the KR-20 sections share, from the sections' outputs as they stand now.
void gather_bus(Kr20Bus& b, const Kr20Layout& k, std::span<const NodeRun> nodes, const ModularVoice& v,
                double master_tune, double gate) noexcept {
  using S = Kr20Layout;
  // One unit per octave with zero at note 60, so note 72 gives 1.0 and note 54 gives -0.5.
  b.note_cv = (v.note - 60.0) / 12.0;
  b.patch_gate = gate;
  // This must follow the note_cv and patch_gate lines: a layout without a keyboard section takes
  // its pitch from note_cv and its gate from the voice.
  b.key_cv = output_of(nodes, k.node[S::kKbd], 0, b.note_cv);
  b.key_gate = output_of(nodes, k.node[S::kKbd], 2, gate);
  b.modulation = output_of(nodes, k.node[S::kMg], 2, 0.0);
  b.modulation_square = output_of(nodes, k.node[S::kMg], 1, 0.0);
  b.eg1 = output_of(nodes, k.node[S::kEg1], 0, 0.0);
  b.eg2 = output_of(nodes, k.node[S::kEg2], 0, 0.0);
  b.noise = output_of(nodes, k.node[S::kNoise], 0, 0.0);
  b.vco1_wrap = output_of(nodes, k.node[S::kVco1], 2, 0.0);
  b.vco1_out = output_of(nodes, k.node[S::kVco1], 0, 0.0);
  b.vco1_feed = output_of(nodes, k.node[S::kVco1], 3, 0.0);
  b.vco2_feed = output_of(nodes, k.node[S::kVco2], 3, 0.0);
  // The previous frame's clamped sample, because last_output is written after the node loop.
  b.last_output = v.last_output;
  b.mixer = output_of(nodes, k.node[S::kMix], 0, 0.0);
  b.vcf = output_of(nodes, k.node[S::kVcf], 0, 0.0);
  b.vca = output_of(nodes, k.node[S::kVca], 0, 0.0);
  b.master_tune = master_tune;
}

// Relies on the KR-20 kinds being declared in one unbroken run from keyboard to output; a kind
// added outside that run would be sent to the other step functions.
bool is_kr20(ModuleKind k) noexcept { return k >= ModuleKind::kKr20Keyboard && k <= ModuleKind::kKr20Output; }

}  // namespace

// The voice borrows the caller's node storage through a span, so that storage must outlive the
// voice and must not be shared with another voice in use.
void modular_voice_start(ModularVoice& v, const ModularLayout& l, std::span<NodeRun> nodes, double note,
                         double rate) noexcept {
  v.note = note;
  v.sample_rate = rate;
  v.gate = true;
  v.free_running = false;
  v.prepared = false;
  v.sequencer_step.reset();
  v.frames = v.clips = 0;
  v.peak = v.last_output = 0.0;
  v.beat_position = v.beats_per_sample = 0.0;
  v.clock_running = false;
  // If the caller supplies fewer nodes than the layout needs, the sizes differ and modular_render
  // answers with silence.
  v.nodes = nodes.first(std::min(nodes.size(), l.nodes.size()));
  for (std::size_t k = 0; k < v.nodes.size(); ++k) {
    // Cleared because the first frame already reads outputs of nodes that have not run yet.
    v.nodes[k].out.fill(0.0);
    module_state_start(v.nodes[k].state, l.nodes[k].kind, l.nodes[k].id, note, rate);
  }
}

void modular_render(ModularVoice& v, const ModularLayout& l, std::span<double> scratch, std::span<float> out) noexcept {
  const std::size_t n = out.size();
  // The loops below index the voice's nodes by layout position, so a size mismatch would read past
  // the end. The frame counter does not advance on this path.
  if (n == 0 || v.nodes.size() != l.nodes.size()) {
    std::fill(out.begin(), out.end(), 0.0f);
    v.peak = 0.0;
    return;
  }
  const VoiceAgeing& wear = v.ageing;
  const double rate = v.sample_rate > 0.0 ? v.sample_rate : 44100.0;
  double block_peak = 0.0;
  std::array<double, kMaxNodeInputs> in{};
  std::array<bool, kMaxNodeInputs> connected{};
  std::array<double, kMaxNodeOutputs> next{};
  PatchFrame f;
  f.rate = rate;
  f.note = v.note;
  f.wear = &wear;
  f.sequencer_step = &v.sequencer_step;
  f.transport = v.clock_running;
  for (std::size_t i = 0; i < n; ++i) {
    // Takes the count before this frame, so the first frame is at time zero, and time runs on
    // across blocks.
    const std::uint64_t c = v.frames++;
    f.frames_before = c;
    f.gate = v.gate ? 1.0 : 0.0;
    const double t = static_cast<double>(c) / rate;
    const double wobble = wear.wander_depth_cents > 0.0 ? wear.wander_depth_cents * std::sin(dsp::kTwoPi * wear.wander_rate_hz * t) : 0.0;
    const double cents = wear.pitch_offset_cents + wobble;
    // 1200 cents make an octave: +1200 gives a factor of 2 and -1200 gives 0.5. Zero cents skips
    // the exponential.
    f.pitch_factor = cents == 0.0 ? 1.0 : std::exp2(cents / 1200.0);
    // The dropout fills the start of each period: with a period of 2 s and a length of 0.1 s, t =
    // 4.05 leaves 0.05 and drops out. A length of zero switches it off before the period is used.
    f.dropout = wear.dropout_length_s > 0.0 && std::fmod(t, wear.dropout_period_s) < wear.dropout_length_s;
    // An oscillator without a cv cord follows the "kb" node a frame late, or the note.
    f.default_pitch = l.pitch_node >= 0 ? v.nodes[static_cast<std::size_t>(l.pitch_node)].out[0] : (v.note - 60.0) / 12.0;
    // Counts half beats. The position stays fixed during the block, so the frame index supplies
    // the offset. At beat 1.3, x is 2.6: step 2, with a fraction of 0.6, so the gate is low.
    const double x = 2.0 * (v.beat_position + v.beats_per_sample * static_cast<double>(i));
    f.clock_step = static_cast<std::int64_t>(std::floor(x));
    f.clock_gate = x - std::trunc(x) < 0.5 ? 1.0 : 0.0;
    double sample = 0.0;
    f.sample = &sample;
    for (const std::uint16_t k : l.order) {
      const LayoutNode& node = l.nodes[k];
      NodeRun& run = v.nodes[k];
      for (std::size_t j = 0; j < kMaxNodeInputs; ++j) {
        double sum = 0.0;
        // The sources of input j lie between inputs[j] and inputs[j + 1], so several cords into
        // one input add up and an empty range gives 0.0. The offsets therefore need one more entry
        // than there are inputs.
        for (std::uint32_t s = node.inputs[j]; s < node.inputs[j + 1]; ++s)
          sum += v.nodes[l.sources[s].node].out[l.sources[s].output];
        in[j] = sum;
        // Lets a step tell an unplugged input from a cord that happens to carry 0.0.
        connected[j] = node.inputs[j + 1] > node.inputs[j];
      }
      // The node's controls for this frame: their values, each moved by its control inputs.
      const std::size_t count = std::min<std::size_t>(node.controls_end - node.controls_begin, scratch.size());
      // Controls beyond the size of scratch are left out. The buffer is reused by the next node,
      // so the controls span holds good for this step alone.
      for (std::size_t q = 0; q < count; ++q) {
        const NodeControl& nc = l.controls[node.controls_begin + q];
        double value = nc.value;
        if (node.controls_moved && nc.inputs_end > nc.inputs_begin) {
          double s = 0.0;
          for (std::uint32_t r = nc.inputs_begin; r < nc.inputs_end; ++r) s += v.nodes[l.sources[r].node].out[l.sources[r].output];
          // With value 0.5, input sum 2, scale 0.4 and range 0 to 1, the result is 1.3, held to
          // 1.0. A control with no inputs skips the clamp and passes as stored.
          value = std::clamp(value + s * nc.scale, nc.lo, nc.hi);
        }
        scratch[q] = value;
      }
      const std::span<const double> controls = scratch.first(count);
      // Starting from the old outputs means a port the step does not write keeps its value. The
      // step writes to this copy, so run.out still holds the previous frame while the node runs.
      next = run.out;
      NodeFrame frame{in, connected, controls, &node.named, run.state, next};
      if (is_kr20(node.kind)) {
        if (l.kr20) {
          // Gathered again for each section, so a section sees this frame's outputs of those that
          // ran before it.
          gather_bus(f.bus, *l.kr20, v.nodes, v, l.master_tune, f.gate);
          kr20_section_step(node.kind, node.id == "vco2", frame, f);
        }
      } else if (node.kind == ModuleKind::kOscillator || node.kind == ModuleKind::kNoise || node.kind == ModuleKind::kRing ||
                 node.kind == ModuleKind::kFilterBank || node.kind == ModuleKind::kMult || node.kind == ModuleKind::kMixer ||
                 node.kind == ModuleKind::kFilter || node.kind == ModuleKind::kVca || node.kind == ModuleKind::kOutput ||
                 node.kind == ModuleKind::kPlateLpg) {
        audio_module_step(node.kind, frame, f);
      } else {
        // Any kind not named in the list above ends up here, so a new audio kind has to be added
        // to that list.
        control_module_step(node.kind, frame, f);
      }
      run.out = next;
    }
    // A feedback loop that runs away overflows to infinity and then NaN, which no clamp stops: such a
    // sample counts as a clip and plays as silence.
    if (!std::isfinite(sample)) {
      ++v.clips;
      sample = 0.0;
    }
    // Measured before the clamp, so the block peak can exceed 1 and shows how far the patch
    // overshoots.
    const double m = std::fabs(sample);
    if (m > 1.0) ++v.clips;
    block_peak = std::fmax(block_peak, m);
    v.last_output = std::clamp(sample, -1.0, 1.0);
    out[i] = static_cast<float>(v.last_output);
  }
  v.peak = block_peak;
}

void modular_retain_voices(std::vector<ModularVoice>& voices, const ModularLayout& l) noexcept {
  // A KR-20 patch that is not silent has finished when its envelope sections are idle and released.
  const auto envelopes_done = [&l](const ModularVoice& v) {
    if (!l.kr20) return false;
    for (const Kr20Layout::Section s : {Kr20Layout::kEg1, Kr20Layout::kEg2}) {
      const std::int32_t k = l.kr20->node[s];
      // A section the layout lacks does not hold the voice back.
      if (k < 0) continue;
      const ModuleKind kind = l.nodes[static_cast<std::size_t>(k)].kind;
      // The stage and kv fields are read this way for the KR-20 envelope kinds alone; with another
      // kind in the slot, the peak decides.
      if (kind != ModuleKind::kKr20Eg1 && kind != ModuleKind::kKr20Eg2) return false;
      const NodeState& st = v.nodes[static_cast<std::size_t>(k)].state;
      if (st.stage != 0 || st.kv[2] > 0.5) return false;
    }
    return true;
  };
  std::erase_if(voices, [&](const ModularVoice& v) {
    if (v.free_running || v.gate) return false;
    const bool finished = v.peak <= 1e-4 || envelopes_done(v);
    // The voice must have run at least 4096 frames, about 93 ms at 44100 Hz, so a patch that is
    // slow to sound is not dropped at once.
    return finished && v.frames > 4095;
  });
}

// Empty when the layout has no KR-20 keyboard section, or when that node has no output or lies
// outside the voice's nodes.
std::optional<double> modular_key_value(const ModularVoice& v, const ModularLayout& l) noexcept {
  if (!l.kr20 || l.kr20->node[Kr20Layout::kKbd] < 0) return std::nullopt;
  const auto k = static_cast<std::size_t>(l.kr20->node[Kr20Layout::kKbd]);
  if (l.nodes[k].output_count == 0 || k >= v.nodes.size()) return std::nullopt;
  return v.nodes[k].out[0];
}

void modular_set_key_value(ModularVoice& v, const ModularLayout& l, double value) noexcept {
  if (!l.kr20 || l.kr20->node[Kr20Layout::kKbd] < 0) return;
  const auto k = static_cast<std::size_t>(l.kr20->node[Kr20Layout::kKbd]);
  if (l.nodes[k].output_count == 0 || k >= v.nodes.size()) return;
  // The KR-20 keyboard also holds the value in its state, so both are written; the output is what
  // readers see until the keyboard next runs.
  if (l.nodes[k].kind == ModuleKind::kKr20Keyboard) v.nodes[k].state.kv[0] = value;
  v.nodes[k].out[0] = value;
}

}  // namespace vesk::engine
