// Loads the built bundle the way a host does (dlopen and the exported functions only) and drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <future>
#include <iterator>
#include <link.h>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "alloc_counter.h"
#include "au_test_host.h"
#include "bundle_test.h"
#include "comma_locale.h"
#include "child_exit.h"
#include "foreign_crypto_config.h"
#include "base/ascii_text.h"
#include "base/float_mode.h"
#include "edit_client.h"
#include "host_blocks.h"
#include "platform/vst3_text.h"
#include "vst3_test_host.h"
#include "probe_rounds.h"
#include "signals.h"

namespace vesk::testhost {
namespace {

using namespace vesk::platform::vst3;
using vesk::test::peak;
using vesk::test::wild_number;

class HostTest : public BundleTest {};

// The names of the module's exported functions, from its dynamic symbol table.
std::set<std::string> exported_functions(void* handle) {
  std::set<std::string> names;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return names;
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  std::size_t count = 0;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym)*>(d->d_un.d_ptr);
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
    if (d->d_tag == DT_HASH) count = reinterpret_cast<const std::uint32_t*>(d->d_un.d_ptr)[1];
    if (d->d_tag == DT_GNU_HASH && count == 0) {
      // Walk the GNU hash table to find the number of symbols.
      const auto* h = reinterpret_cast<const std::uint32_t*>(d->d_un.d_ptr);
      const std::uint32_t nbuckets = h[0], symoffset = h[1], bloom = h[2];
      const auto* buckets = h + 4 + bloom * (sizeof(ElfW(Addr)) / 4);
      const std::uint32_t* chain = buckets + nbuckets;
      std::uint32_t last = 0;
      for (std::uint32_t b = 0; b < nbuckets; ++b) last = std::max(last, buckets[b]);
      if (last >= symoffset) {
        while ((chain[last - symoffset] & 1u) == 0) ++last;
        count = last + 1;
      }
    }
  }
  for (std::size_t i = 0; symbols != nullptr && i < count; ++i) {
    if (symbols[i].st_shndx != SHN_UNDEF && ELF64_ST_BIND(symbols[i].st_info) == STB_GLOBAL &&
        ELF64_ST_TYPE(symbols[i].st_info) == STT_FUNC) {
      names.insert(strings + symbols[i].st_name);
    }
  }
  return names;
}

// The libraries the module needs, from the DT_NEEDED entries of its dynamic section.
std::set<std::string> needed_libraries(void* handle) {
  std::set<std::string> names;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return names;
  const char* strings = nullptr;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
  for (const ElfW(Dyn)* d = map->l_ld; strings != nullptr && d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED) names.insert(strings + d->d_un.d_val);
  return names;
}

// A user copies the bundle to another Linux machine: the module may need only the C and C++
// runtimes and the system's own libraries, none of the build machine's other libraries.
TEST_F(HostTest, ModuleNeedsOnlyTheRuntimesEveryDesktopHas) {
  const std::set<std::string> everywhere = {"libc.so.6",       "libm.so.6",     "libstdc++.so.6",
                                            "libgcc_s.so.1",   "libdl.so.2",    "libpthread.so.0",
                                            "librt.so.1",      "ld-linux-x86-64.so.2"};
  const std::set<std::string> needed = needed_libraries(module_->handle());
  ASSERT_FALSE(needed.empty());
  EXPECT_TRUE(needed.contains("libc.so.6"));
  for (const std::string& name : needed) EXPECT_TRUE(everywhere.contains(name)) << name << " is not on every desktop";
}

// A host that quits with an instance still playing (it calls exit() and releases nothing): the
// instance's own threads go on while the exit handlers destroy the bundle's statics, and a table
// one of them still read was walked freed. With freed memory overwritten, the quit must be clean.
TEST_F(HostTest, AHostQuittingWhileAnInstancePlaysExitsCleanly) {
  std::vector<std::string> env = {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", "MALLOC_PERTURB_=165"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0 && std::strncmp(*e, "MALLOC_PERTURB_=", 16) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (int run = 0; run < 3; ++run) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execle(VESK_EXIT_HOST, "exit_host", static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << run << ": " << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
  }
}

TEST_F(HostTest, ExportsAndClassInformation) {
  const std::set<std::string> expected = {"GetPluginFactory", "ModuleEntry", "ModuleExit", "QorvelVesk58AUFactory",
                                          "zintra_au_hooks", "zintra_plugin_yoln_port", "zintra_pick_open",
                                          "zintra_pick_save"};
  EXPECT_EQ(exported_functions(module_->handle()), expected);
  // A host application's open panel: without a desktop portal on a session bus it answers as
  // cancelled, once, with no paths.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  using Done = void (*)(void*, const char* const*, std::size_t);
  using PickOpen = void (*)(const char*, bool, bool, Done, void*);
  const auto pick_open = reinterpret_cast<PickOpen>(::dlsym(module_->handle(), "zintra_pick_open"));
  ASSERT_NE(pick_open, nullptr);
  std::promise<std::size_t> answered;
  pick_open(".WAV,flac", true, false, [](void* ctx, const char* const* paths, std::size_t n) {
    static_cast<std::promise<std::size_t>*>(ctx)->set_value(paths == nullptr ? n : n + 1000);
  }, &answered);
  EXPECT_EQ(answered.get_future().get(), 0u);
  auto port = reinterpret_cast<std::uint16_t (*)()>(::dlsym(module_->handle(), "zintra_plugin_yoln_port"));
  // 0 until the first initialised instance has started the editor socket, then its loopback port.
  const std::uint16_t socket_port = port();
  EXPECT_TRUE(socket_port == 0 || socket_port >= 1024) << socket_port;
  IPluginFactory* f = module_->factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->vtbl->countClasses(f), 1);
  void* f3 = nullptr;
  ASSERT_EQ(f->vtbl->queryInterface(f, reinterpret_cast<const char*>(kIPluginFactory3Iid.bytes), &f3), kResultOk);
  PClassInfo2 info{};
  ASSERT_EQ(f->vtbl->getClassInfo2(f, 0, &info), kResultOk);
  EXPECT_STREQ(info.name, "Vesk58");
  EXPECT_STREQ(info.subCategories, "Instrument|Synth");
  EXPECT_STREQ(info.vendor, "Tonmarra");
  EXPECT_STREQ(info.version, "1.0.1");
  EXPECT_STREQ(info.category, "Audio Module Class");
  static_cast<IPluginFactory*>(f3)->vtbl->release(static_cast<IPluginFactory*>(f3));
  EXPECT_EQ(f->vtbl->release(f), 0u);
}
TEST_F(HostTest, NotesPlayAtEveryRateAndBlockSizeAndEveryNoteOffEndsItsNote) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (int block : {1, 32, 512, 4096}) {
      auto inst = instance();
      ASSERT_TRUE(inst->prepare(rate, block));
      std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
      const int total = static_cast<int>(rate * 0.25);
      std::vector<float> all_l, all_r;
      for (int done = 0; done < total; done += block) {
        std::vector<NoteEvent> events;
        if (done == 0) events = {{0, kNoteOnEvent, 60, 0.9f}, {0, kNoteOnEvent, 64, 0.7f}, {0, kNoteOnEvent, 67, 0.6f}};
        ASSERT_EQ(inst->process(l.data(), r.data(), block, events), kResultOk);
        all_l.insert(all_l.end(), l.begin(), l.end());
        all_r.insert(all_r.end(), r.begin(), r.end());
      }
      for (float x : all_l) ASSERT_TRUE(std::isfinite(x));
      for (float x : all_r) ASSERT_TRUE(std::isfinite(x));
      EXPECT_GT(peak(all_l), 0.01f) << rate << " " << block;
      EXPECT_GT(peak(all_r), 0.01f) << rate << " " << block;
      EXPECT_LT(peak(all_l), 1.0f);
      // Release all three; within a few seconds of release the output is silent.
      std::vector<NoteEvent> offs = {{0, kNoteOffEvent, 60}, {0, kNoteOffEvent, 64}, {0, kNoteOffEvent, 67}};
      ASSERT_EQ(inst->process(l.data(), r.data(), block, offs), kResultOk);
      for (int done = 0; done < static_cast<int>(rate * 3); done += block) inst->process(l.data(), r.data(), block);
      EXPECT_EQ(peak(l), 0.0f) << rate << " " << block;
    }
  }
}

