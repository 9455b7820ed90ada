// The core path through a built module, driven by the project's test host: the test module registers
// an engine state half under the product's id, so its instances carry a core; its DSP objects record
// what each block brought (read through the module's one extra export). The product's own module is
// the case without a half.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "alloc_counter.h"
#include "comma_locale.h"
#include "core_record.h"
#include "platform/vst3_text.h"
#include "vst3_test_host.h"

namespace vesk::testhost {
namespace {

using namespace vesk::platform::vst3;
using plugin::core::RtEvent;
using plugin::core::rt_float;
using plugin::core::rt_int;

// Count of the product's own parameters, used as an index. Host indices 0 to 123 are these, and
// the mapping parameters follow from index 124, although their ids start elsewhere, at kMapBase.
constexpr std::uint32_t kPublished = 124;
constexpr ParamID kMapBase = 0x40000000u;
// Each channel takes a run of 130 ids: controllers 0 to 127, then 128 for channel pressure and 129
// for pitch bend. mapped(3, 7) is kMapBase + 397. Nothing is range checked, so controller 130 of
// one channel would give the id of controller 0 on the next.
constexpr ParamID mapped(std::uint32_t channel, std::uint32_t controller) { return kMapBase + channel * 130 + controller; }

// Asks an object for another of its interfaces and gives null when it refuses. A successful query
// hands over a reference, so the caller must release the result. T has to be the type that belongs
// to iid, since the cast from void* checks nothing.
template <class T>
T* query(void* from, const Iid& iid) {
  auto* unknown = static_cast<FUnknown*>(from);
  void* obj = nullptr;
  if (unknown->vtbl->queryInterface(unknown, reinterpret_cast<const char*>(iid.bytes), &obj) != kResultOk) return nullptr;
  return static_cast<T*>(obj);
}

// One instance with its extra interfaces, released with it.
struct Extras {
  // All four queries must succeed, because the destructor releases each pointer without a null
  // test. Declare an Extras after its Instance: locals are destroyed in reverse order, so the
  // references go back while the instance is still there.
  explicit Extras(Instance& inst)
      : mapping(query<IMidiMapping>(inst.component(), kIMidiMappingIid)),
        expression(query<INoteExpressionController>(inst.component(), kINoteExpressionControllerIid)),
        physical(query<INoteExpressionPhysicalUIMapping>(inst.component(), kINoteExpressionPhysicalUIMappingIid)),
        requirements(query<IProcessContextRequirements>(inst.component(), kIProcessContextRequirementsIid)) {}
  ~Extras() {
    mapping->vtbl->release(mapping);
    expression->vtbl->release(expression);
    physical->vtbl->release(physical);
    requirements->vtbl->release(requirements);
  }
  IMidiMapping* mapping;
  INoteExpressionController* expression;
  INoteExpressionPhysicalUIMapping* physical;
  IProcessContextRequirements* requirements;
};

// Loads the test module anew for each test. Both record_fn_ and the record it returns live inside
// that module, so they are good only while module_ is held, and a test's instances are locals that
// end before the fixture does.
class CoreBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test sees a null module_.
    if (built_core_bundle_path().empty()) GTEST_SKIP() << "no core test bundle in this build";
    std::string error;
    module_ = LoadedModule::load(built_core_bundle_path(), &error);
    ASSERT_TRUE(module_) << error;
    // The lookup works by plain name because the module exports the function as extern "C". The
    // cast has to repeat its exact signature, which neither compiler nor linker can check here.
    record_fn_ = reinterpret_cast<const plugin::testing::CoreRecord* (*)()>(::dlsym(module_->handle(), "vesk_core_test_record"));
    ASSERT_NE(record_fn_, nullptr);
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. On failure the
  // caller therefore gets null along with the reported error. The run_loop flag decides whether
  // the pump is a timer or a thread.
  std::unique_ptr<Instance> instance(bool run_loop = false) {
    std::string error;
    auto inst = Instance::create(*module_, &error, run_loop);
    EXPECT_TRUE(inst) << error;
    return inst;
  }
  // A reference to the live record, not a snapshot: the next block changes what it shows, so copy
  // a value first if it is to be compared across blocks.
  const plugin::testing::CoreRecord& record() const { return *record_fn_(); }
  // Copies the used front part of the fixed array, so the result stays as it was when later blocks
  // run.
  std::vector<RtEvent> events() const {
    return {record().events.begin(), record().events.begin() + static_cast<std::ptrdiff_t>(record().event_count)};
  }

