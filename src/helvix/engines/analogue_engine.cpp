// The analogue engine.

#include "helvix/engines/analogue_engine.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/scalar_math.h"
#include "base/wide_kernels.h"
#include "helvix/engines/osc_step_body.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

struct SubShape {
  std::uint32_t divider;  // a power of two
  double inverse;         // 1 / divider, exact
  double pw;
  float low;
  bool mixed;
};
// The wave control's four shapes (triangle, saw, square, narrow pulse), read from constant data
// (a table built on the stack per sample costs a stalled load).
constexpr OscComponent kAnalogueWaves[4] = {
    {0.5, 1.0f, -1.0f, 1.0f, 0}, {0.5, 1.0f, -1.0f, 1.0f, 1}, {0.5, 1.0f, -1.0f, 1.0f, 2},
    {0.05, 1.0f, -1.0f / 19.0f, 1.0f, 2}};

constexpr SubShape kSubShapes[6] = {
    {2, 0.5, 0.5, -1.0f, false},  {2, 0.5, 0.25, -1.0f / 3.0f, false},  {2, 0.5, 0.125, -1.0f / 7.0f, false},
    {2, 0.5, 0.5, -1.0f, true},   {4, 0.25, 0.5, -1.0f, false},         {4, 0.25, 0.25, -1.0f / 3.0f, false},
};

// The sub's components at level s (one pulse, or half a square plus half a pulse).
int sub_components(const SubShape& shape, float s, OscComponent (&out)[2]) noexcept {
  if (shape.mixed) {
    out[0] = OscComponent{0.5, 1.0f, -1.0f, 0.5f * s, 2};
    out[1] = OscComponent{0.25, 1.0f, -1.0f / 3.0f, 0.5f * s, 2};
    return 2;
  }
  out[0] = OscComponent{shape.pw, 1.0f, shape.low, s, 2};
  return 1;
}

// The chunk's samples, one after another, with the oscillator step taken inline (its state and the
// loop's kept in registers); built for the portable instructions and for the widest, the same
// operations either way.
struct SampleRun {
  const ShapedRun& steps;
  const std::uint8_t (&types)[2];
  bool shaping;
  bool limited;
  int fm_index;
  CrossSource cross;
  std::uint8_t wave_model;
  const int* pair;
  const float* blend;
  const float* waves;
  const float* subs;
  const float* widths;
  const float* highs;
  const float* lows;
  AnalogueVoice& voice;
  const BlepTables& table;
  const SubShape& sub_shape;
  const double* ratios;
  float* out;
  std::size_t samples;
  int plain_wave;  // 0..3: a Single chunk of that one wave throughout, unshaped, without FM; else -1

