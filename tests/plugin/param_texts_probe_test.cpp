// A seeded probe of the published parameters' value texts: every formatter and reader, every
// published parameter's range, steps, default and normalised position, and the VST3 controller's
// value-to-text and text-to-value calls and the Audio Unit text properties, each beside a plain model of the rules they follow.
// VESK_PTEXT_PROBE_ROUNDS multiplies the rounds (and adds a host locale with a decimal comma);
// VESK_PTEXT_PROBE_SEED picks the seed.
#include <gtest/gtest.h>

#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_text.h"
#include "comma_locale.h"
#include "platform/au_abi.h"
#include "platform/cf_objects.h"
#include "platform/vst3_text.h"
#include "plugin/au/au_instance.h"
#include "plugin/export_documents.h"
#include "plugin/published_params.h"
#include "plugin/vst3/vst3_component.h"
#include "probe_rounds.h"

namespace vesk::plugin {
namespace {

using Opt = std::optional<double>;
using namespace vesk::platform::vst3;

// An unset variable and an empty one both give the fallback. A set one is read in base ten up to
// the first character that is no digit, so a text without a leading number counts as 0.
long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}
long rounds(long base) { return base * test::probe_rounds("VESK_PTEXT_PROBE_ROUNDS"); }
// A negative seed wraps to a large unsigned one. The drawing tests add small offsets to this value
// (1 to 5, and 7 for the comma locale), so that they do not all replay one stream of draws.
std::uint64_t seed() { return static_cast<std::uint64_t>(env_long("VESK_PTEXT_PROBE_SEED", 5813)); }

// The first few mismatches, each with the seed and the step that drew it.
struct Report {
  // The tests build a Report from the seed alone, so it has to stay the first field. The loops set
  // step before each draw, which lets a message name the draw to repeat.
  std::uint64_t seed;
  long step = 0;
  int failures = 0;
  // The message is a function because building it formats numbers and runs the model again. It is
  // called for the first six failures only, while later ones are still counted. The result is the
  // condition itself, so a caller may stop on it.
  bool check(bool ok, const std::function<std::string()>& what) {
    if (ok) return true;
    if (failures++ < 6) ADD_FAILURE() << "seed " << seed << " step " << step << ": " << what();
    return false;
  }
};

// Two missing readings agree, and so do two NaNs, which == alone would call different. Since
// numbers are compared with ==, a reading of -0 also matches +0.
bool same(Opt a, Opt b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}
// Seventeen significant digits tell any two different doubles apart, so a mismatch in the last bit
// is visible in the message.
std::string show(Opt v) {
  if (!v) return "nothing";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", *v);
  return buf;
}

// ---- the model: number texts written and read in the C locale, whatever the process's ----

locale_t c_locale() {
  // Made once and kept for the whole run, because fixed and m_shortest switch to it again and
  // again and m_decimal reads with it.
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}
// uselocale changes the calling thread only, and the old locale goes back before the return, so
// the product's code still runs under the locale the test chose. The largest double has 309 digits
// before the point, so 400 characters hold it with its sign and the few decimals asked for here.
std::string fixed(double x, int n) {
  const locale_t old = uselocale(c_locale());
  std::vector<char> buf(400);
  std::snprintf(buf.data(), buf.size(), "%.*f", n, x);
  uselocale(old);
  return buf.data();
}
// Cuts the zeros after the point and then a bare point: 2.50 becomes 2.5 and 3.00 becomes 3. A
// text without a point, such as inf or nan, returns early. Negative zero keeps its sign and gives
// -0.
std::string m_trimmed(double x, int n) {
  std::string s = fixed(x, n);
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}
// The plus depends on the value before rounding, not on the digits shown: 0.04 with one decimal
// gives +0, while an exact 0 gives 0.
std::string m_signed(double x, int n) { return (x > 0 ? "+" : "") + m_trimmed(x, n); }
// Whole numbers below 1e9 in size are written without a point, and the cast turns -0 into 0. The
// rest gets three decimals with their zeros kept, so 0.5 gives 0.500 and 1e9 gives 1000000000.000.
// NaN and infinities fail the first test and so never reach the integer cast.
std::string m_plain(double x) {
  if (x == std::trunc(x) && std::fabs(x) < 1e9) return std::to_string(static_cast<long long>(x));
  return fixed(x, 3);
}
// The shortest digits that read back as x, written out without an exponent.
std::string m_shortest(double x) {
  // Needs a finite x, since the code below looks for the exponent letter that inf and nan texts
  // lack. The strtod here has to run under the same C locale as the snprintf, so the old locale is
  // restored only after the loop.
  const locale_t old = uselocale(c_locale());
  char buf[64];
  // Precision grows from one digit upwards and stops at the first text that reads back as x, which
  // makes that text the shortest. For a finite double, 17 significant digits (p = 16) are enough.
  for (int p = 0; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  uselocale(old);
  std::string s = buf, digits;
  const bool neg = s[0] == '-';
  const std::size_t e = s.find('e');
  for (std::size_t i = neg ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  // For 12.5 the text is 1.25e+01: the digits are 125 and the exponent is 1, so the point goes
  // after two digits. Zeros at the end of the digits carry nothing, because the exponent already
  // fixes the size.
  const int exp = std::atoi(s.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  const int point = exp + 1;  // digits before the point
  // Three places for the point: 5e-02 has point -1 and gives 0.05 with one filling zero, 1e+03 has
  // point 4 and is filled up to 1000, and 1.25e+01 is split inside its digits.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return (neg ? "-" : "") + out;  // -0 keeps its sign: "0" would read back as +0
}

// White space at the ends of a typed text: ASCII and the Unicode spaces a host may hand over.
constexpr std::string_view kSpaces[] = {" ",  "\t", "\n", "\r", "\v", "\f", "\u00a0", "\u0085",
                                        "\u2009", "\u2003", "\u202f", "\u3000", "\u2028"};
// Goes round until neither end loses anything, since kinds of space may be mixed in any order.
// Whole UTF-8 sequences are compared, so no character is cut in half. The result points into the
// caller's text and must not outlive it; a text of spaces alone becomes empty.
std::string_view m_trim(std::string_view s) {
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view w : kSpaces) {
      if (s.starts_with(w)) s.remove_prefix(w.size()), cut = true;
      if (s.ends_with(w)) s.remove_suffix(w.size()), cut = true;
    }
  }
  return s;
}
// Changes A to Z only and ignores the locale. Bytes of accented or other non-ASCII characters pass
// through, so such letters still fail to match any unit or word.
std::string m_lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}
// Drops a plus wherever it stands, not just in front: "+-5" reads as -5, "1e+3" as 1e3 and "1+2"
// as 12.
std::string m_no_plus(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != '+') o += c;
  return o;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
// -?(d+(.d*)?|.d+)([eE][+-]?d+)?, nearest double; and (kept beside the grammar) the words inf,
// infinity and nan in any case after the optional "-".
Opt m_decimal(std::string_view s) {
  // The sign is skipped once, so "--5" finds no digit and is refused. Words are compared against
  // the whole rest, which is why "infinite" is no number, and "-nan" gives the same plain NaN as
  // "nan".
  std::size_t i = s.starts_with('-') ? 1 : 0;
  const std::string word = m_lower(s.substr(i));
  if (word == "inf" || word == "infinity") return i ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return std::nan("");
  std::size_t n = 0;
  while (i < s.size() && digit(s[i])) ++i, ++n;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++n;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while an empty
  // text, "-" and "." do not.
  if (n == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < s.size() && digit(s[i])) ++i, ++e;
    // An exponent letter without digits spoils the whole text: "1e" is no number, although strtod
    // alone would read the 1 and stop.
    if (e == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The grammar is checked before this call, so hexadecimal texts and trailing characters cannot
  // get here. Too large a number gives infinity (400 nines) and too small a one gives 0. The copy
  // supplies the closing NUL that a view need not have.
  return strtod_l(std::string(s).c_str(), nullptr, c_locale());
}
Opt m_plain_reader(std::string_view t) { return m_decimal(m_no_plus(m_trim(t))); }
// The suffix is cut as often as it directly ends the text, but spaces between two suffixes stop
// the loop: with "st", "5stst" gives 5 while "5 st st" gives nothing. An empty suffix ends every
// text, so without its guard the loop would not finish.
Opt m_parse(std::string_view t, std::string_view suffix) {
  std::string_view s = m_trim(t);
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return m_decimal(m_no_plus(m_trim(s)));
}
// Cuts at most one suffix, the first in the list that fits, so a longer unit must come before a
// shorter one that also ends it. "2.5 kHz" matches khz and gives 2500; if hz came first, the k
// would be left to the later step.
Opt m_suffix(std::string_view t, std::vector<std::string_view> suffixes) {
  const std::string low = m_lower(m_trim(t));
  std::string_view s = low;
  double factor = 1;
  bool kilo = false;
  for (std::string_view x : suffixes) {
    if (!s.ends_with(x)) continue;
    s = m_trim(s.substr(0, s.size() - x.size()));
    if (x[0] == 'k') factor = 1000, kilo = true;
    break;
  }
  // A k left at the end still means a thousand, whatever the unit: "5 k hz" gives 5000 and "2k dB"
  // gives 2000. The flag stops a second k from counting, so "5kkhz" keeps its extra k and is
  // refused.
  if (!kilo && s.ends_with('k')) s = m_trim(s.substr(0, s.size() - 1)), factor = 1000;
  const Opt v = m_decimal(m_no_plus(s));
  return v ? Opt(factor * *v) : v;
}
// The result is in the parameter's own unit, seconds or milliseconds, and a bare number is taken
// to be in that unit already. "ms" is tested before "s" because it ends with "s" too. A k before
// the unit still counts, so "2ks" is 2000 seconds.
Opt m_time(std::string_view t, bool seconds) {
  const std::string low = m_lower(m_trim(t));
  const std::string_view s = low;
  if (s.size() >= 2 && s.ends_with("ms")) {
    const Opt v = m_suffix(s.substr(0, s.size() - 2), {});
    return v ? Opt(seconds ? *v / 1000 : *v) : v;
  }
  if (s.ends_with("s")) {
    const Opt v = m_suffix(s.substr(0, s.size() - 1), {});
    return v ? Opt(seconds ? *v : *v * 1000) : v;
  }
  return m_suffix(s, {});
}
// Only a text with a percent sign is divided: "50%" gives 0.5, while "50" stays 50. One sign is
// cut, so "5%%" is refused. With drop_plus false a leading plus before the sign is refused as
// well, but "1e+2%" still reads, because the grammar allows a plus in the exponent.
Opt m_percent(std::string_view t, bool drop_plus) {
  const std::string_view s = m_trim(t);
  if (!s.ends_with('%')) return m_plain_reader(s);
  const std::string_view before = m_trim(s.substr(0, s.size() - 1));
  const Opt v = m_decimal(drop_plus ? m_no_plus(before) : std::string(before));
  return v ? Opt(*v / 100) : v;
}
// NaN fails both comparisons and comes back unchanged, so callers that must not return NaN have to
// test for it themselves.
double m_limit(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
// An age read as no number at all is no age: limited to 0.
double m_age_limit(double v) { return std::isnan(v) ? 0 : m_limit(v, 0, 1); }
// With a unit the number is years out of 50, without one it is the 0 to 1 value: "25 yr" gives
// 0.5, but "25" is limited to 1. Plus signs are dropped only in the form without a unit, so "+5
// yr" is refused.
Opt m_years(std::string_view t) {
  const std::string low = m_lower(m_trim(t));
  const std::string_view s = low;
  for (std::string_view x : {"yr", "years"}) {
    if (!s.ends_with(x)) continue;
    const Opt v = m_decimal(m_trim(s.substr(0, s.size() - x.size())));
    return v ? Opt(m_age_limit(*v / 50)) : v;
  }
  const Opt v = m_plain_reader(s);
  return v ? Opt(m_age_limit(*v)) : v;
}
// The whole trimmed text must be one of the words. With plain_else any other text is read as a
// number and returned as it is, so "0.7" gives 0.7 and not a switch position; without it such a
// text is refused.
Opt m_words(std::string_view t, std::vector<std::string_view> one, std::vector<std::string_view> zero,
            std::vector<std::string_view> two, bool plain_else) {
  const std::string s = m_lower(m_trim(t));
  for (auto w : one)
    if (s == w) return 1.0;
  for (auto w : zero)
    if (s == w) return 0.0;
  for (auto w : two)
    if (s == w) return 2.0;
  return plain_else ? m_plain_reader(s) : std::nullopt;
}
// Position 0 is a rest, and 1 to 37 stand for -12 to +24 semitones. "+7 st" gives 7 + 13 = 20, and
// "30" is limited to 24 and gives 37. The lone "-" must be tested first, because as a number it
// would be refused.
Opt m_step_pitch(std::string_view t) {
  const std::string s = m_lower(m_trim(t));
  if (s == "rest" || s == "off" || s == "-") return 0.0;
  const Opt v = m_parse(s, "st");
  return v ? Opt(m_limit(std::round(*v), -12, 24) + 13) : v;
}

// Every pair the text names, with its model formatter and reader.
enum class M { Seconds, Hertz, Millis, Decibels, Tempo, Cents, Percent, Semitones, Plain, OnOff, TrimPct, Years,
               StepPitch, StepSwitch, RunMode };
constexpr M kAll[] = {M::Seconds, M::Hertz, M::Millis,  M::Decibels, M::Tempo, M::Cents,     M::Percent,    M::Semitones,
                      M::Plain,   M::OnOff, M::TrimPct, M::Years,    M::StepPitch, M::StepSwitch, M::RunMode};
// The names are found by the enumerator's number, so a new entry in M needs its name at the same
// place here.
const char* m_name(M m) {
  static const char* names[] = {"seconds", "hertz", "milliseconds", "decibels", "tempo", "cents", "percent", "semitones",
                                "plain", "On/Off", "trim percent", "years", "step pitch", "step switch", "run mode"};
  return names[static_cast<int>(m)];
}
// Units are matched exactly, case included, and an unknown unit falls back to the plain number
// pair.
M m_for_unit(std::string_view u) {
  if (u == "s") return M::Seconds;
  if (u == "Hz") return M::Hertz;
  if (u == "ms") return M::Millis;
  if (u == "dB") return M::Decibels;
  if (u == "BPM" || u == "quarter notes per minute") return M::Tempo;
  if (u == "cents") return M::Cents;
  if (u == "0 to 1") return M::Percent;
  if (u == "semitones") return M::Semitones;
  return M::Plain;
}
// The pairs that belong to a unit are fetched through the unit lookup, so every run of the pair
// probe tests that lookup too.
TextPair product_pair(M m) {
  switch (m) {
    case M::Seconds: return unit_text_pair("s");
    case M::Hertz: return unit_text_pair("Hz");
    case M::Millis: return unit_text_pair("ms");
    case M::Decibels: return unit_text_pair("dB");
    case M::Tempo: return unit_text_pair("BPM");
    case M::Cents: return unit_text_pair("cents");
    case M::Percent: return unit_text_pair("0 to 1");
    case M::Semitones: return unit_text_pair("semitones");
    case M::Plain: return plain_pair();
    case M::OnOff: return service_switch_pair();
    case M::TrimPct: return trim_percent_pair();
    case M::Years: return years_pair();
    case M::StepPitch: return step_pitch_pair();
    case M::StepSwitch: return step_switch_pair();
    case M::RunMode: return run_mode_pair();
  }
  return plain_pair();
}
// Whether the model fixes the text of x (the shortest-digit and whole-number texts of non-finite
// or huge values are left to the product).
bool m_fixes_text(M m, double x) {
  // The product is tested, not x: a finite 1e307 already overflows when multiplied by 100, and
  // m_shortest can only lay out finite numbers.
  if (m == M::TrimPct) return std::isfinite(x * 100);
  // The bound keeps the rounded years well inside a 64-bit integer before m_text casts them. NaN
  // fails the comparison, so its text is left open too.
  if (m == M::Years) return std::fabs(x * 50) < 1e15;
  return true;
}
std::string m_text(M m, double x) {
  const auto unit = [](std::string n, const char* u) { return n + u; };
  switch (m) {
    // The unit is chosen from the value before rounding, so 0.99999 seconds stays in milliseconds
    // and shows as "1000 ms", not "1 s". Hertz and milliseconds change unit at 1000 in the same
    // way.
    case M::Seconds: return std::fabs(x) >= 1 ? unit(m_trimmed(x, 2), " s") : unit(m_trimmed(x * 1000, 1), " ms");
    case M::Hertz: return std::fabs(x) >= 1000 ? unit(m_trimmed(x / 1000, 2), " kHz") : unit(m_trimmed(x, 1), " Hz");
    case M::Millis: return std::fabs(x) >= 1000 ? unit(m_trimmed(x / 1000, 2), " s") : unit(m_trimmed(x, 1), " ms");
    case M::Decibels: return unit(m_signed(x, 1), " dB");
    case M::Tempo: return unit(m_trimmed(x, 1), " BPM");
    case M::Cents: return unit(m_signed(x, 1), " ct");
    case M::Percent: return unit(m_trimmed(x * 100, 1), "%");
    case M::Semitones: return unit(m_signed(x, 2), " st");
    case M::Plain: return m_plain(x);
    case M::OnOff: return x >= 0.5 ? "On" : "Off";
    case M::TrimPct: return m_shortest(x * 100) + "%";
    case M::Years: return std::to_string(static_cast<long long>(std::round(x * 50))) + " yr";
    case M::StepPitch: {
      const double v = std::round(x);
      // Written as a negation so that NaN ends up as a rest as well. Above that, 13 shows "0 st"
      // without a sign, 20 shows "+7 st", and values over 37 show the text of 37.
      if (!(v >= 1)) return "rest";
      return (v > 13 ? "+" : "") + std::to_string(static_cast<long long>(std::fmin(v, 37) - 13)) + " st";
    }
    case M::StepSwitch: return x >= 0.5 ? "on" : "off";
    case M::RunMode: {
      const double v = std::round(x);
      // Anything that does not round to 0 or 1 shows as Run, including negative positions and NaN.
      return v == 0 ? "Stop" : v == 1 ? "Sync" : "Run";
    }
  }
  return {};
}
// Each case must accept what the matching case of m_text writes, since the probes feed model texts
// back to the readers. The units here are in lower case because the readers lower the typed text
// before comparing.
Opt m_read(M m, std::string_view t) {
  switch (m) {
    case M::Seconds: return m_time(t, true);
    case M::Hertz: return m_suffix(t, {"khz", "hz"});
    case M::Millis: return m_time(t, false);
    case M::Decibels: return m_suffix(t, {"db"});
    case M::Tempo: return m_suffix(t, {"bpm"});
    case M::Cents: return m_suffix(t, {"ct", "cents", "cent"});
    case M::Percent: return m_percent(t, true);
    case M::Semitones: return m_suffix(t, {"st", "semitones", "semitone"});
    case M::Plain: return m_plain_reader(t);
    // The only word list that also takes numbers, which is how "1" and "0" are read here without
    // standing in the lists. The step switch and the run mode name their digits instead and refuse
    // any other number.
    case M::OnOff: return m_words(t, {"on", "yes", "true"}, {"no", "off", "false"}, {}, true);
    case M::TrimPct: return m_percent(t, false);
    case M::Years: return m_years(t);
    case M::StepPitch: return m_step_pitch(t);
    case M::StepSwitch: return m_words(t, {"1", "on", "yes", "true"}, {"0", "no", "off", "false"}, {}, false);
    case M::RunMode:
      return m_words(t, {"1", "sync", "host"}, {"0", "stop", "off"}, {"2", "run", "on", "free"}, false);
  }
  return std::nullopt;
}
// How far a value may move through its own text: half the last shown decimal (relative for
// the shortest-digit text; whole positions for the word and step texts).
double m_precision(M m, double x) {
  const double a = std::fabs(x);
  switch (m) {
    case M::Seconds: return a >= 1 ? 0.005 : 0.00005;
    // Above 1000 the text has two decimals of a kilohertz, so the last one is worth 10 Hz and half
    // of it is 5. Below that one decimal of a hertz gives 0.05. The seconds and milliseconds
    // bounds follow the same sum.
    case M::Hertz: return a >= 1000 ? 5 : 0.05;
    case M::Millis: return a >= 1000 ? 5 : 0.05;
    case M::Decibels: case M::Tempo: case M::Cents: return 0.05;
    case M::Percent: return 0.0005;
    case M::Semitones: return 0.005;
    case M::Plain: return 0.0005;
    // The digits give x * 100 back exactly, so only the rounding of multiplying and then dividing
    // by 100 remains, which grows with the value.
    case M::TrimPct: return a * 4e-16;
    // One year is 1/50 = 0.02 of the range, and half of that is 0.01.
    case M::Years: return 0.01;
    default: return 0;
  }
}

// ---- drawing values and texts ----

struct Draw {
  // Every choice comes from this one generator, so a seed repeats a run only while the order and
  // number of draws stay the same. Adding a draw anywhere changes all the later ones.
  std::mt19937_64 rng;
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  // n must be above 0, since the remainder by 0 is undefined. The result runs from 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) { return a[below(N)]; }

  double value() {
    static const double hostile[] = {0.0, -0.0, 1, -1, 0.5, 0.4999999999999999, 0.9999999999999999, 1000, -1000,
                                     999.95, 999.9499999999999, 999.5, 1e9, -1e9, 1e9 - 0.5, 5e-324, -5e-324,
                                     2.2250738585072014e-308, 1e-310, 1e300, -1e300, DBL_MAX, -DBL_MAX, HUGE_VAL,
                                     -HUGE_VAL, std::nan(""), -std::nan(""), 0.04, 0.05, 0.15, 2.675, 1.005, 0.0005,
                                     12.5, 13, 13.5, 37, 37.5, 0.01, 0.2, 0.02, 2.5, -2.5, 0.999, 1e15, 1e21, 1e-7};
    switch (below(6)) {
      case 0: return pick(hostile);
      case 1: return uniform(-2000, 22000);
      case 2: return (chance(0.5) ? -1 : 1) * std::pow(10.0, uniform(-12, 12));
      case 3: {  // a half of the last decimal of some text, give or take a step
        // With scale 10, a floor of 12 gives 12.5 / 10 = 1.25, a tie when one decimal is shown.
        // Two draws in three then move to a neighbouring double, where rounding must go clearly
        // one way.
        const double scale = std::pow(10.0, static_cast<double>(below(5)));
        const double v = (std::floor(uniform(-30000, 30000)) + 0.5) / scale;
        return below(3) == 0 ? v : std::nextafter(v, chance(0.5) ? HUGE_VAL : -HUGE_VAL);
      }
      // Any 64 bits make a double, so this reaches subnormal numbers, infinities, NaNs and the
      // extreme exponents that the ranges above rarely or never give.
      case 4: {
        double v;
        const std::uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      default: return uniform(-1.5, 2.5);
    }
  }
  // Three draws in four add nothing, and the fourth adds up to two spaces of any kind, so most
  // texts remain close to what a user would type.
  std::string spaces() {
    std::string s;
    for (std::size_t n = below(4) == 0 ? below(3) : 0; n > 0; --n) s += pick(kSpaces);
    return s;
  }
  // May return an empty text, which is how number comes to build things like "-", "1e" or "5." out
  // of its parts.
  std::string digits(std::size_t max) {
    std::string s;
    for (std::size_t n = below(max + 1); n > 0; --n) s += static_cast<char>('0' + below(10));
    return s;
  }
  std::string number() {
    static const char* odd[] = {"", ".", "-", "+", "e5", "0x10", "1,5", "1.5.2", "inf", "Infinity", "NaN", "-nan",
                                "infinite", "in", "1e", "1e+", "--5", "+-5", "-+5", "+ 3", "1+2", "\u22125",
                                "\uff15", "5\u00b0", "\xff\xfe", "1_000", "١٢", "0.5e-3", "5.", ".5", "-.5", "00012"};
    if (below(8) == 0) return pick(odd);
    // Too large for a double, so it must read as infinity; the text on the next line is too small
    // for one and must read as 0.
    if (below(40) == 0) return std::string(400, '9');
    if (below(40) == 0) return "0." + std::string(330, '0') + "1";
    static const char* signs[] = {"", "", "", "+", "-", "-", "+-", "++"};
    std::string s = pick(signs) + digits(5);
    if (chance(0.5)) s += "." + digits(4);
    if (below(5) == 0) s += std::string(chance(0.5) ? "e" : "E") + (chance(0.5) ? "-" : chance(0.5) ? "+" : "") + digits(3);
    return s;
  }
  // Flipping bit 0x20 swaps the case of an ASCII letter. About three letters in ten change, which
  // tests that readers ignore case within a word too, as in "kHZ".
  std::string cased(std::string s) {
    for (char& c : s)
      if (std::isalpha(static_cast<unsigned char>(c)) && chance(0.3)) c = static_cast<char>(c ^ 0x20);
    return s;
  }
  std::string text() {
    static const char* suffixes[] = {"", "", "s", "ms", "m s", " s", "sec", "hz", "khz", "k", "kk", " k hz", "h",
                                     "khzhz", "hzk", "db", "dbdb", "bpm", "ct", "cents", "cent", "st", "stst", " st st",
                                     "semitones", "semitone", "%", " %", "%%", "yr", " years", "yrs", "oct", "\u00b5s",
                                     "k%", "kms", "kst", "ms s"};
    static const char* words[] = {"on", "yes", "true", "no", "off", "false", "1", "0", "2", "-", "rest", "stop", "sync",
                                  "host", "run", "free", "onn", "o n", "tru", "+1", "1.0", "01", "", "\u00f6n"};
    // Longer than the 4096 units that the VST3 controller reads, so the same draw also tests that
    // limit when the text goes through the controller.
    if (below(40) == 0) return std::string(5000, chance(0.5) ? ' ' : '7');
    std::string core = below(5) == 0 ? std::string(pick(words)) : number() + (chance(0.4) ? spaces() : "") + pick(suffixes);
    return spaces() + cased(core) + spaces();
  }
};

// One formatter or reader of pair m against its model, for value x or text t.
void check_value(Report& r, M m, const TextPair& pair, double x) {
  // The text is kept for the second half of the check, where the product's own reader must take it
  // back. A writer and a reader that agree with the model but not with each other would fail
  // there.
  const std::string got = pair.to_text(x);
  if (m_fixes_text(m, x)) r.check(got == m_text(m, x), [&] {
    return std::string(m_name(m)) + " of " + show(x) + " gives '" + got + "', not '" + m_text(m, x) + "'";
  });
  // The text reads back to the value within what it shows.
  if (!std::isfinite(x) || std::fabs(x) > 1e12) return;
  const Opt back = pair.from_text(got);
  double want = x;
  // These texts show less than the value, so the value to expect is the one the text stands for: a
  // switch at 0.7 reads back as 1, an age of 2 as 1, and a run mode of 5 as 2.
  switch (m) {
    case M::OnOff: case M::StepSwitch: want = x >= 0.5; break;
    case M::Years: want = m_limit(x, 0, 1); break;
    case M::StepPitch: want = std::round(x) < 1 ? 0 : m_limit(std::round(x), 1, 37); break;
    case M::RunMode: want = std::round(x) == 0 ? 0 : std::round(x) == 1 ? 1 : 2; break;
    default: break;
  }
  // A value halfway between two shown steps moves by the full half step, and rounding in the
  // subtraction could push it just past the bound. The small factor allows for that, and the last
  // term covers the texts whose own precision is 0.
  const double tol = m_precision(m, x) * (1 + 1e-9) + std::fabs(want) * 1e-15;
  r.check(back && std::fabs(*back - want) <= tol, [&] {
    return std::string(m_name(m)) + " text '" + got + "' of " + show(x) + " reads back as " + show(back);
  });
}
void check_text(Report& r, M m, const TextPair& pair, const std::string& t) {
  const Opt got = pair.from_text(t);
  const Opt want = m_read(m, t);
  // Texts can be 5000 characters long, so the message shows only the first 80 bytes.
  r.check(same(got, want), [&] {
    return std::string(m_name(m)) + " reader of '" + t.substr(0, 80) + "' gives " + show(got) + ", not " + show(want);
  });
}

void drive_pairs(std::uint64_t s, long n, Report& r) {
  // A fresh generator for each call, so the seed alone decides the run. Each step draws the pair,
  // then a value, then a text, and the statements have to keep that order for a reported step to
  // be found again.
  Draw d{std::mt19937_64(s)};
  for (long i = 0; i < n; ++i) {
    r.step = i;
    const M m = d.pick(kAll);
    const TextPair pair = product_pair(m);
    check_value(r, m, pair, d.value());
    check_text(r, m, pair, d.text());
  }
}

TEST(ParamTextsProbe, EveryPairWritesAndReadsByItsRules) {
  Report r{seed()};
  drive_pairs(seed(), rounds(20000), r);
  // The unit lookup is exact and case-sensitive.
  struct { const char* unit; M m; } units[] = {
      {"s", M::Seconds}, {"Hz", M::Hertz}, {"ms", M::Millis}, {"dB", M::Decibels}, {"BPM", M::Tempo},
      {"quarter notes per minute", M::Tempo}, {"cents", M::Cents}, {"0 to 1", M::Percent}, {"semitones", M::Semitones},
      {"", M::Plain}, {"hz", M::Plain}, {"S", M::Plain}, {"db", M::Plain}, {"ct", M::Plain}, {"st", M::Plain},
      {"oct", M::Plain}, {"note", M::Plain}, {"positions", M::Plain}, {"Hz ", M::Plain}, {"bpm", M::Plain}};
  Draw d{std::mt19937_64(seed() + 1)};
  // A time typed in milliseconds is the number divided by 1000: the nearest double to the text.
  EXPECT_EQ(*unit_text_pair("s").from_text("71 ms"), 0.071);
  // Both times are compared exactly, so a reader that multiplied by 0.001, which no double holds
  // exactly, could miss by the last bit.
  EXPECT_EQ(*unit_text_pair("s").from_text("448.6ms"), 0.4486);
  // The near misses in the table, such as "hz" or "Hz " with a space, must get the plain pair:
  // 1500 is then written "1500" and not "1.5 kHz".
  for (const auto& u : units) {
    const TextPair pair = unit_text_pair(u.unit);
    for (int i = 0; i < 40; ++i) {
      check_value(r, u.m, pair, d.value());
      check_text(r, u.m, pair, d.text());
    }
  }
}

TEST(ParamTextsProbe, AHostLocaleWithADecimalCommaChangesNoText) {
  if (test::probe_rounds("VESK_PTEXT_PROBE_ROUNDS") < 2) GTEST_SKIP() << "long runs only (VESK_PTEXT_PROBE_ROUNDS)";
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale here";
  Report r{seed() + 7};
  // The model writes and reads numbers in the C locale of its own, so a difference here comes from
  // the product following the host's locale.
  drive_pairs(seed() + 7, rounds(5000), r);
  EXPECT_EQ(unit_text_pair("s").to_text(2.5), "2.5 s");
  EXPECT_EQ(*unit_text_pair("Hz").from_text("2.5 kHz"), 2500);
  // The comma stays refused even where the locale would take it as the decimal point.
  EXPECT_FALSE(unit_text_pair("Hz").from_text("2,5 kHz"));
}

// ---- published parameters: the text's rules over the parameters document ----

struct Expected {
  // The lists below fill these fields by position, and many of the types convert into each other,
  // so a changed order could compile and put a number in the wrong field.
  std::string key, group, unit;
  double min, max, def;
  std::uint32_t steps, au_unit;
  ParamKind kind;
  M m;
  double step_base;  // the entry's min for a stepped entry, NaN otherwise
};

// A stepped entry needs both one of these units and a whole span of at most 64: "octaves" from -2
// to 2 counts, from 0 to 2.5 does not and is published as continuous.
bool m_stepped(const Control& c) {
  static const char* units[] = {"position index", "positions", "octaves", "voices", "steps", "modes"};
  bool u = false;
  for (const char* x : units) u = u || c.unit == x;
  const double span = c.max - c.min;
  return u && span == std::trunc(span) && std::fabs(span) <= 64;
}
// Takes the part between the first two dots, so "a.filter.b" gives "filter". A key with fewer than
// two dots belongs to "manual".
std::string m_group(const std::string& key) {
  const std::size_t a = key.find('.');
  const std::size_t b = a == std::string::npos ? a : key.find('.', a + 1);
  return b == std::string::npos ? "manual" : key.substr(a + 1, b - a - 1);
}
std::vector<Expected> expected_list() {
  std::vector<Expected> out;
  const double nan = std::nan("");
  for (const Control& c : document_controls()) {
    if (m_stepped(c)) {
      const double span = c.max - c.min;
      // Stepped entries are published from 0 upwards. With min -2, max 2 and default 0 the range
      // is 0 to 4, the default 2 and the step base -2. A span of 1 makes a toggle, any other a
      // choice.
      out.push_back({c.name, m_group(c.name), c.unit, 0, span, m_limit(std::round(c.default_value - c.min), 0, span),
                     static_cast<std::uint32_t>(span), 1, span == 1 ? ParamKind::Toggle : ParamKind::Choice, M::Plain,
                     c.min});
    } else {
      out.push_back({c.name, m_group(c.name), c.unit, c.min, c.max,
                     m_limit(c.default_value, std::fmin(c.min, c.max), std::fmax(c.min, c.max)), 0, 0,
                     ParamKind::Continuous, m_for_unit(c.unit), nan});
    }
  }
  const Expected service[] = {
      {"service.midi", "service", "", 0, 1, 1, 0, 0, ParamKind::Toggle, M::OnOff, nan},
      {"service.clock", "service", "", 0, 1, 1, 0, 0, ParamKind::Toggle, M::OnOff, nan},
      {"service.trim", "service", "", 0, 1, 1, 0, 0, ParamKind::Continuous, M::TrimPct, nan},
      {"service.release", "service", "", 0, 1, 1, 0, 0, ParamKind::Toggle, M::OnOff, nan},
      {"service.age", "service", "", 0, 1, 0, 0, 0, ParamKind::Continuous, M::Years, nan}};
  // The service entries come after the document's, and a parameter's id is its place in this list,
  // so the order is part of what is tested. Their steps are 0 even for the switches, which keeps
  // them out of the count of stepped entries.
  for (const Expected& e : service) out.push_back(e);
  return out;
}

// The default replaces a non-finite value first, so the later steps work on a real number. A
// choice is rounded and then limited: in a range of 0 to 4, 4.6 rounds to 5 and ends at 4.
double m_sanitize(const Expected& e, double v) {
  if (!std::isfinite(v)) v = e.def;
  if (e.kind == ParamKind::Toggle) return v >= 0.5 ? 1 : 0;
  if (e.kind == ParamKind::Choice) v = std::round(v);
  return m_limit(v, e.min, e.max);
}
double m_normalize(const Expected& e, double v) {
  const double s = m_sanitize(e, v);
  // A range without width has just one position, 0, which also avoids dividing by zero. Otherwise
  // 3 in 0 to 4 gives 0.75.
  return e.max > e.min ? (s - e.min) / (e.max - e.min) : 0;
}
double m_denormalize(const Expected& e, double n) {
  // Here a non-finite position counts as 0 and so gives the minimum, not the default. The result
  // is sanitised again, so 0.3 of a choice from 0 to 4 is 1.2 and lands on 1.
  const double c = m_limit(std::isfinite(n) ? n : 0, 0, 1);
  return m_sanitize(e, e.min + c * (e.max - e.min));
}
// Compares with ==, so -0 matches +0, and any two NaNs count as equal. That lets the NaN step base
// of a continuous entry be compared like a number.
bool same_bits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(ParamTextsProbe, EveryPublishedParameterFollowsItsEntry) {
  const auto list = published_parameters();
  const std::vector<Expected> want = expected_list();
  ASSERT_EQ(want.size(), 124u);
  // The sizes must agree before the loop, which reads both lists with one index.
  ASSERT_EQ(list.size(), want.size());
  Report r{seed() + 2};
  Draw d{std::mt19937_64(seed() + 2)};
  int stepped = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ParamSpec& p = list[i];
    const Expected& e = want[i];
    r.step = static_cast<long>(i);
    const auto field = [&](bool ok, const char* what) {
      r.check(ok, [&] { return e.key + ": " + what; });
    };
    field(p.key == e.key && p.id == i, "key or id");
    field(p.group == e.group && p.unit == e.unit && !p.name.empty() && !p.bypass, "group, unit, name or bypass");
    field(p.min == e.min && p.max == e.max && p.default_value == e.def, "range or default");
    field(p.steps == e.steps && p.au_unit == e.au_unit && p.kind == e.kind, "steps, unit code or kind");
    stepped += e.steps > 0;
    field(same_bits(engine_step_base(static_cast<std::uint32_t>(i)), e.step_base), "engine step base");
    for (long k = 0; k < rounds(40); ++k) {
      const double x = d.value();
      check_value(r, e.m, {p.to_text, p.from_text}, x);
      check_text(r, e.m, {p.to_text, p.from_text}, d.text());
      // Engine and published values of a stepped entry are whole positions above its minimum.
      const auto id = static_cast<std::uint32_t>(i);
      // With a step base of -2, the engine's 1 is the published 3, and 3 goes back to 1.
      // Continuous entries have NaN as their base and pass the value through without rounding.
      const double to_param = std::isnan(e.step_base) ? x : std::round(x - e.step_base);
      const double to_engine = std::isnan(e.step_base) ? x : std::round(x) + e.step_base;
      r.check(same_bits(engine_to_param_value(id, x), to_param) && same_bits(param_to_engine_value(id, x), to_engine),
              [&] { return e.key + ": engine value conversions of " + show(x); });
      // The host's linear 0..1 position, both ways.
      const double n = d.chance(0.5) ? d.uniform(-0.2, 1.2) : x;
      r.check(same_bits(param_normalize(p, x), m_normalize(e, x)) && same_bits(param_denormalize(p, n), m_denormalize(e, n)) &&
                  same_bits(param_sanitize(p, x), m_sanitize(e, x)),
              [&] { return e.key + ": sanitising or normalising " + show(x) + " / " + show(n); });
    }
    // Every position of a stepped parameter survives plain -> normalised -> plain; a continuous
    // value comes back within rounding of its range.
    for (std::uint32_t k = 0; k <= e.steps && e.steps > 0; ++k) {
      // Exact equality is right here: k divided by the span and multiplied back may miss k by a
      // hair, but sanitising rounds or snaps it to the position.
      r.check(param_denormalize(p, param_normalize(p, k)) == k, [&] { return e.key + ": position " + std::to_string(k); });
    }
    if (e.steps == 0) {
      for (int k = 0; k < 50; ++k) {
        // Draws a little beyond both ends and sanitises first, because only a value inside the
        // range can survive the way there and back.
        const double v = m_sanitize(e, e.min + d.uniform(-0.1, 1.1) * (e.max - e.min));
        const double back = param_denormalize(p, param_normalize(p, v));
        const double nn = d.uniform(0, 1);
        const double nback = param_normalize(p, param_denormalize(p, nn));
        // The value bound grows with the range and with the value itself, as rounding errors do.
        // The service switches also have 0 steps and get here, but a position of 0.3 snaps to 0
        // for them, so the way back from a position is tested for continuous entries only.
        r.check(std::fabs(back - v) <= 4 * DBL_EPSILON * std::fabs(e.max - e.min) + DBL_EPSILON * std::fabs(v) &&
                    (e.kind != ParamKind::Continuous || std::fabs(nback - nn) <= 8 * DBL_EPSILON),
                [&] { return e.key + ": round trip of " + show(v) + " / " + show(nn); });
      }
    }
  }
  EXPECT_EQ(stepped, 29);
  // Past the list the conversions keep the value.
  EXPECT_EQ(engine_to_param_value(124, 2.5), 2.5);
  EXPECT_EQ(param_to_engine_value(~0u, 2.5), 2.5);
  EXPECT_TRUE(std::isnan(engine_step_base(124)));
}


// ---- the VST3 controller's value texts ----

// A host's UTF-16 text as the controller reads it: the units before the first NUL, at most 4096 of
// them, an unpaired surrogate read as U+FFFD.
std::string m_from_utf16(const std::vector<char16>& units) {
  std::string out;
  // Writes one code point as UTF-8 in one to four bytes. The first byte holds the top bits behind
  // its length mark, and each further byte holds six more.
  const auto put = [&](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 63));
      out += static_cast<char>(0x80 | ((c >> 6) & 63)), out += static_cast<char>(0x80 | (c & 63));
    }
  };
  std::size_t n = 0;
  while (n < units.size() && units[n] != 0 && n < 4096) ++n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = units[i];
    // The second half must lie before the cut, so a pair split by the 4096 limit reads as an
    // unpaired surrogate. For 0xD83D 0xDE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
  }
  return out;
}
// UTF-8 (of the drawn texts; a malformed byte becomes U+FFFD) as UTF-16, with a few hostile units.
std::vector<char16> to_utf16(const std::string& s, Draw& d) {
  std::vector<char16> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length. A byte that cannot start a character, or one
    // whose character would run past the end, gives one U+FFFD, and reading goes on at the next
    // byte.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD), ++i;
      continue;
    }
    // The mask keeps the value bits of the first byte: 0x7F >> 2 is 0x1F, the five bits of a
    // two-byte character, and lengths 3 and 4 leave four and three bits.
    std::uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 63);
    i += len;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16>(c));
    }
  }
  static const char16 hostile[] = {0xD800, 0xDC00, 0xDBFF, 0xFFFF, 0xFEFF, 0x00A0, 0x3000, 0x1F, 0xFF15};
  if (d.below(6) == 0) out.insert(out.begin() + static_cast<long>(d.below(out.size() + 1)), d.pick(hostile));
  if (d.below(10) == 0) out.push_back(0xD83D), out.push_back(0xDE00);  // an emoji after the text
  if (d.below(20) == 0) out.insert(out.begin() + static_cast<long>(d.below(out.size() + 1)), 0);  // an early NUL
  // The controller gets a bare pointer with no length, so the text must end with a NUL. It is
  // added last so that nothing drawn above can land behind it.
  out.push_back(0);
  return out;
}

