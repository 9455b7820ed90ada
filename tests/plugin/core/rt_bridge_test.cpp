// The core path in process: an instance document of a test plug-in whose registered engine state half
// is a DSP factory gets an instance core; blocks run through its realtime bridge as an adapter runs
// them, and the test DSP object records what each block brought.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"
#include "host/document/host_reducers.h"
#include "plugin/core/instance_core.h"
#include "plugin/instance_document.h"
#include "test_core_half.h"

namespace vesk::plugin::core {
namespace {

using testing::core_record;
using testing::CoreRecord;

// Positions in core_test_params(), where each id equals its position. The rows of hints in SetUp()
// follow the same order, so a new parameter needs its place in all three.
constexpr std::uint32_t kGain = 0, kMpe = 1, kMode = 2, kCut = 3;

std::span<const host::ParamSpec> test_params() { return testing::core_test_params(); }

wire::WireLayout no_ports(std::span<const host::ParamSpec>) { return {}; }
// Joins the bus "core-bus" with 0 as the port's third value; receives() names the same bus with 1,
// and that shared name is what lets two cores exchange audio.
wire::WireLayout sends(std::span<const host::ParamSpec>) {
  wire::WireLayout l;
  l.ports = {wire::WirePort{"out", "core-bus", 0, wire::kPortAudio}};
  l.audio_out = "out";
  return l;
}
wire::WireLayout receives(std::span<const host::ParamSpec>) {
  wire::WireLayout l;
  l.ports = {wire::WirePort{"in", "core-bus", 1, wire::kPortAudio},
             wire::WirePort{"notes", "core-notes", 1, wire::kPortEvents}};
  l.audio_in = "in";
  return l;
}

// Starts from the product's own descriptor and swaps only the parameter list and the wire layout,
// so the tests index parameters by the constants above.
PluginDescriptor plugin_descriptor(wire::WireLayout (*layout)(std::span<const host::ParamSpec>)) {
  PluginDescriptor d = descriptor();
  d.published_parameters = &test_params;
  d.default_layout = layout;
  return d;
}

// Output events as the host would get them.
class Collect final : public RtEventSink {
 public:
  void emit(const RtEvent& e) noexcept override {
    // The array is fixed so that emit() never allocates, which AFullBlockAllocatesNothing relies
    // on. Events past the 64th are left out, and count keeps running over the blocks of one test.
    if (count < events.size()) events[count++] = e;
  }
  std::array<RtEvent, 64> events{};
  std::size_t count = 0;
};

// A note carries its key in b1, its id in w4 and its velocity in w8. The id is derived from
// channel 0 and the key, so an on and an off for one key share an id.
RtEvent note(std::uint8_t kind, std::uint8_t key, std::uint32_t offset) {
  RtEvent e;
  e.kind = kind;
  e.b1 = key;
  e.w4 = rt_word_i(midi_note_id(0, key));
  e.w8 = rt_word(0.5f);
  e.offset = offset;
  return e;
}
// A controller uses the words differently from a note: the number is in b2 and the value in w4.
// TestCoreDsp reads controllers 20 and 21 from the same places.
RtEvent controller(std::uint8_t number, float value, std::uint32_t offset) {
  RtEvent e;
  e.kind = kEvController;
  e.b2 = number;
  e.w4 = rt_word(value);
  e.offset = offset;
  return e;
}

class CoreBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_shared<host::PluginDescriptor>();
    d->id = "core-test";
    d->name = "CoreTest";
    d->kind = host::PluginKind::Instrument;
    d->params.assign(test_params().begin(), test_params().end());
    host_descriptor_ = d;
    // Hints: gain is a decibel fader, mode has 8 positions of which a host may use 5.
    half_ = std::make_shared<testing::TestCoreHalf>([d] {
      // One row of hints for each parameter, in id order. The lambda runs only when something
      // first asks the half for its setup, so it holds its own shared pointer to the description.
      return testing::HalfSetup{d, {{2, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 8, 5, 0}, {0, 1, 0, 0, 1}}};
    });
    // The key has to equal the description's id: a document whose id has no registered half gets
    // no core, as the first test below shows.
    host::engine_register("core-test", half_);
    // The record is one static object for the process, so without this the made and reset counts
    // of an earlier test would carry over.
    core_record() = CoreRecord{};
  }
  void TearDown() override {
    // The cores go first, while the half that made their DSP objects is still registered.
    cores_.clear();
    host::engine_unregister("core-test");
  }

