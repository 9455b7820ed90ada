// The per-block step engine of a pattern player: follows the host's tempo, meter and position (or
// its own clock), turns the steps that start in a block into timed notes, queues them and hands
// out the due ones.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/host_ticks.h"
#include "helvix/play/pattern_player.h"

namespace vesk::helvix {
namespace {

constexpr double kEps = 1e-9;
constexpr double kMostBeats = 0x1p42;
// The longest run of one clock a host's ramp is allowed for (a steady run before a ramp counts up to
// it): longer than the host blocks a ramp is played in.
constexpr std::uint64_t kMostSeamSpan = 32768;
// The most a host's ramp moves the tempo between two blocks, as a share of the tempo.
constexpr double kMostRampShare = 0.125;

// Durations and shares are taken on a micro grid so that stored floats land on exact times.
double micro(double x) noexcept { return std::round(x * 1e6) * 1e-6; }

// A time in samples as a whole count. A rate or tempo no host gives (an endless or vast sample
// rate) puts times past what 64 bits hold, where the conversion would be undefined: they are held
// at 2^60, beyond every block, and a time that is not a number counts as beyond every block too.
std::int64_t whole_samples(double samples) noexcept {
  constexpr double kFar = 0x1p60;
  if (!(samples < kFar)) return static_cast<std::int64_t>(kFar);
  if (samples < -kFar) return -static_cast<std::int64_t>(kFar);
  return static_cast<std::int64_t>(std::ceil(samples - 1e-6));
}

std::int64_t sample_offset(double samples_per_beat, double beats) noexcept {
  return whole_samples(samples_per_beat * beats);
}

std::int32_t step_gate(const PatternPlayer& p, std::int64_t j) noexcept {
  const float g = std::floor(pattern_lane_value(p, kLaneGate, j) + 0.5f);
  if (!(g > 0.0f)) return 0;
  return g > 3.0f ? 3 : static_cast<std::int32_t>(g);
}

void emit(PatternPlayer& p, PatternOutput& out, const PatternNoteEvent& e, std::uint64_t offset) noexcept {
  if (out.count >= kPatternOutputSize) {
    ++p.dropped;
    return;
  }
  PatternEvent& slot = out.events[out.count++];
  slot.event = e;
  slot.offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xffffffffu));
  slot.layer_mask = static_cast<std::uint8_t>(1u << p.layer);
}

// Empties the queue; note offs whose note on already sounded go out at once. Those that find the
// block's output full stay queued, due now, for the next drain: dropped, their notes would sound
// until their keys came again.
void flush(PatternPlayer& p, std::uint64_t block_start, PatternOutput& out) noexcept {
  PatternQueue& q = p.queue;
  std::size_t held = 0;
  for (std::size_t i = 0; i < q.length; ++i) {
    PatternQueueEntry e = q.entries[q.head + i];
    if (e.priority != 3 || e.second_time >= block_start) continue;
    if (out.count < kPatternOutputSize) {
      emit(p, out, e.event, 0);
      continue;
    }
    e.time = block_start;
    q.entries[held++] = e;  // held <= head + i: only places already read are written
  }
  q.head = 0;
  q.length = held;
  p.mod_value = 0.0f;
  p.running = false;
}

void apply_pending(PatternPlayer& p) noexcept {
  if (!p.pending_switch) return;
  p.slot_override = true;
  p.override_slot = p.pending_slot;
  p.pending_switch = false;
}

// Sends the events due in the block. A note off that finds the output full waits at the queue's
// front for the next block, as in a flush; other events are dropped and counted.
void drain(PatternPlayer& p, std::uint64_t block_start, std::uint64_t block_length, PatternOutput& out) noexcept {
  PatternQueue& q = p.queue;
  const std::uint64_t end = block_start + block_length;
  const std::size_t first = q.head;
  std::size_t held = 0;  // packed from `first`, behind the head
  while (q.length > 0 && q.entries[q.head].time < end) {
    const PatternQueueEntry e = q.entries[q.head];
    ++q.head;
    --q.length;
    if (e.event.kind == 255) break;
    if (e.priority == 3 && out.count >= kPatternOutputSize) {
      q.entries[first + held++] = e;
      continue;
    }
    emit(p, out, e.event, e.time > block_start ? e.time - block_start : 0);
  }
  if (held > 0) {
    std::memmove(q.entries.data() + q.head - held, q.entries.data() + first, held * sizeof(PatternQueueEntry));
    q.head -= held;
    q.length += held;
  }
  if (q.length == 0) q.head = 0;
}

