#include "engine/voices/vesk58/helvix_part.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/invariant.h"
#include "base/run_length.h"
#include "base/uncleared_room.h"
#include "base/wide_kernels.h"
#include "engine/voices/vesk58/param_names.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/mod/drawn_curves.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr std::size_t kBus = 64;
// The direct signal of a sub-block no source reached: one block of zeros for every voice, instead of
// each voice's direct buses cleared every sub-block.
alignas(32) constexpr float kSilentBus[kBus] = {};
// Banks in flight per voice and part: a few Sound or material changes between two renders.
constexpr std::uint64_t kBankRing = 8;

const PartMaterialsRef& no_materials() {
  static const PartMaterialsRef empty = std::make_shared<const PartMaterials>();
  return empty;
}

const CurveSetRef& no_curves() {
  static const CurveSetRef empty = std::make_shared<const CurveSet>();
  return empty;
}

// The material an engine of a kind is built with: the slot material for the table and recording
// engines, the harmonic B material for the harmonic engine, none for the others.
const helvix::MaterialHandle& kind_material(const PartMaterials& materials, int slot, std::uint8_t kind) {
  static const helvix::MaterialHandle none;
  if (kind >= helvix::engine_kind::kWavetable && kind <= helvix::engine_kind::kSpectral)
    return materials.entries[static_cast<std::size_t>(slot)];
  if (kind == helvix::engine_kind::kHarmonic) return materials.entries[static_cast<std::size_t>(3 + slot)];
  return none;
}

// Whether an identity (present flag and hash) is the material's.
bool same_identity(bool present, const helvix::MaterialHash& id, const helvix::MaterialHandle& material) noexcept {
  if (!material) return !present;
  return present && id == material->hash;
}

void set_identity(bool& present, helvix::MaterialHash& id, const helvix::MaterialHandle& material) noexcept {
  present = material != nullptr;
  id = material ? material->hash : helvix::MaterialHash{};
}

helvix::NoteStart note_start(const PartNoteRecord& r) noexcept {
  helvix::NoteStart n;
  n.note = r.note;
  n.velocity = r.velocity;
  n.note_id = r.note_id;
  n.seed = r.seed;
  n.seed_a = r.zero;
  n.start_mode = r.onset;
  n.seed_b = r.part;
  return n;
}

bool note_started(const HelvixPart& hp) noexcept { return hp.note.part != 2; }

EngineBank* current_bank(const HelvixPart& hp) noexcept {
  const BankHold& h = hp.banks[hp.part];
  return h.current != nullptr ? h.current->object.get() : nullptr;
}

// The noise's recording brought up to the bank's: each render, and also before a bank is given back,
// so the noise never holds the last reference to a recording the control side is about to free.
void update_noise(HelvixPart& hp, const EngineBank& bank) noexcept {
  const helvix::MaterialHandle& wanted = bank.materials->entries[6];
  if (same_identity(hp.noise_id_present, hp.noise_id, wanted)) return;
  set_identity(hp.noise_id_present, hp.noise_id, wanted);
  // Copies a shared handle the bank keeps alive; releases the old one, which its own bank still holds.
  hp.noise = helvix::noise_generator_new(wanted, hp.rate);
  if (note_started(hp)) helvix::engine_voice_seed(hp.noise, note_start(hp.note));
}

// Takes a newly published bank: a sounding engine whose material and curves did not change moves
// into the new bank, so it keeps playing; any other engine in use switches to the new bank's.
[[gnu::noinline]] void take_bank(HelvixPart& hp, BankHold& h) noexcept {
  helvix::HandoffBox<EngineBank>* box = h.shared->exchange_pending();
  if (box == nullptr) return;
  EngineBank& fresh = *box->object;
  EngineBank* old = h.current != nullptr ? h.current->object.get() : nullptr;
  const bool curves_same = old != nullptr && old->curves == fresh.curves;
  for (int s = 0; s < 3; ++s) {
    const std::uint8_t k = hp.engine_kinds[s];
    if (k >= kBankKinds || hp.engines[s] == nullptr) continue;
    auto& incoming = fresh.slots[static_cast<std::size_t>(s)][k];
    const helvix::MaterialHandle& m = kind_material(*fresh.materials, s, k);
    const bool from_old = old != nullptr && old->slots[static_cast<std::size_t>(s)][k].get() == hp.engines[s];
    if (from_old && curves_same && same_identity(hp.slot_id_present[s], hp.slot_id[s], m)) {
      std::swap(old->slots[static_cast<std::size_t>(s)][k], incoming);
      continue;
    }
    set_identity(hp.slot_id_present[s], hp.slot_id[s], m);
    hp.engines[s] = incoming.get();
    if (note_started(hp)) helvix::engine_slot_reset(*hp.engines[s], note_start(hp.note));
  }
  if (!curves_same) {
    hp.curves_in_force = fresh.curves.get();
    hp.curves_applied = false;
  }
  update_noise(hp, fresh);
  if (h.current != nullptr) h.shared->retire(h.current);
  h.current = box;
}