  std::unique_ptr<LoadedModule> module_;
  const plugin::testing::CoreRecord* (*record_fn_)() = nullptr;
};

TEST_F(CoreBundle, MidiMappingIdsAnswerForEveryChannelAndController) {
  auto inst = instance();
  Extras x(*inst);
  std::size_t right = 0;
  for (std::int16_t ch = 0; ch < 16; ++ch) {
    for (std::int16_t c = 0; c < 130; ++c) {
      ParamID id = 0;
      // Adds 1 for a pair that is both accepted and given the right id. The id starts at 0, which
      // no mapping parameter has, so a call that reports success without writing is not counted.
      // 16 channels of 130 make the 2080 expected below.
      right += x.mapping->vtbl->getMidiControllerAssignment(x.mapping, 0, ch, c, &id) == kResultOk && id == mapped(ch, c);
    }
  }
  EXPECT_EQ(right, 2080u);
  ParamID id = 0;
  struct Refused {
    std::int32_t bus;
    std::int16_t channel, controller;
  };
  // One value just outside each range at a time: a second bus, channels 16 and -1, controllers 130
  // and -1. The other arguments stay valid, so each refusal has a single cause.
  for (const Refused r : {Refused{1, 0, 1}, Refused{0, 16, 0}, Refused{0, -1, 0}, Refused{0, 0, 130}, Refused{0, 0, -1}})
    EXPECT_EQ(x.mapping->vtbl->getMidiControllerAssignment(x.mapping, r.bus, r.channel, r.controller, &id), kResultFalse)
        << r.bus << " " << r.channel << " " << r.controller;
  EXPECT_EQ(x.mapping->vtbl->getMidiControllerAssignment(x.mapping, 0, 0, 1, nullptr), kResultFalse);

  IEditController* c = inst->controller();
  ASSERT_EQ(c->vtbl->getParameterCount(c), static_cast<std::int32_t>(kPublished + 2080));
  struct Info {
    std::uint32_t k;
    const char* title;
    const char* short_title;
    double default_value;
  };
  // k counts through all channels: 130 + 129 = 259 is pitch bend on the second channel and 2079 =
  // 15 * 130 + 129 is the very last one. Pitch bend rests at 0.5, its middle, while the others
  // rest at 0.
  const Info infos[] = {{0, "MIDI Ch 1 CC 0", "CC 0", 0.0},          {1, "MIDI Ch 1 Mod wheel", "Mod wheel", 0.0},
                        {7, "MIDI Ch 1 CC 7", "CC 7", 0.0},          {64, "MIDI Ch 1 Sustain", "Sustain", 0.0},
                        {128, "MIDI Ch 1 Channel pressure", "Channel pressure", 0.0},
                        {130 + 129, "MIDI Ch 2 Pitch bend", "Pitch bend", 0.5}, {2079, "MIDI Ch 16 Pitch bend", "Pitch bend", 0.5}};
  for (const Info& want : infos) {
    ParameterInfo info{};
    // The same k is added to two different bases: kPublished for the host's index and kMapBase for
    // the id.
    ASSERT_EQ(c->vtbl->getParameterInfo(c, static_cast<std::int32_t>(kPublished + want.k), &info), kResultOk);
    EXPECT_EQ(info.id, kMapBase + want.k);
    EXPECT_EQ(utf16_to_string(info.title, 128), want.title);
    EXPECT_EQ(utf16_to_string(info.shortTitle, 128), want.short_title);
    EXPECT_EQ(utf16_to_string(info.units, 128), "");
    EXPECT_EQ(info.defaultNormalizedValue, want.default_value);
    EXPECT_EQ(info.flags, kParamIsHidden) << "hidden, not automatable";
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_EQ(c->vtbl->getParamNormalized(c, kMapBase + want.k), want.default_value);
  }
  ParameterInfo info{};
  EXPECT_EQ(c->vtbl->getParameterInfo(c, static_cast<std::int32_t>(kPublished + 2080), &info), kInvalidArgument);
  // Text has three decimals, and 1.7 is clamped to 1 before it is written.
  EXPECT_EQ(inst->value_text(mapped(0, 1), 0.5), "0.500");
  EXPECT_EQ(inst->value_text(mapped(0, 1), 1.7), "1.000");
  EXPECT_FALSE(inst->text_value(mapped(0, 1), "0.5")) << "a mapping parameter takes no text";
  EXPECT_EQ(c->vtbl->setParamNormalized(c, mapped(3, 7), 0.3), kResultOk);
  EXPECT_EQ(c->vtbl->getParamNormalized(c, mapped(3, 7)), 0.0) << "accepted and ignored";
  EXPECT_EQ(c->vtbl->setParamNormalized(c, kMapBase + 2080, 0.3), kInvalidArgument);
}

TEST_F(CoreBundle, HintsShapeTheHostsParameterInformation) {
  auto inst = instance();
  IEditController* c = inst->controller();
  std::int32_t choice = -1, stepped = -1;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(kPublished); ++i) {
    ParameterInfo info{};
    ASSERT_EQ(c->vtbl->getParameterInfo(c, i, &info), kResultOk);
    // Keeps the first list parameter, the same one product_hints picks. Its index is used as its
    // id further down, so this relies on published ids matching their positions.
    if ((info.flags & kParamIsList) != 0 && choice < 0) choice = i, stepped = info.stepCount;
    if (i == static_cast<std::int32_t>(kPublished) - 1) {
      EXPECT_NE(info.flags & kParamIsHidden, 0) << "visibility 1";
    }
  }
  ASSERT_GE(choice, 0);
  // The test half gives the first choice its positions; a host may use 5 of them.
  EXPECT_GE(stepped, 5);
  // With at least 5 steps the top of the range would be position 5 or higher. The hint allows 5
  // positions, 0 to 4, so 1.0 has to come out as 4.
  EXPECT_EQ(c->vtbl->normalizedParamToPlain(c, static_cast<ParamID>(choice), 1.0), 4.0) << "kept below the limit";
  EXPECT_EQ(c->vtbl->normalizedParamToPlain(c, 0x12345678u, 0.25), 0.25) << "an unknown id comes back as given";
}

