// A seeded random probe of the material analysis and its neighbours: note names, file-name tags,
// SFZ keys, key ranges and the sample pitch detector; the material logarithm, power, sinc, sine and
// transform; the analysis arctangent, transform and spectrum frames; envelope times, width and the
// normalised vector; loudness; the pitch tracker; partials and whole analyses of random recordings;
// the decoder's stored rates and frame counts and its resampler.
// Each unit runs beside a plain model written from what it must compute: bits where the arithmetic
// is fixed, and the measured property within a tolerance where only the measurement is (a sine's
// pitch, level and partial). A mismatch names the seed and the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "helvix/analysis/feature_vector.h"
#include "helvix/analysis/pitch_loudness.h"
#include "helvix/analysis/spectrum.h"
#include "helvix/dsp/series_math.h"
#include "helvix/material/material_math.h"
#include "helvix/material/decode.h"
#include "helvix/material/note_names.h"
#include "helvix/material/resampler.h"
#include "seeded_rng.h"

namespace vesk::helvix {
namespace {
namespace analysis_probe {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 2.0 * kPi;

// Long runs: VESK_ANALYSIS_PROBE_RUNS multiplies the cases of every unit.
int runs() {
  // An unset variable, text that is not a number, zero and negative values all give 1, so the
  // probe never runs zero cases and passes for nothing. A value of 10 turns the 3000 note-name
  // cases into 30000.
  const char* env = std::getenv("VESK_ANALYSIS_PROBE_RUNS");
  return env ? std::max(1, std::atoi(env)) : 1;
}

struct Rng : test::SeededRng {
  // Spreads small seeds over the whole 64-bit state, so the two suite seeds start far apart. The
  // added 1 makes seed 0 start from 1 instead of 0.
  explicit Rng(std::uint64_t seed) : SeededRng{seed * 0x9E3779B97F4A7C15ull + 1} {}
  // Dividing a 32-bit draw by 2^32 gives a value from 0 up to but not including 1. That is why
  // uniform(a, b) starts at a and stays below b, apart from rounding.
  double unit() { return next() / 4294967296.0; }
  double uniform(double a, double b) { return a + (b - a) * unit(); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&a)[N]) { return a[below(static_cast<int>(N))]; }
};

// Stricter than ==, since +0 and -0 count as different, and looser in one place, since any NaN
// matches any other NaN whatever its payload. Models must therefore follow the same order of
// operations as the code they check, not just the same formula.
bool same_bits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// Seventeen significant digits are enough to read a double back exactly, so a printed mismatch can
// be pasted into a new case. The longest such text, with sign and three-digit exponent, is 24
// characters and fits the buffer.
std::string show(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}
// On a failure both arguments are evaluated a second time for the message, so they must be free of
// side effects: a draw from the Rng inside one of them would print another value than the one
// compared.
#define EXPECT_BITS(a, b, what) EXPECT_TRUE(same_bits((a), (b))) << (what) << ": got " << show(a) << " want " << show(b)
#define ASSERT_BITS(a, b, what) ASSERT_TRUE(same_bits((a), (b))) << (what) << ": got " << show(a) << " want " << show(b)

// ---- note names, file-name tags, SFZ keys, key ranges ----

bool letter(char c) { return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g'); }
// A plain ASCII range test, so bytes from 0x80 up are not digits whether char is signed or not. It
// can also be handed straight to std::all_of.
bool digit(char c) { return c >= '0' && c <= '9'; }

// Accepts a letter, an optional accidental, an optional minus and exactly one octave digit, with
// nothing left over. The base sets which octave holds middle C: with base 2, C3 is (2 + 3) * 12 =
// 60, and with base 1, C4 is 60.
std::optional<int> model_note(const std::string& s, int base) {
  if (s.size() < 2 || s.size() > 5 || !letter(s[0])) return std::nullopt;
  // Semitones above C, indexed from a to g, hence the 9 and 11 first. Setting bit 0x20 on the next
  // line lowers an ASCII letter, so one table serves both cases.
  static const int kClass[7] = {9, 11, 0, 2, 4, 5, 7};
  const int pc = kClass[(s[0] | 0x20) - 'a'];
  int acc = 0;
  std::size_t at = 1;
  if (s[1] == '#') acc = 1, at = 2;
  else if ((s[1] == 'b' || s[1] == 'B') && s.size() > 2) acc = -1, at = 2;
  std::string rest = s.substr(at);
  int sign = 1;
  // The minus belongs to the octave and only one digit may follow it. A#-1 with base 2 gives (2 -
  // 1) * 12 + 1 + 9 = 22, while C10 and C-10 fail on the next line because two digits remain.
  if (!rest.empty() && rest[0] == '-') sign = -1, rest.erase(0, 1);
  if (rest.size() != 1 || !digit(rest[0])) return std::nullopt;
  const int note = (base + sign * (rest[0] - '0')) * 12 + acc + pc;
  // The range is checked on the finished note, because the accidental can push a good octave over
  // either end. With base 2, G8 is 127 but G#8 is 128, and C-2 is 0 but Cb-2 is -1.
  if (note < 0 || note > 127) return std::nullopt;
  return note;
}

// Splits the name into tokens, then reads a dynamics tag, a note and a number from them. The
// result packs a found bit at 0, the note from bit 8, the tag kind from 16 and its value from 24.
// For take_12_C3_v05_64 the note is 60, the kind 0 and the value 5, so the word is 0x05003C01.
std::uint32_t model_tags(const std::string& name) {
  std::vector<std::string> tokens;
  std::string tok;
  // Empty tokens are dropped, so runs of separators, or one at either end of the name, change
  // nothing. It has to run once more after the loop, or the last token would be lost.
  const auto cut = [&] {
    if (!tok.empty()) tokens.push_back(tok);
    tok.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (std::string_view(" \t(),.[]_").find(c) != std::string_view::npos) {
      cut();
    } else if (c == '-') {
      // A hyphen is normally a separator, but before a digit and after a bare note stem it is the
      // minus of an octave. C-1 and Ab-2 stay whole, while take-1 splits into take and 1. Only a
      // lower-case b counts as the flat here, so AB-1 splits too.
      const bool stem = (tok.size() == 1 && letter(tok[0])) || (tok.size() == 2 && letter(tok[0]) && (tok[1] == '#' || tok[1] == 'b'));
      if (i + 1 < name.size() && digit(name[i + 1]) && stem) tok += c;
      else cut();
    } else {
      tok += c;
    }
  }
  cut();
  static const char* const kDyn[8] = {"ppp", "pp", "p", "mp", "mf", "f", "ff", "fff"};
  // Kind 2 means no tag yet, kind 0 a v token with its number, and kind 1 a dynamics word with its
  // index in kDyn, from 0 for ppp to 7 for fff.
  int kind = 2, value = 0;
  std::optional<int> note, number;
  for (const std::string& t : tokens) {
    // The first tag wins. Once the kind has changed, later tokens skip this block and are tried as
    // a note or a number only, so a second dynamics word is ignored.
    if (kind == 2) {
      std::string low = t;
      for (char& c : low) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      bool tag = false;
      for (int d = 0; d < 8; ++d)
        if (low == kDyn[d]) kind = 1, value = d, tag = true;
      // Takes v and one or two digits, and then only 1 to 16. So v05 is 5, while v0, v17 and v100
      // are no tag, and they cannot be a note or a number either because of their first letter.
      if (!tag && (low.size() == 2 || low.size() == 3) && low[0] == 'v' && digit(low[1]) && (low.size() == 2 || digit(low[2]))) {
        const int v = std::atoi(low.c_str() + 1);
        if (v >= 1 && v <= 16) kind = 0, value = v, tag = true;
      }
      if (tag) continue;
    }
    // The first note name wins, whereas the number below is overwritten by each later one that
    // fits. The token is read with base 2, so C3 in a file name is 60.
    if (!note) {
      if ((note = model_note(t, 2))) continue;
    }
    // The length is tested before the conversion, so a long run of digits never reaches atoi,
    // where it could overflow. A token of 128 or more leaves an earlier number standing.
    if (!t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), digit) && std::atoi(t.c_str()) < 128) number = std::atoi(t.c_str());
  }
  const bool found = note || number;
  // A note name beats a number wherever the two stand in the name. Without either, the note field
  // is 0 and only the clear found bit tells this from a real note 0.
  const int n = note ? *note : (number ? *number : 0);
  return (found ? 1u : 0u) | std::uint32_t(n) << 8 | std::uint32_t(kind) << 16 | std::uint32_t(value) << 24;
}

// The entries are one to three bytes long, so trimming has to compare and erase whole sequences.
// Taking single bytes off the end could cut a character of the value in half.
const char* const kSpaces[] = {" ", "\t", "\n", "\r", "\xC2\x85", "\xC2\xA0", "\xE2\x80\x83", "\xE2\x80\xA8", "\xE3\x80\x80"};

std::optional<int> model_sfz(std::string v) {
  // One pass over the list is not enough for mixed white space. With a tab and then a space in
  // front, the space entry is tried first and does not match, the tab is removed, and only a
  // second pass removes the space.
  for (bool again = true; again;) {
    again = false;
    for (const char* sp : kSpaces) {
      const std::string s = sp;
      if (v.size() >= s.size() && v.compare(0, s.size(), s) == 0) v.erase(0, s.size()), again = true;
      if (v.size() >= s.size() && v.compare(v.size() - s.size(), s.size(), s) == 0) v.erase(v.size() - s.size()), again = true;
    }
  }
  if (v == "+" || v == "-") return std::nullopt;
  // A negative number is a key only when it is zero in some spelling: -0 and -000 give 0, while -5
  // gives nothing. It returns here in both cases, so such a value is never tried as a note name.
  if (v.size() > 1 && v[0] == '-' && std::all_of(v.begin() + 1, v.end(), digit)) {
    if (std::all_of(v.begin() + 1, v.end(), [](char c) { return c == '0'; })) return 0;
    return std::nullopt;
  }
  const std::string d = (!v.empty() && v[0] == '+') ? v.substr(1) : v;
  if (!d.empty() && std::all_of(d.begin(), d.end(), digit)) {
    // Leading zeros are removed before the length is judged, so +007 has the one significant digit
    // 7 and gives key 7. For all zeros the search finds nothing, and the min turns that into an
    // empty rest, which gives 0.
    const std::size_t nz = std::min(d.find_first_not_of('0'), d.size());
    const std::string sig = d.substr(nz);
    if (sig.size() <= 3 && (sig.empty() || std::atoi(sig.c_str()) < 128)) return sig.empty() ? 0 : std::atoi(sig.c_str());
    return std::nullopt;  // too big, or too big for 32 bits: not a note name either (it starts with a digit)
  }
  // SFZ values use base 1, one octave away from file names: c4 is (1 + 4) * 12 = 60 here, where a
  // file name would say C3. A plus sign before a note name is not accepted, since model_note wants
  // a letter first.
  return model_note(v, 1);
}

// Most tokens are near misses as well as hits: letters past G, doubled accidentals, octaves of no
// digit, two digits or a digit and a letter. The repeated empty accidental makes plain names more
// frequent, so enough of them parse.
std::string note_like(Rng& r) {
  static const char* const kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "a", "b", "c", "g", "H", "x", "Z"};
  static const char* const kAcc[] = {"", "", "", "#", "b", "B", "x", "##", "bb"};
  static const char* const kOct[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-1", "-2", "-", "", "10", "-0", "-10", "3a"};
  return std::string(r.pick(kLetters)) + r.pick(kAcc) + r.pick(kOct);
}

// Mixes tokens that mean something with ones that nearly do. The words include lone and cut-off
// UTF-8 bytes, so names need not be valid text. Velocity numbers run from 0 to 20, across both
// ends of the accepted 1 to 16, and plain numbers run well past 127.
std::string name_piece(Rng& r) {
  static const char* const kWords[] = {"take", "piano", "Kick", "vel", "V", "loop", "wav", "\xC3\xBC", "\xE9\x9F\xB3",
                                       "sus", "C3x", "Ab", "pad", "mf2", "v", "a1b", "\xE2", "\xC3", "\xFF", "\x80", "\xF0\x9F"};
  static const char* const kDyn[] = {"ppp", "pp", "p", "mp", "mf", "f", "ff", "fff", "MF", "Pp", "FFF", "ffff", "mpp", "m"};
  switch (r.below(5)) {
    case 0: return note_like(r);
    case 1: return (r.chance(70) ? "v" : "V") + std::string(r.chance(20) ? "0" : "") + std::to_string(r.below(21));
    case 2: return r.pick(kDyn);
    case 3: return (r.chance(15) ? "0" : "") + std::to_string(r.below(r.chance(50) ? 200 : 10000));
    default: return r.pick(kWords);
  }
}

// The separators include the empty string, which glues two pieces into one token, and doubled or
// mixed hyphens, which test when a hyphen is a minus. With zero parts the name may be empty or a
// lone separator.
std::string random_name(Rng& r) {
  static const char* const kSeps[] = {" ", "\t", "(", ")", ",", ".", "[", "]", "_", "-", "-", "--", "", " - ", "_-"};
  std::string s = r.chance(10) ? r.pick(kSeps) : "";
  const int parts = r.below(6);
  for (int i = 0; i < parts; ++i) {
    if (i > 0) s += r.pick(kSeps);
    s += name_piece(r);
  }
  if (r.chance(15)) s += r.pick(kSeps);
  return s;
}

class AnalysisProbe : public ::testing::TestWithParam<unsigned> {};

TEST_P(AnalysisProbe, NoteNamesTagsAndSfzKeysFollowTheirParse) {
  Rng r(GetParam());
  for (int i = 0; i < 3000 * runs(); ++i) {
    const std::string tok = note_like(r);
    // Bases 0 to 2 are tried although the two parsers modelled here use only 1 and 2. The base
    // moves the valid range: C-1 is below zero with base 0 and is note 0 with base 1.
    const std::uint32_t base = static_cast<std::uint32_t>(r.below(3));
    const auto got = parse_note_name(tok, base);
    const auto want = model_note(tok, static_cast<int>(base));
    ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << GetParam() << " case " << i << " token '" << tok << "' base " << base;
    if (want) {
      ASSERT_EQ(int(*got), *want) << "token " << tok;
    }

    const std::string name = random_name(r);
    ASSERT_EQ(parse_file_name_tags(name).packed(), model_tags(name)) << "seed " << GetParam() << " case " << i << " name '" << name << "'";

    std::string v;
    switch (r.below(4)) {
      case 0: v = note_like(r); break;
      case 1: v = std::string(r.pick({"", "+", "-", "++", "+-"})) + std::to_string(r.below(r.chance(30) ? 1000 : 140)); break;
      // Builds signed values with up to 11 leading zeros and up to 20 further digits, past what 32
      // and 64 bits hold. They must be refused for their size, not wrap round into a key, while
      // zeros alone still give key 0.
      case 2: v = std::string(r.chance(50) ? "-" : "+") + std::string(static_cast<std::size_t>(r.below(12)), '0') +
                  (r.chance(50) ? "" : std::to_string(r.next())) + (r.chance(20) ? "9999999999" : ""); break;
      default: v = r.pick({"+", "-", "", "c4", "C-1", "G9", "g#9", "1 2", "6O"}); break;
    }
    if (r.chance(5)) v = "\xE2\x80\x8B" + v;  // a zero-width space is not white space
    for (int k = r.below(3); k > 0; --k) v = r.pick(kSpaces) + v;
    for (int k = r.below(3); k > 0; --k) v += r.pick(kSpaces);
    const auto key = parse_sfz_key(v);
    const auto want_key = model_sfz(v);
    ASSERT_EQ(key.has_value(), want_key.has_value()) << "seed " << GetParam() << " case " << i << " sfz value '" << v << "'";
    if (want_key) {
      ASSERT_EQ(int(*key), *want_key) << "sfz value '" << v << "'";
    }
  }
}

TEST_P(AnalysisProbe, KeyRangesSplitTheKeyboardBetweenRoundedRoots) {
  Rng r(GetParam());
  // Each case builds roots in ascending order, which the ranges rely on. Moving to a half keeps
  // that order, since rounding lowers a value by at most a half and the half is then added back. A
  // quarter of the time the root is repeated, so several samples share one range.
  for (int i = 0; i < 400 * runs(); ++i) {
    std::vector<float> roots;
    float at = static_cast<float>(r.uniform(-8, 40));
    for (int n = 1 + r.below(9); n > 0; --n) {
      if (r.chance(20)) at = std::round(at) + 0.5f;  // a half rounds away from zero
      roots.push_back(at);
      if (!r.chance(25)) at += static_cast<float>(r.uniform(0, r.chance(20) ? 60 : 12));
    }
    // Holds the distinct keys that the roots round to, in order. Comparing with the last entry
    // alone is enough because the roots ascend. Roots below 0 fall together on key 0 and those
    // above 127 on key 127.
    std::vector<int> u;
    const auto rounded = [](float x) { return static_cast<int>(std::clamp(std::round(static_cast<double>(x)), 0.0, 127.0)); };
    for (float x : roots)
      if (u.empty() || u.back() != rounded(x)) u.push_back(rounded(x));
    const auto got = spread_key_ranges(roots);
    ASSERT_EQ(got.size(), roots.size());
    for (std::size_t s = 0; s < roots.size(); ++s) {
      const std::size_t k = static_cast<std::size_t>(std::find(u.begin(), u.end(), rounded(roots[s])) - u.begin());
      // The first root's range reaches down to 0 and the last one's up to 127. Between neighbours
      // the midpoint is rounded down and belongs to the lower root: keys 60 and 65 meet at 62, so
      // the ranges are 0 to 62 and 63 to 127.
      int lo = 0, hi = 127;
      if (k > 0) lo = (u[k - 1] + u[k]) / 2 >= 126 ? 127 : (u[k - 1] + u[k]) / 2 + 1;
      if (k + 1 < u.size()) hi = (u[k] + u[k + 1]) / 2;
      hi = std::max(hi, lo);
      ASSERT_EQ(got[s].first, lo) << "seed " << GetParam() << " case " << i << " sample " << s << " root " << roots[s];
      ASSERT_EQ(got[s].second, hi) << "seed " << GetParam() << " case " << i << " sample " << s << " root " << roots[s];
    }
  }
}

// ---- signals ----

std::vector<float> sine(std::size_t n, double rate, double f, double amp, double phase = 0.0) {
  // Built on a cosine, so the phase argument is the phase at sample 0. The partial tests compare
  // it directly with the phase they get back; with a sine here every phase would be a quarter turn
  // off.
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::cos(kTwoPi * f * static_cast<double>(i) / rate + phase));
  return x;
}