TEST(ParamTextsProbe, TheVst3TextCallsShowAndReadEveryParameter) {
  vst3::Vst3Component* c = vst3::vst3_new_component(descriptor());
  // The calls go through the interface in the component's third slot and pass that interface as
  // their first argument. The release at the end takes the component itself, not this pointer.
  auto* e = reinterpret_cast<IEditController*>(&c->slots[2]);
  const std::vector<Expected> want = expected_list();
  Report r{seed() + 3};
  Draw d{std::mt19937_64(seed() + 3)};
  for (long i = 0; i < rounds(3000); ++i) {
    r.step = i;
    const auto id = static_cast<ParamID>(d.below(want.size()));
    const Expected& x = want[id];
    // Value to text: the pair's text of the sanitised linear position, cut at 127 units.
    const double n = d.chance(0.6) ? d.uniform(-0.1, 1.1) : d.value();
    char16 text[128];
    // Filling the buffer with a pattern shows a text written without its closing NUL, because the
    // pattern would then appear behind it in the comparison.
    std::fill(std::begin(text), std::end(text), char16{0x55});
    const tresult shown = e->vtbl->getParamStringByValue(e, id, n, text);
    // The buffer has 128 units, one of them for the NUL. The model's texts are plain ASCII, so
    // cutting at 127 bytes is the same as cutting at 127 units.
    const std::string want_text = m_text(x.m, m_denormalize(x, n)).substr(0, 127);
    const std::string got_text = shown == kResultOk ? utf16_to_string(text, 128) : "(failed)";
    r.check(got_text == want_text, [&] {
      return x.key + ": text of position " + show(n) + " is '" + got_text + "', not '" + want_text + "'";
    });
    // Text to value: the pair's reading, sanitised and normalised; nothing read leaves the value.
    std::string typed = d.chance(0.3) ? m_text(x.m, m_denormalize(x, d.uniform(0, 1))) : d.text();
    // The 5 and 4095 spaces fill exactly 4096 units, so "junk" begins just past the limit and the
    // text should read as 5. A reader that went further would refuse it.
    if (d.below(30) == 0) typed = "5" + std::string(4095, ' ') + "junk";  // past the units a host text may have
    std::vector<char16> units = to_utf16(typed, d);
    const Opt read = m_read(x.m, m_from_utf16(units));
    // A normalised value lies between 0 and 1, so -7 still standing afterwards proves that a
    // refused text wrote nothing.
    double out = -7;
    const tresult got = e->vtbl->getParamValueByString(e, id, units.data(), &out);
    // A typed "inf" or "nan" is read successfully, and sanitising then turns it into the default,
    // so the call still reports success.
    const double want_out = read ? m_normalize(x, *read) : -7;
    r.check(got == (read ? kResultOk : kResultFalse) && same_bits(out, want_out), [&] {
      return x.key + ": '" + typed.substr(0, 60) + "' gives " + std::to_string(got) + " and " + show(out) +
             ", not " + show(want_out);
    });
    // The host's plain and normalised conversions are the linear ones.
    const double v = d.value();
    r.check(same_bits(e->vtbl->normalizedParamToPlain(e, id, n), m_denormalize(x, n)) &&
                same_bits(e->vtbl->plainParamToNormalized(e, id, v), m_normalize(x, v)),
            [&] { return x.key + ": plain and normalised of " + show(n) + " / " + show(v); });
  }
  // Unknown ids and missing buffers.
  char16 text[128] = {'5', 0};
  double out = -7;
  // The first id past the list, a far larger one and the largest possible. The text calls report
  // an invalid argument, while the two conversions have no status to return and answer 0.
  for (ParamID bad : {ParamID{124}, ParamID{0x40000000}, ~ParamID{0}}) {
    EXPECT_EQ(e->vtbl->getParamStringByValue(e, bad, 0.5, text), kInvalidArgument);
    EXPECT_EQ(e->vtbl->getParamValueByString(e, bad, text, &out), kInvalidArgument);
    EXPECT_EQ(e->vtbl->normalizedParamToPlain(e, bad, 0.5), 0);
    EXPECT_EQ(e->vtbl->plainParamToNormalized(e, bad, 0.5), 0);
  }
  EXPECT_EQ(e->vtbl->getParamStringByValue(e, 0, 0.5, nullptr), kInvalidArgument);
  EXPECT_EQ(e->vtbl->getParamValueByString(e, 0, text, nullptr), kInvalidArgument);
  // A missing text counts as a text that cannot be read, unlike a missing place for the result,
  // which is an invalid argument. The check after it covers all the refused calls above, since
  // none of them may write to out.
  EXPECT_EQ(e->vtbl->getParamValueByString(e, 0, nullptr, &out), kResultFalse);
  EXPECT_EQ(out, -7);
  vst3::vst3_release(c);
}

