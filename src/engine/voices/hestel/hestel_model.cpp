// The Hestel: a twelve-sound sampling drum machine. Its sounds are synthesised once per process into
// short 12-bit samples at 40000 frames a second, and each hit replays one through a variable read
// rate, linear interpolation, an exponential decay and a sixth-order low-pass that follows the rate.
// A sound struck again cuts its previous hit; hits end by themselves.
#include "engine/voices/hestel/hestel_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/invariant.h"
#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

// The rate of the stored samples. Synthesis, read step and filter cutoff all depend on it.
constexpr double kSampleRate = 40000.0;

// Only the first `count` voices are live. The index arrays are addressed by sound number, in the
// order of sampler_sounds().
struct HestelSlot final : ModelSlot {
  std::array<HestelVoice, 12> voices{};  ///< in hit order; at most one per sound
  std::size_t count = 0;
  ControlIndex voice, out_level;
  std::array<ControlIndex, 12> start{}, pitch{}, level{}, decay{};
};

HestelSlot& slot(Engine& e) noexcept { return model_slot<HestelSlot>(e); }
const HestelSlot& slot(const Engine& e) noexcept { return model_slot<HestelSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<HestelSlot>();
  const ControlTable& t = e.instance.controls;
  s->voice = t.index_of("voice");
  s->out_level = t.index_of("out_level");
  for (std::size_t k = 0; k < 12; ++k) {
    // The control names are built from the sound's id. The same k numbers the sound set, so the
    // controls and samples of a sound stay paired.
    const std::string id(sampler_sounds()[k].id);
    s->start[k] = t.index_of(id + "_start");
    s->pitch[k] = t.index_of(id + "_pitch");
    s->level[k] = t.index_of(id + "_level");
    s->decay[k] = t.index_of(id + "_decay");
  }
  hestel_sound_set();  // built here, off the audio path, once per process
  return s;
}

// Removes every voice for which `drop` holds; the others keep their order.
template <class Drop>
void remove_voices(HestelSlot& s, Drop drop) noexcept {
  // Compacts in place: `kept` cannot pass k, so no voice is overwritten before it is tested.
  // Dropping sound 5 from 2, 5, 7 leaves 2, 7 and a count of 2; entries past the count are stale.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < s.count; ++k)
    if (!drop(s.voices[k])) s.voices[kept++] = s.voices[k];
  s.count = kept;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  const double* v = engine_control_values(e);
  // The note and the `voice` control together choose the sound and its transposition.
  const SamplerNote n = sampler_note_sound(note, v[slot(e).voice.value]);
  hestel_trigger(e, n.sound, n.offset, rate, 1.0);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  HestelSlot& s = slot(e);
  const double* v = engine_control_values(e);
  const std::span<float> out = b.left;
  // The block is cleared first because the hits add into it. Expired hits are removed only after
  // mixing, and the clamp comes once the sum is complete.
  std::fill(out.begin(), out.end(), 0.0f);
  const double out_level = std::clamp(v[s.out_level.value], 0.0, 1.0);
  const std::span<const std::vector<std::int16_t>, 12> set = hestel_sound_set();
  for (std::size_t k = 0; k < s.count; ++k) {
    HestelVoice& h = s.voices[k];
    const std::vector<std::int16_t>& w = set[h.sound];
    const double length = static_cast<double>(w.size());
    // The decay control is squared for finer steps at the short end: 0 gives 0.02 s, 0.5 gives
    // 0.395 s. A NaN decay becomes 0 through fmax.
    const double tau = std::fmax(h.decay, 0.0) * std::fmax(h.decay, 0.0) * 1.5 + 0.02;
    for (float& frame : out) {
      const double j = std::floor(h.position);
      double x = 0.0;  // past the sample the filters ring out
      // Interpolation reads word i + 1, so the last word can only be an upper neighbour. An empty
      // sample fails this test at once.
      if (j + 1.0 < length) {
        const auto i = static_cast<std::size_t>(j);
        // Time is counted in output frames, so transposing a hit does not change its decay. A
        // control at 0.999 or more switches the decay off.
        const double env = h.decay >= 0.999 || !std::isfinite(tau)
                               ? 1.0
                               : std::exp(-(static_cast<double>(h.frames) / h.rate) / tau);
        const double f = h.position - j;
        // 2047 is the peak the synthesis scales to, so this brings the words back to ±1.
        x = env * ((1.0 - f) * w[i] + f * w[i + 1]) / 2047.0 * h.gain;
      }
      for (HestelSection& c : h.sections) {
        const double y = c.b0 * x + c.s1;
        // s1 must take the old s2 before the next line replaces it. Each section's output is the
        // next one's input.
        c.s1 = c.b1 * x - c.a1 * y + c.s2;
        c.s2 = c.b2 * x - c.a2 * y;
        x = y;
      }
      frame += static_cast<float>(out_level * x);
      // The position moves on past the end of the sample too, since the removal test below
      // measures the ring-out by it.
      h.position += h.step;
      ++h.frames;
    }
  }
  // The 2048 extra frames are sample frames: at a step of 2 they last 1024 output frames.
  remove_voices(s, [&](const HestelVoice& h) {
    return std::floor(h.position) >= static_cast<double>(set[h.sound].size()) + 2048.0;
  });
  for (float& frame : out) frame = std::clamp(frame, -1.0f, 1.0f);
  copy_left_to_right(b);
}