// A random test signal: silence, DC, sines, harmonic mixes, noise, clipped, with NaN or infinite
// samples sprinkled in when asked.
std::vector<float> random_signal(Rng& r, std::size_t n, double rate, bool hostile, double* f_out = nullptr) {
  std::vector<float> x(n, 0.0f);
  // Drawn evenly in the logarithm, so each octave is equally likely. For rates under 360 the upper
  // limit falls below 60 and the draw runs between the two the other way round.
  const double f = std::exp(r.uniform(std::log(60.0), std::log(std::min(2000.0, rate / 6))));
  if (f_out) *f_out = f;
  const double amp = r.uniform(0.05, 1.0);
  const int kind = r.below(8);
  const double ratio = r.uniform(1.05, 3.0), second = r.uniform(0.2, 1.0);
  // The xorshift step maps zero to zero for good, so the lowest bit is set to keep the state from
  // starting there. The generator is local to the signal and costs one draw from the Rng, whatever
  // the length.
  std::uint32_t noise = r.next() | 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
    const double white = noise / 2147483648.0 - 1.0;
    switch (kind) {
      case 0: v = 0.0; break;
      case 1: v = amp; break;
      case 2: v = amp * std::sin(kTwoPi * f * t); break;
      case 3: for (int h = 1; h <= 5; ++h) v += amp / h * std::sin(kTwoPi * f * h * t + h); break;
      case 4: v = amp * white; break;
      case 5: v = std::clamp(3.0 * amp * std::sin(kTwoPi * f * t), -0.5, 0.5); break;
      case 6: v = amp * (std::sin(kTwoPi * f * t) + second * std::sin(kTwoPi * f * ratio * t)) / 2; break;
      default: v = amp * std::sin(kTwoPi * f * t) * std::exp(-3.0 * t) + 0.01 * white; break;
    }
    x[i] = static_cast<float>(v);
  }
  // Overwrites up to three samples, perhaps the same one twice. The length is tested first because
  // a position cannot be drawn from an empty signal.
  if (hostile && n > 0)
    for (int k = r.below(4); k > 0; --k) x[static_cast<std::size_t>(r.below(static_cast<int>(n)))] = r.pick({NAN, INFINITY, -INFINITY});
  return x;
}

// Two branches draw lengths below 3 and below 64, where the early returns and edge cases lie. The
// third goes up to 4095 whatever the limit, so a caller may get more than the longest it asked
// for.
std::size_t random_length(Rng& r, std::size_t longest) {
  switch (r.below(5)) {
    case 0: return static_cast<std::size_t>(r.below(3));
    case 1: return static_cast<std::size_t>(r.below(64));
    case 2: return static_cast<std::size_t>(r.below(4096));
    default: return static_cast<std::size_t>(r.below(static_cast<int>(longest)));
  }
}

// ---- the sample pitch detector ----

PitchEstimate model_detect(const std::vector<float>& x, double rate) {
  // Correlates the loudest stretch of the recording with itself at each lag and takes the first
  // peak that comes close to the best one. Every early exit returns this empty estimate. The lags
  // run from 5000 Hz down to 25 Hz: at 8000 Hz that is 2 to 320 samples, in windows of 960 moved
  // by 480.
  PitchEstimate none;
  const std::size_t n = x.size();
  const std::size_t minlag = std::max<std::size_t>(static_cast<std::size_t>(std::floor(rate / 5000)), 2);
  if (n < 4 * minlag) return none;
  const std::size_t lagmax = static_cast<std::size_t>(std::floor(rate / 25)), W = std::min(3 * lagmax, n);
  // At rates under 25 the longest lag and the window are both zero. A hop of at least one keeps
  // the search below moving, and the zero energy it finds then ends in no pitch.
  const std::size_t hop = std::max<std::size_t>(W / 2, 1);
  std::size_t start = 0;
  double best = -1;
  for (std::size_t s = 0; s + W <= n; s += hop) {
    double e = 0;
    for (std::size_t i = 0; i < W; ++i) e += double(x[s + i]) * double(x[s + i]);
    if (e > best) best = e, start = s;  // a NaN window is never the loudest
  }
  // Written as a negation so that it covers silence as well as a search in which every window held
  // a NaN and the best stayed at -1.
  if (!(best > 1e-12)) return none;
  const std::size_t maxlag = std::min(lagmax, W / 2);
  if (maxlag <= minlag + 2) return none;
  // The same number of products is summed at each lag, and the window is long enough that i + t
  // stays inside it. At 8000 Hz a full window gives 960 - 320 = 640 products.
  const std::size_t L = W - maxlag;
  const auto at = [&](std::size_t i) { return double(x[start + i]); };
  double E0 = 0;
  for (std::size_t i = 0; i < L; ++i) E0 += at(i) * at(i);
  std::vector<double> c(maxlag + 2, 0.0);
  for (std::size_t t = 1; t <= maxlag; ++t) {
    double num = 0, Et = 0;
    for (std::size_t i = 0; i < L; ++i) num += at(i) * at(i + t);
    for (std::size_t i = 0; i < L; ++i) Et += at(i + t) * at(i + t);
    // Dividing by the energies of both stretches makes the value independent of level, so a quiet
    // note scores like a loud one. A NaN energy fails the comparison and counts as no correlation.
    const double root = std::sqrt(E0 * Et);
    c[t] = root > 1e-18 ? num / root : 0.0;
  }
  // Near lag zero any signal resembles itself, which would pass for a very high pitch. The search
  // therefore starts where the correlation has first dropped to 0.3. If it never does, only the
  // longest lag is left, and the peak loop then finds nothing.
  std::size_t t0 = maxlag;
  for (std::size_t t = minlag; t < maxlag; ++t)
    if (c[t] <= 0.3) {
      t0 = t;
      break;
    }
  double cmax = 0;
  for (std::size_t t = t0; t <= maxlag; ++t) cmax = std::max(cmax, c[t]);
  if (cmax < 0.5) return none;
  // Taking the first peak within 90 percent of the best, not the best itself, keeps the answer
  // from landing on two or three periods, where a steady tone correlates just as well and would
  // read an octave or more low.
  for (std::size_t t = std::max<std::size_t>(t0, 2); t < maxlag; ++t)
    if (c[t] >= 0.9 * cmax && c[t - 1] <= c[t] && c[t + 1] <= c[t]) {
      // Fits a parabola through the peak and its neighbours for the part of a sample between them.
      // With 0.8, 1.0 and 0.9 the denominator is -0.3 and the shift 0.5 * -0.1 / -0.3, about 0.17
      // towards the higher neighbour. A nearly flat top gets no shift.
      const double den = c[t - 1] - 2 * c[t] + c[t + 1];
      const double d = std::clamp(std::fabs(den) > 1e-12 ? 0.5 * (c[t - 1] - c[t + 1]) / den : 0.0, -1.0, 1.0);
      return {true, double(t) + d, rate / (double(t) + d), std::min(c[t], 1.0)};
    }
  return none;
}

