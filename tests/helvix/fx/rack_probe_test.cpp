// A seeded random probe of the effect racks: random edits of the rack rows (units named in positions,
// racks and units switched on and off, modulated values, the Aux return), unit swaps, order refreshes
// and random signals over random block lengths, checked after every call against a plain model of the
// racks kept beside them: positions, fades, claims, silence counts, sleep, unit resets and the output
// bits. The units are scaling probes with a tail, one twin per unit in the model, so the model knows
// exactly what each unit would give.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fx_test_support.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/fx_racks.h"
#include "helvix/fx/rack_slot.h"
#include "helvix/fx/unit_factory.h"

namespace vesk::helvix {
namespace {
namespace rack_probe {

using testing::kRate;
using testing::TableValues;

// Positions run from 0 to 11, so 255 can't be taken for one; placed[] uses it for a unit that sits
// nowhere.
constexpr std::uint8_t kNone = 255;
constexpr std::size_t kAux = 2;
// Position p belongs to rack p / 3 and slot p % 3, so this order also decides which rack claims a
// unit first. "fxx" must stay at index kAux.
const char* const kRackId[4] = {"fxa", "fxb", "fxx", "fxm"};

// Scales both channels; reports its tail unfinished for `tail` samples after any non-zero input.
class ProbeUnit final : public FxUnit {
 public:
  ProbeUnit(float gain, std::uint32_t tail) : gain_(gain), tail_(tail) {}
  UnitKind kind() const noexcept override { return UnitKind::Utility; }
  // The count lets compare() check that racks and model reset the same unit equally often, even
  // when the reset leaves no trace in the sound.
  void reset() noexcept override {
    ++resets;
    left_ = 0;
  }
  void process(const BlockValues&, const UnitContext&, std::span<float> l, std::span<float> r) noexcept override {
    const std::size_t n = std::min(l.size(), r.size());
    bool loud = false;
    for (std::size_t i = 0; i < n; ++i) {
      // Tested before scaling, so a unit with gain 0 still starts its tail on non-zero input.
      loud = loud || l[i] != 0.0f || r[i] != 0.0f;
      l[i] *= gain_;
      r[i] *= gain_;
    }
    // A block with any non-zero sample restores the whole tail wherever that sample lies; a zero
    // block takes its length off. With a tail of 100 and zero blocks of 16, 4 remain after six
    // blocks and 0 after seven.
    left_ = loud ? tail_ : (left_ > n ? left_ - static_cast<std::uint32_t>(n) : 0);
  }
  bool tail_done() const noexcept override { return left_ == 0; }
  float cost(const BlockValues&) const noexcept override { return 1.0f; }
  float gain() const noexcept { return gain_; }
  std::uint32_t tail() const noexcept { return tail_; }
  int resets = 0;

 private:
  float gain_;
  std::uint32_t tail_;
  std::uint32_t left_ = 0;
};

// The limit is strict: 0.00001f itself is not quiet, and signal() uses exactly that value. NaN
// fails the comparison and so is not quiet either.
bool quiet(float l, float r) { return std::fabs(l) < 0.00001f && std::fabs(r) < 0.00001f; }
// Adds in 64 bits and clamps, so a very long silence holds a counter at its maximum instead of
// wrapping to a small value that would look like recent sound.
std::uint32_t sat_add(std::uint32_t a, std::size_t b) {
  const std::uint64_t s = static_cast<std::uint64_t>(a) + b;
  return s > 4294967295ULL ? 4294967295U : static_cast<std::uint32_t>(s);
}
// Counts quiet samples back from the end; a result equal to n means the whole block was quiet,
// which is also what an empty block gives.
std::uint32_t trailing(const float* l, const float* r, std::size_t n) {
  std::uint32_t c = 0;
  while (c < n && quiet(l[n - 1 - c], r[n - 1 - c])) ++c;
  return c;
}

// Reads a row the way units and racks do: the modulated value when present and not NaN, else the base.
float read_row(const TableValues& t, const std::string& key, float fallback) {
  const ParamIndex found = helvix_param_table().index_of(key);
  if (!found) return fallback;
  const float m = t.modulated[found.index];
  return std::isnan(m) ? t.base[found.index] : m;
}

// The racks as the text describes them, with twin units.
struct Model {
  std::array<std::unique_ptr<FxUnit>, kRackUnits> units;
  // The unit a swap replaced while it sat in a position. It keeps running against its successor
  // until the swap fade ends, then moves to retired, where take() collects it.
  std::unique_ptr<FxUnit> pending;
  std::unique_ptr<FxUnit> retired;
  BlockValues values{};
  UnitContext ctx{kRate, 120.0f, 1};
  std::uint32_t pending_left = 0;
  // Counts from 0, while positions and targets hold unit numbers from 1 with 0 for empty; hence
  // the + 1 wherever the two are compared.
  std::size_t pending_slot = 0;
  std::array<RackPosition, kPositions> pos{};
  std::array<std::uint8_t, kPositions> target{};
  // Indexed by unit number less one, gives the position that holds the unit. An entry stays set
  // while its unit fades out, which keeps other positions from taking it too early.
  std::array<std::uint8_t, kRackUnits> placed{};
  std::array<RackSilence, kRacks> silence{};
  bool order_valid = false;
  Smoother ret{1.0, 1.0, 1.0};
  bool ret_started = false;
  // Fade length in samples, for position changes and unit swaps alike. The Probe constructor
  // checks that the racks use the same length.
  std::uint32_t F = 480;
  // What the run reached, so a seed that never exercises a path is seen.
  struct Reached {
    int fades = 0, waits = 0, sleeps = 0, wakes = 0, flushes = 0, swap_fades = 0, settled = 0, fade_resets = 0;
  } reached;

