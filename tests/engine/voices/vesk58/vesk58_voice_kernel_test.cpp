// The block render of a voice (oscillators in passes over a run of frames, filter coefficients made
// side by side) must give exactly the bits of the one-sample-at-a-time definition: every sample
// through vesk58_voice_sample, then voice_svf_channel left and right, amplitude and part gains.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/voices/vesk58/vesk58_state.h"
#include "engine/voices/vesk58/voice_osc.h"
#include "engine/voices/vesk58/voice_render.h"
#include "kernel_forms.h"
#include "references.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

struct KernelCase {
  const char* name;
  std::function<void(PartSettings&)> set;
  double note = 57;
  bool amp_ramp = false;  ///< an outside amplitude envelope, 16 values per grid step
};

// An outside amplitude envelope's grid step: frame `phase` of the step is the call's first frame.
constexpr float kRamp[16] = {0.1f, 0.15f, 0.2f, 0.3f, 0.35f, 0.4f, 0.5f, 0.55f,
                             0.6f, 0.65f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f};

// One render of `frames` frames cut into calls of varied length, with a release part-way.
struct Rendered {
  std::vector<float> left, right;
  std::vector<double> peaks;
};

Vesk58Voice start_voice(double note) {
  Vesk58Voice v;
  v.osc.pitch = note;
  v.osc.velocity = 0.8;
  v.osc.gate = 1;
  v.osc.fenv_stage = kAttack;
  v.osc.aenv_stage = kAttack;
  v.osc.noise_state = 0x9e3779b9u;
  v.osc.sh_state = 0x1234567u;
  for (std::size_t i = 0; i < kSupersawCount; ++i) v.osc.supersaw_phases[i] = 0.07 * static_cast<double>(i);
  return v;
}

void release(Vesk58Voice& v) {
  v.osc.gate = 0;
  v.osc.fenv_stage = kRelease;
  v.osc.aenv_stage = kRelease;
}

// Output hashes of the cases below (44.1 kHz, then 96 kHz); VESK_REWRITE_REFERENCES=1 prints fresh ones when
// a change is meant to alter the sound.
constexpr std::uint64_t kGoldenHashes[] = {
      0xc2a79c5c90b56610ull,  // default supersaw at 44100
      0xec1ee44328b0c7eaull,  // saw part at 44100
      0x43626b5081918882ull,  // pulse, square osc2, ring at 44100
      0xedf95a1afcc23ce7ull,  // square, triangle osc2, sync at 44100
      0x02a3e71b37b05654ull,  // triangle, sine osc2, fm at 44100
      0x9a734bb34a52d537ull,  // sine, noise osc2 at 44100
      0xf134326bb6bc6cd3ull,  // noise osc1 and mixer noise at 44100
      0xdbb500c0fb858695ull,  // supersaw with fm, lfo sine everywhere at 44100
      0x64a990ddbaa45cbdull,  // supersaw, ring, lfo triangle, two poles, band pass at 44100
      0xe970ec21f1728afcull,  // supersaw wide, lfo s&h, high pass, split filters at 44100
      0x1133801aec194790ull,  // supersaw without detune, lfo saw and square amp, gate amp at 44100
      0xf742879a81b8e78full,  // lfo square, high note clamped, resonant open filter at 44100
      0x9cd36c500966c778ull,  // negative filter envelope, closed filter, fast envelopes at 44100
      0xbe1a4f4001f1669bull,  // fast decays that settle and hold within the run at 44100
      0x7d43172f72dc7209ull,  // outside amplitude envelope, lfo on amplitude at 44100
      0x262e8cf4dfd262c9ull,  // outside amplitude envelope, noise at 44100
      0x5e977ec6613fb3ecull,  // mix below one, detuned coarse at 44100
      0xa74e2f0b4ca7a661ull,  // default supersaw at 96000
      0x3b5292cdf9e9b7aaull,  // saw part at 96000
      0xb7d5264277af6238ull,  // pulse, square osc2, ring at 96000
      0xad89d522b13d04afull,  // square, triangle osc2, sync at 96000
      0x7299405af3854551ull,  // triangle, sine osc2, fm at 96000
      0x1a39afbf545b2157ull,  // sine, noise osc2 at 96000
      0xaaae5b3c037f99c7ull,  // noise osc1 and mixer noise at 96000
      0x5d5abc7d8799de58ull,  // supersaw with fm, lfo sine everywhere at 96000
      0x0f9deff63b499944ull,  // supersaw, ring, lfo triangle, two poles, band pass at 96000
      0xf73ae30139aa4cb5ull,  // supersaw wide, lfo s&h, high pass, split filters at 96000
      0x428e5b435b981a97ull,  // supersaw without detune, lfo saw and square amp, gate amp at 96000
      0xb9a88da871ad12c8ull,  // lfo square, high note clamped, resonant open filter at 96000
      0x8da3ec6ee590575eull,  // negative filter envelope, closed filter, fast envelopes at 96000
      0xe4d75598c1743781ull,  // fast decays that settle and hold within the run at 96000
      0x387019db42fe4afdull,  // outside amplitude envelope, lfo on amplitude at 96000
      0x8f33c45db5237ebaull,  // outside amplitude envelope, noise at 96000
      0x1a74616c303060bcull,  // mix below one, detuned coarse at 96000
};