  // Builds a document, a descriptor and a core, then prepares the core at 48000 Hz for realtime
  // use. Preparing already has the half make one DSP object, which waits until a begin_block()
  // takes it. The returned reference stays valid when a test makes a second core, because the
  // vector holds pointers.
  InstanceCore& make_core(wire::WireLayout (*layout)(std::span<const host::ParamSpec>) = &no_ports,
                          std::uint32_t max_frames = 4096) {
    auto doc = host::HostDocument::create(host_descriptor_, host::PluginFormat::Vst3, {});
    // Held by pointer so that a descriptor keeps its address when the vector grows for another
    // core.
    descriptors_.push_back(std::make_unique<PluginDescriptor>(plugin_descriptor(layout)));
    auto core = InstanceCore::create(doc, *descriptors_.back(), host::PluginFormat::Vst3);
    EXPECT_TRUE(core);
    core->prepare_processing(max_frames, false, 48000);
    cores_.push_back(std::move(core));
    return *cores_.back();
  }

  // Runs a prepared block whose intake the caller made.
  void run(InstanceCore& core, std::uint32_t frames, const TransportSnapshot& transport = {}) {
    // -1 is neither the test object's 0.25 nor silence, so a sample that nobody wrote stays
    // recognisable.
    left_.assign(frames, -1.0f);
    right_.assign(frames, -1.0f);
    // Turns the committed parameter points into events, so it must come after the caller's last
    // commit_pending() and before the block runs. The caller has also called begin_block() with
    // the same frame count.
    core.bridge().flush_param_changes();
    core.bridge().run_block(left_.data(), frames, right_.data(), frames, transport, 0, sink_);
  }
  // Copies only the filled part of the fixed array. The record is overwritten by each block, so
  // this gives the events of the latest one, in the order the DSP object received them.
  std::vector<RtEvent> recorded() const {
    const CoreRecord& r = core_record();
    return {r.events.begin(), r.events.begin() + static_cast<std::ptrdiff_t>(r.event_count)};
  }

  std::shared_ptr<const host::PluginDescriptor> host_descriptor_;
  std::shared_ptr<testing::TestCoreHalf> half_;
  std::vector<std::unique_ptr<PluginDescriptor>> descriptors_;
  std::vector<std::unique_ptr<InstanceCore>> cores_;
  std::vector<float> left_, right_;
  Collect sink_;
};

TEST_F(CoreBridge, ACoreExistsOnlyWithAHalfThatMakesDspObjects) {
  auto doc = host::HostDocument::create(host_descriptor_, host::PluginFormat::Vst3, {});
  PluginDescriptor d = plugin_descriptor(&no_ports);
  EXPECT_TRUE(InstanceCore::create(doc, d, host::PluginFormat::Vst3));
  // The half is still registered here, so the refusal comes from the descriptor's kind alone.
  d.kind = PluginKind::Effect;
  EXPECT_FALSE(InstanceCore::create(doc, d, host::PluginFormat::Vst3)) << "not an instrument";
  auto plain = std::make_shared<host::PluginDescriptor>(*host_descriptor_);
  // Only the id differs from the description that worked above, which leaves the missing half as
  // the reason for the refusal.
  plain->id = "core-test-without-half";
  EXPECT_FALSE(InstanceCore::create(host::HostDocument::create(plain, host::PluginFormat::Vst3, {}),
                                    plugin_descriptor(&no_ports), host::PluginFormat::Vst3));
  // The product registers no half: its documents take the direct path.
  EXPECT_FALSE(InstanceCore::create(new_instance_document(), descriptor(), host::PluginFormat::Vst3));
}

