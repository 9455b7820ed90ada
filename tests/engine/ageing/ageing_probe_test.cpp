// A seeded random probe of the instrument's parts and ageing: printed values, part classes, spreads and
// climates; the manual's parts of a module and the lookup by designator; the ageing laws over random part
// lists and vintages; the overload arithmetic over random schemas and commands; the electric model and
// wear of random journals; and the module classifier over random designs whose store takes random good
// and bad commands. Each result is compared with a plain model kept here, and the first mismatch names
// the seed and step. VESK_AGEING_PROBE_STEPS asks for longer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ageing/ageing.h"
#include "engine/commands/command_entry.h"
#include "engine/instance/ir_instance.h"
#include "engine/store/electric_ledger.h"
#include "engine/store/electric_model.h"
#include "seeded_rng.h"

namespace vesk::engine {
namespace {
namespace ageing_probe {

using nlohmann::json;
using u64 = std::uint64_t;
constexpr u64 kMax = std::numeric_limits<u64>::max();
__extension__ typedef unsigned __int128 u128;  // exact products of two counts

// The environment variable replaces the count a probe asks for. The floor of 1 means that text
// which atoi reads as 0 still runs one step.
int steps_per_seed(int fallback) {
  const char* env = std::getenv("VESK_AGEING_PROBE_STEPS");
  return env ? std::max(1, std::atoi(env)) : fallback;
}

struct Draw : test::SeededRng {
  // Small seeds such as 1 and 7 become starting values that lie far apart in 64 bits, and the
  // added 1 makes seed 0 start from 1.
  explicit Draw(u64 seed) : SeededRng{seed * 0x9E3779B97F4A7C15ull + 1} {}
  bool one_in(int n) { return below(n) == 0; }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) { return a[static_cast<std::size_t>(below(static_cast<int>(N)))]; }
  u64 wide() { return (static_cast<u64>(next()) << 32) | next(); }
};

// ---- Text helpers of the model ----------------------------------------------------------------------

// The Unicode white space the draws put around texts (UTF-8).
const char* const kSpaces[] = {" ", "\t", "\n", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80"};

// Goes round until a whole pass over kSpaces removes nothing, because taking off one kind can
// expose another: with a tab and then a space in front, the first pass tests for the space too
// early and takes only the tab, and the second pass takes the space. It knows just the six kinds
// the draws use.
std::string_view mtrim(std::string_view t) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view s : kSpaces) {
      if (t.starts_with(s)) t.remove_prefix(s.size()), again = true;
      if (t.ends_with(s)) t.remove_suffix(s.size()), again = true;
    }
  }
  return t;
}
// Works on ASCII only: the bytes of longer UTF-8 characters pass unchanged, and 32 is the distance
// between the two cases.
std::string lower(std::string_view t) {
  std::string o(t);
  for (char& c : o) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return o;
}
std::string upper(std::string_view t) {
  std::string o(t);
  for (char& c : o) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return o;
}
// Gives the leading letters in upper case and stops at the first other byte: vr12A gives VR, and a
// designator with white space in front gives an empty text.
std::string letters(std::string_view d) {
  std::string o;
  for (char c : upper(d)) {
    if (c < 'A' || c > 'Z') break;
    o += c;
  }
  return o;
}
// Drops all but ASCII letters and digits, so ENV_GEN and Env Gen both become envgen when mclassify
// compares block names with tokens.
std::string fold(std::string_view t) {
  std::string o;
  for (char c : lower(t))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) o += c;
  return o;
}
std::string two(double v) {
  // The largest double prints 309 digits before the point, so 512 bytes hold any value whole; ages
  // such as 1e300 years do lead to texts of that size.
  char b[512];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}
// Puts the values in place of the brace pairs from left to right. When the values have run out,
// further pairs are copied as they stand.
std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string o;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}" && it != values.end()) {
      o += *it++;
      ++i;
    } else {
      o += pattern[i];
    }
  }
  return o;
}
// NaN counts as equal to NaN, since summaries carry the stated years and hours even when they are
// NaN. Otherwise the comparison is exact, with 0.0 and -0.0 equal.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ---- Printed values, classes, spreads, climates ---------------------------------------------------

std::optional<double> mdecimal(std::string_view t) {
  // Digits with at most one point are all that passes, so signs and exponents are refused before
  // strtod could accept them: 5. and .25 are numbers here, while -5, 1e3 and 1.2.3 are not.
  int digits = 0, points = 0;
  for (char c : t) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.') ++points;
    else return std::nullopt;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  const double v = std::strtod(std::string(t).c_str(), nullptr);
  if (std::isinf(v)) return std::nullopt;  // out of range for a double
  return v;
}

// The unit a number takes when its text names none. Letters without an entry give an empty unit,
// which does not refuse the value: a plain 5 on IC3 parses as 5 with no unit.
std::string implied(std::string_view l) {
  if (l == "C") return "farad";
  if (l == "L") return "henry";
  if (l == "R" || l == "POT" || l == "VR" || l == "TM" || l == "RV") return "ohm";
  return "";
}

// Reference parser for a printed value. It trims the text, reads a taper letter behind the first
// bracket, cuts the text there, and then takes either the slash marking of a capacitor or a number
// with multiplier and unit. For example, 100k (A) on VR1 gives taper A, the number 100, the factor
// 1e3 and so 100000 ohm.
std::optional<PartValue> mparse(std::string_view designator, std::string_view text) {
  const std::string_view t = mtrim(text);
  if (t.empty()) return std::nullopt;
  PartValue out;
  out.text = std::string(t);
  const std::size_t open = t.find('(');
  // A closing bracket anywhere in the text is enough, so 10k)(A on R1 has taper A and still 10000
  // ohm, while 10k (a lacks one and gets no taper.
  if (open != std::string_view::npos && open + 1 < t.size() && std::strchr("ABCabc", t[open + 1]) &&
      t.find(')') != std::string_view::npos)
    out.taper = t[open + 1];
  // Without a bracket open is npos, and substr then takes the whole text.
  const std::string_view base = mtrim(t.substr(0, open));
  const std::string l = letters(designator);
  const std::string unit = implied(l);
  if (const std::size_t slash = base.find('/'); slash != std::string_view::npos) {
    // The slash marking belongs to designators whose letters are exactly C. Both sides must be
    // plain decimals although only the first becomes the value: 10/25 is 10 microfarads, and
    // 10/25V is refused. This branch returns before the test for a positive value further down, so
    // 0/25 is kept as 0 farad.
    if (l != "C" || unit != "farad") return std::nullopt;
    const auto a = mdecimal(mtrim(base.substr(0, slash)));
    const auto b = mdecimal(mtrim(base.substr(slash + 1)));
    if (!a || !b) return std::nullopt;
    out.unit = "farad";
    out.value = *a * 1e-6;
    return out;
  }
  std::string number;
  std::size_t i = 0;
  for (; i < base.size(); ++i) {
    // A comma stands for the decimal point while number has none: 4,7k reads as 4.7, but the
    // second comma of 1,2,3 ends the number and leaves a suffix that is refused. Points are
    // collected without that limit, and mdecimal then refuses 1.2.3 by its count.
    const char c = base[i];
    const bool point = number.find('.') != std::string::npos;
    if ((c >= '0' && c <= '9') || c == '.') number += c;
    else if (c == ',' && !point) number += '.';
    else break;
  }
  // A text that does not begin with a number, such as unknown or -5, leaves number empty and ends
  // here.
  const auto n = mdecimal(number);
  if (!n) return std::nullopt;
  const std::string_view suffix = mtrim(base.substr(i));
  struct Mul { std::string_view prefix; double factor; };
  // Case matters for M and m, a million and a thousandth, but not for K and k. The last two
  // entries are the micro sign and the Greek letter mu, which look alike and differ in their
  // bytes.
  const Mul muls[] = {{"G", 1e9}, {"K", 1e3}, {"k", 1e3}, {"M", 1e6}, {"m", 1e-3}, {"n", 1e-9},
                      {"p", 1e-12}, {"u", 1e-6}, {"\xC2\xB5", 1e-6}, {"\xCE\xBC", 1e-6}};
  const Mul* mul = nullptr;
  for (const Mul& m : muls)
    if (suffix.starts_with(m.prefix)) mul = &m;
  // Only the start of the text is looked at, so ohm and ohms are the same. The argument is in
  // lower case already, while the bytes of the omega pass through lower unchanged.
  const auto named = [](const std::string& s) -> std::string {
    if (s.starts_with("f")) return "farad";
    if (s.starts_with("h")) return "henry";
    if (s.starts_with("ohm") || s.starts_with("\xCE\xA9")) return "ohm";
    return "?";
  };
  double v = *n;
  std::string u = unit;
  if (mul) {
    v = v * mul->factor;
    // A unit named behind the multiplier wins over the designator's: 5mH on R1 is 0.005 henry.
    // Other text behind a multiplier is ignored, so MEG counts as M with the designator's unit.
    if (const std::string nm = named(lower(suffix.substr(mul->prefix.size()))); nm != "?") u = nm;
  } else {
    // Without a multiplier the suffix has to name a unit, be empty or be a lone v; Vdc and W are
    // refused.
    const std::string s = lower(suffix);
    if (const std::string nm = named(s); nm != "?") u = nm;
    else if (!s.empty() && s != "v") return std::nullopt;
  }
  if (!std::isfinite(v) || !(v > 0.0)) return std::nullopt;
  // A bare number on a capacitor is in microfarads: 10 on C3 means 10e-6 farad, whereas 10F has a
  // suffix and stays 10 farad.
  if (u == "farad" && suffix.empty()) v = v * 1e-6;
  out.unit = u;
  out.value = v;
  return out;
}

// Classes by letters: 0 electrolytic, 1 other capacitor, 2 resistor, 3 pot or trimmer, 4
// transistor, 5 switch, 6 the rest. A capacitor is electrolytic when its printed text has a slash
// or its value is at least 1e-6 farad, and one with neither falls to class 1. The whole run of
// letters is compared, so CR4 belongs to 6 and not to the capacitors.
std::uint8_t mclass(std::string_view d, const std::optional<PartValue>& v, const std::optional<std::string>& stated) {
  const std::string l = letters(d);
  if (l.empty()) return 6;
  if (l == "C") {
    if (stated && stated->find('/') != std::string::npos) return 0;
    return v && v->unit == "farad" && v->value >= 1e-6 ? 0 : 1;
  }
  if (l == "Q" || l == "TR") return 4;
  if (l == "R") return 2;
  if (l == "S" || l == "SW") return 5;
  if (l == "VR" || l == "TM" || l == "RV" || l == "POT") return 3;
  return 6;
}

// Gives a part its fixed spread from its designator and the vintage's seed alone, so the same part
// ages alike in whatever block or order it comes. The bytes go through an FNV-1a hash, and its
// combination with the seed through the SplitMix64 mixing steps; unsigned arithmetic wraps here on
// purpose.
double mspread(std::string_view d, u64 seed) {
  u64 h = 0xcbf29ce484222325ull;
  for (unsigned char c : d) h = (h ^ c) * 0x100000001b3ull;
  u64 z = (h ^ seed) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  // The shift keeps 53 bits, as many as a double holds exactly, and the divisor is 2 to the 53rd.
  // The fraction therefore runs from 0 towards 1, and the spread lies between 0.5 and 1.5.
  return 0.5 + static_cast<double>(z >> 11) / 9007199254740992.0;
}

