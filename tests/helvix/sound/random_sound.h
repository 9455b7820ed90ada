/*
 * Builds a random Sound document from a seed, one member at a time, with chances deciding which
 * optional members appear. Values of params come from the table's rows, so they lie in the range
 * or choice count of their control, while a few extra members carry names made up on the spot. The
 * draws share one generator, so adding, removing or reordering a draw changes what a given seed
 * produces from that point on.
 */
#pragma once
// Random Sound documents, valid and with a sprinkling of members the reader must set aside, for
// round trips, the fuzz harness and the benchmark.

#include <cstdint>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_sections.h"

namespace vesk::helvix::testing {

class RandomSound {
 public:
  explicit RandomSound(std::uint64_t seed) : rng_(seed) {}

  /// A valid Sound document (routes in distinct slots) with members the reader sets aside;
  /// `size` scales how many members and entries it holds.
  nlohmann::json make(int size = 1) {
    using nlohmann::json;
    json doc = {{"format", "qorvel.state"}, {"schema", 1}, {"kind", "preset"}, {"product", "qorvel-helvix"},
                {"name", word(1 + pick(20))}, {"seed", pick(1000000)}};
    const HelvixParamTable& table = helvix_param_table();
    json params = json::object();
    const int param_count = pick(40 * size) + 1;
    // Rows are drawn with replacement and a repeated key overwrites its value, so the document may
    // hold fewer params than param_count.
    for (int i = 0; i < param_count; ++i) {
      const HelvixParamRow& row = table.row(static_cast<std::size_t>(pick(static_cast<int>(table.count()))));
      params[row.key] = legal_value(row);
    }
    if (chance(0.2)) params["x.later." + word(4)] = 1.5;
    doc["params"] = std::move(params);
    json routes = json::array();
    const int route_count = pick(8 * size);
    const int first_slot = 1 + pick(64);
    // Slots run upward from first_slot and stop at 64, which keeps them distinct: a start of 62
    // leaves room for three routes at most.
    for (int i = 0; i < route_count && first_slot + i <= 64; ++i) {
      json r = {{"slot", first_slot + i}, {"src", source()}, {"dst", chance(0.1) ? "lfo.2.pt3y" : "a.f1.cut"}};
      if (chance(0.5)) r["pol"] = chance(0.5) ? "bi" : "uni";
      if (chance(0.3)) r["smooth"] = json::array({unit() * 2, unit() * 2});
      if (chance(0.2)) r["via"] = source();
      if (chance(0.2)) r["viaAmt"] = unit();
      if (chance(0.1)) r["colour"] = word(3);
      routes.push_back(std::move(r));
    }
    if (!routes.empty()) doc["routes"] = std::move(routes);
    if (chance(0.5)) {
      doc["curves"]["lfo." + std::to_string(1 + pick(8))] = json{{"pts", json::array({json::array({0.0, -0.5}), json::array({0.5, unit()})})}};
      doc["curves"]["env.1"] = json{{"st", json::array({json{{"t", unit()}, {"l", 1.0}}})}, {"pk", 0}};
      doc["curves"]["a.hm2"] = json{{"a", json::array({unit(), unit()})}};
    }
    if (chance(0.3)) doc["steps"]["a.pat"] = json{{"slots", json::array({json{{"gate", json::array_t(32, pick(4))}, {"len", json{{"gate", 16}}}}})}};
    if (chance(0.4)) {
      doc["materials"] = json::array({json{{"id", "m1"}, {"kind", "table"}, {"hash", "sha256:" + std::string(64, 'a')}, {"name", word(5)}}});
      // The id m2 matches no entry in materials, so about half of these documents carry an
      // assignment without its material.
      doc["assign"] = json{{"a.s1", "m1"}, {"conv1", chance(0.5) ? "m1" : "m2"}};
    }
    if (chance(0.3)) {
      doc["variations"] = json::array({json{{"n", 2}, {"name", word(5)}, {"params", json{{"a.f1.cut", 440.0}}}},
                                      json{{"n", 1}, {"params", json::object()}}});
      doc["corners"] = json::array({1, 2, 0, 0});
    }
    if (chance(0.3)) doc["macros"] = json{{"mac.m1", word(6)}, {"xy.x", word(3)}};
    if (chance(0.2)) doc["tuning"] = json{{"name", word(4)}, {"tun", word(40)}};
    if (chance(0.3)) doc["scale"] = json::array({0, 4, 7});
    if (chance(0.3)) doc["alg"] = json{{"osc", 1 + pick(3)}, {"zdf", 2}};
    if (chance(0.4)) doc["meta"] = json{{"author", word(10)}, {"tags", json::array({word(4)})}, {"cpu", 3}};
    if (chance(0.2)) doc["later_member_" + word(3)] = json{{"x", pick(9)}};
    return doc;
  }

  // Gives 0 to n - 1 and needs n of at least 1, since zero would divide by zero. Plain modulo
  // keeps the result the same across standard libraries, unlike their distributions.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  // The top 53 bits over 2^53 give a double from 0 up to, but not including, 1.
  double unit() { return static_cast<double>(rng_() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }

  std::string word(int length) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz \xc3\xa9";
    std::string w;
    for (int i = 0; i < length; ++i) w += kLetters[pick(26)];
    return w;
  }

 private:
  nlohmann::json legal_value(const HelvixParamRow& row) {
    // A choice row with zero steps is treated as one choice, so pick is not called with zero.
    if (row.has_flag(ParamFlag::CHOICE)) return static_cast<std::uint64_t>(pick(std::max<int>(1, row.steps)));
    if (row.has_flag(ParamFlag::TOGGLE)) return static_cast<std::uint64_t>(pick(2));
    return row.min + (row.max - row.min) * unit();
  }
  // The 55 must not exceed the number of source keys, or the index runs past the list.
  std::string source() { return std::string(mod_source_keys()[static_cast<std::size_t>(pick(55))]); }

  std::mt19937_64 rng_;
};

}  // namespace vesk::helvix::testing
