// A seeded random probe of the Sound file code beside plain models of the format: random documents
// (valid, and with one defect each) opened and compared member by member with the model's reading,
// each refusal with its sentence and, for a JSON fault, its line and column; the canonical writer's
// bytes against a model writer (key orders by context, number forms, escapes) and write-read-write
// as a fixed point; every member check against a model check on mutated values; the key parsers
// and display names; state differences, their playing and snapshot patches; change rows. The
// first mismatch prints its seed and step. VESK_SOUND_FILE_PROBE_ROUNDS multiplies the rounds and
// VESK_SOUND_FILE_PROBE_SEED sets the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/canonical_writer.h"
#include "helvix/sound/change_rows.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_checks.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_state.h"
#include "helvix/sound/sound_writer.h"
#include "helvix/sound/state_differences.h"
#include "helvix/sound/state_rows.h"
#include "probe_draws.h"
#include "test_sources.h"

namespace vesk::helvix::sound_file_probe {
namespace {

using nlohmann::json;
using Lim = std::numeric_limits<double>;

int rounds() { return test::probe_rounds("VESK_SOUND_FILE_PROBE_ROUNDS"); }
// Mixing in a salt gives each test its own stream from one seed, so a test draws the same values
// whether or not the others run before it. A failure can then be repeated by running that test
// alone with the printed seed.
std::uint64_t seed_of(std::uint64_t salt) { return test::probe_seed("VESK_SOUND_FILE_PROBE_SEED", 0x50f11e0ull) ^ salt; }

struct Rand : test::ProbeDraws {
  explicit Rand(std::uint64_t seed) : ProbeDraws(seed, 0x2545f491u) {}
};
using Probe = test::ProbeReport;

// ---- Model: JSON values as the format reads them ------------------------------------------------

// A whole number: an unsigned integer below 2^63, a negative integer, or a float with no fraction
// whose magnitude is below 9e15.
std::optional<std::int64_t> m_whole(const json& v) {
  // The unsigned case has to come first, because the library's is_number_integer is true for
  // unsigned values as well. Read as signed, 2^63 would wrap to a negative number; here it gives
  // no value instead.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    return u < (std::uint64_t{1} << 63) ? std::optional<std::int64_t>(static_cast<std::int64_t>(u)) : std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double x = v.get<double>();
    // The comparison with floor fails for NaN, and infinity passes it but fails the size limit, so
    // the cast is reached with a value that fits. -0.0 gives 0, and 5.5 gives nothing.
    if (std::floor(x) == x && std::fabs(x) < 9e15) return static_cast<std::int64_t>(x);
  }
  return std::nullopt;
}
// Both ends are included, and a value that is not whole fails like one out of range. Callers can
// then dereference m_whole on the same value once this has returned true.
bool m_whole_in(const json& v, std::int64_t lo, std::int64_t hi) {
  const auto n = m_whole(v);
  return n && *n >= lo && *n <= hi;
}
// Accepts integers and floats alike, with both ends included. NaN fails because it compares false,
// and texts, booleans and null fail because they are not numbers.
bool m_num_in(const json& v, double lo, double hi) {
  return v.is_number() && v.get<double>() >= lo && v.get<double>() <= hi;
}
// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 is one per character. The
// two bytes C3 A9 therefore count as one, so length limits built on this are limits on characters
// and not on storage.
std::size_t m_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
// Compares bytes as unsigned values, since plain char may be signed and would then place C3 before
// the letter a. When one text begins the other, the shorter comes first.
bool m_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}
// Sorting gives the checks below a fixed order of visiting, which decides the fault they name when
// a value has more than one. Pass an object: on a list the library's key() throws.
std::vector<std::string> m_keys(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end(), m_less);
  return keys;
}
// Gives null both for a missing key and for a value that is not an object, so callers can test
// nested members without checking types first. A member that holds JSON null still gives a
// pointer. The pointer reaches into the object and lasts as long as that member does.
const json* m_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
// The written form of a number: 0 unsigned (or a non-negative integer), 1 negative, 2 float.
int m_form(const json& v) {
  // A signed integer that is zero or more counts as form 0, since 5 stored as signed or unsigned
  // has the same text. Parsing a written document may turn one kind into the other, and that must
  // not look like a difference.
  if (v.is_number_float()) return 2;
  return v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0 ? 1 : 0;
}
// Equality that keeps the written forms apart (2 and 2.0 differ).
bool m_same(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    if (m_form(a) != m_form(b)) return false;
    // 0.0 and -0.0 are equal here, so a lost sign is caught by comparing the written texts
    // instead.
    if (m_form(a) == 2) return a.get<double>() == b.get<double>();
    if (m_form(a) == 1) return a.get<std::int64_t>() == b.get<std::int64_t>();
    // Form 0 is compared as unsigned 64-bit numbers, which keeps values from 2^63 upward exact.
    // Both operands are known to be non-negative at this point, so the signed ones convert without
    // change.
    return (a.is_number_unsigned() ? a.get<std::uint64_t>() : static_cast<std::uint64_t>(a.get<std::int64_t>())) ==
           (b.is_number_unsigned() ? b.get<std::uint64_t>() : static_cast<std::uint64_t>(b.get<std::int64_t>()));
  }
  // Comes after the numbers because signed and unsigned integers have different type tags and
  // would be told apart here.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!m_same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      // With sizes already equal, finding each key of one object in the other is enough to show
      // that the key sets match.
      const auto o = b.find(it.key());
      if (o == b.end() || !m_same(it.value(), *o)) return false;
    }
    return true;
  }
  return a == b;
}
// Equality where numbers compare by value (1 equals 1.0).
bool m_value_equal(const json& a, const json& b) {
  // Going through double means large integers can be equal without being identical: 2^53 and 2^53
  // + 1 convert to the same double. This is looser than m_same in that way as well as in ignoring
  // the written form.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!m_value_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto o = b.find(it.key());
      if (o == b.end() || !m_value_equal(it.value(), *o)) return false;
    }
    return true;
  }
  return a == b;
}

// ---- Model: number and decimal texts ------------------------------------------------------------

// The shortest digits of a finite non-zero double and its decimal exponent (d.ddd x 10^e).
void m_digits(double x, std::string& digits, int& exponent) {
  // Needs a finite, non-zero value, so the callers deal with zero first. to_chars without a
  // precision gives the fewest digits that read back as the same double and pays no heed to the
  // locale. For 1234567.0 the text is 1.234567e+06, which leaves digits 1234567 and exponent 6.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string s(buf, r.ptr);
  const std::size_t e = s.find('e');
  digits.clear();
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  exponent = std::stoi(s.substr(e + 1));
}
// Places the decimal point without an exponent. Digits 25 with e = 2 give 250.0, digits 15 with e
// = 0 give 1.5, and digits 15 with e = -2 give 0.015. A whole value gets .0 appended, so the
// result has a fraction in each case.
std::string m_positional(const std::string& digits, int e) {
  std::string out;
  if (e >= 0) {
    const auto whole = static_cast<std::size_t>(e) + 1;
    out = digits.substr(0, std::min(whole, digits.size()));
    if (digits.size() < whole) out.append(whole - digits.size(), '0');
    out += '.';
    out += digits.size() > whole ? digits.substr(whole) : std::string("0");
  } else {
    out = "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
  }
  return out;
}
// A JSON float as the canonical writer writes it.
std::string m_float_text(double x) {
  // Zero is settled before m_digits, which has no meaningful exponent for it, and signbit is
  // needed because -0.0 == 0.0 holds.
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  std::string digits;
  int e = 0;
  m_digits(x, digits, e);
  const std::string sign = x < 0 ? "-" : "";
  const double a = std::fabs(x);
  // The plain form covers 1e-5 up to just below 1e16. So 0.00001 is written in full, while
  // 9.99999e-6 and 1e16 take an exponent.
  if (a >= 1e-5 && a < 1e16) return sign + m_positional(digits, e);
  // A single digit gets no decimal point, which makes 1e16 and not 1.0e16. The exponent is written
  // without padding or a plus sign, as in 1.5e-7.
  std::string out = sign + digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  return out + "e" + std::to_string(e);
}
// A float in a message: the shortest decimal, without a fraction when whole.
std::string m_short(double x) {
  // Infinity and NaN get words here, since this text goes into messages and not into JSON.
  if (!std::isfinite(x)) return x != x ? "NaN" : x < 0 ? "-inf" : "inf";
  if (x == 0.0) return std::signbit(x) ? "-0" : "0";
  std::string digits;
  int e = 0;
  m_digits(x, digits, e);
  // Uses the plain form at any size, so there is no exponent even for 1e300. Dropping the final .0
  // turns 440.0 into 440, the way messages quote a limit.
  std::string t = m_positional(digits, e);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return (x < 0 ? "-" : "") + t;
}
// |x| rounded to `decimals` on its exact decimal expansion, a next digit of 5 or more rounding up.
std::string m_round(double x, int decimals) {
  // The largest double has 309 digits before the point, so with the point and 1100 decimals the
  // text needs about 1410 characters and fits. The buffer is static and overwritten by each call,
  // so two threads must not use it at once.
  static char buf[1500];
  // A double's expansion ends within 1074 decimals, so 1100 hold it exactly and the next digit
  // alone decides the rounding. Ties go away from zero: 0.125 to two decimals gives 0.13, where
  // printf's own rounding to two places would give 0.12 in the usual mode.
  std::snprintf(buf, sizeof buf, "%.1100f", std::fabs(x));
  std::string s(buf);
  const std::size_t point = s.find('.');
  std::string kept = s.substr(0, point) + s.substr(point + 1, static_cast<std::size_t>(decimals));
  if (s[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
    // Carries through trailing nines. For 9.96 with one decimal, kept is 99 and the next digit is
    // 6; both nines become zeros, a 1 goes in front, and 100 is split again as 10.0.
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) kept.insert(kept.begin(), '1');
    else ++kept[i - 1];
  }
  const std::size_t whole = kept.size() - static_cast<std::size_t>(decimals);
  return decimals == 0 ? kept : kept.substr(0, whole) + "." + kept.substr(whole);
}
// Counts 1024 bytes to the KB and keeps one decimal, so a size just past a limit can read like the
// limit itself: 262145 bytes give 256.0 KB.
std::string m_kib(std::uint64_t bytes) { return m_round(static_cast<double>(bytes) / 1024.0, 1) + " KB"; }

// ---- Model: the canonical writer ----------------------------------------------------------------

const std::vector<std::string>& m_key_list(int context) {
  // The numbers have to match the contexts of write_canonical_json, as the probe passes the same
  // number to both writers. A context without an entry gets an empty list, which sends its keys to
  // plain byte order. Position in a list is the rank in the output, so moving a name here changes
  // the expected text.
  static const std::map<int, std::vector<std::string>> lists = {
      {0, {"format", "schema", "kind", "product", "product_version", "name", "seed", "params", "routes", "curves",
           "steps", "materials", "assign", "variations", "corners", "macros", "tuning", "scale", "alg", "meta",
           "slot", "other", "locks", "maps"}},
      {4, {"slot", "src", "srcB", "dst", "pol", "curve", "smooth", "via", "viaAmt", "mute", "mode"}},
      {8, {"id", "kind", "hash", "name", "path"}},
      {10, {"n", "name", "params", "routes", "assign"}},
      {11, {"category", "sub", "character", "features", "cpu", "cpu_pct", "author", "description", "usage", "tags",
            "date", "product_version", "origin", "vector", "clip", "tips"}},
      {12, {"tempo", "bars", "notes"}},
      {14, {"key", "lo", "hi", "note"}},
      {15, {"name", "scl", "kbm", "tun"}},
      {16, {"pts", "st", "pk", "sus", "loop", "a"}},
      {18, {"t", "l", "c"}},
      {19, {"slots"}},
      {21, {"len", "gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod", "lock", "dice"}},
      {22, {"gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod"}},
      {23, {"prefixes", "keys", "routes", "tuning", "mpe", "never"}},
      {25, {"cc", "chan", "key", "mode"}},
      {26, {"osc", "table", "grain", "spectral", "partial", "modal", "zdf", "iir", "vector"}}};
  static const std::vector<std::string> none;
  const auto it = lists.find(context);
  return it == lists.end() ? none : it->second;
}
// Follows a key to the context of its value. An unlisted pair falls to context 1, whose keys have
// no set order and whose children stay in 1. The entry for other leads back to 0, so a document
// held there is ordered like the outer one.
int m_child(int parent, const std::string& key) {
  static const std::map<std::pair<int, std::string>, int> table = {
      {{0, "params"}, 2}, {{0, "routes"}, 3},  {{0, "curves"}, 5},   {{0, "steps"}, 6},    {{0, "materials"}, 7},
      {{0, "variations"}, 9}, {{0, "meta"}, 11}, {{0, "tuning"}, 15}, {{0, "locks"}, 23}, {{0, "maps"}, 24},
      {{0, "alg"}, 26},   {{0, "other"}, 0},   {{10, "params"}, 2},  {{10, "routes"}, 3}, {{11, "clip"}, 12},
      {{11, "tips"}, 13}, {{16, "st"}, 17},    {{19, "slots"}, 20},  {{21, "len"}, 22},   {{21, "lock"}, 22},
      {{21, "dice"}, 22}};
  // In contexts 5 and 6 the keys are names chosen by the document, so the child context is the
  // same for any key and the table is not asked.
  if (parent == 5) return 16;
  if (parent == 6) return 19;
  const auto it = table.find({parent, key});
  return it == table.end() ? 1 : it->second;
}
// Gives the context of the elements of a list, such as 4 inside 3. A list in any other context
// holds plain values of context 1, so objects in it are sorted by bytes.
int m_element(int list) {
  switch (list) {
    case 3: return 4;
    case 7: return 8;
    case 9: return 10;
    case 13: return 14;
    case 17: return 18;
    case 20: return 21;
    case 24: return 25;
    default: return 1;
  }
}
void m_text(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}
using KeyRows = std::map<std::string, int>;
// Writes a value in a context; with `pretty` every member and element starts a new line, and the
// places where values and texts begin are recorded (for the JSON fault cases).
struct ModelWriter {
  // Held by reference, so the map must outlive the writer. The built-in map is static, and the
  // test's own map is declared outside the loops that make writers.
  const KeyRows& rows;
  bool pretty = false;
  int depth = 0;
  // Both lists hold offsets into out. They stay right because text is added at the end and not
  // inserted, and the first value offset is that of the document itself.
  std::vector<std::size_t> value_starts = {};
  std::vector<std::size_t> text_starts = {};
  std::string out = {};

  void line() {
    if (pretty) out += "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ');
  }
  void write(const json& v, int context) {
    value_starts.push_back(out.size());
    switch (v.type()) {
      case json::value_t::null: out += "null"; return;
      case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      case json::value_t::number_float: out += m_float_text(v.get<double>()); return;
      case json::value_t::string:
        // A text value has the same offset in both lists, while an object's key goes into
        // text_starts alone. The fault cases rely on this to put a bad character before a value or
        // inside a text.
        text_starts.push_back(out.size());
        m_text(out, v.get_ref<const std::string&>());
        return;
      case json::value_t::array: {
        out += '[';
        ++depth;
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (i > 0) out += ',';
          line();
          write(v[i], m_element(context));
        }
        --depth;
        // An empty list stays on one line as [] even in pretty form; the object branch treats {}
        // the same way.
        if (!v.empty()) line();
        out += ']';
        return;
      }
      case json::value_t::object: {
        const std::vector<std::string>& list = m_key_list(context);
        std::vector<std::pair<long, std::string>> order;
        for (auto it = v.begin(); it != v.end(); ++it) {
          // This rank lies above any position in a list or table, so unlisted keys come after the
          // listed ones. They all share it, which leaves their order to the byte comparison in the
          // sort.
          long rank = 1L << 40;
          // Params are ranked by row number, from the map the writer was given. That is what lets
          // the same model check the built-in table and a small test source.
          if (context == 2) {
            if (const auto r = rows.find(it.key()); r != rows.end()) rank = r->second;
          } else if (const auto p = std::find(list.begin(), list.end(), it.key()); p != list.end()) {
            rank = p - list.begin();
          }
          order.emplace_back(rank, it.key());
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
          return a.first != b.first ? a.first < b.first : m_less(a.second, b.second);
        });
        out += '{';
        ++depth;
        for (std::size_t i = 0; i < order.size(); ++i) {
          if (i > 0) out += ',';
          line();
          text_starts.push_back(out.size());
          m_text(out, order[i].second);
          out += pretty ? ": " : ":";
          write(v.at(order[i].second), m_child(context, order[i].second));
        }
        --depth;
        if (!order.empty()) line();
        out += '}';
        return;
      }
      // The remaining JSON types, binary and discarded values, are not made by the generators, so
      // nothing is written for them.
      default: return;
    }
  }
};
const KeyRows& table_rows() {
  static const KeyRows rows = [] {
    KeyRows r;
    const HelvixParamTable& table = helvix_param_table();
    // emplace keeps the first entry when a key occurs twice, which matches lookups that settle on
    // the first row of a key. The map is built once and shared by the writers.
    for (std::size_t i = 0; i < table.count(); ++i) r.emplace(table.row(i).key, static_cast<int>(i));
    return r;
  }();
  return rows;
}

// ---- Random values ------------------------------------------------------------------------------

