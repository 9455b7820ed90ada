// Random walks through the pattern player: random stored patterns, settings, keys, overrides and
// host transport, run block by block through the real player and through a plain reference player
// kept here, compared after every block (events, modulation value, dropped count, queue, latch and
// clock). VESK_PATTERN_WALK_SEEDS asks for a longer run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

#include "base/splitmix.h"
#include "eval_fixture.h"
#include "helvix/dsp/series_math.h"
#include "helvix/params/param_table.h"
#include "helvix/play/pattern_player.h"
#include "seeded_rng.h"

namespace vesk::helvix {
namespace {
namespace pattern_walk {

constexpr std::uint64_t kOrderSalt = 0x188a72fe17dea10full;
constexpr std::uint64_t kChanceSalt = 0xea3fbd30e9718e12ull;
constexpr std::uint8_t kPriority[12] = {4, 3, 5, 2, 2, 2, 0, 1, 5, 2, 3, 3};
constexpr float kVelocityFactor = 0.007874016f;

double draw(std::uint32_t seed, std::uint64_t salt, std::uint64_t key) {
  std::uint64_t z = splitmix64(static_cast<std::uint64_t>(seed) ^ kSplitMixGamma);
  z = splitmix64(z ^ salt);
  z = splitmix64(z ^ key);
  z = splitmix64(z + kSplitMixGamma);
  return static_cast<double>(z >> 40) / 16777216.0;
}
// Mathematical modulo: always 0..m-1.
std::int64_t wrap(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return (a - wrap(a, b)) / b;
}
double round_half_away(double v) { return std::round(v); }
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

float snap(std::uint32_t mask, float pitch) {
  if (std::isnan(pitch)) pitch = 0.0f;
  pitch = clampf(pitch, -1000.0f, 1000.0f);
  if ((mask & 0x1000000u) == 0) {
    const float f = std::floor(pitch), c = std::ceil(pitch);
    return c - pitch < pitch - f ? c : f;
  }
  const int root = static_cast<int>((mask >> 16) & 15u);
  auto in = [&](long long d) { return ((mask >> wrap(d - root, 12)) & 1u) != 0; };
  long long d = static_cast<long long>(std::floor(pitch));
  for (int i = 0; i < 12 && !in(d); ++i) --d;
  long long u = static_cast<long long>(std::ceil(pitch));
  for (int i = 0; i < 12 && !in(u); ++i) ++u;
  const float fd = static_cast<float>(d), fu = static_cast<float>(u);
  return fu - pitch < pitch - fd ? fu : fd;
}

PatternSlot sanitized(PatternSlot s) {
  for (auto& l : s.lengths) l = static_cast<std::uint8_t>(std::clamp<int>(l, 1, 32));
  for (std::size_t i = 0; i < kPatternSteps; ++i) {
    s.gate[i] = static_cast<std::uint8_t>(std::min<int>(s.gate[i], 3));
    s.chance[i] = std::isnan(s.chance[i]) ? 1.0f : clampf(s.chance[i], 0.0f, 1.0f);
    s.pitch[i] = std::isnan(s.pitch[i]) ? 0.0f : clampf(s.pitch[i], -12.0f, 12.0f);
    s.octave[i] = static_cast<std::int8_t>(std::clamp<int>(s.octave[i], -2, 2));
    s.vel[i] = static_cast<std::uint8_t>(std::min<int>(s.vel[i], 127));
    s.dur[i] = std::isnan(s.dur[i]) ? 0.5f : clampf(s.dur[i], 0.05f, 4.0f);
    s.ratchet[i] = static_cast<std::uint8_t>(std::clamp<int>(s.ratchet[i], 1, 4));
    s.mod[i] = std::isnan(s.mod[i]) ? 0.0f : clampf(s.mod[i], -1.0f, 1.0f);
  }
  for (auto& d : s.dice) d = std::isnan(d) ? 0.5f : clampf(d, 0.0f, 1.0f);
  return s;
}

struct Entry {
  PatternNoteEvent event;
  std::uint64_t time = 0, second = 0;
  std::uint32_t sequence = 0;
  std::uint8_t priority = 0;
};

// What the walks reached, so a walk that stopped reaching a behaviour is noticed.
struct Reached {
  long notes = 0, ties = 0, slides = 0, ratchets = 0, chords = 0, strums = 0, flushed = 0, dropped = 0;
  long synced = 0, switches = 0, lane_overrides = 0, snapped = 0, sequence = 0, held = 0;
};

// The reference player: the same state the player is described with, kept in plain containers.
struct Model {
  std::uint8_t layer = 0;
  std::uint32_t seed = 0;
  std::array<PatternSlot, kPatternSlots> slots{};
  PatternParams params;
  std::uint32_t scale = kNoScale;
  bool second_latch = false;
  std::uint8_t last_requested = 0;
  bool slot_override = false;
  std::uint8_t override_slot = 0;
  bool pending = false;
  std::uint8_t pending_slot = 0;
  double pending_time = 0.0;
  std::uint8_t override_lane = 0;
  std::uint8_t override_state = 2;
  std::array<float, kPatternSteps> override_values{};
  std::vector<std::uint8_t> prev_input, latched;
  bool prev_switch = false, restart = false;
  std::vector<std::uint8_t> sorted_notes, sorted_bases, played_notes, played_bases;
  std::uint8_t built_octaves = 0;
  std::array<std::uint8_t, 128> velocities{};
  double free_position = 0.0;
  bool running = false, was_on = false, had_notes = false, flush_request = false;
  float mod = 0.0f;
  std::uint32_t counter = 0, dropped = 0, sequence = 0;
  std::vector<Entry> queue;
  // Of the call in progress.
  std::vector<PatternEvent> out;
  std::uint64_t block_start = 0;
  Reached* reached = nullptr;

  Model(std::uint8_t l, std::uint32_t s) : layer(l), seed(s) {
    PatternSlot d{};
    d.lengths.fill(16);
    d.gate.fill(1);
    d.chance.fill(1.0f);
    d.dur.fill(0.5f);
    d.ratchet.fill(1);
    d.dice.fill(0.5f);
    slots.fill(d);
    velocities.fill(100);
  }

  void load(const std::array<PatternSlot, kPatternSlots>& raw) {
    for (std::size_t i = 0; i < kPatternSlots; ++i) slots[i] = sanitized(raw[i]);
    override_state = 2;
    slot_override = false;
    pending = false;
  }
  void set_params(PatternParams p) {
    p.octaves = p.octaves == 0 ? 1 : std::min<std::uint8_t>(p.octaves, 4);
    p.slot = std::min<std::uint8_t>(p.slot, 7);
    if (p.slot != last_requested) {
      slot_override = false;
      pending = false;
      last_requested = p.slot;
    }
    p.swing = std::isnan(p.swing) ? 0.5f : clampf(p.swing, 0.5f, 0.75f);
    p.strum = std::isnan(p.strum) ? 0.0f : clampf(p.strum, 0.0f, 0.1f);
    p.rate = std::min<std::uint8_t>(p.rate, kPatternMaxRate);
    params = p;
  }

