/*
 * Sums harmonic sines into a voice's buffer, with varnik_keys finding the controls by name and the
 * other functions reading their values through those indices. varnik_partials scales the raw
 * levels and phases for both the renderer and the silence note, so the reason reported rests on
 * the same tests that mute the sound. Between blocks the running phases stay in the voice's
 * VarnikPartialState.
 */
#include "engine/voices/varnik/varnik_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"
#include "engine/instance/control_values.h"
#include "engine/instance/ir_instance.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {
namespace {

bool volume_silent(double volume_db) noexcept { return volume_db <= -59.999 || std::pow(10.0, volume_db / 20.0) == 0.0; }

bool partials_silent(const VarnikPartials& p) noexcept {
  // Written as "not above zero" so that a NaN level counts as silent too.
  return std::all_of(p.level.begin(), p.level.end(), [](double l) { return !(l > 0.0); });
}

}  // namespace

// Note and rate go unused because the renderer works out the frequency anew for each block.
void VarnikPartialState::start(double, double) noexcept {
  phase = {};
  peak = 0.0;
}

VarnikKeys varnik_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  VarnikKeys k;
  for (std::size_t n = 0; n < kVarnikPartials; ++n) {
    k.level[n] = t.index_of("partial_" + std::to_string(n + 1));
    k.phase[n] = t.index_of("phase_" + std::to_string(n + 1));
  }
  k.sustain = t.index_of("sustain"), k.release = t.index_of("release"), k.detune = t.index_of("detune");
  k.tilt = t.index_of("tilt"), k.odd_even = t.index_of("odd_even"), k.pressure_sens = t.index_of("pressure_sens");
  k.pressure_in = t.index_of("pressure_in"), k.velocity_sens = t.index_of("velocity_sens");
  k.out_volume = t.index_of("out_volume");
  k.has_oscillator = !oscillator_absence_note(i.tags).has_value();
  return k;
}

VarnikPartials varnik_partials(const VarnikKeys& k, const double* v) noexcept {
  VarnikPartials p;
  for (std::size_t n = 0; n < kVarnikPartials; ++n) {
    p.level[n] = dsp::clamp_tolerant(read(v, k.level[n]) / 100.0, 0.0, 1.0);
    p.phase[n] = dsp::wrap_phase(read(v, k.phase[n]) / 360.0);
  }
  return p;
}

std::optional<std::string> varnik_silence_note(const IrInstance& i, const VarnikKeys& k, const double* v) {
  if (std::optional<std::string> absent = oscillator_absence_note(i.tags)) return absent;
  if (volume_silent(read(v, k.out_volume))) return std::string(kVarnikVolumeSilence);
  if (partials_silent(varnik_partials(k, v))) return std::string(kVarnikPartialSilence);
  return std::nullopt;
}

void varnik_render_voice(const VarnikKeys& k, const double* v, VoiceRecord& voice, std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<VarnikPartialState>(voice, out);
  if (s == nullptr) return;
  const double rate = voice.sample_rate;
  const VarnikPartials p = varnik_partials(k, v);
  const double volume = read(v, k.out_volume);
  const bool silent = !k.has_oscillator || volume_silent(volume) || partials_silent(p);
  envelope_follow(voice.envelope, read(v, k.sustain), read(v, k.release), rate);
  const double f = dsp::note_to_hz(voice.note) * std::exp2(read(v, k.detune) / 1200.0);
  voice.target_hz = voice.current_hz = f;

  std::array<double, kVarnikPartials> amp{};
  const double tilt = read(v, k.tilt) / 100.0;
  const double odd_even = read(v, k.odd_even) / 100.0;
  const double pressure = (read(v, k.pressure_sens) / 100.0) * read(v, k.pressure_in);
  double sum = 0.0;
  for (std::size_t i = 0; i < kVarnikPartials; ++i) {
    const double n = static_cast<double>(i + 1);
    // A skipped partial keeps amplitude 0 and stays out of the sum: at 48000 Hz the limit is
    // 21600, so a 1000 Hz note sounds partials 1 to 21.
    if (f * n > 0.45 * rate) continue;
    // Positive balance cuts the even partials, negative the odd ones, the fundamental included: 50
    // halves partials 2, 4, 6 and so on.
    const double cut = (i + 1) % 2 == 0 ? std::fmax(odd_even, 0.0) : std::fmax(-odd_even, 0.0);
    // Pressure leaves partial 1 alone and grows linearly to a factor of 1 + pressure at partial
    // 24.
    amp[i] = p.level[i] * std::pow(n, tilt) * (1.0 - cut) * (pressure * (n - 1.0) / 23.0 + 1.0);
    sum += amp[i];
  }
  const double vs = dsp::clamp_tolerant(read(v, k.velocity_sens) / 100.0, 0.0, 1.0);
  const double vel = dsp::clamp_tolerant(voice.velocity_scale, 0.0, 1.0);
  const double out_gain = dsp::db_gain_above(volume, -59.999) * 0.4;
  // Dividing by at least 1 scales down a loud sum without boosting a quiet one: amplitudes adding
  // to 4 are quartered, a lone 0.5 stays 0.5.
  const double gain = ((1.0 - vs) + vs * vel) * out_gain / std::fmax(sum, 1.0);

  double peak = 0.0;
  for (float& o : out) {
    ++voice.sample_counter;
    const double level = envelope_step(voice.envelope);
    // The envelope and sample counter have already stepped, so a release runs on while muted; the
    // phases stand still.
    if (silent) {
      o = 0.0f;
      continue;
    }
    double x = 0.0;
    for (std::size_t i = 0; i < kVarnikPartials; ++i)
      if (amp[i] > 0.0) x += amp[i] * std::sin(dsp::kTwoPi * (s->phase[i] + p.phase[i]));
    // Unheard partials advance too, so one raised mid-note is still in step with the others. The
    // drawn phase is added only inside the sine, so it never accumulates here.
    for (std::size_t i = 0; i < kVarnikPartials; ++i)
      s->phase[i] = dsp::wrap_phase(s->phase[i] + f * static_cast<double>(i + 1) / rate);
    const double y = level * gain * x;
    if (std::fabs(y) > 1.0) ++voice.clip_count;
    o = voice_output_sample(y);
    peak = std::fmax(peak, std::fabs(static_cast<double>(o)));
  }
  s->peak = peak;
}

}  // namespace vesk::engine
