#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "child_exit.h"
#include "host/document/session_store.h"
#include "engine/instance/ir_instance.h"
#include "host/editor/yoln_socket.h"
#include "host/samples/samples_commands.h"
#include "platform/vst3_text.h"
#include "plugin/process_log.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

const char* iid(const Iid& id) { return reinterpret_cast<const char*>(id.bytes); }

// A host stream over fixed bytes whose reads can be made to fail.
struct TestStream {
  const IBStreamVtbl* vtbl;
  std::string bytes;
  std::size_t pos = 0;
  bool fail_reads = false;
};
tresult ts_query(IBStream*, const char*, void**) noexcept { return kNoInterface; }
std::uint32_t ts_ref(IBStream*) noexcept { return 1; }
tresult ts_read(IBStream* self, void* buffer, std::int32_t n, std::int32_t* got) noexcept {
  auto* s = reinterpret_cast<TestStream*>(self);
  if (s->fail_reads) return kInternalError;
  const std::size_t take = std::min<std::size_t>(s->bytes.size() - s->pos, static_cast<std::size_t>(n));
  std::memcpy(buffer, s->bytes.data() + s->pos, take);
  s->pos += take;
  *got = static_cast<std::int32_t>(take);
  return kResultOk;
}
tresult ts_write(IBStream* self, void* buffer, std::int32_t n, std::int32_t* written) noexcept {
  reinterpret_cast<TestStream*>(self)->bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
  *written = n;
  return kResultOk;
}
tresult ts_seek(IBStream*, std::int64_t, std::int32_t, std::int64_t*) noexcept { return kResultOk; }
tresult ts_tell(IBStream*, std::int64_t*) noexcept { return kResultOk; }
const IBStreamVtbl kTestStreamVtbl = {ts_query, ts_ref, ts_ref, ts_read, ts_write, ts_seek, ts_tell};
IBStream* as_stream(TestStream& s) { return reinterpret_cast<IBStream*>(&s); }

struct Component {
  Vst3Component* c = vst3_new_component(descriptor());
  ~Component() { vst3_release(c); }
  IComponent* comp() { return reinterpret_cast<IComponent*>(&c->slots[0]); }
  IAudioProcessor* proc() { return reinterpret_cast<IAudioProcessor*>(&c->slots[1]); }
  IEditController* ctrl() { return reinterpret_cast<IEditController*>(&c->slots[2]); }
};

TEST(Vst3Factory, ClassInformation) {
  IPluginFactory* f = vst3_get_plugin_factory(descriptor());
  IPluginFactory* g = vst3_get_plugin_factory(descriptor());
  EXPECT_NE(f, g);
  PFactoryInfo info{};
  ASSERT_EQ(f->vtbl->getFactoryInfo(f, &info), kResultOk);
  EXPECT_STREQ(info.vendor, "Tonmarra");
  EXPECT_EQ(info.flags, 16);
  EXPECT_EQ(f->vtbl->countClasses(f), 1);
  PClassInfo ci{};
  EXPECT_EQ(f->vtbl->getClassInfo(f, 1, &ci), kInvalidArgument);
  EXPECT_EQ(f->vtbl->getClassInfo(f, 0, nullptr), kInvalidArgument);
  ASSERT_EQ(f->vtbl->getClassInfo(f, 0, &ci), kResultOk);
  const unsigned char prefix[4] = {0x14, 0x96, 0xE2, 0xA1};
  EXPECT_EQ(std::memcmp(ci.cid, prefix, 4), 0);
  EXPECT_STREQ(ci.category, "Audio Module Class");
  EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
  PClassInfoW wi{};
  ASSERT_EQ(f->vtbl->getClassInfoUnicode(f, 0, &wi), kResultOk);
  EXPECT_EQ(utf16_to_string(wi.sdkVersion, 64), "VST 3.7.9");
  EXPECT_STREQ(wi.subCategories, "Instrument|Synth");
  void* obj = nullptr;
  unsigned char other[16] = {};
  EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(other), iid(kIComponentIid), &obj), kInvalidArgument);
  EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(ci.cid), iid(kIPlugViewIid), &obj), kNoInterface);
  ASSERT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(ci.cid), iid(kIAudioProcessorIid), &obj), kResultOk);
  auto* proc = static_cast<IAudioProcessor*>(obj);
  EXPECT_EQ(proc->vtbl->release(proc), 0u);
  EXPECT_EQ(f->vtbl->release(f), 0u);
  EXPECT_EQ(g->vtbl->release(g), 0u);
  char small[8];
  copy_ascii("a name longer than the field", small, sizeof small);
  EXPECT_STREQ(small, "a name ");
}

TEST(Vst3Component, InterfacesShareOneCount) {
  Component k;
  EXPECT_EQ(vst3_add_ref(k.c), 2u);
  EXPECT_EQ(vst3_release(k.c), 1u);
  void* obj = nullptr;
  ASSERT_EQ(k.proc()->vtbl->queryInterface(k.proc(), iid(kIEditControllerIid), &obj), kResultOk);
  EXPECT_EQ(obj, k.ctrl());
  EXPECT_EQ(k.c->strong.load(), 2);
  k.ctrl()->vtbl->release(k.ctrl());
  const Iid edit_controller2 = make_iid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
  EXPECT_EQ(k.comp()->vtbl->queryInterface(k.comp(), iid(edit_controller2), &obj), kNoInterface);
  EXPECT_EQ(k.c->strong.load(), 1);
}

// A count at the largest signed 64-bit value ends the process at the next reference, through addRef
// and queryInterface alike: a wrapped count would free the object under its holders.
TEST(Vst3ComponentDeathTest, AReferenceCountThatWouldOverflowEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Component k;
        k.c->strong.store(std::numeric_limits<std::int64_t>::max());
        vst3_add_ref(k.c);
      },
      "");
  EXPECT_DEATH(
      {
        Component k;
        k.c->strong.store(std::numeric_limits<std::int64_t>::max());
        void* obj = nullptr;
        k.proc()->vtbl->queryInterface(k.proc(), iid(kIEditControllerIid), &obj);
      },
      "");
  std::atomic<std::int64_t> count{std::numeric_limits<std::int64_t>::max() - 1};
  EXPECT_EQ(count_reference(count), std::numeric_limits<std::int64_t>::max());
}

// The last release without terminate takes the closed document off the editor socket, as
// terminate would, so no page reaches it any more.
TEST(Vst3Component, LastReleaseWithoutTerminateLeavesTheSocket) {
  Vst3Component* c = vst3_new_component(descriptor());
  auto* comp = reinterpret_cast<IComponent*>(&c->slots[0]);
  ASSERT_EQ(comp->vtbl->initialize(comp, nullptr), kResultOk);
  const auto socket = host::editor::YolnSocket::running();
  if (!socket) {
    vst3_release(c);
    GTEST_SKIP() << "no editor socket in this environment";
  }
  const std::string id = c->instance.document->instance_id();
  ASSERT_NE(socket->instance_find(id), nullptr);
  EXPECT_EQ(vst3_release(c), 0u);
  EXPECT_EQ(socket->instance_find(id), nullptr);
}