TEST_P(AnalysisProbe, SamplePitchFollowsTheAutocorrelationAndFindsSines) {
  Rng r(GetParam());
  static const double kRates[] = {4000, 8000, 11025, 16000, 22050, 44100, 48000, 96000, 1, 0, 9999.5};
  for (int i = 0; i < 12 * runs(); ++i) {
    // Low rates are preferred because the model compares every lag directly, which grows with the
    // square of the rate. All the rates listed are exact as float, so the detector and the model
    // work from the same number.
    const double rate = r.chance(80) ? r.pick({4000.0, 8000.0, 11025.0, 16000.0}) : r.pick(kRates);
    const std::size_t n = random_length(r, static_cast<std::size_t>(std::max(rate, 100.0)));
    double f = 0;
    const std::vector<float> x = random_signal(r, n, rate, r.chance(20), &f);
    const PitchEstimate got = detect_pitch(x, static_cast<float>(rate));
    const PitchEstimate want = model_detect(x, rate);
    const std::string where = "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " n " + std::to_string(n) + " rate " + show(rate);
    ASSERT_EQ(got.found, want.found) << where;
    if (!want.found) continue;
    EXPECT_BITS(got.lag, want.lag, where + " lag");
    EXPECT_BITS(got.f0, want.f0, where + " f0");
    EXPECT_BITS(got.clarity, want.clarity, where + " clarity");
  }
  // A steady sine of a MIDI note's frequency is found within a few cents, and names its note.
  for (int i = 0; i < 6 * runs(); ++i) {
    const double rate = r.pick({8000.0, 16000.0, 22050.0, 44100.0});
    // Notes 36 to 83, about 65 to 988 Hz. The tolerance of 0.003 below is some 5 cents, far less
    // than the half semitone at which the rounded root would name another note.
    const int note = 36 + r.below(48);
    const double f = 440.0 * std::exp2((note - 69) / 12.0);
    const PitchEstimate p = detect_pitch(sine(static_cast<std::size_t>(rate * r.uniform(0.3, 1.0)), rate, f, r.uniform(0.01, 1), r.uniform(0, 6)),
                                         static_cast<float>(rate));
    ASSERT_TRUE(p.found) << "seed " << GetParam() << " note " << note << " rate " << rate;
    EXPECT_NEAR(p.f0 / f, 1.0, 0.003) << "seed " << GetParam() << " note " << note << " rate " << rate;
    EXPECT_GT(p.clarity, 0.95);
    const auto root = note_of_frequency(p.f0);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(std::lround(*root), note) << "seed " << GetParam() << " rate " << rate;
  }
}

// ---- the material numeric functions ----

double m_sine_series(double r) {
  // The divisors are 2*3, 4*5 and so on to 26*27, so each step turns one odd power's term into the
  // next, up to r^27. The terms are added from the largest down; another order would round
  // differently and break the bit comparison.
  static const double kDiv[13] = {6, 20, 42, 72, 110, 156, 210, 272, 342, 420, 506, 600, 702};
  double term = r, sum = r;
  for (double d : kDiv) {
    term = -term * (r * r) / d;
    sum += term;
  }
  return sum;
}
double m_sine_turns(double t) {
  if (!std::isfinite(t)) return kNaN;
  // Brings the angle to within half a turn of zero, then folds it into the quarter turn where the
  // series is accurate. For 0.4 turns the fold gives 0.5 - 0.4 = 0.1, which has the same sine.
  // Exactly half a turn becomes -0.5 and folds to 0, so its sine is exactly zero.
  t = t - std::floor(t + 0.5);
  if (t > 0.25) t = 0.5 - t;
  if (t < -0.25) t = -0.5 - t;
  return m_sine_series(kTwoPi * t);
}
double m_ln(double x) {
  if (std::isnan(x) || x < 0) return kNaN;
  if (x == 0) return -kInf;
  if (x == kInf) return kInf;
  std::int64_t e = 0;
  // Subnormal numbers have no exponent bits to read. Scaling by 2^54 makes them normal, and the
  // exponent starts at -54 to take that back.
  if (x < 0x1p-1022) x *= 0x1p54, e = -54;
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  e += static_cast<std::int64_t>(b >> 52) - 1023;
  double m = std::bit_cast<double>((b & 0xFFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  // Keeps the mantissa between about 0.707 and 1.414, so s stays within 0.172 of zero and the
  // series in odd powers up to 29 converges. For x = 3 the mantissa 1.5 becomes 0.75 with exponent
  // 2, and 2 ln 2 + ln 0.75 gives 1.0986.
  if (m > 1.4142135623730951) m /= 2, e += 1;
  const double s = (m - 1) / (m + 1);
  double p = s, sum = s;
  for (int k = 3; k <= 29; k += 2) {
    p *= s * s;
    sum += p / k;
  }
  return static_cast<double>(e) * 0.6931471805599453 + 2 * sum;
}
double m_pow(double x, double y) {
  // Tested before NaN, so anything to the power zero is 1, a NaN base included. Swapping the two
  // tests would change that result.
  if (y == 0) return 1;
  if (std::isnan(x) || std::isnan(y)) return kNaN;
  // Whole exponents up to 1024 use repeated squaring, which also gives negative bases a result.
  // For y = 5, binary 101, the product collects x and then x^4. Any other exponent on a negative
  // base gives NaN, whole ones beyond 1024 included.
  if (y == std::floor(y) && std::fabs(y) <= 1024) {
    double acc = 1, sq = x;
    for (auto bits = static_cast<unsigned>(std::fabs(y)); bits; bits >>= 1) {
      if (bits & 1) acc *= sq;
      sq *= sq;
    }
    return y < 0 ? 1 / acc : acc;
  }
  if (x < 0) return kNaN;
  if (x == 0) return y > 0 ? 0 : kInf;
  const double z = y * m_ln(x);
  if (std::isnan(z)) return kNaN;  // 1 to an infinite power: the NaN runs through to the result
  if (z > 709.78) return kInf;
  if (z < -745) return 0;
  const double q = z / 0.6931471805599453;
  const double k = q < 0 ? -std::floor(-q + 0.5) : std::floor(q + 0.5);
  // Removes the nearest whole multiple of ln 2 in two parts. The first product carries most of the
  // value, and the second restores low bits that a single rounded constant would lose. What
  // remains is at most about 0.35 in size, small enough for the series of 17 terms.
  const double rr = z - k * 0.6931471803691238 - k * 1.9082149292705877e-10;
  double term = 1, sum = 1;
  for (int i = 1; i <= 17; ++i) sum += (term = term * rr / i);
  int kk = static_cast<int>(k);
  // Scales in two steps because 2^k alone may not be representable when the product is. For k =
  // 1024 a single factor would be infinite, while 2^1000 and then 2^24 can still give a finite
  // result just under the largest double.
  for (; kk > 1000; kk -= 1000) sum *= 0x1p1000;
  for (; kk < -1000; kk += 1000) sum *= 0x1p-1000;
  return sum * std::ldexp(1.0, kk);
}
double m_sinc(double x) {
  // Avoids zero over zero at the centre. A NaN fails this comparison, reaches the finite test
  // below and comes out as NaN.
  if (std::fabs(x) < 1e-12) return 1;
  const double a = kPi * x;
  if (!std::isfinite(a)) return kNaN;
  const double d = a / kTwoPi;
  // Reduces the angle to one turn in radians and folds it round a quarter turn, as m_sine_turns
  // does in turns. The two are not interchangeable here, because they round at different places.
  // The division uses the full angle, not the folded one.
  double f = (d - std::floor(d + 0.5)) * kTwoPi;
  if (f > kPi / 2) f = kPi - f;
  if (f < -kPi / 2) f = -kPi - f;
  return m_sine_series(f) / a;
}

// The transform of both families from a sine of turns, the sine table stored as the kernel wants it.
void model_fft(double (*sine_turns)(double), double sign, bool inverse, std::vector<double>& re, std::vector<double>& im) {
  // Works in place and needs a power of two for the length. The inverse is not divided by the
  // length, so a caller must scale it. With sign 1 the inverse flag has no effect, and those
  // callers pass false.
  const std::size_t n = re.size();
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = 0;
    // Reverses the bits of the index, so with eight points item 1, binary 001, trades places with
    // item 4, binary 100. Swapping only when i is below j does each pair once; doing it twice
    // would undo it.
    for (std::size_t b = 0; b < bits; ++b) j |= ((i >> b) & 1) << (bits - 1 - b);
    if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
  }
  std::vector<double> cs(n / 2), sn(n / 2);
  // A cosine is the sine a quarter turn further on, so one sine function fills both tables. The
  // stored sign of sn differs between the two families, and the butterfly below picks the matching
  // formula, so both turn the same way going forward.
  for (std::size_t k = 0; k < n / 2; ++k) cs[k] = sine_turns(double(k) / double(n) + 0.25), sn[k] = sign * sine_turns(double(k) / double(n));
  for (std::size_t b = 2; b <= n; b *= 2)
    for (std::size_t g = 0; g < n; g += b)
      for (std::size_t i = 0; i < b / 2; ++i) {
        const double c = cs[i * (n / b)], s = sn[i * (n / b)];
        const std::size_t u = g + i, v = u + b / 2;
        double tr, ti;
        if (sign < 0 && !inverse) tr = c * re[v] - s * im[v], ti = s * re[v] + c * im[v];
        else if (sign < 0) tr = c * re[v] + s * im[v], ti = c * im[v] - s * re[v];
        else tr = c * re[v] + s * im[v], ti = c * im[v] - s * re[v];
        // The lower half must be written first, since both halves need the old upper value.
        // Updating re[u] before re[v] would feed the sum into the difference.
        re[v] = re[u] - tr, im[v] = im[u] - ti, re[u] = re[u] + tr, im[u] = im[u] + ti;
      }
}

double random_double(Rng& r) {
  switch (r.below(8)) {
    // Special values and the edges of m_ln: the smallest subnormal, the smallest normal number,
    // and the two neighbours between which the mantissa starts to be halved. Signed zeros matter
    // because the comparison is by bits.
    case 0: return r.pick({0.0, -0.0, 1.0, -1.0, 2.0, 0.5, kNaN, kInf, -kInf, 5e-324, 2.2250738585072014e-308, 1.4142135623730951, 1.4142135623730954, 1e308});
    // Exponents from -1075 to 1024 cover the whole range of double and step over both ends, so
    // some draws become zero or infinite.
    case 1: return std::ldexp(r.uniform(1, 2), r.below(2100) - 1075) * (r.chance(20) ? -1 : 1);
    case 2: return std::round(r.uniform(-40, 40));
    // Whole numbers and halves on both sides of 1024, where m_pow changes from repeated squaring
    // to the logarithm.
    case 3: return std::round(r.uniform(-1100, 1100)) + (r.chance(30) ? 0.5 : 0.0);
    default: return r.uniform(-20, 20);
  }
}

TEST_P(AnalysisProbe, MaterialLnPowSincSineAndTransformKeepTheirBits) {
  Rng r(GetParam());
  for (int i = 0; i < 2000 * runs(); ++i) {
    const double x = random_double(r), y = random_double(r);
    const std::string where = "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " x " + show(x) + " y " + show(y);
    ASSERT_BITS(material_ln(std::fabs(x)), m_ln(std::fabs(x)), where + " ln");
    ASSERT_BITS(material_ln(x), m_ln(x), where + " ln");
    ASSERT_BITS(material_pow(x, y), m_pow(x, y), where + " pow");
    ASSERT_BITS(material_pow(std::fabs(x), y), m_pow(std::fabs(x), y), where + " pow");
    ASSERT_BITS(material_sinc(y), m_sinc(y), where + " sinc");
    // Dividing by seven turns the many whole-number draws into fractions of a turn, which would
    // otherwise all reduce to zero.
    ASSERT_BITS(material_sine_turns(y / 7), m_sine_turns(y / 7), where + " sine");
  }
  for (int i = 0; i < 20 * runs(); ++i) {
    const std::size_t n = std::size_t{2} << r.below(11);
    std::vector<double> re(n), im(n);
    for (std::size_t k = 0; k < n; ++k) re[k] = r.uniform(-1, 1), im[k] = r.chance(30) ? 0.0 : r.uniform(-1, 1);
    const bool inverse = r.chance(50);
    // The kernel overwrites its input, so the model needs its copies taken before the call.
    std::vector<double> mre = re, mim = im;
    material_fft(material_fft_plan_new(n), re, im, inverse);
    model_fft(m_sine_turns, -1, inverse, mre, mim);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_BITS(re[k], mre[k], "seed " + std::to_string(GetParam()) + " fft n " + std::to_string(n) + " bin " + std::to_string(k));
      ASSERT_BITS(im[k], mim[k], "seed " + std::to_string(GetParam()) + " fft n " + std::to_string(n) + " bin " + std::to_string(k));
    }
  }
}

// ---- the analysis arctangent, transform and spectrum frames ----

double model_atan2(double y, double x) {
  // A zero x never reaches the division. It gives a quarter turn with the sign of y, and zero when
  // y is zero of either sign or NaN.
  if (x == 0) return y > 0 ? kPi / 2 : (y < 0 ? -kPi / 2 : 0.0);
  const double c = y / x;
  double d = 0;
  // A quotient of NaN, as from two infinities, leaves the angle at zero and the last line still
  // adds the half turn. The function therefore returns a number even for NaN input, and the bit
  // comparison holds the kernel to that.
  if (!std::isnan(c)) {
    const double a = std::fabs(c);
    // Inverts ratios above one, then halves the angle twice, so the series argument is at most
    // tan(pi/16), about 0.2. The sum is multiplied by 4 to undo the halvings and taken from a
    // quarter turn to undo the inversion.
    double e = a > 1 ? 1 / a : a;
    e = e / (std::sqrt(e * e + 1) + 1);
    e = e / (std::sqrt(e * e + 1) + 1);
    double p = e, sum = 0;
    for (int k = 1; k <= 25; k += 2, p *= e * e) sum = k % 4 == 1 ? sum + p / k : sum - p / k;
    d = a > 1 ? kPi / 2 - 4 * sum : 4 * sum;
    if (c < 0) d = -d;
  }
  // The quotient cannot tell opposite quadrants apart, so x and y decide here. For y = 1 and x =
  // -1 the ratio gives -pi/4, and adding pi makes 3 pi/4. A y of -0 passes the >= test and lands
  // on the positive side.
  return x > 0 ? d : (y >= 0 ? d + kPi : d - kPi);
}