TEST(ParamTextsProbe, TheVst3ParameterInformationOfEveryParameter) {
  vst3::Vst3Component* c = vst3::vst3_new_component(descriptor());
  auto* e = reinterpret_cast<IEditController*>(&c->slots[2]);
  const std::vector<Expected> want = expected_list();
  const auto list = published_parameters();
  ASSERT_EQ(e->vtbl->getParameterCount(e), static_cast<std::int32_t>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Expected& x = want[i];
    ParameterInfo info;
    // The structure starts out full of 0x5a bytes, so a field the controller forgets to set shows
    // up as a wrong value and not as a lucky zero.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(e->vtbl->getParameterInfo(e, static_cast<std::int32_t>(i), &info), kResultOk);
    const std::string title = x.group.empty() ? list[i].name : x.group + " " + list[i].name;
    EXPECT_EQ(info.id, i);
    EXPECT_EQ(utf16_to_string(info.title, 128), title.substr(0, 127)) << x.key;
    EXPECT_EQ(utf16_to_string(info.shortTitle, 128), list[i].name.substr(0, 127)) << x.key;
    EXPECT_EQ(utf16_to_string(info.units, 128), x.unit) << x.key;
    // The kind decides here, not the steps of the entry: the service switches have 0 steps in the
    // list but must be reported with a step count of 1.
    EXPECT_EQ(info.stepCount, x.kind == ParamKind::Continuous ? 0 : x.kind == ParamKind::Toggle ? 1
                                                                     : static_cast<std::int32_t>(x.steps)) << x.key;
    EXPECT_EQ(info.defaultNormalizedValue, m_normalize(x, x.def)) << x.key;
    EXPECT_EQ(info.unitId, 0) << x.key;
    EXPECT_EQ(info.flags, x.kind == ParamKind::Choice ? 9 : 1) << x.key;
  }
  vst3::vst3_release(c);
}