TEST(Vst3Component, BusesAndArrangements) {
  Component k;
  IComponent* c = k.comp();
  EXPECT_EQ(c->vtbl->getBusCount(c, kMediaAudio, kDirInput), 0);
  EXPECT_EQ(c->vtbl->getBusCount(c, kMediaAudio, kDirOutput), 1);
  EXPECT_EQ(c->vtbl->getBusCount(c, kMediaEvent, kDirInput), 1);
  EXPECT_EQ(c->vtbl->getBusCount(c, kMediaEvent, kDirOutput), 0);
  BusInfo bus{};
  ASSERT_EQ(c->vtbl->getBusInfo(c, kMediaAudio, kDirOutput, 0, &bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(utf16_to_string(bus.name, 128), "Output");
  EXPECT_EQ(bus.flags, 1u);
  ASSERT_EQ(c->vtbl->getBusInfo(c, kMediaEvent, kDirInput, 0, &bus), kResultOk);
  EXPECT_EQ(utf16_to_string(bus.name, 128), "MIDI In");
  EXPECT_EQ(c->vtbl->getBusInfo(c, kMediaEvent, kDirOutput, 0, &bus), kInvalidArgument);
  EXPECT_EQ(c->vtbl->getBusInfo(c, kMediaAudio, kDirOutput, 1, &bus), kInvalidArgument);
  IAudioProcessor* p = k.proc();
  SpeakerArrangement stereo = kArrStereo, mono = 1;
  EXPECT_EQ(p->vtbl->setBusArrangements(p, nullptr, 0, &stereo, 1), kResultOk);
  EXPECT_EQ(p->vtbl->setBusArrangements(p, nullptr, 0, &mono, 1), kResultFalse);
  SpeakerArrangement arr = 0;
  EXPECT_EQ(p->vtbl->getBusArrangement(p, kDirOutput, 0, &arr), kResultOk);
  EXPECT_EQ(arr, kArrStereo);
  EXPECT_EQ(p->vtbl->getBusArrangement(p, kDirInput, 0, &arr), kInvalidArgument);
  EXPECT_EQ(p->vtbl->canProcessSampleSize(p, 1), kResultFalse);
}

TEST(Vst3Component, StateLimitsAndReadErrors) {
  Component k;
  IComponent* c = k.comp();
  TestStream saved{&kTestStreamVtbl, {}, 0, false};
  ASSERT_EQ(c->vtbl->getState(c, as_stream(saved)), kResultOk);
  EXPECT_EQ(c->vtbl->getState(c, nullptr), kResultFalse);
  EXPECT_EQ(c->vtbl->setState(c, nullptr), kInvalidArgument);
  TestStream empty{&kTestStreamVtbl, {}, 0, false};
  EXPECT_EQ(c->vtbl->setState(c, as_stream(empty)), kResultOk);
  TestStream broken{&kTestStreamVtbl, saved.bytes, 0, true};
  EXPECT_EQ(c->vtbl->setState(c, as_stream(broken)), kResultFalse);
  TestStream huge{&kTestStreamVtbl, std::string(host::kSavedStateLimit + 1, ' '), 0, false};
  EXPECT_EQ(c->vtbl->setState(c, as_stream(huge)), kResultFalse);
  TestStream garbage{&kTestStreamVtbl, "{\"params\":{\"master\":\"x\"}", 0, false};
  ASSERT_TRUE(k.c->instance.document->param_set("master", 0.25, host::Source::Ui));
  EXPECT_EQ(c->vtbl->setState(c, as_stream(garbage)), kResultFalse);
  EXPECT_EQ(k.c->instance.document->values().rt_param_value_at(*param_index("master")), 0.25);  // unchanged
  TestStream again{&kTestStreamVtbl, saved.bytes, 0, false};
  EXPECT_EQ(c->vtbl->setState(c, as_stream(again)), kResultOk);
  EXPECT_EQ(k.c->instance.document->values().rt_param_value_at(*param_index("master")), 0.8);
}

// A state at the size limit restores; one byte more is refused, and the log says so in the restore's
// own words. In a child process with a home of its own: the log is set up once per process.
TEST(Vst3ComponentDeathTest, AStateOneBytePastTheLimitIsRefusedWithTheRestoresText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string home = ::testing::TempDir() + "vesk-state-limit-XXXXXX";
  ASSERT_NE(::mkdtemp(home.data()), nullptr);
  const auto run = [&] {
    ::setenv("HOME", home.c_str(), 1);
    if (!open_host_log()) test::exit_removing(home, 2);
    Component k;
    IComponent* c = k.comp();
    TestStream saved{&kTestStreamVtbl, {}, 0, false};
    if (c->vtbl->getState(c, as_stream(saved)) != kResultOk) test::exit_removing(home, 3);
    TestStream at{&kTestStreamVtbl, saved.bytes, 0, false};
    at.bytes.resize(host::kSavedStateLimit, ' ');  // white space after the state
    if (c->vtbl->setState(c, as_stream(at)) != kResultOk) test::exit_removing(home, 4);
    TestStream past{&kTestStreamVtbl, saved.bytes, 0, false};
    past.bytes.resize(host::kSavedStateLimit + 1, ' ');
    if (c->vtbl->setState(c, as_stream(past)) != kResultFalse) test::exit_removing(home, 5);
    flush_host_log();
    std::ifstream in(home + "/Library/Logs/DezizoVazodi/host.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::exit_removing(home, text.find("vst3 setState rejected error=saved state is 1048577 bytes, more than the 1048576 byte "
                         "limit") != std::string::npos
                   ? 0
                   : 6);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(home);
}

// A prepared component and the host's process data of one stereo block of 256 frames.
struct PreparedBlock {
  Component k;
  std::vector<float> l = std::vector<float>(256), r = std::vector<float>(256);
  float* ch[2] = {l.data(), r.data()};
  AudioBusBuffers out{};
  ProcessData data{};
  PreparedBlock() {
    ProcessSetup setup{0, kSample32, 512, 48000};
    EXPECT_EQ(k.proc()->vtbl->setupProcessing(k.proc(), &setup), kResultOk);
    out.numChannels = 2;
    out.channelBuffers32 = ch;
    data.numSamples = 256;
    data.numOutputs = 1;
    data.outputs = &out;
  }
};

TEST(Vst3Component, BusySlotKeepsNoteEndingsForTheNextBlock) {
  PreparedBlock b;
  std::vector<float>& l = b.l;
  ProcessData& data = b.data;
  Vst3Instance& inst = b.k.c->instance;
  inst.events.carried[0] = BlockMidiEvent{0, 60, 100, 0};  // start a note through the carried path
  inst.events.carried_count = 1;
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  ASSERT_EQ(inst.dsp_slot.dsp->engine().voices_active(), 2u);
  // The control thread holds the slot while the host sends the note-off: the block is silent and
  // the note-off waits.
  ASSERT_TRUE(inst.dsp_slot.try_acquire());
  inst.events.count = 0;
  inst.events.list[0] = BlockMidiEvent{1, 60, 0, 0};
  inst.events.count = 1;
  inst.events.carried_count = 0;
  // Feed the note-off as a host event would arrive, through the carried store of a busy block.
  inst.events.carried[0] = BlockMidiEvent{1, 60, 0, 0};
  inst.events.carried_count = 1;
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  EXPECT_EQ(l[100], 0.0f);
  EXPECT_EQ(inst.events.carried_count, 1u);
  inst.dsp_slot.release();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  EXPECT_EQ(inst.dsp_slot.dsp->engine().voices_active(), 0u);
  EXPECT_EQ(inst.events.carried_count, 0u);
  // Notes the editor sends through the document play in the next block.
  inst.document->note_event(67, true, 100);
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  EXPECT_EQ(inst.dsp_slot.dsp->engine().voices_active(), 2u);
  inst.document->note_event(67, false, 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  EXPECT_EQ(inst.dsp_slot.dsp->engine().voices_active(), 0u);
  // A block without outputs still applies its events.
  ProcessData none{};
  inst.events.carried[0] = BlockMidiEvent{0, 64, 100, 0};
  inst.events.carried_count = 1;
  ASSERT_EQ(vst3_process(inst, &none), kResultOk);
  EXPECT_EQ(inst.dsp_slot.dsp->engine().voices_active(), 2u);
  EXPECT_EQ(vst3_process(inst, nullptr), kInvalidArgument);
}

// The engine's journal takes the blocks' changes beside the render: a control thread applying them
// without pause never makes a block silent or allocate, and the journal ends with every change in
// the order the blocks made it.
TEST(Vst3Component, TheJournalTakesChangesBesideTheRenderAndNoBlockIsSkipped) {
  PreparedBlock b;
  const std::vector<float>& l = b.l;
  ProcessData& data = b.data;
  Vst3Instance& inst = b.k.c->instance;
  PluginDsp& dsp = *inst.dsp_slot.dsp;  // only this thread replaces it, and it does not here
  inst.document->note_event(57, true, 100);  // a held note: every block sounds
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  dsp.settle();

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> drains{0};
  std::thread control([&] {
    inst.edit_notices->set_main_thread();  // this thread stands for the host's main thread
    while (!stop.load(std::memory_order_relaxed)) {
      vst3_main_thread_turn(inst);
      dsp.settle();
      drains.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const std::uint32_t cutoff = *param_index("a_f_cutoff");
  std::vector<std::pair<std::string, double>> made;  // "panel.set" with its value, or a patch command
  std::size_t silent = 0, allocations = 0;
  bool patched = false;
  const int blocks = 1200;
  for (int n = 0; n < blocks; ++n) {
    if (n % 40 == 20) {
      patched = !patched;
      if (patched) ASSERT_TRUE(inst.document->cable_connect("vesk58:out", "vesk58:gate", 0, host::Source::Ui));
      else ASSERT_TRUE(inst.document->cable_disconnect("vesk58:out", "vesk58:gate", host::Source::Ui));
      made.emplace_back(patched ? "patch.connect" : "patch.disconnect", 0.0);
    }
    made.emplace_back("panel.set", inst.document->param_set_host(cutoff, static_cast<double>(n % 97 + 1) / 100.0));
    {
      vesk::test::AllocationScope scope;
      ASSERT_EQ(vst3_process(inst, &data), kResultOk);
      allocations += scope.count();
    }
    float peak = 0;
    for (const float x : l) peak = std::max(peak, std::fabs(x));
    if (peak == 0.0f) ++silent;
    if (n % 100 == 0) inst.document->host_changes_drain();  // as the editor link's pass does
  }
  stop = true;
  control.join();
  EXPECT_EQ(silent, 0u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(drains.load(), 0u);
  EXPECT_EQ(dsp.engine().journal_overflows(), 0u);

  dsp.settle();
  dsp.engine().read_journal([&](const engine::IrInstance& journal) {
    const auto& rows = journal.store.store.journal();
    ASSERT_EQ(rows.size(), made.size() + 1);  // after the initial state
    for (std::size_t i = 0; i < made.size(); ++i) {
      const state::Command& c = rows[i + 1].command;
      ASSERT_EQ(c.type, made[i].first) << i;
      if (c.type == "panel.set") {
        EXPECT_EQ(c.payload->at("key"), "a_f_cutoff") << i;
        EXPECT_EQ(c.payload->at("value").get<double>(), made[i].second) << i;
      } else {
        EXPECT_EQ(c.payload->at("to"), "vesk58:gate") << i;
      }
    }
  });
}

Event host_event(std::uint16_t type, std::int32_t offset = 0) {
  Event e{};
  e.type = type;
  e.sampleOffset = offset;
  return e;
}
Event note_on(std::int16_t pitch, float velocity, std::int32_t offset = 0) {
  Event e = host_event(kNoteOnEvent, offset);
  e.noteOn.pitch = pitch;
  e.noteOn.velocity = velocity;
  return e;
}
Event note_off(std::int16_t pitch) {
  Event e = host_event(kNoteOffEvent);
  e.noteOff.pitch = pitch;
  return e;
}
Event controller(std::uint8_t c, std::int8_t value, std::int8_t value2 = 0) {
  Event e = host_event(kLegacyMidiCcOutEvent);
  e.midiCCOut = LegacyMidiCcOutEvent{c, 0, value, value2};
  return e;
}

TEST(Vst3Process, HostEventsBecomeBlockEventsByTheConversionRules) {
  struct Case {
    const char* what;
    Event in;
    std::optional<BlockMidiEvent> out;  // none: skipped
  } cases[] = {
      {"note on", note_on(60, 0.5f, 7), BlockMidiEvent{0, 60, 64, 7}},
      {"velocity 0 is a note off", note_on(60, 0.0f), BlockMidiEvent{1, 60, 0, 0}},
      {"a velocity that rounds to 0 is a note off", note_on(61, 0.003f), BlockMidiEvent{1, 61, 0, 0}},
      {"NaN velocity is a note off", note_on(62, std::nanf("")), BlockMidiEvent{1, 62, 0, 0}},
      {"pitch and velocity are held to their ranges", note_on(300, 4.0f), BlockMidiEvent{0, 127, 127, 0}},
      {"a negative offset is 0", note_on(60, 1.0f, -9), BlockMidiEvent{0, 60, 127, 0}},
      {"note off", note_off(-4), BlockMidiEvent{1, 0, 0, 0}},
      {"controller", controller(74, 100), BlockMidiEvent{3, 74, 100, 0}},
      {"controller values are masked", controller(7, -1), BlockMidiEvent{3, 7, 127, 0}},
      {"controller 120 is all notes off", controller(120, 0), BlockMidiEvent{2, 0, 0, 0}},
      {"controller 123 is all notes off", controller(123, 5), BlockMidiEvent{2, 0, 0, 0}},
      {"controller 128 is channel pressure", controller(128, 99), BlockMidiEvent{5, 99, 0, 0}},
      {"controller 129 is pitch bend", controller(129, 127, 127), BlockMidiEvent{4, 0, 16383, 0}},
      {"pitch bend centre", controller(129, 0, 64), BlockMidiEvent{4, 0, 8192, 0}},
      {"controllers above 129 are skipped", controller(130, 1), std::nullopt},
      {"other event types are skipped", host_event(kPolyPressureEvent), std::nullopt},
  };
  for (const Case& c : cases) {
    BlockMidiEvent out;
    const bool kept = vst3_event_convert(c.in, out);
    ASSERT_EQ(kept, c.out.has_value()) << c.what;
    if (!kept) continue;
    EXPECT_EQ(out.kind, c.out->kind) << c.what;
    EXPECT_EQ(out.data, c.out->data) << c.what;
    EXPECT_EQ(out.value, c.out->value) << c.what;
    EXPECT_EQ(out.offset, c.out->offset) << c.what;
  }
}

// A host's event list over a vector.
struct TestEvents {
  const IEventListVtbl* vtbl;
  std::vector<Event> events;
};
tresult te_query(IEventList*, const char*, void**) noexcept { return kNoInterface; }
std::uint32_t te_ref(IEventList*) noexcept { return 1; }
std::int32_t te_count(IEventList* self) noexcept { return static_cast<std::int32_t>(reinterpret_cast<TestEvents*>(self)->events.size()); }
tresult te_get(IEventList* self, std::int32_t i, Event* e) noexcept {
  *e = reinterpret_cast<TestEvents*>(self)->events[static_cast<std::size_t>(i)];
  return kResultOk;
}
tresult te_add(IEventList*, Event*) noexcept { return kResultOk; }
const IEventListVtbl kTestEventsVtbl = {te_query, te_ref, te_ref, te_count, te_get, te_add};

// A component set up at 48 kHz whose process reads its input events from `list`.
struct EventsRig {
  EventsRig() {
    ProcessSetup setup{0, kSample32, 512, 48000};
    EXPECT_EQ(k.proc()->vtbl->setupProcessing(k.proc(), &setup), kResultOk);
    data.inputEvents = reinterpret_cast<IEventList*>(&list);
  }
  Component k;
  TestEvents list{&kTestEventsVtbl, {}};
  ProcessData data{};
};

TEST(Vst3Process, TheEventCapAndMidiLearnComeBeforeTheSynth) {
  EventsRig rig;
  Vst3Instance& inst = rig.k.c->instance;
  TestEvents& list = rig.list;
  ProcessData& data = rig.data;
  // 300 controllers: 256 are kept and the rest counted as dropped.
  for (int i = 0; i < 300; ++i) list.events.push_back(controller(7, static_cast<std::int8_t>(i % 128)));
  const std::uint64_t dropped = inst.events.dropped.load();
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  EXPECT_EQ(inst.events.count, 256u);
  EXPECT_EQ(inst.events.dropped.load() - dropped, 44u);
  // Past the cap a note ending still gets in, in place of the newest event that ends no note; a
  // list of endings alone folds into one all-notes-off.
  list.events.assign(256, controller(7, 1));
  list.events.push_back(note_off(60));
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  ASSERT_EQ(inst.events.count, 256u);
  EXPECT_EQ(inst.events.list[255].kind, 1u);
  EXPECT_EQ(inst.events.list[255].data, 60u);
  EXPECT_EQ(inst.events.list[254].kind, 3u);
  list.events.assign(257, note_off(61));
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  ASSERT_EQ(inst.events.count, 256u);
  EXPECT_EQ(inst.events.list[255].kind, 2u);
  EXPECT_EQ(inst.events.list[254].kind, 1u);
  // A parameter waiting to be learned takes the next learnable controller: the controller moves
  // it, reaches no synth voice, and nothing on the way allocates.
  const std::string id = inst.document->instance_id();
  host::session_update(id, [](host::SessionEntry& e) { e.pending = "a_f_cutoff"; }, true);
  const host::ParamSpec* cutoff = inst.document->descriptor().find_param("a_f_cutoff");
  ASSERT_NE(cutoff, nullptr);
  list.events = {controller(64, 127), controller(74, 127), note_on(60, 1.0f)};
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  ASSERT_EQ(inst.events.count, 2u);  // the sustain pedal (never learned) and the note
  EXPECT_EQ(inst.events.list[0].data, 64);
  EXPECT_EQ(inst.params.count, 1u);
  EXPECT_EQ(inst.params.list[0].index, cutoff->id);
  EXPECT_EQ(inst.params.list[0].value, cutoff->max);
  EXPECT_EQ(host::session_entry(id).learn, (std::map<std::uint8_t, std::string>{{74, "a_f_cutoff"}}));
  list.events = {controller(74, 0)};
  {
    test::AllocationScope scope;
    ASSERT_EQ(vst3_process(inst, &data), kResultOk);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(inst.events.count, 0u);
  EXPECT_EQ(inst.params.list[0].value, cutoff->min);
}

// An instance prepared at 48 kHz and 256 frames whose sample bank holds a constant in the kit's
// second slot (the synth's own sound averages out around it), with a host's stereo output and
// event list for its blocks.
struct KitBlocks {
  KitBlocks() {
    ProcessSetup setup{0, kSample32, 256, 48000};
    EXPECT_EQ(k.proc()->vtbl->setupProcessing(k.proc(), &setup), kResultOk);
    auto hit = std::make_shared<host::samples::BankSample>();
    hit->rate = 48000;
    hit->pcm.assign(48000, 16000);
    host::samples::instance_samples(*inst.document)->bank().set_slot(1, hit);
    out.numChannels = 2;
    out.channelBuffers32 = ch;
    data.numSamples = 256;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputEvents = reinterpret_cast<IEventList*>(&list);
  }
  tresult block() { return vst3_process(inst, &data); }
  /// A block that strikes the kit's second slot at `offset`.
  tresult strike(std::int32_t offset = 0) {
    list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, offset)};
    return block();
  }

  Component k;
  Vst3Instance& inst = k.c->instance;
  std::vector<float> l = std::vector<float>(256), r = std::vector<float>(256);
  float* ch[2] = {l.data(), r.data()};
  AudioBusBuffers out{};
  TestEvents list{&kTestEventsVtbl, {}};
  ProcessData data{};
};

// A learned controller moved several times in one block moves its parameter once, to the last value.
TEST(Vst3Process, ALearnedControllerMovedSeveralTimesInABlockLandsOnItsLastValue) {
  EventsRig rig;
  Vst3Instance& inst = rig.k.c->instance;
  TestEvents& list = rig.list;
  ProcessData& data = rig.data;
  const std::string id = inst.document->instance_id();
  host::session_update(id, [](host::SessionEntry& e) { e.pending = "a_f_cutoff"; }, true);
  const host::ParamSpec* cutoff = inst.document->descriptor().find_param("a_f_cutoff");
  ASSERT_NE(cutoff, nullptr);
  list.events = {controller(74, 10)};  // learns 74
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  list.events = {controller(74, 127), controller(74, 64), controller(74, 0)};
  ASSERT_EQ(vst3_process(inst, &data), kResultOk);
  ASSERT_EQ(inst.params.count, 1u);
  EXPECT_EQ(inst.params.list[0].index, cutoff->id);
  EXPECT_EQ(inst.params.list[0].value, cutoff->min);
  EXPECT_EQ(inst.document->values().rt_param_value_at(cutoff->id), cutoff->min);
  EXPECT_EQ(inst.dsp_slot.dsp->control_value(cutoff->id), cutoff->min);
  EXPECT_EQ(inst.events.count, 0u);
}

TEST(Vst3Process, ALoadedKitPlaysOverTheSynthWithoutAllocating) {
  KitBlocks kit;
  kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, 100)};
  ASSERT_EQ(kit.block(), kResultOk);  // the first block takes the bank's view
  kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, 10)};
  {
    test::AllocationScope scope;
    ASSERT_EQ(kit.block(), kResultOk);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(kit.inst.bank_player->active(), 2u);
  EXPECT_GT(std::abs(kit.l[200]), 0.3f);  // the bank's slot over whatever the synth plays
}

// With "service.midi" off the host's notes play nothing: neither the synth nor the kit's samples.
TEST(Vst3Process, WithMidiOffAKitNotePlaysNoSampleEither) {
  KitBlocks kit;
  const host::ParamSpec* midi = kit.inst.document->descriptor().find_param("service.midi");
  ASSERT_NE(midi, nullptr);
  (void)kit.inst.document->param_set_host(midi->id, 0.0);
  ASSERT_EQ(kit.block(), kResultOk);  // the block takes the switch and the bank's view
  kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, 10)};
  ASSERT_EQ(kit.block(), kResultOk);
  EXPECT_EQ(kit.inst.bank_player->active(), 0u);
  (void)kit.inst.document->param_set_host(midi->id, 1.0);
  ASSERT_EQ(kit.block(), kResultOk);
  EXPECT_EQ(kit.inst.bank_player->active(), 1u);  // on again, the same note sounds its sample
}

// The kit's samples are one-shots, but every reset point a host has silences them with the synth:
// all sound or all notes off, a deactivation, a new setup.
TEST(Vst3Process, EveryResetPointStopsTheKitsSamples) {
  const std::pair<const char*, std::function<void(KitBlocks&)>> resets[] = {
      {"all sound off", [](KitBlocks& kit) { kit.list.events = {controller(120, 0)}; }},
      {"all notes off", [](KitBlocks& kit) { kit.list.events = {controller(123, 0)}; }},
      {"deactivated", [](KitBlocks& kit) {
         EXPECT_EQ(kit.k.comp()->vtbl->setActive(kit.k.comp(), 0), kResultOk);
         EXPECT_EQ(kit.k.comp()->vtbl->setActive(kit.k.comp(), 1), kResultOk);
       }},
      {"set up again", [](KitBlocks& kit) {
         ProcessSetup setup{0, kSample32, 256, 48000};
         EXPECT_EQ(kit.k.proc()->vtbl->setupProcessing(kit.k.proc(), &setup), kResultOk);
       }},
  };
  for (const auto& [what, reset] : resets) {
    SCOPED_TRACE(what);
    KitBlocks kit;
    ASSERT_EQ(kit.strike(), kResultOk);
    kit.list.events.clear();
    ASSERT_EQ(kit.block(), kResultOk);
    ASSERT_EQ(kit.inst.bank_player->active(), 1u);
    reset(kit);
    ASSERT_EQ(kit.block(), kResultOk);
    EXPECT_EQ(kit.inst.bank_player->active(), 0u);
    kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, 0)};
    ASSERT_EQ(kit.block(), kResultOk);
    EXPECT_EQ(kit.inst.bank_player->active(), 1u);  // and the kit plays again
  }
}