TEST_F(CoreBridge, ParameterPointsRampAndSortBeforeNotesAtTheSameOffset) {
  InstanceCore& core = make_core();
  RtBridge& b = core.bridge();
  b.begin_block(512);
  // Host order: events first, then one queue per parameter.
  b.admit(note(kEvNoteOn, 60, 20));
  b.admit(controller(7, 0.5f, 20));
  b.admit(note(kEvNoteOff, 61, 20));
  // Each point gives a change at its own offset and, if another follows, a ramp towards it. The
  // points at 10 and 20 give a change to -12 at 10, then a ramp to -6 over 20 - 10 = 10 samples.
  // The last point, at 30, has no ramp.
  b.queue_param_change(kGain, 10, -12.0f);
  b.queue_param_change(kGain, 20, -6.0f);
  b.queue_param_change(kGain, 30, -3.0f);
  // Closes the queue of one parameter. The points of the next one start afresh, so no ramp runs
  // from gain to cut.
  b.commit_pending();
  b.queue_param_change(kCut, 20, 0.75f);
  b.commit_pending();
  run(core, 512);
  struct Want {
    std::uint8_t kind;
    std::uint32_t offset, index;
    float value;
    std::uint32_t ramp;
  };
  // At offset 20 the order is changes, ramps, controller, note off, note on, although the notes
  // were admitted first. A note that starts there therefore meets parameters that are already up
  // to date.
  const Want want[] = {
      {kEvParamChange, 10, kGain, -12.0f, 0}, {kEvParamRamp, 10, kGain, -6.0f, 10},
      {kEvParamChange, 20, kGain, -6.0f, 0},  {kEvParamChange, 20, kCut, 0.75f, 0},  // equal keys: arrival order
      {kEvParamRamp, 20, kGain, -3.0f, 10},   {kEvController, 20, 0, 0.5f, 0},
      {kEvNoteOff, 20, 0, 0, 0},              {kEvNoteOn, 20, 0, 0, 0},
      {kEvParamChange, 30, kGain, -3.0f, 0},
  };
  const std::vector<RtEvent> got = recorded();
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].offset, want[i].offset) << i;
    // Only parameter events hold an index, a value and a ramp length in these words; in a note or
    // a controller the same words mean something else.
    if (is_param_event(got[i].kind)) {
      EXPECT_EQ(got[i].w4, want[i].index) << i;
      EXPECT_EQ(rt_float(got[i].w8), want[i].value) << i;
      EXPECT_EQ(got[i].w12, want[i].ramp) << i;
    }
  }
  // The block's end values reach the document (decibel values as the half's rules keep them).
  EXPECT_EQ(core.document().values().rt_param_value_at(kGain), -3.0);
  // The test values are exact in binary floating point, so they survive the way from float to
  // double and can be compared for equality.
  EXPECT_EQ(core.document().values().rt_param_value_at(kCut), 0.75);
  EXPECT_EQ(core_record().frames, 512u);
  EXPECT_EQ(left_[0], 0.25f);
}

TEST_F(CoreBridge, LimitsDropAndCountWithoutGrowing) {
  struct Case {
    const char* what;
    std::size_t notes, controllers;
    std::size_t admitted;
    std::uint32_t dropped;
  };
  // The numbers follow from 4096 admitted events in all, of which 1024 may be notes. 1100 notes
  // lose 76 while all 100 controllers fit, giving 1124. With 2000 notes, 976 are lost and 4096 -
  // 1024 = 3072 places remain, so 28 of the 3100 controllers are lost too.
  const Case cases[] = {
      {"5000 controllers", 0, 5000, 4096, 904},
      {"1100 note ons, then controllers", 1100, 100, 1124, 76},
      {"notes past the note limit, controllers up to the list", 2000, 3100, 4096, 976 + 28},
  };
  for (const Case& c : cases) {
    // Each case needs its own core because the dropped count is kept in the core's status.
    InstanceCore& core = make_core();
    RtBridge& b = core.bridge();
    b.begin_block(4096);
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < c.notes; ++i) admitted += b.admit(note(kEvNoteOn, static_cast<std::uint8_t>(i % 128), 0));
    for (std::size_t i = 0; i < c.controllers; ++i) admitted += b.admit(controller(1, 0.5f, static_cast<std::uint32_t>(i)));
    EXPECT_EQ(admitted, c.admitted) << c.what;
    EXPECT_EQ(b.events().size(), c.admitted) << c.what;
    EXPECT_EQ(core.status().dropped.load(), c.dropped) << c.what;
  }
}