  Model() {
    // Left at zero, the entries would say that every unit sits in position 0.
    placed.fill(kNone);
    smoother_set_time(ret, 0.003f, kRate);
  }

  // Walks the positions in order and lets the first one naming a unit claim it. If fxa.slot1 and
  // fxb.slot2 both name unit 3, position 0 gets 3 and position 4 gets 0.
  std::array<std::uint8_t, kPositions> order(const TableValues& t) const {
    std::array<std::uint8_t, kPositions> out{};
    std::array<bool, kRackUnits> claimed{};
    for (std::size_t r = 0; r < 4; ++r) {
      const std::string id = kRackId[r];
      const float on = read_row(t, id + ".on", 1.0f);
      for (std::size_t s = 0; s < 3; ++s) {
        const double raw = read_row(t, id + ".slot" + std::to_string(s + 1), 0.0f);
        // Half away from zero; negative and NaN name none; above 25 the last unit.
        double v = std::isnan(raw) ? 0.0 : std::round(raw);
        if (v < 0) v = 0;
        if (v > 25) v = 25;
        const int u = static_cast<int>(v);
        out[r * 3 + s] = 0;
        if (u == 0) continue;
        // A rack that is off still claims the units it names, so they don't turn up in a later
        // rack. The negated test makes a NaN switch count as off.
        if (!(on >= 0.5f)) {
          claimed[u - 1] = true;
          continue;
        }
        if (claimed[u - 1]) continue;
        claimed[u - 1] = true;
        // The claim was made before this test, so a unit that is switched off leaves its position
        // empty and is not handed to a later position naming it.
        if (read_row(t, std::string(kRackUnitIds[u - 1]) + ".on", 1.0f) >= 0.5f) {
          out[r * 3 + s] = static_cast<std::uint8_t>(u);
        }
      }
    }
    return out;
  }

  // Puts the wanted order in force at once: running fades are dropped, nothing is crossfaded and
  // no unit is reset. order() yields each unit at most once, so every unit gets one entry in
  // placed.
  void refresh(const TableValues& t) {
    target = order(t);
    placed.fill(kNone);
    for (std::size_t p = 0; p < kPositions; ++p) {
      pos[p] = RackPosition{0, target[p], 0};
      if (target[p] != 0) placed[target[p] - 1] = static_cast<std::uint8_t>(p);
    }
    order_valid = true;
  }

  // An outgoing unit counts as well, so a rack stays in use until its last fade has ended.
  bool holds(std::size_t p) const { return pos[p].current != 0 || pos[p].outgoing != 0; }
  bool in_use(std::size_t r) const { return holds(r * 3) || holds(r * 3 + 1) || holds(r * 3 + 2); }
  bool fading(std::size_t r) const {
    return pos[r * 3].fade_left > 0 || pos[r * 3 + 1].fade_left > 0 || pos[r * 3 + 2].fade_left > 0;
  }

  // Only ever clears all_done, so one unfinished tail among several units is enough; chain()
  // starts it at true.
  void run(FxUnit& u, float* l, float* r, std::size_t n, bool& all_done) {
    u.process(values, ctx, std::span<float>(l, n), std::span<float>(r, n));
    if (!u.tail_done()) all_done = false;
  }