// All sound off stops the kit's samples at its frame: one started earlier in the block sounds up to
// it (it was stopped before it sounded at all). A note-on of velocity 0 ends a note and starts none.
TEST(Vst3Process, AllSoundOffStopsTheKitsSamplesAtItsFrame) {
  KitBlocks kit;
  kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, 10), controller(120, 0)};
  kit.list.events[1].sampleOffset = 200;
  ASSERT_EQ(kit.block(), kResultOk);
  const auto mean = [&](std::size_t from, std::size_t to) {
    double m = 0;
    for (std::size_t i = from; i < to; ++i) m += kit.l[i] / static_cast<double>(to - from);
    return m;
  };
  EXPECT_GT(mean(20, 200), 0.3);  // 0.8 of 16000 / 32768, over whatever the synth plays
  EXPECT_LT(std::abs(mean(200, 256)), 0.1);
  EXPECT_EQ(kit.inst.bank_player->active(), 0u);
  kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 0.0f, 10)};
  ASSERT_EQ(kit.block(), kResultOk);
  EXPECT_EQ(kit.inst.bank_player->active(), 0u);
}

// Note endings past a full list fold into one all notes off, which ends the synth's notes but is no
// reset: the kit's one-shots play on through it as through the endings it stands for. A real all sound
// off stops them with "service.midi" off too, as it silences the synth.
TEST(Vst3Process, OnlyARealAllOffStopsTheKitsSamples) {
  {
    KitBlocks kit;
    ASSERT_EQ(kit.strike(), kResultOk);
    kit.list.events.assign(257, note_off(70));
    ASSERT_EQ(kit.block(), kResultOk);
    ASSERT_EQ(kit.inst.events.list[kit.inst.events.count - 1].kind, 2);  // the fold
    EXPECT_EQ(kit.inst.bank_player->active(), 1u);
  }
  {
    KitBlocks kit;
    ASSERT_EQ(kit.strike(), kResultOk);
    const host::ParamSpec* midi = kit.inst.document->descriptor().find_param("service.midi");
    ASSERT_NE(midi, nullptr);
    (void)kit.inst.document->param_set_host(midi->id, 0.0);
    kit.list.events.clear();
    ASSERT_EQ(kit.block(), kResultOk);  // the block takes the switch
    ASSERT_EQ(kit.inst.bank_player->active(), 1u);
    kit.list.events = {controller(120, 0)};
    ASSERT_EQ(kit.block(), kResultOk);
    EXPECT_EQ(kit.inst.bank_player->active(), 0u);
  }
}