// take_bank when a bank was published. Mostly nothing is: a plain load, in line, spares the locked
// exchange and the call (whose saved registers cost more than the test).
[[gnu::always_inline]] inline void sync_bank(HelvixPart& hp) noexcept {
  BankHold& h = hp.banks[hp.part];
  if (h.shared && h.shared->has_pending()) take_bank(hp, h);
}

void clear_engines(HelvixPart& hp) noexcept {
  for (int s = 0; s < 3; ++s) {
    hp.engines[s] = nullptr;
    hp.engine_kinds[s] = helvix::engine_kind::kNone;
    hp.slot_id_present[s] = false;
    hp.slot_id[s] = {};
  }
  hp.chain = {};
}

[[gnu::noinline]] void set_part(HelvixPart& hp, std::uint8_t p) noexcept {
  hp.part = p;
  clear_engines(hp);
  hp.curves_applied = false;
  if (const EngineBank* bank = current_bank(hp)) {
    hp.curves_in_force = bank->curves.get();
    update_noise(hp, *bank);
  }
}

// set_part when the part changes; mostly it does not, which is told in line without a call.
[[gnu::always_inline]] inline void switch_part(HelvixPart& hp, int part) noexcept {
  const auto p = static_cast<std::uint8_t>(part == 1 ? 1 : 0);
  if (p != hp.part) set_part(hp, p);
}

// The front's wide build (eight lanes), where the processor has it. The bus sums below are inlined
// into either build, so the oversampled sub-block's 64 values run in eight lanes there without
// asking which kernels are in use per source (the same product and sum per value, so the same bits).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_PART_WIDE 1
#else
#define VESK_PART_WIDE 0
#endif

// Adds gain x onto a bus, or puts +0 plus gain x in its place (never the same memory, which the
// restricted pointers tell the compiler: it runs the usual fixed lengths in vectors without checks for
// an overlap, with which it made one scalar step per value).
[[gnu::always_inline]] inline void add_into(float* __restrict bus, const float* __restrict x, std::size_t n,
                                             float gain = 1.0f) noexcept {
  with_run_length<16, 64>(n, [&](auto len) __attribute__((always_inline)) {
    for (std::size_t i = 0; i < len; ++i) bus[i] = bus[i] + gain * x[i];
  });
}

// Zeroes a bus's k values, the usual lengths as fixed-size stores (a variable length, or a fill of
// the oversampled length, costs a string store's start-up).
void zero_bus(float* bus, std::size_t k) noexcept {
  with_run_length<16, 64>(k, [&](auto len) __attribute__((always_inline)) { helvix::clear_run(bus, len); });
}

// A bus's first source written over it: +0 plus each value, the bits of adding it onto a cleared bus
// (a -0 comes out +0 as it would there); the rest of the k values cleared.
[[gnu::always_inline]] inline void put_into(float* __restrict bus, const float* __restrict x, std::size_t n,
                                             std::size_t k, float gain = 1.0f) noexcept {
  with_run_length<16, 64>(n, [&](auto len) __attribute__((always_inline)) {
    for (std::size_t i = 0; i < len; ++i) bus[i] = 0.0f + gain * x[i];
  });
  if (n < k) std::fill(bus + n, bus + k, 0.0f);
}

// A bus's first source with up to two more added at unit gain (null when absent), in one pass: for
// each value +0 plus the first, then the others in turn, the bits of put_into and add_into one after
// the other (each value's sums in the same order), without storing and loading the bus between them.
[[gnu::always_inline]] inline void put_sum_into(float* __restrict bus, const float* __restrict x,
                                                 const float* __restrict a, const float* __restrict b,
                                                 std::size_t k) noexcept {
  if (a != nullptr && b != nullptr) {
    with_run_length<16, 64>(k, [&](auto len) __attribute__((always_inline)) {
      for (std::size_t i = 0; i < len; ++i) bus[i] = ((0.0f + x[i]) + a[i]) + b[i];
    });
  } else if (a != nullptr || b != nullptr) {
    const float* const one = a != nullptr ? a : b;
    with_run_length<16, 64>(k, [&](auto len) __attribute__((always_inline)) {
      for (std::size_t i = 0; i < len; ++i) bus[i] = (0.0f + x[i]) + one[i];
    });
  } else {
    put_into(bus, x, k, k);
  }
}

// Three sources at gains g onto a bus (kFirst: written over, +0 plus the first product), in one pass:
// each value's sums in the order add_into or put_into one after the other make them. The oversampled
// length asked for first, so that its sub-block takes one test.
template <bool kFirst>
[[gnu::always_inline]] inline void sum_three_into(float* __restrict bus, const float* __restrict x0,
                                                   const float* __restrict x1, const float* __restrict x2,
                                                   const float (&g)[3], std::size_t k) noexcept {
  const float g0 = g[0], g1 = g[1], g2 = g[2];
  with_run_length<64, 16>(k, [&](auto len) __attribute__((always_inline)) {
    for (std::size_t i = 0; i < len; ++i)
      bus[i] = (((kFirst ? 0.0f : bus[i]) + g0 * x0[i]) + g1 * x1[i]) + g2 * x2[i];
  });
}

