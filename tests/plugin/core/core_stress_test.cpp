// The host's threads against two audio threads: while each audio thread runs blocks through its
// instance core (notes, parameter points and controllers in, audio out through the wire to the other
// instance), a control thread edits the document, sends editor notes, asks for resets, reads the
// status and commits the host's values, and another joins and leaves the wire session so routings
// keep changing under the audio threads. Built with ThreadSanitizer by scripts/test-host-tsan, where
// any race fails the run; VESK_CORE_STRESS sets the blocks per audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "plugin/core/instance_core.h"
#include "test_core_half.h"

namespace vesk::plugin::core {
namespace {

std::span<const host::ParamSpec> stress_params() { return testing::core_test_params(); }
wire::WireLayout both_ways(std::span<const host::ParamSpec>) {
  wire::WireLayout l;
  l.ports = {wire::WirePort{"out", "stress-bus", 0, wire::kPortAudio}, wire::WirePort{"in", "stress-bus", 1, wire::kPortAudio}};
  l.audio_out = "out";
  l.audio_in = "in";
  return l;
}

class NoOutput final : public RtEventSink {
 public:
  void emit(const RtEvent&) noexcept override {}
};

std::uint64_t stress_blocks() {
  const char* v = std::getenv("VESK_CORE_STRESS");
  return v != nullptr ? std::strtoull(v, nullptr, 10) : 20000;
}

TEST(CoreStress, HostThreadsAgainstAudioThreads) {
  auto d = std::make_shared<host::PluginDescriptor>();
  d->id = "core-stress";
  d->name = "CoreStress";
  d->kind = host::PluginKind::Instrument;
  d->params.assign(stress_params().begin(), stress_params().end());
  host::engine_register("core-stress", std::make_shared<testing::TestCoreHalf>([d] {
                          return testing::HalfSetup{d, std::vector<host::ParamTaper>(d->params.size()), false};
                        }));
  PluginDescriptor pd{};
  pd.kind = PluginKind::Instrument;
  pd.published_parameters = &stress_params;
  pd.default_layout = &both_ways;

  std::vector<std::shared_ptr<host::HostDocument>> docs;
  std::vector<std::unique_ptr<InstanceCore>> cores;
  for (int i = 0; i < 2; ++i) {
    docs.push_back(host::HostDocument::create(d, host::PluginFormat::Vst3, {}));
    cores.push_back(InstanceCore::create(docs.back(), pd, host::PluginFormat::Vst3));
    ASSERT_TRUE(cores.back());
    ASSERT_TRUE(cores.back()->wire());
    cores.back()->prepare_processing(256, false, 48000);
  }

  const std::uint64_t blocks = stress_blocks();
  std::atomic<int> running{2};
  auto audio = [&](InstanceCore& core, std::uint32_t seed) {
    NoOutput sink;
    std::vector<float> left(256), right(256);
    TransportSnapshot t;
    t.valid = 1;
    t.sample_rate = 48000;
    RtBridge& b = core.bridge();
    for (std::uint64_t n = 0; n < blocks; ++n) {
      b.begin_block(256);
      b.wire_in();
      for (std::uint32_t k = 0; k < 16; ++k) {
        RtEvent e;
        e.kind = k % 2 ? kEvNoteOff : kEvNoteOn;
        e.b1 = static_cast<std::uint8_t>((seed + k) % 128);
        e.w4 = rt_word_i(midi_note_id(0, e.b1));
        e.offset = k * 16;
        b.admit(e);
      }
      for (std::uint32_t p = 0; p < 4; ++p) {
        for (std::uint32_t k = 0; k < 4; ++k) b.queue_param_change(p, k * 60, static_cast<float>((n + k) % 3) * 0.3f);
        b.commit_pending();
      }
      b.flush_param_changes();
      b.run_block(left.data(), left.size(), right.data(), right.size(), t, 0, sink);
      t.position += 256;
    }
    running.fetch_sub(1);
  };

  std::thread a0(audio, std::ref(*cores[0]), 1);
  std::thread a1(audio, std::ref(*cores[1]), 2);
  std::thread control([&] {
    std::uint64_t round = 0;
    while (running.load() > 0) {
      for (auto& doc : docs) {
        (void)doc->param_set("cut", static_cast<double>(round % 10) / 10.0, host::Source::Ui);
        doc->param_value_store(0, -static_cast<double>(round % 60));
        doc->note_event(static_cast<std::uint8_t>(round % 128), round % 2 == 0, 100);
        doc->host_changes_drain();
        (void)doc->doc_state_snapshot();
      }
      for (auto& core : cores) {
        if (round % 7 == 0) core->request_reset();
        const host::SharedStatus& s = core->status();
        (void)s.transport_read();
        (void)s.latency.load();
        (void)s.blocks.load();
        (void)core->reclaim();
      }
      ++round;
    }
  });
  std::thread wire_changes([&] {
    int i = 0;
    while (running.load() > 0) {
      wire::WireLayout l = both_ways(stress_params());
      auto member = wire::wire_join(l, "stress-visitor-" + std::to_string(i++ % 3));
      std::this_thread::yield();
      member.reset();
      for (auto& core : cores) core->wire()->reclaim();
    }
  });
  a0.join();
  a1.join();
  control.join();
  wire_changes.join();

  for (auto& core : cores) EXPECT_EQ(core->status().blocks.load(), blocks);
  cores.clear();
  host::engine_unregister("core-stress");
}

}  // namespace
}  // namespace vesk::plugin::core
