/*
 * Runs up to three effect units in series in each of four racks, and moves units between places
 * with crossfades so that a change does not click. Each block's parameters give a target unit for
 * every position; each 16-frame chunk then starts the fades that are possible, runs the rack's
 * chain, and counts silence so that a quiet rack can stop running its units. Positions name a unit
 * by its index plus one, with 0 for none, and placed_ maps the other way. The racks share units_,
 * placed_ and one slot for a unit being swapped out. The caller must collect a retired unit before
 * the next swap is accepted.
 */
#include "helvix/fx/fx_racks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "helvix/dsp/level_math.h"
#include "helvix/fx/rack_slot.h"
#include "helvix/fx/unit_factory.h"

namespace vesk::helvix {

namespace {

// Marks a unit that holds no position in placed_. It can't be 0, which is the first position.
constexpr std::uint8_t kUnplaced = 255;
constexpr float kSilence = 0.00001f;
constexpr std::string_view kRackIds[kRacks] = {"fxa", "fxb", "fxx", "fxm"};
// The third rack is the Aux rack. Its output is added to the main signal, so without a unit it
// must give silence rather than pass its input on.
constexpr std::size_t kAuxRack = 2;

// A NaN fails both comparisons and so counts as sound, which keeps a rack awake.
bool silent(float l, float r) noexcept { return std::fabs(l) < kSilence && std::fabs(r) < kSilence; }

// Silent samples at the end of [0, n).
std::uint32_t trailing_silent(const float* l, const float* r, std::size_t n) noexcept {
  std::uint32_t count = 0;
  while (count < n && silent(l[n - 1 - count], r[n - 1 - count])) ++count;
  return count;
}

// The silence counters must stick at the top. A wrapped counter would fall below kSleepThreshold,
// and a long silence would look like a short one.
std::uint32_t saturating_add(std::uint32_t a, std::size_t b) noexcept {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > 4294967295ULL ? 4294967295U : static_cast<std::uint32_t>(sum);
}

// A position's and a rack's states, as free functions: the chunk's checks call them for every 16
// frames, and the members (built as position-independent code, which keeps them out of line) cost a
// call each.
using Positions = std::array<RackPosition, kPositions>;
// A unit fading out still counts, so its rack keeps running until the fade is over.
bool holds_unit(const RackPosition& pos) noexcept { return pos.current != 0 || pos.outgoing != 0; }
bool rack_in_use(const Positions& positions, std::size_t rack) noexcept {
  return holds_unit(positions[rack * 3]) || holds_unit(positions[rack * 3 + 1]) || holds_unit(positions[rack * 3 + 2]);
}
bool rack_in_fade(const Positions& positions, std::size_t rack) noexcept {
  for (std::size_t s = 0; s < 3; ++s) {
    if (positions[rack * 3 + s].fade_left > 0) return true;
  }
  return false;
}

// A unit over n frames in place; all_done falls when its tail still sounds. Free for the same reason.
void run_in(FxUnit& unit, const BlockValues& values, const UnitContext& ctx, float* left, float* right, std::size_t n,
            bool& all_done) noexcept {
  unit.process(values, ctx, std::span<float>(left, n), std::span<float>(right, n));
  if (!unit.tail_done()) all_done = false;
}

// A parameter the source doesn't have gives a reference with the fallback as its value; one it has
// brings its own default.
ParamRef row_ref(const ParamSource& params, const std::string& key, float fallback) {
  const ParamIndex found = params.index_of(key);
  if (!found) return ParamRef{0, 0, fallback};
  return ParamRef{1, found.index, params.default_value(found.index)};
}

}  // namespace

RackRows fx_rack_rows(const ParamSource& params) {
  RackRows rows;
  for (std::size_t r = 0; r < kRacks; ++r) {
    const std::string id(kRackIds[r]);
    // Racks and units are on unless a parameter says otherwise, and slots are empty. The keys read
    // like "fxa.slot1", with slots counted from 1.
    rows.rack_on[r] = row_ref(params, id + ".on", 1.0f);
    for (std::size_t s = 0; s < 3; ++s) rows.slot_choice[r * 3 + s] = row_ref(params, id + ".slot" + std::to_string(s + 1), 0.0f);
  }
  rows.ret = row_ref(params, "fxx.ret", 0.0f);
  for (std::size_t u = 0; u < kRackUnits; ++u) rows.unit_on[u] = row_ref(params, std::string(kRackUnitIds[u]) + ".on", 1.0f);
  rows.quality = params.index_of("out.quality");
  return rows;
}

FxRacks::FxRacks(const ParamSource& params, std::shared_ptr<const ImpulseResponse> impulse, float sample_rate,
                 bool units)
    : sample_rate_(sample_rate > 1000.0f ? sample_rate : 48000.0f),
      fade_len_(std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(static_cast<double>(sample_rate_) * 0.01)), 2)) {
  // With units false every entry stays null, and targets_for then leaves every position empty.
  for (std::size_t u = 0; units && u < kRackUnits; ++u) units_[u] = fx_unit_new(u, params, impulse, sample_rate_);
  smoother_set_time(ret_gain_, 0.003f, sample_rate_);
  rows_ = fx_rack_rows(params);
  placed_.fill(kUnplaced);
}