void rebuild_notes(PatternPlayer& p) noexcept {
  const std::size_t n = p.latch.output_count;
  std::copy_n(p.latch.output.begin(), n, p.held_played.begin());
  std::copy_n(p.latch.output.begin(), n, p.held_sorted.begin());
  // Equal note numbers are indistinguishable, so a plain sort gives the stable order, and unlike
  // stable_sort it takes no temporary buffer from the heap on the audio thread.
  std::sort(p.held_sorted.begin(), p.held_sorted.begin() + static_cast<std::ptrdiff_t>(n));
  p.held_count = n;
  p.note_count = 0;
  for (std::uint8_t k = 0; k < p.params.octaves; ++k) {
    for (std::size_t m = 0; m < n; ++m) {
      const int s = p.held_sorted[m] + 12 * k, pl = p.held_played[m] + 12 * k;
      if (s > 127 || pl > 127 || p.note_count >= kPatternMaxNotes) continue;
      p.notes[p.note_count++] = PatternListEntry{static_cast<std::uint8_t>(s), p.held_sorted[m],
                                                 static_cast<std::uint8_t>(pl), p.held_played[m]};
    }
  }
  p.built_octaves = p.params.octaves;
}

struct BlockClock {
  double samples_per_beat = 24000.0;
  double sample_rate = 48000.0;
  double now = 0.0;
  std::uint64_t block_start = 0;
};

