#include "engine/voices/varnik/varnik_sequencer.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "alloc_counter.h"

namespace vesk::engine {
namespace {

// At 120 BPM a beat is 16384 samples at this rate: every beat position below is exact in binary.
constexpr double kSequencerRate = 32768.0;
constexpr std::uint64_t kBeat = 16384;

TransportControls playing(bool rec = false, bool loop = true) {
  TransportControls t;
  t.tempo = 120.0;
  t.play = true;
  t.rec = rec;
  t.loop = loop;
  return t;
}

struct Fixture {
  VarnikSequencer s;
  Fixture() { varnik_reserve(s); }
  std::vector<SequencerEvent> block(std::uint64_t n, const TransportControls& t, double rate = kSequencerRate) {
    const auto e = varnik_sequencer_events(s, n, t, rate);
    return {e.begin(), e.end()};
  }
  // A pass recording the given (beat, note, beats held) keys into the selected track.
  void record(const TransportControls& t, std::initializer_list<std::tuple<double, std::uint8_t, double>> keys) {
    for (const auto& [beat, note, held] : keys) {
      s.position = beat;
      varnik_note_on(s, note, t);
      s.position = beat + held;
      varnik_close_note(s, note);
    }
  }
};

bool same(const SequencerEvent& a, const SequencerEvent& b) {
  return a.frame == b.frame && a.kind == b.kind && a.data == b.data;
}

TEST(VarnikSequencer, LengthIsTheLastEndRoundedUpToABarAndAtLeastFourBars) {
  const struct {
    double end;
    double length;
  } cases[] = {{0.5, 16.0}, {16.0, 16.0}, {17.5, 20.0}, {20.0, 20.0}, {33.01, 36.0}};
  for (const auto& c : cases) {
    VarnikSequencer s;
    EXPECT_EQ(varnik_sequence_length(s), 16.0);
    s.tracks[3].layer_starts = {0};
    s.tracks[3].notes = {{0.0, c.end, 60}};
    EXPECT_EQ(varnik_sequence_length(s), c.length) << c.end;
  }
}

TEST(VarnikSequencer, RecordsKeysAtTheirBeatsAndAKeyLastsAtLeastTwoHundredthsOfABeat) {
  Fixture f;
  const TransportControls t = playing(true);
  f.record(t, {{1.0, 60, 0.5}, {2.0, 62, 0.005}, {3.0, 64, 0.0}});
  ASSERT_TRUE(f.s.recording);
  ASSERT_EQ(f.s.tracks[0].layer_count(), 1u);
  const auto layer = f.s.tracks[0].layer(0);
  ASSERT_EQ(layer.size(), 3u);
  const struct {
    double start, end;
    std::uint8_t note;
  } expected[] = {{1.0, 1.5, 60}, {2.0, 2.02, 62}, {3.0, 3.02, 64}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(layer[k].start, expected[k].start);
    EXPECT_DOUBLE_EQ(layer[k].end, expected[k].end);
    EXPECT_EQ(layer[k].note, expected[k].note);
  }
  EXPECT_TRUE(f.s.recording_notes.empty());
  // Without record and play together nothing is recorded, and the pass ends.
  TransportControls stop = t;
  stop.rec = false;
  varnik_note_on(f.s, 65, stop);
  EXPECT_FALSE(f.s.recording);
  EXPECT_EQ(f.s.tracks[0].notes.size(), 3u);
}

TEST(VarnikSequencer, ANoteHalfABeatIntoTheBlockFallsOnFrame12000) {
  Fixture f;
  f.s.tracks[2].layer_starts = {0};
  f.s.tracks[2].notes = {{0.5, 0.75, 67}};
  const auto events = f.block(24000, playing(), 48000.0);  // w = 1/24000 beats a sample
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(same(events[0], {12000, kEventNoteOn, 67}));
  EXPECT_TRUE(same(events[1], {18000, kEventNoteOff, 67}));
  EXPECT_DOUBLE_EQ(f.s.position, 1.0);
  EXPECT_TRUE(f.s.playing);
}

TEST(VarnikSequencer, ClicksTickEveryBeatWithTheDownbeatMarked) {
  Fixture f;
  TransportControls t = playing();
  t.click = 0.5;
  f.s.position = 2.5;
  const auto events = f.block(kBeat * 3, t);  // beats 2.5 .. 5.5
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(same(events[0], {kBeat / 2, kEventClick, 0}));      // beat 3
  EXPECT_TRUE(same(events[1], {kBeat * 3 / 2, kEventClick, 1}));  // beat 4, a bar's first
  EXPECT_TRUE(same(events[2], {kBeat * 5 / 2, kEventClick, 0}));  // beat 5
  f.s.position = 7.5;
  const auto bar = f.block(kBeat, t);
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0].data, 1);  // beat 8
  t.click = 0.0;
  EXPECT_TRUE(f.block(kBeat, t).empty());
}