  const PatternSlot& slot() const { return slots[slot_override ? override_slot : params.slot]; }
  float lane(std::uint8_t l, std::int64_t j) const {
    const PatternSlot& s = slot();
    const std::size_t i = static_cast<std::size_t>(wrap(j, s.lengths[l]));
    if (override_state != 2 && override_lane == l && std::isfinite(override_values[i])) {
      ++reached->lane_overrides;
      return override_values[i];
    }
    switch (l) {
      case kLaneGate: return s.gate[i];
      case kLaneChance: return s.chance[i];
      case kLanePitch: return s.pitch[i];
      case kLaneOctave: return s.octave[i];
      case kLaneVel: return s.vel[i];
      case kLaneDur: return s.dur[i];
      case kLaneRatchet: return s.ratchet[i];
      default: return s.mod[i];
    }
  }
  int gate(std::int64_t j) const {
    return static_cast<int>(std::clamp(static_cast<double>(std::floor(lane(kLaneGate, j) + 0.5f)), 0.0, 3.0));
  }
  bool chance(std::int64_t j) const {
    const float c = lane(kLaneChance, j);
    if (c >= 1.0f) return true;
    if (c <= 0.0f) return false;
    const std::uint64_t key = static_cast<std::uint32_t>(j) + (static_cast<std::uint64_t>(layer * 8 + 1) << 32);
    return draw(seed, kChanceSalt, key) < c;
  }
  std::size_t order_index(std::int64_t j, std::size_t count) const {
    if (count < 2) return 0;
    const auto n = static_cast<std::int64_t>(count);
    const std::int64_t r = wrap(j, n);
    const std::uint8_t order = std::min<std::uint8_t>(params.order, 8);
    auto updown = [&] {
      const std::int64_t p = wrap(j, 2 * n - 2);
      return p < n ? p : 2 * n - 2 - p;
    };
    switch (order) {
      case 0: case 4: return static_cast<std::size_t>(r);
      case 1: return static_cast<std::size_t>(n - 1 - r);
      case 2: return static_cast<std::size_t>(updown());
      case 3: return static_cast<std::size_t>(n - 1 - updown());
      case 5: {
        const std::uint64_t key = static_cast<std::uint32_t>(j) + (static_cast<std::uint64_t>(layer) << 32);
        // The draw, a multiple of 2^-24, times the count in single precision: the product can round up
        // to the count itself, which the "at most count - 1" takes back.
        const float u = static_cast<float>(draw(seed, kOrderSalt, key));
        const auto i = static_cast<std::int64_t>(std::floor(u * static_cast<float>(n)));
        return static_cast<std::size_t>(std::min(i, n - 1));
      }
      case 6: return static_cast<std::size_t>(r % 2 == 0 ? r / 2 : n - 1 - (r - 1) / 2);
      case 7: {
        const std::int64_t f = n - 1 - r;
        return static_cast<std::size_t>(f % 2 == 0 ? f / 2 : n - 1 - (f - 1) / 2);
      }
      default: return 0;
    }
  }
  PatternStepNote step_note(std::uint8_t note, std::uint8_t base, std::int64_t j) const {
    const float p = lane(kLanePitch, j);
    double pitch = note + static_cast<double>(p);
    if (p != 0.0f && (scale & 0x1000000u) != 0) {
      pitch = snap(scale, static_cast<float>(pitch));
      ++reached->snapped;
    }
    const double o = std::clamp(static_cast<double>(std::floor(lane(kLaneOctave, j) + 0.5f)), -2.0, 2.0);
    pitch += 12.0 * o;
    const double t = std::floor(pitch + 0.5);
    if (t < 0) return {0, 0.0f, base};
    if (t > 127) return {127, 0.0f, base};
    return {static_cast<std::uint8_t>(t), static_cast<float>(pitch - t), base};
  }

  void push(std::uint64_t time, std::uint64_t second, const PatternNoteEvent& e) {
    Entry n{e, time, second, sequence++, kPriority[e.kind < 12 ? e.kind : 0]};
    auto after = [&](const Entry& q) {
      return std::tie(q.time, q.priority, q.sequence) <= std::tie(n.time, n.priority, n.sequence);
    };
    auto it = queue.begin();
    while (it != queue.end() && after(*it)) ++it;
    queue.insert(it, n);
  }
  void emit(const PatternNoteEvent& e, std::uint64_t offset) {
    if (out.size() >= kPatternOutputSize) {
      ++dropped;
      return;
    }
    PatternEvent pe;
    pe.event = e;
    pe.offset = static_cast<std::uint32_t>(offset);
    pe.layer_mask = static_cast<std::uint8_t>(1u << layer);
    out.push_back(pe);
  }
  void flush() {
    // Note offs that find the output full wait, due now, for the next drain.
    std::vector<Entry> held;
    for (Entry q : queue) {
      if (q.priority == 3 && q.second < block_start) {
        ++reached->flushed;
        if (out.size() < kPatternOutputSize) {
          emit(q.event, 0);
        } else {
          q.time = block_start;
          held.push_back(q);
        }
      }
    }
    queue = held;
    mod = 0.0f;
    running = false;
  }
  void apply_pending() {
    if (!pending) return;
    ++reached->switches;
    slot_override = true;
    override_slot = pending_slot;
    pending = false;
  }
  bool latch_update(const std::vector<std::uint8_t>& held, bool on) {
    std::vector<std::uint8_t> input(held.begin(), held.begin() + std::min<std::size_t>(held.size(), 32));
    const std::vector<std::uint8_t> before = latched;
    if (!on || !prev_switch) {
      latched = input;
    } else {
      bool first = true;
      for (std::uint8_t n : input) {
        if (std::find(prev_input.begin(), prev_input.end(), n) != prev_input.end()) continue;
        if (prev_input.empty() && first) {
          latched.assign(1, n);
          restart = true;
        } else if (std::find(latched.begin(), latched.end(), n) == latched.end() && latched.size() < 32) {
          latched.push_back(n);
        }
        first = false;
      }
    }
    if (before.empty() && !latched.empty()) restart = true;
    prev_input = input;
    prev_switch = on;
    return before != latched;
  }

