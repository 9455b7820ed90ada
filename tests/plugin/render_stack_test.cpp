// A host's audio thread may have a small stack (64 KiB on some hosts; 512 KiB is a secondary thread's
// on macOS): a block rendered through either format's entry must fit one with room to spare for the
// host's own frames. The stack below the block's entry is painted first, and the bytes the block wrote
// show how deep it went.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "au_test_host.h"
#include "vst3_test_host.h"

namespace vesk::testhost {
namespace {

namespace abi = vesk::platform::vst3;

// Deepest any block may reach below its caller's frame: a 64 KiB thread with 16 KiB left to its host.
constexpr std::size_t kBlockStackBudget = 48 * 1024;
// The thread the blocks run on: room enough to measure a deeper block instead of crashing on it.
constexpr std::size_t kMeasuringStack = 512 * 1024;
constexpr unsigned char kPaint = 0xA5;

[[gnu::noinline]] char* paint_below(char* low) {
  char* const end = static_cast<char*>(__builtin_frame_address(0)) - 2048;
  for (volatile char* q = low; q < end; ++q) *q = static_cast<char>(kPaint);
  return end;
}

// The bytes of stack `body` used below the frame it was called from, on a thread of kMeasuringStack.
std::size_t stack_used_by(const std::function<void()>& body) {
  struct Run {
    const std::function<void()>* body;
    std::size_t used = 0;
  } run{&body};
  auto entry = +[](void* self) -> void* {
    Run& r = *static_cast<Run*>(self);
    pthread_attr_t attr;
    void* low = nullptr;
    std::size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    char top;
    char* const bottom = static_cast<char*>(low) + 8192;  // clear of the guard page
    char* const end = paint_below(bottom);
    (*r.body)();
    char* q = bottom;
    while (q < end && static_cast<unsigned char>(*q) == kPaint) ++q;
    r.used = static_cast<std::size_t>(&top - q);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kMeasuringStack);
  EXPECT_EQ(pthread_create(&thread, &attr, entry, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return run.used;
}

TEST(RenderStack, AVst3BlockOfChordsAndAnyPanelFitsASmallAudioThreadStack) {
  std::string error;
  auto module = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  auto instance = Instance::create(*module, &error);
  ASSERT_TRUE(instance) << error;
  ASSERT_TRUE(instance->prepare(48000.0, 512));
  abi::IEditController* c = instance->controller();
  std::vector<abi::ParameterInfo> infos(static_cast<std::size_t>(c->vtbl->getParameterCount(c)));
  for (std::size_t i = 0; i < infos.size(); ++i) c->vtbl->getParameterInfo(c, static_cast<std::int32_t>(i), &infos[i]);
  std::vector<float> left(512), right(512);
  std::mt19937 rng(3);
  for (int panel = 0; panel < 6; ++panel) {
    std::vector<ParamPoint> points;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const auto& info : infos)
      points.push_back({info.id, 0, info.stepCount > 0 ? std::round(u(rng) * info.stepCount) / info.stepCount : u(rng)});
    const std::size_t used = stack_used_by([&] {
      for (int b = 0; b < 16; ++b) {
        std::vector<NoteEvent> events;
        if (b % 8 == 0)
          for (std::int16_t k = 0; k < 16; ++k) events.push_back(NoteEvent{k, abi::kNoteOnEvent, static_cast<std::int16_t>(36 + 3 * k)});
        if (b % 8 == 5)
          for (std::int16_t k = 0; k < 16; ++k) events.push_back(NoteEvent{k, abi::kNoteOffEvent, static_cast<std::int16_t>(36 + 3 * k)});
        instance->process(left.data(), right.data(), 512, events, b == 0 ? points : std::vector<ParamPoint>{});
      }
    });
    EXPECT_LT(used, kBlockStackBudget) << "panel " << panel;
  }
}

TEST(RenderStack, AnAudioUnitRenderOfChordsFitsASmallAudioThreadStack) {
  std::string error;
  auto module = AuModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  auto unit = AuUnit::open(*module, &error);
  ASSERT_TRUE(unit) << error;
  ASSERT_EQ(unit->prepare(48000.0, 512), 0);
  std::vector<float> left(512), right(512);
  const std::size_t used = stack_used_by([&] {
    for (int b = 0; b < 16; ++b) {
      if (b % 8 == 0)
        for (std::uint32_t k = 0; k < 16; ++k) unit->midi(0x90, 36 + 3 * k, 100, k);
      if (b % 8 == 5)
        for (std::uint32_t k = 0; k < 16; ++k) unit->midi(0x80, 36 + 3 * k, 0, k);
      unit->render(left.data(), right.data(), 512);
    }
  });
  EXPECT_LT(used, kBlockStackBudget);
}

}  // namespace
}  // namespace vesk::testhost
