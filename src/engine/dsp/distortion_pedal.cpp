#include "engine/dsp/distortion_pedal.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/libm_lanes.h"
#include "base/wide_kernels.h"
#include "engine/dsp/control_laws.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

namespace {

constexpr DiodeStage kKg2Extra[] = {
    {1, 0.0f, 10000.0f, 0.0f, 1, 1},
    {0, 0.0f, 10000.0f, 1e-9f, 1, 1},
};

PedalModel make_kg2() noexcept {
  PedalModel m;
  m.shelf_mode = false;
  m.shelf_corner = 0.0f;
  m.diode_type = 0;
  m.custom_forward_voltage = 0.0f;
  m.clipper_resistance = 220000.0f;
  m.clipper_capacitance = 1e-10f;
  m.forward_diodes = 2;
  m.reverse_diodes = 1;
  m.id = "kelver-kg-2";
  m.name = "Heavy Grind KG-2";
  m.drive_curve = engine_exp_curve;
  m.extra_stages = kKg2Extra;
  m.level_curve = engine_exp_curve;
  m.input_high_pass = 3.386275f;
  m.drive_pot = 250000.0f;
  m.drive_offset = 0.0f;
  m.gain_resistor = 22000.0f;
  m.feedback_capacitance = 1e-10f;
  m.pre_clip_drive = 6.0f;
  m.coupling_high_pass = 72.048408f;
  m.clipper_reference = 47000.0f;
  m.noise_level = 0.0f;
  return m;
}

// Sixteen smoothing steps at once; (1 - c)^16 made once for the coefficient the knobs share.
void smooth16(PedalState& p, dsp::SmoothedValue& k) noexcept {
  if (std::bit_cast<std::uint64_t>(k.coefficient) != std::bit_cast<std::uint64_t>(p.knob_decay_for)) {
    p.knob_decay = std::pow(1.0 - k.coefficient, 16.0);
    p.knob_decay_for = k.coefficient;
  }
  k.current = k.target + p.knob_decay * (k.current - k.target);
}

// Whether a knob's position differs from the one slot `at` of made_from was made from (and notes it).
bool knob_moved(PedalState& p, std::size_t at, double position) noexcept {
  if (std::bit_cast<std::uint64_t>(position) == std::bit_cast<std::uint64_t>(p.made_from[at])) return false;
  p.made_from[at] = position;
  return true;
}

}  // namespace

const PedalModel& kelver_kg2_model() noexcept {
  static const PedalModel m = make_kg2();
  return m;
}

std::vector<PanelControl> engine_fx_pedal_panel() {
  std::vector<PanelControl> p;
  for (std::string_view label : {"LEVEL", "COLOR MIX L", "COLOR MIX H", "DIST"}) {
    PanelControl c = panel_control_new(label, kPanelContinuous, 0.0f, 10.0f, 5.0f);
    c.source = 2;
    p.push_back(std::move(c));
  }
  return p;
}

float engine_fx_colour_range(float sample_rate) noexcept {
  double lo = 0.0, hi = 21.0;
  for (int it = 0; it < 30; ++it) {
    const double mid = (lo + hi) / 2.0;
    const BiquadCoefs b1 = engine_biquad_coefficients(5, sample_rate, 950.0f, 1.2f, static_cast<float>(mid));
    const BiquadCoefs b2 = engine_biquad_coefficients(5, sample_rate, 1300.0f, 1.2f, static_cast<float>(mid));
    double largest = -1e300;
    for (int j = 0; j < 240; ++j) {
      const double f = 300.0 * std::pow(13.333333, j / 239.0);
      const double sum = biquad_magnitude_db(b1, f, sample_rate) + biquad_magnitude_db(b2, f, sample_rate);
      largest = std::fmax(largest, sum);
    }
    if (largest < 21.0) lo = mid;
    else hi = mid;
  }
  return static_cast<float>((lo + hi) / 2.0);
}