TEST_F(HostTest, ParameterChangesReachTheSound) {
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 512));
  std::vector<float> l(512), r(512);
  inst->process(l.data(), r.data(), 512, {{0, kNoteOnEvent, 57, 1.0f}});
  for (int i = 0; i < 4; ++i) inst->process(l.data(), r.data(), 512);
  const float loud = peak(l);
  // Parameter 121 is the output trim: at 0.25 the output falls to a quarter.
  inst->process(l.data(), r.data(), 512, {}, {{121, 0, 0.25}});
  inst->process(l.data(), r.data(), 512);
  EXPECT_NEAR(peak(l), loud * 0.25f, loud * 0.05f);
}

// The published index of the parameter whose title holds both words (any case); -1 when none does.
// A parameter's title, lower-cased.
std::string lower_title(const ParameterInfo& info) {
  return ascii_lower(platform::vst3::utf16_to_string(info.title, 128));
}

std::int32_t param_titled(IEditController* e, const std::string& a, const std::string& b) {
  for (std::int32_t i = 0; i < e->vtbl->getParameterCount(e); ++i) {
    ParameterInfo info{};
    if (e->vtbl->getParameterInfo(e, i, &info) != kResultOk) continue;
    const std::string title = lower_title(info);
    if (title.find(a) != std::string::npos && title.find(b) != std::string::npos) return static_cast<std::int32_t>(info.id);
  }
  return -1;
}

// The parameters whose lower-cased titles hold any of `words`.
std::vector<ParamID> params_titled_any(IEditController* e, std::initializer_list<const char*> words) {
  std::vector<ParamID> ids;
  for (std::int32_t i = 0; i < e->vtbl->getParameterCount(e); ++i) {
    ParameterInfo info{};
    if (e->vtbl->getParameterInfo(e, i, &info) != kResultOk) continue;
    const std::string title = lower_title(info);
    if (std::ranges::any_of(words, [&](const char* w) { return title.find(w) != std::string::npos; }))
      ids.push_back(info.id);
  }
  return ids;
}

// A chord whose part A is muted while it sounds, then released and left to fade for seconds: no
// subnormal sample reaches the host, each block hands the host's floating-point mode back as it
// was, and the bits are the same whatever rounding and subnormal mode the host left set.
TEST_F(HostTest, NoSubnormalReachesTheHostWhateverFloatModeItLeftSet) {
  struct Mode {
    const char* name;
    int rounding;
    bool host_flushes;  // the host runs with flush-to-zero and denormals-are-zero on
  };
  std::vector<Mode> modes = {{"nearest", FE_TONEAREST, false}, {"toward zero", FE_TOWARDZERO, false},
                             {"upward", FE_UPWARD, false}};
#if defined(__SSE2__)
  modes.push_back({"nearest, host flushes", FE_TONEAREST, true});
#endif
  std::vector<float> first;
  for (const Mode& mode : modes) {
    auto inst = instance();
    ASSERT_TRUE(inst->prepare(48000, 512));
    const std::int32_t mute = param_titled(inst->controller(), "part a", "mute");
    ASSERT_GE(mute, 0);
    [[maybe_unused]] const auto saved_csr = static_cast<unsigned>(float_control_word());
    std::fesetround(mode.rounding);
#if defined(__SSE2__)
    if (mode.host_flushes) _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
    const std::uint64_t host_mode = float_control_word();
    std::vector<float> l(512), r(512), all;
    std::size_t subnormals = 0;
    for (int block = 0; block < 48000 * 5 / 512; ++block) {
      std::vector<NoteEvent> events;
      std::vector<ParamPoint> points;
      if (block == 0) events = {{0, kNoteOnEvent, 48, 0.9f}, {0, kNoteOnEvent, 55, 0.8f}, {0, kNoteOnEvent, 64, 0.7f}};
      if (block == 30) points = {{static_cast<ParamID>(mute), 100, 1.0}};
      if (block == 60) events = {{0, kNoteOffEvent, 48}, {0, kNoteOffEvent, 55}, {0, kNoteOffEvent, 64}};
      ASSERT_EQ(inst->process(l.data(), r.data(), 512, events, points), kResultOk);
      ASSERT_EQ(float_control_word(), host_mode) << mode.name << " block " << block;
      for (std::size_t i = 0; i < 512; ++i) {
        subnormals += std::fpclassify(l[i]) == FP_SUBNORMAL;
        subnormals += std::fpclassify(r[i]) == FP_SUBNORMAL;
      }
      all.insert(all.end(), l.begin(), l.end());
      all.insert(all.end(), r.begin(), r.end());
    }
#if defined(__SSE2__)
    _mm_setcsr(saved_csr);
#endif
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(subnormals, 0u) << mode.name;
    EXPECT_GT(peak(all), 0.01f) << mode.name;
    if (first.empty()) {
      first = all;
    } else {
      ASSERT_EQ(all.size(), first.size());
      EXPECT_EQ(std::memcmp(all.data(), first.data(), all.size() * sizeof(float)), 0) << mode.name;
    }
  }
}

// A controller set that follows a block's automation of the same parameter is what the saved state
// holds, whether or not the editor link's push pass took the block's value before the set.
TEST_F(HostTest, AControllerSetAfterABlocksPointIsSavedWhateverThePushPassDid) {
  const auto automate_then_reset = [&](std::chrono::milliseconds pause) {
    auto inst = instance();
    EXPECT_TRUE(inst->prepare(48000, 512));
    IEditController* e = inst->controller();
    ParameterInfo info{};
    EXPECT_EQ(e->vtbl->getParameterInfo(e, 3, &info), kResultOk);
    std::vector<float> left(512), right(512);
    inst->process(left.data(), right.data(), 512, {}, {{3, 10, 0.77}});
    std::this_thread::sleep_for(pause);  // room for a push pass to take the block's value first
    EXPECT_EQ(e->vtbl->setParamNormalized(e, 3, info.defaultNormalizedValue), kResultOk);
    const double read_back = e->vtbl->getParamNormalized(e, 3);
    EXPECT_NEAR(read_back, info.defaultNormalizedValue, 1e-9) << pause.count() << " ms";
    return inst->get_state().value_or("");
  };
  const std::string at_once = automate_then_reset(std::chrono::milliseconds(0));
  const std::string later = automate_then_reset(std::chrono::milliseconds(120));
  EXPECT_EQ(at_once.find("\"a_osc1_pw\":0.743"), std::string::npos) << at_once;
  EXPECT_EQ(at_once, later);
}