  // Runs one position in place over n samples: first what is left of its own fade, then the steady
  // part, where a swapped unit may still crossfade with its predecessor. An empty position passes
  // its input on unless zero_empty asks for silence.
  void position(std::size_t p, bool zero_empty, float* l, float* r, std::size_t n, bool& all_done) {
    RackPosition& q = pos[p];
    const double fl = F;
    std::size_t done = 0;
    if (q.fade_left > 0) {
      const std::uint32_t L = q.fade_left;
      const std::size_t k = std::min<std::size_t>(n, L);
      // Units write over their input, so the outgoing side needs its own copy of the dry signal
      // before the current unit runs.
      std::vector<float> ol(l, l + k), orr(r, r + k);
      if (q.outgoing != 0) {
        run(*units[q.outgoing - 1], ol.data(), orr.data(), k, all_done);
      } else if (zero_empty) {
        std::fill(ol.begin(), ol.end(), 0.0f);
        std::fill(orr.begin(), orr.end(), 0.0f);
      }
      if (q.current != 0) {
        run(*units[q.current - 1], l, r, k, all_done);
      } else if (zero_empty) {
        std::fill_n(l, k, 0.0f);
        std::fill_n(r, k, 0.0f);
      }
      for (std::size_t i = 0; i < k; ++i) {
        // The weight climbs from 1/480 on the first sample (L = 480, i = 0) to 480/480 on the last
        // (L = 1), so the fade ends on the new side alone. A fade resumed with L = 464 goes on at
        // 17/480. compare() wants equal samples, so the double arithmetic and the place of the
        // cast matter.
        const auto w = static_cast<float>((fl - L + 1 + static_cast<double>(i)) / fl);
        l[i] = l[i] * w + ol[i] * (1.0f - w);
        r[i] = r[i] * w + orr[i] * (1.0f - w);
      }
      q.fade_left -= static_cast<std::uint32_t>(k);
      if (q.fade_left == 0) {
        const std::uint8_t gone = q.outgoing;
        q.outgoing = 0;
        if (gone != 0) {
          // From here another position may take the unit; until now apply() saw it as placed and
          // made others wait.
          if (placed[gone - 1] == p) placed[gone - 1] = kNone;
          // A unit that the order still names, perhaps in another position, is moving rather than
          // leaving and keeps its state. One named nowhere is reset.
          if (std::find(target.begin(), target.end(), gone) == target.end()) {
            units[gone - 1]->reset();
            ++reached.fade_resets;
          }
        }
      }
      if (q.current == 0 || k == n) return;
      done = k;
    }
    const std::size_t m = n - done;
    l += done;
    r += done;
    if (q.current == 0) return;
    // Reached only for samples outside the position's own fade. The old unit and its replacement
    // both get the dry input, as in a position fade.
    if (pending && pending_slot + 1 == q.current && pending_left > 0) {
      const std::uint32_t C = pending_left;
      std::vector<float> ol(l, l + m), orr(r, r + m);
      run(*pending, ol.data(), orr.data(), m, all_done);
      run(*units[q.current - 1], l, r, m, all_done);
      for (std::size_t i = 0; i < m; ++i) {
        // The block may run past the end of the fade, so the weight is capped: with C = 4, sample
        // 3 gets 480/480 and sample 4 would get 481/480.
        const auto w = static_cast<float>(std::min((fl - C + 1 + static_cast<double>(i)) / fl, 1.0));
        l[i] = l[i] * w + ol[i] * (1.0f - w);
        r[i] = r[i] * w + orr[i] * (1.0f - w);
      }
      pending_left = C > m ? C - static_cast<std::uint32_t>(m) : 0;
      // Keeps the rack awake during a swap fade, including the block in which it ends, whatever
      // the two tails report.
      all_done = false;
      ++reached.swap_fades;
      return;
    }
    run(*units[q.current - 1], l, r, m, all_done);
  }

  // Runs the three slots in series on the same buffers. Returns true when every unit run here has
  // finished its tail and no position is still fading, which chunk() needs for sleep.
  bool chain(std::size_t rk, float* l, float* r, std::size_t n) {
    bool all_done = true;
    const bool aux = rk == kAux;
    // Taken before the slots run, because a fade ending inside position() changes what holds()
    // answers for the slots after it.
    const bool busy[3] = {holds(rk * 3), holds(rk * 3 + 1), holds(rk * 3 + 2)};
    for (std::size_t s = 0; s < 3; ++s) {
      const std::size_t p = rk * 3 + s;
      // The Aux rack gives silence, not dry input, when it holds nothing. So the empty side of a
      // fade is silent only if the other two slots are empty; with another unit present, an empty
      // slot passes the signal through.
      const bool zero_empty = aux && !busy[(s + 1) % 3] && !busy[(s + 2) % 3];
      position(p, zero_empty, l, r, n, all_done);
    }
    if (aux && !in_use(rk)) {
      std::fill_n(l, n, 0.0f);
      std::fill_n(r, n, 0.0f);
    }
    return all_done && !fading(rk);
  }

  // Starts the fades that bring each position of the rack to its target. If slots 1 and 2 are to
  // exchange units, each finds its new unit placed in the other, so both fade to empty over 480
  // samples, and only then can each take its unit with a second fade.
  void apply(std::size_t rk) {
    for (std::size_t s = 0; s < 3; ++s) {
      const std::size_t p = rk * 3 + s;
      RackPosition& q = pos[p];
      const std::uint8_t t = target[p];
      // A running fade is never redirected; the position takes whatever the target is by the time
      // the fade ends.
      if (q.fade_left > 0 || q.current == t) continue;
      auto fade_to = [&](std::uint8_t x) {
        ++reached.fades;
        q.fade_left = F;
        q.outgoing = q.current;
        q.current = x;
      };
      if (t == 0) {
        fade_to(0);
      } else if (placed[t - 1] == kNone || placed[t - 1] == p) {
        placed[t - 1] = static_cast<std::uint8_t>(p);
        fade_to(t);
      } else if (q.current != 0) {
        // The wanted unit still sits elsewhere. Fading to empty now frees this position's own
        // unit, which the other position may be waiting for.
        fade_to(0);
      } else {
        ++reached.waits;
      }
    }
  }