TEST(VarnikSequencer, ATempoChangeBetweenBlocksPlacesTheNextBeatByTheNewTempo) {
  Fixture f;
  TransportControls t = playing();
  t.click = 0.5;
  f.s.tracks[0].layer_starts = {0};
  f.s.tracks[0].notes = {{1.0, 1.5, 60}};
  const auto first = f.block(kBeat / 2, t);  // beats 0 .. 0.5 at 120 BPM
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(same(first[0], {0, kEventClick, 1}));
  t.tempo = 60.0;  // half a beat is now a whole beat's frames at 120
  const auto second = f.block(kBeat * 2, t);  // beats 0.5 .. 1.5
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(same(second[0], {kBeat, kEventNoteOn, 60}));
  EXPECT_TRUE(same(second[1], {kBeat, kEventClick, 0}));
  EXPECT_DOUBLE_EQ(f.s.position, 1.5);
  t.tempo = 240.0;
  const auto third = f.block(kBeat, t);  // beats 1.5 .. 3.5: the note's end opens the block
  ASSERT_EQ(third.size(), 3u);
  EXPECT_TRUE(same(third[0], {0, kEventNoteOff, 60}));
  EXPECT_TRUE(same(third[1], {kBeat / 4, kEventClick, 0}));      // beat 2
  EXPECT_TRUE(same(third[2], {kBeat * 3 / 4, kEventClick, 0}));  // beat 3
}

// At 240 BPM and 44100 Hz a beat is 11025 samples, but a beat a sample is not exact in binary: the
// position gathers a rounding at every block, and how much depends on how the blocks are cut.
TEST(VarnikSequencer, BeatsOnASampleSoundOnItWhereverTheBlocksAreCutAndOverTheLoopPoint) {
  constexpr double kRate = 44100.0;
  constexpr std::uint64_t kBeatFrames = 11025, kPass = 16 * kBeatFrames, kTotal = kPass + 4 * kBeatFrames + 7;
  // Every 16 frames; a long and a short; ragged lengths; one block ending on each beat.
  const std::vector<std::vector<std::uint64_t>> cuttings = {
      {512}, {16}, {333, 179}, {1, 200, 37, 512, 5, 96, 71}, {kBeatFrames - 2205, 2205}};
  // A pass: a click on every beat, the bar's first marked; the notes on samples 13230 to 37485. A
  // note on the same frame as a click comes first.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> expected;
  for (const std::uint64_t pass : {std::uint64_t{0}, kPass}) {
    const std::pair<std::uint64_t, std::uint8_t> notes[] = {
        {13230, kEventNoteOn}, {28665, kEventNoteOff}, {33075, kEventNoteOn}, {37485, kEventNoteOff}};
    std::size_t next = 0;
    for (std::uint64_t beat = 0; beat < 16; ++beat) {
      for (; next < 4 && notes[next].first <= beat * kBeatFrames; ++next)
        expected.emplace_back(pass + notes[next].first, notes[next].second);
      expected.emplace_back(pass + beat * kBeatFrames, kEventClick + (beat % 4 == 0 ? 10 : 0));
    }
  }
  std::erase_if(expected, [](const auto& e) { return e.first >= kTotal; });
  for (const auto& cutting : cuttings) {
    Fixture f;
    TransportControls t = playing();
    t.tempo = 240.0;
    t.click = 0.5;
    f.s.tracks[0].layer_starts = {0};
    f.s.tracks[0].notes = {{1.2, 2.6, 60}, {3.0, 3.4, 64}};
    std::vector<std::pair<std::uint64_t, std::uint8_t>> at;  // (sample, kind, plus 10 on a marked click)
    for (std::uint64_t done = 0, k = 0; done < kTotal; ++k) {
      const std::uint64_t n = std::min(cutting[k % cutting.size()], kTotal - done);
      for (const SequencerEvent& e : f.block(n, t, kRate))
        at.emplace_back(done + e.frame, e.kind + (e.kind == kEventClick && e.data == 1 ? 10 : 0));
      done += n;
    }
    EXPECT_EQ(at, expected) << "blocks of " << cutting[0] << " first";
  }
}

