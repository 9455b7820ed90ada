// Per-voice modulation: a voice's own envelopes, random generators, per-voice LFOs and combiners,
// performance values and the routes that move its layer's controls.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/uncleared_room.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/mod_eval_shared.h"
#include "helvix/mod/route_transfer.h"

namespace vesk::helvix {

using namespace detail;

namespace {

// The voices of a full group in order.
constexpr std::array<std::uint8_t, kEvalVoices> kGroupVoices = [] {
  std::array<std::uint8_t, kEvalVoices> v{};
  for (std::size_t k = 0; k < kEvalVoices; ++k) v[k] = static_cast<std::uint8_t>(k);
  return v;
}();

// A voice's reads: its own values, then the Sound scope's, the modulated and the base values.
ValueChain voice_chain(const ModState& state, const EvalVoice& e) noexcept {
  return ValueChain{e.output->values, state.output.values, e.input.modulated, e.input.base};
}

// Route pr's amount as a voice reads it through its chain, in -1..1.
float voice_amount(const PlanRoute& pr, const ValueChain& chain) noexcept {
  return clampf(setting_value(pr.amount, chain), -1.0f, 1.0f);
}

// Route r's amount when no voice moves it: read once a block, through the first voice that asks.
float shared_amount(ModState& state, const PlanRoute& pr, std::uint8_t r, const ValueChain& chain) noexcept {
  SharedSourceParams& sh = state.shared;
  if (sh.amount_stamp[r] != sh.stamp) {
    sh.amounts[r] = voice_amount(pr, chain);
    sh.amount_stamp[r] = sh.stamp;
  }
  return sh.amounts[r];
}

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
  // Voices last evaluated at the same position take the same seconds: one division for a run of
  // them (most groups are one run), and each value written once (a clearing fill ahead cost more).
  std::array<double, kMost> dt;
  std::uint64_t run_from = 0;
  double run_dt = 0.0;
  bool run_open = false;
  for (std::size_t k = 0; k < voices.size(); ++k) {
    const ModVoiceState& v = *voices[k];
    double d = 0.0;
    if (v.has_position && position >= v.last_position) {
      if (!run_open || v.last_position != run_from) {
        run_dt = static_cast<double>(position - v.last_position) / static_cast<double>(state.sample_rate);
        run_from = v.last_position;
        run_open = true;
      }
      d = run_dt;
    }
    dt[k] = d;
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
  // The LFOs taken here, each for every voice: their advances, then the sines of all of them side by
  // side (the sine LFOs' places first, one after another), then their finishes.
  constexpr std::size_t kLfos = 8;
  const std::size_t n = voices.size();
  std::array<std::array<LfoState*, kMost>, kLfos> lfos;
  UnclearedRoom<LfoInputs, kLfos> ins_room;  // each made whole before it is read
  LfoInputs* const ins = ins_room.data();
  std::array<std::uint8_t, kLfos> lfo_of;
  std::size_t taken = 0, sines = 0;
  for (std::size_t i = 0; i < kLfos; ++i) {
    const std::size_t s = src::kLfo1 + i;
    if (!state.per_voice[s] || !state.used[s] || ((sh.per_voice >> s) & 1) || !plan.lfo_dests[i].empty() ||
        ((plan.ramp_sources >> s) & 1))
      continue;
    shared_params(sh, s, sh.lfos[i], [&] { return read_lfo_params(state.lfo_settings[i], chain); });
    for (std::size_t k = 0; k < n; ++k) {
      ModVoiceState& v = *voices[k];
      LfoState& ls = v.lfos[i];
      if (v.key_released && !ls.released) lfo_release(ls);
      lfos[taken][k] = &ls;
    }
    new (ins + taken) LfoInputs(lfo_inputs(state, plan, i, sh.lfos[i]));
    lfo_of[taken] = static_cast<std::uint8_t>(i);
    if (ins[taken].params.shape == 0) ++sines;
    ++taken;
  }
  if (taken == 0) return;
  // Block b of the work arrays holds the LFO at order[b]: the sines' blocks first.
  std::array<std::uint8_t, kLfos> order;
  for (std::size_t t = 0, first = 0, later = sines; t < taken; ++t)
    order[ins[t].params.shape == 0 ? first++ : later++] = static_cast<std::uint8_t>(t);
  std::array<float, kLfos * kMost> places, values;
  std::array<bool, kLfos * kMost> starting;
  for (std::size_t b = 0; b < taken; ++b) {
    const std::size_t t = order[b];
    lfo_advance_many(lfos[t].data(), ins[t], dt.data(), places.data() + b * n, starting.data() + b * n,
                     values.data() + b * n, n);
  }
  sin_turns_many(places.data(), values.data(), sines * n);
  for (std::size_t b = 0; b < taken; ++b) {
    const std::size_t t = order[b];
    float* out = values.data() + b * n;
    lfo_finish_many(lfos[t].data(), ins[t], dt.data(), starting.data() + b * n, out, n);
    const std::size_t i = lfo_of[t];
    for (std::size_t k = 0; k < n; ++k) {
      voices[k]->lfo_ahead[i] = out[k];
      voices[k]->ahead_mask = static_cast<std::uint8_t>(voices[k]->ahead_mask | (1u << i));
    }
  }
}

namespace {

// A voice's evaluation up to its steps: the clocks, the counts, the cleared scratch, the motion
// vibrato and the LFOs run ahead. Runs in the order of the mod_eval_voice calls.
void start_voice(ModState& state, const ModPlan& plan, std::uint64_t position, EvalVoice& e,
                 EvalScratch& sc) noexcept {
  ModVoiceState& v = *e.voice;
  const ModVoiceInput& input = e.input;
  e.dt = advance_position(v.has_position, v.last_position, position, state.sample_rate);
  const double dt = e.dt;
  v.note = input.note;
  v.velocity = input.velocity;

  state.voices_now += 1;
  if (!state.newest_now.valid || newer(v.note_serial, state.newest_now.value)) {
    state.newest_now = OptionalSerial{v.note_serial, true};
  }
  e.not_newest = state.newest_before.valid && state.newest_before.value != v.note_serial;

  state.scratch = &sc;
  mod_clear_accumulators(state, plan);
  sc.voice_ramp_mask = 0;

  // A 5.5 Hz vibrato of the fine-tune controls, driven by the quick-control motion.
  const double vib = v.vibrato_phase + dt * 5.5;
  v.vibrato_phase = vib - floor_by_truncation(vib);
  if (state.motion > 0.0f) {
    const float s = sin_turns(static_cast<float>(v.vibrato_phase));
    for (const std::uint16_t d : plan.fine_dest) {
      if (d == kNone16) continue;
      const PlanDestination& pd = plan.destinations[d];
      if (!(pd.max - pd.min > 0.0f)) continue;
      const float add = s * state.motion * 50.0f / (pd.max - pd.min);
      LaneSums& sums = state.lane_sums[sc.sums_at];
      if (pd.ramp) {
        std::array<float, kCellSamples> adds;
        adds.fill(add);
        lane_add_ramp(sums, sc.accumulators[d], d, sc.lane, adds);
      } else {
        lane_add(sums, d, sc.lane, add);
      }
    }
  }

  // Settings no per-voice route moves read the same for every voice of the cell: the first voice
  // reads them, the others take its values.
  begin_shared_reads(state, position, input);

  // LFOs run ahead for this cell (mod_eval_voice_lfos) are taken as they are.
  const bool ahead_now = v.ahead_cell == state.cell_serial && v.ahead_position == position;
  e.ahead = ahead_now ? v.ahead_mask : 0;
  e.envelopes_ahead = ahead_now ? v.envelopes_ahead : 0;
  v.ahead_mask = 0;
  v.envelopes_ahead = 0;
}

// The steps of n started voices, phase by phase: each step of the plan for every voice in order
// before the next step. A voice reads only its own values, its own scratch and what the Sound scope
// and the shared reads hold, so each value comes out as one voice at a time made it; the per-voice
// LFOs' sines and the destinations' exponentials of one step are made side by side.
void run_voices(ModState& state, const ModPlan& plan, EvalVoice* group, std::size_t n) noexcept {
  SharedSourceParams& sh = state.shared;
  const double sample_step = 1.0 / static_cast<double>(state.sample_rate);
  EvalScratch* const scratches = state.scratches.data() + 1;

  // The cell's own list skips the steps no voice acts on; the checks below stay as they are.
  bool short_order = state.voice_order_valid;
  // The group's voices (a bit per voice), and those of each layer that has an envelope of its own.
  std::array<std::uint32_t, kVoiceOrderLayers> layer_voices{};
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t layer = group[k].voice->layer;
    short_order = short_order && layer < kVoiceOrderLayers;
    if (layer < kVoiceOrderLayers) layer_voices[layer] |= 1u << k;
  }
  const std::uint32_t group_voices = static_cast<std::uint32_t>((1ULL << n) - 1);
  const PlanStep* steps = short_order ? state.voice_order.data() : plan.order.data();
  const std::size_t step_count = short_order ? state.voice_order_count : plan.order.size();