  // Advances one rack by at most 16 samples. The order of steps matters: settle a finished swap,
  // read the order, decide on sleep, perhaps reset idle units, start fades, run the units, then
  // update the silence counts.
  void chunk(std::size_t rk, const TableValues& t, float* l, float* r, std::size_t n) {
    const bool aux = rk == kAux;
    auto zero = [&](std::size_t a, std::size_t b) {
      if (!aux) return;
      std::fill(l + a, l + b, 0.0f);
      std::fill(r + a, r + b, 0.0f);
    };
    if (!order_valid) refresh(t);
    // A pending unit is settled at the start of a chunk of any rack, once its fade is over, its
    // slot has lost its position, or a position fade takes in its unit, since two crossfades of
    // one unit are not run together.
    if (pending && !retired) {
      bool involved = false;
      for (const RackPosition& q : pos) {
        if (q.fade_left > 0 && (q.current == pending_slot + 1 || q.outgoing == pending_slot + 1)) involved = true;
      }
      if (pending_left == 0 || placed[pending_slot] == kNone || involved) {
        retired = std::move(pending);
        ++reached.settled;
      }
    }
    target = order(t);
    bool changing = fading(rk);
    // A position waiting for a unit held elsewhere also differs from its target, so its rack can't
    // fall asleep before the move is made.
    for (std::size_t s = 0; s < 3; ++s) changing = changing || pos[rk * 3 + s].current != target[rk * 3 + s];
    // An unused rack leaves its silence counts as they were; only the Aux rack clears its buffers.
    if (!in_use(rk) && !changing) {
      zero(0, n);
      return;
    }
    RackSilence& q = silence[rk];
    // Must be measured before the units run, because they overwrite the input in place.
    const std::uint32_t tin = trailing(l, r, n);
    const bool whole = tin == n;
    const std::uint32_t prev = q.input_silent;
    // Silence adds up across chunks: 480 followed by 16 quiet samples gives 496. A chunk of 16
    // whose last loud sample is at index 4 restarts the count at 11.
    q.input_silent = whole ? sat_add(prev, n) : tin;
    const bool was_asleep = q.asleep;
    if (q.asleep) {
      // Either sound or a pending change of position wakes the rack. Otherwise the units are not
      // run, yet the counts go on as if they had given silence.
      if (changing || !whole) {
        q.asleep = false;
        q.tail_silent = 0;
        ++reached.wakes;
      } else {
        q.tail_silent = sat_add(q.tail_silent, n);
        q.output_silent = sat_add(q.output_silent, n);
        zero(0, n);
        return;
      }
    }
    // p is where the main run starts. Samples before it are dealt with ahead of the reset check,
    // so that units can be reset exactly where sound returns, even in the middle of a chunk.
    std::size_t p = 0;
    bool check = false;
    std::uint32_t ic = 0, oc = 0;
    if (changing) {
      check = true;
      ic = prev;
      oc = q.output_silent;
    } else if (sat_add(prev, n) >= 512 || was_asleep) {
      std::size_t f = 0;
      while (f < n && quiet(l[f], r[f])) ++f;
      if (f == 0) {
        check = true;
        ic = prev;
        oc = q.output_silent;
      } else if (f < n) {
        // Coming out of sleep, the quiet samples before the sound skip the units, as they would
        // have while asleep.
        if (was_asleep) {
          zero(0, f);
        } else {
          chain(rk, l, r, f);
        }
        p = f;
        check = true;
        ic = sat_add(prev, f);
        // The buffers now hold output up to f, so this measures output silence at the point where
        // sound returns.
        const std::uint32_t tt = trailing(l, r, f);
        oc = tt == f ? sat_add(q.output_silent, f) : tt;
      }
    }
    // Resets the rack's units if input and output have been quiet for 512 samples, the tails are
    // done and nothing is fading. A swap fade in any rack holds this back, not just one in this
    // rack.
    if (check && ic >= 512 && oc >= 512 && !(pending && pending_left > 0) && !fading(rk)) {
      bool tails = true;
      for (std::size_t s = 0; s < 3; ++s) {
        const RackPosition& x = pos[rk * 3 + s];
        if (x.current != 0 && !units[x.current - 1]->tail_done()) tails = false;
        if (x.outgoing != 0 && !units[x.outgoing - 1]->tail_done()) tails = false;
      }
      if (tails) {
        ++reached.flushes;
        for (std::size_t s = 0; s < 3; ++s) {
          const RackPosition& x = pos[rk * 3 + s];
          if (x.current != 0) units[x.current - 1]->reset();
          if (x.outgoing != 0) units[x.outgoing - 1]->reset();
        }
      }
    }
    // Has to follow the reset check, since a fade started here would make fading() true and block
    // the reset.
    apply(rk);
    const bool all_done = chain(rk, l + p, r + p, n - p);
    const std::uint32_t t2 = trailing(l, r, n);
    if (t2 == n) {
      q.tail_silent = sat_add(q.tail_silent, n);
      q.output_silent = sat_add(q.output_silent, n);
    } else {
      q.tail_silent = t2;
      q.output_silent = t2;
    }
    // Unfinished tails clear tail_silent but leave output_silent, so sleep needs 512 quiet samples
    // counted after the tails end, or 32 full chunks, while the reset check above counts quiet
    // output alone.
    if (!all_done) {
      q.tail_silent = 0;
    } else if (q.tail_silent >= 512 && q.input_silent >= 512) {
      if (!q.asleep) ++reached.sleeps;
      q.asleep = true;
    }
  }

  // Chunks start afresh with every call: 40 samples run as 16, 16 and 8, and the next call begins
  // a new chunk.
  void process(std::size_t rk, const TableValues& t, float* l, float* r, std::size_t n) {
    values = t.values();
    for (std::size_t s = 0; s < n; s += 16) chunk(rk, t, l + s, r + s, std::min<std::size_t>(16, n - s));
  }