std::string random_text(Rand& r, int max_len) {
  // Each piece is a whole UTF-8 sequence, so joined texts stay valid and can be dumped by the JSON
  // library, which throws on broken UTF-8. The length limit counts pieces, so six of them can take
  // up to 24 bytes.
  static const char* const pieces[] = {"a", "b", "z", "A", "Z", ".", "/", "\"", "\\", "\b", "\f", "\n", "\r", "\t",
                                       "", "\x01", "\x1f", "\x7f", "\xc3\xa9",
                                       "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "1", ":", "{"};
  std::string s;
  const int n = r.below(max_len + 1);
  for (int i = 0; i < n; ++i) {
    // Index 14 stands for a NUL byte, which has to be appended as a character because a C string
    // ends there.
    const int k = r.below(25);
    if (k == 14) s += '\0';
    else s += pieces[k];
  }
  return s;
}
double random_float(Rand& r) {
  // Many of these sit on or beside the switch between plain and exponent form, at 1e-5 and 1e16,
  // where a wrong comparison would show. Others are the smallest subnormal and values that need
  // many digits.
  static const double specials[] = {0.0, -0.0, 1e16, 1e-5, 9.999999999999998e15, 0.00001, 9.99999e-6, 1.0, 250.0,
                                    1234567.0, 0.5, 1.5e-7, 2.5e20, 0.1, 1e300, 5e-324, 1e15, 123456789012345.6};
  switch (r.below(4)) {
    case 0: return (r.chance(50) ? -1 : 1) * r.of(specials);
    case 1: return std::ldexp(r.uni(-1.0, 1.0), r.below(120) - 60);
    case 2: return std::round(r.uni(-1e6, 1e6));
    default: {
      // Random bits reach exponents that the uniform draws do not. Infinity and NaN are replaced,
      // since JSON has no text for them and m_digits needs a finite value.
      double x = std::bit_cast<double>(r.u64());
      return std::isfinite(x) ? x : 3.0;
    }
  }
}
json random_scalar(Rand& r) {
  switch (r.below(8)) {
    case 0: return nullptr;
    case 1: return r.chance(50);
    // Shifting by 0 to 63 bits spreads the values over all magnitudes, including those from 2^63
    // up that fit an unsigned integer but not a signed one.
    case 2: return static_cast<std::uint64_t>(r.chance(70) ? r.below(100) : r.u64() >> r.below(64));
    case 3: return -static_cast<std::int64_t>(1 + r.below(1000));
    // The lowest 64-bit integer is given by name because it cannot be made by negating a positive
    // one. The other draw is below 2^62 after the shift, so its negation cannot overflow.
    case 4: return r.chance(5) ? json(std::numeric_limits<std::int64_t>::min()) : json(-static_cast<std::int64_t>(r.u64() >> 2));
    case 5:
    case 6: return random_float(r);
    default: return random_text(r, 6);
  }
}
// Several of these names are listed in one context and unlisted in another, such as slot or gate.
// They show whether the writer ranks a key by where it stands and not just by its name.
const char* const kOddKeys[] = {"Zeta", "alpha", "zz", "x", "\xc3\xa9t\xc3\xa9", "a", "slot", "name", "params",
                                "routes", "n", "", "A", "a.b", "\x01k", "meta", "tips", "clip", "st", "slots", "len",
                                "lock", "dice", "other", "format", "key", "pts", "a", "b", "gate", "mode", "vector"};
const char* const kCurveNames[] = {"lfo.1", "lfo.8", "env.2", "a.aenv", "mod.12", "a.s2.sh1", "b.smp3", "a.amp.vel",
                                   "b.f2", "a.hm1", "cmb.4", "lfo.9", "x"};

// A value shaped for its context (objects with their keys, lists of their elements), with odd keys
// and odd types now and then.
// With `full`, every object of a listed context holds all its listed keys and one more, and every
// list one element, down to the deepest context.
json random_tree(Rand& r, int context, int depth, bool full = false) {
  if (full) {
    const std::vector<std::string>& keys = m_key_list(context);
    const int element = m_element(context);
    if (element != 1) return json::array({random_tree(r, element, depth + 1, true)});
    // The child of contexts 5 and 6 does not depend on the key, so any key will do in the lookup.
    if (context == 5 || context == 6) return json{{r.of(kCurveNames), random_tree(r, m_child(context, ""), depth + 1, true)}};
    // Past the listed contexts the tree goes on in the random mode at depth 4. That mode stops
    // making containers beyond depth 4, so the recursion ends soon after.
    if (keys.empty() || depth > 8) return random_tree(r, context, 4);
    json object = json::object();
    // The last argument turns full mode off when the child has the same context as its parent. The
    // member other of context 0 is such a case, and without this it would hold a full document
    // within a full document until the depth limit.
    for (const std::string& key : keys) object[key] = random_tree(r, m_child(context, key), depth + 1, m_child(context, key) != context);
    object[r.of(kOddKeys)] = random_scalar(r);
    return object;
  }
  if (depth > 4 || r.chance(8)) return random_scalar(r);
  const bool listy = context == 3 || context == 7 || context == 9 || context == 13 || context == 17 ||
                     context == 20 || context == 24;
  const bool swap = r.chance(8);
  // In about one case of twelve an object stands where a list belongs, or the reverse, so the
  // writer has to cope with a shape its context does not expect. Context 1 is left out, as it has
  // no expected shape.
  if (listy != swap && context != 1) {
    json list = json::array();
    for (int n = r.below(4); n > 0; --n) list.push_back(random_tree(r, m_element(context), depth + 1));
    return list;
  }
  if (context == 1 && r.chance(60)) return random_scalar(r);
  json object = json::object();
  if (context == 2) {
    const HelvixParamTable& table = helvix_param_table();
    static const char* const unknown[] = {"zz.unknown", "a.aaa", "ui.x", "A", "\xc3\xa9"};
    for (int n = r.below(8); n > 0; --n) {
      // Four of five keys are real rows, whose order comes from the table; the rest have to follow
      // them in byte order.
      const std::string key = r.chance(80) ? table.row(static_cast<std::size_t>(r.below(static_cast<int>(table.count())))).key
                                           : std::string(r.of(unknown));
      object[key] = r.chance(50) ? json(random_float(r)) : random_scalar(r);
    }
    return object;
  }
  const std::vector<std::string>& list = m_key_list(context);
  for (int n = r.below(depth == 0 ? 10 : 3 + static_cast<int>(list.size()) / 2); n > 0; --n) {
    std::string key;
    if (context == 5 || context == 6) key = r.chance(80) ? r.of(kCurveNames) : r.of(kOddKeys);
    else if (!list.empty() && r.chance(75)) key = list[static_cast<std::size_t>(r.below(static_cast<int>(list.size())))];
    else key = r.chance(80) ? std::string(r.of(kOddKeys)) : random_text(r, 4);
    object[key] = random_tree(r, m_child(context, key), depth + 1);
  }
  return object;
}

// A whole, valid-looking Sound header for the reading cases.
json header() {
  // The schema is an unsigned 1, the type the parser gives for a plain 1, so a document built here
  // compares like one read from text.
  return json{{"format", "qorvel.state"}, {"schema", 1u}, {"kind", "preset"}, {"product", "qorvel-helvix"}};
}

// ---- Probe 1: the canonical writer --------------------------------------------------------------

TEST(SoundFileProbe, CanonicalTextIsTheModelWritersAndAFixedPoint) {
  const HelvixParamTable& table = helvix_param_table();
  const SoundKeyIndex keys(table);
  // These rows are in neither byte order nor table order, so params sorted by the wrong source
  // come out differently.
  testing::TestSource source({{"b.second"}, {"a.first"}, {"a.f1.cut"}, {"zz.third"}});
  const KeyRows source_rows = {{"b.second", 0}, {"a.first", 1}, {"a.f1.cut", 2}, {"zz.third", 3}};
  Probe p{seed_of(0x3103)};
  Rand r(p.seed);
  for (int round = 0; round < rounds() && p.failures == 0; ++round) {
    p.round = round;
    for (std::size_t step = 0; step < 120 && p.failures == 0; ++step) {
      p.step = step;
      // The first step of a round uses a full tree from context 0, so a round visits the listed
      // contexts that can be reached from a document, whatever the dice give. Later steps favour
      // whole documents and otherwise start at any context from 0 to 26.
      const int context = step == 0 ? 0 : r.chance(60) ? 0 : r.below(27);
      json doc = random_tree(r, context, 0, step == 0);
      if (context == 0 && doc.is_object() && r.chance(50)) doc.update(header());
      ModelWriter model{table_rows()};
      model.write(doc, context);
      std::string got;
      write_canonical_json(got, keys, doc, static_cast<std::uint8_t>(context));
      p.text(got, model.out, "canonical text in context " + std::to_string(context));
      // Compares the context step directly for 27 contexts and the odd keys. A wrong child context
      // could stay hidden in the text when the value under it is a plain number.
      for (int c = 0; c < 27; ++c) {
        for (const char* key : kOddKeys)
          if (child_context(static_cast<std::uint8_t>(c), key) != m_child(c, key))
            p.fail("child context of " + std::to_string(c) + " and " + key);
      }
      // sound_to_text begins at context 0, so trees made for another context end here.
      if (context != 0) continue;
      const std::string text = sound_to_text(doc, table);
      p.text(text, model.out, "sound_to_text");
      auto parsed = parse_sound_text(text);
      if (const auto* message = std::get_if<std::string>(&parsed)) {
        p.fail("canonical text does not read back: " + *message + "\n" + text);
        continue;
      }
      // Reading back has to keep 2 and 2.0 apart, which is why the strict comparison is used. It
      // still accepts a non-negative integer that was signed before and unsigned after.
      if (!m_same(std::get<json>(parsed), doc)) p.fail("canonical text reads back as another value: " + text);
      // Writing the parsed value must give the same bytes again. This also covers what the value
      // comparison lets through, such as the sign of zero.
      p.text(sound_to_text(std::get<json>(parsed), table), text, "written again");
      // Against another source the params follow that source's rows.
      json params = json::object();
      // vox.mode has a row in the built-in table but none in this source. It must therefore sort
      // with the unknown keys, which would fail if the writer looked at the table instead.
      for (const char* k : {"zz.third", "a.first", "b.second", "a.f1.cut", "vox.mode", "A"})
        if (r.chance(60)) params[k] = random_scalar(r);
      const json small = {{"params", params}, {"variations", json::array({json{{"params", params}}})}};
      ModelWriter other{source_rows};
      other.write(small, 0);
      p.text(sound_to_text(small, source), other.out, "params against another source");
    }
  }
}

// ---- Model: the member checks -------------------------------------------------------------------

using Verdict = std::optional<std::string>;  // nothing: passes

const char* const kLanes[] = {"gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod"};
bool m_is_lane(std::string_view s) {
  for (const char* l : kLanes)
    if (s == l) return true;
  return false;
}
// The caller has already checked the lane's name, so whatever is left at the end is mod, from -1
// to 1. Gate, octave, vel and ratchet need whole numbers, and a float like 3.0 counts as one;
// pitch is a pair whose second part is 0 or 1.
bool m_step_ok(std::string_view lane, const json& s) {
  if (lane == "gate") return m_whole_in(s, 0, 3);
  if (lane == "chance") return m_num_in(s, 0, 1);
  if (lane == "pitch") return s.is_array() && s.size() == 2 && m_num_in(s[0], -12, 12) && m_whole_in(s[1], 0, 1);
  if (lane == "octave") return m_whole_in(s, -2, 2);
  if (lane == "vel") return m_whole_in(s, 0, 127);
  if (lane == "dur") return m_num_in(s, 0.05, 4);
  if (lane == "ratchet") return m_whole_in(s, 1, 4);
  return m_num_in(s, -1, 1);
}
// Tests go from the name to the type, the length and then the steps, and the first fault ends
// them. So a list of 31 bad steps is reported for its length. Steps are numbered from 1.
Verdict m_lanes(const std::string& lane, const json& v) {
  if (!m_is_lane(lane)) return lane + " is not a Pattern lane";
  if (!v.is_array()) return lane + " is a list of 32 steps";
  if (v.size() != 32) return lane + " holds 32 steps, not " + std::to_string(v.size());
  for (std::size_t i = 0; i < 32; ++i)
    if (!m_step_ok(lane, v[i])) return lane + " step " + std::to_string(i + 1) + " is out of range";
  return std::nullopt;
}
Verdict m_slot(const json& v) {
  if (!v.is_object()) return "a Pattern slot is an object";
  // Members are visited in byte order, so a fault in dice is named before one in gate, and gate
  // before vel. Keys other than len, lock and dice are taken as lanes, and m_lanes refuses the
  // names it does not know.
  for (const std::string& key : m_keys(v)) {
    const json& m = v.at(key);
    if (key == "len" || key == "lock" || key == "dice") {
      if (!m.is_object())
        return key == "len" ? "len is an object of lane lengths"
                            : key == "lock" ? "lock is an object of step lists" : "dice is an object of amounts";
      for (const std::string& lane : m_keys(m)) {
        const json& e = m.at(lane);
        // An unknown lane name inside len, lock or dice gets the same sentence as a bad value. A
        // len for velocity reads "len velocity is 1 to 32".
        bool ok = m_is_lane(lane);
        if (key == "len") ok = ok && m_whole_in(e, 1, 32);
        if (key == "dice") ok = ok && m_num_in(e, 0, 1);
        if (key == "lock") {
          ok = ok && e.is_array() && e.size() <= 32;
          // The ok in the loop condition keeps a value that is not a list from being indexed, and
          // stops at the first bad step.
          for (std::size_t i = 0; ok && i < e.size(); ++i) ok = m_whole_in(e[i], 0, 31);
        }
        if (!ok)
          return key == "len" ? "len " + lane + " is 1 to 32"
                              : key == "lock" ? "lock " + lane + " lists step indices 0 to 31" : "dice " + lane + " is 0 to 1";
      }
    } else if (Verdict f = m_lanes(key, m)) {
      return f;
    }
  }
  return std::nullopt;
}
Verdict m_pattern(const json& v) {
  if (!v.is_object()) return "a Pattern is an object with slots";
  // A foreign member is reported before a missing slots, so an object holding just x gives the
  // sentence about nothing else.
  for (const std::string& key : m_keys(v))
    if (key != "slots") return "a Pattern holds slots and nothing else";
  const json* slots = m_member(v, "slots");
  if (slots == nullptr || !slots->is_array()) return "a Pattern holds slots";
  if (slots->size() > 8) return "a Pattern holds at most 8 slots";
  for (const json& s : *slots)
    if (Verdict f = m_slot(s)) return f;
  return std::nullopt;
}
Verdict m_scale(const json& v, std::array<bool, 12>* flags) {
  if (!v.is_array()) return "a scale is a list of semitones";
  if (v.size() > 12) return "a scale holds at most 12 notes";
  std::array<bool, 12> f{};
  for (const json& n : v) {
    // The range test stands first because it also proves the number is whole. Only then is the
    // value taken out of m_whole and used as an index into twelve flags.
    if (!m_whole_in(n, 0, 11) || f[static_cast<std::size_t>(*m_whole(n))]) return "a scale is distinct semitones from 0 to 11";
    f[static_cast<std::size_t>(*m_whole(n))] = true;
  }
  // The flags are handed over on success alone, so a refused scale leaves the caller's array as it
  // was.
  if (flags != nullptr) *flags = f;
  return std::nullopt;
}
// Adds up bytes, not characters, and passes over members that are missing or not text. It can
// therefore be called on a malformed tuning too, as the probe does.
std::size_t m_tuning_size(const json& v) {
  std::size_t n = 0;
  for (const char* k : {"scl", "kbm", "tun"})
    if (const json* m = m_member(v, k); m != nullptr && m->is_string()) n += m->get_ref<const std::string&>().size();
  return n;
}
Verdict m_tuning(const json& v) {
  if (!v.is_object()) return "a tuning is an object";
  for (const std::string& key : m_keys(v))
    if (key != "name" && key != "scl" && key != "kbm" && key != "tun") return "a tuning holds name, scl, kbm or tun";
  const json* name = m_member(v, "name");
  if (name == nullptr || !name->is_string() || m_chars(name->get_ref<const std::string&>()) < 1 ||
      m_chars(name->get_ref<const std::string&>()) > 64)
    return "a tuning has a name of up to 64 characters";
  const auto text = [&](const char* k) { const json* m = m_member(v, k); return m != nullptr && m->is_string(); };
  // Exactly one of two shapes is allowed: scl with kbm, or tun alone. Having all three texts fits
  // neither.
  const bool shape = (text("scl") && text("kbm") && !text("tun")) || (text("tun") && !text("scl") && !text("kbm"));
  bool all_text = true;
  // A member that is present but not text spoils the tuning even when the shape holds. For
  // example, a text tun beside a null scl passes the line above and is refused through this one.
  for (const char* k : {"scl", "kbm", "tun"}) all_text = all_text && (m_member(v, k) == nullptr || text(k));
  if (!shape || !all_text) return "a tuning is {name, scl, kbm} or {name, tun}";
  // 16384 bytes pass and 16385 is the first size refused.
  if (m_tuning_size(v) >= 16385) return "a tuning file is at most 16.0 KB (this one is " + m_kib(m_tuning_size(v)) + ")";
  return std::nullopt;
}
// True means a fault. The library loops over a lone scalar as one element and over null as none,
// so a notes value of 5 is bad and a null is not. The callers in m_meta have already made sure of
// a list, while the probe passes whatever is there.
bool m_bad_notes(const json& notes) {
  for (const json& n : notes) {
    if (!n.is_array() || n.size() != 4) return true;
    for (const json& x : n)
      if (!x.is_number()) return true;
  }
  return false;
}
Verdict m_tip(const json& v) {
  if (!v.is_object()) return "a Tip is an object";
  // Foreign members come first, then the note, then the key and its bounds. A Tip with several
  // faults is reported by the earliest of these. The order of lo and hi is not compared.
  for (const std::string& key : m_keys(v))
    if (key != "key" && key != "lo" && key != "hi" && key != "note") return "a Tip holds key, lo, hi and note";
  const json* note = m_member(v, "note");
  if (note == nullptr || !note->is_string()) return "a Tip has a note";
  if (m_chars(note->get_ref<const std::string&>()) > 140) return "a Tip's note is at most 140 characters";
  const json* key = m_member(v, "key");
  const json* lo = m_member(v, "lo");
  const json* hi = m_member(v, "hi");
  if (key == nullptr || !key->is_string() || lo == nullptr || !lo->is_number() || hi == nullptr || !hi->is_number())
    return "a Tip has a key, lo and hi";
  return std::nullopt;
}
Verdict m_meta(const json& v) {
  if (!v.is_object()) return "meta is an object";
  // The order of this list is the order in which faults are reported, description first. Missing
  // and null texts pass, and the limits count characters.
  const std::pair<const char*, std::size_t> texts[] = {{"description", 280}, {"usage", 140}, {"author", 128}, {"category", 64}};
  for (const auto& [key, limit] : texts) {
    const json* m = m_member(v, key);
    if (m == nullptr || m->is_null()) continue;
    if (!m->is_string() || m_chars(m->get_ref<const std::string&>()) > limit)
      return std::string(key) + " is text of at most " + std::to_string(limit) + " characters";
  }
  if (const json* clip = m_member(v, "clip"); clip != nullptr && !clip->is_null()) {
    if (!clip->is_object()) return "clip is an object";
    const json* bars = m_member(*clip, "bars");
    // The stored type is tested, not just the value: 4.0 is a float and fails although it is
    // whole, and so does a negative number. The read as unsigned is reached for unsigned values
    // alone.
    if (bars == nullptr || !bars->is_number_unsigned() || bars->get<std::uint64_t>() < 1 || bars->get<std::uint64_t>() > 8)
      return "a clip is 1 to 8 bars";
    const json* notes = m_member(*clip, "notes");
    if (notes == nullptr || !notes->is_array()) return "a clip lists notes";
    if (notes->size() > 1024) return "a clip holds at most 1024 notes";
    if (m_bad_notes(*notes)) return "a clip note is [beat, length, key, velocity]";
  }
  // A null tips is refused, unlike a null clip or description, because this branch runs for any
  // member that is present. The count is tested before the single Tips.
  if (const json* tips = m_member(v, "tips")) {
    if (!tips->is_array()) return "tips is a list";
    if (tips->size() > 6) return "a Sound holds at most 6 Tips";
    for (const json& t : *tips)
      if (Verdict f = m_tip(t)) return f;
  }
  if (const json* tags = m_member(v, "tags")) {
    bool ok = tags->is_array();
    // An empty list passes. The ok in the condition keeps a value that is not a list from being
    // indexed.
    for (std::size_t i = 0; ok && i < tags->size(); ++i) ok = (*tags)[i].is_string();
    if (!ok) return "tags is a list of words";
  }
  return std::nullopt;
}
// Stops at the first byte of the character after the last one wanted, so a character of several
// bytes is kept whole or left out whole. Cutting C3 A9 and b to one character keeps both bytes of
// the first. A text that is short enough comes back unchanged.
std::string m_cut(const std::string& s, std::size_t chars) {
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return s.substr(0, i);
}
// The reader's repair of meta. As this system chose, author and category are cut to their limits
// as well (with their notes after usage's), so that a meta read from a file passes check_meta.
void m_meta_parts(json& meta, std::vector<std::string>& notes) {
  // A meta that is not an object becomes null, and no note is written for it.
  if (!meta.is_object()) {
    meta = nullptr;
    return;
  }
  const std::pair<const char*, std::size_t> cut[] = {{"description", 280}, {"usage", 140}, {"author", 128}, {"category", 64}};
  for (const auto& [key, limit] : cut) {
    // contains is asked first because operator[] on an object adds a null member for a missing
    // key, which would change the value under test.
    json* m = meta.contains(key) ? &meta[key] : nullptr;
    if (m == nullptr || !m->is_string() || m_chars(m->get_ref<const std::string&>()) <= limit) continue;
    *m = m_cut(m->get<std::string>(), limit);
    notes.push_back(std::string("meta.") + key);
  }
  if (meta.contains("tips") && meta["tips"].is_array()) {
    json kept = json::array();
    // Malformed Tips are dropped without a note and before counting. Nine entries with four bad
    // ones keep five and give no note; nine good ones are cut to six and give one.
    for (const json& t : meta["tips"])
      if (!m_tip(t)) kept.push_back(t);
    if (kept.size() > 6) {
      kept.erase(kept.begin() + 6, kept.end());
      notes.push_back("meta.tips");
    }
    meta["tips"] = kept;
  }
  // Runs the clip alone through m_meta, so the repair and the check use the same rules for it. A
  // faulty clip is removed as a whole and noted, not mended in part.
  if (meta.contains("clip") && meta["clip"].is_object() && m_meta(json{{"clip", meta["clip"]}})) {
    meta.erase("clip");
    notes.push_back("meta.clip");
  }
}
Verdict m_envelope(const json& v) {
  if (!v.is_object()) return "an envelope is an object with st";
  for (const std::string& key : m_keys(v))
    if (key != "st" && key != "pk" && key != "sus" && key != "loop") return "an envelope holds st, pk, sus and loop";
  const json* st = m_member(v, "st");
  if (st == nullptr || !st->is_array()) return "an envelope holds st";
  const auto count = static_cast<std::int64_t>(st->size());
  if (count < 1 || count > 32) return "an envelope holds 1 to 32 stages, not " + std::to_string(count);
  // Stages are checked one after another and in full, so a range fault in stage 1 is named before
  // a missing time in stage 2. The two sentences about a missing t or l carry no stage number.
  for (std::int64_t i = 0; i < count; ++i) {
    const json& s = (*st)[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i + 1);
    if (!s.is_object()) return "stage " + n + " is an object";
    for (const std::string& key : m_keys(s))
      if (key != "t" && key != "l" && key != "c") return "stage " + n + " holds t, l and c";
    const json* t = m_member(s, "t");
    const json* l = m_member(s, "l");
    const json* c = m_member(s, "c");
    if (t == nullptr || !t->is_number()) return "a stage needs a time t";
    if (l == nullptr || !l->is_number()) return "a stage needs a level l";
    // The bend is tested if it is a number; any other type passes. This is the one member of a
    // stage that is treated so.
    if (!m_num_in(*t, 0, 60) || !m_num_in(*l, 0, 1) || (c != nullptr && c->is_number() && !m_num_in(*c, -1, 1)))
      return "stage " + n + " is out of range (t 0-60 s, l 0-1, c -1 to 1)";
  }
  const json* pk = m_member(v, "pk");
  if (pk == nullptr || !m_whole(*pk)) return "an envelope names its peak stage pk";
  const std::int64_t peak = *m_whole(*pk);
  // The peak is settled before sus, because the range allowed for sus starts at the peak. With
  // three stages and a peak of 1, sus may be 1 or 2.
  if (peak < 0 || peak >= count) return "pk names no stage";
  if (const json* sus = m_member(v, "sus"); sus != nullptr && !sus->is_null() && !m_whole_in(*sus, peak, count - 1))
    return "sus names no stage at or after the peak";
  if (const json* loop = m_member(v, "loop"); loop != nullptr && !loop->is_null()) {
    // Both ends must be shown to be whole before the next line takes them out of m_whole. The
    // chain of && keeps that from running on anything else. With three stages [0, 2] passes, while
    // [1, 1], [2, 1] and [0, 3] fail.
    bool ok = loop->is_array() && loop->size() == 2 && m_whole((*loop)[0]) && m_whole((*loop)[1]);
    ok = ok && *m_whole((*loop)[0]) >= 0 && *m_whole((*loop)[0]) < *m_whole((*loop)[1]) && *m_whole((*loop)[1]) < count;
    if (!ok) return "loop is [i, j] with i before j";
  }
  return std::nullopt;
}
Verdict m_curve(int kind, const json& v) {
  if (!v.is_object()) return "a curve is an object with pts";
  for (const std::string& key : m_keys(v))
    if (key != "pts") return "a curve holds pts and nothing else";
  const json* pts = m_member(v, "pts");
  if (pts == nullptr || !pts->is_array()) return "a curve holds pts";
  if (pts->size() < 2 || pts->size() > 64) return "a curve holds 2 to 64 points, not " + std::to_string(pts->size());
  // Kinds 0 and 3 may go down to -1 and the others stop at 0. The value is also quoted in the
  // message about y, so it appears there as -1 or 0.
  const double lowest = kind == 0 || kind == 3 ? -1.0 : 0.0;
  // Starting from minus infinity lets the first point pass the order test without a special case.
  double previous = -Lim::infinity();
  for (std::size_t i = 0; i < pts->size(); ++i) {
    const json& q = (*pts)[i];
    const std::string n = std::to_string(i + 1);
    bool shape = q.is_array() && (q.size() == 2 || q.size() == 3);
    for (std::size_t k = 0; shape && k < q.size(); ++k) shape = q[k].is_number();
    if (!shape) return "point " + n + " is [x, y] or [x, y, bend]";
    const double x = q[0].get<double>(), y = q[1].get<double>();
    if (x < 0 || x > 1 || (kind == 0 && x >= 1)) return "point " + n + " has x outside the curve";
    if (y < lowest || y > 1) return "point " + n + " has y outside " + m_short(lowest) + " to 1";
    if (q.size() == 3 && !m_num_in(q[2], -1, 1)) return "point " + n + " has a bend outside -1 to 1";
    // Kind 0 needs x to rise at each point, while other kinds may repeat an x to make a step. This
    // comes after the range tests, so a point that is both out of range and out of order is
    // reported for its range.
    if (kind == 0 ? !(x > previous) : !(x >= previous)) return "point " + n + " does not follow the one before";
    previous = x;
  }
  return std::nullopt;
}
Verdict m_spectrum(const json& v) {
  if (!v.is_object()) return "a spectrum is an object with a";
  for (const std::string& key : m_keys(v))
    if (key != "a") return "a spectrum holds a and nothing else";
  const json* a = m_member(v, "a");
  bool ok = a != nullptr && a->is_array();
  // The types are tested before the count, so an empty list gets past this loop and is refused by
  // the count, with the number 0 in its sentence.
  for (std::size_t i = 0; ok && i < a->size(); ++i) ok = (*a)[i].is_number();
  if (!ok) return "a spectrum holds a list of levels";
  if (a->empty() || a->size() > 512) return "a spectrum holds 1 to 512 partials, not " + std::to_string(a->size());
  for (const json& l : *a)
    if (!m_num_in(l, 0, 1)) return "a partial level is 0 to 1";
  return std::nullopt;
}
Verdict m_macro(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // The name must hold something besides blanks, and the limit of 16 counts characters. Just
    // these four ASCII blanks are looked for, so other kinds of space count as content.
    if (s.find_first_not_of(" \t\n\r") != std::string::npos && m_chars(s) <= 16) return std::nullopt;
  }
  return "a Macro name is 1 to 16 characters";
}
Verdict m_number(const ParamSource& source, std::uint16_t row, double x) {
  const std::string key(source.key(row));
  // Finiteness is tested first, because NaN would fall through the comparisons below and be
  // reported as something else. The words in brackets are a marker of the model: the probe
  // compares just the start and the end of this sentence.
  if (!std::isfinite(x)) return key + ": " + "(not finite) is not a number";
  const std::uint16_t flags = source.flags(row);
  // Bit 64 marks a switch and bit 32 a choice, as the two sentences below show. A row with both
  // would be treated as a switch.
  if (flags & 64) {
    if (x == 0 || x == 1) return std::nullopt;
    return key + " is a switch: 0 or 1, not " + m_short(x);
  }
  if (flags & 32) {
    const int c = source.choice_count(row);
    if (std::floor(x) == x && x >= 0 && x < c) return std::nullopt;
    return key + " is a choice of " + std::to_string(c) + " values: " + m_short(x) + " is not one of them";
  }
  double lo = source.range(row).min, hi = source.range(row).max;
  const HelvixParamTable& table = helvix_param_table();
  // A source keeps its range in single precision, where 0.1 is slightly more than the double 0.1.
  // When the row at this index has the same key as the table's, the table's own bounds are used,
  // so a value on the bound is not refused by a rounding error.
  if (row < table.count() && table.row(row).key == key) {
    lo = table.row(row).min;
    hi = table.row(row).max;
  }
  // With the LogOff taper zero is legal although it lies below the range, as for a control from 20
  // to 20000 that can also be off.
  if ((x >= lo && x <= hi) || (x == 0 && source.taper(row) == TaperKind::LogOff)) return std::nullopt;
  return key + ": " + m_short(x) + " is outside " + m_short(lo) + " to " + m_short(hi);
}
// The check the reader runs on an entry of curves, by the kind of its name.
Verdict m_curve_entry(int kind, const json& v) {
  // This text is not compared with anything; the opening probe asks just whether there is a
  // verdict. The probe of the checks draws kinds 0 to 8, so it does not get here.
  if (kind == 255) return "owns no drawn curve";
  if (kind == 1) return m_envelope(v);
  if (kind == 7) return m_spectrum(v);
  return m_curve(kind, v);
}

// ---- Random member values: valid ones, then a mutation or two -----------------------------------

json interesting(Rand& r) {
  // These values stand on and just beside limits the checks use, such as 32 and 33 or 0.05 and
  // 0.049, with several in both integer and float form. Wrong types and empty containers are mixed
  // in.
  static const json pool[] = {nullptr, true, "x", "5", 0u, 1u, -1, 0.5, 1.5, 2u, 3u, 4u, 8u, 9u, 12u, 12.5, -12,
                              -12.5, 31u, 32u, 33u, 60u, 60.5, 127u, 128u, 1e16, 9e15, 8999999999999998.0, 5.0, 1.0,
                              0.05, 0.049, 999999u, 1000000u, -2, -3, 0.0, -0.0, 1.0000001, -1.0, 64u, 65u, 0.999,
                              std::uint64_t{1} << 63, json::object(), json::array(), json::array({1u, 2u}), 4.0,
                              json::array({3.5, 0u}), 7u, 11u, 1025u, 280u, 16385u};
  return r.of(pool);
}
// Replaces, removes or adds one thing somewhere in the value.
void mutate(Rand& r, json& v, int depth = 0) {
  // Walks down through non-empty containers with a chance of 70% per level and changes something
  // where it stops. Most damage therefore lands deep in the value, and the walk ends at depth 6 at
  // the latest.
  const bool inner = (v.is_array() || v.is_object()) && !v.empty() && depth < 6 && r.chance(70);
  if (inner) {
    if (v.is_array()) {
      mutate(r, v[static_cast<std::size_t>(r.below(static_cast<int>(v.size())))], depth + 1);
    } else {
      auto it = v.begin();
      std::advance(it, r.below(static_cast<int>(v.size())));
      mutate(r, *it, depth + 1);
    }
    return;
  }
  switch (r.below(5)) {
    case 0:
      if (v.is_array() && !v.empty()) v.erase(v.begin() + r.below(static_cast<int>(v.size())));
      else if (v.is_object() && !v.empty()) v.erase(v.begin());
      else v = interesting(r);
      return;
    case 1:
      // Repeating an element that is already valid makes faults that random values seldom give,
      // such as a note twice in a scale or a list one entry over its limit.
      if (v.is_array() && !v.empty()) v.push_back(v[static_cast<std::size_t>(r.below(static_cast<int>(v.size())))]);
      else if (v.is_object()) v[r.of(kOddKeys)] = interesting(r);
      else v = interesting(r);
      return;
    default: v = interesting(r); return;
  }
}
json lane_value(Rand& r, std::string_view lane) {
  json steps = json::array();
  for (int i = 0; i < 32; ++i) {
    if (lane == "gate") steps.push_back(static_cast<std::uint64_t>(r.below(4)));
    else if (lane == "chance") steps.push_back(r.unit());
    else if (lane == "pitch") steps.push_back(json::array({r.uni(-12, 12), static_cast<std::uint64_t>(r.below(2))}));
    else if (lane == "octave") steps.push_back(r.below(5) - 2);
    else if (lane == "vel") steps.push_back(static_cast<std::uint64_t>(r.below(128)));
    else if (lane == "dur") steps.push_back(r.uni(0.05, 4));
    else if (lane == "ratchet") steps.push_back(static_cast<double>(1 + r.below(4)));
    else steps.push_back(r.uni(-1, 1));
  }
  return steps;
}
json pattern_value(Rand& r) {
  // Up to three slots with a few lanes each are valid as built, and mutation supplies the faults.
  // Writing through slot["len"] on a missing member creates the inner object on the way.
  json slots = json::array();
  for (int n = r.below(4); n > 0; --n) {
    json slot = json::object();
    for (int k = r.below(3); k > 0; --k) {
      const char* lane = r.of(kLanes);
      slot[lane] = lane_value(r, lane);
    }
    if (r.chance(40)) slot["len"][r.of(kLanes)] = static_cast<std::uint64_t>(1 + r.below(32));
    if (r.chance(30)) slot["lock"][r.of(kLanes)] = json::array({static_cast<std::uint64_t>(r.below(32))});
    if (r.chance(30)) slot["dice"][r.of(kLanes)] = r.unit();
    slots.push_back(slot);
  }
  return json{{"slots", slots}};
}
json curve_value(Rand& r, int kind) {
  if (kind == 1) {
    json st = json::array();
    // Mostly one to five stages, but now and then 31 to 33, which puts the limit of 32 in the
    // middle.
    const int n = r.chance(15) ? 31 + r.below(3) : 1 + r.below(5);
    for (int i = 0; i < n; ++i) {
      json s = {{"t", r.uni(0, 60)}, {"l", r.unit()}};
      // Some numeric bends fall outside -1 to 1 and must be refused, while those of another type
      // must pass.
      if (r.chance(40)) s["c"] = r.chance(85) ? json(r.uni(-1.2, 1.2)) : r.of({json("x"), json(nullptr), json(true)});
      st.push_back(s);
    }
    json e = {{"st", st}, {"pk", static_cast<std::uint64_t>(r.below(n))}};
    if (r.chance(40)) e["sus"] = e["pk"];
    // A loop needs two stages, and here it spans from the first to the last.
    if (r.chance(30) && n > 1) e["loop"] = json::array({0u, static_cast<std::uint64_t>(n - 1)});
    return e;
  }
  if (kind == 7) {
    json a = json::array();
    // Lengths of 511 to 513 straddle the limit of 512, and zero tries the lower one.
    for (int n = r.chance(15) ? 511 + r.below(3) : r.chance(15) ? 0 : 1 + r.below(6); n > 0; --n) a.push_back(r.unit());
    return json{{"a", a}};
  }
  json pts = json::array();
  double x = 0;
  const double lowest = kind == 0 || kind == 3 ? -1.0 : 0.0;
  const bool many = r.chance(15);
  for (int n = many ? 63 + r.below(3) : 1 + r.below(6); n > 0; --n) {
    json q = json::array({x, r.uni(lowest, 1)});
    if (r.chance(30)) q.push_back(r.uni(-1, 1));
    pts.push_back(q);
    // The cap at 0.99 keeps x below 1, which kind 0 requires. The small steps of a long curve stay
    // under the cap, as 64 steps of at most 0.015 come to 0.96, so its points go on rising. Other
    // kinds sometimes repeat an x, which they allow.
    x = std::min(0.99, x + (kind != 0 && r.chance(20) ? 0.0 : many ? r.uni(0.001, 0.015) : r.uni(0.01, 0.2)));
  }
  return json{{"pts", pts}};
}
json meta_value(Rand& r) {
  json m = json::object();
  // Each length can run somewhat over its limit, for instance 299 letters where 280 are allowed,
  // so both the refusal and the cutting are met without any mutation.
  if (r.chance(50)) m["description"] = std::string(static_cast<std::size_t>(r.below(300)), 'd');
  if (r.chance(40)) m["usage"] = std::string(static_cast<std::size_t>(r.below(150)), 'u');
  if (r.chance(30)) m["author"] = std::string(static_cast<std::size_t>(r.below(135)), 'a') + "\xc3\xa9";
  if (r.chance(30)) m["category"] = std::string(static_cast<std::size_t>(r.below(70)), 'c');
  if (r.chance(30)) m["tags"] = json::array({"warm", "pad"});
  if (r.chance(40)) {
    json notes = json::array();
    for (int n = r.below(4); n > 0; --n) notes.push_back(json::array({r.unit(), 1u, 60u, 100u}));
    // Nine is one bar too many, and the float, negative, zero and text forms have to be refused as
    // well.
    const json bars = r.chance(75) ? json(static_cast<std::uint64_t>(1 + r.below(9))) : r.of({json(4.0), json(-1), json(0u), json("4")});
    m["clip"] = json{{"tempo", 120u}, {"bars", bars}, {"notes", notes}};
  }
  if (r.chance(50)) {
    json tips = json::array();
    // Up to eight Tips, some with notes over 140 characters, so one value can need both dropping
    // and cutting.
    for (int n = r.below(9); n > 0; --n)
      tips.push_back(json{{"key", "a.f1.cut"}, {"lo", 20u}, {"hi", 2000.0}, {"note", std::string(static_cast<std::size_t>(r.below(150)), 'n')}});
    m["tips"] = tips;
  }
  if (r.chance(20)) m["vector"] = r.unit();
  return m;
}
json tuning_value(Rand& r) {
  json t = {{"name", std::string(static_cast<std::size_t>(1 + r.below(r.chance(20) ? 70 : 20)), 'n')}};
  const auto big = [&] { return std::string(static_cast<std::size_t>(r.chance(10) ? 8000 + r.below(9000) : r.below(50)), 's'); };
  if (r.chance(50)) {
    t["scl"] = big();
    t["kbm"] = big();
  } else {
    t["tun"] = big();
  }
  if (r.chance(15)) {  // a total of 16,384 bytes, or one more
    const std::size_t first = static_cast<std::size_t>(r.below(16385));
    // The two texts add up to 16384 or 16385 however the first one is cut, so the test shows that
    // the sum counts and not the single length.
    const std::size_t rest = 16384 - first + static_cast<std::size_t>(r.below(2));
    if (t.contains("scl")) t["scl"] = std::string(first, 's'), t["kbm"] = std::string(rest, 'k');
    else t["tun"] = std::string(first + rest, 't');
  }
  return t;
}
json scale_value(Rand& r) {
  json s = json::array();
  for (int n = 0; n < 12; ++n)
    if (r.chance(40)) s.push_back(static_cast<std::uint64_t>(n));
  return s;
}
json macro_value(Rand& r) {
  // Two of the names have 16 and 17 characters, on either side of the limit; others are blank or
  // hold letters of two bytes.
  static const char* const names[] = {"Cutoff", "  ", "", "\t", "sixteen chars ok", "seventeen chars!!", "\xc3\xa9\xc3\xa9", " x "};
  return r.chance(10) ? json(5u) : json(r.of(names));
}
void maybe_mutate(Rand& r, json& v) {
  // The second change does not depend on the first, so about a third of the values stay as they
  // were built (0.4 x 0.85 = 0.34). Both verdicts, pass and refuse, therefore come up often.
  if (r.chance(60)) mutate(r, v);
  if (r.chance(15)) mutate(r, v);
}

// ---- Probe 2: the member checks -----------------------------------------------------------------

void same_verdict(Probe& p, const CheckResult& got, const Verdict& want, const std::string& what, const json& v) {
  // Comparing the sentences, not just pass or fail, also shows when a check names a different
  // fault than the model does. The printed value is cut to 400 characters.
  const std::string g = got ? *got : "passes";
  const std::string w = want ? *want : "passes";
  if (g != w) p.fail(what + " of " + vesk::write_compact(v).substr(0, 400) + "\n  got:  " + g + "\n  want: " + w);
}

TEST(SoundFileProbe, MemberChecksGiveTheModelsVerdicts) {
  const HelvixParamTable& table = helvix_param_table();
  testing::TestSource source({{"a.f1.cut", 20.0f, 20000.0f, 440.0f}, {"x.toggle", 0, 1, 0, 64}, {"x.choice", 0, 3, 0, 32, 4},
                              {"x.logoff", 20.0f, 20000.0f, 0, 0, 0, TaperKind::LogOff}, {"x.frac", 0.1f, 0.7f, 0.2f}});
  // Sources whose rows copy the table's (single-precision ranges): at the table's own indices, whose
  // checks read the table's ranges, and shifted by one, whose checks read their own.
  std::vector<testing::TestRow> mirror_rows, shifted_rows;
  // The shifted copy reads one row further, so the table needs at least 121 rows.
  for (std::uint16_t i = 0; i < 120; ++i) {
    const auto copy = [&](std::uint16_t k) {
      return testing::TestRow{std::string(table.key(k)), table.range(k).min, table.range(k).max, table.default_value(k),
                              table.flags(k), table.choice_count(k), table.taper(k)};
    };
    mirror_rows.push_back(copy(i));
    shifted_rows.push_back(copy(static_cast<std::uint16_t>(i + 1)));
  }
  const testing::TestSource mirror(mirror_rows), shifted(shifted_rows);
  // The table stands here twice so that two draws out of five use it.
  const ParamSource* const sources[] = {&table, &table, &source, &mirror, &shifted};
  Probe p{seed_of(0x3109)};
  Rand r(p.seed);
  for (int round = 0; round < rounds() && p.failures == 0; ++round) {
    p.round = round;
    for (std::size_t step = 0; step < 1500 && p.failures == 0; ++step) {
      p.step = step;
      json v;
      switch (r.below(12)) {
        case 0: {
          // About one draw in eleven lies above 999999, the last valid seed.
          v = r.chance(50) ? json(static_cast<std::uint64_t>(r.below(1100000))) : interesting(r);
          std::string message;
          const auto seed = check_seed(v, &message);
          const bool ok = m_whole_in(v, 0, 999999);
          same_verdict(p, seed ? CheckResult() : CheckResult(message), ok ? Verdict() : Verdict("the Seed is a whole number from 0 to 999999"), "check_seed", v);
          // When both sides accept the value, the number handed back has to match too, including
          // for a float such as 12.0.
          if (seed && ok && *seed != static_cast<std::uint32_t>(*m_whole(v))) p.fail("check_seed value of " + v.dump());
          break;
        }
        case 1: v = pattern_value(r); maybe_mutate(r, v); same_verdict(p, check_pattern(v), m_pattern(v), "check_pattern", v); break;
        case 2: {
          const std::string lane = r.chance(90) ? std::string(r.of(kLanes)) : std::string("velocity");
          // The lane's name and the kind of its steps are drawn apart, so steps that suit one lane
          // are often judged by the rules of another.
          v = lane_value(r, r.of(kLanes));
          maybe_mutate(r, v);
          same_verdict(p, check_pattern_lanes(lane, v), m_lanes(lane, v), "check_pattern_lanes " + lane, v);
          break;
        }
        case 3: {
          v = scale_value(r);
          maybe_mutate(r, v);
          std::string message;
          std::array<bool, 12> flags{};
          const auto got = check_scale(v, &message);
          const Verdict want = m_scale(v, &flags);
          same_verdict(p, got ? CheckResult() : CheckResult(message), want, "check_scale", v);
          // The flags are compared when both sides accept; after a refusal the model has not
          // filled them in.
          if (got && !want && *got != flags) p.fail("check_scale flags of " + v.dump());
          break;
        }
        case 4:
          v = tuning_value(r);
          maybe_mutate(r, v);
          same_verdict(p, check_tuning(v), m_tuning(v), "check_tuning", v);
          if (tuning_file_size(v) != m_tuning_size(v)) p.fail("tuning_file_size");
          break;
        case 5: {
          v = meta_value(r);
          maybe_mutate(r, v);
          same_verdict(p, check_meta(v), m_meta(v), "check_meta", v);
          // Two copies are repaired side by side, one by the product and one by the model, and the
          // values and the order of the notes must agree.
          json repaired = v, model = v;
          LoadNotes notes;
          std::vector<std::string> model_notes;
          check_meta_parts(repaired, notes);
          m_meta_parts(model, model_notes);
          std::vector<std::string> got_notes;
          // A note of another kind gets a question mark in front, so it cannot match the model's
          // text by chance.
          for (const LoadNote& n : notes) got_notes.push_back(n.kind == LoadNoteKind::Adjusted ? n.text : "?" + n.text);
          if (!m_same(repaired, model) || got_notes != model_notes)
            p.fail("check_meta_parts of " + v.dump().substr(0, 400) + "\n  got:  " + repaired.dump().substr(0, 400) +
                   "\n  want: " + model.dump().substr(0, 400));
          if (const json* tips = m_member(v, "tips"); tips != nullptr) {
            json got = *tips;
            // collect_tips works in place and is expected to drop malformed entries without
            // cutting the list to six; the cut belongs to the repair of meta.
            collect_tips(got);
            json want = json::array();
            if (tips->is_array())
              for (const json& t : *tips)
                if (!m_tip(t)) want.push_back(t);
            if (tips->is_array() && !m_same(got, want)) p.fail("collect_tips of " + tips->dump());
            if (tips->is_array())
              for (const json& t : *tips) same_verdict(p, check_tip(t), m_tip(t), "check_tip", t);
          }
          if (const json* clip = m_member(v, "clip"); clip != nullptr && clip->is_object() && clip->contains("notes"))
            if (check_clip_notes((*clip)["notes"]) != m_bad_notes((*clip)["notes"])) p.fail("check_clip_notes");
          break;
        }
        case 6:
        case 7: {
          // Envelopes and spectra have a check function of their own, so kinds 1 and 7 are drawn
          // more often than the rest.
          const int kind = r.chance(30) ? r.of({1, 7}) : r.below(9);
          v = curve_value(r, kind);
          maybe_mutate(r, v);
          const std::uint8_t k = static_cast<std::uint8_t>(kind);
          const CheckResult got = kind == 1 ? check_envelope(v) : kind == 7 ? check_spectrum(v) : check_curve(k, v);
          same_verdict(p, got, m_curve_entry(kind, v), "check of curve kind " + std::to_string(kind), v);
          break;
        }
        case 8: v = macro_value(r); same_verdict(p, check_macros(v), m_macro(v), "check_macros", v); break;
        case 9:
        case 10: {
          const ParamSource& src = *r.of(sources);
          const auto row = static_cast<std::uint16_t>(r.below(static_cast<int>(src.count())));
          double x;
          switch (r.below(5)) {
            case 0: x = src.range(row).min; break;
            // Either the bound itself or a hair above it, to tell an inclusive limit from an
            // exclusive one.
            case 1: x = static_cast<double>(src.range(row).max) + (r.chance(50) ? 0.0 : 1e-9); break;
            case 2: x = std::round(r.uni(-2, 6)) / (r.chance(30) ? 2 : 1); break;
            case 3: x = r.chance(20) ? (r.chance(50) ? Lim::quiet_NaN() : -Lim::infinity()) : 0.0; break;
            default: x = r.uni(src.range(row).min - 10.0, src.range(row).max + 10.0); break;
          }
          const CheckResult got = sound_check_number(src, row, x);
          const Verdict want = m_number(src, row, x);
          // For these values the model does not spell the number the way the product does, so just
          // the key in front and the ending are compared.
          if (!std::isfinite(x)) {
            const std::string prefix = std::string(src.key(row)) + ": ";
            if (!got || got->rfind(prefix, 0) != 0 || !got->ends_with(" is not a number"))
              p.fail("sound_check_number of a non-finite value: " + (got ? *got : "passes"));
          } else {
            same_verdict(p, got, want, "sound_check_number " + std::string(src.key(row)), json(x));
          }
          break;
        }
        default: {
          // Stale material fields: entries whose id names no Material or whose hash differs.
          std::vector<MaterialRef> materials;
          // Ids are drawn with replacement from m0 to m3, so two materials may share one. The
          // expected rule takes the first of them, and its hash decides.
          for (int n = r.below(4); n > 0; --n)
            materials.push_back({"m" + std::to_string(r.below(4)), "table", "sha256:" + std::to_string(r.below(3)), "", ""});
          json fields = json::object();
          for (int n = r.below(5); n > 0; --n) {
            json entry = r.chance(80) ? json{{"hash", "sha256:" + std::to_string(r.below(3))}, {"fields", json::object()}} : interesting(r);
            // m4 cannot be the id of a material here, so such an entry has to come out as stale.
            fields["m" + std::to_string(r.below(5))] = entry;
          }
          std::vector<std::string> want;
          for (const std::string& id : m_keys(fields)) {
            const MaterialRef* first = nullptr;
            for (const MaterialRef& m : materials)
              if (m.id == id && first == nullptr) first = &m;
            const json* hash = m_member(fields[id], "hash");
            // An entry is stale if no material has its id, or if its hash is missing, not a text,
            // or different from the material's. The ids are expected in byte order.
            if (first == nullptr || hash == nullptr || !hash->is_string() || hash->get<std::string>() != first->hash) want.push_back(id);
          }
          if (stale_material_fields(fields, materials) != want) p.fail("stale_material_fields of " + fields.dump());
          break;
        }
      }
    }
  }
}

// ---- Model: key parsers and display names -------------------------------------------------------

std::vector<std::string> m_split(std::string_view key) {
  // Keeps empty parts, so a text with n dots gives n + 1 parts: a..f1 has three, the middle one
  // empty. Key parsers can then refuse a misplaced dot by the number or the content of the parts.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}
std::optional<std::uint32_t> m_index(std::string_view s, std::uint32_t max) {
  // A leading zero is refused, which rules out both 0 and 01, so a number has one spelling. Signs
  // fail in the loop below because they are not digits.
  if (s.empty() || s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value stops growing at 2^40, above any 32-bit maximum, so a long run of digits can
    // neither overflow nor wrap into range. In 32 bits 4294967297 would turn into 1.
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), std::uint64_t{1} << 40);
  }
  return v >= 1 && v <= max ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(v)) : std::nullopt;
}
bool m_layer(const std::string& s) { return s == "a" || s == "b"; }
std::optional<std::uint32_t> m_prefixed(const std::string& s, std::string_view prefix, std::uint32_t max) {
  // Something must follow the prefix. With prefix smp and a maximum of 3, smp3 gives 3, while smp
  // and smp4 give nothing.
  if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return m_index(std::string_view(s).substr(prefix.size()), max);
}
// Exactly two characters with a digit from 1 to 3, so s1 fits and s12 does not.
bool m_one_digit(const std::string& s, char head) { return s.size() == 2 && s[0] == head && s[1] >= '1' && s[1] <= '3'; }
// Gives the kind of curve a key owns, or 255 for none. The number of parts is settled first, since
// keys of three parts follow other rules than those of two. The kind numbers must match
// parse_drawn_key, which the probe compares directly.
int m_drawn_kind(std::string_view key) {
  const std::vector<std::string> p = m_split(key);
  if (p.size() == 3) {
    if (m_layer(p[0]) && m_one_digit(p[1], 's') && (p[2] == "sh1" || p[2] == "sh2")) return 3;
    if (m_layer(p[0]) && p[1] == "amp" && p[2] == "vel") return 5;
    return 255;
  }
  if (p.size() != 2) return 255;
  // Each entry pairs a name with its highest number and its kind, so lfo.8 is kind 0 and lfo.9 is
  // nothing.
  const std::pair<const char*, std::pair<std::uint32_t, int>> numbered[] = {
      {"lfo", {8, 0}}, {"env", {4, 1}}, {"mod", {64, 2}}, {"cmb", {4, 8}}};
  for (const auto& [name, rule] : numbered)
    if (p[0] == name) return m_index(p[1], rule.first) ? rule.second : 255;
  if (!m_layer(p[0])) return 255;
  if (p[1] == "aenv") return 1;
  if (m_prefixed(p[1], "smp", 3)) return 4;
  if (m_prefixed(p[1], "hm", 3)) return 7;
  if (m_prefixed(p[1], "f", 2)) return 6;
  return 255;
}
// One resolved point or stage. The flag point is true for a pt key and false for an st key, and
// letter is the last character of the key, which says which value of the point or stage is meant.
struct MPoint {
  std::string curve;
  std::uint32_t number;
  bool point;
  char letter;
};
std::optional<MPoint> m_resolve(std::string_view key) {
  for (const char c : key)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  const std::vector<std::string> p = m_split(key);
  if (p.size() != 3) return std::nullopt;
  const std::string& third = p[2];
  // Four characters is the least that can work: two letters, one digit and the closing letter, as
  // in pt2y.
  if (third.size() < 4) return std::nullopt;
  const char letter = third.back();
  if (!std::isalpha(static_cast<unsigned char>(letter))) return std::nullopt;
  const bool point = third.compare(0, 2, "pt") == 0;
  if (!point && third.compare(0, 2, "st") != 0) return std::nullopt;
  // Cuts off the two leading letters and the closing one, which leaves the digits. Points go up to
  // 64 and stages up to 32, the same limits as in the curve and envelope checks.
  const auto n = m_index(std::string_view(third).substr(2, third.size() - 3), point ? 64 : 32);
  if (!n) return std::nullopt;
  const std::string curve = p[0] + "." + p[1];
  const int kind = m_drawn_kind(curve);
  // A point belongs to a curve of kind 0 and ends in x or y; a stage belongs to an envelope, kind
  // 1, and ends in t or l. So lfo.3.pt2y resolves, and mod.3.pt2y does not although mod.3 owns a
  // curve.
  if (point ? !(kind == 0 && (letter == 'x' || letter == 'y')) : !(kind == 1 && (letter == 't' || letter == 'l')))
    return std::nullopt;
  return MPoint{curve, *n, point, letter};
}
SourceTarget m_target(std::string_view key) {
  const std::vector<std::string> p = m_split(key);
  // Gives 0 for a and 1 for anything else, so it is called after m_layer has accepted the first
  // part.
  const auto layer = [&] { return static_cast<std::uint8_t>(p[0] == "a" ? 0 : 1); };
  if (p.size() == 1) {
    // The fields are kind, layer and index. For conv2 that makes kind 3, layer 0 and index 2.
    if (const auto i = m_prefixed(p[0], "conv", 2)) return {3, 0, static_cast<std::uint8_t>(*i)};
  } else if (p.size() == 2 && m_layer(p[0])) {
    if (m_one_digit(p[1], 's')) return {0, layer(), static_cast<std::uint8_t>(p[1][1] - '0')};
    if (p[1] == "noi") return {2, layer(), 0};
  } else if (p.size() == 3 && m_layer(p[0]) && p[2] == "b") {
    if (const auto i = m_prefixed(p[1], "hm", 3)) return {1, layer(), static_cast<std::uint8_t>(*i)};
  }
  // Anything unmatched gets the default target. The probe compares layer and index just when the
  // kind is not 255.
  return {};
}
// The 55 source keys with their display names, in source order.
const std::vector<std::pair<std::string, std::string>>& m_sources() {
  static const std::vector<std::pair<std::string, std::string>> list = [] {
    // The loops make 32 entries and the list at the end adds 23, which gives the 55 that
    // random_key draws from. A different total here would need that draw changed too.
    std::vector<std::pair<std::string, std::string>> l = {{"a.aenv", "Amp A"}, {"b.aenv", "Amp B"}};
    for (int i = 1; i <= 4; ++i) l.push_back({"env." + std::to_string(i), "Mod " + std::to_string(i)});
    for (int i = 1; i <= 8; ++i) l.push_back({"lfo." + std::to_string(i), "LFO " + std::to_string(i)});
    for (int i = 1; i <= 4; ++i) l.push_back({"rnd." + std::to_string(i), "Random " + std::to_string(i)});
    for (int i = 1; i <= 4; ++i) l.push_back({"cmb." + std::to_string(i), "Combiner " + std::to_string(i)});
    l.push_back({"a.pat", "Mod lane A"});
    l.push_back({"b.pat", "Mod lane B"});
    for (int i = 1; i <= 8; ++i) l.push_back({"mac.m" + std::to_string(i), "Macro " + std::to_string(i)});
    const char* const rest[][2] = {
        {"xy.x", "XY X"}, {"xy.y", "XY Y"}, {"perf.velocity", "Velocity"}, {"perf.releasevelocity", "Release velocity"},
        {"perf.key", "Key"}, {"perf.modwheel", "Mod wheel"}, {"perf.pitchbend", "Pitch bend"}, {"perf.pressure", "Pressure"},
        {"perf.polypressure", "Poly pressure"}, {"perf.mpepitch", "MPE Pitch"}, {"perf.mpeslide", "MPE Slide"},
        {"perf.mpepress", "MPE Press"}, {"perf.sustain", "Sustain"}, {"perf.expression", "Expression"},
        {"perf.breath", "Breath"}, {"perf.cca", "CC A"}, {"perf.ccb", "CC B"}, {"perf.ccc", "CC C"}, {"perf.ccd", "CC D"},
        {"perf.voiceindex", "Voice"}, {"perf.alternate", "Alternate"}, {"perf.unisonindex", "Unison"},
        {"perf.noterandom", "Note random"}};
    for (const auto& e : rest) l.push_back({e[0], e[1]});
    return l;
  }();
  return list;
}
// These ten names are the ones allowed as keys of macros, and the reader probe uses the same test
// for that.
bool m_named(std::string_view key) {
  if (key == "xy.x" || key == "xy.y") return true;
  for (int i = 1; i <= 8; ++i)
    if (key == "mac.m" + std::to_string(i)) return true;
  return false;
}
// An unknown key comes back as it is, so a display text exists for any input.
std::string m_source_name(std::string_view key) {
  for (const auto& [k, n] : m_sources())
    if (k == key) return n;
  return std::string(key);
}
std::string m_layer_name(const std::string& l) { return l == "a" ? "Layer A" : "Layer B"; }
std::string m_curve_name(std::string_view key) {
  const std::vector<std::string> p = m_split(key);
  // Works from the kind, so the parts can be taken apart without further checks: a.s2.sh1 has kind
  // 3 and becomes Layer A S2 Shape 1. Keys that own no curve go on to the named controls and the
  // two patterns, and otherwise stay as they are.
  switch (m_drawn_kind(key)) {
    case 0: return "LFO " + p[1];
    case 1: return p[0] == "env" ? "Mod " + p[1] : std::string("Amp ") + (p[0] == "a" ? "A" : "B");
    case 2: return "Route " + p[1];
    case 3: return m_layer_name(p[0]) + " S" + p[1].substr(1) + " Shape " + p[2].substr(2);
    case 4: return m_layer_name(p[0]) + " Sample " + p[1].substr(3) + " mask";
    case 5: return m_layer_name(p[0]) + " velocity curve";
    case 6: return m_layer_name(p[0]) + " Filter " + p[1].substr(1) + " curve";
    case 7: return m_layer_name(p[0]) + " Harmonic " + p[1].substr(2) + " spectrum";
    case 8: return "Combiner " + p[1];
    default: break;
  }
  if (m_named(key)) return m_source_name(key);
  if (key == "a.pat" || key == "b.pat") return std::string("Layer ") + (key[0] == 'a' ? "A" : "B") + " Pattern";
  return std::string(key);
}
const HelvixParamRow* m_row(std::string_view key) {
  // The map points into the table's rows, so the table has to stay in place for the rest of the
  // run. With less<> a string_view can be looked up without making a string, and emplace keeps the
  // first row of a repeated key.
  static const std::map<std::string, const HelvixParamRow*, std::less<>> rows = [] {
    std::map<std::string, const HelvixParamRow*, std::less<>> m;
    for (const HelvixParamRow& row : helvix_param_table().rows()) m.emplace(row.key, &row);
    return m;
  }();
  const auto it = rows.find(key);
  return it == rows.end() ? nullptr : it->second;
}
std::string m_control_name(std::string_view key, bool layered) {
  if (const HelvixParamRow* row = m_row(key)) {
    std::string group = row->group;
    const bool layer_key = key.starts_with("a.") || key.starts_with("b.");
    // Groups of layer controls start with the layer's letter. It is taken off here because the
    // layer is put in front in words, which would otherwise name it twice.
    if (layer_key && (group.starts_with("A ") || group.starts_with("B "))) group = group.substr(2);
    const std::string base = group.empty() ? row->label : group + " " + row->label;
    // Layer B is named whatever the flag says, while layer A is named just when the caller asks
    // for layers. So b.f1.cut reads Layer B Filter 1 cutoff, and a.f1.cut may read Filter 1
    // cutoff.
    if (key.starts_with("b.")) return "Layer B " + base;
    if (key.starts_with("a.") && layered) return "Layer A " + base;
    return base;
  }
  // Reached when the key has no row. A point in a drawn curve gets the curve's name, its number
  // and its value, so lfo.3.pt2y becomes LFO 3 point 2 level.
  if (const auto q = m_resolve(key)) {
    const std::string curve = m_curve_name(q->curve);
    if (q->point) return curve + " point " + std::to_string(q->number) + (q->letter == 'x' ? " position" : " level");
    return curve + " stage " + std::to_string(q->number) + (q->letter == 't' ? " time" : " level");
  }
  return std::string(key);
}
std::string m_section_name(const std::string& prefix) {
  if (prefix == "a" || prefix == "b") return std::string("Layer ") + (prefix == "a" ? "A" : "B");
  std::vector<std::string> titles;
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    // The dot after the prefix keeps a.f1 from matching a key that starts with a.f10.
    if (row.key != prefix && !row.key.starts_with(prefix + ".")) continue;
    if (std::find(titles.begin(), titles.end(), row.group) == titles.end()) titles.push_back(row.group);
  }
  if (titles.empty()) return prefix;
  const std::string first = m_split(prefix)[0];
  const bool layer = first == "a" || first == "b";
  // If the matching rows share one title, that title serves, with a leading layer letter turned
  // into words. If there are several, the prefix itself has to do, and for a layer its first two
  // characters are replaced by the layer's name.
  if (titles.size() == 1) {
    const std::string& t = titles[0];
    if ((t.starts_with("A ") || t.starts_with("B ")) && layer) return "Layer " + t.substr(0, 1) + " " + t.substr(2);
    return t;
  }
  return layer ? m_layer_name(first) + " " + prefix.substr(2) : prefix;
}
std::string m_amount(double v, int decimals, const std::string& unit) {
  // NaN and infinity are shown as zero, which also keeps them away from m_round, as that needs
  // finite input.
  if (!std::isfinite(v)) v = 0;
  const std::string digits = m_round(v, decimals);
  // Looks at the rounded digits and not at the value, so an amount that rounds to nothing gets no
  // sign: -0.0001 with two decimals is 0.00.
  const bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return (zero ? "" : v < 0 ? "-" : "+") + digits + unit;
}
std::string m_unit_text(std::string_view dst, double x) {
  const HelvixParamRow* row = m_row(dst);
  // An unknown destination, a switch or a choice has no travel in units, so the amount is shown as
  // a percentage.
  if (row == nullptr || (row->flags & (64 | 32)) != 0) return m_amount(x * 100, 0, "%");
  const double lo = row->min, hi = row->max;
  const int unit = static_cast<int>(row->unit);
  const int taper = static_cast<int>(row->taper);
  // The taper is asked before the unit, because on a logarithmic control an amount is a ratio and
  // not a difference. From 20 to 20000 there are about 9.97 octaves, so 0.12 gives +1.20 oct.
  if (taper == 1 || taper == 3) return m_amount(x * std::log2(hi / lo), 2, " oct");
  if (unit == 10) return m_amount(x * (hi - lo), 0, " ct");
  if (unit == 11) return m_amount(x * (hi - lo), 1, " st");
  if (unit == 12) return m_amount(x * (hi - lo), 2, " oct");
  // Here the travel is measured from -60 and not from the row's minimum. With a top of 6 that
  // makes 66, and a quarter of it is +16.5 dB.
  if (taper == 2) return m_amount(x * (hi + 60), 1, " dB");
  if (unit <= 3) return m_amount(x * (hi - lo), 2, " Hz");
  if (unit == 4) return m_amount(x * (hi - lo) * 1000, 0, " ms");
  if (unit >= 5 && unit <= 7) return m_amount(x * (hi - lo), 1, " dB");
  if (unit == 8 || unit == 9) return m_amount(x * (hi - lo) * 100, 0, "%");
  return m_amount(x * 100, 0, "%");
}