TEST_F(HostTest, StateRestoresToTheSameBytes) {
  auto a = instance();
  auto b = instance();
  ParamValue v = 0.3;
  a->controller()->vtbl->setParamNormalized(a->controller(), 5, v);
  a->controller()->vtbl->setParamNormalized(a->controller(), 0, 0.5);
  const auto saved = a->get_state();
  ASSERT_TRUE(saved);
  EXPECT_NE(*saved, *b->get_state());
  ASSERT_EQ(b->set_state(*saved), kResultOk);
  EXPECT_EQ(*b->get_state(), *saved);
  EXPECT_DOUBLE_EQ(b->controller()->vtbl->getParamNormalized(b->controller(), 5), 0.3);
  EXPECT_DOUBLE_EQ(b->controller()->vtbl->getParamNormalized(b->controller(), 0), 0.5);
  EXPECT_EQ(b->set_state("not a state"), kResultFalse);
  EXPECT_EQ(*b->get_state(), *saved);
}

// A random panel of the published parameters, each at one end of its range or between, leaving out
// the parameters listed in `keep` (and those with steps when `continuous`): all of them when `every`,
// else a third, a half or all.
std::vector<ParamPoint> random_panel(IEditController* e, std::mt19937& rng, const std::vector<ParamID>& keep,
                                     bool every = false, bool continuous = false) {
  std::vector<ParamPoint> panel;
  const unsigned share = every ? 1 : 1 + rng() % 3;
  for (std::int32_t i = 0; i < e->vtbl->getParameterCount(e); ++i) {
    ParameterInfo info{};
    if (e->vtbl->getParameterInfo(e, i, &info) != kResultOk || rng() % share != 0 ||
        std::find(keep.begin(), keep.end(), info.id) != keep.end() || (continuous && info.stepCount != 0))
      continue;
    const unsigned pick = rng() % 4;
    panel.push_back({info.id, 0, pick == 0 ? 0.0 : pick == 1 ? 1.0 : (rng() % 1001) / 1000.0});
  }
  return panel;
}

// `blocks` silent blocks, the first taking `points`.
void render_silent(Instance& inst, int blocks, const std::vector<ParamPoint>& points = {}) {
  std::vector<float> l(512), r(512);
  for (int b = 0; b < blocks; ++b) inst.process(l.data(), r.data(), 512, {}, b == 0 ? points : std::vector<ParamPoint>{});
}