void FxRacks::restart() noexcept {
  // Every unit that ran since it was built or swapped in: one that faded out of a place towards
  // another it has not taken yet holds no place now, yet still holds its sound.
  for (std::size_t u = 0; u < kRackUnits; ++u) {
    if (ran_[u]) units_[u]->reset();
  }
  ran_.fill(false);
  positions_ = {};
  silence_ = {};
  target_ = {};
  placed_.fill(kUnplaced);
  ret_gain_.value = ret_gain_.target = 1.0;
  ret_started_ = false;
  // The next chunk then calls refresh_order, which seats the units at their targets without a
  // fade.
  order_valid_ = false;
}

void FxRacks::compute_target(const BlockValues& values) noexcept { targets_for(values, target_); }

void FxRacks::targets_for(const BlockValues& values, std::array<std::uint8_t, kPositions>& target) const noexcept {
  std::array<bool, kRackUnits> claimed{};
  for (std::size_t r = 0; r < kRacks; ++r) {
    const bool on = param_ref_read(rows_.rack_on[r], values) >= 0.5f;
    for (std::size_t s = 0; s < 3; ++s) {
      const std::size_t p = r * 3 + s;
      const int v = rack_slot_unit(param_ref_read(rows_.slot_choice[p], values));
      target[p] = 0;
      if (v == 0) continue;
      const auto slot = static_cast<std::size_t>(v - 1);
      if (!on) {
        // A rack that is off still claims its units. Otherwise switching it off would make a unit
        // jump to a later rack that names it too.
        claimed[slot] = true;
        continue;
      }
      if (claimed[slot]) continue;
      claimed[slot] = true;
      // Claimed before this test, so a unit that is off leaves its position empty and isn't handed
      // to a later one.
      if (units_[slot] && param_ref_read(rows_.unit_on[slot], values) >= 0.5f) target[p] = static_cast<std::uint8_t>(v);
    }
  }
}

// Seats every target at once, with no fades. targets_for gives a unit to one position at most, so
// placed_ needs just one entry per unit.
void FxRacks::refresh_order(const BlockValues& values) noexcept {
  compute_target(values);
  placed_.fill(kUnplaced);
  for (std::size_t p = 0; p < kPositions; ++p) {
    positions_[p] = RackPosition{0, target_[p], 0};
    if (target_[p] != 0) placed_[target_[p] - 1] = static_cast<std::uint8_t>(p);
  }
  order_valid_ = true;
}

bool FxRacks::rack_has_units(std::size_t rack) const noexcept { return rack_in_use(positions_, rack); }

bool FxRacks::rack_fading(std::size_t rack) const noexcept { return rack_in_fade(positions_, rack); }

// Called with a unit pending and none retired.
void FxRacks::settle_pending() noexcept {
  bool involved_fading = false;
  const auto unit_ref = static_cast<std::uint8_t>(pending_slot_ + 1);
  for (const RackPosition& pos : positions_) {
    if (pos.fade_left > 0 && (pos.current == unit_ref || pos.outgoing == unit_ref)) involved_fading = true;
  }
  // The old unit is retired when its crossfade is over, when the slot has no position, or when its
  // position is fading, as that path runs only the units in units_. It is moved to retired_ and
  // not destroyed here, so the audio call doesn't free it.
  if (pending_left_ == 0 || placed_[pending_slot_] == kUnplaced || involved_fading) retired_ = std::move(pending_);
}