  // The usual patch's chunk: the step with its wave, the identity warp and the zero offset known
  // here, so their tests and switches fold away; the same operations on the values as run's. Once
  // the oscillator runs with the zero offset (the first sample takes the full step at a start or with
  // an offset left from the last chunk), a sample that
  // neither wraps nor comes near one of the wave's inner corners crosses no event point (with a zero
  // offset the path runs from phase to phase + inc inside one turn), so its step inserts nothing: it
  // takes only the phase, the naive value and the two queues, its state in registers. Any other
  // sample takes the full step on the state as it stands.
  template <int Wave>
  [[gnu::always_inline]] inline void run_plain() const noexcept {
    static constexpr PhaseWarp kIdentity{};
    static constexpr OscComponent kWave = kAnalogueWaves[Wave];
    // The one event point inside a turn (the saw has none: its jump is at the wrap).
    static constexpr double kInner = kWave.type == 0 ? 0.5 : kWave.type == 2 ? 1.0 - kWave.pw : -1.0;
    const std::size_t n = samples;
    if (n == 0) return;
    const bool band_limit = limited;
    OscPhase& st = voice.osc[0];
    BlepRing& ring = voice.ring;
    // Every sample leaves its naive value in out; a run of them goes through the ring and the flush
    // as a whole (read's and flush_sample's steps on each value, in lanes) before the next full step
    // inserts into the ring (its inserts reach every entry, the run's too), and at the end: the
    // usual chunk's 16 samples from a multiple of four in one run.
    std::size_t from = 0;  // the first sample of the run not yet through the ring
    const auto settle = [&] [[gnu::always_inline]](std::size_t to) noexcept {
      ring.read_run(out + from, out + from, to - from);
      if (to - from == 16) {
        for (std::size_t j = 0; j < 16; ++j) out[from + j] = flush_sample(out[from + j]);
      } else {
        for (std::size_t j = from; j < to; ++j) out[j] = flush_sample(out[j]);
      }
      from = to;
    };
    // The full step of sample i, which starts a run (its inserts come before its own read).
    const auto full_step = [&] [[gnu::always_inline]](std::size_t i) noexcept {
      settle(i);
      out[i] = osc_body::step_body(st, steps.inc(i), 0.0, 1.0f, kIdentity, &kWave, 1, ring, table, band_limit);
    };
    // The first sample takes the full step unless the oscillator runs unwarped with the zero offset
    // already (the last chunk's offset +0 and its warped phase the phase, as a plain run leaves them):
    // then it is like any later sample. A warp or offset left from the last chunk starts this sample's
    // path elsewhere, and the edges between must be corrected.
    const bool running = st.started != 0 && std::bit_cast<std::uint64_t>(st.prev_offset) == 0 &&
                         std::bit_cast<std::uint64_t>(st.prev_warped) == std::bit_cast<std::uint64_t>(st.phase);
    if (!running) full_step(0);
    const std::uint32_t lag = table.lag;
    // The naive values of samples a .. b - 1, left in out by the loop below, through step_body's queue
    // of lag values as it passes them one sample at a time (the oldest comes out first), for the run
    // at once: out takes the queue's values and then the run's own, the queue the run's last lag
    // values (its oldest first, at the head).
    const auto delay = [&] [[gnu::always_inline]](std::size_t a, std::size_t b) noexcept {
      if (a == b) return;
      // The queue from its head, then the run. Every entry the copies read is written first (the
      // queue's eight or zeros, the zeros after them, the run over those), so the queue's entries
      // from lag on take values that are never read.
      float line[8 + 16];
      clear_floats<16>(line + 8);
      if (st.head == 0) {  // as a run leaves it: the queue in order already
        __builtin_memcpy(line, st.delayed, sizeof st.delayed);
      } else {
        clear_floats<8>(line);
        for (std::uint32_t k = 0, head = st.head; k < lag; ++k) {
          line[k] = st.delayed[head];
          head = head + 1 >= lag ? 0 : head + 1;
        }
      }
      const std::size_t m = b - a;
      if (m == 16) {  // the usual chunk's run: copies of known length
        __builtin_memcpy(line + lag, out + a, 16 * sizeof(float));
        __builtin_memcpy(out + a, line, 16 * sizeof(float));
      } else {
        for (std::size_t j = 0; j < m; ++j) line[lag + j] = out[a + j];
        for (std::size_t j = 0; j < m; ++j) out[a + j] = line[j];
      }
      __builtin_memcpy(st.delayed, line + m, sizeof st.delayed);
      st.head = 0;
    };
    // The samples after a full step; a held chunk's increment is the first sample's for all, kept in a
    // register. From the sample after a full step, every sample's phase is the last one's plus its
    // increment until the next event: those phases first (the one chain from sample to sample), then
    // the first event found among them, then the naive values before it side by side.
    const auto later_samples = [&] [[gnu::always_inline]](auto inc_of) noexcept {
      double phase = st.phase, warped = st.prev_warped;
      std::size_t queued = running ? 0 : 1;  // the first sample whose naive value waits in out
      double rising[16];
      for (std::size_t begin = queued; begin < n;) {
        double p = phase;
        if (begin == 0 && n == 16) {  // the usual chunk's chain, unrolled as a loop of known length
          for (std::size_t i = 0; i < 16; ++i) {
            p = p + inc_of(i);
            rising[i] = p;
          }
        } else {
          for (std::size_t i = begin; i < n; ++i) {
            p = p + inc_of(i);
            rising[i] = p;
          }
        }
        // A sample is an event when it wraps or comes near the inner point: clear of it means its phase
        // and the last one both below it, or the last one above it. The increments are never below zero
        // (nor NaN), so the phases only rise: past the inner point (the last one above it) only a wrap
        // is an event; before it the first phase near it comes no later than a wrap, and its last phase
        // is below it. So the first event is the first phase at or above one threshold, and there is
        // one when the chunk's last phase reaches it.
        const double threshold = kInner > 0.0 && !(phase > kInner + 1e-6) ? kInner - 1e-6 : 1.0;
        std::size_t event = n;
        if (!(rising[n - 1] < threshold)) {
          event = begin;
          while (rising[event] < threshold) ++event;
        }
        // step_body's own steps for each sample before it (its offset stays the zero it set). The phase
        // never falls below zero here (it starts at or above it and every increment is), so below one the
        // warped phase is its own fractional part; and the lone wave's mix, 0 + 1 x, is its value x
        // (never -0: no corner or level of these waves is).
        static_assert(kWave.weight == 1.0f);
        for (std::size_t i = begin; i < event; ++i)
          out[i] = static_cast<float>(osc_body::component_value(kWave, phase_warp_apply(kIdentity, rising[i]) + 0.0));
        if (event > begin) {
          phase = rising[event - 1];
          warped = phase_warp_apply(kIdentity, phase) + 0.0;
        }
        if (event == n) break;
        // A wrap or a corner: once or twice a period.
        st.phase = phase;
        st.prev_warped = warped;
        delay(queued, event);
        full_step(event);
        phase = st.phase;
        warped = st.prev_warped;
        queued = event + 1;
        begin = event + 1;
      }
      delay(queued, n);
      settle(n);
      st.phase = phase;
      st.prev_warped = warped;
    };
    if (steps.held()) {
      const double inc = steps.inc(0);
      later_samples([inc](std::size_t) { return inc; });
    } else {
      later_samples([this](std::size_t i) { return steps.inc(i); });
    }
  }

