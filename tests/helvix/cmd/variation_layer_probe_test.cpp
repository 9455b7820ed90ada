// Random sequences of the Variation, XY morph, A/B, layer and section commands on random Sounds,
// each run through the command runner and checked after every step against a small model of what
// the edit leaves: which Variations exist with which names and states, what a recall or a morph at
// a corner gives, which version each A/B slot holds, and which parameters, entries and routes a
// layer or section copy writes. The default run is short; VESK_CMD_PROBE_SEQUENCES asks for more.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "helvix/cmd/xy_morph.h"
#include "helvix/params/param_row.h"
#include "helvix/params/value_taper.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_writer.h"
#include "helvix/sound/state_rows.h"
#include "random_sound.h"

namespace vesk::helvix {
namespace {
namespace probe_vlp {

using namespace testing;

// The variable is parsed with std::atol, so text that is not a number gives 0 and the loops of the
// tests then run no sequence at all. Each test passes its own fallback, from 5 to 30.
long sequences(long fallback) {
  if (const char* env = std::getenv("VESK_CMD_PROBE_SEQUENCES")) return std::atol(env);
  return fallback;
}

// The result points into the Sound's own members, so it may be used only while that Sound lives
// and the member is neither erased nor replaced. Absence is a null pointer, which callers test
// before they look at the JSON type.
const json* member(const SoundRecord& sound, const char* key) {
  const auto it = sound.ext.find(key);
  return it == sound.ext.end() ? nullptr : &it->second;
}

// After run() exactly one of the two is set: the outcome of an accepted command or the error of a
// refused one.
struct Ran {
  std::optional<SoundCommandOutcome> done;
  std::optional<CommandError> error;
};

// The Sound goes in by const reference and the edited one comes back in done, so a test still has
// the state before the edit to compare with until it assigns done->sound to its own variable.
Ran run(const SoundRecord& sound, const std::string& name, const json& params) {
  auto result = run_sound_command(sound, name, params, table());
  Ran ran;
  if (auto* outcome = std::get_if<SoundCommandOutcome>(&result)) {
    ran.done = std::move(*outcome);
  } else {
    ran.error = std::get<SoundCommandRefusal>(result).error;
  }
  return ran;
}

// Used in assertion messages, where a command may also have been accepted against expectation; the
// fixed text covers that case, so the missing error is not dereferenced.
std::string refusal_text(const Ran& ran) { return ran.error ? ran.error->text() : std::string("(accepted)"); }

// ---------------------------------------------------------------------------------------------
// Variations: the model keeps, per number, the name and the full state the Variation stands for.

struct ModelVariation {
  std::string name;
  // The whole state, not a difference from the base. That is why the rebase steps below leave the
  // model alone: rebasing may rewrite the stored entries, but what each one recalls must not
  // change.
  SoundSnapshot state;
};

using VariationModel = std::map<int, ModelVariation>;

// The state a recall of `state` gives in a Sound whose present state is `present`: the pad's
// own controls keep their present values.
SoundSnapshot recalled(SoundSnapshot state, const SoundSnapshot& present) {
  for (const char* key : {"xy.x", "xy.y", "xy.mode"}) {
    const auto it = present.params.find(key);
    if (it != present.params.end()) {
      state.params[key] = it->second;
    } else {
      // A pad control absent from the present state has to be absent here too, because
      // snapshot_difference reports a key held by only one side, even when its value would be the
      // default.
      state.params.erase(key);
    }
  }
  return state;
}

// Gives an empty string when the two states agree, so callers compare the result with "" and a
// failure prints the details. Keys must match on both sides and values must match bit for bit.
std::string snapshot_difference(const SoundSnapshot& want, const SoundSnapshot& got) {
  std::string out;
  for (const auto& [key, value] : want.params) {
    const auto it = got.params.find(key);
    if (it == got.params.end()) {
      out += " missing " + key;
    } else if (!same_bits(it->second, value)) {
      // std::to_string prints six decimals, so two values that differ only in their last bits show
      // the same text here and still count as different.
      out += " " + key + " want " + std::to_string(value) + " got " + std::to_string(it->second);
    }
    // Once the text is this long the states are known to differ, so the remaining parameters, the
    // routes and the assignments are not looked at.
    if (out.size() > 400) return out;
  }
  // The first loop walks only the wanted keys; this one finds keys that the result has in
  // addition.
  for (const auto& [key, value] : got.params) {
    if (!want.params.contains(key)) out += " extra " + key;
  }
  if (want.routes != got.routes)
    out += " routes differ: want " + json(want.routes).dump() + " got " + json(got.routes).dump();
  if (want.assign != got.assign) out += " assign differ";
  return out.substr(0, 800);
}

// A base state for a Sound: another random Sound's state.
json random_base(RandomSound& documents) { return state_to_json(sound_state_snapshot(sound_from(documents.make(1)))); }

// The Variations a random Sound brings, as the model sees them: entries of params only, applied
// to the base.
VariationModel initial_variations(const SoundRecord& sound) {
  VariationModel model;
  const json* list = member(sound, "variations");
  if (list == nullptr || !list->is_array()) return model;
  // Read after the list check, so a Sound without Variations needs no "base" member. With
  // Variations the member must exist, since at() throws otherwise; the test therefore sets it
  // before it builds the model.
  const SoundSnapshot base = read_state_row(sound.ext.at("base"));
  for (const json& entry : *list) {
    const int n = entry.at("n").get<int>();
    // When two entries carry the same number the first one counts, the same choice product_names
    // makes.
    if (model.contains(n)) continue;
    // The state starts as a full copy of the base, and the entry's params then overwrite single
    // keys. A name that is missing or not a string becomes empty.
    ModelVariation v{entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "", base};
    if (entry.contains("params")) {
      for (const auto& [key, value] : entry["params"].items()) v.state.params[key] = value.get<double>();
    }
    model[n] = std::move(v);
  }
  return model;
}

// The Variation number on each corner of the pad, where 0 stands for the base. A missing list, or
// one without exactly four elements, gives the numbers 1 to 4.
std::array<int, 4> corners_of(const SoundRecord& sound) {
  const json* c = member(sound, "corners");
  if (c == nullptr || !c->is_array() || c->size() != 4) return {1, 2, 3, 4};
  std::array<int, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const json& e = (*c)[i];
    // A float counts when it has no fraction: 3.0 gives corner number 3, while 3.5 gives 0.
    const bool whole = e.is_number_integer() || (e.is_number_float() && std::floor(e.get<double>()) == e.get<double>());
    // Anything but a number becomes -1, which fails the range test on the next line and so ends as
    // 0, like a number above 8.
    const double v = e.is_number() ? e.get<double>() : -1;
    out[i] = whole && v >= 0 && v <= 8 ? static_cast<int>(v) : 0;
  }
  return out;
}

// Whole percentages by largest remainders, lower corner first on ties.
std::array<int, 4> percentages(const std::array<double, 4>& w) {
  std::array<int, 4> whole{};
  std::array<double, 4> rest{};
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    const double p = std::max(100.0 * w[i], 0.0);
    // The small addition keeps a product that falls just short of a whole number from losing a
    // point: 100 * 0.29 is 28.999999999999996 in double and still gives 29.
    whole[i] = static_cast<int>(std::floor(p + 1e-9));
    rest[i] = p - whole[i];
    sum += whole[i];
  }
  std::array<int, 4> order{0, 1, 2, 3};
  // The sort must be stable, since that is what gives ties to the lower corner. Weights 0.375,
  // 0.375, 0.125 and 0.125 floor to 37, 37, 12 and 12, which sum to 98; all remainders are 0.5, so
  // the first two corners get the missing points: 38, 38, 12, 12.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rest[a] > rest[b]; });
  // The limit of 4 keeps the index inside order, and a sum of 100 or more adds nothing.
  for (int i = 0; i < std::min(100 - sum, 4); ++i) ++whole[order[i]];
  return whole;
}

// Checks the product's morph recall against the corner states of the model.
void check_morph(const SoundSnapshot& present, const SoundSnapshot& base, const VariationModel& model,
                 const std::array<int, 4>& corners, double x, double y, const SoundSnapshot& got, const json& row,
                 const std::string& where) {
  // Bilinear weights that fix the corner order used throughout: 0 is (0,0), 1 is (1,0), 2 is (0,1)
  // and 3 is (1,1). At x 0.25 and y 0 they are 0.75, 0.25, 0 and 0.
  const std::array<double, 4> w{(1 - x) * (1 - y), x * (1 - y), (1 - x) * y, x * y};
  std::array<SoundSnapshot, 4> corner{};
  for (int i = 0; i < 4; ++i) {
    const auto it = model.find(corners[i]);
    // A corner set to 0, or to a number with no stored Variation, takes part in the morph as the
    // base.
    corner[i] = corners[i] != 0 && it != model.end() ? it->second.state : base;
  }
  // The middle belongs to the higher side: x 0.5 with y 0.2 gives corner 1, and 0.5 with 0.5 gives
  // corner 3.
  const int nearest = (x >= 0.5 ? 1 : 0) + (y >= 0.5 ? 2 : 0);
  // Stays -1 unless the pad sits on a corner, where one weight is 1.0 and the others are 0. There
  // the blended rows must equal the corner exactly, with no tolerance.
  int exact = -1;
  for (int i = 0; i < 4 && exact < 0; ++i) {
    if (w[i] == 1.0) exact = i;
  }
  const auto percent = percentages(w);
  EXPECT_EQ(row.value("percent", json()), json(percent)) << where;
  std::vector<std::string> held_keys;
  // Each row is settled by the first rule that fits, so the order of the tests matters: rows
  // outside morphs, held rows, rows that cannot blend, equal corners, an exact corner, and last
  // the blend.
  for (const HelvixParamRow& r : snapshot_rows()) {
    const std::string& key = r.key;
    // A key missing from a state reads as the row's default, so absent and default count as equal
    // in the comparisons below.
    const auto at = [&](const SoundSnapshot& s) {
      const auto it = s.params.find(key);
      return it != s.params.end() ? it->second : r.default_value;
    };
    const double now = at(present);
    const double value = at(got);
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) v[i] = at(corner[i]);
    // These rows must keep the present value bit for bit, whatever the corners hold. Output rows
    // and the pad's own controls would otherwise move with each morph.
    if (r.has_flag(ParamFlag::PROJECT) || key == "xy.x" || key == "xy.y" || key == "xy.mode") {
      EXPECT_TRUE(same_bits(value, now)) << where << " " << key << " is outside morphs";
      continue;
    }
    if (r.has_flag(ParamFlag::STRUCTURAL)) {
      // Only held rows that some corner wants to change are listed. The list grows in row order,
      // and the comparison with the outcome's held_keys further down depends on that order.
      if (v[0] != now || v[1] != now || v[2] != now || v[3] != now) held_keys.push_back(key);
      EXPECT_TRUE(same_bits(value, now)) << where << " " << key << " is held";
      continue;
    }
    // A choice or a toggle has no values in between, so it jumps with the nearest corner instead
    // of being blended.
    if (r.kind != HelvixParamKind::Number) {
      EXPECT_EQ(value, v[nearest]) << where << " " << key << " takes the nearest corner";
      continue;
    }
    // Four equal corners must give back that very value. The check is exact on purpose, since a
    // trip through the normalised space and back could change the last bits.
    if (v[0] == v[1] && v[1] == v[2] && v[2] == v[3]) {
      EXPECT_EQ(value, v[0]) << where << " " << key << " equal corners";
      continue;
    }
    if (exact >= 0) {
      EXPECT_EQ(value, v[exact]) << where << " " << key << " exact corner " << exact;
      continue;
    }
    // Matches the depth of a route, "mod.N.amount". The shortest such key, "mod.1.amount", has 12
    // characters, hence the length test before the last seven are compared.
    const bool amount = key.rfind("mod.", 0) == 0 && key.size() > 11 && key.substr(key.size() - 7) == ".amount";
    if (amount) {
      // std::atoi stops at the second dot, so "mod.12.amount" gives slot 12.
      const int slot = std::atoi(key.c_str() + 4);
      for (int i = 0; i < 4; ++i) {
        // A corner that has no route in this slot counts as depth 0, whatever amount its state
        // still stores. If only one corner has the route, with depth 0.8, the blend must lie
        // between 0 and 0.8. This comes after the equal and exact corner checks, which use the
        // stored amounts.
        if (!corner[i].routes.contains(static_cast<std::uint8_t>(slot))) v[i] = 0;
      }
    }
    // The blend runs in the row's normalised space, which keeps it between the corners carried
    // through the taper and back (a decibel row's values under its knee share the Off step) up to
    // the rounding of the two mappings; whole-number rows are rounded after the blend.
    const auto through = [&](double c) {
      return param_norm_to_value(r.taper, param_value_to_norm(r.taper, c, r.min, r.max), r.min, r.max);
    };
    const double lo = through(std::min(std::min(v[0], v[1]), std::min(v[2], v[3])));
    const double hi = through(std::max(std::max(v[0], v[1]), std::max(v[2], v[3])));
    // The tolerance is 1e-9 for values up to 1 and grows with larger ones: bounds that reach 20000
    // allow 0.00002.
    const double slack = 1e-9 * std::max(1.0, std::max(std::abs(lo), std::abs(hi)));
    const bool inside = value >= lo - slack && value <= hi + slack;
    // Rounding after the blend can leave the range of the corners. Between 2.3 and 2.4 a blend
    // rounds to 2, which is below the lower bound but lies within the rounded bounds and is
    // accepted.
    const bool rounded = value == std::round(value) && value >= std::round(lo) && value <= std::round(hi);
    EXPECT_TRUE(inside || rounded) << where << " " << key << " " << value << " outside " << lo << ".." << hi;
  }
  EXPECT_EQ(got.routes, corner[nearest].routes) << where << " routes come from the nearest corner";
  EXPECT_EQ(got.assign, corner[nearest].assign) << where << " assignments come from the nearest corner";
  // This must stop the function when it fails, because row is const and its operator[] may not be
  // asked for a missing key.
  ASSERT_TRUE(row.contains("morph")) << where;
  EXPECT_EQ(row["morph"].value("held_keys", json()), json(held_keys)) << where;
  EXPECT_EQ(row["morph"].value("weights", json()), json(w)) << where;
  // A corner is held when its state would move a held control away from the present value.
  std::array<bool, 4> held{};
  for (const HelvixParamRow& r : snapshot_rows()) {
    // Output rows are skipped even when they are structural, matching the key loop above, which
    // tests for them first and never lists them as held.
    if (!r.has_flag(ParamFlag::STRUCTURAL) || r.has_flag(ParamFlag::PROJECT)) continue;
    const auto at = [&](const SoundSnapshot& st) {
      const auto it = st.params.find(r.key);
      return it != st.params.end() ? it->second : r.default_value;
    };
    // One differing row is enough to mark a corner, and later rows cannot clear the mark. A
    // missing key again reads as the default.
    for (int i = 0; i < 4; ++i) held[i] = held[i] || at(corner[i]) != at(present);
  }
  EXPECT_EQ(row["morph"].value("held", json()), json(held)) << where;
}