PedalState engine_fx_pedal_new(const PedalModel& model, float sample_rate_f) {
  PedalState p;
  const double sr = sample_rate_f;
  p.model = &model;
  p.sample_rate = sr;
  p.panel = panel_positions_new(engine_fx_pedal_panel());
  const double knob_k = dsp::smoothing_coefficient(0.01, sr);
  for (dsp::SmoothedValue* k : {&p.dist, &p.color_l, &p.color_h, &p.level}) *k = dsp::SmoothedValue{0.5, 0.5, knob_k};

  const double fmax = 0.49 * sr;
  p.input_hp_k =
      dsp::one_pole_coefficient(std::fmin(fmax, std::fmax(static_cast<double>(model.input_high_pass), 0.01)), sr);
  const double shelf_f = model.shelf_mode ? static_cast<double>(model.shelf_corner) : 100.0;
  p.shelf_k = dsp::one_pole_coefficient(std::fmin(fmax, std::fmax(shelf_f, 0.01)), sr);
  p.feedback_k = dsp::one_pole_coefficient(std::fmin(fmax, 10000.0), sr);
  p.coupling_k =
      dsp::one_pole_coefficient(std::fmin(fmax, std::fmax(static_cast<double>(model.coupling_high_pass), 0.01)), sr);

  const DiodeStage main{model.diode_type,          model.custom_forward_voltage, model.clipper_resistance,
                        model.clipper_capacitance, model.forward_diodes,         model.reverse_diodes};
  p.main_stage = clipper_stage_new(main, sr, 4);
  p.extra_stages.reserve(model.extra_stages.size());
  for (const DiodeStage& d : model.extra_stages) p.extra_stages.push_back(clipper_stage_new(d, sr, 4));

  p.dc_r = std::exp(-dsp::kTwoPi * 5.0 / sr);
  const double eq_glide = dsp::smoothing_coefficient(0.005, sr);
  for (GlidingBiquad& b : p.eq) b = gliding_biquad_at({1.0, 0.0, 0.0, 0.0, 0.0}, eq_glide);
  p.clipper_input_scale = static_cast<double>(model.clipper_resistance) / model.clipper_reference;
  p.colour_range_db = engine_fx_colour_range(sample_rate_f);
  p.output_gain = 1.0;
  p.opamp_gain = 1.0;
  p.refresh_counter = 0;

  engine_fx_pedal_refresh(p);
  const BiquadCoefs flat = engine_biquad_coefficients(5, sample_rate_f, 90.0f, 1.2f, 0.0f);
  p.eq[0].current = flat;
  p.eq[0].target = flat;
  p.eq[0].settled = true;
  return p;
}

void engine_fx_set_control(PedalState& p, std::string_view key, float position) noexcept {
  const int i = panel_index_of(p.panel, key);
  if (i < 0 || !std::isfinite(position)) return;
  const float pos = dsp::clamp_tolerant(position, 0.0f, 1.0f);
  p.panel.positions[static_cast<std::size_t>(i)] = pos;
  if (key == "dist") p.dist.target = pos;
  else if (key == "level") p.level.target = pos;
  else if (key == "color_mix_l") p.color_l.target = pos;
  else if (key == "color_mix_h") p.color_h.target = pos;
}