// Starts the fades that can start now. A position in mid-fade is left alone and looked at again in
// a later chunk, as process_chunk calls this for as long as current and target differ.
void FxRacks::apply_target(std::size_t rack) noexcept {
  for (std::size_t s = 0; s < 3; ++s) {
    const std::size_t p = rack * 3 + s;
    RackPosition& pos = positions_[p];
    const std::uint8_t t = target_[p];
    if (pos.fade_left > 0 || pos.current == t) continue;
    const auto start_fade = [&](std::uint8_t to) {
      // Order matters: outgoing must take the old unit before current is overwritten.
      pos.fade_left = fade_len_;
      pos.outgoing = pos.current;
      pos.current = to;
    };
    if (t == 0) {
      start_fade(0);
    } else if (placed_[t - 1] == kUnplaced || placed_[t - 1] == p) {
      placed_[t - 1] = static_cast<std::uint8_t>(p);
      start_fade(t);
    } else if (pos.current != 0) {
      start_fade(0);
    }
  }
}

void FxRacks::run_unit(std::uint8_t ref, const BlockValues& values, const UnitContext& ctx, float* left, float* right,
                       std::size_t n, bool& all_done) noexcept {
  // Lets restart find units that have run but hold no position any more.
  ran_[ref - 1] = true;
  run_in(*units_[ref - 1], values, ctx, left, right, n, all_done);
}

// Handles a chunk in up to two parts: the frames still in a fade, then the rest with the current
// unit alone. If a swapped-out unit is pending for this position, the second part blends it with
// its replacement.
void FxRacks::process_position(std::size_t p, bool zero_if_empty, const BlockValues& values, const UnitContext& ctx,
                                float* left, float* right, std::size_t n, bool& all_done) noexcept {
  RackPosition& pos = positions_[p];
  const double F = fade_len_;
  std::size_t done = 0;
  if (pos.fade_left > 0) {
    const std::uint32_t L = pos.fade_left;
    // A fade can end inside a chunk. At 44100 Hz it lasts 441 frames, or 27 full chunks and 9
    // frames, which leaves 7 frames for the second part.
    const std::size_t k = std::min<std::size_t>(n, L);
    // Both sides of the fade need the same input, so the outgoing side works on a copy and the
    // current side in place.
    std::array<float, kRackChunk> old_l{};
    std::array<float, kRackChunk> old_r{};
    std::copy_n(left, k, old_l.begin());
    std::copy_n(right, k, old_r.begin());
    if (pos.outgoing != 0) {
      run_unit(pos.outgoing, values, ctx, old_l.data(), old_r.data(), k, all_done);
    } else if (zero_if_empty) {
      std::fill_n(old_l.begin(), k, 0.0f);
      std::fill_n(old_r.begin(), k, 0.0f);
    }
    if (pos.current != 0) {
      run_unit(pos.current, values, ctx, left, right, k, all_done);
    } else if (zero_if_empty) {
      std::fill_n(left, k, 0.0f);
      std::fill_n(right, k, 0.0f);
    }
    for (std::size_t i = 0; i < k; ++i) {
      // Continues across chunks from fade_left and ends at exactly 1. With F at 480, the first
      // frame gets 1/480; the last chunk, with L at 16, ends on (480 - 16 + 1 + 15) / 480 = 1.
      const auto w = static_cast<float>((F - L + 1 + static_cast<double>(i)) / F);
      left[i] = left[i] * w + old_l[i] * (1.0f - w);
      right[i] = right[i] * w + old_r[i] * (1.0f - w);
    }
    pos.fade_left -= static_cast<std::uint32_t>(k);
    if (pos.fade_left == 0) {
      const std::uint8_t gone = pos.outgoing;
      pos.outgoing = 0;
      if (gone != 0) {
        // Frees the unit, so a position waiting for it can take it in apply_target.
        if (placed_[gone - 1] == p) placed_[gone - 1] = kUnplaced;
        // A unit that some position still wants keeps its state and carries its sound to the new
        // place; any other is reset.
        if (std::find(target_.begin(), target_.end(), gone) == target_.end()) units_[gone - 1]->reset();
      }
    }
    if (pos.current == 0 || k == n) return;
    done = k;
  }
  const std::size_t m = n - done;
  float* l = left + done;
  float* r = right + done;
  if (pos.current == 0) return;
  if (pending_ && pending_slot_ + 1 == pos.current && pending_left_ > 0) {
    const std::uint32_t C = pending_left_;
    std::array<float, kRackChunk> old_l{};
    std::array<float, kRackChunk> old_r{};
    std::copy_n(l, m, old_l.begin());
    std::copy_n(r, m, old_r.begin());
    // Goes through run_in because ran_ keeps track of the units in units_, and the outgoing one is
    // no longer there.
    run_in(*pending_, values, ctx, old_l.data(), old_r.data(), m, all_done);
    run_unit(pos.current, values, ctx, l, r, m, all_done);
    for (std::size_t i = 0; i < m; ++i) {
      // Limited to 1 because the chunk can outlast the crossfade: with C at 4, the frames after
      // the fourth would go above 1.
      const auto w = static_cast<float>(std::min((F - C + 1 + static_cast<double>(i)) / F, 1.0));
      l[i] = l[i] * w + old_l[i] * (1.0f - w);
      r[i] = r[i] * w + old_r[i] * (1.0f - w);
    }
    // At 0 the next settle_pending retires the old unit.
    pending_left_ = C > m ? C - static_cast<std::uint32_t>(m) : 0;
    // Keeps the rack from falling asleep in the middle of the swap.
    all_done = false;
    return;
  }
  run_unit(pos.current, values, ctx, l, r, m, all_done);
}

