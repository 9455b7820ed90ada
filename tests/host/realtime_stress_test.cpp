// The realtime side: what one block receives, and a control thread committing while an audio
// thread reads, which must find every value set consistent and allocate nothing; then a page
// driving an instance with an engine state half while the audio thread runs. Run under
// ThreadSanitizer (scripts/test-host-tsan) they also show the sides share nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "comma_locale.h"
#include "doc_fixture.h"
#include "host/editor/yoln_socket.h"
#include "host/protocol/router.h"
#include "test_half.h"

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
  EXPECT_EQ(doc->param_text_to_value(1, "-27.5"), -27.5);
  {
    test::CommaLocale comma;  // a host's decimal comma reads the same texts (strtod stopped at the point)
    if (comma.active()) {
      EXPECT_EQ(doc->param_text_to_value(1, "-27.5"), -27.5);
    }
  }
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

// Blocks of zeros (+0 and -0), of sound ending in zeros and of lone samples, of lengths from 0 to
// past the ring's size, in an order that leaves every kind after every other: after each push the
// window holds, bit for bit, the newest 2048 samples ever pushed (the ring starts as zeros).
TEST(RtScope, TheWindowHoldsTheNewestSamplesWhateverRunsOfZerosCame) {
  RtDocument rt;
  std::vector<float> pushed(RtDocument::kScopeRing, 0.0f);
  const std::size_t lengths[] = {0, 1, 7, 64, 512, 2047, 2048, 4096, 5000};
  std::uint32_t lcg = 12345;
  const auto next = [&lcg](std::uint32_t n) {
    lcg = lcg * 1664525u + 1013904223u;
    return (lcg >> 8) % n;
  };
  for (int block = 0; block < 600; ++block) {
    const std::size_t n = lengths[next(std::size(lengths))];
    std::vector<float> samples(n, 0.0f);
    switch (next(5)) {
      case 0: break;  // +0
      case 1:
        if (n > 0) samples[next(static_cast<std::uint32_t>(n))] = -0.0f;
        break;
      case 2:  // sound, then a run of zeros of any length
        for (std::size_t i = 0, end = n == 0 ? 0 : next(static_cast<std::uint32_t>(n)) + 1; i < end; ++i)
          samples[i] = 0.5f + static_cast<float>(i);
        break;
      case 3:
        if (n > 0) samples[next(static_cast<std::uint32_t>(n))] = 1e-40f;
        break;
      default:
        if (n > 0) samples[n - 1] = std::numeric_limits<float>::quiet_NaN();
        break;
    }
    rt.rt_push_scope(samples);
    pushed.insert(pushed.end(), samples.begin(), samples.end());
    ASSERT_EQ(rt.scope_counter(), pushed.size() - RtDocument::kScopeRing);
    const std::vector<float> w = rt.scope_window();
    ASSERT_EQ(w.size(), RtDocument::kScopeWindow);
    for (std::size_t i = 0; i < w.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(w[i]),
                std::bit_cast<std::uint32_t>(pushed[pushed.size() - RtDocument::kScopeWindow + i]))
          << "block " << block << ", sample " << i << " of the window";
    }
  }
}

// Cutoff and mix move together through doc.apply (one rewrite of every published value), so a
// consistent copy always has cutoff = 20 + k and mix = k / 1000 for one k.
bool consistent(float cutoff, float mix) {
  const double k = static_cast<double>(cutoff) - 20.0;
  return (cutoff == 1000.0f && mix == 0.5f) || static_cast<float>(k / 1000.0) == mix;
}