namespace {

// What a refresh gives the circuit after the clipping stages: the equaliser's targets and the
// output gain. A staged run hands them over when the refreshed stretch reaches that circuit.
struct PedalBackValues {
  BiquadCoefs eq[3];
  double output_gain;
};

// Sixteen smoothing steps and the coefficients of the circuit before the stages; the ones after
// them come back.
// Each value is made afresh only when its knob moved (the usual refresh, knobs at rest, makes none).
PedalBackValues pedal_refresh_front(PedalState& p) noexcept {
  const PedalModel& m = *p.model;
  for (dsp::SmoothedValue* k : {&p.dist, &p.color_l, &p.color_h, &p.level}) smooth16(p, *k);
  const double sr = p.sample_rate;
  if (knob_moved(p, 0, p.dist.current)) {
    const double r = static_cast<double>(m.drive_offset) +
                     static_cast<double>(m.drive_pot) * m.drive_curve(static_cast<float>(p.dist.current));
    if (!m.shelf_mode) {
      p.opamp_gain = 1.0 + r / m.gain_resistor;
      p.shelf_amount = 0.0;
    } else {
      p.opamp_gain = 1.0;
      p.shelf_amount = r / m.gain_resistor;
    }
    const double pole = 1.0 / (dsp::kTwoPi * (static_cast<double>(m.gain_resistor) + r) *
                               static_cast<double>(m.feedback_capacitance));
    p.feedback_k = dsp::one_pole_coefficient(dsp::clamp_tolerant(pole, 2000.0, 0.45 * sr), sr);
  }
  const float srf = static_cast<float>(sr);
  if (knob_moved(p, 1, p.color_l.current))
    p.made_eq[0] =
        engine_biquad_coefficients(5, srf, 90.0f, 1.2f, static_cast<float>((p.color_l.current - 0.5) * 2.0 * 21.0));
  if (knob_moved(p, 2, p.color_h.current)) {
    const float gain_h = static_cast<float>((p.color_h.current - 0.5) * 2.0 * p.colour_range_db);
    p.made_eq[1] = engine_biquad_coefficients(5, srf, 950.0f, 1.2f, gain_h);
    p.made_eq[2] = engine_biquad_coefficients(5, srf, 1300.0f, 1.2f, gain_h);
  }
  if (knob_moved(p, 3, p.level.current)) p.made_output_gain = 2.0 * m.level_curve(static_cast<float>(p.level.current));
  PedalBackValues back;
  for (int i = 0; i < 3; ++i) back.eq[i] = p.made_eq[i];
  back.output_gain = p.made_output_gain;
  return back;
}

bool same_coefficients(const BiquadCoefs& a, const BiquadCoefs& b) noexcept {
  const double x[5] = {a.b0, a.b1, a.b2, a.a1, a.a2}, y[5] = {b.b0, b.b1, b.b2, b.a1, b.a2};
  for (int i = 0; i < 5; ++i)
    if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
  return true;
}

// A settled band given its own target again stays settled: its glide step would leave it where it is.
void pedal_refresh_back(PedalState& p, const PedalBackValues& back) noexcept {
  for (int i = 0; i < 3; ++i) {
    if (p.eq[i].settled && same_coefficients(p.eq[i].target, back.eq[i])) continue;
    p.eq[i].target = back.eq[i];
    p.eq[i].settled = false;
  }
  p.output_gain = back.output_gain;
}

}  // namespace

void engine_fx_pedal_refresh(PedalState& p) noexcept { pedal_refresh_back(p, pedal_refresh_front(p)); }