// A key from the shapes the Sound uses, often bent out of shape.
std::string random_key(Rand& r) {
  // The valid layers are listed twice, so they come up more often than the malformed ones.
  static const char* const layers[] = {"a", "b", "a", "b", "c", "A", ""};
  // Has numbers on both sides of the limits 2, 3, 4, 8, 32 and 64, spellings that must be refused,
  // and 4294967297, which would become 1 in 32 bits. Small valid numbers are repeated so that
  // enough keys are accepted.
  static const char* const numbers[] = {"1", "2", "3", "4", "8", "9", "12", "32", "33", "64", "65", "0", "01", "+3",
                                        "", "1a", "4294967297", "99999999999", "5", "7", "1", "2", "3", "2", "1", "4", "3", "4"};
  const auto l = [&] { return std::string(r.of(layers)); };
  const auto n = [&] { return std::string(r.of(numbers)); };
  std::string key;
  switch (r.below(16)) {
    case 0: key = std::string(r.of({"lfo", "env", "mod", "cmb", "rnd"})) + "." + n(); break;
    case 1: key = l() + ".aenv"; break;
    case 2: key = l() + "." + std::string(r.of({"smp", "hm", "f", "s"})) + n(); break;
    case 3: key = l() + ".s" + n() + ".sh" + n(); break;
    case 4: key = l() + ".amp.vel"; break;
    case 5: key = "conv" + n(); break;
    case 6: key = l() + ".noi"; break;
    case 7: key = l() + ".hm" + n() + "." + std::string(r.of({"b", "a", "B"})); break;
    case 8:
    case 9: {
      // Points and stages are put on curves without regard to whether they fit together, so a
      // stage on an LFO or a point on an envelope has to be refused.
      std::string curve = r.chance(50) ? "lfo." + n() : r.chance(50) ? "env." + n() : l() + ".aenv";
      if (r.chance(20)) curve = "mod." + n();
      key = curve + "." + std::string(r.of({"pt", "st", "px"})) + n() + std::string(r.of({"x", "y", "t", "l", "z", "", "X"}));
      break;
    }
    case 10: key = m_sources()[static_cast<std::size_t>(r.below(55))].first; break;
    case 11: key = "mac.m" + n(); break;
    case 12:
    case 13: key = helvix_param_table().row(static_cast<std::size_t>(r.below(static_cast<int>(helvix_param_table().count())))).key; break;
    case 14: key = std::string(r.of({"xy.x", "xy.y", "a.pat", "b.pat", "nothing.here", "lfo", "a.f1.", ".a.f1", "a..f1"})); break;
    default: key = random_text(r, 5); break;
  }
  // A tenth of the keys lose, gain or change a single byte, which gives near misses of valid keys.
  if (r.chance(10) && !key.empty()) {
    const auto at = static_cast<std::size_t>(r.below(static_cast<int>(key.size())));
    switch (r.below(3)) {
      case 0: key.erase(at, 1); break;
      case 1: key.insert(at, r.chance(50) ? "." : "\xc3\xa9"); break;
      default: key[at] = r.chance(50) ? '0' : 'x'; break;
    }
  }
  return key;
}

