// Cost of the drum kits, the sampler and the modular patch voice through render_block at 48 kHz, in
// 512-frame blocks, as a ratio to real time ("rt_cost": seconds of work per second of audio):
//   BM_KitThirtyTwoParts: a kit kept at its cap of 32 sounding parts (a new strike every block), for
//                         the Tobrin (0), the Gaskel (1), the Merrant (2) and the Ostrel (3).
//   BM_SamplerTwelveHits: the sampler with all twelve sounds ringing, restruck every 0.3 s.
//   BM_ModularVoices:     a general patch (keyboard, oscillator, filter, envelope, VCA, output) at
//                         1 and 8 played voices beside the free-running one.
//   BM_Kr20Voices:        a KR-20 patch (keyboard, modulation, two VCOs, noise, mixer, filters, two
//                         envelopes, VCA, output) at 1 and 8 played voices.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"

namespace {

using namespace vesk::engine;

// One block is 512 / 48000 s, about 10.67 ms of audio. These two constants size the buffers and
// also set the scale of rt_cost, so changing either one moves the budget that the reported ratios
// are measured against.
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;

// A single component and no nets. build passes this same netlist each time, so the block names in
// the manual are what tell the four kits apart, and the patch text is what tells the modular
// benchmarks apart.
constexpr const char* kNetlist = R"({"format":"quarnetix-netlist/1","design":"b","components":[
    {"id":"P","name":"PATCH","kind":"primitive","stereotypes":["Block"]}],"nets":[]})";

// Builds a small manual in JSON from block names, numbering the ids b0, b1 and so on. The comma
// goes in only once out holds something, so two names give two objects with one comma and an empty
// list gives "blocks":[], which the patch benchmarks use. Names are pasted in unescaped, so they
// must not contain quotes or backslashes.
std::string manual_of(std::initializer_list<const char*> blocks) {
  std::string out;
  int n = 0;
  for (const char* b : blocks)
    out += (out.empty() ? "" : ",") + std::string(R"({"id":"b)") + std::to_string(n++) + R"(","name":")" + b + "\"}";
  return R"({"values":[{"name":"keyboard","value":"polyphonic","pages":[1],"status":"stated"}],"blocks":[)" + out + "]}";
}

// Turns a failed build into an exception, so a bad document ends the run with its message instead
// of timing nothing. The rate is set here, before a caller can strike a note.
Engine build(const std::string& manual, const char* modules = "null") {
  auto e = engine_from_documents(kNetlist, manual, modules);
  if (!e) throw std::runtime_error(e.error());
  set_sample_rate(*e, kRate);
  // *e is an lvalue inside the result object, so without the move the Engine would be copied, or
  // would fail to compile if it cannot be.
  return std::move(*e);
}

