// Per-voice modulation: a voice's own envelopes, random generators, per-voice LFOs and combiners,
// performance values and the routes that move its layer's controls.

#include <algorithm>
#include <cmath>
#include <limits>

#include "helvix/dsp/series_math.h"
#include "helvix/mod/mod_eval_shared.h"
#include "helvix/mod/route_transfer.h"

namespace vesk::helvix {

using namespace detail;

namespace {

// a is newer than b when (a - b) as a signed 32-bit number is above 0.
bool newer(std::uint32_t a, std::uint32_t b) noexcept { return static_cast<std::int32_t>(a - b) > 0; }

EnvelopeState envelope_done() noexcept {
  EnvelopeState e;
  e.phase = 3;
  return e;
}

// Starts the cell's shared setting reads afresh unless they belong to this cell and these inputs.
void begin_shared_reads(ModState& state, std::uint64_t position, const ModVoiceInput& input) noexcept {
  SharedSourceParams& sh = state.shared;
  if (sh.cell != state.cell_serial || sh.position != position || sh.base != input.base.data() ||
      sh.base_size != input.base.size() || sh.modulated != input.modulated.data() ||
      sh.modulated_size != input.modulated.size()) {
    sh.ready = 0;
    sh.stamp += 1;
    sh.cell = state.cell_serial;
    sh.position = position;
    sh.base = input.base.data();
    sh.base_size = input.base.size();
    sh.modulated = input.modulated.data();
    sh.modulated_size = input.modulated.size();
  }
}

// Source s's settings as read in this cell: `read` runs for the first voice that asks, the others
// take its values.
template <class T, class Read>
const T& shared_params(SharedSourceParams& sh, std::size_t s, T& slot, Read read) noexcept {
  const std::uint32_t bit = 1u << s;
  if (!(sh.ready & bit)) {
    slot = read();
    sh.ready |= bit;
  }
  return slot;
}

}  // namespace

ModVoiceState mod_voice_state_new() noexcept {
  ModVoiceState v;
  v.voice_perf.fill(std::numeric_limits<float>::quiet_NaN());
  v.envelopes.fill(envelope_done());
  return v;
}

void mod_voice_start(ModState& state, ModVoiceState& v, const ModVoiceInput& input) noexcept {
  v.note = input.note;
  v.velocity = input.velocity;
  v.note_serial = input.note_serial;
  v.voice_index = input.voice_index;
  if (!(state.alternate_seen.valid && state.alternate_seen.value == input.note_serial)) {
    state.alternate_value = static_cast<float>(state.alternate_counter % 2);
    state.alternate_counter += 1;
    state.alternate_seen = OptionalSerial{input.note_serial, true};
  }
  v.alternate = state.alternate_value;
  v.start_number = state.voice_starts;
  state.voice_starts += 1;
  v.note_random = mod_note_random(state.streams, input.note_serial);
  v.release_velocity = 0.0f;

  v.voice_perf.fill(std::numeric_limits<float>::quiet_NaN());
  v.key_released = false;
  v.released_envelopes = 0;
  v.has_position = false;
  v.vibrato_phase = 0.0;
  v.amp_ramp.fill(0.0f);
  v.source_values.fill(0.0f);
  v.route_identities.fill(0);
  for (EnvelopeState& e : v.envelopes) {
    e = EnvelopeState{};
    e.phase = 0;
  }
  const std::uint64_t note_term = static_cast<std::uint64_t>(input.note_serial % 64) * kSplitMixGamma;
  for (std::size_t i = 0; i < v.lfos.size(); ++i) {
    v.lfos[i] = LfoState{};
    v.lfos[i].stream = note_term + mod_stream(state.streams, input.voice_index, static_cast<std::uint32_t>(4 + i));
  }
  for (std::size_t k = 0; k < v.randoms.size(); ++k) {
    v.randoms[k] = RandomState{};
    v.randoms[k].stream = note_term + mod_stream(state.streams, input.voice_index, static_cast<std::uint32_t>(k));
  }
  v.combiners.fill(CombinerState{});
  v.ahead_mask = 0;
  v.envelopes_ahead = 0;

  if (state.voices_before == 0 && state.starts_now == 0) state.restart = true;
  state.starts_now += 1;
  state.held_voices += 1;
  if (!state.newest_now.valid || !newer(state.newest_now.value, input.note_serial)) {
    state.newest_now = OptionalSerial{input.note_serial, true};
  }
  if (!state.newest_before.valid || !newer(state.newest_before.value, input.note_serial)) {
    state.newest_before = OptionalSerial{input.note_serial, true};
  }
}

void mod_eval_voice_lfos(ModState& state, std::uint64_t position, std::span<ModVoiceState* const> voices,
                         const ModVoiceInput& input) noexcept {
  constexpr std::size_t kMost = 64;
  if (!state.plan || voices.empty() || voices.size() > kMost) return;
  const ModPlan& plan = *state.plan;
  for (ModVoiceState* v : voices) {
    v->ahead_cell = state.cell_serial;
    v->ahead_position = position;
    v->ahead_mask = 0;
    v->envelopes_ahead = 0;
  }
  begin_shared_reads(state, position, input);
  SharedSourceParams& sh = state.shared;
  // The chain a voice reads through before its own routes wrote: no per-voice route writes the
  // settings of the LFOs taken here.
  const ValueChain chain{state.output.values, input.modulated, {}, input.base};
  std::array<double, kMost> dt;
  for (std::size_t k = 0; k < voices.size(); ++k) {
    const ModVoiceState& v = *voices[k];
    dt[k] = 0.0;
    if (v.has_position && position >= v.last_position) {
      dt[k] = static_cast<double>(position - v.last_position) / static_cast<double>(state.sample_rate);
    }
  }
  std::array<EnvelopeState*, kMost> envelopes;
  for (std::size_t s = 0; s < 6; ++s) {
    if (!state.per_voice[s] || !state.used[s] || ((sh.per_voice >> s) & 1) || !plan.env_dests[s].empty()) continue;
    shared_params(sh, s, sh.envelopes[s], [&] { return read_envelope_params(state.envelope_settings[s], chain); });
    const std::uint32_t bit = 1u << s;
    for (std::size_t k = 0; k < voices.size(); ++k) {
      ModVoiceState& v = *voices[k];
      EnvelopeState& env = v.envelopes[s];
      if (v.key_released && !(v.released_envelopes & bit)) {
        env.release_request = 1;
        v.released_envelopes = static_cast<std::uint8_t>(v.released_envelopes | bit);
      }
      envelopes[k] = &env;
      v.envelopes_ahead = static_cast<std::uint8_t>(v.envelopes_ahead | bit);
    }
    envelope_step_many(envelopes.data(), plan.envelopes[s], sh.envelopes[s], nullptr, dt.data(), voices.size());
  }
  std::array<LfoState*, kMost> lfos;
  std::array<float, kMost> values;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t s = src::kLfo1 + i;
    if (!state.per_voice[s] || !state.used[s] || ((sh.per_voice >> s) & 1) || !plan.lfo_dests[i].empty() ||
        ((plan.ramp_sources >> s) & 1))
      continue;
    shared_params(sh, s, sh.lfos[i], [&] { return read_lfo_params(state.lfo_settings[i], chain); });
    for (std::size_t k = 0; k < voices.size(); ++k) {
      ModVoiceState& v = *voices[k];
      LfoState& ls = v.lfos[i];
      if (v.key_released && !ls.released) lfo_release(ls);
      lfos[k] = &ls;
    }
    lfo_step_many(lfos.data(), lfo_inputs(state, plan, i, sh.lfos[i]), dt.data(), values.data(), voices.size());
    for (std::size_t k = 0; k < voices.size(); ++k) {
      voices[k]->lfo_ahead[i] = values[k];
      voices[k]->ahead_mask = static_cast<std::uint8_t>(voices[k]->ahead_mask | (1u << i));
    }
  }
}