double turns(double t) { return sin_turns_f64(t); }

// One frame of one or two channels: the windowed transform and its magnitude scale.
void model_frame(const std::vector<float>& L, const std::vector<float>* R, std::size_t j, std::vector<double>& mag,
                 std::vector<double>& cre, std::vector<double>& cim) {
  // Frame j is centred on sample 256 * j, so frame 0 covers -1024 to 1023 and its first half is
  // zeros. Samples past the end and samples that are not finite read as zero too. For two channels
  // the shorter one sets the length.
  std::vector<double> re(2048), im(2048);
  const std::size_t frames = R ? std::min(L.size(), R->size()) : L.size();
  for (std::size_t i = 0; i < 2048; ++i) {
    // A Hann window, with the cosine taken as a sine a quarter turn on. Its sum is 1024, so a sine
    // of amplitude A on a bin centre reaches 512 A in the transform; dividing by 512 makes the
    // magnitude read A.
    const double w = 0.5 - 0.5 * sin_turns_f64(double(i) / 2048 + 0.25);
    const long long p = 256LL * static_cast<long long>(j) - 1024 + static_cast<long long>(i);
    double l = 0, rr = 0;
    if (p >= 0 && static_cast<std::size_t>(p) < frames) {
      l = std::isfinite(L[std::size_t(p)]) ? L[std::size_t(p)] : 0.0;
      if (R) rr = std::isfinite((*R)[std::size_t(p)]) ? (*R)[std::size_t(p)] : 0.0;
    }
    // Two real channels share one complex transform, left in the real part and right in the
    // imaginary part. They are separated again below from each bin and its mirror.
    re[i] = w * l, im[i] = R ? w * rr : 0.0;
  }
  model_fft(turns, 1, false, re, im);
  mag.assign(1025, 0), cre.assign(1025, 0), cim.assign(1025, 0);
  for (std::size_t k = 0; k <= 1024; ++k) {
    if (!R) {
      mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) / 512, cre[k] = re[k], cim[k] = im[k];
      continue;
    }
    // The mirror of bin 0 is bin 0 itself, hence the remainder. The part that is symmetric under
    // the mirror belongs to the left channel and the other to the right. The magnitude is the root
    // mean square of the two, while cre and cim hold the transform of their average.
    const std::size_t q = (2048 - k) % 2048;
    const double xlr = (re[k] + re[q]) / 2, xli = (im[k] - im[q]) / 2, xrr = (im[k] + im[q]) / 2, xri = -(re[k] - re[q]) / 2;
    mag[k] = std::sqrt((xlr * xlr + xli * xli + (xrr * xrr + xri * xri)) / 2) / 512;
    cre[k] = (xlr + xrr) / 2, cim[k] = (xli + xri) / 2;
  }
}

TEST_P(AnalysisProbe, ArctangentTransformAndFramesKeepTheirBits) {
  Rng r(GetParam());
  for (int i = 0; i < 4000 * runs(); ++i) {
    // One case in ten uses x = -y, so the ratio is exactly -1, the value at which the arctangent
    // stops short of inverting its argument.
    const double y = random_double(r), x = r.chance(10) ? -y : random_double(r);
    ASSERT_BITS(analysis_atan2(y, x), model_atan2(y, x), "seed " + std::to_string(GetParam()) + " atan2(" + show(y) + ", " + show(x) + ")");
  }
  for (int i = 0; i < 10 * runs(); ++i) {
    const std::size_t n = std::size_t{2} << r.below(11);
    std::vector<double> re(n), im(n);
    for (std::size_t k = 0; k < n; ++k) re[k] = r.uniform(-1, 1), im[k] = r.uniform(-1, 1);
    std::vector<double> mre = re, mim = im;
    analysis_fft(analysis_fft_plan(n), re, im);
    model_fft(turns, 1, false, mre, mim);
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_TRUE(same_bits(re[k], mre[k]) && same_bits(im[k], mim[k])) << "seed " << GetParam() << " analysis fft n " << n << " bin " << k;
  }
  // One analyser and one frame serve all the cases, so anything left over from an earlier frame,
  // such as a right channel before a mono case, would show up as a mismatch.
  SpectrumAnalyser a = spectrum_analyser_new();
  SpectrumFrame f = spectrum_frame_new();
  std::vector<double> mag, cre, cim;
  for (int i = 0; i < 12 * runs(); ++i) {
    const std::size_t frames = random_length(r, 6000);
    // Channel counts run from 0 to 3: zero is treated as one, and a third channel is skipped over
    // but not analysed. The frame number below may lie a few frames past the end, where less and
    // less of the window holds signal.
    const std::size_t ch = static_cast<std::size_t>(r.below(4));
    const std::size_t chs = std::max<std::size_t>(ch, 1);
    std::vector<float> inter = random_signal(r, frames * chs, 48000, r.chance(40));
    if (r.chance(20) && !inter.empty()) inter.pop_back();  // a partial last frame
    const std::size_t j = static_cast<std::size_t>(r.below(static_cast<int>(frames / 256 + 6)));
    std::vector<float> L(inter.size() / chs), R(inter.size() / chs);
    for (std::size_t p = 0; p < L.size(); ++p) L[p] = inter[p * chs], R[p] = chs >= 2 ? inter[p * chs + 1] : 0.0f;
    const bool pair = r.chance(50);
    if (pair && chs >= 2 && r.chance(30)) R.resize(R.size() / 2);  // a shorter right channel
    if (pair) spectrum_frame_pair(a, L, chs >= 2 ? std::span<const float>(R) : std::span<const float>(), j, f);
    else spectrum_frame_interleaved(a, inter, ch, j, f);
    const bool stereo = chs >= 2 && !(pair && R.empty());  // an empty right channel is none
    model_frame(L, stereo ? &R : nullptr, j, mag, cre, cim);
    for (std::size_t k = 0; k <= 1024; ++k)
      // The order in which a stereo bin's four squares are added is left open: one rounding apart.
      ASSERT_TRUE((same_bits(f.mag[k], mag[k]) || (chs >= 2 && std::fabs(f.mag[k] - mag[k]) <= 4.5e-16 * mag[k])) &&
                  same_bits(f.re[k], cre[k]) && same_bits(f.im[k], cim[k]))
          << "seed " << GetParam() << " case " << i << (pair ? " pair" : " interleaved") << " channels " << ch << " frames "
          << frames << " j " << j << " bin " << k << ": mag " << show(f.mag[k]) << " want " << show(mag[k]);
  }
}

// ---- envelope times, width and the normalised vector ----

std::array<double, 4> model_envelope(const std::vector<double>& e, double rate) {
  // Returns attack, decay, sustain in decibels and release, with times in steps of 256 samples.
  // For the levels 0.05, 0.5, 1, 0.5, 0.5, 0.02 it gives an attack of two steps, a decay of one, a
  // sustain of about -6.02 dB and a release of one.
  const double dt = 256 / rate;
  const std::size_t n = e.size();
  double peak = 0;
  for (double v : e) peak = std::max(peak, v);
  if (n == 0 || peak <= 1e-12) return {dt, dt, -60, dt};
  // j is the first peak, k the first block to reach a tenth of it, and h the last block at or
  // above that tenth. Both scans end without a bounds check because the peak itself meets both
  // conditions.
  std::size_t j = 0, k = 0, h = 0;
  while (!(e[j] >= peak)) ++j;
  while (!(e[k] >= 0.1 * peak)) ++k;
  for (std::size_t i = 0; i < n; ++i)
    if (e[i] >= 0.1 * peak) h = i;
  h = std::max(h, j);
  std::vector<double> s(e.begin() + long(j), e.begin() + long(h) + 1);
  std::sort(s.begin(), s.end());
  // The sustain level is the median from the peak to the last strong block, so a brief spike or
  // gap barely moves it. With an even count the upper of the two middle values is taken, not their
  // mean.
  const double med = s[(h - j + 1) / 2];
  const double t = std::isnan(med) ? 1e-12 : std::max(med, 1e-12);
  const double sustain = std::clamp(20 * (helvix_log2_checked(std::max(t / peak, 1e-30)) * 0.3010299956639812), -60.0, 0.0);
  std::size_t m = j;
  while (m != h && e[m] > 1.122 * t) ++m;
  // F is the last block within 3 dB of the sustain level, and G the first one after it that has
  // fallen 20 dB below it. If the sound stops before that, G stays at the end, so the release runs
  // to the end of the recording.
  std::size_t F = j, G = n;
  for (std::size_t i = j + 1; i <= h; ++i)
    if (e[i] >= 0.707 * t) F = i;
  for (std::size_t i = std::max(j, F) + 1; i < n && G == n; ++i)
    if (e[i] <= 0.1 * t) G = i;
  return {dt * double(j - k + 1), m - j <= 1 ? dt : dt * double(m - j), sustain, G - F <= 1 ? dt : dt * double(G - F)};
}

// The limits a raw term is clamped to, then the mean and deviation it is normalised with. The
// position in kTerms is the term's index in the vector, so rows cannot be reordered.
struct TermRow {
  double lo, hi, mean, sd;
};
constexpr TermRow kTerms[32] = {
    {-5, 4.5, 0.5, 1.0},   {0, 3, 0.6, 0.5},      {-5, 4.5, -0.3, 0.8},   {0, 3, 0.4, 0.4},   {-3, 0.2, -1.6, 0.5},
    {0, 2, 0.3, 0.2},      {-8, 0, -4.0, 1.5},    {0, 4, 0.8, 0.6},       {-5, 4.5, 1.5, 1.2}, {0, 3, 0.5, 0.6},
    {-90, 0, -35, 10},     {-90, 0, -30, 10},     {-90, 0, -26, 10},      {-90, 0, -23, 10},  {-90, 0, -21, 10},
    {-90, 0, -21, 10},     {-90, 0, -23, 10},     {-90, 0, -27, 10},      {-90, 0, -33, 10},  {-90, 0, -41, 10},
    {-90, 0, -52, 10},     {-90, 0, -65, 10},     {-10, 5, -5.0, 2.5},    {-10, 5, -1.5, 2.5}, {-60, 0, -15.0, 12.0},
    {-10, 5, -2.0, 2.0},   {0, 1, 0.7, 0.3},      {0, 0.5, 0.12, 0.12},   {0, 1, 0.2, 0.2},   {-70, 0, -18.0, 4.0},
    {-3.4, 5, 0.0, 3.0},   {0, 30, 3.0, 3.0}};
// What vector_terms gives when there is nothing to measure. Each value is the low limit of its
// row, except term 30: that is log2(0.1), the slowest movement rate, and lies just above its limit
// of -3.4.
constexpr double kDefaults[32] = {-5, 0, -5, 0, -3, 0, -8, 0, -5, 0, -90, -90, -90, -90, -90, -90, -90, -90, -90, -90, -90,
                                  -90, -10, -10, -60, -10, 0, 0, 0, -70, -3.321928094887362, 0};

float model_normalised(double raw, std::size_t k) {
  // The mean and deviation pass through float before the arithmetic in double, since a value such
  // as 0.3 is not the same in both and the bits would differ. NaN counts as the low limit and
  // infinities clamp: term 0 at +infinity becomes 4.5 and then (4.5 - 0.5) / 1 = 4.
  const TermRow& t = kTerms[k];
  const double x = std::isnan(raw) ? t.lo : std::clamp(raw, t.lo, t.hi);
  return static_cast<float>((x - double(float(t.mean))) / std::max(double(float(t.sd)), 1e-6));
}

