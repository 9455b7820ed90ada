// The Audio Unit's direct Render takes from its event queue only what the block's list has room for.

#include <gtest/gtest.h>

#include <vector>

#include "platform/au_abi.h"
#include "plugin/au/au_instance.h"
#include "plugin/descriptor.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;

OSStatus render_block(PlugInInterface* iface, std::uint32_t frames) {
  static std::vector<float> left(4096), right(4096);
  BufferListN<2> list{2, {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}};
  ActionFlags flags = 0;
  TimeStamp time{};
  return au_render(iface, &flags, &time, 0, frames, reinterpret_cast<BufferList*>(&list));
}

// A block that met a busy DSP slot keeps its note endings for the next block. That block's list
// then holds those endings first, so a full block's worth taken from the queue does not fit: the
// events past the room must stay queued for the block after, not be taken and dropped.
TEST(AuDirectRender, EventsPastTheRoomLeftByCarriedEndingsWaitForTheNextBlock) {
  PlugInInterface* iface = au_factory(descriptor(), nullptr);
  ASSERT_NE(iface, nullptr);
  int host_unit = 0;
  ASSERT_EQ(iface->open(iface, &host_unit), kNoErr);
  ASSERT_EQ(reinterpret_cast<InitializeFn>(iface->lookup(kInitializeSelect))(iface), kNoErr);
  AuInstance& inst = inst_of(iface);

  constexpr int kEndings = 10;
  for (int i = 0; i < kEndings; ++i) au_midi_event(iface, 0x80, 40 + i, 0, 0);
  ASSERT_TRUE(inst.dsp_slot.try_acquire());  // as a Reset on the host's main thread holds it
  ASSERT_EQ(render_block(iface, 256), kNoErr);
  inst.dsp_slot.release();
  ASSERT_EQ(inst.events.carried_count, static_cast<std::size_t>(kEndings));

  for (int i = 0; i < static_cast<int>(BlockEvents::kMax); ++i) au_midi_event(iface, 0x90, i % 128, 100, 0);
  const auto dropped = inst.events.dropped.load();
  ASSERT_EQ(render_block(iface, 256), kNoErr);
  EXPECT_EQ(inst.events.count, BlockEvents::kMax);
  EXPECT_EQ(inst.events.dropped.load() - dropped, 0u);
  std::size_t waiting = 0;
  BlockMidiEvent e;
  while (inst.direct_queue.try_pop(e)) ++waiting;
  EXPECT_EQ(waiting, static_cast<std::size_t>(kEndings));
  EXPECT_EQ(iface->close(iface), kNoErr);
}

}  // namespace
}  // namespace vesk::plugin::au
