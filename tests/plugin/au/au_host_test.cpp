// The built library as an Audio Unit host sees it: loaded with dlopen, reached through its exported
// factory and view hooks only, driven by the stand-in host (au_test_host.h).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "au_test_host.h"
#include "core_record.h"
#include "edit_client.h"
#include "host_blocks.h"
#include "probe_rounds.h"
#include "signals.h"
#include "vst3_test_host.h"

namespace vesk::testhost {
namespace {

using namespace vesk::platform::au;
namespace cf = vesk::platform::cf;

constexpr std::uint32_t kParams = 124;
constexpr ParameterId kTrim = 121;

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::fmax(p, std::fabs(x));
  return p;
}
bool finite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

class AuHost : public ::testing::Test {
 protected:
  void SetUp() override { module_ = load(built_bundle_path()); }
  static std::unique_ptr<AuModule> load(const std::string& bundle) {
    std::string error;
    auto m = AuModule::load(bundle, &error);
    EXPECT_TRUE(m) << error;
    return m;
  }
  std::unique_ptr<AuUnit> open() const {
    std::string error;
    auto u = AuUnit::open(*module_, &error);
    EXPECT_TRUE(u) << error;
    return u;
  }
  std::unique_ptr<AuModule> module_;
};

// Renders `seconds` of audio in blocks into the two channels.
void render_for(AuUnit& u, double rate, std::uint32_t block, double seconds, std::vector<float>& all_l,
                std::vector<float>& all_r) {
  std::vector<float> l(block), r(block);
  for (std::uint32_t done = 0; done < rate * seconds; done += block) {
    ASSERT_EQ(u.render(l.data(), r.data(), block), kNoErr);
    all_l.insert(all_l.end(), l.begin(), l.end());
    all_r.insert(all_r.end(), r.begin(), r.end());
  }
}

TEST_F(AuHost, FactoryAnswersOnlyItsOwnDescriptionAndLookupNamesTheEntries) {
  ComponentDescription foreign = product_description();
  foreign.subtype = fourcc("zzzz");
  EXPECT_EQ(module_->make(&foreign), nullptr);
  foreign = product_description();
  foreign.manufacturer = fourcc("Abcd");
  EXPECT_EQ(module_->make(&foreign), nullptr);
  PlugInInterface* any = module_->make(nullptr);  // no description: the product
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->close(any), kNoErr);  // closed without being opened

  auto u = open();
  for (std::int16_t s : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18, 257, 258, 259, 260, 261, 262})
    EXPECT_NE(u->iface()->lookup(s), nullptr) << s;
  for (std::int16_t s : {0, 8, 12, 13, 19, 20, 256, 263, -1})
    EXPECT_EQ(u->iface()->lookup(s), nullptr) << s;
  EXPECT_EQ(u->entry<SysExFn>(kSysExSelect)(u->iface(), nullptr, 0), kNoErr);
  EXPECT_EQ(u->entry<InstrumentFn>(kPrepareInstrumentSelect)(u->iface(), 0), kNoErr);
  EXPECT_EQ(u->entry<InstrumentFn>(kReleaseInstrumentSelect)(u->iface(), 0), kNoErr);
  EXPECT_EQ(u->reset(), kNoErr);  // before any Initialize: nothing to reset
}

TEST_F(AuHost, PropertyInfoAnswersTheTableWithItsErrors) {
  auto u = open();
  struct Case {
    PropertyId id;
    Scope scope;
    Element element;
    OSStatus status;
    std::uint32_t size;
    bool writable;
  } cases[] = {
      {kPropClassInfo, 0, 0, kNoErr, 8, true},
      {kPropClassInfo, kScopeOutput, 0, kErrInvalidProperty, 0, false},
      {kPropMakeConnection, kScopeInput, 0, kErrInvalidProperty, 0, false},  // an instrument has no input
      {kPropSampleRate, kScopeOutput, 0, kNoErr, 8, true},
      {kPropParameterList, 0, 0, kNoErr, 4 * kParams, false},
      {kPropParameterList, kScopeOutput, 0, kNoErr, 0, false},
      {kPropParameterInfo, 0, 16, kNoErr, 104, false},
      {kPropParameterInfo, 0, kParams, kErrInvalidParameter, 0, false},
      {kPropParameterInfo, kScopeInput, 0, kErrInvalidProperty, 0, false},
      {kPropStreamFormat, kScopeOutput, 0, kNoErr, 40, true},
      {kPropStreamFormat, kScopeOutput, 1, kErrInvalidElement, 0, false},
      {kPropStreamFormat, kScopeInput, 0, kErrInvalidProperty, 0, false},
      {kPropStreamFormat, 3, 0, kErrInvalidScope, 0, false},
      {kPropElementCount, kScopeInput, 0, kNoErr, 4, false},
      {kPropLatency, 0, 0, kNoErr, 8, false},
      {kPropSupportedNumChannels, 0, 0, kNoErr, 4, false},
      {kPropMaximumFramesPerSlice, 0, 0, kNoErr, 4, true},
      {kPropParameterValueStrings, 0, 0, kNoErr, 8, false},           // a choice
      {kPropParameterValueStrings, 0, 16, kErrInvalidProperty, 0, false},  // continuous
      {kPropParameterValueStrings, 0, 999, kErrInvalidParameter, 0, false},
      {kPropTailTime, 0, 0, kNoErr, 8, false},
      {kPropBypassEffect, 0, 0, kErrInvalidProperty, 0, false},  // effects only
      {kPropLastRenderError, 0, 0, kNoErr, 4, false},
      {kPropSetRenderCallback, kScopeInput, 0, kErrInvalidProperty, 0, false},
      {kPropFactoryPresets, 0, 0, kNoErr, 8, false},
      {kPropHostCallbacks, 0, 0, kNoErr, 40, true},
      {kPropInPlaceProcessing, 0, 0, kNoErr, 4, false},
      {kPropCocoaUI, 0, 0, kNoErr, 16, false},
      {kPropParameterStringFromValue, 0, 0, kNoErr, 24, false},
      {kPropPresentPreset, 0, 0, kNoErr, 16, true},
      {kPropOfflineRender, 0, 0, kErrInvalidProperty, 0, false},  // only with a core
      {kPropParameterValueFromString, 0, 0, kNoErr, 24, false},
      {kPropHostIdentifier, 0, 0, kNoErr, 16, true},
      {kPropShouldAllocateBuffer, kScopeOutput, 0, kNoErr, 4, true},
      {kPropShouldAllocateBuffer, kScopeInput, 0, kErrInvalidProperty, 0, false},
      {kPropInstrumentCount, 0, 0, kNoErr, 4, false},
      {kPropEngine, 0, 0, kNoErr, 8, false},
      {kPropHostView, 0, 0, kNoErr, 8, true},
      {kPropHostView, kScopeOutput, 0, kErrInvalidProperty, 0, false},
      {7, 0, 0, kErrInvalidProperty, 0, false},
      {9999, 0, 0, kErrInvalidProperty, 0, false},
      {kPropClassInfo, 4, 0, kErrInvalidScope, 0, false},
  };
  for (const Case& c : cases) {
    std::uint32_t size = 12345;
    Boolean writable = 7;
    EXPECT_EQ(u->info(c.id, c.scope, c.element, &size, &writable), c.status) << c.id << " scope " << c.scope;
    if (c.status != kNoErr) continue;
    EXPECT_EQ(size, c.size) << c.id;
    EXPECT_EQ(writable != 0, c.writable) << c.id;
  }
  EXPECT_EQ(u->info(kPropLatency, 0, 0, nullptr, nullptr), kNoErr);  // both out pointers optional

  // GetProperty: the size alone, a missing size, a size too small.
  std::uint32_t size = 0;
  EXPECT_EQ(u->get(kPropParameterList, 0, 0, nullptr, &size), kNoErr);
  EXPECT_EQ(size, 4 * kParams);
  std::vector<std::uint32_t> ids(kParams);
  EXPECT_EQ(u->get(kPropParameterList, 0, 0, ids.data(), nullptr), kParamErr);
  size = 4 * kParams - 1;
  EXPECT_EQ(u->get(kPropParameterList, 0, 0, ids.data(), &size), kParamErr);
  size = 4 * kParams;
  ASSERT_EQ(u->get(kPropParameterList, 0, 0, ids.data(), &size), kNoErr);
  for (std::uint32_t i = 0; i < kParams; ++i) ASSERT_EQ(ids[i], i);
}