  void play(std::int64_t j, const PatternGrid& grid, double now, double spb, double sr) {
    const int g = gate(j);
    if ((g != 1 && g != 3) || !chance(j)) return;
    std::vector<PatternStepNote> notes;
    if (params.mode != 0) {
      const std::uint8_t low = *std::min_element(latched.begin(), latched.end());
      notes.push_back(step_note(low, low, j));
    } else if (params.order >= 8) {
      std::vector<std::uint8_t> keys = latched;
      std::stable_sort(keys.begin(), keys.end());
      const int raise = 12 * static_cast<int>(wrap(j, params.octaves));
      for (std::uint8_t n : keys) {
        if (n + raise >= 128) continue;
        notes.push_back(step_note(static_cast<std::uint8_t>(n + raise), n, j));
      }
    } else {
      if (sorted_notes.empty()) return;
      const std::size_t i = order_index(j, sorted_notes.size());
      if (params.order == 4) notes.push_back(step_note(played_notes[i], played_bases[i], j));
      else notes.push_back(step_note(sorted_notes[i], sorted_bases[i], j));
    }
    const int ratchets =
        static_cast<int>(std::clamp(static_cast<double>(std::floor(lane(kLaneRatchet, j) + 0.5f)), 1.0, 4.0));
    const double duration = clampf(lane(kLaneDur, j), 0.05f, 4.0f);
    if (kPatternQueueSize - queue.size() < 2 * notes.size() * static_cast<std::size_t>(ratchets)) {
      ++dropped;
      ++reached->dropped;
      return;
    }
    const auto [start, length] = pattern_step_time_model(grid, j);
    bool tied = false;
    double tie_end = 0.0;
    std::int64_t next = j + 1;
    for (int k = 1; k <= 32; ++k) {
      if (gate(j + k) != 2 || !chance(j + k)) break;
      tied = true;
      const auto [ts, tl] = pattern_step_time_model(grid, j + k);
      const double td = clampf(lane(kLaneDur, j + k), 0.05f, 4.0f);
      tie_end = ts + tl * (round_half_away(td * 1e6) * 1e-6);
      next = j + k + 1;
    }
    const int ng = gate(next);
    const bool slide = (ng == 1 || ng == 3) && chance(next) &&
                       slot().slide[static_cast<std::size_t>(wrap(next, slot().lengths[kLanePitch]))] == 1;
    const double next_start = pattern_step_time_model(grid, next).first;
    const double r_len = length / ratchets;
    const double dq = round_half_away(duration * 1e6) * 1e-6;
    const double strum = round_half_away(static_cast<double>(params.strum) * 1e6) * 1e-6;
    const std::size_t n = notes.size();
    reached->notes += static_cast<long>(n) * ratchets;
    reached->ties += tied;
    reached->slides += slide;
    reached->ratchets += ratchets > 1;
    reached->chords += n > 1;
    reached->strums += n > 1 && strum > 0;
    reached->sequence += params.mode != 0;
    for (int k = 0; k < ratchets; ++k) {
      const double s = start + k * r_len;
      const double on = std::ceil(spb * (s - now) - 1e-6);
      double off = std::ceil(spb * (s + r_len * dq - now) - 1e-6);
      if (k == ratchets - 1) {
        if (slide) off = std::ceil(spb * (next_start - now) - 1e-6) + 1;
        else if (tied) off = std::ceil(spb * (tie_end - now) - 1e-6);
      }
      for (std::size_t m = 0; m < n; ++m) {
        const double delay =
            n == 1 ? 0.0
                   : std::max(std::ceil(sr * strum * static_cast<double>(m) / static_cast<double>(n - 1) - 1e-6), 0.0);
        const double t_on = delay + std::max(on, 0.0);
        const double t_off = std::max(delay + off, t_on + 1);
        const auto abs_on = static_cast<std::uint64_t>(std::max(static_cast<double>(block_start) + t_on, 0.0));
        const auto abs_off = static_cast<std::uint64_t>(std::max(static_cast<double>(block_start) + t_off, 0.0));
        int v = static_cast<int>(std::clamp(static_cast<double>(std::floor(lane(kLaneVel, j) + 0.5f)), 0.0, 127.0));
        if (v == 0) v = velocities[notes[m].base];
        if (g == 3) v += 25;
        v = std::clamp(v, 1, 127);
        ++counter;
        const auto id = static_cast<std::int32_t>(-(0x10000000ll + (counter % (1u << 26)) * 2ll + layer));
        PatternNoteEvent e{0, notes[m].note, 0, id, static_cast<float>(v) * kVelocityFactor, notes[m].offset};
        push(abs_on, abs_on, e);
        e.kind = 1;
        e.velocity = 0.0f;
        push(abs_off, abs_on, e);
      }
    }
  }

  static std::pair<double, double> pattern_step_time_model(const PatternGrid& g, std::int64_t j) {
    const std::int64_t b = g.steps_per_bar;
    const std::int64_t bar = floor_div(j, b), e = wrap(j, b);
    const double bar_start = g.origin + static_cast<double>(bar) * g.bar_length;
    const double pair = 2.0 * static_cast<double>(e / 2) * g.step_length;
    if (b > 1 && (e | 1) < b && pair + 2 * g.step_length * g.swing < g.bar_length - 1e-9) {
      const double even = 2 * g.step_length * g.swing;
      if (e % 2 == 0) return {bar_start + pair, even};
      return {bar_start + pair + even, 2 * g.step_length * (1 - g.swing)};
    }
    return {bar_start + static_cast<double>(e) * g.step_length, g.step_length};
  }

  void drain(std::uint64_t len) {
    std::vector<Entry> held;  // note offs that found the output full, back at the front after
    while (!queue.empty() && queue.front().time < block_start + len) {
      const Entry q = queue.front();
      queue.erase(queue.begin());
      if (q.event.kind == 255) break;
      if (q.priority == 3 && out.size() >= kPatternOutputSize) {
        held.push_back(q);
        ++reached->held;
        continue;
      }
      emit(q.event, q.time > block_start ? q.time - block_start : 0);
    }
    queue.insert(queue.begin(), held.begin(), held.end());
  }

  void process(std::uint64_t start, std::uint64_t len, const PatternTransport& t,
               const std::vector<std::uint8_t>& held) {
    out.clear();
    block_start = start;
    const double tempo = std::isfinite(t.tempo) && t.tempo >= 1 ? t.tempo : 120.0;
    const double bar_len = t.meter_num != 0 && t.meter_den != 0 ? t.meter_num * 4.0 / t.meter_den : 4.0;
    const double sr = t.sample_rate > 1000 ? t.sample_rate : 48000.0;
    const double spb = sr * 60.0 / tempo;
    const bool sync = t.playing == 1 && (t.position_valid & 1) != 0 && std::isfinite(t.position);
    const bool changed = latch_update(held, params.latch != 0 || second_latch);
    const bool restarted = restart;
    restart = false;
    if (changed || built_octaves != params.octaves) {
      std::vector<std::uint8_t> sorted = latched;
      std::stable_sort(sorted.begin(), sorted.end());
      sorted_notes.clear(), sorted_bases.clear(), played_notes.clear(), played_bases.clear();
      for (int k = 0; k < params.octaves; ++k) {
        for (std::size_t m = 0; m < sorted.size(); ++m) {
          if (sorted[m] + 12 * k > 127 || latched[m] + 12 * k > 127) continue;
          sorted_notes.push_back(static_cast<std::uint8_t>(sorted[m] + 12 * k));
          sorted_bases.push_back(sorted[m]);
          played_notes.push_back(static_cast<std::uint8_t>(latched[m] + 12 * k));
          played_bases.push_back(latched[m]);
        }
      }
      built_octaves = params.octaves;
    }
    if (flush_request) {
      flush_request = false;
      flush();
    }
    if (params.on == 0) {
      if (was_on) {
        flush();
        was_on = false;
        had_notes = false;
      }
      running = false;
      mod = 0.0f;
      apply_pending();
      if (!queue.empty()) drain(len);
      return;
    }
    was_on = true;
    const bool keys = !latched.empty();
    if (keys) {
      had_notes = true;
    } else if (had_notes) {
      flush();
      had_notes = false;
      mod = 0.0f;
    }
    const int r = std::min<int>(params.rate, 17);
    double step = r >= 15 ? bar_len : 0.125 * static_cast<double>(1 << (r / 3));
    if (r % 3 == 1) step *= 1.5;
    if (r % 3 == 2) step *= 2.0 / 3.0;
    PatternGrid grid;
    grid.bar_length = bar_len;
    grid.step_length = step;
    grid.steps_per_bar = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(bar_len / step - 1e-9)));
    grid.swing = std::clamp(round_half_away(static_cast<double>(params.swing) * 1e6) * 1e-6, 0.5, 0.75);
    double now = 0.0;
    if (sync) {
      ++reached->synced;
      running = false;
      now = t.position;
      double origin = std::isfinite(t.bar_start) ? t.bar_start - bar_len * std::floor(t.bar_start / bar_len) : 0.0;
      if (origin > bar_len - 1e-6) origin -= bar_len;
      grid.origin = origin;
    } else if (keys) {
      if (!running || restarted) {
        free_position = 0.0;
        running = true;
      }
      now = free_position;
      grid.origin = 0.0;
    } else {
      running = false;
      mod = 0.0f;
      apply_pending();
      drain(len);
      return;
    }
    const double beats = static_cast<double>(len) / spb;
    const double end = now + beats;
    const auto bar = static_cast<std::int64_t>(std::floor((now - grid.origin) / bar_len + 1e-9));
    const std::int64_t b = grid.steps_per_bar;
    for (std::int64_t j = bar * b; j < (bar + 4) * b + 8; ++j) {
      const auto [s, l] = pattern_step_time_model(grid, j);
      const double offset = std::ceil(spb * (s - now) - 1e-6);
      if (!(offset < static_cast<double>(len))) break;  // an offset that is not a number stops the visit too
      if (pending && s >= pending_time - 1e-9) apply_pending();
      if (offset < 0) {
        if (now < s + l) mod = lane(kLaneMod, j);
      } else {
        mod = lane(kLaneMod, j);
        if (keys) play(j, grid, now, spb, sr);
      }
    }
    if (pending && pending_time <= end) apply_pending();
    drain(len);
    if (running) free_position += beats;
  }
};

std::string describe(const PatternEvent& e) {
  std::ostringstream os;
  os << (e.event.kind == 0 ? "on " : "off ") << int(e.event.note) << " @" << e.offset << " id " << e.event.id
     << " vel " << e.event.velocity << " ofs " << e.event.pitch_offset << " mask " << int(e.layer_mask);
  return os.str();
}
bool same(const PatternEvent& a, const PatternEvent& b) {
  return a.event.kind == b.event.kind && a.event.note == b.event.note && a.event.zero == b.event.zero &&
         a.event.id == b.event.id && a.event.velocity == b.event.velocity &&
         a.event.pitch_offset == b.event.pitch_offset && a.offset == b.offset && a.layer_mask == b.layer_mask;
}

struct Walk {
  ::vesk::test::SeededRng rng;
  std::unique_ptr<PatternPlayer> player;
  Model model;
  PatternParams params;
  PatternTransport transport;
  std::vector<std::uint8_t> held;
  PatternOutput out;
  std::uint64_t position = 0;
  std::string log;  // the operations so far, for a failure's message
  bool wild_overrides = false;  // lane override values beyond each lane's range
  bool crowded = false;  // big chords, four ratchets and long notes: the queue and the output fill up