// A chord at several velocities, let go, and one key struck after it: both channels of 24 blocks.
std::vector<float> play_chord(Instance& inst) {
  std::vector<float> all, l(512), r(512);
  for (int b = 0; b < 24; ++b) {
    std::vector<NoteEvent> events;
    if (b == 0) events = {{0, kNoteOnEvent, 48, 0.9f}, {10, kNoteOnEvent, 55, 0.5f}, {100, kNoteOnEvent, 64, 0.3f}};
    if (b == 12) events = {{0, kNoteOffEvent, 48}, {0, kNoteOffEvent, 55}, {0, kNoteOffEvent, 64}};
    if (b == 16) events = {{5, kNoteOnEvent, 67, 0.99f}};
    inst.process(l.data(), r.data(), 512, events);
    all.insert(all.end(), l.begin(), l.end());
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

// A random panel's saved state plays the chord with the same bits restored into a fresh instance
// (before it is prepared), restored over other settings of every parameter that played silent
// blocks, and set by the host in another order, a quarter at a time over four blocks. Every
// instance plays eight blocks before the chord; the master filter's free-running LFO keeps its rate
// (its phase is the history of the rates it ran at). VESK_RESTORE_PROBE_ROUNDS asks for more panels, VESK_RESTORE_PROBE_SEED
// another seed.
TEST_F(HostTest, ARestoredStatePlaysTheSameBitsFreshOverOtherSettingsAndInAnyOrder) {
  const int rounds = vesk::test::probe_rounds("VESK_RESTORE_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_RESTORE_PROBE_SEED", 2);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  for (int round = 0; round < rounds; ++round) {
    const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
    auto a = instance();
    ASSERT_TRUE(a->prepare(48000, 512));
    // The master LFO's rate, and the switch and trim that would leave the chord unheard.
    std::vector<ParamID> keep;
    for (const auto& [w1, w2] : {std::pair{"master filter lfo", "rate"}, {"midi", "midi"}, {"trim", "trim"}}) {
      const std::int32_t id = param_titled(a->controller(), w1, w2);
      ASSERT_GE(id, 0) << w1;
      keep.push_back(static_cast<ParamID>(id));
    }
    const std::vector<ParamPoint> panel = random_panel(a->controller(), rng, keep);
    render_silent(*a, 8, panel);
    const auto saved = a->get_state();
    ASSERT_TRUE(saved);
    const std::vector<float> played = play_chord(*a);

    auto fresh = instance();
    ASSERT_EQ(fresh->set_state(*saved), kResultOk);
    ASSERT_TRUE(fresh->prepare(48000, 512));
    render_silent(*fresh, 8);
    EXPECT_TRUE(play_chord(*fresh) == played) << where << ": restored into a fresh instance";

    auto over = instance();
    ASSERT_TRUE(over->prepare(48000, 512));
    render_silent(*over, 4, random_panel(over->controller(), rng, keep, true));
    ASSERT_EQ(over->set_state(*saved), kResultOk);
    render_silent(*over, 4);
    EXPECT_TRUE(play_chord(*over) == played) << where << ": restored over other settings";

    auto shuffled = instance();
    ASSERT_TRUE(shuffled->prepare(48000, 512));
    std::vector<ParamPoint> order = panel;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t q = 0; q < 4; ++q)
      render_silent(*shuffled, 1, std::vector<ParamPoint>(order.begin() + static_cast<long>(order.size() * q / 4),
                                                          order.begin() + static_cast<long>(order.size() * (q + 1) / 4)));
    render_silent(*shuffled, 4);
    EXPECT_TRUE(play_chord(*shuffled) == played) << where << ": set in another order over four blocks";
  }
}

// The keys at their frames through a fresh instance prepared at 48 kHz, the panel as the first block's
// parameter points and the `moves` as those of the blocks at frames 5 × 512 (the first half) and
// 11 × 512 (the rest), in 512-frame blocks (or blocks whose lengths `cuts` draws, on the 16-frame grid
// when `on_grid`, every seventh after a call of no frames, and cut at those two frames), under a
// host's transport at `tempo` (none at 0), whose context gives each block the samples and beat of its
// first frame: both channels of 40 × 512 frames.
std::vector<float> play_keys(const LoadedModule& module, const std::vector<test::KeyEvent>& keys,
                             const std::vector<ParamPoint>& panel, double tempo, std::mt19937* cuts = nullptr,
                             bool on_grid = false, const std::vector<ParamPoint>& moves = {}) {
  constexpr std::int32_t kMoves[2] = {5 * 512, 11 * 512};
  constexpr std::int32_t kFrames = 40 * 512;
  std::string error;
  auto inst = Instance::create(module, &error);
  EXPECT_TRUE(inst) << error;
  if (!inst) return {};
  EXPECT_TRUE(inst->prepare(48000, 1024));
  std::vector<float> left, right, l(1024), r(1024);
  std::size_t next = 0, calls = 0;
  for (std::int32_t t = 0; t < kFrames;) {
    std::int32_t n = std::min(
        static_cast<std::int32_t>(cuts == nullptr ? 512 : test::host_block_length(*cuts, false, on_grid)), kFrames - t);
    for (const std::int32_t at : kMoves)
      if (t < at && at < t + n) n = at - t;
    std::vector<NoteEvent> events;
    for (; next < keys.size() && static_cast<std::int32_t>(keys[next].at) < t + n; ++next)
      events.push_back({static_cast<std::int32_t>(keys[next].at) - t, keys[next].on ? kNoteOnEvent : kNoteOffEvent,
                        keys[next].key, 0.8f});
    ProcessContext c{};
    if (tempo > 0.0) {
      c.state = kCtxPlaying | kCtxTempoValid | kCtxProjectTimeMusicValid | kCtxTimeSigValid;
      c.sampleRate = 48000;
      c.projectTimeSamples = t;
      c.projectTimeMusic = test::host_beat(static_cast<std::uint64_t>(t), tempo);
      c.tempo = tempo;
      c.timeSigNumerator = 4;
      c.timeSigDenominator = 4;
    }
    // Hosts also call with no frames (to hand over parameters): such a call must change nothing.
    if (cuts != nullptr && ++calls % 7 == 3) inst->process(l.data(), r.data(), 0, {}, {}, tempo > 0.0 ? &c : nullptr);
    std::vector<ParamPoint> points = t == 0 ? panel : std::vector<ParamPoint>{};
    const std::size_t half = moves.size() / 2;
    if (t == kMoves[0]) points.insert(points.end(), moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(half));
    if (t == kMoves[1]) points.insert(points.end(), moves.begin() + static_cast<std::ptrdiff_t>(half), moves.end());
    inst->process(l.data(), r.data(), n, events, points, tempo > 0.0 ? &c : nullptr);
    left.insert(left.end(), l.begin(), l.begin() + n);
    right.insert(right.end(), r.begin(), r.begin() + n);
    t += n;
  }
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// A host gives its blocks any length and cuts them where it likes: through the exports, the same
// notes at the same frames play the same bits in 512-frame blocks and in blocks of 1 to 700 frames
// (on the 16-frame grid with a part's pattern on, and there within a hair: the pattern's voices
// that fall below their floor end at a call's end), on the default panel and random ones, on the
// plug-in's own clock and, every other round, under the host's transport, whose context gives each
// block the samples and beat of its first frame (with the patterns off there), the effect sends at
// their defaults throughout, as in the DSP object's guard. VESK_HOST_BLOCKS_PROBE_ROUNDS and
// VESK_HOST_BLOCKS_PROBE_SEED ask for more rounds or another seed.
TEST_F(HostTest, TheSameNotesPlayTheSameBitsWhateverBlocksTheHostGives) {
  const int rounds = vesk::test::probe_rounds("VESK_HOST_BLOCKS_PROBE_ROUNDS") * 2;
  const std::uint64_t seed = vesk::test::probe_seed("VESK_HOST_BLOCKS_PROBE_SEED", 4);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  static constexpr double kTempos[] = {137.3, 120.0, 174.0};
  for (int round = 0; round <= rounds; ++round) {
    const double tempo = round % 2 == 1 ? kTempos[(round / 2) % std::size(kTempos)] : 0.0;
    std::vector<ParamPoint> panel, moves;
    std::vector<ParamID> patterns;
    {
      auto probe = instance();
      for (const char* part : {"part a", "part b"}) {
        const std::int32_t id = param_titled(probe->controller(), part, "pattern on");
        ASSERT_GE(id, 0) << part;
        patterns.push_back(static_cast<ParamID>(id));
      }
      std::vector<ParamID> keep;
      for (const auto& [w1, w2] : {std::pair{"midi", "midi"}, {"trim", "trim"}}) {
        const std::int32_t id = param_titled(probe->controller(), w1, w2);
        ASSERT_GE(id, 0) << w1;
        keep.push_back(static_cast<ParamID>(id));
      }
      if (tempo > 0.0) keep.insert(keep.end(), patterns.begin(), patterns.end());
      // The effect sends stay at their defaults: the effect chain wakes a stage for the whole block in
      // which the stage's send first carries a sample, so where the host ends a block moves the wake
      // (and a pedal's bias sounds from there).
      const std::vector<ParamID> sends = params_titled_any(probe->controller(), {"send"});
      keep.insert(keep.end(), sends.begin(), sends.end());
      if (round > 0) {
        panel = random_panel(probe->controller(), rng, keep);
        // Continuous parameters also move between blocks, as a host's automation moves them; not the
        // effect chain's, whose settings reach its circuits once a block and whose stages wake and
        // sleep a block at a time, as the text gives it.
        std::vector<ParamID> fixed = params_titled_any(probe->controller(), {"send", "delay", "distortion", "spring"});
        fixed.insert(fixed.end(), keep.begin(), keep.end());
        moves = random_panel(probe->controller(), rng, fixed, false, true);
      }
    }
    const bool pattern = std::ranges::any_of(panel, [&](const ParamPoint& p) {
      return std::ranges::find(patterns, p.id) != patterns.end() && p.normalized >= 0.5;
    });
    const std::vector<test::KeyEvent> keys = test::random_key_events(rng);
    std::mt19937 cuts(rng());
    const std::vector<float> whole = play_keys(*module_, keys, panel, tempo, nullptr, false, moves);
    if (round == 0) {
      EXPECT_GT(peak(whole), 0.01f);  // random panels may well be silent
    }
    const std::vector<float> cut = play_keys(*module_, keys, panel, tempo, &cuts, pattern, moves);
    EXPECT_EQ(vesk::test::cut_blocks_difference(whole, cut, pattern), "")
        << "seed " << seed << " round " << round << (pattern ? ", a pattern on" : "")
        << (tempo > 0.0 ? ", under a host at " + std::to_string(tempo) : std::string());
  }
}

// Another instance of the bundle, VST3 or Audio Unit by turns, opened, prepared at 44.1, 48 or 96 kHz,
// set to a random panel, played (keys, a host's transport now and then, blocks of 1 to 1024 frames),
// saved and restored into itself, and closed, over and over on its own thread until `done` (one of
// each format at least).
void play_other_instances(const LoadedModule& vst3, const AuModule& au_module, unsigned seed,
                          const std::atomic<bool>& done, std::atomic<int>& rendered) {
  std::mt19937 r(seed);
  static constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
  std::vector<float> l(1024), rr(1024);
  for (int k = 0; k < 2 || !done.load(); ++k) {
    const double rate = kRates[r() % std::size(kRates)];
    const int blocks = 4 + static_cast<int>(r() % 40);
    const auto length = [&] { return 1 + r() % 1024; };
    const auto key = [&] { return static_cast<std::int16_t>(30 + r() % 70); };
    if (k % 2 == 1) {
      auto u = AuUnit::open(au_module);
      ASSERT_TRUE(u);
      ASSERT_EQ(u->prepare(rate, 1024), au::kNoErr);
      for (au::ParameterId id = 0; id < 124; ++id)
        if (r() % 3 == 0) u->set_param(id, static_cast<float>(r() % 1001) / 1000.0f);
      for (int b = 0; b < blocks && (k < 2 || !done.load()); ++b) {
        if (b % 3 == 0) u->midi(0x90, static_cast<std::uint32_t>(key()), 100, r() % 100);
        if (b % 5 == 4) u->midi(0x80, static_cast<std::uint32_t>(key()), 0, 0);
        u->render(l.data(), rr.data(), static_cast<std::uint32_t>(length()));
        rendered.fetch_add(1);
      }
      continue;
    }
    std::string error;
    auto b = Instance::create(vst3, &error);
    ASSERT_TRUE(b) << error;
    ASSERT_TRUE(b->prepare(rate, 1024));
    const std::vector<ParamPoint> panel = random_panel(b->controller(), r, {});
    for (int n = 0; n < blocks && (k < 2 || !done.load()); ++n) {
      std::vector<NoteEvent> events;
      if (n % 3 == 0) events.push_back({static_cast<std::int32_t>(r() % 100), kNoteOnEvent, key(), 0.9f});
      if (n % 5 == 4) events.push_back({0, kNoteOffEvent, key(), 0.0f});
      ProcessContext c{};
      c.state = kCtxPlaying | kCtxTempoValid | kCtxProjectTimeMusicValid;
      c.sampleRate = rate;
      c.tempo = 80.0 + n;
      c.projectTimeMusic = 0.5 * n;
      b->process(l.data(), rr.data(), static_cast<std::int32_t>(length()), events,
                 n == 0 ? panel : std::vector<ParamPoint>{}, n % 2 == 1 ? &c : nullptr);
      rendered.fetch_add(1);
      if (n == blocks / 2)
        if (const auto state = b->get_state()) b->set_state(*state);
    }
  }
}

// Instances share a process (the host loads the bundle once): an instance plays the same notes on the
// default panel or a random one, on its own clock or under a host's transport, with the same bits
// alone and while other instances of both formats come and go and play on a thread beside it. Shared
// state that is not built once and read (a table, a counter, a cache, a seed) would leak between them.
// VESK_BESIDE_PROBE_ROUNDS asks for more rounds, VESK_BESIDE_PROBE_SEED another seed.
TEST_F(HostTest, AnInstancePlaysTheSameBitsWhateverOthersPlayBesideIt) {
  const int rounds = vesk::test::probe_rounds("VESK_BESIDE_PROBE_ROUNDS") * 2;
  const std::uint64_t seed = vesk::test::probe_seed("VESK_BESIDE_PROBE_SEED", 4);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  std::string error;
  const auto au_module = AuModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(au_module) << error;
  std::vector<ParamID> keep;
  {
    auto probe = instance();
    for (const auto& [w1, w2] : {std::pair{"midi", "midi"}, {"trim", "trim"}}) {
      const std::int32_t id = param_titled(probe->controller(), w1, w2);
      ASSERT_GE(id, 0) << w1;
      keep.push_back(static_cast<ParamID>(id));
    }
  }
  for (int round = 0; round <= rounds; ++round) {
    const double tempo = round % 2 == 1 ? 133.0 : 0.0;
    std::vector<ParamPoint> panel;
    if (round > 0) panel = random_panel(instance()->controller(), rng, keep);
    const std::vector<test::KeyEvent> keys = test::random_key_events(rng);
    const std::vector<float> alone = play_keys(*module_, keys, panel, tempo);
    if (round == 0) {
      EXPECT_GT(peak(alone), 0.01f);
    }
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0};
    std::thread others(play_other_instances, std::cref(*module_), std::cref(*au_module), static_cast<unsigned>(rng()),
                       std::cref(done), std::ref(rendered));
    while (rendered.load() == 0) std::this_thread::yield();  // the other side is playing
    const std::vector<float> beside = play_keys(*module_, keys, panel, tempo);
    done.store(true);
    others.join();
    EXPECT_EQ(vesk::test::first_bits_difference(alone, beside), "")
        << "seed " << seed << " round " << round << (tempo > 0.0 ? ", under a host's transport" : "");
  }
}

TEST_F(HostTest, ParametersReportNamesUnitsStepsAndTexts) {
  auto inst = instance();
  IEditController* e = inst->controller();
  ASSERT_EQ(e->vtbl->getParameterCount(e), 124);
  struct Case {
    std::int32_t index;
    const char* short_title;
    const char* units;
    std::int32_t steps;
    double normalized;
    const char* text;
  } cases[] = {
      {0, "Part A OSC1 Wave", "positions", 6, 0.5, "3"},
      {16, "Part A Cutoff", "Hz", 0, 1.0, "20 kHz"},
      {119, "MIDI", "", 1, 1.0, "On"},
      {121, "Trim", "", 0, 0.5, "50%"},
      {123, "Age", "", 0, 0.5, "25 yr"},
      {118, "Voices Active", "voices", 16, 0.25, "4"},
  };
  for (const Case& c : cases) {
    ParameterInfo info{};
    ASSERT_EQ(e->vtbl->getParameterInfo(e, c.index, &info), kResultOk);
    EXPECT_EQ(platform::vst3::utf16_to_string(info.shortTitle, 128), c.short_title);
    EXPECT_EQ(platform::vst3::utf16_to_string(info.units, 128), c.units);
    EXPECT_EQ(info.stepCount, c.steps) << c.short_title;
    EXPECT_EQ(inst->value_text(info.id, c.normalized), c.text) << c.short_title;
  }
  EXPECT_NEAR(*inst->text_value(16, "2.5 kHz"), (2500.0 - 20) / 19980, 1e-12);
  EXPECT_FALSE(inst->text_value(16, "bright"));
}

TEST_F(HostTest, ProcessAllocatesNothingAfterWarmUp) {
  test::AllocationScope creation;
  auto inst = instance();
  ASSERT_GT(creation.count(), 0u);  // the counter sees the module's allocations
  ASSERT_TRUE(inst->prepare(48000, 512));
  std::vector<float> l(512), r(512);
  auto& events = inst->block_events();
  auto& points = inst->block_points();
  inst->process_prepared(l.data(), r.data(), 512);
  test::AllocationScope scope;
  for (int block = 0; block < 50; ++block) {
    events.clear();
    points.clear();
    for (int k = 0; k < 32; ++k) {
      events.push_back({k * 16, kNoteOnEvent, static_cast<std::int16_t>(36 + k), 0.8f});
      events.push_back({k * 16 + 8, kNoteOffEvent, static_cast<std::int16_t>(36 + k), 0.0f});
    }
    for (ParamID id = 0; id < 124; ++id) points.push_back({id, 0, ((block + id) % 10) / 10.0});
    ASSERT_EQ(inst->process_prepared(l.data(), r.data(), 512), kResultOk);
  }
  EXPECT_EQ(scope.count(), 0u);
}

// An editor page's gesture (made on the socket's threads) reaches the host's component handler as
// begin, perform and end edits, in order, on the thread that initialised the instance, at the
// host's next call there; a call on another thread delivers nothing.
TEST_F(HostTest, EditorGesturesReachTheComponentHandlerOnTheMainThread) {
  auto inst = instance();
  ASSERT_TRUE(inst);
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";

  // A page's gesture on the cutoff, to the value given; the client's output.
  const auto gesture = [&](const char* value) { return run_edit_client(port, *token, "a_f_cutoff", value); };
  const std::string output = gesture("2000");
  ASSERT_EQ(output.rfind("id=", 0), 0u) << output;
  ASSERT_EQ(output.find("failed"), std::string::npos) << output;
  const auto id = static_cast<ParamID>(std::stoul(output.substr(3)));

  // Nothing reaches the host until it calls the instance on its main thread with its handler set; a
  // call from another thread delivers nothing either. Setting the handler delivers what waited.
  EXPECT_TRUE(inst->edit_calls().empty());
  std::thread([&] { (void)inst->controller()->vtbl->getParamNormalized(inst->controller(), id); }).join();
  EXPECT_TRUE(inst->edit_calls().empty());
  const double now = inst->controller()->vtbl->getParamNormalized(inst->controller(), id);
  EXPECT_EQ(inst->edit_calls().size(), 3u);

  const std::vector<EditCall> calls = inst->edit_calls();
  ASSERT_EQ(calls.size(), 3u);
  const EditCall::Kind kinds[] = {EditCall::Begin, EditCall::Perform, EditCall::End};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].kind, kinds[i]);
    EXPECT_EQ(calls[i].id, id);
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
  }
  EXPECT_NEAR(calls[1].value, now, 1e-6);  // the position the document now holds
  EXPECT_EQ(inst->value_text(id, calls[1].value), inst->value_text(id, now));
  // Delivered once.
  (void)inst->controller()->vtbl->getParamNormalized(inst->controller(), id);
  EXPECT_EQ(inst->edit_calls().size(), 3u);

  // Without a handler the notices wait for one.
  inst->set_handler(false);
  const std::string again = gesture("3000");
  ASSERT_EQ(again.find("failed"), std::string::npos) << again;
  (void)inst->controller()->vtbl->getParamNormalized(inst->controller(), id);
  EXPECT_EQ(inst->edit_calls().size(), 3u);
  inst->set_handler(true);
  const std::vector<EditCall> later = inst->edit_calls();
  ASSERT_EQ(later.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(later[3 + i].kind, kinds[i]);
    EXPECT_EQ(later[3 + i].thread, std::this_thread::get_id());
  }
  EXPECT_GT(later[4].value, calls[1].value);  // 3000 Hz sits above 2000 Hz
}