std::uint64_t voices_active(const Engine& e) noexcept { return slot(e).count; }

// One sound's built-in sample, from its recipe.
std::vector<std::int16_t> synth_sound(const SamplerSound& row) {
  const auto n = static_cast<std::size_t>(std::trunc(row.length * kSampleRate));
  std::vector<double> value(n, 0.0);
  // The noise seed comes from the root note, so a sound is identical each time it is built; the
  // product wraps as unsigned arithmetic.
  std::uint32_t x = (static_cast<std::uint32_t>(row.root_note) * 0x1EEFu) ^ 0x9E3779B9u;
  const auto noise = [&x] { return dsp::lcg_white(dsp::lcg_next(x)); };
  const double f0 = row.base_hz, f1 = row.second_hz;
  // The kinds that filter noise draw one value per frame, high-passed at their own corner.
  double corner = 0.0;
  switch (row.kind) {
    case 1: corner = 1500.0; break;
    case 2:
    case 3: corner = 6000.0; break;
    case 4: corner = 900.0; break;
    case 9: corner = 4000.0; break;
    default: break;
  }
  std::vector<double> hp(corner > 0.0 ? n : 0, 0.0);
  if (corner > 0.0) {
    const double a = std::exp(-dsp::kTwoPi * corner / kSampleRate);
    double m = 0.0;
    for (double& h : hp) {
      const double w = noise();
      // A one-pole low-pass tracks the noise and is subtracted from it, which leaves the part
      // above the corner.
      m = a * m + (1.0 - a) * w;
      h = w - m;
    }
  }
  // Sounds with a moving pitch add up their phase frame by frame, which keeps the sine continuous;
  // fixed pitches use S times the frequency directly.
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double S = dsp::kTwoPi * t;
    switch (row.kind) {
      case 0: {
        // The pitch starts at 2.5 × f0 and settles to f0 with a 12 ms time constant.
        phase += dsp::kTwoPi * f0 * (1.5 * std::exp(-t / 0.012) + 1.0) / kSampleRate;
        // Noise is drawn only in the first 40 frames, 1 ms, fading linearly.
        const double transient = i < 40 ? (1.0 - static_cast<double>(i) / 40.0) * noise() * 0.4 : 0.0;
        value[i] = std::exp(-t / 0.16) * std::sin(phase) + transient;
        break;
      }
      case 1:
        value[i] = 0.55 * std::exp(-t / 0.06) * std::sin(S * f0) + 0.35 * std::exp(-t / 0.04) * std::sin(S * 1.6 * f0) +
                   0.9 * std::exp(-t / 0.09) * hp[i];
        break;
      case 2: value[i] = 1.4 * std::exp(-t / 0.03) * hp[i]; break;
      case 3: value[i] = 1.4 * std::exp(-t / 0.18) * hp[i]; break;
      case 4: {
        // Four bursts of 8 ms start 10 ms apart; the decaying tail begins together with the last
        // one.
        const double bursts = (t < 0.008 ? 1.0 : 0.0) + (t >= 0.01 && t < 0.018 ? 1.0 : 0.0) +
                              (t >= 0.02 && t < 0.028 ? 1.0 : 0.0) + (t >= 0.03 && t < 0.038 ? 1.0 : 0.0);
        const double tail = t >= 0.03 ? 0.7 * std::exp(-(t - 0.03) / 0.07) : 0.0;
        value[i] = 1.2 * hp[i] * (0.9 * bursts + tail);
        break;
      }
      case 5:
      case 6: {
        const bool tom = row.kind == 5;
        // The pitch begins at f1 and settles on f0.
        phase += dsp::kTwoPi * (f0 + (f1 - f0) * std::exp(-t / (tom ? 0.02 : 0.015))) / kSampleRate;
        const std::size_t transient = tom ? 30 : 20;
        value[i] = std::exp(-t / (tom ? 0.18 : 0.09)) * std::sin(phase) + (i < transient ? noise() * (tom ? 0.25 : 0.3) : 0.0);
        break;
      }
      case 7:
        value[i] = 0.5 * std::exp(-t / 0.012) * std::sin(S * 1670.0) + 0.6 * std::exp(-t / 0.02) * std::sin(S * f0) +
                   (i < 80 ? noise() * 0.5 : 0.0);
        break;
      case 8: {
        const auto q = [&](double f) { return std::sin(S * f) >= 0.0 ? 1.0 : -1.0; };
        // Two square waves sum to −2, 0 or 2. The level falls from 1 towards 0.35, not to zero, so
        // the sample's length ends the sound.
        value[i] = (0.65 * std::exp(-t / 0.18) + 0.35) * (q(587.0) + q(845.0)) * 0.35;
        break;
      }
      // A 30 ms linear rise multiplies the decay, giving a soft start.
      case 9: value[i] = 1.2 * std::fmin(t / 0.03, 1.0) * std::exp(-t / 0.09) * hp[i]; break;
      default: break;
    }
  }
  // The tiny floor lets an all-zero sound, such as one of an unlisted kind, come out as zeros
  // instead of a division by zero.
  double peak = 1e-9;
  for (double v : value) peak = std::fmax(peak, std::fabs(v));
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(std::clamp(std::round(value[i] / peak * 2047.0), -32768.0, 32767.0));
  return out;
}

}  // namespace