// Call this after the timing loop. The counter holds the audio seconds of one block; the flags
// multiply it by the iterations, divide by the measured time and invert. For example, 1000 blocks
// in 0.5 s are 10.67 s of audio, a rate of 21.3, reported as about 0.047.
void rt_cost(benchmark::State& state) {
  state.counters["rt_cost"] = benchmark::Counter(static_cast<double>(kBlock) / kRate,
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KitThirtyTwoParts(benchmark::State& state) {
  // Static, because the benchmark library enters this function several times while it settles the
  // iteration count. The order must match the Arg values registered below: the index is not
  // checked, so a new Arg needs a new manual here.
  static const std::vector<std::string> manuals = {
      manual_of({"ANALOG VOICE GENERATOR", "DIGITAL VOICE GENERATOR"}), manual_of({"SOUND MEMORY", "LEVEL DAC", "DEMUX 8"}),
      manual_of({"VOICE CARDS", "KEYPAD DISPLAY"}), manual_of({"COMMON TRIGGER", "VOICE TRIGGER GATES"})};
  static constexpr double kNotes[] = {36, 38, 42, 46, 49, 51, 37, 39, 41, 45, 48, 56, 63, 64, 75};
  Engine e = build(manuals[static_cast<std::size_t>(state.range(0))]);
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t n = 0;
  // Forty strikes exceed the cap of 32, so the first timed block already runs with a full kit. n
  // carries on into the timed loop: after 40 strikes over 15 notes it continues at index 10, note
  // 48.
  for (int k = 0; k < 40; ++k) note_on(e, false, kNotes[n++ % std::size(kNotes)], kRate);
  for (auto _ : state) {
    // The strike sits inside the timed loop, so its cost is part of the figure. It also replaces
    // parts that die away, which would otherwise make later blocks cheaper.
    note_on(e, false, kNotes[n++ % std::size(kNotes)], kRate);
    render_block(e, left, right);
    benchmark::DoNotOptimize(left.data());
  }
  rt_cost(state);
}
BENCHMARK(BM_KitThirtyTwoParts)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_SamplerTwelveHits(benchmark::State& state) {
  // This benchmark does not use build, because it needs its own netlist: the sampler is picked
  // from these components, with an empty manual and no modules.
  auto built = engine_from_documents(
      R"({"format":"quarnetix-netlist/1","design":"h","components":[
          {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
          {"id":"HESTEL","name":"HESTEL","kind":"primitive","stereotypes":["Block","Oscillator"]}],"nets":[]})",
      "{}", "null");
  if (!built) throw std::runtime_error(built.error());
  Engine e = std::move(*built);
  // If the netlist were ever matched to another model, the benchmark would still run and report a
  // plausible number for the wrong instrument, so it stops here instead.
  if (e.model->name != "hestel") throw std::runtime_error("not the sampler");
  set_sample_rate(e, kRate);
  static constexpr double kNotes[] = {36, 38, 41, 48, 37, 39, 56, 42, 46, 64, 63, 70};
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t block = 0;
  for (auto _ : state) {
    // 28 blocks of 512 frames are 14336 frames, or 0.299 s. The count starts at 0, so all twelve
    // notes are struck before the first render, and the cost of striking them is spread over the
    // 28 blocks that follow.
    if (block++ % 28 == 0)
      for (double n : kNotes) note_on(e, false, n, kRate);
    render_block(e, left, right);
    benchmark::DoNotOptimize(left.data());
  }
  rt_cost(state);
}
BENCHMARK(BM_SamplerTwelveHits);

// The cords run the sound from oscillator to filter to VCA to the left output, while env1 drives
// both the filter's cv1 and the VCA's cv. The cord ends carry the prefix "p:", the same text as
// keyId, so the two have to be changed together.
constexpr const char* kGeneralPatch = R"({"study":"b","keyId":"p","kind":"modular","modules":[
    {"id":"kb","type":"keyboard","controls":[{"key":"kb.glide","param":"glide","min":0,"max":1,"default":0.01,"unit":"s"}]},
    {"id":"osc1","type":"oscillator","controls":[{"key":"osc1.freq","param":"freq","min":20,"max":2000,"default":261.6256,"unit":"Hz"},
                                                 {"key":"osc1.wave","param":"wave","min":0,"max":4,"default":2}]},
    {"id":"env1","type":"envelope","controls":[{"key":"env1.att","param":"att","min":0,"max":2,"default":0.01},
                                               {"key":"env1.sus","param":"sus","min":0,"max":1,"default":0.7}]},
    {"id":"vcf","type":"filter","controls":[{"key":"vcf.cut","param":"cut","min":20,"max":20000,"default":1500,"unit":"Hz"},
                                            {"key":"vcf.env","param":"env","min":0,"max":1,"default":0.5}]},
    {"id":"vca","type":"vca","controls":[{"key":"vca.cv1","param":"cv1","min":0,"max":1,"default":1}]},
    {"id":"out","type":"output","controls":[{"key":"out.vol","param":"vol","min":-60,"max":6,"default":-12,"unit":"dB"}]}],
  "cords":[{"from":"p:kb.cv","to":"p:voct"},{"from":"p:osc.saw","to":"p:vcf.in1"},{"from":"p:kb.gate","to":"p:gate"},
           {"from":"p:env1.out","to":"p:vcf.cv1"},{"from":"p:env1.out","to":"p:vca.cv"},{"from":"p:vcf.out","to":"p:vca.in"},
           {"from":"p:vca.out","to":"p:out.l"}]})";

