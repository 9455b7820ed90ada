// A seeded random probe of the Sound state code beside plain models of its rules: random Sounds
// (legal values, values out of range, wrong types, bad and repeated routes, extra fields, unknown
// members) read into the state in both modes against the global table and a small source of its
// own, compared member by member and note by note with the model's reading; the state written back
// compared with the model's document and record, and read back again; routes read, checked and
// written; locks and lock groups; snapshots and state rows; control lookup, defaults, settling and
// whole numbers; sections and their usage. The member checks of curves, Patterns, tuning, scale,
// details and Variation values have a probe of their own, so the model calls them as they are. The
// first mismatch prints its seed and step. VESK_SOUND_STATE_PROBE_ROUNDS multiplies the rounds and
// VESK_SOUND_STATE_PROBE_SEED sets the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/number_text.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/route_record.h"
#include "helvix/sound/sound_checks.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_sections.h"
#include "helvix/sound/sound_state.h"
#include "helvix/sound/sound_writer.h"
#include "helvix/sound/state_rows.h"
#include "probe_draws.h"
#include "test_sources.h"

namespace vesk::helvix::sound_state_probe {
namespace {

using nlohmann::json;
using testing::TestRow;
using testing::TestSource;

int rounds() { return test::probe_rounds("VESK_SOUND_STATE_PROBE_ROUNDS"); }
// The salt gives each test its own random stream from one base seed. The seed kept in the probe is
// the value after the xor, so xor it with the same salt to get the base back.
std::uint64_t seed_of(std::uint64_t salt) { return test::probe_seed("VESK_SOUND_STATE_PROBE_SEED", 0x57a7e5ull) ^ salt; }

struct Rand : test::ProbeDraws {
  explicit Rand(std::uint64_t seed) : ProbeDraws(seed, 0x7f4a7c15u) {}
};

struct Probe : test::ProbeReport {
  // JSON compared in its written form, so 1 and 1.0 differ.
  void same(const json& got, const json& want, const std::string& what) { text(write_compact(got), write_compact(want), what); }
};

const HelvixParamTable& table() { return helvix_param_table(); }
// Compares representations, so 0.0 and -0.0 differ, and a NaN equals a NaN with the same bits,
// which == would deny.
bool bits_equal(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// Gives null both for a value that is not an object and for a missing key, so callers can chain
// lookups without testing the type first. The pointer refers into v and lasts only as long as that
// element does.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
// Counts UTF-8 characters by their first bytes and cuts just before character n + 1, so a
// multi-byte character is never split. With n = 64, 63 letters followed by a two-byte character
// and an x keep 65 bytes: the two-byte character is number 64 and the x is dropped. The counter
// moves on first bytes alone, because && skips it for continuation bytes.
std::string cut_chars(const std::string& s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// ---- Model: control lookup and settling -------------------------------------------------------

std::optional<std::int64_t> m_whole(const json& v) {
  // Unsigned values are tried first, since is_number_integer is also true for them. One of 2^63 or
  // more does not fit the result type; it falls through to the double test below and is refused
  // there for its size.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u < (std::uint64_t{1} << 63)) return static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  if (v.is_number()) {
    const double x = v.get<double>();
    // Accepts floats that hold a whole number, so 5.0 gives 5 and 5.5 gives nothing. The bound is
    // strict and lies under 2^53, where doubles still represent each integer exactly; 9e15 itself
    // is refused.
    if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < 9e15) return static_cast<std::int64_t>(x);
  }
  return std::nullopt;
}
// A plain linear search in which the first row with the key wins. It serves as the reference for
// the indexed lookups, so it should stay free of any index of its own.
std::optional<std::uint16_t> m_scan(const ParamSource& s, std::string_view key) {
  for (std::size_t i = 0; i < s.count(); ++i) {
    if (s.key(static_cast<std::uint16_t>(i)) == key) return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}
// The reader's index: the table's, or the source's keys with a later row winning.
std::optional<std::uint16_t> m_reader_find(const ParamSource& s, std::string_view key) {
  // The two branches differ only when a key occurs twice: the first row wins for the global table,
  // the last for another source. make_source produces such repeats on purpose.
  if (&s == &table()) return m_scan(s, key);
  std::optional<std::uint16_t> found;
  for (std::size_t i = 0; i < s.count(); ++i) {
    if (s.key(static_cast<std::uint16_t>(i)) == key) found = static_cast<std::uint16_t>(i);
  }
  return found;
}
// A row follows the table's rules only if the table has the same key at the same index. The same
// key at another index gives null, and the row is then treated as the source's own.
const HelvixParamRow* m_table_twin(const ParamSource& s, std::uint16_t i) {
  if (i >= table().count() || i >= s.count() || s.key(i) != table().row(i).key) return nullptr;
  return &table().row(i);
}
// Takes the table's own default where there is a twin. The copy in a test source was narrowed to
// float by make_source, so its bits could differ from the table's.
double m_default(const ParamSource& s, std::uint16_t i) {
  const HelvixParamRow* twin = m_table_twin(s, i);
  return twin != nullptr ? twin->default_value : static_cast<double>(s.default_value(i));
}
// The order of the tests is the rule. NaN goes to the default before any comparison, flag 64
// yields exactly 0 or 1, and flag 32 rounds to a whole number from 0 to the range's maximum, with
// halves going away from zero, so 2.5 becomes 3.
double m_settle(const ParamSource& s, std::uint16_t i, double x) {
  if (const HelvixParamRow* twin = m_table_twin(s, i)) return param_row_clamp(*twin, x);
  if (std::isnan(x)) return m_default(s, i);
  const double lo = s.range(i).min, hi = s.range(i).max;
  if (s.flags(i) & 64) return x >= 0.5 ? 1.0 : 0.0;
  if (s.flags(i) & 32) return std::min(std::max(std::round(x), 0.0), hi);
  // Has to come before the clamp, which would otherwise lift zero to the minimum. In a LogOff row
  // running from 20 to 20000, -4 and 0 give 0 while 5 gives 20.
  if (x <= 0 && s.taper(i) == TaperKind::LogOff) return 0.0;
  return std::min(std::max(x, lo), hi);
}

// ---- Model: routes ----------------------------------------------------------------------------

constexpr const char* kCurves[] = {"linear", "exp", "log", "s", "invs", "steps4", "steps8", "drawn"};
bool m_source(const std::string& key) {
  const auto keys = mod_source_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
// Three outcomes: a missing or null member gives nothing and is fine, a string gives its text, and
// any other type also sets bad. The flag is set and never cleared here, so one flag can gather the
// result of several calls.
std::optional<std::string> m_opt_text(const json& o, const char* key, bool& bad) {
  const json* v = member(o, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) bad = true;
  return v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
// Reads the shape of a route without looking at whether its ends exist, which is the job of
// m_check_ends. Slot, source and destination are required and refuse the route at once; faults in
// optional members are gathered in bad and refuse it at the end. Nothing is clamped here.
std::optional<Route> m_read_route(const json& v) {
  if (!v.is_object()) return std::nullopt;
  Route r;
  const json* slot = member(v, "slot");
  // A whole float such as 7.0 is a valid slot, while 5.5, the text "5", 0 and 65 are refused. The
  // range check must come before the narrowing to eight bits below, where 257 would turn into 1.
  const auto n = slot != nullptr && slot->is_number() ? m_whole(*slot) : std::nullopt;
  if (!n || *n < 1 || *n > 64) return std::nullopt;
  r.slot = static_cast<std::uint8_t>(*n);
  const json* src = member(v, "src");
  const json* dst = member(v, "dst");
  if (src == nullptr || !src->is_string() || dst == nullptr || !dst->is_string()) return std::nullopt;
  r.src = src->get<std::string>();
  r.dst = dst->get<std::string>();
  bool bad = false;
  // Reads a two-way word. A missing member or one that is not a string counts as the off word, but
  // a string that is neither word refuses the route: for pol, the number 1 reads as uni and "BI"
  // is an error.
  auto word = [&](const char* key, const char* off, const char* on) {
    const json* w = member(v, key);
    if (w == nullptr || !w->is_string()) return false;
    if (*w == on) return true;
    if (*w != off) bad = true;
    return false;
  };
  r.bipolar = word("pol", "uni", "bi");
  r.morph = word("mode", "add", "morph");
  if (const json* c = member(v, "curve"); c != nullptr && c->is_string()) {
    // The position in kCurves is the stored curve number, and m_route_json turns it back into a
    // word through the same array, so reordering the array changes the meaning of stored numbers.
    const auto* it = std::find(std::begin(kCurves), std::end(kCurves), c->get<std::string>());
    if (it == std::end(kCurves)) bad = true;
    else r.curve = static_cast<std::uint8_t>(it - std::begin(kCurves));
  }
  if (const json* s = member(v, "smooth"); s != nullptr && !s->is_null()) {
    // The type and length tests come first because the tests after them index both elements. Null
    // is skipped above and leaves the route's initial smoothing, whereas an array of one element
    // refuses the route.
    if (!s->is_array() || s->size() != 2 || !(*s)[0].is_number() || !(*s)[1].is_number() ||
        !std::isfinite((*s)[0].get<double>()) || !std::isfinite((*s)[1].get<double>())) {
      bad = true;
    } else {
      r.smooth_rise = static_cast<float>((*s)[0].get<double>());
      r.smooth_fall = static_cast<float>((*s)[1].get<double>());
    }
  }
  r.via = m_opt_text(v, "via", bad);
  r.src_b = m_opt_text(v, "srcB", bad);
  if (const json* a = member(v, "viaAmt"); a != nullptr && !a->is_null()) {
    if (!a->is_number() || !std::isfinite(a->get<double>())) bad = true;
    else r.via_amount = static_cast<float>(a->get<double>());
  }
  // Null or a missing member keeps the initial setting. A number is refused even when it is 0,
  // since there is no conversion from number to boolean.
  if (const json* m = member(v, "mute"); m != nullptr && !m->is_null()) {
    if (!m->is_boolean()) bad = true;
    else r.mute = m->get<bool>();
  }
  if (bad) return std::nullopt;
  return r;
}
// Returns the problem, so an empty result means the destination is allowed. A key of the source
// itself is judged by flag 8 alone; resolve_control is asked only about keys the source lacks, and
// accepts the drawn points.
std::optional<std::pair<std::string, std::string>> m_destination(const std::string& key, const ParamSource& s) {
  if (const auto i = m_scan(s, key)) {
    if (s.flags(*i) & 8) return std::pair<std::string, std::string>{"not-a-destination", key + " cannot be modulated (a structural or set-up control)"};
    return std::nullopt;
  }
  if (resolve_control(key)) return std::nullopt;
  return std::pair<std::string, std::string>{"unknown-destination", key + " is not a control or a drawn point"};
}
// Works on its own copy and returns the adjusted route, or nothing when an end is unknown. A
// dropped route adds no note here, because the clamping and its note come after the last test that
// can refuse it.
std::optional<Route> m_check_ends(Route r, const ParamSource& s, LoadNotes& notes) {
  if (r.slot < 1 || r.slot > 64 || !m_source(r.src) || m_destination(r.dst, s)) return std::nullopt;
  // In add mode the second source is cleared before anyone looks at its name, so an unknown one
  // does no harm. In morph mode it is required and must be a known source.
  if (!r.morph) r.src_b.reset();
  else if (!r.src_b || !m_source(*r.src_b)) return std::nullopt;
  if (r.via && !m_source(*r.via)) return std::nullopt;
  const float before[3] = {r.smooth_rise, r.smooth_fall, r.via_amount};
  r.smooth_rise = std::clamp(r.smooth_rise, 0.0f, 2.0f);
  r.smooth_fall = std::clamp(r.smooth_fall, 0.0f, 2.0f);
  r.via_amount = std::clamp(r.via_amount, 0.0f, 1.0f);
  // Compares all three values with their earlier ones and adds a single note however many moved.
  // Smoothing of -1 and 3 on slot 5 becomes 0 and 2 with one note, "route 5".
  if (before[0] != r.smooth_rise || before[1] != r.smooth_fall || before[2] != r.via_amount) {
    notes.push_back({LoadNoteKind::Adjusted, "route " + std::to_string(r.slot), 0});
  }
  return r;
}
json m_f32(float x) {
  // The integer kind matters here, because the written form is compared: zero is unsigned, like
  // the other whole numbers that are not negative.
  if (!std::isfinite(x)) return json(std::uint64_t{0});
  // Whole values below ten million in size are written as integers, so 2.0f gives 2 rather than
  // 2.0. -0.0f is not less than zero and so becomes a plain 0.
  if (std::trunc(x) == x && std::fabs(x) < 1e7f) {
    if (x < 0) return json(static_cast<std::int64_t>(x));
    return json(static_cast<std::uint64_t>(x));
  }
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  // Goes through the shortest text that identifies the float and parses that as a double. 0.1f
  // thus becomes 0.1, where a direct widening would give 0.10000000149011612.
  const double d = std::strtod(std::string(buf, end).c_str(), nullptr);
  return std::isfinite(d) ? json(d) : json(nullptr);
}
// An absent via is written as null, while srcB is left out altogether when absent, so the two
// optional sources are not treated alike. The mask keeps a curve number past 7 from indexing
// beyond the eight words.
json m_route_json(const Route& r) {
  json o = {{"slot", std::uint64_t{r.slot}}, {"src", r.src}, {"dst", r.dst}, {"pol", r.bipolar ? "bi" : "uni"},
            {"curve", kCurves[r.curve & 7]}, {"smooth", json::array({m_f32(r.smooth_rise), m_f32(r.smooth_fall)})},
            {"via", r.via ? json(*r.via) : json(nullptr)}, {"viaAmt", m_f32(r.via_amount)}, {"mute", r.mute},
            {"mode", r.morph ? "morph" : "add"}};
  if (r.src_b) o["srcB"] = *r.src_b;
  return o;
}
// The mark at the end makes up for the mask in m_route_json: a curve of 9 would be written as exp,
// just like 1, and a wrong number could pass as equal.
std::string route_text(const Route& r) { return write_compact(m_route_json(r)) + (r.curve > 7 ? "?" : ""); }

// ---- Model: reading a Sound into the state ----------------------------------------------------

constexpr const char* kRouteKeys[] = {"slot", "src", "srcB", "dst", "pol", "curve", "smooth", "via", "viaAmt", "mute", "mode"};
constexpr const char* kMaterialKeys[] = {"id", "kind", "hash", "name", "path"};
// The members a record's ext may pass on to the reader. m_to_state ignores other keys, and the
// switch-clearing test expects exactly these to be removed.
constexpr const char* kStateKeys[] = {"alg", "seed", "meta", "steps", "scale", "routes", "curves", "assign", "macros", "tuning", "corners", "unknown", "materials", "variations"};
// Document members that are not set aside as unknown. Some of them, such as locks, maps, slot and
// other, are not read by m_convert either, so they leave neither a note nor a bag entry. The key
// "unknown" is absent from the list, so in a document it is set aside like any foreign member.
constexpr const char* kKnownKeys[] = {"format", "schema", "kind", "product", "product_version", "name", "preset", "seed", "params", "routes", "curves", "steps", "materials", "assign", "variations", "corners", "macros", "tuning", "scale", "alg", "meta", "slot", "other", "locks", "maps"};
constexpr const char* kNameable[] = {"mac.m1", "mac.m2", "mac.m3", "mac.m4", "mac.m5", "mac.m6", "mac.m7", "mac.m8", "xy.x", "xy.y"};
// Taking the array by reference lets N be deduced, so a key added to a list needs no count kept in
// step. Comparing with a string_view compares the characters, not the pointers.
template <std::size_t N>
bool in(const char* const (&set)[N], std::string_view key) {
  return std::find(std::begin(set), std::end(set), key) != std::end(set);
}

// A state together with its notes in the order they arose. The order is part of the comparison, so
// steps in m_convert cannot be swapped freely.
struct MRead {
  SoundState st;
  LoadNotes notes;
  void note(LoadNoteKind k, std::string t) { notes.push_back({k, std::move(t), 0}); }
};
// Creates the member's object on first use. In state mode the bag comes from the input and may
// already hold something else under that name, such as an array for params; the entry is then not
// stored, though the caller still adds its note. An entry with the same key is replaced.
void m_bag_entry(json& bag, const char* m, const std::string& key, const json& v) {
  if (!bag.contains(m)) bag[m] = json::object();
  if (bag[m].is_object()) bag[m][key] = v;
}
// The list counterpart of m_bag_entry: it creates the array when missing, appends without looking
// for duplicates, and leaves a value of another type as it is.
void m_bag_push(json& bag, const char* m, const json& v) {
  if (!bag.contains(m)) bag[m] = json::array();
  if (bag[m].is_array()) bag[m].push_back(v);
}
// Collects the fields the reader has no place for, so that they can be set aside and written back
// later. The argument must be an object, which holds for the callers since the entry has already
// read as a route or a material.
json m_extras(const json& o, bool route) {
  json extra = json::object();
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (route ? !in(kRouteKeys, it.key()) : !in(kMaterialKeys, it.key())) extra[it.key()] = it.value();
  }
  return extra;
}
// A material needs an id, a hash and one of three kinds; without them it is refused whole. A name
// or path of the wrong type merely stays empty. The id limit of 64 counts bytes, not characters.
std::optional<MaterialRef> m_material(const json& v) {
  const json* id = member(v, "id");
  const json* hash = member(v, "hash");
  const json* kind = member(v, "kind");
  if (id == nullptr || !id->is_string() || id->get<std::string>().empty() || id->get<std::string>().size() > 64) return std::nullopt;
  // The prefix is seven characters long, so a size of seven or less means there is nothing after
  // it: "sha256:" is refused and "sha256:aa" passes. rfind with position 0 tests the start of the
  // text and nothing further.
  if (hash == nullptr || !hash->is_string() || hash->get<std::string>().size() <= 7 || hash->get<std::string>().rfind("sha256:", 0) != 0) return std::nullopt;
  if (kind == nullptr || !(*kind == "recording" || *kind == "zoneset" || *kind == "table")) return std::nullopt;
  MaterialRef m{id->get<std::string>(), kind->get<std::string>(), hash->get<std::string>(), "", ""};
  if (const json* n = member(v, "name"); n != nullptr && n->is_string()) m.name = n->get<std::string>();
  if (const json* p = member(v, "path"); p != nullptr && p->is_string()) m.path = p->get<std::string>();
  return m;
}
// Reads a slot written as a decimal key. One leading plus and any number of zeros are allowed, so
// "2", "+2" and "02" all give 2, while "", "+", "x" and "300" give nothing.
std::optional<std::uint8_t> m_decimal_u8(const std::string& k) {
  std::size_t i = !k.empty() && k[0] == '+' ? 1 : 0;
  if (i == k.size()) return std::nullopt;
  unsigned v = 0;
  for (; i < k.size(); ++i) {
    if (k[i] < '0' || k[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(k[i] - '0');
    // Checked after each digit, so v is at most 255 before the next step and at most 2559 after
    // it. A very long run of digits therefore cannot overflow.
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// Overwrites the defaults already in the state, so a parameter that is skipped or unreadable keeps
// its default. It runs over the given keys rather than the rows, and the notes come out in the key
// order of the JSON object.
void m_read_params(MRead& r, const json& params, const ParamSource& s, bool doc, json& bag) {
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    const auto row = m_reader_find(s, key);
    if (!row) {
      // Keys that start with ui. are dropped without a note or a bag entry. Other unknown keys go
      // to the bag, from which m_to_sound writes them back.
      if (key.rfind("ui.", 0) != 0) m_bag_entry(bag, "params", key, v), r.note(LoadNoteKind::SetAside, key);
      continue;
    }
    // Rows with flag 128 are ignored in a document, silently and with their default kept, but are
    // read in a state. m_to_sound leaves the same rows out when it writes.
    if (doc && (s.flags(*row) & 128)) continue;
    if (!v.is_number()) {
      r.note(LoadNoteKind::Adjusted, key);
      continue;
    }
    const double x = v.get<double>();
    double& slot = r.st.params[*row];
    if (s.flags(*row) & 32) {
      const double c = s.choice_count(*row);
      // Any negative number becomes choice 0 with a note. Ordinary rounding inside the list gets
      // no note: 2.6 quietly becomes 3 when there are at least four choices.
      if (x < 0) {
        slot = 0, r.note(LoadNoteKind::Adjusted, key);
      } else if (const double rx = std::round(x); rx < c) {
        slot = rx;
      } else if (!doc) {
        // A state takes the last choice for a value past the end and says nothing. The max covers
        // a row with no choices, where count minus one would be -1.
        slot = std::max(c - 1, 0.0);
      } else {
        // In a document a choice past the end may come from a longer list, so the default is used
        // and the number as written is kept in the bag. With four choices, 3.5 rounds to 4 and is
        // set aside, and its note ends in "= 4".
        slot = m_default(s, *row);
        m_bag_entry(bag, "choices", key, v);
        r.note(LoadNoteKind::SetAside, key + " = " + number_text(rx));
      }
      continue;
    }
    slot = m_settle(s, *row, x);
    // A note is due when settling changed the bits, except that a change between 0.0 and -0.0 does
    // not count as an adjustment.
    if (!bits_equal(slot, x) && !(slot == 0 && x == 0)) r.note(LoadNoteKind::Adjusted, key);
  }
}

// The reference reading of a Sound, for both modes. It starts from defaults, takes the members in
// a fixed order and puts what it cannot use into the bag. Document mode sets aside unknown members
// and later choices; state mode begins with the bag the input carries. Materials come before
// assignments, and the clean-up of set-aside fields comes last, because each needs the lists read
// before it.
MRead m_convert(const json& d, const std::string& name, const ParamSource& s, bool doc) {
  MRead r;
  r.st.name = "Init";
  r.st.params.resize(s.count());
  for (std::size_t i = 0; i < s.count(); ++i) r.st.params[i] = m_default(s, static_cast<std::uint16_t>(i));
  json bag = json::object();
  r.st.name = cut_chars(name, 64);
  if (r.st.name != name) r.note(LoadNoteKind::Adjusted, "name");
  // Has to happen before any member is read, because the reading adds to this bag. Assigning it
  // later would throw those entries away.
  if (const json* u = member(d, "unknown"); !doc && u != nullptr && u->is_object()) bag = *u;
  if (const json* p = member(d, "params"); p != nullptr && p->is_object()) m_read_params(r, *p, s, doc, bag);
  // A value that is not a whole number leaves the initial seed, and one out of range is clamped;
  // both give the same note. So -5 becomes 0, 1234567 becomes 999999, 42.0 is accepted as 42, and
  // 12.5 changes nothing but the notes.
  if (const json* seed = member(d, "seed")) {
    const auto n = m_whole(*seed);
    if (!n) r.note(LoadNoteKind::Adjusted, "seed");
    else r.st.seed = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*n, 0, 999999));
    if (n && (*n < 0 || *n > 999999)) r.note(LoadNoteKind::Adjusted, "seed");
  }
  if (const json* routes = member(d, "routes"); routes != nullptr && routes->is_array()) {
    // Indexed by slot number directly, hence 65 places for slots 1 to 64.
    bool taken[65] = {};
    for (const json& e : *routes) {
      auto route = m_read_route(e);
      // The range note is added here, before the slot is known to be free. A repeated route with
      // smoothing out of range therefore leaves two notes, one for the adjustment and one for
      // being set aside.
      if (route) route = m_check_ends(std::move(*route), s, r.notes);
      // The first valid route of a slot keeps it. A route that failed its checks does not take the
      // slot, so a later valid one can still have it.
      if (route && !taken[route->slot]) {
        taken[route->slot] = true;
        if (json extra = m_extras(e, true); !extra.empty()) {
          r.note(LoadNoteKind::SetAside, "route " + std::to_string(route->slot) + " fields");
          // Source and destination are stored beside the extra fields so that they can be matched
          // later: once the slot holds a different route, the fields no longer belong to it.
          m_bag_entry(bag, "route_fields", std::to_string(route->slot), json{{"src", route->src}, {"dst", route->dst}, {"fields", extra}});
        }
        r.st.routes.push_back(*route);
      } else {
        const json* slot = member(e, "slot");
        // The slot appears in its JSON form, so a slot given as text keeps its quotes in the note,
        // and a missing one leaves just the word and a space.
        r.note(LoadNoteKind::SetAside, "route " + (slot != nullptr ? write_compact(*slot) : std::string()));
        m_bag_push(bag, "routes", e);
      }
    }
    std::stable_sort(r.st.routes.begin(), r.st.routes.end(), [](const Route& a, const Route& b) { return a.slot < b.slot; });
  }
  for (const char* m : {"curves", "steps"}) {
    const json* o = member(d, m);
    if (o == nullptr || !o->is_object()) continue;
    for (auto it = o->begin(); it != o->end(); ++it) {
      bool ok = false;
      // The first letter tells the two members apart: c for curves, otherwise steps. The checks
      // return a problem, so an empty result means the value is good. A key kind of 255 marks a
      // key that names no drawn shape.
      if (m[0] == 'c') {
        const std::uint8_t kind = parse_drawn_key(it.key());
        ok = kind != 255 && !(kind == 1 ? check_envelope(it.value()) : kind == 7 ? check_spectrum(it.value()) : check_curve(kind, it.value()));
      } else {
        ok = (it.key() == "a.pat" || it.key() == "b.pat") && !check_pattern(it.value());
      }
      if (ok) (m[0] == 'c' ? r.st.curves : r.st.steps)[it.key()] = it.value();
      else r.note(LoadNoteKind::SetAside, std::string(m) + " " + it.key()), m_bag_entry(bag, m, it.key(), it.value());
    }
  }
  if (const json* mats = member(d, "materials"); mats != nullptr && mats->is_array()) {
    for (const json& e : *mats) {
      const auto mat = m_material(e);
      // Only materials already accepted count as duplicates, so the first good entry with an id is
      // kept and later ones go to the bag whole.
      const bool dup = mat && std::any_of(r.st.materials.begin(), r.st.materials.end(), [&](const MaterialRef& m) { return m.id == mat->id; });
      if (mat && !dup) {
        if (json extra = m_extras(e, false); !extra.empty()) {
          r.note(LoadNoteKind::SetAside, "material " + mat->id + " fields");
          m_bag_entry(bag, "material_fields", mat->id, json{{"hash", mat->hash}, {"fields", extra}});
        }
        r.st.materials.push_back(*mat);
      } else {
        const json* id = member(e, "id");
        r.note(LoadNoteKind::SetAside, "material " + (id != nullptr && id->is_string() ? id->get<std::string>() : std::string("?")));
        m_bag_push(bag, "materials", e);
      }
    }
  }
  if (const json* a = member(d, "assign"); a != nullptr && a->is_object()) {
    for (auto it = a->begin(); it != a->end(); ++it) {
      if (it.value().is_string() && parse_source_target(it.key()).kind != 255) {
        const std::string id = it.value().get<std::string>();
        // Needs the finished material list. An id that is not in it earns a note, but the
        // assignment is still stored, so the link survives until the material turns up.
        if (std::none_of(r.st.materials.begin(), r.st.materials.end(), [&](const MaterialRef& m) { return m.id == id; })) r.note(LoadNoteKind::MissingMaterial, id);
        r.st.assign[it.key()] = id;
      } else {
        r.note(LoadNoteKind::SetAside, "assign " + it.key()), m_bag_entry(bag, "assign", it.key(), it.value());
      }
    }
  }
  if (const json* vs = member(d, "variations"); vs != nullptr && vs->is_array()) {
    for (const json& e : *vs) {
      const json* nj = member(e, "n");
      const auto n = nj != nullptr ? m_whole(*nj) : std::nullopt;
      // Numbers are compared after conversion, so 3 and 3.0 are the same variation and the second
      // is refused. Entries already in the list passed this test, which is why their n can be read
      // without a check.
      bool ok = n && *n >= 1 && *n <= 8 && std::none_of(r.st.variations.begin(), r.st.variations.end(), [&](const json& v) { return m_whole(v["n"]) == n; });
      ok = ok && r.st.variations.size() <= 7 && e.is_object();
      // Changes go to a copy. If a later check refuses the variation, the bag receives the entry
      // exactly as it came in.
      json copy = e;
      if (ok && copy.contains("name")) {
        ok = copy["name"].is_string();
        // The limit counts characters, not bytes: "a name of twenty chs" has 20 and is cut to "a
        // name of tw". A name that is not text refuses the whole variation instead.
        if (ok && chars(copy["name"].get<std::string>()) > 12) {
          copy["name"] = cut_chars(copy["name"].get<std::string>(), 12);
          r.note(LoadNoteKind::Adjusted, "variation " + std::to_string(*n) + " name");
        }
      }
      if (ok && copy.contains("params")) {
        ok = copy["params"].is_object();
        // Starting at the end when params is not an object skips the loop. The ok in the condition
        // also stops it at the first bad parameter.
        for (auto it = ok ? copy["params"].begin() : copy["params"].end(); ok && it != copy["params"].end(); ++it) {
          const auto row = m_reader_find(s, it.key());
          ok = row && it.value().is_number();
          // An unknown key or a value that is not a number refuses the variation. A number that
          // sound_check_number has no complaint about is left exactly as written.
          if (!ok || !sound_check_number(s, *row, it.value().get<double>())) continue;
          // A number with a complaint is settled for ordinary rows, but rows with flag 64 or 32
          // refuse the variation instead. Notes for values settled earlier in the same variation
          // stay in the list even then.
          ok = !(s.flags(*row) & (64 | 32));
          if (ok) {
            it.value() = json(m_settle(s, *row, it.value().get<double>()));
            r.note(LoadNoteKind::Adjusted, "variation " + std::to_string(*n) + " " + it.key());
          }
        }
      }
      // Measured on the changed copy, after the name was cut and the values settled, and in bytes
      // of compact JSON.
      ok = ok && write_compact(copy).size() <= 8192;
      if (ok) r.st.variations.push_back(copy);
      else r.note(LoadNoteKind::SetAside, "variation " + (nj != nullptr ? write_compact(*nj) : std::string())), m_bag_push(bag, "variations", e);
    }
    // Sorting by number makes the result independent of the input order. The dereference relies on
    // the rule above that each stored entry has a whole n.
    std::stable_sort(r.st.variations.begin(), r.st.variations.end(), [](const json& a, const json& b) { return *m_whole(a["n"]) < *m_whole(b["n"]); });
  }
  if (const json* c = member(d, "corners"); c != nullptr && c->is_array()) {
    bool ok = c->size() == 4;
    for (std::size_t i = 0; ok && i < 4; ++i) {
      const auto n = m_whole((*c)[i]);
      ok = n && *n >= 0 && *n <= 8;
      // Corners are written while they are still being checked, so a bad one leaves earlier ones
      // behind. For 1, 2, 9, 0 the first two are stored before the 9 fails, and the reset below
      // returns all four to zero.
      if (ok) r.st.corners[i] = static_cast<std::uint8_t>(*n);
    }
    if (!ok) r.st.corners = {}, r.note(LoadNoteKind::Adjusted, "corners");
  }
  if (const json* m = member(d, "macros"); m != nullptr && m->is_object()) {
    for (auto it = m->begin(); it != m->end(); ++it) {
      const json& v = it.value();
      // A label may have up to 16 characters and needs at least one that is not white space.
      // "sixteen chars ok" just fits, while "seventeen chars x" and a label of blanks are set
      // aside with their key.
      const bool ok = in(kNameable, it.key()) && v.is_string() && chars(v.get<std::string>()) <= 16 &&
                      v.get<std::string>().find_first_not_of(" \t\n\r") != std::string::npos;
      if (ok) r.st.macros[it.key()] = v.get<std::string>();
      else r.note(LoadNoteKind::SetAside, "macros " + it.key()), m_bag_entry(bag, "macros", it.key(), v);
    }
  }
  // Null means no tuning and gives no note. A tuning that fails its check is noted but not put
  // into the bag, unlike a bad curve or route, and the same holds for the scale.
  if (const json* t = member(d, "tuning"); t != nullptr && !t->is_null()) {
    if (!check_tuning(*t)) r.st.tuning = *t;
    else r.note(LoadNoteKind::Adjusted, "tuning");
  }
  if (const json* sc = member(d, "scale"); sc != nullptr && !sc->is_null()) {
    r.st.scale = check_scale(*sc);
    if (!r.st.scale) r.note(LoadNoteKind::Adjusted, "scale");
  }
  if (const json* a = member(d, "alg"); a != nullptr && a->is_object()) {
    for (auto it = a->begin(); it != a->end(); ++it) {
      const auto n = m_whole(it.value());
      // Numbers from 1 up to the largest 32-bit value are kept, with 2.0 read as 2. Both 0 and
      // 4294967296 are refused before the narrowing, which would turn the latter into 0.
      if (n && *n >= 1 && *n <= 4294967295) r.st.alg[it.key()] = static_cast<std::uint32_t>(*n);
      else r.note(LoadNoteKind::Adjusted, "alg " + it.key());
    }
  }
  if (const json* meta = member(d, "meta")) {
    r.st.meta = *meta;
    check_meta_parts(r.st.meta, r.notes);
  }
  if (doc) {
    for (auto it = d.begin(); it != d.end(); ++it) {
      if (!in(kKnownKeys, it.key())) m_bag_entry(bag, "members", it.key(), it.value()), r.note(LoadNoteKind::SetAside, "member " + it.key());
    }
  }
  if (json* rf = bag.contains("route_fields") ? &bag["route_fields"] : nullptr; rf != nullptr && rf->is_object()) {
    // Drops set-aside fields whose route is gone. The slot text, the source and the destination
    // must all match a route in the state, so entries that came in with the bag are held to the
    // same rule as those added during this read.
    for (auto it = rf->begin(); it != rf->end();) {
      const auto slot = m_decimal_u8(it.key());
      const json* src = member(it.value(), "src");
      const json* dst = member(it.value(), "dst");
      const bool live = slot && src != nullptr && dst != nullptr && src->is_string() && dst->is_string() &&
                        std::any_of(r.st.routes.begin(), r.st.routes.end(), [&](const Route& x) { return x.slot == *slot && x.src == src->get_ref<const std::string&>() && x.dst == dst->get_ref<const std::string&>(); });
      // Erasing invalidates the iterator, so the loop continues from the one erase returns. That
      // is also why the for statement has no step of its own.
      it = live ? std::next(it) : rf->erase(it);
    }
    // An emptied member is removed altogether, so a state without set-aside fields compares equal
    // to one that never had any.
    if (rf->empty()) bag.erase("route_fields");
  }
  if (json* mf = bag.contains("material_fields") ? &bag["material_fields"] : nullptr; mf != nullptr && mf->is_object()) {
    for (auto it = mf->begin(); it != mf->end();) {
      const json* hash = member(it.value(), "hash");
      // The same clean-up for materials, matched by id and hash: fields recorded for one recording
      // do not pass to another that reuses its id.
      const bool live = std::any_of(r.st.materials.begin(), r.st.materials.end(), [&](const MaterialRef& m) {
        return m.id == it.key() && hash != nullptr && hash->is_string() && *hash == m.hash;
      });
      it = live ? std::next(it) : mf->erase(it);
    }
    if (mf->empty()) bag.erase("material_fields");
  }
  r.st.unknown = bag;
  return r;
}

// Turns a record back into the shape the reader takes and reads it in state mode. NaN and infinity
// become null, since JSON has no such numbers, and m_read_params then keeps the default and adds
// an adjustment note.
MRead m_to_state(const SoundRecord& rec, const ParamSource& s) {
  json d = {{"params", json::object()}};
  for (const auto& [k, v] : rec.params) d["params"][k] = std::isfinite(v) ? json(v) : json(nullptr);
  for (const auto& [k, v] : rec.ext) {
    if (in(kStateKeys, k)) d[k] = v;
  }
  return m_convert(d, rec.name, s, false);
}

// ---- Model: writing the state -----------------------------------------------------------------

std::vector<std::pair<std::string, json>> m_members(const SoundState& st) {
  // Builds the members shared by the written document and the record. The seed is always there;
  // the others appear only when they hold something, which keeps an untouched Sound short.
  std::vector<std::pair<std::string, json>> out{{"seed", json(std::uint64_t{st.seed})}};
  auto add = [&](const char* k, json v) { out.emplace_back(k, std::move(v)); };
  if (!st.routes.empty()) {
    json l = json::array();
    for (const Route& r : st.routes) l.push_back(m_route_json(r));
    add("routes", l);
  }
  if (!st.curves.empty()) add("curves", json(st.curves));
  if (!st.steps.empty()) add("steps", json(st.steps));
  if (!st.materials.empty()) {
    json l = json::array();
    for (const MaterialRef& m : st.materials) l.push_back({{"id", m.id}, {"kind", m.kind}, {"hash", m.hash}, {"name", m.name}, {"path", m.path}});
    add("materials", l);
  }
  if (!st.assign.empty()) add("assign", json(st.assign));
  if (!st.variations.empty()) add("variations", json(st.variations));
  // Four zeros are the initial value and are left out, so a Sound that states them explicitly and
  // one that omits the member are written alike.
  if (st.corners != std::array<std::uint8_t, 4>{}) {
    json l = json::array();
    for (const auto c : st.corners) l.push_back(std::uint64_t{c});
    add("corners", l);
  }
  if (!st.macros.empty()) add("macros", json(st.macros));
  if (st.tuning) add("tuning", *st.tuning);
  if (st.scale) {
    json l = json::array();
    // The scale is held as twelve flags and written as the numbers of those that are set, so flags
    // 0, 4 and 7 give [0,4,7]. A scale with none set is still written, as an empty list, which
    // differs from no scale.
    for (std::uint64_t n = 0; n < 12; ++n) {
      if ((*st.scale)[n]) l.push_back(n);
    }
    add("scale", l);
  }
  if (!st.alg.empty()) {
    json o = json::object();
    for (const auto& [k, v] : st.alg) o[k] = std::uint64_t{v};
    add("alg", o);
  }
  if (!st.meta.is_null()) add("meta", st.meta);
  return out;
}
// Writes the state first and then adds what the bag holds, without letting the bag replace
// anything already written. The steps run in order: parameters, members, set-aside routes, extra
// fields, then the remaining lists and objects.
json m_to_sound(const SoundState& st, const ParamSource& s) {
  json d = {{"format", "qorvel.state"}, {"schema", std::uint64_t{1}}, {"kind", "preset"}, {"product", "qorvel-helvix"}, {"product_version", "1.0.0"}, {"name", st.name}};
  const json& bag = st.unknown;
  json params = json::object();
  for (std::uint16_t i = 0; i < s.count(); ++i) {
    const std::uint16_t f = s.flags(i);
    if (f & 128) continue;
    // A state may have fewer values than the source has rows; the rows past its end are written
    // with their defaults.
    const double v = i < st.params.size() ? st.params[i] : m_default(s, i);
    json w;
    if (f & 32) {
      const double m = s.choice_count(i) >= 2 ? s.choice_count(i) - 1 : 0;
      // The clamp has to precede the conversion, since turning a negative or huge double into an
      // unsigned integer is undefined. With four choices 9.0 gives 3 and -0.5 gives 0. NaN is
      // caught beforehand because clamping would let it through.
      w = std::isnan(v) ? std::uint64_t{0} : static_cast<std::uint64_t>(std::clamp(std::round(v), 0.0, m));
    } else if (f & 64) {
      w = std::uint64_t{v >= 0.5 ? 1u : 0u};
    } else {
      const double def = m_default(s, i);
      // A value that is not finite falls back to the default, and to null when the default is not
      // finite either.
      w = std::isfinite(v) ? json(v) : std::isfinite(def) ? json(def) : json(nullptr);
    }
    const json* ch = member(bag, "choices");
    // Puts back the choice that the reader could not place, but only while the value still has the
    // exact bits of the default it was given. Once someone picks another choice, that one is
    // written and the set-aside number is passed over.
    if (ch != nullptr && ch->is_object() && ch->contains(std::string(s.key(i))) && bits_equal(v, m_default(s, i))) w = (*ch)[std::string(s.key(i))];
    params[std::string(s.key(i))] = w;
  }
  if (const json* p = member(bag, "params"); p != nullptr && p->is_object()) {
    for (auto it = p->begin(); it != p->end(); ++it) {
      if (!params.contains(it.key())) params[it.key()] = it.value();
    }
  }
  d["params"] = params;
  for (auto& [k, v] : m_members(st)) d[k] = v;
  auto list_of = [&](const char* bag_key, const char* doc_key) {
    const json* b = member(bag, bag_key);
    // Returns before creating anything, so an empty bag list does not leave an empty member in the
    // document.
    if (b == nullptr || !b->is_array() || b->empty()) return;
    if (!d.contains(doc_key)) d[doc_key] = json::array();
    for (const json& e : *b) d[doc_key].push_back(e);
  };
  list_of("routes", "routes");
  // Extra fields go back onto the entry they came from. Set-aside routes have been appended by now
  // and take part in the matching, while set-aside materials are appended after this loop and do
  // not. The empty last name marks that materials have one member to compare besides the id.
  for (const auto& [bag_key, doc_key, id, a, b] : {std::tuple{"route_fields", "routes", "slot", "src", "dst"}, std::tuple{"material_fields", "materials", "id", "hash", ""}}) {
    const json* f = member(bag, bag_key);
    if (f == nullptr || !f->is_object() || f->empty() || !d.contains(doc_key)) continue;
    for (json& e : d[doc_key]) {
      if (!e.is_object() || !e.contains(id)) continue;
      // The lookup key is the slot or id as text, so a slot of 5 looks for the entry "5".
      const std::string k = e[id].is_string() ? e[id].get<std::string>() : write_compact(e[id]);
      const json* entry = member(*f, k.c_str());
      if (entry == nullptr) continue;
      bool match = true;
      for (const char* m : {a, b}) {
        if (*m == 0) continue;
        const json* x = member(*entry, m);
        const json* y = member(e, m);
        // A member missing from both sides counts as a match, and one missing from a single side
        // does not. The match starts as true and each comparison can only turn it off.
        match = match && ((x == nullptr && y == nullptr) || (x != nullptr && y != nullptr && json_values_equal(*x, *y)));
      }
      const json* fields = member(*entry, "fields");
      if (!match || fields == nullptr || !fields->is_object()) continue;
      for (auto it = fields->begin(); it != fields->end(); ++it) {
        if (!e.contains(it.key())) e[it.key()] = it.value();
      }
    }
  }
  list_of("materials", "materials");
  list_of("variations", "variations");
  // These members are objects, so the bag is merged key by key. A key the state holds itself keeps
  // its value, and the bag fills in the others.
  for (const char* m : {"curves", "steps", "macros", "assign"}) {
    const json* b = member(bag, m);
    if (b == nullptr || !b->is_object() || b->empty()) continue;
    if (!d.contains(m)) d[m] = json::object();
    for (auto it = b->begin(); it != b->end(); ++it) {
      if (!d[m].contains(it.key())) d[m][it.key()] = it.value();
    }
  }
  // Comes last, when the header and the other members are in place. A set-aside member called
  // format can therefore not replace the real one.
  if (const json* b = member(bag, "members"); b != nullptr && b->is_object()) {
    for (auto it = b->begin(); it != b->end(); ++it) {
      if (!d.contains(it.key())) d[it.key()] = it.value();
    }
  }
  return d;
}

// ---- Drivers: sources, values and Sounds ------------------------------------------------------

// A small source: some rows keep the table's key at the table's index (so they take the table's
// rules), the others are rows of its own of every kind.
TestSource make_source(Rand& g) {
  std::vector<TestRow> rows;
  const int n = 6 + g.below(30);
  for (int i = 0; i < n; ++i) {
    const HelvixParamRow& t = table().row(static_cast<std::size_t>(i));
    // About four rows in ten keep the table's key at the same index and so have a twin in
    // m_table_twin. Their numbers pass through float here, which makes any use of the source's
    // copy in place of the table's visible in the bits.
    if (g.chance(40)) {
      rows.push_back({t.key, static_cast<float>(t.min), static_cast<float>(t.max), static_cast<float>(t.default_value), t.flags, static_cast<std::uint16_t>(t.choices.size()), t.taper});
      continue;
    }
    TestRow r{"own." + std::to_string(i), 0, 1, 0.7f, 0, 0, TaperKind::Linear};
    switch (g.below(5)) {
      // Covers lists of 0 to 4 choices. The maximum is either the last choice or one past it, so
      // code that takes the range for the choice count, or the reverse, gives a different answer.
      case 0: r.flags = 32, r.choices = static_cast<std::uint16_t>(g.below(5)), r.max = std::max(0, r.choices - 1 + g.below(2)), r.def = 1; break;
      case 1: r.flags = 64, r.def = 1; break;
      case 2: r.taper = TaperKind::LogOff, r.min = 20, r.max = 20000, r.def = 440.3f; break;
      case 3: r.flags = static_cast<std::uint16_t>(g.of({128, 8, 1 | 8})), r.min = -3, r.max = 3; break;
      default: r.min = -1.5f, r.max = 2.25f, r.def = 0.1f; break;
    }
    // If the next row happens to be a copy from the table, the key now occurs twice in this
    // source. That is the case in which m_scan and m_reader_find give different rows.
    if (g.chance(10)) r.key = std::string(table().row(static_cast<std::size_t>(i + 1)).key);  // the table's key, at another index
    rows.push_back(r);
  }
  return TestSource(std::move(rows));
}

// Seven draws in ten take a key of the source itself. The rest are a ui. key, a key nothing knows,
// or one from the whole table, which a small source may not have.
std::string pick_key(Rand& g, const ParamSource& s) {
  switch (g.below(10)) {
    case 0: return "ui." + std::to_string(g.below(9));
    case 1: return "x.later." + std::to_string(g.below(9));
    case 2: return std::string(table().row(static_cast<std::size_t>(g.below(static_cast<int>(table().count())))).key);
    default: return std::string(s.key(static_cast<std::uint16_t>(g.below(static_cast<int>(s.count())))));
  }
}
json pick_value(Rand& g, const ParamSource& s, const std::string& key) {
  const auto row = m_scan(s, key);
  // A key the source does not know has no range, so 0 to 1 stands in for it.
  const double lo = row ? s.range(*row).min : 0.0, hi = row ? s.range(*row).max : 1.0;
  switch (g.below(12)) {
    case 0: return g.of({json("3"), json(nullptr), json(true), json::array()});
    case 1: return json(static_cast<std::uint64_t>(g.below(6)));
    case 2: return json(-static_cast<std::int64_t>(g.below(4)) - 1);
    case 3: return json(g.uni(-2, 6));
    // Picks values at the edges of the rules: both zeros, either side of the switch point at 0.5,
    // halves that show the rounding direction, sizes far past any integer, and the smallest
    // positive double.
    case 4: return json(g.of({-0.0, 0.0, 0.5, 0.49, 2.5, 3.5, 1e300, -1e300, 5e-324}));
    case 5: return json(lo - 1 - g.unit() * 100);
    case 6: return json(hi + g.unit() * 100);
    case 7: return json(std::round(g.uni(lo, hi)));
    default: return json(g.uni(lo, hi));
  }
}
std::string pick_source(Rand& g) {
  if (g.chance(8)) return g.of({"lfo.9", "LFO.1", "", "nothing"});
  // The draw covers the first 55 source keys, so the list must be at least that long. The usage
  // test accepts combiner inputs up to the same number.
  return std::string(mod_source_keys()[static_cast<std::size_t>(g.below(55))]);
}
json pick_route(Rand& g, const ParamSource& s, int slot) {
  // Routes built from independent random members seldom pass all the checks, so a good part of the
  // draws start from valid ends. Otherwise the code behind the checks, such as clamping and extra
  // fields, would rarely run.
  if (g.chance(40)) {  // one that reads and passes, but for its ranges
    json r = {{"slot", slot}, {"src", mod_source_keys()[static_cast<std::size_t>(g.below(55))]}, {"dst", g.chance(50) ? "lfo.1.pt2y" : "env.2.st1l"}};
    if (g.chance(40)) r["dst"] = std::string(s.key(static_cast<std::uint16_t>(g.below(static_cast<int>(s.count())))));
    if (g.chance(30)) r["smooth"] = json::array({g.uni(-1, 3), g.uni(0, 2)});
    if (g.chance(30)) r["viaAmt"] = g.uni(-0.5, 1.5);
    if (g.chance(30)) r["mode"] = "morph", r["srcB"] = "lfo.2";
    if (g.chance(30)) r["colour"] = slot;
    return r;
  }
  json r = json::object();
  // Mostly the given slot as an integer, sometimes the same number as a float, which must read
  // alike, and now and then a value that has to be refused.
  if (!g.chance(4)) r["slot"] = g.chance(8) ? g.of({json(5.5), json("5"), json(0), json(65), json(std::uint64_t{1} << 63), json(-3)}) : g.chance(20) ? json(slot * 1.0) : json(slot);
  if (!g.chance(3)) r["src"] = g.chance(3) ? json(7) : json(pick_source(g));
  if (!g.chance(3)) {
    const int k = g.below(10);
    r["dst"] = k == 0 ? json("lfo." + std::to_string(1 + g.below(8)) + ".pt" + std::to_string(1 + g.below(70)) + (g.chance(50) ? "x" : "y"))
             : k == 1 ? json("env.1.st3t") : k == 2 ? json(false) : json(pick_key(g, s));
  }
  // Adds the member in about a third of the cases, so each optional member is often missing, and
  // the lists mix good words with wrong spellings, null and wrong types.
  auto maybe = [&](const char* key, std::initializer_list<json> vals) {
    if (g.chance(35)) r[key] = *(vals.begin() + g.below(static_cast<int>(vals.size())));
  };
  maybe("pol", {"uni", "bi", "BI", 1, nullptr});
  maybe("curve", {"linear", "exp", "log", "s", "invs", "steps4", "steps8", "drawn", "Linear", 7});
  maybe("smooth", {json::array({g.uni(-1, 3), g.uni(-1, 3)}), json::array({g.uni(0, 2), g.uni(0, 2)}), json::array({0.5}), nullptr, "0", json::array({1, "x"})});
  maybe("via", {json(pick_source(g)), nullptr, 5});
  maybe("srcB", {json(pick_source(g)), nullptr, json::array()});
  maybe("viaAmt", {json(g.uni(-0.5, 1.5)), json(g.unit()), nullptr, "1", 2});
  maybe("mute", {true, false, nullptr, 0});
  maybe("mode", {"add", "morph", "morph", "Morph", nullptr});
  if (g.chance(15)) r[g.of({"colour", "note", "zz"})] = g.below(9);
  // Wraps a complete route in an array, which must be refused although its content might be fine.
  if (g.chance(3)) return json::array({r});
  return r;
}
json pick_bag(Rand& g) {
  json bag = json::object();
  // The array form checks that new entries for params are not forced into a bag member of the
  // wrong type.
  if (g.chance(40)) bag["params"] = g.chance(20) ? json::array() : json{{"x.old.1", 4}, {"ui.y", 1}};
  if (g.chance(30)) bag["choices"] = json{{"a.sub.wave", 7}, {"own.3", 9}};
  if (g.chance(30)) bag["routes"] = json::array({json{{"slot", 9}, {"src", "lfo.1"}, {"dst", "nowhere"}}});
  if (g.chance(40)) {
    json rf = json::object();
    // Different spellings of one slot, numbers out of range and plain text as keys, so both the
    // parsing of the slot and the removal of entries without a route are exercised.
    for (int i = 0; i < 3; ++i) rf[g.of({"1", "+2", "02", "300", "x", "3", ""})] = {{"src", g.chance(70) ? json(pick_source(g)) : json(3)}, {"dst", "a.f1.cut"}, {"fields", {{"colour", i}}}};
    bag["route_fields"] = rf;
  }
  if (g.chance(30)) bag["material_fields"] = {{"m1", {{"hash", g.chance(50) ? "sha256:aa" : "sha256:bb"}, {"fields", {{"loop", true}}}}}, {"m9", {{"hash", "x"}}}};
  if (g.chance(20)) bag["members"] = {{"format", "other"}, {"later", 1}};
  if (g.chance(20)) bag["curves"] = {{"lfo.1", 3}};
  return bag;
}
json pick_sound(Rand& g, const ParamSource& s, bool doc) {
  json d = {{"format", "qorvel.state"}, {"schema", 1}, {"kind", "preset"}, {"product", "qorvel-helvix"}};
  if (g.chance(90)) {
    json p = json::object();
    for (int i = g.below(20); i > 0; --i) {
      const std::string k = pick_key(g, s);
      p[k] = pick_value(g, s, k);
    }
    d["params"] = g.chance(3) ? json::array() : p;
  }
  if (g.chance(50)) d["seed"] = g.of({json(42.0), json(-5), json(1234567), json(12.5), json("7"), json(999999), json(0), json(9e15), json(std::uint64_t{1} << 63), json(g.below(1000000))});
  if (g.chance(70)) {
    json routes = json::array();
    const int base = 1 + g.below(64);
    // Without repeats the slots follow one another, wrapping past 64: with a base of 5, i = 3
    // gives slot 9. One draw in five uses the base itself, so several routes in a list can compete
    // for one slot.
    for (int i = g.below(8); i > 0; --i) routes.push_back(pick_route(g, s, g.chance(20) ? base : 1 + (base + i) % 64));
    d["routes"] = routes;
  }
  if (g.chance(20)) d["curves"] = {{"lfo.2", {{"pts", json::array({json::array({0.0, -0.5}), json::array({0.5, g.unit()})})}}}, {"nothing", 1}, {"env.1", {{"st", 3}}}};
  if (g.chance(15)) d["steps"] = {{g.of({"a.pat", "c.pat"}), {{"slots", json::array()}}}};
  if (g.chance(40)) {
    json mats = json::array();
    for (int i = g.below(4); i > 0; --i) {
      json m = {{"id", g.of({"m1", "m2", "m1", ""})}, {"kind", g.of({"table", "zoneset", "recording", "tape"})}, {"hash", g.of({"sha256:aa", "sha256:", "md5:x", "sha256:bb"})}};
      if (g.chance(30)) m["name"] = g.chance(50) ? json("Tape") : json(3);
      if (g.chance(20)) m["loop"] = true;
      // Lengths on either side of the 64-byte limit for an id.
      if (g.chance(5)) m["id"] = std::string(g.of({64, 65}), 'q');
      mats.push_back(m);
    }
    d["materials"] = mats;
  }
  if (g.chance(40)) d["assign"] = {{g.of({"a.s1", "b.s3", "conv1", "a.noi", "a.s9", "zz"}), g.chance(80) ? json(g.of({"m1", "m2", "m3"})) : json(4)}};
  if (g.chance(30)) {
    json vs = json::array();
    for (int i = g.below(4); i > 0; --i) {
      json v = {{"n", g.of({json(1), json(2), json(3), json(3.0), json(9), json("2")})}};
      if (g.chance(40)) v["name"] = g.of({json("short"), json("a name of twenty chs"), json(5)});
      if (g.chance(50)) {
        const std::string k = pick_key(g, s);
        v["params"] = {{k, pick_value(g, s, k)}};
      }
      if (g.chance(5)) v = json::array();
      vs.push_back(v);
    }
    d["variations"] = vs;
  }
  if (g.chance(25)) d["corners"] = g.of({json::array({0, 0, 0, 0}), json::array({0, 3, 0, 1}), json::array({1, 2, 3}), json::array({1, 2, 9, 0}), json::array({1.0, 2, 0, 0}), json::array({1.5, 0, 0, 0})});
  if (g.chance(30)) d["macros"] = {{g.of({"mac.m1", "xy.y", "mac.m9", "a.f1.cut"}), g.of({json("Bright"), json("   "), json("sixteen chars ok"), json("seventeen chars x"), json(1)})}};
  if (g.chance(15)) d["tuning"] = g.of({json(nullptr), json(3), json{{"name", "t"}, {"tun", "x"}}});
  if (g.chance(20)) d["scale"] = g.of({json(nullptr), json::array(), json::array({0, 4, 7}), json::array({12}), json("x")});
  if (g.chance(25)) d["alg"] = {{"osc", g.of({json(0), json(1), json(4294967295ull), json(4294967296ull), json(2.0), json(-1), json("2")})}, {"zdf", 2}};
  if (g.chance(20)) d["meta"] = g.of({json(nullptr), json{{"author", "me"}, {"cpu", 3}}, json(5)});
  // The key unknown is of interest in both modes: a document treats it as a foreign member, while
  // a state takes it as its bag, unless a drawn bag replaces it below.
  if (g.chance(20)) d[g.of({"later", "slot", "locks", "unknown", "other"})] = {{"x", 1}};
  if (!doc && g.chance(70)) {
    json bag = pick_bag(g);
    // Fields for some of the routes, under the slot as written in several ways.
    for (const json& r : d.contains("routes") ? d["routes"] : json::array()) {
      const json* slot = member(r, "slot");
      // A slot was found, so r is an object, which the calls to value() below depend on.
      if (slot == nullptr || !slot->is_number_integer() || !g.chance(40)) continue;
      const std::string n = std::to_string(slot->get<std::int64_t>());
      // All four spellings parse to the same slot, for example "5", "+5", "05" and "+05", so the
      // clean-up must see each of them as belonging to the route. Using the route's own ends makes
      // a match likely.
      bag["route_fields"][g.of({"", "+", "0", "+0"}) + n] = {{"src", r.value("src", json())}, {"dst", r.value("dst", json())}, {"fields", {{"colour", n}}}};
    }
    d["unknown"] = bag;
  }
  return d;
}

// Includes the kind and the text of each note in sequence, so a missing, extra or reordered note
// shows up as a difference.
std::string notes_text(const LoadNotes& notes) {
  std::string t;
  for (const LoadNote& n : notes) t += std::to_string(static_cast<int>(n.kind)) + ":" + n.text + "; ";
  return t;
}
// Writes the bits of each value, because ordinary number text could hide a tiny difference or the
// sign of a zero.
std::string params_text(const std::vector<double>& p) {
  std::string t;
  for (const double v : p) t += std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
  return t;
}
std::string routes_text(const std::vector<Route>& routes) {
  std::string t;
  for (const Route& r : routes) t += route_text(r) + " ";
  return t;
}
std::string materials_text(const std::vector<MaterialRef>& ms) {
  std::string t;
  for (const MaterialRef& m : ms) t += m.id + "|" + m.kind + "|" + m.hash + "|" + m.name + "|" + m.path + " ";
  return t;
}

// Compares one member at a time, so a failure names the member at fault instead of printing two
// whole states. A missing tuning or scale is given a text of its own, which keeps it apart from a
// null or an empty one.
void compare_states(Probe& p, const SoundState& got, const SoundState& want, const std::string& what) {
  p.text(got.name, want.name, what + " name");
  p.text(params_text(got.params), params_text(want.params), what + " params (bits)");
  p.text(std::to_string(got.seed), std::to_string(want.seed), what + " seed");
  p.text(routes_text(got.routes), routes_text(want.routes), what + " routes");
  p.same(json(got.curves), json(want.curves), what + " curves");
  p.same(json(got.steps), json(want.steps), what + " steps");
  p.text(materials_text(got.materials), materials_text(want.materials), what + " materials");
  p.same(json(got.assign), json(want.assign), what + " assign");
  p.same(json(got.variations), json(want.variations), what + " variations");
  p.same(json(got.corners), json(want.corners), what + " corners");
  p.same(json(got.macros), json(want.macros), what + " macros");
  p.same(got.tuning ? *got.tuning : json("absent"), want.tuning ? *want.tuning : json("absent"), what + " tuning");
  p.text(got.scale ? write_compact(json(*got.scale)) : "absent", want.scale ? write_compact(json(*want.scale)) : "absent", what + " scale");
  p.same(json(got.alg), json(want.alg), what + " alg");
  p.same(got.meta, want.meta, what + " meta");
  p.same(got.unknown, want.unknown, what + " set-aside bag");
}

// ---- Tests ------------------------------------------------------------------------------------

TEST(SoundStateProbe, ReadingWritingAndTheRecordAgreeWithTheModel) {
  Probe p;
  p.seed = seed_of(1);
  Rand g(p.seed);
  // The loop ends with the first round that has a failure, since further output would add little.
  // The step counter runs on across rounds and is not reset.
  for (p.round = 0; p.round < 12 * rounds() && p.failures == 0; ++p.round) {
    const TestSource own = make_source(g);
    const bool global = g.chance(30);
    const ParamSource& s = global ? static_cast<const ParamSource&>(table()) : own;
    // Built once for each source and used for all four Sounds read against it, as convert_sound
    // expects an index that belongs to the same source.
    const SoundKeyIndex keys(s);
    for (int k = 0; k < 4; ++k, ++p.step) {
      const bool doc = g.chance(60);
      const json d = pick_sound(g, s, doc);
      // The first two names test the cut at 64 characters. The second has a two-byte character in
      // place 64, so it must be kept whole and just the x removed.
      const std::string name = g.chance(10) ? std::string(70, 'n') + "\xc3\xa9" : g.chance(10) ? std::string(63, 'n') + "\xc3\xa9x" : "Bass";
      const std::string where = std::string(global ? "table" : "own source") + (doc ? " document " : " state ") + write_compact(d);
      const ReadSound got = convert_sound(d, name, s, keys, doc ? ReadMode::Document : ReadMode::State);
      const MRead want = m_convert(d, name, s, doc);
      compare_states(p, got.state, want.st, "read " + where + ":");
      p.text(notes_text(got.notes), notes_text(want.notes), "notes of " + where);
      // The real writer gets the real state and the model's writer gets the model's, so agreement
      // here covers reading and writing together.
      p.same(state_to_sound(got.state, s), m_to_sound(want.st, s), "written document of " + where);
      // A state as the edit commands may leave it: values off their rows' forms, or a short list.
      SoundState odd = got.state;
      for (int i = g.below(6); i > 0; --i) {
        odd.params[static_cast<std::size_t>(g.below(static_cast<int>(odd.params.size())))] =
            g.of({std::nan(""), 0.49, 0.5, 2.6, -0.5, 9.0, 1e300, -double(INFINITY), g.uni(-3, 30)});
      }
      // The new length is below the old one and may be zero, which makes the writer fall back to
      // defaults for the missing rows.
      if (g.chance(15)) odd.params.resize(static_cast<std::size_t>(g.below(static_cast<int>(odd.params.size()))));
      p.same(state_to_sound(odd, s), m_to_sound(odd, s), "written document of an edited state, from " + where);

      // The record the edit commands hold, and reading it back.
      const SoundRecord rec = state_members_value(got.state, s);
      SoundRecord want_rec{want.st.name, {}, {}};
      // The record lists every row of the source, including those with flag 128 that the written
      // document omits.
      for (std::uint16_t i = 0; i < s.count(); ++i) want_rec.params[std::string(s.key(i))] = i < want.st.params.size() ? want.st.params[i] : m_default(s, i);
      for (auto& [key, v] : m_members(want.st)) want_rec.ext[key] = v;
      if (!want.st.unknown.empty()) want_rec.ext["unknown"] = want.st.unknown;
      p.text(rec.name, want_rec.name, "record name of " + where);
      p.same(json(rec.ext), json(want_rec.ext), "record members of " + where);
      // Compared as bits instead of JSON, so that the sign of a zero and the last digit count.
      std::string pg, pw;
      for (const auto& [key, v] : rec.params) pg += key + "=" + std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
      for (const auto& [key, v] : want_rec.params) pw += key + "=" + std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
      p.text(pg, pw, "record params of " + where);
      // Both sides read the same record, the one the real code produced. A mistake in making that
      // record is reported above and does not show up here a second time as a reading error.
      const ReadSound back = sound_to_state(rec, s);
      const MRead want_back = m_to_state(rec, s);
      compare_states(p, back.state, want_back.st, "record read back of " + where + ":");
      p.text(notes_text(back.notes), notes_text(want_back.notes), "record notes of " + where);
      // Normalising a record must equal reading it into a state and writing that state out.
      p.same(normalise_sound(rec, s), m_to_sound(back.state, s), "normalised record of " + where);
    }
  }
}

TEST(SoundStateProbe, RoutesReadCheckAndWriteLikeTheModel) {
  Probe p;
  p.seed = seed_of(2);
  Rand g(p.seed);
  const TestSource own = make_source(g);
  for (p.round = 0; p.round < 2000 * rounds() && p.failures == 0; ++p.round, ++p.step) {
    const ParamSource& s = g.chance(50) ? static_cast<const ParamSource&>(table()) : own;
    const json v = pick_route(g, s, 1 + g.below(64));
    const auto got = read_route(v);
    const auto want = m_read_route(v);
    const std::string where = write_compact(v);
    p.text(got ? route_text(*got) : "none", want ? route_text(*want) : "none", "read " + where);
    // The checks below need a route from both readers. If just one of them gave a route, the
    // comparison above has already reported it.
    if (!got || !want) continue;
    LoadNotes gn, wn;
    const auto gc = check_route_ends(*got, s, gn);
    const auto wc = m_check_ends(*want, s, wn);
    p.text(gc ? route_text(*gc) : "dropped", wc ? route_text(*wc) : "dropped", "ends of " + where);
    p.text(notes_text(gn), notes_text(wn), "ends notes of " + where);
    const auto gd = check_route_destination(got->dst, s);
    const auto wd = m_destination(got->dst, s);
    p.text(gd ? std::string(gd->kind) + ": " + gd->message : "ok", wd ? wd->first + ": " + wd->second : "ok", "destination " + got->dst);
    p.same(route_to_json(*got), m_route_json(*got), "written " + where);
    if (gc) {
      // A route that passed the checks is in its final form, so writing and reading it must change
      // nothing, clamped values and cleared second source included.
      const auto again = read_route(route_to_json(*gc));
      p.text(again ? route_text(*again) : "none", route_text(*gc), "checked route read back " + where);
    }
    // One number in five is a random bit pattern, which reaches NaN, infinity and denormals. The
    // others are scaled down by up to eleven powers of ten, so both whole and fractional floats
    // occur, on either side of the 1e7 limit.
    const float x = g.chance(20) ? std::bit_cast<float>(static_cast<std::uint32_t>(g.rng.next())) : static_cast<float>(g.uni(-2e7, 2e7) * std::pow(10.0, -g.below(12)));
    p.same(f32_json_number(x), m_f32(x), "f32 number " + std::to_string(std::bit_cast<std::uint32_t>(x)));
  }
}

// The group prefixes as the lock table lists them; the unit ids come from the section catalogue.
std::vector<std::string> m_group(std::size_t g) {
  std::vector<std::string> out;
  // Lists all parts of layer a before those of layer b. The result is compared as a JSON array, so
  // the order counts as much as the content.
  auto layers = [&](std::initializer_list<const char*> parts) {
    for (const char* l : {"a", "b"}) {
      for (const char* x : parts) out.push_back(std::string(l) + "." + x);
    }
  };
  switch (g) {
    case 0:
      for (const char* l : {"a", "b"}) {
        out.push_back(std::string(l) + ".lay");
        for (int n = 1; n <= 3; ++n) {
          for (const char* e : {"s", "an", "wt", "smp", "hm", "md"}) out.push_back(std::string(l) + "." + e + std::to_string(n));
        }
        out.push_back(std::string(l) + ".sub");
        out.push_back(std::string(l) + ".noi");
      }
      return out;
    case 1: layers({"drv", "hp", "fb", "ana", "flt", "f1", "f2"}); return out;
    case 2: layers({"amp", "aenv"}); return out;
    case 3:
      for (const auto& [m, n] : {std::pair{"env.", 4}, std::pair{"lfo.", 8}, std::pair{"rnd.", 4}, std::pair{"cmb.", 4}}) {
        for (int i = 1; i <= n; ++i) out.push_back(m + std::to_string(i));
      }
      return out;
    case 4: return {"routes"};
    case 5:
      out = {"fxa", "fxb", "fxx", "fxm"};
      // Takes the units in catalogue order after the four racks, so a unit added to the catalogue
      // is expected in the group without a change here.
      for (const Section& sec : section_id_lists()) {
        if (sec.kind == SectionKind::Unit) out.push_back(sec.id);
      }
      return out;
    case 6: return {"a.pat", "b.pat"};
    case 7: return {"mac", "qc", "xy"};
    // Any index from 8 upward gives this last group, and the test asks for some past the end to
    // check that.
    default: return {"a.zone", "b.zone", "vox", "zone", "a.lay.voice", "b.lay.voice"};
  }
}
constexpr const char* kGroupLabels[] = {"Sources", "Filters", "Amp", "Modulators", "Routes", "Effects", "Pattern", "Macros", "Voice"};

// First compares the lock groups, with a few indices past the last one, then reads random lock
// sets and asks which keys they protect. The expected answers are worked out from the raw JSON,
// not from the set under test.
TEST(SoundStateProbe, LocksProtectWhatTheModelProtects) {
  Probe p;
  p.seed = seed_of(3);
  Rand g(p.seed);
  for (std::size_t group = 0; group < 12; ++group, ++p.step) {
    json want_list = m_group(group);
    p.same(json(lock_group_prefixes(group)), want_list, "group " + std::to_string(group) + " prefixes");
    const bool on = group % 2 == 0;
    p.same(lock_group_params(group, on), json{{"prefixes", want_list}, {"on", on}, {"label", kGroupLabels[std::min<std::size_t>(group, 8)]}}, "group params");
  }
  // Chosen as near misses: a.f1 beside a.f10, tun beside tune, and vox.mpe beside vox.mpebend and
  // vox.mode. A match on bare leading characters would get several of them wrong.
  const char* pieces[] = {"a.f1", "a.f10", "a.f1.res", "a.f1.cut", "tun", "tun.a4", "tune", "vox.mpe", "vox.mpebend", "vox.mode", "a", "a.", "", "lfo.1", "lfo.1.rate", "x.y.z"};
  for (p.round = 0; p.round < 1500 * rounds() && p.failures == 0; ++p.round, ++p.step) {
    json locks = json::object();
    for (const char* m : {"prefixes", "keys", "never"}) {
      if (g.chance(30)) continue;
      json l = json::array();
      for (int i = g.below(4); i > 0; --i) l.push_back(g.chance(15) ? json(g.of({json(3), json(nullptr), json::array()})) : json(g.of(pieces)));
      locks[m] = g.chance(10) ? json("a.f1") : l;
    }
    for (const char* m : {"routes", "tuning", "mpe"}) {
      if (g.chance(60)) locks[m] = g.of({json(true), json(false), json(1), json(nullptr), json("true")});
    }
    // Sometimes the whole value is null, a list or a number, in which case the lock set must come
    // out empty with its switches off.
    const json value = g.chance(8) ? g.of({json(nullptr), json::array({locks}), json(3)}) : locks;
    SoundRecord rec;
    if (!g.chance(5)) rec.ext["locks"] = value;
    const LockSet got = sound_locks(rec);
    // The model's lock set.
    auto texts = [&](const char* m) {
      // Entries that are not text are passed over and the rest kept in order. A member that is not
      // a list gives nothing, even if it is a single string.
      std::vector<std::string> out;
      const json* l = rec.ext.contains("locks") ? member(rec.ext["locks"], m) : nullptr;
      if (l != nullptr && l->is_array()) {
        for (const json& e : *l) {
          if (e.is_string()) out.push_back(e.get<std::string>());
        }
      }
      return out;
    };
    auto flag = [&](const char* m) {
      const json* f = rec.ext.contains("locks") ? member(rec.ext["locks"], m) : nullptr;
      // Only a JSON true switches a lock on; 1 and "true" do not.
      return f != nullptr && f->is_boolean() && f->get<bool>();
    };
    const auto pre = texts("prefixes"), keys = texts("keys"), never = texts("never");
    p.same(json{got.prefixes, got.keys, got.never, got.routes, got.tuning, got.mpe}, json{pre, keys, never, flag("routes"), flag("tuning"), flag("mpe")}, "lock set of " + write_compact(value));
    for (int k = 0; k < 6; ++k) {
      const std::string key = g.chance(70) ? std::string(g.of(pieces)) : std::string(table().row(static_cast<std::size_t>(g.below(static_cast<int>(table().count())))).key);
      // The keys list needs an exact match. The never list is compared as part of the set above
      // but has no bearing on the answer expected here.
      bool want = std::find(keys.begin(), keys.end(), key) != keys.end();
      // A prefix protects itself and whatever continues with a dot, so a.f1 covers a.f1.res but
      // not a.f10.
      for (const std::string& x : pre) want = want || key == x || key.rfind(x + ".", 0) == 0;
      // The mpe switch guards exactly two keys, leaving vox.mode open. The tuning switch guards
      // tun and the keys below it, but not tune.
      want = want || (flag("mpe") && (key == "vox.mpe" || key == "vox.mpebend")) || (flag("tuning") && (key == "tun" || key.rfind("tun.", 0) == 0));
      if (locks_keep(got, key) != want) p.fail("locks_keep(" + key + ") under " + write_compact(value));
    }
  }
}

bool covered(const HelvixParamRow& r) { return !(r.flags & 128); }
// Keeps the raw JSON of each route and lets a later entry replace an earlier one in the same slot,
// the opposite of m_convert, where the first keeps it. The ends are not checked here.
std::map<std::uint8_t, json> m_routes_by_slot(const json& v) {
  std::map<std::uint8_t, json> out;
  if (!v.is_array()) return out;
  for (const json& e : v) {
    const json* slot = member(e, "slot");
    const auto n = slot != nullptr ? m_whole(*slot) : std::nullopt;
    // An object whose one member is the slot stands for an empty slot and is skipped. It also
    // leaves an earlier route in that slot in place.
    if (!n || *n < 1 || *n > 64 || (e.is_object() && e.size() == 1)) continue;
    out[static_cast<std::uint8_t>(*n)] = e;
  }
  return out;
}
std::map<std::string, std::string> m_assign(const json& v) {
  std::map<std::string, std::string> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  }
  return out;
}
// Snapshots cover the published control list when one is set, else the table.
std::span<const HelvixParamRow> cover_rows() {
  // The fallback spans the table from the address of its first row, which relies on the rows lying
  // next to each other in memory.
  const auto* list = published_control_list();
  return list != nullptr ? std::span<const HelvixParamRow>(*list) : std::span<const HelvixParamRow>(&table().row(0), table().count());
}
const HelvixParamRow* cover_find(const std::string& key) {
  // Built on the first call and kept for the rest of the run, so a control list published later
  // would not be seen. Rows that are not covered are stored as null, so the caller gets the same
  // answer for them as for an unknown key.
  static const std::map<std::string, const HelvixParamRow*> index = [] {
    std::map<std::string, const HelvixParamRow*> m;
    for (const HelvixParamRow& r : cover_rows()) m.emplace(r.key, covered(r) ? &r : nullptr);
    return m;
  }();
  const auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}
std::string snapshot_text(const SoundSnapshot& s) {
  json o = {{"routes", json(s.routes)}, {"assign", json(s.assign)}};
  std::string t = write_compact(o);
  for (const auto& [k, v] : s.params) t += " " + k + "=" + std::to_string(std::bit_cast<std::uint64_t>(v));
  return t;
}

// Compares snapshots taken from records and from state rows with the model, then the JSON written
// from them. Both start from the defaults, so a control nobody mentions still has a value.
TEST(SoundStateProbe, SnapshotsAndStateRowsAgreeWithTheModel) {
  Probe p;
  p.seed = seed_of(4);
  Rand g(p.seed);
  SoundSnapshot defaults;
  for (const HelvixParamRow& r : cover_rows()) {
    if (covered(r)) defaults.params.emplace(r.key, r.default_value);
  }
  p.text(snapshot_text(default_snapshot()), snapshot_text(defaults), "default snapshot");
  p.text(snapshot_text(read_state_row(json::object())), snapshot_text(defaults), "state row {}");
  const ParamSource& s = table();
  for (p.round = 0; p.round < 30 * rounds() && p.failures == 0; ++p.round, ++p.step) {
    SoundRecord rec;
    json row = json::object();
    json params = json::object();
    for (int i = g.below(12); i > 0; --i) {
      const std::string k = g.chance(5) ? std::string("vox.poly") : pick_key(g, s);
      const json v = pick_value(g, s, k);
      // A record holds doubles, so a value that is not a number cannot be stored in it. NaN,
      // infinity or a plain 0.25 takes its place, while the row below keeps the original JSON.
      rec.params[k] = v.is_number() ? v.get<double>() : g.of({std::nan(""), double(INFINITY), 0.25});
      params[k] = v;
    }
    json routes = json::array();
    for (int i = g.below(6); i > 0; --i) {
      json r = g.chance(15) ? json{{"slot", 1 + g.below(8)}} : pick_route(g, s, 1 + g.below(8));
      if (g.chance(10)) r = json{{"slot", g.of({json(7.0), json(7.5), json("7"), json(70)})}, {"src", "lfo.1"}};
      routes.push_back(r);
    }
    const json assign = {{"a.s1", "m1"}, {"b.s2", g.chance(50) ? json("m2") : json(3)}, {"zz", "m4"}};
    if (g.chance(80)) rec.ext["routes"] = g.chance(10) ? json::object() : routes;
    if (g.chance(60)) rec.ext["assign"] = assign;
    row["params"] = params, row["routes"] = routes, row["assign"] = assign;
    const std::string where = write_compact(row);

    SoundSnapshot want = defaults;
    // Runs over the controls rather than the record's keys, so unknown keys in the record have no
    // effect. A missing or non-finite value becomes the default, and the result is clamped to its
    // row in each case.
    for (auto& [k, v] : want.params) {
      const auto it = rec.params.find(k);
      v = param_row_clamp(*cover_find(k), it != rec.params.end() && std::isfinite(it->second) ? it->second : cover_find(k)->default_value);
    }
    want.routes = m_routes_by_slot(rec.ext.contains("routes") ? rec.ext["routes"] : json());
    want.assign = m_assign(rec.ext.contains("assign") ? rec.ext["assign"] : json());
    p.text(snapshot_text(sound_state_snapshot(rec)), snapshot_text(want), "snapshot of record " + where);

    SoundSnapshot want_row = defaults;
    for (auto it = params.begin(); it != params.end(); ++it) {
      const HelvixParamRow* r = cover_find(it.key());
      // Here the given keys lead, and unusable entries simply leave the default from defaults in
      // place.
      if (r != nullptr && it.value().is_number() && std::isfinite(it.value().get<double>())) want_row.params[it.key()] = param_row_clamp(*r, it.value().get<double>());
    }
    want_row.routes = m_routes_by_slot(routes);
    want_row.assign = m_assign(assign);
    const SoundSnapshot got_row = read_state_row(row);
    p.text(snapshot_text(got_row), snapshot_text(want_row), "state row " + where);

    SoundSnapshot odd = got_row;
    // Reading never leaves a NaN in the snapshot, so one is planted to check that it is written as
    // null.
    if (!odd.params.empty() && g.chance(30)) odd.params.begin()->second = std::nan("");
    json want_json = {{"params", json::object()}, {"routes", json::array()}, {"assign", json(odd.assign)}};
    for (const auto& [k, v] : odd.params) want_json["params"][k] = std::isfinite(v) ? json(v) : json(nullptr);
    for (const auto& [slot, r] : odd.routes) want_json["routes"].push_back(r);
    p.same(state_to_json(odd), want_json, "state_to_json of " + where);

    for (int k = 0; k < 4; ++k) {
      const std::string key = g.chance(20) ? std::string("no.such.key") : pick_key(g, s);
      const auto it = odd.params.find(key);
      const auto row_i = m_scan(table(), key);
      // Three sources in order: the value in the given map, then the table's default for a known
      // key, then 0.0 for a key nobody knows.
      const double w = it != odd.params.end() ? it->second : row_i ? table().row(*row_i).default_value : 0.0;
      if (!bits_equal(sound_control_default(odd.params, key), w)) p.fail("sound_control_default(" + key + ")");
    }
    // The target starts with one key that may be overwritten and one that must stay. Three xy keys
    // are copied when the source has them; xy.other is there to show that the copy does not take
    // everything with that prefix.
    std::map<std::string, double> target{{"xy.x", 0.5}, {"a.f1.cut", 3}};
    std::map<std::string, double> source;
    for (const char* k : {"xy.x", "xy.y", "xy.mode", "xy.other"}) {
      if (g.chance(50)) source[k] = g.unit();
    }
    std::map<std::string, double> want_t = target;
    for (const char* k : {"xy.x", "xy.y", "xy.mode"}) {
      if (source.count(k)) want_t[k] = source[k];
    }
    xy_state(target, source);
    if (target != want_t) p.fail("xy_state");
  }
}

// Compares the fast lookups with a linear scan, and default, settling and whole-number conversion
// with the model's versions bit for bit.
TEST(SoundStateProbe, ControlLookupDefaultsAndSettlingAgreeWithTheModel) {
  Probe p;
  p.seed = seed_of(5);
  Rand g(p.seed);
  for (std::size_t i = 0; i < table().count(); ++i) {
    const std::string& key = table().row(i).key;
    // Each table key has to lead back to its own index, which also proves that no key occurs twice
    // in the table.
    const ParamIndex a = sound_find_control(table(), key), b = sound_static_index_lookup(key);
    if (!a || !b || a.index != i || b.index != i) p.fail("lookup of table key " + key);
  }
  for (p.round = 0; p.round < 300 * rounds() && p.failures == 0; ++p.round) {
    const TestSource own = make_source(g);
    for (int k = 0; k < 10; ++k, ++p.step) {
      const ParamSource& s = g.chance(30) ? static_cast<const ParamSource&>(table()) : own;
      std::string key = pick_key(g, s);
      // One extra character makes a near miss, so a lookup that ignored the end of the key would
      // be caught.
      if (g.chance(10)) key += g.of({".", "x", " "});
      const auto want = m_scan(s, key);
      const ParamIndex got = sound_find_control(s, key);
      if (got.found != want.has_value() || (want && got.index != *want)) p.fail("sound_find_control(" + key + ")");
      const ParamIndex stat = sound_static_index_lookup(key);
      const auto in_table = m_scan(table(), key);
      if (stat.found != in_table.has_value() || (in_table && stat.index != *in_table)) p.fail("sound_static_index_lookup(" + key + ")");
      const auto row = static_cast<std::uint16_t>(g.below(static_cast<int>(s.count())));
      if (!bits_equal(control_default(s, row), m_default(s, row))) p.fail("control_default row " + std::to_string(row) + " " + std::string(s.key(row)));
      const json v = pick_value(g, s, std::string(s.key(row)));
      // When the drawn value is no number, NaN, an infinity or zero is settled instead, inputs
      // that JSON itself could not supply.
      const double x = v.is_number() ? v.get<double>() : g.of({std::nan(""), -double(INFINITY), double(INFINITY), 0.0});
      const double gs = settle_control_value(s, row, x), ws = m_settle(s, row, x);
      if (!bits_equal(gs, ws)) p.fail("settle " + std::string(s.key(row)) + " " + std::to_string(x) + ": " + std::to_string(gs) + " vs " + std::to_string(ws));
      // Gathers the limits of m_whole: 2^63 and the value just below it, 9e15 with both signs,
      // which is refused, and 8999999999999998.0, which still passes.
      const json w = g.of({json(5), json(5.0), json(-3), json(5.5), json("5"), json(nullptr), json(std::uint64_t{1} << 63), json((std::uint64_t{1} << 63) - 1),
                           json(9e15), json(-9e15), json(8999999999999998.0), json(1e16), json(-0.0), json(g.uni(-1e3, 1e3)), json(std::round(g.uni(-1e16, 1e16)))});
      const auto gw = sound_whole_number(w), ww = m_whole(w);
      if (gw != ww) p.fail("sound_whole_number(" + write_compact(w) + ")");
    }
  }
}

// Sorts numbers into three forms: 0 for integers from zero up, 1 for negative integers, 2 for
// floats. The argument must be a number. Unsigned values are recognised first, because a large one
// read as signed could look negative.
int m_form(const json& v) { return v.is_number_float() ? 2 : v.is_number_unsigned() || v.get<std::int64_t>() >= 0 ? 0 : 1; }
bool m_values_equal(const json& a, const json& b) {
  // Equal means same form and same value. A signed 1 equals an unsigned 1, but 1 and 1.0 differ.
  // Floats are compared with ==, so 0.0 equals -0.0 here, unlike in bits_equal.
  if (a.is_number() && b.is_number()) return m_form(a) == m_form(b) && (m_form(a) == 2 ? a.get<double>() == b.get<double>() : m_form(a) == 1 ? a.get<std::int64_t>() == b.get<std::int64_t>() : a.get<std::uint64_t>() == b.get<std::uint64_t>());
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!m_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes it is enough to find each key of a in b; there is then no room for a key
    // that only b has.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key()) || !m_values_equal(it.value(), b[it.key()])) return false;
    }
    return true;
  }
  return a == b;
}

// Covers three rules that need no Sound to be read: which keys belong to which list, when two JSON
// values are equal, and what strip_switched_members leaves in a record.
TEST(SoundStateProbe, KeySetsEqualityAndSwitchClearingAgreeWithTheModel) {
  Probe p;
  p.seed = seed_of(7);
  Rand g(p.seed);
  const char* keys[] = {"alg", "seed", "meta", "steps", "scale", "routes", "curves", "assign", "macros", "tuning", "corners", "unknown", "materials", "variations",
                        "format", "schema", "kind", "product", "product_version", "name", "preset", "params", "slot", "other", "locks", "maps", "later", "Seed", "",
                        "srcB", "viaAmt", "id", "hash", "path", "colour"};
  for (const char* k : keys) {
    const bool state_key = in(kStateKeys, k);
    if (is_sound_key(k) != state_key || is_switched_member(k) != state_key || is_known_document_key(k) != in(kKnownKeys, k) ||
        is_route_extra_key(k) == in(kRouteKeys, k) || is_material_extra_key(k) == in(kMaterialKeys, k)) {
      p.fail(std::string("key sets disagree on \"") + k + "\"");
    }
  }
  const json atoms[] = {json(1), json(std::uint64_t{1}), json(1.0), json(-1), json(-1.0), json(0), json(-0.0), json(0.0), json(true), json(nullptr), json("1"), json("a"), json::array(), json::object()};
  // The lambda is passed to itself because it cannot name itself while being defined. From depth 2
  // on it returns plain values, so lists and objects nest at most two deep.
  auto pick = [&](auto& self, int depth) -> json {
    if (depth > 1 || g.chance(60)) return g.of(atoms);
    json v = g.chance(50) ? json::array() : json::object();
    for (int i = g.below(3); i > 0; --i) {
      if (v.is_array()) v.push_back(self(self, depth + 1));
      else v[g.of({"a", "b"})] = self(self, depth + 1);
    }
    return v;
  };
  for (p.round = 0; p.round < 2000 * rounds() && p.failures == 0; ++p.round, ++p.step) {
    const json a = pick(pick, 0);
    // Two independent draws are seldom equal once they have some structure, so part of the pairs
    // are exact copies.
    const json b = g.chance(30) ? a : pick(pick, 0);
    if (json_values_equal(a, b) != m_values_equal(a, b)) p.fail("json_values_equal " + write_compact(a) + " " + write_compact(b));
  }
  for (int round = 0; round < 40 * rounds() && p.failures == 0; ++round, ++p.step) {
    const TestSource own = make_source(g);
    const ParamSource& s = g.chance(40) ? static_cast<const ParamSource&>(table()) : own;
    SoundRecord rec{"Bass", {}, {}};
    for (int i = g.below(10); i > 0; --i) rec.params[g.chance(20) ? std::string("vox.poly") : pick_key(g, s)] = g.unit();
    for (int i = g.below(8); i > 0; --i) rec.ext[g.of(keys)] = g.below(9);
    SoundRecord want = rec;
    // The expected result drops the state members from ext and, from params, each key that is
    // unknown to the source or whose row lacks flag 128. What remains is what belongs to the
    // setting rather than to the Sound.
    std::erase_if(want.ext, [](const auto& e) { return in(kStateKeys, e.first); });
    std::erase_if(want.params, [&](const auto& e) {
      const auto row = m_scan(s, e.first);
      return !row || !(s.flags(*row) & 128);
    });
    strip_switched_members(rec, s);
    if (!(rec == want)) p.fail("strip_switched_members: " + write_compact(json(rec.ext)) + " " + write_compact(json(rec.params)));
  }
}

// Usage of a Sound, from the catalogue's rules: which sources routes and combiners use, where units
// are placed, and which sections are in use.
TEST(SoundStateProbe, SectionsAndUsageAgreeWithTheModel) {
  Probe p;
  p.seed = seed_of(6);
  Rand g(p.seed);
  const auto sections = section_id_lists();
  if (sections.size() != kSectionCount) p.fail("catalogue size");
  // One value for each table row in table order, since sound_usage reads the list by table index.
  std::vector<double> values(table().count());
  for (p.round = 0; p.round < 200 * rounds() && p.failures == 0; ++p.round, ++p.step) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const HelvixParamRow& r = table().row(i);
      // Choice rows get half steps from one below to one above their range, so rounding of halves
      // and values out of range both occur. Other rows stay within their range.
      values[i] = g.chance(70) ? r.default_value : r.is_choice() ? std::round(g.uni(r.min - 1, r.max + 1) * 2) / 2 : g.uni(r.min, r.max);
    }
    for (const char* k : {"a.lay.on", "b.lay.on", "fxa.on", "fxb.on", "fxx.on", "fxm.on"}) {
      // The layer and rack switches decide most of the results below, so they are drawn evenly
      // around the switch point at 0.5 instead of mostly keeping their defaults.
      if (const auto i = m_scan(table(), k)) values[*i] = g.of({0.0, 0.49, 0.5, 1.0});
    }
    json routes = json::array();
    for (int i = g.below(5); i > 0; --i) {
      json r = {{"src", pick_source(g)}, {"dst", "a.f1.cut"}};
      if (g.chance(30)) r["via"] = pick_source(g);
      if (g.chance(20)) r["srcB"] = g.chance(80) ? json(pick_source(g)) : json(4);
      if (g.chance(20)) r["mute"] = g.of({json(true), json(false), json(1)});
      routes.push_back(r);
    }
    const SoundUsage usage = sound_usage(values, routes);
    auto value = [&](const std::string& key) {
      const auto i = m_scan(table(), key);
      return i ? values[*i] : 0.0;
    };
    std::set<std::string> used;
    for (const json& r : routes) {
      // Only a true mutes a route; a mute of 1 leaves its sources in use.
      if (r.contains("mute") && r["mute"] == true) continue;
      for (const char* k : {"src", "srcB", "via"}) {
        if (r.contains(k) && r[k].is_string()) used.insert(r[k].get<std::string>());
      }
    }
    // A combiner can feed another, and each pass may reveal one more. Going from 1 to 4, the chain
    // cmb.4, cmb.3, cmb.2, cmb.1 gains one link per pass, so four passes reach the inputs of the
    // last one.
    for (int pass = 0; pass < 4; ++pass) {
      for (int n = 1; n <= 4; ++n) {
        if (!used.count("cmb." + std::to_string(n))) continue;
        for (const char* ab : {".srca", ".srcb"}) {
          const double h = std::max(std::round(value("cmb." + std::to_string(n) + ab)), 0.0);
          // The stored number counts from 1, with 0 for no source, hence the minus one: 9 means
          // entry 8 of the key list.
          if (h >= 1 && h <= 55) used.insert(std::string(mod_source_keys()[static_cast<std::size_t>(h) - 1]));
        }
      }
    }
    if (usage.used_sources != used) p.fail("used sources");
    std::array<std::int8_t, kRackUnits> place;
    // -1 means the unit is in no rack; the other values are positions in racks.
    place.fill(-1);
    const char* racks[] = {"fxa", "fxb", "fxx", "fxm"};
    for (int r = 0; r < 4; ++r) {
      if (value(std::string(racks[r]) + ".on") < 0.5) continue;
      for (const char* sl : {".slot1", ".slot2", ".slot3"}) {
        // A place past the last unit counts as the last one, as the racks read it (such a value is
        // past its row's range, so only an unsettled state holds it).
        const double h = std::min(std::round(value(racks[r] + std::string(sl))), 25.0);
        // A unit placed twice belongs to the place visited last, so a later rack replaces an
        // earlier one. The slot number counts from 1 and the array from 0.
        if (h >= 1) place[static_cast<std::size_t>(h) - 1] = static_cast<std::int8_t>(r);
      }
    }
    if (usage.unit_rack != place) p.fail("unit places");
    for (const Section& sec : sections) {
      const std::string L = sec.layer != 0 ? std::string(1, sec.layer) : "";
      bool want = false;
      switch (sec.kind) {
        case SectionKind::LayerMixer: case SectionKind::Core: case SectionKind::Amp: case SectionKind::Macros: want = true; break;
        case SectionKind::SourceSlot: want = std::round(value(L + ".s" + std::to_string(sec.index) + ".engine")) != 0; break;
        case SectionKind::Sub: want = value(L + ".sub.on") >= 0.5; break;
        case SectionKind::Noise: want = value(L + ".noi.on") >= 0.5; break;
        case SectionKind::Filter: want = value(L + ".f" + std::to_string(sec.index) + ".on") >= 0.5; break;
        case SectionKind::Pattern: want = value(L + ".pat.on") >= 0.5; break;
        // These sections have no switch of their own that counts; they are in use when a live
        // route or a used combiner names their id as a source.
        case SectionKind::ModEnvelope: case SectionKind::Lfo: case SectionKind::Random: case SectionKind::Combiner: want = used.count(sec.id) > 0; break;
        // A unit needs both a place in a rack that is on and its own switch on.
        case SectionKind::Unit: want = place[sec.index] >= 0 && value(sec.id + ".on") >= 0.5; break;
        default: break;
      }
      // Comes after the switch so that it overrides each kind, including those that are otherwise
      // always in use: nothing in a layer that is off counts.
      if (sec.layer != 0 && value(L + ".lay.on") < 0.5) want = false;
      if (section_in_use(usage, sec) != want) p.fail("section_in_use " + sec.id);
    }
    for (int k = 0; k < 4; ++k) {
      // The first section, in catalogue order, with a prefix the key falls under; table keys only.
      std::string key(table().row(static_cast<std::size_t>(g.below(static_cast<int>(table().count())))).key);
      if (g.chance(20)) key = g.of({"a.f10.cut", "a.f1", "zone.mode", "vox.mode", "fxm.slot1", "a.an2.wave", "lfo.1.pt2y", "nothing"});
      const Section* want = nullptr;
      // For a key the table does not have, the loop runs over an empty span and the expected
      // answer is none, even if a prefix would fit.
      for (const Section& sec : m_scan(table(), key) ? sections : std::span<const Section>()) {
        for (const std::string& pre : sec.prefixes) {
          if (want == nullptr && (key == pre || key.rfind(pre + ".", 0) == 0)) want = &sec;
        }
      }
      const Section* got = find_key_section(key);
      p.text(got != nullptr ? got->id : "none", want != nullptr ? want->id : "none", "find_key_section " + key);
    }
    for (int k = 0; k < 8; ++k) {
      const std::string key = g.chance(60) ? std::string(g.of({"a.an1.wave", "b.wt2.pos", "a.smp3.start", "b.hm1.x", "a.md2.y", "a.an12.x", "a.lay.vol", "vox.mode", "a.anx.q", "c.an1.q"}))
                                           : std::string(table().row(static_cast<std::size_t>(g.below(static_cast<int>(table().count())))).key);
      // Keys that belong to no engine count as live, so the answer starts as true and changes only
      // for a key of the right shape.
      bool want = true;
      const auto dot = key.find('.');
      const std::string layer = dot == std::string::npos ? "" : key.substr(0, dot);
      if (layer == "a" || layer == "b") {
        const std::string rest = key.substr(dot + 1), part = rest.substr(0, rest.find('.'));
        const char* engines[] = {"an", "wt", "smp", "hm", "md"};
        for (int e = 0; e < 5; ++e) {
          const std::string en = engines[e];
          // The part must be an engine name and exactly one digit: an1 and smp3 qualify, an12 and
          // anx do not.
          if (part.size() == en.size() + 1 && part.rfind(en, 0) == 0 && part.back() >= '0' && part.back() <= '9') {
            const auto row = m_scan(table(), layer + ".s" + part.back() + ".engine");
            // Engine numbers count from 1 in the order of the array above, so a.an1.wave is live
            // when a.s1.engine rounds to 1 and a.wt1 keys when it rounds to 2. A digit for which
            // the table has no slot makes the key not live.
            want = row && std::round(values[*row]) == e + 1;
          }
        }
      }
      if (key_engine_live(usage, key) != want) p.fail("key_engine_live " + key);
    }
  }
}

}  // namespace
}  // namespace vesk::helvix::sound_state_probe