// The whole trimmed word must match, in either case: TROPICAL gives 1.8, while tropic, wet, dry!
// and an empty text fall to 1.0.
double mclimate(std::string_view c) {
  const std::string t = lower(mtrim(c));
  if (t == "dry" || t == "arid") return 0.6;
  if (t == "damp" || t == "humid") return 1.4;
  if (t == "tropical") return 1.8;
  return 1.0;
}

std::string draw_space(Draw& d) { return d.one_in(3) ? std::string(d.pick(kSpaces)) : std::string(); }

const char* const kPrefixes[] = {"R", "r", "C", "c", "L", "VR", "vr", "RV", "TM", "tm", "POT", "Q", "TR", "S",
                                 "SW", "sw", "IC", "D", "J", "", "X", "CR", "LED", "Rv"};

// Makes designators with awkward edges: no number, an empty prefix, a tail as in R12A or C7-1, or
// white space around them. White space in front hides the letters from letters(), so such a part
// is in class 6 unless the caller trims it first.
std::string draw_designator(Draw& d) {
  std::string s = draw_space(d) + d.pick(kPrefixes);
  if (!d.one_in(6)) s += std::to_string(d.below(120));
  if (d.one_in(8)) s += d.one_in(2) ? "A" : "-1";
  return s + draw_space(d);
}

std::string draw_number(Draw& d) {
  std::string s;
  // Cases 0 to 4 are well-formed numbers, some with a comma or with nothing on one side of the
  // point. Cases 5 and 6 give texts that are no number, or zero. The default gives either 330
  // nines, which are out of a double's range, or 4.7e-21.
  switch (d.below(8)) {
    case 0: s = std::to_string(d.below(1000)); break;
    case 1: s = std::to_string(d.below(100)) + "." + std::to_string(d.below(100)); break;
    case 2: s = std::to_string(d.below(10)) + "," + std::to_string(d.below(100)); break;
    case 3: s = "." + std::to_string(d.below(100)); break;
    case 4: s = std::to_string(d.below(10)) + "."; break;
    case 5: s = d.one_in(2) ? "1.2.3" : "1,2,3"; break;
    case 6: s = d.one_in(2) ? "0" : (d.one_in(2) ? "" : "."); break;
    default: s = d.one_in(2) ? std::string(330, '9') : "0." + std::string(20, '0') + "47"; break;
  }
  return s;
}

// The empty suffix stands twice so that bare numbers, whose unit comes from the designator, are
// drawn more often. Micro sign and F are written as two literals because the F would otherwise
// join the hex escape.
const char* const kSuffixes[] = {"", "", "k", "K", "M", "m", "n", "p", "u", "\xC2\xB5", "\xCE\xBC", "G", "F", "uF",
                                 ("\xC2\xB5" "F"), "nf", "pF", "H", "mH", "uh", "ohm", "Ohm", "\xCE\xA9", "k\xCE\xA9",
                                 "k ohm", "V", "v", "Vdc", "R7", "x", "kv", "MEG", "%", "W", "-"};

std::string draw_value_text(Draw& d) {
  if (d.one_in(12)) {
    const char* const odd[] = {"", " ", "unknown", "n/a", "(A)", "/", "10/", "/25", "10/25/50", "4R7", "-5", "5 V",
                               "TL072", "1e3", "100k(a", "100k (", "nominal"};
    return d.pick(odd);
  }
  std::string s = draw_space(d);
  if (d.one_in(6)) {
    // The electrolytic marking: microfarads over volts.
    s += draw_number(d) + draw_space(d) + "/" + draw_space(d) + (d.one_in(5) ? "25V" : std::to_string(d.below(100)));
  } else {
    s += draw_number(d);
    if (d.one_in(3)) s += " ";
    s += d.pick(kSuffixes);
  }
  if (d.one_in(4)) {
    // A, B and C in either case are the taper letters, so (D) and a lone bracket must leave the
    // taper unset and still cut the text at the bracket.
    const char* const tapers[] = {" (A)", "(b)", " (C)", " (D)", " (a", "(", " (B) lin", " (A) (B)", ")(A"};
    s += d.pick(tapers);
  }
  return s + draw_space(d);
}

// ---- The manual's parts ----------------------------------------------------------------------------

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> p) {
  // unique removes equal neighbours only, so the sort has to come first.
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}
// A value that merely repeats the designator or says unknown counts as no value. Only the value is
// trimmed here, so the designator has to come in trimmed.
bool usable(const std::optional<std::string>& v, std::string_view designator) {
  if (!v) return false;
  const std::string t = lower(mtrim(*v));
  return !t.empty() && t != lower(designator) && t != "unknown";
}

// Collects the parts of one block under their trimmed designators. Case is kept, so R5 and r5 are
// two parts here, unlike in mby_designator, which ignores case.
std::vector<Part> mparts_of_module(const ManualModel& m, std::string_view kind, std::string_view label) {
  std::vector<Part> out;
  std::set<std::string> seen;
  for (const ModelComponent& c : m.components) {
    if (c.block != label) continue;
    const std::string des(mtrim(c.refdes));
    // insert reports false for a designator met before, so the first print wins: a repeated one
    // neither replaces the value nor adds its pages, even when the first had no usable value.
    if (des.empty() || !seen.insert(des).second) continue;
    Part p;
    p.designator = des;
    if (usable(c.value, des)) {
      p.stated = std::string(mtrim(*c.value));
      p.value = mparse(des, *p.stated);
    }
    p.pages = sorted_unique(c.pages);
    p.kind = std::string(kind);
    p.block = std::string(label);
    out.push_back(p);
  }
  // Designators are unique by now, so the sort has one possible result although it is not stable.
  std::sort(out.begin(), out.end(), [](const Part& a, const Part& b) { return a.designator < b.designator; });
  return out;
}

// Looks a designator up in the whole manual, without regard to case. The first hit with a usable
// value answers alone, with its own block and pages. When no hit has a value, the pages of all
// hits are joined and the first hit gives the block.
std::optional<PartByDesignator> mby_designator(const ManualModel& m, std::string_view designator) {
  const std::string want = upper(mtrim(designator));
  std::vector<const ModelComponent*> hits;
  for (const ModelComponent& c : m.components)
    if (upper(mtrim(c.refdes)) == want) hits.push_back(&c);
  if (hits.empty()) return std::nullopt;
  PartByDesignator out;
  out.designator = want;
  for (const ModelComponent* c : hits)
    if (usable(c->value, want)) {
      // These pages are sorted but keep duplicates, unlike the joined ones below: 4, 2, 4 becomes
      // 2, 4, 4.
      out.pages = c->pages;
      std::sort(out.pages.begin(), out.pages.end());
      out.block = c->block;
      out.stated = std::string(mtrim(*c->value));
      out.value = mparse(want, *out.stated);
      return out;
    }
  for (const ModelComponent* c : hits) out.pages.insert(out.pages.end(), c->pages.begin(), c->pages.end());
  out.pages = sorted_unique(out.pages);
  out.block = hits.front()->block;
  return out;
}

// Gives one part for each class that an ageing law of the kind can use, and none for other kinds.
// mageing recognises such a part by the ending of its designator together with the stated text and
// the missing value, and the wander law looks for TM at the designator's start, so the form of
// this text matters.
std::vector<Part> mnominal(std::string_view kind, std::string_view label) {
  std::vector<std::pair<std::string, std::uint8_t>> rows;
  if (kind == "filter" || kind == "amplifier") rows = {{"Q", 4}};
  if (kind == "oscillator") rows = {{"R", 2}, {"TM", 3}, {"S", 5}};
  if (kind == "envelope") rows = {{"C", 0}, {"Q", 4}};
  std::vector<Part> out;
  for (const auto& [d, cls] : rows) {
    Part p;
    p.designator = d + "\xC2\xB7" + std::string(kind) + " (nominal)";
    p.block = std::string(label);
    p.stated = "nominal";
    p.kind = std::string(kind);
    p.part_class = cls;
    out.push_back(p);
  }
  return out;
}

// ---- The ageing laws -------------------------------------------------------------------------------