  void process_aux(const TableValues& t, float* al, float* ar, float* ml, float* mr, std::size_t n) {
    process(kAux, t, al, ar, n);
    const double g = db_to_gain(read_row(t, "fxx.ret", 0.0f));
    // The first call takes the return gain at once; later changes glide towards the target.
    if (!ret_started) {
      ret.value = g;
      ret.target = g;
      ret_started = true;
    }
    ret.target = g;
    for (std::size_t i = 0; i < n; ++i) {
      double v = ret.value + ret.coef * (ret.target - ret.value);
      // Snaps to the target when close, since the steps shrink all the time. The small absolute
      // term lets a target of 0 be reached as well.
      if (std::fabs(ret.target - v) <= std::fabs(ret.target) * 1e-12 + 1e-18) v = ret.target;
      if (std::isnan(v) || std::fabs(v) < 1e-30) v = 0.0;
      ret.value = v;
      ml[i] += al[i] * static_cast<float>(v);
      mr[i] += ar[i] * static_cast<float>(v);
    }
  }
};

// The product's racks with probe units swapped into every slot, and the model with their twins.
struct Probe {
  std::mt19937 rng;
  TableValues table;
  FxRacks racks{helvix_param_table(), nullptr, kRate};
  Model model;
  bool real;                                // the product's own units, or scaling probes
  // Raw pointers to units the racks own; swap() and take() must move them along with each unit so
  // that compare() and the pointer checks look at the right one.
  std::array<FxUnit*, kRackUnits> live{};  // the product's unit of each slot
  FxUnit* live_pending = nullptr;
  FxUnit* live_retired = nullptr;
  UnitContext ctx{kRate, 120.0f, 1};
  std::vector<float> l, r, el, er, ml, mr, eml, emr;
  std::vector<std::string> rows;  // the rack rows the probe edits
  std::string trace;
  int passes = 0;       // silences passed by the shortcut
  long below_flush = 0;  // output samples below 1e-30 in magnitude, yet not zero
  // The units the rows mostly name, so that claims and moves collide often.
  std::array<int, 6> favourites{1, 2, 3, 9, 24, 25};

  Probe(unsigned seed, bool real_units) : rng(seed), real(real_units) {
    // Real units: a reverb, a delay, a compressor, a chorus, the convolver without an impulse and a utility.
    if (real) favourites = {9, 11, 3, 16, 23, 24};
    static const float gains[] = {0.5f, 2.0f, 0.25f, -1.0f, 1.0f, 4.0f, 0.0f};
    // 700 and 1500 outlast the 512 quiet samples that sleep needs, so the tail and not the signal
    // decides when such a rack sleeps.
    static const std::uint32_t tails[] = {0, 0, 100, 700, 1500};
    for (std::size_t u = 0; u < kRackUnits; ++u) {
      if (real) {
        live[u] = &racks.unit(u);
        model.units[u] = fx_unit_new(u, helvix_param_table(), nullptr, kRate);
        continue;
      }
      const float g = gains[rng() % 7];
      const std::uint32_t tail = tails[rng() % 5];
      auto unit = std::make_unique<ProbeUnit>(g, tail);
      live[u] = unit.get();
      // A null return means the swap was accepted. No unit is placed yet, so the old one retires
      // at once and must be taken here: an untaken one makes the racks refuse the next swap.
      EXPECT_EQ(racks.swap_unit(u, std::move(unit)), nullptr);
      EXPECT_NE(racks.take_retired(), nullptr);
      model.units[u] = std::make_unique<ProbeUnit>(g, tail);
    }
    EXPECT_EQ(racks.fade_length(), 480u);
    for (const char* id : kRackId) {
      rows.push_back(std::string(id) + ".on");
      for (int s = 1; s <= 3; ++s) rows.push_back(std::string(id) + ".slot" + std::to_string(s));
    }
    for (std::size_t p = 0; p < kPositions; ++p) set_row(kRackId[p / 3] + std::string(".slot") +
                                                         std::to_string(p % 3 + 1), slot_value());
    racks.refresh_order(table.values());
    model.refresh(table);
  }

  void set_row(const std::string& key, float v) {
    // Skips rows the parameter table doesn't have, so the edits can name every rack and slot
    // alike.
    if (helvix_param_table().index_of(key)) table.set(key, v);
  }

  float slot_value() {
    switch (rng() % 8) {
      case 0: return 0.0f;
      case 1: return static_cast<float>(rng() % 26);
      case 2: {
        // Values at the edges of rounding and range: 2.5 names unit 3, 1.5 unit 2, 24.6, 26 and 30
        // unit 25, while 0.49, -1 and NaN name none.
        static const float odd[] = {2.5f, 30.0f, -1.0f, NAN, 0.49f, 24.6f, 1.5f, 26.0f};
        return odd[rng() % 8];
      }
      default: return static_cast<float>(favourites[rng() % favourites.size()]);
    }
  }

  void signal(std::size_t n) {
    l.assign(n, 0.0f);
    r.assign(n, 0.0f);
    const unsigned kind = rng() % 6;
    // Kind 4 stays below the quiet limit without being zero. A unit with gain 4 lifts its peak to
    // 0.000016, above the limit, so the input can count as silent while the output does not.
    const float amp = kind == 3 ? 4.0f : kind == 4 ? 0.000004f : 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
      switch (kind) {
        case 0: break;  // silence
        case 1:         // a lone impulse
          if (i == n / 2) l[i] = 1.0f;
          break;
        case 5:  // a value at the edge of silence
          l[i] = (i % 7 == 0) ? 0.00001f : 0.0f;
          break;
        default:
          l[i] = amp * static_cast<float>(std::sin(0.05 * static_cast<double>(i + rng() % 3)));
          r[i] = -0.5f * l[i];
      }
    }
    el = l;
    er = r;
  }

