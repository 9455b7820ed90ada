// Seeded random probe of the design-document readers: the stated-value parsers against plain models
// of their rules, random and mutated netlist and manual-model documents read back field by field
// (or refused with the reader's message), the IR index and the jack list against plain models, and
// the carried documents read against an independent JSON reading. The first mismatch of a test
// prints its seed and step. VESK_READERS_PROBE_ROUNDS multiplies the rounds for long runs.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/design/design_modules.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/ir/ir.h"
#include "engine/ir/ir_index.h"
#include "engine/ir/jack_list.h"
#include "engine/model/embedded_manual_model.h"
#include "engine/model/manual_model.h"
#include "engine/model/stated_values.h"
#include "engine/stages/stage_notes.h"
#include "seeded_rng.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace readers_probe {

using vesk::test::SeededRng;
using Json = nlohmann::json;

int rounds(int base) { return base * vesk::test::probe_rounds("VESK_READERS_PROBE_ROUNDS"); }

// Keeps the first mismatch of a test with its seed and step; later ones are dropped.
struct Probe {
  std::uint64_t seed = 0;
  int step = 0;
  bool failed = false;
  bool check(bool ok, const std::function<std::string()>& what) {
    if (!ok && !failed) {
      failed = true;
      ADD_FAILURE() << "seed " << seed << " step " << step << ": " << what();
    }
    return ok;
  }
};

template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  std::ostringstream s;
  s.precision(17);
  if constexpr (std::is_same_v<T, NumberSpan>) s << "(" << v->low << ", " << v->high << ")";
  else s << *v;
  return s.str();
}
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}
// Which zero of a span is the smaller is not fixed, so spans compare by value.
bool same(const std::optional<NumberSpan>& a, const std::optional<NumberSpan>& b) {
  return a.has_value() == b.has_value() && (!a || (a->low == b->low && a->high == b->high));
}

template <class T, std::size_t N>
const T& pick(SeededRng& rng, const T (&list)[N]) { return list[rng.below(static_cast<int>(N))]; }

// ---- Stated values: plain models of the four parsers ----

bool digit(char c) { return c >= '0' && c <= '9'; }
std::string lower(std::string_view t) {
  std::string s(t);
  for (char& c : s) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A run of digits with at most one point, read as the nearest double by the C library in the
// classic locale; a run too large for a double is no statement, one too small reads as zero.
std::optional<double> model_decimal(std::string_view run) {
  int points = 0, digits = 0;
  for (char c : run) {
    if (c == '.') ++points;
    else if (digit(c)) ++digits;
    else return std::nullopt;
  }
  if (points > 1 || digits == 0) return std::nullopt;
  std::istringstream in{std::string(run)};
  in.imbue(std::locale::classic());
  double v = 0.0;
  in >> v;
  if (in.fail()) return std::nullopt;  // overflow
  return v;
}

std::optional<double> model_number(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    double sign = 1.0;
    std::size_t start = i;
    if (digit(t[i])) {
      if (i > 0 && t[i - 1] == '.') start = i - 1;
    } else if ((t[i] == '-' || t[i] == '+') && i + 1 < t.size() && digit(t[i + 1])) {
      sign = t[i] == '-' ? -1.0 : 1.0;
      start = i + 1;
    } else {
      continue;
    }
    std::size_t end = start;
    bool point = false;
    while (end < t.size() && (digit(t[end]) || t[end] == '.')) {
      if (t[end] == '.') {
        if (point) break;
        point = true;
      }
      ++end;
    }
    const auto v = model_decimal(t.substr(start, end - start));
    if (!v) return std::nullopt;
    return sign * *v;
  }
  return std::nullopt;
}

std::optional<NumberSpan> model_range(std::string_view t) {
  const std::string l = lower(t);
  for (std::string_view sep : {" to ", " - ", " .. ", "\u2026"}) {
    const std::size_t at = l.find(sep);
    if (at == std::string::npos) continue;
    const auto a = model_number(t.substr(0, at));
    const auto b = model_number(t.substr(at + sep.size()));
    if (!a || !b) return std::nullopt;
    return NumberSpan{*a < *b ? *a : *b, *a < *b ? *b : *a};
  }
  return std::nullopt;
}

std::optional<double> model_unit(std::optional<std::string_view> unit, double v) {
  const std::string u = lower(unit.value_or(""));
  if (u.rfind("ms", 0) == 0) return v / 1000.0;
  if (u.rfind("s", 0) == 0) return v;
  if (u.find("sec") != std::string::npos) return v;
  return std::nullopt;
}

std::optional<NumberSpan> model_times(std::string_view text) {
  const std::string t = lower(text);
  std::vector<double> found;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!(digit(t[i]) || (t[i] == '.' && i + 1 < t.size() && digit(t[i + 1])))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && (digit(t[end]) || t[end] == '.')) ++end;
    const auto v = model_decimal(std::string_view(t).substr(i, end - i));
    i = end;
    if (!v) continue;
    std::size_t u = end;
    while (u < t.size() && t[u] == ' ') ++u;
    const std::string_view rest = std::string_view(t).substr(u);
    const bool letter_after_s = rest.size() > 1 && ((rest[1] >= 'a' && rest[1] <= 'z') || (rest[1] >= 'A' && rest[1] <= 'Z'));
    std::optional<double> seconds;
    if (rest.rfind("msec", 0) == 0 || rest.rfind("ms", 0) == 0) seconds = model_unit("ms", *v);
    else if (rest.rfind("sec", 0) == 0 || (rest.rfind("s", 0) == 0 && !letter_after_s)) seconds = model_unit("s", *v);
    if (seconds) found.push_back(*seconds);
  }
  if (found.empty()) return std::nullopt;
  NumberSpan span{found[0], found[0]};
  for (double s : found) {
    if (s < span.low) span.low = s;
    if (s > span.high) span.high = s;
  }
  return span;
}

// Every spelling the stated texts use, their near misses, junk and non-ASCII.
const char* const kFragments[] = {
    "about", "approx.", "OFF / ON", "range", "x", "to", "TO", "sec", "ms", "msec", "MSEC", "s", "S", "Sec.",
    "seconds", "secs", "Hz", "kHz", "st", "%", "dB", "V", "steps", "min", "samples", "usec", "\u00b5s", "e5",
    "E-3", "/", "1/2", "3:1", ":", ",", "~", "(", ")", "-", "+", ".", "..", " to ", " TO ", " - ", " .. ",
    "\u2026", "\u2013", "\u2212", "\u00b1", "\u00bd", "\u0663", "\uff15", "\u00a0", "\xf0\x9f\x8e\xb9", "\t",
    "\n", " ", "  ", "x-", "-.", "+.", "five", "36 to 96, 60 at power-on", "SAW / PULSE / SQUARE", "\xff\xfe",
    "\xc3", "m", "sms", "msx",
};

std::string random_digits(SeededRng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.below(10));
  return s;
}

