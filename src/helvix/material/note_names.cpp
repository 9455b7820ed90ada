// Note names, velocity tags, SFZ keys, key ranges and sample pitch.

#include "helvix/material/note_names.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "base/scalar_math.h"
#include "helvix/material/material_math.h"

namespace vesk::helvix {
namespace {

// Turns sample file names and SFZ key text into MIDI notes, splits the keyboard between root
// notes, and estimates the pitch of audio. parse_file_name_tags cuts a name into tokens and offers
// each one to velocity_tag, then to parse_note_name, then to a plain number test. parse_sfz_key
// tries numbers first and falls back to parse_note_name with a different octave base. detect_pitch
// yields a frequency in Hz, the unit note_of_frequency takes. The functions share no state, so
// they can be called in any order.
bool is_note_letter(char c) noexcept { return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g'); }

// A velocity tag of a lower-cased token: (kind, value) or none.
std::optional<std::pair<VelocityKind, std::uint8_t>> velocity_tag(std::string_view token) {
  static constexpr std::string_view kDynamics[] = {"ppp", "pp", "p", "mp", "mf", "f", "ff", "fff"};
  const std::string t = ascii_lower(token);
  // The index itself is the stored value, so the table order fixes its meaning: "mf" gives 4 and
  // "fff" gives 7.
  for (std::uint8_t i = 0; i < 8; ++i)
    if (t == kDynamics[i]) return std::make_pair(VelocityKind::Dynamic, i);
  // At most two digits reach std::stoi, so it can neither throw nor overflow. "v3" and "v03" both
  // give layer 3, while "v0" and "v17" fall through to none.
  if ((t.size() == 2 || t.size() == 3) && t[0] == 'v' && is_ascii_digit(t[1]) && (t.size() == 2 || is_ascii_digit(t[2]))) {
    const int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 16) return std::make_pair(VelocityKind::Layer, static_cast<std::uint8_t>(n));
  }
  return std::nullopt;
}

// Whether a token so far is a note letter, optionally with "#" or "b" (a "-" and a digit then
// continue it as a negative octave).
bool note_stem(const std::string& token) noexcept {
  if (token.size() == 1) return is_note_letter(token[0]);
  return token.size() == 2 && is_note_letter(token[0]) && (token[1] == '#' || token[1] == 'b');
}

}  // namespace

std::optional<std::uint8_t> parse_note_name(std::string_view s, std::uint32_t base) noexcept {
  if (s.size() < 2 || s.size() > 5) return std::nullopt;
  static constexpr int kClass[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  char letter = s[0];
  if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int accidental = 0;
  std::size_t at = 1;
  if (s[1] == '#') {
    accidental = 1;
    at = 2;
  } else if ((s[1] == 'b' || s[1] == 'B') && s.size() > 2) {
    // A leading "b" is always the letter; only a second one is a flat. "b3" is B in octave 3,
    // while "bb3" with base 2 is (2 + 3) * 12 - 1 + 11 = 70.
    accidental = -1;
    at = 2;
  }
  std::string_view rest = s.substr(at);
  bool negative = false;
  if (!rest.empty() && rest[0] == '-') {
    negative = true;
    rest.remove_prefix(1);
  }
  if (rest.size() != 1 || !is_ascii_digit(rest[0])) return std::nullopt;
  const int octave = (negative ? -1 : 1) * (rest[0] - '0');
  const long note = (static_cast<long>(base) + octave) * 12 + accidental + kClass[letter - 'A'];
  // The test runs on the finished sum, because an accidental can cross either end. With base 2,
  // "G8" is 127 and passes, "G#8" would be 128, and "Cb-2" would be -1.
  if (note < 0 || note > 127) return std::nullopt;
  return static_cast<std::uint8_t>(note);
}

FileNameTags parse_file_name_tags(std::string_view name) {
  // Tokens, character by character.
  std::vector<std::string> tokens;
  std::string token;
  const auto end_token = [&] {
    if (!token.empty()) tokens.push_back(std::move(token));
    // A moved-from string has an unspecified value, so the clear is what guarantees that the next
    // token starts empty.
    token.clear();
  };
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t c = next_char(name, pos);
    if (c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',' || c == '.' || c == '[' || c == ']' || c == '_') {
      end_token();
      continue;
    }
    if (c == '-') {
      const bool last = pos >= name.size();
      // next_char has already moved pos past the hyphen, so name[pos] is the byte after it. "C-1"
      // therefore stays one token and becomes note 12, while the hyphen in "mf-2" separates two
      // tokens.
      if (!last && is_ascii_digit(name[pos]) && note_stem(token)) {
        token += '-';
        continue;
      }
      end_token();
      continue;
    }
    token.append(name.substr(start, pos - start));
  }
  end_token();

  FileNameTags tags;
  bool have_velocity = false, have_note = false;
  std::optional<std::uint8_t> number;
  // The first velocity tag and the first note name win, but a later plain number replaces an
  // earlier one: "Kick_01_36" gives 36.
  for (const std::string& t : tokens) {
    if (!have_velocity) {
      if (auto v = velocity_tag(t)) {
        have_velocity = true;
        tags.kind = v->first;
        tags.value = v->second;
        continue;
      }
    }
    if (!have_note) {
      if (auto n = parse_note_name(t, 2)) {
        have_note = true;
        tags.note = *n;
        continue;
      }
    }
    // The three-digit limit keeps std::stoi in range. Numbers from 128 to 999 are ignored and
    // leave an earlier number in place.
    if (!t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), is_ascii_digit)) {
      const int v = std::stoi(t);
      if (v < 128) number = static_cast<std::uint8_t>(v);
    }
  }
  // A note name beats a number wherever the two stand in the name. A velocity tag alone does not
  // set found.
  if (!have_note && number) tags.note = *number;
  tags.found = have_note || number.has_value();
  return tags;
}

