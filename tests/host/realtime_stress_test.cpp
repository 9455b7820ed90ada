// The realtime side: what one block receives, and a control thread committing while an audio
// thread reads, which must find every value set consistent and allocate nothing. Run under
// ThreadSanitizer (scripts/test-host-tsan) it also shows the two sides share nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "alloc_counter.h"
#include "doc_fixture.h"

namespace vesk::host::testing {
namespace {

using Json = nlohmann::json;

int stress_rounds() {
  if (const char* env = std::getenv("VESK_HOST_STRESS_ROUNDS")) return std::atoi(env);
  return 1500;
}

using Realtime = DocFixture;

TEST_F(Realtime, ABlockTakesOnlyTheNewestMatrixAndDocValue) {
  (void)doc->pending_take_rt({}, 0);
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:note", 0, Source::Ui));
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:voct", 0, Source::Ui));
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:gate", 0, Source::Ui));
  ASSERT_TRUE(doc->doc_apply({}, Json{{"v", 1}}, "", Source::Ui));
  ASSERT_TRUE(doc->doc_apply({}, nullptr, "", Source::Ui));
  TransportRecord t;
  t.tempo = 120;
  RtBlockInput in = doc->pending_take_rt(t, 7);
  ASSERT_TRUE(in.matrix_arrived);
  EXPECT_EQ(in.matrix[0] + in.matrix[1] + in.matrix[2], 3u);
  ASSERT_NE(in.doc_value, nullptr);
  EXPECT_TRUE(in.doc_value->is_null());  // the member went away: null, not none
  EXPECT_EQ(in.transport.tempo, 120.0);
  EXPECT_EQ(in.flag, 7);
  EXPECT_EQ(in.document, &doc->rt());
  EXPECT_FALSE(doc->pending_take_rt({}, 0).matrix_arrived);
}

TEST_F(Realtime, AFullMatrixChannelKeepsTheNewestSixteen) {
  (void)doc->pending_take_rt({}, 0);
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:note", 0, Source::Ui));
    ASSERT_TRUE(doc->cable_disconnect("vesk58:out", "vesk58:note", Source::Ui));
  }
  RtBlockInput in = doc->pending_take_rt({}, 0);
  ASSERT_TRUE(in.matrix_arrived);
  EXPECT_EQ(in.matrix, PatchMatrix{});  // the newest, after the last disconnect
}

TEST_F(Realtime, HostValuesAreCoalescedPerParameterEvenPastAFullChannel) {
  doc->param_set_host(4, 0.1);
  doc->param_set_host(4, 0.2);
  doc->param_set_host(4, 0.3);
  EXPECT_DOUBLE_EQ(doc->values().rt_param_value_at(4), 0.3);
  doc->host_changes_drain();
  EXPECT_EQ(records.size(), 1u);
  EXPECT_DOUBLE_EQ(records.back().state.params.at("mix"), 0.3);
  EXPECT_EQ(records.back().source, Source::Host);
  EXPECT_EQ(doc->journal_rows(), 0u);
  records.clear();
  // Fill the channel with another parameter, then move mix: its value meets a full channel.
  for (std::size_t i = 0; i < kHostParamChannel; ++i) doc->param_value_store(0, 100.0 + static_cast<double>(i % 2));
  doc->param_value_store(4, 0.9);
  // A keyless commit in between rewrites the published values from the document...
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:note", 0, Source::Ui));
  // ...but the drain still takes the host's newest value for mix instead of losing it.
  doc->host_changes_drain();
  EXPECT_DOUBLE_EQ(doc->doc_state_snapshot().params.at("mix"), 0.9);
  EXPECT_DOUBLE_EQ(doc->values().rt_param_value_at(4), 0.9);
  EXPECT_EQ(doc->doc_state_snapshot().params.at("cutoff"), 101.0);
}

TEST_F(Realtime, HostConversionsAndNotes) {
  EXPECT_EQ(doc->param_from_normalized(4, -0.5), 0.0);
  EXPECT_EQ(doc->param_from_normalized(4, 1.5), 1.0);
  EXPECT_EQ(doc->param_from_normalized(4, std::nan("")), 0.0);
  EXPECT_EQ(doc->param_from_normalized(4, INFINITY), 0.0);
  EXPECT_EQ(doc->param_from_normalized(99, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(doc->param_normalized(1, -27.0), 0.5);
  EXPECT_EQ(doc->param_text_to_value(1, "-100"), -60.0);
  EXPECT_EQ(doc->param_text_to_value(1, "loud"), std::nullopt);
  EXPECT_EQ(doc->param_value_to_text(2, 2.6), "3");
  EXPECT_EQ(doc->param_value_to_text(99, 1), "");
  doc->note_event(60, true, 100);
  doc->note_event(60, false, 0);
  std::uint32_t word = 0;
  ASSERT_TRUE(doc->note_take_rt(word));
  EXPECT_EQ(word, 0x00643C00u);
  ASSERT_TRUE(doc->note_take_rt(word));
  EXPECT_EQ(word, 0x00003C01u);
  EXPECT_FALSE(doc->note_take_rt(word));
}

TEST_F(Realtime, StatusScopeAndTransportForTheEditor) {
  RtDocument& rt = doc->rt();
  EXPECT_EQ(doc->meter_snapshot(), (Json{{"in", 0.0}, {"out", 0.0}}));
  rt.rt_set_voices(0);
  EXPECT_EQ(rt.voices_field(), 1u);
  rt.rt_set_voices(0xFFFFFFFFu);
  EXPECT_EQ(rt.voices_field(), 0xFFFFFFFFu);
  rt.rt_set_voices(3);
  EXPECT_EQ(doc->meter_snapshot()["voices"], 3);
  std::vector<float> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  rt.rt_push_scope(samples);
  EXPECT_EQ(rt.scope_counter(), 5000u);
  const std::vector<float> w = rt.scope_window();
  EXPECT_EQ(w.front(), 2952.0f);
  EXPECT_EQ(w.back(), 4999.0f);
  std::vector<float> wave(2048, 1.0f);
  wave[10] = -1.0f;
  rt.rt_push_scope(wave);
  const std::vector<float> scope = doc->scope_snapshot(600);
  ASSERT_EQ(scope.size(), 600u);
  EXPECT_EQ(doc->scope_snapshot(3000).size(), 2048u - 11u);

  const Json fresh = doc->transport_snapshot();
  EXPECT_EQ(fresh["beat"], nullptr);
  EXPECT_EQ(fresh["valid"], false);
  TransportRecord t;
  t.tempo = 120;
  t.valid = 1;
  t.sample_rate = 48000;
  t.position = 96000;
  doc->transport_store_rt(t);
  const Json known = doc->transport_snapshot();
  EXPECT_EQ(known["positionSeconds"], 2.0);
  EXPECT_EQ(known["beat"], 4.0);

  const Json hello = doc->hello_build();
  EXPECT_EQ(hello["step"], -1);
  EXPECT_EQ(hello["yolnPort"], 0);
  EXPECT_EQ(hello["editorSize"], (Json::array({1984, 1174})));
  EXPECT_EQ(hello["params"].size(), 5u);
  EXPECT_EQ(hello["presets"], (Json::array({"Warm", "Patched", "Warm"})));
  EXPECT_EQ(hello["jacks"]["inputs"].size(), 3u);
  EXPECT_EQ(hello.begin().key(), "editorSize");
}

// Cutoff and mix move together through doc.apply (one rewrite of every published value), so a
// consistent copy always has cutoff = 20 + k and mix = k / 1000 for one k.
bool consistent(float cutoff, float mix) {
  const double k = static_cast<double>(cutoff) - 20.0;
  return (cutoff == 1000.0f && mix == 0.5f) || static_cast<float>(k / 1000.0) == mix;
}

TEST(RealtimeStress, CommitsWhileTheAudioThreadReadsNeitherWaitNorAllocate) {
  auto doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  const int rounds = stress_rounds();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> audio_allocations{0};
  std::atomic<std::size_t> blocks{0};
  std::atomic<bool> inconsistent{false};

  std::thread audio([&] {
    std::vector<float> ext(doc->values().size());
    std::vector<float> scope(64, 0.25f);
    TransportRecord t;
    t.valid = 1;
    t.sample_rate = 48000;
    std::size_t n = 0;
    // Warm-up blocks run outside the count; after that no call may allocate.
    std::size_t start = 0;
    while (!stop.load(std::memory_order_acquire)) {
      if (n == 16) start = vesk::test::thread_allocations();
      t.position += 64;
      doc->transport_store_rt(t);
      {
        RtBlockInput in = doc->pending_take_rt(t, 0);
        double sum = 0;
        for (std::size_t i = 0; i < in.values->size(); ++i) sum += in.values->rt_param_value_at(i);
        if (in.doc_value && !in.doc_value->is_null() && sum < -1e300) std::abort();
      }
      doc->ext_values_read_rt(ext);
      if (!consistent(ext[0], ext[4])) inconsistent.store(true);
      std::uint32_t word;
      while (doc->note_take_rt(word)) {
      }
      doc->rt().rt_set_levels(0.5f, 0.25f);
      doc->rt().rt_push_scope(scope);
      doc->rt().rt_set_voices(static_cast<std::uint32_t>(n % 8));
      doc->rt().rt_set_step(static_cast<std::uint32_t>(n % 16));
      doc->param_value_store(1, -static_cast<double>(n % 60));  // automation on gain
      ++n;
    }
    if (n > 16) audio_allocations.store(vesk::test::thread_allocations() - start);
    blocks.store(n);
  });

  // Every failure is counted rather than asserted, so that the audio thread is always stopped.
  int failures = 0;
  const auto check = [&](bool ok) { failures += ok ? 0 : 1; };
  for (int i = 0; i < rounds && failures == 0; ++i) {
    const double k = static_cast<double>(i % 900);
    check(bool(doc->doc_apply({{"cutoff", 20.0 + k}, {"mix", k / 1000.0}}, Json{{"round", i}}, "", Source::Ui)));
    check(bool(doc->param_set("mode", i % 8, Source::Ui)));
    if (i % 3 == 0) {
      check(bool(doc->cable_connect("vesk58:out", "vesk58:gate", 0, Source::Ui)));
      check(bool(doc->cable_disconnect("vesk58:out", "vesk58:gate", Source::Ui)));
    }
    doc->note_event(static_cast<std::uint8_t>(i % 128), true, 90);
    doc->host_changes_drain();
    (void)doc->transport_snapshot();
    if (i % 50 == 0) (void)doc->hello_build();
    if (i % 200 == 0) {
      check(bool(doc->doc_undo()));
      check(bool(doc->doc_redo()));
    }
  }
  // Let the audio thread run some blocks after the last commit too.
  while (blocks.load() == 0 && doc->rt().scope_counter() < 64 * 32) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(blocks.load(), 16u);
  EXPECT_EQ(audio_allocations.load(), 0u);
  EXPECT_FALSE(inconsistent.load());
}

}  // namespace
}  // namespace vesk::host::testing