  [[gnu::always_inline]] inline void run() const noexcept {
    switch (plain_wave) {
      case 0: run_plain<0>(); return;
      case 1: run_plain<1>(); return;
      case 2: run_plain<2>(); return;
      case 3: run_plain<3>(); return;
      default: break;
    }
    const std::size_t n = samples;
    const std::uint8_t model = wave_model;
    const bool shape_active = shaping, band_limit = limited;
    const int fm_shape = fm_index;
    PhaseWarp warp;
    for (std::size_t i = 0; i < n; ++i) {
      const double inc = steps.inc(i);
      const float (&amounts)[2] = steps.amounts(i);
      if (shape_active) warp = phase_warp_setup(types, amounts, inc);
      double o = 0.0;
      if (fm_shape >= 0 && cross.data != nullptr) {
        float s = i < cross.count ? cross.data[i] : 0.0f;
        if (!std::isfinite(s)) s = 0.0f;
        o = amounts[fm_shape] * 8.0 * s * 0.15915494309189535;
      }
      float value = 0.0f;
      if (model == 0) {
        const int j = pair[i];
        const float x = blend[i];
        OscComponent comps[2];
        int count = 1;
        comps[0] = kAnalogueWaves[j > 3 ? 3 : j];
        if (x > 0.0f && j < 3) {
          comps[0].weight = 1.0f - x;
          comps[1] = kAnalogueWaves[j + 1];
          comps[1].weight = x;
          count = 2;
        }
        value = osc_body::step_body(voice.osc[0], inc, o, 1.0f, warp, comps, count, voice.ring, table, band_limit);
      } else if (model == 1) {
        const float w = waves[i];
        const float s = subs[i];
        const OscComponent comps[2] = {{0.5, 1.0f, -1.0f, 1.0f - w, 1}, {widths[i], highs[i], lows[i], w, 2}};
        const bool fresh = voice.osc[0].started == 0;
        value = osc_body::step_body(voice.osc[0], inc, o, 1.0f, warp, comps, 2, voice.ring, table, band_limit);
        // The sub follows oscillator 0's unwarped event phase, divided down.
        const OscPhase& o0 = voice.osc[0];
        // The divider is 2 or 4: the remainder by a mask and the quotient by the exact reciprocal.
        const double sub_now = (o0.phase + static_cast<double>(o0.wraps & (sub_shape.divider - 1))) * sub_shape.inverse;
        OscComponent sub_comps[2];
        const int sub_count = sub_components(sub_shape, s, sub_comps);
        const float sub_naive = osc_mix_value(sub_comps, sub_count, sub_now);
        const std::uint32_t lag = table.lag;
        if (fresh) {
          for (std::uint32_t k = 0; k < lag; ++k) voice.sub_delayed[k] = sub_naive;
          voice.sub_head = 0;
        } else if (band_limit && s > 0.0f) {
          double prev = voice.sub_prev;
          double now = sub_now < prev ? sub_now + 1.0 : sub_now;
          osc_insert_steps(prev, now, 0.0, 1.0, sub_comps, sub_count, 1.0f, voice.ring, table);
        }
        voice.sub_prev = sub_now;
        const float sub_out = voice.sub_delayed[voice.sub_head];
        voice.sub_delayed[voice.sub_head] = sub_naive;
        voice.sub_head = voice.sub_head + 1 >= lag ? 0 : voice.sub_head + 1;
        if (s > 0.0f || sub_out != 0.0f) value += sub_out;
      } else {
        const OscComponent saw{0.5, 1.0f, -1.0f, 1.0f, 1};
        float sum = 0.0f;
        for (int k = 0; k < 7; ++k)
          sum += osc_body::step_body(voice.osc[k], inc * ratios[k], o, 0.37796447f, warp, &saw, 1, voice.ring, table, band_limit);
        value = sum * 0.37796447f;
      }
      out[i] = flush_sample(voice.ring.read(value));
    }
  }
};