TEST(SoundFileProbe, KeyParsersAndNamesAgreeWithTheModel) {
  const HelvixParamTable& table = helvix_param_table();
  Probe p{seed_of(0x3110)};
  Rand r(p.seed);
  for (int round = 0; round < rounds() && p.failures == 0; ++round) {
    p.round = round;
    for (std::size_t step = 0; step < 1200 && p.failures == 0; ++step) {
      p.step = step;
      const std::string key = random_key(r);
      const std::string q = "\"" + key + "\"";
      // Includes the largest 32-bit number as a limit, where a number that wraps or overflows
      // would slip through.
      const std::uint32_t max = r.of({1u, 2u, 3u, 4u, 8u, 32u, 64u, 4294967295u});
      if (parse_key_index(key, max) != m_index(key, max)) p.fail("parse_key_index of " + q + " up to " + std::to_string(max));
      if (parse_drawn_key(key) != m_drawn_kind(key)) p.fail("parse_drawn_key of " + q);
      const auto got = resolve_control(key);
      const auto want = m_resolve(key);
      // Both sides must agree on whether the key resolves before the fields are compared, as the
      // fields exist just in that case.
      if (got.has_value() != want.has_value() ||
          (got && (got->curve != want->curve || got->number != want->number || got->point != want->point || got->letter != want->letter)))
        p.fail("resolve_control of " + q);
      const SourceTarget t = parse_source_target(key), mt = m_target(key);
      if (t.kind != mt.kind || (mt.kind != 255 && (t.layer != mt.layer || t.index != mt.index))) p.fail("parse_source_target of " + q);
      bool source = false;
      for (const auto& s : m_sources()) source = source || s.first == key;
      if (is_mod_source(key) != source) p.fail("is_mod_source of " + q);
      if (is_named_control(key) != m_named(key)) p.fail("is_named_control of " + q);
      p.text(mod_source_name(key), m_source_name(key), "mod_source_name of " + q);
      p.text(source_display_name(key), m_curve_name(key), "source_display_name of " + q);
      const bool layered = r.chance(50);
      p.text(control_display_name(key, layered), m_control_name(key, layered), "control_display_name of " + q);
      // Sections: a dotted prefix of a row key, or the key itself.
      std::string prefix = key;
      // Takes the first part of a row's key and adds up to the remaining ones, so the prefix
      // ranges from one part to the whole key. Such prefixes have matching rows, unlike most
      // random keys.
      if (r.chance(70)) {
        const std::string row_key = table.row(static_cast<std::size_t>(r.below(static_cast<int>(table.count())))).key;
        const std::vector<std::string> parts = m_split(row_key);
        prefix = parts[0];
        for (std::size_t i = 1, n = static_cast<std::size_t>(r.below(static_cast<int>(parts.size()))); i <= n; ++i) prefix += "." + parts[i];
      }
      if (r.chance(3)) prefix = r.chance(50) ? "a" : "b";
      p.text(section_display_name(prefix), m_section_name(prefix), "section_display_name of \"" + prefix + "\"");
      // Route amounts in the destination's units.
      const double amount = r.chance(10) ? r.of({0.5, -0.5, 0.0001, 0.125, 0.995, 0.005, -0.0, 1.0, -1.0}) : r.uni(-1.0, 1.0);
      p.text(sound_unit_text(key, amount), m_unit_text(key, amount), "sound_unit_text of " + q + " " + m_short(amount));
      const int decimals = r.below(4);
      // Eighths are exact in binary, so a value such as 0.125 is a true tie at two decimals and
      // shows which way the product rounds.
      const double v = r.chance(30) ? std::round(r.uni(-2000, 2000)) / 8 : r.chance(5) ? Lim::quiet_NaN() : r.uni(-100, 100);
      p.text(amount_text(v, decimals, " u"), m_amount(v, decimals, " u"), "amount_text of " + m_short(v));
    }
  }
}