// The audio side of a stress run, until `stop`: each block stores the transport, takes the pending
// input, reads the published values and reports levels and scope, then runs `more` (the run's own
// reads and automation). After 16 warm-up blocks nothing may allocate.
struct AudioFigures {
  std::size_t blocks = 0;
  std::size_t allocations = 0;
};
template <class More>
void audio_blocks(HostDocument& doc, const std::atomic<bool>& stop, AudioFigures& out, More more) {
  std::vector<float> ext(doc.values().size());
  std::vector<float> scope(64, 0.25f);
  TransportRecord t;
  t.valid = 1;
  t.sample_rate = 48000;
  std::size_t n = 0, start = 0;
  while (!stop.load(std::memory_order_acquire)) {
    if (n == 16) start = vesk::test::thread_allocations();
    t.position += 64;
    doc.transport_store_rt(t);
    {
      RtBlockInput in = doc.pending_take_rt(t, 0);
      double sum = 0;
      for (std::size_t i = 0; i < in.values->size(); ++i) sum += in.values->rt_param_value_at(i);
      if (in.doc_value && !in.doc_value->is_null() && sum < -1e300) std::abort();
    }
    doc.ext_values_read_rt(ext);
    doc.rt().rt_set_levels(0.5f, 0.25f);
    doc.rt().rt_push_scope(scope);
    more(n, std::span<const float>(ext));
    ++n;
  }
  out.allocations = n > 16 ? vesk::test::thread_allocations() - start : 0;
  out.blocks = n;
}

TEST(RealtimeStress, CommitsWhileTheAudioThreadReadsNeitherWaitNorAllocate) {
  auto doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  const int rounds = stress_rounds();
  std::atomic<bool> stop{false};
  AudioFigures audio_figures;
  std::atomic<bool> inconsistent{false};

  std::thread audio([&] {
    audio_blocks(*doc, stop, audio_figures, [&](std::size_t n, std::span<const float> ext) {
      if (!consistent(ext[0], ext[4])) inconsistent.store(true);
      std::uint32_t word;
      while (doc->note_take_rt(word)) {
      }
      doc->rt().rt_set_voices(static_cast<std::uint32_t>(n % 8));
      doc->rt().rt_set_step(static_cast<std::uint32_t>(n % 16));
      doc->param_value_store(1, -static_cast<double>(n % 60));  // automation on gain
    });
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
  while (doc->rt().scope_counter() < 64 * 32) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(audio_figures.blocks, 16u);
  EXPECT_EQ(audio_figures.allocations, 0u);
  EXPECT_FALSE(inconsistent.load());
}

// The host's automation and an editor's change of one parameter landing at the same moment, many
// times over: whichever word the document keeps, the audio side's slot must end holding it too once
// the host's values are drained (else the sound and the editor disagree until the next automation).
TEST(RealtimeStress, AHostValueRacingACommitLeavesTheSlotAsTheDocumentHasIt) {
  auto doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  const RtValues* slots = doc->pending_take_rt({}, 0).values;
  ASSERT_NE(slots, nullptr);
  const int rounds = 20000;
  std::atomic<int> go{-1};
  std::atomic<int> done{-1};
  std::thread audio([&] {
    for (int r = 0; r < rounds; ++r) {
      while (go.load(std::memory_order_acquire) != r) std::this_thread::yield();
      // Each round the host's write comes at another moment of the commit (a few microseconds long),
      // so that over the rounds it meets the commit's write of the slot from every side.
      for (volatile int wait = 0; wait < (r * 7) % 3001;) wait = wait + 1;
      doc->param_value_store(0, 20.0 + (r % 1000));  // cutoff
      done.store(r, std::memory_order_release);
    }
  });
  int apart = 0;
  for (int r = 0; r < rounds; ++r) {
    go.store(r, std::memory_order_release);
    (void)doc->param_set("cutoff", 5000.0 + (r % 1000), Source::Ui);
    while (done.load(std::memory_order_acquire) != r) std::this_thread::yield();
    doc->host_changes_drain();
    if (slots->rt_param_value_at(0) != doc->doc_state_snapshot().params.at("cutoff")) ++apart;
  }
  audio.join();
  EXPECT_EQ(apart, 0);
}

// A save right after a block holds the block's host value while another thread (the editor link's
// push) drains the host values at the same moment: a value that drain has taken and not yet
// committed is not missed by the save's own drain.
TEST(RealtimeStress, ASaveBesideAnotherDrainHoldsTheNewestHostValue) {
  auto doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  std::atomic<bool> stop{false};
  std::thread push([&] {
    while (!stop.load(std::memory_order_acquire)) doc->host_changes_drain();
  });
  int stale = 0;
  for (int r = 0; r < 20000; ++r) {
    const double v = 20.0 + (r % 1000);
    doc->param_value_store(0, v);  // cutoff, from the audio thread's block
    if (doc->doc_state_snapshot().params.at("cutoff") != v) ++stale;
  }
  stop.store(true, std::memory_order_release);
  push.join();
  EXPECT_EQ(stale, 0) << "saves that missed the newest host value";
}

// The host's values arriving one after another while another thread (the editor link's push) drains
// them: a drain that took an older value never writes it over a newer one the host stored since, so
// the block after the host's store (and the host reading it back) finds the host's newest value.
TEST(RealtimeStress, ADrainOfAnOlderHostValueNeverOverwritesANewerOne) {
  auto doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  const RtValues* slots = doc->pending_take_rt({}, 0).values;
  ASSERT_NE(slots, nullptr);
  std::atomic<bool> stop{false};
  std::thread push([&] {
    while (!stop.load(std::memory_order_acquire)) doc->host_changes_drain();
  });
  int older = 0;
  double last = 0.0;
  for (int r = 0; r < 20000; ++r) {
    // Rising values, so that an older one in the slot shows.
    const double v = 20.0 + r % 19000;
    if (slots->rt_param_value_at(0) < last) ++older;
    doc->param_value_store(0, v);  // cutoff, from the audio thread's block
    last = r % 19000 == 18999 ? 0.0 : v;
    if (slots->rt_param_value_at(0) < last) ++older;
    // The next store comes at another moment of a drain (a few microseconds long).
    for (volatile int wait = 0; wait < (r * 7) % 1501;) wait = wait + 1;
  }
  stop.store(true, std::memory_order_release);
  push.join();
  EXPECT_EQ(older, 0) << "reads of the slot that found an older host value";
}

}  // namespace
}  // namespace vesk::host::testing