std::string random_number(SeededRng& rng) {
  static const char* const kSigns[] = {"", "", "", "-", "+", "\u2212", "-.", "--", "+-"};
  std::string s = pick(rng, kSigns);
  const int shape = rng.below(20);
  if (shape == 0) return s + random_digits(rng, 300 + rng.below(120));           // too large, or not
  if (shape == 1) return s + "0." + std::string(280 + rng.below(60), '0') + random_digits(rng, 1 + rng.below(4));  // tiny
  if (shape == 2) return s + random_digits(rng, 16 + rng.below(10));             // beyond exact
  if (shape == 3) return s + "." + random_digits(rng, 1 + rng.below(3));
  s += random_digits(rng, 1 + rng.below(5));
  if (rng.below(2)) s += "." + random_digits(rng, rng.below(4));
  if (rng.below(8) == 0) s += "." + random_digits(rng, rng.below(3));
  if (rng.below(10) == 0) s += "e" + random_digits(rng, 1);
  return s;
}

std::string random_stated_text(SeededRng& rng) {
  std::string t;
  const int parts = 1 + rng.below(6);
  for (int i = 0; i < parts; ++i) {
    const int kind = rng.below(10);
    if (kind < 4) t += random_number(rng);
    else if (kind < 9) t += pick(rng, kFragments);
    else t += static_cast<char>(1 + rng.below(255));
    if (rng.below(3) == 0) t += ' ';
  }
  return t;
}

TEST(ReadersProbe, StatedValueParsersFollowTheirRules) {
  Probe p;
  p.seed = 0x5eed0103;
  SeededRng rng{p.seed};
  const int n = rounds(12000);
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    const std::string t = random_stated_text(rng);
    const auto number = parse_stated_number(t);
    p.check(same(number, model_number(t)), [&] { return "number of '" + t + "': " + show(number) + ", model " + show(model_number(t)); });
    const auto range = parse_stated_range(t);
    p.check(same(range, model_range(t)), [&] { return "range of '" + t + "': " + show(range) + ", model " + show(model_range(t)); });
    p.check(!range || range->low <= range->high, [&] { return "range out of order for '" + t + "'"; });
    const auto times = parse_stated_times(t);
    p.check(same(times, model_times(t)), [&] { return "times of '" + t + "': " + show(times) + ", model " + show(model_times(t)); });
    const double v = number.value_or(1.5);
    const std::optional<std::string_view> unit = rng.below(8) == 0 ? std::nullopt : std::optional<std::string_view>(t);
    const auto secs = time_unit_of(unit, v);
    p.check(same(secs, model_unit(unit, v)), [&] { return "time unit '" + t + "': " + show(secs) + ", model " + show(model_unit(unit, v)); });
    // A run of digits and points on its own.
    std::string run = random_number(rng);
    while (!run.empty() && !digit(run[0]) && run[0] != '.') run.erase(0, 1);
    const auto read = read_decimal_run(run);
    p.check(same(read, model_decimal(run)), [&] { return "decimal run '" + run + "': " + show(read) + ", model " + show(model_decimal(run)); });
  }
}

// ---- JSON writing for random documents ----

std::string json_string(std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (u < 0x20) out += "\\u00", out += kHex[u >> 4], out += kHex[u & 15];
    else out += c;
  }
  return out + "\"";
}

const char* const kTexts[] = {"", "A", "a", "IN", "OUT", "in", "out", "VCF", "vcf", "PANEL", "panel", "Signal",
                              "left", "right", "public", "Block", "x y", "\u00c5ngstr\u00f6m", "\u221212 dB",
                              "tab\there", "quote\"back\\", "\u2026", "\xf0\x9f\x8e\xb9", "0", "null"};

std::string random_text(SeededRng& rng) { return pick(rng, kTexts); }

// A random JSON value's text, with spaces the reader must not keep.
std::string random_json(SeededRng& rng, int depth = 0) {
  static const char* const kScalars[] = {"null", "true", "false", "0", "-7", "2.5", "1e3", "-0.125", "4294967296", "\"s\"", "\"\\u00e9\""};
  const int kind = depth > 2 ? 0 : rng.below(6);
  if (kind < 4) return kind == 3 ? json_string(random_text(rng)) : pick(rng, kScalars);
  std::string s = kind == 4 ? "[" : "{";
  const int n = rng.below(3);
  for (int i = 0; i < n; ++i) {
    if (i) s += ", ";
    if (kind == 5) s += json_string(std::string(1, static_cast<char>('a' + i))) + ": ";
    s += random_json(rng, depth + 1);
  }
  return s + (kind == 4 ? "]" : "}");
}

std::string json_list(SeededRng& rng, std::vector<std::string>* kept = nullptr) {
  std::string s = "[";
  const int n = rng.below(3);
  for (int i = 0; i < n; ++i) {
    const std::string v = random_json(rng, 1);
    s += (i ? ", " : "") + v;
    if (kept) kept->push_back(v);
  }
  return s + "]";
}

template <class T, class F>
std::string list_of(const std::vector<T>& items, F write) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + write(items[i]);
  return s + "]";
}

// One field as the writer may put it: key, value text, whether the record requires it and whether
// leaving it out gives the same record.
struct Field {
  std::string key;
  std::string value;
  bool required = false;
  bool omittable = false;
  std::string dup_key = {};  // the key that also fills this field, if any
  bool any = false;          // takes every JSON value, so no value is of a wrong type
};

// One planned fault: which record (by writing order) gets it, what kind, and the message expected.
struct Fault {
  enum Kind { kNone, kDropRequired, kDuplicate, kShortArray, kWrongType, kBadWhole, kNull };
  Kind kind = kNone;
  int target = -1;
  int written = 0;
  std::string expect;
};