  std::string position_text() const {
    std::string out;
    for (std::size_t p = 0; p < kPositions; ++p) {
      const RackPosition& q = racks.position(p);
      out += " " + std::to_string(q.current) + "/" + std::to_string(q.outgoing) + "/" + std::to_string(q.fade_left);
    }
    return out;
  }

  void compare(const char* what) {
    for (std::size_t p = 0; p < kPositions; ++p) {
      const RackPosition& a = racks.position(p);
      const RackPosition& b = model.pos[p];
      ASSERT_EQ(a.current, b.current) << what << " position " << p << trace;
      ASSERT_EQ(a.outgoing, b.outgoing) << what << " position " << p << trace;
      ASSERT_EQ(a.fade_left, b.fade_left) << what << " position " << p << trace;
    }
    for (std::size_t k = 0; k < kRacks; ++k) {
      const RackSilence& a = racks.silence(k);
      const RackSilence& b = model.silence[k];
      ASSERT_EQ(a.input_silent, b.input_silent) << what << " rack " << k << trace;
      ASSERT_EQ(a.output_silent, b.output_silent) << what << " rack " << k << trace;
      ASSERT_EQ(a.tail_silent, b.tail_silent) << what << " rack " << k << trace;
      ASSERT_EQ(a.asleep, b.asleep) << what << " rack " << k << trace;
    }
    for (std::size_t u = 0; u < kRackUnits; ++u) {
      // For the product's own units resets_of() gives 0 on both sides, so there only the tails and
      // the sound can show a difference.
      ASSERT_EQ(resets_of(live[u]), resets_of(model.units[u].get())) << what << " resets of unit " << u << trace;
      ASSERT_EQ(live[u]->tail_done(), model.units[u]->tail_done()) << what << " tail of unit " << u << trace;
    }
    ASSERT_EQ(r.size(), er.size());
    // Plain float equality, with no tolerance: +0 and -0 pass as equal, and a NaN fails.
    for (std::size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i], er[i]) << what << " right sample " << i << trace;
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(l[i], el[i]) << what << " left sample " << i << trace;
      for (const float x : {l[i], i < r.size() ? r[i] : 0.0f}) {
        // The crossfade's weights may carry a unit's smallest values below 1e-30, but never to a denormal.
        if (x != 0.0f && std::fabs(x) < 1e-30f) ++below_flush;
        ASSERT_TRUE(std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL)
            << what << " sample " << i << " of " << l.size() << " is " << std::hexfloat << x << std::defaultfloat
            << " positions " << position_text() << trace;
      }
    }
    ASSERT_EQ(ml.size(), eml.size());
    ASSERT_EQ(mr.size(), emr.size());
    for (std::size_t i = 0; i < ml.size(); ++i) ASSERT_EQ(ml[i], eml[i]) << what << " main left " << i << trace;
    for (std::size_t i = 0; i < mr.size(); ++i) ASSERT_EQ(mr[i], emr[i]) << what << " main right " << i << trace;
  }

  void process(std::size_t rk, std::size_t n) {
    signal(n);
    if (rk == kAux) {
      // The main buffers start non-zero so that a return which overwrote them instead of adding
      // would show.
      ml.assign(n, 0.25f);
      mr.assign(n, -0.25f);
      eml = ml;
      emr = mr;
      lengthen({&l, &r, &ml, &mr}, {&el, &er, &eml, &emr});
      {
        const vesk::test::AllocationScope scope;
        racks.process_aux(table.values(), ctx, l, r, ml, mr);
        ASSERT_EQ(scope.count(), 0u) << "allocation in the aux rack" << trace;
      }
      // The model gets n, the length before lengthen(), so it leaves the extra samples alone and
      // compare() shows whether the racks did too.
      model.process_aux(table, el.data(), er.data(), eml.data(), emr.data(), n);
    } else {
      lengthen({&l, &r}, {&el, &er});
      {
        const vesk::test::AllocationScope scope;
        racks.process(static_cast<std::uint8_t>(rk), table.values(), ctx, l, r);
        ASSERT_EQ(scope.count(), 0u) << "allocation in rack " << rk << trace;
      }
      model.process(rk, table, el.data(), er.data(), n);
    }
  }

  // Now and then one span runs longer than the others: what lies beyond the shortest stays as it was.
  void lengthen(std::initializer_list<std::vector<float>*> spans, std::initializer_list<std::vector<float>*> twins) {
    if (rng() % 8 != 0) return;
    const std::size_t which = rng() % spans.size();
    const std::size_t extra = 1 + rng() % 20;
    // Both lists must name their buffers in the same order, because one index picks the span and
    // its twin.
    spans.begin()[which]->insert(spans.begin()[which]->end(), extra, 0.75f);
    twins.begin()[which]->insert(twins.begin()[which]->end(), extra, 0.75f);
  }