TEST(VarnikSequencer, TheLoopWrapsAndOffsetsTheWrappedEventsByTheFramesToTheEnd) {
  Fixture f;
  f.s.tracks[0].layer_starts = {0};
  f.s.tracks[0].notes = {{0.0, 0.25, 48}, {15.75, 15.875, 50}};
  f.s.position = 15.5;
  const auto events = f.block(kBeat, playing());  // beats 15.5 .. 16.5: wraps at 16
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(same(events[0], {4096, kEventNoteOn, 50}));
  EXPECT_TRUE(same(events[1], {6144, kEventNoteOff, 50}));
  EXPECT_TRUE(same(events[2], {8192, kEventNoteOn, 48}));   // offset ceil((16 − 15.5) / w)
  EXPECT_TRUE(same(events[3], {12288, kEventNoteOff, 48}));
  EXPECT_DOUBLE_EQ(f.s.position, 0.5);
}

// An endless tempo, which no control gives, moves nothing: the position stays a number, so the next
// block still finds its frames (an endless position made the loop's frame offset not a number).
TEST(VarnikSequencer, AnEndlessTempoHoldsThePositionAndPlaysNothing) {
  for (const double tempo : {std::numeric_limits<double>::infinity()}) {
    Fixture f;
    f.s.tracks[0].layer_starts = {0};
    f.s.tracks[0].notes = {{0.0, 0.25, 48}, {15.75, 15.875, 50}};
    f.s.position = 15.5;
    TransportControls t = playing();
    t.tempo = tempo;
    for (int block = 0; block < 2; ++block) EXPECT_TRUE(f.block(64, t).empty()) << tempo;
    EXPECT_EQ(f.s.position, 15.5) << tempo;
    const auto events = f.block(kBeat, playing());  // and at 120 BPM it plays on from there
    ASSERT_EQ(events.size(), 4u) << tempo;
    EXPECT_TRUE(same(events[2], {8192, kEventNoteOn, 48}));
  }
}

TEST(VarnikSequencer, WithLoopOffTheEndStopsEverySoundingNoteAndHoldsUntilReturn) {
  Fixture f;
  f.s.tracks[1].layer_starts = {0};
  f.s.tracks[1].notes = {{15.0, 30.0, 55}};  // ends past the bar: the sequence is 32 beats
  TransportControls t = playing(false, false);
  f.s.position = 31.0;
  t.return_ = 4.0;
  f.block(kBeat, t);                          // first sight of the counter: no press
  EXPECT_EQ(f.s.position, 32.0);
  EXPECT_FALSE(f.s.at_end);                   // reached, not passed
  f.s.sounding = {55};
  f.s.position = 31.5;
  const auto end = f.block(kBeat, t);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_TRUE(same(end[0], {kBeat - 1, kEventNoteOff, 55}));
  EXPECT_TRUE(f.s.at_end);
  EXPECT_EQ(f.s.position, 32.0);
  EXPECT_TRUE(f.block(kBeat, t).empty());     // holding
  EXPECT_EQ(f.s.position, 32.0);
  t.return_ = 5.0;                            // Return pressed
  f.block(kBeat, t);
  EXPECT_FALSE(f.s.at_end);
  EXPECT_DOUBLE_EQ(f.s.position, 1.0);
}

TEST(VarnikSequencer, StoppingThePlayStopsTheSoundingNotesAtTheFirstFrame) {
  Fixture f;
  f.s.tracks[0].layer_starts = {0};
  f.s.tracks[0].notes = {{0.0, 8.0, 60}, {0.1, 8.0, 64}};
  ASSERT_EQ(f.block(kBeat / 4, playing()).size(), 2u);
  TransportControls t = playing();
  t.play = false;
  const auto events = f.block(64, t);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(same(events[0], {0, kEventNoteOff, 60}));
  EXPECT_TRUE(same(events[1], {0, kEventNoteOff, 64}));
  EXPECT_FALSE(f.s.playing);
  EXPECT_TRUE(f.block(64, t).empty());
}