// A wrong-type fault writes `wrong_type_value` in place of a field that does not take every value.
std::string write_record(SeededRng& rng, std::string_view record, std::vector<Field> fields, Fault& fault,
                         const std::string& wrong_type_value = "5") {
  const bool mine = fault.written++ == fault.target && fault.kind != Fault::kNone;
  std::vector<std::size_t> required;
  for (std::size_t i = 0; i < fields.size(); ++i) if (fields[i].required) required.push_back(i);
  if (mine && fault.kind == Fault::kShortArray && !required.empty()) {
    const std::size_t cut = required[rng.below(static_cast<int>(required.size()))];
    std::string s = "[";
    for (std::size_t i = 0; i < cut; ++i) s += (i ? ", " : "") + fields[i].value;
    fault.expect = "invalid length " + std::to_string(cut) + ", expected " + std::string(record) + " with " +
                   std::to_string(fields.size()) + " elements";
    return s + "]";
  }
  if (!mine && rng.below(5) == 0) {
    // The array form, cut after the last field that must be written.
    std::size_t keep = fields.size();
    while (keep > 0 && fields[keep - 1].omittable && !fields[keep - 1].required && rng.below(2)) --keep;
    std::string s = "[";
    for (std::size_t i = 0; i < keep; ++i) s += (i ? ", " : "") + fields[i].value;
    return s + "]";
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (f.omittable && !f.required && rng.below(3) == 0) continue;
    out.emplace_back(!f.dup_key.empty() && rng.below(2) ? f.dup_key : f.key, f.value);
  }
  if (mine && fault.kind == Fault::kDropRequired && !required.empty()) {
    const std::string key = fields[required[rng.below(static_cast<int>(required.size()))]].key;
    std::erase_if(out, [&](const auto& kv) { return kv.first == key; });
    // The first absent required key in declared order is the one reported.
    for (std::size_t i : required)
      if (std::none_of(out.begin(), out.end(), [&](const auto& kv) { return kv.first == fields[i].key; })) {
        fault.expect = "missing field `" + fields[i].key + "`";
        break;
      }
  }
  if (mine && fault.kind == Fault::kDuplicate && !fields.empty()) {
    const Field& f = fields[rng.below(static_cast<int>(fields.size()))];
    out.erase(std::remove_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == f.key || kv.first == f.dup_key; }), out.end());
    out.emplace_back(f.key, f.value);
    out.emplace_back(!f.dup_key.empty() && rng.below(2) ? f.dup_key : f.key, f.value);
    fault.expect = "duplicate field `" + f.key + "`";
  }
  if (mine && fault.kind == Fault::kWrongType && !fields.empty()) {
    std::vector<std::string> typed;
    for (const Field& f : fields) if (!f.any) typed.push_back(f.key);
    const std::string key = typed.empty() ? std::string("\x01") : typed[rng.below(static_cast<int>(typed.size()))];
    for (auto& kv : out) if (kv.first == key) kv.second = wrong_type_value;
    if (std::any_of(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; })) fault.expect = "invalid type";
  }
  if (mine && fault.kind == Fault::kNull) {
    // Null where the field refuses it: every netlist field but a parent, a part's flag, the
    // lists of the manual model's root.
    const bool netlist = record.starts_with("struct Ir");
    std::vector<std::string> keys;
    for (const auto& kv : out)
      if ((netlist && kv.first != "parent") || kv.first == "placed" ||
          (record == "struct ManualModel" && kv.first != "notes" && kv.first != "instrument"))
        keys.push_back(kv.first);
    if (!keys.empty()) {
      const std::string key = keys[rng.below(static_cast<int>(keys.size()))];
      for (auto& kv : out) if (kv.first == key) kv.second = "null";
      fault.expect = "invalid type: null";
    }
  }
  if (mine && fault.kind == Fault::kBadWhole) {
    // Whole numbers out of their range or with a fraction, where a page or a width stands.
    static const std::pair<const char*, const char*> kBad[] = {
        {"-1", "invalid value"}, {"4294967296", "invalid value"}, {"1.5", "invalid type"}, {"1e2", "invalid type"}};
    const auto& [bad, message] = pick(rng, kBad);
    for (auto& kv : out)
      if (kv.first == "width" || kv.first == "pages") {
        kv.second = kv.first == "pages" ? "[0, " + std::string(bad) + "]" : std::string(bad);
        fault.expect = message;
      }
  }
  // Unknown keys, skipped with their values.
  static const char* const kUnknown[] = {"arg", "control", "note", "Name", "ID", "x"};
  if (rng.below(4) == 0) out.emplace_back(pick(rng, kUnknown), random_json(rng));
  for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[rng.below(static_cast<int>(i))]);
  std::string s = "{";
  for (std::size_t i = 0; i < out.size(); ++i) s += (i ? ", " : "") + json_string(out[i].first) + ": " + out[i].second;
  return s + "}";
}

// ---- The netlist: random documents, their expected Ir, and the comparison ----

// A kept list left out of its record holds null, which every reader takes as no elements.
bool same_list(const JsonBox& got, const JsonBox& want) {
  return got == want || (got->is_null() && want->is_array() && want->empty());
}

std::string write_attrs(SeededRng& rng, std::map<std::string, JsonBox>& expected) {
  std::string s = "{";
  const int n = rng.below(4);
  for (int i = 0; i < n; ++i) {
    const std::string key = pick(rng, kTexts);
    const std::string v = random_json(rng, 1);
    expected[key] = Json::parse(v);  // a repeated key keeps its last value
    s += (i ? ", " : "") + json_string(key) + ": " + v;
  }
  return s + "}";
}

std::string joined(const std::vector<std::string>& v) { return list_of(v, [](const std::string& s) { return s; }); }
std::string text_list(const std::vector<std::string>& v) { return list_of(v, [](const std::string& s) { return json_string(s); }); }