// What the host holds of a parameter is the value of its last perform, unless a values-changed
// restart came after it (the host then reads every value again): whether that is the plug-in's `now`.
::testing::AssertionResult host_holds_the_plug_ins_value(const Instance& inst, ParamID id, double now) {
  std::optional<double> heard;
  bool reread = false;
  for (const EditCall& c : inst.edit_calls()) {
    if (c.kind == EditCall::Perform && c.id == id) heard = c.value, reread = false;
    if (c.kind == EditCall::Restart && (c.id & kRestartParamValuesChanged) != 0) reread = true;
  }
  if (!heard) return ::testing::AssertionFailure() << "the host heard no value";
  if (reread || inst.value_text(id, *heard) == inst.value_text(id, now)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the host holds " << inst.value_text(id, *heard) << ", the plug-in plays "
                                       << inst.value_text(id, now);
}

// A page's drag of more moves than the edit notices keep, made before the host's next call on its
// main thread: the host ends at the plug-in's value. (The notices kept the first 4095 moves and
// dropped the rest, so the last value the host heard was 4.19 kHz while the plug-in played 5.1 kHz,
// and a host that plays back what it heard set it back to 4.19 kHz.)
TEST_F(HostTest, APageDragLongerThanTheNoticeQueueLeavesTheHostAtThePlugInsValue) {
  auto inst = instance();
  ASSERT_TRUE(inst);
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  const std::string out = run_edit_client(port, *token, "--drag", "a_f_cutoff:5000");
  ASSERT_EQ(out.rfind("id=", 0), 0u) << out;
  ASSERT_EQ(out.find("failed"), std::string::npos) << out;
  const auto id = static_cast<ParamID>(std::stoul(out.substr(3)));
  IEditController* e = inst->controller();
  (void)e->vtbl->getParameterCount(e);  // the host's next call on its main thread
  const double now = e->vtbl->getParamNormalized(e, id);
  EXPECT_EQ(inst->value_text(id, now), inst->value_text(id, (5099.0 - 20.0) / (20000.0 - 20.0)));  // the page's last move
  EXPECT_TRUE(host_holds_the_plug_ins_value(*inst, id, now));
}

// A page's move queued for the host, then the host's own automation of the same parameter in a block
// before its next main-thread call: the host ends at the plug-in's value. (The host heard the page's
// 1 kHz after its own 18 kHz and kept it, while the plug-in played and saved 18 kHz.)
TEST_F(HostTest, AHostsAutomationAfterAPagesQueuedMoveLeavesTheHostAtThePlugInsValue) {
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 256));
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  const std::string out = run_edit_client(port, *token, "a_f_cutoff", "1000");
  ASSERT_EQ(out.rfind("id=", 0), 0u) << out;
  const auto id = static_cast<ParamID>(std::stoul(out.substr(3)));
  std::vector<float> l(256), r(256);
  ASSERT_EQ(inst->process(l.data(), r.data(), 256, {}, {{id, 0, 0.9}}), kResultOk);
  IEditController* e = inst->controller();
  (void)e->vtbl->getParameterCount(e);  // the host's next call on its main thread
  const double now = e->vtbl->getParamNormalized(e, id);
  EXPECT_NEAR(now, 0.9, 1e-6);
  EXPECT_TRUE(host_holds_the_plug_ins_value(*inst, id, now));
}