namespace {

// The circuit before the clipping stages: input high-pass, gain (or shelf), rail, feedback pole and
// coupling high-pass; the floats that drive the first stage. In two halves around the rail's tanh, so
// that a stretch's tanh (both channels' where two run) are taken side by side: the first leaves the
// tanh's argument of each sample, the second takes its tanh.
void pedal_front_drive(PedalState& p, const float* in, double* arg, std::size_t m) noexcept {
  const PedalModel& md = *p.model;
  for (std::size_t i = 0; i < m; ++i) {
    double x = in[i];
    if (md.noise_level > 0.0f) {
      dsp::xorshift32(p.noise_state);
      x += static_cast<double>(md.noise_level) * dsp::unit_noise(p.noise_state) * 1.7320508;
    }
    p.input_hp_state = dsp::flush_below(p.input_hp_state + p.input_hp_k * (x - p.input_hp_state), 1e-200);
    x = x - p.input_hp_state;
    if (md.shelf_mode) {
      p.shelf_state += p.shelf_k * (x - p.shelf_state);
      x = x + p.shelf_amount * (x - p.shelf_state);
    } else {
      x = x * p.opamp_gain;
    }
    arg[i] = x * md.pre_clip_drive / 3.5;
  }
}

void pedal_front_finish(PedalState& p, const double* rail, float* out, std::size_t m) noexcept {
  for (std::size_t i = 0; i < m; ++i) {
    const double e = rail[i] * 3.5;
    p.feedback_state += p.feedback_k * (e - p.feedback_state);
    const double f = p.feedback_state;
    p.coupling_state += p.coupling_k * (f - p.coupling_state);
    const double g = p.coupling_state;
    out[i] = static_cast<float>((f - g) * p.clipper_input_scale);
  }
}

// The circuit after them: DC blocker, the three bands and the output limiter, in two halves around
// the limiter's tanh as above.
void pedal_back_drive(PedalState& p, const float* in, double* arg, std::size_t m) noexcept {
  for (std::size_t i = 0; i < m; ++i) {
    const double dc_in = in[i];
    const double dc_out = dsp::flush_below(dc_in - p.dc_prev_in + p.dc_r * p.dc_prev_out, 1e-200);
    p.dc_prev_in = dc_in;
    p.dc_prev_out = dc_out;
    float y = static_cast<float>(dc_out);
    for (GlidingBiquad& b : p.eq) y = engine_gliding_biquad_step(b, y);
    arg[i] = static_cast<double>(y) * p.output_gain / 1.4;
  }
}

// The same for both channels of a pair at once, a channel a lane (each lane takes its channel's own
// operations in order, so the bits of pedal_back_drive): m samples from in[c] to arg[c].
using PedalLanes = double __attribute__((vector_size(16)));
using PedalMask = decltype(PedalLanes{} < PedalLanes{});

[[gnu::always_inline]] inline PedalLanes pedal_flush_below(PedalLanes x, double threshold) noexcept {
  const PedalMask bits = reinterpret_cast<PedalMask>(x);
  const PedalLanes magnitude = reinterpret_cast<PedalLanes>(bits & 0x7fffffffffffffff);
  return reinterpret_cast<PedalLanes>(bits & ~(magnitude < threshold));
}

// Each lane through a float and back, as a static_cast to float and on. (Written lane by lane, the
// compiler drops the round trip; as a conversion of two floats, it widens them to four first.)
[[gnu::always_inline]] inline PedalLanes pedal_through_float(PedalLanes x) noexcept {
#if defined(__SSE2__)
  return _mm_cvtps_pd(_mm_cvtpd_ps(x));
#else
  using Floats = float __attribute__((vector_size(8)));
  return __builtin_convertvector(__builtin_convertvector(x, Floats), PedalLanes);
#endif
}

// A refresh leaves the bands gliding (one step settles them where its targets did not move): while
// any is, each sample glides the unsettled ones first and takes the coefficients afresh.
[[gnu::always_inline]] inline void pedal_back_drive_pair(PedalState* const p[2], const float* const in[2],
                                                         double* const arg[2], std::size_t m) noexcept {
  PedalLanes prev_in = {p[0]->dc_prev_in, p[1]->dc_prev_in}, prev_out = {p[0]->dc_prev_out, p[1]->dc_prev_out};
  const PedalLanes r = {p[0]->dc_r, p[1]->dc_r}, gain = {p[0]->output_gain, p[1]->output_gain};
  PedalLanes s1[3], s2[3], b0[3], b1[3], b2[3], a1[3], a2[3];
  const auto take_coefficients = [&] {
    for (std::size_t j = 0; j < 3; ++j) {
      const BiquadCoefs& u = p[0]->eq[j].current;
      const BiquadCoefs& v = p[1]->eq[j].current;
      b0[j] = PedalLanes{u.b0, v.b0};
      b1[j] = PedalLanes{u.b1, v.b1};
      b2[j] = PedalLanes{u.b2, v.b2};
      a1[j] = PedalLanes{u.a1, v.a1};
      a2[j] = PedalLanes{u.a2, v.a2};
    }
  };
  const auto gliding = [p] {
    bool any = false;
    for (std::size_t c = 0; c < 2; ++c)
      for (const GlidingBiquad& b : p[c]->eq) any = any || !b.settled;
    return any;
  };
  for (std::size_t j = 0; j < 3; ++j) {
    s1[j] = PedalLanes{p[0]->eq[j].s1, p[1]->eq[j].s1};
    s2[j] = PedalLanes{p[0]->eq[j].s2, p[1]->eq[j].s2};
  }
  bool glide = gliding();
  take_coefficients();
  for (std::size_t i = 0; i < m; ++i) {
    if (glide) {
      // A band's glide comes before its own sample, and no band reads another's coefficients.
      for (std::size_t c = 0; c < 2; ++c)
        for (GlidingBiquad& b : p[c]->eq)
          if (!b.settled) gliding_biquad_glide(b);
      take_coefficients();
      glide = gliding();
    }
    const PedalLanes dc_in = {static_cast<double>(in[0][i]), static_cast<double>(in[1][i])};
    const PedalLanes dc_out = pedal_flush_below(dc_in - prev_in + r * prev_out, 1e-200);
    prev_in = dc_in;
    prev_out = dc_out;
    PedalLanes y = pedal_through_float(dc_out);
    for (std::size_t j = 0; j < 3; ++j) {
      const PedalLanes out = b0[j] * y + s1[j];
      s1[j] = pedal_flush_below(b1[j] * y - a1[j] * out + s2[j], 1e-200);
      s2[j] = pedal_flush_below(b2[j] * y - a2[j] * out, 1e-200);
      y = pedal_through_float(out);
    }
    const PedalLanes a = y * gain / 1.4;
    arg[0][i] = a[0];
    arg[1][i] = a[1];
  }
  for (std::size_t c = 0; c < 2; ++c) {
    p[c]->dc_prev_in = prev_in[c];
    p[c]->dc_prev_out = prev_out[c];
    for (std::size_t j = 0; j < 3; ++j) {
      p[c]->eq[j].s1 = s1[j][c];
      p[c]->eq[j].s2 = s2[j][c];
    }
  }
}

// The circuit before the stages for both channels of a pair at once, a channel a lane, in the same two
// halves (each lane takes pedal_front_drive's and pedal_front_finish's operations in order). A model
// with noise takes its channels one at a time.
[[gnu::always_inline]] inline void pedal_front_drive_pair(PedalState* const p[2], const float* const in[2],
                                                          double* const arg[2], std::size_t m) noexcept {
  const PedalModel& md = *p[0]->model;
  if (md.noise_level > 0.0f || p[1]->model != p[0]->model) {
    for (std::size_t c = 0; c < 2; ++c) pedal_front_drive(*p[c], in[c], arg[c], m);
    return;
  }
  PedalLanes hp = {p[0]->input_hp_state, p[1]->input_hp_state}, shelf = {p[0]->shelf_state, p[1]->shelf_state};
  const PedalLanes hp_k = {p[0]->input_hp_k, p[1]->input_hp_k}, shelf_k = {p[0]->shelf_k, p[1]->shelf_k};
  const PedalLanes amount = {p[0]->shelf_amount, p[1]->shelf_amount}, gain = {p[0]->opamp_gain, p[1]->opamp_gain};
  const double drive = md.pre_clip_drive;
  for (std::size_t i = 0; i < m; ++i) {
    PedalLanes x = {static_cast<double>(in[0][i]), static_cast<double>(in[1][i])};
    hp = pedal_flush_below(hp + hp_k * (x - hp), 1e-200);
    x = x - hp;
    if (md.shelf_mode) {
      shelf += shelf_k * (x - shelf);
      x = x + amount * (x - shelf);
    } else {
      x = x * gain;
    }
    const PedalLanes a = x * drive / 3.5;
    arg[0][i] = a[0];
    arg[1][i] = a[1];
  }
  for (std::size_t c = 0; c < 2; ++c) {
    p[c]->input_hp_state = hp[c];
    p[c]->shelf_state = shelf[c];
  }
}

[[gnu::always_inline]] inline void pedal_front_finish_pair(PedalState* const p[2], const double* const rail[2],
                                                           float* const out[2], std::size_t m) noexcept {
  PedalLanes fb = {p[0]->feedback_state, p[1]->feedback_state}, cp = {p[0]->coupling_state, p[1]->coupling_state};
  const PedalLanes fb_k = {p[0]->feedback_k, p[1]->feedback_k}, cp_k = {p[0]->coupling_k, p[1]->coupling_k};
  const PedalLanes scale = {p[0]->clipper_input_scale, p[1]->clipper_input_scale};
  for (std::size_t i = 0; i < m; ++i) {
    const PedalLanes e = PedalLanes{rail[0][i], rail[1][i]} * 3.5;
    fb += fb_k * (e - fb);
    cp += cp_k * (fb - cp);
    const PedalLanes o = (fb - cp) * scale;
    out[0][i] = static_cast<float>(o[0]);
    out[1][i] = static_cast<float>(o[1]);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    p[c]->feedback_state = fb[c];
    p[c]->coupling_state = cp[c];
  }
}

[[gnu::always_inline]] inline void pedal_back_finish(const double* limited, float* out, std::size_t m) noexcept {
  for (std::size_t i = 0; i < m; ++i) out[i] = static_cast<float>(dsp::flush_below(limited[i] * 1.4, 1e-25));
}

// Samples up to the next refresh: a refresh falls on a sample whose counter is 0, and the fifteen
// after it run on its coefficients.
std::size_t pedal_stretch(const PedalState& p) noexcept { return p.refresh_counter == 0 ? 16 : p.refresh_counter; }

// Moves the refresh counter over m samples of one stretch, refreshing first when due; whether it
// did. The refresh's values for the circuit after the stages go to `back` when given, else in place.
bool pedal_advance(PedalState& p, std::size_t m, PedalBackValues* back = nullptr) noexcept {
  if (p.refresh_counter != 0) {
    p.refresh_counter -= static_cast<std::uint32_t>(m);
    return false;
  }
  const PedalBackValues values = pedal_refresh_front(p);
  if (back != nullptr) *back = values;
  else pedal_refresh_back(p, values);
  p.refresh_counter = static_cast<std::uint32_t>(16 - m);
  return true;
}

// One channel, n samples in place, a stretch at a time: within a stretch the coefficients hold, so
// each part of the circuit takes the stretch's samples in turn (the same values as sample by sample:
// every part keeps its own state).
void pedal_run(PedalState& p, float* x, std::size_t n) noexcept {
  float run[16];
  double tanh_run[16];
  for (std::size_t at = 0; at < n;) {
    const std::size_t m = std::min(n - at, pedal_stretch(p));
    pedal_advance(p, m);
    pedal_front_drive(p, x + at, tanh_run, m);
    tanh_lanes(tanh_run, tanh_run, m);
    pedal_front_finish(p, tanh_run, run, m);
    engine_analog_stage_run(p.main_stage, run, m);
    for (ClipperStage& st : p.extra_stages) engine_analog_stage_run(st, run, m);
    pedal_back_drive(p, run, tanh_run, m);
    tanh_lanes(tanh_run, tanh_run, m);
    pedal_back_finish(tanh_run, x + at, m);
    at += m;
  }
}

// Two channels of one model whose clipping stages fill at most kStageLanes lanes, n samples each
// in place, stretch by stretch as above but staggered: while stage 0 of both channels takes stretch
// t, stage 1 takes stretch t - 1, stage 2 stretch t - 2 and so on, and all their solves run side by
// side in one set of lanes. Every part of the circuit still takes its samples in order, so the values
// are those of sample by sample; a refresh's values for the circuit after the stages wait with their
// stretch until it gets there, since the stretches before it pass that circuit first.
[[gnu::always_inline]] inline void pedal_run_staged_body(PedalState& a, float* xa, PedalState& b, float* xb,
                                                       std::size_t n) noexcept {
  constexpr std::size_t kMaxStages = kStageLanes / 2;
  struct Stretch {
    float run[2][16];
    std::size_t at, m, stage;
    bool refreshed[2];
    PedalBackValues back[2];
  };
  PedalState* const p[2] = {&a, &b};
  float* const x[2] = {xa, xb};
  const std::size_t stages = 1 + a.extra_stages.size();
  ClipperStage* lane_stage[kStageLanes];
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t k = 0; k < stages; ++k)
      lane_stage[2 * k + c] = k == 0 ? &p[c]->main_stage : &p[c]->extra_stages[k - 1];
  Stretch flight[kMaxStages];
  float over[kStageLanes][4 * kStageRun];
  float* runs[kStageLanes];
  for (std::size_t l = 0; l < kStageLanes; ++l) runs[l] = over[l];
  std::size_t started = 0, finished = 0, at = 0;
  while (finished < started || at < n) {
    if (at < n) {
      Stretch& st = flight[started % stages];
      st.m = std::min({n - at, pedal_stretch(a), pedal_stretch(b)});
      st.at = at;
      st.stage = 0;
      // Both channels' tanh in one run: channel c's at rail + c m.
      double rail[32];
      for (std::size_t c = 0; c < 2; ++c) st.refreshed[c] = pedal_advance(*p[c], st.m, &st.back[c]);
      const float* const from[2] = {x[0] + at, x[1] + at};
      double* const rails[2] = {rail, rail + st.m};
      pedal_front_drive_pair(p, from, rails, st.m);
      tanh_lanes(rail, rail, 2 * st.m);
      float* const runs_out[2] = {st.run[0], st.run[1]};
      pedal_front_finish_pair(p, rails, runs_out, st.m);
      at += st.m;
      ++started;
    }
    std::size_t lens[kStageLanes] = {};
    for (std::size_t q = finished; q < started; ++q) {
      Stretch& st = flight[q % stages];
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t l = 2 * st.stage + c;
        lens[l] = engine_analog_stage_up(*lane_stage[l], st.run[c], st.m, runs[l]);
      }
    }
    engine_analog_stage_solve_lanes(lane_stage, runs, lens, 2 * stages);
    for (std::size_t q = finished; q < started; ++q) {
      Stretch& st = flight[q % stages];
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t l = 2 * st.stage + c;
        engine_analog_stage_down(*lane_stage[l], runs[l], st.m, st.run[c]);
      }
      ++st.stage;
    }
    Stretch& oldest = flight[finished % stages];
    if (finished < started && oldest.stage == stages) {
      double limited[32];
      for (std::size_t c = 0; c < 2; ++c)
        if (oldest.refreshed[c]) pedal_refresh_back(*p[c], oldest.back[c]);
      const float* const from[2] = {oldest.run[0], oldest.run[1]};
      double* const to[2] = {limited, limited + oldest.m};
      pedal_back_drive_pair(p, from, to, oldest.m);
      tanh_lanes(limited, limited, 2 * oldest.m);
      for (std::size_t c = 0; c < 2; ++c) pedal_back_finish(limited + c * oldest.m, x[c] + oldest.at, oldest.m);
      ++finished;
    }
  }
}