std::string write_ir(SeededRng& rng, Ir& ir, Fault& fault) {
  std::vector<std::string> comps, nets, clocks;
  const int nc = rng.below(7);
  for (int c = 0; c < nc; ++c) {
    IrComponent& k = ir.components.emplace_back();
    k.id = random_text(rng);
    k.name = random_text(rng);
    k.kind = random_text(rng);
    k.label = rng.below(2) ? random_text(rng) : "";
    const int parent = rng.below(3);
    if (parent == 2) k.parent = random_text(rng);
    for (int i = rng.below(3); i > 0; --i) k.stereotypes.push_back(random_text(rng));
    const std::string attrs = write_attrs(rng, k.attrs);
    std::vector<std::string> ports;
    for (int i = rng.below(5); i > 0; --i) {
      IrPort& port = k.ports.emplace_back();
      port.name = random_text(rng);
      port.dir = rng.below(2) ? random_text(rng) : "";
      port.type = rng.below(2) ? "Signal" : "";
      std::vector<std::string> args;
      const std::string args_text = json_list(rng, &args);
      port.args = Json::parse(args_text);
      static const std::uint32_t kWidths[] = {0, 1, 2, 4294967295u};
      port.width = pick(rng, kWidths);
      port.side = rng.below(2) ? random_text(rng) : "";
      port.visibility = rng.below(2) ? "public" : "";
      ports.push_back(write_record(rng, "struct IrPort", {
          {"name", json_string(port.name), true}, {"dir", json_string(port.dir), false, port.dir.empty()},
          {"type", json_string(port.type), false, port.type.empty()}, {"args", args_text, false, args.empty()},
          {"width", std::to_string(port.width), false, port.width == 0},
          {"side", json_string(port.side), false, port.side.empty()},
          {"visibility", json_string(port.visibility), false, port.visibility.empty()}}, fault, "true"));
    }
    const std::string children = json_list(rng);
    k.children = Json::parse(children);
    comps.push_back(write_record(rng, "struct IrComponent", {
        {"id", json_string(k.id), true}, {"name", json_string(k.name), true},
        {"parent", k.parent ? json_string(*k.parent) : "null", false, !k.parent}, {"kind", json_string(k.kind), true},
        {"label", json_string(k.label), false, k.label.empty()}, {"stereotypes", text_list(k.stereotypes), false, k.stereotypes.empty()},
        {"attrs", attrs, false, k.attrs.empty()},
        {"ports", joined(ports), false, ports.empty()},
        {"children", children, false, k.children->empty()}}, fault, "true"));
  }
  const int nn = rng.below(6);
  for (int n = 0; n < nn; ++n) {
    IrNet& net = ir.nets.emplace_back();
    net.name = random_text(rng);
    net.scope = rng.below(3) ? "" : random_text(rng);
    for (int i = rng.below(2); i > 0; --i) net.classes.push_back("Signal");
    const std::string attrs = write_attrs(rng, net.attrs);
    std::vector<std::string> members;
    for (int i = rng.below(5); i > 0; --i) {
      IrNetMember m;
      // Mostly names that exist, so the index has work to do.
      if (!ir.components.empty() && rng.below(4)) {
        const IrComponent& c = ir.components[rng.below(static_cast<int>(ir.components.size()))];
        m.component = c.id;
        m.port = !c.ports.empty() && rng.below(4) ? c.ports[rng.below(static_cast<int>(c.ports.size()))].name : random_text(rng);
      } else {
        m.component = random_text(rng);
        m.port = random_text(rng);
      }
      net.members.push_back(m);
      members.push_back(write_record(rng, "struct IrNetMember", {{"component", json_string(m.component), true}, {"port", json_string(m.port), true}}, fault, "true"));
    }
    nets.push_back(write_record(rng, "struct IrNet", {
        {"name", json_string(net.name), true}, {"scope", json_string(net.scope), false, net.scope.empty()},
        {"classes", text_list(net.classes), false, net.classes.empty()}, {"attrs", attrs, false, net.attrs.empty()},
        {"members", joined(members), false, members.empty()}}, fault, "true"));
  }
  for (int i = rng.below(3); i > 0; --i) {
    IrClock& c = ir.clocks.emplace_back();
    static const char* const kValues[] = {"44100", "0.5", "-3", "1e3", "0", "16000000"};
    const std::string v = pick(rng, kValues);
    c.name = random_text(rng);
    c.value = Json::parse(v).get<double>();
    c.unit = rng.below(2) ? "Hz" : "";
    clocks.push_back(write_record(rng, "struct IrClock", {{"name", json_string(c.name), true}, {"value", v, true},
                                                           {"unit", json_string(c.unit), false, c.unit.empty()}}, fault, "true"));
  }
  ir.format = rng.below(2) ? "quarnetix-netlist/1" : random_text(rng);
  ir.design = rng.below(2) ? "vesk58" : random_text(rng);
  const std::string stackup = json_list(rng), constraints = json_list(rng), elaboration = json_list(rng);
  ir.stackup = Json::parse(stackup);
  ir.constraints = Json::parse(constraints);
  ir.elaboration = Json::parse(elaboration);
  const auto join = joined;
  return write_record(rng, "struct Ir", {
      {"format", json_string(ir.format), true}, {"design", json_string(ir.design), true},
      {"stackup", stackup, false, ir.stackup->empty()}, {"components", join(comps), true}, {"nets", join(nets), true},
      {"constraints", constraints, false, ir.constraints->empty()}, {"clocks", join(clocks), false, clocks.empty()},
      {"elaboration", elaboration, false, ir.elaboration->empty()}}, fault, "true");
}

std::string diff_ir(const Ir& a, const Ir& e) {
  if (a.format != e.format || a.design != e.design) return "format or design";
  if (!same_list(a.stackup, e.stackup) || !same_list(a.constraints, e.constraints) || !same_list(a.elaboration, e.elaboration)) return "a kept list";
  if (a.components.size() != e.components.size() || a.nets.size() != e.nets.size() || a.clocks.size() != e.clocks.size()) return "a list's length";
  for (std::size_t i = 0; i < a.components.size(); ++i) {
    const IrComponent &x = a.components[i], &y = e.components[i];
    const std::string at = "component " + std::to_string(i) + " ";
    if (x.id != y.id || x.name != y.name || x.parent != y.parent || x.kind != y.kind || x.label != y.label) return at + "texts";
    if (x.stereotypes != y.stereotypes || !same_list(x.children, y.children) || x.attrs != y.attrs) return at + "lists";
    if (x.ports.size() != y.ports.size()) return at + "port count";
    for (std::size_t j = 0; j < x.ports.size(); ++j) {
      const IrPort &p = x.ports[j], &q = y.ports[j];
      if (p.name != q.name || p.dir != q.dir || p.type != q.type || !same_list(p.args, q.args) || p.width != q.width ||
          p.side != q.side || p.visibility != q.visibility)
        return at + "port " + std::to_string(j);
    }
  }
  for (std::size_t i = 0; i < a.nets.size(); ++i) {
    const IrNet &x = a.nets[i], &y = e.nets[i];
    if (x.name != y.name || x.scope != y.scope || x.classes != y.classes || x.attrs != y.attrs || x.members.size() != y.members.size())
      return "net " + std::to_string(i);
    for (std::size_t j = 0; j < x.members.size(); ++j)
      if (x.members[j].component != y.members[j].component || x.members[j].port != y.members[j].port)
        return "net " + std::to_string(i) + " member " + std::to_string(j);
  }
  for (std::size_t i = 0; i < a.clocks.size(); ++i)
    if (a.clocks[i].name != e.clocks[i].name || !same_bits(a.clocks[i].value, e.clocks[i].value) || a.clocks[i].unit != e.clocks[i].unit)
      return "clock " + std::to_string(i);
  return {};
}

// The index as its rules say, by plain scans: the last component of an id, the first port of a name.
IrIndex model_index(const Ir& ir) {
  IrIndex index;
  for (const IrComponent& c : ir.components) index.port_nets.emplace_back(c.ports.size(), IrIndex::kNoNet);
  index.net_member_counts.assign(ir.nets.size(), 0);
  for (std::size_t n = 0; n < ir.nets.size(); ++n)
    for (const IrNetMember& m : ir.nets[n].members) {
      std::size_t c = ir.components.size();
      for (std::size_t i = 0; i < ir.components.size(); ++i) if (ir.components[i].id == m.component) c = i;
      if (c == ir.components.size()) continue;
      for (std::size_t p = 0; p < ir.components[c].ports.size(); ++p)
        if (ir.components[c].ports[p].name == m.port) {
          index.port_nets[c][p] = n;
          ++index.net_member_counts[n];
          break;
        }
    }
  return index;
}

std::vector<std::string> model_net_names(const Ir& ir, const IrIndex& index, std::size_t c) {
  std::vector<std::string> names;
  if (c >= index.port_nets.size()) return names;
  for (std::size_t n : index.port_nets[c])
    if (n != IrIndex::kNoNet && std::find(names.begin(), names.end(), ir.nets[n].name) == names.end()) names.push_back(ir.nets[n].name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return std::string_view(a) < std::string_view(b); });
  return names;
}

void check_index(Probe& p, const Ir& ir) {
  const IrIndex got = build_ir_index(ir), want = model_index(ir);
  p.check(got.port_nets == want.port_nets, [] { return std::string("port nets differ from the model"); });
  p.check(got.net_member_counts == want.net_member_counts, [] { return std::string("member counts differ from the model"); });
  for (std::size_t c = 0; c <= ir.components.size(); ++c)
    p.check(component_net_names(ir, got, c) == model_net_names(ir, want, c), [&] { return "net names of component " + std::to_string(c); });
}