constexpr std::size_t kFrames = 2000, kReleaseAt = 1200;
constexpr std::size_t kCuts[] = {1, 15, 16, 17, 31, 32, 33, 64, 100, 255};

// Renders kFrames frames in calls of varied length, releasing the voice part-way; `call` renders one
// call's frames [at, end) and gives its peak.
template <class Call>
Rendered render_calls(const PartSettings& s, double rate, double note, Call call) {
  const PartDerived d = derive_part(s, rate);
  Vesk58Voice v = start_voice(note);
  Rendered r{std::vector<float>(kFrames, 0.25f), std::vector<float>(kFrames, -0.25f), {}};
  std::size_t at = 0, cut = 0;
  while (at < kFrames) {
    std::size_t end = std::min(kFrames, at + kCuts[cut++ % std::size(kCuts)]);
    if (at < kReleaseAt && end > kReleaseAt) end = kReleaseAt;
    if (at == kReleaseAt) release(v);
    r.peaks.push_back(call(v, d, r, at, end));
    at = end;
  }
  return r;
}

constexpr PartGains kGains{0.3f, 0.2f};

// The run rows the renders below work in (a state holds its own).
VoiceRunScratch& scratch() {
  static const std::unique_ptr<VoiceRunScratch> rows = std::make_unique<VoiceRunScratch>();
  return *rows;
}

Rendered block_run(const PartSettings& s, double rate, double note, bool ramp) {
  return render_calls(s, rate, note, [&](Vesk58Voice& v, const PartDerived& d, Rendered& r, std::size_t at,
                                         std::size_t end) {
    return render_voice_own(v, s, d, kGains, r.left.data(), r.right.data(), at, end, scratch(), ramp ? kRamp : nullptr,
                            at % 16);
  });
}

// `count` voices of one part into the same channels (a fifth apart, every other one with its
// envelopes already decaying), in calls of varied length: rendered together, or by render_voice_own
// of one after the other.
Rendered voices_run(const PartSettings& s, double rate, double note, std::size_t count, bool together) {
  const PartDerived d = derive_part(s, rate);
  std::vector<Vesk58Voice> v;
  for (std::size_t i = 0; i < count; ++i) {
    v.push_back(start_voice(note + 7.0 * static_cast<double>(i)));
    if (i % 2 == 1) {
      v[i].osc.fenv_stage = v[i].osc.aenv_stage = kDecaySustain;
      v[i].osc.fenv_value = v[i].osc.aenv_value = 1.0;
      v[i].osc.velocity = 0.5;
    }
  }
  Rendered r{std::vector<float>(kFrames, 0.25f), std::vector<float>(kFrames, -0.25f), {}};
  std::size_t at = 0, cut = 0;
  while (at < kFrames) {
    std::size_t end = std::min(kFrames, at + kCuts[cut++ % std::size(kCuts)]);
    if (at < kReleaseAt && end > kReleaseAt) end = kReleaseAt;
    if (at == kReleaseAt)
      for (Vesk58Voice& voice : v) release(voice);
    std::vector<double> peaks(count);
    if (together) {
      std::vector<Vesk58Voice*> voices;
      for (Vesk58Voice& voice : v) voices.push_back(&voice);
      render_voices_own(voices.data(), count, s, d, kGains, r.left.data(), r.right.data(), at, end, peaks.data(),
                        scratch());
    } else {
      for (std::size_t i = 0; i < count; ++i)
        peaks[i] = render_voice_own(v[i], s, d, kGains, r.left.data(), r.right.data(), at, end, scratch());
    }
    r.peaks.insert(r.peaks.end(), peaks.begin(), peaks.end());
    at = end;
  }
  return r;
}