  Walk(std::uint64_t seed, std::uint8_t layer, std::uint32_t player_seed, Reached& reached)
      : rng{seed * 0x2545f4914f6cdd1dull + 1}, player(pattern_player_new(layer, player_seed)),
        model(layer, player_seed) {
    params.on = 1;
    model.reached = &reached;
  }
  double unit() { return rng.next() / 4294967296.0; }
  float lane_float(float lo, float hi) {
    if (rng.below(40) == 0) return std::numeric_limits<float>::quiet_NaN();
    if (rng.below(10) == 0) return rng.below(2) ? hi + 1.0f : lo - 1.0f;
    return static_cast<float>(lo + (hi - lo) * unit());
  }
  PatternSlot random_slot() {
    PatternSlot s{};
    for (auto& l : s.lengths) l = static_cast<std::uint8_t>(rng.below(6) == 0 ? rng.below(41) : 1 + rng.below(16));
    for (std::size_t i = 0; i < kPatternSteps; ++i) {
      s.slide[i] = static_cast<std::uint8_t>(rng.below(5) == 0 ? 1 : 0);
      s.gate[i] = static_cast<std::uint8_t>(rng.below(12) == 0 ? rng.below(256) : rng.below(4));
      s.chance[i] = rng.below(3) == 0 ? lane_float(0.0f, 1.0f) : 1.0f;
      s.pitch[i] = rng.below(3) == 0 ? (rng.below(2) ? lane_float(-12.0f, 12.0f) : float(rng.below(25) - 12)) : 0.0f;
      const int octave = rng.below(4) == 0 ? rng.below(256) - 128 : rng.below(3) == 0 ? rng.below(5) - 2 : 0;
      s.octave[i] = static_cast<std::int8_t>(octave);
      s.vel[i] = static_cast<std::uint8_t>(rng.below(3) == 0 ? rng.below(256) : 0);
      s.dur[i] = rng.below(2) == 0 ? lane_float(0.05f, 4.0f) : 0.5f;
      s.ratchet[i] = static_cast<std::uint8_t>(crowded ? 4 : rng.below(4) == 0 ? rng.below(7) : 1);
      if (crowded) s.dur[i] = 4.0f;
      s.mod[i] = lane_float(-1.0f, 1.0f);
    }
    for (auto& d : s.dice) d = lane_float(0.0f, 1.0f);
    return s;
  }
  void load_slots() {
    std::array<PatternSlot, kPatternSlots> slots;
    for (auto& s : slots) s = random_slot();
    pattern_load_slots(*player, slots);
    model.load(slots);
    log += "load; ";
  }
  void random_params() {
    params.on = static_cast<std::uint8_t>(rng.below(8) != 0);
    params.mode = static_cast<std::uint8_t>(rng.below(4) == 0);
    params.rate = static_cast<std::uint8_t>(rng.below(10) == 0 ? rng.below(30) : rng.below(18));
    params.order = static_cast<std::uint8_t>(rng.below(12));
    params.octaves = static_cast<std::uint8_t>(rng.below(6));
    params.slot = static_cast<std::uint8_t>(rng.below(3) == 0 ? rng.below(10) : rng.below(2));
    params.latch = static_cast<std::uint8_t>(rng.below(3) == 0);
    params.swing = rng.below(2) ? 0.5f : lane_float(0.5f, 0.75f);
    params.strum = rng.below(2) ? 0.0f : lane_float(0.0f, 0.1f);
    if (crowded) {
      params.order = 8;
      params.rate = static_cast<std::uint8_t>(rng.below(3));
    }
    log += "params; ";
  }
  void random_keys() {
    const int op = rng.below(6);
    if (op == 0) {
      held.clear();
    } else if (op == 1 && !held.empty()) {
      held.erase(held.begin() + rng.below(static_cast<int>(held.size())));
    } else if (op == 2) {
      held.clear();
      const int n = crowded || rng.below(5) == 0 ? 30 + rng.below(12) : 1 + rng.below(5);
      while (static_cast<int>(held.size()) < n) {
        const auto k = static_cast<std::uint8_t>(rng.below(4) == 0 ? rng.below(128) : 48 + rng.below(30));
        if (std::find(held.begin(), held.end(), k) == held.end()) held.push_back(k);
      }
    } else if (op == 3 && !held.empty() && held.size() < 8) {
      held.push_back(held[static_cast<std::size_t>(rng.below(static_cast<int>(held.size())))]);  // a key twice
    } else if (held.size() < 64) {
      const auto k = static_cast<std::uint8_t>(rng.below(4) == 0 ? rng.below(128) : 48 + rng.below(30));
      if (std::find(held.begin(), held.end(), k) == held.end()) held.push_back(k);
    }
    log += "keys " + std::to_string(held.size()) + "; ";
  }
  void random_transport() {
    switch (rng.below(7)) {
      case 0: {
        const double tempos[] = {120, 90, 140.5, 60, 200, 33.3, 0, -5, 1e4, 0.5,
                                 std::numeric_limits<double>::quiet_NaN()};
        transport.tempo = tempos[rng.below(11)];
        break;
      }
      case 1: transport.position = rng.below(8) == 0 ? -unit() * 16 : unit() * 400; break;
      case 2: transport.playing = static_cast<std::uint8_t>(rng.below(4) != 0 ? 1 - transport.playing : 2); break;
      case 3: transport.position_valid = static_cast<std::uint8_t>(rng.below(4)); break;
      case 4: {
        const double rates[] = {44100, 48000, 96000, 0, 800, std::numeric_limits<double>::infinity()};
        transport.sample_rate = rates[rng.below(rng.below(6) == 0 ? 6 : 3)];
        break;
      }
      case 5: {
        const std::uint8_t nums[] = {4, 3, 7, 5, 0, 12, 1};
        const std::uint8_t dens[] = {4, 8, 2, 16, 0, 3};
        transport.meter_num = nums[rng.below(7)];
        transport.meter_den = dens[rng.below(6)];
        break;
      }
      default: {
        // Bar lines near a whole number of bars, on either side of the one-bar correction.
        const double bar = transport.meter_num && transport.meter_den ? transport.meter_num * 4.0 / transport.meter_den
                                                                      : 4.0;
        const double bars[] = {0, 1, 3.5, -2, 1e-7, bar - 1e-7, 3 * bar - 5e-7, bar - 2e-6,
                               std::numeric_limits<double>::infinity(), 17};
        transport.bar_start = bars[rng.below(10)];
        break;
      }
    }
    log += "transport; ";
  }
  void random_override() {
    switch (rng.below(7)) {
      case 0: {
        const std::uint32_t masks[] = {kNoScale, 0x1000ab5u, 0x1020ab5u, 0x10b0091u, 0x1000001u};
        player->scale = model.scale = masks[rng.below(5)];
        break;
      }
      case 1: player->second_latch = static_cast<std::uint8_t>(model.second_latch = rng.below(2) != 0); break;
      case 2: {
        const auto lane = static_cast<std::uint8_t>(rng.below(8));
        const std::uint8_t state = static_cast<std::uint8_t>(rng.below(3));
        const bool wild = wild_overrides && rng.below(2) == 0;
        player->override_lane = model.override_lane = lane;
        player->override_state = model.override_state = state;
        // Values inside each lane's range, some not finite (they fall back to the stored step).
        const float lo[] = {0, 0, -12, -2, 0, 0.05f, 1, -1};
        const float hi[] = {3, 1, 12, 2, 127, 4, 4, 1};
        for (std::size_t i = 0; i < kPatternSteps; ++i) {
          float v = static_cast<float>(lo[lane] + (hi[lane] - lo[lane]) * unit());
          if (wild) v = static_cast<float>(lo[lane] - 20 + (hi[lane] - lo[lane] + 40) * unit());
          if (rng.below(5) == 0) v = rng.below(2) ? std::numeric_limits<float>::quiet_NaN()
                                                  : std::numeric_limits<float>::infinity();
          player->override_values[i] = model.override_values[i] = v;
        }
        break;
      }
      case 3: {
        player->pending_switch = model.pending = true;
        player->pending_slot = model.pending_slot = static_cast<std::uint8_t>(rng.below(8));
        player->pending_time = model.pending_time = std::floor(unit() * 64) * 0.5;
        break;
      }
      case 4: {
        player->slot_override = model.slot_override = rng.below(2) != 0;
        player->override_slot = model.override_slot = static_cast<std::uint8_t>(rng.below(8));
        break;
      }
      case 5: player->flush_request = model.flush_request = true; break;
      default: {
        const auto k = static_cast<std::uint8_t>(rng.below(128));
        player->velocities[k] = model.velocities[k] = static_cast<std::uint8_t>(rng.below(128));
        break;
      }
    }
    log += "override; ";
  }
  std::uint64_t random_length() {
    switch (rng.below(10)) {
      case 0: return 1 + rng.below(8);
      case 1: return 2048;
      case 2: return rng.below(20) == 0 ? 0 : 512;
      default: return 1 + rng.below(2048);
    }
  }

