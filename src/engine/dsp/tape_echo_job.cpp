/*
 * Builds a tape echo job from a described panel, turns its positions into smoothed targets, and
 * runs audio through input gains, tape and output stage. Panel changes reach the sound only
 * through engine_tape_echo_apply_panel, which writes targets that the per-sample steps then
 * approach. The block and single-sample paths share the job's smoothers and the output stage, so
 * each sample must step every smoother exactly once on either path.
 */
#include "engine/dsp/tape_echo_job.h"

#include <algorithm>
#include <cmath>

#include "base/invariant.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

std::vector<PanelControl> engine_tape_echo_model_panel(std::string_view model_id) {
  for (const PanelModelSpec& m : tape_echo_panel_models()) {
    if (m.id != model_id) continue;
    // Works on a fresh copy, so the range and default changes below leave the shared table as it
    // was.
    std::vector<PanelControl> controls = panel_from_model(m);
    for (PanelControl& c : controls) {
      if (c.kind != kPanelContinuous) continue;
      c.min = 0.0f;
      c.max = 10.0f;
      c.default_value = 5.0f;
      c.positions.clear();
    }
    return controls;
  }
  // The engine asks only for the units it describes.
  broken_invariant("engine is on the panel list", model_id);
}

std::vector<PanelControl> engine_tape_echo_panel(bool te150) {
  std::vector<PanelControl> controls = engine_tape_echo_model_panel(te150 ? "tarsk-te-150" : "tarsk-te-101");
  struct Default {
    std::string_view key;
    float value;
  };
  static constexpr Default kDefaults[] = {{"mic_volume", 0.0f},  {"mic_volume_2", 0.0f}, {"instrument_volume", 10.0f},
                                          {"repeat_rate", 5.0f}, {"intensity", 3.0f},    {"echo_volume", 5.0f}};
  // Keys outside the list keep what the model panel gave them, for example a default of 5 on a
  // continuous knob.
  for (PanelControl& c : controls) {
    for (const Default& d : kDefaults)
      if (c.key == d.key) c.default_value = d.value;
    if (te150 && c.key == "output_level") {
      static constexpr std::string_view kNames[] = {"H", "M", "L"};
      // The selector replaces the whole control, so its source is saved first and put back
      // afterwards. H is position 0, the full level in kLevels150.
      const std::uint8_t source = c.source;
      c = panel_selector_new("(output level)", kNames, 0);
      c.source = source;
    }
  }
  return controls;
}

TapeEchoJob engine_tape_echo_job(bool te150, float sample_rate) {
  TapeEchoJob job;
  const double sr = sample_rate;
  job.sample_rate = sr;
  job.panel = panel_positions_new(engine_tape_echo_panel(te150));
  // Both units' longest head delay is 0.6 s, at repeat rate 0 (7.2 / 12, or 8.571428 × 70 / 1000),
  // so 0.66 s of tape leaves some room for pitch modulation.
  job.delay = engine_tape_delay_new(sr, 0.66, 300.0, 0.002, 2.5e-4);
  const double k10 = dsp::smoothing_coefficient(0.01, sr);
  const double k20 = dsp::smoothing_coefficient(0.02, sr);
  job.instrument = {0.0, 0.0, k10};
  job.microphone = {0.0, 0.0, k10};
  job.echo_volume = {0.0, 0.0, k10};
  job.feedback = {0.0, 0.0, k10};
  job.dry = {1.0, 1.0, k10};
  job.send = {1.0, 1.0, k20};
  job.output_level = {1.0, 1.0, k10};
  job.te150 = te150;
  job.dry_muted = false;
  // Comes last because it reads the panel, the rate, the model flag and the tape's delay limit.
  // Passing true also overwrites the starting gains above, so a new job does not fade in from
  // them; only the smoothing coefficients remain.
  engine_tape_echo_apply_panel(job, true);
  return job;
}