// Frames [at, end) of a voice by the definition: one sample at a time, coefficients made per sample,
// left and right filters apart; gives the peak.
double sample_call(Vesk58Voice& v, const PartSettings& s, const PartDerived& d, double rate, Rendered& r,
                   std::size_t at, std::size_t end, bool ramp) {
  double peak = 0.0;
  for (std::size_t i = at; i < end; ++i) {
    if (ramp) {
      v.osc.has_ext_amp = true;
      v.osc.ext_amp = kRamp[std::min<std::size_t>(at % 16 + (i - at), 15)];
    }
    const VoiceSampleOut o = vesk58_voice_sample(v.osc, s, d);
    const SvfContext ctx{&s, o.cutoff_offset, rate, v.filter_states.data()};
    const double yl = voice_svf_channel(ctx, 0, o.left, s.f_l_cut, s.f_l_res) * o.amplitude;
    const double yr = voice_svf_channel(ctx, 1, o.right, s.f_r_cut, s.f_r_res) * o.amplitude;
    const float gl = static_cast<float>(yl) * kGains.left, gr = static_cast<float>(yr) * kGains.right;
    peak = std::max(peak, static_cast<double>(std::max(std::abs(gl), std::abs(gr))));
    r.left[i] += gl;
    r.right[i] += gr;
  }
  return peak;
}

// Voices of one part each by settings of its own (filter types and slopes that change along the list,
// split filters, cutoffs and resonances apart, a cutoff moving from call to call under settled
// envelopes, outside amplitude envelopes on some), in calls of varied length: rendered as jobs
// together, or by the definition one voice after the other.
Rendered jobs_run(double rate, bool together) {
  PartSettings plain, split, band, saw_ramp, lfo_cut, two_poles, moving, moving_split;
  split.f_l_cut = -1.0;
  split.f_r_res = 0.3;
  band.f_type = 1;
  band.f_res = 0.6;
  saw_ramp.osc1_wave = 0;
  saw_ramp.f_cutoff = 1500;
  lfo_cut.lfo_wave = 0;
  lfo_cut.lfo_rate = 9;
  lfo_cut.lfo_filter = 0.6;
  two_poles.f_slope = false;
  two_poles.f_cutoff = 700;
  moving_split.f_r_cut = 0.5;
  moving_split.f_l_res = 0.2;
  // Groups of four, four, one, two, one and one voices, by their filters' kernels.
  const struct {
    PartSettings* s;
    bool ramp, settled;
  } list[] = {{&plain, false, false},  {&saw_ramp, true, false},  {&lfo_cut, false, false},
              {&split, false, false},  {&moving, false, true},    {&moving_split, false, true},
              {&plain, false, true},   {&moving, true, true},     {&plain, false, false},
              {&band, false, false},   {&band, true, false},      {&two_poles, false, false},
              {&plain, true, false}};
  constexpr std::size_t count = std::size(list);
  std::vector<PartDerived> d;
  std::vector<Vesk58Voice> v;
  for (std::size_t i = 0; i < count; ++i) {
    d.push_back(derive_part(*list[i].s, rate));
    v.push_back(start_voice(50.0 + 5.0 * static_cast<double>(i)));
    if (list[i].settled) {
      v[i].osc.fenv_stage = v[i].osc.aenv_stage = kDecaySustain;
      v[i].osc.fenv_value = list[i].s->fenv_s;
      v[i].osc.aenv_value = list[i].s->aenv_s;
    }
  }
  Rendered r{std::vector<float>(kFrames, 0.25f), std::vector<float>(kFrames, -0.25f), {}};
  std::size_t at = 0, cut = 0;
  while (at < kFrames) {
    // The moving cutoffs take a new value every other call.
    moving.f_cutoff = 600.0 + 45.0 * static_cast<double>((cut / 2) % 9);
    moving_split.f_cutoff = 2400.0 - 70.0 * static_cast<double>((cut / 2) % 5);
    std::size_t end = std::min(kFrames, at + kCuts[cut++ % std::size(kCuts)]);
    if (at < kReleaseAt && end > kReleaseAt) end = kReleaseAt;
    if (at == kReleaseAt)
      for (Vesk58Voice& voice : v) release(voice);
    std::vector<double> peaks(count);
    if (together) {
      std::vector<OwnVoiceJob> jobs;
      for (std::size_t i = 0; i < count; ++i)
        jobs.push_back(OwnVoiceJob{&v[i], list[i].s, &d[i], list[i].ramp ? kRamp : nullptr});
      render_voice_jobs_own(jobs, kGains, r.left.data(), r.right.data(), at, end, at % 16, peaks.data(), scratch());
    } else {
      for (std::size_t i = 0; i < count; ++i) peaks[i] = sample_call(v[i], *list[i].s, d[i], rate, r, at, end, list[i].ramp);
    }
    r.peaks.insert(r.peaks.end(), peaks.begin(), peaks.end());
    at = end;
  }
  return r;
}