// The buses a sub-block fills, each written over by its first source and added onto after.
struct PartBuses {
  float* bus[6];
  bool written[6] = {};
  std::size_t k = 0;
  [[gnu::always_inline]] void add(int b, const float* x, std::size_t n, float gain = 1.0f) noexcept {
    if (written[b]) {
      add_into(bus[b], x, n, gain);
    } else {
      put_into(bus[b], x, n, k, gain);
      written[b] = true;
    }
  }
  // A bus's first source where it is known to be the first (the own oscillators' onto filter 1), with
  // up to two sources added at unit gain in the same pass (put_sum_into; null when absent).
  [[gnu::always_inline]] void put_sum(int b, const float* x, const float* a, const float* c) noexcept {
    put_sum_into(bus[b], x, a, c, k);
    written[b] = true;
  }
  // Onto a bus known to be written (filter 1's after the own oscillators): no flag to test.
  [[gnu::always_inline]] void add_onto(int b, const float* x, std::size_t n, float gain = 1.0f) noexcept {
    add_into(bus[b], x, n, gain);
  }
  // Clears the filter buses no source reached (a direct bus no source reached is left as it is: the
  // region reads kSilentBus in its place).
  void finish() noexcept {
    for (int b = 0; b < 4; ++b)
      if (!written[b]) zero_bus(bus[b], k);
  }
};
enum : int { kF1L = 0, kF1R, kF2L, kF2R, kDirL, kDirR };

// Three slots through the filters at the sub-block's whole length (the usual case): all finished
// first (a finish reads no bus), then each filter bus summed in one pass in slot order
// (sum_three_into), filter 2's written over by the first.
[[gnu::always_inline]] inline void sum_slots(HelvixPart& hp, const HelvixPartSettings& settings,
                                             const int (&order)[3], helvix::SourceSlot* const (&sounding)[3],
                                             const helvix::CrossSources& heard, PartBuses& buses) noexcept {
  float ga[3], gb[3];
  for (int j = 0; j < 3; ++j) {
    const SlotSettings& slot = settings.slots[order[j]];
    helvix::engine_render_finish(*sounding[j], slot.params, heard, hp.slot_chunks[j], hp.slot_out[j]);
    const float b = std::clamp(slot.params.balance, -1.0f, 1.0f);
    ga[j] = (1.0f - b) * 0.5f;
    gb[j] = (1.0f + b) * 0.5f;
  }
  const helvix::SlotOutput* const o = hp.slot_out;
  const std::size_t k = buses.k;
  sum_three_into<false>(buses.bus[kF1L], o[0].left, o[1].left, o[2].left, ga, k);
  sum_three_into<false>(buses.bus[kF1R], o[0].right, o[1].right, o[2].right, ga, k);
  sum_three_into<true>(buses.bus[kF2L], o[0].left, o[1].left, o[2].left, gb, k);
  sum_three_into<true>(buses.bus[kF2R], o[0].right, o[1].right, o[2].right, gb, k);
  buses.written[kF2L] = buses.written[kF2R] = true;
}

// The 64 values of a drawn filter response: the Sound's point curve, every point of it, read as a
// transfer curve at x = i / 63, each held to 0..1.
void drawn_response(const std::vector<helvix::ShapePoint>& points, float (&values)[64]) noexcept {
  for (int i = 0; i < 64; ++i) {
    const float y = helvix::curve_eval(points.data(), points.size(), static_cast<float>(i) / 63.0f);
    values[i] = std::isnan(y) ? 0.0f : std::clamp(y, 0.0f, 1.0f);
  }
}

void apply_drawn_curves(HelvixPart& hp) noexcept {
  if (hp.curves_in_force != nullptr) {
    const char letter = hp.part == 1 ? 'b' : 'a';
    for (int n = 1; n <= 2; ++n) {
      const char key[] = {letter, '.', 'f', static_cast<char>('0' + n), '\0'};
      // The point curves alone: an amplitude array of the same name is no response.
      const auto& drawn = hp.curves_in_force->shapes.drawn;
      const auto it = drawn.find(std::string_view(key));
      if (it == drawn.end()) continue;
      float values[64];
      drawn_response(it->second, values);
      helvix::filter_stage_set_curve(*hp.region, n - 1, values);
    }
  }
  hp.curves_applied = true;
}

}  // namespace

namespace {

// The four oversampler pairs (factor 2 and factor 4 each) with their memories clear.
void start_oversamplers(HelvixPart& hp) noexcept {
  for (helvix::Halfband(*pair)[2] : {&hp.own_left, &hp.own_right, &hp.sub_os, &hp.noise_os}) {
    (*pair)[0] = helvix::halfband_new(2);
    (*pair)[1] = helvix::halfband_new(4);
  }
}

}  // namespace