TEST_F(CoreBridge, OffsetsAreKeptInsideTheBlock) {
  InstanceCore& core = make_core();
  RtBridge& b = core.bridge();
  b.begin_block(512);
  b.admit(note(kEvNoteOn, 60, 5000));
  b.queue_param_change(kCut, 5000, 0.5f);
  b.commit_pending();
  b.flush_param_changes();
  // A parameter with a single point gives one change and no ramp, so the note and the point make
  // two events.
  ASSERT_EQ(b.events().size(), 2u);
  // The last valid offset of a 512-frame block is 511; an offset of 5000 is moved there and the
  // event is kept.
  EXPECT_EQ(b.events()[0].offset, 511u);
  EXPECT_EQ(b.events()[1].offset, 511u);
  // begin_block() also empties the list: a leftover event at 511 would fail the loop below.
  b.begin_block(0);
  b.admit(note(kEvNoteOn, 60, 7));
  b.queue_param_change(kCut, 9, 0.5f);
  b.commit_pending();
  b.flush_param_changes();
  for (const RtEvent& e : b.events()) EXPECT_EQ(e.offset, 0u) << "a block of 0 frames puts everything at 0";
}

TEST_F(CoreBridge, TooManyPointsCoalesceToSixteenSampleSteps) {
  InstanceCore& core = make_core();
  RtBridge& b = core.bridge();
  b.begin_block(4096);
  b.queue_param_change(kGain, 3, -20.0f);
  b.queue_param_change(kGain, 9, -10.0f);
  b.commit_pending();
  // 1100 points of another parameter need 2199 events: more than the block takes.
  for (std::uint32_t i = 0; i < 1100; ++i) b.queue_param_change(kCut, 100 + 3 * i, static_cast<float>(i % 2));
  b.commit_pending();
  b.flush_param_changes();
  std::vector<RtEvent> gain;
  std::size_t params = 0;
  for (const RtEvent& e : b.events()) {
    if (!is_param_event(e.kind)) continue;
    ++params;
    if (e.w4 == kGain) gain.push_back(e);
  }
  ASSERT_EQ(gain.size(), 1u) << "3 and 9 fall into one step: only the later point is left";
  EXPECT_EQ(gain[0].kind, kEvParamChange);
  // The point that is left keeps its own offset, 9, and is not moved to the edge of its step.
  EXPECT_EQ(gain[0].offset, 9u);
  EXPECT_EQ(rt_float(gain[0].w8), -10.0f);
  // Counts the events of both parameters, since they share this one limit.
  EXPECT_LE(params, RtBridge::kParamEvents);
  EXPECT_GT(core.control().coalesced.load(), 0u);
  EXPECT_EQ(core.status().dropped.load(), 0u) << "coalescing made room for every step";
}

TEST_F(CoreBridge, MpeZoneFollowsTheSwitchOnce) {
  InstanceCore& core = make_core();
  RtBridge& b = core.bridge();
  // Counts zone events in the latest block only, because recorded() holds nothing older. That is
  // what lets the loop below expect one and then none.
  const auto zone_events = [&] {
    std::size_t n = 0;
    for (const RtEvent& e : recorded()) n += e.kind == kEvMpeZone && e.b1 == 15 && e.offset == 0;
    return n;
  };
  // The switch is a toggle stored as a number: 0.4 still reads as off, and 0.6 below reads as on.
  core.document().param_value_store(kMpe, 0.4);
  b.begin_block(64);
  run(core, 64);
  EXPECT_EQ(zone_events(), 0u);
  core.document().param_value_store(kMpe, 0.6);
  for (int block = 0; block < 3; ++block) {
    b.begin_block(64);
    run(core, 64);
    EXPECT_EQ(zone_events(), block == 0 ? 1u : 0u) << block;
  }
  // The request is only noted here and is served by the next block, which resets the DSP object as
  // well. The object has then lost its zone, so the bridge has to send it again although the
  // switch has not moved.
  core.request_reset();
  b.begin_block(64);
  run(core, 64);
  EXPECT_EQ(zone_events(), 1u) << "a served reset sends the zone again";
  EXPECT_EQ(core_record().resets, 1u);
}