AgeingReport mageing(const std::optional<Vintage>& vintage, const std::vector<Part>& parts,
                     const std::vector<ControlWear>& wear, u64 panel_commands, const std::vector<ChannelHealth>& health) {
  // The laws run in three stages: wear, health and trims are copied; each part then adds a line or
  // an effect and puts its amount in the list of its law; at the end the means of the lists become
  // the engine's figures. Parts are taken in the given order, which is also the order of effects
  // and lines.
  AgeingReport r;
  // A control gets a trim only when it differs from the neutral scale 1, offset 0 and health 1. If
  // a key comes twice, its last worn entry stays.
  for (const ControlWear& w : wear)
    if (!(w.scale == 1.0 && w.offset == 0.0 && w.health == 1.0)) r.control_trims[w.key] = {w.scale, w.offset, w.health};
  r.control_wear = wear;
  r.channel_health = health;
  r.panel_commands = panel_commands;
  if (!vintage) return r;
  for (const auto& [k, t] : vintage->trims) r.vintage_trims[k] = t;
  const double cf = mclimate(vintage->climate);
  // NaN and negative years count as no age, while the summary below keeps the years as they were
  // stated.
  const double years = std::isnan(vintage->years) || vintage->years < 0.0 ? 0.0 : vintage->years;
  // f is 1 after 50 years in a temperate climate; 30 tropical years give 1.8 × 30 / 50 = 1.08.
  const double f = cf * years / 50.0;
  r.vintage = VintageSummary{vintage->climate, vintage->years, vintage->hours, cf, vintage->seed, f};
  // With no age the report ends here: it has a vintage summary, but no part gets a line or an
  // effect.
  if (!(f > 0.0)) return r;
  std::vector<double> decay, drift, wander, bleed, skew;
  bool contact = false;
  for (const Part& p : parts) {
    // 255 marks a class that is still to be derived. Another value is taken as it stands, as for
    // nominal parts, whose invented designators are not meant for letters().
    const std::uint8_t cls = p.part_class == 255 ? mclass(p.designator, p.value, p.stated) : p.part_class;
    const double s = mspread(p.designator, vintage->seed);
    const auto line = [&](std::string text) { r.lines.push_back({p.designator, p.block, p.pages, text, cls}); };
    // A part without a stated value gets its line before its class is looked at, so even a switch
    // or an IC ends here.
    if (!p.stated) {
      line("the manual prints the part but no value for it; a part the manual does not value cannot age");
      continue;
    }
    // All three marks are needed, so a part of the manual that happens to print the word nominal
    // as its value ages as an ordinary part.
    const bool nominal = *p.stated == "nominal" && !p.value && p.designator.ends_with(" (nominal)");
    const auto effect = [&](std::string text, std::string name, std::string why, double baseline, double value) {
      AgeingEffect e{p.designator, p.block, p.pages, text, p.stated, name, why, baseline, value, nominal, cls};
      // The engine's own part has nothing printed in the manual, so its effect gives up stated and
      // says so in its text. Its kind is noted once, in the order of first use.
      if (nominal) {
        e.text += "; the manual values no parts in this block, so the engine's own nominal part stands in (labelled nominal)";
        e.stated.reset();
        if (std::find(r.nominal_kinds.begin(), r.nominal_kinds.end(), p.kind) == r.nominal_kinds.end())
          r.nominal_kinds.push_back(p.kind);
      }
      r.effects.push_back(e);
    };
    const std::string k = p.kind;
    if (cls == 0 && k == "envelope") {
      // One part can lose at most 0.9. After 100 tropical years f is 3.6, and a spread of 1.3
      // would give 0.2 × 3.6 × 1.3 = 0.936, which is held at 0.9, so the capacitance scale stays
      // at 0.1.
      const double v = std::min(0.2 * f * s, 0.9);
      decay.push_back(v);
      effect(fill("an electrolytic loses 20% of its capacitance per 50 years × climate, spread {} for this part; the envelope's one decay time is scaled by the mean over its electrolytics", {two(s)}),
             "capacitance scale", "the envelope's decay shortens", 1.0, 1.0 - v);
    } else if (cls == 0) {
      line(fill("an electrolytic in the {} stage; the engine's {} model has no coupling capacitor to thin", {k, k}));
    } else if (cls == 1) {
      line("a film or ceramic capacitor: stable over this age; no law");
    } else if (cls == 2 && k == "oscillator") {
      // With f at 1 and a spread of 1.2, v is 0.024: the text says +2.40%, and if this is the only
      // resistor, the oscillator ends up 2.4 cents flat.
      const double v = 0.02 * f * s;
      drift.push_back(v);
      effect(fill("a carbon resistor drifts up 2% per 50 years × climate, spread {}: +{}%; the engine's own law is 1 cent flat per 1% of the mean drift over the oscillator's resistors", {two(s), two(100 * v)}),
             "resistance drift", "the pitch sits flat of the tuning", 0.0, v);
    } else if (cls == 2) {
      line(fill("a resistor in the {} stage; the engine derives no quantity from it", {k}));
    } else if (cls == 3 && k == "oscillator" && upper(p.designator).starts_with("TM")) {
      // Among an oscillator's class 3 parts only those whose designator begins with TM wander. The
      // others go to the taper law below, which writes an effect but feeds none of the report's
      // figures.
      const double v = 3 * f * s;
      wander.push_back(v);
      effect(fill("a trimmer's tempco: a 0.05 Hz wander of 3 cents per 50 years × climate, spread {}; the oscillator wanders by the mean over its trimmers", {two(s)}),
             "pitch wander depth (cents)", "the pitch wanders slowly", 0.0, v);
    } else if (cls == 3) {
      effect(fill("a carbon track loses 10% of its travel per 50 years × climate, spread {}; applied as a gain on the control's position law when its control is known", {two(s)}),
             "taper gain", "the knob reaches a little less than its stop", 1.0, 1 - 0.1 * f * s);
    } else if (cls == 4 && (k == "envelope" || k == "filter" || k == "amplifier")) {
      if (k == "envelope") {
        // Leakage goes into the same list as the electrolytics, so the decay scale is a mean over
        // both: a capacitor at 0.2 and a transistor at 0.05 give 1 − 0.125 = 0.875.
        const double v = 0.05 * f * s;
        decay.push_back(v);
        effect(fill("a transistor's leakage discharges the envelope's capacitor: 5% per 50 years × climate, spread {}; counted into the envelope's mean", {two(s)}),
               "decay time scale", "the decay shortens a little more", 1.0, 1 - v);
      } else if (k == "filter") {
        const double v = 0.1 * f * s;
        skew.push_back(v);
        effect(fill("a ladder transistor's gain spread: the resonance loses 10% per 50 years × climate, spread {}; the filter is skewed by the mean over its transistors", {two(s)}),
               "resonance skew", "the filter rings less than the knob asks", 0.0, v);
      } else {
        const double v = 0.02 * f * s;
        bleed.push_back(v);
        effect(fill("a transistor's leakage: 2% of the signal passes the VCA at zero level per 50 years × climate, spread {}; the VCA leaks by the mean over its transistors", {two(s)}),
               "VCA bleed", "the note never quite stops", 0.0, v);
      }
    } else if (cls == 4) {
      line(fill("a transistor in the {} stage; the engine's {} model has no gain law to move", {k, k}));
    } else if (cls == 5 && k == "oscillator" && f >= 0.6 && !contact) {
      // The first oscillator switch in the list takes the contact law once f has reached 0.6,
      // which is 30 temperate years; later switches get a plain line. With f at 1 and a spread of
      // 1 the dropout lasts 0.002 × 0.5, one millisecond.
      contact = true;
      r.dropout_period_s = 2.0;
      r.dropout_length_s = 0.002 * (f - 0.5) * s;
      effect(fill("a pitted switch contact: past 30 years × climate, the waveform drops out for 2 ms × (fraction − 0.5) × spread {} every 2 s", {two(s)}),
             "dropout length (s)", "a click every two seconds", 0.0, r.dropout_length_s);
    } else if (cls == 5) {
      line(fill("a switch in the {} stage; only the oscillator's selector is given a contact law, and only past 30 years", {k}));
    } else {
      line("an IC, diode, jack or mechanical part: no ageing law in this engine");
    }
  }
  // Must not be called with an empty list, as it divides by the size; the lines below test for
  // that. The sum follows the order of the parts, which matters because the figures are compared
  // to the last bit.
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  };
  // Even with infinite years some figures are bounded: the decay scale stays at 0.1 or more, the
  // bleed at 0.2 or less and the skew at 0.6 or less. Pitch offset and wander depth have no bound.
  if (!decay.empty()) r.decay_time_scale = std::max(1.0 - mean(decay), 0.1);
  if (!drift.empty()) r.pitch_offset_cents = -100.0 * mean(drift);
  if (!wander.empty()) r.wander_rate_hz = 0.05, r.wander_depth_cents = mean(wander);
  if (!bleed.empty()) r.vca_bleed = std::min(mean(bleed), 0.2);
  if (!skew.empty()) r.resonance_skew = std::min(mean(skew), 0.6);
  return r;
}

// The first difference between two reports, or empty.
std::string report_difference(const AgeingReport& a, const AgeingReport& m) {
  const auto pages = [](const std::vector<std::uint32_t>& p) {
    std::string s;
    for (auto x : p) s += std::to_string(x) + ",";
    return s;
  };
  // The sizes are compared before the elements are walked, here and for the lists below, so one
  // index may be used on both sides.
  if (a.effects.size() != m.effects.size()) return "effect count " + std::to_string(a.effects.size()) + " vs " + std::to_string(m.effects.size());
  for (std::size_t i = 0; i < a.effects.size(); ++i) {
    const AgeingEffect &x = a.effects[i], &y = m.effects[i];
    if (x.designator != y.designator || x.block != y.block || x.pages != y.pages || x.text != y.text ||
        x.stated != y.stated || x.name != y.name || x.explanation != y.explanation || !same(x.baseline, y.baseline) ||
        !same(x.value, y.value) || x.nominal != y.nominal || x.part_class != y.part_class)
      return "effect " + std::to_string(i) + " of " + y.designator + ": " + x.text + " | " + y.text + " value " +
             two(x.value) + " vs " + two(y.value) + " pages " + pages(x.pages) + " vs " + pages(y.pages);
  }
  if (a.lines.size() != m.lines.size()) return "line count";
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const PartLine &x = a.lines[i], &y = m.lines[i];
    if (x.designator != y.designator || x.block != y.block || x.pages != y.pages || x.text != y.text || x.part_class != y.part_class)
      return "line " + std::to_string(i) + ": " + x.text + " | " + y.text;
  }
  if (a.control_wear.size() != m.control_wear.size()) return "control wear count";
  for (std::size_t i = 0; i < a.control_wear.size(); ++i) {
    const ControlWear &x = a.control_wear[i], &y = m.control_wear[i];
    if (x.key != y.key || x.binding != y.binding || x.channel != y.channel || x.count != y.count ||
        !same(x.hours_term, y.hours_term) || !same(x.scale, y.scale) || !same(x.offset, y.offset) || !same(x.health, y.health))
      return "control wear of " + y.key + ": count " + std::to_string(x.count) + " vs " + std::to_string(y.count) +
             ", health " + std::to_string(x.health) + " vs " + std::to_string(y.health);
  }
  if (a.channel_health.size() != m.channel_health.size()) return "channel health count";
  for (std::size_t i = 0; i < a.channel_health.size(); ++i) {
    const ChannelHealth &x = a.channel_health[i], &y = m.channel_health[i];
    if (x.name != y.name || x.messages != y.messages || x.load_rating != y.load_rating || x.commands != y.commands ||
        x.violations != y.violations || x.health != y.health || x.remaining != y.remaining ||
        x.remaining_percent != y.remaining_percent)
      return "channel health of " + y.name + ": " + (x.messages.empty() ? "" : x.messages.back()) + " | " +
             (y.messages.empty() ? "" : y.messages.back()) + " remaining " + std::to_string(x.remaining) + " vs " +
             std::to_string(y.remaining) + " commands " + std::to_string(x.commands) + " vs " + std::to_string(y.commands);
  }
  if (a.nominal_kinds != m.nominal_kinds) return "nominal kinds";
  if (a.vintage.has_value() != m.vintage.has_value()) return "vintage presence";
  // Presence was found equal just before, so m.vintage can be read whenever a has one.
  if (a.vintage) {
    const VintageSummary &x = *a.vintage, &y = *m.vintage;
    if (x.climate != y.climate || !same(x.years, y.years) || !same(x.hours, y.hours) ||
        !same(x.climate_factor, y.climate_factor) || x.seed != y.seed || !same(x.age_fraction, y.age_fraction))
      return "vintage summary";
  }
  if (a.panel_commands != m.panel_commands) return "panel commands " + std::to_string(a.panel_commands) + " vs " + std::to_string(m.panel_commands);
  // The message names a figure by its place in these arrays, so both must keep the same order;
  // figure 4, for instance, is the VCA bleed.
  const double fa[] = {a.decay_time_scale, a.pitch_offset_cents, a.wander_rate_hz, a.wander_depth_cents, a.vca_bleed, a.resonance_skew, a.dropout_period_s, a.dropout_length_s};
  const double fm[] = {m.decay_time_scale, m.pitch_offset_cents, m.wander_rate_hz, m.wander_depth_cents, m.vca_bleed, m.resonance_skew, m.dropout_period_s, m.dropout_length_s};
  for (int i = 0; i < 8; ++i)
    if (!same(fa[i], fm[i])) return "figure " + std::to_string(i) + ": " + std::to_string(fa[i]) + " vs " + std::to_string(fm[i]);
  if (a.control_trims.size() != m.control_trims.size()) return "control trims count";
  // The sizes are equal, so finding each of the model's keys in the report also shows that the
  // report has no other keys.
  for (const auto& [k, c] : m.control_trims) {
    const auto it = a.control_trims.find(k);
    if (it == a.control_trims.end() || !same(it->second.scale, c.scale) || !same(it->second.offset, c.offset) || !same(it->second.health, c.health))
      return "control trim of " + k;
  }
  if (a.vintage_trims.size() != m.vintage_trims.size() || !std::equal(a.vintage_trims.begin(), a.vintage_trims.end(), m.vintage_trims.begin()))
    return "vintage trims";
  return {};
}

// ---- Overload --------------------------------------------------------------------------------------

