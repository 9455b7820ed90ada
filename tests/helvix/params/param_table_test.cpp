/*
 * Pins the parameter table to literal indexes, counts, flags, names and defaults, so that a row
 * inserted or dropped shifts an anchor or changes a total. The tests walk rows(), or resolve a key
 * to an index and read the row there, through the concrete table or its ParamSource base. They
 * share the one instance that helvix_param_table() returns and none changes it, so they need no
 * order among themselves.
 */
#include "helvix/params/param_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "helvix/params/unit_types.h"

namespace vesk::helvix {
namespace {

struct Anchor {
  std::string_view key;
  std::uint16_t index;
};

TEST(ParamTable, HoldsEveryRowAtItsFixedIndex) {
  EXPECT_EQ(helvix_param_table().count(), 1123u);
  // Differences between anchors give the block sizes: lfo.1.rate at 22 and lfo.3.rate at 42 mean
  // 10 rows per LFO, and mod.1.amount at 138 to mod.64.amount at 201 is one row per route. Layer B
  // repeats layer A 218 rows later, as a.drv.amt at 425 and b.drv.amt at 643 show. A block that
  // grows or shrinks moves the anchors after it.
  const Anchor anchors[] = {
      {"zone.mode", 0},        {"zone.xfade", 1},       {"env.1.a", 2},
      {"lfo.1.rate", 22},      {"lfo.3.rate", 42},      {"rnd.1.type", 102},
      {"cmb.1.op", 122},       {"cmb.4.op", 134},       {"mod.1.amount", 138},
      {"mod.64.amount", 201},  {"mac.m1", 202},         {"qc.tone", 210},
      {"xy.x", 214},           {"vox.mode", 217},       {"tun.a4", 227},
      {"key.root", 228},       {"out.vol", 231},        {"out.bounce", 233},
      {"fxa.on", 234},         {"fxb.on", 238},         {"fxx.on", 242},
      {"fxx.ret", 243},        {"fxm.on", 247},         {"fxm.slot3", 250},
      {"a.lay.on", 251},       {"a.s1.engine", 260},    {"a.sub.on", 320},
      {"a.an1.model", 329},    {"a.wt1.pos", 347},      {"a.smp1.mode", 353},
      {"a.hm1.limit", 395},    {"a.md1.type", 407},     {"a.drv.amt", 425},
      {"a.f1.on", 432},        {"a.f2.on", 442},        {"a.flt.blend", 452},
      {"a.aenv.curve", 459},   {"a.pat.on", 460},       {"a.pat.slot", 468},
      {"b.lay.on", 469},       {"b.drv.amt", 643},      {"b.pat.slot", 686},
      {"eq1.on", 687},         {"eq1.band8.release", 770}, {"eq2.on", 771},
      {"comp1.on", 855},       {"comp2.on", 866},       {"mb1.on", 877},
      {"lim1.on", 906},        {"sat1.on", 914},        {"sat2.on", 936},
      {"verb1.on", 958},       {"verb2.on", 980},       {"delay1.on", 1002},
      {"delay2.on", 1029},     {"dist1.on", 1056},      {"dist2.on", 1061},
      {"lofi1.on", 1066},      {"chor1.on", 1071},      {"ens1.on", 1076},
      {"phas1.on", 1081},      {"flng1.on", 1087},      {"shift1.on", 1092},
      {"filt1.on", 1096},      {"filt2.on", 1102},      {"conv1.on", 1108},
      {"util1.on", 1113},      {"util2.on", 1118},      {"util2.mono", 1122},
  };
  for (const Anchor& a : anchors) {
    // Index 0 is a real row, zone.mode, so the found flag is checked separately from the index.
    const ParamIndex at = param_table_find(helvix_param_table(), a.key);
    EXPECT_TRUE(at.found) << a.key;
    EXPECT_EQ(at.index, a.index) << a.key;
  }
}

// A row can carry several flags, so these counts overlap: the 79 toggles are also among the 109
// SETUP rows, which leaves 30 SETUP rows of other kinds. A new row, or a changed flag on an old
// one, needs the matching totals updated here.
TEST(ParamTable, FlagCountsHold) {
  struct Count {
    std::uint16_t flag;
    int rows;
  };
  // RAMP: fxx.ret, eighteen rows in each layer block, and the two utility gains.
  const Count counts[] = {
      {ParamFlag::STRUCTURAL, 27}, {ParamFlag::VOICE_PATH, 272}, {ParamFlag::RAMP, 39},
      {ParamFlag::NOT_DESTINATION, 42}, {ParamFlag::SETUP, 109}, {ParamFlag::CHOICE, 260},
      {ParamFlag::TOGGLE, 79}, {ParamFlag::PROJECT, 2}, {ParamFlag::NO_CC_MAP, 0},
  };
  for (const Count& c : counts) {
    int n = 0;
    for (const HelvixParamRow& row : helvix_param_table().rows()) n += row.has_flag(c.flag) ? 1 : 0;
    EXPECT_EQ(n, c.rows) << "flag " << c.flag;
  }
  // CHOICE and TOGGLE mirror the row's kind in both directions. SETUP is implied one way only: a
  // toggle must have it, but a row that has it need not be a toggle.
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    EXPECT_EQ(row.has_flag(ParamFlag::CHOICE), row.kind == HelvixParamKind::Choice) << row.key;
    EXPECT_EQ(row.has_flag(ParamFlag::TOGGLE), row.kind == HelvixParamKind::Toggle) << row.key;
    if (row.kind == HelvixParamKind::Toggle) {
      EXPECT_TRUE(row.has_flag(ParamFlag::SETUP)) << row.key;
    }
  }
}

TEST(ParamTable, RowsKeepTheirInvariants) {
  std::set<std::string> keys;
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    // insert().second is false when the key is already in the set, so a repeated key fails here by
    // name.
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate " << row.key;
    EXPECT_LE(row.min, row.max) << row.key;
    EXPECT_FALSE(row.group.empty()) << row.key;
    // A default that the clamp alters would lie outside what the row accepts, so it must come back
    // unchanged.
    EXPECT_EQ(param_row_clamp(row, row.default_value), row.default_value) << row.key;
    if (row.kind == HelvixParamKind::Choice) {
      // Choice values count from 0, so the top one is steps - 1. There may be more steps than
      // labels: lfo.1.shape has 16 steps, a maximum of 15 and 8 labels.
      EXPECT_EQ(row.max, row.steps - 1.0) << row.key;
      EXPECT_GE(row.steps, row.choices.size()) << row.key;
      EXPECT_EQ(row.unit, ParamUnit::Choice) << row.key;
    } else {
      EXPECT_EQ(row.steps, 0) << row.key;
      EXPECT_TRUE(row.choices.empty()) << row.key;
    }
    if (row.kind != HelvixParamKind::Number) {
      EXPECT_EQ(row.taper, TaperKind::Linear) << row.key;
    }
  }
}