TEST(VarnikSequencer, UndoTakesBackPassesOneByOneAndMergeJoinsLayersByStart) {
  Fixture f;
  TransportControls t = playing(true);
  t.dub = true;
  t.undo = 1.0;
  t.merge = 1.0;
  varnik_apply_transport(f.s, t);  // counters seen, first pass armed
  f.record(t, {{4.0, 60, 0.5}});
  const std::uint8_t notes[] = {62, 64};
  const double beats[] = {1.0, 2.5};
  for (int pass = 0; pass < 2; ++pass) {  // two more overdub passes
    TransportControls off = t;
    off.rec = false;
    varnik_apply_transport(f.s, off);
    f.record(t, {{beats[pass], notes[pass], 0.5}});
  }
  ASSERT_EQ(f.s.tracks[0].layer_count(), 3u);
  t.rec = false;
  t.undo = 2.0;
  varnik_apply_transport(f.s, t);
  ASSERT_EQ(f.s.tracks[0].layer_count(), 2u);
  EXPECT_EQ(f.s.tracks[0].layer(1)[0].note, 62);
  t.merge = 2.0;
  varnik_apply_transport(f.s, t);
  ASSERT_EQ(f.s.tracks[0].layer_count(), 1u);
  const auto merged = f.s.tracks[0].layer(0);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].note, 62);  // beat 1 before beat 4
  EXPECT_EQ(merged[1].note, 60);
  t.undo = 3.0;
  varnik_apply_transport(f.s, t);
  t.undo = 4.0;
  varnik_apply_transport(f.s, t);  // nothing left to take back
  EXPECT_EQ(f.s.tracks[0].layer_count(), 0u);
  t.merge = 3.0;
  varnik_apply_transport(f.s, t);
  EXPECT_EQ(f.s.tracks[0].layer_count(), 0u);
}

// Undo while playback sounds a note of the layer it takes away: the note's off went with the layer,
// so the next block ends it (it sounded for good); a number another track's note still covers sounds
// on until that note's own off, and the other tracks' notes are left alone.
TEST(VarnikSequencer, UndoEndsTheNotesOfTheLayerItTakesAwayThatNothingElseCovers) {
  for (const bool covered : {false, true}) {
    Fixture f;
    f.s.tracks[0].layer_starts = {0};
    f.s.tracks[0].notes = {{0.25, 8.25, 60}};
    f.s.tracks[1].layer_starts = {0};
    f.s.tracks[1].notes = {{0.0, 8.0, 64}};
    if (covered) f.s.tracks[1].notes.push_back({0.5, 4.0, 60});
    TransportControls t = playing();
    for (int b = 0; b < 4; ++b) f.block(kBeat / 4, t);  // to beat 1: 60 and 64 sound
    t.undo = 1.0;  // the track-0 layer goes
    const auto after = f.block(kBeat / 4, t);
    std::vector<SequencerEvent> offs;
    for (const SequencerEvent& e : after)
      if (e.kind == kEventNoteOff) offs.push_back(e);
    if (covered) {
      EXPECT_TRUE(offs.empty()) << "covered";
      std::vector<SequencerEvent> later;
      for (int b = 0; b < 12; ++b)  // to beat 4.25
        for (SequencerEvent e : f.block(kBeat / 4, t))
          if (e.kind == kEventNoteOff) later.push_back(e);
      ASSERT_EQ(later.size(), 1u);
      EXPECT_EQ(later[0].data, 60);
    } else {
      ASSERT_EQ(offs.size(), 1u);
      EXPECT_TRUE(same(offs[0], {0, kEventNoteOff, 60}));
      EXPECT_EQ(f.s.sounding, std::vector<std::uint8_t>{64});
    }
  }
}