u64 sat_add(u64 a, u64 b) { return a > kMax - b ? kMax : a + b; }
// Turns a double into a count by dropping the fraction. NaN, zero and negatives give 0 and
// anything from 2 to the 64th gives kMax, because a cast of a value outside the range is
// undefined. The test is written as a negation so that NaN fails it.
u64 sat_trunc(double x) { return !(x > 0.0) ? 0 : x >= 18446744073709551616.0 ? kMax : static_cast<u64>(x); }

// One channel as the model tracks it. life is health in thousandths of a point, so a health of
// 1000 is a life of 1000000 and a cost may take less than one point. surge and heat keep the
// largest excess met, not the latest.
struct MChannel {
  std::string name;
  std::optional<u64> failed;
  std::optional<std::array<u64, 3>> surge, heat;  // at, weight or load, excess
  // A channel without costs in the schema pays 20000 for each unit of surge excess and a flat 100
  // for each command that finds it overheated.
  u64 load_rating = 0, surge_rating = 0, surge_cost = 20000, heat_cost = 100, life = 0, load = 0, peak = 0, violations = 0, commands = 0;
  std::uint16_t health = 1000;
};

struct MOverload {
  std::map<std::string, u64> weights;
  std::vector<MChannel> channels;

  MOverload(const OverloadSchema& s) : weights(s.weights.begin(), s.weights.end()) {
    for (const std::string& n : s.channels) {
      MChannel c;
      c.name = n;
      // A declared channel has to have ratings, so at is used and would throw without them.
      // Health, costs and initial load are optional and keep their defaults.
      std::tie(c.load_rating, c.surge_rating) = s.ratings.at(n);
      if (auto h = s.health.find(n); h != s.health.end()) c.health = h->second;
      if (auto k = s.costs.find(n); k != s.costs.end()) std::tie(c.surge_cost, c.heat_cost) = k->second;
      if (auto l = s.initial_load.find(n); l != s.initial_load.end()) c.load = l->second;
      c.life = u64{c.health} * 1000;
      channels.push_back(c);
    }
  }
  // Admits one command. The scaled size and the health before come first, then the surge cost,
  // then the load and its cost, and last the check for failure. Changing that order would change
  // the reported numbers. A command on an unknown channel gets kind 2 and changes nothing.
  AdmitOutcome admit(const std::string& type, const std::string& channel, u64 seq, u64 size) {
    AdmitOutcome o;
    MChannel* c = nullptr;
    for (MChannel& x : channels)
      if (x.name == channel) c = &x;
    if (!c) {
      o.kind = 2;
      return o;
    }
    const auto w = weights.find(type);
    o.weight = w == weights.end() ? 1 : w->second;
    // The size is scaled by the health left: at a life of 750000 a size of 400 counts as 300. Size
    // times life can pass 64 bits, hence the wide product.
    o.scaled_size = static_cast<u64>(static_cast<u128>(size) * c->life / 1000000u);
    o.health_before = static_cast<std::uint16_t>(c->life / 1000);
    if (o.weight > c->surge_rating) {
      // A surge is judged on the single command: a weight of 8 over a surge rating of 6 at a cost
      // of 2000 takes 2 × 2000 = 4000 from life, which is four points of health.
      const u64 excess = o.weight - c->surge_rating;
      ++c->violations;
      const u128 cost = static_cast<u128>(excess) * c->surge_cost;
      c->life = cost >= c->life ? 0 : c->life - static_cast<u64>(cost);
      // The comparison is strict, so among equal excesses the earliest command keeps its place in
      // the event.
      if (!c->surge || (*c->surge)[2] < excess) c->surge = std::array<u64, 3>{seq, o.weight, excess};
    }
    c->peak = std::max(c->peak, o.weight);
    // Load adds up and is not reduced here, so once it is over the rating, each further command on
    // the channel pays the heat cost, even one of weight 0. The sum stops at kMax; wrapping round
    // would make a worn channel look fresh.
    c->load = sat_add(c->load, o.weight);
    if (c->load > c->load_rating) {
      const u64 excess = c->load - c->load_rating;
      ++c->violations;
      c->life = c->heat_cost >= c->life ? 0 : c->life - c->heat_cost;
      if (!c->heat || (*c->heat)[2] < excess) c->heat = std::array<u64, 3>{seq, c->load, excess};
    }
    // A failed channel goes on admitting commands. What is kept is the first command that left
    // life at zero, and a channel that started with no health fails at its first command even if
    // that cost nothing.
    if (c->life == 0 && !c->failed) c->failed = seq;
    ++c->commands;
    o.health_after = static_cast<std::uint16_t>(c->life / 1000);
    // surged and kind answer different questions: whether this weight alone was too much, and
    // whether the sum including it is over the load rating.
    o.surged = o.weight > c->surge_rating;
    o.kind = c->load > c->load_rating ? 1 : 0;
    return o;
  }
  // Events follow the order of declaration, and within a channel the order surge, heat, failure,
  // whatever the phases at which they happened.
  std::vector<std::string> event_texts() const {
    std::vector<std::string> out;
    for (const MChannel& c : channels) {
      const auto n = [](u64 v) { return std::to_string(v); };
      if (c.surge) out.push_back("over-voltage: `" + c.name + "` was driven with " + n((*c.surge)[1]) + " at phase " + n((*c.surge)[0]) + ", over its surge rating of " + n(c.surge_rating));
      if (c.heat) out.push_back("overheat: `" + c.name + "` had taken " + n((*c.heat)[1]) + " at phase " + n((*c.heat)[0]) + ", over its rating of " + n(c.load_rating));
      if (c.failed) out.push_back("failed: the conductor on `" + c.name + "` was destroyed at phase " + n(*c.failed));
    }
    return out;
  }
  std::vector<ChannelReport> reports() const {
    std::vector<ChannelReport> out;
    for (const MChannel& c : channels)
      out.push_back({c.failed, c.name, c.load_rating, c.surge_rating, c.load, c.peak, c.violations, c.health,
                     static_cast<std::uint16_t>(c.life / 1000)});
    return out;
  }
};

const char* const kChannelNames[] = {"panel", "patch", "play", "vintage", "meters"};

// The engine's schema as the catalogue states it, aged by the vintage.
OverloadSchema mvintage_schema(const std::optional<Vintage>& v) {
  OverloadSchema s;
  for (auto [t, w] : {std::pair{"panel.set", 1}, {"sequence.set", 8}, {"patch.connect", 2}, {"patch.disconnect", 2},
                      {"note.on", 1}, {"note.off", 1}, {"vintage.set", 6}})
    s.weights[t] = static_cast<u64>(w);
  // Each pair is the load rating and then the surge rating, matched by place with kChannelNames.
  // The fourth, for vintage, has a surge rating of 6, so one vintage.set of weight 6 just fits and
  // a second one fills the load of 12.
  const std::pair<u64, u64> ratings[] = {{64, 8}, {32, 4}, {512, 32}, {12, 6}, {64, 8}};
  for (int i = 0; i < 5; ++i) {
    s.channels.push_back(kChannelNames[i]);
    s.ratings[kChannelNames[i]] = ratings[i];
    s.costs[kChannelNames[i]] = {2000, 120};
  }
  if (!v) return s;
  const double years = std::isnan(v->years) || v->years < 0.0 ? 0.0 : v->years;
  const double d = mclimate(v->climate) * years / 50.0;
  // Ratings shrink down to half at d = 1 and no further, while the heat cost grows without such a
  // stop. For the panel after 25 temperate years d is 0.5, so k is 0.75 and e is 1.5: the load
  // rating goes from 64 to 48, the surge rating from 8 to 6 and the heat cost from 120 to 180. The
  // surge cost stays.
  const double k = std::max(1.0 - 0.5 * std::min(d, 1.0), 0.05), e = 1.0 + d;
  for (const char* c : kChannelNames) {
    auto& [load, surge] = s.ratings[c];
    load = sat_trunc(std::max(k * static_cast<double>(load), 1.0));
    surge = sat_trunc(std::max(k * static_cast<double>(surge), 1.0));
    s.costs[c].second = sat_trunc(e * static_cast<double>(s.costs[c].second));
  }
  // Hours played count as load the panel has already taken: 25 hours use up 25 of its rating
  // before the first command. NaN and negative hours count as none.
  s.initial_load["panel"] = sat_trunc(std::isnan(v->hours) ? 0.0 : std::max(v->hours, 0.0));
  return s;
}

// ---- Electric model --------------------------------------------------------------------------------

struct MModel {
  std::vector<CommandItem> items;
  std::map<std::string, std::uint8_t> participants;
  std::vector<ModelFinding> findings;
};

// A sealed command as the draws give it: its compact payload text is known when it writes.
struct Entry {
  state::SealedCommand sealed;
  u64 size = 0;
};

// Rebuilds the model in passes: the journal becomes items, the items are ordered by sequence
// number, and the findings are gathered in ordered containers. So idle channels come in the order
// of the routes, and the other kinds of finding follow, one after another, each sorted by its key.
MModel mmodel(const RouteTable& routes, const std::vector<state::CommandSpec>& specs, const std::vector<Entry>& journal) {
  MModel m;
  for (const Entry& e : journal) {
    const state::Command& c = e.sealed.command;
    // try_emplace leaves an existing entry alone, so a participant keeps the kind of its first
    // command in the journal, before the sort, even when later commands state another kind.
    m.participants.try_emplace(c.participant.id, static_cast<std::uint8_t>(c.participant.kind));
    CommandItem i;
    i.type = c.type;
    i.op = 2;
    // A suffix counts only with something in front of it, so a bare #undo is a type of its own.
    // One suffix is cut at most: #redo#undo is the undo of a type named #redo. Both suffixes are
    // five characters long.
    if (c.type.size() > 5 && c.type.ends_with("#undo")) i.op = 0;
    if (c.type.size() > 5 && c.type.ends_with("#redo")) i.op = 1;
    if (i.op != 2) i.type.resize(i.type.size() - 5);
    i.journal = i.op != 2;
    // The item stays on unwired when its type has no route and also when the route leads to a
    // channel that was not declared.
    i.channel = "unwired";
    if (auto r = routes.routes.find(i.type); r != routes.routes.end())
      if (auto d = routes.declarations.find(r->second); d != routes.declarations.end())
        i.channel = d->second.name, i.channel_kind = d->second.kind;
    i.participant = c.participant.id;
    i.at = e.sealed.seq;
    i.size = e.size;
    m.items.push_back(i);
  }
  // Commands may share a sequence number, so the sort must be stable. Their order decides which of
  // them meets which health when the items are admitted later.
  std::stable_sort(m.items.begin(), m.items.end(), [](const CommandItem& a, const CommandItem& b) { return a.at < b.at; });
  const auto spec = [&](const std::string& t) -> const state::CommandSpec* {
    for (const state::CommandSpec& s : specs)
      if (s.type == t) return &s;
    return nullptr;
  };
  for (const std::string& ch : routes.channels)
    if (std::none_of(m.items.begin(), m.items.end(), [&](const CommandItem& i) { return i.channel == ch; }))
      m.findings.push_back({ModelFinding::Kind::IdleChannel, ch, {}, {}, {}});
  std::map<std::pair<std::string, std::string>, std::set<std::string>> senders;
  std::set<std::pair<std::string, std::string>> ai, meter;
  std::set<std::string> unregistered;
  for (const CommandItem& i : m.items) {
    // Types have lost their suffix by now, so undoing a command counts as sending it: if one
    // participant sets and another undoes, both are senders of the same type.
    senders[{i.channel, i.type}].insert(i.participant);
    const state::CommandSpec* s = spec(i.type);
    if (!s) unregistered.insert(i.type);
    if (s && s->requires_human && m.participants[i.participant] == 1) ai.insert({i.type, i.participant});
    // Kind 2 is the one the engine's route table gives to meters; a reversible command on such a
    // channel is a finding.
    if (s && s->reversible && i.channel_kind == 2) meter.insert({i.channel, i.type});
  }
  for (const auto& [k, who] : senders)
    if (who.size() >= 2) m.findings.push_back({ModelFinding::Kind::SharedCommand, k.first, k.second, {}, {who.begin(), who.end()}});
  for (const auto& [t, p] : ai) m.findings.push_back({ModelFinding::Kind::AiConfirmed, {}, t, p, {}});
  for (const auto& [c, t] : meter) m.findings.push_back({ModelFinding::Kind::ReversibleOnMeter, c, t, {}, {}});
  for (const std::string& t : unregistered) m.findings.push_back({ModelFinding::Kind::Unregistered, {}, t, {}, {}});
  return m;
}