  // The LFOs' and routes' input records are written whole before any is read (an LFO's settings,
  // then its other fields one by one): left uncleared, as clearing them is 2.8 KB of stores a group.
  std::array<LfoState*, kEvalVoices> lfo_states;
  UnclearedRoom<LfoInputs, kEvalVoices> lfo_ins_room;
  LfoInputs* const lfo_ins = lfo_ins_room.data();
  std::array<double, kEvalVoices> lfo_dt;
  std::array<float, kEvalVoices> lfo_values;
  std::array<std::uint8_t, kEvalVoices> lfo_voice;
  UnclearedRoom<RouteInputs, kEvalVoices> ins_room;
  RouteInputs* const ins = ins_room.data();
  std::array<bool, kEvalVoices> take;
  std::array<std::uint8_t, kEvalVoices> newest_voices;
  std::array<float, kEvalVoices> lane_amount;
  std::array<LfoRampWork, kEvalVoices>& ramp_work = state.ramp_work;
  UnclearedRoom<LfoInputs, kEvalVoices> ramp_ins_room;
  LfoInputs* const ramp_ins = ramp_ins_room.data();
  std::array<std::uint8_t, kEvalVoices> ramp_voice;
  std::array<float, kEvalVoices * kCellSamples> ramp_sines;

  // The voices that take the group's routes and those that take the newest voice's routes, the same
  // for every such route of the group. Their lists are filled only as far as their counts, past
  // which nothing reads: left uncleared.
  UnclearedRoom<LaneVoices, 2> lanes_room;
  LaneVoices& all_lanes = lanes_room.data()[0];
  LaneVoices& newest_lanes = lanes_room.data()[1];
  all_lanes.count = std::min(n, kEvalVoices);
  all_lanes.in_order = true;
  newest_lanes.in_order = false;
  // Each source's row of the group's values, a lane per voice, is read only once this group wrote it.
  state.group_source_rows = 0;
  auto& rows = state.group_sources;
  for (std::size_t k = 0; k < all_lanes.count; ++k) {
    all_lanes.states[k] = group[k].voice;
    all_lanes.scratches[k] = &scratches[k];
  }
  // Each voice's chain (none of its arrays changes size here): made once for all of its reads where
  // per-voice routes move settings (each voice then reads them itself), else at each read.
  const bool chains_kept = sh.per_voice != 0;
  UnclearedRoom<ValueChain, kEvalVoices> chain_room;
  ValueChain* const chains = chain_room.data();
  if (chains_kept)
    for (std::size_t k = 0; k < all_lanes.count; ++k) new (chains + k) ValueChain(voice_chain(state, group[k]));
  const auto chain = [&state, group, chains, chains_kept](std::size_t k) -> const ValueChain& {
    if (!chains_kept) new (chains + k) ValueChain(voice_chain(state, group[k]));
    return chains[k];
  };
  // The voices' outputs, found at the first destination step that writes one.
  GroupOutputs outputs;
  std::size_t newest_count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (group[k].not_newest) continue;
    assert(newest_count < newest_voices.size());  // a group holds at most kEvalVoices voices
    const std::size_t j = newest_count % kEvalVoices;
    newest_voices[j] = static_cast<std::uint8_t>(k);
    newest_lanes.states[j] = group[k].voice;
    newest_lanes.scratches[j] = &scratches[k];
    ++newest_count;
  }
  newest_lanes.count = newest_count;
  // The LFOs every voice of the group took ahead.
  std::uint8_t all_ahead = 0xff;
  for (std::size_t k = 0; k < n; ++k) all_ahead &= group[k].ahead;