// The product's Variations, as number -> name, read the way the Variation commands read them.
std::map<int, std::string> product_names(const SoundRecord& sound) {
  std::map<int, std::string> out;
  const json* list = member(sound, "variations");
  if (list == nullptr || !list->is_array()) return out;
  for (const json& e : *list) {
    // Entries that are not objects or have no numeric number are passed over instead of failing,
    // so damaged entries do not stop the comparison of names.
    if (!e.is_object() || !e.contains("n") || !e["n"].is_number()) continue;
    const int n = e["n"].get<int>();
    // Numbers outside 1 to 8 are ignored, and of two entries with the same number the first gives
    // the name.
    if (n >= 1 && n <= 8 && !out.contains(n))
      out[n] = e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>() : "";
  }
  return out;
}

// Any value that is not an array, null included, compares as an empty list.
json product_entries(const json& list) { return list.is_array() ? list : json::array(); }

// Every Variation of the model recalls its own state (the pad's controls staying put).
void check_every_recall(const SoundRecord& sound, const VariationModel& model, const std::string& where) {
  // Each recall starts from the same unchanged Sound and its result is thrown away, so the recalls
  // cannot influence one another and one present state serves for all of them.
  const SoundSnapshot present = sound_state_snapshot(sound);
  for (const auto& [n, v] : model) {
    const Ran ran = run(sound, "var.recall", json{{"n", n}});
    // A failed ASSERT leaves only this helper. The caller goes on and notices the failure through
    // HasFailure.
    ASSERT_TRUE(ran.done) << where << " recall " << n << ": " << refusal_text(ran);
    EXPECT_EQ(snapshot_difference(recalled(v.state, present), sound_state_snapshot(ran.done->sound)), "")
        << where << " recall of Variation " << n;
  }
}

// The kind, the code and the whole message have to match, so a change of wording in a refusal also
// needs a change in the tests that call this.
void expect_error(const Ran& ran, std::string_view kind, int code, const std::string& message,
                  const std::string& where) {
  ASSERT_TRUE(ran.error) << where << " was accepted, expected: " << message;
  EXPECT_EQ(ran.error->kind, kind) << where;
  EXPECT_EQ(ran.error->code, code) << where;
  EXPECT_EQ(ran.error->message, message) << where;
}