TEST_F(AuHost, PropertyReadsDescribeTheInstrument) {
  auto u = open();
  StreamFormat f{};
  ASSERT_EQ(u->read(kPropStreamFormat, f, kScopeOutput), kNoErr);
  EXPECT_EQ(f.sample_rate, 44100.0);
  EXPECT_EQ(f.format_id, fourcc("lpcm"));
  EXPECT_EQ(f.format_flags, 41u);
  EXPECT_EQ(f.bytes_per_packet, 4u);
  EXPECT_EQ(f.frames_per_packet, 1u);
  EXPECT_EQ(f.channels_per_frame, 2u);
  EXPECT_EQ(f.bits_per_channel, 32u);
  std::uint32_t n = 9;
  ASSERT_EQ(u->read(kPropElementCount, n, kScopeInput), kNoErr);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(u->read(kPropElementCount, n, kScopeOutput), kNoErr);
  EXPECT_EQ(n, 1u);
  ChannelInfo ch{};
  ASSERT_EQ(u->read(kPropSupportedNumChannels, ch), kNoErr);
  EXPECT_EQ(ch.inputs, 0);
  EXPECT_EQ(ch.outputs, 2);
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);
  EXPECT_EQ(n, 4096u);
  double seconds = 1;
  ASSERT_EQ(u->read(kPropLatency, seconds), kNoErr);
  EXPECT_EQ(seconds, 0.0);
  ASSERT_EQ(u->read(kPropTailTime, seconds), kNoErr);
  EXPECT_EQ(seconds, 0.0);

  // Parameter information: the group and name, cut to 51 bytes, the range and the flags.
  vesk::platform::au::ParameterInfo info{};
  ASSERT_EQ(u->read(kPropParameterInfo, info, 0, 16), kNoErr);
  EXPECT_STREQ(info.name, "manual Part A Cutoff");  // the group, a blank, the name
  EXPECT_EQ(cf::string_view_of(info.cf_name), "manual Part A Cutoff");
  EXPECT_EQ(info.min_value, 20.0f);
  EXPECT_EQ(info.max_value, 20000.0f);
  EXPECT_EQ(info.flags, kParamFlagIsReadable | kParamFlagIsWritable | kParamFlagHasCfNameString |
                            kParamFlagCfNameRelease | kParamFlagHighResolution);
  cf::release(info.cf_name);
  ASSERT_EQ(u->read(kPropParameterInfo, info, 0, 0), kNoErr);
  EXPECT_TRUE(info.flags & kParamFlagValuesHaveStrings);
  EXPECT_FALSE(info.flags & kParamFlagHighResolution);
  cf::release(info.cf_name);
  for (std::uint32_t id = 0; id < kParams; ++id) {
    ASSERT_EQ(u->read(kPropParameterInfo, info, 0, id), kNoErr);
    const std::string_view full = cf::string_view_of(info.cf_name);
    EXPECT_EQ(std::string_view(info.name), full.substr(0, 51)) << id;
    EXPECT_LE(info.min_value, info.default_value);
    EXPECT_LE(info.default_value, info.max_value);
    cf::release(info.cf_name);
  }

  // The choice's step texts, texts of values and values of texts.
  cf::Ref strings = nullptr;
  ASSERT_EQ(u->read(kPropParameterValueStrings, strings, 0, 0), kNoErr);
  ASSERT_EQ(cf::array_count(strings), 7u);
  EXPECT_EQ(cf::string_view_of(cf::array_at(strings, 3)), "3");
  cf::release(strings);
  const float half = 0.5f;
  ParameterStringFromValue from{kTrim, &half, nullptr};
  ASSERT_EQ(u->read(kPropParameterStringFromValue, from), kNoErr);
  EXPECT_EQ(cf::string_view_of(from.text), "50%");
  cf::release(from.text);
  cf::Owned typed(cf::string_make("2.5 kHz"));
  ParameterValueFromString to{16, typed.get(), 0};
  ASSERT_EQ(u->read(kPropParameterValueFromString, to), kNoErr);
  EXPECT_FLOAT_EQ(to.value, 2500.0f);
  cf::Owned nonsense(cf::string_make("bright"));
  to = ParameterValueFromString{16, nonsense.get(), 0};
  EXPECT_EQ(u->read(kPropParameterValueFromString, to), kErrInvalidPropertyValue);
  to = ParameterValueFromString{999, typed.get(), 0};
  EXPECT_EQ(u->read(kPropParameterValueFromString, to), kErrInvalidParameter);

  // Presets, the view's location and the document's token.
  cf::Ref presets = nullptr;
  ASSERT_EQ(u->read(kPropFactoryPresets, presets), kNoErr);
  ASSERT_GE(cf::array_count(presets), 1u);
  const auto* first = static_cast<const Preset*>(cf::array_at(presets, 0));
  EXPECT_EQ(first->number, 0);
  EXPECT_EQ(cf::string_view_of(first->name), "As exported");
  cf::release(presets);
  Preset present{};
  ASSERT_EQ(u->read(kPropPresentPreset, present), kNoErr);
  EXPECT_EQ(present.number, 0);
  EXPECT_EQ(cf::string_view_of(present.name), "As exported");
  cf::release(present.name);
  CocoaViewInfo view{};
  ASSERT_EQ(u->read(kPropCocoaUI, view), kNoErr);
  EXPECT_TRUE(std::string(cf::url_path(view.bundle_location)).ends_with("Vesk58.vst3"));
  EXPECT_EQ(cf::string_view_of(view.view_class[0]), "QorvelVesk58AUViewFactory");
  cf::release(view.bundle_location);
  cf::release(view.view_class[0]);
  std::uint64_t token = 0;
  ASSERT_EQ(u->read(kPropEngine, token), kNoErr);
  EXPECT_NE(token, 0u);
  auto other = open();
  std::uint64_t other_token = 0;
  ASSERT_EQ(other->read(kPropEngine, other_token), kNoErr);
  EXPECT_NE(other_token, token);
}

TEST_F(AuHost, WritesAreCheckedAndRefusedWhileInitialised) {
  auto u = open();
  StreamFormat mono{};
  ASSERT_EQ(u->read(kPropStreamFormat, mono, kScopeOutput), kNoErr);
  StreamFormat stereo = mono;
  mono.channels_per_frame = 1;
  StreamFormat integer = stereo;
  integer.format_flags = 12;
  StreamFormat too_fast = stereo;  // a gigahertz would ask for tens of gigabytes of delay lines
  too_fast.sample_rate = 1e9;
  struct Case {
    PropertyId id;
    Scope scope;
    const void* data;
    std::uint32_t size;
    OSStatus status;
  };
  const double zero_rate = 0, rate = 48000, highest_rate = 768000, too_fast_rate = 768000.5, too_slow_rate = 1e-300;
  const std::uint32_t zero_frames = 0;
  const Case before[] = {
      {kPropStreamFormat, kScopeOutput, &mono, 40, kErrFormatNotSupported},
      {kPropStreamFormat, kScopeOutput, &integer, 40, kErrFormatNotSupported},
      {kPropStreamFormat, kScopeOutput, &stereo, 39, kParamErr},
      {kPropStreamFormat, kScopeOutput, &too_fast, 40, kErrFormatNotSupported},
      {kPropSampleRate, kScopeOutput, &zero_rate, 8, kErrInvalidPropertyValue},
      {kPropSampleRate, kScopeOutput, &too_fast_rate, 8, kErrInvalidPropertyValue},
      {kPropSampleRate, kScopeOutput, &too_slow_rate, 8, kErrInvalidPropertyValue},
      {kPropSampleRate, kScopeOutput, &highest_rate, 8, kNoErr},
      {kPropSampleRate, kScopeOutput, nullptr, 8, kParamErr},
      {kPropMaximumFramesPerSlice, 0, &zero_frames, 4, kErrInvalidPropertyValue},
      {kPropLatency, 0, &rate, 8, kErrPropertyNotWritable},
      {kPropParameterList, 0, &rate, 8, kErrPropertyNotWritable},
      {kPropSampleRate, kScopeOutput, &rate, 8, kNoErr},
  };
  for (const Case& c : before) EXPECT_EQ(u->set(c.id, c.scope, 0, c.data, c.size), c.status) << c.id;
  ASSERT_EQ(u->initialize(), kNoErr);
  const Case after[] = {
      {kPropSampleRate, kScopeOutput, &rate, 8, kErrInitialized},
      {kPropStreamFormat, kScopeOutput, &stereo, 40, kErrInitialized},
      {kPropMaximumFramesPerSlice, 0, &zero_frames, 4, kErrInitialized},
      {kPropLatency, 0, &rate, 8, kErrPropertyNotWritable},
  };
  for (const Case& c : after) EXPECT_EQ(u->set(c.id, c.scope, 0, c.data, c.size), c.status) << c.id;
  Boolean writable = 1;
  ASSERT_EQ(u->info(kPropSampleRate, 0, 0, nullptr, &writable), kNoErr);
  EXPECT_EQ(writable, 0);
  ASSERT_EQ(u->uninitialize(), kNoErr);
  EXPECT_EQ(u->write(kPropMaximumFramesPerSlice, std::uint32_t{512}), kNoErr);

  // An output Initialize cannot fill (one channel) leaves the instance uninitialised.
  auto v = open();
  ASSERT_EQ(v->write(kPropStreamFormat, stereo, kScopeOutput), kNoErr);
  float l[8], r[8];
  EXPECT_EQ(v->render(l, r, 8), kErrUninitialized);
}

TEST_F(AuHost, RenderRefusesWhatItCannotDoAndLosesNoEvent) {
  auto u = open();
  std::vector<float> l(4097), r(4097);
  EXPECT_EQ(u->render(l.data(), r.data(), 64), kErrUninitialized);
  {
    // An Initialize whose DSP object cannot be built (memory runs short) says so and stays uninitialised.
    test::LargeAllocationFailure short_of_memory(256 * 1024);
    EXPECT_NE(u->prepare(48000, 4096), kNoErr);
    EXPECT_TRUE(short_of_memory.fired());
  }
  EXPECT_EQ(u->render(l.data(), r.data(), 64), kErrUninitialized);
  ASSERT_EQ(u->prepare(48000, 4096), kNoErr);
  ASSERT_EQ(u->midi(0x90, 60, 100), kNoErr);
  EXPECT_EQ(u->render(l.data(), r.data(), 64, nullptr, 1), kErrInvalidElement);
  EXPECT_EQ(u->render(l.data(), r.data(), 4097), kErrTooManyFramesToProcess);
  std::int32_t last = 0;
  ASSERT_EQ(u->read(kPropLastRenderError, last), kNoErr);
  EXPECT_EQ(last, kErrTooManyFramesToProcess);
  EXPECT_EQ(u->render_list(nullptr, 64), kParamErr);
  BufferList empty{0, {{0, 0, nullptr}}};
  EXPECT_EQ(u->render_list(&empty, 64), kParamErr);
  // The note queued before the refused calls still plays.
  std::vector<float> out_l, out_r;
  render_for(*u, 48000, 512, 0.1, out_l, out_r);
  EXPECT_GT(peak(out_l), 0.01f);

  // A host that passes no data pointers gets the unit's own buffers back, filled.
  BufferListN<2> list{2, {{1, 0, nullptr}, {1, 0, nullptr}}};
  ASSERT_EQ(u->render_list(reinterpret_cast<BufferList*>(&list), 256), kNoErr);
  ASSERT_NE(list.buffers[0].data, nullptr);
  ASSERT_NE(list.buffers[1].data, nullptr);
  EXPECT_EQ(list.buffers[0].byte_size, 256u * 4);
  EXPECT_GT(std::fabs(static_cast<const float*>(list.buffers[0].data)[255]), 0.0f);
  // One buffer: the left channel.
  BufferList one{1, {{1, 0, l.data()}}};
  std::fill(l.begin(), l.end(), 0.0f);
  ASSERT_EQ(u->render_list(&one, 256), kNoErr);
  EXPECT_GT(peak(l), 0.0f);
  // A buffer that says it holds fewer frames than asked is refused, not written past its end.
  std::vector<float> small(128 + 64, 12345.0f);
  BufferListN<2> short_list{2, {{1, 128 * 4, small.data()}, {1, 256 * 4, r.data()}}};
  EXPECT_EQ(u->render_list(reinterpret_cast<BufferList*>(&short_list), 256), kParamErr);
  EXPECT_EQ(std::count(small.begin(), small.end(), 12345.0f), 192);
}