  // One block through both; false on the first difference (reported through gtest).
  bool block(std::uint64_t len) {
    pattern_set_params(*player, params);
    model.set_params(params);
    out.count = 0;
    pattern_process_block(*player, position, len, transport, held, out);
    model.process(position, len, transport, held);
    std::ostringstream at;
    at << "block at " << position << " len " << len << " (tempo " << transport.tempo << ", rate "
       << transport.sample_rate << ", position " << transport.position << ", playing " << int(transport.playing)
       << ")";
    const std::string where = at.str();
    bool ok = true;
    if (out.count != model.out.size()) {
      ADD_FAILURE() << where << ": " << out.count << " events, the model " << model.out.size();
      ok = false;
    }
    for (std::size_t i = 0; ok && i < out.count; ++i) {
      if (!same(out.events[i], model.out[i])) {
        ADD_FAILURE() << where << ": event " << i << " is " << describe(out.events[i]) << ", the model "
                      << describe(model.out[i]);
        ok = false;
      }
    }
    if (ok && pattern_mod_output(*player) != clampf(model.mod, -1.0f, 1.0f)) {
      ADD_FAILURE() << where << ": mod " << pattern_mod_output(*player) << ", the model " << model.mod;
      ok = false;
    }
    if (ok && (player->dropped != model.dropped || player->queue.length != model.queue.size())) {
      ADD_FAILURE() << where << ": dropped " << player->dropped << " queue " << player->queue.length
                    << ", the model " << model.dropped << " / " << model.queue.size();
      ok = false;
    }
    if (ok) {
      const std::vector<std::uint8_t> latched(player->latch.output.begin(),
                                              player->latch.output.begin() + player->latch.output_count);
      if (latched != model.latched || player->running != model.running ||
          (model.running && player->free_position != model.free_position)) {
        ADD_FAILURE() << where << ": latch or free clock differs (running " << player->running << " at "
                      << player->free_position << ", the model " << model.running << " at " << model.free_position
                      << ")";
        ok = false;
      }
    }
    if (!ok) ADD_FAILURE() << "after: " << log;
    if (transport.playing == 1 && std::isfinite(transport.tempo) && transport.tempo >= 1) {
      const double sr = transport.sample_rate > 1000 ? transport.sample_rate : 48000.0;
      transport.position += static_cast<double>(len) * transport.tempo / (60.0 * sr);
    }
    position += len;
    log += std::to_string(len) + "; ";
    if (log.size() > 4000) log.erase(0, log.size() - 4000);
    return ok;
  }
};

long walk_seeds() {
  if (const char* env = std::getenv("VESK_PATTERN_WALK_SEEDS")) return std::atol(env);
  return 24;
}

TEST(PatternWalk, RandomPatternsKeysAndTransportMatchTheReferencePlayer) {
  Reached reached;
  for (long seed = 1; seed <= walk_seeds(); ++seed) {
    const auto layer = static_cast<std::uint8_t>(seed % 2);
    Walk w(static_cast<std::uint64_t>(seed), layer,
           seed % 3 == 0 ? static_cast<std::uint32_t>(seed * 7919) : (layer ? kPatternSeedB : kPatternSeedA), reached);
    w.crowded = seed % 6 == 5;
    w.wild_overrides = seed % 3 == 1 || std::getenv("VESK_PATTERN_WALK_WILD") != nullptr;
    if (w.crowded) w.transport.tempo = 1e4;
    if (seed % 4 != 0 || w.crowded) w.load_slots();
    w.held = {60};
    bool ok = true;
    for (int op = 0; ok && op < 400; ++op) {
      switch (w.rng.below(10)) {
        case 0: w.random_params(); break;
        case 1: case 2: w.random_keys(); break;
        case 3: w.random_transport(); break;
        case 4: w.random_override(); break;
        case 5: if (w.rng.below(8) == 0) w.load_slots(); break;
        default: break;
      }
      ok = w.block(w.random_length());
    }
    if (!ok) ADD_FAILURE() << "walk seed " << seed;
  }
  for (const long n : {reached.notes, reached.ties, reached.slides, reached.ratchets, reached.chords, reached.strums,
                       reached.flushed, reached.dropped, reached.synced, reached.switches, reached.lane_overrides,
                       reached.snapped, reached.sequence, reached.held})
    EXPECT_GT(n, 0);
  if (std::getenv("VESK_PATTERN_WALK_SEEDS") == nullptr) return;
  std::printf("notes %ld ties %ld slides %ld ratchets %ld chords %ld strums %ld flushed %ld dropped %ld synced %ld "
              "switches %ld overrides %ld snapped %ld sequence %ld held %ld\n", reached.notes, reached.ties, reached.slides,
              reached.ratchets, reached.chords, reached.strums, reached.flushed, reached.dropped, reached.synced,
              reached.switches, reached.lane_overrides, reached.snapped, reached.sequence, reached.held);
}


// A note event at its absolute sample time, as the voice would see it.
struct Heard {
  std::uint64_t time;
  PatternNoteEvent event;
  bool operator==(const Heard& o) const {
    return time == o.time && event.kind == o.event.kind && event.note == o.event.note && event.id == o.event.id &&
           event.velocity == o.event.velocity && event.pitch_offset == o.event.pitch_offset;
  }
};
std::ostream& operator<<(std::ostream& os, const Heard& h) {
  return os << (h.event.kind == 0 ? "on " : "off ") << int(h.event.note) << " @" << h.time << " id " << h.event.id;
}

// One scripted run: keys and settings change at fixed sample times; the host's blocks are cut by
// lengths() but always end at those times, as a host would cut them around its own events.
template <typename Lengths>
std::vector<Heard> scripted_run(std::uint64_t seed, bool synced, Lengths lengths) {
  ::vesk::test::SeededRng rng{seed};
  auto player = pattern_player_new(static_cast<std::uint8_t>(seed % 2), kPatternSeedA);
  PatternSlot slot = pattern_slot_default();
  for (std::size_t i = 0; i < kPatternSteps; ++i) {
    slot.gate[i] = static_cast<std::uint8_t>(rng.below(3) == 0 ? rng.below(4) : 1);
    slot.slide[i] = static_cast<std::uint8_t>(rng.below(4) == 0);
    slot.ratchet[i] = static_cast<std::uint8_t>(1 + rng.below(4));
    slot.dur[i] = 0.05f + static_cast<float>(rng.below(100)) * 0.02f;
    slot.chance[i] = rng.below(3) == 0 ? 0.5f : 1.0f;
    slot.pitch[i] = static_cast<float>(rng.below(9) - 4) * 0.75f;
  }
  std::array<PatternSlot, kPatternSlots> slots;
  slots.fill(slot);
  pattern_load_slots(*player, slots);
  PatternTransport t;
  t.tempo = 97.0 + rng.below(60);
  t.sample_rate = rng.below(2) ? 44100.0 : 96000.0;
  t.playing = synced;
  t.position_valid = synced;
  t.position = synced ? 3.25 : 0.0;
  t.bar_start = 1.0;
  PatternParams params;
  params.on = 1;
  std::vector<std::uint8_t> held = {60};
  std::vector<Heard> heard;
  PatternOutput out;
  std::uint64_t pos = 0;
  for (int change = 0; change < 16; ++change) {
    // The change: new keys, order, rate, swing, strum, octaves or latch.
    switch (rng.below(5)) {
      case 0: if (rng.below(2)) held.clear(); break;
      case 1: held.push_back(static_cast<std::uint8_t>(50 + rng.below(30))); break;
      default:
        params.order = static_cast<std::uint8_t>(rng.below(9));
        params.rate = static_cast<std::uint8_t>(rng.below(18));
        params.swing = 0.5f + 0.05f * static_cast<float>(rng.below(6));
        params.strum = 0.01f * static_cast<float>(rng.below(5));
        params.octaves = static_cast<std::uint8_t>(1 + rng.below(3));
        params.latch = static_cast<std::uint8_t>(rng.below(3) == 0);
        if (held.empty()) held.push_back(60);
    }
    const std::uint64_t until = pos + 4000 + rng.below(20000);
    while (pos < until) {
      const std::uint64_t n = std::min<std::uint64_t>(lengths(), until - pos);
      pattern_set_params(*player, params);
      out.count = 0;
      pattern_process_block(*player, pos, n, t, held, out);
      for (std::size_t i = 0; i < out.count; ++i) heard.push_back({pos + out.events[i].offset, out.events[i].event});
      t.position += static_cast<double>(n) * t.tempo / (60.0 * t.sample_rate);
      pos += n;
    }
  }
  return heard;
}

// Where the host cuts its blocks does not move, add or lose a note: the same keys and settings at
// the same sample times give the same events at the same samples, with the free clock and with the
// host's clock, for blocks of 512 and for blocks of 1 to 2048 samples.
TEST(PatternWalk, HostBlockSizesDoNotChangeTheNotes) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    for (const bool synced : {false, true}) {
      const std::vector<Heard> even = scripted_run(seed, synced, [] { return std::uint64_t{512}; });
      ::vesk::test::SeededRng cut{seed * 77 + 5};
      const std::vector<Heard> ragged = scripted_run(seed, synced, [&] {
        const int k = cut.below(4);
        return std::uint64_t(k == 0 ? 1 + cut.below(4) : k == 1 ? 2048 : 1 + cut.below(2048));
      });
      EXPECT_GT(even.size(), 30u) << "seed " << seed;
      EXPECT_EQ(even, ragged) << "seed " << seed << (synced ? " with the host's clock" : " with the free clock");
    }
  }
}