// Runs the rack's three positions in series on the same buffers. Returns true only when the tails
// of all units that ran are done and no position is fading.
bool FxRacks::chain(std::size_t rack, const BlockValues& values, const UnitContext& ctx, float* left, float* right,
                    std::size_t n) noexcept {
  bool all_done = true;
  const bool aux = rack == kAuxRack;
  // Noted before any position runs, since a fade that ends on the way changes what the positions
  // hold.
  std::array<bool, 3> busy{};
  for (std::size_t s = 0; s < 3; ++s) busy[s] = holds_unit(positions_[rack * 3 + s]);
  for (std::size_t s = 0; s < 3; ++s) {
    // A position with no unit and nothing fading passes its input through.
    const RackPosition& pos = positions_[rack * 3 + s];
    if (pos.fade_left == 0 && pos.current == 0) continue;
    const bool zero_if_empty = aux && !busy[(s + 1) % 3] && !busy[(s + 2) % 3];
    process_position(rack * 3 + s, zero_if_empty, values, ctx, left, right, n, all_done);
  }
  // Asked again after the run, as the last unit may just have faded out.
  if (aux && !rack_in_use(positions_, rack)) {
    std::fill_n(left, n, 0.0f);
    std::fill_n(right, n, 0.0f);
  }
  return all_done && !rack_in_fade(positions_, rack);
}