TEST_F(CoreBridge, PreparingTwiceReplacesTheUntakenObject) {
  InstanceCore& core = make_core();
  // make_core() has prepared once already and no block has run since, so this second object takes
  // the place of one still waiting.
  core.prepare_processing(256, true, 96000);
  EXPECT_EQ(core.bridge().handoff().replaced(), 1u) << "the first object was never taken";
  EXPECT_EQ(core_record().made, 2u);
  EXPECT_EQ(core_record().rate, 96000.0);
  EXPECT_EQ(core_record().max_frames, 256u);
  EXPECT_EQ(core.control().offline.load(), 1u);
  // Takes the second object, so the next prepare finds nothing waiting to replace and the object
  // in use has to be retired instead.
  core.bridge().begin_block(256);
  run(core, 256);
  core.prepare_processing(0, false, 48000);
  EXPECT_EQ(core.bridge().out_left().size(), 64u) << "0 frames still give 64-sample fallback buffers";
  core.bridge().begin_block(64);  // takes the new object and retires the old one
  EXPECT_EQ(core.reclaim(), 1u) << "the retired object is destroyed on the control side";
}

TEST_F(CoreBridge, TransportCountersAndSilenceWithoutAnObject) {
  InstanceCore& core = make_core();
  TransportSnapshot t;
  t.tempo = 128;
  t.beat = 7.5;
  t.bar_start = 4;
  t.numerator = 3;
  t.denominator = 4;
  t.position = 44100;
  t.sample_rate = 48000;
  t.valid = 1;
  t.playing = 1;
  core.bridge().begin_block(128);
  run(core, 128, t);
  const TransportSnapshot seen = core.status().transport_read();
  EXPECT_EQ(seen.tempo, 128);
  EXPECT_EQ(seen.beat, 7.5);
  EXPECT_EQ(seen.bar_start, 4);
  EXPECT_EQ(seen.numerator, 3);
  EXPECT_EQ(seen.position, 44100);
  // The sequence number is odd while a write is under way, so an even one after the block means
  // the snapshot was finished.
  EXPECT_EQ(core.status().transport_seq() % 2, 0u);
  EXPECT_EQ(core_record().transport.tempo, 128);
  // The document's reading too, which the editor's hello and transport push show a page.
  const nlohmann::json shown = core.document().transport_snapshot();
  EXPECT_EQ(shown["valid"], true) << shown.dump();
  EXPECT_EQ(shown["playing"], true);
  EXPECT_EQ(shown["tempo"], 128.0);
  EXPECT_EQ(shown["positionSamples"], 44100);
  EXPECT_EQ(core.status().blocks.load(), 1u);
  EXPECT_EQ(core.bridge().total(), 128u);

  // A core that was never prepared has no object: the adapter refuses the block; one whose object
  // has not arrived yet renders silence and still counts the block.
  InstanceCore& idle = make_core();
  idle.bridge().begin_block(64);
  left_.assign(64, 1.0f);
  right_.assign(32, 1.0f);
  // Only the receiving end of a new handoff is kept, so no object can arrive at this bridge. It
  // borrows the document, status and control of the idle core, which must outlive it.
  RtBridge fresh(RtBridge::Links{&idle.document(), &idle.status(), &idle.control(), nullptr, true, false, 0},
                 helvix::handoff_new<CoreDsp>(4).second);
  fresh.prepare(test_params().size(), 64);
  fresh.begin_block(64);
  fresh.flush_param_changes();
  // The channels have different lengths here. Both must be silenced to their full length, while
  // the sample count advances by the shorter one, 32.
  fresh.run_block(left_.data(), 64, right_.data(), 32, t, 0, sink_);
  EXPECT_EQ(left_, std::vector<float>(64, 0.0f));
  EXPECT_EQ(right_, std::vector<float>(32, 0.0f));
  EXPECT_EQ(fresh.total(), 32u) << "the shorter channel counts";
}