// The definition: one sample at a time, coefficients made per sample, left and right filters apart.
Rendered sample_run(const PartSettings& s, double rate, double note, bool ramp) {
  return render_calls(s, rate, note, [&](Vesk58Voice& v, const PartDerived& d, Rendered& r, std::size_t at,
                                         std::size_t end) { return sample_call(v, s, d, rate, r, at, end, ramp); });
}

TEST(Vesk58VoiceKernel, BlockRenderGivesTheBitsOfTheSampleDefinition) {
  const KernelCase cases[] = {
      {"default supersaw", [](PartSettings&) {}},
      {"saw part", [](PartSettings& s) { s.osc1_wave = 0; }},
      {"pulse, square osc2, ring", [](PartSettings& s) {
         s.osc1_wave = 1;
         s.osc1_pw = 0.3;
         s.osc2_wave = 1;
         s.osc2_link = 2;
         s.osc2_depth = 0.7;
       }},
      {"square, triangle osc2, sync", [](PartSettings& s) {
         s.osc1_wave = 2;
         s.osc2_wave = 2;
         s.osc2_link = 1;
         s.osc2_coarse = -5;
       }},
      {"triangle, sine osc2, fm", [](PartSettings& s) {
         s.osc1_wave = 3;
         s.osc2_wave = 3;
         s.osc2_link = 3;
         s.osc2_depth = 0.9;
       }},
      {"sine, noise osc2", [](PartSettings& s) {
         s.osc1_wave = 4;
         s.osc2_wave = 4;
       }},
      {"noise osc1 and mixer noise", [](PartSettings& s) {
         s.osc1_wave = 5;
         s.mix_noise = 0.4;
       }},
      {"supersaw with fm, lfo sine everywhere", [](PartSettings& s) {
         s.osc2_link = 3;
         s.lfo_wave = 0;
         s.lfo_rate = 30;
         s.lfo_pitch = 0.5;
         s.lfo_filter = 0.7;
         s.lfo_amp = 0.5;
       }},
      {"supersaw, ring, lfo triangle, two poles, band pass", [](PartSettings& s) {
         s.osc2_link = 2;
         s.lfo_wave = 1;
         s.lfo_rate = 20;
         s.lfo_pitch = 0.2;
         s.f_slope = false;
         s.f_type = 1;
       }},
      {"supersaw wide, lfo s&h, high pass, split filters", [](PartSettings& s) {
         s.osc1_ss_detune = 1;
         s.osc1_ss_spread = 1;
         s.lfo_wave = 4;
         s.lfo_rate = 25;
         s.lfo_filter = 1;
         s.f_type = 2;
         s.f_l_cut = -1.5;
         s.f_r_cut = 0.7;
         s.f_l_res = 0.4;
         s.f_r_res = -0.2;
       }},
      {"supersaw without detune, lfo saw and square amp, gate amp", [](PartSettings& s) {
         s.osc1_ss_detune = 0;
         s.osc1_ss_spread = 0;
         s.lfo_wave = 2;
         s.lfo_amp = 1;
         s.amp_mode = true;
       }},
      {"lfo square, high note clamped, resonant open filter", [](PartSettings& s) {
         s.lfo_wave = 3;
         s.lfo_rate = 7;
         s.lfo_pitch = 1;
         s.osc1_coarse = 24;
         s.osc2_coarse = 24;
         s.f_cutoff = 20000;
         s.f_res = 1;
         s.f_env = 1;
       }, 120},
      {"negative filter envelope, closed filter, fast envelopes", [](PartSettings& s) {
         s.f_env = -1;
         s.f_cutoff = 20;
         s.fenv_a = 0.001;
         s.aenv_a = 0.001;
         s.fenv_d = 0.001;
         s.aenv_r = 0.001;
       }, 30},
      {"fast decays that settle and hold within the run", [](PartSettings& s) {
         s.fenv_d = 0.002;
         s.aenv_d = 0.001;
         s.aenv_s = 0.5;
         s.fenv_s = 0.7;
       }},
      {"outside amplitude envelope, lfo on amplitude", [](PartSettings& s) {
         s.lfo_amp = 0.6;
         s.lfo_wave = 1;
       }, 50, true},
      {"outside amplitude envelope, noise", [](PartSettings& s) { s.mix_noise = 0.3; }, 50, true},
      {"mix below one, detuned coarse", [](PartSettings& s) {
         s.mix_osc1 = 0.2;
         s.mix_osc2 = 0.1;
         s.osc1_coarse = -24;
         s.osc2_fine = -50;
         s.tuning_offset = -0.3;
       }},
  };
  const bool print = vesk::test::rewrite_references();
  std::size_t at_case = 0;
  const KernelFormScope restore_forms;
  for (const double rate : {44100.0, 96000.0}) {
    for (const KernelCase& c : cases) {
      PartSettings s;
      c.set(s);
      // The portable kernels, the wide ones kept to 16 registers, then the widest this processor runs:
      // all give the definition's bits.
      use_kernel_form(0);
      const Rendered portable = block_run(s, rate, c.note, c.amp_ramp);
      use_kernel_form(1);
      const Rendered sixteen = block_run(s, rate, c.note, c.amp_ramp);
      use_kernel_form(2);
      const Rendered a = block_run(s, rate, c.note, c.amp_ramp), b = sample_run(s, rate, c.note, c.amp_ramp);
      for (const Rendered* other : {&portable, &sixteen}) {
        EXPECT_EQ(std::memcmp(other->left.data(), a.left.data(), kFrames * sizeof(float)), 0) << c.name << " at " << rate;
        EXPECT_EQ(std::memcmp(other->right.data(), a.right.data(), kFrames * sizeof(float)), 0) << c.name << " at " << rate;
      }
      std::size_t differing = 0;
      for (std::size_t i = 0; i < kFrames; ++i)
        differing += std::bit_cast<std::uint32_t>(a.left[i]) != std::bit_cast<std::uint32_t>(b.left[i]) ||
                     std::bit_cast<std::uint32_t>(a.right[i]) != std::bit_cast<std::uint32_t>(b.right[i]);
      EXPECT_EQ(differing, 0u) << c.name << " at " << rate;
      EXPECT_EQ(a.peaks, b.peaks) << c.name << " at " << rate;
      // Voices rendered together add what they add one after the other, by either kernel width.
      if (!c.amp_ramp) {
        for (const int form : {0, 1, 2}) {
          const char* const name = use_kernel_form(form).name;
          for (const std::size_t count : {2u, 3u, 5u}) {
            const Rendered apart = voices_run(s, rate, c.note, count, false),
                           together = voices_run(s, rate, c.note, count, true);
            const std::string what = std::string(c.name) + " " + name + ", " + std::to_string(count);
            EXPECT_EQ(std::memcmp(apart.left.data(), together.left.data(), kFrames * sizeof(float)), 0) << what;
            EXPECT_EQ(std::memcmp(apart.right.data(), together.right.data(), kFrames * sizeof(float)), 0) << what;
            EXPECT_EQ(apart.peaks, together.peaks) << what;
          }
        }
      }
      // The definition itself stays put: a hash of every output bit per case.
      std::uint64_t hash = 14695981039346656037ull;
      for (std::size_t i = 0; i < kFrames; ++i)
        for (const float x : {b.left[i], b.right[i]}) hash = (hash ^ std::bit_cast<std::uint32_t>(x)) * 1099511628211ull;
      if (print) {
        std::printf("      0x%016llxull,  // %s at %g\n", static_cast<unsigned long long>(hash), c.name, rate);
      } else {
        ASSERT_LT(at_case, std::size(kGoldenHashes));
        EXPECT_EQ(hash, kGoldenHashes[at_case]) << c.name << " at " << rate;
      }
      ++at_case;
    }
  }
}