TEST_F(AuHost, NotesPlayAtEveryRateAndBlockSizeAndEveryNoteOffEndsItsNote) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (std::uint32_t block : {1u, 32u, 512u, 4096u}) {
      auto u = open();
      ASSERT_EQ(u->prepare(rate, block), kNoErr);
      // Three notes: two through MIDI, one through StartNote.
      ASSERT_EQ(u->midi(0x90, 60, 115), kNoErr);
      ASSERT_EQ(u->midi(0x91, 64, 90), kNoErr);
      std::uint32_t id = 0;
      ASSERT_EQ(u->start_note(0, &id, 67.2f, 76.0f), kNoErr);
      EXPECT_EQ(id, 67u);
      std::vector<float> l, r;
      render_for(*u, rate, block, 0.25, l, r);
      ASSERT_TRUE(finite(l) && finite(r)) << rate << " " << block;
      EXPECT_GT(peak(l), 0.01f) << rate << " " << block;
      EXPECT_GT(peak(r), 0.01f) << rate << " " << block;
      EXPECT_LT(peak(l), 1.0f);
      ASSERT_EQ(u->midi(0x80, 60, 0), kNoErr);
      ASSERT_EQ(u->midi(0x91, 64, 0), kNoErr);  // a note on of velocity 0 ends the note
      ASSERT_EQ(u->stop_note(0, id), kNoErr);
      l.clear(), r.clear();
      render_for(*u, rate, block, 3.0, l, r);
      const std::size_t tail = std::min<std::size_t>(l.size(), 4096);
      EXPECT_EQ(peak(std::vector<float>(l.end() - static_cast<std::ptrdiff_t>(tail), l.end())), 0.0f)
          << rate << " " << block;
      EXPECT_EQ(peak(std::vector<float>(r.end() - static_cast<std::ptrdiff_t>(tail), r.end())), 0.0f);
    }
  }
}

// A note ending that finds the host's event queue full is not lost: the next block ends every note.
TEST_F(AuHost, ANoteOffLostToAFullQueueEndsEveryNoteAtTheNextBlock) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  ASSERT_EQ(u->midi(0x90, 57, 127), kNoErr);
  std::vector<float> l, r;
  render_for(*u, 48000, 512, 0.1, l, r);
  ASSERT_GT(peak(l), 0.01f);
  // More controllers than the queue holds between two blocks, then the note's end.
  for (std::uint32_t i = 0; i < 9000; ++i) ASSERT_EQ(u->midi(0xB0, 1, i % 128), kNoErr);
  ASSERT_EQ(u->midi(0x80, 57, 0), kNoErr);
  l.clear(), r.clear();
  render_for(*u, 48000, 512, 3.0, l, r);
  EXPECT_EQ(peak(std::vector<float>(l.end() - 4096, l.end())), 0.0f);
  EXPECT_EQ(peak(std::vector<float>(r.end() - 4096, r.end())), 0.0f);
  // The note itself still queued when its end is lost: the end of every note comes after it.
  ASSERT_EQ(u->midi(0x90, 57, 127), kNoErr);
  for (std::uint32_t i = 0; i < 9000; ++i) ASSERT_EQ(u->midi(0xB0, 7, i % 128), kNoErr);
  ASSERT_EQ(u->midi(0x80, 57, 0), kNoErr);
  l.clear(), r.clear();
  render_for(*u, 48000, 512, 3.0, l, r);
  EXPECT_GT(peak(l), 0.01f);  // it sounded
  EXPECT_EQ(peak(std::vector<float>(l.end() - 4096, l.end())), 0.0f);
  EXPECT_EQ(peak(std::vector<float>(r.end() - 4096, r.end())), 0.0f);
}

TEST_F(AuHost, ControllersAllNotesOffAndResetEndNotes) {
  struct Case {
    const char* what;
    std::uint32_t status, d1, d2;  // status 0: Reset
  } cases[] = {{"all notes off", 0xB0, 123, 0}, {"all sound off", 0xB0, 120, 0}, {"reset", 0, 0, 0}};
  for (const Case& c : cases) {
    auto u = open();
    ASSERT_EQ(u->prepare(48000, 512), kNoErr);
    ASSERT_EQ(u->midi(0x90, 57, 127), kNoErr);
    ASSERT_EQ(u->midi(0xE0, 0, 64), kNoErr);   // bend centre
    ASSERT_EQ(u->midi(0xD0, 30, 0), kNoErr);   // pressure
    ASSERT_EQ(u->midi(0xC0, 5, 0), kNoErr);    // a program change is ignored
    ASSERT_EQ(u->midi(0x9F, 300, 400), kNoErr);  // data bytes are taken modulo 128
    std::vector<float> l, r;
    render_for(*u, 48000, 512, 0.1, l, r);
    ASSERT_GT(peak(l), 0.01f) << c.what;
    if (c.status == 0) {
      ASSERT_EQ(u->reset(), kNoErr);
    } else {
      ASSERT_EQ(u->midi(c.status, c.d1, c.d2), kNoErr);
    }
    l.clear(), r.clear();
    render_for(*u, 48000, 512, 3.0, l, r);
    EXPECT_EQ(peak(std::vector<float>(l.end() - 512, l.end())), 0.0f) << c.what;
  }
}

TEST_F(AuHost, ParametersSetGetScheduleAndTheirErrors) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  float v = -1;
  ASSERT_EQ(u->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 1.0f);
  ASSERT_EQ(u->midi(0x90, 57, 127), kNoErr);
  std::vector<float> l, r;
  render_for(*u, 48000, 512, 0.1, l, r);
  const float loud = peak(std::vector<float>(l.end() - 512, l.end()));
  // The output trim at a quarter: the output falls to a quarter.
  ASSERT_EQ(u->set_param(kTrim, 0.25f), kNoErr);
  ASSERT_EQ(u->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 0.25f);
  l.clear(), r.clear();
  render_for(*u, 48000, 512, 0.03, l, r);
  EXPECT_NEAR(peak(std::vector<float>(l.end() - 512, l.end())), loud * 0.25f, loud * 0.05f);
  // Values are made legal where they enter: above the range, NaN.
  ASSERT_EQ(u->set_param(kTrim, 7.0f), kNoErr);
  ASSERT_EQ(u->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 1.0f);
  ASSERT_EQ(u->set_param(16, std::nanf("")), kNoErr);
  ASSERT_EQ(u->get_param(16, &v), kNoErr);
  EXPECT_TRUE(std::isfinite(v));
  // Scheduled: the immediate value, and a ramp's end value.
  std::vector<ParameterEvent> events(3);
  events[0] = ParameterEvent{0, 0, kTrim, kParamEventImmediate, {}};
  events[0].values.immediate = {0, 0.5f};
  events[1] = ParameterEvent{0, 0, 999, kParamEventImmediate, {}};  // unknown: skipped
  events[2] = ParameterEvent{0, 0, 16, kParamEventRamped, {}};
  events[2].values.ramp = {-5, 256, 100.0f, 1000.0f};
  ASSERT_EQ(u->schedule(events), kNoErr);
  ASSERT_EQ(u->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 0.5f);
  ASSERT_EQ(u->get_param(16, &v), kNoErr);
  EXPECT_EQ(v, 1000.0f);
  EXPECT_EQ(u->entry<ScheduleParametersFn>(kScheduleParametersSelect)(u->iface(), nullptr, 1), kParamErr);

  struct Case {
    ParameterId id;
    Scope scope;
    Element element;
    OSStatus status;
  } cases[] = {{kTrim, 1, 0, kErrInvalidScope}, {kTrim, 3, 0, kErrInvalidScope}, {kTrim, 0, 1, kErrInvalidElement},
               {kParams, 0, 0, kErrInvalidParameter}, {0xFFFFFFFFu, 0, 0, kErrInvalidParameter}};
  for (const Case& c : cases) {
    EXPECT_EQ(u->set_param(c.id, 0.5f, 0, c.scope, c.element), c.status) << c.id;
    EXPECT_EQ(u->get_param(c.id, &v, c.scope, c.element), c.status) << c.id;
  }
  EXPECT_EQ(u->get_param(kTrim, nullptr), kParamErr);
}

// A host's float enters the document by its own digits, as the text of the value shows it: 0.1 of the
// trim is 0.1 in the current value's text, in the saved state and in a VST3 host that opens that state,
// whatever rounding the host's thread computes in.
TEST_F(AuHost, AHostsFloatEntersTheDocumentByItsOwnDigits) {
  for (const int rounding : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD}) {
    SCOPED_TRACE(rounding);
    auto u = open();
    ASSERT_EQ(u->prepare(48000, 512), kNoErr);
    std::fesetround(rounding);
    struct Nearest {
      ~Nearest() { std::fesetround(FE_TONEAREST); }
    } nearest_after;
    const auto text = [&](const float* value) {
      ParameterStringFromValue from{kTrim, value, nullptr};
      EXPECT_EQ(u->read(kPropParameterStringFromValue, from), kNoErr);
      cf::Owned owned(from.text);
      return std::string(cf::string_view_of(owned.get()));
    };
    const auto saved = [&] {
      cf::Ref info = nullptr;
      EXPECT_EQ(u->read(kPropClassInfo, info), kNoErr);
      cf::Owned owned(info);
      const auto bytes = cf::data_bytes(cf::dictionary_get(owned.get(), "data"));
      return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    struct Case {
      bool scheduled;
      float value;
      const char* shown;
      const char* stored;
    } cases[] = {{false, 0.1f, "10%", "\"service.trim\":0.1,"},
                 {true, 0.3f, "30%", "\"service.trim\":0.3,"},
                 {false, 0.7f, "70%", "\"service.trim\":0.7,"}};
    for (const Case& c : cases) {
      if (c.scheduled) {
        std::vector<ParameterEvent> events(1);
        events[0] = ParameterEvent{0, 0, kTrim, kParamEventImmediate, {}};
        events[0].values.immediate = {0, c.value};
        ASSERT_EQ(u->schedule(events), kNoErr);
      } else {
        ASSERT_EQ(u->set_param(kTrim, c.value), kNoErr);
      }
      float v = -1;
      ASSERT_EQ(u->get_param(kTrim, &v), kNoErr);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(text(&v), c.shown);
      EXPECT_EQ(text(nullptr), c.shown) << "the current value's text";
      EXPECT_NE(saved().find(c.stored), std::string::npos) << c.stored;
    }
    std::string error;
    auto vst_module = LoadedModule::load(built_bundle_path(), &error);
    ASSERT_TRUE(vst_module) << error;
    auto vst = Instance::create(*vst_module, &error);
    ASSERT_TRUE(vst) << error;
    ASSERT_EQ(vst->set_state(saved()), vesk::platform::vst3::kResultOk);
    const double n = vst->controller()->vtbl->getParamNormalized(vst->controller(), kTrim);
    EXPECT_EQ(n, 0.7);
    EXPECT_EQ(vst->value_text(kTrim, n), "70%");
  }
}