TEST(VarnikSequencer, AReplacingPassClearsTheTrackAndDubKeepsIt) {
  const struct {
    bool dub;
    std::size_t layers;
  } cases[] = {{false, 1}, {true, 2}};
  for (const auto& c : cases) {
    Fixture f;
    f.s.tracks[5].layer_starts = {0};
    f.s.tracks[5].notes = {{0.0, 1.0, 40}};
    TransportControls t = playing(true);
    t.track = 5;
    t.dub = c.dub;
    varnik_apply_transport(f.s, t);
    EXPECT_EQ(f.s.tracks[5].layer_count(), c.layers);
    EXPECT_EQ(f.s.recording_track, 5u);
    EXPECT_EQ(f.s.recording_layer, c.layers - 1);
    t.track = 99;  // past the last track: the last is selected, the pass keeps its track
    varnik_apply_transport(f.s, t);
    EXPECT_EQ(f.s.recording_track, 5u);
  }
}

TEST(VarnikSequencer, TheLayerBeingRecordedDoesNotPlayBack) {
  Fixture f;
  TransportControls t = playing(true);
  f.record(t, {{0.1, 60, 0.2}});
  f.s.position = 0.0;
  EXPECT_TRUE(f.block(kBeat, t).empty());
  t.rec = false;
  f.s.position = 0.0;
  EXPECT_EQ(f.block(kBeat, t).size(), 2u);  // the finished pass plays
}

TEST(VarnikSequencer, AKeyHeldOverTheLoopPointEndsThereAndStartsAgainAtBeatZero) {
  Fixture f;
  TransportControls t = playing(true);
  f.s.position = 15.0;
  varnik_note_on(f.s, 72, t);
  f.block(2 * kBeat, t);  // beats 15 .. 17 wrap at 16
  const auto layer = f.s.tracks[0].layer(0);
  ASSERT_EQ(layer.size(), 2u);
  EXPECT_EQ(layer[0].start, 15.0);
  EXPECT_EQ(layer[0].end, 16.0);
  EXPECT_EQ(layer[1].start, 0.0);
  ASSERT_EQ(f.s.recording_notes.size(), 1u);
  varnik_close_note(f.s, 72);
  EXPECT_DOUBLE_EQ(f.s.tracks[0].layer(0)[1].end, 1.0);
  // Played back, the note that ran to the loop point stops there instead of sounding on for good.
  t.rec = false;
  f.s.position = 15.5;
  f.s.sounding = {72};  // as playback from beat 15 left it
  const auto events = f.block(kBeat, t);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(same(events[0], {kBeat / 2, kEventNoteOff, 72}));
  EXPECT_TRUE(same(events[1], {kBeat / 2, kEventNoteOn, 72}));
  EXPECT_EQ(f.s.sounding, std::vector<std::uint8_t>{72});
}

// A pass that ends while its keys are still down (Rec let go, or Merge pressed) has notes that end
// where it ended; playback never started them, so it must not end them: the keys are the player's.
// A note playback did start ends as recorded.
TEST(VarnikSequencer, PlaybackEndsOnlyTheNotesItStarted) {
  for (const bool merge : {false, true}) {
    Fixture f;
    TransportControls t = playing(true);
    t.dub = true;
    varnik_apply_transport(f.s, t);
    f.s.position = 1.0;
    varnik_note_on(f.s, 60, t);
    varnik_note_on(f.s, 64, t);
    f.s.position = 3.0;
    if (merge) {
      t.merge = 1.0;
      f.block(kBeat, t);  // first sight of the counter
      t.merge = 2.0;
    } else {
      t.rec = false;
    }
    EXPECT_TRUE(f.block(kBeat, t).empty()) << (merge ? "merge" : "rec off");
    EXPECT_TRUE(f.s.recording_notes.empty());
    // Played from its start, the finished pass starts its notes and ends them.
    f.s.position = 0.5;
    t.rec = false;
    const auto events = f.block(4 * kBeat, t);
    ASSERT_EQ(events.size(), 4u) << (merge ? "merge" : "rec off");
    EXPECT_EQ(events[2].kind, kEventNoteOff);
    EXPECT_EQ(events[3].kind, kEventNoteOff);
  }
}