// The spectral terms (0..21) and the movement terms (30, 31) of vector_terms, from its frames.
std::array<double, 32> model_spectral_terms(const std::vector<float>& L, const std::vector<float>& R, double rate) {
  // Starts from the defaults, so each early return below leaves the unmeasured terms at them.
  // Terms 22 to 29 also stay at their defaults here; the envelope and width test covers most of
  // those.
  std::array<double, 32> t{};
  std::copy(std::begin(kDefaults), std::end(kDefaults), t.begin());
  const std::size_t n = R.empty() ? L.size() : std::min(L.size(), R.size());
  if (n == 0) return t;
  // Longer recordings use only frames whose window lies wholly inside them: frame 4 starts at
  // sample 0, and for 4096 samples frame 12 ends at sample 4095. Shorter ones use every frame,
  // with zeros round the edges.
  const std::size_t j0 = n > 4095 ? 4 : 0, j1 = n > 4095 ? (n - 1024) / 256 : (n + 255) / 256 - 1;
  // Despite the name this is the number of transform bins per hertz, so multiplying turns a
  // frequency into a bin and dividing turns a bin into a frequency.
  const double kHz = 2048 / rate;
  std::size_t b[13];
  // Thirteen edges cut 20 Hz to 20 kHz into twelve bands of equal width in octaves. At low rates
  // the upper edges all clamp to 1024, which leaves the bands above the Nyquist frequency empty.
  for (int i = 0; i < 13; ++i) b[i] = std::size_t(std::clamp(std::ceil(20 * helvix_exp2_clamped(i * 9.965784284662087 / 12) * kHz), 1.0, 1024.0));
  const std::size_t lo = std::size_t(std::max(std::ceil(20 * kHz), 1.0));
  const double fmax = std::min(0.5 * rate * 0.999, 20000.0);
  const std::size_t hi = std::max(std::size_t(std::min(std::floor(fmax * kHz), 1023.0)), lo + 1);
  const double N = double(hi - lo + 1);
  struct Fr {
    double energy = 0, centroid = 0, spread = 0, flatness = 0, rolloff = 0, flux = 0;
    double bands[12] = {};
  };
  std::vector<Fr> frs;
  std::vector<double> prev(1025, 0.0);
  bool prev_valid = false;
  SpectrumAnalyser a = spectrum_analyser_new();
  SpectrumFrame f = spectrum_frame_new();
  const std::vector<float> l(L.begin(), L.begin() + long(n)), r(R.begin(), R.begin() + long(R.empty() ? 0 : n));
  for (std::size_t j = j0; j <= j1; ++j) {
    spectrum_frame_pair(a, l, r, j, f);
    const std::vector<double>& m = f.mag;
    Fr fr;
    double S = 0, E = 0, C1 = 0, C2 = 0;
    for (std::size_t k = 1; k <= 1024; ++k) S += m[k], E += m[k] * m[k], C1 += k / kHz * m[k], C2 += (k / kHz) * (k / kHz) * m[k];
    fr.energy = E;
    // A frame with next to no energy keeps its zeros, and the zero centroid later marks it as
    // inactive. It also breaks the chain for flux, so the next frame is not compared with a
    // spectrum from before the silence.
    const bool valid = E > 1e-20 && S > 1e-12;
    if (valid) {
      fr.centroid = C1 / S;
      fr.spread = C2 / S - fr.centroid * fr.centroid > 0 ? std::sqrt(C2 / S - fr.centroid * fr.centroid) : 0.0;
      fr.rolloff = fmax;
      double P = 0;
      for (std::size_t k = 1; k <= 1024; ++k) {
        if (P + m[k] * m[k] >= 0.85 * E) {
          // Places the 85 percent point inside the bin that crosses it. If 0.80 of the energy lies
          // below bin 10 and the bin holds 0.10, half of it is needed, which gives position 9.5.
          fr.rolloff = (double(k) - 1 + (m[k] * m[k] > 0 ? (0.85 * E - P) / (m[k] * m[k]) : 0.0)) / kHz;
          break;
        }
        P += m[k] * m[k];
      }
      double A = 0, lnsum = 0, am = 0;
      for (std::size_t k = lo; k <= hi; ++k) A += m[k] * m[k];
      // A floor of 1e-8 of the average energy is added to each bin, because a single empty bin
      // would otherwise make the logarithm, and with it the geometric mean, run to minus infinity.
      // The difference of the logarithms is 0 for a flat spectrum and falls the more tonal it is.
      for (std::size_t k = lo; k <= hi; ++k) lnsum += std::log(m[k] * m[k] + 1e-8 * A / N), am += m[k] * m[k] + 1e-8 * A / N;
      fr.flatness = (lnsum / N - std::log(am / N)) / std::log(10.0);
      for (int q = 0; q < 12; ++q)
        for (std::size_t k = b[q]; k < b[q + 1]; ++k) fr.bands[q] += m[k] * m[k];
      if (prev_valid) {
        double d = 0;
        // Both spectra are divided by their own sums first, so a mere change of level gives no
        // flux. The previous spectrum is replaced only after this comparison.
        for (std::size_t k = 1; k <= 1024; ++k) d += (m[k] / S - prev[k]) * (m[k] / S - prev[k]);
        fr.flux = std::sqrt(d);
      }
      for (std::size_t k = 1; k <= 1024; ++k) prev[k] = m[k] / S;
    }
    prev_valid = valid;
    frs.push_back(fr);
  }
  double maxE = 0;
  for (const Fr& fr : frs) maxE = std::max(maxE, fr.energy);
  if (maxE <= 1e-20) return t;
  // Keeps frames within 60 dB of the loudest. The statistics below use only these, so fades and
  // gaps do not pull the averages about.
  std::vector<std::size_t> act;
  for (std::size_t i = 0; i < frs.size(); ++i)
    if (frs[i].centroid > 0 && frs[i].energy >= 1e-6 * maxE) act.push_back(i);
  const auto oct = [](double hz) { return std::log2(std::max(std::isnan(hz) ? 20.0 : hz, 20.0) / 1000); };
  const auto stats = [](const std::vector<double>& v, double& mean, double& spread) {
    mean = 0, spread = 0;
    if (v.empty()) return;
    for (double x : v) mean += x;
    mean /= double(v.size());
    for (double x : v) spread += (x - mean) * (x - mean);
    spread = std::sqrt(spread / double(v.size()));
  };
  std::vector<double> vc, vs, vf, vl, vr;
  for (std::size_t i : act) {
    vc.push_back(oct(frs[i].centroid)), vs.push_back(oct(frs[i].spread)), vl.push_back(frs[i].flatness), vr.push_back(oct(frs[i].rolloff));
    // Flux needs the frame directly before to be active as well. After a gap the value would
    // describe the gap, not the sound.
    if (i > 0 && std::find(act.begin(), act.end(), i - 1) != act.end()) vf.push_back(std::log10(frs[i].flux + 0.001));
  }
  stats(vc, t[0], t[1]), stats(vs, t[2], t[3]), stats(vl, t[6], t[7]), stats(vr, t[8], t[9]);
  if (!vf.empty()) stats(vf, t[4], t[5]);
  double B[12] = {}, T = 0;
  for (std::size_t i : act)
    for (int q = 0; q < 12; ++q) B[q] += frs[i].bands[q];
  for (double v : B) T += v;
  // Each band's share of the summed energy in decibels. Energies are added over the frames before
  // dividing, so loud frames weigh more. The small constant holds an empty band at -90 dB.
  for (int q = 0; q < 12; ++q) t[10 + q] = T > 0 ? 10 * std::log10(std::max(B[q] / T + 1e-9, 1e-60)) : -90;
  std::vector<double> tr;
  // One movement curve from two sources: the level in decibels plus 6 dB for each octave the
  // centroid rises. Tremolo and a moving filter both show in it.
  for (std::size_t i : act) tr.push_back(10 * std::log10(std::max(frs[i].energy, 1e-60)) + 6 * oct(frs[i].centroid));
  const double fr = rate / 256, dur = double(tr.size()) / fr;
  if (tr.size() < 8 || dur < 0.5) return t;
  // Half of a two-second window: at 8000 Hz there are 31.25 frames a second, so h is 31.
  // Subtracting the running mean removes slow drift and leaves the wobble. At both ends the window
  // is cut short, and its mean is taken over what is left.
  const std::size_t h = std::max<std::size_t>(std::size_t(std::floor(2 * fr)), 3) / 2;
  std::vector<double> d(tr.size());
  double sq = 0;
  for (std::size_t i = 0; i < tr.size(); ++i) {
    const std::size_t from = i - std::min(i, h), to = std::min(i + h + 1, tr.size());
    double mean = 0;
    for (std::size_t q = from; q < to; ++q) mean += tr[q];
    d[i] = tr[i] - mean / double(to - from), sq += d[i] * d[i];
  }
  const double depth = sq / double(tr.size()) > 0 ? std::sqrt(sq / double(tr.size())) : 0.0;
  double rate_hz = 0.1;
  if (depth >= 0.2) {
    // Counts a cycle when the curve rises above the threshold and only counts again after it has
    // dropped below the negative one. Small ripples round zero therefore add nothing. At a depth
    // of 2 dB the thresholds are 0.5 and -0.5.
    const double thr = std::max(depth / 4, 0.1);
    bool high = false;
    double cycles = 0;
    for (double v : d) {
      if (!high && v > thr) cycles += 1, high = true;
      else if (high && v < -thr) high = false;
    }
    rate_hz = std::max(cycles / dur, 0.1);
  }
  t[30] = std::log2(rate_hz), t[31] = std::min(depth, 30.0);
  return t;
}

TEST_P(AnalysisProbe, SpectralAndMovementTermsFollowTheirFrames) {
  Rng r(GetParam());
  for (int i = 0; i < 5 * runs(); ++i) {
    const double rate = r.pick({8000.0, 11025.0, 22050.0, 1500.0});
    const std::size_t n = r.chance(30) ? random_length(r, 5000) : static_cast<std::size_t>(rate * r.uniform(0.3, 1.5));
    std::vector<float> L = random_signal(r, n, rate, r.chance(20)), R;
    if (r.chance(40)) R = random_signal(r, n, rate, r.chance(20));
    if (r.chance(50)) {  // a slow tremolo for the movement terms
      const double lfo = r.uniform(0.5, 8), depth = r.uniform(0.2, 1);
      for (std::size_t k = 0; k < n; ++k) L[k] *= static_cast<float>(1 - depth * (0.5 + 0.5 * std::sin(kTwoPi * lfo * double(k) / rate)));
    }
    // Gaps leave inactive frames between active ones, which tests that flux is not carried across
    // them. The 2000 samples after each gap get a random gain per sample, so the sound comes back
    // with a changed spectrum.
    for (int g = r.chance(50) ? r.below(6) : 0; g > 0 && n > 0; --g) {  // silent gaps: inactive frames between active ones
      const std::size_t at = static_cast<std::size_t>(r.below(static_cast<int>(n))), len = static_cast<std::size_t>(r.uniform(300, 4000));
      for (std::size_t k = at; k < std::min(n, at + len); ++k) L[k] = 0, R.empty() ? void() : void(R[k] = 0);
      for (std::size_t k = std::min(n, at + len); k < std::min(n, at + len + 2000); ++k) L[k] *= static_cast<float>(r.uniform(0.3, 1.0));
    }
    const auto got = vector_terms(L, R, static_cast<float>(rate));
    const auto want = model_spectral_terms(L, R, rate);
    const std::string where = "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " n " + std::to_string(n) + " rate " + show(rate) + " right " + std::to_string(R.size());
    // Only the terms that the model computes are compared. The tolerance is relative for values
    // above 1 and absolute below, because sums and logarithms may round differently here.
    for (std::size_t k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 30, 31})
      EXPECT_NEAR(got[k], want[k], 1e-9 * std::max(1.0, std::fabs(want[k]))) << where << " term " << k;
  }
}