// Transports no host should send (no tempo, a negative or endless one, a rate of 0 or beyond any
// device, a position before the song, positions and bar lines that are not numbers, an empty or a
// very long block): the player keeps giving notes inside the block with finite values, and no note
// is left without its end once the keys are released, even where a full output held note offs back
// (a queue of 2,048 entries drains in four blocks of 512).
TEST(PatternWalk, EdgeTransportsGiveSaneEventsOrNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double tempo, position, sample_rate, bar_start;
    std::uint8_t num, den, playing;
  };
  const Case cases[] = {
      {0, 0, 48000, 0, 4, 4, 0},       {-120, 0, 48000, 0, 4, 4, 0},    {nan, 0, 48000, 0, 4, 4, 0},
      {inf, 0, 48000, 0, 4, 4, 0},     {1, 0, 48000, 0, 4, 4, 0},       {1e6, 0, 48000, 0, 4, 4, 0},
      {120, -7.3, 48000, 0, 4, 4, 1},  {120, -1e-12, 44100, 0, 3, 4, 1}, {120, nan, 48000, 0, 4, 4, 1},
      {120, inf, 48000, 0, 4, 4, 1},   {120, 5, 48000, nan, 4, 4, 1},   {120, 5, 48000, -inf, 4, 4, 1},
      {120, 5, 0, 0, 4, 4, 1},         {120, 5, nan, 0, 4, 4, 1},       {120, 5, inf, 0, 4, 4, 1},
      {120, 5, 1e9, 0, 255, 1, 1},     {120, 5, 48000, 0, 1, 255, 1},   {120, 5, 48000, 1e15, 4, 4, 1},
  };
  const std::uint64_t lengths[] = {0, 1, 512, 2048, 1u << 20};
  int index = 0;
  for (const Case& c : cases) {
    for (const std::uint64_t len : lengths) {
      auto player = pattern_player_new(1, kPatternSeedB);
      for (auto& s : player->slots) s.ratchet.fill(3);
      PatternParams params;
      params.on = 1;
      params.order = 8;
      params.strum = 0.1f;
      params.octaves = 2;
      PatternTransport t{c.tempo, c.position, c.sample_rate, c.bar_start, c.num, c.den, c.playing, c.playing};
      const std::vector<std::uint8_t> keys = {60, 64, 67, 120};
      PatternOutput out;
      std::vector<std::int32_t> sounding;
      std::uint64_t pos = 0;
      for (int b = 0; b < 10; ++b) {
        pattern_set_params(*player, params);
        out.count = 0;
        const std::span<const std::uint8_t> held =
            b < 4 ? std::span<const std::uint8_t>(keys) : std::span<const std::uint8_t>();
        pattern_process_block(*player, pos, len, t, held, out);
        ASSERT_LE(out.count, kPatternOutputSize);
        for (std::size_t i = 0; i < out.count; ++i) {
          const PatternEvent& e = out.events[i];
          EXPECT_TRUE(len == 0 ? e.offset == 0 : e.offset < len) << "case " << index << " offset " << e.offset;
          EXPECT_TRUE(std::isfinite(e.event.velocity) && std::isfinite(e.event.pitch_offset)) << "case " << index;
          EXPECT_LE(e.event.note, 127) << "case " << index;
          EXPECT_LT(e.event.id, 0) << "case " << index;
          if (e.event.kind == 0) sounding.push_back(e.event.id);
          else std::erase(sounding, e.event.id);
        }
        EXPECT_TRUE(std::isfinite(pattern_mod_output(*player))) << "case " << index;
        pos += len;
      }
      EXPECT_TRUE(sounding.empty()) << "case " << index << " block " << len << ": " << sounding.size()
                                    << " notes never ended";
    }
    ++index;
  }
}