[[gnu::noinline]] void run_samples_portable(const SampleRun& r) noexcept { r.run(); }

}  // namespace

AnalogueEngine::AnalogueEngine(std::uint32_t tag, std::uint8_t part, std::uint8_t slot, float rate)
    : rate_(rate > 1.0f ? rate : 1.0), table_(&blep_tables()), tag_(tag), part_(part), slot_(slot) {
  detune_ = -1.0f;
  set_detune(15.0f);
}

void AnalogueEngine::set_detune(float d) noexcept {
  if (d == detune_) return;
  detune_ = d;
  // The cent offsets are formed in f32, as the settings are.
  const float c[7] = {-d, -0.6666666f * d, -0.3333333f * d, 0.0f, 0.33333337f * d, 0.6666666f * d, d};
  for (int k = 0; k < 7; ++k) ratios_[k] = helvix_exp2_clamped(static_cast<double>(c[k]) / 1200.0);
}

void AnalogueEngine::renew() noexcept {
  renew_each(voices_);
  renew_each(pitch_memos_);
}

void AnalogueEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  const std::uint32_t vi = engine_voice_index(v);
  AnalogueVoice& voice = voices_[vi];
  const std::uint64_t z = splitmix64(note.seed ^ 0x9E3779B97F4A7C15ull);
  const std::uint64_t bytes = static_cast<std::uint64_t>(note.seed_a) | (static_cast<std::uint64_t>(note.seed_b) << 32);
  const std::uint64_t d = splitmix64(splitmix64(splitmix64(z ^ 0xD1B54A32D192ED03ull) ^ bytes) + 0x78DDE6E5FD29F054ull);
  voice.drift = 2.0f * splitmix_unit(d) - 1.0f;
  if (!voice.started || note.start_mode == 1 || note.start_mode == 3) {
    const std::uint64_t mixin = (static_cast<std::uint64_t>(slot_) << 40) | (static_cast<std::uint64_t>(note.seed_a) << 3) |
                                (static_cast<std::uint64_t>(note.seed_b & 1u) << 32) | vi;
    const std::uint64_t s = splitmix64(splitmix64(z ^ 0xBBF50763BB047B15ull) ^ mixin);
    for (int k = 0; k < 7; ++k) {
      voice.osc[k].phase = splitmix_unit(splitmix64(s + static_cast<std::uint64_t>(k + 1) * 0x9E3779B97F4A7C15ull));
      voice.osc[k].wraps = 0;
    }
  }
  for (OscPhase& o : voice.osc) o.started = 0;
  voice.ring.clear();
  voice.started = 1;
  voice.first_block = 1;
  (void)part_;
}