void engine_tape_echo_apply_panel(TapeEchoJob& job, bool initial) noexcept {
  const Panel& p = job.panel;
  const bool te150 = job.te150;
  const double sr = job.sample_rate;
  const double r = panel_value(p, "repeat_rate") / 10.0;

  // A later panel change moves only the target, and the current value follows in the per-sample
  // steps without a jump.
  auto set = [initial](dsp::SmoothedValue& g, double v) {
    g.target = v;
    if (initial) g.current = v;
  };

  set(job.instrument, (te150 ? 10.0 : 2.8183827) * panel_value(p, "instrument_volume") / 10.0);
  set(job.microphone, (te150 ? 56.329113 : 58.333332) *
                          (panel_value(p, "mic_volume") + panel_value(p, "mic_volume_2")) / 10.0);

  // Heads of modes 0..5 (head 1 has the shortest delay).
  static constexpr std::uint8_t kHeads[6][2] = {{3, 0}, {2, 0}, {1, 0}, {2, 3}, {1, 3}, {1, 2}};
  const double mode_value = panel_value(p, "mode_selector");
  // Clamping before the cast keeps the table index valid: 7 becomes 5, 3.9 becomes 3, and NaN
  // becomes 0 because fmax returns its other argument.
  const int mode = static_cast<int>(std::fmin(std::fmax(mode_value, 0.0), 5.0));
  // A zero second entry means one head. Two heads each get 1/√2, about 0.707, so their summed
  // power matches that of a single head at gain 1.
  const int listed = kHeads[mode][1] == 0 ? 1 : 2;
  const double head_gain = 1.0 / std::sqrt(static_cast<double>(listed));

  double seconds[3];
  double tone_factor;
  if (te150) {
    // At repeat rate 5, u is 45 and the heads sit at about 135, 260 and 386 ms. A higher rate
    // shortens the delays and raises the tone cutoff.
    const double u = 70.0 - 50.0 * r;
    seconds[0] = 3.0 * u / 1000.0;
    seconds[1] = 5.785714 * u / 1000.0;
    seconds[2] = 8.571428 * u / 1000.0;
    tone_factor = 20.0 / u;
  } else {
    // Here v acts as a tape speed: at repeat rate 5 it is 26, giving about 92, 185 and 277 ms and
    // a tone factor of 0.65, a 6500 Hz target before clamping.
    const double v = 12.0 + 28.0 * r;
    seconds[0] = 2.4 / v;
    seconds[1] = 4.8 / v;
    seconds[2] = 7.2 / v;
    tone_factor = v / 40.0;
  }
  const double limit = tape_head_delay_limit(job.delay);
  for (int h = 0; h < 3; ++h) {
    TapeHead& head = job.delay.heads[h];
    const bool on = kHeads[mode][0] == h + 1 || kHeads[mode][1] == h + 1;
    const double gain = on ? head_gain : 0.0;
    head.target = dsp::clamp_tolerant(seconds[h] * sr, 3.0, limit);
    // A silent head that comes on starts at its new delay, since gliding there from a stale
    // position would be heard as a pitch sweep. A head already sounding keeps its current delay
    // and glides.
    if (head.gain == 0.0 && gain != 0.0) head.current = head.target;
    head.gain = gain;
  }

  job.delay.tone_target_hz = dsp::clamp_tolerant(tone_factor * 10000.0, 500.0, 0.45 * sr);
  if (initial) job.delay.tone_current_hz = job.delay.tone_target_hz;

  // Feedback reaches 1.0 at 8.5 and rises to 1.2 at 10, so the top of the knob goes past unity;
  // the default of 3 gives about 0.35.
  const double i = panel_value(p, "intensity");
  set(job.feedback, i <= 8.5 ? i / 8.5 : 1.0 + (i - 8.5) * 0.2 / 1.5);
  set(job.echo_volume, panel_value(p, "echo_volume") / 10.0);

  // Normal closes the send but leaves the feedback alone, so what is already on the tape can go on
  // repeating while the dry signal is raised.
  const bool normal = !te150 && panel_value(p, "echo_normal") >= 0.5;
  set(job.send, normal ? 0.0 : 1.0);
  set(job.dry, normal ? 1.3335215 : 1.0);

  static constexpr double kLevels101[3] = {1.0, 0.38571429, 0.1};
  static constexpr double kLevels150[3] = {1.0, 0.31573033, 0.099999994};
  const double index = panel_value(p, te150 ? "output_level" : "h_m_l");
  const int li = static_cast<int>(std::fmin(std::fmax(index, 0.0), 2.0));
  double level = te150 ? kLevels150[li] : kLevels101[li];
  // Position 1 is off. Only the output level goes to zero, so the tape and the other smoothers
  // keep running.
  if (panel_value(p, "power") >= 0.5) level = 0.0;
  set(job.output_level, level);
}