// Settles a pending swap, decides whether the rack sleeps, wakes or needs its units reset, then
// runs the chain and updates the silence counters. Frames before p have been dealt with by the
// time the final chain call runs.
void FxRacks::process_chunk(std::size_t rack, const BlockValues& values, const UnitContext& ctx, float* left,
                            float* right, std::size_t n) noexcept {
  const bool aux = rack == kAuxRack;
  const auto zero = [&](std::size_t from, std::size_t to) {
    if (!aux) return;
    std::fill(left + from, left + to, 0.0f);
    std::fill(right + from, right + to, 0.0f);
  };
  if (!order_valid_) refresh_order(values);
  if (pending_ && !retired_) settle_pending();
  bool changing = rack_in_fade(positions_, rack);
  // A position that differs from its target counts as changing even before its fade starts, for
  // instance while it waits for a unit.
  for (std::size_t s = 0; s < 3; ++s) changing = changing || positions_[rack * 3 + s].current != target_[rack * 3 + s];
  if (!rack_in_use(positions_, rack) && !changing) {
    zero(0, n);
    return;
  }
  RackSilence& quiet = silence_[rack];
  const std::uint32_t trailing_in = trailing_silent(left, right, n);
  const bool whole_silent = trailing_in == n;
  // Kept from before the update, because the checks below need the silence that came before this
  // chunk.
  const std::uint32_t prev = quiet.input_silent;
  quiet.input_silent = whole_silent ? saturating_add(prev, n) : trailing_in;

  const bool was_asleep = quiet.asleep;
  // Asleep, the units aren't run and only the counters move. Any sound or change wakes the rack
  // within the same chunk.
  if (quiet.asleep) {
    if (changing || !whole_silent) {
      quiet.asleep = false;
      quiet.tail_silent = 0;
    } else {
      quiet.tail_silent = saturating_add(quiet.tail_silent, n);
      quiet.output_silent = saturating_add(quiet.output_silent, n);
      zero(0, n);
      return;
    }
  }

  // p is the first frame left for the final chain call. check asks whether the units should be
  // reset before that frame.
  std::size_t p = 0;
  bool check = false;
  std::uint32_t in_count = 0;
  std::uint32_t out_count = 0;
  if (changing) {
    check = true;
    in_count = prev;
    out_count = quiet.output_silent;
  } else if (saturating_add(prev, n) >= kSleepThreshold || was_asleep) {
    std::size_t f = 0;
    while (f < n && silent(left[f], right[f])) ++f;
    if (f == n) {
      p = 0;
    } else if (f == 0) {
      check = true;
      in_count = prev;
      out_count = quiet.output_silent;
    } else {
      if (!was_asleep) {
        // Runs the silent start of the chunk on its own, so the units are reset exactly at the
        // frame where the sound begins.
        chain(rack, values, ctx, left, right, f);
      } else {
        zero(0, f);
      }
      p = f;
      check = true;
      in_count = saturating_add(prev, f);
      // Continues the output count through the frames just run: added if all of them are silent,
      // otherwise only the silent end counts.
      const std::uint32_t t = trailing_silent(left, right, f);
      out_count = t == f ? saturating_add(quiet.output_silent, f) : t;
    }
  }
  // After a long silence in and out, with all tails done, the units are reset so that the new
  // sound or change doesn't meet old state. A running fade or swap rules this out, as a reset
  // would cut into it.
  if (check && in_count >= kSleepThreshold && out_count >= kSleepThreshold && !(pending_ && pending_left_ > 0) &&
      !rack_in_fade(positions_, rack)) {
    bool tails_done = true;
    for (std::size_t s = 0; s < 3; ++s) {
      const RackPosition& pos = positions_[rack * 3 + s];
      if (pos.current != 0 && !units_[pos.current - 1]->tail_done()) tails_done = false;
      if (pos.outgoing != 0 && !units_[pos.outgoing - 1]->tail_done()) tails_done = false;
    }
    if (tails_done) {
      for (std::size_t s = 0; s < 3; ++s) {
        const RackPosition& pos = positions_[rack * 3 + s];
        if (pos.current != 0) units_[pos.current - 1]->reset();
        if (pos.outgoing != 0) units_[pos.outgoing - 1]->reset();
      }
    }
  }
  // A rack that is not changing has every position at its target with nothing fading, which the
  // steps before this one leave as they were: applying the target would move nothing.
  if (changing) apply_target(rack);
  const bool all_done = chain(rack, values, ctx, left + p, right + p, n - p);

  // Covers the whole chunk, including the part run separately before p.
  const std::uint32_t t2 = trailing_silent(left, right, n);
  if (t2 == n) {
    quiet.tail_silent = saturating_add(quiet.tail_silent, n);
    quiet.output_silent = saturating_add(quiet.output_silent, n);
  } else {
    quiet.tail_silent = t2;
    quiet.output_silent = t2;
  }
  if (!all_done) {
    // tail_silent counts only silence during which all units reported their tails done, while
    // output_silent counts any silent output. Falling asleep needs the first one.
    quiet.tail_silent = 0;
  } else if (quiet.tail_silent >= kSleepThreshold && quiet.input_silent >= kSleepThreshold) {
    quiet.asleep = true;
  }
}

void FxRacks::process(std::uint8_t rack, const BlockValues& values, const UnitContext& ctx, std::span<float> left,
                      std::span<float> right) noexcept {
  if (rack >= kRacks) return;
  const std::size_t n = std::min(left.size(), right.size());
  // The targets depend on the block's values alone: worked out once, not per 16-frame chunk.
  compute_target(values);
  for (std::size_t s = 0; s < n; s += kRackChunk) {
    process_chunk(rack, values, ctx, left.data() + s, right.data() + s, std::min(kRackChunk, n - s));
  }
}

