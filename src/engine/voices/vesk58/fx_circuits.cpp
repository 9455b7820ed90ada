#include "engine/voices/vesk58/fx_circuits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

namespace vesk::engine::vesk58 {

void PedalUnit::build(float sample_rate) { pedal_ = engine_fx_pedal_new(kelver_kg2_model(), sample_rate); }

void PedalUnit::set_control(std::string_view name, double value) noexcept {
  if (!std::isfinite(value)) return;
  engine_fx_set_control(pedal_, name, static_cast<float>(std::clamp(value, 0.0, 1.0)));
}

void PedalUnit::process(const float* in, float* out, std::size_t n) noexcept {
  engine_fx_chain_step(pedal_, std::span<const float>(in, n), std::span<float>(out, n));
}

void PedalUnit::process_pair(PedalUnit& a, float* x, PedalUnit& b, float* y, std::size_t n) noexcept {
  engine_fx_pedal_run_pair(a.pedal_, x, b.pedal_, y, n);
}

void TapeEchoUnit::build(float sample_rate) {
  job_ = engine_tape_echo_job(false, sample_rate);
  job_.dry_muted = true;  // a send's echoes only: the dry part is on the dry bus already
}

void TapeEchoUnit::set_control(std::string_view name, double value) noexcept {
  if (!std::isfinite(value)) return;
  const int i = panel_index_of(job_.panel, name);
  if (i >= 0) job_.panel.positions[static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(value, 0.0, 1.0));
}

void TapeEchoUnit::recompute() noexcept { engine_tape_echo_apply_panel(job_, false); }

float TapeEchoUnit::process(float input, float mic) noexcept { return engine_tape_echo_process(job_, input, mic); }

void TapeEchoUnit::process_run(const float* input, float* out, std::size_t n) noexcept {
  engine_tape_echo_run(job_, input, out, n);
}

void TapeEchoUnit::glide_heads(std::size_t n) noexcept {
  for (TapeHead& h : job_.delay.heads) {
    if (h.gain == 0.0) continue;
    // The steps one by one, as the heads take them awake: the same bits however a host cuts the
    // blocks (a power for the n steps would round by n). The glide never lands on the target; it
    // stops a few steps of rounding short, where a step leaves the head where it is and every
    // later one does too: the steps end there, as the awake run's do.
    for (std::size_t i = 0; i < n; ++i) {
      const double moved = h.current + h.glide * (h.target - h.current);
      if (std::bit_cast<std::uint64_t>(moved) == std::bit_cast<std::uint64_t>(h.current)) break;
      h.current = moved;
    }
  }
}

void PedalUnit::glide(std::size_t n) noexcept { engine_fx_pedal_glide(pedal_, n); }

}  // namespace vesk::engine::vesk58