void mod_eval_voice(ModState& state, std::uint64_t position, ModVoiceState& v, const ModVoiceInput& input,
                    ModOutput& output) noexcept {
  mod_output_clear(output);
  if (!state.plan) return;
  const ModPlan& plan = *state.plan;

  const double dt = advance_position(v.has_position, v.last_position, position, state.sample_rate);
  v.note = input.note;
  v.velocity = input.velocity;

  state.voices_now += 1;
  if (!state.newest_now.valid || newer(v.note_serial, state.newest_now.value)) {
    state.newest_now = OptionalSerial{v.note_serial, true};
  }
  const bool not_newest = state.newest_before.valid && state.newest_before.value != v.note_serial;

  mod_clear_accumulators(state, plan);
  state.voice_ramp_mask = 0;

  // A 5.5 Hz vibrato of the fine-tune controls, driven by the quick-control motion.
  const double vib = v.vibrato_phase + dt * 5.5;
  v.vibrato_phase = vib - std::floor(vib);
  if (state.motion > 0.0f) {
    const float s = sin_turns(static_cast<float>(v.vibrato_phase));
    for (const std::uint16_t d : plan.fine_dest) {
      if (d == kNone16) continue;
      const PlanDestination& pd = plan.destinations[d];
      if (!(pd.max - pd.min > 0.0f)) continue;
      const float add = s * state.motion * 50.0f / (pd.max - pd.min);
      DestAccumulator& acc = state.accumulators[d];
      if (pd.ramp) {
        for (float& x : acc.ramp_sum) x = acc.ramp_written ? x + add : add;
        acc.ramp_written = true;
      } else {
        acc.sum = acc.sum_written ? acc.sum + add : add;
        acc.sum_written = true;
      }
    }
  }

  const ValueChain host{input.modulated, {}, {}, input.base};
  const ValueChain voice_chain{output.values, state.output.values, input.modulated, input.base};
  const double sample_step = 1.0 / static_cast<double>(state.sample_rate);

  // Settings no per-voice route moves read the same for every voice of the cell: the first voice
  // reads them, the others take its values.
  SharedSourceParams& sh = state.shared;
  begin_shared_reads(state, position, input);
  auto shared_read = [&sh](std::uint8_t s, auto& slot, auto read) {
    if ((sh.per_voice >> s) & 1) return read();
    return shared_params(sh, s, slot, read);
  };

  // LFOs run ahead for this cell (mod_eval_voice_lfos) are taken as they are.
  const bool ahead_now = v.ahead_cell == state.cell_serial && v.ahead_position == position;
  const std::uint8_t ahead = ahead_now ? v.ahead_mask : 0;
  const std::uint8_t envelopes_ahead = ahead_now ? v.envelopes_ahead : 0;
  v.ahead_mask = 0;
  v.envelopes_ahead = 0;

  // The cell's own list skips the steps no voice acts on; the checks below stay as they are.
  const bool short_order = state.voice_order_valid && v.layer < kVoiceOrderLayers;
  const PlanStep* steps = short_order ? state.voice_order.data() : plan.order.data();
  const std::size_t step_count = short_order ? state.voice_order_count : plan.order.size();
  for (std::size_t at = 0; at < step_count; ++at) {
    const PlanStep step = steps[at];
    if (step.kind == PlanStep::Source) {
      const std::uint8_t s = step.index;
      if (!state.per_voice[s] || !(state.used[s] || s == v.layer)) continue;
      float value = 0.0f;
      if (s < 6) {
        const EnvelopeParams p = shared_read(s, sh.envelopes[s], [&] {
          return read_envelope_params(state.envelope_settings[s], voice_chain);
        });
        EnvelopeState& env = v.envelopes[s];
        const EnvelopeStageOffsets* offsets = plan.env_dests[s].empty() ? nullptr : &state.env_offsets[s];
        // An envelope stepped ahead for this cell (mod_eval_voice_lfos) is taken as it is.
        if (!((envelopes_ahead >> s) & 1)) {
          if (v.key_released && !(v.released_envelopes & (1u << s))) {
            env.release_request = 1;
            v.released_envelopes = static_cast<std::uint8_t>(v.released_envelopes | (1u << s));
          }
          envelope_step(env, plan.envelopes[s], p, offsets, dt);
        }
        value = env.output;
        // The layer envelope's 16 values cost 15 more steps: made only when someone reads them.
        const bool own = s == v.layer && input.want_amp_ramp;
        const bool ramp = (plan.ramp_sources >> s) & 1;
        if (own || ramp) {
          std::array<float, kCellSamples> outs;
          outs[0] = value;
          envelope_ramp(env, plan.envelopes[s], p, offsets, sample_step, outs.data() + 1, kCellSamples - 1);
          if (own) v.amp_ramp = outs;
          if (ramp) {
            state.voice_ramps[s] = outs;
            state.voice_ramp_mask = static_cast<std::uint16_t>(state.voice_ramp_mask | (1u << s));
          }
        }
      } else if (s < 14 && ((ahead >> (s - src::kLfo1)) & 1)) {
        value = v.lfo_ahead[s - src::kLfo1];
      } else if (s < 14) {
        const std::size_t i = s - src::kLfo1;
        const LfoParams p =
            shared_read(s, sh.lfos[i], [&] { return read_lfo_params(state.lfo_settings[i], voice_chain); });
        LfoState& ls = v.lfos[i];
        if (v.key_released && !ls.released) lfo_release(ls);
        const bool ramp = (plan.ramp_sources >> s) & 1;
        value = run_lfo(state, plan, i, ls, p, dt, ramp, &state.voice_ramps[s]);
        if (ramp) state.voice_ramp_mask = static_cast<std::uint16_t>(state.voice_ramp_mask | (1u << s));
      } else if (s < 18) {
        const std::size_t k = s - src::kRnd1;
        const RandomParams p =
            shared_read(s, sh.randoms[k], [&] { return read_random_params(state.random_settings[k], voice_chain); });
        value = random_step(v.randoms[k], p, state.random_source_streams[k], v.start_number, dt);
      } else if (s < 22) {
        const std::size_t k = s - src::kCmb1;
        const CombinerParams p = read_combiner_params(state.combiner_settings[k], voice_chain);
        value = run_combiner(state, plan, k, v.combiners[k], p, v.source_values.data(), dt);
      } else {
        switch (s) {
          case src::kVelocity: value = clamp01(v.velocity); break;
          case src::kReleaseVelocity: value = v.release_velocity; break;
          case src::kKey: value = clamp11_nan0(v.note / 63.5f - 1.0f); break;
          case 40: case 41: case 42: case 43: {
            const float own = v.voice_perf[s - 40];
            const float x = std::isnan(own) ? state.perf_values[s - src::kVelocity] : own;
            value = s == src::kMpePitch ? clamp11_nan0(x) : clamp01(x);
            break;
          }
          case src::kVoiceIndex: value = std::min(static_cast<float>(v.voice_index) / 31.0f, 1.0f); break;
          case src::kAlternate: value = v.alternate; break;
          case src::kNoteRandom: value = v.note_random; break;
          default: value = 0.0f; break;
        }
      }
      v.source_values[s] = value;
    } else if (step.kind == PlanStep::Route) {
      const std::uint8_t r = step.index;
      const std::uint8_t scope = state.route_scope[r];
      if (scope == 0) continue;
      const PlanRoute& pr = plan.routes[r];
      if (scope == 2 && (not_newest || pr.src_is_unison)) continue;
      RouteInputs in = route_inputs(state, pr, v.source_values.data(), plan.destinations[pr.destination].ramp);
      if (sh.amount_per_voice[r]) {
        in.amount = clampf(setting_value(pr.amount, voice_chain), -1.0f, 1.0f);
      } else {
        if (sh.amount_stamp[r] != sh.stamp) {
          sh.amounts[r] = clampf(setting_value(pr.amount, voice_chain), -1.0f, 1.0f);
          sh.amount_stamp[r] = sh.stamp;
        }
        in.amount = sh.amounts[r];
      }
      if (pr.src_is_unison) {
        route_unison_span(state, plan, r, in);
      } else {
        route_evaluate(state, plan, r, in, v.route_smoothing[r], v.route_identities[r], scope == 2, dt);
      }
    } else {
      const std::uint16_t d = step.index;
      if (!state.dest_per_voice[d]) continue;
      const PlanDestination& pd = plan.destinations[d];
      float base = 0.0f;
      if (pd.kind == 0) {
        // The host's values are the same for every voice of the cell.
        if (sh.base_stamp[d] != sh.stamp) {
          sh.bases[d] = chain_value(host, pd.control);
          sh.base_stamp[d] = sh.stamp;
        }
        base = sh.bases[d];
      }
      destination_apply(state, plan, d, output, true, base, true);
    }
  }
  if (!state.holding_voices) mod_release_held_powers(state);
}

void mod_voices_begin(ModState& state) noexcept {
  mod_release_held_powers(state);
  state.holding_voices = true;
}

void mod_voices_end(ModState& state) noexcept {
  mod_release_held_powers(state);
  state.holding_voices = false;
}

}  // namespace vesk::helvix