// Byte changes that keep the reader busy: truncation, a flipped byte, junk, deep nesting.
std::string mutate(SeededRng& rng, std::string text, bool& must_fail) {
  must_fail = false;
  const int kind = rng.below(6);
  if (text.empty()) return text;
  const std::size_t at = static_cast<std::size_t>(rng.below(static_cast<int>(text.size())));
  if (kind == 0) { must_fail = true; return text.substr(0, at); }
  if (kind == 1) { must_fail = true; return text + pick(rng, kFragments) + "x"; }
  if (kind == 2) { text[at] = static_cast<char>(rng.below(256)); return text; }
  if (kind == 3) { text.insert(at, pick(rng, kFragments)); return text; }
  if (kind == 4) { text.erase(at, 1 + rng.below(8)); return text; }
  return std::string(static_cast<std::size_t>(130 + rng.below(200)), '[') + text;
}

TEST(ReadersProbe, RandomNetlistsReadBackIntoTheirRecords) {
  Probe p;
  p.seed = 0x5eed0101;
  SeededRng rng{p.seed};
  const int n = rounds(400);
  int refusals = 0;
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    Ir want;
    Fault fault;
    if (rng.below(2) == 0) {
      fault.kind = static_cast<Fault::Kind>(1 + rng.below(6));
      fault.target = rng.below(12);
    }
    const std::string text = write_ir(rng, want, fault);
    const auto got = parse_ir(text);
    if (fault.expect.empty()) {
      if (!p.check(got.has_value(), [&] { return "refused " + text + ": " + got.error(); })) break;
      const std::string diff = diff_ir(*got, want);
      p.check(diff.empty(), [&] { return diff + " read wrongly from " + text; });
      check_index(p, *got);
    } else {
      p.check(!got.has_value() && got.error().find(fault.expect) != std::string::npos,
              [&] { return "expected '" + fault.expect + "' for " + text + ", got " + (got ? "a netlist" : got.error()); });
      ++refusals;
    }
    bool must_fail = false;
    const std::string bad = mutate(rng, text, must_fail);
    const auto read = parse_ir(bad);
    p.check(!must_fail || !read.has_value(), [&] { return "read a broken netlist: " + bad; });
    p.check(read.has_value() || (read.error().find(" at line ") != std::string::npos && read.error().find(" column ") != std::string::npos),
            [&] { return "a refusal without its place: " + bad + ": " + read.error(); });
    if (read) check_index(p, *read);
  }
  if (!p.failed) {
    EXPECT_GT(refusals, n / 20) << "too few planned faults reached a record";
  }
}

TEST(ReadersProbe, IndexAndNetNamesOfTangledNetlistsFollowTheRules) {
  Probe p;
  p.seed = 0x5eed0102;
  SeededRng rng{p.seed};
  static const char* const kIds[] = {"A", "B", "a", "", "A ", "\u00c5"};
  static const char* const kPorts[] = {"IN", "OUT", "in", "", "X"};
  const int n = rounds(1500);
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    Ir ir;
    for (int c = rng.below(6); c > 0; --c) {
      IrComponent& k = ir.components.emplace_back();
      k.id = pick(rng, kIds);
      for (int i = rng.below(4); i > 0; --i) k.ports.emplace_back().name = pick(rng, kPorts);
    }
    for (int m = rng.below(6); m > 0; --m) {
      IrNet& net = ir.nets.emplace_back();
      net.name = pick(rng, kPorts);
      for (int i = rng.below(6); i > 0; --i) net.members.push_back({pick(rng, kIds), pick(rng, kPorts)});
    }
    check_index(p, ir);
  }
}

// ---- The manual model: random documents and the comparison ----

// An any-text value: the JSON written and the text the reader keeps.
std::pair<std::string, std::string> any_text(SeededRng& rng) {
  switch (rng.below(8)) {
    case 0: return {"16", "16"};
    case 1: return {"-3", "-3"};
    case 2: return {"true", "true"};
    case 3: return {"null", ""};
    case 4: return {"[1, 2]", "[1,2]"};
    case 5: return {"{\"a\": [true, null]}", "{\"a\":[true,null]}"};
    default: { const std::string t = random_text(rng); return {json_string(t), t}; }
  }
}

std::string opt_text(SeededRng& rng, std::optional<std::string>& out) {
  if (rng.below(3) == 0) return "null";
  out = random_text(rng);
  return json_string(*out);
}

std::string pages(SeededRng& rng, std::vector<std::uint32_t>& out) {
  if (rng.below(6) == 0) return "null";
  static const std::uint32_t kPages[] = {0, 1, 4, 17, 4294967295u};
  for (int i = rng.below(4); i > 0; --i) out.push_back(pick(rng, kPages));
  return list_of(out, [](std::uint32_t v) { return std::to_string(v); });
}

Field any_field(SeededRng& rng, const char* key, std::string& out) {
  auto [json, text] = any_text(rng);
  out = text;
  return {key, json, false, text.empty(), {}, true};
}
Field opt_field(SeededRng& rng, const char* key, std::optional<std::string>& out) {
  const std::string json = opt_text(rng, out);
  return {key, json, false, !out};
}
Field pages_field(SeededRng& rng, std::vector<std::uint32_t>& out) {
  const std::string json = pages(rng, out);
  return {"pages", json, false, out.empty()};
}