  std::unique_ptr<FxUnit> make_unit(std::size_t slot, float gain, std::uint32_t tail) const {
    if (real) return fx_unit_new(slot, helvix_param_table(), nullptr, kRate);
    return std::make_unique<ProbeUnit>(gain, tail);
  }

  static int resets_of(const FxUnit* unit) {
    const auto* probe = dynamic_cast<const ProbeUnit*>(unit);
    return probe ? probe->resets : 0;
  }

  // The owner's shortcut for racks that sleep through silence, against the model fed that silence.
  void pass_silence(std::uint8_t mask, std::size_t n) {
    {
      const vesk::test::AllocationScope scope;
      // Must leave the racks as a full run over zeros would, the glide of the Aux return gain
      // included; a difference there shows only when the Aux rack next carries sound.
      racks.pass_silence(mask, table.values(), n);
      ASSERT_EQ(scope.count(), 0u) << "allocation passing silence" << trace;
    }
    for (std::size_t rk = 0; rk < kRacks; ++rk) {
      if (!(mask >> rk & 1u)) continue;
      std::vector<float> sl(n, 0.0f), sr(n, 0.0f), zl(n, 0.0f), zr(n, 0.0f);
      if (rk == kAux) {
        model.process_aux(table, sl.data(), sr.data(), zl.data(), zr.data(), n);
      } else {
        model.process(rk, table, sl.data(), sr.data(), n);
      }
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(sl[i] == 0.0f && sr[i] == 0.0f && zl[i] == 0.0f && zr[i] == 0.0f)
            << "silence passed by rack " << rk << " would have sounded at " << i << trace;
      }
    }
  }

  void swap() {
    // Mostly a unit the rows name, so that swaps crossfade; 25 lies beyond the last slot, always refused.
    const std::size_t slot = (rng() % 4) ? static_cast<std::size_t>(favourites[rng() % favourites.size()] - 1)
                                         : rng() % (kRackUnits + 1);
    const float g = (rng() % 2) ? 0.5f : 2.0f;
    const std::uint32_t tail = (rng() % 2) ? 0 : 300;
    std::unique_ptr<FxUnit> unit = make_unit(slot, g, tail);
    FxUnit* raw = unit.get();
    std::unique_ptr<FxUnit> back = racks.swap_unit(slot, std::move(unit));
    // Only one replaced unit can be on its way out, so a swap is refused while one is pending or
    // waits to be taken. A refused unit comes back to the caller, hence the pointer comparison.
    const bool refused = slot >= kRackUnits || model.pending || model.retired;
    ASSERT_EQ(back.get() == raw, refused) << "swap of slot " << slot << trace;
    ASSERT_TRUE(back == nullptr || back.get() == raw) << trace;
    if (refused) return;
    std::unique_ptr<FxUnit> old = std::move(model.units[slot]);
    model.units[slot] = make_unit(slot, g, tail);
    // A unit in no position has nothing to fade and retires at once; a placed one becomes pending
    // for a full fade.
    if (model.placed[slot] == kNone) {
      model.retired = std::move(old);
      live_retired = live[slot];
    } else {
      model.pending = std::move(old);
      model.pending_left = model.F;
      model.pending_slot = slot;
      live_pending = live[slot];
    }
    live[slot] = raw;
  }

  void take() {
    std::unique_ptr<FxUnit> got = racks.take_retired();
    // A pending unit the product retired by itself is the one the model retired too.
    if (model.retired && !live_retired) {
      live_retired = live_pending;
      live_pending = nullptr;
    }
    ASSERT_EQ(got != nullptr, model.retired != nullptr) << "take_retired" << trace;
    if (got) {
      ASSERT_EQ(got.get(), live_retired) << trace;
      ASSERT_EQ(resets_of(got.get()), resets_of(model.retired.get())) << trace;
    }
    model.retired.reset();
    live_retired = nullptr;
  }

  void step() {
    const unsigned op = rng() % 100;
    // Emptied so that compare() doesn't check the previous step's signal again when this step runs
    // no audio.
    for (std::vector<float>* v : {&l, &r, &ml, &mr, &el, &er, &eml, &emr}) v->clear();
    if (op < 18) {
      const std::size_t p = rng() % kPositions;
      const float v = slot_value();
      trace += " slot" + std::to_string(p) + "=" + std::to_string(v);
      set_row(kRackId[p / 3] + std::string(".slot") + std::to_string(p % 3 + 1), v);
    } else if (op < 24) {
      const std::size_t k = rng() % 4;
      // Besides plain 0 and 1 this gives 0.5, which is just on, and NaN, which is off.
      const float v = (rng() % 3) ? static_cast<float>(rng() % 2) : (rng() % 2 ? 0.5f : NAN);
      trace += " on" + std::to_string(k) + "=" + std::to_string(v);
      set_row(std::string(kRackId[k]) + ".on", v);
    } else if (op < 29) {
      const int u = favourites[rng() % favourites.size()];
      const float v = static_cast<float>(rng() % 2);
      trace += " unit" + std::to_string(u) + ".on=" + std::to_string(v);
      set_row(std::string(kRackUnitIds[u - 1]) + ".on", v);
    } else if (op < 33) {
      // A modulated value for a rack row: a NaN one leaves the base value in force.
      const std::string& key = rows[rng() % rows.size()];
      const ParamIndex found = helvix_param_table().index_of(key);
      if (found) {
        const unsigned c = rng() % 3;
        table.modulated[found.index] = c == 0 ? NAN : c == 1 ? slot_value() : static_cast<float>(rng() % 2);
        trace += " mod " + key + "=" + std::to_string(table.modulated[found.index]);
      }
    } else if (op < 35) {
      const float db = (rng() % 2) ? -6.0f : static_cast<float>(static_cast<int>(rng() % 13) - 6);
      trace += " ret=" + std::to_string(db);
      set_row("fxx.ret", db);
    } else if (op < 39) {
      trace += " swap";
      swap();
    } else if (op < 43) {
      trace += " take";
      take();
    } else if (op < 46) {
      // An order made at once, often with a position emptied first, which can unplace a unit mid-swap.
      if (rng() % 2) {
        const std::size_t p = rng() % kPositions;
        set_row(kRackId[p / 3] + std::string(".slot") + std::to_string(p % 3 + 1), 0.0f);
      }
      trace += " refresh";
      racks.refresh_order(table.values());
      model.refresh(table);
    } else if (op < 52) {
      // One bit per rack, from 1 to 15, so at least one rack is named.
      const auto mask = static_cast<std::uint8_t>(1 + rng() % 15);
      const std::size_t n = rng() % 700;
      // The shortcut may be used only when the racks say so; the model then checks that claim by
      // running the silence in full.
      if (racks.sleeps_through_silence(mask, table.values())) {
        trace += " pass" + std::to_string(mask) + "x" + std::to_string(n);
        pass_silence(mask, n);
        ++passes;
      }
    } else {
      const std::size_t rk = rng() % 4;
      // Long silences now and then, so racks fall asleep and wake.
      const std::size_t n = (rng() % 6 == 0) ? 600 + rng() % 900 : rng() % 90;
      trace += " run" + std::to_string(rk) + "x" + std::to_string(n);
      process(rk, n);
    }
    // Keeps the latest 1500 characters, so a failure message shows the steps just before it.
    if (trace.size() > 1500) trace.erase(0, trace.size() - 1500);
    compare("after");
  }
};