TEST(ParamTable, StyleFollowsTheRuleExceptWavetablePositionsAndPatternOctaves) {
  std::vector<std::string> exceptions;
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    // Exceptions are gathered in table order and compared as a whole list, so the test fails both
    // when another row departs from the rule and when a listed one starts to follow it.
    if (row.style != param_style_rule(row)) exceptions.push_back(row.key);
  }
  const std::vector<std::string> expected = {"a.wt1.pos", "a.wt2.pos", "a.wt3.pos", "a.pat.oct",
                                             "b.wt1.pos", "b.wt2.pos", "b.wt3.pos", "b.pat.oct"};
  EXPECT_EQ(exceptions, expected);
}

// Row p of one layer must describe the same parameter as row p of the other, so an index moves
// between layers by adding the distance between the two bases.
TEST(ParamTable, LayerBlocksDifferOnlyInPrefixGroupLetterAndLayerSwitch) {
  for (std::uint16_t p = 0; p < kLayerRowCount; ++p) {
    const HelvixParamRow& a = helvix_param_table().row(kLayerARowBase + p);
    const HelvixParamRow& b = helvix_param_table().row(kLayerBRowBase + p);
    EXPECT_EQ(a.key.substr(0, 2), "a.");
    EXPECT_EQ(b.key.substr(0, 2), "b.");
    EXPECT_EQ(a.key.substr(2), b.key.substr(2));
    EXPECT_EQ(a.group.substr(0, 1), "A");
    EXPECT_EQ(b.group.substr(0, 1), "B");
    EXPECT_EQ(a.group.substr(1), b.group.substr(1));
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.unit, b.unit);
    // The layer switch is the one row allowed a different default: A starts on and B starts off,
    // as the two checks after the loop require.
    if (a.key != "a.lay.on") {
      EXPECT_EQ(a.default_value, b.default_value) << a.key;
    }
  }
  EXPECT_EQ(helvix_param_table().find("a.lay.on")->default_value, 1.0);
  EXPECT_EQ(helvix_param_table().find("b.lay.on")->default_value, 0.0);
}