// ---- display names ----

// The letters of the drawn labels: ASCII, and a few accented ones with their other case.
constexpr std::string_view kUpper[] = {"\u00c9", "\u00dc", "\u00c5"};
// Entry k here is the other case of entry k in kUpper, and all of them are two bytes long in
// UTF-8, which the splitting below relies on when it moves on by 2.
constexpr std::string_view kLower[] = {"\u00e9", "\u00fc", "\u00e5"};
std::string m_display_name(std::string_view label) {
  static const char* kept[] = {"EG",  "FM",  "CV",  "FX",  "EQ",  "AM",  "RM",  "DC",  "II",   "IV",   "VI",
                               "LFO", "VCO", "VCF", "VCA", "ADS", "DCO", "DCF", "PWM", "HPF",  "LPF",  "BPM",
                               "ENV", "OSC", "USB", "LED", "III", "ADSR", "MIDI", "VCO1", "VCO2"};
  std::string out;
  std::size_t start = 0;
  // Splits at every single space, so two spaces in a row give an empty word between them and the
  // label keeps its spacing exactly.
  for (bool last = false; !last;) {
    const std::size_t space = label.find(' ', start);
    last = space == std::string_view::npos;
    const std::string_view w = label.substr(start, last ? space : space - start);
    start = space + 1;
    // Characters as (text, letter?, upper?).
    struct Ch { std::string t; bool letter, upper; int other; };
    std::vector<Ch> chars;
    for (std::size_t i = 0; i < w.size();) {
      bool done = false;
      for (int k = 0; k < 3 && !done; ++k) {
        if (w.substr(i).starts_with(kUpper[k])) chars.push_back({std::string(kUpper[k]), true, true, k}), i += 2, done = true;
        else if (w.substr(i).starts_with(kLower[k])) chars.push_back({std::string(kLower[k]), true, false, k}), i += 2, done = true;
      }
      if (done) continue;
      const char c = w[i++];
      const bool up = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z';
      chars.push_back({std::string(1, c), up || low, up, -1});
    }
    std::size_t letters = 0;
    bool digit_seen = false, not_upper = false;
    for (const Ch& c : chars) {
      letters += c.letter, not_upper = not_upper || (c.letter && !c.upper);
      digit_seen = digit_seen || (c.t.size() == 1 && digit(c.t[0]));
    }
    // A word stays as it is if it has no letters, has a small letter already, has one letter only,
    // or has up to three letters and a digit, as "LFO3" does. "FILTER" meets none of these and
    // becomes "Filter".
    bool keep = letters == 0 || not_upper || letters == 1 || (letters <= 3 && digit_seen);
    // The whole word must match, so "LFO" stays, but "(LFO)" in brackets is no match and becomes
    // "(Lfo)".
    for (const char* k : kept) keep = keep || w == k;
    std::string word;
    bool before_first = true;
    for (const Ch& c : chars) {
      // Only the first letter of a word becomes a capital, and signs in front of it or inside the
      // word do not start a new one: "(CUTOFF/RES)" gives "(Cutoff/res)".
      const bool up = keep ? c.upper : before_first;
      if (!c.letter || keep) word += c.t;
      else if (c.other >= 0) word += up ? kUpper[c.other] : kLower[c.other];
      else word += static_cast<char>(up ? (c.t[0] & ~0x20) : (c.t[0] | 0x20));
      if (c.letter) before_first = false;
    }
    out += word;
    if (!last) out += ' ';
  }
  return out;
}