// process's work, built for the portable instructions and for the wide kernels' (the chunk's set-up
// loops in wider lanes, floors single instructions): the same operations either way.
template <bool kWide>
[[gnu::always_inline]] inline void AnalogueEngine::process_body(std::uint32_t v, const EngineParams& settings,
                                                                const PitchTrack& pitch, CrossSource cross, float* out,
                                                                std::size_t n) noexcept {
  if (!settings.is_analogue()) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  if (n == 0) return;
  if (n > 16) n = 16;
  AnalogueVoice& voice = voices_[engine_voice_index(v)];
  const AnalogueParams& p = settings.analogue;
  const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
  const float q = c > 1 ? 2.0f * static_cast<float>(engine_voice_index(v)) / static_cast<float>(c - 1) - 1.0f : 0.0f;
  if (p.model >= 2) {  // every model past DCO plays the Multisaw
    float d = finite_or(p.multisaw_detune, 0.0f);
    set_detune(clampf(d, 0.0f, 50.0f));
  }
  const float width = finite_or(p.width, 0.0f), offset = finite_or(p.width_offset, 0.0f);
  const double a4 = engine_a4(p.a4);
  const float amount = clampf(finite_or(p.amount, 0.0f), 0.0f, 1.0f);
  const float wave_t = clampf((width + offset) * q * 0.25f + finite_or(p.wave, 0.5f), 0.0f, 1.0f);
  const float pw_t = clampf((1.0f + voice.drift * amount * 0.1f) * finite_or(p.pulse_width, 0.5f), 0.05f, 0.5f);
  const float sub_t = clampf(finite_or(p.sub_level, 0.0f), 0.0f, 1.0f);
  const ShapeSettings* shapes = p.shapes;
  if (voice.first_block) {
    voice.wave_start = voice.wave_reached = wave_t;
    voice.pw_start = voice.pw_reached = pw_t;
    voice.sub_start = voice.sub_reached = sub_t;
    for (int s = 0; s < 2; ++s) {
      const float a = finite_or(shapes[s].amount.mode == 1 ? shapes[s].amount.values[0] : shapes[s].amount.value, 0.0f);
      voice.shape_start[s] = voice.shape_reached[s] = a;
    }
    voice.first_block = 0;
  }
  const std::uint32_t S = p.ramp_pos, L = p.ramp_len;
  if (S == 0 || L == 0) {
    voice.wave_start = voice.wave_reached;
    voice.pw_start = voice.pw_reached;
    voice.sub_start = voice.sub_reached;
    voice.shape_start[0] = voice.shape_reached[0];
    voice.shape_start[1] = voice.shape_reached[1];
  }
  const bool shape_active = (shapes[0].type >= 1 && shapes[0].type <= 6) || (shapes[1].type >= 1 && shapes[1].type <= 6);
  const bool band_limit = !(shape_active && p.quality == 0);
  const int fm_shape = shapes[0].type == shape_type::kFm ? 0 : shapes[1].type == shape_type::kFm ? 1 : -1;
  const SubShape& sub_shape = kSubShapes[p.subshape > 5 ? 5 : p.subshape];
  const BlepTables& table = *table_;

  const PitchRamp ramp = pitch_ramp(pitch, pitch_memos_[engine_voice_index(v)]);
  // Every sample's set-up first: their divisions are independent and overlap in a short loop.
  ShapedRun steps;
  steps.make(ramp, shapes, voice.shape_start, S, L, n, a4, rate_);
  // The wave mix of every sample (Single: the shape pair and blend; DCO: the levels and the pulse's
  // two levels, two divisions each), also independent from sample to sample.
  int pair[16];
  float blend[16], waves[16], widths[16], subs[16], highs[16], lows[16];
  std::size_t mixed = n;  // the Single samples whose pair and blend are worked out (the rest have the first's)
  if (p.model == 0) {
    // A held wave (its start with the target's bits, finite) moves by exactly +0 at every sample, so
    // every sample has the first's position, pair and blend.
    if (std::isfinite(wave_t) && std::bit_cast<std::uint32_t>(voice.wave_start) == std::bit_cast<std::uint32_t>(wave_t))
      mixed = 1;
    // A wave position with the last sample's bits has its pair and blend (the usual still knob),
    // kept in registers (copied through the arrays, each sample would wait on the last one's store).
    std::uint32_t last_w = 0;
    int last_j = 0;
    float last_x = 0.0f;
    for (std::size_t i = 0; i < mixed; ++i) {
      const float w = voice.wave_start + (wave_t - voice.wave_start) * steps.ramp(i);
      if (i > 0 && std::bit_cast<std::uint32_t>(w) == last_w) {
        pair[i] = last_j;
        blend[i] = last_x;
        continue;
      }
      last_w = std::bit_cast<std::uint32_t>(w);
      float t = std::min(3.0f * w, 2.999999f);
      int j = static_cast<int>(std::floor(t));
      float x = t - static_cast<float>(j);
      if (x > 0.9999f) { j += 1; x = 0.0f; }
      if (x < 0.0001f) x = 0.0f;
      pair[i] = last_j = j;
      blend[i] = last_x = x;
    }
  } else if (p.model == 1) {
    std::uint32_t last_pw = 0;
    float last_width = 0.0f, last_high = 0.0f, last_low = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float fr = steps.ramp(i);
      waves[i] = voice.wave_start + (wave_t - voice.wave_start) * fr;
      const float pw = clampf(voice.pw_start + (pw_t - voice.pw_start) * fr, 0.005f, 0.995f);
      subs[i] = voice.sub_start + (sub_t - voice.sub_start) * fr;
      // A pulse width with the last sample's bits has its levels (two divisions each otherwise).
      if (i > 0 && std::bit_cast<std::uint32_t>(pw) == last_pw) {
        widths[i] = last_width;
        highs[i] = last_high;
        lows[i] = last_low;
        continue;
      }
      last_pw = std::bit_cast<std::uint32_t>(pw);
      const float m = std::max(2.0f * (1.0f - pw), 2.0f * pw);
      widths[i] = last_width = pw;
      highs[i] = last_high = 2.0f * (1.0f - pw) / m;
      lows[i] = last_low = -2.0f * pw / m;
    }
  }
  // One wave alone through the chunk (no blend), no warp and no FM offset, from a phase at or above
  // zero (as every start and step leaves it): the plain run.
  int plain_wave = -1;
  if (p.model == 0 && !shape_active && (fm_shape < 0 || cross.data == nullptr) && pair[0] >= 0 && pair[0] <= 3 &&
      voice.osc[0].phase >= 0.0) {
    plain_wave = pair[0];
    for (std::size_t i = 0; i < mixed; ++i)
      if (pair[i] != pair[0] || (blend[i] > 0.0f && pair[i] < 3)) plain_wave = -1;
  }
  // The general run reads every sample's pair and blend.
  if (p.model == 0 && plain_wave < 0)
    for (std::size_t i = mixed; i < n; ++i) {
      pair[i] = pair[0];
      blend[i] = blend[0];
    }
  const std::uint8_t types[2] = {shapes[0].type, shapes[1].type};
  const SampleRun run{steps, types, shape_active, band_limit, fm_shape, cross, p.model, pair, blend, waves, subs,
                      widths, highs, lows, voice, table, sub_shape, ratios_, out, n, plain_wave};
  // The wide build takes the samples' loop inline (it is built for the same instructions).
  if constexpr (kWide) run.run();
  else run_samples_portable(run);
  const float W = L > 0 ? std::min(static_cast<float>(S + n) / static_cast<float>(L), 1.0f) : 1.0f;
  voice.wave_reached = glide_reached(voice.wave_start, wave_t, W);
  voice.pw_reached = glide_reached(voice.pw_start, pw_t, W);
  voice.sub_reached = glide_reached(voice.sub_start, sub_t, W);
  for (int s = 0; s < 2; ++s) {
    const ValueTrack& t = shapes[s].amount;
    const float r = t.mode == 1 ? t.values[std::min<std::size_t>(n - 1, 15)] : glide_reached(voice.shape_start[s], t.value, W);
    voice.shape_reached[s] = finite_or(r, 0.0f);
  }
}