// The saved state's dictionary names the preset its own data holds, also while another thread
// renames the preset: its name and its data came from two reads of the document, and a commit
// between them put the newer name beside the older data, under which a host files the state.
TEST_F(AuHost, ClassInfoNamesThePresetItsDataHoldsWhileAnotherThreadRenamesIt) {
  auto u = open();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    cf::Owned a(cf::string_make("Name A")), b(cf::string_make("Name B"));
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      const Preset p{-1, (i & 1) != 0 ? b.get() : a.get()};
      (void)u->write(kPropPresentPreset, p);
    }
  });
  int differing = 0, failed = 0;
  std::string first;
  for (int i = 0; i < 5000; ++i) {
    cf::Ref info = nullptr;
    // No ASSERT here: leaving the test with the writer still joinable would end the program.
    if (u->read(kPropClassInfo, info) != kNoErr) {
      ++failed;
      break;
    }
    const std::string name(cf::string_view_of(cf::dictionary_get(info, "name")));
    const auto bytes = cf::data_bytes(cf::dictionary_get(info, "data"));
    const std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    cf::release(info);
    if (data.find("\"preset\":\"" + name + "\"") == std::string::npos && differing++ == 0)
      first = "name \"" + name + "\" beside " + data.substr(0, 80);
  }
  stop.store(true, std::memory_order_relaxed);
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(differing, 0) << "first: " << first;
}

// The saved state as a dictionary, restored into the same format and the other.
TEST_F(AuHost, ClassInfoSavesAndRestoresAcrossBothFormats) {
  auto a = open();
  auto b = open();
  ASSERT_EQ(a->set_param(5, 0.3f), kNoErr);
  ASSERT_EQ(a->set_param(kTrim, 0.75f), kNoErr);
  cf::Ref saved = nullptr;
  ASSERT_EQ(a->read(kPropClassInfo, saved), kNoErr);
  ASSERT_EQ(cf::type_of(saved), cf::Type::Dictionary);
  EXPECT_EQ(cf::number_int(cf::dictionary_get(saved, "version")), 0);
  EXPECT_EQ(cf::number_int(cf::dictionary_get(saved, "type")), static_cast<std::int64_t>(fourcc("aumu")));
  EXPECT_EQ(cf::number_int(cf::dictionary_get(saved, "subtype")), static_cast<std::int64_t>(fourcc("tuk4")));
  EXPECT_EQ(cf::number_int(cf::dictionary_get(saved, "manufacturer")), static_cast<std::int64_t>(fourcc("Wfyd")));
  EXPECT_EQ(cf::string_view_of(cf::dictionary_get(saved, "name")), "As exported");
  const auto bytes = cf::data_bytes(cf::dictionary_get(saved, "data"));
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ASSERT_FALSE(text.empty());

  // Restoring notifies the present preset's listeners, then the saved state's, as the set returns; the
  // document's listener announces the restore to the present preset's listeners again on the main
  // queue, at the host's next property call.
  static std::vector<PropertyId> heard;
  heard.clear();
  const PropertyListenerFn listen = [](void*, Unit, PropertyId id, Scope, Element) { heard.push_back(id); };
  auto add = b->entry<AddPropertyListenerFn>(kAddPropertyListenerSelect);
  ASSERT_EQ(add(b->iface(), kPropPresentPreset, listen, nullptr), kNoErr);
  ASSERT_EQ(add(b->iface(), kPropClassInfo, listen, nullptr), kNoErr);
  ASSERT_EQ(b->write(kPropClassInfo, saved), kNoErr);
  EXPECT_EQ(heard, (std::vector<PropertyId>{kPropPresentPreset, kPropClassInfo}));
  float v = 0;
  ASSERT_EQ(b->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 0.75f);
  cf::Ref again = nullptr;
  ASSERT_EQ(b->read(kPropClassInfo, again), kNoErr);
  EXPECT_EQ(heard, (std::vector<PropertyId>{kPropPresentPreset, kPropClassInfo, kPropPresentPreset}));
  const auto again_bytes = cf::data_bytes(cf::dictionary_get(again, "data"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again_bytes.data()), again_bytes.size()), text);
  cf::release(again);

  // The same bytes restore a VST3 instance, and a VST3 state restores an Audio Unit.
  std::string error;
  auto vst_module = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(vst_module) << error;
  auto vst = Instance::create(*vst_module, &error);
  ASSERT_TRUE(vst) << error;
  ASSERT_EQ(vst->set_state(text), vesk::platform::vst3::kResultOk);
  EXPECT_EQ(*vst->get_state(), text);
  vst->controller()->vtbl->setParamNormalized(vst->controller(), kTrim, 0.125);
  const auto from_vst = vst->get_state();
  ASSERT_TRUE(from_vst);
  cf::Owned data(cf::data_make(from_vst->data(), from_vst->size()));
  const std::string_view keys[] = {"data"};
  const cf::Ref values[] = {data.get()};
  cf::Owned dict(cf::dictionary_make(keys, values));
  ASSERT_EQ(b->write(kPropClassInfo, dict.get()), kNoErr);
  ASSERT_EQ(b->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 0.125f);

  // Hostile dictionaries: refused with the invalid-value code, the state kept.
  std::uint32_t frames = 0;
  ASSERT_EQ(b->read(kPropMaximumFramesPerSlice, frames), kNoErr);  // what the restores queued runs
  heard.clear();
  const std::string big(1048577, ' ');
  const std::string hostile_texts[] = {"not a state", "{\"params\":{}", big, ""};
  for (const std::string& t : hostile_texts) {
    cf::Owned d(cf::data_make(t.data(), t.size()));
    const cf::Ref vals[] = {d.get()};
    cf::Owned h(cf::dictionary_make(keys, vals));
    EXPECT_EQ(b->write(kPropClassInfo, h.get()), kErrInvalidPropertyValue) << t.substr(0, 20);
  }
  cf::Owned name_only(cf::string_make("x"));
  const std::string_view wrong_keys[] = {"name"};
  const cf::Ref wrong_values[] = {name_only.get()};
  cf::Owned no_data(cf::dictionary_make(wrong_keys, wrong_values));
  EXPECT_EQ(b->write(kPropClassInfo, no_data.get()), kErrInvalidPropertyValue);
  const cf::Ref as_data_key[] = {name_only.get()};
  cf::Owned text_data(cf::dictionary_make(keys, as_data_key));  // "data" is text, not bytes
  EXPECT_EQ(b->write(kPropClassInfo, text_data.get()), kErrInvalidPropertyValue);
  EXPECT_EQ(b->write(kPropClassInfo, name_only.get()), kErrInvalidPropertyValue);  // not a dictionary
  EXPECT_EQ(b->write(kPropClassInfo, cf::Ref{nullptr}), kErrInvalidPropertyValue);
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(b->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 0.125f);
  cf::release(saved);
}

TEST_F(AuHost, PresentPresetAndHostIdentifier) {
  auto u = open();
  ASSERT_EQ(u->set_param(kTrim, 0.5f), kNoErr);
  Preset p{0, nullptr};
  ASSERT_EQ(u->write(kPropPresentPreset, p), kNoErr);  // loads "As exported" again
  float v = 0;
  ASSERT_EQ(u->get_param(kTrim, &v), kNoErr);
  EXPECT_EQ(v, 1.0f);
  p.number = 99;
  EXPECT_EQ(u->write(kPropPresentPreset, p), kErrInvalidPropertyValue);
  p = Preset{-1, nullptr};  // no name: nothing changes
  EXPECT_EQ(u->write(kPropPresentPreset, p), kNoErr);
  cf::Owned name(cf::string_make("My sound"));
  p = Preset{-1, name.get()};
  ASSERT_EQ(u->write(kPropPresentPreset, p), kNoErr);
  ASSERT_EQ(u->read(kPropPresentPreset, p), kNoErr);
  EXPECT_EQ(p.number, -1);
  EXPECT_EQ(cf::string_view_of(p.name), "My sound");
  cf::release(p.name);
  cf::Owned host(cf::string_make("Stand-in host"));
  EXPECT_EQ(u->write(kPropHostIdentifier, HostIdentifier{host.get(), 1}), kNoErr);
  // A name whose bytes are no UTF-8 is kept with replacement characters, so the state saved with it
  // restores.
  cf::Owned odd(cf::string_make("My Pad \xff\xfe"));
  p = Preset{-1, odd.get()};
  ASSERT_EQ(u->write(kPropPresentPreset, p), kNoErr);
  ASSERT_EQ(u->read(kPropPresentPreset, p), kNoErr);
  EXPECT_EQ(cf::string_view_of(p.name), "My Pad \uFFFD\uFFFD");
  cf::release(p.name);
  cf::Ref saved = nullptr;
  ASSERT_EQ(u->read(kPropClassInfo, saved), kNoErr);
  auto restored = open();
  EXPECT_EQ(restored->write(kPropClassInfo, saved), kNoErr);
  cf::release(saved);
  ASSERT_EQ(restored->read(kPropPresentPreset, p), kNoErr);
  EXPECT_EQ(cf::string_view_of(p.name), "My Pad \uFFFD\uFFFD");
  cf::release(p.name);
}

TEST_F(AuHost, ListenersAreAddedWithDuplicatesAndRemovedByProcedureOrWithTheirData) {
  auto u = open();
  static int calls = 0;
  calls = 0;
  const PropertyListenerFn count = [](void*, Unit, PropertyId, Scope, Element) { ++calls; };
  const PropertyListenerFn other = [](void*, Unit, PropertyId, Scope, Element) { calls += 100; };
  auto add = u->entry<AddPropertyListenerFn>(kAddPropertyListenerSelect);
  auto remove = u->entry<RemovePropertyListenerFn>(kRemovePropertyListenerSelect);
  auto remove_with = u->entry<RemovePropertyListenerWithUserDataFn>(kRemovePropertyListenerWithUserDataSelect);
  int a = 0, b = 0;
  ASSERT_EQ(add(u->iface(), kPropMaximumFramesPerSlice, count, &a), kNoErr);
  ASSERT_EQ(add(u->iface(), kPropMaximumFramesPerSlice, count, &a), kNoErr);
  ASSERT_EQ(add(u->iface(), kPropMaximumFramesPerSlice, count, &b), kNoErr);
  ASSERT_EQ(add(u->iface(), kPropMaximumFramesPerSlice, other, &a), kNoErr);
  ASSERT_EQ(u->write(kPropMaximumFramesPerSlice, std::uint32_t{256}), kNoErr);
  EXPECT_EQ(calls, 103);
  ASSERT_EQ(remove_with(u->iface(), kPropMaximumFramesPerSlice, count, &b), kNoErr);
  calls = 0;
  ASSERT_EQ(u->write(kPropMaximumFramesPerSlice, std::uint32_t{256}), kNoErr);
  EXPECT_EQ(calls, 102);
  ASSERT_EQ(remove(u->iface(), kPropMaximumFramesPerSlice, count), kNoErr);  // both of &a
  calls = 0;
  ASSERT_EQ(u->write(kPropMaximumFramesPerSlice, std::uint32_t{256}), kNoErr);
  EXPECT_EQ(calls, 100);
  // A refused write notifies nobody.
  calls = 0;
  EXPECT_EQ(u->write(kPropMaximumFramesPerSlice, std::uint32_t{0}), kErrInvalidPropertyValue);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(remove(u->iface(), kPropMaximumFramesPerSlice, other), kNoErr);

  // A listener that removes another from inside its call (a host freeing that one's data): the
  // removed one is not called, in this notification or later.
  struct Removal {
    RemovePropertyListenerWithUserDataFn remove_with;
    decltype(u->iface()) unit;
    PropertyListenerFn second = nullptr;
    int first_calls = 0, second_calls = 0;
  };
  static Removal removal;
  removal = Removal{remove_with, u->iface()};
  const PropertyListenerFn first = [](void*, Unit, PropertyId id, Scope, Element) {
    ++removal.first_calls;
    removal.remove_with(removal.unit, id, removal.second, &removal);
  };
  const PropertyListenerFn second = [](void*, Unit, PropertyId, Scope, Element) { ++removal.second_calls; };
  removal.second = second;
  ASSERT_EQ(add(u->iface(), kPropMaximumFramesPerSlice, first, &removal), kNoErr);
  ASSERT_EQ(add(u->iface(), kPropMaximumFramesPerSlice, second, &removal), kNoErr);
  ASSERT_EQ(u->write(kPropMaximumFramesPerSlice, std::uint32_t{256}), kNoErr);
  EXPECT_EQ(removal.first_calls, 1);
  EXPECT_EQ(removal.second_calls, 0);
}