// Unlike the general patch, this one lists no cords, just modules and the controls that are given
// a range and a default.
constexpr const char* kKr20Patch = R"({"study":"b","keyId":"k","kind":"modular","modules":[
    {"id":"kbd","type":"kr20-keyboard","controls":[{"key":"kbd.porta","param":"porta","min":0,"max":2,"default":0.05}]},
    {"id":"mg","type":"kr20-mg","controls":[{"key":"mg.rate","param":"rate","min":0.1,"max":50,"default":5}]},
    {"id":"vco1","type":"kr20-vco","controls":[{"key":"vco1.freq","param":"freq","min":20,"max":2000,"default":262},
                                               {"key":"vco1.wave","param":"wave","min":0,"max":3,"default":2},
                                               {"key":"vco1.pwm","param":"pwm","min":0,"max":1,"default":0.3}]},
    {"id":"vco2","type":"kr20-vco","controls":[{"key":"vco2.pitch","param":"pitch","min":-12,"max":12,"default":7},
                                               {"key":"vco2.wave","param":"wave","min":0,"max":3,"default":1}]},
    {"id":"noise","type":"kr20-noise"},
    {"id":"mix","type":"kr20-mixer","controls":[{"key":"mix.vco1","param":"vco1","min":0,"max":1,"default":0.7},
                                                {"key":"mix.vco2","param":"vco2","min":0,"max":1,"default":0.5}]},
    {"id":"vcf","type":"kr20-filters","controls":[{"key":"vcf.lpcut","param":"lpcut","min":50,"max":15000,"default":2000},
                                                  {"key":"vcf.hpcut","param":"hpcut","min":20,"max":5000,"default":40},
                                                  {"key":"vcf.lppeak","param":"lppeak","min":0,"max":1,"default":0.6},
                                                  {"key":"vcf.egint","param":"egint","min":0,"max":1,"default":0.4}]},
    {"id":"eg1","type":"kr20-eg1","controls":[{"key":"eg1.attack","param":"attack","min":0,"max":2,"default":0.01},
                                              {"key":"eg1.release","param":"release","min":0,"max":2,"default":0.3}]},
    {"id":"eg2","type":"kr20-eg2","controls":[{"key":"eg2.attack","param":"attack","min":0,"max":2,"default":0.005},
                                              {"key":"eg2.sustain","param":"sustain","min":0,"max":1,"default":0.7}]},
    {"id":"sh","type":"kr20-sh"},
    {"id":"vca","type":"kr20-vca","controls":[{"key":"vca.egmod","param":"egmod","min":0,"max":1,"default":1}]},
    {"id":"out","type":"kr20-output","controls":[{"key":"out.vol","param":"vol","min":-60,"max":6,"default":-12}]}]})";

// Shared body of the two patch benchmarks, so their figures differ by the patch alone. No note off
// is sent, which leaves the played notes held for the whole run.
void voices(benchmark::State& state, const char* patch) {
  Engine e = build(manual_of({}), patch);
  std::vector<float> left(kBlock), right(kBlock);
  // Notes are five semitones apart from 48, so eight voices reach 48 + 5 * 7 = 83 and no pitch
  // repeats.
  for (std::int64_t k = 0; k < state.range(0); ++k) note_on(e, false, 48.0 + 5.0 * static_cast<double>(k), kRate);
  // Reports the engine's own count after the strikes rather than the number asked for, so a patch
  // that plays fewer voices shows up beside its cost.
  state.counters["voices"] = static_cast<double>(voices_active(e));
  for (auto _ : state) {
    render_block(e, left, right);
    benchmark::DoNotOptimize(left.data());
  }
  rt_cost(state);
}

void BM_ModularVoices(benchmark::State& state) { voices(state, kGeneralPatch); }
// With both counts measured, the difference between the two costs divided by seven estimates what
// one more voice adds, apart from the fixed cost of the block.
BENCHMARK(BM_ModularVoices)->Arg(1)->Arg(8);

void BM_Kr20Voices(benchmark::State& state) { voices(state, kKr20Patch); }
BENCHMARK(BM_Kr20Voices)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