TEST_P(AnalysisProbe, EnvelopeTimesWidthAndNormalisingFollowTheirArithmetic) {
  Rng r(GetParam());
  for (int i = 0; i < 300 * runs(); ++i) {
    std::vector<double> e(random_length(r, 300));
    // One case in ten stays under the silence threshold of 1e-12, even with the random gain of up
    // to 1.5, and must give the default times.
    const double level = r.chance(10) ? 1e-13 : r.uniform(0.001, 2);
    for (std::size_t k = 0; k < e.size(); ++k) {
      const double x = double(k) / double(e.size());
      e[k] = r.chance(10) ? 0.0 : level * (x < 0.2 ? x / 0.2 : std::exp(-x * r.uniform(0, 8))) * (r.chance(30) ? 1.0 : r.uniform(0.5, 1.5));
      if (r.chance(5)) e[k] = level;  // plateaus and repeated peaks
    }
    const double rate = r.pick({1001.0, 22050.0, 44100.0, 48000.0, 96000.0});
    const auto got = envelope_times(e, rate);
    const auto want = model_envelope(e, rate);
    for (int q = 0; q < 4; ++q) ASSERT_BITS(got[q], want[q], "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " time " + std::to_string(q));
  }
  // The limits, means and deviations come from the vector document, while the model uses kTerms.
  // The two must agree, so a changed row in the document needs the same change in the table. If
  // the document fails to parse, std::get throws and the test fails.
  const auto norm = std::get<VectorNorm>(read_vector_doc(vector_doc_text()));
  for (int i = 0; i < 200 * runs(); ++i) {
    std::array<double, 32> raw{};
    for (std::size_t k = 0; k < 32; ++k) raw[k] = r.chance(10) ? r.pick({kNaN, kInf, -kInf}) : r.uniform(kTerms[k].lo - 5, kTerms[k].hi + 5);
    const AnalysisVector v = normalise_terms(raw, norm);
    for (std::size_t k = 0; k < 32; ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(v[k]), std::bit_cast<std::uint32_t>(model_normalised(raw[k], k)))
          << "seed " << GetParam() << " term " << k << " raw " << show(raw[k]);
  }
  // Width, loudness, the envelope terms and the silent defaults of random short recordings.
  for (int i = 0; i < 12 * runs(); ++i) {
    // Three of the rates lie at or just beside 1000, the limit above which recordings are measured
    // at all. At 1000 and 999 every term must be its default, and at 1000.5 they are computed.
    const double rate = r.pick({8000.0, 22050.0, 48000.0, 1000.0, 999.0, 1000.5});
    const std::size_t n = random_length(r, 12000);
    std::vector<float> L = random_signal(r, n, rate, r.chance(25)), R;
    const int stereo = r.below(4);  // 0 mono, 1 independent, 2 negated, 3 the same
    if (stereo == 1) R = random_signal(r, n, rate, r.chance(25));
    if (stereo >= 2) for (float s : L) R.push_back(stereo == 2 ? -s : s);
    const auto raw = vector_terms(L, R, static_cast<float>(rate));
    const std::string where = "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " n " + std::to_string(n) + " rate " + show(rate);
    const std::size_t m = R.empty() ? n : std::min(n, R.size());
    // Splits the recording into half the sum and half the difference of the channels, with samples
    // that are not finite read as zero. For a signal on the left channel alone both energies are
    // equal, so the width is the root of 0.5, about 0.71.
    double side = 0, mid2 = 0, e_max = 0;
    std::vector<double> mid(m);
    for (std::size_t k = 0; k < m; ++k) {
      double a = std::isfinite(L[k]) ? L[k] : 0.0, b = R.empty() ? a : (std::isfinite(R[k]) ? R[k] : 0.0);
      mid[k] = (a + b) / 2, side += ((a - b) / 2) * ((a - b) / 2), mid2 += mid[k] * mid[k];
      e_max = std::max(e_max, std::fabs(mid[k]) + std::fabs(a - b));
    }
    if (!(rate > 1000) || m == 0) {
      for (std::size_t k = 0; k < 32; ++k) ASSERT_BITS(raw[k], kDefaults[k], where + " default term " + std::to_string(k));
      continue;
    }
    const double width = side + mid2 > 1e-20 ? (side / (side + mid2) > 0 ? std::sqrt(side / (side + mid2)) : 0.0) : 0.0;
    EXPECT_BITS(raw[28], width, where + " width");
    if (stereo == 2 && mid2 == 0 && side > 1e-20) {
      EXPECT_EQ(raw[28], 1.0) << where;
    }
    if (stereo == 0 || stereo == 3) {
      EXPECT_EQ(raw[28], 0.0) << where;
    }
    const float loud = loudness_lufs(L, R, static_cast<float>(rate));
    EXPECT_BITS(raw[29], std::isnan(loud) ? -70.0 : std::max(double(loud), -70.0), where + " loudness");
    if (e_max == 0) {  // silence: the defaults but for width and loudness
      for (std::size_t k = 0; k < 28; ++k) ASSERT_BITS(raw[k], kDefaults[k], where + " silent term " + std::to_string(k));
      continue;
    }
    // Opposite channels cancel in the middle signal, on which the model builds its envelope, so
    // there is nothing to compare.
    if (mid2 == 0) continue;
    std::vector<double> env;
    // Under 256 samples the whole recording is one block. Otherwise only full blocks count, and up
    // to 255 samples at the end are left out.
    if (m < 256) env.push_back(std::sqrt(mid2 / double(m)));
    for (std::size_t b = 0; m >= 256 && b < m / 256; ++b) {
      double s = 0;
      for (std::size_t q = 0; q < 256; ++q) s += mid[256 * b + q] * mid[256 * b + q];
      env.push_back(s / 256 > 0 ? std::sqrt(s / 256) : 0.0);
    }
    // The envelope terms stand whenever some frame carried energy.
    const auto times = model_envelope(env, rate);
    if (raw[22] == -10 && raw[24] == -60) continue;  // every frame below the energy floor
    // Times are compared as base-2 logarithms of seconds, with a floor of one millisecond, so
    // nothing falls below about -9.97. The sustain level is already in decibels and is taken as it
    // is.
    EXPECT_BITS(raw[22], helvix_log2_checked(std::max(times[0], 0.001)), where + " attack");
    EXPECT_BITS(raw[23], helvix_log2_checked(std::max(times[1], 0.001)), where + " decay");
    EXPECT_BITS(raw[24], times[2], where + " sustain");
    EXPECT_BITS(raw[25], helvix_log2_checked(std::max(times[3], 0.001)), where + " release");
    for (std::size_t k = 0; k < 32; ++k) EXPECT_TRUE(std::isfinite(raw[k])) << where << " term " << k;
  }
}

// ---- loudness ----

double model_loudness(const std::vector<float>& L, const std::vector<float>& Rin, double rate) {
  // A recording without a right channel counts its left one twice, so it reads 3 dB louder than
  // the same signal with a silent right channel. The value -144 stands for nothing measurable and
  // is returned when no block passes the gate.
  const std::vector<float>& R = Rin.empty() ? L : Rin;
  const std::size_t n = std::min(L.size(), R.size());
  if (!(rate > 1000) || n == 0) return -144;
  const auto tan_pi = [&](double f) { return std::tan(kPi * f / rate); };
  const double Ks = tan_pi(1681.974450955533), Qs = 0.7071752369554196, Vh = 1.5848647011308554, Vb = 1.2587209302325615;
  const double a0s = 1 + Ks / Qs + Ks * Ks;
  // Each filter is stored as three feedforward and two feedback coefficients, already divided by
  // the leading one. The first lifts the treble and the second removes the lowest bass. The
  // tangents adjust both corner frequencies to the sample rate.
  const double sh[5] = {(Vh + Vb * Ks / Qs + Ks * Ks) / a0s, 2 * (Ks * Ks - Vh) / a0s, (Vh - Vb * Ks / Qs + Ks * Ks) / a0s,
                        2 * (Ks * Ks - 1) / a0s, (1 - Ks / Qs + Ks * Ks) / a0s};
  const double Kh = tan_pi(38.13547087602444), Qh = 0.5003270373238773, a0h = 1 + Kh / Qh + Kh * Kh;
  const double hp[5] = {1, -2, 1, 2 * (Kh * Kh - 1) / a0h, (1 - Kh / Qh + Kh * Kh) / a0h};
  const std::size_t d = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.1 * rate + 0.5)), 1);
  std::vector<double> sq(n, 0.0);
  for (const std::vector<float>* ch : {&L, &R}) {
    double s1[4] = {}, s2[4] = {};
    for (std::size_t i = 0; i < n; ++i) {
      const double x = std::isfinite((*ch)[i]) ? (*ch)[i] : 0.0;
      const double y = sh[0] * x + sh[1] * s1[0] + sh[2] * s1[1] - sh[3] * s1[2] - sh[4] * s1[3];
      // The states hold the last two inputs and then the last two outputs. The older value has to
      // be moved before the newer one is overwritten, or both would hold the same sample.
      s1[1] = s1[0], s1[0] = x, s1[3] = s1[2], s1[2] = y;
      const double z = hp[0] * y + hp[1] * s2[0] + hp[2] * s2[1] - hp[3] * s2[2] - hp[4] * s2[3];
      s2[1] = s2[0], s2[0] = y, s2[3] = s2[2], s2[2] = z;
      sq[i] += z * z;
    }
  }
  const auto l = [](double z) { return -0.691 + 10 * std::log10(std::max(z, 1e-60)); };
  std::vector<double> blocks;
  // With less than 400 ms there is no full block, so the whole recording is used as one. Longer
  // ones use blocks of four 100 ms steps that advance by one step: a second at 48 kHz has 10 steps
  // and so 7 blocks. A partial last step is dropped.
  if (n < 4 * d) {
    double s = 0;
    for (double v : sq) s += v;
    blocks.push_back(s / double(n));
  } else {
    const std::size_t c = n / d;
    std::vector<double> sub(c, 0.0);
    for (std::size_t i = 0; i < c * d; ++i) sub[i / d] += sq[i];
    for (std::size_t j = 0; j + 3 < c; ++j) blocks.push_back((sub[j] + sub[j + 1] + sub[j + 2] + sub[j + 3]) / double(4 * d));
  }
  // Two gates. The first drops blocks at or below -70 LUFS, and the second those 10 LU or more
  // under the mean of what is left, so pauses do not lower the result. Means are taken of
  // energies, not of decibels.
  std::vector<double> kept, rel;
  for (double z : blocks)
    if (z > 0 && l(z) > -70) kept.push_back(z);
  if (kept.empty()) return -144;
  double s = 0;
  for (double z : kept) s += z;
  const double la = l(s / double(kept.size()));
  s = 0;
  for (double z : kept)
    if (l(z) > la - 10) rel.push_back(z), s += z;
  return rel.empty() ? la : l(s / double(rel.size()));
}

TEST_P(AnalysisProbe, LoudnessFollowsTheGatedKWeightedMean) {
  Rng r(GetParam());
  for (int i = 0; i < 16 * runs(); ++i) {
    const double rate = r.pick({1000.0, 1001.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0});
    const std::size_t n = r.chance(60) ? static_cast<std::size_t>(rate * r.uniform(0.2, 2.5)) : random_length(r, static_cast<std::size_t>(rate));
    std::vector<float> L = random_signal(r, n, rate, r.chance(25)), R;
    if (r.chance(50)) R = random_signal(r, r.chance(70) ? n : random_length(r, n + 10), rate, r.chance(25));
    // Lowers the left channel by 60 dB, which puts many signals close to the -70 LUFS gate, where
    // a block can fall on either side.
    if (r.chance(30)) for (float& s : L) s *= 1e-3f;  // near the absolute gate
    if (r.chance(50)) {  // steps of level every 100 ms, for both gates
      float gain = 1;
      for (std::size_t k = 0; k < L.size(); ++k) {
        if (k % static_cast<std::size_t>(rate / 10) == 0) gain = static_cast<float>(std::pow(10.0, -r.uniform(0, 60) / 20));
        L[k] *= gain;
      }
    }
    const double got = loudness_lufs(L, R, static_cast<float>(rate));
    const double want = model_loudness(L, R, rate);
    const std::string where = "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " n " + std::to_string(n) + " right " +
                              std::to_string(R.size()) + " rate " + show(rate);
    // Below twice the shelf's 1682 Hz the K-weighting filter is unstable: no model there.
    if (rate < 2 * 1681.974450955533) continue;
    if (want == -144) {
      EXPECT_EQ(got, -144.0) << where;
    } else {
      EXPECT_NEAR(got, want, 2e-4) << where;
    }
  }
  // A 1 kHz sine reads its level in LUFS when it counts on both channels, 3.01 LU less on one.
  for (int i = 0; i < 2 * runs(); ++i) {
    const double rate = r.pick({44100.0, 48000.0}), amp = r.uniform(0.05, 1);
    const std::vector<float> x = sine(static_cast<std::size_t>(rate * r.uniform(1, 3)), rate, 1000, amp, r.uniform(0, 6));
    // The sine has a mean square of half its squared amplitude on each channel. Counted on both,
    // that sums to the squared amplitude, hence 20 log10 of it; the -0.691 offset cancels the
    // filter's gain near 1 kHz.
    EXPECT_NEAR(loudness_lufs(x, {}, static_cast<float>(rate)), 20 * std::log10(amp), 0.05) << "seed " << GetParam();
    const std::vector<float> silent(x.size(), 0.0f);
    EXPECT_NEAR(loudness_lufs(x, silent, static_cast<float>(rate)), 20 * std::log10(amp) - 3.0103, 0.05) << "seed " << GetParam();
  }
}

// ---- the pitch tracker ----

std::pair<double, double> model_parabolic(const std::vector<double>& v, std::size_t a) {
  // Returns the position and height of the peak between samples. For 0.8, 1.0 and 0.9 the shift is
  // 0.17 and the height about 1.004. At an end of the list, or where the curve does not bend
  // downwards, the sample itself is returned.
  if (a > 0 && a + 1 < v.size()) {
    const double c = v[a - 1], b = v[a], d = v[a + 1], e = c - 2 * b + d;
    if (e < -1e-18) {
      const double off = 0.5 * (c - d) / e;
      return {double(a) + off, b - 0.25 * (c - d) * off};
    }
  }
  return {double(a), v[a]};
}

std::optional<std::pair<double, double>> model_peak_near(const std::vector<double>& v, double a, double b) {
  // The search range is cut to 1 and size - 2, so both neighbours of any candidate exist. A
  // largest value at the edge of the range counts only if it is a real peak there, since otherwise
  // the curve is still climbing towards something outside.
  const double lo = std::max(std::ceil(a - b), 1.0), hi = std::min(std::floor(a + b), double(v.size()) - 2);
  if (!(lo < hi)) return std::nullopt;
  std::size_t e = std::size_t(lo);
  for (std::size_t i = e; i <= std::size_t(hi); ++i)
    if (v[i] > v[e]) e = i;
  if ((e == std::size_t(lo) || e == std::size_t(hi)) && !(v[e] >= v[e - 1] && v[e] >= v[e + 1])) return std::nullopt;
  return model_parabolic(v, e);
}