// MIDI learn from a page to the audio thread: the page names a parameter, the next controller the
// host plays is bound to it and moves it, and the controller no longer reaches the synth.
TEST_F(HostTest, APageLearnsAControllerAndThePlayedControllerMovesTheParameter) {
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 256));
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  const std::string out = run_edit_client(port, *token, "--learn", "a_f_cutoff");
  ASSERT_EQ(out.rfind("pending id=", 0), 0u) << out;
  const auto id = static_cast<ParamID>(std::stoul(out.substr(11)));
  std::vector<float> l(256), r(256);
  IEditController* e = inst->controller();
  ASSERT_EQ(inst->process(l.data(), r.data(), 256, {{3, kLegacyMidiCcOutEvent, 0, 0.0f, 74, 127}}), kResultOk);
  EXPECT_DOUBLE_EQ(e->vtbl->getParamNormalized(e, id), 1.0);
  ASSERT_EQ(inst->process(l.data(), r.data(), 256, {{0, kLegacyMidiCcOutEvent, 0, 0.0f, 74, 0}}), kResultOk);
  EXPECT_DOUBLE_EQ(e->vtbl->getParamNormalized(e, id), 0.0);
  // A controller that is not learned moves nothing.
  ASSERT_EQ(inst->process(l.data(), r.data(), 256, {{0, kLegacyMidiCcOutEvent, 0, 0.0f, 75, 127}}), kResultOk);
  EXPECT_DOUBLE_EQ(e->vtbl->getParamNormalized(e, id), 0.0);
  EXPECT_EQ(run_edit_client(port, *token, "--learned", ""), "74=a_f_cutoff\n");
}

// A block of 257 events whose last is a note-off: the note ends all the same (an event that ends no
// note gives up its place).
TEST_F(HostTest, AFullEventBlockStillEndsItsNotes) {
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(48000, 512));
  std::vector<float> l(512), r(512);
  inst->process(l.data(), r.data(), 512, {{0, kNoteOnEvent, 60, 1.0f}});
  inst->process(l.data(), r.data(), 512);
  ASSERT_GT(peak(l), 0.01f);
  std::vector<NoteEvent> crowd;
  for (int i = 0; i < 256; ++i) crowd.push_back({i, kLegacyMidiCcOutEvent, 0, 0.0f, 1, static_cast<std::int8_t>(i % 128)});
  crowd.push_back({300, kNoteOffEvent, 60, 0.0f});
  inst->process(l.data(), r.data(), 512, crowd);
  for (int i = 0; i < 300; ++i) inst->process(l.data(), r.data(), 512);  // over three seconds
  EXPECT_EQ(peak(l), 0.0f);
}