std::optional<std::uint8_t> parse_sfz_key(std::string_view value) {
  const std::string_view v = trim_white_space(value);
  if (v == "+" || v == "-") return std::nullopt;
  // A minus followed only by digits is settled here: "-0" and "-00" are key 0, any other negative
  // number is none.
  if (v.size() > 1 && v[0] == '-' && std::all_of(v.begin() + 1, v.end(), is_ascii_digit)) {
    if (std::all_of(v.begin() + 1, v.end(), [](char c) { return c == '0'; })) return std::uint8_t{0};
    return std::nullopt;
  }
  std::string_view digits = v;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
    std::uint64_t n = 0;
    bool fits = true;
    for (char c : digits) {
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      // Stopping just past 32 bits keeps the 64-bit sum from wrapping on long digit strings. Such
      // text goes on to parse_note_name, which rejects it because it does not begin with a note
      // letter.
      if (n > 0xFFFFFFFFu) {
        fits = false;
        break;
      }
    }
    if (fits) {
      if (n < 128) return static_cast<std::uint8_t>(n);
      return std::nullopt;
    }
  }
  return parse_note_name(v, 1);
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> spread_key_ranges(std::span<const float> roots) {
  const auto rounded = [](float r) -> int {
    // Infinities and NaN are handled before the integer cast: plus infinity becomes 127, minus
    // infinity and NaN become 0.
    if (!std::isfinite(r)) return r > 0 ? 127 : 0;
    const double v = round_half_away(static_cast<double>(r));
    return static_cast<int>(std::clamp(v, 0.0, 127.0));
  };
  std::vector<int> u;
  for (float r : roots) {
    const int k = rounded(r);
    // Only neighbours are compared, so dropping duplicates relies on the roots being in ascending
    // order.
    if (u.empty() || u.back() != k) u.push_back(k);
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> ranges_of_u(u.size());
  for (std::size_t k = 0; k < u.size(); ++k) {
    int lo = 0, hi = 127;
    if (k > 0) {
      // The midpoint key belongs to the lower root. Roots 48, 60 and 72 have midpoints 54 and 66,
      // which gives 0..54, 55..66 and 67..127.
      const int mid = (u[k - 1] + u[k]) / 2;
      lo = mid >= 126 ? 127 : mid + 1;
    }
    if (k + 1 < u.size()) hi = (u[k] + u[k + 1]) / 2;
    if (hi < lo) hi = lo;
    ranges_of_u[k] = {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi)};
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  out.reserve(roots.size());
  for (float r : roots) {
    const int k = rounded(r);
    // Each rounded root was put in u above, so the search always succeeds. Roots that round to the
    // same key share one range, and the output keeps one entry per input root.
    const auto it = std::find(u.begin(), u.end(), k);
    out.push_back(ranges_of_u[static_cast<std::size_t>(it - u.begin())]);
  }
  return out;
}

PitchEstimate detect_pitch(std::span<const float> x, float rate_f) {
  PitchEstimate none;
  const double rate = rate_f;
  if (!(rate > 0.0)) return none;
  const std::size_t n = x.size();
  // Lags run from 5000 Hz down to 25 Hz. At 48000 Hz minlag is 9, lagmax is 1920 and the window is
  // up to 5760 samples, three of the longest periods.
  const std::size_t minlag = std::max<std::size_t>(static_cast<std::size_t>(std::floor(rate / 5000.0)), 2);
  if (n < 4 * minlag) return none;
  const std::size_t lagmax = static_cast<std::size_t>(std::floor(rate / 25.0));
  const std::size_t W = std::min(3 * lagmax, n);
  const std::size_t hop = std::max<std::size_t>(W / 2, 1);
  std::size_t best_start = 0;
  double best_e = -1.0;
  for (std::size_t start = 0; start + W <= n; start += hop) {
    double e = 0.0;
    for (std::size_t i = 0; i < W; ++i) e += static_cast<double>(x[start + i]) * x[start + i];
    if (e > best_e) {
      best_e = e;
      best_start = start;
    }
  }
  // Silence ends here. So does input whose window energies are all NaN, since no comparison then
  // replaces the initial -1.
  if (best_e <= 1e-12) return none;
  const std::size_t maxlag = std::min(lagmax, W / 2);
  if (maxlag <= minlag + 2) return none;
  const float* w = x.data() + best_start;
  // Each lag is compared over the same L samples, and w[i + t] reaches at most index W - 1, so
  // reads stay inside the window.
  const std::size_t L = W - maxlag;
  double e0 = 0.0;
  for (std::size_t i = 0; i < L; ++i) e0 += static_cast<double>(w[i]) * w[i];
  std::vector<double> c(maxlag + 2, 0.0);
  for (std::size_t t = 1; t <= maxlag; ++t) {
    double s = 0.0, et = 0.0;
    for (std::size_t i = 0; i < L; ++i) {
      s += static_cast<double>(w[i]) * w[i + t];
      et += static_cast<double>(w[i + t]) * w[i + t];
    }
    const double root = std::sqrt(e0 * et);
    c[t] = root > 1e-18 ? s / root : 0.0;
  }
  // Near lag zero a signal resembles itself, so the search waits until the correlation has dropped
  // to 0.3. If it never does, t0 stays at maxlag and the peak loop below has nothing to visit.
  std::size_t t0 = maxlag;
  for (std::size_t t = minlag; t < maxlag; ++t)
    if (c[t] <= 0.3) {
      t0 = t;
      break;
    }
  double cmax = 0.0;
  for (std::size_t t = t0; t <= maxlag; ++t) cmax = std::max(cmax, c[t]);
  if (cmax < 0.5) return none;
  for (std::size_t t = std::max<std::size_t>(t0, 2); t < maxlag; ++t) {
    // The first peak within 90% of the maximum wins, not the highest, because multiples of the
    // period score about as well. With 0.95 at lag 100 and 0.97 at lag 200, the threshold is 0.873
    // and lag 100 is taken.
    if (c[t] >= 0.9 * cmax && c[t - 1] <= c[t] && c[t + 1] <= c[t]) {
      // A parabola through three points refines the lag. Values 0.8, 0.9 and 0.85 give den = -0.15
      // and d = 0.167, so the true peak lies slightly right of t.
      const double den = c[t - 1] - 2.0 * c[t] + c[t + 1];
      double d = std::fabs(den) > 1e-12 ? 0.5 * (c[t - 1] - c[t + 1]) / den : 0.0;
      d = std::clamp(d, -1.0, 1.0);
      PitchEstimate p;
      p.found = true;
      p.lag = static_cast<double>(t) + d;
      p.f0 = rate / p.lag;
      p.clarity = std::min(c[t], 1.0);
      return p;
    }
  }
  return none;
}

std::optional<float> note_of_frequency(double f0) noexcept {
  const float note = static_cast<float>(12.0 * material_ln(f0 / 440.0) / material_ln(2.0) + 69.0);
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(note >= 0.0f && note <= 127.0f)) return std::nullopt;
  return note;
}

}  // namespace vesk::helvix