TEST(ParamTextsProbe, DisplayNamesTitleCaseAllButTheKeptWords) {
  Report r{seed() + 5};
  Draw d{std::mt19937_64(seed() + 5)};
  static const char* parts[] = {"A", "b", "Z", "q", "1", "2", "/", "-", "(", "\u00c9", "\u00e9", "\u00fc", "\u00dc",
                                "\u00c5", "LFO", "VCO1", "MIDI", "ENV", "II", "OSC", "ADSR", "X", "Y"};
  for (long i = 0; i < rounds(3000); ++i) {
    r.step = i;
    std::string label;
    for (std::size_t n = d.below(12); n > 0; --n) label += d.below(5) == 0 ? " " : d.pick(parts);
    const std::string got = display_name(label);
    r.check(got == m_display_name(label), [&] {
      return "display name of '" + label + "' is '" + got + "', not '" + m_display_name(label) + "'";
    });
  }
  // The document's own labels, made unique in list order.
  const auto list = published_parameters();
  const auto& controls = document_controls();
  std::vector<std::string> used;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    std::string name = controls[i].label.empty() ? controls[i].name : m_display_name(controls[i].label);
    const auto taken = [&](const std::string& n) { return std::find(used.begin(), used.end(), n) != used.end(); };
    // The first user of a label keeps it, the second gets " (manual)", and a further one gets its
    // control name in brackets. Names depend on those before them, so the controls must be walked
    // in list order.
    if (taken(name)) name = taken(name + " (manual)") ? name + " (" + controls[i].name + ")" : name + " (manual)";
    used.push_back(name);
    EXPECT_EQ(list[i].name, name) << controls[i].label;
  }
}