// A view into the slot itself: the next trigger or render can change what it shows.
std::span<const HestelVoice> hestel_voices(const Engine& engine) noexcept {
  const HestelSlot& s = slot(engine);
  return {s.voices.data(), s.count};
}

std::vector<std::int16_t> hestel_synth_sound(const SamplerSound& row) { return synth_sound(row); }

std::span<const std::vector<std::int16_t>, 12> hestel_sound_set() {
  // Built once for the process (thread-safe static initialisation) and only read afterwards.
  static const std::array<std::vector<std::int16_t>, 12> set = [] {
    std::array<std::vector<std::int16_t>, 12> s;
    for (std::size_t k = 0; k < 12; ++k) s[k] = synth_sound(sampler_sounds()[k]);
    return s;
  }();
  return set;
}

// Level, decay, pitch and start are captured at the hit, so later moves of those controls affect
// only new hits; render follows just the output level live.
void hestel_trigger(Engine& e, std::size_t sound, double offset, double rate, double gain) noexcept {
  // Checked before anything else because the number indexes the control arrays and the sound set.
  if (sound > 11) broken_invariant("a sampler sound index is below 12");
  HestelSlot& s = slot(e);
  const double* v = engine_control_values(e);
  const double r = std::isfinite(rate) && rate > 0.0 ? rate : 44100.0;
  const double start = std::clamp(v[s.start[sound].value] / 9999.0, 0.0, 1.0);
  const double ratio = std::exp2((offset + v[s.pitch[sound].value]) / 12.0);
  // The cutoff is 16000 Hz times the pitch ratio, limited to 0.45 of the output rate. At 48000,
  // ratio 1 gives 0.333 of the rate and ratio 2 is capped at 0.45.
  const double fc = std::clamp(std::fmin(ratio * kSampleRate * 0.4, r * 0.45) / r, 0.0001, 0.49);
  const double w = dsp::kTwoPi * fc;
  remove_voices(s, [sound](const HestelVoice& h) { return h.sound == sound; });  // cut at once, no fade
  HestelVoice h;
  h.sound = sound;
  static constexpr double kD[3] = {1.035276, 1.414214, 3.863704};  // twice the Q of a sixth-order Butterworth
  for (std::size_t k = 0; k < 3; ++k) {
    const double alpha = std::sin(w) / kD[k];
    const double c = std::cos(w);
    HestelSection& sec = h.sections[k];
    // Dividing by 1 + alpha normalises the section; b0 + b1 + b2 then equals 1 + a1 + a2, so low
    // frequencies pass at unity gain.
    sec.b0 = sec.b2 = (1.0 - c) / 2.0 / (1.0 + alpha);
    sec.b1 = (1.0 - c) / (1.0 + alpha);
    sec.a1 = -2.0 * c / (1.0 + alpha);
    sec.a2 = (1.0 - alpha) / (1.0 + alpha);
  }
  // The start control reaches at most the middle of the sample: 9999 on 10000 frames begins at
  // 5000.
  h.position = start * 0.5 * static_cast<double>(hestel_sound_set()[sound].size());
  // Untransposed at 48000 the step is 40000 / 48000, about 0.833.
  h.step = ratio * kSampleRate / r;
  h.gain = gain * v[s.level[sound].value];
  h.decay = v[s.decay[sound].value];
  h.rate = r;
  // The cut above leaves at most eleven other sounds, so there is room for this hit, and appending
  // keeps the hit order.
  if (s.count < s.voices.size()) s.voices[s.count++] = h;
}

const VoiceModel& hestel_voice_model() {
  static const VoiceModel row{
      .name = "hestel",
      .matches = is_hestel,
      .make_slot = make_slot,
      .note_on = note_on,
      // Hits end by themselves: note off and all notes off take the engine's path, which finds no
      // voice of this model; the engine clock stands.
      .render = render,
      .voices_active = voices_active,
  };
  return row;
}

}  // namespace vesk::engine