TEST(VarnikSequencer, EventsOfManyTracksComeSortedByFrameKeepingTheirOrderOnATie) {
  Fixture f;
  for (std::size_t tr = 0; tr < kVarnikTracks; ++tr) {
    f.s.tracks[tr].layer_starts = {0};
    for (int k = 0; k < 10; ++k)
      f.s.tracks[tr].notes.push_back({0.05 * (9 - k), 0.95, static_cast<std::uint8_t>(tr * 10 + k)});
  }
  const auto events = f.block(kBeat, playing());
  ASSERT_EQ(events.size(), 160u);
  for (std::size_t k = 1; k < events.size(); ++k) EXPECT_LE(events[k - 1].frame, events[k].frame);
  // The 80 note offs share one frame and keep their track and note order.
  EXPECT_EQ(events[80].frame, 15564u);
  for (std::size_t k = 81; k < events.size(); ++k) EXPECT_LT(events[k - 1].data, events[k].data);
}

TEST(VarnikSequencer, NoBlockAllocatesAfterReserving) {
  Fixture f;
  TransportControls t = playing(true);
  t.click = 1.0;
  t.dub = true;
  f.block(64, t);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 3000; ++k) {
    if (k % 7 == 0) varnik_note_on(f.s, static_cast<std::uint8_t>(36 + k % 48), t);
    if (k % 7 == 3) varnik_close_note(f.s, static_cast<std::uint8_t>(36 + (k - 3) % 48));
    if (k % 500 == 499) {
      t.rec = !t.rec;
      t.merge += 1.0;
    }
    varnik_sequencer_events(f.s, 512, t, kSequencerRate);
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_GT(f.s.tracks[0].notes.size(), 100u);
}


// Track 0 plays 60 from beat 1 to 2 and track 1 plays 60 from beat 0 to 1, in blocks as a host cuts
// them: the first note ends where the second begins, its off before the second's on, and the second
// note has its own off.
TEST(VarnikSequencer, ANoteThatAnotherTracksNoteOfTheSameNumberFollowsEndsBeforeItStarts) {
  for (const std::uint64_t block : {std::uint64_t{512}, 4 * kBeat}) {
    Fixture f;
    f.s.tracks[0].layer_starts = {0};
    f.s.tracks[0].notes = {{1.0, 2.0, 60}};
    f.s.tracks[1].layer_starts = {0};
    f.s.tracks[1].notes = {{0.0, 1.0, 60}};
    const TransportControls t = playing(false, false);
    std::vector<SequencerEvent> all;
    for (std::uint64_t at = 0; at < 3 * kBeat; at += block)
      for (SequencerEvent e : f.block(block, t)) {
        e.frame += at;
        all.push_back(e);
      }
    ASSERT_EQ(all.size(), 4u) << block;
    EXPECT_TRUE(same(all[0], {0, kEventNoteOn, 60})) << block;
    EXPECT_TRUE(same(all[1], {kBeat, kEventNoteOff, 60})) << block;
    EXPECT_TRUE(same(all[2], {kBeat, kEventNoteOn, 60})) << block;
    EXPECT_TRUE(same(all[3], {2 * kBeat, kEventNoteOff, 60})) << block;
  }
}

// Return while a note sounds ends it there (its start comes again before its off), and a number that
// Undo leaves under a covering note keeps one entry for that note's own off: nothing stays listed
// once every note has ended, so a later note playback never started sends no off of its own.
TEST(VarnikSequencer, NoNumberStaysListedAfterItsNotesEnded) {
  Fixture f;
  f.s.tracks[0].layer_starts = {0};
  f.s.tracks[0].notes = {{0.0, 2.0, 60}};
  TransportControls t = playing();
  for (int r = 1; r <= 3; ++r) {
    for (int b = 0; b < 4; ++b) f.block(kBeat / 4, t);
    t.return_ = r;
  }
  for (int b = 0; b < 12; ++b) f.block(kBeat / 4, t);
  EXPECT_TRUE(f.s.sounding.empty());

  Fixture g;
  g.s.tracks[0].layer_starts = {0};
  g.s.tracks[0].notes = {{0.25, 8.25, 60}};
  g.s.tracks[1].layer_starts = {0};
  g.s.tracks[1].notes = {{0.5, 4.0, 60}};
  TransportControls u = playing();
  for (int b = 0; b < 4; ++b) g.block(kBeat / 4, u);
  u.undo = 1.0;
  for (int b = 0; b < 13; ++b) g.block(kBeat / 4, u);
  EXPECT_TRUE(g.s.sounding.empty());
}

}  // namespace
}  // namespace vesk::engine