TEST(ParamTable, InstancesOfAUnitTypeShareTheirRows) {
  // Collects, in table order, pointers to the rows whose key is the id followed by a dot and more.
  // The dot test stops an id from matching a longer one that begins with it, so eq1 would not take
  // in a key such as eq12.on.
  const auto rows_of = [](std::string_view id) {
    std::vector<const HelvixParamRow*> out;
    for (const HelvixParamRow& row : helvix_param_table().rows()) {
      if (row.key.size() > id.size() && row.key.compare(0, id.size(), id) == 0 &&
          row.key[id.size()] == '.') {
        out.push_back(&row);
      }
    }
    return out;
  };
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"eq1", "eq2"},       {"comp1", "comp2"}, {"sat1", "sat2"},   {"verb1", "verb2"},
      {"delay1", "delay2"}, {"dist1", "dist2"}, {"filt1", "filt2"}, {"util1", "util2"}};
  for (const auto& [one, two] : pairs) {
    const auto first = rows_of(one);
    const auto second = rows_of(two);
    // This has to be an ASSERT, because the loop below indexes second by the length of first.
    ASSERT_EQ(first.size(), second.size()) << one;
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i]->key.substr(one.size()), second[i]->key.substr(two.size()));
      EXPECT_EQ(first[i]->default_value, second[i]->default_value);
      EXPECT_EQ(first[i]->help, second[i]->help);
    }
  }
  std::size_t total = 0;
  for (std::string_view id : unit_instance_ids()) total += rows_of(id).size();
  // The unit rows run from eq1.on at 687 to util2.mono at 1122, and 1122 - 687 + 1 = 436.
  EXPECT_EQ(total, 436u);
}

// A sub-group adds its name and number to the title of its unit, as eq1.band3.gain does, while a
// row directly under the unit, such as mb1.mix, has the unit's title alone. sat1.band.freq shows a
// sub-group without a number.
TEST(ParamTable, GroupTitlesNameLayersUnitsAndSubGroups) {
  const std::pair<std::string_view, std::string_view> groups[] = {
      {"zone.mode", "Layers"},          {"lfo.3.rate", "LFO 3"},
      {"env.4.r", "Mod 4"},             {"mod.12.amount", "Route 12"},
      {"key.scale", "Key and Scale"},   {"fxx.ret", "Aux rack"},
      {"a.f1.cut", "A Filter 1"},       {"b.f2.lvl", "B Filter 2"},
      {"a.an2.wave", "A Analogue 2"},   {"b.s3.sh2src", "B Source 3"},
      {"eq1.band3.gain", "EQ 1 Band 3"}, {"eq1.band8.release", "EQ 1 Band 8"},
      {"mb1.mix", "Multiband 1"},       {"mb1.xover2.freq", "Multiband 1 Crossover 2"},
      {"delay2.duck", "Delay 2"},       {"delay2.tap6.level", "Delay 2 Tap 6"},
      {"sat1.band.freq", "Saturation 1 Band"}, {"shift1.freq", "Frequency shifter 1"},
  };
  for (const auto& [key, group] : groups) EXPECT_EQ(helvix_param_table().find(key)->group, group) << key;
}

TEST(ParamTable, FindIsExactAndCaseSensitive) {
  EXPECT_TRUE(param_table_find(helvix_param_table(), "a.f1.cut").found);
  // Apart from the empty string, these miss a.f1.cut by case, a space at one end, or a missing or
  // extra part. Lookup does no trimming, case folding or prefix matching, and the three ways of
  // asking must agree.
  for (std::string_view key : {"A.F1.CUT", "a.f1.cut ", " a.f1.cut", "", "a.f1", "a.f1.cut.x"}) {
    EXPECT_FALSE(param_table_find(helvix_param_table(), key).found) << '"' << key << '"';
    EXPECT_FALSE(helvix_param_table().index_of(key)) << '"' << key << '"';
    EXPECT_EQ(helvix_param_table().find(key), nullptr);
  }
}