// ---- Probe 3: opening Sound files ---------------------------------------------------------------

// What the model expects of a document: the refusal, or the name, schema note and members taken.
struct Opened {
  std::string refusal = {};  // empty when it opens
  std::string name = {};
  std::uint32_t newer = 0;  // the file's schema when above the current one
};
Opened m_open(const json& doc, std::uint64_t size) {
  const auto no = [](std::string m) { return Opened{"Not opened: " + m}; };
  // The size comes first, before anything in the document is looked at. After it follow format,
  // product, schema and kind, and the first that fails gives the sentence, so a file with several
  // defects is described by the earliest.
  if (size > 1048576) return no("this file is " + m_kib(size) + " and the limit is 1024.0 KB");
  if (!doc.is_object()) return no("this is not a Qorvel file");
  const json* format = m_member(doc, "format");
  if (format == nullptr || !format->is_string() || *format != "qorvel.state") return no("this is not a Qorvel state or Sound file");
  const json* product = m_member(doc, "product");
  if (product == nullptr || !product->is_string()) return no("this file names no product");
  if (*product != "qorvel-helvix") return no("this file belongs to another product (" + product->get<std::string>() + ")");
  const json* schema = m_member(doc, "schema");
  if (schema == nullptr || !m_whole(*schema) || *m_whole(*schema) < 1) return no("this file has no schema number");
  const json* kind_member = m_member(doc, "kind");
  // A kind that is missing or not text is treated as an empty one and quoted so in the refusal.
  const std::string kind = kind_member != nullptr && kind_member->is_string() ? kind_member->get<std::string>() : "";
  if (kind == "preset") {
    // The smaller limit applies once the kind is known to be preset. A state of 300 KB is
    // therefore refused for its kind and not for its size.
    if (size > 262144) return no("this Sound is " + m_kib(size) + " and a Sound file is at most 256.0 KB");
  } else if (kind == "state") {
    return no("this file is a saved instance, not a Sound");
  } else {
    return no("this file is a \"" + kind + "\", not a Sound");
  }
  Opened o;
  // preset is looked at when name is missing altogether. If name is there but holds a number, the
  // name stays empty and preset is not used instead.
  const json* name = doc.contains("name") ? m_member(doc, "name") : m_member(doc, "preset");
  if (name != nullptr && name->is_string()) o.name = m_cut(name->get<std::string>(), 64);
  // Larger schema numbers are held at the highest 32-bit value, so the note about a newer file
  // shows that value and not a wrapped one. The model takes 1 as the current schema.
  const std::int64_t s = std::min<std::int64_t>(*m_whole(*schema), 4294967295);
  if (s > 1) o.newer = static_cast<std::uint32_t>(s);
  return o;
}