std::string write_model(SeededRng& rng, ManualModel& m, Fault& f) {
  const auto join = joined;
  std::vector<std::string> blocks, comps, nets, behaviours, values;
  for (int i = rng.below(4); i > 0; --i) {
    ModelBlock& b = m.blocks.emplace_back();
    std::vector<Field> fs{any_field(rng, "id", b.id), any_field(rng, "name", b.name)};
    for (int a = rng.below(3); a > 0; --a) b.aliases.push_back(random_text(rng));
    fs.push_back({"aliases", b.aliases.empty() && rng.below(2) ? "null" : text_list(b.aliases), false, b.aliases.empty()});
    fs.push_back(pages_field(rng, b.pages));
    fs.push_back(any_field(rng, "role", b.role));
    fs.push_back(any_field(rng, "status", b.status));
    fs.push_back(opt_field(rng, "notes", b.notes));
    blocks.push_back(write_record(rng, "struct ModelBlock", fs, f));
  }
  for (int i = rng.below(3); i > 0; --i) {
    ModelComponent& c = m.components.emplace_back();
    std::vector<Field> fs{any_field(rng, "refdes", c.refdes), opt_field(rng, "value", c.value),
                          opt_field(rng, "value_unit", c.value_unit), any_field(rng, "block", c.block)};
    c.placed = rng.below(2);
    fs.push_back({"placed", c.placed ? "true" : "false", false, !c.placed});
    fs.push_back(pages_field(rng, c.pages));
    fs.push_back(any_field(rng, "status", c.status));
    fs.push_back(opt_field(rng, "portrait", c.portrait));
    comps.push_back(write_record(rng, "struct ModelComponent", fs, f));
  }
  for (int i = rng.below(3); i > 0; --i) {
    ModelNet& n = m.nets.emplace_back();
    std::vector<Field> fs{any_field(rng, "name", n.name), any_field(rng, "kind", n.kind)};
    std::vector<std::string> ends;
    for (int e = rng.below(3); e > 0; --e) {
      ModelEndpoint& ep = n.endpoints.emplace_back();
      ends.push_back(write_record(rng, "struct ModelEndpoint", {opt_field(rng, "block", ep.block), opt_field(rng, "block_port", ep.block_port),
                                                                 opt_field(rng, "component", ep.component), opt_field(rng, "port", ep.port)}, f));
    }
    fs.push_back({"endpoints", ends.empty() && rng.below(2) ? "null" : join(ends), false, ends.empty()});
    fs.push_back(pages_field(rng, n.pages));
    fs.push_back(any_field(rng, "status", n.status));
    nets.push_back(write_record(rng, "struct ModelNet", fs, f));
  }
  for (int i = rng.below(3); i > 0; --i) {
    ModelBehaviour& b = m.behaviours.emplace_back();
    std::vector<Field> fs{any_field(rng, "id", b.id), any_field(rng, "block", b.block), any_field(rng, "kind", b.kind)};
    fs.push_back(pages_field(rng, b.pages));
    std::vector<std::string> params;
    for (int k = rng.below(3); k > 0; --k) {
      ModelParameter& q = b.parameters.emplace_back();
      std::vector<Field> qs{any_field(rng, "name", q.name), any_field(rng, "value", q.value), opt_field(rng, "unit", q.unit)};
      qs.push_back(pages_field(rng, q.pages));
      params.push_back(write_record(rng, "struct ModelParameter", qs, f));
    }
    fs.push_back({"parameters", params.empty() && rng.below(2) ? "null" : join(params), false, params.empty()});
    fs.push_back(opt_field(rng, "description", b.description));
    fs.push_back(any_field(rng, "status", b.status));
    behaviours.push_back(write_record(rng, "struct ModelBehaviour", fs, f));
  }
  for (int i = rng.below(5); i > 0; --i) {
    ModelValue& v = m.values.emplace_back();
    std::vector<Field> fs{any_field(rng, "name", v.name), any_field(rng, "value", v.value), opt_field(rng, "unit", v.unit),
                          opt_field(rng, "applies_to", v.applies_to)};
    fs.back().dup_key = "appliesTo";
    fs.push_back(pages_field(rng, v.pages));
    fs.push_back(any_field(rng, "status", v.status));
    values.push_back(write_record(rng, "struct ModelValue", fs, f));
  }
  std::vector<Field> inst{opt_field(rng, "name", m.instrument.name), opt_field(rng, "manual", m.instrument.manual)};
  if (rng.below(2)) {
    const std::string src = random_json(rng);
    if (src != "null") m.instrument.source = JsonBox(Json::parse(src));
    inst.push_back({"source", src, false, src == "null", {}, true});
  } else {
    inst.push_back({"source", "null", false, true, {}, true});
  }
  const std::string instrument = write_record(rng, "struct Instrument", inst, f);
  const std::string power = json_list(rng), disputes = json_list(rng), unknowns = json_list(rng);
  m.power = Json::parse(power);
  m.disputes = Json::parse(disputes);
  m.unknowns = Json::parse(unknowns);
  std::vector<Field> root{{"instrument", instrument},
                          {"blocks", join(blocks), false, blocks.empty()}, {"components", join(comps), false, comps.empty()},
                          {"nets", join(nets), false, nets.empty()}, {"behaviours", join(behaviours), false, behaviours.empty()},
                          {"power", power, false, m.power->empty()}, {"values", join(values), false, values.empty()},
                          {"disputes", disputes, false, m.disputes->empty()}, {"unknowns", unknowns, false, m.unknowns->empty()}};
  root.push_back(opt_field(rng, "notes", m.notes));
  return write_record(rng, "struct ManualModel", root, f);
}

std::string diff_model(const ManualModel& a, const ManualModel& e) {
  const auto opt_json = [](const std::optional<JsonBox>& x, const std::optional<JsonBox>& y) {
    return x.has_value() == y.has_value() && (!x || *x == *y);
  };
  if (a.instrument.name != e.instrument.name || a.instrument.manual != e.instrument.manual || !opt_json(a.instrument.source, e.instrument.source))
    return "instrument";
  if (!same_list(a.power, e.power) || !same_list(a.disputes, e.disputes) || !same_list(a.unknowns, e.unknowns)) return "root lists";
  if (a.notes != e.notes) return "notes";
  if (a.blocks.size() != e.blocks.size() || a.components.size() != e.components.size() || a.nets.size() != e.nets.size() ||
      a.behaviours.size() != e.behaviours.size() || a.values.size() != e.values.size())
    return "a list's length";
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const ModelBlock &x = a.blocks[i], &y = e.blocks[i];
    if (x.id != y.id || x.name != y.name || x.aliases != y.aliases || x.pages != y.pages || x.role != y.role || x.status != y.status || x.notes != y.notes)
      return "block " + std::to_string(i);
  }
  for (std::size_t i = 0; i < a.components.size(); ++i) {
    const ModelComponent &x = a.components[i], &y = e.components[i];
    if (x.refdes != y.refdes || x.value != y.value || x.value_unit != y.value_unit || x.block != y.block || x.placed != y.placed ||
        x.pages != y.pages || x.status != y.status || x.portrait != y.portrait)
      return "component " + std::to_string(i);
  }
  for (std::size_t i = 0; i < a.nets.size(); ++i) {
    const ModelNet &x = a.nets[i], &y = e.nets[i];
    if (x.name != y.name || x.kind != y.kind || x.pages != y.pages || x.status != y.status || x.endpoints.size() != y.endpoints.size())
      return "net " + std::to_string(i);
    for (std::size_t j = 0; j < x.endpoints.size(); ++j) {
      const ModelEndpoint &p = x.endpoints[j], &q = y.endpoints[j];
      if (p.block != q.block || p.block_port != q.block_port || p.component != q.component || p.port != q.port)
        return "net " + std::to_string(i) + " endpoint " + std::to_string(j);
    }
  }
  for (std::size_t i = 0; i < a.behaviours.size(); ++i) {
    const ModelBehaviour &x = a.behaviours[i], &y = e.behaviours[i];
    if (x.id != y.id || x.block != y.block || x.kind != y.kind || x.pages != y.pages || x.description != y.description ||
        x.status != y.status || x.parameters.size() != y.parameters.size())
      return "behaviour " + std::to_string(i);
    for (std::size_t j = 0; j < x.parameters.size(); ++j) {
      const ModelParameter &p = x.parameters[j], &q = y.parameters[j];
      if (p.name != q.name || p.value != q.value || p.unit != q.unit || p.pages != q.pages)
        return "behaviour " + std::to_string(i) + " parameter " + std::to_string(j);
    }
  }
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const ModelValue &x = a.values[i], &y = e.values[i];
    if (x.name != y.name || x.value != y.value || x.unit != y.unit || x.applies_to != y.applies_to || x.pages != y.pages || x.status != y.status)
      return "value " + std::to_string(i);
  }
  return {};
}