namespace vesk::host::testing {
namespace {

// A page drives groups, bookmarks, browse runs and state parts of an instance with a state half
// through the socket's router, the host reads and automates on its own thread and the socket's
// runtime pushes, while the audio thread reads the realtime state and automates. Under
// ThreadSanitizer this shows the audio side takes none of the locks.
TEST(RealtimeStress, APageDrivingTheStateHalfNeverHoldsUpTheAudioThread) {
  HalfRegistration reg;
  editor::SocketOptions options;
  options.discovery_file = false;
  auto started = editor::YolnSocket::start(options);
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto socket = *started;
  auto doc = HostDocument::create(half_descriptor(), PluginFormat::Vst3, test_presets());
  socket->instance_register(doc);
  doc->editor_opened();  // meters, ticks and pushes run
  const int rounds = std::max(1, stress_rounds() / 10);
  std::atomic<bool> stop{false};
  AudioFigures audio_figures;
  std::atomic<bool> out_of_range{false};

  std::thread audio([&] {
    audio_blocks(*doc, stop, audio_figures, [&](std::size_t n, std::span<const float> ext) {
      if (!(ext[0] >= 0.0f && ext[0] <= 20000.0f)) out_of_range.store(true);
      EngineNoteEvent e;
      while (doc->engine_event_take_rt(e)) {
      }
      doc->param_value_store(4, static_cast<double>(n % 100) / 100.0);  // automation on mix
    });
  });
  std::thread host([&] {
    std::size_t n = 0;
    while (!stop.load(std::memory_order_acquire)) {
      doc->param_set_host(1, static_cast<double>(n % 10) / 10.0);
      doc->host_changes_drain();
      if (n % 16 == 0) (void)doc->state_save();
      ++n;
      std::this_thread::yield();
    }
  });

  const std::string id = doc->instance_id();
  int failures = 0;
  std::uint64_t seq_id = 0;
  const auto route = [&](std::string method, Json params, bool must_succeed = true) -> Json {
    params["instance"] = id;
    protocol::ZintraReply reply = socket->router()->route({std::to_string(++seq_id), "plugin." + method, std::nullopt, params});
    if (auto* v = std::get_if<Json>(&reply.outcome)) return *v;
    if (must_succeed) ++failures;
    return nullptr;
  };
  for (int i = 0; i < rounds && failures == 0; ++i) {
    route("group-begin", {{"label", "round"}});
    route("param-set", {{"key", "cutoff"}, {"value", 100 + i % 900}});
    route("param-set", {{"key", "gain"}, {"value", -(i % 50)}});
    route("group-end", Json::object(), false);  // empty when the values did not change
    const Json hello = route("hello", Json::object());
    if (hello.is_object()) route("bookmark-set", {{"seq", hello["seq"]}}, false);
    route("preset-load", {{"name", i % 2 ? "Bell" : "Brass"}, {"preview", true}});
    if (i % 3 == 0) route("browse-keep", Json::object());
    else route("undo", Json::object(), false);
    if (hello.is_object() && i % 4 == 0) route("bookmark-jump", {{"seq", hello["seq"]}}, false);
    if (i % 5 == 0) {
      route("limits-set", {{"inline", i % 10 == 0 ? 100 : 60000}, {"part", 64}});
      const Json h = route("hello", Json::object());
      if (h.is_object() && h["state"].is_null()) route("state", {{"part", 0}, {"revision", h["revision"]}}, false);
    }
    if (i % 7 == 0) route("bookmark-clear", {{"seq", hello.value("seq", 0)}});
    route("note", {{"note", i % 128}});
  }
  while (doc->rt().scope_counter() < 64 * 32) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  audio.join();
  host.join();
  socket->instance_release(id);
  EXPECT_EQ(failures, 0);
  EXPECT_GT(audio_figures.blocks, 16u);
  EXPECT_EQ(audio_figures.allocations, 0u);
  EXPECT_FALSE(out_of_range.load());
}

// A hello's revision labels its state: a page takes it as the revision its controls show and drops
// every pushed state up to it, so the state must be at least that new while another thread commits.
TEST(HelloRevision, AHelloNeverLabelsItsStateWithALaterRevision) {
  auto doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  // Every commit's cutoff, by revision, as the listeners (the editor's pushes) get it.
  std::mutex mu;
  std::map<double, std::uint64_t> revision_of;
  doc->listen([&](const ChangeRecord& r) {
    const auto it = r.state.params.find("cutoff");
    if (it == r.state.params.end()) return;
    std::lock_guard lock(mu);
    revision_of.emplace(it->second, r.revision);
  });
  revision_of.emplace(1000.0, doc->revision());  // the default, before any commit
  // Another thread commits a new cutoff again and again (no value twice).
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (std::uint64_t k = 1; !stop.load(std::memory_order_relaxed); ++k)
      (void)doc->param_set("cutoff", 20.0 + std::fmod(static_cast<double>(k) * 0.6180339887, 19979.0), Source::Host);
  });
  std::vector<std::pair<std::uint64_t, double>> hellos;  // (revision, cutoff) of each hello
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    const nlohmann::json hello = doc->hello_build();
    hellos.emplace_back(hello["revision"].get<std::uint64_t>(), hello["state"]["params"]["cutoff"].get<double>());
  }
  stop.store(true);
  setter.join();
  std::size_t older = 0;
  for (const auto& [revision, cutoff] : hellos) {
    const auto it = revision_of.find(cutoff);
    ASSERT_NE(it, revision_of.end()) << cutoff;
    if (it->second < revision && older++ == 0)
      ADD_FAILURE() << "a hello said revision " << revision << " with the state of revision " << it->second;
  }
  EXPECT_EQ(older, 0u) << "of " << hellos.size() << " hellos";
}

}  // namespace
}  // namespace vesk::host::testing
