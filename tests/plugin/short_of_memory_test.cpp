// The host's control calls into the built bundle while memory runs short: each of a call's large
// allocations fails in turn (the first, then the second, ... until a run meets none). A call must
// never let the failure out (the interfaces are noexcept: the host would end), a call that answers
// success must have done all it says, and one that answers failure must leave the instance as it
// was, still playing. Small allocations are left alone: the JSON library's destructors allocate,
// so a failure there would end any process, whatever its calls catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bundle_test.h"
#include "vst3_test_host.h"

namespace vesk::testhost {
namespace {
namespace shortofmemory {

using namespace vesk::platform::vst3;

// A stream over bytes whose writes never allocate (its room is made before the call).
struct RoomyStream {
  const IBStreamVtbl* vtbl;
  std::vector<char> room;
  std::size_t size = 0;
  std::size_t pos = 0;
  std::string bytes() const { return std::string(room.data(), size); }
};
RoomyStream* roomy(IBStream* s) { return reinterpret_cast<RoomyStream*>(s); }
tresult rs_query(IBStream*, const char*, void** obj) noexcept {
  *obj = nullptr;
  return kNoInterface;
}
std::uint32_t rs_count(IBStream*) noexcept { return 1; }
tresult rs_read(IBStream* self, void* buffer, std::int32_t n, std::int32_t* got) noexcept {
  RoomyStream* s = roomy(self);
  const std::size_t take = std::min<std::size_t>(s->size - s->pos, static_cast<std::size_t>(std::max(n, 0)));
  std::memcpy(buffer, s->room.data() + s->pos, take);
  s->pos += take;
  if (got != nullptr) *got = static_cast<std::int32_t>(take);
  return kResultOk;
}
tresult rs_write(IBStream* self, void* buffer, std::int32_t n, std::int32_t* written) noexcept {
  RoomyStream* s = roomy(self);
  const std::size_t take = std::min<std::size_t>(s->room.size() - s->size, static_cast<std::size_t>(std::max(n, 0)));
  std::memcpy(s->room.data() + s->size, buffer, take);
  s->size += take;
  if (written != nullptr) *written = static_cast<std::int32_t>(take);
  return kResultOk;
}
tresult rs_seek(IBStream*, std::int64_t, std::int32_t, std::int64_t*) noexcept { return kResultFalse; }
tresult rs_tell(IBStream*, std::int64_t*) noexcept { return kResultFalse; }
const IBStreamVtbl kRoomyVtbl = {rs_query, rs_count, rs_count, rs_read, rs_write, rs_seek, rs_tell};

RoomyStream stream_over(const std::string& bytes) {
  RoomyStream s{&kRoomyVtbl, std::vector<char>(std::max<std::size_t>(bytes.size(), 4u << 20))};
  std::memcpy(s.room.data(), bytes.data(), bytes.size());
  s.size = bytes.size();
  return s;
}
IBStream* as_stream(RoomyStream& s) { return reinterpret_cast<IBStream*>(&s); }

std::string state_of(IComponent* c) {
  RoomyStream s = stream_over({});
  return c->vtbl->getState(c, as_stream(s)) == kResultOk ? s.bytes() : std::string("(no state)");
}

// Two keys struck and held: eight blocks of the left channel.
std::vector<float> two_keys(Instance& inst) {
  std::vector<float> all, l(512), r(512);
  for (int b = 0; b < 8; ++b) {
    std::vector<NoteEvent> events;
    if (b == 0) events = {{0, kNoteOnEvent, 48, 0.9f}, {10, kNoteOnEvent, 55, 0.5f}};
    inst.process(l.data(), r.data(), 512, events);
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

class ShortOfMemory : public BundleTest {
 protected:
  // Runs `call` with its 1st, 2nd, ... allocation of at least `bytes` failing, until a run meets
  // none; `check` sees each run's answer (the run is in its trace). How many runs failed one.
  template <class Call, class Check>
  std::size_t each_failure(std::size_t bytes, Call call, Check check) {
    for (std::size_t nth = 1;; ++nth) {
      tresult answer;
      bool failed;
      {
        test::LargeAllocationFailure short_of_memory(bytes, nth);
        answer = call();
        failed = short_of_memory.fired();
      }
      SCOPED_TRACE(::testing::Message() << "allocation " << nth << " of " << bytes << " bytes or more failing");
      check(answer);
      if (::testing::Test::HasFatalFailure() || !failed) return nth - 1;
    }
  }
};

// A state saved, a state restored and parameters set: an answer of success did it all, one of
// failure left the state as it was.
TEST_F(ShortOfMemory, StateAndParameterCallsAnswerTruly) {
  auto inst = instance();
  ASSERT_TRUE(inst);
  IComponent* c = inst->component();
  IEditController* e = inst->controller();
  const std::string base = state_of(c);
  auto other = instance();
  for (ParamID id = 0; id < 40; id += 3) other->controller()->vtbl->setParamNormalized(other->controller(), id, 0.7);
  const std::string target = state_of(other->component());
  ASSERT_EQ(inst->set_state(target), kResultOk);
  const std::string restored = state_of(c);
  ASSERT_NE(restored, base);
  ASSERT_EQ(inst->set_state(base), kResultOk);

  RoomyStream out = stream_over({});
  each_failure(
      4096,
      [&] {
        out.size = 0;
        return c->vtbl->getState(c, as_stream(out));
      },
      [&](tresult answer) {
        if (answer == kResultOk) {
          EXPECT_EQ(out.bytes(), base);
        }
        EXPECT_EQ(state_of(c), base);
      });

  RoomyStream in = stream_over(target);
  each_failure(
      4096,
      [&] {
        in.pos = 0;
        return c->vtbl->setState(c, as_stream(in));
      },
      [&](tresult answer) {
        EXPECT_EQ(state_of(c), answer == kResultOk ? restored : base);
        ASSERT_EQ(inst->set_state(base), kResultOk);
      });

  for (ParamID id = 0; id < 40; id += 3) {
    const ParamValue before = e->vtbl->getParamNormalized(e, id);
    ASSERT_EQ(e->vtbl->setParamNormalized(e, id, 0.7), kResultOk);
    const ParamValue after = e->vtbl->getParamNormalized(e, id);  // a stepped parameter's nearest step
    ASSERT_EQ(inst->set_state(base), kResultOk);
    each_failure(
        4096, [&] { return e->vtbl->setParamNormalized(e, id, 0.7); },
        [&](tresult answer) {
          EXPECT_EQ(e->vtbl->getParamNormalized(e, id), answer == kResultOk ? after : before) << "id " << id;
          ASSERT_EQ(inst->set_state(base), kResultOk);
        });
  }
}

// A preparation at another rate: a success plays as a fresh instance prepared there, a failure
// plays on as the last preparation made it. Every allocation of 64 KiB or more fails in turn.
TEST_F(ShortOfMemory, APreparationThatFailsSaysSoAndTheLastOnePlaysOn) {
  std::vector<float> at_44k, at_96k;
  {
    auto ref = instance();
    ASSERT_TRUE(ref->prepare(44100, 512));
    at_44k = two_keys(*ref);
  }
  {
    auto ref = instance();
    ASSERT_TRUE(ref->prepare(96000, 512));
    at_96k = two_keys(*ref);
  }
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(44100, 512));
  IAudioProcessor* p = inst->processor();
  IComponent* c = inst->component();
  const std::size_t failed = each_failure(
      65536,
      [&] {
        ProcessSetup setup{0, kSample32, 512, 96000};
        return p->vtbl->setupProcessing(p, &setup);
      },
      [&](tresult answer) {
        // An activation resets the voices, so each run starts as a fresh instance does.
        c->vtbl->setActive(c, 0);
        ASSERT_EQ(c->vtbl->setActive(c, 1), kResultOk);
        EXPECT_TRUE(two_keys(*inst) == (answer == kResultOk ? at_96k : at_44k)) << "answer " << answer;
        c->vtbl->setActive(c, 0);
        ProcessSetup back{0, kSample32, 512, 44100};
        ASSERT_EQ(p->vtbl->setupProcessing(p, &back), kResultOk);
        c->vtbl->setActive(c, 1);
      });
  EXPECT_GT(failed, 10u);  // the engine's delay lines and tables
}

// A factory's new instance: made whole or not at all, and a made one plays.
TEST_F(ShortOfMemory, AnInstanceIsMadeWholeOrNotAtAll) {
  std::vector<float> want;
  {
    auto ref = instance();
    ASSERT_TRUE(ref->prepare(48000, 512));
    want = two_keys(*ref);
  }
  IPluginFactory* factory = module_->factory();
  ASSERT_NE(factory, nullptr);
  PClassInfo info{};
  ASSERT_EQ(factory->vtbl->getClassInfo(factory, 0, &info), kResultOk);
  void* raw = nullptr;
  each_failure(
      4096,
      [&] {
        raw = nullptr;
        return factory->vtbl->createInstance(factory, reinterpret_cast<const char*>(info.cid),
                                             reinterpret_cast<const char*>(kIComponentIid.bytes), &raw);
      },
      [&](tresult answer) {
        auto* made = static_cast<IComponent*>(raw);
        ASSERT_EQ(answer == kResultOk, made != nullptr);
        if (made == nullptr) return;
        made->vtbl->release(made);
      });
  factory->vtbl->release(factory);
  // The instances made while allocations failed have gone; one made now plays as before.
  auto after = instance();
  ASSERT_TRUE(after->prepare(48000, 512));
  EXPECT_TRUE(two_keys(*after) == want);
}

}  // namespace shortofmemory
}  // namespace
}  // namespace vesk::testhost
