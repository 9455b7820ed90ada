// The general module kinds that make control signals, one frame at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/dsp/dsp_math.h"
#include "engine/modular/module_step.h"

namespace vesk::engine {
namespace {

void sample_hold(NodeFrame& n, const PatchFrame& f) noexcept {
  NodeState& s = n.state;
  // A clock cord replaces the internal clock, which otherwise runs at the rate control in Hz and
  // never below 0.001.
  if (n.connected[1]) {
    if (rising(s.prev_clock, n.in[1])) s.held = n.in[0];
    s.prev_clock = n.in[1];
  } else {
    s.phase += (n.has(0) ? std::fmax(n.control(0), 0.001) : 0.001) / f.rate;
    if (s.phase >= 1.0) {
      s.phase -= 1.0;
      s.held = n.in[0];
    }
  }
  const double slew = std::clamp(n.control(1), 0.0, 1.0);
  // One-pole smoothing with a time constant of 0.2 seconds at full slew; at zero slew k is 1 and
  // the output jumps to the held value.
  const double k = slew > 0.0 ? 1.0 - std::exp(-1.0 / (f.rate * slew * 0.2)) : 1.0;
  s.output += k * (s.held - s.output);
  n.out[0] = s.output;
}

void sequencer(NodeFrame& n, const PatchFrame& f) noexcept {
  // Step switches and the rows A, B and C each take eight controls in a row, so a step's control
  // is the first index plus the step.
  enum { kLen, kMode, kNext, kRstkey, kSw1 = 4, kA1 = 12, kB1 = 20, kC1 = 28 };
  NodeState& s = n.state;
  // A loop that runs away can bring a length that is not a number; it plays all eight steps, as no
  // length control does, rather than a count past the step list.
  const double len = n.has(kLen) ? std::round(n.control(kLen)) : 8.0;
  const std::size_t length = std::isnan(len) ? 8 : static_cast<std::size_t>(std::clamp(len, 1.0, 8.0));
  // Holds the steps that play, in ascending order: those whose switch is missing or below 0.5.
  // With length 4 and step 1 switched out it is 0, 2, 3 and count is 3. Entries from count on are
  // meaningless, so every search stops there.
  std::array<std::uint32_t, 8> played{};
  std::size_t count = 0;
  for (std::uint32_t i = 0; i < length; ++i)
    if (!n.has(kSw1 + i) || n.control(kSw1 + i) < 0.5) played[count++] = i;
  const auto in_list = [&](std::uint32_t p) { return std::find(played.begin(), played.begin() + count, p) != played.begin() + count; };
  // Moves to the next playing step and wraps at the end: in 0, 2, 3 step 3 leads to 0. A position
  // that is not in the list is treated as the first entry, so the move goes to the second; the
  // modulo covers a list of one.
  const auto advance = [&] {
    if (count == 0) return;
    const auto at = std::find(played.begin(), played.begin() + count, s.position);
    s.position = at != played.begin() + count ? played[(static_cast<std::size_t>(at - played.begin()) + 1) % count]
                                              : played[1 % count];
  };
  const double mode = n.has(kMode) ? std::round(n.control(kMode)) : 0.0;
  // Reset is handled before the clock, so edges on both in one frame lead to the step after the
  // first.
  if (rising(s.prev_reset, n.in[1])) s.position = 0;
  s.prev_reset = n.in[1];
  const bool next = n.control(kNext) > 0.5, reset_key = n.control(kRstkey) > 0.5;
  // A change of the control in either direction counts as one press, hence the comparison with the
  // state kept from the last frame.
  if (next != ((s.buttons & 1u) != 0) && mode != 2.0) advance();
  if (reset_key != ((s.buttons & 2u) != 0)) s.position = 0;
  s.buttons = static_cast<std::uint8_t>((next ? 1u : 0u) | (reset_key ? 2u : 0u));
  double gate = 0.0;
  // In the other modes the clock does not move the position, which is only pulled onto a playing
  // step, and the gate stays low. The clock level is still stored so that a return to mode 0 sees
  // no false edge.
  if (mode != 0.0) {
    if (count != 0 && !in_list(s.position)) s.position = played[0];
    s.prev_clock = n.in[0];
  } else if (n.connected[0]) {
    if (rising(s.prev_clock, n.in[0])) advance();
    s.prev_clock = n.in[0];
    gate = n.in[0] > 0.5 && in_list(s.position) ? 1.0 : 0.0;
  } else if (count != 0 && f.transport) {
    // Two steps a beat from the transport, each high for its first half.
    s.position = played[static_cast<std::size_t>(
        ((f.clock_step % static_cast<std::int64_t>(count)) + static_cast<std::int64_t>(count)) % static_cast<std::int64_t>(count))];
    gate = f.clock_gate;
  }
  // Keeps the control index inside the eight entries of a row.
  const std::size_t p = std::min<std::size_t>(s.position, 7);
  n.out[0] = 2.0 * n.control(kA1 + p);
  n.out[1] = 2.0 * n.control(kB1 + p);
  n.out[2] = 2.0 * n.control(kC1 + p);
  n.out[3] = gate;
  *f.sequencer_step = s.position;
}

void envelope(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kAtt, kDec, kSus, kRel, kMan, kMode };
  enum : std::uint8_t { kIdle, kAttack, kDecay, kRelease };
  NodeState& s = n.state;
  const std::array<double, 4> now = {n.control(kAtt), n.control(kDec) * f.wear->decay_time_scale, n.control(kSus),
                                     n.control(kRel)};
  // A running envelope keeps the times it started with.
  if (now != s.cached && (std::isnan(s.cached[0]) || s.stage == kIdle)) {
    // Dividing by ln 10 makes a decay or release time the time to fall to a tenth of the distance:
    // one second at 48000 Hz gives a tau of about 20846 frames.
    const double ln10 = std::log(10.0);
    s.attack_len = std::isfinite(now[0]) && now[0] > 0.0 ? static_cast<std::uint64_t>(std::round(now[0] * f.rate)) : 0;
    s.decay_tau = std::isfinite(now[1]) && now[1] > 0.0 ? now[1] * f.rate / ln10 : 0.0;
    s.sustain = std::isfinite(now[2]) ? std::clamp(now[2], 0.0, 1.0) : 0.0;
    s.release_tau = std::isfinite(now[3]) && now[3] > 0.0 ? now[3] * f.rate / ln10 : 0.0;
    s.counter = 0;
    s.level = s.attack_from = s.release_from = 0.0;
    s.stage = kIdle;
    s.cached = now;
  }
  // Priority of gate sources: the manual button, the gate jack, the trigger jack, then the patch
  // gate.
  const double g = n.control(kMan) > 0.5 ? 1.0 : (n.connected[1] ? n.in[1] : (n.connected[0] ? n.in[0] : f.gate));
  if (rising(s.prev_gate, g)) {
    s.stage = kAttack;
    s.counter = 0;
    s.attack_from = 0.0;
  }
  const double mode = std::round(n.control(kMode));
  // Only mode 0 releases on a falling gate. The release starts from the level reached, so a gate
  // that ends mid-attack at 0.4 falls from 0.4 without a jump.
  if (mode == 0.0 && g <= 0.5 && s.prev_gate > 0.5 && s.stage != kIdle) {
    s.stage = kRelease;
    s.counter = 0;
    s.release_from = std::fmax(s.level, 0.0);
  } else if (mode == 2.0 && g > 0.5 && s.stage == kIdle) {
    s.stage = kAttack;
    s.counter = 0;
    s.attack_from = 0.0;
  }
  s.prev_gate = g;
  const double trig = n.in[0];
  const bool triggered = rising(s.prev_trig, trig);
  // The trigger is remembered every frame, so no rising edge is missed after a falling one.
  s.prev_trig = trig;
  // A trigger computes this frame's level itself and skips the switch, so it sets the counter to
  // 1. A gate edge sets 0 and the switch raises it to 1; both start at 1/attack_len, or 0.25 for a
  // length of 4. With fewer than two attack frames the level goes straight to 1.
  if (triggered) {
    s.stage = kAttack;
    s.counter = 1;
    s.attack_from = 0.0;
    if (s.attack_len < 2) {
      s.stage = kDecay;
      s.level = 1.0;
      s.counter = 0;
    } else {
      s.level = s.attack_from + (1.0 / static_cast<double>(s.attack_len)) * (1.0 - s.attack_from);
    }
  } else {
    switch (s.stage) {
      case kRelease:
        ++s.counter;
        s.level = s.release_tau != 0.0 ? s.release_from * std::exp(-static_cast<double>(s.counter) / s.release_tau) : 0.0;
        break;
      case kDecay:
        ++s.counter;
        // This stage also serves as the sustain, as the level settles there and stays. The counter
        // is at least 1, so a decay_tau of 0 makes the exponential 0 and the level lands on the
        // sustain at once.
        s.level = s.sustain + (1.0 - s.sustain) * std::exp(-static_cast<double>(s.counter) / s.decay_tau);
        break;
      case kAttack:
        ++s.counter;
        if (s.counter < s.attack_len) {
          s.level = s.attack_from + (static_cast<double>(s.counter) / static_cast<double>(s.attack_len)) * (1.0 - s.attack_from);
        } else {
          s.stage = kDecay;
          s.level = 1.0;
          s.counter = 0;
        }
        break;
      default: s.level = 0.0; break;
    }
  }
  n.out[0] = s.level;
}

void keyboard(NodeFrame& n, const PatchFrame& f) noexcept {
  NodeState& s = n.state;
  // Pitch is in octaves with note 60 as 0, so note 72 gives 1; the two controls add octaves and
  // semitones.
  const double target = (f.note - 60.0) / 12.0 + n.control(0) + n.control(1) / 12.0;
  const double glide = n.control(2);
  if (glide > 0.0) {
    const double a = 1.0 / std::fmax(f.rate * glide, 1.0);
    const double d = target - s.glide;
    // The step per frame is a, scaled by the distance plus one and at most by 4: two octaves away
    // it is 3a, from three octaves on 4a. The snap below ends the approach exactly on the target.
    const double m = s.glide + std::fmin(std::fabs(d) + 1.0, 4.0) * std::clamp(d, -a, a);
    s.glide = std::fabs(target - m) < 1e-6 ? target : m;
  } else {
    s.glide = target;
  }
  if (f.frames_before == 0) s.counter = 2;  // every new patch starts with a trigger two frames long
  n.out[0] = s.glide;
  n.out[1] = s.counter > 0 ? 1.0 : 0.0;
  if (s.counter > 0) --s.counter;
  n.out[2] = f.gate;
}

void plate_touch(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kSens, kP1, kV1 = 7, kMode = 13, kGlide = 14 };
  NodeState& s = n.state;
  // Sensitivity lowers the pressure that counts as a touch from 0.6 at 0 to 0.1 at 1.
  const double threshold = 0.6 - 0.5 * std::clamp(n.control(kSens), 0.0, 1.0);
  std::array<double, 6> pressure{};
  for (std::size_t i = 0; i < 6; ++i) pressure[i] = std::clamp(n.control(kP1 + i), 0.0, 1.0);
  if (f.gate > 0.5) {
    const double offset = std::round(f.note) - 60.0;
    // Notes fold onto the six plates with a floor-based remainder, which stays positive below note
    // 60: note 59 has offset -1 and presses plate 5.
    pressure[static_cast<std::size_t>(offset - 6.0 * std::floor(offset / 6.0))] = 1.0;
  }
  const bool hold = n.control(kMode) >= 0.5 || n.in[0] > 0.5;
  bool any = false;
  double sum = 0.0, most = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    const bool touched = pressure[i] > threshold;
    any = any || touched;
    // A plate's memory changes only while it is touched, so hold repeats the value of its last
    // touch even if the control has moved since.
    if (touched) s.pads[i] = 2.0 * n.control(kV1 + i);
    n.out[i] = hold || touched ? s.pads[i] : 0.0;
    sum += n.out[i];
    most = std::fmax(most, pressure[i]);
  }
  const double g = std::fmax(n.control(kGlide) + 0.4 * std::fmax(n.in[1], 0.0), 0.0);
  const double k = g > 0.0 ? 1.0 - std::exp(-1.0 / std::fmax(f.rate * g, 1.0)) : 1.0;
  s.glide += k * (sum - s.glide);
  n.out[6] = s.glide;
  n.out[7] = most;
  n.out[8] = any ? 1.0 : 0.0;
  // Fires only when touch begins from no touch at all; a further plate pressed while one is down
  // gives no pulse. At 48000 Hz it lasts 240 frames.
  if (any && !s.touched) s.pulse = static_cast<std::uint32_t>(std::ceil(f.rate * 0.005));  // a 5 ms pulse
  n.out[9] = s.pulse > 0 ? 1.0 : 0.0;
  if (s.pulse > 0) --s.pulse;
  // Must follow the pulse test, which needs the state of the frame before.
  s.touched = any;
}

}  // namespace