void play_step(PatternPlayer& p, const PatternGrid& grid, const BlockClock& clock, std::int64_t j, double start,
               double length) noexcept {
  const std::int32_t gate = step_gate(p, j);
  if ((gate != 1 && gate != 3) || !pattern_step_chance(p, j)) return;

  std::array<PatternStepNote, kPatternMaxKeys> notes;
  std::size_t n = 0;
  if (p.params.mode == 1) {
    if (p.held_count > 0) notes[n++] = pattern_step_note(p, p.held_sorted[0], p.held_sorted[0], j);
  } else if (p.params.order >= 8) {
    const std::int64_t octaves = p.params.octaves;  // 1..4: pattern_set_params holds it there
    const std::int64_t lift = 12 * (((j % octaves) + octaves) % octaves);
    for (std::size_t m = 0; m < p.held_count && n < notes.size(); ++m) {
      const std::int64_t note = p.held_sorted[m] + lift;
      if (note >= 128) continue;
      notes[n++] = pattern_step_note(p, static_cast<std::uint8_t>(note), p.held_sorted[m], j);
    }
  } else if (p.note_count > 0) {
    const std::size_t i = pattern_note_order(p.params.order, p.note_count, j, p.seed, p.layer);
    const PatternListEntry& e = p.notes[i];
    notes[n++] = p.params.order == 4 ? pattern_step_note(p, e.played_note, e.played_base, j)
                              : pattern_step_note(p, e.sorted_note, e.sorted_base, j);
  }
  if (n == 0) return;

  const float rv = std::floor(pattern_lane_value(p, kLaneRatchet, j) + 0.5f);
  const std::int64_t ratchets = rv >= 4.0f ? 4 : (rv > 1.0f ? static_cast<std::int64_t>(rv) : 1);
  const double duration = std::clamp<double>(pattern_lane_value(p, kLaneDur, j), 0.05, 4.0);
  if (kPatternQueueSize - p.queue.length < 2 * n * static_cast<std::size_t>(ratchets)) {
    ++p.dropped;
    return;
  }

  // Ties lengthen the note through following gate-2 steps; a slide ends it where the next starts.
  bool tied = false;
  double tie_end = 0.0;
  std::int64_t next = j + 1;
  for (int k = 0; k < 32 && step_gate(p, next) == 2 && pattern_step_chance(p, next); ++k) {
    const auto [s, l] = pattern_step_time(grid, next);
    tied = true;
    tie_end = s + l * micro(std::clamp<double>(pattern_lane_value(p, kLaneDur, next), 0.05, 4.0));
    ++next;
  }
  bool slide = false;
  double next_start = 0.0;
  {
    const std::int32_t g = step_gate(p, next);
    if ((g == 1 || g == 3) && pattern_step_chance(p, next)) {
      const PatternSlot& s = pattern_slot_in_use(p);
      const std::int64_t len = std::clamp<std::int64_t>(s.lengths[kLanePitch], 1, 32);
      if (s.slide[static_cast<std::size_t>(((next % len) + len) % len)] == 1) {
        slide = true;
        next_start = pattern_step_time(grid, next).first;
      }
    }
  }

  const double spb = clock.samples_per_beat;
  const double share = micro(duration);
  const double ratchet_len = length / static_cast<double>(ratchets);
  const double strum = micro(p.params.strum);
  const float vel_value = std::floor(pattern_lane_value(p, kLaneVel, j) + 0.5f);
  for (std::int64_t k = 0; k < ratchets; ++k) {
    const double s = start + static_cast<double>(k) * ratchet_len;
    const std::int64_t on = sample_offset(spb, s - clock.now);
    std::int64_t off = sample_offset(spb, s + ratchet_len * share - clock.now);
    if (k == ratchets - 1) {
      if (slide) {
        off = sample_offset(spb, next_start - clock.now) + 1;
      } else if (tied) {
        off = sample_offset(spb, tie_end - clock.now);
      }
    }
    for (std::size_t m = 0; m < n; ++m) {
      std::int64_t delay = 0;
      if (n > 1) {
        const double d = clock.sample_rate * strum * static_cast<double>(m) / static_cast<double>(n - 1);
        delay = std::max<std::int64_t>(whole_samples(d), 0);
      }
      const std::int64_t note_on = delay + std::max<std::int64_t>(on, 0);
      const std::int64_t note_off = std::max(delay + off, note_on + 1);
      const auto absolute = [&](std::int64_t t) {
        const std::int64_t a = static_cast<std::int64_t>(clock.block_start) + t;
        return static_cast<std::uint64_t>(a < 0 ? 0 : a);
      };
      float v = vel_value < 0.0f ? 0.0f : std::min(vel_value, 127.0f);
      if (std::isnan(v)) v = 0.0f;
      if (v == 0.0f) v = p.velocities[notes[m].base];
      if (gate == 3) v += 25.0f;
      v = std::clamp(v, 1.0f, 127.0f) * 0.007874016f;
      ++p.note_counter;
      const auto id = static_cast<std::int32_t>(
          -static_cast<std::int64_t>(0x10000000u + (p.note_counter % (1u << 26)) * 2u + p.layer));
      PatternNoteEvent ev{0, notes[m].note, 0, id, v, notes[m].offset};
      const std::uint64_t on_time = absolute(note_on);
      pattern_queue_push(p.queue, on_time, on_time, ev);
      ev.kind = 1;
      ev.velocity = 0.0f;
      pattern_queue_push(p.queue, absolute(note_off), on_time, ev);
    }
  }
}

}  // namespace

std::pair<double, double> pattern_step_time(const PatternGrid& g, std::int64_t j) noexcept {
  const std::int64_t b = g.steps_per_bar < 1 ? 1 : g.steps_per_bar;
  const std::int64_t bar = j >= 0 ? j / b : -((-j + b - 1) / b);
  const std::int64_t e = j - bar * b;
  const double bar_start = g.origin + static_cast<double>(bar) * g.bar_length;
  const double pair_start = 2.0 * static_cast<double>(e / 2) * g.step_length;
  if (b > 1 && (e | 1) < b && pair_start + 2.0 * g.step_length * g.swing < g.bar_length - kEps) {
    const double first = 2.0 * g.step_length * g.swing;
    if (e % 2 == 0) return {bar_start + pair_start, first};
    return {bar_start + pair_start + first, 2.0 * g.step_length * (1.0 - g.swing)};
  }
  return {bar_start + static_cast<double>(e) * g.step_length, g.step_length};
}