TEST_F(CoreBridge, EditorNotesAndOutputEventsPassThrough) {
  InstanceCore& core = make_core();
  core.document().note_event(64, true, 127);
  core.document().note_event(64, false, 0);
  core.bridge().begin_block(64);
  run(core, 64);
  const std::vector<RtEvent> got = recorded();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, kEvNoteOff) << "same offset: the note off sorts first";
  EXPECT_EQ(got[1].kind, kEvNoteOn);
  EXPECT_EQ(got[1].b1, 64);
  // -66 is the id for key 64 on channel 0, and note_channel() below finds the channel again from
  // that id.
  EXPECT_EQ(rt_int(got[1].w4), -66);
  EXPECT_EQ(rt_float(got[1].w8), 1.0f);
  EXPECT_EQ(sink_.count, 2u) << "the test object echoes notes to the host";
  EXPECT_EQ(core.bridge().note_channel(-66), 0);
}

TEST_F(CoreBridge, AFullBlockAllocatesNothing) {
  InstanceCore& core = make_core();
  RtBridge& b = core.bridge();
  // The buffers are made before the counting starts, and run() is not used because its assign()
  // calls may allocate.
  std::vector<float> left(4096), right(4096);
  TransportSnapshot t;
  t.valid = 1;
  for (int block = 0; block < 3; ++block) {
    test::AllocationScope scope;
    b.begin_block(4096);
    for (std::uint32_t i = 0; i < 1000; ++i) b.admit(note(i % 2 ? kEvNoteOff : kEvNoteOn, i % 128, (i * 37) % 4096));
    for (std::uint32_t i = 0; i < 2000; ++i) b.admit(controller(i % 120, 0.5f, (i * 11) % 4096));
    for (std::uint32_t p : {kGain, kCut, kMode}) {
      // The offsets wrap once i * 13 passes 4095, so the later points of each queue fall back to
      // the start of the block. The intake has to cope with that without allocating.
      for (std::uint32_t i = 0; i < 400; ++i) b.queue_param_change(p, (i * 13 + p) % 4096, static_cast<float>(i % 7));
      b.commit_pending();
    }
    b.flush_param_changes();
    b.run_block(left.data(), left.size(), right.data(), right.size(), t, 0, sink_);
    EXPECT_EQ(scope.count(), 0u) << "block " << block;
  }
  // The 3000 notes and controllers fit, and the parameter points fill the rest, so the allocation
  // check covers a block at its full size.
  EXPECT_EQ(core_record().event_count, RtBridge::kEvents);
}

TEST_F(CoreBridge, TwoCoresExchangeAudioThroughTheWire) {
  InstanceCore& a = make_core(&sends);
  InstanceCore& b = make_core(&receives);
  ASSERT_TRUE(a.wire() && b.wire());
  a.bridge().begin_block(256);
  // The sender calls this too: it takes its routing here, before the block posts any audio.
  a.bridge().wire_in();
  run(a, 256);  // the test object writes 0.25 into both channels; the bridge posts them
  // This must come after the sender's block, because the receiver's wire_in() picks up what that
  // block posted. Both objects write the same record, and b runs last, so the checks below see b's
  // block.
  b.bridge().begin_block(256);
  b.bridge().wire_in();
  run(b, 256);
  EXPECT_EQ(core_record().wire_in_frames, 256u);
  EXPECT_EQ(core_record().wire_in_first, 0.25f);
}

wire::WireLayout notes_out(std::span<const host::ParamSpec>) {
  wire::WireLayout l;
  // This bus name differs from the notes bus in receives(), so the two wire tests do not share a
  // bus.
  l.ports = {wire::WirePort{"notes", "core-notes-in", 0, wire::kPortEvents}};
  l.events_out = "notes";
  return l;
}
wire::WireLayout notes_in(std::span<const host::ParamSpec>) {
  wire::WireLayout l;
  l.ports = {wire::WirePort{"notes", "core-notes-in", 1, wire::kPortEvents}};
  return l;
}