// A host's rate far past any audio interface's (a gigahertz asks the engine for tens of gigabytes of
// delay lines, and the system kills the host while they are cleared), or below a sample a second
// (at 1e-300 Hz the sound is NaN), is refused before anything is built, and the instance plays on
// as its last preparation made it.
TEST_F(HostTest, AnImplausibleSampleRateIsRefusedAndTheLastPreparationPlays) {
  auto refused = instance();
  auto fresh = instance();
  ASSERT_TRUE(refused->prepare(48000, 512));
  ASSERT_TRUE(fresh->prepare(48000, 512));
  refused->deactivate();
  for (double rate : {1e9, 768000.5, test::kInf, 0.999, 1e-300, 5e-324}) {
    ProcessSetup setup{0, kSample32, 512, rate};
    EXPECT_EQ(refused->processor()->vtbl->setupProcessing(refused->processor(), &setup), kResultFalse) << rate;
  }
  ASSERT_EQ(refused->component()->vtbl->setActive(refused->component(), 1), kResultOk);
  std::vector<float> a(512), b(512), scratch(512);
  for (int block = 0; block < 20; ++block) {
    std::vector<NoteEvent> events;
    if (block == 0) events = {{0, kNoteOnEvent, 69, 1.0f}};
    ASSERT_EQ(refused->process(a.data(), scratch.data(), 512, events), kResultOk);
    ASSERT_EQ(fresh->process(b.data(), scratch.data(), 512, events), kResultOk);
    ASSERT_EQ(a, b) << "block " << block;
  }
  EXPECT_GT(peak(a), 0.01f);
  // The plausible rates' ends prepare, and so do a NaN and 0, which build at 44100.
  for (double rate : {768000.0, 1.0, test::kNaN, 0.0}) {
    refused->deactivate();
    EXPECT_TRUE(refused->prepare(rate, 512)) << rate;
  }
}

// Events of every type, and of types the plug-in does not know, with every member drawn from its
// range or past it.
std::vector<NoteEvent> random_events(std::mt19937& rng, int frames) {
  const std::uint16_t types[] = {kNoteOnEvent, kNoteOffEvent, kPolyPressureEvent, kNoteExpressionValueEvent,
                                 kLegacyMidiCcOutEvent, 2, 77};
  std::vector<NoteEvent> events(rng() % 4 == 0 ? rng() % 300 : rng() % 8);
  for (NoteEvent& e : events) {
    const bool wild = rng() % 8 == 0;
    e.type = types[rng() % std::size(types)];
    e.offset = wild ? static_cast<std::int32_t>(rng() % 2000) - 1000 : static_cast<std::int32_t>(rng() % (frames + 1));
    e.pitch = static_cast<std::int16_t>(wild ? static_cast<int>(rng() % 400) - 200 : static_cast<int>(rng() % 128));
    e.velocity = static_cast<float>(wild ? wild_number(rng, -2, 2) : (rng() % 1001) / 1000.0);
    e.controller = static_cast<std::uint8_t>(rng());
    e.value = static_cast<std::int8_t>(rng());
    e.channel = static_cast<std::int16_t>(wild ? static_cast<int>(rng() % 100) - 50 : static_cast<int>(rng() % 16));
    e.note_id = rng() % 3 == 0 ? -1 : static_cast<std::int32_t>(rng() % 64);
    e.tuning = static_cast<float>(wild ? wild_number(rng, -1e6, 1e6) : static_cast<double>(rng() % 200) - 100);
    e.expression = rng() % 12;
    e.expression_value = wild ? wild_number(rng, -2, 2) : (rng() % 1001) / 1000.0;
  }
  return events;
}

// Parameter points for published ids and others, with values in 0..1, at its ends or past them.
std::vector<ParamPoint> random_points(std::mt19937& rng, int frames) {
  std::vector<ParamPoint> points(rng() % 4 == 0 ? rng() % 200 : rng() % 6);
  for (ParamPoint& p : points) {
    p.id = static_cast<ParamID>(rng() % 10 == 0 ? rng() : rng() % 130);
    p.offset = rng() % 10 == 0 ? static_cast<std::int32_t>(rng() % 2000) - 1000 : static_cast<std::int32_t>(rng() % (frames + 1));
    p.normalized = rng() % 6 == 0 ? wild_number(rng, -1, 2) : rng() % 3 == 0 ? rng() % 2 : (rng() % 1001) / 1000.0;
  }
  return points;
}

// A process context whose every flag, position, tempo and time signature is drawn, sensible or not.
ProcessContext random_context(std::mt19937& rng, double rate) {
  ProcessContext c{};
  c.state = rng();
  c.sampleRate = rng() % 3 == 0 ? wild_number(rng, 0, 1e6) : rate;
  c.projectTimeSamples = static_cast<std::int64_t>((static_cast<std::uint64_t>(rng()) << 32 | rng()) >> rng() % 64);
  if (rng() % 2 != 0) c.projectTimeSamples = -c.projectTimeSamples;
  c.projectTimeMusic = rng() % 3 == 0 ? wild_number(rng, -1e6, 1e6) : rng() % 1000;
  c.barPositionMusic = rng() % 3 == 0 ? wild_number(rng, -1e6, 1e6) : rng() % 1000;
  c.cycleStartMusic = wild_number(rng, -1e3, 1e3);
  c.cycleEndMusic = wild_number(rng, -1e3, 1e3);
  c.tempo = rng() % 3 == 0 ? wild_number(rng, -1000, 1e6) : 20 + rng() % 280;
  c.timeSigNumerator = rng() % 4 == 0 ? static_cast<std::int32_t>(rng()) : static_cast<std::int32_t>(1 + rng() % 16);
  c.timeSigDenominator = rng() % 4 == 0 ? static_cast<std::int32_t>(rng()) : 1 << rng() % 5;
  return c;
}

// A host that misbehaves at random, through the exports: sample rates sensible and wild (0, negative,
// NaN, 1e-300 Hz, 1 Hz, a gigahertz), blocks from no frame to more than it announced, events and
// parameter points with every member in range or past it, process contexts with wild tempos,
// positions and time signatures (or none), blocks without outputs, and states saved, damaged and
// restored, rates changed and values set on the controller between blocks. Every block's sound is
// finite. (Such a host found that a rate of a gigahertz asked the engine for tens of gigabytes, and
// one of 1e-300 Hz gave NaN.) The seed is fixed, so a failure repeats.
TEST_F(HostTest, AHostDrivenAtRandomGetsFiniteSound) {
  std::mt19937 rng(58);
  const double rates[] = {22050, 44100, 48000, 96000, 192000, 8000, 768000, 1, 0, -48000, 1e9, 1e-300, test::kNaN, test::kInf};
  const std::int32_t max_blocks[] = {1, 7, 64, 512, 1024, 4096, 0, -1};
  std::vector<float> l(8192), r(8192);
  for (std::size_t trial = 0; trial < std::size(rates) + 4; ++trial) {
    auto inst = instance();
    double rate = trial < std::size(rates) ? rates[trial] : rates[rng() % 5];  // each rate once, then sensible ones
    std::int32_t max_block = max_blocks[rng() % (rng() % 4 == 0 ? std::size(max_blocks) : 6)];
    (void)inst->prepare(rate, max_block);  // a refused preparation leaves blocks silent
    const int blocks = 10 + static_cast<int>(rng() % 40);
    for (int b = 0; b < blocks; ++b) {
      const int announced = max_block > 0 ? max_block : 600;
      const int frames = std::min(rng() % 20 == 0 ? announced + 1 + static_cast<int>(rng() % 100)
                                                  : static_cast<int>(rng() % (announced + 1)), 8192);
      const std::vector<NoteEvent> events = random_events(rng, frames);
      const std::vector<ParamPoint> points = random_points(rng, frames);
      const ProcessContext context = random_context(rng, rate);
      const bool outputs = rng() % 40 != 0;
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      (void)inst->process(outputs ? l.data() : nullptr, outputs ? r.data() : nullptr, frames, events, points,
                          rng() % 3 != 0 ? &context : nullptr);
      for (int i = 0; i < frames; ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]))
            << "trial " << trial << " rate " << rate << " block " << b << " frame " << i;
      const unsigned between = rng() % 60;
      if (between == 0) {
        if (auto state = inst->get_state(); state && !state->empty()) {
          if (rng() % 2 != 0) (*state)[rng() % state->size()] = static_cast<char>(rng());
          if (rng() % 3 == 0) state->resize(rng() % state->size());
          (void)inst->set_state(*state);
        }
      } else if (between == 1) {
        inst->deactivate();
        rate = rates[rng() % std::size(rates)];
        max_block = max_blocks[rng() % 6];
        (void)inst->prepare(rate, max_block);
      } else if (between == 2) {
        const auto id = static_cast<ParamID>(rng() % 130);
        inst->controller()->vtbl->setParamNormalized(inst->controller(), id, wild_number(rng, -1, 2));
        (void)inst->value_text(id, wild_number(rng, -1, 2));
      }
    }
  }
}