// ---- the Audio Unit parameter string properties ----

TEST(ParamTextsProbe, TheAudioUnitTextPropertiesShowAndReadEveryParameter) {
  namespace abi = vesk::platform::au;
  namespace cf = vesk::platform::cf;
  abi::PlugInInterface* iface = au::au_factory(descriptor(), nullptr);
  ASSERT_NE(iface, nullptr);
  int host_unit = 0;
  ASSERT_EQ(iface->open(iface, &host_unit), abi::kNoErr);
  // Methods are found by selector and come back without their type, so the pointer is cast to the
  // property signature before use. The interface goes along as the first argument.
  const auto get_property = reinterpret_cast<abi::GetPropertyFn>(iface->lookup(abi::kGetPropertySelect));
  ASSERT_NE(get_property, nullptr);
  // With a core the document's conversions sanitise what they read; without one the parser's
  // number comes back as it is.
  const bool sanitised = au::inst_of(iface).core != nullptr;
  const std::vector<Expected> want = expected_list();
  Report r{seed() + 4};
  Draw d{std::mt19937_64(seed() + 4)};
  for (long i = 0; i < rounds(1500); ++i) {
    r.step = i;
    const auto id = static_cast<abi::ParameterId>(d.below(want.size()));
    const Expected& x = want[id];
    const auto f = static_cast<float>(d.chance(0.6) ? x.min + d.uniform(-0.1, 1.1) * (x.max - x.min) : d.value());
    // The request points at f and does not hold the number, so f must live until the call returns.
    // The answer is written into the text field, which starts as null.
    abi::ParameterStringFromValue shown{id, &f, nullptr};
    std::uint32_t size = sizeof shown;
    const abi::OSStatus st = get_property(iface, abi::kPropParameterStringFromValue, abi::kScopeGlobal, 0, &shown, &size);
    const std::string got = st == abi::kNoErr ? std::string(cf::string_view_of(shown.text)) : "(failed)";
    // The text is released only after got has made its own copy of the characters. From here on
    // the view of it must not be used.
    cf::release(shown.text);
    // The host's float is shown by its own digits (0.1f as 0.1).
    const std::string expect = m_text(x.m, m_sanitize(x, f32_as_read_double(f)));
    r.check(got == expect, [&] { return x.key + ": text of " + show(f) + " is '" + got + "', not '" + expect + "'"; });
    const std::string typed = d.chance(0.3) ? m_text(x.m, m_denormalize(x, d.uniform(0, 1))) : d.text();
    // The test makes this string and releases it itself once the call has returned. The -7 gives
    // the value field a known content before the call.
    abi::ParameterValueFromString read{id, cf::string_make(typed), -7.0f};
    size = sizeof read;
    const abi::OSStatus rs = get_property(iface, abi::kPropParameterValueFromString, abi::kScopeGlobal, 0, &read, &size);
    cf::release(read.text);
    const Opt v = m_read(x.m, typed);
    const float expect_value = v ? static_cast<float>(sanitised ? m_sanitize(x, *v) : *v) : -7.0f;
    // The number is compared only when the model read one; after a refused text just the error
    // code counts.
    r.check(rs == (v ? abi::kNoErr : abi::kErrInvalidPropertyValue) && (!v || same_bits(read.value, expect_value)), [&] {
      return x.key + ": '" + typed.substr(0, 60) + "' gives " + std::to_string(rs) + " and " + show(read.value) +
             ", not " + show(expect_value);
    });
  }
  // The id is one past the list and the value pointer is null, so the call must refuse the request
  // as an invalid parameter.
  abi::ParameterStringFromValue bad{124, nullptr, nullptr};
  std::uint32_t size = sizeof bad;
  EXPECT_EQ(get_property(iface, abi::kPropParameterStringFromValue, abi::kScopeGlobal, 0, &bad, &size),
            abi::kErrInvalidParameter);
  EXPECT_EQ(iface->close(iface), abi::kNoErr);
}

}  // namespace
}  // namespace vesk::plugin