// A note whose offset lies past its block is taken at the block's end by the synth; the kit's
// sample for it starts there too, not thousands of frames later.
TEST(Vst3Process, AKitNoteOffsetPastItsBlockStartsWithTheNextBlock) {
  KitBlocks kit;
  kit.list.events = {note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f, 3000)};
  ASSERT_EQ(kit.block(), kResultOk);
  kit.list.events.clear();
  ASSERT_EQ(kit.block(), kResultOk);
  double mean = 0;
  for (const float x : kit.l) mean += x / 256.0;
  EXPECT_GT(mean, 0.3);  // 0.8 of 16000 / 32768, the sample from the block's first frame
}

// A host that prepares again while its audio thread still runs blocks (the slot's try-lock is there
// for such a host): every block is finite, the kit's sample bank playing over the synth, and the new
// rate reaches the blocks without a race (the ThreadSanitizer run of CI takes this test).
// A control thread that waits for the DSP slot past a few tries asks the audio side to stay away:
// the host's next block is silenced (as for a busy slot) instead of taking the slot again, so the wait
// ends at the end of the block in progress. Spinning, a host rendering back to back on one core kept
// a setup or reset waiting for seconds.
TEST(Vst3Component, AControlThreadWaitingForTheSlotKeepsTheAudioSideAway) {
  DspSlot slot;
  ASSERT_TRUE(slot.try_acquire());  // a block in progress
  std::thread control([&] {
    slot.acquire();
    slot.release();
  });
  for (int k = 0; k < 5000 && !slot.wanted(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(slot.wanted());
  slot.release();
  EXPECT_FALSE(slot.try_acquire());  // the next block stays away while the control thread waits
  control.join();
  EXPECT_FALSE(slot.wanted());
  EXPECT_TRUE(slot.try_acquire());
  slot.release();
}

TEST(Vst3Component, ASetupBesideTheRenderLeavesEveryBlockFinite) {
  PreparedBlock b;
  const std::vector<float>& l = b.l;
  ProcessData& data = b.data;
  Vst3Instance& inst = b.k.c->instance;
  auto hit = std::make_shared<host::samples::BankSample>();
  hit->rate = 48000;
  hit->pcm.assign(48000, 16000);
  host::samples::instance_samples(*inst.document)->bank().set_slot(1, hit);
  inst.document->note_event(57, true, 100);

  std::atomic<bool> done{false};
  std::thread control([&] {
    for (const double rate : {96000.0, 44100.0, 48000.0}) {
      ProcessSetup setup{0, kSample32, 512, rate};
      EXPECT_EQ(b.k.proc()->vtbl->setupProcessing(b.k.proc(), &setup), kResultOk);
    }
    done.store(true);
  });
  std::size_t blocks = 0, unfinished = 0;
  while (!done.load()) {
    TestEvents list{&kTestEventsVtbl, {}};
    if (blocks % 8 == 0) list.events.push_back(note_on(host::samples::BankPlayer::kFirstNote + 1, 1.0f));
    data.inputEvents = reinterpret_cast<IEventList*>(&list);
    ASSERT_EQ(vst3_process(inst, &data), kResultOk);
    data.inputEvents = nullptr;
    unfinished += static_cast<std::size_t>(std::count_if(l.begin(), l.end(), [](float x) { return !std::isfinite(x); }));
    ++blocks;
  }
  control.join();
  EXPECT_GT(blocks, 0u);
  EXPECT_EQ(unfinished, 0u);
  EXPECT_EQ(inst.sample_rate.load(), 48000.0);
}

TEST(Vst3Controller, ParameterInformationAndTexts) {
  Component k;
  IEditController* e = k.ctrl();
  EXPECT_EQ(e->vtbl->getParameterCount(e), 124);
  ParameterInfo info{};
  ASSERT_EQ(e->vtbl->getParameterInfo(e, 0, &info), kResultOk);
  EXPECT_EQ(info.id, 0u);
  EXPECT_EQ(utf16_to_string(info.title, 128), "manual Part A OSC1 Wave");
  EXPECT_EQ(utf16_to_string(info.shortTitle, 128), "Part A OSC1 Wave");
  EXPECT_EQ(utf16_to_string(info.units, 128), "positions");
  EXPECT_EQ(info.stepCount, 6);
  EXPECT_EQ(info.flags, 9);
  EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 1.0);
  ASSERT_EQ(e->vtbl->getParameterInfo(e, static_cast<std::int32_t>(*param_index("a_mute")), &info), kResultOk);
  EXPECT_EQ(info.stepCount, 1);
  EXPECT_EQ(info.flags, 1);
  EXPECT_EQ(e->vtbl->getParameterInfo(e, 124, &info), kInvalidArgument);
  EXPECT_EQ(e->vtbl->getParameterInfo(e, -1, &info), kInvalidArgument);
  const ParamID cutoff = *param_index("a_f_cutoff");
  EXPECT_EQ(e->vtbl->normalizedParamToPlain(e, cutoff, 1.5), 20000);
  EXPECT_EQ(e->vtbl->normalizedParamToPlain(e, cutoff, std::nan("")), 20);
  EXPECT_EQ(e->vtbl->normalizedParamToPlain(e, 9999, 0.5), 0);
  char16 text[128] = {};
  ASSERT_EQ(e->vtbl->getParamStringByValue(e, cutoff, 1.0, text), kResultOk);
  EXPECT_EQ(utf16_to_string(text, 128), "20 kHz");
  EXPECT_EQ(e->vtbl->getParamStringByValue(e, 9999, 1.0, text), kInvalidArgument);
  copy_utf16("2.5k", text, 128);
  double n = -1;
  ASSERT_EQ(e->vtbl->getParamValueByString(e, cutoff, text, &n), kResultOk);
  EXPECT_NEAR(n, (2500.0 - 20) / (20000 - 20), 1e-12);
  copy_utf16("loud", text, 128);
  n = -1;
  EXPECT_EQ(e->vtbl->getParamValueByString(e, cutoff, text, &n), kResultFalse);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(e->vtbl->setParamNormalized(e, 9999, 0.5), kInvalidArgument);
  ASSERT_EQ(e->vtbl->setParamNormalized(e, cutoff, 1.0), kResultOk);
  EXPECT_EQ(e->vtbl->getParamNormalized(e, cutoff), 1.0);
  EXPECT_EQ(e->vtbl->setComponentHandler(e, nullptr), kResultOk);
  // The editor view: only by its exact name, and only with the editor socket running.
  EXPECT_EQ(e->vtbl->createView(e, "Editor"), nullptr);
  EXPECT_EQ(e->vtbl->createView(e, nullptr), nullptr);
  IPlugView* view = e->vtbl->createView(e, "editor");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->vtbl->release(view), 0u);
}