TEST(Vesk58VoiceKernel, VoicesOfTheirOwnSettingsRenderedTogetherGiveTheDefinitionsBits) {
  const KernelFormScope restore_forms;
  for (const double rate : {44100.0, 96000.0}) {
    const Rendered apart = jobs_run(rate, false);
    for (const int form : {0, 1, 2}) {
      use_kernel_form(form);
      const Rendered together = jobs_run(rate, true);
      const std::string what = std::to_string(form) + " at " + std::to_string(rate);
      EXPECT_EQ(std::memcmp(apart.left.data(), together.left.data(), kFrames * sizeof(float)), 0) << what;
      EXPECT_EQ(std::memcmp(apart.right.data(), together.right.data(), kFrames * sizeof(float)), 0) << what;
      EXPECT_EQ(apart.peaks, together.peaks) << what;
    }
  }
}

// A voice state's every field, as bits, for comparison.
std::vector<std::uint64_t> state_bits(const VoiceOscState& v) {
  std::vector<std::uint64_t> b;
  auto put = [&](double x) { b.push_back(std::bit_cast<std::uint64_t>(x)); };
  for (const double x : {v.pitch, v.detune_cents, v.velocity, v.ext_amp, v.osc1_phase, v.osc2_phase, v.osc2_last,
                         v.fenv_value, v.aenv_value, v.lfo_phase, v.sh_value, v.key1, v.key2, v.key_sr, v.dt1, v.dt2,
                         v.ss_dt, v.ss_detune})
    put(x);
  for (std::size_t i = 0; i < kSupersawCount; ++i) {
    put(v.supersaw_phases[i]);
    put(v.ss_inc[i]);
    put(v.ss_inv[i]);
  }
  b.push_back(v.has_ext_amp);
  b.push_back(v.gate);
  b.push_back(v.fenv_stage);
  b.push_back(v.aenv_stage);
  b.push_back(v.sh_state);
  b.push_back(v.noise_state);
  return b;
}