// A host that set its users' locale, one with a decimal comma: every parameter's value text is the
// one the C locale gives ("0.050", "-6.240") and reads back to the same value, where printf's comma
// made texts the plug-in could not read.
TEST_F(HostTest, AHostsDecimalCommaChangesNoTextThePlugInWritesOrReads) {
  auto inst = instance();
  IEditController* e = inst->controller();
  struct Read {
    std::string text;
    std::optional<double> back;
  };
  const auto read_all = [&] {
    std::vector<Read> all;
    for (std::int32_t i = 0; i < e->vtbl->getParameterCount(e); ++i) {
      ParameterInfo info{};
      EXPECT_EQ(e->vtbl->getParameterInfo(e, i, &info), kResultOk);
      for (double v : {0.0, 0.37, 0.5, 1.0}) {
        std::string text = inst->value_text(info.id, v);
        std::optional<double> back = inst->text_value(info.id, text);
        all.push_back({std::move(text), back});
      }
    }
    return all;
  };
  const std::vector<Read> in_c = read_all();
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this system";
  const std::vector<Read> in_comma = read_all();
  ASSERT_EQ(in_comma.size(), in_c.size());
  std::size_t unread = 0;
  for (std::size_t i = 0; i < in_c.size(); ++i) {
    EXPECT_EQ(in_comma[i].text, in_c[i].text);
    EXPECT_EQ(in_comma[i].back, in_c[i].back) << in_c[i].text;
    unread += !in_comma[i].back.has_value();
  }
  EXPECT_EQ(unread, 0u);
  EXPECT_NE(std::find_if(in_c.begin(), in_c.end(), [](const Read& r) { return r.text == "-6.240"; }), in_c.end());
}

// A host stream that reports success with a negative byte count is a read error: refused, and the
// state in force is kept.
TEST_F(HostTest, ALyingStateStreamIsRefusedAndTheStateKept) {
  auto inst = instance();
  inst->controller()->vtbl->setParamNormalized(inst->controller(), 0, 0.5);
  const auto before = inst->get_state();
  ASSERT_TRUE(before);
  EXPECT_EQ(inst->set_state(*before, -1), kResultFalse);
  EXPECT_EQ(inst->set_state(*before, -4096), kResultFalse);
  EXPECT_EQ(*inst->get_state(), *before);
  EXPECT_DOUBLE_EQ(inst->controller()->vtbl->getParamNormalized(inst->controller(), 0), 0.5);
}

// A page's preset load that moves every parameter: the host hears one restart notice for parameter
// values on its main thread, not three edits per parameter.
TEST_F(HostTest, APagePresetLoadOfEveryParameterSendsTheRestartNotice) {
  auto inst = instance();
  ASSERT_TRUE(inst);
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  ASSERT_TRUE(inst->prepare(48000, 512));

  // The host moves all 124 parameters away from the preset's values.
  IEditController* ctl = inst->controller();
  const std::int32_t count = ctl->vtbl->getParameterCount(ctl);
  ASSERT_EQ(count, 124);
  std::vector<ParamPoint> points;
  for (std::int32_t i = 0; i < count; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(ctl->vtbl->getParameterInfo(ctl, i, &info), kResultOk);
    points.push_back({info.id, 0, info.defaultNormalizedValue > 0.5 ? 0.0 : 1.0});
  }
  std::vector<float> l(512), r(512);
  inst->process(l.data(), r.data(), 512, {}, points);
  ASSERT_TRUE(inst->get_state());  // the document takes the host's values
  const std::size_t calls_before = inst->edit_calls().size();

  const std::string out = run_edit_client(port, *token, "--preset", "As exported");
  ASSERT_EQ(out.find("failed"), std::string::npos) << out;

  (void)ctl->vtbl->getParameterCount(ctl);  // the host's next call on its main thread
  const std::vector<EditCall> calls = inst->edit_calls();
  ASSERT_EQ(calls.size(), calls_before + 1);
  EXPECT_EQ(calls.back().kind, EditCall::Restart);
  EXPECT_EQ(calls.back().id, 4u);  // parameter values changed
  EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
  for (std::int32_t i = 0; i < count; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(ctl->vtbl->getParameterInfo(ctl, i, &info), kResultOk);
    EXPECT_DOUBLE_EQ(ctl->vtbl->getParamNormalized(ctl, info.id), info.defaultNormalizedValue) << i;
  }
}

// A page's document command reaches the plug-in's own command callback, which refuses it with its
// text while the Sound document is switched off in this build.
TEST_F(HostTest, APagesDocumentCommandIsAnsweredByThePlugInsCallback) {
  auto inst = instance();
  ASSERT_TRUE(inst);
  const std::uint16_t port = editor_port(module_->handle());
  const auto token = editor_token(port);
  if (!token) GTEST_SKIP() << "no editor socket or discovery file in this environment";
  EXPECT_EQ(run_edit_client(port, *token, "--doc-command", "sound.set"),
            "invalid params: sound.set: the Vesk58's document is switched off in this build (the `sound` feature, "
            "docs/vesk58/features.json)\n");
}

TEST_F(HostTest, TerminateAndUnload) {
  {
    auto inst = instance();
    ASSERT_TRUE(inst->prepare(44100, 64));
  }
  module_.reset();  // ModuleExit and dlclose; the module stays mapped for threads that outlive it
  const std::string so = built_bundle_path() + "/Contents/x86_64-linux/Vesk58.so";
  void* still = ::dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "the library was unmapped by its dlclose";
  if (still != nullptr) ::dlclose(still);
  std::string error;
  module_ = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module_) << error;
  auto inst = instance();
  ASSERT_TRUE(inst->prepare(44100, 64));
}

// A host whose own crypto configuration activates providers the module's copy of the crypto code
// cannot load (a FIPS-only system's: fips and base) loads the module and plays it.
TEST(HostDeathTest, TheHostsCryptoConfiguration_LeavesTheModuleWorking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string config = test::write_foreign_crypto_config();
  EXPECT_EXIT(
      {
        ::setenv("OPENSSL_CONF", config.c_str(), 1);
        auto module = LoadedModule::load(built_bundle_path());
        if (!module) test::exit_removing(config, 2);
        auto inst = Instance::create(*module);
        if (!inst || !inst->prepare(48000, 256)) test::exit_removing(config, 3);
        test::exit_removing(config, 0);
      },
      ::testing::ExitedWithCode(0), "");
  std::remove(config.c_str());
}

}  // namespace
}  // namespace vesk::testhost