TEST(Vst3PlugView, SizeRules) {
  Component k;
  IPlugView* v = vst3_create_editor_view(k.c);
  ViewRect r{};
  ASSERT_EQ(v->vtbl->getSize(v, &r), kResultOk);
  EXPECT_EQ(r.right, 1984);
  EXPECT_EQ(r.bottom, 1174);
  r = ViewRect{0, 0, 100, 100};
  ASSERT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultOk);
  EXPECT_EQ(r.right, 1587);
  EXPECT_EQ(r.bottom, 939);
  r = ViewRect{0, 0, 2976, 1174};
  ASSERT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultOk);
  EXPECT_EQ(r.right, 2976);
  EXPECT_EQ(r.bottom, 1761);
  r = ViewRect{10, 0, 5, 50};
  ASSERT_EQ(v->vtbl->onSize(v, &r), kResultOk);
  ASSERT_EQ(v->vtbl->getSize(v, &r), kResultOk);
  EXPECT_EQ(r.right, 0);
  // A rectangle between two extremes is wider than any size reads back: it is held to the largest,
  // and the constraint keeps its proportions.
  r = ViewRect{-2000000000, 0, 2000000000, 1174};
  ASSERT_EQ(v->vtbl->onSize(v, &r), kResultOk);
  ASSERT_EQ(v->vtbl->getSize(v, &r), kResultOk);
  EXPECT_EQ(r.right, INT32_MAX);
  r = ViewRect{-2000000000, 0, 2000000000, 1174};
  ASSERT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultOk);
  EXPECT_NEAR((std::int64_t{r.right} - r.left) / static_cast<double>(r.bottom), 1984.0 / 1174.0, 1e-6);
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, "NSView"), kResultFalse);
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, "HWND"), kResultFalse);
  // Another parent type opens nothing; a null window is refused by the editor window.
  EXPECT_EQ(v->vtbl->attached(v, nullptr, "HWND"), kResultFalse);
  EXPECT_EQ(v->vtbl->attached(v, nullptr, "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(v->vtbl->removed(v), kResultOk);
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, nullptr), kResultFalse);
  EXPECT_EQ(v->vtbl->checkSizeConstraint(v, nullptr), kInvalidArgument);
  EXPECT_EQ(v->vtbl->release(v), 0u);
}