HelvixPart::~HelvixPart() {
  for (BankHold& h : banks) delete h.current;
}

std::unique_ptr<HelvixPart> helvix_part_new(int part, float rate) {
  auto hp = std::make_unique<HelvixPart>();
  hp->rate = rate > 0.0f ? rate : 48000.0f;
  hp->part = static_cast<std::uint8_t>(part == 1 ? 1 : 0);
  hp->sub = helvix::analogue_osc_new(hp->rate);
  hp->noise = helvix::noise_generator_new(nullptr, hp->rate);
  start_oversamplers(*hp);
  hp->region = helvix::filter_region_new(4, hp->rate);
  for (BankHold& h : hp->banks) h.shared = std::make_shared<helvix::HandoffShared<EngineBank>>(kBankRing);
  return hp;
}

std::unique_ptr<EngineBank> engine_bank_build(int part, float rate, PartMaterialsRef materials, CurveSetRef curves) {
  auto bank = std::make_unique<EngineBank>();
  bank->materials = materials ? std::move(materials) : no_materials();
  bank->curves = curves ? std::move(curves) : no_curves();
  for (int s = 0; s < 3; ++s)
    for (std::uint8_t k = 0; k < kBankKinds; ++k) {
      helvix::EngineConfig config;
      config.grain_cap = k == helvix::engine_kind::kGranular ? 64 : 0;
      bank->slots[static_cast<std::size_t>(s)][k] =
          helvix::engine_slot_build(k, 1, config, kind_material(*bank->materials, s, k), bank->curves->curves,
                                    static_cast<std::uint8_t>(part), static_cast<std::uint8_t>(s), rate);
    }
  return bank;
}

namespace {
void publish_part(HelvixSection& section, int part) {
  for (auto& hp : section.voices)
    hp->banks[part].shared->publish(engine_bank_build(part, section.rate, section.materials[part], section.curves));
}
}  // namespace

std::unique_ptr<HelvixSection> helvix_section_new(float rate, std::size_t voices) {
  // The process-wide row tables the settings reader uses are built here, never on the audio thread.
  part_index_table(0);
  part_index_table(1);
  auto section = std::make_unique<HelvixSection>();
  section->rate = rate > 0.0f ? rate : 48000.0f;
  section->materials[0] = section->materials[1] = no_materials();
  section->curves = no_curves();
  section->voices.reserve(voices);
  for (std::size_t v = 0; v < voices; ++v) section->voices.push_back(helvix_part_new(0, section->rate));
  publish_part(*section, 0);
  publish_part(*section, 1);
  return section;
}

void helvix_section_set_sound(HelvixSection& section, CurveSetRef curves) {
  helvix_section_reclaim(section);
  if (!curves) curves = no_curves();
  if (curves == section.curves) return;  // the set installed already: nothing to rebuild
  section.curves = std::move(curves);
  publish_part(section, 0);
  publish_part(section, 1);
}

void helvix_section_set_materials(HelvixSection& section, int part, PartMaterialsRef materials) {
  helvix_section_reclaim(section);
  const int p = part == 1 ? 1 : 0;
  if (!materials) materials = no_materials();
  if (materials == section.materials[p]) return;
  section.materials[p] = std::move(materials);
  publish_part(section, p);
}

std::uint64_t helvix_section_reclaim(HelvixSection& section) noexcept {
  std::uint64_t freed = 0;
  for (auto& hp : section.voices)
    for (BankHold& h : hp->banks) freed += h.shared->reclaim();
  return freed;
}

void helvix_part_renew(HelvixPart& hp) noexcept {
  for (float* bus : {hp.f1_left, hp.f1_right, hp.f2_left, hp.f2_right, hp.direct_left, hp.direct_right, hp.up_scratch})
    std::fill(bus, bus + kBus, 0.0f);
  clear_engines(hp);
  for (int s = 0; s < 3; ++s) {
    hp.slot_out[s] = {};
    hp.slot_chunks[s] = {};
  }
  start_oversamplers(hp);
  helvix::filter_region_renew(*hp.region);
  // The noise keeps the recording of the bank in force, which update_noise would give a new one.
  helvix::noise_source_renew(hp.noise);
  helvix::analogue_osc_renew(hp.sub);
  hp.sub_started = false;
  hp.note = PartNoteRecord{};
  hp.f1_type = 6;
  hp.f2_type = 0;
  hp.curves_applied = false;
}