void FxRacks::process_aux(const BlockValues& values, const UnitContext& ctx, std::span<float> aux_left,
                          std::span<float> aux_right, std::span<float> main_left, std::span<float> main_right) noexcept {
  const std::size_t n = std::min({aux_left.size(), aux_right.size(), main_left.size(), main_right.size()});
  process(static_cast<std::uint8_t>(kAuxRack), values, ctx, aux_left.first(n), aux_right.first(n));
  const double g = db_to_gain(param_ref_read(rows_.ret, values));
  // The first block takes its return level at once; later changes glide.
  if (!ret_started_) {
    ret_gain_.value = g;
    ret_gain_.target = g;
    ret_started_ = true;
  }
  ret_gain_.target = g;
  // At rest the gain is constant, so the loop needs no smoother step per frame.
  if (linear_smoother_resting(ret_gain_)) {
    const auto v = static_cast<float>(ret_gain_.value);
    for (std::size_t i = 0; i < n; ++i) {
      main_left[i] += aux_left[i] * v;
      main_right[i] += aux_right[i] * v;
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<float>(linear_smoother_step(ret_gain_));
    main_left[i] += aux_left[i] * v;
    main_right[i] += aux_right[i] * v;
  }
}

std::unique_ptr<FxUnit> FxRacks::swap_unit(std::size_t slot, std::unique_ptr<FxUnit> unit) noexcept {
  // Hands the new unit back if the slot is out of range, a swap is still running, or a retired
  // unit hasn't been collected. A null result means the unit was taken.
  if (slot >= kRackUnits || pending_ || retired_) return unit;
  std::unique_ptr<FxUnit> old = std::move(units_[slot]);
  units_[slot] = std::move(unit);
  // The new unit hasn't run yet, so restart need not reset it.
  ran_[slot] = false;
  // A unit that holds no position isn't heard and retires at once. One in a position stays as
  // pending_ to be crossfaded with its replacement over fade_len_ frames.
  if (placed_[slot] == kUnplaced) {
    retired_ = std::move(old);
  } else {
    pending_ = std::move(old);
    pending_left_ = fade_len_;
    pending_slot_ = static_cast<std::uint8_t>(slot);
  }
  return nullptr;
}

// Empties retired_, which lets swap_unit accept another unit. Gives null when there is nothing to
// collect.
std::unique_ptr<FxUnit> FxRacks::take_retired() noexcept { return std::move(retired_); }

// Tells whether the racks in the mask, bit r for rack r, would do nothing but count on silent
// input. Changes no state, so the caller can then use pass_silence in place of processing.
bool FxRacks::sleeps_through_silence(std::uint8_t racks, const BlockValues& values) const noexcept {
  // What process_chunk would find on silent input: the order made, no unit waiting to swap in (its
  // settling could retire one), and each rack empty or asleep with nothing fading or about to move.
  if (!order_valid_ || pending_) return false;
  std::array<std::uint8_t, kPositions> target{};
  targets_for(values, target);
  for (std::size_t r = 0; r < kRacks; ++r) {
    if (!(racks >> r & 1u)) continue;
    if (rack_fading(r)) return false;
    for (std::size_t s = 0; s < 3; ++s)
      if (positions_[r * 3 + s].current != target[r * 3 + s]) return false;
    if (rack_has_units(r) && !silence_[r].asleep) return false;
  }
  if (racks >> kAuxRack & 1u) {
    // The return adds the Aux rack's silence at its level: a level at rest and finite adds nothing.
    Smoother ret = ret_gain_;
    // Tried on a copy with the target process_aux would set. An infinite gain is refused as well,
    // since zero times infinity is NaN.
    ret.target = db_to_gain(param_ref_read(rows_.ret, values));
    if (!ret_started_ || !linear_smoother_resting(ret) || !std::isfinite(ret.value)) return false;
  }
  return true;
}

// Meant for blocks where sleeps_through_silence returned true. It leaves the counters, targets and
// return level as processing n silent frames would.
void FxRacks::pass_silence(std::uint8_t racks, const BlockValues& values, std::size_t n) noexcept {
  compute_target(values);
  for (std::size_t r = 0; r < kRacks; ++r) {
    if (!(racks >> r & 1u) || !rack_has_units(r)) continue;
    // A sleeping rack counts the silence it takes (process_chunk adds chunk by chunk; saturating sums
    // of the chunks and of their total are the same).
    RackSilence& quiet = silence_[r];
    quiet.input_silent = saturating_add(quiet.input_silent, n);
    quiet.tail_silent = saturating_add(quiet.tail_silent, n);
    quiet.output_silent = saturating_add(quiet.output_silent, n);
  }
  if (racks >> kAuxRack & 1u) ret_gain_.target = db_to_gain(param_ref_read(rows_.ret, values));
}

}  // namespace vesk::helvix