TEST(ReadersProbe, RandomManualModelsReadBackIntoTheirRecords) {
  Probe p;
  p.seed = 0x5eed0110;
  SeededRng rng{p.seed};
  const int n = rounds(400);
  int refusals = 0;
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    ManualModel want;
    Fault fault;
    if (rng.below(2) == 0) {
      static const Fault::Kind kKinds[] = {Fault::kDuplicate, Fault::kWrongType, Fault::kBadWhole, Fault::kNull};
      fault.kind = pick(rng, kKinds);
      fault.target = rng.below(12);
    }
    const std::string text = write_model(rng, want, fault);
    const auto got = parse_manual_model(text);
    if (fault.expect.empty()) {
      if (!p.check(got.has_value(), [&] { return "refused " + text + ": " + got.error(); })) break;
      const std::string diff = diff_model(*got, want);
      p.check(diff.empty(), [&] { return diff + " read wrongly from " + text; });
    } else {
      p.check(!got.has_value() && got.error().find(fault.expect) != std::string::npos,
              [&] { return "expected '" + fault.expect + "' for " + text + ", got " + (got ? "a model" : got.error()); });
      ++refusals;
    }
    bool must_fail = false;
    const std::string bad = mutate(rng, text, must_fail);
    const auto read = parse_manual_model(bad);
    p.check(!must_fail || !read.has_value(), [&] { return "read a broken model: " + bad; });
    p.check(read.has_value() || (read.error().find(" at line ") != std::string::npos && read.error().find(" column ") != std::string::npos),
            [&] { return "a refusal without its place: " + bad + ": " + read.error(); });
  }
  if (!p.failed) {
    EXPECT_GT(refusals, n / 20) << "too few planned faults reached a record";
  }
}

// ---- The carried documents against an independent reading ----

Json at(const Json& o, const char* key) { return o.is_object() && o.contains(key) ? o[key] : Json(); }
std::string text_of(const Json& j) { return j.is_string() ? j.get<std::string>() : j.is_null() ? std::string() : j.dump(); }
std::optional<std::string> opt_of(const Json& o, const char* key) {
  const Json v = at(o, key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
std::vector<std::uint32_t> pages_of(const Json& o) {
  std::vector<std::uint32_t> v;
  for (const Json& e : at(o, "pages")) v.push_back(e.get<std::uint32_t>());
  return v;
}
std::vector<std::string> texts_of(const Json& j) {
  std::vector<std::string> v;
  for (const Json& e : j) v.push_back(e.get<std::string>());
  return v;
}
Json list_at(const Json& o, const char* key) { const Json v = at(o, key); return v.is_null() ? Json::array() : v; }

TEST(ReadersProbe, CarriedDocumentsReadAsAnIndependentReadingSaysAndSurviveDamage) {
  Probe p;
  p.seed = 0x5eed0104;
  SeededRng rng{p.seed};
  const auto ir = parse_ir(embedded_netlist_text);
  ASSERT_TRUE(ir) << ir.error();
  const Json nj = Json::parse(embedded_netlist_text);
  Ir want;
  want.format = text_of(at(nj, "format"));
  want.design = text_of(at(nj, "design"));
  want.stackup = list_at(nj, "stackup");
  want.constraints = list_at(nj, "constraints");
  want.elaboration = list_at(nj, "elaboration");
  for (const Json& c : at(nj, "components")) {
    IrComponent& k = want.components.emplace_back();
    k.id = text_of(at(c, "id"));
    k.name = text_of(at(c, "name"));
    k.kind = text_of(at(c, "kind"));
    k.label = text_of(at(c, "label"));
    k.parent = opt_of(c, "parent");
    k.stereotypes = texts_of(at(c, "stereotypes"));
    const Json attrs = at(c, "attrs");  // items() does not keep a temporary alive
    for (const auto& [key, v] : attrs.items()) k.attrs[key] = v;
    k.children = list_at(c, "children");
    for (const Json& q : at(c, "ports")) {
      IrPort& port = k.ports.emplace_back();
      port.name = text_of(at(q, "name"));
      port.dir = text_of(at(q, "dir"));
      port.type = text_of(at(q, "type"));
      port.side = text_of(at(q, "side"));
      port.visibility = text_of(at(q, "visibility"));
      port.args = list_at(q, "args");
      port.width = at(q, "width").get<std::uint32_t>();
    }
  }
  for (const Json& n : at(nj, "nets")) {
    IrNet& net = want.nets.emplace_back();
    net.name = text_of(at(n, "name"));
    net.scope = text_of(at(n, "scope"));
    net.classes = texts_of(at(n, "classes"));
    const Json attrs = at(n, "attrs");
    for (const auto& [key, v] : attrs.items()) net.attrs[key] = v;
    for (const Json& m : at(n, "members")) net.members.push_back({text_of(at(m, "component")), text_of(at(m, "port"))});
  }
  EXPECT_EQ(diff_ir(*ir, want), "");
  check_index(p, *ir);
  std::size_t resolved = 0;
  for (std::size_t c : build_ir_index(*ir).net_member_counts) resolved += c;
  EXPECT_EQ(resolved, 207u);

  const auto model = parse_manual_model(embedded_manual_model_text);
  ASSERT_TRUE(model) << model.error();
  const Json mj = Json::parse(embedded_manual_model_text);
  ManualModel mw;
  const Json inst = at(mj, "instrument");
  mw.instrument.name = opt_of(inst, "name");
  mw.instrument.manual = opt_of(inst, "manual");
  if (!at(inst, "source").is_null()) mw.instrument.source = JsonBox(at(inst, "source"));
  for (const Json& b : at(mj, "blocks")) {
    ModelBlock& x = mw.blocks.emplace_back();
    x.id = text_of(at(b, "id"));
    x.name = text_of(at(b, "name"));
    x.role = text_of(at(b, "role"));
    x.status = text_of(at(b, "status"));
    x.aliases = texts_of(list_at(b, "aliases"));
    x.notes = opt_of(b, "notes");
    x.pages = pages_of(b);
  }
  for (const Json& b : at(mj, "behaviours")) {
    ModelBehaviour& x = mw.behaviours.emplace_back();
    x.id = text_of(at(b, "id"));
    x.block = text_of(at(b, "block"));
    x.kind = text_of(at(b, "kind"));
    x.status = text_of(at(b, "status"));
    x.description = opt_of(b, "description");
    x.pages = pages_of(b);
    for (const Json& q : list_at(b, "parameters")) {
      ModelParameter& y = x.parameters.emplace_back();
      y.name = text_of(at(q, "name"));
      y.value = text_of(at(q, "value"));
      y.unit = opt_of(q, "unit");
      y.pages = pages_of(q);
    }
  }
  for (const Json& v : at(mj, "values")) {
    ModelValue& x = mw.values.emplace_back();
    x.name = text_of(at(v, "name"));
    x.value = text_of(at(v, "value"));
    x.unit = opt_of(v, "unit");
    x.status = text_of(at(v, "status"));
    x.applies_to = v.contains("appliesTo") ? opt_of(v, "appliesTo") : opt_of(v, "applies_to");
    x.pages = pages_of(v);
  }
  mw.power = list_at(mj, "power");
  mw.unknowns = list_at(mj, "unknowns");
  mw.disputes = list_at(mj, "disputes");
  mw.notes = opt_of(mj, "notes");
  EXPECT_EQ(diff_model(*model, mw), "");
  EXPECT_EQ(model->values.size(), 1401u);
  // Every stated text of the product through the parsers and their models.
  for (const ModelValue& v : model->values) {
    for (const std::string& t : {v.value, v.name}) {
      p.check(same(parse_stated_number(t), model_number(t)), [&] { return "number of stated '" + t + "'"; });
      p.check(same(parse_stated_range(t), model_range(t)), [&] { return "range of stated '" + t + "'"; });
      p.check(same(parse_stated_times(t), model_times(t)), [&] { return "times of stated '" + t + "'"; });
    }
    p.check(same(time_unit_of(v.unit, 2.0), model_unit(v.unit, 2.0)), [&] { return "unit of '" + v.name + "'"; });
  }

  // Damaged copies: refused with a message or read, never a crash.
  const int n = rounds(12);
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    bool must_fail = false;
    const std::string bad_ir = mutate(rng, std::string(embedded_netlist_text), must_fail);
    const auto r = parse_ir(bad_ir);
    p.check(!must_fail || !r.has_value(), [] { return std::string("read a broken carried netlist"); });
    if (r) check_index(p, *r);
    const std::string bad_model = mutate(rng, std::string(embedded_manual_model_text), must_fail);
    const auto m = parse_manual_model(bad_model);
    p.check(!must_fail || !m.has_value(), [] { return std::string("read a broken carried model"); });
  }
}

// ---- The jack list ----

std::vector<JackEntry> model_jacks(const DesignModules& d) {
  std::vector<JackEntry> out;
  for (const DesignModule& m : d.modules) for (const DesignJack& j : m.jacks) out.push_back({j.key, j.dir == "out"});
  for (const IoJack& j : d.io) out.push_back({j.key, j.dir == "out"});
  for (const auto& [alias, target] : d.aliases)
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i].name == target) {
        const bool output = out[i].is_output;
        out.push_back({d.key_id + ":" + alias, output});
        break;
      }
  return out;
}