void helvix_part_restart(HelvixPart& hp, int part, float note, float velocity, std::uint32_t note_id,
                         std::uint8_t onset) noexcept {
  switch_part(hp, part);
  sync_bank(hp);
  PartNoteRecord r;
  r.note = note;
  r.velocity = velocity;
  r.note_id = note_id;
  r.seed = helvix::note_seed_word(note_id);
  r.onset = onset;
  r.part = hp.part;
  const helvix::NoteStart start = note_start(r);
  for (helvix::SourceSlot* slot : hp.engines)
    if (slot != nullptr) helvix::engine_slot_reset(*slot, start);
  // The Sub's running values start afresh; its phase only on its first note or a reset of the oscillators.
  const bool reset_phase = !hp.sub_started || onset == 1 || onset == 3;
  const double phase = hp.sub.osc.phase;
  hp.sub.osc = {};
  hp.sub.ring.clear();
  hp.sub.level = 0.0f;
  hp.sub.first_level = 1;
  if (!reset_phase) hp.sub.osc.phase = phase;
  hp.sub_started = true;
  helvix::engine_voice_seed(hp.noise, start);
  helvix::voice_filters_reset(*hp.region, onset);
  hp.note = r;
}

void helvix_part_release(HelvixPart& hp) noexcept {
  for (helvix::SourceSlot* slot : hp.engines)
    if (slot != nullptr) helvix::engine_release_all(*slot);
}