struct NotifyLog {
  std::vector<ActionFlags> flags;
};
OSStatus on_render(void* ref, ActionFlags* flags, const TimeStamp*, std::uint32_t, std::uint32_t, BufferList*) {
  auto* log = static_cast<NotifyLog*>(ref);
  if (log->flags.size() < log->flags.capacity()) log->flags.push_back(*flags);
  return kNoErr;
}

TEST_F(AuHost, RenderNotificationsComeBeforeAndAfterEachBlock) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  auto add = u->entry<RenderNotifyFn>(kAddRenderNotifySelect);
  auto remove = u->entry<RenderNotifyFn>(kRemoveRenderNotifySelect);
  NotifyLog log;
  log.flags.reserve(64);
  std::vector<NotifyLog> more(9);
  ASSERT_EQ(add(u->iface(), on_render, &log), kNoErr);
  for (NotifyLog& m : more) ASSERT_EQ(add(u->iface(), on_render, &m), kNoErr);  // the direct path takes nine more
  EXPECT_EQ(add(u->iface(), nullptr, &log), kParamErr);
  float l[64], r[64];
  ASSERT_EQ(u->render(l, r, 64), kNoErr);
  EXPECT_EQ(log.flags, (std::vector<ActionFlags>{kPreRender, kPostRender}));
  ASSERT_EQ(remove(u->iface(), on_render, &log), kNoErr);
  ASSERT_EQ(u->render(l, r, 64), kNoErr);
  EXPECT_EQ(log.flags.size(), 2u);
}

// A host adds and removes its taps from two threads while the audio renders: each procedure is
// called with its own reference only (a torn pair would hand the host another object as context).
std::atomic<int> tap_calls{0}, tap_wrong{0};
int tap_a = 1, tap_b = 2;
template <int* Own>
OSStatus on_tap(void* ref, ActionFlags*, const TimeStamp*, std::uint32_t, std::uint32_t, BufferList*) {
  tap_calls.fetch_add(1);
  if (ref != Own) tap_wrong.fetch_add(1);
  return kNoErr;
}
constexpr RenderFn on_tap_a = on_tap<&tap_a>, on_tap_b = on_tap<&tap_b>;

TEST_F(AuHost, RenderNotificationsAddedAndRemovedWhileRenderingKeepTheirReferences) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  auto add = u->entry<RenderNotifyFn>(kAddRenderNotifySelect);
  auto remove = u->entry<RenderNotifyFn>(kRemoveRenderNotifySelect);
  tap_calls = 0;
  tap_wrong = 0;
  std::atomic<int> hosts_done{0};
  std::thread audio([&] {
    float l[4], r[4];
    while (hosts_done.load() < 2) (void)u->render(l, r, 1);
  });
  auto churn = [&](RenderFn proc, void* ref, bool swap) {
    for (int k = 0; k < 20000; ++k) {
      (void)add(u->iface(), proc, ref);
      (void)remove(u->iface(), proc, ref);
      if (swap) {  // one thread also swaps one tap for the other in a slot the audio may be reading
        (void)add(u->iface(), on_tap_b, &tap_b);
        (void)remove(u->iface(), on_tap_b, &tap_b);
      }
    }
    hosts_done.fetch_add(1);
  };
  std::thread other(churn, on_tap_b, &tap_b, false);
  churn(on_tap_a, &tap_a, true);
  other.join();
  audio.join();
  EXPECT_EQ(tap_wrong.load(), 0) << "of " << tap_calls.load() << " calls";
  // Nothing is left registered, and a new pair is heard as itself.
  tap_calls = 0;
  float l[64], r[64];
  ASSERT_EQ(u->render(l, r, 64), kNoErr);
  EXPECT_EQ(tap_calls.load(), 0);
  ASSERT_EQ(add(u->iface(), on_tap_a, &tap_a), kNoErr);
  ASSERT_EQ(add(u->iface(), on_tap_b, &tap_b), kNoErr);
  ASSERT_EQ(u->render(l, r, 64), kNoErr);
  EXPECT_EQ(tap_calls.load(), 4);
  EXPECT_EQ(tap_wrong.load(), 0);
}

// The render reads the registrations without a lock, so they live in a table made with the unit:
// 64 pairs, and one more is refused, never grown into on a host thread beside the render.
TEST_F(AuHost, RenderNotificationsTakeSixtyFourPairsAndRefuseTheNext) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  auto add = u->entry<RenderNotifyFn>(kAddRenderNotifySelect);
  auto remove = u->entry<RenderNotifyFn>(kRemoveRenderNotifySelect);
  static int refs[65];
  for (int i = 0; i < 64; ++i) ASSERT_EQ(add(u->iface(), on_tap_a, &refs[i]), kNoErr) << "pair " << i;
  EXPECT_EQ(add(u->iface(), on_tap_a, &refs[64]), -50);
  ASSERT_EQ(remove(u->iface(), on_tap_a, &refs[0]), kNoErr);
  EXPECT_EQ(add(u->iface(), on_tap_a, &refs[64]), kNoErr);  // a freed place takes a new pair
  for (int i = 1; i < 65; ++i) ASSERT_EQ(remove(u->iface(), on_tap_a, &refs[i]), kNoErr);
}

// Render, with notes, controllers, parameter changes and StartNote from the host, allocates nothing
// once warmed up (the RealtimeSanitizer run of scripts/judge-plugin also fails on any lock).
TEST_F(AuHost, RenderAllocatesNothingAfterWarmUp) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  NotifyLog log;
  log.flags.reserve(1);
  ASSERT_EQ(u->entry<RenderNotifyFn>(kAddRenderNotifySelect)(u->iface(), on_render, &log), kNoErr);
  std::vector<float> l(512), r(512);
  ASSERT_EQ(u->render(l.data(), r.data(), 512), kNoErr);
  test::AllocationScope scope;
  for (int block = 0; block < 50; ++block) {
    for (std::uint32_t k = 0; k < 32; ++k) {
      ASSERT_EQ(u->midi(0x90, 36 + k, 100, k * 16), kNoErr);
      ASSERT_EQ(u->midi(0x80, 36 + k, 0, k * 16 + 8), kNoErr);
    }
    std::uint32_t id = 0;
    ASSERT_EQ(u->start_note(0, &id, 72, 90), kNoErr);
    ASSERT_EQ(u->midi(0xB0, 74, static_cast<std::uint32_t>(block)), kNoErr);
    for (ParameterId p = 0; p < kParams; ++p)
      ASSERT_EQ(u->set_param(p, p == kTrim ? 1.0f : static_cast<float>((block + p) % 10) / 10.0f), kNoErr);
    ASSERT_EQ(u->render(l.data(), r.data(), 512), kNoErr);
    ASSERT_EQ(u->stop_note(0, id), kNoErr);
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_TRUE(finite(l));
}

// The host's clock as the transport callbacks of the random host below answer it, drawn anew for
// each block.
struct DrawnClock {
  double beat = 0, tempo = 120, sample = 0, cycle_start = 0, cycle_end = 0, downbeat = 0;
  float numerator = 4;
  std::uint32_t denominator = 4, to_next_beat = 0;
  Boolean playing = 1, cycling = 0, changed = 0;
  OSStatus answer = kNoErr;

  void draw(std::mt19937& rng) {
    using test::wild_number;
    beat = rng() % 3 == 0 ? wild_number(rng, -1e6, 1e6) : rng() % 1000;
    tempo = rng() % 3 == 0 ? wild_number(rng, -1000, 1e6) : 20 + rng() % 280;
    sample = rng() % 3 == 0 ? wild_number(rng, -1e12, 1e12) : rng() % 10000000;
    cycle_start = wild_number(rng, -1e3, 1e3);
    cycle_end = wild_number(rng, -1e3, 1e3);
    downbeat = wild_number(rng, -1e6, 1e6);
    numerator = static_cast<float>(rng() % 3 == 0 ? wild_number(rng, -100, 100) : 1 + rng() % 16);
    denominator = rng() % 3 == 0 ? static_cast<std::uint32_t>(rng()) : 1u << rng() % 5;
    to_next_beat = static_cast<std::uint32_t>(rng());
    playing = static_cast<Boolean>(rng() % 2);
    cycling = static_cast<Boolean>(rng() % 2);
    changed = static_cast<Boolean>(rng() % 2);
    answer = rng() % 5 == 0 ? -1 : kNoErr;
  }
};

OSStatus drawn_beat(void* user, double* beat, double* tempo) {
  const auto& c = *static_cast<const DrawnClock*>(user);
  if (beat != nullptr) *beat = c.beat;
  if (tempo != nullptr) *tempo = c.tempo;
  return c.answer;
}
OSStatus drawn_musical_time(void* user, std::uint32_t* to_next_beat, float* numerator, std::uint32_t* denominator,
                            double* downbeat) {
  const auto& c = *static_cast<const DrawnClock*>(user);
  if (to_next_beat != nullptr) *to_next_beat = c.to_next_beat;
  if (numerator != nullptr) *numerator = c.numerator;
  if (denominator != nullptr) *denominator = c.denominator;
  if (downbeat != nullptr) *downbeat = c.downbeat;
  return c.answer;
}
OSStatus drawn_transport(void* user, Boolean* playing, Boolean* changed, double* sample, Boolean* cycling,
                         double* cycle_start, double* cycle_end) {
  const auto& c = *static_cast<const DrawnClock*>(user);
  if (playing != nullptr) *playing = c.playing;
  if (changed != nullptr) *changed = c.changed;
  if (sample != nullptr) *sample = c.sample;
  if (cycling != nullptr) *cycling = c.cycling;
  if (cycle_start != nullptr) *cycle_start = c.cycle_start;
  if (cycle_end != nullptr) *cycle_end = c.cycle_end;
  return c.answer;
}