TEST_F(CoreBundle, NoteExpressionTypesAnswerAsOffered) {
  auto inst = instance();
  Extras x(*inst);
  INoteExpressionController* n = x.expression;
  // The count takes bus and channel: channels 0 to 15 of bus 0 offer five types, and anything
  // outside gets 0 instead of an error.
  EXPECT_EQ(n->vtbl->getNoteExpressionCount(n, 0, 0), 5);
  EXPECT_EQ(n->vtbl->getNoteExpressionCount(n, 0, 15), 5);
  EXPECT_EQ(n->vtbl->getNoteExpressionCount(n, 1, 0), 0);
  EXPECT_EQ(n->vtbl->getNoteExpressionCount(n, 0, 16), 0);
  struct Type {
    std::uint32_t id;
    const char *title, *short_title, *units;
    double default_value;
    std::int32_t flags;
  };
  // Rows are in index order, which is not the type id: id 3 is not offered, so index 3 is type 4.
  // The two types with flag 1 rest at 0.5 and run both ways from there.
  const Type types[] = {{0, "Volume", "Vol", "gain", 0.25, 0},    {1, "Pan", "Pan", "", 0.5, 1},
                        {2, "Tuning", "Tun", "semitones", 0.5, 1}, {4, "Pressure", "Prs", "", 0.0, 0},
                        {5, "Brightness", "Brt", "", 0.0, 0}};
  for (std::int32_t i = 0; i < 5; ++i) {
    NoteExpressionTypeInfo info{};
    ASSERT_EQ(n->vtbl->getNoteExpressionInfo(n, 0, 3, i, &info), kResultOk);
    EXPECT_EQ(info.typeId, types[i].id);
    EXPECT_EQ(utf16_to_string(info.title, 128), types[i].title);
    EXPECT_EQ(utf16_to_string(info.shortTitle, 128), types[i].short_title);
    EXPECT_EQ(utf16_to_string(info.units, 128), types[i].units);
    EXPECT_EQ(info.valueDesc.defaultValue, types[i].default_value);
    EXPECT_EQ(info.valueDesc.minimum, 0.0);
    EXPECT_EQ(info.valueDesc.maximum, 1.0);
    EXPECT_EQ(info.valueDesc.stepCount, 0);
    EXPECT_EQ(info.flags, types[i].flags);
    EXPECT_EQ(info.unitId, -1);
    EXPECT_EQ(info.associatedParameterId, 0xFFFFFFFFu);
  }
  NoteExpressionTypeInfo info{};
  // Unlike the count, this call reports a bad index, channel or output pointer as an error. Index
  // 5 is the first past the end.
  EXPECT_EQ(n->vtbl->getNoteExpressionInfo(n, 0, 0, 5, &info), kInvalidArgument);
  EXPECT_EQ(n->vtbl->getNoteExpressionInfo(n, 0, -1, 0, &info), kInvalidArgument);
  EXPECT_EQ(n->vtbl->getNoteExpressionInfo(n, 0, 0, 0, nullptr), kInvalidArgument);

  struct Text {
    std::uint32_t type;
    double value;
    const char* text;
  };
  // Volume is four times the value, so 0.25 reads x1.00. Pan is 2v - 1, so 0.25 reads -50 %.
  // Tuning is (v - 0.5) * 240 semitones, so 0.55 reads +12.00 st. Values above 1 are clamped and a
  // NaN reads as 0.
  const Text texts[] = {{0, 0.25, "x1.00"}, {0, 1.0, "x4.00"},        {1, 0.5, "+0 %"},   {1, 0.0, "-100 %"},
                        {1, 0.25, "-50 %"}, {2, 0.55, "+12.00 st"},   {2, 0.0, "-120.00 st"}, {4, 0.5, "50 %"},
                        {5, 1.3, "100 %"},  {5, std::nan(""), "0 %"}};
  const auto write_texts = [&] {
    for (const Text& t : texts) {
      char16 out[128] = {};
      // A failed ASSERT in a lambda leaves the lambda, not the test, so the checks after the call
      // still run.
      ASSERT_EQ(n->vtbl->getNoteExpressionStringByValue(n, 0, 0, t.type, t.value, out), kResultOk) << t.text;
      EXPECT_EQ(utf16_to_string(out, 128), t.text);
    }
  };
  write_texts();
  char16 out[128] = {};
  EXPECT_EQ(n->vtbl->getNoteExpressionStringByValue(n, 0, 0, 3, 0.5, out), kInvalidArgument);
  EXPECT_EQ(n->vtbl->getNoteExpressionStringByValue(n, 0, 0, 0, 0.5, nullptr), kInvalidArgument);

  struct Parse {
    std::uint32_t type;
    const char* text;
    tresult result;
    double value;
  };
  // The reverse of the table above: -12 st gives -12 / 240 + 0.5 = 0.45. The unit and outer spaces
  // may be missing or present, and numbers beyond the range are clamped, so 500 st gives 1. A text
  // without a number, or with a space inside it, is refused.
  const Parse parses[] = {{1, "-50 %", kResultOk, 0.25},      {2, "+120 st", kResultOk, 1.0}, {2, "500 st", kResultOk, 1.0},
                          {0, "x1.00", kResultOk, 0.25},      {4, "  50 %  ", kResultOk, 0.5}, {5, "+150", kResultOk, 1.0},
                          {2, "-12.00 st", kResultOk, 0.45},  {2, "st", kResultFalse, -1},     {0, "x", kResultFalse, -1},
                          {4, "5 0", kResultFalse, -1},       {3, "1", kInvalidArgument, -1},
                          {3, "abc", kResultFalse, -1}};  // the text is read before the type is looked at
  const auto read_texts = [&] {
    for (const Parse& p : parses) {
      char16 text[128] = {};
      copy_utf16(p.text, text, 128);
      // Starts at -1, the value expected in the refused rows, so a refused text must leave the
      // caller's variable untouched.
      double v = -1;
      EXPECT_EQ(n->vtbl->getNoteExpressionValueByString(n, 0, 0, p.type, text, &v), p.result) << p.text;
      EXPECT_NEAR(v, p.value, 1e-12) << p.text;
    }
  };
  read_texts();
  {
    // A host that set a locale with a decimal comma changes none of these texts.
    test::CommaLocale comma;
    // When the locale could not be made active both runs are left out and the test still passes.
    if (comma.active()) {
      write_texts();
      read_texts();
    }
  }

  // Every entry starts at 9, an id no answer uses, so one left unwritten shows up. The last entry
  // is an unknown physical control: it gets the "no type" id while the call as a whole succeeds.
  PhysicalUIMap maps[4] = {{kPUIXMovement, 9}, {kPUIYMovement, 9}, {kPUIPressure, 9}, {3, 9}};
  PhysicalUIMapList list{4, maps};
  ASSERT_EQ(x.physical->vtbl->getPhysicalUIMapping(x.physical, 0, 0, &list), kResultOk);
  EXPECT_EQ(maps[0].noteExpressionTypeID, 2u);
  EXPECT_EQ(maps[1].noteExpressionTypeID, 5u);
  EXPECT_EQ(maps[2].noteExpressionTypeID, 4u);
  EXPECT_EQ(maps[3].noteExpressionTypeID, 0xFFFFFFFFu);
  PhysicalUIMapList empty{1, nullptr};
  EXPECT_EQ(x.physical->vtbl->getPhysicalUIMapping(x.physical, 0, 0, &empty), kInvalidArgument);
}