namespace {

// What a part's sub-block hands to its filter region: the region's values and the FM source.
struct PartFilterJob {
  helvix::LayerFilterValues stage;
  float fm[16];
  std::size_t fm_count = 0;
  std::size_t frames = 0, k = 0;
  const float* direct[2] = {};  ///< the direct buses a source reached, kSilentBus in place of the others
};

// Everything of a sub-block before the filter region: engines, filter types, buses, sources. Built
// for the portable instructions and for the wide kernels' (kWide: the buses' sums of the usual chunk in
// eight lanes instead of four, the slots' base-rate parts in their wide build): the same operations
// either way.
template <bool kWide>
[[gnu::always_inline]] inline void front_work(HelvixPart& hp, const HelvixPartSettings& settings,
                                              std::span<const float> in_left, std::span<const float> in_right,
                                              const VoiceFilterControl& control, std::span<float> out_left,
                                              double pitch, std::span<float> out_right, PartFilterJob& job) noexcept {
  const std::size_t frames = std::min(in_left.size(), out_left.size());
  const std::uint32_t factor = settings.factor == 4 ? 4 : settings.factor == 2 ? 2 : 1;
  const std::size_t k = frames * factor;
  if (in_right.size() < frames || out_right.size() < frames || k > kBus)
    broken_invariant("the part render's buffers hold the chunk at its oversampling");
  switch_part(hp, settings.part);
  sync_bank(hp);

  // Slot engines: pick the bank's engine when the kind changed. An engine in use came from the bank
  // in force, with its material's identity taken then (here, or in sync_bank when a bank arrives), and
  // a bank's materials never change: the same kind keeps its engine without the bank being read (its
  // chain of pointers is a cache miss after another one per voice and sub-block).
  for (int s = 0; s < 3; ++s) {
    const SlotSettings& slot = settings.slots[s];
    if (slot.kind < kBankKinds && hp.engines[s] != nullptr && hp.engine_kinds[s] == slot.kind)
      continue;
    EngineBank* bank = current_bank(hp);
    if (slot.kind >= kBankKinds || bank == nullptr) {
      if (hp.engines[s] != nullptr || hp.slot_id_present[s]) {
        hp.slot_id_present[s] = false;
        hp.slot_id[s] = {};
        hp.engines[s] = nullptr;
        hp.engine_kinds[s] = helvix::engine_kind::kNone;
      }
      continue;
    }
    const helvix::MaterialHandle& m = kind_material(*bank->materials, s, slot.kind);
    set_identity(hp.slot_id_present[s], hp.slot_id[s], m);
    hp.engines[s] = bank->slots[static_cast<std::size_t>(s)][slot.kind].get();
    hp.engine_kinds[s] = slot.kind;
    // The bank's engine may have played before, for this voice or the slot's last one: it starts as built.
    helvix::engine_slot_renew(*hp.engines[s]);
    if (note_started(hp)) helvix::engine_slot_reset(*hp.engines[s], note_start(hp.note));
  }

  // Filter types.
  const std::uint8_t f2 = settings.filter.type2;
  if (helvix::voice_filters_ensure(*hp.region, static_cast<std::uint32_t>(control.type) |
                                                   (static_cast<std::uint32_t>(f2) << 8)))
    hp.curves_applied = false;
  if (control.type != hp.f1_type || f2 != hp.f2_type) {
    hp.f1_type = control.type;
    hp.f2_type = f2;
    hp.curves_applied = false;
  }
  // Drawn responses, once per filter types and curves.
  if (!hp.curves_applied) apply_drawn_curves(hp);

  // The buses: each written over by its first source (see PartBuses), the rest cleared at the end.
  PartBuses buses{{hp.f1_left, hp.f1_right, hp.f2_left, hp.f2_right, hp.direct_left, hp.direct_right}};
  buses.k = k;

  // The own oscillators into filter 1: at the base rate here, at a higher rate once the Sub and the
  // noise have rendered (every source is brought up in one loop), with those of them routed there in
  // the same pass. Either way added in this order. (At the base rate that pass would keep the inputs'
  // pointers across the renders' calls, which cost more than it spared.)
  if (factor < 2) {
    buses.put_sum(kF1L, in_left.data(), nullptr, nullptr);
    buses.put_sum(kF1R, in_right.data(), nullptr, nullptr);
  }

  // The noise's material is the bank's in force: sync_bank and switch_part update it when that changes.

  const float part_pitch = static_cast<float>(pitch - 69.0);
  // The Sub and the noise: rendered at the base rate straight into their chain entries (0 and 1),
  // brought to the oversampled rate from there and added onto filter 1 or the direct buses, the Sub first.
  float own_right_up[kBus], sub_up[kBus], noise_up[kBus];
  const bool sub_on = settings.sub.on, noise_on = settings.noise.on;
  const float* sub_base = hp.chain.values[0];
  const float* noise_base = hp.chain.values[1];
  // Held pitches for the Sub and each slot in turn: made once, only its ends set for each (a new one
  // clears its per-sample values every time).
  helvix::PitchTrack track;
  if (sub_on) {
    track.start = track.end = part_pitch;
    helvix::analogue_osc_render(hp.sub, settings.sub, track, helvix::chain_slot_place(hp.chain, 0, 0, frames),
                                frames);
  } else {
    helvix::chain_slot_clear(hp.chain, 0, 0);
  }
  if (noise_on) {
    helvix::noise_render(hp.noise, settings.noise, nullptr, 0, helvix::chain_slot_place(hp.chain, 1, 0, frames),
                         frames);
  } else {
    helvix::chain_slot_clear(hp.chain, 1, 0);
  }
  const std::span<const float> sub_in(sub_base, frames), noise_in(noise_base, frames);
  if (factor >= 2) {
    // The own channels, the Sub and the noise side by side (the bits of one channel at a time).
    const int os = factor == 4 ? 1 : 0;
    helvix::Halfband* states[4] = {&hp.own_left[os], &hp.own_right[os]};
    std::span<const float> ins[4] = {in_left.first(frames), in_right.first(frames)};
    std::span<float> outs[4] = {std::span<float>(hp.up_scratch, k), std::span<float>(own_right_up, k)};
    int channels = 2;
    if (sub_on) {
      states[channels] = &hp.sub_os[os];
      ins[channels] = sub_in;
      outs[channels++] = std::span<float>(sub_up, k);
    }
    if (noise_on) {
      states[channels] = &hp.noise_os[os];
      ins[channels] = noise_in;
      outs[channels++] = std::span<float>(noise_up, k);
    }
    helvix::halfband_upsample_many(states, ins, outs, channels);
  }
  // At the base rate the Sub and the noise are added as they rendered (upsampling by 1 is a copy).
  const float* const sub_at = factor >= 2 ? sub_up : sub_in.data();
  const float* const noise_at = factor >= 2 ? noise_up : noise_in.data();
  // A mono source into both sides of the direct buses or of filter 1's.
  const auto add_source = [&] [[gnu::always_inline]](bool route, const float* at) noexcept {
    if (route) {
      buses.add(kDirL, at, k);
      buses.add(kDirR, at, k);
    } else {
      buses.add_onto(kF1L, at, k);
      buses.add_onto(kF1R, at, k);
    }
  };
  if (factor >= 2) {
    // The own oscillators written with the Sub and the noise routed to filter 1 in one pass.
    const float* const sub_f1 = sub_on && !settings.sub.route ? sub_at : nullptr;
    const float* const noise_f1 = noise_on && !settings.noise.route ? noise_at : nullptr;
    buses.put_sum(kF1L, hp.up_scratch, sub_f1, noise_f1);
    buses.put_sum(kF1R, own_right_up, sub_f1, noise_f1);
    if (sub_on && settings.sub.route) add_source(true, sub_at);
    if (noise_on && settings.noise.route) add_source(true, noise_at);
  } else {
    if (sub_on) add_source(settings.sub.route, sub_at);
    if (noise_on) add_source(settings.noise.route, noise_at);
  }
  // Slots, each hearing the Sub, the noise and the slots before it: their base-rate parts in turn
  // (a slot's chain values are ready before the next one renders), then one upsampling of them all
  // (independent chains side by side), then each one's shapes, level and pan, added in slot order.
  helvix::SourceSlot* sounding[3];
  helvix::SlotChunk* chunks = hp.slot_chunks;
  helvix::SlotOutput* outs[3];
  // What the slots hear, grown slot by slot from the Sub's and the noise's views: each sounding slot's
  // values join once it has rendered (a slot not sounding has no engine and gives no view), so a slot
  // rendering hears the ones before it alone, and its shapes below, which run once every slot has
  // rendered, leave out itself and the later ones by its index (no copy of the views per slot).
  helvix::CrossSources heard = helvix::chain_cross_sources(hp.chain, 0);
  int order[3];
  int m = 0;
  for (int s = 0; s < 3; ++s) {
    const SlotSettings& slot = settings.slots[s];
    if (slot.kind == helvix::engine_kind::kNone || hp.engines[s] == nullptr) continue;
    track.start = track.end = part_pitch + slot.pitch;
    if constexpr (kWide) {
      helvix::engine_render_base_wide(*hp.engines[s], slot.params, track, heard, frames, chunks[m]);
    } else {
      helvix::engine_render_base(*hp.engines[s], slot.params, track, heard, frames, chunks[m]);
    }
    std::size_t count = 0;
    const float* chain = helvix::engine_chain_values(*hp.engines[s], count);
    // Heard where the engine keeps its values (untouched until its next chunk): no copy of them.
    const std::size_t stored = std::min<std::size_t>(count, 16);
    if (stored > 0) heard.views[2 + s] = helvix::CrossSource{chain, stored};
    sounding[m] = hp.engines[s];
    outs[m] = &hp.slot_out[m];
    order[m++] = s;
  }
  if (m > 0) helvix::engine_upsample_many(sounding, chunks, outs, m);
  // Three slots through the filters at the whole length: sum_slots.
  const auto through = [&] [[gnu::always_inline]](int j) noexcept {
    return !settings.slots[order[j]].params.route && hp.slot_out[j].length >= k;
  };
  if (m == 3 && through(0) && through(1) && through(2)) {
    sum_slots(hp, settings, order, sounding, heard, buses);
  } else {
    for (int j = 0; j < m; ++j) {
      const int s = order[j];
      const SlotSettings& slot = settings.slots[s];
      helvix::SlotOutput& out = hp.slot_out[j];
      helvix::engine_render_finish(*sounding[j], slot.params, heard, chunks[j], out);
      const std::size_t n = std::min<std::size_t>(k, out.length);
      if (slot.params.route) {
        buses.add(kDirL, out.left, n);
        buses.add(kDirR, out.right, n);
      } else {
        const float b = std::clamp(slot.params.balance, -1.0f, 1.0f);
        buses.add_onto(kF1L, out.left, n, (1.0f - b) * 0.5f);
        buses.add_onto(kF1R, out.right, n, (1.0f - b) * 0.5f);
        buses.add(kF2L, out.left, n, (1.0f + b) * 0.5f);
        buses.add(kF2R, out.right, n, (1.0f + b) * 0.5f);
      }
    }
  }
  buses.finish();

  // Filter FM from slot 1.
  job.fm_count = 0;
  if ((control.fm != 0.0f || settings.filter.fm2 != 0.0f) && hp.engines[0] != nullptr) {
    std::size_t count = 0;
    const float* chain = helvix::engine_chain_values(*hp.engines[0], count);
    const std::size_t c = std::min<std::size_t>(count, 16);
    // The usual full chunk as a fixed-size copy (a variable length costs a library call).
    if (c == 16) {
      std::copy_n(chain, 16, job.fm);
    } else {
      std::copy(chain, chain + c, job.fm);
    }
    job.fm_count = c;
  }
  job.frames = frames;
  job.k = k;
  job.direct[0] = buses.written[kDirL] ? hp.direct_left : kSilentBus;
  job.direct[1] = buses.written[kDirR] ? hp.direct_right : kSilentBus;

  // The region with the voice's filter-1 control over the part's settings.
  // The part's own filter is always in its path, in stereo with each channel kept on its side.
  helvix::LayerFilterValues& stage = job.stage;
  stage = settings.filter;
  stage.on1 = 1;
  stage.level1 = 1.0f;
  stage.pan1 = 0.0f;
  stage.type1 = control.type;
  stage.stereo = 1;
  stage.pan_balance = 1;
  stage.settings1.cutoff = control.cutoff;
  stage.settings1.resonance = control.res;
  stage.settings1.drive = control.drive;
  stage.settings1.variant = control.slope;
  stage.fm1 = control.fm;
  stage.cut_offset_left = control.l_cut;
  stage.cut_offset_right = control.r_cut;
  stage.res_offset_left = control.l_res;
  stage.res_offset_right = control.r_res;
  stage.oversampling = factor;
  // Both filters' solver fields are those of settings.quality already: the settings reader read the
  // filter section at that quality.
}

[[gnu::noinline]] void front_portable(HelvixPart& hp, const HelvixPartSettings& settings,
                                      std::span<const float> in_left, std::span<const float> in_right,
                                      const VoiceFilterControl& control, std::span<float> out_left, double pitch,
                                      std::span<float> out_right, PartFilterJob& job) noexcept {
  front_work<false>(hp, settings, in_left, in_right, control, out_left, pitch, out_right, job);
}
#if VESK_PART_WIDE
[[gnu::target("avx2")]] void front_wide(HelvixPart& hp, const HelvixPartSettings& settings,
                                        std::span<const float> in_left, std::span<const float> in_right,
                                        const VoiceFilterControl& control, std::span<float> out_left, double pitch,
                                        std::span<float> out_right, PartFilterJob& job) noexcept {
  front_work<true>(hp, settings, in_left, in_right, control, out_left, pitch, out_right, job);
}
#endif

void part_front(HelvixPart& hp, const HelvixPartSettings& settings, std::span<const float> in_left,
                std::span<const float> in_right, const VoiceFilterControl& control, std::span<float> out_left,
                double pitch, std::span<float> out_right, PartFilterJob& job) noexcept {
#if VESK_PART_WIDE
  if (wide_kernels_in_use()) return front_wide(hp, settings, in_left, in_right, control, out_left, pitch, out_right, job);
#endif
  front_portable(hp, settings, in_left, in_right, control, out_left, pitch, out_right, job);
}

helvix::RegionJob region_job(HelvixPart& hp, const PartFilterJob& job, std::span<float> out_left,
                             std::span<float> out_right) noexcept {
  const std::size_t k = job.k, frames = job.frames;
  // A null FM span when there is no source, as an empty one.
  const std::span<const float> fm = job.fm_count > 0 ? std::span<const float>(job.fm, job.fm_count)
                                                     : std::span<const float>();
  return {hp.region.get(),
          &job.stage,
          {{hp.f1_left, k}, {hp.f1_right, k}},
          {{hp.f2_left, k}, {hp.f2_right, k}},
          {{job.direct[0], k}, {job.direct[1], k}},
          fm,
          out_left.first(frames),
          out_right.first(frames),
          frames};
}

}  // namespace