// MIDI from the wire becomes block events by the bridge's own rules: note ons with a velocity,
// endings, controllers (123 too) and bends; other messages are skipped.
TEST_F(CoreBridge, WireMidiBecomesBlockEvents) {
  InstanceCore& a = make_core(&notes_out);
  InstanceCore& b = make_core(&notes_in);
  ASSERT_TRUE(a.wire() && b.wire());
  a.bridge().begin_block(256);
  a.bridge().wire_in();  // takes its routing
  // A failed ASSERT_TRUE leaves only this lambda, so the test goes on and then fails at the event
  // count.
  const auto post = [&](std::vector<std::uint8_t> m) {
    ASSERT_TRUE(wire::wire_post_midi(*a.wire(), m.data(), m.size(), 0, 48000));
  };
  const auto take = [&] {
    b.bridge().begin_block(256);
    b.bridge().wire_in();
    // Copied before run(), while the events are still in arrival order. Sorting would put note
    // offs ahead of a note on at the same offset and upset the checks by position below.
    std::vector<RtEvent> got(b.bridge().events().begin(), b.bridge().events().end());
    run(b, 256);
    return got;
  };
  post({0x90, 60, 127});
  post({0x91, 61, 0});
  post({0x92, 62});
  // Polyphonic aftertouch has no block event here, so four messages give three events.
  post({0xAF, 1, 2});
  std::vector<RtEvent> got = take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, kEvNoteOn);
  EXPECT_EQ(rt_float(got[0].w8), 1.0f);
  EXPECT_EQ(static_cast<std::int32_t>(got[0].w4), midi_note_id(0, 60));
  EXPECT_EQ(got[1].kind, kEvNoteOff);
  // For notes b2 is the channel, here 1 from status 0x91, and b1 is the key. For controllers it is
  // the other way round: b1 is the channel and b2 the number.
  EXPECT_EQ(got[1].b2, 1u);
  EXPECT_EQ(got[2].kind, kEvNoteOff);  // two bytes: no velocity
  post({0xB4, 123, 0});
  post({0xE6, 0, 64});
  post({0xE7, 5});
  post({0xF8});
  got = take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, kEvController);
  EXPECT_EQ(got[0].b1, 4u);
  EXPECT_EQ(got[0].b2, 123u);
  EXPECT_EQ(got[1].kind, kEvPitchBend);
  // The two data bytes hold seven bits each, low one first: 0 + 64 * 128 = 8192, which is the
  // centre and gives 0.
  EXPECT_EQ(rt_float(got[1].w4), 0.0f);
  // The message ends after its low byte, so the high byte counts as 0 and the bend is 5 of 16384,
  // almost fully down.
  EXPECT_EQ(rt_float(got[2].w4), (5.0f - 8192.0f) / 8192.0f);
}

TEST(SortEvents, StableByOffsetThenPriority) {
  // Every kind at a handful of offsets, in a scrambled order; the sort must match a stable sort by key.
  std::vector<RtEvent> events;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    RtEvent e;
    // 7 shares no factor with 12, nor 31 with 17, so the 1000 events cover all 204 pairs of kind
    // and offset four or five times each. Those repeats are the ties that show whether the sort is
    // stable.
    e.kind = static_cast<std::uint8_t>((i * 7) % 12);
    e.offset = (i * 31) % 17;
    // The arrival number identifies each event, so comparing this one field checks both the order
    // by key and the order among ties.
    e.w12 = i;  // arrival
    events.push_back(e);
  }
  std::vector<RtEvent> expected = events;
  std::stable_sort(expected.begin(), expected.end(), [](const RtEvent& x, const RtEvent& y) {
    return std::pair(x.offset, event_priority(x.kind)) < std::pair(y.offset, event_priority(y.kind));
  });
  std::vector<RtEvent> scratch(events.size());
  sort_events(events.data(), events.size(), scratch.data(), scratch.size());
  for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i].w12, expected[i].w12) << i;
  // The scratch buffer must hold as many events as are sorted; 10 for 1000 ends the process. The
  // death test runs the call in a child process, so nothing changes here.
  EXPECT_DEATH(sort_events(events.data(), events.size(), scratch.data(), 10), "scratch shorter than the events");
}

}  // namespace
}  // namespace vesk::plugin::core