TEST(Vst3PlugView, AnUnknownInterfaceLeavesTheOutPointerAndTheCount) {
  Component k;
  IPlugView* v = vst3_create_editor_view(k.c);
  void* const sentinel = &k;
  void* out = sentinel;
  EXPECT_EQ(v->vtbl->queryInterface(v, iid(kIComponentIid), &out), kNoInterface);
  EXPECT_EQ(out, sentinel) << "an unknown id wrote the out pointer";
  EXPECT_EQ(v->vtbl->queryInterface(v, nullptr, &out), kNoInterface);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(v->vtbl->queryInterface(v, iid(kIPlugViewIid), &out), kResultOk);
  EXPECT_EQ(out, v);
  EXPECT_EQ(v->vtbl->release(v), 1u);
  EXPECT_EQ(v->vtbl->release(v), 0u);
}

// The base methods of the host objects below: they offer no other interface and count references.
template <class Iface>
tresult counted_query(Iface*, const char*, void** obj) noexcept {
  if (obj != nullptr) *obj = nullptr;
  return kNoInterface;
}
template <class Iface, class Record>
std::uint32_t counted_add_ref(Iface* self) noexcept {
  return static_cast<std::uint32_t>(++reinterpret_cast<Record*>(self)->refs);
}
template <class Iface, class Record>
std::uint32_t counted_release(Iface* self) noexcept {
  return static_cast<std::uint32_t>(--reinterpret_cast<Record*>(self)->refs);
}

// A host's plug frame that records the resize requests it is given; it offers no run loop.
struct TestFrame {
  const IPlugFrameVtbl* vtbl;
  int refs = 0;
  struct Resize {
    IPlugView* view;
    ViewRect rect;
  };
  std::vector<Resize> resizes;
};
tresult tf_resize_view(IPlugFrame* self, IPlugView* view, ViewRect* rect) noexcept {
  reinterpret_cast<TestFrame*>(self)->resizes.push_back({view, *rect});
  return kResultOk;
}
const IPlugFrameVtbl kTestFrameVtbl = {counted_query<IPlugFrame>, counted_add_ref<IPlugFrame, TestFrame>,
                                       counted_release<IPlugFrame, TestFrame>, tf_resize_view};