TEST(ParamTable, SplitSectionKeyFindsTheLayer) {
  struct Case {
    std::string_view key;
    KeySectionKind kind;
    std::string_view rest;
  };
  // A layer is recognised by its letter together with the dot, so "a." is layer A with an empty
  // rest, while "a" alone is Sound. For Sound keys rest is empty and not the whole key.
  const Case cases[] = {
      {"a.f1.cut", KeySectionKind::LayerA, "f1.cut"},
      {"b.lay.on", KeySectionKind::LayerB, "lay.on"},
      {"a.", KeySectionKind::LayerA, ""},
      {"fxa.on", KeySectionKind::Sound, ""},
      {"c.lay.on", KeySectionKind::Sound, ""},
      {"a", KeySectionKind::Sound, ""},
      {"", KeySectionKind::Sound, ""},
  };
  for (const Case& c : cases) {
    const KeySection s = split_section_key(c.key);
    EXPECT_EQ(s.kind, c.kind) << c.key;
    EXPECT_EQ(s.rest, c.rest) << c.key;
  }
}

TEST(ParamTable, ParamSourceReadsRowsByIndex) {
  const ParamSource& source = helvix_param_table();
  const ParamIndex shape = source.index_of("lfo.1.shape");
  ASSERT_TRUE(shape.found);
  EXPECT_EQ(source.key(shape.index), "lfo.1.shape");
  // choice_count gives the number of labels, not of steps, so the highest value has to come from
  // range.
  EXPECT_EQ(source.choice_count(shape.index), 8);
  EXPECT_EQ(helvix_param_table().row(shape.index).steps, 16);
  EXPECT_EQ(source.range(shape.index).max, 15.0f);
  EXPECT_EQ(source.scale(shape.index), ParamStyle::List);

  const std::uint16_t wave = source.index_of("a.an1.wave").index;
  // The interface hands out floats, so the expected third is narrowed too; a float and a double
  // hold different roundings of 1/3 and would not compare equal.
  EXPECT_EQ(source.default_value(wave), static_cast<float>(1.0 / 3.0));
  const std::uint16_t slot = source.index_of("fxb.slot2").index;
  EXPECT_EQ(source.flags(slot), ParamFlag::STRUCTURAL | ParamFlag::NOT_DESTINATION | ParamFlag::CHOICE);
  EXPECT_EQ(source.scale(slot), ParamStyle::Stepped);
  const std::uint16_t cut = source.index_of("eq1.band1.freq").index;
  EXPECT_EQ(source.taper(cut), TaperKind::Log);
  const ParamRange q = source.range(source.index_of("eq1.band1.q").index);
  EXPECT_EQ(q.min, 0.1f);
  EXPECT_EQ(q.max, 18.0f);
}

TEST(ParamTable, LookupsByKeyAndIndexAllocateNothing) {
  const HelvixParamTable& t = helvix_param_table();
  const ParamSource& source = t;
  const std::string_view keys[] = {"zone.mode", "b.pat.slot", "util2.mono", "no.such.key"};
  // The table is fetched before this count is read, so whatever its first use allocates stays
  // outside the measurement.
  const std::size_t before = vesk::test::thread_allocations();
  // Gathers the results so that the calls have a use. The key no.such.key takes the path of a
  // miss, which must not allocate either.
  std::uint32_t sink = 0;
  for (std::string_view key : keys) {
    const ParamIndex at = source.index_of(key);
    sink += at.index;
    if (!at.found) continue;
    sink += source.flags(at.index) + source.choice_count(at.index);
    sink += static_cast<std::uint32_t>(source.default_value(at.index) + source.range(at.index).max);
    sink += static_cast<std::uint32_t>(source.key(at.index).size() + t.row(at.index).label.size());
    sink += t.find(key) != nullptr ? 1 : 0;
  }
  EXPECT_EQ(vesk::test::thread_allocations(), before);
  EXPECT_GT(sink, 0u);
}

// 1123 is the first index past the last row, and 60000 is far beyond it yet fits in 16 bits.
// EXPECT_DEATH runs the call in a child process, so the test program goes on. GoogleTest runs
// suites named with the ending DeathTest first, ahead of the threads started below.
TEST(ParamTableDeathTest, IndexBeyondTheTableStopsTheProgram) {
  const ParamSource& source = helvix_param_table();
  EXPECT_DEATH((void)source.key(1123), "beyond the table");
  EXPECT_DEATH((void)source.flags(60000), "beyond the table");
}

TEST(ParamTable, ConcurrentFirstUsersSeeOneTable) {
  // Sized up front so that the elements stay put while the threads run. Each thread writes its own
  // slot and the joins come before the reads, so no lock is needed.
  std::vector<const HelvixParamTable*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &helvix_param_table(); });
  }
  for (std::thread& t : threads) t.join();
  for (const HelvixParamTable* t : seen) EXPECT_EQ(t, &helvix_param_table());
}

}  // namespace
}  // namespace vesk::helvix