// Each step draws one command, predicts from the model whether it is accepted and what it leaves,
// and takes over the edited Sound only after the comparison. A refused command changes neither the
// Sound nor the model. Both generators have fixed seeds, so a failing sequence and step number can
// be run again.
TEST(VariationProbe, StoreRenameCornerRecallAndRebaseFollowTheModel) {
  RandomSound documents(9301);
  std::mt19937_64 rng(4711);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  // The upper 53 bits of a draw are divided by 2 to the power 53, which gives a value from 0 up to
  // but not including 1.
  const auto unit = [&] { return static_cast<double>(rng() >> 11) / 9007199254740992.0; };
  const long count = sequences(5);
  int recalls = 0, stores = 0, rebases = 0, morphs = 0, refusals = 0;
  for (long s = 0; s < count; ++s) {
    SoundRecord sound = sound_from(documents.make(1));
    // The base has to be in place before initial_variations runs, since the model states are built
    // on top of it.
    sound.ext["base"] = random_base(documents);
    // A key of another version in a stored Variation: a follow rebase keeps it, keep as heard drops it.
    if (auto it = sound.ext.find("variations"); it != sound.ext.end()) (*it).second[0]["tag"] = "t";
    VariationModel model = initial_variations(sound);
    std::array<int, 4> corners = corners_of(sound);
    for (int step = 0; step < 20; ++step) {
      const std::string where = "sequence " + std::to_string(s) + " step " + std::to_string(step);
      const int drawn = pick(11);
      // Draws 1 and 2 are both a store, 6, 9 and 10 a morph recall, 7 a keep rebase and 8 a follow
      // rebase.
      const int what = drawn >= 9 ? 6 : drawn;  // morph recalls twice as often
      if (what == 0) {  // the user edits the Sound between commands: a few controls, sometimes the routes
        for (int k = 0; k < 8; ++k) {
          const HelvixParamRow& r = helvix_param_table().row(static_cast<std::size_t>(pick(1123)));
          // Choices and toggles need whole values. With a maximum of 3 the draw is the floor of a
          // number below 4, so 0 to 3 come up equally often; other rows are spread evenly between
          // their limits.
          const bool stepped = r.is_choice() || r.kind == HelvixParamKind::Toggle;
          sound.params[r.key] =
              std::min(r.max, stepped ? std::floor(unit() * (r.max + 1)) : r.min + (r.max - r.min) * unit());
        }
        if (pick(2) == 0) {
          const int slot = 1 + pick(64);
          // This replaces the whole route list with a single route, and its depth is set in the
          // matching amount parameter.
          sound.ext["routes"] =
              json::array({json{{"slot", slot}, {"src", pick(2) == 0 ? "lfo.1" : "env.1"}, {"dst", "a.f1.cut"}}});
          sound.params["mod." + std::to_string(slot) + ".amount"] = unit();
        }
        // No command ran, so there is nothing to check. The model needs no change either: stored
        // Variations do not depend on the present state of the controls.
        continue;
      }
      if (what <= 2) {  // store, sometimes a blend at a corner of the pad
        // Draws 0 to 9, so 0 and 9 lie just outside the valid range and exercise the refusal.
        const int n = pick(10);
        const std::string name = pick(3) == 0 ? "" : (pick(8) == 0 ? "abcdefghijklm" : "V" + std::to_string(pick(99)));
        json params = {{"n", n}, {"name", name}};
        const bool blend = pick(3) == 0;
        // The pad position is 0 or 1 on both axes, so the blend equals one corner and the model
        // can predict it without doing any blending.
        const double x = pick(2), y = pick(2);
        if (blend) params["morph"] = json{{"x", x}, {"y", y}};
        const Ran ran = run(sound, "var.store", params);
        // The number is tested before the name. When both are wrong, the model expects the refusal
        // about the number, so this order must stay.
        if (n < 1 || n > 8) {
          expect_error(ran, kInvalid, kInvalidCode, "n is a Variation number from 1 to 8", where);
          ++refusals;
          continue;
        }
        if (name.size() > 12) {
          expect_error(ran, kInvalid, kInvalidCode, "a Variation name is at most 12 characters (13 given)", where);
          ++refusals;
          continue;
        }
        if (!ran.done && ran.error && ran.error->kind == kLimit) continue;  // a large difference
        ASSERT_TRUE(ran.done) << where << " store " << params.dump() << ": " << refusal_text(ran);
        // Taken from the Sound before the edit is accepted, since this is the state the command
        // stored.
        const SoundSnapshot present = sound_state_snapshot(sound);
        SoundSnapshot state = present;
        if (blend) {
          // The same corner numbering as in check_morph: x 1 with y 0 is corner 1, x 0 with y 1 is
          // corner 2.
          const int c = static_cast<int>(x) + 2 * static_cast<int>(y);
          const auto it = model.find(corners[c]);
          const SoundSnapshot& corner =
              corners[c] != 0 && it != model.end() ? it->second.state : read_state_row(sound.ext.at("base"));
          state = corner;
          for (const HelvixParamRow& r : snapshot_rows()) {
            // These rows do not take part in a morph, so the stored state has the present values
            // there and the corner's values elsewhere.
            if (r.has_flag(ParamFlag::PROJECT) || r.has_flag(ParamFlag::STRUCTURAL) || r.key == "xy.x" ||
                r.key == "xy.y" || r.key == "xy.mode") {
              const auto now = present.params.find(r.key);
              if (now != present.params.end()) state.params[r.key] = now->second;
            }
          }
          ++morphs;
        }
        std::string stored_name = name;
        // An empty name keeps the name already stored under this number. Without one it becomes,
        // for number 3, "Variation 3".
        if (stored_name.empty()) {
          const auto it = model.find(n);
          stored_name =
              it != model.end() && !it->second.name.empty() ? it->second.name : "Variation " + std::to_string(n);
        }
        // Storing over an existing number replaces both its name and its state.
        model[n] = ModelVariation{stored_name, state};
        EXPECT_EQ(ran.done->row.value("name", json()), stored_name) << where;
        sound = ran.done->sound;
        ++stores;
      } else if (what == 3) {  // rename
        // The number is drawn from 1 to 8, so the only refusal possible here is the one for an
        // empty Variation.
        const int n = 1 + pick(8);
        const Ran ran = run(sound, "var.store", json{{"op", "rename"}, {"n", n}, {"name", "R" + std::to_string(n)}});
        if (!model.contains(n)) {
          expect_error(ran, kNotFound, kNotFoundCode, "Variation " + std::to_string(n) + " is empty: nothing to rename",
                       where);
          ++refusals;
          continue;
        }
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        model[n].name = "R" + std::to_string(n);
        sound = ran.done->sound;
      } else if (what == 4) {  // a corner
        // Here n may be 0, which puts the base on the corner and must be accepted even when no
        // Variation is stored.
        const int c = pick(4), n = pick(9);
        const Ran ran = run(sound, "var.store", json{{"op", "corner"}, {"corner", c}, {"n", n}});
        if (n != 0 && !model.contains(n)) {
          expect_error(ran, kNotFound, kNotFoundCode,
                       "Variation " + std::to_string(n) + " is empty: store it before putting it on a corner", where);
          ++refusals;
          continue;
        }
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        corners[static_cast<std::size_t>(c)] = n;
        sound = ran.done->sound;
      } else if (what == 5) {  // recall a number or the base
        const int n = pick(9);
        const Ran ran = run(sound, "var.recall", json{{"n", n}});
        if (n != 0 && !model.contains(n)) {
          expect_error(ran, kNotFound, kNotFoundCode,
                       "Variation " + std::to_string(n) + " is empty: nothing is stored there", where);
          ++refusals;
          continue;
        }
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        // For 0 the wanted state is the base. For other numbers model[n] exists, because the empty
        // case has already left the step; otherwise operator[] would add an entry to the model.
        const SoundSnapshot want = n == 0 ? read_state_row(sound.ext.at("base")) : model[n].state;
        EXPECT_EQ(
            snapshot_difference(recalled(want, sound_state_snapshot(sound)), sound_state_snapshot(ran.done->sound)), "")
            << where << " recall " << n;
        EXPECT_EQ(ran.done->row.value("name", json()), n == 0 ? "base" : model[n].name) << where;
        sound = ran.done->sound;
        ++recalls;
      } else if (what == 6) {  // recall a morph at a random pad position
        // Drawn once for both coordinates, so an edge draw lands on a corner of the pad and never
        // just on a side. Otherwise each coordinate is the exact middle half of the time.
        const bool edge = pick(3) == 0;
        // Positions on the corners, around the middle (where the nearest corner changes) and anywhere.
        const auto coordinate = [&] { return edge ? static_cast<double>(pick(2)) : pick(2) == 0 ? 0.5 : unit(); };
        const double x = coordinate(), y = coordinate();
        const Ran ran = run(sound, "var.recall", json{{"morph", {{"x", x}, {"y", y}}}});
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        // The present state and the base come from the Sound before the recall, which is why sound
        // is replaced only at the end of this branch.
        check_morph(sound_state_snapshot(sound), read_state_row(sound.ext.at("base")), model, corners, x, y,
                    sound_state_snapshot(ran.done->sound), ran.done->row,
                    where + " morph " + std::to_string(x) + "," + std::to_string(y));
        // Off the pad: a coordinate below 0 acts as 0, above 1 as 1, and NaN as the middle.
        const json variations = sound.ext.contains("variations") ? sound.ext.at("variations") : json::array();
        Corners pad{};
        // xy_morph takes the corner numbers as bytes. The model's numbers are 0 to 8, so the cast
        // loses nothing.
        for (int i = 0; i < 4; ++i) pad[i] = static_cast<std::uint8_t>(corners[i]);
        const SoundSnapshot present = sound_state_snapshot(sound), base = read_state_row(sound.ext.at("base"));
        // For x between 0 and 1 the result is either x - 2 or x + 2, which is always off the pad:
        // 0.5 gives -1.5 or 2.5.
        const double off = pick(3) == 0 ? std::nan("") : x - 2 + 4 * pick(2);
        // NaN is handled before the clamp because it has no order against the limits.
        const double on = std::isnan(off) ? 0.5 : std::clamp(off, 0.0, 1.0);
        // Here the morph function is called directly, and two of its results are compared with
        // each other rather than with the model: the position off the pad and the one it should
        // act as.
        EXPECT_TRUE(xy_morph(present, base, variations, pad, off, y).state ==
                    xy_morph(present, base, variations, pad, on, y).state)
            << where << " morph at x " << off;
        sound = ran.done->sound;
        ++morphs;
      } else {  // rebase: keep against a new base the Sound then takes, or follow the same base
        const bool keep = what == 7;
        json params = {{"mode", keep ? "keep" : "follow"}};
        json new_base = random_base(documents);
        if (keep) params["new_base"] = new_base;
        const Ran ran = run(sound, "var.rebase", params);
        // With no Variation stored both modes must be refused, and the Sound keeps its old base.
        if (model.empty()) {
          expect_error(ran, kNotFound, kNotFoundCode, "no Variation is stored: there is nothing to rebase", where);
          ++refusals;
          continue;
        }
        if (!ran.done && ran.error && ran.error->kind == kLimit) continue;
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        sound = ran.done->sound;
        // From here on the stored entries are read against the new base. The model's states stay
        // as they were, so the recalls at the end of the step prove that the rebase kept the sound
        // of each Variation.
        if (keep) sound.ext["base"] = new_base;
        // The outcome's row reports the entries as they stood before the rebase; they are compared
        // with the entries now in the Sound.
        const json before = product_entries(ran.done->row["before"]),
                   after = product_entries(sound.ext.at("variations"));
        if (keep) {
          for (const json& e : after) {
            for (const auto& [k, v] : e.items()) {
              EXPECT_TRUE(k == "n" || k == "name" || k == "params" || k == "routes" || k == "assign")
                  << where << " " << k;
            }
          }
        } else {
          EXPECT_EQ(after, before) << where << " a follow rebase leaves every Variation as it was";
        }
        ++rebases;
      }
      std::map<int, std::string> names;
      for (const auto& [n, v] : model) names[n] = v.name;
      // Names and numbers are checked after every accepted command, also after those that should
      // not touch the Variations. This one is an ASSERT, since a model out of step would make the
      // checks after it meaningless.
      ASSERT_EQ(product_names(sound), names) << where;
      EXPECT_EQ(corners_of(sound), corners) << where;
      // The full round of recalls follows stores, renames and rebases, which rewrite stored
      // entries. Setting a corner and recalling are covered by the names and corners alone.
      if (what <= 3 || what >= 7) check_every_recall(sound, model, where);
      // EXPECT does not stop the test, so it ends here at the first failure, before a wrong Sound
      // is carried into the next steps.
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%d stores, %d recalls, %d morphs, %d rebases, %d refusals\n", stores, recalls, morphs, rebases,
              refusals);
}

// ---------------------------------------------------------------------------------------------
// Layers and sections: the model computes, from the Sound before the edit, every parameter, every
// "curves", "steps" and "assign" entry and every route the edit leaves.

struct ModelRoute {
  // A text that is missing or not a string is held as an empty string, so a route without a via
  // equals one whose via is empty.
  std::string src, dst, via;
  bool operator==(const ModelRoute&) const = default;
};

// Routes are keyed by slot, so their order in the list does not count. If a slot appears twice,
// the later entry is the one kept.
std::map<int, ModelRoute> routes_of(const SoundRecord& sound) {
  std::map<int, ModelRoute> out;
  const json* list = member(sound, "routes");
  if (list == nullptr) return out;
  for (const json& r : *list) {
    const auto text = [&](const char* k) { return r.contains(k) && r[k].is_string() ? r[k].get<std::string>() : ""; };
    out[r.at("slot").get<int>()] = ModelRoute{text("src"), text("dst"), text("via")};
  }
  return out;
}

// Expects a key that belongs to from. "a.f1.cut" carried from "a.f1" to "b.f1" becomes "b.f1.cut",
// and a key equal to from becomes to itself.
std::string map_key(const std::string& from, const std::string& to, const std::string& key) {
  return key == from ? to : to + key.substr(from.size());
}

// Only the four sources that exist per layer follow a copy into the other layer: from a to b,
// "a.aenv" becomes "b.aenv". "lfo.1" stays, "b.aenv" stays too, and a letter of 0 means that one
// side is in no layer, so nothing changes.
std::string swap_source(const std::string& id, char from, char to) {
  if (from == 0 || to == 0 || from == to) return id;
  if ((id == "a.aenv" || id == "b.aenv" || id == "a.pat" || id == "b.pat") && id[0] == from)
    return std::string(1, to) + id.substr(1);
  return id;
}

// "a" and "a.f1" both give 'a', while "lfo.1" gives 0 for a section that belongs to no layer.
char letter_of(const std::string& section) {
  const std::string first = section.substr(0, section.find('.'));
  return first == "a" || first == "b" ? first[0] : 0;
}

struct LayerModel {
  std::map<std::string, double> params;
  // The outer key is the member's name. Members without entries are left out, so that two models
  // can be compared with a plain equality.
  std::map<std::string, std::map<std::string, json>> entries;  // curves, steps, assign
  std::map<int, ModelRoute> routes;
  std::set<int> held_elsewhere;  // slots of the routes kept in the member "unknown"
};

std::set<int> unknown_route_slots(const SoundRecord& sound) {
  std::set<int> out;
  const json* unknown = member(sound, "unknown");
  if (unknown == nullptr || !unknown->is_object() || !unknown->contains("routes")) return out;
  for (const json& r : (*unknown)["routes"]) out.insert(r.at("slot").get<int>());
  return out;
}

LayerModel model_of(const SoundRecord& sound) {
  LayerModel m{sound.params, {}, routes_of(sound), unknown_route_slots(sound)};
  for (const char* name : {"curves", "steps", "assign"}) {
    // The outer key is created only by the inner loop, so an empty object leaves no trace, which
    // is the same form drop_empty produces.
    if (const json* obj = member(sound, name); obj != nullptr && obj->is_object()) {
      for (const auto& [k, v] : obj->items()) m.entries[name][k] = v;
    }
  }
  return m;
}

// Resets what a slot leaves behind when its route goes: the depth returns to its default and the
// drawn curve is removed. The route itself is erased by the caller, which is still iterating over
// the routes.
void release(LayerModel& m, int slot) {
  m.params["mod." + std::to_string(slot) + ".amount"] = default_of("mod." + std::to_string(slot) + ".amount");
  // operator[] adds an empty "curves" when there was none, so each caller has to run drop_empty
  // afterwards.
  m.entries["curves"].erase("mod." + std::to_string(slot));
}

void drop_empty(LayerModel& m) {
  for (auto it = m.entries.begin(); it != m.entries.end();)
    it = it->second.empty() ? m.entries.erase(it) : std::next(it);
}

// The free route slots, unmarked (amount absent or at its default) first, each group ascending.
std::vector<int> free_slots(const LayerModel& m) {
  std::vector<int> unmarked, marked;
  for (int n = 1; n <= 64; ++n) {
    // A slot counts as used also when its route lies only in the member "unknown".
    if (m.routes.contains(n) || m.held_elsewhere.contains(n)) continue;
    const std::string key = "mod." + std::to_string(n) + ".amount";
    const auto it = m.params.find(key);
    (it == m.params.end() || it->second == default_of(key) ? unmarked : marked).push_back(n);
  }
  // A slot that still carries a depth without a route is taken only when the unmarked ones run
  // out: if 1 has a depth of 0.5 and 2 is at its default, 2 comes before 1.
  unmarked.insert(unmarked.end(), marked.begin(), marked.end());
  return unmarked;
}

void model_init(LayerModel& m, char layer) {
  const std::string l(1, layer);
  for (const HelvixParamRow& r : helvix_param_table().rows()) {
    // The defaults are written out for every row of the layer, also for those the Sound did not
    // list.
    if (belongs(r.key, l)) m.params[r.key] = r.default_value;
  }
  // This has to follow the loop, which has just put the layer's switch to its default with the
  // other rows.
  m.params[l + ".lay.on"] = 1;
  for (auto& [name, entries] : m.entries) {
    for (auto it = entries.begin(); it != entries.end();)
      it = belongs(it->first, l) ? entries.erase(it) : std::next(it);
  }
  for (auto it = m.routes.begin(); it != m.routes.end();) {
    // The destination alone decides. A route from one of this layer's sources into another place
    // stays.
    if (belongs(it->second.dst, l)) {
      release(m, it->first);
      it = m.routes.erase(it);
    } else {
      ++it;
    }
  }
  // Must come last, because both the entry loop and release can leave empty maps behind.
  drop_empty(m);
}

// Returns the number of copied routes, or -1 with the limit message when the slots run short.
int model_copy(LayerModel& m, const std::string& from, const std::string& to, bool with_routes,
               const std::string& label, std::string& limit) {
  // All values are read from this copy, since the code below resets depths and removes entries in
  // m while the source values are still needed.
  const LayerModel before = m;
  const auto value = [&](const std::string& key) {
    const auto it = before.params.find(key);
    return it != before.params.end() ? it->second : default_of(key);
  };
  for (const HelvixParamRow& r : helvix_param_table().rows()) {
    // A source parameter the Sound does not list is copied as its default, so the target never
    // keeps an old value of its own.
    if (belongs(r.key, from)) m.params[map_key(from, to, r.key)] = value(r.key);
  }
  for (auto& [name, entries] : m.entries) {
    // The target's entries go first, so an entry that the source does not have is absent from the
    // target afterwards.
    for (auto it = entries.begin(); it != entries.end();)
      it = belongs(it->first, to) ? entries.erase(it) : std::next(it);
    for (const auto& [k, v] : before.entries.at(name)) {
      if (k != "mod" && belongs(k, from)) entries[map_key(from, to, k)] = v;
    }
  }
  drop_empty(m);
  // Without routes the ones already pointing at the target stay where they are, and the count is
  // 0.
  if (!with_routes) return 0;
  for (auto it = m.routes.begin(); it != m.routes.end();) {
    // The routes into the target go before the free slots are counted, so their slots can take the
    // copies.
    if (belongs(it->second.dst, to)) {
      release(m, it->first);
      it = m.routes.erase(it);
    } else {
      ++it;
    }
  }
  drop_empty(m);
  std::vector<std::pair<int, ModelRoute>> sources;
  for (const auto& [slot, r] : before.routes) {
    if (belongs(r.dst, from)) sources.emplace_back(slot, r);
  }
  const std::vector<int> free = free_slots(m);
  // At this point m is already partly changed. After a result of -1 it describes no valid state,
  // and the test leaves it unused and keeps the old Sound.
  if (free.size() < sources.size()) {
    limit = label + " needs " + std::to_string(sources.size()) + " route slots and " + std::to_string(free.size()) +
            (free.size() == 1 ? " is" : " are") + " free";
    return -1;
  }
  const char fl = letter_of(from), tl = letter_of(to);
  // The sources in ascending slot order take the free slots in the order of free_slots, one each.
  // Copying layer a to b, a route from "a.aenv" into "a.f1.cut" becomes one from "b.aenv" into
  // "b.f1.cut".
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& [old, r] = sources[i];
    const int s = free[i];
    m.routes[s] = ModelRoute{swap_source(r.src, fl, tl), map_key(from, to, r.dst),
                             r.via.empty() ? "" : swap_source(r.via, fl, tl)};
    // The depth is read under the old slot number and written under the new one.
    m.params["mod." + std::to_string(s) + ".amount"] = value("mod." + std::to_string(old) + ".amount");
  }
  return static_cast<int>(sources.size());
}