PitchFrame model_pitch_window(std::vector<double> x, double rate) {
  const std::size_t n = x.size();
  // Finds the period from a normalised autocorrelation, then sharpens it by measuring over many
  // periods. Every refusal returns an unvoiced frame. Lags run from 5000 Hz down to 24 Hz and no
  // further than half the window.
  if (n < 256) return {};
  double sum = 0;
  for (double v : x) sum += v;
  for (double& v : x) v -= sum / double(n);
  const std::size_t maxlag = std::min(static_cast<std::size_t>(std::floor(rate / 24)), n / 2);
  const std::size_t minlag = static_cast<std::size_t>(std::max(rate / 5000, 2.0));
  if (maxlag <= minlag + 2) return {};
  // The transform is at least twice the window, with zeros behind the signal, so that the
  // correlation does not wrap round and mix the end with the start. A window of 1000 samples uses
  // 2048 points.
  std::size_t N = 1;
  while (N < 2 * n) N *= 2;
  std::vector<double> re(N, 0.0), im(N, 0.0);
  std::copy(x.begin(), x.end(), re.begin());
  model_fft(turns, 1, false, re, im);
  // Replaces the spectrum by its power. That is real and symmetric, so a second forward transform
  // does the work of an inverse and only needs the division by N further down.
  for (std::size_t k = 0; k < N; ++k) re[k] = re[k] * re[k] + im[k] * im[k], im[k] = -0.0;
  model_fft(turns, 1, false, re, im);
  std::vector<double> P(n + 1, 0.0), nsdf(n / 2 + 1, 0.0);
  // Running sums of the squares give the energy of any stretch by one subtraction. The divisor at
  // each lag is the energy of the two overlapping parts together, which keeps the result between
  // -1 and 1, apart from rounding.
  for (std::size_t i = 0; i < n; ++i) P[i + 1] = P[i] + x[i] * x[i];
  for (std::size_t t = 0; t <= n / 2; ++t) {
    const double m = P[n - t] + (P[n] - P[t]);
    nsdf[t] = m > 1e-20 ? 2 * (re[t] / double(N)) / m : 0.0;
  }
  // Walks past the positive stretch at lag zero, where any signal resembles itself. If the curve
  // never turns negative or zero before the longest lag, there is no period to find.
  std::size_t t = 1;
  while (t < maxlag && nsdf[t] > 0) ++t;
  if (t >= maxlag) return {};
  std::vector<std::size_t> keys;
  while (true) {
    while (t < maxlag && !(nsdf[t] > 0)) ++t;
    if (t >= maxlag) break;
    std::optional<std::size_t> best;
    // Keeps one candidate for each positive stretch, its highest point. Lags that are too short
    // are passed over but still belong to the stretch.
    for (; t < maxlag && nsdf[t] > 0; ++t)
      if (t >= minlag && (!best || nsdf[t] > nsdf[*best])) best = t;
    if (best) keys.push_back(*best);
  }
  if (keys.empty()) return {};
  double top = -kInf;
  for (std::size_t k : keys) top = std::max(top, nsdf[k]);
  // Takes the earliest candidate within 7 percent of the best, because two or more periods match
  // about as well as one and would read too low.
  std::size_t tk = keys[0];
  for (std::size_t k : keys)
    if (nsdf[k] >= 0.93 * top) {
      tk = k;
      break;
    }
  const double c = nsdf[tk];
  double T = model_parabolic(nsdf, tk).first;
  if (c < 0.5) return {};
  // Sharpens the period by looking for the peak at twice the distance again and again. An error of
  // a fraction of a sample is divided by the number of periods: a first guess of 100.2 and a peak
  // at 200.5 give 100.25. It stops when the peak is weak or the range ends.
  double mult = 1, pos = T, width = 0.3 * T;
  const double half = double(n / 2);
  while (2 * pos + width < half - 1) {
    const auto p = model_peak_near(nsdf, 2 * pos, width);
    if (!p || !(p->second > 0.3)) break;
    mult *= 2, pos = p->first, T = pos / mult, width = 0.3 * T;
  }
  // Doubling may stop well short of the end. This tries the largest whole number of periods that
  // fits, but only when it gains more than a fifth over what has been reached.
  const double K = std::floor(((half - 2) - width) / T);
  if (K > 1.2 * mult) {
    const auto p = model_peak_near(nsdf, K * T, width);
    if (p && p->second > 0.3) mult = K, pos = p->first;
  }
  const double f0 = rate * mult / pos;
  if (!std::isfinite(f0) || f0 > 5500 || f0 < 21.6) return {};
  return {true, f0, std::min(c, 1.0)};
}

TEST_P(AnalysisProbe, PitchTrackerFindsTonesAndSummarisesByClarity) {
  Rng r(GetParam());
  // One window beside its model, bit for bit, over random signals, lengths and rates.
  for (int i = 0; i < 24 * runs(); ++i) {
    const double rate = r.pick({4000.0, 8000.0, 11025.0, 22050.0, 48000.0, 1000.5, 300.0});
    const std::vector<float> xf = random_signal(r, random_length(r, 4000), rate, false);
    std::vector<double> x(xf.begin(), xf.end());
    if (r.chance(40)) {  // noise over the tone, for clarities between voiced and not
      const double level = r.uniform(0.1, 1.5);
      std::uint32_t w = r.next() | 1;
      for (double& v : x) w ^= w << 13, w ^= w >> 17, w ^= w << 5, v += level * (w / 2147483648.0 - 1.0);
    }
    const PitchFrame got = pitch_window(x, rate), want = model_pitch_window(x, rate);
    const std::string where = "seed " + std::to_string(GetParam()) + " window " + std::to_string(i) + " n " + std::to_string(x.size()) + " rate " + show(rate);
    ASSERT_EQ(got.voiced, want.voiced) << where;
    EXPECT_BITS(got.f0, want.f0, where + " f0");
    EXPECT_BITS(got.clarity, want.clarity, where + " clarity");
  }
  for (int i = 0; i < 6 * runs(); ++i) {
    const double rate = r.pick({22050.0, 44100.0, 48000.0});
    const double f = std::exp(r.uniform(std::log(50.0), std::log(1000.0)));
    // The third kind has no energy at f itself, yet its harmonics repeat at that rate. The tracker
    // is expected to report f all the same.
    const int harmonic = r.below(3);  // 0 a sine, 1 six harmonics, 2 harmonics 2..5 without the fundamental
    std::vector<double> x(static_cast<std::size_t>(r.uniform(4096, 16384)));
    const double ph = r.uniform(0, 6);
    for (std::size_t k = 0; k < x.size(); ++k)
      for (int h = harmonic == 2 ? 2 : 1; h <= (harmonic == 0 ? 1 : (harmonic == 1 ? 6 : 5)); ++h) x[k] += std::sin(kTwoPi * f * h * double(k) / rate + ph * h) / h;
    const PitchFrame p = pitch_window(x, rate);
    const std::string where = "seed " + std::to_string(GetParam()) + " f " + show(f) + " rate " + show(rate) + " n " + std::to_string(x.size()) + " harmonics " + std::to_string(harmonic);
    ASSERT_TRUE(p.voiced) << where;
    EXPECT_NEAR(p.f0 / f, 1.0, 0.003) << where;
    EXPECT_GT(p.clarity, 0.9) << where;
    EXPECT_LE(p.clarity, 1.0) << where;
  }
  // Regions and frames of random signals; the summary's clarity-weighted median.
  for (int i = 0; i < 40 * runs(); ++i) {
    std::vector<double> x(random_length(r, 5000));
    const std::size_t from = x.empty() ? 0 : static_cast<std::size_t>(r.below(static_cast<int>(x.size()))), to = std::min(x.size(), from + static_cast<std::size_t>(r.below(3000)));
    for (std::size_t k = from; k < to; ++k) x[k] = std::sin(0.05 * double(k)) * (r.chance(2) ? 1e-4 : 1.0);
    std::vector<double> ms;
    // Mean squares of blocks of 512 samples. The last one is divided by its own length, so a short
    // remainder is not taken for a quiet block.
    for (std::size_t b = 0; 512 * b < x.size(); ++b) {
      double s = 0;
      const std::size_t e = std::min(x.size(), 512 * b + 512);
      for (std::size_t k = 512 * b; k < e; ++k) s += x[k] * x[k];
      ms.push_back(s / double(e - 512 * b));
    }
    const double top = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
    const auto region = pitch_region(x);
    ASSERT_EQ(region.has_value(), top > 1e-18) << "seed " << GetParam() << " case " << i;
    if (region) {
      std::size_t first = ms.size(), last = 0;
      for (std::size_t b = 0; b < ms.size(); ++b)
        if (ms[b] >= 0.001 * top) first = std::min(first, b), last = b;
      EXPECT_EQ(region->first, 512 * first) << "seed " << GetParam() << " case " << i;
      EXPECT_EQ(region->second, std::min(x.size(), 512 * (last + 1))) << "seed " << GetParam() << " case " << i;
      const std::size_t D = region->second - region->first;
      // Expects several frames only when the region is longer than the window: 3072 samples give
      // three, while 2048 or 512 give one. Three frames at the same place would add nothing.
      EXPECT_EQ(pitch_frames(x, 48000, 3, 2048).size(), std::min(D, std::size_t{2048}) < 1024 ? 1u : (2048 < D ? 3u : 1u));
    } else {
      EXPECT_TRUE(pitch_frames(x, 48000, 3, 2048).empty());
    }
    std::vector<PitchFrame> frames;
    // A clarity of exactly 0.8 is drawn often because 0.8 is also one of the limits, and a frame
    // right at the limit has to count.
    for (int k = r.below(7); k > 0; --k) frames.push_back({r.chance(70), std::exp2(r.uniform(5, 12)), r.chance(20) ? 0.8 : r.unit()});
    const double q = r.pick({0.0, 0.5, 0.8});
    std::vector<std::pair<double, double>> pairs;
    for (const PitchFrame& fr : frames)
      if (fr.voiced && fr.clarity >= q) pairs.emplace_back(helvix_log2_checked(fr.f0), fr.clarity);
    const auto got = pitch_summary(frames, q);
    ASSERT_EQ(got.has_value(), !pairs.empty());
    if (pairs.empty()) continue;
    std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // The weighted median is the first pitch at which the running clarity reaches half the total.
    // For weights 0.2, 0.9 and 0.3 the half is 0.7, so the second is chosen. One unclear frame an
    // octave off therefore hardly matters. The reported clarity is the plain mean.
    double W = 0, run = 0, chosen = 0;
    for (auto& p : pairs) W += p.second;
    for (auto& p : pairs)
      if ((run += p.second) >= W / 2) {
        chosen = p.first;
        break;
      }
    EXPECT_BITS(got->first, helvix_exp2_clamped(chosen), "seed " + std::to_string(GetParam()) + " summary f0");
    EXPECT_BITS(got->second, W / double(pairs.size()), "seed " + std::to_string(GetParam()) + " summary clarity");
  }
}

// ---- partials and whole analyses ----

double wrapped(double a) { return a - kTwoPi * std::floor(a / kTwoPi + 0.5); }

// Checks what must hold for any recording, whatever its content. There is one spectrum per 256
// frames, rounded up, so 5000 frames give 20. A failed ASSERT in here only leaves this function,
// and the calling test goes on.
void expect_sane(const MaterialAnalysis& a, std::size_t frames, bool empty, const std::string& where) {
  EXPECT_EQ(a.spectra.size(), empty ? 0 : std::max<std::size_t>((frames + 255) / 256, 1)) << where;
  for (const auto& s : a.spectra) {
    ASSERT_EQ(s.size(), 1025u) << where;
    for (float m : s) ASSERT_TRUE(std::isfinite(m) && m >= 0) << where;
  }
  EXPECT_LE(a.partials.size(), 512u) << where;
  for (std::size_t k = 0; k < a.partials.size(); ++k) {
    const Partial& p = a.partials[k];
    EXPECT_TRUE(std::isfinite(p.freq_hz) && std::isfinite(p.amplitude) && p.phase > -kPi - 1e-6 && p.phase <= kPi + 1e-6) << where;
    if (k > 0) {
      EXPECT_LE(a.partials[k - 1].freq_hz, p.freq_hz) << where << " partial " << k;
    }
  }
  EXPECT_TRUE(!a.pitch_hz || std::isfinite(*a.pitch_hz)) << where;
  for (float v : a.vector) EXPECT_TRUE(std::isfinite(v)) << where;
}