TEST_F(CoreBundle, WithoutAHalfNothingIsDeclared) {
  std::string error;
  auto product = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(product) << error;
  auto inst = Instance::create(*product, &error);
  ASSERT_TRUE(inst) << error;
  // The interfaces are there even without a half, as Extras needs; they just have nothing to
  // offer.
  Extras x(*inst);
  ParamID id = 0;
  // Channel 15 with controller 129 is the last valid pair, so the refusal comes from the missing
  // half and not from the range.
  EXPECT_EQ(x.mapping->vtbl->getMidiControllerAssignment(x.mapping, 0, 15, 129, &id), kResultFalse);
  EXPECT_EQ(x.expression->vtbl->getNoteExpressionCount(x.expression, 0, 0), 0);
  NoteExpressionTypeInfo info{};
  EXPECT_EQ(x.expression->vtbl->getNoteExpressionInfo(x.expression, 0, 0, 0, &info), kInvalidArgument);
  PhysicalUIMap maps[1] = {{0, 0}};
  PhysicalUIMapList list{1, maps};
  EXPECT_EQ(x.physical->vtbl->getPhysicalUIMapping(x.physical, 0, 0, &list), kInvalidArgument);
  // 68 is 64 + 4. With a core the answer is 204, which keeps those two bits and adds 128 and 8.
  EXPECT_EQ(x.requirements->vtbl->getProcessContextRequirements(x.requirements), 68u);
  IEditController* c = inst->controller();
  EXPECT_EQ(c->vtbl->getParameterCount(c), static_cast<std::int32_t>(kPublished));
  IComponent* comp = inst->component();
  EXPECT_EQ(comp->vtbl->getBusCount(comp, kMediaEvent, kDirOutput), 0);
}