  for (std::size_t at = 0; at < step_count; ++at) {
    const PlanStep step = steps[at];
    if (step.kind == PlanStep::Source) {
      const std::uint8_t s = step.index;
      if (!state.per_voice[s]) continue;
      std::size_t lfo_count = 0;
      std::size_t ramp_count = 0;
      // The ramps this voice's own routes read (an unread one costs fifteen more steps for nothing):
      // this source's, for any voice and for the newest, taken once.
      const std::uint64_t ramps_all = plan.ramp_sources & state.voice_ramps_all;
      const std::uint64_t ramps_newest = plan.ramp_sources & state.voice_ramps_newest;
      const bool ramp_any = ((ramps_all >> s) & 1) != 0;
      const bool ramp_newest = (((ramps_all | ramps_newest) >> s) & 1) != 0;
      const bool used = state.used[s];
      if (used && s >= src::kLfo1 && s < src::kLfo1 + 8 && ((all_ahead >> (s - src::kLfo1)) & 1)) {
        // An LFO every voice of the group took ahead (mod_eval_voice_lfos): its values as they are.
        const std::size_t i = s - src::kLfo1;
        for (std::size_t k = 0; k < n; ++k) {
          ModVoiceState& v = *group[k].voice;
          v.source_values[s] = v.lfo_ahead[i];
          rows[s][k] = v.lfo_ahead[i];
        }
        state.group_source_rows |= 1ULL << s;
        continue;
      }
      // The voices that make the source: all of them for a used source, else those whose layer it is.
      const auto layer_makers = [&] {
        if (s < kVoiceOrderLayers) return layer_voices[s];
        std::uint32_t m = 0;
        for (std::size_t k = 0; k < n; ++k) m |= group[k].voice->layer == s ? 1u << k : 0u;
        return m;
      };
      const std::uint32_t makers = used ? group_voices : layer_makers();
      // No voice makes it: nothing below would act.
      if (makers == 0 && !used) continue;
      // Source s's settings into `into`. A source whose settings a per-voice route moves reads only
      // those per voice, in place: the others are the same for every voice and come from the shared
      // read. Which settings move is the cell's, the same for every voice: taken once.
      const bool own_settings = s < sh.moved.size() && ((sh.per_voice >> s) & 1);
      const std::uint16_t settings_moved = own_settings ? sh.moved[s] : 0;
      const auto shared_read = [&sh, s, own_settings, settings_moved](auto& slot, auto& into, auto read, auto reread) {
        if (!own_settings) {
          into = shared_params(sh, s, slot, read);
          return;
        }
        if (settings_moved == kAllSettings) {
          into = read();
          return;
        }
        into = shared_params(sh, s, slot, read);
        reread(into, settings_moved);
      };
      // The source's kind is the step's: each kind's `make` runs for the makers, in order, each with
      // its scratch.
      const auto each_voice = [&](auto make) {
        for (std::uint32_t bits = makers; bits != 0; bits &= bits - 1) {
          const auto k = static_cast<std::size_t>(std::countr_zero(bits));
          EvalVoice& e = group[k];
          state.scratch = &scratches[k];
          make(k, e, *e.voice);
        }
      };
      // A voice's value of the source, where its routes and the group's row read it.
      const auto keep = [&](std::size_t k, ModVoiceState& v, float value) {
        v.source_values[s] = value;
        rows[s][k] = value;
      };
      if (s < 6) {
        const bool offsets_read = !plan.env_dests[s].empty();
        each_voice([&](std::size_t k, EvalVoice& e, ModVoiceState& v) {
          const bool ramp = e.not_newest ? ramp_any : ramp_newest;
          EvalScratch& sc = scratches[k];
          EnvelopeParams p;
          shared_read(
              sh.envelopes[s], p, [&] { return read_envelope_params(state.envelope_settings[s], chain(k)); },
              [&](EnvelopeParams& into, std::uint16_t moved) {
                reread_envelope_params(state.envelope_settings[s], chain(k), into, moved);
              });
          EnvelopeState& env = v.envelopes[s];
          const EnvelopeStageOffsets* offsets = offsets_read ? &sc.env_offsets[s] : nullptr;
          // An envelope stepped ahead for this cell (mod_eval_voice_lfos) is taken as it is.
          if (!((e.envelopes_ahead >> s) & 1)) {
            if (v.key_released && !(v.released_envelopes & (1u << s))) {
              env.release_request = 1;
              v.released_envelopes = static_cast<std::uint8_t>(v.released_envelopes | (1u << s));
            }
            envelope_step(env, plan.envelopes[s], p, offsets, e.dt);
          }
          const float value = env.output;
          // The layer envelope's 16 values cost 15 more steps: made only when someone reads them.
          const bool own = s == v.layer && e.input.want_amp_ramp;
          if (own || ramp) {
            // Made where it is kept (the amp ramp first), then copied where both want it: a copy
            // from a record aside read its values back before their one-by-one stores had landed.
            std::array<float, kCellSamples>& outs = own ? v.amp_ramp : sc.voice_ramps[s];
            outs[0] = value;
            envelope_ramp(env, plan.envelopes[s], p, offsets, sample_step, outs.data() + 1, kCellSamples - 1);
            if (ramp) {
              if (own) sc.voice_ramps[s] = outs;
              sc.voice_ramp_mask = static_cast<std::uint16_t>(sc.voice_ramp_mask | (1u << s));
            }
          }
          keep(k, v, value);
        });
      } else if (s < 14) {
        const std::size_t i = s - src::kLfo1;
        each_voice([&](std::size_t k, EvalVoice& e, ModVoiceState& v) {
          const bool ramp = e.not_newest ? ramp_any : ramp_newest;
          if ((e.ahead >> i) & 1) {
            keep(k, v, v.lfo_ahead[i]);
            return;
          }
          // The settings and the rest of the LFO's inputs go straight into the record its step reads.
          LfoInputs& in = ramp ? ramp_ins[ramp_count] : lfo_ins[lfo_count];
          shared_read(sh.lfos[i], in.params, [&] { return read_lfo_params(state.lfo_settings[i], chain(k)); },
                      [&](LfoParams& into, std::uint16_t moved) {
                        reread_lfo_params(state.lfo_settings[i], chain(k), into, moved);
                      });
          lfo_inputs_into(in, state, plan, i);
          LfoState& ls = v.lfos[i];
          if (v.key_released && !ls.released) lfo_release(ls);
          if (ramp) {
            // Its places now; its sines below with the other voices' ramps of this LFO, then its finish.
            lfo_ramp_places(ls, in, e.dt, sample_step, scratches[k].voice_ramps[s].data(), kCellSamples,
                            ramp_work[ramp_count]);
            ramp_voice[ramp_count++] = static_cast<std::uint8_t>(k);
          } else {
            // Made below with the other voices' values of this LFO.
            lfo_states[lfo_count] = &ls;
            lfo_dt[lfo_count] = e.dt;
            lfo_voice[lfo_count++] = static_cast<std::uint8_t>(k);
          }
        });
      } else if (s < 18) {
        const std::size_t k4 = s - src::kRnd1;
        each_voice([&](std::size_t k, EvalVoice& e, ModVoiceState& v) {
          RandomParams p;
          shared_read(
              sh.randoms[k4], p, [&] { return read_random_params(state.random_settings[k4], chain(k)); },
              [&](RandomParams& into, std::uint16_t moved) {
                reread_random_params(state.random_settings[k4], chain(k), into, moved);
              });
          keep(k, v, random_step(v.randoms[k4], p, state.random_source_streams[k4], v.start_number, e.dt));
        });
      } else if (s < 22) {
        const std::size_t k4 = s - src::kCmb1;
        each_voice([&](std::size_t k, EvalVoice& e, ModVoiceState& v) {
          const CombinerParams p = read_combiner_params(state.combiner_settings[k4], chain(k));
          keep(k, v, run_combiner(state, plan, k4, v.combiners[k4], p, v.source_values.data(), e.dt));
        });
      } else {
        each_voice([&](std::size_t k, EvalVoice&, ModVoiceState& v) {
          float value = 0.0f;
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
          keep(k, v, value);
        });
      }
      if (ramp_count > 0) {
        // Voices whose places have the same bits as an earlier voice's (the same phase, rate and
        // settings, as for notes started together) take that voice's sines: made once.
        std::size_t places = 0;
        std::array<std::uint8_t, kEvalVoices> sines_at;
        for (std::size_t j = 0; j < ramp_count; ++j) {
          if (!ramp_work[j].sine) continue;
          const auto& mine = ramp_work[j].places;
          std::size_t same = 0;
          while (same < places && std::memcmp(ramp_sines.data() + same, mine.data(), sizeof(mine)) != 0)
            same += kCellSamples;
          if (same == places) {
            std::copy(mine.begin(), mine.end(), ramp_sines.begin() + places);
            places += kCellSamples;
          }
          sines_at[j] = static_cast<std::uint8_t>(same / kCellSamples);
        }
        sin_turns_many(ramp_sines.data(), ramp_sines.data(), places);  // the distinct places, in place
        for (std::size_t j = 0; j < ramp_count; ++j) {
          EvalVoice& e = group[ramp_voice[j]];
          EvalScratch& sc = scratches[ramp_voice[j]];
          auto& out = sc.voice_ramps[s];
          if (ramp_work[j].sine) {
            // Between two arrays that never overlap: a copy of four moves, not a call of memmove.
            std::memcpy(out.data(), ramp_sines.data() + sines_at[j] * kCellSamples, sizeof(out));
          }
          lfo_ramp_finish(e.voice->lfos[s - src::kLfo1], ramp_ins[j], e.dt, sample_step, out.data(), kCellSamples,
                          ramp_work[j]);
          sc.voice_ramp_mask = static_cast<std::uint16_t>(sc.voice_ramp_mask | (1u << s));
          e.voice->source_values[s] = out[0];
          rows[s][ramp_voice[j]] = out[0];
        }
      }
      if (lfo_count > 0) {
        lfo_step_each(lfo_states.data(), lfo_ins, lfo_dt.data(), lfo_values.data(), lfo_count);
        for (std::size_t j = 0; j < lfo_count; ++j) {
          group[lfo_voice[j]].voice->source_values[s] = lfo_values[j];
          rows[s][lfo_voice[j]] = lfo_values[j];
        }
      }
      // Every voice of the group made a used source's value.
      if (used) state.group_source_rows |= 1ULL << s;
    } else if (step.kind == PlanStep::Route) {
      const std::uint8_t r = step.index;
      const std::uint8_t scope = state.route_scope[r];
      if (scope == 0) continue;
      const PlanRoute& pr = plan.routes[r];
      // The marked order carries each route's choice: no read of its destination for it.
      if (short_order ? state.route_lanes[r] : route_in_lanes(plan, r)) {
        // The voices that take it (every voice of the group, or for the newest voice's routes those
        // that are the newest), their amounts (one read for all unless a per-voice route moves it),
        // then their transfers side by side.
        const std::uint8_t* voices = scope == 2 ? newest_voices.data() : kGroupVoices.data();
        const std::size_t m = scope == 2 ? newest_count : std::min(n, kEvalVoices);
        if (m == 0) continue;
        const bool one_amount = !sh.amount_per_voice[r];
        if (one_amount) {
          lane_amount[0] = shared_amount(state, pr, r, chain(voices[0]));
        } else {
          for (std::size_t j = 0; j < m; ++j) lane_amount[j] = voice_amount(pr, chain(voices[j]));
        }
        route_evaluate_lanes(state, plan, r, scope == 2 ? newest_lanes : all_lanes, lane_amount.data(), one_amount,
                             scope == 2);
        continue;
      }
      const bool ramp = plan.destinations[pr.destination].ramp;
      for (std::size_t k = 0; k < n; ++k) {
        EvalVoice& e = group[k];
        take[k] = !(scope == 2 && (e.not_newest || pr.src_is_unison));
        if (!take[k]) continue;
        state.scratch = &scratches[k];
        RouteInputs& in = *new (ins + k) RouteInputs(route_inputs(state, pr, e.voice->source_values.data(), ramp));
        in.amount = sh.amount_per_voice[r] ? voice_amount(pr, chain(k)) : shared_amount(state, pr, r, chain(k));
        if (pr.src_is_unison) route_unison_span(state, plan, r, in);
      }
      if (!pr.src_is_unison) route_evaluate_voices(state, plan, r, group, ins, take.data(), n, scope == 2);
    } else {
      const std::uint16_t d = step.index;
      if (!state.dest_per_voice[d]) continue;
      const PlanDestination& pd = plan.destinations[d];
      // A control no route of the group's voices wrote leaves every output as it is (as
      // destination_apply_voices would): neither its base nor the call is needed.
      if (pd.kind == 0 && !state.lane_sums[scratches[0].sums_at].written[d].any_of(group_voices)) continue;
      float base = 0.0f;
      if (pd.kind == 0) {
        // The host's values are the same for every voice of the cell (a group shares its inputs).
        if (sh.base_stamp[d] != sh.stamp) {
          const ValueChain host{group[0].input.modulated, {}, {}, group[0].input.base};
          sh.bases[d] = chain_value(host, pd.control);
          sh.base_stamp[d] = sh.stamp;
        }
        base = sh.bases[d];
      }
      destination_apply_voices(state, plan, d, group, outputs, n, base);
      // The step's log values, every voice's, side by side: before any later step reads them.
      mod_release_held_powers(state);
    }
  }
}

// The caller's input, field by field as a caller writes it: a wider read of fields just written one
// by one waits for those stores to land (a whole-record copy read it sixteen bytes at a time). The
// velocity's bits pass an empty asm (no instruction) so that its read stays apart from the note's: the
// compiler joined them into one eight-byte read, which waits where a caller wrote them one by one.
[[gnu::always_inline]] inline void take_input(ModVoiceInput& to, const ModVoiceInput& from) noexcept {
  to.base = std::span<const float>(from.base.data(), from.base.size());
  to.modulated = std::span<const float>(from.modulated.data(), from.modulated.size());
  std::uint32_t velocity = std::bit_cast<std::uint32_t>(from.velocity);
  asm("" : "+r"(velocity));
  to.velocity = std::bit_cast<float>(velocity);
  to.note = from.note;
  to.note_serial = from.note_serial;
  to.voice_index = from.voice_index;
  to.want_amp_ramp = from.want_amp_ramp;
}

}  // namespace

