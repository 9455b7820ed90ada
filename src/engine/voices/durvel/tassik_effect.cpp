/*
 * Turns clock periods stated as text into delay ranges, and runs a swept delay effect over blocks
 * of samples. tassik_clock_figures looks up its figures through tassik_clock_figure and pairs
 * them, durvel_effect_state copies the pairs into a new state, and durvel_effect_pass runs samples
 * through that state. The lookup builds strings, so it belongs before playing; the pass only
 * refills the buffer the state already holds.
 */
#include "engine/voices/durvel/tassik_effect.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/ascii_text.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {

namespace {

// A figure's unit from its value text: microseconds, milliseconds, else seconds.
double unit_of(std::string_view value) {
  const std::string lower = ascii_lower(value);
  // The micro sign and the Greek letter mu look alike but are different characters, so both are
  // tested.
  if (text_contains(lower, "usec") || text_contains(lower, "\u00b5s") || text_contains(lower, "\u03bcs")) return 1e-6;
  if (text_contains(lower, "msec")) return 1e-3;
  return 1.0;
}

// A capital O typed for a nought: when one directly follows a digit or a point, every capital O
// of the text is read as 0.
std::string noughts_mended(std::string_view value) {
  bool misread = false;
  // Starts at 1 because each test looks at the character before: "1O.O" becomes "10.0", while
  // "OFF" stays as it is.
  for (std::size_t i = 1; i < value.size(); ++i)
    if (value[i] == 'O' && (is_ascii_digit(value[i - 1]) || value[i - 1] == '.')) misread = true;
  std::string out(value);
  if (misread) std::replace(out.begin(), out.end(), 'O', '0');
  return out;
}

void set_pair(double (&pair)[2], double a, double b) {
  // Sorting lets the caller pass the extremes in either order: 10 and 2.25 µs become 0.288 and
  // 1.28 ms.
  pair[0] = std::min(a, b) * 128.0;
  pair[1] = std::max(a, b) * 128.0;
}

}  // namespace

double tassik_clock_figure(std::span<const ModelValue> values, std::string_view text, double default_us) {
  const double fallback = default_us * 1e-6;
  const std::string sought = ascii_lower(text);
  const ModelValue* found = nullptr;
  // The first matching name ends the search even if its value then fails to read, which gives the
  // default and not a later match.
  for (const ModelValue& v : values)
    if (text_contains(ascii_lower(v.name), sought)) {
      found = &v;
      break;
    }
  if (found == nullptr) return fallback;
  // The unit is taken from the whole text, so in "9 ~ 11 usec" it holds for both sides and the
  // mean is 10 µs.
  const double unit = unit_of(found->value);
  const std::string mended = noughts_mended(found->value);
  const std::size_t tilde = mended.find('~');
  if (tilde != std::string::npos) {
    const std::optional<double> first = parse_stated_number(std::string_view(mended).substr(0, tilde));
    const std::optional<double> second = parse_stated_number(std::string_view(mended).substr(tilde + 1));
    if (!first) return fallback;
    return second ? (*first + *second) / 2.0 * unit : *first * unit;
  }
  const std::optional<double> n = parse_stated_number(mended);
  return n ? *n * unit : fallback;
}

DelayRanges tassik_clock_figures(std::span<const ModelValue> values) {
  struct Row {
    std::string_view text;
    double default_us;
  };
  // Row order matters: each two neighbours become one range below.
  static constexpr Row kRows[8] = {
      {"minimum chorus clock cycle", 10.0},
      {"maximum chorus clock cycle", 19.0},
      {"minimum ensemble clock time at intensity 0", 6.0},
      {"maximum bbd clock cycle", 30.0},
      {"maximum phase clock cycle at intensity 0", 10.0},
      {"minimum phase clock cycle at intensity 0", 2.25},
      {"maximum phase clock cycle at intensity 10", 3.0},
      {"minimum phase clock cycle at intensity 10", 1.0},
  };
  double f[8];
  for (int i = 0; i < 8; ++i) f[i] = tassik_clock_figure(values, kRows[i].text, kRows[i].default_us);
  DelayRanges r;
  set_pair(r.chorus, f[0], f[1]);
  set_pair(r.ensemble, f[2], f[3]);
  set_pair(r.phase_at_0, f[4], f[5]);
  set_pair(r.phase_at_10, f[6], f[7]);
  return r;
}

DurvelEffectState durvel_effect_state(const DelayRanges& r) {
  DurvelEffectState s;
  EnsembleState& e = s.ensemble;
  e.mode1_lo = r.chorus[0], e.mode1_hi = r.chorus[1];
  e.mode3_lo = r.ensemble[0], e.mode3_hi = r.ensemble[1];
  e.mode2_a_lo = r.phase_at_0[0], e.mode2_a_hi = r.phase_at_0[1];
  e.mode2_b_lo = r.phase_at_10[0], e.mode2_b_hi = r.phase_at_10[1];
  return s;
}

void durvel_effect_pass(DurvelEffectState& s, std::span<float> samples, double mode, double intensity,
                        double sample_rate) noexcept {
  const double m = std::clamp(std::round(mode), 0.0, 3.0);
  // Written as a negated test so that a NaN mode also leaves the samples alone. The state is
  // untouched too, so the line keeps its old contents while the effect is off.
  if (!(m >= 1.0)) return;
  const double r = sample_rate >= 1.0 ? sample_rate : 1.0;  // NaN fails the test too
  EnsembleState& e = s.ensemble;
  if (!s.made || !(std::fabs(e.sample_rate - r) < 1e-9)) {
    std::fill(e.buffer.begin(), e.buffer.end(), 0.0f);
    e.index = 0;
    e.phase[0] = 0.0;
    // The three sweeps start a third of a cycle apart.
    e.phase[1] = 1.0 / 3.0;
    e.phase[2] = 2.0 / 3.0;
    e.sample_rate = r;
    s.made = true;
  }
  const auto mode_index = static_cast<std::uint64_t>(m);
  for (float& x : samples) x = engine_ensemble_step(e, mode_index, x, intensity).mixed;
}

}  // namespace vesk::engine