// Counts the items of each channel. Declared channels have an entry even without commands, while
// unwired appears only when some item fell to it.
std::map<std::string, ChannelWear> mwear(const RouteTable& routes, const MModel& m) {
  std::map<std::string, ChannelWear> out;
  for (const std::string& c : routes.channels) out[c].channel = c;
  for (const CommandItem& i : m.items) {
    ChannelWear& w = out[i.channel];
    w.channel = i.channel;
    ++w.commands;
    w.journal_records += i.journal ? 1 : 0;
    ++w.by_type[i.type];
    ++w.by_participant[i.participant];
    // On the first item value_or supplies the item's own number, so first_at and last_at both
    // start there without a separate case.
    w.first_at = std::min(w.first_at.value_or(i.at), i.at);
    w.last_at = std::max(w.last_at.value_or(i.at), i.at);
  }
  return out;
}

// A random payload and its compact text (keys in byte order, whole numbers, plain strings), or a
// payload with a string that is not UTF-8, which cannot be written (size 0).
json draw_payload(Draw& d, u64& size, int depth = 0) {
  std::string text;
  json v;
  // From depth 2 on only the three plain kinds are drawn, which ends the nesting.
  switch (depth > 1 ? d.below(3) : d.below(6)) {
    case 0: v = d.below(100000) - 500; text = v.dump(); break;
    case 1: {
      std::string s;
      for (int i = d.below(6); i > 0; --i) s += static_cast<char>('a' + d.below(26));
      // The em space takes three bytes in UTF-8, so a size that counted characters would come out
      // too small.
      if (d.one_in(6)) s += "\xE2\x80\x83";
      v = s;
      text = "\"" + s + "\"";
      break;
    }
    case 2: v = nullptr; text = "null"; break;
    case 3: {
      v = json::array();
      text = "[";
      for (int i = d.below(3); i > 0; --i) {
        u64 n = 0;
        v.push_back(draw_payload(d, n, depth + 1));
        text += (text.size() > 1 ? "," : "") + v.back().dump();
      }
      text += "]";
      break;
    }
    default: {
      v = json::object();
      const char* const keys[] = {"key", "value", "from", "to", "note", "years", "z"};
      for (int i = d.below(4); i > 0; --i) {
        u64 n = 0;
        // A key drawn twice replaces its earlier value, so the text is taken from the finished
        // object and not put together piece by piece.
        v[d.pick(keys)] = draw_payload(d, n, depth + 1);
      }
      if (d.one_in(3)) v["key"] = std::string(d.one_in(2) ? "cutoff" : "tune");
      text = v.dump();  // keys in byte order, no spaces: the compact form of what was drawn
      break;
    }
  }
  size = text.size();
  // Done at the top level only and after the text was taken, because dump throws on a string that
  // is not UTF-8, and the enclosing levels dump what the nested ones return.
  if (depth == 0 && d.one_in(15)) {
    v = json::object({{"key", "\xFF\xFE"}});
    size = 0;
  }
  return v;
}

// ---- The module classifier -------------------------------------------------------------------------

struct Row { const char* name; std::vector<const char*> tokens; };
// Lists the module kinds with the words a block of the manual may begin with. The order counts:
// mclassify adds parts in this order, and draw_instance favours the first six rows.
const std::vector<Row>& tag_rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r = {{"oscillator", {"VCO", "OSCILLATOR"}}, {"filter", {"VCF", "FILTER"}},
                          {"amplifier", {"VCA", "AMPLIFIER"}}, {"envelope", {"ENV_GEN", "ENV", "ARTICULATOR", "CONTOUR"}},
                          {"lfo", {"LFO", "MODULATION", "MODULATOR"}}, {"output", {"OUTPUT", "MIXER"}},
                          {"sequencer", {"SEQUENCER", "SEQ"}}, {"suboscillator", {"SUB"}}, {"noise", {"NOISE"}},
                          {"highpass", {"HPF", "HIGHPASS"}}, {"chorus", {"CHORUS"}}, {"bitpath", {"BITPATH"}},
                          {"partials", {"PARTIALS"}}, {"reverb", {"REVERB"}}, {"pitchenvelope", {"PITCHENV"}}};
    // Names that stand twice here make two rows, so a tag of such a name adds its block's parts
    // twice.
    const char* const one[] = {"mosvar", "kelfin", "durvel", "yavrik", "tassikvoice", "parsek", "tassikvoice", "belvo",
                               "varnik", "pelloran", "kestro", "fyrnelvault", "ulvet", "gorrin", "nalvi", "lindqar",
                               "pelloran", "kestro", "fyrnelvault", "ulvet", "gorrin", "nalvi", "lindqar", "tobrin",
                               "fennok", "vesk58", "hestel", "orlemvault"};
    for (const char* n : one) {
      const std::string_view s(n);
      const char* name = s == "tassikvoice" ? "tassik" : s == "orlemvault" ? "orlem" : n;
      r.push_back({name, {n}});  // the token folds to the same text in either case
    }
    return r;
  }();
  return rows;
}

// Puts together the report a design should get: parts from its tags, then nominal parts from its
// design modules, then channel health from a replay of the commands, then the wear of each
// control, and last the ageing laws over all of it. The journal has to reach back to the first
// command, as loads and counts add up from there.
AgeingReport mclassify(const IrInstance& inst, const std::vector<Entry>& journal) {
  std::vector<Part> parts;
  for (const Row& row : tag_rows()) {
    // The first tag of the name decides. If it is not present or its component index is out of
    // range, the row is skipped, even if a later tag of the same name would do.
    const ModelTag* tag = nullptr;
    for (const ModelTag& t : inst.tags)
      if (!tag && t.name == row.name) tag = &t;
    if (!tag || !tag->present || tag->component >= inst.components.size()) continue;
    const InstanceComponent& c = inst.components[tag->component];
    // A component's own block comes first. Otherwise each block whose folded id or name begins
    // with one of the row's tokens is a candidate, and the smallest id in byte order wins, not the
    // first in the manual: filter comes before vcf-main.
    std::optional<std::string> label = c.block;
    if (!label) {
      std::set<std::string> ids;
      for (const ModelBlock& b : inst.manual.blocks)
        for (const char* t : row.tokens)
          if (fold(b.id).starts_with(fold(t)) || fold(b.name).starts_with(fold(t))) ids.insert(b.id);
      if (!ids.empty()) label = *ids.begin();
    }
    // Without a label the nominal parts go under the component's display name. With a label whose
    // block prints no parts they go under that label, on the next line.
    std::vector<Part> found = label ? mparts_of_module(inst.manual, row.name, *label) : mnominal(row.name, c.display_name);
    if (label && found.empty()) found = mnominal(row.name, *label);
    parts.insert(parts.end(), found.begin(), found.end());
  }
  if (inst.design_modules)
    for (const Row& row : tag_rows()) {
      const std::string n = row.name;
      // Design modules only fill gaps: a kind that already has a part, printed or nominal, is left
      // alone.
      if (std::any_of(parts.begin(), parts.end(), [&](const Part& p) { return p.kind == n; })) continue;
      bool hit = false;
      for (const DesignModule& m : inst.design_modules->modules) {
        const std::string t = lower(m.type);
        const auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
        // Just four kinds can be recognised from a module's type, by a piece of the lower-cased
        // text: kr20-filter is a filter, and ADSR-EG is an envelope through its -eg.
        hit = hit || (n == "filter" && has("filter")) || (n == "envelope" && (has("envelope") || has("-eg"))) ||
              (n == "amplifier" && has("vca")) || (n == "oscillator" && (has("osc") || has("vco")));
      }
      if (hit) {
        const std::vector<Part> found = mnominal(n, n + " module");
        parts.insert(parts.end(), found.begin(), found.end());
      }
    }
  const EngineStore& es = inst.store;
  const std::optional<Vintage>& vintage = es.store.state().vintage;
  std::map<std::string, u64> per_key;
  for (const Entry& e : journal) {
    const json& p = *e.sealed.command.payload;
    // The type is compared whole, so undo and redo records do not wear a control, although the
    // model counts them among the panel's commands. The test for an object comes before the lookup
    // because a payload may be of another JSON kind.
    if (e.sealed.command.type == "panel.set" && p.is_object() && p.contains("key") && p["key"].is_string())
      ++per_key[p["key"].get<std::string>()];
  }
  const MModel model = mmodel(es.routes, es.commands, journal);
  // The whole journal is replayed against the schema of the present vintage, not against the ones
  // in force when the commands came, so a new vintage changes the outcome of old commands too.
  MOverload over(mvintage_schema(vintage));
  std::map<std::string, u64> admitted;
  // A command over the load rating has kind 1 and still counts as admitted; only those without a
  // budgeted channel are left out.
  for (const CommandItem& i : model.items)
    if (over.admit(i.type, i.channel, i.at, i.size).kind != 2) ++admitted[i.channel];
  std::vector<ChannelHealth> health;
  const std::vector<std::string> texts = over.event_texts();
  double h = 1.0;
  for (const ChannelReport& r : over.reports()) {
    // remaining is in thousandths, and the whole-number division cuts it to percent: 996 gives 99.
    ChannelHealth c{r.name, {}, r.load_rating, admitted[r.name], r.violations, r.health, r.remaining,
                    static_cast<std::uint16_t>(r.remaining / 10)};
    // The back quotes are part of what is searched for, so a channel whose name is contained in
    // another's does not collect the other's events.
    for (const std::string& t : texts)
      if (t.find("`" + r.name + "`") != std::string::npos) c.messages.push_back(t);
    health.push_back(c);
    // The panel's remaining health becomes the health of the controls, as a fraction: 500 gives
    // 0.5, and the floor is 0.34.
    if (r.name == "panel" && h == 1.0) h = std::max(r.remaining / 1000.0, 0.34);
  }
  const double hours = vintage && !std::isnan(vintage->hours) ? std::max(vintage->hours, 0.0) : 0.0;
  std::vector<ControlWear> wear;
  for (const ControlSpec& c : inst.controls.controls()) {
    ControlWear w;
    w.key = std::string(c.key);
    // The first binding of a key gives its net; later bindings of the same key change nothing.
    for (const ControlBinding& b : inst.bindings)
      if (!w.binding && b.key == c.key) w.binding = b.net;
    w.channel = "panel";
    w.count = per_key[w.key];
    // An hour counts as two movements. With 25 hours and 100 commands u is (50 + 100) / 200 =
    // 0.75, which makes the scale 0.9625 and the offset -0.015. u stops at 1, so the scale does
    // not fall below 0.95.
    w.hours_term = 2 * hours;
    const double u = std::min((w.hours_term + static_cast<double>(w.count)) / 200, 1.0);
    w.scale = 1 - 0.05 * u;
    w.offset = -0.02 * u;
    w.health = h;
    wear.push_back(w);
  }
  return mageing(vintage, parts, wear, mwear(es.routes, model)["panel"].commands, health);
}

