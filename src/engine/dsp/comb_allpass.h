#pragma once
// The comb-and-all-pass bank the reverbs share: four damped feedback combs summed into two
// all-passes in series. The sample type is the lines' storage (the engine's reverb keeps float
// lines, the voices' own reverbs double ones); the arithmetic runs in double either way.

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace vesk::engine {

/// A damped feedback comb.
template <class Sample>
struct CombLine {
  std::vector<Sample> buffer;
  std::size_t index = 0;
  double damping = 0.0;
};

/// An all-pass line: stores input + 0.5 × its output.
template <class Sample>
struct AllPassLine {
  std::vector<Sample> buffer;
  std::size_t index = 0;
};

/// Four combs into two all-passes.
template <class Sample>
struct CombAllPassBank {
  std::array<CombLine<Sample>, 4> combs;
  std::array<AllPassLine<Sample>, 2> allpasses;
};

/// RT: one sample through the bank. Each comb reads y, damps it as damping = out_weight × y +
/// state_weight × damping and stores in + gain(length) × damping; the combs' sum then passes each
/// all-pass, which reads b, stores x + 0.5 × b and gives b − pass_weight × x.
template <class Sample, class CombGain>
double comb_allpass_step(CombAllPassBank<Sample>& bank, double in, double out_weight, double state_weight,
                         CombGain gain, double pass_weight) noexcept {
  double sum = 0.0;
  for (CombLine<Sample>& c : bank.combs) {
    const std::size_t length = c.buffer.size();
    const double y = c.buffer[c.index];
    c.damping = out_weight * y + state_weight * c.damping;
    c.buffer[c.index] = static_cast<Sample>(in + gain(length) * c.damping);
    if (++c.index == length) c.index = 0;
    sum += y;
  }
  for (AllPassLine<Sample>& a : bank.allpasses) {
    const double b = a.buffer[a.index];
    a.buffer[a.index] = static_cast<Sample>(sum + 0.5 * b);
    if (++a.index == a.buffer.size()) a.index = 0;
    sum = b - pass_weight * sum;
  }
  return sum;
}

/// RT: every line of a bank silent in place at its length, positions and damping at the start.
template <class Sample>
void comb_allpass_clear(CombAllPassBank<Sample>& bank) noexcept {
  for (CombLine<Sample>& c : bank.combs) {
    std::fill(c.buffer.begin(), c.buffer.end(), Sample{});
    c.index = 0;
    c.damping = 0.0;
  }
  for (AllPassLine<Sample>& a : bank.allpasses) {
    std::fill(a.buffer.begin(), a.buffer.end(), Sample{});
    a.index = 0;
  }
}

}  // namespace vesk::engine
