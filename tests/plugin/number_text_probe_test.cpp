// Seeded probe of the typed-number reader beside a plain model of its rules: texts built from
// white space of every kind (and look-alikes that are none), signs, digits, points, exponents,
// the words, units and stray characters. VESK_USER_FILES_PROBE_SEED sets the seed,
// VESK_USER_FILES_PROBE_ROUNDS multiplies the rounds.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plugin/param_units.h"
#include "probe_rounds.h"
#include "text_trim.h"

namespace vesk::plugin {
namespace {
namespace numbertextprobe {

std::uint64_t seed() { return test::probe_seed("VESK_USER_FILES_PROBE_SEED", 0x5EED86ULL); }

// Every character with the White_Space property, as UTF-8.
const std::vector<std::string> kWhite{"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                                      "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string trim(std::string s) { return test::trim_any(std::move(s), kWhite); }

// The reader as stated: trim, cut the unit as often as it ends the text, trim, drop every "+",
// then the whole rest must be a decimal number or one of the words.
std::optional<double> model(std::string s, const std::string& unit) {
  s = trim(s);
  while (!unit.empty() && s.ends_with(unit)) s.resize(s.size() - unit.size());
  s = trim(s);
  std::erase(s, '+');
  std::size_t i = s.starts_with("-") ? 1 : 0;
  std::string word = s.substr(i);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "inf" || word == "infinity") return i ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return std::nan("");
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);  // correctly rounded in the C locale
}

TEST(UserFilesProbe, TypedNumbersReadAsTheirRulesSay) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  std::mt19937_64 g(seed());
  const auto below = [&](std::uint64_t n) { return g() % n; };
  const char* r = std::getenv("VESK_USER_FILES_PROBE_ROUNDS");
  const int rounds = 4000 * std::max(1, r != nullptr ? std::atoi(r) : 1);
  const std::vector<std::string> units{"", "", "st", "dB", "Hz", "%"};
  // Look-alikes that are no white space: a zero-width space and a word joiner.
  const std::vector<std::string> stray{"\xE2\x80\x8B", "\xE2\x81\xA0", ",", "x", "k", "e", "E", ".", "-", "+", "++", "0x", "St", "DB"};
  const std::vector<std::string> words{"inf", "INF", "Infinity", "iNfInItY", "nan", "NaN", "infinite", "na", "in"};
  std::size_t read = 0;
  for (int step = 0; step < rounds; ++step) {
    const std::string unit = units[below(units.size())];
    std::string t;
    const auto white = [&] {
      for (std::uint64_t k = 0, n = below(3); k < n; ++k) t += kWhite[below(kWhite.size())];
    };
    white();
    if (below(4) == 0) t += "+";
    if (below(3) == 0) t += below(4) ? "-" : "+-";
    if (below(8) == 0) {
      t += words[below(words.size())];
    } else {
      for (std::uint64_t k = 0, n = below(22); k < n; ++k) t += static_cast<char>('0' + below(10));
      if (below(2)) t += ".";
      for (std::uint64_t k = 0, n = below(4) ? below(5) : below(25); k < n; ++k) t += static_cast<char>('0' + below(10));
      if (below(3) == 0) {
        t += below(2) ? "e" : "E";
        if (below(3) == 0) t += below(2) ? "-" : "+";
        for (std::uint64_t k = 0, n = below(4); k < n; ++k) t += static_cast<char>('0' + below(below(3) ? 4 : 10));
      }
    }
    if (below(10) == 0) t.insert(below(t.size() + 1), stray[below(stray.size())]);
    if (below(3) == 0) white();
    for (std::uint64_t k = 0, n = below(3); k < n; ++k) {
      t += unit;
      if (below(4) == 0) white();
    }
    white();
    const auto want = model(t, unit);
    const auto got = parse_plain_number(t, unit);
    ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << seed() << " step " << step << " \"" << t << "\" unit \"" << unit << "\"";
    if (!want) continue;
    ++read;
    if (std::isnan(*want)) ASSERT_TRUE(std::isnan(*got)) << step << " " << t;
    else ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want)) << "seed " << seed() << " step " << step << " \"" << t << "\"";
  }
  EXPECT_GT(read, static_cast<std::size_t>(rounds / 5));  // the draws read often, and fail often
  EXPECT_LT(read, static_cast<std::size_t>(rounds * 4 / 5));
}

}  // namespace numbertextprobe
}  // namespace
}  // namespace vesk::plugin