// ---- The probes ------------------------------------------------------------------------------------

class AgeingProbe : public ::testing::TestWithParam<unsigned> {};

TEST_P(AgeingProbe, PrintedValuesClassesSpreadsAndClimatesFollowTheModel) {
  Draw d(GetParam());
  const int n = steps_per_seed(3000);
  for (int step = 0; step < n; ++step) {
    const std::string des = draw_designator(d), text = draw_value_text(d);
    const auto got = parse_part_value(des, text);
    const auto want = mparse(des, text);
    ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << GetParam() << " step " << step << " " << des << " [" << text << "]";
    if (got) {
      ASSERT_EQ(got->unit, want->unit) << "step " << step << " " << des << " [" << text << "]";
      ASSERT_EQ(got->text, want->text) << "step " << step;
      ASSERT_TRUE(same(got->value, want->value)) << "step " << step << " " << des << " [" << text << "] " << got->value << " vs " << want->value;
      ASSERT_EQ(got->taper, want->taper) << "step " << step << " [" << text << "]";
    }
    // The stated text is dropped one time in five while the parsed value stays, so the classifier
    // also meets a value without its text, and a 10/25 that can no longer be told by its slash.
    const std::optional<std::string> stated = d.one_in(5) ? std::nullopt : std::optional<std::string>(text);
    ASSERT_EQ(part_class(des, want, stated), mclass(des, want, stated)) << "step " << step << " " << des;
    // Small seeds are mixed with ones that fill 64 bits, to cover both ends of the combination
    // with the hash.
    const u64 seed = d.one_in(4) ? d.below(4) : d.wide();
    ASSERT_EQ(part_spread(des, seed), mspread(des, seed)) << "step " << step << " " << des;
    const char* const climates[] = {"dry", "ARID", "Damp", "humid", "TROPICAL", "tropic", "", "temperate", "wet", "dry!"};
    const std::string climate = draw_space(d) + d.pick(climates) + draw_space(d);
    ASSERT_EQ(climate_factor(climate), mclimate(climate)) << "[" << climate << "]";
  }
}

// A manual of random blocks and components.
ManualModel draw_manual(Draw& d) {
  ManualModel m;
  // osc-1 and amp look like matches, but neither begins with a whole token from tag_rows, so only
  // the block's name can tie them to a module kind.
  const char* const ids[] = {"osc-1", "vco", "filter", "vcf-main", "env", "contour", "amp", "vca-2", "lfo", "mixer",
                             "seq", "sub-osc", "noise", "misc", "power"};
  const char* const names[] = {"OSCILLATOR", "VCO 2", "FILTER", "Env Gen", "MODULATOR", "Output", "", "Sequencer", "Misc"};
  for (int i = d.below(7); i > 0; --i) m.blocks.push_back(ModelBlock{d.pick(ids), d.pick(names), {}, {}, {}, {}, {}});
  for (int i = d.below(24); i > 0; --i) {
    ModelComponent c;
    // One designator in ten is empty or nothing but white space; such a component must not become
    // a part.
    c.refdes = d.one_in(10) ? draw_space(d) : draw_designator(d);
    if (!d.one_in(6)) {
      const int k = d.below(8);
      // Two draws in eight give a value that usable has to refuse: the word unknown, or the
      // designator itself in lower case.
      c.value = k == 0 ? std::string(d.one_in(2) ? "UNKNOWN" : " unknown ") : k == 1 ? lower(c.refdes) : draw_value_text(d);
    }
    // The block is sometimes drawn from the ids without regard to the manual's own list, so a
    // component may name a block that the manual does not have.
    c.block = m.blocks.empty() || d.one_in(5) ? std::string(d.pick(ids)) : m.blocks[static_cast<std::size_t>(d.below(static_cast<int>(m.blocks.size())))].id;
    for (int p = d.below(4); p > 0; --p) c.pages.push_back(static_cast<std::uint32_t>(d.below(9)));
    m.components.push_back(c);
    if (d.one_in(6)) {  // the same part printed again, perhaps in other case and with another value
      ModelComponent again = c;
      again.refdes = d.one_in(2) ? lower(c.refdes) : c.refdes + " ";
      again.value = draw_value_text(d);
      again.pages = {static_cast<std::uint32_t>(d.below(9))};
      m.components.push_back(again);
    }
  }
  return m;
}

bool same_part(const Part& a, const Part& b) {
  return a.designator == b.designator && a.block == b.block && a.pages == b.pages && a.stated == b.stated &&
         a.kind == b.kind && a.part_class == b.part_class && a.value.has_value() == b.value.has_value() &&
         (!a.value || (a.value->unit == b.value->unit && a.value->text == b.value->text &&
                       same(a.value->value, b.value->value) && a.value->taper == b.value->taper));
}

TEST_P(AgeingProbe, ManualPartsLookupsAndNominalPartsFollowTheModel) {
  Draw d(GetParam());
  const int n = steps_per_seed(300);
  const char* const kinds[] = {"oscillator", "filter", "amplifier", "envelope", "lfo", "output", "noise"};
  for (int step = 0; step < n; ++step) {
    const ManualModel m = draw_manual(d);
    const std::string kind = d.pick(kinds);
    const std::string label = m.blocks.empty() || d.one_in(4) ? "vco" : m.blocks[0].id;
    const std::vector<Part> got = parts_of_module(m, kind, label), want = mparts_of_module(m, kind, label);
    ASSERT_EQ(got.size(), want.size()) << "seed " << GetParam() << " step " << step;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_TRUE(same_part(got[i], want[i])) << "step " << step << " part " << i << " " << want[i].designator;
    const std::vector<Part> gn = nominal_parts(kind, label), wn = mnominal(kind, label);
    ASSERT_EQ(gn.size(), wn.size()) << kind;
    for (std::size_t i = 0; i < gn.size(); ++i) ASSERT_TRUE(same_part(gn[i], wn[i])) << kind << " " << i;
    for (int q = 0; q < 4; ++q) {
      // Three queries in four start from a designator of the manual, with altered case or added
      // white space, so that most lookups have something to find; the rest are fresh draws.
      const std::string des = !m.components.empty() && !d.one_in(4)
                                  ? draw_space(d) + (d.one_in(2) ? lower(m.components[static_cast<std::size_t>(d.below(static_cast<int>(m.components.size())))].refdes)
                                                                 : m.components[0].refdes)
                                  : draw_designator(d);
      const auto g = part_by_designator(m, des);
      const auto w = mby_designator(m, des);
      ASSERT_EQ(g.has_value(), w.has_value()) << "step " << step << " [" << des << "]";
      if (!g) continue;
      // A lookup result has neither kind nor class, so both sides are wrapped in parts with the
      // same filler and same_part compares the rest.
      Part a{g->designator, g->block, g->pages, g->stated, g->value, "", 0};
      Part b{w->designator, w->block, w->pages, w->stated, w->value, "", 0};
      ASSERT_TRUE(same_part(a, b)) << "step " << step << " [" << des << "] " << g->block << " vs " << w->block;
    }
  }
}

std::optional<Vintage> draw_vintage(Draw& d) {
  if (d.one_in(8)) return std::nullopt;
  Vintage v;
  // 29.99 and 30 lie on either side of the contact law's threshold in a temperate climate, where
  // 30 / 50 is exactly the 0.6 it asks for. The others try no age, negative, NaN and infinite
  // years.
  const double years[] = {0.0, -3.0, NAN, 5.0, 12.5, 29.99, 30.0, 50.0, 80.0, 200.0, 1e300, INFINITY, -INFINITY};
  v.years = d.one_in(2) ? d.pick(years) : d.below(12000) / 100.0;
  // 18446744073709549568 is the largest double below 2 to the 64th, so it still converts to a
  // count, while the larger values are capped. 3.7 shows that the fraction is dropped.
  const double hours[] = {0.0, 25.0, -4.0, NAN, 1e6, 1e300, INFINITY, 18446744073709549568.0, 3.7};
  v.hours = d.one_in(2) ? d.pick(hours) : d.below(4000) / 10.0;
  const char* const climates[] = {"dry", "Humid", " tropical ", "arid", "damp", "", "temperate"};
  v.climate = d.pick(climates);
  v.seed = d.one_in(3) ? d.below(3) : d.wide();
  const char* const keys[] = {"cutoff", "tune", "decay", "wave"};
  for (int i = d.below(3); i > 0; --i) v.trims[d.pick(keys)] = Trim{0.5 + d.below(100) / 100.0, d.below(40) / 100.0 - 0.2};
  return v;
}

TEST_P(AgeingProbe, AgeingReportFollowsTheLawsForRandomPartsAndVintages) {
  Draw d(GetParam());
  const int n = steps_per_seed(400);
  const char* const kinds[] = {"oscillator", "filter", "amplifier", "envelope", "lfo", "output", "oscillator", "envelope"};
  const char* const keys[] = {"cutoff", "tune", "decay", "wave", "cutoff"};
  for (int step = 0; step < n; ++step) {
    std::vector<Part> parts;
    for (int i = d.below(14); i > 0; --i) {
      // A quarter of the rounds adds the nominal parts of a kind instead of a drawn part, so both
      // sorts stand in one list. For lfo and output that adds nothing.
      if (d.one_in(4)) {
        const std::string kind = d.pick(kinds);
        for (const Part& p : mnominal(kind, d.one_in(2) ? "OSC" : "module")) parts.push_back(p);
        continue;
      }
      Part p;
      p.designator = std::string(mtrim(draw_designator(d)));
      p.block = d.one_in(2) ? "osc-1" : "env";
      for (int k = d.below(3); k > 0; --k) p.pages.push_back(static_cast<std::uint32_t>(d.below(50)));
      if (!d.one_in(6)) {
        p.stated = std::string(mtrim(draw_value_text(d)));
        p.value = mparse(p.designator, *p.stated);
      }
      p.kind = d.pick(kinds);
      // A class drawn freely need not fit the designator, so the laws are also tried on pairs that
      // mclass would not produce.
      p.part_class = d.one_in(4) ? static_cast<std::uint8_t>(d.below(7)) : 255;
      parts.push_back(p);
    }
    const std::optional<Vintage> v = draw_vintage(d);
    std::vector<ControlWear> wear;
    for (int i = d.below(5); i > 0; --i) {
      ControlWear w;
      w.key = d.pick(keys);
      // Some controls stay neutral. The offset of -0.0 has to count as none, since it equals 0.0
      // and must not lead to a trim by itself.
      if (!d.one_in(3)) w.scale = 1 - 0.05 * (d.below(5) / 4.0), w.offset = d.one_in(2) ? -0.0 : -0.02 * (d.below(3) / 2.0);
      if (d.one_in(3)) w.health = std::max(d.below(1001) / 1000.0, 0.34);
      wear.push_back(w);
    }
    std::vector<ChannelHealth> health(static_cast<std::size_t>(d.below(3)));
    for (ChannelHealth& c : health) c.name = d.pick(kChannelNames), c.messages = {"m"}, c.commands = d.below(9);
    // The random shift spreads the counts over all magnitudes, where unshifted ones would nearly
    // all be huge.
    const u64 panel = d.wide() >> d.below(64);
    const AgeingReport got = apply_ageing(v, parts, wear, panel, health);
    const std::string diff = report_difference(got, mageing(v, parts, wear, panel, health));
    ASSERT_EQ(diff, "") << "seed " << GetParam() << " step " << step;
  }
}