// One block's input from a careless host: MIDI with any status and data bytes, StartNote with wild
// pitches and velocities and StopNote for ids it never had, parameter values of every size for ids
// published or not, and scheduled changes, immediate and ramped, with any offset and duration.
void send_random_input(AuUnit& u, std::mt19937& rng, std::uint32_t frames, std::vector<std::uint32_t>& notes) {
  using test::wild_number;
  const auto offset = [&] { return rng() % 10 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % (frames + 1); };
  const std::uint32_t inputs = rng() % 4 == 0 ? rng() % 300 : rng() % 8;
  for (std::uint32_t k = 0; k < inputs; ++k) {
    switch (rng() % 4) {
      case 0: (void)u.midi(rng() % 256, rng() % 256, rng() % 256, offset()); break;
      case 1: (void)u.midi(0x90u | rng() % 16, rng() % 128, rng() % 128, offset()); break;
      case 2: {
        std::uint32_t id = 0;
        const auto pitch = static_cast<float>(rng() % 4 == 0 ? wild_number(rng, -200, 400) : rng() % 128);
        const auto velocity = static_cast<float>(rng() % 4 == 0 ? wild_number(rng, -200, 400) : rng() % 128);
        (void)u.start_note(rng() % 20, &id, pitch, velocity, offset());
        notes.push_back(id);
        break;
      }
      default: {
        const std::uint32_t id = notes.empty() || rng() % 5 == 0 ? static_cast<std::uint32_t>(rng()) : notes[rng() % notes.size()];
        (void)u.stop_note(rng() % 20, id, offset());
      }
    }
  }
  const std::uint32_t values = rng() % 4 == 0 ? rng() % 200 : rng() % 6;
  for (std::uint32_t k = 0; k < values; ++k) {
    const auto id = static_cast<ParameterId>(rng() % 10 == 0 ? rng() : rng() % 130);
    const auto value = static_cast<float>(rng() % 5 == 0 ? wild_number(rng, -1e6, 1e6) : rng() % 30000);
    (void)u.set_param(id, value, offset(), rng() % 10 == 0 ? rng() % 5 : 0, rng() % 10 == 0 ? rng() % 5 : 0);
  }
  std::vector<ParameterEvent> scheduled(rng() % 3 == 0 ? rng() % 40 : 0);
  for (ParameterEvent& e : scheduled) {
    e.scope = rng() % 10 == 0 ? rng() % 5 : 0;
    e.element = rng() % 10 == 0 ? rng() % 5 : 0;
    e.parameter = static_cast<ParameterId>(rng() % 10 == 0 ? rng() : rng() % 130);
    e.type = 1 + rng() % 3;
    if (rng() % 2 != 0) {
      e.values.ramp.start_offset = static_cast<std::int32_t>(rng() % 10 == 0 ? rng() : offset() - rng() % 10);
      e.values.ramp.duration = rng() % 10 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % (frames + 10);
      e.values.ramp.start_value = static_cast<float>(wild_number(rng, -1e6, 1e6));
      e.values.ramp.end_value = static_cast<float>(wild_number(rng, -1e6, 1e6));
    } else {
      e.values.immediate.offset = offset();
      e.values.immediate.value = static_cast<float>(wild_number(rng, -1e6, 1e6));
    }
  }
  if (!scheduled.empty()) (void)u.schedule(scheduled);
}

// The Audio Unit driven at random as a careless host would: rates sensible and wild (a gigahertz,
// NaN and 1 Hz among them), slices past the maximum, transport callbacks with wild answers or
// failing, MIDI, notes and parameter changes of every kind, time stamps of any value, render without
// buffers, and resets, re-initialisations at other rates and class info saved and restored between
// blocks. Every rendered sample is finite. The seed is fixed, so a failure repeats.
TEST_F(AuHost, AHostDrivenAtRandomGetsFiniteSound) {
  std::mt19937 rng(58);
  const double rates[] = {22050, 44100, 48000, 96000, 192000, 8000, 768000, 1, 1e9, 1e-300, test::kNaN, -1};
  const std::uint32_t max_frames[] = {1, 7, 64, 512, 1024, 4096, 8192};
  DrawnClock clock;
  std::vector<float> l(8192 + 100), r(8192 + 100);
  for (std::size_t trial = 0; trial < std::size(rates) + 4; ++trial) {
    auto u = open();
    ASSERT_TRUE(u);
    if (rng() % 4 != 0) {
      HostCallbacks callbacks{&clock, drawn_beat, drawn_musical_time, drawn_transport, nullptr};
      if (rng() % 4 == 0) callbacks.musical_time = nullptr;
      if (rng() % 4 == 0) callbacks.beat_and_tempo = nullptr;
      ASSERT_EQ(u->set(kPropHostCallbacks, kScopeGlobal, 0, &callbacks, sizeof callbacks), kNoErr);
    }
    double rate = trial < std::size(rates) ? rates[trial] : rates[rng() % 5];  // each rate once, then sensible ones
    std::uint32_t most = max_frames[rng() % std::size(max_frames)];
    (void)u->prepare(rate, most);  // a refused rate leaves the unit uninitialised: its renders fail
    std::vector<std::uint32_t> notes;
    const int blocks = 10 + static_cast<int>(rng() % 40);
    for (int b = 0; b < blocks; ++b) {
      clock.draw(rng);
      const std::uint32_t frames = rng() % 20 == 0 ? most + 1 + rng() % 100 : rng() % (most + 1);
      send_random_input(*u, rng, frames, notes);
      TimeStamp stamp{};
      stamp.sample_time = rng() % 3 == 0 ? test::wild_number(rng, -1e12, 1e12) : rng() % 10000000;
      stamp.flags = rng() % 4 == 0 ? static_cast<std::uint32_t>(rng()) : kTimeStampSampleTimeValid;
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      const bool own_buffers = rng() % 30 == 0;
      const OSStatus rendered = own_buffers ? u->render(nullptr, nullptr, frames, &stamp)
                                            : u->render(l.data(), r.data(), frames, &stamp);
      if (rendered == kNoErr && !own_buffers) {
        for (std::uint32_t i = 0; i < frames; ++i)
          ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]))
              << "trial " << trial << " rate " << rate << " block " << b << " frame " << i;
      }
      const unsigned between = rng() % 40;
      if (between == 0) {
        (void)u->reset();
      } else if (between == 1) {
        (void)u->uninitialize();
        rate = rates[rng() % std::size(rates)];
        most = max_frames[rng() % std::size(max_frames)];
        (void)u->prepare(rate, most);
      } else if (between == 2) {
        cf::Ref info = nullptr;
        std::uint32_t size = sizeof info;
        if (u->get(kPropClassInfo, kScopeGlobal, 0, &info, &size) == kNoErr && info != nullptr) {
          (void)u->set(kPropClassInfo, kScopeGlobal, 0, &info, sizeof info);
          cf::release(info);
        }
      }
    }
  }
}

// A playing host's transport at the first frame of each render, as its callbacks answer it.
struct PlayedClock {
  double tempo = 120.0, beat = 0.0, sample = 0.0;
};
OSStatus played_beat(void* user, double* beat, double* tempo) {
  const auto& c = *static_cast<const PlayedClock*>(user);
  if (beat != nullptr) *beat = c.beat;
  if (tempo != nullptr) *tempo = c.tempo;
  return kNoErr;
}
OSStatus played_musical_time(void* user, std::uint32_t* to_next_beat, float* numerator, std::uint32_t* denominator,
                             double* downbeat) {
  const auto& c = *static_cast<const PlayedClock*>(user);
  if (to_next_beat != nullptr) *to_next_beat = 0;
  if (numerator != nullptr) *numerator = 4;
  if (denominator != nullptr) *denominator = 4;
  if (downbeat != nullptr) *downbeat = std::floor(c.beat / 4.0) * 4.0;
  return kNoErr;
}
OSStatus played_transport(void* user, Boolean* playing, Boolean* changed, double* sample, Boolean* cycling,
                          double* cycle_start, double* cycle_end) {
  const auto& c = *static_cast<const PlayedClock*>(user);
  if (playing != nullptr) *playing = 1;
  if (changed != nullptr) *changed = 0;
  if (sample != nullptr) *sample = c.sample;
  if (cycling != nullptr) *cycling = 0;
  if (cycle_start != nullptr) *cycle_start = 0;
  if (cycle_end != nullptr) *cycle_end = 0;
  return kNoErr;
}