IPlugFrame* as_frame(TestFrame& f) { return reinterpret_cast<IPlugFrame*>(&f); }

// A host's component handler that records its restartComponent flags.
struct TestHandler {
  const IComponentHandlerVtbl* vtbl;
  int refs = 0;
  std::vector<std::int32_t> restarts;
};
tresult th_edit(IComponentHandler*, ParamID) noexcept { return kResultOk; }
tresult th_perform(IComponentHandler*, ParamID, ParamValue) noexcept { return kResultOk; }
tresult th_restart(IComponentHandler* self, std::int32_t flags) noexcept {
  reinterpret_cast<TestHandler*>(self)->restarts.push_back(flags);
  return kResultOk;
}
const IComponentHandlerVtbl kTestHandlerVtbl = {counted_query<IComponentHandler>,
                                                counted_add_ref<IComponentHandler, TestHandler>,
                                                counted_release<IComponentHandler, TestHandler>,
                                                th_edit, th_perform, th_edit, th_restart};
IComponentHandler* as_handler(TestHandler& h) { return reinterpret_cast<IComponentHandler*>(&h); }

void expect_resize(const TestFrame::Resize& r, IPlugView* view, std::int32_t width, std::int32_t height) {
  EXPECT_EQ(r.view, view);
  EXPECT_EQ(r.rect.left, 0);
  EXPECT_EQ(r.rect.top, 0);
  EXPECT_EQ(r.rect.right, width);
  EXPECT_EQ(r.rect.bottom, height);
}

// The document's editor resize requests go to the latest view created, through its frame, attached
// or not and also after removed; an earlier view still alive gets none, even once the latest is gone.
TEST(Vst3PlugView, ResizeRequestsReachOnlyTheLatestView) {
  Component k;
  ASSERT_EQ(k.comp()->vtbl->initialize(k.comp(), nullptr), kResultOk);  // this thread is the main thread
  Vst3Instance& inst = k.c->instance;
  IEditController* e = k.ctrl();
  TestHandler handler{&kTestHandlerVtbl, 0, {}};
  ASSERT_EQ(e->vtbl->setComponentHandler(e, as_handler(handler)), kResultOk);
  IPlugView* first = e->vtbl->createView(e, "editor");
  IPlugView* second = e->vtbl->createView(e, "editor");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  TestFrame first_frame{&kTestFrameVtbl, 0, {}}, second_frame{&kTestFrameVtbl, 0, {}};
  ASSERT_EQ(first->vtbl->setFrame(first, as_frame(first_frame)), kResultOk);
  ASSERT_EQ(second->vtbl->setFrame(second, as_frame(second_frame)), kResultOk);

  inst.document->host_event_post({1, 1600, 1000});
  host_pump_tick(inst);
  EXPECT_TRUE(first_frame.resizes.empty());
  ASSERT_EQ(second_frame.resizes.size(), 1u);
  expect_resize(second_frame.resizes[0], second, 1600, 1000);

  EXPECT_EQ(second->vtbl->removed(second), kResultOk);
  inst.document->host_event_post({1, 1700, 1100});
  host_pump_tick(inst);
  ASSERT_EQ(second_frame.resizes.size(), 2u);
  expect_resize(second_frame.resizes[1], second, 1700, 1100);

  EXPECT_EQ(second->vtbl->release(second), 0u);
  EXPECT_EQ(second_frame.refs, 0);  // the frame goes with its view
  inst.document->host_event_post({1, 1800, 1200});
  host_pump_tick(inst);
  EXPECT_TRUE(first_frame.resizes.empty());
  EXPECT_FALSE(inst.document->host_events_waiting());
  EXPECT_EQ(first->vtbl->release(first), 0u);
  EXPECT_EQ(first_frame.refs, 0);
  EXPECT_TRUE(handler.restarts.empty());  // a resize request alone restarts nothing
  EXPECT_EQ(k.comp()->vtbl->terminate(k.comp()), kResultOk);
  EXPECT_EQ(handler.refs, 0);
}

// A host that never sets a component handler still has its frame asked to resize the view, and the
// request is taken, not kept; restart notices go to the handler once there is one.
TEST(Vst3PlugView, AResizeRequestNeedsNoComponentHandler) {
  Component k;
  ASSERT_EQ(k.comp()->vtbl->initialize(k.comp(), nullptr), kResultOk);  // this thread is the main thread
  Vst3Instance& inst = k.c->instance;
  IEditController* e = k.ctrl();
  IPlugView* view = e->vtbl->createView(e, "editor");
  ASSERT_NE(view, nullptr);
  TestFrame frame{&kTestFrameVtbl, 0, {}};
  ASSERT_EQ(view->vtbl->setFrame(view, as_frame(frame)), kResultOk);

  inst.document->host_event_post({1, 1600, 1000});
  inst.document->host_event_post({0, 0, 0});
  host_pump_tick(inst);
  ASSERT_EQ(frame.resizes.size(), 1u);
  expect_resize(frame.resizes[0], view, 1600, 1000);
  EXPECT_FALSE(inst.document->host_events_waiting());
  host_pump_tick(inst);
  EXPECT_EQ(frame.resizes.size(), 1u);

  TestHandler handler{&kTestHandlerVtbl, 0, {}};
  ASSERT_EQ(e->vtbl->setComponentHandler(e, as_handler(handler)), kResultOk);
  inst.document->host_event_post({0, 0, 0});
  inst.document->host_event_post({2, 64, 0});
  host_pump_tick(inst);
  EXPECT_EQ(handler.restarts, (std::vector<std::int32_t>{kRestartParamValuesChanged | kRestartLatencyChanged}));
  EXPECT_EQ(frame.resizes.size(), 1u);

  EXPECT_EQ(view->vtbl->release(view), 0u);
  EXPECT_EQ(frame.refs, 0);
  EXPECT_EQ(k.comp()->vtbl->terminate(k.comp()), kResultOk);
  EXPECT_EQ(handler.refs, 0);
}

}  // namespace
}  // namespace vesk::plugin::vst3