TEST_P(AnalysisProbe, SinesGiveTheirPartialPitchAndLevel) {
  Rng r(GetParam());
  for (int i = 0; i < runs(); ++i) {
    const double rate = r.pick({44100.0, 48000.0});
    const double f = std::exp(r.uniform(std::log(100.0), std::log(4000.0))), amp = r.uniform(0.05, 0.9), ph = r.uniform(-3, 3);
    Recording rec;
    rec.rate = static_cast<float>(rate);
    rec.samples = sine(static_cast<std::size_t>(rate * r.uniform(0.25, 0.35)), rate, f, amp, ph);
    const MaterialAnalysis a = analyse_vector(rec);
    const std::string where = "seed " + std::to_string(GetParam()) + " f " + show(f) + " amp " + show(amp) + " rate " + show(rate);
    expect_sane(a, rec.samples.size(), false, where);
    // A partial within 2 Hz is taken as the sine's own, and the stricter limits follow. Comparing
    // addresses below leaves that one out when the rest must stay 40 dB lower, so a split or
    // doubled partial fails.
    const auto near = std::find_if(a.partials.begin(), a.partials.end(), [&](const Partial& p) { return std::fabs(p.freq_hz - f) < 2; });
    ASSERT_NE(near, a.partials.end()) << where;
    EXPECT_NEAR(near->freq_hz, f, 0.05) << where;
    EXPECT_NEAR(20 * std::log10(near->amplitude / amp), 0.0, 0.2) << where;
    EXPECT_NEAR(wrapped(near->phase - ph), 0.0, 0.05) << where;
    for (const Partial& p : a.partials)
      EXPECT_TRUE(&p == &*near || p.amplitude < 0.01 * amp) << where << " other partial at " << p.freq_hz;
    ASSERT_TRUE(a.pitch_hz.has_value()) << where;
    EXPECT_NEAR(*a.pitch_hz / f, 1.0, 0.003) << where;
    // Raw terms of the same tone: a centroid near its frequency, no width, tonal and harmonic.
    const auto raw = vector_terms(rec.samples, {}, rec.rate);
    EXPECT_NEAR(raw[0], std::log2(f / 1000), 0.15) << where;
    EXPECT_EQ(raw[28], 0.0) << where;
    EXPECT_GT(raw[26], 0.9) << where;
    EXPECT_LT(raw[27], 0.05) << where;
    EXPECT_LT(raw[6], -2.0) << where;
  }
  // The tracker alone (no second look) on a steady sine: its phase-advance frequency, its window-
  // corrected level and its phase at position 0.
  for (int i = 0; i < runs(); ++i) {
    const double rate = 48000, f = std::exp(r.uniform(std::log(200.0), std::log(8000.0))), amp = r.uniform(0.05, 0.9), ph = r.uniform(-3, 3);
    const std::vector<float> x = sine(static_cast<std::size_t>(rate * r.uniform(0.1, 0.3)), rate, f, amp, ph);
    SpectrumAnalyser an = spectrum_analyser_new();
    SpectrumFrame fr = spectrum_frame_new();
    // The tracker is told the length and rate beforehand and then gets its frames in ascending
    // order, one for every 256 samples begun. The limit on the number of partials may be as low as
    // 1, and the sine must survive even that.
    PartialTracker t = partial_tracker_new(x.size(), rate);
    for (std::size_t j = 0; j < (x.size() + 255) / 256; ++j) {
      spectrum_frame_interleaved(an, x, 1, j, fr);
      partial_tracker_push(t, j, fr);
    }
    const std::vector<Partial> ps = partial_tracker_finish(t, 1 + static_cast<std::size_t>(r.below(600)));
    const std::string where = "seed " + std::to_string(GetParam()) + " tracker f " + show(f) + " amp " + show(amp) + " n " + std::to_string(x.size());
    const auto near = std::find_if(ps.begin(), ps.end(), [&](const Partial& p) { return std::fabs(p.freq_hz - f) < 2; });
    ASSERT_NE(near, ps.end()) << where;
    EXPECT_NEAR(near->freq_hz, f, 0.05) << where;
    EXPECT_NEAR(20 * std::log10(near->amplitude / amp), 0.0, 0.2) << where;
    EXPECT_NEAR(wrapped(near->phase - ph), 0.0, 0.05) << where;
    for (const Partial& p : ps) EXPECT_TRUE(&p == &*near || p.amplitude < 0.01 * amp) << where << " other partial at " << p.freq_hz;
  }
  // A mix of three sines a few bins apart or more gives a partial at each.
  for (int i = 0; i < runs(); ++i) {
    const double rate = 48000, f0 = r.uniform(150, 400);
    // One bin is 48000 / 2048, about 23.4 Hz wide. The closest the three can come is 0.4 times the
    // lowest f0, which is 60 Hz or some two and a half bins.
    const double fs[3] = {f0, f0 * r.uniform(1.6, 2.9), f0 * r.uniform(3.3, 7.0)}, amps[3] = {0.4, r.uniform(0.02, 0.3), r.uniform(0.02, 0.3)};
    // The rate is left at the default of Recording. That has to be the 48000 used here, or the
    // frequencies found would not match.
    Recording rec;
    rec.samples.assign(static_cast<std::size_t>(rate * 0.25), 0.0f);
    for (int s = 0; s < 3; ++s) {
      const std::vector<float> x = sine(rec.samples.size(), rate, fs[s], amps[s], s);
      for (std::size_t k = 0; k < x.size(); ++k) rec.samples[k] += x[k];
    }
    const MaterialAnalysis a = analyse_vector(rec);
    for (int s = 0; s < 3; ++s) {
      const std::string where = "seed " + std::to_string(GetParam()) + " mix partial " + show(fs[s]);
      const auto near = std::find_if(a.partials.begin(), a.partials.end(), [&](const Partial& p) { return std::fabs(p.freq_hz - fs[s]) < 2; });
      ASSERT_NE(near, a.partials.end()) << where;
      EXPECT_NEAR(near->freq_hz, fs[s], 0.05) << where;
      EXPECT_NEAR(20 * std::log10(near->amplitude / amps[s]), 0.0, 0.2) << where;
    }
  }
  // The vector looks at the first 30 seconds only: what follows changes no term.
  for (int i = 0; i < runs(); ++i) {
    const double rate = 1500;  // a low rate keeps 30 s short
    std::vector<float> L = random_signal(r, 45000 + 1 + static_cast<std::size_t>(r.below(20000)), rate, false), R;
    if (r.chance(50)) R = random_signal(r, L.size() - static_cast<std::size_t>(r.below(100)), rate, false);
    // The right channel may be up to 99 samples shorter than the left and so can end before 45000,
    // hence the min. When there is none, it stays empty and the comparison is a mono one.
    const std::vector<float> L30(L.begin(), L.begin() + 45000), R30(R.begin(), R.begin() + std::min<long>(45000, long(R.size())));
    const auto cut = vector_terms(L30, R30, static_cast<float>(rate));
    for (std::size_t k = 45000; k < L.size(); ++k) L[k] = static_cast<float>(std::sin(double(k)));
    const auto full = vector_terms(L, R, static_cast<float>(rate));
    for (std::size_t k = 0; k < 32; ++k) EXPECT_BITS(full[k], cut[k], "seed " + std::to_string(GetParam()) + " 30 s term " + std::to_string(k));
  }
  // Noise has many close partials, which the second look may move past each other: the list stays
  // in ascending frequency.
  for (int i = 0; i < 2 * runs(); ++i) {
    Recording rec;
    rec.rate = 8000;
    rec.channels = static_cast<std::uint8_t>(1 + r.below(2));
    rec.samples.resize(static_cast<std::size_t>(r.uniform(5000, 16000)) * rec.channels);
    std::uint32_t noise = r.next() | 1;
    for (float& x : rec.samples) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      x = static_cast<float>(noise / 4294967296.0 - 0.5);
    }
    expect_sane(analyse_vector(rec), rec.samples.size() / rec.channels, false, "seed " + std::to_string(GetParam()) + " noise " + std::to_string(i));
  }
  // Random and hostile recordings: every output well formed, degenerate ones give the empty analysis.
  for (int i = 0; i < 4 * runs(); ++i) {
    Recording rec;
    // Rates that cannot be analysed, zero, negative, NaN and exactly 1000, stand beside 1000.5,
    // which just can. The negated comparison below treats NaN as unusable, which rate <= 1000
    // would not.
    rec.rate = static_cast<float>(r.pick({48000.0, 22050.0, 8000.0, 1000.0, 1000.5, 0.0, -48000.0, kNaN}));
    rec.channels = static_cast<std::uint8_t>(r.below(4));
    const std::size_t ch = rec.frame_channels();
    rec.samples = random_signal(r, random_length(r, 9000) * ch + (r.chance(20) ? 1 : 0), 48000, r.chance(40));
    const MaterialAnalysis a = analyse_vector(rec);
    const bool empty = !(rec.rate > 1000) || rec.samples.size() < ch;
    const std::string where = "seed " + std::to_string(GetParam()) + " case " + std::to_string(i) + " rate " + show(rec.rate) + " channels " +
                              std::to_string(rec.channels) + " samples " + std::to_string(rec.samples.size());
    expect_sane(a, rec.samples.size() / ch, empty, where);
    if (empty) {
      EXPECT_TRUE(a.partials.empty() && !a.pitch_hz) << where;
      // An empty analysis still carries a full vector: the defaults put through the same
      // normalising as measured terms, so users of the vector never meet raw values.
      for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(a.vector[k], model_normalised(kDefaults[k], k)) << where << " term " << k;
    }
    if (ch == 1 && !empty) {
      EXPECT_EQ(a.vector[28], model_normalised(0.0, 28)) << where;
    }
  }
}

// ---- decoding rates and the resampler ----

TEST_P(AnalysisProbe, ResamplerKeepsItsCountsBlockSplitsChannelsAndPassband) {
  Rng r(GetParam());
  for (int i = 0; i < 2000 * runs(); ++i) {
    const std::uint32_t R = r.chance(50) ? static_cast<std::uint32_t>(r.below(800001))
                                         : static_cast<std::uint32_t>((r.chance(50) ? 44100 : 48000) * (1 + r.below(16)) + r.below(3) - 1);
    // Rates up to 48000 are kept. Above that, multiples of 44100 go to 44100 and everything else
    // to 48000: 88200 gives 44100, while 96000 and 88201 give 48000. The draws add or subtract 1
    // to hit just such neighbours.
    const std::uint32_t want = R <= 48000 ? R : (R % 44100 == 0 && R % 48000 != 0 ? 44100 : 48000);
    ASSERT_EQ(stored_rate_for(R), want) << "seed " << GetParam() << " rate " << R;
    const std::uint64_t F = r.chance(10) ? ~std::uint64_t{0} >> r.below(64) : static_cast<std::uint64_t>(r.next());
    if (R == 0) continue;
    __extension__ using Wide = unsigned __int128;
    // Rounds the converted length up, so a started output frame counts: 3 frames from 96000 to
    // 48000 make 1.5 and give 2. The product needs 128 bits, because the largest frame counts
    // drawn would overflow 64 when multiplied by the rate.
    const std::uint64_t stored = want == R ? F : static_cast<std::uint64_t>((Wide(F) * want + R - 1) / R);
    ASSERT_EQ(stored_frame_count(F, R, want), stored) << "seed " << GetParam() << " frames " << F << " rate " << R;
  }
  for (int i = 0; i < 4 * runs(); ++i) {
    const std::uint32_t R = i % 2 ? r.pick({88200u, 176400u, 96000u, 192000u, 352800u}) : r.pick({64000u, 48001u, 50000u, 100000u, 56000u});
    const std::uint32_t S = stored_rate_for(R), ch = 1 + static_cast<std::uint32_t>(r.below(2));
    const std::size_t frames = r.chance(20) ? random_length(r, 3000) : static_cast<std::size_t>(r.uniform(1000, 12000));
    const double f = r.uniform(20, 0.35 * S), amp = r.uniform(0.1, 0.9), ph = r.uniform(0, 6);
    // Going from 50000 to 48000 leaves no room above the filter's slope, so there is nothing to
    // test. From 88200 to 44100 a tone between 26460 and 41895 Hz must vanish.
    const bool has_stop = 0.95 * R / 2 > 0.6 * S;  // a stop band below the source's Nyquist frequency
    const double f_stop = has_stop ? r.uniform(0.6 * S, 0.95 * R / 2) : f;
    std::vector<float> block(frames * ch);
    for (std::size_t k = 0; k < frames; ++k) {
      block[k * ch] = static_cast<float>(amp * std::cos(kTwoPi * f * double(k) / R + ph));
      if (ch == 2) block[k * ch + 1] = static_cast<float>(amp * std::cos(kTwoPi * f_stop * double(k) / R));
    }
    const std::string where = "seed " + std::to_string(GetParam()) + " rate " + std::to_string(R) + " frames " + std::to_string(frames) + " channels " + std::to_string(ch);
    std::vector<float> whole, split, mono;
    // Three resamplers get the same signal: in one piece, in random pieces, and the first channel
    // alone. Equal bits show that the state carries over between blocks and that the channels do
    // not touch each other.
    Resampler one(R, S, ch), parts(R, S, ch), left(R, S, 1);
    one.push(block, whole);
    one.finish(whole);
    for (std::size_t at = 0; at < frames;) {
      // The piece may be empty, and such a push must change nothing. The loop then simply draws
      // again.
      const std::size_t n = std::min(frames - at, static_cast<std::size_t>(r.below(3000)));
      parts.push(std::span<const float>(block).subspan(at * ch, n * ch), split);
      at += n;
    }
    parts.finish(split);
    std::vector<float> l(frames);
    for (std::size_t k = 0; k < frames; ++k) l[k] = block[k * ch];
    left.push(l, mono);
    left.finish(mono);
    ASSERT_EQ(whole.size(), stored_frame_count(frames, R, S) * ch) << where;
    ASSERT_EQ(split.size(), whole.size()) << where;
    for (std::size_t k = 0; k < whole.size(); ++k) ASSERT_EQ(std::bit_cast<std::uint32_t>(split[k]), std::bit_cast<std::uint32_t>(whole[k])) << where << " value " << k;
    for (std::size_t k = 0; k < mono.size(); ++k) ASSERT_EQ(std::bit_cast<std::uint32_t>(mono[k]), std::bit_cast<std::uint32_t>(whole[k * ch])) << where << " frame " << k;
    // Inside the passband a sine keeps its level and phase (the filters are centred, no delay);
    // above the stored Nyquist frequency it is gone.
    const std::size_t out = whole.size() / ch;
    double stop = 0;
    // The first and last 200 frames are left out, because there the filter reaches past the ends
    // of the signal, where the tone does not continue. Output frame k is compared with the sine at
    // time k / S, so a delay of any size would show.
    for (std::size_t k = 200; k + 200 < out; ++k) {
      ASSERT_NEAR(whole[k * ch], amp * std::cos(kTwoPi * f * double(k) / S + ph), 2e-3 * amp) << where << " f " << f << " frame " << k;
      if (ch == 2) stop = std::max(stop, std::fabs(double(whole[k * ch + 1])));
    }
    // The second channel carries only the tone that should vanish, so its largest value is what
    // leaks through. The limit of 3e-4 is about 70 dB below the tone.
    EXPECT_TRUE(!has_stop || stop < 3e-4 * amp) << where << " stop band f " << f_stop << " reads " << stop;
  }
}

// Each test runs once for each seed and draws only from it, so a failure repeats with the same
// seed. Changing the number or order of draws in a test gives other cases for that seed.
INSTANTIATE_TEST_SUITE_P(Seeds, AnalysisProbe, ::testing::Values(1u, 29u));

}  // namespace analysis_probe
}  // namespace
}  // namespace vesk::helvix