namespace {

// The output stage after the tape: dry and echo levels, the output level and the soft limit above 2.
float tape_echo_out(TapeEchoJob& job, double a, double wet) noexcept {
  // These step even when the dry path is muted, which keeps them in time with the samples.
  job.dry.step();
  job.echo_volume.step();
  job.output_level.step();
  double out = ((job.dry_muted ? 0.0 : a * job.dry.current) + wet * job.echo_volume.current) * job.output_level.current;
  // The limiter joins smoothly at 2 and stays within ±3: an input of 3 becomes 2 + tanh(1), about
  // 2.76.
  if (std::fabs(out) > 2.0) out = std::copysign(2.0 + std::tanh(std::fabs(out) - 2.0), out);
  return static_cast<float>(out);
}

}  // namespace

void engine_tape_echo_run(TapeEchoJob& job, const float* instrument_in, float* out, std::size_t n) noexcept {
  constexpr std::size_t kChunk = 64;
  double a[kChunk];
  float input[kChunk], feedback[kChunk], wet[kChunk];
  for (std::size_t at = 0; at < n; at += kChunk) {
    // The last chunk takes the remainder, so 150 samples run as 64, 64 and 22, and n = 0 does
    // nothing.
    const std::size_t m = std::min(kChunk, n - at);
    // The smoothers before the tape, then the tape, then those after it: each smoother still steps
    // once per sample in order.
    for (std::size_t j = 0; j < m; ++j) {
      job.instrument.step();
      job.microphone.step();
      job.send.step();
      job.feedback.step();
      // The zero microphone term keeps the arithmetic the same as a call of the single-sample path
      // with a silent microphone.
      a[j] = static_cast<double>(instrument_in[at + j]) * job.instrument.current + 0.0 * job.microphone.current;
      input[j] = static_cast<float>(a[j] * job.send.current);
      feedback[j] = static_cast<float>(job.feedback.current);
    }
    engine_tape_delay_run(job.delay, input, feedback, wet, m);
    // Output is written after the whole chunk has been read, so out may be the same buffer as
    // instrument_in.
    for (std::size_t j = 0; j < m; ++j) out[at + j] = tape_echo_out(job, a[j], wet[j]);
  }
}

// The four input smoothers step before the tape and the other three in tape_echo_out, as in the
// block path, so both can be used in turn on one job.
float engine_tape_echo_process(TapeEchoJob& job, float instrument_in, float microphone_in) noexcept {
  job.instrument.step();
  job.microphone.step();
  job.send.step();
  job.feedback.step();
  const double a = static_cast<double>(instrument_in) * job.instrument.current +
                   static_cast<double>(microphone_in) * job.microphone.current;
  const double wet = engine_tape_delay_step(job.delay, static_cast<float>(a * job.send.current),
                                            static_cast<float>(job.feedback.current));
  return tape_echo_out(job, a, wet);
}

}  // namespace vesk::engine