// Header defects, one at a time.
void bend_header(Rand& r, json& doc) {
  // Cases 10 to 23 change nothing, so more than half of the calls leave the header as it is at
  // this point.
  switch (r.below(24)) {
    case 0: doc.erase("format"); break;
    case 1: doc["format"] = r.of({json("qorvel.State"), json(5u), json("qorvel.state "), json(nullptr)}); break;
    case 2: doc.erase("product"); break;
    case 3: doc["product"] = r.of({json(5u), json(nullptr), json("qorvel-helvix "), json("qorvel-other"), json("")}); break;
    case 4: doc.erase("schema"); break;
    case 5:
    case 6:
      // Goes around the rules for whole numbers: 1.0 and 2.0 are good, 1.5 and 2^63 are not, and
      // 2^32 is good but has to be held at the 32-bit maximum.
      doc["schema"] = r.of({json(0u), json(-1), json(1.5), json("1"), json(1.0), json(7u), json(4294967296u),
                            json(std::uint64_t{1} << 63), json((std::uint64_t{1} << 63) - 1), json(9e15),
                            json(8999999999999998.0), json(true), json(2.0), json(-0.0)});
      break;
    case 7: doc.erase("kind"); break;
    case 8: doc["kind"] = r.of({json("state"), json("bank"), json(5u), json(""), json("Preset")}); break;
    case 9: doc = r.of({json::array(), json("x"), json(5u), json(nullptr), json::array({header()})}); break;
    default: break;
  }
  // The case before may have replaced the whole document by a list or a scalar, on which setting a
  // member would throw.
  if (!doc.is_object()) return;
  if (r.chance(30)) doc["kind"] = r.of({json("state"), json("bank"), json(5u), json("")});
  switch (r.below(6)) {
    case 0: doc["name"] = random_text(r, 8); break;
    case 1: doc["name"] = 5u; doc["preset"] = "P"; break;
    case 2: doc["preset"] = random_text(r, 8); break;
    // Sixty to 69 letters and two characters of two bytes place the cut at 64 before, between or
    // after the wide ones.
    case 3: doc["name"] = std::string(static_cast<std::size_t>(60 + r.below(10)), 'n') + "\xc3\xa9\xc3\xa9"; break;
    default: break;
  }
}

TEST(SoundFileProbe, OpeningGivesTheModelsReadingOrRefusal) {
  const HelvixParamTable& table = helvix_param_table();
  Probe p{seed_of(0x3102)};
  Rand r(p.seed);
  for (int round = 0; round < rounds() && p.failures == 0; ++round) {
    p.round = round;
    for (std::size_t step = 0; step < 200 && p.failures == 0; ++step) {
      p.step = step;
      json doc = header();
      if (r.chance(50)) bend_header(r, doc);
      // Members whose taking the checks decide.
      if (doc.is_object()) {
        if (r.chance(50)) doc["seed"] = r.chance(50) ? json(static_cast<std::uint64_t>(r.below(2000000))) : interesting(r);
        if (r.chance(60))
          for (int n = r.below(4); n > 0; --n) {
            const std::string name = r.of(kCurveNames);
            // A name that owns no curve has kind 255, which is brought down to 8 so that it still
            // gets a list of points. The value may then be fine while the name must be refused.
            json c = curve_value(r, std::min(m_drawn_kind(name), 8));
            maybe_mutate(r, c);
            doc["curves"][name] = c;
          }
        if (r.chance(40))
          for (const char* owner : {"a.pat", "b.pat", "c.pat"})
            if (r.chance(50)) {
              // Values may be valid under c.pat too, and the reader has to drop them because of
              // the owner.
              json pat = pattern_value(r);
              maybe_mutate(r, pat);
              doc["steps"][owner] = pat;
            }
        if (r.chance(30)) { json t = tuning_value(r); maybe_mutate(r, t); doc["tuning"] = t; }
        if (r.chance(30)) { json s = scale_value(r); maybe_mutate(r, s); doc["scale"] = s; }
        if (r.chance(30))
          for (int n = r.below(4); n > 0; --n)
            doc["macros"][r.of({"mac.m1", "mac.m8", "mac.m9", "xy.y", "lfo.1"})] = macro_value(r);
        if (r.chance(30)) { json m = meta_value(r); maybe_mutate(r, m); doc["meta"] = m; }
      }
      // Sometimes as text (JSON faults, the file limit), else as a document with a size.
      std::uint64_t size = static_cast<std::uint64_t>(r.below(200000));
      // The size is handed over as a number beside the document, so both limits can be tried to
      // the byte without building large documents: this gives 262141 to 262146, around 262144.
      if (r.chance(25)) size = static_cast<std::uint64_t>(262144 - 3 + r.below(6));
      if (r.chance(10)) size = static_cast<std::uint64_t>(1048576 - 3 + r.below(6)) + (r.chance(30) ? static_cast<std::uint64_t>(r.below(200000)) : 0u);
      const Opened want = m_open(doc, size);
      const auto result = read_sound_file(doc, size, table, kCurrentSchema, {});
      if (const auto* message = std::get_if<std::string>(&result)) {
        // If the model expected the file to open, the word opened is compared with the refusal,
        // which makes the mismatch readable.
        p.text(*message, want.refusal.empty() ? "opened" : want.refusal, "refusal of " + doc.dump().substr(0, 300));
        continue;
      }
      if (!want.refusal.empty()) {
        p.fail("opened, but the model refuses with: " + want.refusal);
        continue;
      }
      const ReadSound& read = std::get<ReadSound>(result);
      p.text(read.state.name, want.name, "name");
      const bool noted = !read.notes.empty() && read.notes[0].kind == LoadNoteKind::NewerSchema;
      if (noted != (want.newer != 0) || (noted && read.notes[0].schema != want.newer)) p.fail("newer-schema note of " + doc["schema"].dump());
      // The members the checks decide, field by field.
      std::uint32_t seed = kInitSeed;
      if (const json* s = m_member(doc, "seed"); s != nullptr && m_whole(*s))
        seed = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*m_whole(*s), 0, 999999));
      if (read.state.seed != seed) p.fail("seed of " + doc["seed"].dump());
      // Curves and steps are compared by the names that were taken, as an entry is kept or dropped
      // as a whole.
      std::set<std::string> curves, want_curves, steps, want_steps;
      for (const auto& [k, v] : read.state.curves) curves.insert(k);
      if (const json* c = m_member(doc, "curves"))
        for (const std::string& k : m_keys(*c))
          if (!m_curve_entry(m_drawn_kind(k), c->at(k))) want_curves.insert(k);
      if (curves != want_curves) p.fail("curves taken from " + doc["curves"].dump().substr(0, 400));
      for (const auto& [k, v] : read.state.steps) steps.insert(k);
      if (const json* s = m_member(doc, "steps"))
        for (const std::string& k : m_keys(*s))
          if ((k == "a.pat" || k == "b.pat") && !m_pattern(s->at(k))) want_steps.insert(k);
      if (steps != want_steps) p.fail("steps taken from " + doc["steps"].dump().substr(0, 400));
      const json* tuning = m_member(doc, "tuning");
      // A null tuning counts as having none, like a missing one, and the scale below follows the
      // same rule.
      if (read.state.tuning.has_value() != (tuning != nullptr && !tuning->is_null() && !m_tuning(*tuning))) p.fail("tuning taken");
      std::array<bool, 12> flags{};
      const json* scale = m_member(doc, "scale");
      const bool scale_ok = scale != nullptr && !scale->is_null() && !m_scale(*scale, &flags);
      if (read.state.scale.has_value() != scale_ok || (scale_ok && *read.state.scale != flags)) p.fail("scale taken from " + scale->dump());
      std::map<std::string, std::string> macros;
      if (const json* m = m_member(doc, "macros"))
        for (const std::string& k : m_keys(*m))
          if (m_named(k) && !m_macro(m->at(k))) macros[k] = m->at(k).get<std::string>();
      if (read.state.macros != macros) p.fail("macros taken from " + doc["macros"].dump());
      if (const json* m = m_member(doc, "meta")) {
        json model = *m;
        std::vector<std::string> notes;
        m_meta_parts(model, notes);
        if (!m_same(read.state.meta, model)) p.fail("meta read from " + m->dump().substr(0, 300));
      }
      // Written, read and written again: the same text, whatever the reader set aside.
      if (step % 4 != 0) continue;
      const std::string text = sound_to_text(state_to_sound(read.state, table), table);
      const auto again = read_sound_text(text, table);
      if (const auto* message = std::get_if<std::string>(&again)) p.fail("a written Sound does not open: " + *message);
      else p.text(sound_to_text(state_to_sound(std::get<ReadSound>(again).state, table), table), text, "Sound written again");
    }
    // JSON faults: where the reader stopped, by line and column.
    for (std::size_t step = 0; step < 40 && p.failures == 0; ++step) {
      // Adding 1000 here and 2000 in the next loop keeps step numbers distinct in a report, so
      // they show which loop failed.
      p.step = 1000 + step;
      json doc = header();
      doc["name"] = r.chance(50) ? "plain" : "tab\there";
      if (r.chance(60)) doc["curves"]["lfo.1"] = curve_value(r, 0);
      if (r.chance(40)) doc["params"] = json{{"a.f1.cut", r.uni(20, 20000)}, {"vox.mode", 1u}};
      // The model writer is used because it records where values and texts begin. Pretty form
      // spreads the document over lines, which the line count needs; the writer escapes a tab
      // inside a text, so raw breaks come from the layout alone.
      ModelWriter w{table_rows(), r.chance(70)};
      w.write(doc, 0);
      std::string text = w.out;
      std::size_t at = 0;
      std::string reason;
      switch (r.below(3)) {
        case 0:
          text += std::string(static_cast<std::size_t>(r.below(3)), r.chance(50) ? ' ' : '\n');
          // The offset is taken after the blanks, since the reader should point at the first
          // character that does not belong.
          at = text.size();
          text += r.of({"x", "}", "]", "1", "\"", "{}"});
          reason = "trailing text";
          break;
        case 1:
          // Skips the first offset, which is the document itself, so the fault lies inside the
          // document.
          at = w.value_starts[1 + static_cast<std::size_t>(r.below(static_cast<int>(w.value_starts.size()) - 1))];
          text.insert(at, r.of({"@", "x", "#", "'"}));
          reason = "a bad value";
          break;
        default:
          // One past the start, so the character lands behind the opening quote and inside the
          // text.
          at = w.text_starts[static_cast<std::size_t>(r.below(static_cast<int>(w.text_starts.size())))] + 1;
          text.insert(at, r.of({"\x01", "\x1f", "\t"}));
          reason = "a control character in a text";
          break;
      }
      std::size_t line = 1, start = 0;
      // Lines and columns both count from 1, and start is the offset just after the last line
      // break. The texts used here are plain ASCII up to the fault, so bytes and characters give
      // the same column.
      for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n') { ++line; start = i + 1; }
      const std::string where = " at line " + std::to_string(line) + " column " + std::to_string(at - start + 1) + ")";
      const auto result = read_sound_text(text, table);
      const std::string got = std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "opened";
      // Just the opening words and the position are fixed. The reason in between is the reader's
      // own and is not compared.
      if (got.rfind("Not opened: this is not valid JSON (", 0) != 0 || !got.ends_with(where))
        p.fail("JSON fault (" + reason + ") in\n" + text + "\n  got:  " + got + "\n  want: ..." + where);
    }
    // Schema upgrades against random step tables, and Variation sizes.
    for (std::size_t step = 0; step < 40 && p.failures == 0; ++step) {
      p.step = 2000 + step;
      const auto current = static_cast<std::uint32_t>(1 + r.below(4));
      std::vector<UpgradeStep> steps;
      std::set<std::uint32_t> froms;
      // Leaves out steps at random, so an upgrade may meet a gap. Each step adds a member with its
      // own number, which shows afterwards which steps ran; from is captured by value because the
      // loop variable is gone by then.
      for (std::uint32_t from = 1; from <= 4; ++from)
        if (r.chance(70)) {
          froms.insert(from);
          steps.push_back({from, [from](json& d) { d["up" + std::to_string(from)] = true; }});
        }
      json doc = header();
      doc["schema"] = r.chance(80) ? json(static_cast<std::uint64_t>(1 + r.below(5))) : interesting(r);
      json model = doc;
      std::string want_message;
      std::int64_t start = 1;
      // A schema that is missing its meaning, such as 0 or a text, is taken as 1 here, although
      // opening a file would refuse it. Large ones are held at the 32-bit maximum.
      if (const auto n = m_whole(model["schema"]); n && *n >= 1) start = std::min<std::int64_t>(*n, 4294967295);
      // Each step moves the schema up by one and rewrites the member as an unsigned number. If the
      // start is already at or above the current schema, nothing runs and the document keeps its
      // original value and form.
      for (std::int64_t n = start; n < current; ++n) {
        if (!froms.count(static_cast<std::uint32_t>(n))) {
          want_message = "no migration from schema " + std::to_string(n) + " to " + std::to_string(n + 1);
          break;
        }
        model["up" + std::to_string(n)] = true;
        model["schema"] = static_cast<std::uint64_t>(n + 1);
      }
      json upgraded = doc;
      const auto got = upgrade_schema(upgraded, current, steps);
      if (const auto* message = std::get_if<std::string>(&got)) {
        p.text(*message, want_message.empty() ? "upgraded" : want_message, "upgrade_schema of " + doc["schema"].dump());
      } else if (!want_message.empty()) {
        p.fail("upgrade_schema upgraded, want: " + want_message);
      } else {
        // The result is the schema the document had at the start and not the one it reached.
        if (std::get<std::uint32_t>(got) != start) p.fail("upgrade_schema start of " + doc["schema"].dump());
        if (!m_same(upgraded, model)) p.fail("upgraded document " + upgraded.dump() + ", want " + model.dump());
      }
      const auto read = read_sound_file(doc, 100, table, current, steps);
      const Opened opened = m_open(doc, 100);
      std::string want = opened.refusal;
      // A defect in the header is reported first, as upgrading comes after the header has been
      // accepted.
      if (want.empty() && !want_message.empty()) want = "Not opened: this file cannot be brought up to date (" + want_message + ")";
      if (const auto* message = std::get_if<std::string>(&read)) {
        p.text(*message, want.empty() ? "opened" : want, "read_sound_file at schema " + std::to_string(current));
      } else if (!want.empty()) {
        p.fail("opened at schema " + std::to_string(current) + ", want: " + want);
      } else {
        const LoadNotes& notes = std::get<ReadSound>(read).notes;
        // Newer is judged against the random current schema of this step, and the note must carry
        // the file's number.
        const bool newer = start > current;
        if (newer != (!notes.empty() && notes[0].kind == LoadNoteKind::NewerSchema) || (newer && notes[0].schema != start))
          p.fail("newer-schema note at schema " + std::to_string(current) + " of " + doc["schema"].dump());
      }
      json variation = {{"n", static_cast<std::uint64_t>(1 + r.below(8))}, {"name", r.chance(30) ? "\"\x01" : ""}};
      if (r.chance(50)) variation["params"] = json{{"a.f1.cut", r.uni(20, 20000)}};
      // Padded to the limit, one byte over it, or a little under.
      const std::size_t pad = 8192 - vesk::write_compact(variation).size() + static_cast<std::size_t>(r.below(2)) -
                              static_cast<std::size_t>(r.chance(30) ? r.below(50) : 0);
      variation["name"] = variation["name"].get<std::string>() + std::string(pad, 'v');
      ModelWriter compact{table_rows()};
      // Context 1 differs from a variation's own context in key order, which does not change the
      // number of bytes.
      compact.write(variation, 1);
      const std::size_t bytes = compact.out.size();
      const auto size_message = check_variation_size(variation);
      p.text(size_message ? *size_message : "fits", bytes <= 8192 ? "fits" : "this Variation is " + m_kib(bytes) + " and a Variation is at most 8.0 KB",
             "check_variation_size of " + std::to_string(bytes) + " bytes");
    }
    // Texts over the file limit are refused before reading.
    const std::size_t over = 1048577 + static_cast<std::size_t>(r.below(3000));
    std::string big = vesk::write_compact(header());
    // The text is a valid header followed by blanks, so without the limit it would parse. The
    // refusal can come from its size alone.
    big.append(over - big.size(), ' ');
    const auto result = read_sound_text(big, table);
    p.text(std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "opened",
           "Not opened: this file is " + m_kib(over) + " and the limit is 1024.0 KB", "text over the limit");
  }
}