// Gives an empty string when the Sound holds what the model computed. A parameter listed on one
// side only is compared as if the other side had its default.
std::string layer_difference(const LayerModel& want, const SoundRecord& got) {
  const LayerModel have = model_of(got);
  std::string out;
  std::set<std::string> keys;
  for (const auto& [k, v] : want.params) keys.insert(k);
  for (const auto& [k, v] : have.params) keys.insert(k);
  for (const std::string& k : keys) {
    const auto a = want.params.find(k), b = have.params.find(k);
    const double va = a != want.params.end() ? a->second : default_of(k);
    const double vb = b != have.params.end() ? b->second : default_of(k);
    // same_bits tells NaNs with different bits apart, so two NaNs are let through here as equal.
    if (!same_bits(va, vb) && !(std::isnan(va) && std::isnan(vb))) {
      out += " " + k + " want " + std::to_string(va) + " got " + std::to_string(vb);
    }
    // Ends only the parameter loop; entries and routes are still compared and added to the text.
    if (out.size() > 400) break;
  }
  if (want.entries != have.entries)
    out += " entries: want " + json(want.entries).dump().substr(0, 300) + " got " +
           json(have.entries).dump().substr(0, 300);
  if (want.routes != have.routes) {
    out += " routes:";
    // The text lists slot, source and destination. The via takes part in the comparison too, so
    // two lists that look alike here can differ in it.
    for (const auto& [s, r] : want.routes) out += " " + std::to_string(s) + ":" + r.src + ">" + r.dst;
    out += " got";
    for (const auto& [s, r] : have.routes) out += " " + std::to_string(s) + ":" + r.src + ">" + r.dst;
  }
  return out;
}