unsigned steps_per_seed() {
  const char* env = std::getenv("VESK_RACK_PROBE_STEPS");
  // Text that is not a number gives 0 steps, and the checks on what was reached then fail instead
  // of passing without a test.
  return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 4000u;
}

class RackProbe : public ::testing::TestWithParam<unsigned> {};

TEST_P(RackProbe, RacksFollowTheModelOfPositionsSilenceAndOutput) {
  Probe probe(GetParam(), false);
  const unsigned steps = steps_per_seed();
  for (unsigned i = 0; i < steps; ++i) {
    probe.step();
    // A failed ASSERT leaves only the function it stands in, so the walk has to be stopped here;
    // after the first difference all later steps would differ too.
    if (::testing::Test::HasFatalFailure()) return;
  }
  const Model::Reached& got = probe.model.reached;
  // Without these a walk that never met a wait, a sleep or a reset would pass while proving
  // nothing about it.
  EXPECT_GT(got.fades, 0);
  EXPECT_GT(got.waits, 0);
  EXPECT_GT(got.sleeps, 0);
  EXPECT_GT(got.wakes, 0);
  EXPECT_GT(got.flushes, 0);
  EXPECT_GT(got.swap_fades, 0);
  EXPECT_GT(got.settled, 0);
  EXPECT_GT(got.fade_resets, 0);
  EXPECT_GT(probe.passes, 0);
  if (std::getenv("VESK_RACK_PROBE_STEPS")) {
    std::printf("fades %d waits %d sleeps %d wakes %d flushes %d swap fades %d settled %d fade resets %d\n",
                got.fades, got.waits, got.sleeps, got.wakes, got.flushes, got.swap_fades, got.settled,
                got.fade_resets);
  }
}

// The same walk with the product's own units (twins built by the factory in the model): their
// tails decide sleep and resets, and the output stays finite and free of denormals.
TEST_P(RackProbe, RealUnitsFollowTheModelToo) {
  Probe probe(GetParam(), true);
  const unsigned steps = steps_per_seed() / 2;
  for (unsigned i = 0; i < steps; ++i) {
    probe.step();
    if (::testing::Test::HasFatalFailure()) return;
  }
  const Model::Reached& got = probe.model.reached;
  // Only the two kinds of fade are required here, since sleep and resets hang on the tails of the
  // product's units.
  EXPECT_GT(got.fades, 0);
  EXPECT_GT(got.swap_fades, 0);
  if (std::getenv("VESK_RACK_PROBE_STEPS")) {
    std::printf("real: below 1e-30 %ld\n", probe.below_flush);
    std::printf("real: fades %d waits %d sleeps %d wakes %d flushes %d swap fades %d settled %d fade resets %d\n",
                got.fades, got.waits, got.sleeps, got.wakes, got.flushes, got.swap_fades, got.settled,
                got.fade_resets);
  }
}

// A seed fixes the whole walk, so a failure can be repeated. Adding, removing or reordering a draw
// from rng changes the walk of every seed, and with it what each one reaches.
INSTANTIATE_TEST_SUITE_P(Seeds, RackProbe, ::testing::Values(1u, 7u, 42u, 1234u, 98765u));

}  // namespace rack_probe
}  // namespace
}  // namespace vesk::helvix