// One run of n frames of each voice alone and of all of them as one group (at most six): each voice's
// frames (samples, held cutoff, offsets, amplitudes) and whole state the same, bit for bit.
::testing::AssertionResult group_runs_as_alone(std::vector<Vesk58Voice>& alone, std::vector<Vesk58Voice>& group,
                                               const PartSettings& s, const PartDerived& d, std::size_t n) {
  const std::size_t count = alone.size();
  VoiceFrames a[6], b[6];
  VoiceFramesJob jobs[6];
  for (std::size_t q = 0; q < count; ++q) {
    vesk58_voice_frames(alone[q].osc, s, d, n, a[q]);
    jobs[q] = VoiceFramesJob{&group[q].osc, &s, &d, &b[q], nullptr};
  }
  vesk58_voice_frames_group(jobs, count, n, scratch().frames_work);
  for (std::size_t q = 0; q < count; ++q) {
    const std::size_t offsets = a[q].cutoff_held ? 1 : n;
    const bool same = std::memcmp(a[q].left, b[q].left, n * sizeof(double)) == 0 &&
                      std::memcmp(a[q].right, b[q].right, n * sizeof(double)) == 0 &&
                      a[q].cutoff_held == b[q].cutoff_held &&
                      std::memcmp(a[q].cutoff_offset, b[q].cutoff_offset, offsets * sizeof(double)) == 0 &&
                      std::memcmp(a[q].amplitude, b[q].amplitude, n * sizeof(double)) == 0 &&
                      state_bits(alone[q].osc) == state_bits(group[q].osc);
    if (!same) return ::testing::AssertionFailure() << "voice " << q << " differs";
  }
  return ::testing::AssertionSuccess();
}