std::string kind_name(const ModelFinding& f) {
  return std::to_string(static_cast<int>(f.kind)) + " " + f.channel + " " + f.type + " " + f.participant;
}

TEST_P(AgeingProbe, OverloadAdmissionEventsAndReportsFollowTheModel) {
  Draw d(GetParam());
  const int n = steps_per_seed(300);
  const char* const names[] = {"panel", "patch", "play", "meters", "aux", "x"};
  const char* const types[] = {"panel.set", "sequence.set", "note.on", "big", "mid", "free"};
  // The large costs make excess times cost pass 64 bits, where a product that wrapped round would
  // take too little life.
  const u64 costs[] = {0, 1, 120, 20000, 1ull << 40, kMax / 3, kMax};
  for (int step = 0; step < n; ++step) {
    OverloadSchema s = d.one_in(4) ? engine_channel_budgets() : OverloadSchema{};
    for (int i = d.below(5); i > 0; --i) schema_channel(s, d.pick(names), d.below(40), d.below(12));
    // Weights next to kMax make the load reach its upper end within two commands, which tests that
    // it stops there.
    for (int i = d.below(5); i > 0; --i) schema_command(s, d.pick(types), d.one_in(6) ? kMax - d.below(3) : d.below(20));
    for (int i = d.below(3); i > 0; --i) schema_channel_rate(s, d.pick(names), d.pick(costs), d.pick(costs));
    // A health of 0 to 2 is a life of at most 2000, so channels fail early; the wide draw goes far
    // above the usual 1000, where the scaled size is larger than the size itself.
    for (int i = d.below(2); i > 0; --i) s.health[d.pick(names)] = static_cast<std::uint16_t>(d.one_in(3) ? d.below(3) : d.below(65536));
    for (int i = d.below(3); i > 0; --i) schema_initial_load(s, d.pick(names), d.one_in(3) ? kMax - d.below(40) : d.below(60));
    // Ratings, costs and loads of channels never declared are kept but never read.
    for (const std::string& c : s.channels) {
      ASSERT_TRUE(schema_ratings(s, c).has_value());
      // Costs that were not set must read as 20000 and 100, the same defaults that MChannel starts
      // from.
      ASSERT_EQ(schema_costs(s, c), (s.costs.contains(c) ? s.costs.at(c) : std::pair<u64, u64>(20000, 100)));
    }
    OverloadState st = overload_prepare(s);
    MOverload m(s);
    u64 seq = d.below(3);
    for (int i = d.below(200); i > 0; --i) {
      const std::string type = d.pick(types), channel = d.one_in(8) ? "unwired" : d.pick(names);
      const u64 size = d.one_in(10) ? d.wide() >> 10 : d.below(400);
      // Library and model advance side by side and are compared after each command, so a failure
      // names the first command where they part and not just a wrong total.
      const AdmitOutcome g = overload_admit(st, {type, channel, seq, size});
      const AdmitOutcome w = m.admit(type, channel, seq, size);
      ASSERT_TRUE(g.weight == w.weight && g.scaled_size == w.scaled_size && g.health_before == w.health_before &&
                  g.health_after == w.health_after && g.surged == w.surged && g.kind == w.kind)
          << "seed " << GetParam() << " step " << step << " command " << i << " " << type << " on " << channel
          << ": health " << g.health_after << " vs " << w.health_after << ", kind " << int(g.kind) << " vs " << int(w.kind);
      // A step of 0 gives the next command the same phase, so events cannot rely on phases being
      // distinct.
      seq += d.below(3);
    }
    ASSERT_EQ(channel_reports(st), m.reports()) << "seed " << GetParam() << " step " << step;
    std::vector<std::string> texts;
    for (const OverloadEvent& e : overload_events(st)) texts.push_back(overload_event_text(e));
    ASSERT_EQ(texts, m.event_texts()) << "seed " << GetParam() << " step " << step;
  }
}

// A declared channel always has its ratings; one without them is a broken invariant, never a guess.
TEST(AgeingProbeDeathTest, AChannelDeclaredWithoutRatingsStopsThePreparation) {
  // The name is put in the list by hand, because schema_channel takes the ratings together with
  // the name.
  OverloadSchema s;
  s.channels = {"panel"};
  EXPECT_DEATH((void)overload_prepare(s), "broken invariant: a channel declared without its ratings");
}

TEST_P(AgeingProbe, VintageSchemaFollowsTheCatalogueAndTheAgeingRule) {
  Draw d(GetParam());
  for (int step = 0; step < steps_per_seed(300); ++step) {
    const std::optional<Vintage> v = draw_vintage(d);
    const OverloadSchema g = vintage_schema(v), w = mvintage_schema(v);
    ASSERT_EQ(g.channels, w.channels);
    ASSERT_TRUE(g.weights == w.weights && g.ratings == w.ratings && g.costs == w.costs && g.health == w.health &&
                g.initial_load == w.initial_load)
        << "seed " << GetParam() << " step " << step << " years " << (v ? v->years : -1) << " hours " << (v ? v->hours : -1);
  }
  // Nothing is drawn from here on: the engine's route table is fixed and is compared with the list
  // written out below.
  const RouteTable t = engine_command_routes();
  ASSERT_EQ(t.channels, (std::vector<std::string>{"panel", "patch", "play", "vintage", "meters"}));
  for (const char* c : kChannelNames) EXPECT_EQ(t.declarations.at(c).kind, std::string_view(c) == "meters" ? 2 : 0) << c;
  const std::pair<const char*, const char*> routes[] = {{"panel.set", "panel"}, {"sequence.set", "panel"}, {"patch.connect", "patch"},
                                                        {"patch.disconnect", "patch"}, {"note.on", "play"}, {"note.off", "play"},
                                                        {"vintage.set", "vintage"}};
  EXPECT_EQ(t.routes.size(), 7u);
  for (auto [type, ch] : routes) EXPECT_EQ(route_lookup(t, type)->name, ch) << type;
  // An unknown type has no route, and the lookup answers null instead of a default channel.
  EXPECT_EQ(route_lookup(t, "knob.twist"), nullptr);
}

TEST_P(AgeingProbe, ElectricModelOverloadRunAndWearFollowTheModel) {
  Draw d(GetParam());
  const int n = steps_per_seed(100);
  // Besides plain commands and their undo and redo forms, the list has types the engine does not
  // route, such as knob.twist, and suffixes at their limits: alone, behind one letter and doubled.
  const char* const types[] = {"panel.set", "panel.set#undo", "panel.set#redo", "note.on", "vintage.set", "vintage.set#undo",
                               "meter.read", "meter.read#redo", "#undo", "x#undo", "knob.twist", "patch.connect", "#redo#undo"};
  const char* const who[] = {"host", "hand", "agent", "bot", "export"};
  for (int step = 0; step < n; ++step) {
    RouteTable routes = d.one_in(3) ? engine_command_routes() : RouteTable{};
    for (int i = d.below(4); i > 0; --i) schema_channel_decl(routes, {d.pick(kChannelNames), static_cast<std::uint8_t>(d.one_in(3) ? 2 : d.below(2))});
    // Cutting at 9 leaves panel.set whole and turns panel.set#undo into it, while vintage.set
    // becomes vintage.s, a route that no drawn command uses. A length of 100 cuts nothing.
    for (int i = d.below(5); i > 0; --i) schema_route(routes, std::string(d.pick(types)).substr(0, d.one_in(2) ? 100 : 9), d.pick(kChannelNames));
    std::vector<state::CommandSpec> specs;
    for (const char* t : {"panel.set", "note.on", "vintage.set", "meter.read", "x"})
      if (!d.one_in(3)) specs.push_back({t, !d.one_in(3), d.one_in(2)});
    std::vector<Entry> journal;
    std::vector<state::SealedCommand> sealed;
    for (int i = d.below(60); i > 0; --i) {
      Entry e;
      e.sealed.command.type = d.pick(types);
      const int p = d.below(5);
      // The kind is drawn anew for each command, so one name can send both as a user and as an AI,
      // and the builder has to settle on the first.
      e.sealed.command.participant = {d.one_in(3) ? state::ParticipantKind::Ai : state::ParticipantKind::User, who[p]};
      e.sealed.command.payload = draw_payload(d, e.size);
      // Up to 59 commands share 40 numbers and come in no order, so both the sort and its
      // stability are put to the test.
      e.sealed.seq = d.below(40);
      // The builder gets the sealed commands alone and has to work out the payload sizes; the
      // model is given the sizes known from the draw.
      journal.push_back(e);
      sealed.push_back(e.sealed);
    }
    const ElectricModel g = electric_model_build(routes, specs, sealed);
    const MModel w = mmodel(routes, specs, journal);
    const std::string at = "seed " + std::to_string(GetParam()) + " step " + std::to_string(step);
    ASSERT_EQ(g.items.size(), w.items.size()) << at;
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      const CommandItem &x = g.items[i], &y = w.items[i];
      ASSERT_TRUE(x.type == y.type && x.channel == y.channel && x.participant == y.participant && x.at == y.at &&
                  x.size == y.size && x.journal == y.journal && x.channel_kind == y.channel_kind && x.op == y.op)
          << at << " item " << i << " " << x.type << "/" << y.type << " on " << x.channel << "/" << y.channel << " size " << x.size << "/" << y.size;
    }
    ASSERT_EQ(g.participants.size(), w.participants.size()) << at;
    // The model's participants are walked in the order of a map, so the builder's list has to be
    // sorted by id.
    std::size_t pi = 0;
    for (const auto& [id, kind] : w.participants) {
      ASSERT_EQ(g.participants[pi].id, id) << at;
      ASSERT_EQ(g.participants[pi++].kind, kind) << at << " " << id;
    }
    ASSERT_EQ(g.channels.size(), routes.channels.size());
    for (std::size_t i = 0; i < g.channels.size(); ++i) ASSERT_EQ(g.channels[i], routes.declarations.at(routes.channels[i])) << at;
    ASSERT_TRUE(std::is_sorted(g.commands.begin(), g.commands.end(), [](auto& a, auto& b) { return a.type < b.type; })) << at;
    ASSERT_EQ(g.findings.size(), w.findings.size()) << at;
    for (std::size_t i = 0; i < g.findings.size(); ++i) ASSERT_EQ(g.findings[i], w.findings[i]) << at << " finding " << kind_name(w.findings[i]);

    OverloadSchema s = engine_channel_budgets();
    // aux gets a budget but is the target of no route, so it should come out with a report and no
    // commands.
    if (d.one_in(2)) schema_channel(s, "aux", 4, 1);
    const OverloadResult r = overload_run(s, g);
    MOverload mo(s);
    std::vector<AdmitRecord> outcomes;
    for (const CommandItem& i : w.items) {
      const AdmitOutcome o = mo.admit(i.type, i.channel, i.at, i.size);
      // Commands of kind 2 leave no record, so the outcomes may be fewer than the items.
      if (o.kind != 2) outcomes.push_back({i.channel, i.participant, i.type, i.at, o.weight, i.size, o.scaled_size, o.health_before, o.health_after, o.surged, o.kind});
    }
    ASSERT_EQ(r.outcomes.size(), outcomes.size()) << at;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const AdmitRecord &x = r.outcomes[i], &y = outcomes[i];
      ASSERT_TRUE(x.channel == y.channel && x.participant == y.participant && x.type == y.type && x.at == y.at &&
                  x.weight == y.weight && x.size == y.size && x.scaled_size == y.scaled_size && x.health_before == y.health_before &&
                  x.health_after == y.health_after && x.surged == y.surged && x.kind == y.kind)
          << at << " outcome " << i;
    }
    ASSERT_EQ(r.reports, mo.reports()) << at;
    std::vector<std::string> texts;
    for (const OverloadEvent& e : r.events) texts.push_back(overload_event_text(e));
    ASSERT_EQ(texts, mo.event_texts()) << at;
    for (const char* c : {"panel", "meters"}) {
      std::vector<AdmitRecord> want;
      for (const AdmitRecord& a : r.outcomes)
        if (a.channel == c) want.push_back(a);
      ASSERT_EQ(channel_outcomes(r, c).size(), want.size()) << at;
      const ChannelReport* rep = report_by_name(r.reports, c);
      // Whether a report exists follows from the schema's channels and not from the commands, so
      // an idle channel has one too.
      ASSERT_EQ(rep != nullptr, std::find(s.channels.begin(), s.channels.end(), c) != s.channels.end()) << at;
    }
    const std::map<std::string, ChannelWear> mw = mwear(routes, w);
    const std::vector<ChannelWear> gw = wear(g);
    ASSERT_EQ(gw.size(), mw.size()) << at;
    std::size_t wi = 0;
    // The map's order asks for the library's list to be sorted by channel name, with unwired among
    // the rest.
    for (const auto& [name, cw] : mw) ASSERT_EQ(gw[wi++], cw) << at << " wear of " << name;
    // nowhere is in no table, and wear_of must answer for it with an empty record under the name
    // that was asked for.
    for (const char* c : {"panel", "unwired", "meters", "nowhere"}) {
      ChannelWear empty;
      empty.channel = c;
      ASSERT_EQ(wear_of(g, c), mw.contains(c) ? mw.at(c) : empty) << at << " " << c;
    }
  }
}