namespace detail {

void run_pending_voices(ModState& state) noexcept {
  const std::size_t n = state.pending_count;
  state.pending_count = 0;
  if (n == 0 || !state.plan) return;
  run_voices(state, *state.plan, state.pending.data(), n);
}

}  // namespace detail

void mod_eval_voice(ModState& state, std::uint64_t position, ModVoiceState& v, const ModVoiceInput& input,
                    ModOutput& output) noexcept {
  mod_output_clear(output);
  if (!state.plan) return;
  const ModPlan& plan = *state.plan;
  // A group shares its inputs' values (the shared reads come from them): a voice on others starts
  // a new group, as does a full one.
  if (state.pending_count > 0) {
    const ModVoiceInput& first = state.pending[0].input;
    if (state.pending_count == state.pending.size() || first.base.data() != input.base.data() ||
        first.base.size() != input.base.size() || first.modulated.data() != input.modulated.data() ||
        first.modulated.size() != input.modulated.size())
      run_pending_voices(state);
  }
  const std::size_t k = state.pending_count++;
  EvalVoice& e = state.pending[k];
  e.voice = &v;
  e.output = &output;
  take_input(e.input, input);
  start_voice(state, plan, position, e, state.scratches[1 + k]);
  if (!state.holding_voices) run_pending_voices(state);
}

void mod_voices_begin(ModState& state) noexcept {
  run_pending_voices(state);
  state.holding_voices = true;
}

void mod_voices_end(ModState& state) noexcept {
  run_pending_voices(state);
  state.holding_voices = false;
}

}  // namespace vesk::helvix