TEST_F(CoreBundle, BlocksRunThroughTheBridgeInTheirOrder) {
  auto inst = instance();
  Extras x(*inst);
  EXPECT_EQ(x.requirements->vtbl->getProcessContextRequirements(x.requirements), 204u);
  IComponent* comp = inst->component();
  ASSERT_EQ(comp->vtbl->getBusCount(comp, kMediaEvent, kDirOutput), 1);
  BusInfo bus{};
  ASSERT_EQ(comp->vtbl->getBusInfo(comp, kMediaEvent, kDirOutput, 0, &bus), kResultOk);
  EXPECT_EQ(utf16_to_string(bus.name, 128), "MIDI Out");
  EXPECT_EQ(bus.channelCount, 16);
  ASSERT_EQ(comp->vtbl->getBusInfo(comp, kMediaEvent, kDirInput, 0, &bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 16);
  // A direction that is neither has no event bus: its count agrees with getBusInfo's refusal.
  for (const std::int32_t dir : {-1, 2, 7}) {
    EXPECT_EQ(comp->vtbl->getBusCount(comp, kMediaEvent, dir), 0) << dir;
    EXPECT_EQ(comp->vtbl->getBusInfo(comp, kMediaEvent, dir, 0, &bus), kInvalidArgument) << dir;
  }

  // Filled with -1 so that silence has to be written by the block; an untouched buffer would fail
  // the check.
  std::vector<float> l(512, -1.0f), r(512, -1.0f);
  EXPECT_EQ(inst->process(l.data(), r.data(), 512), kResultOk);
  EXPECT_EQ(l[0], 0.0f) << "before setupProcessing a block is silent";
  ASSERT_TRUE(inst->prepare(48000, 512));

  NoteEvent on{20, kNoteOnEvent, 62, 0.5f};
  on.channel = 2;
  on.note_id = 77;
  on.tuning = 50;
  NoteEvent pressure{20, kPolyPressureEvent, 62, 0.25f};
  pressure.channel = 2;
  pressure.note_id = 77;
  // No channel is set on this event. It carries just the note id, and the channel has to be found
  // from the note on with id 77 earlier in the block.
  NoteEvent tuning{30, kNoteExpressionValueEvent, 0, 0};
  tuning.note_id = 77;
  tuning.expression = kTuningTypeID;
  tuning.expression_value = 0.75;
  NoteEvent silent_on{40, kNoteOnEvent, 64, 0.0f};  // velocity 0: a note off
  silent_on.channel = 1;
  const std::vector<NoteEvent> notes = {on, pressure, tuning, silent_on};
  // Each point is parameter id, sample offset and value. The list is not in time order across
  // parameters: the all notes off at offset 0 stands near the end yet must come out first.
  const std::vector<ParamPoint> points = {
      {4, 10, 0.2}, {4, 20, 0.4}, {5, 20, 0.6},  // parameter 4 ramps; 5 changes once (both 0..1)
      {mapped(3, 129), 20, 0.25},                // pitch bend -0.5 on channel 3
      {mapped(0, 123), 0, 1.0},                  // all notes off
      {mapped(4, 128), 50, 2.0},                 // channel pressure, clamped to 1
  };
  ASSERT_EQ(inst->process(l.data(), r.data(), 512, notes, points), kResultOk);
  EXPECT_EQ(l[0], 0.25f) << "the test object ran";
  const std::vector<RtEvent> got = events();
  // Offset first; at one offset parameter changes, ramps, controllers, note offs, note ons, expressions.
  const std::uint8_t kinds[] = {10, 6, 7, 6, 6, 4, 0, 2, 2, 1, 5};
  // Read with kinds: all notes off at 0; parameter 4's change and its ramp at 10; two parameter
  // changes, pitch bend, note on and poly pressure at 20; tuning at 30; the velocity 0 note as a
  // note off at 40; channel pressure at 50.
  const std::uint32_t offsets[] = {0, 10, 10, 20, 20, 20, 20, 20, 30, 40, 50};
  ASSERT_EQ(got.size(), std::size(kinds));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, kinds[i]) << i;
    EXPECT_EQ(got[i].offset, offsets[i]) << i;
  }
  // The length is the distance between parameter 4's points, 20 - 10.
  EXPECT_EQ(got[2].w12, 10u) << "the ramp runs to the next point";
  EXPECT_EQ(got[5].b1, 3) << "pitch bend channel";
  EXPECT_EQ(rt_float(got[5].w4), -0.5f);
  EXPECT_EQ(got[6].b2, 2) << "note on channel";
  EXPECT_EQ(rt_int(got[6].w4), 77);
  EXPECT_EQ(rt_float(got[6].w12), 0.5f) << "50 cents";
  EXPECT_EQ(got[7].b2, 3) << "poly pressure is expression 3";
  EXPECT_EQ(rt_float(got[7].w8), 0.25f);
  EXPECT_EQ(got[8].b1, 2) << "the expression finds its note's channel";
  EXPECT_EQ(got[8].b2, 0) << "tuning";
  // (0.75 - 0.5) * 240 = 60.
  EXPECT_EQ(rt_float(got[8].w8), 60.0f) << "+60 semitones at 0.75";
  EXPECT_EQ(got[9].b1, 64);
  // Here -(256 + 64) - 2 = -322. The final - 2 keeps made-up ids at -2 or below, so even channel 0
  // with pitch 0 cannot be mistaken for -1, the mark of a note without an id.
  EXPECT_EQ(rt_int(got[9].w4), -(1 * 256 + 64) - 2) << "a note without an id gets the MIDI one";
  EXPECT_EQ(rt_float(got[10].w4), 1.0f);

  const std::vector<Event> out = inst->output_events();
  ASSERT_EQ(out.size(), 2u) << "the test object echoes its notes";
  EXPECT_EQ(out[0].type, kNoteOnEvent);
  EXPECT_EQ(out[0].sampleOffset, 20);
  EXPECT_EQ(out[0].noteOn.channel, 2);
  EXPECT_EQ(out[0].noteOn.pitch, 62);
  EXPECT_EQ(out[0].noteOn.velocity, 0.5f);
  // The id 77 that came in is not passed on; the echoed note goes out without one.
  EXPECT_EQ(out[0].noteOn.noteId, -1);
  EXPECT_EQ(out[1].type, kNoteOffEvent);

  // The automated end values are the document's now: the next block reads them.
  ASSERT_EQ(inst->process(l.data(), r.data(), 512), kResultOk);
  IEditController* c = inst->controller();
  EXPECT_NEAR(record().values[4], 0.4f, 1e-6);
  EXPECT_NEAR(c->vtbl->getParamNormalized(c, 5), 0.6, 1e-6);
}