// A design of random components, tags, manual, design modules, controls and bindings, over a store
// with a small journal.
IrInstance draw_instance(Draw& d) {
  IrInstance inst;
  inst.manual = draw_manual(d);
  const char* const labels[] = {"VCO1", "Filter", "ENV_GEN", "lfo", "misc"};
  for (int i = d.below(6); i > 0; --i) {
    InstanceComponent c;
    c.display_name = d.pick(labels);
    // The fixed vco may be missing from the manual, which leads to a label without printed parts
    // and so to nominal ones.
    if (d.one_in(2)) c.block = d.one_in(4) || inst.manual.blocks.empty() ? std::string("vco") : inst.manual.blocks[0].id;
    inst.components.push_back(c);
  }
  const std::vector<Row>& rows = tag_rows();
  for (int i = d.below(8); i > 0; --i) {
    ModelTag t;
    // Two tags in three come from the first six rows, which include the four kinds that have
    // nominal parts and ageing laws.
    t.name = d.one_in(3) ? rows[static_cast<std::size_t>(d.below(static_cast<int>(rows.size())))].name : rows[static_cast<std::size_t>(d.below(6))].name;
    t.present = !d.one_in(5);
    // The range goes two past the last component, so some tags point at nothing and have to be
    // ignored.
    t.component = static_cast<u64>(d.below(static_cast<int>(inst.components.size()) + 2));
    inst.tags.push_back(t);
  }
  if (d.one_in(2)) {
    DesignModules dm;
    const char* const types[] = {"VCO", "kr20-filter", "ADSR-EG", "vca", "Mixer", "envelope", "osc"};
    for (int i = d.below(4); i > 0; --i) dm.modules.push_back(DesignModule{"m", d.pick(types), {}, {}});
    inst.design_modules = dm;
  }
  static const std::string_view keys[] = {"cutoff", "tune", "decay", "wave", "volume"};
  std::vector<ControlSpec> controls;
  std::vector<StoreControl> live;
  for (int i = d.below(6); i > 0; --i) {
    ControlSpec c;
    // Keys are drawn with repeats, so a control may be listed twice, and each of its entries gets
    // the same count.
    c.key = keys[d.below(5)];
    c.max = 1.0;
    controls.push_back(c);
  }
  for (std::string_view k : keys)
    if (!d.one_in(4)) live.push_back({std::string(k), {0.0, 1.0, 0.5}});
  // ghost is live in the store but is not in the control table: moving it loads the panel channel
  // without wearing a listed control.
  live.push_back({"ghost", {0.0, 1.0, 0.5}});
  inst.controls = ControlTable(std::move(controls));
  for (int i = d.below(4); i > 0; --i) inst.bindings.push_back({std::string(keys[d.below(5)]), "net" + std::to_string(i), {}});
  EngineStoreBounds bounds;
  // The journal holds 8 to 47 entries, fewer than many runs send, so the report must not depend on
  // what the journal still has.
  bounds.journal = static_cast<std::size_t>(8 + d.below(40));
  inst.store = build_engine_store(std::move(live), bounds);
  return inst;
}

CommandRequest draw_request(Draw& d) {
  CommandRequest r;
  const int k = d.below(12);
  const char* const keys[] = {"cutoff", "tune", "decay", "wave", "ghost", "nothing"};
  json p = json::object();
  if (k < 6) {
    r.type = "panel.set";
    p["key"] = d.pick(keys);
    // Eighths from 0 to 1.125, so the largest lies above the controls' maximum of 1.
    p["value"] = d.below(10) / 8.0;
    if (d.one_in(10)) p["value"] = NAN;
    if (d.one_in(10)) p.erase("key");
    if (d.one_in(12)) p["key"] = 3;
    // This replaces the whole payload with an array, for a command that has no keys at all.
    if (d.one_in(15)) p = json::array({1});
  } else if (k < 8) {
    r.type = "vintage.set";
    // Numbers are mixed with a text and a null, to try the store's handling of fields of the wrong
    // kind as well as ages out of the usual range.
    const json years[] = {10, 30.0, 0, 55.5, -1, "old", nullptr, 1e300, 80};
    p["years"] = years[d.below(9)];
    if (d.one_in(8)) p.erase("years");
    const json hours[] = {0, 25, 12.5, -30, 1e300, "many", 3000};
    p["hours"] = hours[d.below(7)];
    const char* const climates[] = {"dry", "humid", "tropical", "", "Temperate"};
    p["climate"] = d.pick(climates);
    p["seed"] = d.below(5);
    // The trims are either well formed, with a scale of 0.9 or 3.0, or a plain number where an
    // object belongs.
    if (d.one_in(4)) p["trims"] = d.one_in(3) ? json(5) : json{{"cutoff", {{"scale", d.one_in(3) ? 3.0 : 0.9}, {"offset", 0.1}}}};
  } else if (k < 10) {
    r.type = d.one_in(2) ? "note.on" : "note.off";
    p["note"] = 40 + d.below(40);
  } else if (k == 10) {
    r.type = "sequence.set";
    p["steps"] = json::array();
  } else {
    r.type = d.one_in(2) ? "patch.connect" : "knob.twist";
    p["from"] = "a";
    p["to"] = "b";
  }
  r.payload = p;
  const state::Participant who[] = {{state::ParticipantKind::User, "host"}, {state::ParticipantKind::User, "hand"},
                                    {state::ParticipantKind::Ai, "agent"}};
  r.participant = who[d.below(3)];
  return r;
}

TEST_P(AgeingProbe, ClassifierFollowsTheModelOverRandomDesignsAndCommands) {
  Draw d(GetParam());
  const bool long_run = std::getenv("VESK_AGEING_PROBE_STEPS") != nullptr;
  // A long run turns its steps into designs at 20 to 1: 2000 steps make 100 designs, and there are
  // at least 16.
  const int designs = long_run ? std::max(16, steps_per_seed(16) / 20) : 16;
  for (int design = 0; design < designs; ++design) {
    IrInstance inst = draw_instance(d);
    std::vector<Entry> journal;  // every entry the store journaled, also those its bound dropped
    // Copies the entries that are new since the last call. evicted_count is the overall number of
    // the oldest entry still held, so i - first is a place in h: with 5 dropped and 8 held, entry
    // 12 is h[7]. It has to run after each command, since an entry dropped before it was copied
    // would leave i below first.
    const auto take_new = [&] {
      const state::History& h = inst.store.store.journal();
      const u64 first = inst.store.store.evicted_count();
      for (u64 i = journal.size(); i < first + h.size(); ++i) {
        Entry e;
        e.sealed = h[static_cast<std::size_t>(i - first)];
        e.size = static_cast<u64>(e.sealed.command.payload->dump().size());
        journal.push_back(e);
      }
    };
    // A long run passes the ledger's head of 9,000 commands on a channel.
    const int commands = d.below(4) == 0 ? (long_run ? 20000 : 600) : d.below(80);
    for (int c = 0; c < commands; ++c) {
      if (d.one_in(12)) {
        (void)(d.one_in(2) ? inst.store.store.step_back() : inst.store.store.step_forward());
        // The step went to the inner store directly and not through apply_state_command, so the
        // ledger is brought up to date by hand before the design is classified.
        sync_ledger(inst.store);
      } else {
        (void)apply_state_command(inst.store, draw_request(d));
      }
      take_new();
      // c & (c + 1) is zero for 0, 1, 3, 7, 15 and so on, so early commands are checked closely
      // and later ones at each thousandth and at the end. Each check replays the whole journal in
      // the model, so checking after each command would make the time grow with the square of the
      // run.
      if ((c & (c + 1)) == 0 || c % 1000 == 999 || c + 1 == commands) {
        const std::string diff = report_difference(classify_modules(inst), mclassify(inst, journal));
        ASSERT_EQ(diff, "") << "seed " << GetParam() << " design " << design << " command " << c;
      }
    }
    // Without commands the loop has compared nothing, so the untouched design is checked here.
    if (commands == 0) {
      ASSERT_EQ(report_difference(classify_modules(inst), mclassify(inst, journal)), "") << "design " << design;
    }
  }
}

// Each of the parameterised probes runs once for each of these seeds; the death test above is a
// plain test and runs once.
INSTANTIATE_TEST_SUITE_P(Seeds, AgeingProbe, ::testing::Values(1u, 7u, 42u, 1234u, 98765u));

}  // namespace ageing_probe
}  // namespace
}  // namespace vesk::engine