// The same notes at the same frames play the same bits in 512-frame slices and in slices of 1 to
// 700 frames (on the 16-frame grid with a part's pattern on, and there within a hair: the pattern's
// voices that fall below their floor end at a call's end), on the default settings and random
// ones, through MIDI at its offsets, on the unit's own clock and, every other round, under a playing
// host's transport (the patterns off there, as in the DSP object's guard).
// VESK_HOST_BLOCKS_PROBE_ROUNDS and VESK_HOST_BLOCKS_PROBE_SEED ask for more rounds or another seed.
TEST_F(AuHost, TheSameNotesPlayTheSameBitsWhateverSlicesTheHostGives) {
  const int rounds = vesk::test::probe_rounds("VESK_HOST_BLOCKS_PROBE_ROUNDS") * 2;
  const std::uint64_t seed = vesk::test::probe_seed("VESK_HOST_BLOCKS_PROBE_SEED", 3);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  constexpr std::uint32_t kFrames = 40 * 512;
  static constexpr double kTempos[] = {137.3, 120.0, 174.0};
  for (int round = 0; round <= rounds; ++round) {
    const double tempo = round % 2 == 1 ? kTempos[(round / 2) % std::size(kTempos)] : 0.0;
    // A random panel in the parameters' own ranges, with MIDI, the trim, the effect sends (the effect
    // chain wakes a stage for the whole slice in which its send first carries a sample) and (under a
    // host) the patterns left as they are.
    std::vector<std::pair<ParameterId, float>> panel;
    std::vector<ParameterId> patterns;
    {
      auto probe = open();
      const unsigned share = 1 + rng() % 3;
      for (ParameterId id = 0; id < kParams; ++id) {
        vesk::platform::au::ParameterInfo info{};
        ASSERT_EQ(probe->read(kPropParameterInfo, info, 0, id), kNoErr);
        std::string name(cf::string_view_of(info.cf_name));
        cf::release(info.cf_name);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool pattern = name.find("pattern on") != std::string::npos;
        if (pattern) patterns.push_back(id);
        if (round == 0 || rng() % share != 0 || name.find("midi") != std::string::npos ||
            name.find("trim") != std::string::npos || name.find("send") != std::string::npos ||
            (pattern && tempo > 0.0) || !(info.flags & kParamFlagIsWritable))
          continue;
        const unsigned pick = rng() % 4;
        const float u = static_cast<float>(rng() % 1001) / 1000.0f;
        panel.emplace_back(id, pick == 0   ? info.min_value
                               : pick == 1 ? info.max_value
                                           : info.min_value + (info.max_value - info.min_value) * u);
      }
      ASSERT_EQ(patterns.size(), 2u);
    }
    const bool pattern = std::ranges::any_of(panel, [&](const auto& p) {
      return std::ranges::find(patterns, p.first) != patterns.end() && p.second >= 0.5f;
    });
    const std::vector<test::KeyEvent> keys = test::random_key_events(rng);
    const unsigned cuts_seed = rng();
    auto play = [&](bool whole) {
      std::vector<float> left, right, l(1024), r(1024);
      auto u = open();
      PlayedClock clock{tempo};
      if (tempo > 0.0) {
        HostCallbacks callbacks{&clock, played_beat, played_musical_time, played_transport, nullptr};
        EXPECT_EQ(u->set(kPropHostCallbacks, kScopeGlobal, 0, &callbacks, sizeof callbacks), kNoErr);
      }
      EXPECT_EQ(u->prepare(48000, 1024), kNoErr);
      for (const auto& [id, value] : panel) EXPECT_EQ(u->set_param(id, value), kNoErr) << id;
      std::mt19937 cuts(cuts_seed);
      std::size_t next = 0;
      for (std::uint32_t t = 0; t < kFrames;) {
        const std::uint32_t n = std::min(test::host_block_length(cuts, whole, pattern), kFrames - t);
        for (; next < keys.size() && keys[next].at < t + n; ++next)
          EXPECT_EQ(u->midi(keys[next].on ? 0x90 : 0x80, keys[next].key, keys[next].on ? 100 : 0, keys[next].at - t), kNoErr);
        clock.beat = test::host_beat(t, tempo);
        clock.sample = t;
        TimeStamp stamp{};
        stamp.sample_time = t;
        stamp.flags = kTimeStampSampleTimeValid;
        EXPECT_EQ(u->render(l.data(), r.data(), n, &stamp), kNoErr);
        left.insert(left.end(), l.begin(), l.begin() + n);
        right.insert(right.end(), r.begin(), r.begin() + n);
        t += n;
      }
      left.insert(left.end(), right.begin(), right.end());
      return left;
    };
    const std::vector<float> whole = play(true);
    if (round == 0) {
      EXPECT_GT(peak(whole), 0.01f);  // random settings may well be silent
    }
    EXPECT_EQ(vesk::test::cut_blocks_difference(whole, play(false), pattern), "")
        << "seed " << seed << " round " << round << (pattern ? ", a pattern on" : "")
        << (tempo > 0.0 ? ", under a host at " + std::to_string(tempo) : std::string());
  }
}

// A unit with a foreign or closed document token, or no unit at all, gets no view.
TEST_F(AuHost, ViewHooksSizeTheEditorAndTellTheUnitItsView) {
  const plugin::au::AuViewHooks* hooks = module_->hooks();
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(hooks->view_for_unit(nullptr, 2000, 1200), nullptr);
  int not_a_unit = 0;
  EXPECT_EQ(hooks->view_for_unit(&not_a_unit, 2000, 1200), nullptr);

  auto u = open();
  struct Size {
    double w, h, want_w, want_h;
  } sizes[] = {{800, 600, 1984, 1174}, {2000, 1200, 2000, 1200}, {1587, 939, 1587, 939},
               {1586.9, 2000, 1984, 1174}, {1600.7, 1000.2, 1600, 1000}, {std::nan(""), 1000, 1984, 1174},
               {70000.5, 1000, 70000, 1000}, {1e12, 2000, 4294967295.0, 2000}};
  for (const Size& s : sizes) {
    void* state = hooks->view_for_unit(u->unit(), s.w, s.h);
    ASSERT_NE(state, nullptr);
    double w = 0, h = 0;
    hooks->size(state, &w, nullptr);
    hooks->size(state, nullptr, &h);
    EXPECT_EQ(w, s.want_w) << s.w;
    EXPECT_EQ(h, s.want_h) << s.h;
    hooks->release(state);
  }

  void* state = hooks->view_for_unit(u->unit(), 2000, 1200);
  ASSERT_NE(state, nullptr);
  int parent = 0;
  std::uint64_t view = 1;
  // A view address the hooks did not give out is refused.
  const std::uint64_t foreign = reinterpret_cast<std::uintptr_t>(&not_a_unit);
  EXPECT_EQ(u->write(kPropHostView, foreign), kErrInvalidPropertyValue);
  ASSERT_EQ(u->read(kPropHostView, view), kNoErr);
  EXPECT_EQ(view, 0u);
  hooks->attach(state, &parent);  // no editor on this platform; the unit learns its view all the same
  ASSERT_EQ(u->read(kPropHostView, view), kNoErr);
  EXPECT_EQ(view, reinterpret_cast<std::uintptr_t>(&parent));
  EXPECT_EQ(u->write(kPropHostView, view), kNoErr);
  // A second unit may not take the first one's view.
  auto other = open();
  EXPECT_EQ(other->write(kPropHostView, view), kErrInvalidPropertyValue);
  hooks->resize(state, -5, 700.9);
  double w = 1, h = 1;
  hooks->size(state, &w, &h);
  EXPECT_EQ(w, 0.0);
  EXPECT_EQ(h, 700.0);
  hooks->detach(state);
  ASSERT_EQ(u->read(kPropHostView, view), kNoErr);
  EXPECT_EQ(view, 0u);
  EXPECT_EQ(u->write(kPropHostView, reinterpret_cast<std::uintptr_t>(&parent)), kErrInvalidPropertyValue);
  hooks->attach(state, &parent);  // attached again
  ASSERT_EQ(u->read(kPropHostView, view), kNoErr);
  EXPECT_EQ(view, reinterpret_cast<std::uintptr_t>(&parent));
  hooks->release(state);
  EXPECT_EQ(u->write(kPropHostView, reinterpret_cast<std::uintptr_t>(&parent)), kErrInvalidPropertyValue);
  // Null states do nothing.
  hooks->attach(nullptr, &parent);
  hooks->detach(nullptr);
  hooks->resize(nullptr, 1, 1);
  hooks->size(nullptr, &w, &h);
  hooks->release(nullptr);

  // The token of a closed instance names no document: its view state cannot outlive it.
  std::uint64_t token = 0;
  ASSERT_EQ(other->read(kPropEngine, token), kNoErr);
  void* kept = hooks->view_for_unit(other->unit(), 2000, 1200);
  ASSERT_NE(kept, nullptr);
  other.reset();  // Close: the view state keeps its own reference to the document
  hooks->size(kept, &w, &h);
  EXPECT_EQ(w, 2000.0);
  hooks->release(kept);
}

// What the document changes in bulk reaches the host's parameter listeners at the host's next call
// on the thread that opened the unit; jobs still queued when the unit closes never run.
TEST_F(AuHost, BulkChangesReachTheHostAndCloseLeavesQueuedJobsUndone) {
  auto u = open();
  cf::Ref saved = nullptr;
  ASSERT_EQ(u->read(kPropClassInfo, saved), kNoErr);
  au_notices_clear();
  ASSERT_EQ(u->set_param(kTrim, 0.5f), kNoErr);
  Preset p{0, nullptr};
  ASSERT_EQ(u->write(kPropPresentPreset, p), kNoErr);  // a preset load moves the trim back
  std::uint32_t n = 0;
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);  // the next call delivers
  bool heard = false;
  for (const AuNotice& e : au_notices()) heard |= e.kind == AuNotice::Parameter && e.unit == u->unit();
  EXPECT_TRUE(heard);
  au_notices_clear();
  ASSERT_EQ(u->set_param(kTrim, 0.5f), kNoErr);
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);
  EXPECT_TRUE(au_notices().empty());  // the host's own change is not echoed back to it
  ASSERT_EQ(u->write(kPropClassInfo, saved), kNoErr);  // the restore's notices wait for the next call
  const Unit gone = u->unit();
  u.reset();
  for (const AuNotice& e : au_notices()) EXPECT_NE(e.unit, gone);
  cf::release(saved);
}

// A page's gesture of more moves than the main-thread queue keeps, made before the host's next call:
// the host hears the gesture end as it heard it begin, and reads every value again. (The queue kept
// the begin and 255 moves and lost the end: the host's touch of the cutoff stayed open.)
TEST_F(AuHost, APageDragLongerThanTheMainQueueStillEndsItsGesture) {
  auto u = open();
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  au_notices_clear();
  const std::string output = run_edit_client(port, *token, "--drag", "a_f_cutoff:1000");
  ASSERT_EQ(output.rfind("id=", 0), 0u) << output;
  ASSERT_EQ(output.find("failed"), std::string::npos) << output;
  const auto id = static_cast<ParameterId>(std::stoul(output.substr(3)));
  std::uint32_t n = 0;
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);  // the host's next call delivers
  int open_gestures = 0;
  bool reread = false;
  for (const AuNotice& e : au_notices()) {
    if (e.unit != u->unit()) continue;
    if (e.kind == AuNotice::BeginGesture && e.id == id) ++open_gestures;
    if (e.kind == AuNotice::EndGesture && e.id == id) --open_gestures;
    if (e.kind == AuNotice::Parameter && e.id == kAnyParameter) reread = true;
  }
  EXPECT_EQ(open_gestures, 0) << "the host heard the gesture begin and never end";
  EXPECT_TRUE(reread);
  float v = 0;
  ASSERT_EQ(u->get_param(id, &v), kNoErr);
  EXPECT_FLOAT_EQ(v, 1099.0f);  // the page's last move
}