// A group's run of frames gives each voice's frames and leaves each voice's whole state as the voice
// alone does, by every kernel width: also the values the run does not let be heard (the LFO's phase and
// random value, which a later run may use).
TEST(Vesk58VoiceKernel, AGroupsRunLeavesEachVoiceAsItsRunAloneDoes) {
  const std::function<void(PartSettings&)> cases[] = {
      [](PartSettings&) {},
      [](PartSettings& s) { s.osc1_wave = 0; },
      [](PartSettings& s) {
        s.osc1_wave = 0;
        s.fenv_d = 0.002;
        s.aenv_d = 0.003;
      },
      [](PartSettings& s) { s.osc1_wave = 1; },  // a pulse: each voice runs its chains alone
      [](PartSettings& s) {
        s.osc2_link = 2;  // the SUPERSAW's pairs with the ring, mixed apart from their saws
        s.osc2_depth = 0.6;
      },
      [](PartSettings& s) {
        s.mix_osc1 = 1.3;  // the pairs' mixes with their own levels and a norm below 1
        s.mix_osc2 = 0.7;
      },
      [](PartSettings& s) {
        s.lfo_rate = 30;
        s.lfo_pitch = 0.3;  // the LFO heard: each voice alone
      },
  };
  const KernelFormScope restore_forms;
  for (const double rate : {44100.0, 96000.0}) {
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      PartSettings s;
      cases[c](s);
      s.lfo_rate = std::max(s.lfo_rate, 40.0);  // wraps within the runs
      const PartDerived d = derive_part(s, rate);
      for (const std::size_t count : {2u, 3u, 4u, 6u}) {
        for (const int form : {0, 1, 2}) {
          use_kernel_form(form);
          std::vector<Vesk58Voice> alone, group;
          for (std::size_t q = 0; q < count; ++q) {
            Vesk58Voice v = start_voice(48.0 + 5.0 * static_cast<double>(q));
            v.osc.lfo_phase = 0.2 * static_cast<double>(q);
            if (q % 2 == 1) {
              v.osc.fenv_stage = kDecaySustain;
              v.osc.aenv_stage = kDecaySustain;
              v.osc.fenv_value = 1;
              v.osc.aenv_value = 1;
            }
            alone.push_back(v);
            group.push_back(v);
          }
          std::size_t cut = 0;
          for (std::size_t at = 0; at < 3000;) {
            const std::size_t n = std::min<std::size_t>(kCuts[cut++ % std::size(kCuts)], kFrameRun);
            ASSERT_TRUE(group_runs_as_alone(alone, group, s, d, n))
                << c << " at " << rate << ", " << count << " voices, form " << form << ", frame " << at;
            at += n;
          }
        }
      }
    }
  }
}

// The saw lanes step the LFO's phases without a wrap test and look back only where a phase reached 1:
// a falling phase that starts above 1 reaches it in its first frame, not its last, and still wraps
// there as the voice alone does.
TEST(Vesk58VoiceKernel, AGroupsRunWrapsAFallingLfoPhaseStartingAboveOneAsAloneDoes) {
  PartSettings s;
  s.osc1_wave = 0;
  s.lfo_rate = -40;
  const PartDerived d = derive_part(s, 48000.0);
  const KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    use_kernel_form(form);
    std::vector<Vesk58Voice> alone, group;
    for (std::size_t q = 0; q < 4; ++q) {
      Vesk58Voice v = start_voice(48.0 + 5.0 * static_cast<double>(q));
      v.osc.lfo_phase = 1.005 + 0.001 * static_cast<double>(q);  // below 1 by the run's end
      alone.push_back(v);
      group.push_back(v);
    }
    for (int run = 0; run < 4; ++run)
      ASSERT_TRUE(group_runs_as_alone(alone, group, s, d, 16)) << "form " << form << ", run " << run;
    EXPECT_LT(group[3].osc.lfo_phase, 1.0);
  }
}