// A Sound with routes into both layers, their sections and shared controls, some from the layer
// sources, with drawn curves on some slots and Pattern and assignment entries in both layers.
SoundRecord layered_sound(RandomSound& documents, std::mt19937_64& rng) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  SoundRecord sound = sound_from(documents.make(1));
  static const char* const kDst[] = {"a.f1.cut",  "a.f1.res",  "a.f2.cut",   "b.f1.cut", "b.f1.res",
                                     "a.lay.vol", "b.lay.vol", "lfo.1.rate", "a.hp.cut", "out.vol",
                                     "a.s1.semi", "b.s2.semi", "lfo.2.rate"};
  static const char* const kSrc[] = {"a.aenv", "b.aenv", "a.pat", "b.pat", "lfo.1", "env.1", "mac.m1"};
  json routes = json::array();
  // A third of the Sounds get 40 to 63 routes, so that copies run out of slots; the others get 0
  // to 9.
  const int n = pick(3) == 0 ? 40 + pick(24) : pick(10);
  std::set<int> used;
  while (static_cast<int>(used.size()) < n) used.insert(1 + pick(64));
  for (int slot : used) {
    json r = {{"slot", slot}, {"src", kSrc[pick(7)]}, {"dst", kDst[pick(13)]}};
    if (pick(4) == 0) r["via"] = kSrc[pick(7)];
    routes.push_back(r);
    if (pick(2) == 0) sound.params["mod." + std::to_string(slot) + ".amount"] = (pick(200) - 100) / 100.0;
  }
  // Depths on slots that may have no route produce the marked slots which free_slots puts last.
  for (int k = 0; k < 3; ++k) sound.params["mod." + std::to_string(1 + pick(64)) + ".amount"] = 0.5;
  if (routes.empty()) {
    // Without drawn routes the member is removed, so none of the random Sound's own routes remain.
    sound.ext.erase("routes");
  } else {
    sound.ext["routes"] = routes;
  }
  sound.ext["steps"]["b.pat"] = json{{"slots", json::array({json{{"gate", json::array_t(32, 2)}}})}};
  sound.ext["steps"]["a.pat"] = json{{"slots", json::array({json{{"gate", json::array_t(32, 1)}}})}};
  sound.ext["assign"]["b.s2"] = "m1";
  sound.ext["assign"][pick(2) == 0 ? "a.noi" : "b.noi"] = "m1";
  sound.ext["assign"][pick(2) == 0 ? "a.s3" : "b.s1"] = "m1";
  sound.ext["curves"]["a.f1.cut"] = json{{"pts", json::array({json::array({0.0, 0.0}), json::array({1.0, 1.0})})}};
  if (pick(2) == 0) sound.params["b.lay.on"] = 1;
  // Routes a later version wrote, set aside in "unknown": their slots are in use.
  if (pick(2) == 0) {
    json aside = json::array();
    for (int k = 0; k < 3; ++k) {
      const int slot = 1 + pick(64);
      // A slot already in use is skipped and a new one is recorded at once, so no slot is held
      // twice. The list can end up with fewer than three entries, or none.
      if (!used.contains(slot)) aside.push_back(json{{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}, {"v2", 1}});
      used.insert(slot);
    }
    // operator[] makes a null member when there is none, so the type is set before a key is added.
    if (!sound.ext["unknown"].is_object()) sound.ext["unknown"] = json::object();
    sound.ext["unknown"]["routes"] = aside;
  }
  return sound;
}

double choice_index(const std::string& key, std::string_view label) {
  const HelvixParamRow* row = helvix_param_table().find(key);
  // The null test in the condition keeps a missing row from being read; such a key ends in the
  // failure below, as a missing label does.
  for (std::size_t i = 0; row != nullptr && i < row->choices.size(); ++i) {
    if (row->choices[i] == label) return static_cast<double>(i);
  }
  ADD_FAILURE() << key << " has no choice " << label;
  return -1;
}

// A print of a Zone set into a layer: the listed sources off, the target slot a sample player of
// the Material, the curves and routes of the replaced sections gone. Returns the removed routes.
int model_print(LayerModel& m, char layer, const std::vector<std::string>& sources, const std::string& id,
                const std::set<int>& removed, const std::map<std::string, double>& rows) {
  const std::string l(1, layer);
  const std::string target = print_target_slot(sources);
  std::vector<std::string> prefixes;
  for (const std::string& src : sources) {
    // These two sources have an on switch, while the numbered ones are turned off by setting their
    // engine to 0.
    if (src == "sub" || src == "noi") {
      m.params[l + "." + src + ".on"] = 0;
      prefixes.push_back(l + "." + src);
      if (src == "noi") m.entries["assign"].erase(l + ".noi");
    } else {
      m.params[l + "." + src + ".engine"] = 0;
      m.entries["assign"].erase(l + "." + src);
      // The number of the source follows each kind: for "s2" in layer a the prefixes are "a.s2",
      // "a.an2", "a.wt2" and so on, which covers the settings of every engine in that slot.
      for (const char* kind : {"s", "an", "wt", "smp", "hm", "md"}) prefixes.push_back(l + "." + kind + src.substr(1));
    }
  }
  // The target's settings must follow the loop above. The target can be one of the listed sources,
  // and the loop would then set its engine back to 0 and drop its assignment.
  m.params[l + ".s" + target + ".engine"] = choice_index(l + ".s" + target + ".engine", "Sample");
  m.params[l + ".smp" + target + ".mode"] = choice_index(l + ".smp" + target + ".mode", "Play");
  m.entries["assign"][l + ".s" + target] = id;
  const auto under = [&](const std::string& key) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return belongs(key, p); });
  };
  for (auto it = m.entries["curves"].begin(); it != m.entries["curves"].end();) {
    it = under(it->first) ? m.entries["curves"].erase(it) : std::next(it);
  }
  // Extra parameter values come after the print's own settings and win over them.
  for (const auto& [k, v] : rows) m.params[k] = v;
  int count = 0;
  for (auto it = m.routes.begin(); it != m.routes.end();) {
    // A route goes either because its slot was asked for or because it points into a replaced
    // section. One that fits both is counted once.
    if (removed.contains(it->first) || under(it->second.dst)) {
      release(m, it->first);
      it = m.routes.erase(it);
      ++count;
    } else {
      ++it;
    }
  }
  drop_empty(m);
  return count;
}