[[gnu::noinline]] void AnalogueEngine::process_portable(std::uint32_t v, const EngineParams& settings,
                                                       const PitchTrack& pitch, CrossSource cross, float* out,
                                                       std::size_t n) noexcept {
  process_body<false>(v, settings, pitch, cross, out, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void AnalogueEngine::process_wide(std::uint32_t v, const EngineParams& settings,
                                                         const PitchTrack& pitch, CrossSource cross, float* out,
                                                         std::size_t n) noexcept {
  process_body<true>(v, settings, pitch, cross, out, n);
}
#endif

void AnalogueEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch,
                             CrossSource cross, float* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return process_wide(v, settings, pitch, cross, out, n);
#endif
  process_portable(v, settings, pitch, cross, out, n);
}

float AnalogueEngine::cost(const EngineParams& settings, std::uint8_t) const noexcept {
  if (!settings.is_analogue()) return 0.0f;
  const AnalogueParams& p = settings.analogue;
  static constexpr float kModel[3] = {30, 40, 84};
  static constexpr float kShape[7] = {0, 20, 10, 10, 10, 15, 25};
  float c = kModel[p.model > 2 ? 2 : p.model];
  for (const ShapeSettings& s : p.shapes) c += s.type <= 6 ? kShape[s.type] : 0.0f;
  return c;
}

std::unique_ptr<SoundEngine> analogue_engine_new(std::uint32_t tag, std::uint8_t part, std::uint8_t slot,
                                                 float rate) {
  return std::make_unique<AnalogueEngine>(tag, part, slot, rate);
}

}  // namespace vesk::helvix