void helvix_part_render(HelvixPart& hp, const HelvixPartSettings& settings, std::span<const float> in_left,
                        std::span<const float> in_right, const VoiceFilterControl& control,
                        std::span<float> out_left, double pitch, std::span<float> out_right) noexcept {
  PartFilterJob job;
  part_front(hp, settings, in_left, in_right, control, out_left, pitch, out_right, job);
  const helvix::RegionJob r = region_job(hp, job, out_left, out_right);
  helvix::filter_region_process(*r.region, *r.values, r.in1, r.in2, r.direct, r.fm_source, r.out_left, r.out_right,
                                r.frames);
}

void helvix_part_render_group(std::span<const PartChunk> chunks) noexcept {
  const std::size_t count = std::min<std::size_t>(chunks.size(), helvix::kRegionGroup);
  // In storage not cleared first: the defaults of eight jobs and regions were stores per field and a
  // string store, and each one used is written whole (the front writes every field of its job that
  // the region reads, region_job every field of a region).
  UnclearedRoom<PartFilterJob, helvix::kRegionGroup> job_room;
  UnclearedRoom<helvix::RegionJob, helvix::kRegionGroup> region_room;
  PartFilterJob* const jobs = job_room.data();
  helvix::RegionJob* const regions = region_room.data();
  for (std::size_t g = 0; g < count; ++g) {
    const PartChunk& c = chunks[g];
    part_front(*c.part, *c.settings, c.in_left, c.in_right, *c.control, c.out_left, c.pitch, c.out_right, jobs[g]);
    regions[g] = region_job(*c.part, jobs[g], c.out_left, c.out_right);
  }
  helvix::filter_region_process_group(std::span<const helvix::RegionJob>(regions, count));
}