PatternStepNote pattern_step_note(const PatternPlayer& p, std::uint8_t note, std::uint8_t base,
                                  std::int64_t j) noexcept {
  const float pv = pattern_lane_value(p, kLanePitch, j);
  double pitch = static_cast<double>(note) + pv;
  if (pv != 0.0f && ((p.scale >> 24) & 1u)) pitch = scale_snap(p.scale, static_cast<float>(pitch));
  const float o = std::floor(pattern_lane_value(p, kLaneOctave, j) + 0.5f);
  pitch += 12.0 * std::clamp<double>(std::isnan(o) ? 0.0 : o, -2.0, 2.0);
  const double t = std::floor(pitch + 0.5);
  PatternStepNote out;
  out.base = base;
  if (!(t >= 0.0)) return out;
  if (t > 127.0) {
    out.note = 127;
    return out;
  }
  out.note = static_cast<std::uint8_t>(t);
  out.offset = static_cast<float>(pitch - t);
  return out;
}

void pattern_process_block(PatternPlayer& p, std::uint64_t block_start, std::uint64_t block_length,
                           const PatternTransport& t, std::span<const std::uint8_t> held, PatternOutput& out) noexcept {
  const double tempo = (std::isfinite(t.tempo) && t.tempo >= 1.0) ? t.tempo : 120.0;
  double bar_length = 4.0;
  p.meter_unknown = t.meter_num == 0 || t.meter_den == 0;
  if (!p.meter_unknown) bar_length = static_cast<double>(t.meter_num) * 4.0 / static_cast<double>(t.meter_den);
  BlockClock clock;
  clock.sample_rate = t.sample_rate > 1000.0 ? t.sample_rate : 48000.0;
  clock.samples_per_beat = clock.sample_rate * 60.0 / tempo;
  clock.block_start = block_start;
  const bool host_sync = t.playing == 1 && (t.position_valid & 1) && std::isfinite(t.position);

  const bool changed = pattern_latch_update(p.latch, held, p.params.latch || p.second_latch);
  const bool restart = p.latch.restart;
  p.latch.restart = false;
  if (changed || p.built_octaves != p.params.octaves) rebuild_notes(p);
  if (p.flush_request) {
    p.flush_request = false;
    flush(p, block_start, out);
  }

  if (!p.params.on) {
    if (p.was_on) {
      flush(p, block_start, out);
      p.was_on = false;
      p.had_notes = false;
    }
    p.running = false;
    p.mod_value = 0.0f;
    p.last_block_end = host_sync ? t.position : 0.0;
    p.seam = false;
    apply_pending(p);
    if (p.queue.length > 0) drain(p, block_start, block_length, out);  // note offs a full output held
    return;
  }

  p.was_on = true;
  const bool has_notes = p.latch.output_count > 0;
  if (has_notes) {
    p.had_notes = true;
  } else if (p.had_notes) {
    flush(p, block_start, out);
    p.had_notes = false;
    p.mod_value = 0.0f;
  }

  const std::uint8_t r = p.params.rate;  // at most kPatternMaxRate: pattern_set_params holds it there
  static constexpr double kBase[5] = {0.125, 0.25, 0.5, 1.0, 2.0};
  double step_length = r >= 15 ? bar_length : kBase[r / 3];
  if (r % 3 == 1) step_length *= 1.5;
  if (r % 3 == 2) step_length *= 2.0 / 3.0;
  PatternGrid grid;
  grid.bar_length = bar_length;
  grid.step_length = step_length;
  grid.steps_per_bar = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(bar_length / step_length - kEps)), 1);
  grid.swing = std::clamp(micro(p.params.swing), 0.5, 0.75);

  if (host_sync) {
    p.running = false;
    clock.now = t.position;
    double origin = std::isfinite(t.bar_start) ? t.bar_start - bar_length * std::floor(t.bar_start / bar_length) : 0.0;
    if (origin > bar_length - 1e-6) origin -= bar_length;
    grid.origin = origin;
  } else if (has_notes) {
    if (!p.running || restart) {
      p.free_position = 0.0;
      p.running = true;
      p.seam = false;
    }
    clock.now = p.free_position;
    grid.origin = 0.0;
  } else {
    p.running = false;
    p.mod_value = 0.0f;
    p.seam = false;
    apply_pending(p);
    drain(p, block_start, block_length, out);
    return;
  }

  const double block_beats = static_cast<double>(block_length) / clock.samples_per_beat;
  const double block_end = clock.now + block_beats;
  const double bar_at = std::floor((clock.now - grid.origin) / bar_length + kEps);
  // A block that begins where the previous one ended (within half a sample) leaves to that block the
  // steps it placed: with the tempo changed between the two, each block's own rounding to whole
  // samples would give a step in the last sample of the one to both blocks, or to neither.
  // A host ramping its tempo moves its beat on through the tempos it passes, a block's clock at the
  // tempo given at the block's start: the host's next beat then lies off this clock's end by up to
  // the tempo's change (as a share) times the samples this clock ran, beyond half a sample at ramps
  // hosts play, and a step there sounded twice (the tempo falling) or never (rising).
  // A larger change is a tempo step, where blocks meet exactly, and the drift lies on the side the
  // ramp carries the beat (short of the clock's end when the tempo falls, past it when it rises).
  const double gap = std::fabs(clock.now - p.last_block_end) * clock.samples_per_beat;
  const double share = p.seam_samples_per_beat > 0.0
                           ? (p.seam_samples_per_beat - clock.samples_per_beat) / p.seam_samples_per_beat
                           : 0.0;
  const bool along = (clock.now - p.last_block_end) * share >= 0.0;
  const double ramp = along && std::fabs(share) <= kMostRampShare
                          ? std::fabs(share) * static_cast<double>(std::min(p.seam_span, kMostSeamSpan))
                          : 0.0;
  // A host giving its beat in ticks places a block's start up to a tick off the last one's end.
  const double ticks = host_sync ? kHostTickSlackBeats * clock.samples_per_beat : 0.0;
  const bool seam = p.seam && p.seam_host == host_sync && gap < 0.5 + ramp + ticks;
  // A clock 2^42 beats or more from the bar line (a host position or tempo no host gives: 1e300 beats
  // a minute runs a block past it) places no step: there a beat no longer tells a step's start from
  // its neighbours' (2^-10 beats apart), and far beyond it the step numbers would not fit in 64 bits.
  // Every sample position below 2^53 at 44.1 kHz or more and 999 beats a minute lies inside it.
  if (std::fabs(clock.now - grid.origin) < kMostBeats) {
    const auto bar = static_cast<std::int64_t>(bar_at);
    const std::int64_t last = (bar + 4) * grid.steps_per_bar + 8;
    for (std::int64_t j = bar * grid.steps_per_bar; j < last; ++j) {
      const auto [start, length] = pattern_step_time(grid, j);
      const std::int64_t offset = sample_offset(clock.samples_per_beat, start - clock.now);
      if (offset >= static_cast<std::int64_t>(block_length)) break;
      if (p.pending_switch && start >= p.pending_time - kEps) apply_pending(p);
      const bool earlier = seam ? sample_offset(p.seam_samples_per_beat, start - p.seam_now) <
                                      static_cast<std::int64_t>(p.seam_length)
                                : offset < 0;
      if (earlier) {
        if (clock.now < start + length) p.mod_value = pattern_lane_value(p, kLaneMod, j);
        continue;
      }
      p.mod_value = pattern_lane_value(p, kLaneMod, j);
      if (has_notes) play_step(p, grid, clock, j, start, length);
    }
  }
  if (p.pending_switch && p.pending_time <= block_end) apply_pending(p);
  drain(p, block_start, block_length, out);
  if (p.running) p.free_position += block_beats;
  p.last_block_end = block_end;
  p.seam = true;
  p.seam_host = host_sync;
  p.seam_now = clock.now;
  p.seam_samples_per_beat = clock.samples_per_beat;
  p.seam_length = block_length;
  // A block that went on where the last one ended runs on that clock; any other begins a new one.
  p.seam_span = (seam && gap < 1e-3 ? p.seam_span : 0) + block_length;
}

}  // namespace vesk::helvix