namespace vesk::plugin::vst3 {
namespace {

// A host that never calls back cannot make the edit notice queue grow without end: value moves go
// first, then whole gestures; every end that stays has its begin before it.
TEST(EditNoticeQueue, StaysBoundedAndKeepsGesturesWhole) {
  using host::HostEditEvent;
  EditNotices notices;
  for (std::uint32_t g = 0; g < 3 * EditNotices::kLimit; ++g) {
    const std::uint32_t id = g % 124;
    notices.post({HostEditEvent::Begin, id, 0.0});
    notices.post({HostEditEvent::Perform, id, 0.5});
    notices.post({HostEditEvent::End, id, 0.0});
  }
  const std::size_t pending = notices.pending();
  EXPECT_LE(pending, 4 * EditNotices::kLimit);
  const auto queued = notices.take();
  EXPECT_EQ(queued.size(), pending);
  std::vector<int> open(124, 0);
  std::size_t performs = 0;
  for (const HostEditEvent& e : queued) {
    if (e.kind == HostEditEvent::Begin) ++open[e.id];
    if (e.kind == HostEditEvent::Perform) ++performs;
    if (e.kind == HostEditEvent::End) {
      ASSERT_GT(open[e.id], 0) << "an end without its begin";
      --open[e.id];
    }
  }
  for (int n : open) EXPECT_EQ(n, 0);  // no gesture left open
  EXPECT_GT(performs, 0u);
  EXPECT_EQ(notices.pending(), 0u);
  // A page may end gestures it never began (each end goes to the host); a flood of them stays
  // bounded too, while an end that closes a kept begin still gets through.
  ASSERT_TRUE(notices.post({HostEditEvent::Begin, 7, 0.0}));
  for (std::uint32_t n = 0; n < 4 * EditNotices::kLimit; ++n) notices.post({HostEditEvent::End, 3, 0.0});
  EXPECT_LE(notices.pending(), 2 * EditNotices::kLimit);
  EXPECT_TRUE(notices.post({HostEditEvent::End, 7, 0.0}));
  EXPECT_FALSE(notices.post({HostEditEvent::End, 7, 0.0}));  // its begin is closed: this one closes nothing
  notices.clear();
  // Off the main thread (none was named), nothing is delivered.
  EXPECT_FALSE(notices.on_main_thread());
  notices.set_main_thread();
  EXPECT_TRUE(notices.on_main_thread());
}

// A host's component handler that records the edits it hears and, at its first beginEdit, does what
// a host may do from inside the call: take its handler away, give another, or terminate.
struct ReentrantHandler {
  enum Action { Detach, Swap, Terminate };
  const IComponentHandlerVtbl* vtbl;
  int refs = 0;
  std::optional<Action> action;
  Component* k = nullptr;
  ReentrantHandler* next = nullptr;
  std::vector<std::string> heard;
};
ReentrantHandler& rh(IComponentHandler* self) { return *reinterpret_cast<ReentrantHandler*>(self); }
tresult rh_begin(IComponentHandler* self, ParamID id) noexcept {
  ReentrantHandler& h = rh(self);
  h.heard.push_back("begin " + std::to_string(id));
  const std::optional<ReentrantHandler::Action> a = std::exchange(h.action, std::nullopt);
  IEditController* e = h.k->ctrl();
  if (a == ReentrantHandler::Detach) e->vtbl->setComponentHandler(e, nullptr);
  if (a == ReentrantHandler::Swap) e->vtbl->setComponentHandler(e, reinterpret_cast<IComponentHandler*>(h.next));
  if (a == ReentrantHandler::Terminate) h.k->comp()->vtbl->terminate(h.k->comp());
  return kResultOk;
}
tresult rh_perform(IComponentHandler* self, ParamID id, ParamValue) noexcept {
  rh(self).heard.push_back("perform " + std::to_string(id));
  return kResultOk;
}
tresult rh_end(IComponentHandler* self, ParamID id) noexcept {
  rh(self).heard.push_back("end " + std::to_string(id));
  return kResultOk;
}
tresult rh_restart(IComponentHandler*, std::int32_t) noexcept { return kResultOk; }
const IComponentHandlerVtbl kReentrantHandlerVtbl = {
    counted_query<IComponentHandler>, counted_add_ref<IComponentHandler, ReentrantHandler>,
    counted_release<IComponentHandler, ReentrantHandler>, rh_begin, rh_perform, rh_end, rh_restart};

// Each edit notice goes to the handler the host holds when it is made: one taken away, replaced or
// terminated from inside beginEdit hears no more of the gesture, and a new one hears the rest.
TEST(EditNoticeDelivery, FollowsTheHandlerTheHostHoldsAtEachNotice) {
  using host::HostEditEvent;
  using Heard = std::vector<std::string>;
  struct Case {
    ReentrantHandler::Action action;
    Heard first, second;
  };
  const Case cases[] = {
      {ReentrantHandler::Detach, {"begin 16"}, {}},
      {ReentrantHandler::Swap, {"begin 16"}, {"perform 16", "end 16"}},
      {ReentrantHandler::Terminate, {"begin 16"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    Component k;
    ASSERT_EQ(k.comp()->vtbl->initialize(k.comp(), nullptr), kResultOk);  // this thread is the main thread
    ReentrantHandler second{&kReentrantHandlerVtbl, 0, std::nullopt, nullptr, nullptr, {}};
    ReentrantHandler first{&kReentrantHandlerVtbl, 0, c.action, &k, &second, {}};
    IEditController* e = k.ctrl();
    ASSERT_EQ(e->vtbl->setComponentHandler(e, reinterpret_cast<IComponentHandler*>(&first)), kResultOk);
    Vst3Instance& inst = k.c->instance;
    ASSERT_TRUE(inst.edit_notices->post({HostEditEvent::Begin, 16, 0.0}));
    ASSERT_TRUE(inst.edit_notices->post({HostEditEvent::Perform, 16, 0.25}));
    ASSERT_TRUE(inst.edit_notices->post({HostEditEvent::End, 16, 0.0}));
    (void)e->vtbl->getParamNormalized(e, 16);  // a controller call delivers what waits
    EXPECT_EQ(first.heard, c.first);
    EXPECT_EQ(second.heard, c.second);
    if (c.action != ReentrantHandler::Terminate) {
      EXPECT_EQ(k.comp()->vtbl->terminate(k.comp()), kResultOk);
    }
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 0);
  }
}

}  // namespace
}  // namespace vesk::plugin::vst3

namespace vesk::plugin::vst3 {
namespace {

// A host stream of fixed capacity: takes what fits, in pieces of at most 100 bytes, and answers false
// once it is full.
struct FullStream {
  const IBStreamVtbl* vtbl;
  std::string bytes;
  std::size_t capacity = 0;
};
tresult fs_write(IBStream* self, void* buffer, std::int32_t n, std::int32_t* written) noexcept {
  auto* s = reinterpret_cast<FullStream*>(self);
  const std::size_t take = std::min<std::size_t>({static_cast<std::size_t>(n), 100, s->capacity - s->bytes.size()});
  s->bytes.append(static_cast<const char*>(buffer), take);
  *written = static_cast<std::int32_t>(take);
  return s->bytes.size() == s->capacity ? kResultFalse : kResultOk;
}
const IBStreamVtbl kFullStreamVtbl = {ts_query, ts_ref, ts_ref, ts_read, fs_write, ts_seek, ts_tell};

}  // namespace

// The last write of a state that fills the stream exactly answers false and still took every byte:
// the state is in the stream whole, so getState reports it written, and the bytes restore. One byte
// less room is still a failure.
TEST(Vst3Component, AStateThatFillsTheStreamExactlyIsReportedWritten) {
  Component k;
  IComponent* c = k.comp();
  TestStream saved{&kTestStreamVtbl, {}, 0, false};
  ASSERT_EQ(c->vtbl->getState(c, as_stream(saved)), kResultOk);
  FullStream exact{&kFullStreamVtbl, {}, saved.bytes.size()};
  EXPECT_EQ(c->vtbl->getState(c, reinterpret_cast<IBStream*>(&exact)), kResultOk);
  EXPECT_EQ(exact.bytes, saved.bytes);
  TestStream back{&kTestStreamVtbl, exact.bytes, 0, false};
  EXPECT_EQ(c->vtbl->setState(c, as_stream(back)), kResultOk);
  FullStream tight{&kFullStreamVtbl, {}, saved.bytes.size() - 1};
  EXPECT_EQ(c->vtbl->getState(c, reinterpret_cast<IBStream*>(&tight)), kResultFalse);
  EXPECT_EQ(tight.bytes.size(), saved.bytes.size() - 1);
}

}  // namespace vesk::plugin::vst3