void control_module_step(ModuleKind kind, NodeFrame& n, const PatchFrame& f) noexcept {
  switch (kind) {
    case ModuleKind::kSampleHold: sample_hold(n, f); break;
    case ModuleKind::kSequencer: sequencer(n, f); break;
    case ModuleKind::kEnvelope: envelope(n, f); break;
    case ModuleKind::kKeyboard: keyboard(n, f); break;
    case ModuleKind::kPlateTouch: plate_touch(n, f); break;
    default: break;
  }
}

// Prepares a node before its first step: it clears the state, stores the rate and then sets what
// must not start at its default.
void module_state_start(NodeState& s, ModuleKind kind, std::string_view id, double note, double rate) noexcept {
  s = NodeState{};
  s.rate = rate;
  switch (kind) {
    // The seed depends on the id's length alone, so a node gets the same noise each time it
    // starts.
    case ModuleKind::kNoise: s.seed = static_cast<std::uint32_t>(id.size()) ^ 0x2545F491u; break;
    // Not a number never compares equal, so the first envelope frame is sure to load its times.
    case ModuleKind::kEnvelope: s.cached.fill(std::numeric_limits<double>::quiet_NaN()); break;
    // Starts at the note's own pitch so that the first note does not glide in.
    case ModuleKind::kKeyboard: s.glide = (note - 60.0) / 12.0; break;
    default:
      // Relies on the KR-20 kinds standing together in the enum, with the keyboard first and the
      // output last.
      if (kind >= ModuleKind::kKr20Keyboard && kind <= ModuleKind::kKr20Output) {
        std::uint32_t h = 0;
        // Multiply-by-31 hash: "ab" gives 97 * 31 + 98 = 3105. The cast gives the same seed
        // whether char is signed or not.
        for (char c : id) h = h * 31u + static_cast<unsigned char>(c);
        s.seed = h ^ 0x9E3779B9u;
        if (kind == ModuleKind::kKr20Keyboard) {
          s.seed = 2;  // its trigger counter: a new patch starts with a two-frame trigger
          s.kv[0] = (note - 60.0) / 12.0;
        }
      }
      break;
  }
}

}  // namespace vesk::engine