// Each step builds the expected result from the Sound as it stands, runs the command and compares
// the two. Of the four kinds of edit, only copy and paste may be refused here, and then only for
// lack of route slots.
TEST(LayerProbe, InitCopyAndPasteLeaveWhatTheModelComputes) {
  RandomSound documents(5151);
  std::mt19937_64 rng(99);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  // The pairs cross layers, stay within one layer, go between different section numbers, lie
  // outside both layers, or are whole layers.
  static const char* const kPairs[][2] = {{"a.f1", "b.f1"}, {"a.f1", "a.f2"}, {"a.s1", "b.s2"}, {"lfo.1", "lfo.2"},
                                          {"a", "b"},       {"b", "a"},       {"b.f2", "a.f1"}, {"a.hp", "b.hp"}};
  const long count = sequences(6);
  int inits = 0, copies = 0, pastes = 0, prints = 0, limits = 0, copied_routes = 0;
  for (long s = 0; s < count; ++s) {
    SoundRecord sound = layered_sound(documents, rng);
    for (int step = 0; step < 8; ++step) {
      const std::string where = "sequence " + std::to_string(s) + " step " + std::to_string(step);
      LayerModel want = model_of(sound);
      const int what = pick(4);
      Ran ran;
      std::string limit;
      int routes = 0;
      if (what == 0) {
        const char layer = pick(2) == 0 ? 'a' : 'b';
        // Read before the command, which turns the layer on; the label depends on whether it was
        // on already.
        const bool on = value_of(sound, std::string(1, layer) + ".lay.on") >= 0.5;
        ran = run(sound, "layer.init",
                  json{{"layer", pick(2) == 0 ? std::string(1, layer) : std::string("Layer ") + char(layer - 32)}});
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        model_init(want, layer);
        EXPECT_EQ(ran.done->label, std::string(on ? "Initialised" : "Added") + " Layer " + char(layer - 32)) << where;
        ++inits;
      } else if (what == 1) {
        const std::string from = pick(2) == 0 ? "a" : "b", to = from == "a" ? "b" : "a";
        ran = run(sound, "layer.copy", json{{"from", from}, {"to", to}});
        // The model gets the command's name because the refusal text begins with it.
        routes = model_copy(want, from, to, true, "Copy layer", limit);
        ++copies;
      } else if (what == 3) {
        const char layer = pick(2) == 0 ? 'a' : 'b';
        const std::string l(1, layer);
        static const char* const kSources[] = {"s1", "s2", "s3", "sub", "noi"};
        std::vector<std::string> sources;
        json params = {{"layer", l},
                       {"material",
                        {{"hash", hash(static_cast<char>('c' + pick(4)))},
                         {"kind", "zoneset"},
                         {"name", "Z"},
                         {"path", "/z.sfz"}}}};
        // When the sources are left out of the command, the model takes all five.
        if (pick(3) == 0) {
          sources = {"s1", "s2", "s3", "sub", "noi"};
        } else {
          // The same source can be drawn more than once, so the command also meets lists with
          // repeats; in the model a repeat sets the same values again.
          for (int k = 0, n = 1 + pick(3); k < n; ++k) sources.push_back(kSources[pick(5)]);
          params["sources"] = sources;
        }
        std::set<int> removed;
        const auto present = routes_of(sound);
        if (!present.empty() && pick(2) == 0) {
          removed.insert(std::next(present.begin(), pick(static_cast<int>(present.size())))->first);
          params["removed_routes"] = json::array({json{{"slot", *removed.begin()}}});
        }
        std::map<std::string, double> rows;
        if (pick(2) == 0) {
          params["params"] = json{{"f1.cut", 1000.0}};
          // The command takes the key without its layer, and the model expects it under the
          // printed one: "f1.cut" becomes "a.f1.cut" for layer a.
          rows[l + ".f1.cut"] = 1000.0;
        }
        std::set<std::string> ids;
        if (const json* list = member(sound, "materials"); list != nullptr && list->is_array()) {
          for (const json& e : *list) ids.insert(e.value("id", ""));
        }
        std::string id;
        // The new Material is expected to take the lowest free id: with m1 and m3 present it is
        // m2. This is worked out before the command adds its entry.
        for (int n = 1; id.empty(); ++n) {
          if (!ids.contains("m" + std::to_string(n))) id = "m" + std::to_string(n);
        }
        ran = run(sound, "layer.print", params);
        ASSERT_TRUE(ran.done) << where << " " << params.dump() << ": " << refusal_text(ran);
        const int dropped = model_print(want, layer, sources, id, removed, rows);
        EXPECT_EQ(ran.done->row["what"].value("removed_routes", -1), dropped) << where;
        EXPECT_EQ(ran.done->label, std::string("Printed Layer ") + char(layer - 32)) << where;
        ++prints;
        const json* list = member(ran.done->sound, "materials");
        ASSERT_TRUE(list != nullptr && list->is_array() && !list->empty()) << where;
        EXPECT_EQ(list->back().value("id", ""), id) << where << " the new Material is appended";
        EXPECT_EQ(list->back().value("hash", ""), params["material"]["hash"].get<std::string>()) << where;
      } else {
        const auto& pair = kPairs[pick(8)];
        const bool with_routes = pick(2) == 0;
        ran = run(sound, "section.paste", json{{"from", pair[0]}, {"to", pair[1]}, {"with_routes", with_routes}});
        routes = model_copy(want, pair[0], pair[1], with_routes, "Paste", limit);
        ++pastes;
      }
      // A negative count is the model's own prediction of a refusal. The Sound stays as it was for
      // the next step.
      if (routes < 0) {
        expect_error(ran, kLimit, kLimitCode, limit, where);
        ++limits;
        continue;
      }
      ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
      if (what == 1 || what == 2) {
        EXPECT_EQ(ran.done->row["what"].value("routes", -1), routes) << where;
      }
      copied_routes += routes;
      EXPECT_EQ(layer_difference(want, ran.done->sound), "") << where << " " << ran.done->label;
      // None of these edits may rename the Sound.
      EXPECT_EQ(ran.done->sound.name, sound.name) << where;
      sound = ran.done->sound;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%d inits, %d copies, %d pastes, %d prints, %d limits, %d routes copied\n", inits, copies, pastes, prints,
              limits, copied_routes);
}

// ---------------------------------------------------------------------------------------------
// A/B: the model holds the stored version as a document and the live letter; a switch must make
// the stored version live and store the live one, while the instance members and the output
// controls stay with the live Sound.

bool project_row(const std::string& key) {
  // A key that is not in the table counts as an ordinary one, so it belongs to the version and not
  // to the output controls.
  const HelvixParamRow* row = helvix_param_table().find(key);
  return row != nullptr && row->has_flag(ParamFlag::PROJECT);
}

// A version of the Sound: its name, its params other than the output rows and its Sound members.
json version_of(const SoundRecord& sound) {
  json params = json::object();
  for (const auto& [k, v] : sound.params) {
    // A value that is not finite becomes null. NaN never equals itself, so two equal versions
    // would otherwise compare as different.
    if (!project_row(k)) params[k] = std::isfinite(v) ? json(v) : json(nullptr);
  }
  json members = json::object();
  for (const auto& [k, v] : sound.ext) {
    if (is_sound_key(k)) members[k] = v;
  }
  return json{{"name", sound.name}, {"params", params}, {"members", members}};
}

// Sends a stored document through the reader before it is compared, so any change that writing and
// reading makes to a value is part of the expected version too.
json read_back(const json& document) {
  return version_of(state_members_value(sound_from_text_doc(document, table()).state, table()));
}

// The members and output controls that stay with the live Sound across a switch.
json instance_part(const SoundRecord& sound) {
  json out = json::object();
  for (const auto& [k, v] : sound.ext) {
    // The two members that hold the live letter and the stored version change with every switch,
    // so they are left out here and checked on their own.
    if (!is_sound_key(k) && k != "slot" && k != "other") out[k] = v;
  }
  for (const auto& [k, v] : sound.params) {
    // The prefix keeps a parameter from sharing a key with a member.
    if (project_row(k)) out["param " + k] = v;
  }
  return out;
}

// The steps mix edits, copies and switches. The live version is always read from the Sound itself,
// so the test has to remember only the stored document and the live letter.
TEST(AbProbe, SwitchesAndCopiesKeepEachSlotsVersion) {
  RandomSound documents(777);
  std::mt19937_64 rng(31337);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const long count = sequences(5);
  int switches = 0, copies = 0;
  for (long s = 0; s < count; ++s) {
    SoundRecord sound = sound_from(documents.make(1));
    if (pick(3) == 0) sound.ext["locks"] = json{{"keys", {"a.f1.cut"}}};
    if (pick(3) == 0)
      sound.ext["maps"] = json::array({json{{"cc", 7}, {"chan", 255}, {"key", "a.f1.res"}, {"mode", "pickup"}}});
    // Empty until the first copy or switch. A switch before that has no stored version and must
    // leave the live one sounding.
    std::optional<json> stored;
    bool live_b = false;
    for (int step = 0; step < 16; ++step) {
      const std::string where = "sequence " + std::to_string(s) + " step " + std::to_string(step);
      const int what = pick(5);
      if (what >= 3) {  // an edit of the live version (or of what stays with it) between commands
        switch (pick(6)) {
          case 0:
            sound.name = "N" + std::to_string(pick(1000));
            break;
          case 1:
            sound.params["a.f1.cut"] = 100.0 + pick(5000);
            break;
          case 2:
            sound.params["out.quality"] = pick(3);
            break;
          case 3:
            sound.ext["seed"] = pick(100000);
            break;
          case 4:
            sound.ext["meta"] = json{{"author", "A" + std::to_string(pick(9))}};
            break;
          default:
            sound.ext["locks"] = json{{"prefixes", {"lfo." + std::to_string(1 + pick(4))}}};
            break;
        }
        // Edits need no step in the model, since the live document is taken from the Sound when
        // the next command runs.
        continue;
      }
      // Built before the command runs, because both commands store exactly this version.
      const json live_doc = normalise_sound(sound, table());
      const char from = live_b ? 'B' : 'A', to = live_b ? 'A' : 'B';
      if (what == 2) {
        const Ran ran = run(sound, "ab.copy", json::object());
        ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
        EXPECT_EQ(ran.done->label, std::string("Copied ") + from + " \u2192 " + to) << where;
        SoundRecord want = sound;
        // A copy may change this one member and nothing else, so the expectation is the old Sound
        // with only the stored version replaced. The live letter stays.
        want.ext["other"] = live_doc;
        EXPECT_EQ(text_difference(record_text(ran.done->sound), record_text(want)), "") << where;
        stored = live_doc;
        sound = ran.done->sound;
        ++copies;
        continue;
      }
      const Ran ran = run(sound, "ab.select", json::object());
      ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
      EXPECT_EQ(ran.done->label, std::string("Switched to ") + to) << where;
      const SoundRecord& after = ran.done->sound;
      // What becomes live is the version stored by the last copy or switch, not the one that was
      // live just now.
      EXPECT_EQ(version_of(after), read_back(stored ? *stored : live_doc)) << where << " the stored version is live";
      ASSERT_TRUE(after.ext.contains("other")) << where;
      EXPECT_EQ(after.ext.at("other"), live_doc) << where << " the live version is stored";
      EXPECT_EQ(after.ext.contains("slot") ? after.ext.at("slot") : json(), json(std::string(1, to))) << where;
      EXPECT_EQ(instance_part(after), instance_part(sound)) << where << " what stays with the live Sound";
      stored = live_doc;
      // The stored document and the letter change together. Without edits in between, a second
      // switch therefore brings back the first version.
      live_b = !live_b;
      sound = ran.done->sound;
      ++switches;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%d switches, %d copies\n", switches, copies);
}

// ---------------------------------------------------------------------------------------------
// Load merge: the model builds the merged Sound from the current one, its locks and the loaded
// one, and compares every parameter, the routes by slot and every member.

bool locked(const json* locks, const std::string& key) {
  if (locks == nullptr || !locks->is_object()) return false;
  const auto listed = [&](const char* name, bool prefix) {
    const auto it = locks->find(name);
    if (it == locks->end() || !it->is_array()) return false;
    for (const json& e : *it) {
      // A listed key has to match as a whole, while a prefix also covers the keys that belong
      // under it.
      if (e.is_string() && (prefix ? belongs(key, e.get<std::string>()) : key == e.get<std::string>())) return true;
    }
    return false;
  };
  if (listed("keys", false) || listed("prefixes", true)) return true;
  // The flag must be the JSON value true; a 1 or a text does not lock anything.
  if (locks->value("mpe", json()) == json(true) && (key == "vox.mpebend" || key == "vox.mpe")) return true;
  // Matches "tun" itself or keys that begin with "tun.", so a key such as "tune" stays unlocked.
  return locks->value("tuning", json()) == json(true) && (key == "tun" || key.rfind("tun.", 0) == 0);
}

// The slot of a route curve key ("mod.N", N from 1 to 64 in plain decimal), else 0.
int curve_slot(const std::string& key) {
  // Five or six characters mean one or two digits. "mod.7" gives 7 and "mod.64" gives 64, while
  // "mod.07" and "mod.65" give 0 and are treated as ordinary keys.
  if (key.size() < 5 || key.size() > 6 || key.compare(0, 4, "mod.") != 0 || key[4] == '0') return 0;
  for (std::size_t i = 4; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return 0;
  }
  const int n = std::atoi(key.c_str() + 4);
  return n <= 64 ? n : 0;
}

SoundRecord merged_model(const SoundRecord& current, const SoundRecord& loaded, const std::string& name) {
  const json* locks = member(current, "locks");
  const bool routes_lock = locks != nullptr && locks->is_object() && locks->value("routes", json()) == json(true);
  const bool tuning_lock = locks != nullptr && locks->is_object() && locks->value("tuning", json()) == json(true);
  // The result starts as the current Sound, so all that is not overwritten or erased below stays.
  SoundRecord out = current;
  out.name = name;
  for (const auto& [k, v] : loaded.params) {
    if (project_row(k)) continue;
    // A lock protects a value only if the current Sound lists one; otherwise the loaded value is
    // taken despite the lock.
    if (locked(locks, k) && current.params.contains(k)) continue;
    out.params[k] = v;
  }
  struct Item {
    int slot;
    ModelRoute route;
    double amount;
    // True for a route that comes from the current Sound. It later decides which side the slot's
    // curve is taken from.
    bool kept;
  };
  std::vector<Item> items;
  // Slots that a moved route may not take: those of kept routes, of routes set aside in "unknown",
  // and of loaded routes already placed.
  std::set<int> marked;
  for (const auto& [slot, r] : routes_of(current)) {
    // A full route lock keeps every current route, otherwise only those whose destination is
    // locked.
    if (routes_lock || locked(locks, r.dst)) {
      items.push_back({slot, r, value_of(current, "mod." + std::to_string(slot) + ".amount"), true});
      marked.insert(slot);
    }
  }
  for (int slot : unknown_route_slots(current)) {
    if (!routes_of(current).contains(slot)) marked.insert(slot);
  }
  if (!routes_lock) {
    for (const auto& [slot, r] : routes_of(loaded)) {
      if (locked(locks, r.dst)) continue;
      int s = slot;
      const bool taken = std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.slot == s; });
      // A loaded route moves only if another placed route has its slot. With a kept route in 1 and
      // loaded ones in 1 and 2, the first moves to 2, and the second then finds 2 taken and moves
      // to 3. A slot marked only because of "unknown" does not make it move.
      if (marked.contains(s) && taken) {
        s = 0;
        for (int n = 1; n <= 64 && s == 0; ++n) {
          if (!marked.contains(n)) s = n;
        }
        // With all 64 slots marked the loaded route is dropped, and no error is expected.
        if (s == 0) continue;
      }
      // The depth is looked up under the slot the route had in the loaded Sound, even when the
      // route has moved.
      const auto amount = loaded.params.find("mod." + std::to_string(slot) + ".amount");
      items.push_back({s, r, amount != loaded.params.end() ? amount->second : 0.0, false});
      marked.insert(s);
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.slot < b.slot; });
  // This overwrites all 64 depths, so it has to come after the parameter loop. Slots without a
  // route go to their default, and locks on single depths have no say here; the placed routes
  // decide.
  for (int n = 1; n <= 64; ++n) {
    const std::string key = "mod." + std::to_string(n) + ".amount";
    const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.slot == n; });
    out.params[key] = it != items.end() ? it->amount : default_of(key);
  }
  for (const char* m : {"seed", "routes", "curves", "steps", "materials", "assign", "variations", "corners", "macros",
                        "tuning", "scale", "alg", "meta", "unknown"}) {
    // Each of these members is rebuilt below from one side or both. Those not named here, such as
    // the locks and the controller maps, stay with the current Sound.
    out.ext.erase(m);
  }
  json routes = json::array();
  for (const Item& i : items) {
    json r = {{"slot", i.slot}, {"src", i.route.src}, {"dst", i.route.dst}};
    if (!i.route.via.empty()) r["via"] = i.route.via;
    routes.push_back(r);
  }
  // With no route left the member is absent, not an empty list.
  if (!routes.empty()) out.ext["routes"] = routes;
  // If the chosen side lacks the member, the result lacks it too, because it was erased before.
  const auto take = [&](const SoundRecord& from, const char* m) {
    if (const json* v = member(from, m)) out.ext[m] = *v;
  };
  for (const char* m : {"seed", "alg", "meta", "variations", "corners", "unknown"}) take(loaded, m);
  take(tuning_lock ? current : loaded, "tuning");
  take(locked(locks, "key.scale") ? current : loaded, "scale");
  for (const char* m : {"curves", "steps", "macros", "assign"}) {
    const json* cur = member(current, m);
    const json* ld = member(loaded, m);
    // A member of the wrong type is treated as missing instead of being iterated.
    if (cur != nullptr && !cur->is_object()) cur = nullptr;
    if (ld != nullptr && !ld->is_object()) ld = nullptr;
    std::set<std::string> keys;
    for (const json* side : {cur, ld}) {
      if (side != nullptr) {
        for (const auto& [k, v] : side->items()) keys.insert(k);
      }
    }
    json merged = json::object();
    for (const std::string& k : keys) {
      const json* side = nullptr;
      // The curve of a route slot follows the route that ended up in that slot, not the locks on
      // its key. Other entries follow the lock on their own key.
      if (std::string(m) == "curves" && curve_slot(k) != 0) {
        const auto it =
            std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.slot == curve_slot(k); });
        // A slot without a route in the result gets no curve, even if both Sounds have one for it.
        if (it == items.end()) continue;
        side = it->kept ? cur : ld;
      } else {
        side = locked(locks, k) ? cur : ld;
      }
      if (side != nullptr && side->contains(k)) merged[k] = (*side)[k];
    }
    if (!merged.empty()) out.ext[m] = merged;
  }
  // Materials: those the locked assignments use, then the loaded ones, renamed on an id clash.
  const auto materials = [](const SoundRecord& sound) {
    std::vector<json> list;
    if (const json* v = member(sound, "materials"); v != nullptr && v->is_array()) {
      for (const json& e : *v) {
        // Entries that cannot be read as a Material are left out, and the rest are written out
        // afresh, so both lists are compared in the same form.
        if (read_material_ref(e)) list.push_back(material_entry_value(*read_material_ref(e)));
      }
    }
    return list;
  };
  const std::vector<json> cur_materials = materials(current), ld_materials = materials(loaded);
  std::vector<std::string> locked_ids;
  // Reads the merged assignments, so it must follow the loop above. The locked ones among them
  // came from the current Sound, and their ids refer to its Materials.
  if (const json* assign = member(out, "assign"); assign != nullptr) {
    for (const auto& [k, v] : assign->items()) {
      if (locked(locks, k) && v.is_string()) locked_ids.push_back(v.get<std::string>());
    }
  }
  std::vector<json> list;
  const auto holds = [&](const std::string& id) {
    return std::find_if(list.begin(), list.end(), [&](const json& m) { return m["id"] == id; }) != list.end();
  };
  for (const std::string& id : locked_ids) {
    const auto it =
        std::find_if(cur_materials.begin(), cur_materials.end(), [&](const json& m) { return m["id"] == id; });
    // Two locked assignments can share a Material, which is then listed only once.
    if (it != cur_materials.end() && !holds(id)) list.push_back(*it);
  }
  std::map<std::string, std::string> renamed;
  for (json m : ld_materials) {
    const auto same = std::find_if(list.begin(), list.end(), [&](const json& e) { return e["id"] == m["id"]; });
    // The same id with the same hash is the same Material, so the entry already in the list serves
    // both Sounds.
    if (same != list.end() && (*same)["hash"] == m["hash"]) continue;
    if (same != list.end()) {
      for (int n = 1;; ++n) {
        const std::string id = "m" + std::to_string(n);
        // The new id must be free in the list, among all loaded Materials and among the locked
        // ids. If m1 is kept and the loaded Sound has a different m1 and an m2, its m1 becomes m3,
        // and m2 can keep its own id.
        const bool used =
            holds(id) ||
            std::any_of(ld_materials.begin(), ld_materials.end(), [&](const json& e) { return e["id"] == id; }) ||
            std::find(locked_ids.begin(), locked_ids.end(), id) != locked_ids.end();
        if (!used) {
          renamed[m["id"].get<std::string>()] = id;
          m["id"] = id;
          break;
        }
      }
    }
    list.push_back(m);
  }
  if (auto it = out.ext.find("assign"); it != out.ext.end() && !renamed.empty()) {
    for (auto& [k, v] : it->second.items()) {
      // Only assignments from the loaded Sound follow the rename. A locked one with the same id
      // means the current Sound's Material and must not change.
      if (!locked(locks, k) && v.is_string() && renamed.contains(v.get<std::string>()))
        v = renamed[v.get<std::string>()];
    }
  }
  if (!list.empty()) out.ext["materials"] = list;
  return out;
}