void pedal_run_staged(PedalState& a, float* xa, PedalState& b, float* xb, std::size_t n) noexcept {
  pedal_run_staged_body(a, xa, b, xb, n);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Built for the wide kernels: three-operand encodings, where the portable build copied a register
// before each operation that overwrites its input (the lanes' circuits keep many values live).
[[gnu::target("avx2")]] void pedal_run_staged_wide(PedalState& a, float* xa, PedalState& b, float* xb,
                                                   std::size_t n) noexcept {
  pedal_run_staged_body(a, xa, b, xb, n);
}
#endif

}  // namespace

void engine_fx_pedal_glide(PedalState& p, std::size_t n) noexcept {
  // Knobs at their places, their values made and the bands settled: every refresh leaves all of it
  // where it is, and only the count to the next refresh moves.
  const dsp::SmoothedValue* const knobs[4] = {&p.dist, &p.color_l, &p.color_h, &p.level};
  bool rest = true;
  for (std::size_t k = 0; k < 4; ++k)
    rest = rest && std::bit_cast<std::uint64_t>(knobs[k]->current) == std::bit_cast<std::uint64_t>(knobs[k]->target) &&
           std::bit_cast<std::uint64_t>(knobs[k]->current) == std::bit_cast<std::uint64_t>(p.made_from[k]) &&
           !std::signbit(knobs[k]->current);  // a step takes -0 to +0
  for (const GlidingBiquad& b : p.eq) rest = rest && b.settled;
  if (rest) {
    const std::size_t c = p.refresh_counter;
    const std::size_t past = n > c ? (n - c) % 16 : 0;
    p.refresh_counter = static_cast<std::uint32_t>(n <= c ? c - n : past == 0 ? 0 : 16 - past);
    return;
  }
  for (std::size_t at = 0; at < n;) {
    const std::size_t m = std::min(n - at, pedal_stretch(p));
    pedal_advance(p, m);
    // A band's glide comes before each sample of the stretch, as the circuit after the stages takes it.
    for (std::size_t i = 0; i < m; ++i) {
      bool any = false;
      for (GlidingBiquad& b : p.eq)
        if (!b.settled) {
          gliding_biquad_glide(b);
          any = true;
        }
      if (!any) break;
    }
    at += m;
  }
}

float engine_fx_pedal_sample(PedalState& p, float in) noexcept {
  pedal_run(p, &in, 1);
  return in;
}

void engine_fx_chain_step(PedalState& p, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t n = std::min(input.size(), output.size());
  if (output.data() != input.data()) std::copy(input.data(), input.data() + n, output.data());
  pedal_run(p, output.data(), n);
}

void engine_fx_pedal_run_pair(PedalState& a, float* x, PedalState& b, float* y, std::size_t n) noexcept {
  if (a.model != b.model || a.extra_stages.size() != b.extra_stages.size() ||
      2 * (1 + a.extra_stages.size()) > kStageLanes) {
    engine_fx_chain_step(a, std::span<const float>(x, n), std::span<float>(x, n));
    engine_fx_chain_step(b, std::span<const float>(y, n), std::span<float>(y, n));
    return;
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return pedal_run_staged_wide(a, x, b, y, n);
#endif
  pedal_run_staged(a, x, b, y, n);
}

}  // namespace vesk::engine