TEST_F(CoreBundle, ProcessAllocatesNothing) {
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 1024));
  std::vector<float> l(1024), r(1024);
  // These are the instance's own lists, filled again for every block. The filling happens inside
  // the allocation scope, so they need room beforehand for 800 events and 124 * 8 + 16 = 1008
  // points.
  auto& events = inst->block_events();
  auto& points = inst->block_points();
  // One block runs before the scope opens, so work done once at the first block is not counted.
  inst->process_prepared(l.data(), r.data(), 1024);
  test::AllocationScope scope;
  for (int block = 0; block < 20; ++block) {
    events.clear();
    points.clear();
    for (int k = 0; k < 400; ++k) {
      events.push_back({k * 2, kNoteOnEvent, static_cast<std::int16_t>(k % 128), 0.8f});
      events.push_back({k * 2 + 1, kNoteOffEvent, static_cast<std::int16_t>(k % 128), 0.0f});
    }
    for (ParamID id = 0; id < kPublished; ++id) {
      // Offsets reach 700 + 123 = 823, inside the block of 1024, and neighbouring points of a
      // parameter always differ in value, which gives the bridge real changes to work on.
      for (int p = 0; p < 8; ++p) points.push_back({id, p * 100 + static_cast<std::int32_t>(id), ((block + p) % 10) / 10.0});
    }
    for (std::uint32_t ch = 0; ch < 16; ++ch) points.push_back({mapped(ch, 1), 7, 0.5});
    ASSERT_EQ(inst->process_prepared(l.data(), r.data(), 1024), kResultOk);
  }
  EXPECT_EQ(scope.count(), 0u);
  // Guards against an empty success: the 800 notes alone would not pass 1000, so parameter events
  // must have arrived too.
  EXPECT_GT(record().event_count, 1000u);
}