// Each round builds a current Sound with random locks and a loaded document that is likely to
// collide with it in slots and Material ids, then compares the whole result of the load with
// merged_model.
TEST(LoadMergeProbe, LoadedSoundsReplaceWhatTheLocksDoNotProtect) {
  RandomSound documents(2718);
  std::mt19937_64 rng(1618);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  static const char* const kLockKeys[] = {"a.f1.cut", "key.scale", "a.s1", "conv1", "lfo.2.pt3y", "seed", "tun"};
  static const char* const kLockPrefixes[] = {"a.f1", "a", "lfo", "mod", "b", "a.s1"};
  const long count = sequences(30);
  int loads = 0, moved = 0;
  for (long s = 0; s < count; ++s) {
    SoundRecord sound = sound_from(documents.make(1));
    json locks = json::object();
    if (pick(2) == 0) locks["keys"] = json::array({kLockKeys[pick(7)], kLockKeys[pick(7)]});
    if (pick(3) == 0) locks["prefixes"] = json::array({kLockPrefixes[pick(6)]});
    if (pick(4) == 0) locks["routes"] = true;
    if (pick(4) == 0) locks["tuning"] = true;
    if (!locks.empty()) sound.ext["locks"] = locks;
    if (pick(2) == 0)
      sound.ext["maps"] = json::array({json{{"cc", 7}, {"chan", 255}, {"key", "a.f1.res"}, {"mode", "pickup"}}});
    if (pick(3) == 0) sound.ext["slot"] = "B";
    if (pick(2) == 0) sound.ext["tuning"] = json{{"name", "T"}, {"tun", "x"}};
    if (pick(2) == 0) sound.params["out.quality"] = 2;
    if (pick(3) == 0) {  // routes set aside in "unknown" hold their slots
      if (!sound.ext["unknown"].is_object()) sound.ext["unknown"] = json::object();
      sound.ext["unknown"]["routes"] =
          json::array({json{{"slot", 1 + pick(64)}, {"src", "lfo.1"}, {"dst", "out.vol"}}});
    }
    // The slot is drawn freely and often has no route, which tests that a curve without a route is
    // dropped.
    if (pick(2) == 0) sound.ext["curves"]["mod." + std::to_string(1 + pick(64))] = json{{"pts", json::array()}};
    if (const json* m = member(sound, "materials"); m != nullptr && pick(2) == 0) {
      // Changing the hash under an unchanged id provokes an id clash when the loaded Sound uses
      // the same id.
      sound.ext["materials"][0]["hash"] = "sha256:" + std::string(64, 'b');
    }
    json doc = documents.make(1);
    if (doc.contains("routes") && pick(2) == 0) {
      // The slot is a JSON number, so its dump is the plain decimal text that the curve key needs.
      doc["curves"]["mod." + doc["routes"][0]["slot"].dump()] = json{{"pts", json::array({json::array({0.0, 1.0})})}};
    }
    // Depths on the loaded routes, and current routes in the same slots behind a lock on their
    // destination, so that loaded routes have to move.
    if (doc.contains("routes")) {
      // Depths run from -1 to 0.99 in steps of 0.01, so a depth that ends up in the wrong slot can
      // be seen.
      for (const json& r : doc["routes"])
        doc["params"]["mod." + r["slot"].dump() + ".amount"] = (pick(200) - 100) / 100.0;
      if (pick(2) == 0) {
        json routes = json::array();
        for (const json& r : doc["routes"])
          routes.push_back(json{{"slot", r["slot"]}, {"src", "lfo.3"}, {"dst", "a.f1.res"}});
        sound.ext["routes"] = routes;
        // operator[] creates the locks and their key list when there are none, and a list that is
        // not an array is replaced before the key is added.
        json& keys = sound.ext["locks"]["keys"];
        if (!keys.is_array()) keys = json::array();
        keys.push_back("a.f1.res");
        // Keeps the copy in step with the Sound, since the failure text below prints it.
        locks = sound.ext["locks"];
      }
    }
    const SoundRecord loaded = sound_from(doc);
    const std::string where = "sound " + std::to_string(s) + " locks " + locks.dump();
    const bool named = pick(2) == 0;
    json params = {{"doc", doc}};
    if (named) params["name"] = "Named";
    const Ran ran = run(sound, "preset.load", params);
    ASSERT_TRUE(ran.done) << where << ": " << refusal_text(ran);
    // A name given with the command wins over the name in the loaded document.
    const SoundRecord want = merged_model(sound, loaded, named ? "Named" : loaded.name);
    const SoundRecord& got = ran.done->sound;
    EXPECT_EQ(got.name, want.name) << where;
    EXPECT_EQ(layer_difference(model_of(want), got), "") << where;
    // Names from both sides are gathered, so a member that only one of the Sounds has is found as
    // well; a missing one compares as null.
    std::set<std::string> names;
    for (const auto& [k, v] : want.ext) names.insert(k);
    for (const auto& [k, v] : got.ext) names.insert(k);
    for (const std::string& k : names) {
      if (k == "routes") continue;  // compared by slot, source and destination above
      EXPECT_EQ(got.ext.contains(k) ? got.ext.at(k) : json(), want.ext.contains(k) ? want.ext.at(k) : json())
          << where << " member " << k;
    }
    // Counts the routes of the result that the loaded Sound does not have in the same slot. The
    // number is only printed, and shows whether the run met such cases.
    for (const auto& [slot, r] : routes_of(got)) {
      if (!routes_of(loaded).contains(slot) || routes_of(loaded).at(slot) != r) ++moved;
    }
    ++loads;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d loads, %d routes kept or moved\n", loads, moved);
}

}  // namespace probe_vlp
}  // namespace
}  // namespace vesk::helvix