TEST(ReadersProbe, JackListsFollowModulesThenIoThenAliases) {
  Probe p;
  p.seed = 0x5eed0105;
  SeededRng rng{p.seed};
  static const char* const kKeys[] = {"a", "b", "cv", "k1:cv", "k1:a", "", "A", "gate"};
  static const char* const kDirs[] = {"out", "in", "OUT", "output", "", "out "};
  static const char* const kKeyIds[] = {"k1", "", "kr"};
  const int n = rounds(2000);
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    DesignModules d;
    d.key_id = pick(rng, kKeyIds);
    for (int m = rng.below(4); m > 0; --m) {
      DesignModule& mod = d.modules.emplace_back();
      for (int j = rng.below(4); j > 0; --j) {
        DesignJack& jack = mod.jacks.emplace_back();
        jack.key = pick(rng, kKeys);
        jack.dir = pick(rng, kDirs);
      }
    }
    for (int j = rng.below(3); j > 0; --j) {
      IoJack& jack = d.io.emplace_back();
      jack.key = pick(rng, kKeys);
      jack.dir = pick(rng, kDirs);
    }
    for (int a = rng.below(5); a > 0; --a) d.aliases[pick(rng, kKeys)] = pick(rng, kKeys);
    const auto got = modular_jack_list(d), want = model_jacks(d);
    p.check(got == want, [&] {
      std::string s = "jack list differs:";
      for (const JackEntry& e : got) s += " " + e.name + (e.is_output ? "(out)" : "(in)");
      s += " / model:";
      for (const JackEntry& e : want) s += " " + e.name + (e.is_output ? "(out)" : "(in)");
      return s;
    });
  }
}

// ---- The stage notes' whitespace rule ----

bool model_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

TEST(ReadersProbe, CollapsedNotesKeepTheirWordsWithSingleBlanks) {
  Probe p;
  p.seed = 0x5eed0106;
  SeededRng rng{p.seed};
  // Characters as (UTF-8 bytes, whether the character is white space).
  static const std::pair<const char*, bool> kChars[] = {
      {" ", true}, {"\t", true}, {"\n", true}, {"\r", true}, {"\v", true}, {"\f", true}, {"\u0085", true}, {"\u00a0", true},
      {"\u1680", true}, {"\u2003", true}, {"\u200a", true}, {"\u2028", true}, {"\u202f", true}, {"\u205f", true}, {"\u3000", true},
      {"\u200b", false}, {"\u180e", false}, {"a", false}, {"Z", false}, {"9", false}, {"\u00e9", false}, {"\u2026", false},
      {"\xf0\x9f\x8e\xb9", false}, {"-", false}};
  const int n = rounds(3000);
  for (p.step = 0; p.step < n && !p.failed; ++p.step) {
    std::vector<std::string> texts(static_cast<std::size_t>(rng.below(4)));
    std::vector<std::string> want;
    for (std::string& t : texts) {
      std::string w;
      bool gap = false;
      for (int i = rng.below(12); i > 0; --i) {
        const auto& [bytes, white] = pick(rng, kChars);
        t += bytes;
        if (white) { gap = true; continue; }
        if (gap && !w.empty()) w += ' ';
        gap = false;
        w += bytes;
      }
      want.push_back(w);
    }
    const auto got = collapse_whitespace(texts);
    p.check(got == want, [&] { return "collapsed '" + (texts.empty() ? std::string() : texts[0]) + "' differently"; });
  }
  // Every kind's notes: present for the kinds that have them, already collapsed, never empty.
  for (int kind = 0; kind < 256; ++kind) {
    const auto k = static_cast<std::uint8_t>(kind);
    const bool has = kind <= 3 || kind == 5 || kind == 6 || kind == 7 || kind == 11;
    const auto notes = stage_kind_notes(k);
    EXPECT_EQ(notes.has_value(), has) << "kind " << kind;
    if (notes) {
      EXPECT_EQ(collapse_whitespace(*notes), *notes) << "kind " << kind;
      for (const std::string& s : *notes) EXPECT_FALSE(s.empty()) << "kind " << kind;
    }
    const auto fixed = component_kind_note(k);
    EXPECT_FALSE(fixed.empty()) << "kind " << kind;
    for (const std::string& s : fixed) EXPECT_FALSE(s.empty() || model_white(static_cast<unsigned char>(s.front()))) << "kind " << kind;
  }
}

}  // namespace readers_probe
}  // namespace vesk::engine
