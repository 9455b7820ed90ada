/*
 * Mixes up to 16 voices into a stereo block: note_on claims a slot, note_off moves it to the
 * release stage, and render runs envelope, saws and filters until the tail is quiet enough to free
 * the slot. Panel values are read as each render starts, so a change also reaches notes already
 * sounding. Nothing here locks, so calls that change state must not overlap.
 */
#include "plugin/tone_engine.h"

#include <cmath>

namespace vesk::plugin {
namespace {

constexpr double kTwoPi = 6.283185307179586;

double clamp(double v, double lo, double hi) noexcept { return v < lo ? lo : v > hi ? hi : v; }

// A band-limited saw step correction (polynomial), enough to keep the tone free of harsh aliasing.
double poly_blep(double t, double dt) noexcept {
  // Here t is the phase (0 to 1) and dt its step per sample. At t = 0 the result is -1, and just
  // below 1 it nears +1; subtracted from the raw saw's -1 and +1, both give 0, which smooths the
  // wrap.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

}  // namespace

ToneEngine::ToneEngine() noexcept = default;

void ToneEngine::record(CommandType type, std::string_view key, double value, bool from_export) noexcept {
  commands_[command_count_ % kCommandRing] = CommandRecord{type, key, value, from_export};
  ++command_count_;
}

const CommandRecord& ToneEngine::command(std::size_t newest_index) const noexcept {
  // After 300 commands, index 0 reads slot 299 % 256 = 43.
  return commands_[(command_count_ - 1 - newest_index) % kCommandRing];
}

void ToneEngine::set_sample_rate(double rate) noexcept { rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100; }

void ToneEngine::panel_set(std::string_view key, double value, bool from_export) noexcept {
  record(CommandType::PanelSet, key, value, from_export);
  // The command is recorded even when its value is refused. NaN has to stop here, because both
  // comparisons in clamp are false for it and it would pass through.
  if (!std::isfinite(value)) return;
  // The lower bound of 0.001 s on the times keeps render's divisions by them finite.
  if (key == "a_aenv_a") attack_ = clamp(value, 0.001, 10);
  else if (key == "a_aenv_d") decay_ = clamp(value, 0.001, 10);
  else if (key == "a_aenv_s") sustain_ = clamp(value, 0, 1);
  else if (key == "a_aenv_r") release_ = clamp(value, 0.001, 10);
  else if (key == "a_f_cutoff") cutoff_ = clamp(value, 20, 20000);
  else if (key == "master") master_ = clamp(value, 0, 1);
  else if (key == "a_level") level_ = clamp(value, 0, 1);
  else if (key == "part_detune") detune_cents_ = clamp(value, 0, 50);
}

void ToneEngine::vintage_set(double years) noexcept {
  record(CommandType::VintageSet, "years", years);
  years_ = years;
}

void ToneEngine::patch(bool connect, std::string_view port) noexcept {
  record(connect ? CommandType::PatchConnect : CommandType::PatchDisconnect, port, 0);
}

void ToneEngine::set_note_velocity(double velocity) noexcept {
  next_velocity_ = std::isfinite(velocity) ? clamp(velocity, 0, 1) : 1.0;
}

void ToneEngine::start_voice(Voice& v, int note) noexcept {
  // A stolen voice loses its envelope, phases and filter state here, so the new note starts from
  // silence.
  v = Voice{};
  v.active = true;
  v.note = note;
  v.velocity = next_velocity_;
  v.age = ++age_counter_;
}

void ToneEngine::note_on(bool accent, double note, double rate) noexcept {
  if (std::isfinite(rate) && rate > 0) rate_ = rate;
  const int n = static_cast<int>(clamp(std::round(note), 0, 127));
  Voice* chosen = nullptr;
  for (Voice& v : voices_) {
    if (!v.active) {
      chosen = &v;
      break;
    }
  }
  if (chosen == nullptr) {  // steal the oldest, preferring released voices
    for (Voice& v : voices_) {
      if (chosen == nullptr || (v.released && !chosen->released) ||
          (v.released == chosen->released && v.age < chosen->age)) {
        chosen = &v;
      }
    }
  }
  start_voice(*chosen, n);
  // Velocity 0.5 becomes 0.6; anything from about 0.84 up ends at 1.
  if (accent) chosen->velocity = std::fmin(1.0, chosen->velocity * 1.2);
}

void ToneEngine::note_off(double note) noexcept {
  const int n = static_cast<int>(clamp(std::round(note), 0, 127));
  for (Voice& v : voices_) {
    if (v.active && !v.released && v.note == n) {
      v.released = true;
      v.stage = 3;
    }
  }
}

void ToneEngine::all_notes_off() noexcept {
  for (Voice& v : voices_) {
    if (v.active) {
      v.released = true;
      v.stage = 3;
    }
  }
}

void ToneEngine::reset_voices() noexcept {
  for (Voice& v : voices_) v = Voice{};
}

void ToneEngine::set_host_clock(double tempo, double position) noexcept {
  host_tempo_ = tempo;
  host_position_ = position;
}

void ToneEngine::render(float* left, float* right, std::size_t n) noexcept {
  // Cleared first because each voice adds to the buffers.
  for (std::size_t i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
  const double inv_rate = 1.0 / rate_;
  const double attack_step = inv_rate / attack_;
  // The time constant is 0.3 of the set time, so after the full time about 3.6% of the distance is
  // left (e^-3.33).
  const double decay_k = std::exp(-inv_rate / (decay_ * 0.3));
  const double release_k = std::exp(-inv_rate / (release_ * 0.3));
  const double detune = std::exp2(detune_cents_ / 1200.0);
  const double gain = 0.18 * master_ * level_;
  for (Voice& v : voices_) {
    if (!v.active) continue;
    const double freq = 440.0 * std::exp2((v.note - 69) / 12.0);
    const double dt[2] = {freq * inv_rate, freq * detune * inv_rate};
    // Velocity opens the filter: a cutoff of 2400 Hz becomes 7200 Hz at velocity 1. The upper
    // bound keeps it below half the sample rate.
    const double fc = clamp(cutoff_ * (1.0 + 2.0 * v.velocity), 20, 0.45 * rate_);
    const double a = 1.0 - std::exp(-kTwoPi * fc * inv_rate);
    for (std::size_t i = 0; i < n; ++i) {
      switch (v.stage) {
        case 0:
          v.env += attack_step;
          if (v.env >= 1.0) v.env = 1.0, v.stage = 1;
          break;
        case 1:
          v.env = sustain_ + (v.env - sustain_) * decay_k;
          // The decay only approaches the sustain level, so a small distance counts as arrival.
          if (v.env - sustain_ < 1e-4) v.stage = 2;
          break;
        case 2: v.env = sustain_; break;
        default: v.env *= release_k; break;
      }
      double s[2];
      for (int k = 0; k < 2; ++k) {
        s[k] = 2.0 * v.phase[k] - 1.0 - poly_blep(v.phase[k], dt[k]);
        v.phase[k] += dt[k];
        if (v.phase[k] >= 1.0) v.phase[k] -= 1.0;
        v.lp[k] += a * (s[k] - v.lp[k]);
      }
      const double amp = gain * v.env * v.velocity;
      // The two saws are weighted in mirror image, which spreads the detuning across the stereo
      // field.
      left[i] += static_cast<float>(amp * (0.7 * v.lp[0] + 0.3 * v.lp[1]));
      right[i] += static_cast<float>(amp * (0.3 * v.lp[0] + 0.7 * v.lp[1]));
    }
    // Tested once per block, after its last sample; until then a released voice keeps its slot and
    // counts as active.
    if (v.stage == 3 && v.env < 1e-5) v = Voice{};
  }
}

std::uint32_t ToneEngine::voices_active() const noexcept {
  std::uint32_t count = 0;
  for (const Voice& v : voices_) count += v.active ? 1u : 0u;
  return count;
}

}  // namespace vesk::plugin
