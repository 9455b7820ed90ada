#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc_counter.h"
#include "host_ramp.h"
#include "helvix/play/pattern_player.h"

namespace vesk::helvix {
namespace {

// A note event at its absolute sample time.
struct Timed {
  std::uint64_t time;
  std::uint8_t kind;
  std::uint8_t note;
  bool operator==(const Timed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Timed& t) {
  return os << (t.kind == 0 ? "on " : "off ") << int(t.note) << " @" << t.time;
}

struct Rig {
  std::unique_ptr<PatternPlayer> player = pattern_player_new(0, kPatternSeedA);
  PatternParams params;
  PatternTransport transport;
  std::vector<std::uint8_t> held;
  PatternOutput out;
  std::uint64_t position = 0;
  std::vector<Timed> events;
  std::vector<PatternEvent> raw;

  Rig() {
    params.on = 1;
    transport.tempo = 120.0;
    transport.sample_rate = 48000.0;
  }
  PatternSlot& slot() { return player->slots[0]; }
  void run(std::uint64_t samples, std::uint64_t block = 512) {
    const std::uint64_t end = position + samples;
    while (position < end) {
      const std::uint64_t n = std::min(block, end - position);
      pattern_set_params(*player, params);
      out.count = 0;
      pattern_process_block(*player, position, n, transport, held, out);
      for (std::size_t i = 0; i < out.count; ++i) {
        raw.push_back(out.events[i]);
        events.push_back({position + out.events[i].offset, out.events[i].event.kind, out.events[i].event.note});
      }
      if (transport.playing) transport.position += static_cast<double>(n) / 24000.0;
      position += n;
    }
  }
  std::vector<Timed> ons() const {
    std::vector<Timed> v;
    for (const Timed& t : events) {
      if (t.kind == 0) v.push_back(t);
    }
    return v;
  }
};

TEST(PatternStepEngine, SixteenthsEvery6000SamplesAt120Bpm) {
  Rig r;
  r.held = {60};
  r.run(13000);
  const std::vector<Timed> expect = {{0, 0, 60}, {3000, 1, 60}, {6000, 0, 60}, {9000, 1, 60}, {12000, 0, 60}};
  EXPECT_EQ(r.events, expect);
  EXPECT_LT(r.raw[0].event.id, 0);
  EXPECT_EQ(r.raw[0].event.id % 2, 0);
  EXPECT_EQ(r.raw[0].event.id, r.raw[1].event.id);
  EXPECT_FLOAT_EQ(r.raw[0].event.velocity, 100.0f * 0.007874016f);
  EXPECT_EQ(r.raw[0].layer_mask, 1);
}

// Every rate plays its step length from the bar line: 1/32 to 1/2 note (0.125 to 2 beats), each
// straight, dotted (x 1.5) or triplet (x 2/3), and from rate 15 the bar, dotted bar and bar triplet;
// ceil(bar / step) steps a bar, the last cut off where the next bar's grid begins again.
TEST(PatternStepEngine, EachRatePlaysItsStepLengthFromTheBarLine) {
  const double kSamplesPerBeat = 24000;  // 120 BPM at 48 kHz
  for (const std::uint8_t beats_per_bar : {4, 3}) {
    for (std::uint8_t rate = 0; rate <= 17; ++rate) {
      Rig r;
      r.held = {60};
      r.params.rate = rate;
      r.transport.meter_num = beats_per_bar;
      r.transport.meter_den = 4;
      const double bar = beats_per_bar;
      const double base = rate >= 15 ? bar : 0.125 * std::exp2(rate / 3);
      const double step = base * (rate % 3 == 1 ? 1.5 : rate % 3 == 2 ? 2.0 / 3.0 : 1.0);
      const int per_bar = std::max(1, static_cast<int>(std::ceil(bar / step - 1e-9)));
      const std::uint64_t span = static_cast<std::uint64_t>(2 * bar * kSamplesPerBeat);  // two bars
      r.run(span);
      std::vector<std::uint64_t> want, got;
      for (int b = 0; b < 2; ++b)
        for (int e = 0; e < per_bar; ++e)
          want.push_back(static_cast<std::uint64_t>(std::ceil(kSamplesPerBeat * (b * bar + e * step) - 1e-6)));
      for (const Timed& t : r.ons()) got.push_back(t.time);
      EXPECT_EQ(got, want) << "rate " << int(rate) << " in " << int(beats_per_bar) << "/4";
    }
  }
}

TEST(PatternStepEngine, SwingDelaysTheOddStepOfEachPair) {
  Rig r;
  r.held = {60};
  r.params.swing = 0.6f;
  r.run(25000);
  const std::vector<Timed> ons = r.ons();
  ASSERT_GE(ons.size(), 4u);
  EXPECT_EQ(ons[0].time, 0u);
  EXPECT_EQ(ons[1].time, 7200u);
  EXPECT_EQ(ons[2].time, 12000u);
  EXPECT_EQ(ons[3].time, 19200u);
  // Durations are half of each swung step: 0.3 and 0.2 beats.
  EXPECT_EQ(r.events[1], (Timed{3600, 1, 60}));
  EXPECT_EQ(r.events[3], (Timed{7200 + 2400, 1, 60}));
}

TEST(PatternStepEngine, BarTripletsCrossTheBarLine) {
  Rig r;
  r.held = {60};
  r.params.rate = 17;  // 1 bar triplet: 8/3 beats, 2 steps per bar
  r.run(200000, 512);
  const std::vector<Timed> ons = r.ons();
  ASSERT_GE(ons.size(), 4u);
  EXPECT_EQ(ons[0].time, 0u);
  EXPECT_EQ(ons[1].time, 64000u);
  EXPECT_EQ(ons[2].time, 96000u);  // the next bar's grid starts again at 4 beats
  EXPECT_EQ(ons[3].time, 160000u);
  EXPECT_EQ(r.events[3], (Timed{64000 + 32000, 1, 60}));
}

TEST(PatternStepEngine, MeterSetsTheBarLength) {
  Rig r;
  r.held = {60};
  r.params.rate = 15;  // one step per bar
  r.transport.meter_num = 3;
  r.transport.meter_den = 4;
  r.run(150000);
  EXPECT_EQ(r.ons()[1].time, 72000u);
  EXPECT_FALSE(r.player->meter_unknown);
  Rig u;
  u.held = {60};
  u.params.rate = 15;
  u.transport.meter_num = 0;
  u.transport.meter_den = 0;
  u.run(100000);
  EXPECT_EQ(u.ons()[1].time, 96000u);
  EXPECT_TRUE(u.player->meter_unknown);
}

TEST(PatternStepEngine, TiesAndSlides) {
  Rig tie;
  tie.held = {60};
  tie.slot().gate.fill(0);
  tie.slot().gate[0] = 2;  // a tie on the first step plays nothing
  tie.slot().gate[1] = 1;
  tie.slot().gate[2] = 2;
  tie.slot().gate[3] = 2;
  tie.run(24000);
  // Step 1 sounds through steps 2 and 3: it ends at start(3) + 0.5 of step 3.
  const std::vector<Timed> expect = {{6000, 0, 60}, {18000 + 3000, 1, 60}};
  EXPECT_EQ(tie.events, expect);

  Rig slide;
  slide.held = {60};
  slide.slot().slide[1] = 1;
  slide.run(7000);
  const std::vector<Timed> slid = {{0, 0, 60}, {6000, 0, 60}, {6001, 1, 60}};
  EXPECT_EQ(slide.events, slid);
}

TEST(PatternStepEngine, RatchetsSplitTheStep) {
  Rig r;
  r.held = {60};
  r.slot().ratchet[0] = 4;
  r.run(5999);
  const std::vector<Timed> expect = {{0, 0, 60},    {750, 1, 60},  {1500, 0, 60}, {2250, 1, 60},
                                     {3000, 0, 60}, {3750, 1, 60}, {4500, 0, 60}, {5250, 1, 60}};
  EXPECT_EQ(r.events, expect);
}

TEST(PatternStepEngine, StrumSpreadsAChord) {
  Rig r;
  r.held = {67, 60, 64};
  r.params.order = 8;
  r.params.strum = 0.05f;
  r.run(5999);
  const std::vector<Timed> ons = r.ons();
  const std::vector<Timed> expect = {{0, 0, 60}, {1200, 0, 64}, {2400, 0, 67}};
  EXPECT_EQ(ons, expect);
  EXPECT_EQ(r.events.size(), 6u);
}

TEST(PatternStepEngine, ReleasingKeysFlushesSoundingNotes) {
  Rig r;
  r.held = {60};
  r.slot().dur.fill(4.0f);
  r.run(1024);
  r.held.clear();
  r.run(512);
  const std::vector<Timed> expect = {{0, 0, 60}, {1024, 1, 60}};
  EXPECT_EQ(r.events, expect);
  Rig latched;
  latched.held = {60};
  latched.params.latch = 1;
  latched.run(512);
  latched.held.clear();
  latched.run(12000);
  EXPECT_EQ(latched.ons().size(), 3u);  // the latched note keeps playing
}

TEST(PatternStepEngine, HostSyncFollowsThePositionAndBarLine) {
  Rig r;
  r.held = {60};
  r.transport.playing = 1;
  r.transport.position_valid = 1;
  r.transport.position = 0.1;
  r.transport.bar_start = 0.0;
  r.run(4000);
  ASSERT_EQ(r.ons().size(), 1u);
  EXPECT_EQ(r.ons()[0].time, 3600u);  // the step at 0.25 beats
}

// A host whose tempo changes between two blocks: the sixteenth at 0.25 beats lies in the last sample
// of the first block, or half a sample after it, at 120 a minute. Each block owns the step only once:
// it sounds exactly once over the two blocks (it sounded twice when the tempo rose to 360, at frames
// 511 and 512, and never when it fell to 40).
TEST(PatternStepEngine, AStepAtTheSeamOfATempoChangeSoundsOnce) {
  struct Case {
    double samples_before;  // the step's distance from the first block's start, at 120 a minute
    double next_tempo;
  };
  for (const Case c : {Case{510.5, 360.0}, Case{511.5, 40.0}, Case{510.5, 40.0}, Case{511.5, 360.0}}) {
    Rig r;
    r.held = {60};
    r.transport.playing = 1;
    r.transport.position_valid = 1;
    const double first = 0.25 - c.samples_before / 24000.0;
    std::uint64_t at = 0;
    std::vector<std::uint64_t> ons;
    for (int b = 0; b < 2; ++b) {
      r.transport.tempo = b == 0 ? 120.0 : c.next_tempo;
      r.transport.position = b == 0 ? first : first + 512.0 / 24000.0;  // the host moved on at 120
      pattern_set_params(*r.player, r.params);
      r.out.count = 0;
      pattern_process_block(*r.player, at, 512, r.transport, r.held, r.out);
      for (std::size_t i = 0; i < r.out.count; ++i)
        if (r.out.events[i].event.kind == 0) ons.push_back(at + r.out.events[i].offset);
      at += 512;
    }
    EXPECT_EQ(ons.size(), 1u) << c.samples_before << " then " << c.next_tempo;
    for (const std::uint64_t on : ons) EXPECT_TRUE(on == 511u || on == 512u) << on;
  }
}

// Under a tempo that changes every block, each sixteenth the host passes sounds once.
TEST(PatternStepEngine, EverySixteenthSoundsOnceUnderATempoChangingEveryBlock) {
  for (const std::uint64_t block : {16u, 512u}) {
    Rig r;
    r.held = {60};
    r.transport.playing = 1;
    r.transport.position_valid = 1;
    double beat = 0.0;
    std::uint64_t at = 0;
    std::vector<long> count(16384, 0);
    for (int b = 0; b < (block == 16 ? 200000 : 50000); ++b) {
      const double tempo = 97.1 + (b % 7) * 13.7;
      r.transport.tempo = tempo;
      r.transport.position = beat;
      pattern_set_params(*r.player, r.params);
      r.out.count = 0;
      pattern_process_block(*r.player, at, block, r.transport, r.held, r.out);
      for (std::size_t i = 0; i < r.out.count; ++i)
        if (r.out.events[i].event.kind == 0)
          ++count[static_cast<std::size_t>(std::lround((beat + r.out.events[i].offset * tempo / 60.0 / 48000.0) * 4.0))];
      at += block;
      beat += static_cast<double>(block) * tempo / 60.0 / 48000.0;
    }
    const auto steps = static_cast<std::size_t>(std::ceil(beat * 4.0));
    for (std::size_t j = 0; j < steps; ++j) EXPECT_EQ(count[j], 1) << "sixteenth " << j << ", blocks of " << block;
  }
}

// A player of one held key following a host's transport at `rate`, a block at a time.
struct HostFollower {
  explicit HostFollower(double rate = 48000.0) {
    params.on = 1;
    t.sample_rate = rate;
    t.playing = 1;
    t.position_valid = 1;
  }
  // The block of `n` frames from frame `at` under the transport as it now stands.
  const PatternOutput& block(std::uint64_t at, std::uint64_t n) {
    pattern_set_params(*player, params);
    out.count = 0;
    pattern_process_block(*player, at, n, t, held, out);
    return out;
  }
  std::unique_ptr<PatternPlayer> player = pattern_player_new(0, kPatternSeedA);
  PatternParams params;
  PatternTransport t;
  const std::vector<std::uint8_t> held = {60};
  PatternOutput out;
};

// Every sixteenth a ramping host passes sounds once, falling or rising, wherever the blocks fall (a
// falling ramp played a sixteenth at the last sample of one block and again at the first of the next;
// a rising one left it out).
TEST(PatternStepEngine, EverySixteenthSoundsOnceUnderAHostsTempoRamp) {
  for (const auto& [t0, t1] : {std::pair{180.0, 120.0}, std::pair{120.0, 180.0}}) {
    for (int placing = 0; placing < 100; ++placing) {
      const vesk::test::HostRamp host{t0, t1, 4.0, 37.0 * placing};
      HostFollower f;
      constexpr std::uint64_t kBlock = 1024;
      std::vector<int> count(256, 0);
      const double end = host.lead + host.secs * 48000.0;
      for (std::uint64_t at = 0; static_cast<double>(at) < end; at += kBlock) {
        f.t.tempo = host.tempo(static_cast<double>(at));
        f.t.position = host.beat(static_cast<double>(at));
        const PatternOutput& out = f.block(at, kBlock);
        for (std::size_t i = 0; i < out.count; ++i)
          if (out.events[i].event.kind == 0)
            ++count[static_cast<std::size_t>(std::lround(host.beat(static_cast<double>(at + out.events[i].offset)) * 4.0))];
      }
      const auto passed = static_cast<std::size_t>(std::floor(host.beat(end) * 4.0));
      for (std::size_t j = 0; j < passed; ++j)
        ASSERT_EQ(count[j], 1) << "sixteenth " << j << ", ramp " << t0 << " to " << t1 << ", placing " << placing;
    }
  }
}

// A locate or loop that lands where the map gives another tempo is a jump, not a ramp's drift: after
// a steady run, a step gone back over sounds again and a step jumped over does not sound.
TEST(PatternStepEngine, ALocateWithATempoStepIsNoRampsDrift) {
  struct Case {
    double tempo, position;
    std::vector<double> want;  // the note-ons' beats in the block after the jump
  };
  const Case cases[] = {
      {100.0, 1.495, {1.5}},    // back over the step at 1.5, the tempo 120 to 100
      {60.0, 1.2475, {1.25}},   // a loop back half a beat, 120 to 60
      {90.0, 1.99, {2.0}},      // forward over the step at 1.75, 120 to 90
      {118.0, 1.495, {1.5}},    // back, a change as small as a ramp's between blocks
  };
  for (const Case& c : cases) {
    HostFollower f;
    constexpr std::uint64_t kBlock = 512;
    const double per_block = static_cast<double>(kBlock) * 2.0 / 48000.0;
    std::uint64_t at = 0;
    for (int b = 0; b <= 80; ++b, at += kBlock) {
      f.t.tempo = b < 80 ? 120.0 : c.tempo;
      f.t.position = b < 80 ? b * per_block : c.position;
      f.block(at, kBlock);
    }
    const PatternOutput& out = f.out;
    std::vector<double> got;
    for (std::size_t i = 0; i < out.count; ++i)
      if (out.events[i].event.kind == 0)
        got.push_back(std::round((c.position + out.events[i].offset * c.tempo / 60.0 / 48000.0) * 1000.0) / 1000.0);
    EXPECT_EQ(got, c.want) << "to " << c.position << " at " << c.tempo << " a minute";
  }
}

// Clocks no host gives: a tempo of 1e300 beats a minute runs the free clock past 2^32 bars in its
// first block, and a host position of 1e300 beats starts there. Such a clock places no step (its
// step numbers would not fit in 64 bits, where they overflowed); the keys' notes still end.
TEST(PatternStepEngine, AClockPastTheGridsRangePlacesNoStep) {
  Rig free_run;
  free_run.held = {60};
  free_run.transport.tempo = 1e300;
  free_run.run(2048);
  for (const Timed& t : free_run.ons()) EXPECT_EQ(t.time, 0u);  // at most the first block's start
  Rig synced;
  synced.held = {60};
  synced.transport.playing = 1;
  synced.transport.position_valid = 1;
  synced.transport.position = 1e300;
  synced.run(4000);
  EXPECT_TRUE(synced.ons().empty());
}

// A host far into its song: at sample 2^53 (48 kHz, 120 a minute) its beat is about 3.75e11, and the
// sixteenths still sound every 6000 samples (beyond 2^32 bars they all fell silent).
TEST(PatternStepEngine, AHostNearSample2To53StillPlaysItsSteps) {
  Rig r;
  r.held = {60};
  r.transport.playing = 1;
  r.transport.position_valid = 1;
  std::vector<std::uint64_t> ons;
  for (std::uint64_t at = 0; at < 60000; at += 512) {
    // The host's beat from its sample position, block by block.
    r.transport.position = (9007199254740992.0 + static_cast<double>(at)) / 24000.0;
    r.transport.bar_start = std::floor(r.transport.position / 4.0) * 4.0;
    pattern_set_params(*r.player, r.params);
    r.out.count = 0;
    pattern_process_block(*r.player, at, 512, r.transport, r.held, r.out);
    for (std::size_t i = 0; i < r.out.count; ++i)
      if (r.out.events[i].event.kind == 0) ons.push_back(at + r.out.events[i].offset);
  }
  ASSERT_EQ(ons.size(), 10u);
  for (std::size_t i = 1; i < ons.size(); ++i) EXPECT_NEAR(static_cast<double>(ons[i] - ons[i - 1]), 6000.0, 2.0) << i;
}

TEST(PatternStepEngine, OutOfRangeSettingsPlayAsTheirLimits) {
  // Octaves 0, rate 40 and slot 9 play as 1 octave, a 1 bar triplet and the last slot.
  Rig r;
  r.held = {60};
  r.params = {.rate = 40, .octaves = 0, .slot = 9, .order = 8, .on = 1};
  r.player->slots[7].gate.fill(3);
  r.run(24000 * 8 / 3 + 512);
  const std::vector<Timed> expect = {{0, 0, 60}, {64000, 0, 60}};
  EXPECT_EQ(r.ons(), expect);
  ASSERT_FALSE(r.raw.empty());
  EXPECT_FLOAT_EQ(r.raw[0].event.velocity, 125.0f * 0.007874016f);  // slot 7's accent
}

TEST(PatternStepEngine, SequenceModeVelocityAccentAndScale) {
  Rig r;
  r.held = {64, 60};
  r.params.mode = 1;
  r.slot().pitch[0] = 1.0f;
  r.slot().pitch[1] = 2.6f;
  r.slot().octave[2] = 1;
  r.slot().gate[1] = 3;
  r.slot().vel[2] = 50;
  r.player->scale = scale_mask(0, 1, 0);  // C major
  r.run(12001);
  const std::vector<Timed> ons = r.ons();
  ASSERT_EQ(ons.size(), 3u);
  EXPECT_EQ(ons[0].note, 60);  // 61 snaps down to 60
  EXPECT_EQ(ons[1].note, 62);  // 62.6 snaps to 62
  EXPECT_EQ(ons[2].note, 72);
  EXPECT_FLOAT_EQ(r.raw[2].event.velocity, 125.0f * 0.007874016f);
  EXPECT_FLOAT_EQ(r.raw[4].event.velocity, 50.0f * 0.007874016f);

  Rig frac;
  frac.held = {60};
  frac.params.mode = 1;
  frac.slot().pitch[0] = 0.3f;
  frac.run(100);
  EXPECT_EQ(frac.raw[0].event.note, 60);
  EXPECT_NEAR(frac.raw[0].event.pitch_offset, 0.3f, 1e-6f);
}

TEST(PatternStepEngine, PendingSlotSwitchWaitsForItsTime) {
  Rig r;
  r.held = {60};
  r.params.mode = 1;
  r.player->slots[1] = pattern_slot_default();
  r.player->slots[1].pitch.fill(7.0f);
  r.player->pending_switch = true;
  r.player->pending_slot = 1;
  r.player->pending_time = 1.0;
  r.run(30000);
  const std::vector<Timed> ons = r.ons();
  ASSERT_EQ(ons.size(), 5u);
  EXPECT_EQ(ons[3].note, 60);
  EXPECT_EQ(ons[4].note, 67);  // the step at beat 1
}

TEST(PatternStepEngine, ModLaneFollowsTheSteps) {
  Rig r;
  r.held = {60};
  r.slot().mod[0] = 0.5f;
  r.slot().mod[1] = -0.25f;
  r.run(512);
  EXPECT_EQ(pattern_mod_output(*r.player), 0.5f);
  r.run(6000);
  EXPECT_EQ(pattern_mod_output(*r.player), -0.25f);
  r.params.on = 0;
  r.run(512);
  EXPECT_EQ(pattern_mod_output(*r.player), 0.0f);
}

TEST(PatternStepEngine, AStepThatCannotFitIsDroppedWhole) {
  Rig r;
  r.held = {60, 64, 67};
  r.params.order = 8;
  const PatternNoteEvent far{0, 1, 0, -2, 1.0f, 0.0f};
  for (std::size_t i = 0; i + 5 < kPatternQueueSize; ++i) {
    ASSERT_TRUE(pattern_queue_push(r.player->queue, 1000000 + i, 1000000 + i, far));
  }
  r.run(512);
  EXPECT_EQ(r.player->dropped, 1u);  // 3 notes need 6 entries, 5 are free
  EXPECT_TRUE(r.events.empty());
}

TEST(PatternStepEngine, ThirtyTwoLatchedKeysAllocateNothing) {
  Rig r;
  for (int k = 0; k < 32; ++k) r.held.push_back(static_cast<std::uint8_t>(36 + k));
  r.params.order = 8;
  r.params.rate = 0;  // 1/32
  r.params.octaves = 4;
  r.params.latch = 1;
  for (PatternSlot& s : r.player->slots) s.ratchet.fill(4);
  r.run(4096);
  const vesk::test::AllocationScope scope;
  r.events.reserve(r.events.size() + 200000);
  r.raw.reserve(r.raw.size() + 200000);
  const std::size_t before = scope.count();
  for (int i = 0; i < 200; ++i) {
    pattern_set_params(*r.player, r.params);
    r.out.count = 0;
    pattern_process_block(*r.player, r.position, 512, r.transport, r.held, r.out);
    r.position += 512;
  }
  EXPECT_EQ(scope.count(), before);
  EXPECT_GT(r.out.count, 0u);
  EXPECT_EQ(r.player->dropped, 0u);
}


// A host that gives its position in ticks (960 or 480 a quarter note) rounds each block's beat by up
// to half a tick, so a block may begin up to a tick short of or past where the last one's clock
// ended, at a steady tempo. Played as the voice plays a host's block (16-sample sub-blocks on the
// block's beat), every sixteenth sounds once: the step in a block's first tick sounded again when
// that block began short (22 of 44 sixteenths twice at 48 kHz, 120 a minute, 480 ticks, blocks of 64).
TEST(PatternStepEngine, EverySixteenthSoundsOnceWhenTheHostsBeatComesInTicks) {
  for (const double rate : {44100.0, 48000.0}) {
    for (const double tempo : {120.0, 127.0, 93.3}) {
      for (const double ticks : {960.0, 480.0}) {
        for (const std::uint64_t block : {64, 512, 1024}) {
          HostFollower f(rate);
          f.t.tempo = tempo;
          std::vector<int> count(256, 0);
          const auto total = static_cast<std::uint64_t>(6.0 * rate) / 1024 * 1024;
          for (std::uint64_t at = 0; at < total; at += block) {
            const double beat = std::round(static_cast<double>(at) * tempo / 60.0 / rate * ticks) / ticks;
            for (std::uint64_t i = 0; i < block; i += 16) {
              f.t.position = beat + tempo * static_cast<double>(i) / 60.0 / rate;
              f.t.bar_start = std::floor(f.t.position * 0.25) * 4.0;
              const PatternOutput& out = f.block(at + i, 16);
              for (std::size_t k = 0; k < out.count; ++k)
                if (out.events[k].event.kind == 0)
                  ++count[static_cast<std::size_t>(
                      std::lround(static_cast<double>(at + i + out.events[k].offset) * tempo / 60.0 / rate * 4.0))];
            }
          }
          const double beats = static_cast<double>(total) / rate * tempo / 60.0;
          const auto passed = static_cast<std::size_t>(std::floor(beats * 4.0));
          for (std::size_t j = 0; j < passed; ++j)
            ASSERT_EQ(count[j], 1) << "sixteenth " << j << " at " << rate << " Hz, " << tempo << " a minute, " << ticks
                                   << " ticks, blocks of " << block;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