HelvixPartSettings read_helvix_part_settings(float rate, std::span<const float> base,
                                             std::span<const float> modulated, int part,
                                             const float* slot_pitches) noexcept {
  const PartIndexTable& table = part_index_table(part);
  HelvixPartSettings out;
  out.values = helvix::BlockValues{base, modulated};
  out.part = static_cast<std::uint8_t>(part == 1 ? 1 : 0);
  out.quality = 1;
  if (table.quality_row >= 0 && static_cast<std::size_t>(table.quality_row) < base.size()) {
    const float q = std::round(base[static_cast<std::size_t>(table.quality_row)]);
    out.quality = q == 2.0f ? 2 : q == 0.0f ? 0 : 1;
  }
  out.factor = helvix_oversampling(out.quality, rate);
  for (int s = 0; s < 3; ++s) {
    const SlotSettings read = read_slot_settings(s, table, out.values, slot_pitches);
    SlotSettings& slot = out.slots[s];
    slot.kind = read.kind;
    if (read.kind == helvix::engine_kind::kNone) continue;
    slot.params = read.params;
    slot.params.factor_code = out.factor;  // the engines run at the part's rate
    slot.pitch = read.pitch;
  }
  out.filter = helvix::filter_params_read(table.filters, out.values, out.factor, out.quality, rate);
  out.sub = helvix::sub_params_read(table.engines->sub, out.values);
  out.noise = helvix::noise_params_read(table.engines->noise, out.values);
  return out;
}

std::uint32_t helvix_oversampling(std::uint8_t quality, double rate) noexcept {
  if (quality == 0 || !(rate > 0.0)) return 1;
  const double target = quality == 2 ? 176400.0 : 88200.0;
  std::uint32_t f = rate >= target ? 1 : (2.0 * rate < target ? 4 : 2);
  while (f > 1 && rate * f > 384000.0) f /= 2;
  return std::clamp<std::uint32_t>(f, 1, 4);
}

}  // namespace vesk::engine::vesk58