// A controller bound by MIDI learn moves its parameter where the host delivers it, at MIDIEvent:
// before the next Render, and also when the event queue is full. (It waited in the queue for the
// render, and a full queue lost the move for good.)
TEST_F(AuHost, ALearnedControllerMovesItsParameterAtItsMidiEvent) {
  constexpr ParameterId kCutoff = 16;  // a_f_cutoff, 20 to 20000 Hz, 2400 at the start
  const std::string state =
      R"({"params":{},"preset":"x","cables":[],"ext":{"session":{"v":1,"learn":{"74":"a_f_cutoff"}}}})";
  for (const bool flooded : {false, true}) {
    SCOPED_TRACE(flooded ? "after 9000 other controllers" : "alone");
    auto u = open();
    ASSERT_EQ(u->prepare(48000, 512), kNoErr);
    cf::Owned data(cf::data_make(state.data(), state.size()));
    const std::string_view keys[] = {"data"};
    const cf::Ref values[] = {data.get()};
    cf::Owned dict(cf::dictionary_make(keys, values));
    ASSERT_EQ(u->write(kPropClassInfo, dict.get()), kNoErr);
    float cutoff = 0;
    ASSERT_EQ(u->get_param(kCutoff, &cutoff), kNoErr);
    ASSERT_EQ(cutoff, 2400.0f);
    for (int i = 0; flooded && i < 9000; ++i) ASSERT_EQ(u->midi(0xB0, 7, i % 128), kNoErr);  // fills the queue
    ASSERT_EQ(u->midi(0xB0, 74, 0), kNoErr);
    ASSERT_EQ(u->get_param(kCutoff, &cutoff), kNoErr);
    EXPECT_EQ(cutoff, 20.0f) << "before the next render";
    std::vector<float> l(512), r(512);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(u->render(l.data(), r.data(), 512), kNoErr);
    ASSERT_EQ(u->get_param(kCutoff, &cutoff), kNoErr);
    EXPECT_EQ(cutoff, 20.0f) << "after the renders";
  }
}

// A page's gesture on an instance without a core reaches the host's listeners on the thread that
// opened the unit, at its next call there: begin, the value, end; a call on another thread delivers
// nothing.
TEST_F(AuHost, EditorGesturesReachTheHostListenersOnTheMainThread) {
  auto u = open();
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  au_notices_clear();
  const std::string output = run_edit_client(port, *token, "a_f_cutoff", "2000");
  ASSERT_EQ(output.rfind("id=", 0), 0u) << output;
  ASSERT_EQ(output.find("failed"), std::string::npos) << output;
  const auto id = static_cast<ParameterId>(std::stoul(output.substr(3)));
  std::uint32_t n = 0;
  std::thread([&] { (void)u->read(kPropMaximumFramesPerSlice, n); }).join();
  EXPECT_TRUE(au_notices().empty());
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);
  const std::vector<AuNotice> got = au_notices();
  ASSERT_EQ(got.size(), 3u);
  const AuNotice::Kind kinds[] = {AuNotice::BeginGesture, AuNotice::Parameter, AuNotice::EndGesture};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].kind, kinds[i]);
    EXPECT_EQ(got[i].id, id);
    EXPECT_EQ(got[i].unit, u->unit());
  }
  float v = 0;
  ASSERT_EQ(u->get_param(id, &v), kNoErr);
  EXPECT_EQ(v, 2000.0f);
}

// The page's changes as the host's property listeners hear them: a value's gesture announces no
// property (its own edit notices go to the parameter listeners), a preset load the present preset,
// once, on the thread that opened the unit.
TEST_F(AuHost, APagesPresetLoadAnnouncesThePresentPresetAndAGestureNothing) {
  auto u = open();
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  static std::vector<PropertyId> heard;
  heard.clear();
  const PropertyListenerFn listen = [](void*, Unit, PropertyId id, Scope, Element) { heard.push_back(id); };
  auto add = u->entry<AddPropertyListenerFn>(kAddPropertyListenerSelect);
  for (const PropertyId id : {kPropPresentPreset, kPropBypassEffect})
    ASSERT_EQ(add(u->iface(), id, listen, nullptr), kNoErr);
  std::uint32_t n = 0;
  const std::string moved = run_edit_client(port, *token, "a_f_cutoff", "2000");
  ASSERT_EQ(moved.find("failed"), std::string::npos) << moved;
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);  // the host's next call on its main thread
  EXPECT_TRUE(heard.empty());
  const std::string loaded = run_edit_client(port, *token, "--preset", "As exported");
  ASSERT_EQ(loaded.find("failed"), std::string::npos) << loaded;
  ASSERT_EQ(u->read(kPropMaximumFramesPerSlice, n), kNoErr);
  EXPECT_EQ(heard, (std::vector<PropertyId>{kPropPresentPreset}));
}

// ---- the core path, through the test library whose instances carry an engine state half ----------

class AuCore : public AuHost {
 protected:
  void SetUp() override {
    if (built_core_bundle_path().empty()) GTEST_SKIP() << "no core test bundle in this build";
    module_ = load(built_core_bundle_path());
    ASSERT_TRUE(module_);
    record_ = reinterpret_cast<const plugin::testing::CoreRecord* (*)()>(::dlsym(module_->handle(), "vesk_core_test_record"));
    ASSERT_NE(record_, nullptr);
  }
  std::vector<plugin::core::RtEvent> events() const {
    const auto& r = *record_();
    return {r.events.begin(), r.events.begin() + static_cast<std::ptrdiff_t>(r.event_count)};
  }
  const plugin::testing::CoreRecord* (*record_)() = nullptr;
};

TEST_F(AuCore, StartNoteMidiAndRampsReachTheBlockAsEvents) {
  using namespace vesk::plugin::core;
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  float l[512], r[512];
  std::uint32_t a = 0, b = 0, high = 0, soft = 0;
  ASSERT_EQ(u->start_note(3, &a, 60.3f, 64), kNoErr);
  ASSERT_EQ(u->start_note(3, &b, 60.0f, 64), kNoErr);
  ASSERT_EQ(u->start_note(0, &high, 130.0f, 127), kNoErr);
  ASSERT_EQ(u->start_note(0, &soft, 62.0f, 0), kNoErr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a & 127, 60u);
  EXPECT_EQ((a >> 7) & 15, 3u);
  EXPECT_EQ(high & 127, 127u);
  ASSERT_EQ(u->render(l, r, 512), kNoErr);
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, kEvNoteOn);
  EXPECT_EQ(ev[0].b1, 60);
  EXPECT_EQ(ev[0].b2, 3);
  EXPECT_EQ(ev[0].w4, a);
  EXPECT_FLOAT_EQ(rt_float(ev[0].w8), 64.0f / 127.0f);
  EXPECT_NEAR(rt_float(ev[0].w12), 0.3f, 1e-4);
  EXPECT_EQ(ev[2].b1, 127);
  EXPECT_FLOAT_EQ(rt_float(ev[3].w8), 1.0f / 127.0f);
  ASSERT_EQ(u->stop_note(3, a, 10), kNoErr);
  ASSERT_EQ(u->midi(0x91, 64, 0, 20), kNoErr);  // a note on of velocity 0 is a note off
  ASSERT_EQ(u->midi(0xB0, 120, 0, 30), kNoErr);
  ASSERT_EQ(u->midi(0xB0, 123, 0, 40), kNoErr);
  ASSERT_EQ(u->midi(0xE0, 0, 64, 50), kNoErr);
  ASSERT_EQ(u->midi(0xC0, 5, 0, 60), kNoErr);  // no event
  std::vector<ParameterEvent> ramp(1);
  ramp[0] = ParameterEvent{0, 0, 16, kParamEventRamped, {}};
  ramp[0].values.ramp = {-5, 256, 100.0f, 1000.0f};
  ASSERT_EQ(u->schedule(ramp), kNoErr);
  ASSERT_EQ(u->render(l, r, 512), kNoErr);
  ev = events();
  ASSERT_EQ(ev.size(), 7u);
  // The ramp starts at offset 0: its start value, then the ramp to its end.
  EXPECT_EQ(ev[0].kind, kEvParamChange);
  EXPECT_EQ(ev[0].offset, 0u);
  EXPECT_EQ(ev[0].w4, 16u);
  EXPECT_EQ(rt_float(ev[0].w8), 100.0f);
  EXPECT_EQ(ev[1].kind, kEvParamRamp);
  EXPECT_EQ(ev[1].offset, 0u);
  EXPECT_EQ(rt_float(ev[1].w8), 1000.0f);
  EXPECT_EQ(ev[1].w12, 256u);
  EXPECT_EQ(ev[2].kind, kEvNoteOff);
  EXPECT_EQ(ev[2].w4, a);
  EXPECT_EQ(ev[2].offset, 10u);
  EXPECT_EQ(ev[3].kind, kEvNoteOff);
  EXPECT_EQ(ev[3].b2, 1);
  EXPECT_EQ(ev[4].kind, kEvAllSoundOff);
  EXPECT_EQ(ev[5].kind, kEvAllNotesOff);
  EXPECT_EQ(ev[6].kind, kEvPitchBend);
  EXPECT_FLOAT_EQ(rt_float(ev[6].w4), 0.0f);
}

TEST_F(AuCore, NotifySlotsOfflineRenderAndAllocationFreeBlocks) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  std::vector<NotifyLog> logs(9);
  auto add = u->entry<RenderNotifyFn>(kAddRenderNotifySelect);
  for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(add(u->iface(), on_render, &logs[i]), kNoErr);
  EXPECT_EQ(add(u->iface(), on_render, &logs[8]), kParamErr);  // eight slots with a core
  std::uint32_t offline = 7;
  ASSERT_EQ(u->read(kPropOfflineRender, offline), kNoErr);
  EXPECT_EQ(offline, 0u);
  ASSERT_EQ(u->write(kPropOfflineRender, std::uint32_t{1}), kNoErr);
  std::vector<float> l(512), r(512);
  ASSERT_EQ(u->render(l.data(), r.data(), 512), kNoErr);
  EXPECT_EQ(record_()->offline, 1);
  test::AllocationScope scope;
  for (int block = 0; block < 20; ++block) {
    for (std::uint32_t k = 0; k < 16; ++k) ASSERT_EQ(u->midi(0x90, 40 + k, 100, k * 8), kNoErr);
    for (ParameterId p = 0; p < kParams; ++p) ASSERT_EQ(u->set_param(p, 0.5f, 1 + p), kNoErr);
    ASSERT_EQ(u->render(l.data(), r.data(), 512), kNoErr);
  }
  EXPECT_EQ(scope.count(), 0u);
}

// The pump of an instance with a core tells the host of a latency change at its next main-thread call.
TEST_F(AuCore, ALatencyChangeReachesTheLatencyListeners) {
  auto u = open();
  ASSERT_EQ(u->prepare(48000, 512), kNoErr);
  static int heard = 0;
  heard = 0;
  ASSERT_EQ(u->entry<AddPropertyListenerFn>(kAddPropertyListenerSelect)(
                u->iface(), kPropLatency, [](void*, Unit, PropertyId, Scope, Element) { ++heard; }, nullptr),
            kNoErr);
  ASSERT_EQ(u->midi(0xB0, 20, 127), kNoErr);  // the test half's latency: 1000 samples
  float l[512], r[512];
  ASSERT_EQ(u->render(l, r, 512), kNoErr);
  double seconds = 0;
  for (int i = 0; i < 200 && heard == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(u->read(kPropLatency, seconds), kNoErr);  // a main-thread call runs the queued tick
  }
  EXPECT_EQ(heard, 1);
  EXPECT_DOUBLE_EQ(seconds, 1000.0 / 48000.0);
}

}  // namespace
}  // namespace vesk::testhost