// ---- Model: state differences, snapshot patches and change rows ---------------------------------

int m_slot_of(const json& route) {
  const json* s = m_member(route, "slot");
  // Zero stands for no usable slot, which works because slots run from 1 to 64. A float such as
  // 3.0 is accepted as slot 3.
  return s != nullptr && m_whole_in(*s, 1, 64) ? static_cast<int>(*m_whole(*s)) : 0;
}
std::map<int, json> m_routes_by_slot(const json* v) {
  std::map<int, json> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json& e : *v) {
    const int slot = m_slot_of(e);
    // An entry holding nothing but its slot describes an empty slot, the form patches use for
    // clearing one, so it is no route. For two routes in one slot the later one replaces the
    // earlier.
    if (slot == 0 || (e.is_object() && e.size() == 1)) continue;
    out[slot] = e;
  }
  return out;
}
std::map<std::string, std::string> m_assign_entries(const json* v) {
  std::map<std::string, std::string> out;
  if (v == nullptr || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it)
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  return out;
}
const json* m_ext(const SoundRecord& rec, const char* key) {
  const auto it = rec.ext.find(key);
  return it == rec.ext.end() ? nullptr : &it->second;
}
// The covered rows: the published control list (or the table), without the instance-only rows.
std::vector<const HelvixParamRow*> m_covered() {
  // The pointers outlive this call, so snapshot_rows() must hand out rows that stay in place.
  std::vector<const HelvixParamRow*> rows;
  for (const HelvixParamRow& row : snapshot_rows())
    if ((row.flags & 128) == 0) rows.push_back(&row);
  return rows;
}
double m_control_default(const std::map<std::string, double>& params, const HelvixParamRow& row) {
  const auto it = params.find(row.key);
  // A value in the snapshot is taken as it is, even if it is not finite; the row's default serves
  // just when the key is missing.
  return it != params.end() ? it->second : row.default_value;
}
// JSON has no text for NaN or infinity, so rows hold null in their place.
json m_float_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json m_state_delta(const SoundRecord& rec, const SoundSnapshot& snap) {
  json row = json::object();
  json params = json::array();
  for (const HelvixParamRow* r : m_covered()) {
    const auto cur = rec.params.find(r->key);
    const bool present = cur != rec.params.end(), finite = present && std::isfinite(cur->second);
    // The record's value is brought into the row's range before comparing, and a missing or
    // non-finite one counts as the default. A value out of range is thus no difference if its
    // clamped form equals the snapshot's.
    const double here = param_row_clamp(*r, finite ? cur->second : r->default_value);
    const double there = m_control_default(snap.params, *r);
    // A non-finite value in the record is reported even if the default it falls back to matches,
    // because the record itself needs mending. A NaN in the snapshot differs from everything, so
    // it is listed too, with null as its new value.
    if ((present && !finite) || here != there)
      params.push_back(json{{"key", r->key}, {"old", finite ? json(cur->second) : json(nullptr)}, {"new", m_float_or_null(there)}});
  }
  if (!params.empty()) row["params"] = params;
  const std::map<int, json> mine = m_routes_by_slot(m_ext(rec, "routes"));
  json removed = json::array(), added = json::array();
  for (int slot = 1; slot <= 64; ++slot) {
    const auto a = mine.find(slot);
    const auto b = snap.routes.find(static_cast<std::uint8_t>(slot));
    const bool ha = a != mine.end(), hb = b != snap.routes.end();
    // Routes are compared by value, so 2 and 2.0 are the same. A slot that changed gets an entry
    // in both lists, one with the old route and one with the new.
    if (ha && hb && m_value_equal(a->second, b->second)) continue;
    if (ha) removed.push_back(a->second);
    if (hb) added.push_back(b->second);
  }
  if (!removed.empty() || !added.empty())
    row["routes"] = json{{"removed", removed}, {"added", added}, {"absent", m_ext(rec, "routes") == nullptr}};
  const auto assign = m_assign_entries(m_ext(rec, "assign"));
  std::set<std::string> owners;
  // Collects the owners of both sides in a sorted set, so each is visited once and the entries
  // come out in byte order.
  for (const auto& [k, v] : assign) owners.insert(k);
  for (const auto& [k, v] : snap.assign) owners.insert(k);
  json entries = json::array();
  for (const std::string& o : owners) {
    const auto a = assign.find(o);
    const auto b = snap.assign.find(o);
    if (a != assign.end() && b != snap.assign.end() && a->second == b->second) continue;
    entries.push_back(json{{"owner", o}, {"old", a != assign.end() ? json(a->second) : json(nullptr)},
                           {"new", b != snap.assign.end() ? json(b->second) : json(nullptr)}});
  }
  if (!entries.empty()) {
    row["assign"] = entries;
    row["assign_absent"] = m_ext(rec, "assign") == nullptr;
  }
  return row;
}

// Plays a row. Two choices of this system are modelled as made: a row plays all or nothing (a
// malformed entry leaves the record as it was), and a route list emptied by playing forward removes
// the member instead of leaving an empty list.
std::optional<std::string> m_play(SoundRecord& rec, const json& row, bool forward) {
  // The work is done on a copy that replaces the record in the last step, so any early return
  // leaves the record as it was.
  SoundRecord w = rec;
  const char* side = forward ? "new" : "old";
  // A missing side and a null one both give no pointer, and the callers take that as removing the
  // entry.
  const auto side_value = [&](const json& e) -> const json* {
    const json* v = m_member(e, side);
    return v != nullptr && !v->is_null() ? v : nullptr;
  };
  if (const json* params = m_member(row, "params"); params != nullptr && params->is_array()) {
    for (const json& e : *params) {
      const json* key = m_member(e, "key");
      if (key == nullptr || !key->is_string()) return "a params entry lacks its key";
      const json* v = side_value(e);
      if (v == nullptr) {
        w.params.erase(key->get<std::string>());
        continue;
      }
      if (!v->is_number() || !std::isfinite(v->get<double>())) return "a params entry is not a number";
      w.params[key->get<std::string>()] = v->get<double>();
    }
  }
  if (const json* routes = m_member(row, "routes")) {
    // Playing backward swaps the two lists, so what the row added is taken out and what it removed
    // is put back.
    const json* out = m_member(*routes, forward ? "removed" : "added");
    const json* in = m_member(*routes, forward ? "added" : "removed");
    std::vector<json> list;
    if (const json* cur = m_ext(w, "routes"); cur != nullptr && cur->is_array()) list.assign(cur->begin(), cur->end());
    // Entries without a usable slot count as 0, so they go to the front and keep their order among
    // themselves. They also survive the removal below, because slot 0 is not collected.
    std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) { return m_slot_of(a) < m_slot_of(b); });
    std::set<int> gone;
    if (out != nullptr && out->is_array())
      for (const json& g : *out)
        if (m_slot_of(g) != 0) gone.insert(m_slot_of(g));
    std::erase_if(list, [&](const json& e) { return gone.count(m_slot_of(e)) != 0; });
    if (in != nullptr && in->is_array()) list.insert(list.end(), in->begin(), in->end());
    std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) { return m_slot_of(a) < m_slot_of(b); });
    const json* absent = m_member(*routes, "absent");
    const bool was_absent = absent != nullptr && absent->is_boolean() && absent->get<bool>();
    // Going backward, an empty list is dropped if the member was absent before; otherwise an empty
    // list is left, as the record may have had one.
    if (list.empty() && (forward || was_absent)) w.ext.erase("routes");
    else w.ext["routes"] = json(list);
  }
  if (const json* assign = m_member(row, "assign"); assign != nullptr && assign->is_array()) {
    json obj = json::object();
    if (const json* cur = m_ext(w, "assign"); cur != nullptr && cur->is_object()) obj = *cur;
    for (const json& e : *assign) {
      const json* owner = m_member(e, "owner");
      if (owner == nullptr || !owner->is_string()) return "an assign entry lacks its owner";
      const json* v = side_value(e);
      if (v != nullptr && v->is_string()) obj[owner->get<std::string>()] = *v;
      else obj.erase(owner->get<std::string>());
    }
    const json* absent = m_member(row, "assign_absent");
    // Removes the member just when going backward leaves it empty and the row says it was absent.
    // Going forward, an emptied assign stays as an empty object, unlike the routes.
    if (!forward && obj.empty() && absent != nullptr && absent->is_boolean() && absent->get<bool>()) w.ext.erase("assign");
    else w.ext["assign"] = obj;
  }
  if (const json* steps = m_member(row, "steps"); steps != nullptr && steps->is_array()) {
    // Creates what is missing on the way to an owner's slots and replaces parts of the wrong type.
    // The reference points into the copy, so it is fetched anew for each entry.
    const auto slots_of = [&](const std::string& owner) -> json& {
      json& all = w.ext["steps"];
      if (!all.is_object()) all = json::object();
      json& entry = all[owner];
      if (!entry.is_object()) entry = json{{"slots", json::array()}};
      if (!entry["slots"].is_array()) entry["slots"] = json::array();
      return entry["slots"];
    };
    std::vector<json> entries(steps->begin(), steps->end());
    // Several entries may touch the same lane, so undoing has to start with the last. With changes
    // 1 to 2 and then 2 to 3, the reversed order puts back 2 and then 1; the forward order would
    // end at 2.
    if (!forward) std::reverse(entries.begin(), entries.end());
    for (const json& e : entries) {
      const json* owner = m_member(e, "owner");
      if (owner == nullptr || !owner->is_string()) return "a steps entry lacks its owner";
      const json* slot = m_member(e, "slot");
      if (slot == nullptr || !m_whole_in(*slot, 1, 8)) return "a steps entry lacks its slot";
      const json* lane = m_member(e, "lane");
      if (lane == nullptr || !lane->is_string()) return "a steps entry lacks its lane";
      json& slots = slots_of(owner->get<std::string>());
      // The slot was checked to be 1 to 8, so n - 1 is a valid index once the list has been filled
      // up. Writing slot 3 into an empty list puts two empty slots before it.
      const auto n = static_cast<std::size_t>(*m_whole(*slot));
      while (slots.size() < n) slots.push_back(json::object());
      json& element = slots[n - 1];
      if (!element.is_object()) element = json::object();
      if (const json* v = side_value(e)) element[lane->get<std::string>()] = *v;
      else element.erase(lane->get<std::string>());
    }
    if (!forward) {
      // Filling up may have added slots that were not there before, so undoing cuts the list back
      // to its former length. If no whole number is given, the owner had no entry, and it is
      // removed.
      if (const json* meta = m_member(row, "steps_meta"); meta != nullptr && meta->is_array()) {
        for (const json& e : *meta) {
          const json* owner = m_member(e, "owner");
          if (owner == nullptr || !owner->is_string()) continue;
          const json* before = m_member(e, "slots_before");
          if (before != nullptr && m_whole(*before)) {
            json& slots = slots_of(owner->get<std::string>());
            const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(*m_whole(*before), 0));
            if (slots.size() > keep) slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(keep), slots.end());
          } else if (auto it = w.ext.find("steps"); it != w.ext.end() && it->second.is_object()) {
            it->second.erase(owner->get<std::string>());
          }
        }
      }
      const json* absent = m_member(row, "steps_absent");
      // Comes after the owners were removed, because the steps member can go just when nothing is
      // left in it.
      if (absent != nullptr && absent->is_boolean() && absent->get<bool>())
        if (auto it = w.ext.find("steps"); it != w.ext.end() && it->second.is_object() && it->second.empty()) w.ext.erase(it);
    }
  }
  rec = std::move(w);
  return std::nullopt;
}