TEST_F(CoreBundle, LatencyAndTailReachTheHostThroughThePump) {
  // Without a run loop the pump is a thread; its tick reaches the host at the host's next call.
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 256));
  std::vector<float> l(256), r(256);
  // The test object turns controller 20 into a latency, 0.5 giving 500 samples. Controller 21
  // below does the same for the tail, 0.25 giving 250.
  ASSERT_EQ(inst->process(l.data(), r.data(), 256, {}, {{mapped(0, 20), 0, 0.5}}), kResultOk);
  EXPECT_EQ(inst->processor()->vtbl->getLatencySamples(inst->processor()), 500u);
  // For a restart, the call's id field holds the restart flags.
  const auto restarts = [&] {
    std::vector<std::int32_t> flags;
    for (const EditCall& c : inst->edit_calls())
      if (c.kind == EditCall::Restart) flags.push_back(static_cast<std::int32_t>(c.id));
    return flags;
  };
  IEditController* c = inst->controller();
  // Waits at most 100 * 10 ms, about a second, and stops at the first restart. The host call in
  // the loop is what delivers it; sleeping alone would never end the wait early.
  for (int wait = 0; wait < 100 && restarts().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)c->vtbl->getParameterCount(c);  // a host call on the main thread
  }
  EXPECT_EQ(restarts(), std::vector<std::int32_t>{kRestartLatencyChanged});

  // With a run loop the pump is a timer on it.
  auto looped = instance(true);
  EXPECT_EQ(looped->timer_count(), 1u);
  ASSERT_TRUE(looped->prepare(48000, 256));
  ASSERT_EQ(looped->process(l.data(), r.data(), 256, {}, {{mapped(0, 21), 0, 0.25}}), kResultOk);
  EXPECT_EQ(looped->processor()->vtbl->getTailSamples(looped->processor()), 250u);
  // The test fires the timer itself, so this half needs no waiting.
  looped->run_timers();
  std::size_t restart_calls = 0;
  for (const EditCall& e : looped->edit_calls()) restart_calls += e.kind == EditCall::Restart && e.id == 8;
  EXPECT_EQ(restart_calls, 1u);
  looped->run_timers();
  restart_calls = 0;
  // Counts restarts of every kind, so a second tick that sent a different flag would fail as well.
  for (const EditCall& e : looped->edit_calls()) restart_calls += e.kind == EditCall::Restart;
  EXPECT_EQ(restart_calls, 1u) << "nothing new, nothing told";
  // Called by hand so that the timer count can be read while the instance object still exists.
  looped->component()->vtbl->terminate(looped->component());
  EXPECT_EQ(looped->timer_count(), 0u) << "terminate takes the timer off the run loop";
}

TEST_F(CoreBundle, DeactivationResetsTheObjectOnTheAudioThread) {
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 128));
  std::vector<float> l(128), r(128);
  ASSERT_EQ(inst->process(l.data(), r.data(), 128), kResultOk);
  // The record belongs to the whole process and the counter may already have moved, so the test
  // compares with this copy and not with a fixed number.
  const std::uint64_t resets = record().resets;
  inst->deactivate();
  EXPECT_EQ(record().resets, resets) << "the control side never touches the object";
  // The reset asked for by deactivate is carried out by this next block, on the thread that calls
  // process, and exactly once.
  ASSERT_EQ(inst->process(l.data(), r.data(), 128), kResultOk);
  EXPECT_EQ(record().resets, resets + 1);
}

}  // namespace
}  // namespace vesk::testhost
