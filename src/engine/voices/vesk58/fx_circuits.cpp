/*
 * Forwards calls to the shared pedal and tape echo circuits. Pedal knobs go straight to the
 * circuit, while echo controls only store panel positions, which recompute turns into targets.
 */
#include "engine/voices/vesk58/fx_circuits.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace vesk::engine::vesk58 {

void PedalUnit::build(float sample_rate) { pedal_ = engine_fx_pedal_new(kelver_kg2_model(), sample_rate); }

void PedalUnit::set_control(std::string_view name, double value) noexcept {
  // std::clamp would pass NaN on to the circuit, so this test has to come first.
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
  // Set after the assignment above, which replaces the whole job and this flag with it.
  job_.dry_muted = true;  // a send's echoes only: the dry part is on the dry bus already
}

void TapeEchoUnit::set_control(std::string_view name, double value) noexcept {
  if (!std::isfinite(value)) return;
  const int i = panel_index_of(job_.panel, name);
  // A name the panel lacks gives a negative index and changes nothing; a value of 1.3 is stored as
  // 1.0.
  if (i >= 0) job_.panel.positions[static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(value, 0.0, 1.0));
}

void TapeEchoUnit::recompute() noexcept { engine_tape_echo_apply_panel(job_, false); }

float TapeEchoUnit::process(float input, float mic) noexcept { return engine_tape_echo_process(job_, input, mic); }

void TapeEchoUnit::process_run(const float* input, float* out, std::size_t n) noexcept {
  engine_tape_echo_run(job_, input, out, n);
}

void TapeEchoUnit::glide_heads(std::size_t n) noexcept { engine_tape_delay_glide(job_.delay, n); }

// Stands in for processing a block: doing both would move the knobs by 2n samples.
void PedalUnit::glide(std::size_t n) noexcept { engine_fx_pedal_glide(pedal_, n); }

}  // namespace vesk::engine::vesk58