// The random fill against its description: for random seed words, lock masks and amounts (some
// beyond 0..1 or not a number) every lane's 32 values, locked steps kept (NaN), lanes above 7 all
// kept. The values are worked out here in single precision from the same hash.
TEST(PatternWalk, DiceMatchesItsDescriptionForRandomSeedsLocksAndAmounts) {
  constexpr std::uint64_t kDiceSalt = 0x5f5f9bc95e2a551bull;
  ::vesk::test::SeededRng rng{99};
  const float amounts[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.9f, -0.5f, 3.0f, std::numeric_limits<float>::quiet_NaN()};
  int compared = 0;
  for (int round = 0; round < 120; ++round) {
    const auto lane = static_cast<std::uint8_t>(rng.below(11));
    const std::uint64_t word = (static_cast<std::uint64_t>(rng.next()) << 32) | rng.next();
    const std::uint32_t lock = rng.below(3) == 0 ? rng.next() : 0u;
    const float given = rng.below(2) ? amounts[rng.below(8)] : static_cast<float>(rng.below(1000)) / 999.0f;
    const std::array<float, kPatternSteps> got = pattern_dice(lane, word, lock, given);
    const float a = std::isnan(given) ? 0.0f : clampf(given, 0.0f, 1.0f);
    const std::uint64_t base = splitmix64(splitmix64((word & 0xffffffffull) ^ kSplitMixGamma) ^ kDiceSalt);
    for (std::uint32_t i = 0; i < kPatternSteps; ++i) {
      if (lane > 7 || ((lock >> i) & 1u) != 0) {
        EXPECT_TRUE(std::isnan(got[i])) << "lane " << int(lane) << " step " << i;
        continue;
      }
      const std::uint64_t z = splitmix64(((word >> 32) << 32 | i) ^ base);
      const float u1 = static_cast<float>(splitmix64(z + kSplitMixGamma) >> 40) / 16777216.0f;
      const float u2 = static_cast<float>(splitmix64(z + 2 * kSplitMixGamma) >> 40) / 16777216.0f;
      const float v = 2.0f * u2 - 1.0f;
      float want = 0.0f;
      switch (lane) {
        case 0:
          want = u1 < 0.35f * a ? 0.0f : u1 >= 1.0f - 0.2f * a ? 3.0f : u1 >= 1.0f - 0.3f * a ? 2.0f : 1.0f;
          break;
        case 1: want = 1.0f - a * u1; break;
        case 2: want = std::round(a * v * 12.0f); break;
        case 3: want = std::round(2.0f * a * v); break;
        case 4: want = clampf(std::round(a * v * 63.0f) + 64.0f, 1.0f, 127.0f); break;
        case 5: want = clampf(0.5f * helvix_exp2(3.0f * a * v), 0.05f, 4.0f); break;
        case 6: want = std::min(std::floor(a * u1 * 4.0f), 3.0f) + 1.0f; break;
        default: want = a * v; break;
      }
      EXPECT_EQ(got[i], want) << "lane " << int(lane) << " step " << i << " amount " << given << " word " << word;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1500);
}

// The block's settings read from random block values (modulated entries that are NaN or absent
// fall back to the base ones) and random choice counts, against the reading rules worked out here.
TEST(PatternWalk, ReadParamsFollowsItsRulesForRandomValues) {
  const HelvixParamTable& table = helvix_param_table();
  const auto found = pattern_param_indices(table, 0);
  ASSERT_TRUE(std::holds_alternative<PatternParamIndices>(found));
  PatternParamIndices ix = std::get<PatternParamIndices>(found);
  ::vesk::test::SeededRng rng{7};
  std::vector<float> base(table.count(), 0.0f), mod(table.count(), std::numeric_limits<float>::quiet_NaN());
  const std::uint16_t rows[] = {ix.on, ix.mode, ix.rate, ix.order, ix.oct, ix.swing, ix.strum, ix.latch, ix.slot};
  auto value = [&] {
    const float pool[] = {0.5f, -0.5f, 1.5f, 2.5f, -3.0f, 17.5f, 1e9f, -1e9f, 0.49999997f, 7.5f, 0.75f, 0.1f};
    return rng.below(3) == 0 ? pool[rng.below(12)] : static_cast<float>(rng.below(4000)) / 100.0f - 10.0f;
  };
  for (int round = 0; round < 400; ++round) {
    ix.rate_count = static_cast<std::uint32_t>(1 + rng.below(25));
    ix.order_count = static_cast<std::uint32_t>(1 + rng.below(16));
    for (const std::uint16_t r : rows) {
      base[r] = value();
      mod[r] = rng.below(2) ? value() : std::numeric_limits<float>::quiet_NaN();
    }
    if (rng.below(5) == 0) base[ix.swing] = mod[ix.swing] = std::numeric_limits<float>::quiet_NaN();
    const bool short_mod = rng.below(6) == 0;  // a modulated list shorter than the table
    const BlockValues values{base, short_mod ? std::span<const float>(mod).first(ix.on)
                                             : std::span<const float>(mod)};
    auto at = [&](std::uint16_t r) { return !short_mod && !std::isnan(mod[r]) ? mod[r] : base[r]; };
    const PatternParams p = pattern_read_params(ix, values);
    const auto capped = [](float v, double top) {
      return static_cast<int>(std::min(std::max(std::round(static_cast<double>(v)), 0.0), top));
    };
    const std::string where = "round " + std::to_string(round);
    EXPECT_EQ(p.rate, capped(at(ix.rate), std::min<double>(ix.rate_count - 1.0, 17))) << where;
    EXPECT_EQ(p.order, capped(at(ix.order), std::min<double>(ix.order_count - 1.0, 8))) << where;
    EXPECT_EQ(p.on, at(ix.on) >= 0.5f) << where;
    EXPECT_EQ(p.mode, std::round(at(ix.mode)) > 0) << where;
    EXPECT_EQ(p.octaves, std::clamp(std::round(static_cast<double>(at(ix.oct))), 1.0, 4.0)) << where;
    if (std::isnan(at(ix.swing))) EXPECT_TRUE(std::isnan(p.swing)) << where;
    else EXPECT_EQ(p.swing, clampf(at(ix.swing), 0.5f, 0.75f)) << where;
    EXPECT_EQ(p.strum, clampf(at(ix.strum), 0.0f, 0.1f)) << where;
    EXPECT_EQ(p.latch, at(ix.latch) >= 0.5f) << where;
    EXPECT_EQ(p.slot, std::clamp(std::round(static_cast<double>(at(ix.slot))), 1.0, 8.0) - 1) << where;
  }
}

// The pending-event queue under random pushes of every event kind and random drains: it hands
// events out by time, then kind priority, then insertion, keeps that order when its entries wrap
// to the front of the array, refuses pushes while it holds 2048 entries, and a full output counts
// each due event it cannot take.
TEST(PatternWalk, QueueKeepsItsOrderThroughRandomPushesAndDrains) {
  ::vesk::test::SeededRng rng{2024};
  auto player = pattern_player_new(1, kPatternSeedB);
  Model model(1, kPatternSeedB);
  Reached reached;
  model.reached = &reached;
  PatternParams params;
  params.on = 1;
  pattern_set_params(*player, params);
  model.set_params(params);
  PatternOutput out;
  PatternTransport t;
  std::uint64_t pos = 1000;
  long refused = 0, handed = 0;
  for (int round = 0; round < 150; ++round) {
    const int pushes = rng.below(4) == 0 ? 600 + rng.below(900) : rng.below(40);
    for (int k = 0; k < pushes; ++k) {
      PatternNoteEvent e;
      e.kind = static_cast<std::uint8_t>(rng.below(12));
      e.note = static_cast<std::uint8_t>(rng.below(128));
      e.id = -static_cast<std::int32_t>(1 + rng.below(100000));
      const std::uint64_t time = pos + static_cast<std::uint64_t>(rng.below(3) == 0 ? rng.below(8) : rng.below(6000));
      const bool room = model.queue.size() < kPatternQueueSize;
      EXPECT_EQ(pattern_queue_push(player->queue, time, time, e), room) << "round " << round;
      if (room) model.push(time, time, e);
      else ++refused;
    }
    const std::uint64_t len = static_cast<std::uint64_t>(rng.below(4) == 0 ? 6000 : rng.below(700));
    out.count = 0;
    pattern_process_block(*player, pos, len, t, {}, out);
    model.process(pos, len, t, {});
    ASSERT_EQ(out.count, model.out.size()) << "round " << round;
    for (std::size_t i = 0; i < out.count; ++i)
      ASSERT_TRUE(same(out.events[i], model.out[i]))
          << "round " << round << " event " << i << ": " << describe(out.events[i]) << ", the model "
          << describe(model.out[i]);
    ASSERT_EQ(player->queue.length, model.queue.size()) << "round " << round;
    ASSERT_EQ(player->dropped, model.dropped) << "round " << round;
    handed += static_cast<long>(out.count);
    pos += len;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(model.dropped, 0u);
  EXPECT_GT(handed, 10000);
}

// With an endless sample rate every sample offset is infinite or not a number: the visit stops at
// the first step whose offset is not below the block length, so the step already running (here
// step 0, from 0 to 0.25 beats, at 0.1 beats) gives the modulation value.
TEST(PatternWalk, AnEndlessSampleRateStopsTheVisitAtTheCurrentStep) {
  auto player = pattern_player_new(0, kPatternSeedA);
  for (std::size_t i = 0; i < kPatternSteps; ++i) player->slots[0].mod[i] = 0.05f * static_cast<float>(i + 1);
  PatternParams params;
  params.on = 1;
  pattern_set_params(*player, params);
  PatternTransport t;
  t.sample_rate = std::numeric_limits<double>::infinity();
  t.playing = 1;
  t.position_valid = 1;
  t.position = 0.1;
  const std::uint8_t keys[] = {60};
  PatternOutput out;
  pattern_process_block(*player, 0, 512, t, keys, out);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(pattern_mod_output(*player), 0.05f);
}

// The players' modulation lanes reach the Sound's routes as sources a.pat and b.pat: a value that
// is not a number reads 0 and the rest is held to -1..1. Routed with amounts 0.25 (bipolar) and
// -0.5 (unipolar, where the lane counts as (lane + 1) / 2) onto the linear X and Y of the pad (base
// 0.5), each cell's value is 0.5 + amount x that, in position.
TEST(PatternWalk, ModLanesReachRoutesAsHeldBipolarSources) {
  std::vector<float> base;
  for (const HelvixParamRow& r : helvix_param_table().rows()) base.push_back(static_cast<float>(r.default_value));
  test::EvalRig rig(helvix_param_table(), base);
  rig.base[rig.index("mod.1.amount")] = 0.25f;
  rig.base[rig.index("mod.2.amount")] = -0.5f;
  rig.base[rig.index("xy.x")] = 0.5f;
  rig.base[rig.index("xy.y")] = 0.5f;
  Route bipolar = test::route(1, "a.pat", "xy.x");
  bipolar.bipolar = true;
  rig.install({bipolar, test::route(2, "b.pat", "xy.y")});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float lanes[][2] = {{0.5f, -0.5f}, {-3.0f, 7.0f}, {nan, 1.0f}, {1.0f, nan}, {-inf, inf}, {0.0f, -1.0f}};
  for (const auto& lane : lanes) {
    ModBlockInput in = rig.block();
    in.lane_a = lane[0];
    in.lane_b = lane[1];
    mod_eval_block(*rig.state, rig.position, in);
    const float a = std::isnan(lane[0]) ? 0.0f : clampf(lane[0], -1.0f, 1.0f);
    const float b = std::isnan(lane[1]) ? 0.0f : clampf(lane[1], -1.0f, 1.0f);
    EXPECT_FLOAT_EQ(rig.sound("xy.x"), 0.5f + 0.25f * a) << "lane a " << lane[0];
    EXPECT_FLOAT_EQ(rig.sound("xy.y"), 0.5f - 0.5f * (b + 1.0f) / 2.0f) << "lane b " << lane[1];
    rig.next_cell();
  }
}

}  // namespace pattern_walk
}  // namespace
}  // namespace vesk::helvix