// The saw lanes find their wraps and edges from each step, which holds for phases in [+0, 1): a voice
// whose phase starts outside it (never made so by a run) takes its group out of the lanes, the same bits.
TEST(Vesk58VoiceKernel, AGroupsRunTakesAPhaseStartingOutOfRangeAsAloneDoes) {
  struct PhaseCase {
    std::uint32_t wave;  ///< oscillator 1's: 0 saw, 6 SUPERSAW
    double osc1, osc2;   ///< voice 1's starting phases
  };
  constexpr PhaseCase kCases[] = {{0, 0, -0.25}, {0, 0, 1.3}, {6, 0, -0.25}, {6, 0, 1.3}, {6, 1.2, 0}};
  const KernelFormScope restore_forms;
  for (const PhaseCase& c : kCases) {
    PartSettings s;
    s.osc1_wave = c.wave;
    const PartDerived d = derive_part(s, 48000.0);
    for (const int form : {0, 1, 2}) {
      use_kernel_form(form);
      std::vector<Vesk58Voice> alone, group;
      for (std::size_t q = 0; q < 4; ++q) {
        Vesk58Voice v = start_voice(60.0 + 7.0 * static_cast<double>(q));
        if (q == 1) v.osc.osc1_phase = c.osc1, v.osc.osc2_phase = c.osc2;
        alone.push_back(v);
        group.push_back(v);
      }
      // A short first run: the SUPERSAW's unheard phase, once off, may round back onto the voice's own.
      for (const std::size_t n : {1u, 3u, 64u, 64u}) {
        ASSERT_TRUE(group_runs_as_alone(alone, group, s, d, n)) << "wave " << c.wave << ", phases " << c.osc1 << " "
                                                                << c.osc2 << ", form " << form << ", run of " << n;
      }
    }
  }
}

// Oscillator 1 runs apart from the chains when its phase has left its range or its increments reach
// half a cycle; each wave then gives the samples vesk58_voice_sample gives, bit for bit, in every form.
TEST(Vesk58VoiceKernel, OscillatorOneApartFromTheChainsGivesTheSamplesBits) {
  KernelFormScope keep;
  for (int form = 0; form < 3; ++form) {
    const KernelForm& k = use_kernel_form(form);
    for (std::uint32_t wave = 0; wave <= 3; ++wave)
      for (int c = 0; c < 4; ++c) {
        PartSettings s;
        s.osc1_wave = wave;
        VoiceOscState v;
        v.gate = 1;
        v.fenv_stage = v.aenv_stage = kAttack;
        v.pitch = c < 2 ? 100 : 60;
        if (c < 2) s.osc1_coarse = 48;  // about 42 kHz at 48 kHz: increments above half a cycle
        if (c == 1) s.lfo_wave = 0, s.lfo_rate = 5, s.lfo_pitch = 0.5;
        if (c == 2) v.osc1_phase = -0.25;
        if (c == 3) v.osc1_phase = 1.5;
        const PartDerived d = derive_part(s, 48000.0);
        VoiceOscState a = v, b = v;
        VoiceFrames f;
        vesk58_voice_frames(a, s, d, kFrameRun, f);
        for (std::size_t j = 0; j < kFrameRun; ++j) {
          const VoiceSampleOut o = vesk58_voice_sample(b, s, d);
          ASSERT_EQ(std::bit_cast<std::uint64_t>(o.left), std::bit_cast<std::uint64_t>(f.left[j]))
              << k.name << " wave " << wave << " case " << c << " frame " << j;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(o.right), std::bit_cast<std::uint64_t>(f.right[j]));
          ASSERT_EQ(std::bit_cast<std::uint64_t>(o.amplitude), std::bit_cast<std::uint64_t>(f.amplitude[j]));
        }
        EXPECT_EQ(state_bits(a), state_bits(b)) << k.name << " wave " << wave << " case " << c;
      }
  }
}

}  // namespace
}  // namespace vesk::test
