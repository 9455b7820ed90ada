/*
 * Checks how rows of float values and material assignments turn into the settings of a Helvix
 * part's sound slots. The pitch tests take the default rows, overwrite a few by name and compare
 * with hand-worked semitones. Material tests go from a target name through the assignments to a
 * registered or cached material. The value map test goes one step further back, from panel
 * controls to those same rows.
 */
#include "engine/voices/vesk58/source_slots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/voices/vesk58/helvix_part.h"
#include "engine/voices/vesk58/helvix_values.h"
#include "full_fixture.h"
#include "helvix/material/material_cache.h"
#include "helvix/params/param_table.h"
#include "vesk58_fixture.h"

namespace vesk::engine::vesk58 {
namespace {

using test::helvix_row;

std::vector<float> defaults() { return test::helvix_defaults(); }
// The id comes back as the first element of the material's hash, which is how the checks below
// tell materials apart.
helvix::MaterialHandle material(std::uint8_t id) { return test::sine_material(id); }

TEST(SourceSlots, PitchIsOctavesSemitonesAndCents) {
  // Octaves and semitones round to whole steps before the cents are added: 12 + 2 + 0.5 = 14.5, an
  // octave of 0.6 counts as 1 and gives 12, and -0.5 semitones rounds away from zero, so -12 - 1 =
  // -13.
  const struct {
    float oct, semi, fine, pitch;
  } cases[] = {{1, 2, 50, 14.5f}, {0.6f, 0, 0, 12.0f}, {-1, -0.5f, 0, -13.0f}, {0, 0, -100, -1.0f}};
  auto v = defaults();
  v[helvix_row("a.s1.engine")] = 1;  // Analogue
  for (const auto& c : cases) {
    v[helvix_row("a.s1.oct")] = c.oct;
    v[helvix_row("a.s1.semi")] = c.semi;
    v[helvix_row("a.s1.fine")] = c.fine;
    const SlotSettings s = read_slot_settings(0, part_index_table(0), {v, {}}, nullptr);
    EXPECT_EQ(s.kind, helvix::engine_kind::kAnalogue);
    EXPECT_FLOAT_EQ(s.pitch, c.pitch) << c.oct << " " << c.semi << " " << c.fine;
  }
  // The override is indexed by slot from 0, while row names count from 1: slot 1 is a.s2 and takes
  // 7.25 in place of its rows' pitch.
  const float override_pitch[3] = {0, 7.25f, 0};
  v[helvix_row("a.s2.engine")] = 1;
  EXPECT_FLOAT_EQ(read_slot_settings(1, part_index_table(0), {v, {}}, override_pitch).pitch, 7.25f);
}

TEST(SourceSlots, AnOffSlotReadsNothing) {
  auto v = defaults();
  v[helvix_row("b.s3.engine")] = 0;
  v[helvix_row("b.s3.oct")] = 2;
  // Were the octave row read, the pitch would be 24 rather than 0.
  const SlotSettings s = read_slot_settings(2, part_index_table(1), {v, {}}, nullptr);
  EXPECT_EQ(s.kind, helvix::engine_kind::kNone);
  EXPECT_EQ(s.pitch, 0.0f);
}

TEST(SourceSlots, ModulatedPitchSnapsOnlyTheRoutedChange) {
  const SlotPitchRows rows = part_index_table(0).pitch[0];
  auto base = defaults();
  base[rows.semi] = 2.4f;
  base[rows.fine] = 30;
  // NaN marks a row no modulation reaches. It spreads through arithmetic, so using such a row
  // instead of its base value would fail the comparisons.
  std::vector<float> mod(base.size(), std::numeric_limits<float>::quiet_NaN());
  const KeySnap major{true, helvix::scale_mask(0, 1, 0)};
  // No routed change: the unsnapped pitch, rounded semitones plus cents.
  EXPECT_FLOAT_EQ(slot_pitch(rows, {base, {}}, {base, mod}, major, 60.0f), 2.0f + 0.3f);
  EXPECT_FLOAT_EQ(slot_pitch(rows, {base, {}}, {base, mod}, {}, 60.0f), 2.3f);
  // A routed change of +1.2 semitones without snap: the modulated rows as they are.
  mod[rows.semi] = 3.6f;
  // Rounding comes after modulation: 3.6 becomes 4, where adding 1.2 to the rounded base would
  // give 3.5 with the cents.
  EXPECT_FLOAT_EQ(slot_pitch(rows, {base, {}}, {base, mod}, {}, 60.0f), 4.0f + 0.3f);
  // With snap the change lands on the scale.
  const float snapped = slot_pitch(rows, {base, {}}, {base, mod}, major, 60.0f);
  const float unsnapped = 0.3f + 2.0f;
  // The snap gets the raw change of 1.2, not the rounded step from 2 to 4, and starts from the
  // sounding key, 60 + 2.3 = 62.3.
  EXPECT_FLOAT_EQ(snapped, unsnapped + helvix::scale_snap_offset(major.scale, unsnapped + 60.0f, 1.2f));
}

TEST(SourceSlots, MaterialsComeOnlyFromTheirTargets) {
  MaterialRegistry registry;
  registry.add(material(1));
  registry.add(material(2));
  MaterialAssignments assigned;
  assigned["a.s2"] = material(1)->hash;
  assigned["b.hm3.b"] = material(2)->hash;
  assigned["a.noi"] = material(2)->hash;
  EXPECT_EQ(slot_material("a", 2, assigned, registry)->hash[0], 1);
  EXPECT_EQ(slot_material("a", 1, assigned, registry), nullptr);
  EXPECT_EQ(slot_material("b", 2, assigned, registry), nullptr);
  EXPECT_EQ(harmonic_b_material("b", 3, assigned, registry)->hash[0], 2);
  assigned["a.s3"] = material(9)->hash;  // assigned but never loaded
  EXPECT_EQ(slot_material("a", 3, assigned, registry), nullptr);
  // A material the cache holds but nobody registered is still found.
  const helvix::MaterialHandle cached = helvix::material_cache().insert(helvix::Material(*material(5)), std::nullopt, false);
  assigned["b.s1"] = cached->hash;
  EXPECT_EQ(slot_material("b", 1, assigned, registry), cached);

  const PartMaterialsRef a = vesk58_part_materials(assigned, registry, "a");
  // In the part's list a.s2 sits at entry 1, a.noi at entry 6 and, for the other part, hm3.b at
  // entry 5. Targets without a material stay null.
  EXPECT_EQ(a->entries[1]->hash[0], 1);
  EXPECT_EQ(a->entries[6]->hash[0], 2);
  EXPECT_EQ(a->entries[0], nullptr);
  const PartMaterialsRef b = vesk58_part_materials(assigned, registry, "b");
  EXPECT_EQ(b->entries[5]->hash[0], 2);
  EXPECT_EQ(b->entries[6], nullptr);
}

TEST(SourceSlots, EnginePositionsMapOntoHelvixChoices) {
  // Positions round to the nearest whole step and clamp to 0..5 before the lookup: 2.5 goes to 3
  // and gives choice 4, 7.4 ends at 5 and gives 3.
  const struct {
    double position;
    float choice;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 3}, {7.4, 3}, {-2, 0}, {2.5, 4}, {4.49, 5}};
  for (const auto& c : cases) EXPECT_EQ(vesk58_engine_choice(c.position), c.choice) << c.position;
}

TEST(SourceSlots, ValueMapCarriesControlsIntoHelvixRows) {
  using test::Build;
  const auto& table = test::vesk58_table(Build::Full);
  const HelvixValueMap map(table, test::vesk58_switched_off(Build::Full));
  std::vector<double> controls(table.size(), std::numeric_limits<double>::quiet_NaN());
  auto set = [&](std::string_view key, double v) { controls[static_cast<std::size_t>(Vesk58Panel::index_of(table, key))] = v; };
  set("a_s1_engine", 5);
  set("b_s2_engine", 3);
  set("a_s1_lvl", 0.25);
  set("a_s1_oct", 99);  // clamped into its range
  std::vector<float> out(map.size());
  // Opened after the output vector is allocated, so the count covers the fill alone.
  test::AllocationScope scope;
  map.fill(controls, out);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(out[helvix_row("a.s1.engine")], 3.0f);
  EXPECT_EQ(out[helvix_row("b.s2.engine")], 4.0f);
  EXPECT_EQ(out[helvix_row("a.s1.lvl")], 0.25f);
  EXPECT_EQ(out[helvix_row("a.s1.oct")], 4.0f);
  // A row no control stands for keeps its default.
  const auto fresh = defaults();
  EXPECT_EQ(out[helvix_row("a.s3.lvl")], fresh[helvix_row("a.s3.lvl")]);
  // NaN never equals itself, so this whole-vector match also shows that no unset control leaked
  // into a row.
  EXPECT_EQ(vesk58_helvix_values(table, controls), out);
}

TEST(SourceSlots, OversamplingFollowsQualityAndRate) {
  // The cases at quality 1 and a rate above zero fit the smallest power of two that reaches 88200
  // (22050 needs 4), those at quality 2 the smallest that reaches 176400. Quality 0 or a zero rate
  // gives 1.
  const struct {
    std::uint8_t quality;
    float rate;
    std::uint32_t factor;
  } cases[] = {{1, 44100, 2}, {1, 22050, 4}, {1, 96000, 1}, {2, 44100, 4}, {2, 96000, 2}, {2, 192000, 1},
               {0, 44100, 1}, {0, 8000, 1},  {1, 0, 1},     {2, 88200, 2}, {1, 48000, 2}};
  for (const auto& c : cases) EXPECT_EQ(helvix_oversampling(c.quality, c.rate), c.factor) << int(c.quality) << " " << c.rate;
  auto v = defaults();
  v[helvix_row("out.quality")] = 2;
  const auto render = read_helvix_part_settings(44100, v, {}, 1, nullptr);
  EXPECT_EQ(render.quality, 2);
  EXPECT_EQ(render.factor, 4u);
  EXPECT_EQ(render.part, 1);
}

}  // namespace
}  // namespace vesk::engine::vesk58