// These keys are left out of patches in both directions: m_patch does not list them, and m_apply
// ignores them.
bool m_xy(const std::string& k) { return k == "xy.x" || k == "xy.y" || k == "xy.mode"; }
// Describes how to get from a to b and holds just the new values, so unlike a state row it cannot
// be played backward. Parts without a change are left out, and equal snapshots give an empty
// object.
json m_patch(const SoundSnapshot& a, const SoundSnapshot& b) {
  json patch = json::object(), params = json::object(), routes = json::array(), assign = json::object();
  for (const HelvixParamRow* r : m_covered()) {
    if (m_xy(r->key)) continue;
    const double va = m_control_default(a.params, *r), vb = m_control_default(b.params, *r);
    if (va == vb) continue;
    if (!std::isfinite(vb)) params[r->key] = nullptr;
    else if (r->flags & (64 | 32)) {
      // Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Switches and choices
      // are written as integers, and a result of -0 goes to the unsigned branch and is written as
      // 0.
      const double n = vb < 0 ? -std::floor(-vb + 0.5) : std::floor(vb + 0.5);
      params[r->key] = n < 0 ? json(static_cast<std::int64_t>(n)) : json(static_cast<std::uint64_t>(n));
    } else {
      params[r->key] = vb;
    }
  }
  for (std::uint8_t slot = 1; slot <= 64; ++slot) {
    const auto ra = a.routes.find(slot), rb = b.routes.find(slot);
    // A slot that b no longer uses is written as an object with nothing but its number, which
    // tells the receiver to clear it.
    if (rb != b.routes.end() && (ra == a.routes.end() || !m_value_equal(ra->second, rb->second))) routes.push_back(rb->second);
    else if (ra != a.routes.end() && rb == b.routes.end()) routes.push_back(json{{"slot", static_cast<std::uint64_t>(slot)}});
  }
  std::set<std::string> owners;
  for (const auto& [k, v] : a.assign) owners.insert(k);
  for (const auto& [k, v] : b.assign) owners.insert(k);
  for (const std::string& o : owners) {
    const auto oa = a.assign.find(o), ob = b.assign.find(o);
    if (oa != a.assign.end() && ob != b.assign.end() && oa->second == ob->second) continue;
    assign[o] = ob != b.assign.end() ? json(ob->second) : json(nullptr);
  }
  if (!params.empty()) patch["params"] = params;
  if (!routes.empty()) patch["routes"] = routes;
  if (!assign.empty()) patch["assign"] = assign;
  return patch;
}
SoundSnapshot m_apply(const SoundSnapshot& s, const json& patch) {
  SoundSnapshot out = s;
  if (const json* params = m_member(patch, "params"); params != nullptr && params->is_object()) {
    for (auto it = params->begin(); it != params->end(); ++it) {
      const HelvixParamRow* row = nullptr;
      for (const HelvixParamRow* r : m_covered())
        if (r->key == it.key() && row == nullptr) row = r;
      // Unknown keys and values that are not finite numbers are skipped, not refused, so a partly
      // damaged patch still applies the rest. A null param therefore leaves the snapshot's value
      // in place.
      if (row == nullptr || m_xy(it.key()) || !it->is_number() || !std::isfinite(it->get<double>())) continue;
      out.params[it.key()] = param_row_clamp(*row, it->get<double>());
    }
  }
  if (const json* routes = m_member(patch, "routes"); routes != nullptr && routes->is_array()) {
    for (const json& e : *routes) {
      const int slot = m_slot_of(e);
      if (slot == 0) continue;
      // The counterpart of the patch's short form: one member means the slot is cleared, and more
      // means the route is stored as given.
      if (e.size() == 1) out.routes.erase(static_cast<std::uint8_t>(slot));
      else out.routes[static_cast<std::uint8_t>(slot)] = e;
    }
  }
  if (const json* assign = m_member(patch, "assign"); assign != nullptr && assign->is_object())
    for (auto it = assign->begin(); it != assign->end(); ++it) {
      if (it->is_string()) out.assign[it.key()] = it->get<std::string>();
      else out.assign.erase(it.key());
    }
  return out;
}
json m_change_row(const SoundRecord& before, const SoundRecord& after, bool keep_other) {
  json row = json::object(), params = json::array(), ext = json::array();
  std::set<std::string> keys;
  for (const auto& [k, v] : before.params) keys.insert(k);
  for (const auto& [k, v] : after.params) keys.insert(k);
  for (const std::string& k : keys) {
    const auto b = before.params.find(k), a = after.params.find(k);
    const bool hb = b != before.params.end(), ha = a != after.params.end();
    // Compares the bits, so a change from 0.0 to -0.0 is recorded, and a NaN that stayed the same
    // is not.
    if (hb && ha && std::bit_cast<std::uint64_t>(b->second) == std::bit_cast<std::uint64_t>(a->second)) continue;
    params.push_back(json{{"key", k}, {"old", hb ? m_float_or_null(b->second) : json(nullptr)}, {"new", ha ? m_float_or_null(a->second) : json(nullptr)}});
  }
  if (!params.empty()) row["params"] = params;
  if (before.name != after.name) row["name"] = json{{"old", before.name}, {"new", after.name}};
  const auto routes = [](const SoundRecord& rec) {
    const json* r = m_ext(rec, "routes");
    return r != nullptr && r->is_array() ? *r : json::array();
  };
  // Looks for the first route with the same slot on the other side and compares in the strict
  // form, so 2 against 2.0 is a change here. When a slot occurs twice, the second route is also
  // held against that first one.
  const auto unmatched = [](const json& from, const json& to) {
    json out = json::array();
    for (const json& route : from) {
      const json* first = nullptr;
      for (const json& o : to)
        if (first == nullptr && m_slot_of(o) == m_slot_of(route)) first = &o;
      if (first == nullptr || !m_same(route, *first)) out.push_back(route);
    }
    return out;
  };
  const json removed = unmatched(routes(before), routes(after)), added = unmatched(routes(after), routes(before));
  if (!removed.empty() || !added.empty()) row["routes"] = json{{"removed", removed}, {"added", added}};
  std::set<std::string> members;
  for (const auto& [k, v] : before.ext) members.insert(k);
  for (const auto& [k, v] : after.ext) members.insert(k);
  for (const std::string& k : members) {
    // Routes have their own part of the row. The member other is passed over when the caller wants
    // it kept and the new record lacks it, so its absence is not recorded as a removal.
    if (k == "routes" || (k == "other" && keep_other && !after.ext.count("other"))) continue;
    const json* b = m_ext(before, k.c_str());
    const json* a = m_ext(after, k.c_str());
    if (b != nullptr && a != nullptr && m_same(*b, *a)) continue;
    // For these six members the change is recorded one level deeper, with a path of two names. An
    // edit to one curve then does not carry the others along. If one side is missing or is no
    // object, the whole member is recorded instead.
    const bool inside = k == "alg" || k == "meta" || k == "steps" || k == "curves" || k == "assign" || k == "macros";
    if (b != nullptr && a != nullptr && b->is_object() && a->is_object() && inside) {
      std::set<std::string> inner;
      for (auto it = b->begin(); it != b->end(); ++it) inner.insert(it.key());
      for (auto it = a->begin(); it != a->end(); ++it) inner.insert(it.key());
      for (const std::string& ik : inner) {
        const json* ob = m_member(*b, ik.c_str());
        const json* oa = m_member(*a, ik.c_str());
        if (ob != nullptr && oa != nullptr && m_same(*ob, *oa)) continue;
        ext.push_back(json{{"p", json::array({k, ik})}, {"old", ob ? *ob : json(nullptr)}, {"new", oa ? *oa : json(nullptr)}});
      }
      continue;
    }
    ext.push_back(json{{"p", json::array({k})}, {"old", b ? *b : json(nullptr)}, {"new", a ? *a : json(nullptr)}});
  }
  if (!ext.empty()) row["ext"] = ext;
  return row;
}

// ---- Random records, snapshots and rows ---------------------------------------------------------

json random_route(Rand& r, int slot) {
  json route = json{{"src", r.of({"lfo.1", "env.2", "mac.m1"})}, {"dst", r.of({"a.f1.cut", "b.f1.res"})}};
  // A fifth of the routes have other slot forms: a float or a text of the same number, or values
  // outside the range. Of these just the whole float still names a slot.
  route["slot"] = r.chance(80) ? json(static_cast<std::uint64_t>(slot)) : r.of({json(static_cast<double>(slot)), json(std::to_string(slot)), json(0u), json(65u), json(7.5)});
  if (r.chance(30)) route["pol"] = r.chance(50) ? "bi" : "uni";
  // The integer 2 and the float 2.0 are equal by value and differ in written form, which tells the
  // two kinds of comparison apart.
  if (r.chance(20)) route["viaAmt"] = r.chance(50) ? json(2u) : json(2.0);
  if (r.chance(5)) route = json{{"slot", static_cast<std::uint64_t>(slot)}};
  return route;
}
double random_param(Rand& r, const HelvixParamRow& row) {
  switch (r.below(6)) {
    case 0: return row.default_value;
    case 1: return r.chance(50) ? Lim::quiet_NaN() : Lim::infinity();
    // Whole numbers from a little outside the range exercise the clamping and land on legal values
    // of switches and choices.
    case 2: return std::round(r.uni(row.min - 2, row.max + 2));
    default: return r.uni(row.min, row.max);
  }
}
SoundRecord random_record(Rand& r) {
  const auto rows = m_covered();
  SoundRecord rec;
  rec.name = r.chance(50) ? "A" : "B";
  for (int n = r.below(12); n > 0; --n) {
    const HelvixParamRow& row = *rows[static_cast<std::size_t>(r.below(static_cast<int>(rows.size())))];
    rec.params[row.key] = random_param(r, row);
  }
  if (r.chance(20)) rec.params["out.quality"] = 1.0;
  if (r.chance(20)) rec.params["no.such.row"] = 2.0;
  if (r.chance(70)) {
    json routes = json::array();
    // Up to four routes share eight slots, so two in the same slot occur often enough to test
    // which one counts.
    for (int n = r.below(5); n > 0; --n) routes.push_back(random_route(r, 1 + r.below(8)));
    rec.ext["routes"] = routes;
  }
  if (r.chance(60)) {
    json assign = json::object();
    // A few assignments are numbers, which the difference has to treat as missing.
    for (int n = r.below(4); n > 0; --n) assign[r.of({"a.s1", "a.s2", "b.noi", "conv1"})] = r.chance(85) ? json(r.of({"m1", "m2"})) : json(3u);
    rec.ext["assign"] = assign;
  }
  if (r.chance(40)) rec.ext["steps"] = json{{"a.pat", json{{"slots", json::array({json{{"gate", 1u}}})}}}};
  if (r.chance(30)) rec.ext["seed"] = static_cast<std::uint64_t>(r.below(5));
  if (r.chance(30)) rec.ext["meta"] = json{{"author", r.of({"x", "y"})}, {"tags", json::array({"t"})}};
  if (r.chance(20)) rec.ext["other"] = json{{"name", "o"}};
  if (r.chance(30)) rec.ext["macros"] = json{{"mac.m1", r.of({"A", "B"})}, {"xy.x", "X"}};
  if (r.chance(30)) rec.ext["alg"] = json{{"osc", static_cast<std::uint64_t>(1 + r.below(2))}};
  if (r.chance(30)) rec.ext["curves"] = json{{"lfo.1", curve_value(r, 0)}};
  return rec;
}
SoundSnapshot random_snapshot(Rand& r) {
  if (r.chance(30)) return sound_state_snapshot(random_record(r));
  // An empty snapshot and one of the defaults should behave alike for params, since missing keys
  // fall back to the rows' defaults.
  SoundSnapshot s = r.chance(50) ? default_snapshot() : SoundSnapshot{};
  const auto rows = m_covered();
  for (int n = r.below(10); n > 0; --n) {
    const HelvixParamRow& row = *rows[static_cast<std::size_t>(r.below(static_cast<int>(rows.size())))];
    s.params[row.key] = random_param(r, row);
  }
  for (int n = r.below(4); n > 0; --n) {
    const int slot = 1 + r.below(8);
    json route = random_route(r, slot);
    // The map's key and the route's own slot must agree, so the random form from random_route is
    // overwritten with the whole number.
    route["slot"] = static_cast<std::uint64_t>(slot);
    s.routes[static_cast<std::uint8_t>(slot)] = route;
  }
  for (int n = r.below(3); n > 0; --n) s.assign[r.of({"a.s1", "a.s2", "b.noi"})] = r.of({"m1", "m2"});
  for (const char* key : {"xy.x", "xy.y", "xy.mode"})
    if (r.chance(20)) s.params[key] = static_cast<double>(r.below(2));
  return s;
}
// A row made by the product, with steps members added and now and then a malformed entry.
json random_row(Rand& r, const SoundRecord& rec) {
  // The row is made from this very record, so playing it changes things that are there. The old
  // values for steps added below are random and need not match the record.
  json row = state_delta(rec, random_snapshot(r));
  if (r.chance(70)) {
    json steps = json::array();
    // Two to four entries over two owners, three slots and two lanes repeat a target fairly often,
    // which is when the order of undoing matters.
    for (int n = 2 + r.below(3); n > 0; --n)
      steps.push_back(json{{"owner", r.of({"a.pat", "b.pat"})}, {"slot", static_cast<std::uint64_t>(1 + r.below(3))},
                           {"lane", r.of({"gate", "vel"})}, {"old", r.chance(30) ? json(nullptr) : json(static_cast<std::uint64_t>(r.below(4)))},
                           {"new", r.chance(10) ? json(nullptr) : json(static_cast<std::uint64_t>(r.below(4)))}});
    row["steps"] = steps;
    if (r.chance(50)) row["steps_meta"] = json::array({json{{"owner", "a.pat"}, {"slots_before", r.chance(70) ? json(static_cast<std::uint64_t>(r.below(3))) : json(nullptr)}}});
    if (r.chance(50)) row["steps_absent"] = r.chance(80);
  }
  if (r.chance(25)) {
    static const char* const members[] = {"params", "assign", "steps"};
    const std::string m = r.of(members);
    // The bad entry goes at the end of its list, so good entries before it have already been
    // played when it is met. A player that worked on the record itself would leave them behind.
    json bad = m == "params" ? json{{"key", "a.f1.cut"}, {"old", "0.5"}, {"new", "0.5"}}
             : m == "assign" ? json{{"owner", 5u}, {"new", "m1"}}
                             : json{{"owner", "a.pat"}, {"slot", r.of({json(0u), json(9u), json("3"), json(2.5)})}, {"lane", "gate"}};
    if (r.chance(30)) bad.erase(m == "params" ? "key" : m == "assign" ? "owner" : "lane");
    if (!row.contains(m) || !row[m].is_array()) row[m] = json::array();
    row[m].push_back(bad);
  }
  return row;
}
bool same_record(const SoundRecord& a, const SoundRecord& b) {
  if (a.name != b.name || a.params.size() != b.params.size() || a.ext.size() != b.ext.size()) return false;
  for (const auto& [k, v] : a.params) {
    const auto o = b.params.find(k);
    // Bits are compared, so a NaN equals itself and a lost minus sign on zero counts as a
    // difference.
    if (o == b.params.end() || std::bit_cast<std::uint64_t>(o->second) != std::bit_cast<std::uint64_t>(v)) return false;
  }
  for (const auto& [k, v] : a.ext) {
    const auto o = b.ext.find(k);
    if (o == b.ext.end() || !m_same(o->second, v)) return false;
  }
  return true;
}
std::string show(const SoundRecord& rec) {
  json j = json::object();
  for (const auto& [k, v] : rec.params) j["params"][k] = m_float_text(v);
  for (const auto& [k, v] : rec.ext) j["ext"][k] = v;
  return j.dump().substr(0, 600);
}
// Params are compared by their bits and routes in the strict form, so a patch has to carry over a
// number's written form as well as its value.
bool same_snapshot(const SoundSnapshot& a, const SoundSnapshot& b) {
  if (a.assign != b.assign || a.params.size() != b.params.size() || a.routes.size() != b.routes.size()) return false;
  for (const auto& [k, v] : a.params) {
    const auto o = b.params.find(k);
    if (o == b.params.end() || std::bit_cast<std::uint64_t>(o->second) != std::bit_cast<std::uint64_t>(v)) return false;
  }
  for (const auto& [k, v] : a.routes)
    if (!b.routes.count(k) || !m_same(b.routes.at(k), v)) return false;
  return true;
}

TEST(SoundFileProbe, StateDifferencesAndChangeRowsAgreeWithTheModel) {
  Probe p{seed_of(0x3114)};
  Rand r(p.seed);
  for (int round = 0; round < rounds() && p.failures == 0; ++round) {
    p.round = round;
    for (std::size_t step = 0; step < 60 && p.failures == 0; ++step) {
      p.step = step;
      const SoundRecord rec = random_record(r);
      const SoundSnapshot snap = random_snapshot(r);
      const json delta = state_delta(rec, snap);
      if (!m_same(delta, m_state_delta(rec, snap)))
        p.fail("state_delta\n  got:  " + delta.dump().substr(0, 600) + "\n  want: " + m_state_delta(rec, snap).dump().substr(0, 600));
      // Playing a row either way, beside the model.
      const json row = random_row(r, rec);
      // Both directions start from the same record, not one from the result of the other, because
      // the row's old values need not be those of the record.
      for (const bool forward : {true, false}) {
        SoundRecord got = rec, want = rec;
        const auto error = play_state_row(got, row, forward ? PlayDirection::Forward : PlayDirection::Backward);
        const auto model = m_play(want, row, forward);
        // An error has to agree in kind, code and message, and the model supplies just the
        // message.
        const std::string g = error ? std::string(error->kind) + " " + std::to_string(error->code) + " " + error->message : "played";
        p.text(g, model ? "invalid params -32602 " + *model : "played", std::string("play_state_row ") + (forward ? "forward" : "backward"));
        // Runs after a refusal as well, where both records must still equal the one they started
        // from.
        if (!same_record(got, want))
          p.fail(std::string("record after playing ") + (forward ? "forward" : "backward") + " " + row.dump().substr(0, 400) +
                 "\n  got:  " + show(got) + "\n  want: " + show(want));
      }
      // Snapshot patches.
      const SoundSnapshot a = random_snapshot(r), b = random_snapshot(r);
      const json patch = state_delta_b(a, b);
      if (!m_same(patch, m_patch(a, b))) p.fail("state_delta_b\n  got:  " + patch.dump().substr(0, 500) + "\n  want: " + m_patch(a, b).dump().substr(0, 500));
      json odd = patch;
      // A damaged patch must be applied the way the model does it, which skips what it cannot use
      // and does not report it.
      if (r.chance(50)) mutate(r, odd);
      if (!same_snapshot(apply_state(a, odd), m_apply(a, odd))) p.fail("apply_state of " + odd.dump().substr(0, 500));
      // Change rows between a record and an edited copy.
      SoundRecord after = rec;
      switch (r.below(7)) {
        case 0: after = random_record(r); break;
        case 6: {  // one inner member of a member changed, added or removed
          // operator[] adds the member if the record lacks it, so this case also covers members
          // that appear with a single entry inside.
          json& member = after.ext[r.of({"alg", "meta", "steps", "curves", "assign", "macros", "other", "locks"})];
          if (!member.is_object()) member = json::object();
          const std::string inner = r.of({"osc", "author", "a.pat", "lfo.1", "a.s1", "mac.m1", "name", "keys"});
          if (r.chance(30)) member.erase(inner);
          else member[inner] = interesting(r);
          break;
        }
        case 1:
          // Changing the sign of 0.0 leaves a number that compares equal but has other bits, which
          // must still show as a change.
          if (!after.params.empty()) after.params.begin()->second = r.chance(50) ? -after.params.begin()->second : 0.0;
          break;
        case 2: after.name = "C"; break;
        case 3: after.ext.erase(r.of({"other", "routes", "meta", "assign"})); break;
        default: {
          // The members are gathered in one JSON object so that mutate can reach all of them. If
          // the change turned that object into something else, the new record ends up without
          // members.
          json ext = json::object();
          for (const auto& [k, v] : after.ext) ext[k] = v;
          mutate(r, ext);
          after.ext.clear();
          if (ext.is_object())
            for (auto it = ext.begin(); it != ext.end(); ++it) after.ext[it.key()] = *it;
          break;
        }
      }
      const bool keep_other = r.chance(50);
      const json change = sound_change_row(rec, after, keep_other);
      if (!m_same(change, m_change_row(rec, after, keep_other)))
        p.fail("sound_change_row\n  got:  " + change.dump().substr(0, 600) + "\n  want: " + m_change_row(rec, after, keep_other).dump().substr(0, 600));
      // Half of the pairs start out as the same value, as two random ones would seldom be equal.
      json x = interesting(r), y = r.chance(50) ? x : interesting(r);
      if (r.chance(50)) mutate(r, y);
      if (sound_json_equal(x, y) != m_value_equal(x, y)) p.fail("sound_json_equal of " + x.dump() + " and " + y.dump());
    }
  }
}

}  // namespace
}  // namespace vesk::helvix::sound_file_probe
