// The Tobrin: sixteen parts struck by notes through its table's note map, and by its step switches on
// the host's sixteenths while its sequencer runs, with shuffle; a wired switch sends its own output
// to silence while the parts keep running.
#include "engine/voices/tobrin/tobrin_model.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/tobrin/tobrin_synths.h"

namespace vesk::engine {
namespace {

struct TobrinSlot final : KitSlot {
  KitStepCursor cursor;
  ControlIndex volume, shuffle, wired;
  std::array<std::uint32_t, 16> lane_part{};                 ///< each lane's part, in lane order
  std::array<std::array<ControlIndex, 16>, 16> step_keys{};  ///< lane × step switch
};

TobrinSlot& slot(Engine& e) noexcept { return model_slot<TobrinSlot>(e); }

constexpr SlotControl<TobrinSlot> kControls[] = {
    {&TobrinSlot::volume, "volume"}, {&TobrinSlot::shuffle, "shuffle"}, {&TobrinSlot::wired, "wired"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = make_kit_slot<TobrinSlot>(e, tobrin_parts(), tobrin_part_synths(), kControls);
  const std::span<const DrumLane> lanes = tobrin_lanes();
  for (std::size_t l = 0; l < lanes.size() && l < 16; ++l) {
    s->lane_part[l] = static_cast<std::uint32_t>(
        std::find_if(tobrin_parts().begin(), tobrin_parts().end(), [&](const DrumPart& p) { return p.id == lanes[l].lane; }) -
        tobrin_parts().begin());
    for (std::size_t n = 0; n < 16; ++n)
      s->step_keys[l][n] = e.instance.controls.index_of(std::string(lanes[l].lane) + "_step_" + std::to_string(n + 1));
  }
  return s;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  TobrinSlot& s = slot(e);
  kit_strike_note(s, note, true, rate, [&](std::size_t part) {
    return obrel_setup_part(kit_values(e), tobrin_parts(), s.keys, part, 1.0);
  });
}

// The sequencer's steps of the block: the count continues from the last step unless the host jumped
// (back, or forward by more than a beat); every second sixteenth of a pair comes a third of a step
// late with shuffle on. Steps are a signed count, so a host's pre-roll (negative beats) counts too.
void sequence(TobrinSlot& s, const double* v, const KitTransport& t, std::size_t frames) noexcept {
  if (!s.running || !t.playing || !(t.end > t.start)) return;
  s.cursor.follow(t, frames);
  const bool shuffle = v[s.shuffle.value] >= 0.5;
  const auto time = [&](std::int64_t n) {
    return (static_cast<double>(n) + (shuffle && step_mod(n, 2) == 1 ? 1.0 / 3.0 : 0.0)) / 4.0;
  };
  kit_each_step(s.cursor.next(floor_steps(t.start * 4.0)), t, frames, time, [&](std::int64_t k, std::uint32_t frame) {
    const std::uint64_t step = step_mod(k, 16);
    for (std::size_t l = 0; l < 16; ++l)
      if (v[s.step_keys[l][step].value] >= 0.5) s.events.add(frame, s.lane_part[l]);
    s.cursor.last_step = k;
  });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  TobrinSlot& s = slot(e);
  const double* v = kit_values(e);
  const KitTransport t = kit_host_else_engine_transport(e, b);
  sequence(s, v, t, b.left.size());
  const KitMix mix{0, std::clamp(v[s.volume.value], 0.0, 1.0)};
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return obrel_setup_part(v, tobrin_parts(), s.keys, ev.part, 1.0); },
                   mix);
  if (v[s.wired.value] >= 0.5) {
    std::fill(b.left.begin(), b.left.end(), 0.0f);
    std::fill(b.right.begin(), b.right.end(), 0.0f);
  }
}

void reset(Engine& e) noexcept {
  TobrinSlot& s = slot(e);
  s.running = false;
  s.cursor.forget();
}

std::int32_t step_report(const Engine& e) noexcept {
  return kit_step_report(kit_running_step(e, model_slot<TobrinSlot>(e).cursor, 16));
}

std::string status(Engine& e) {
  return kit_running_status(e, slot(e).cursor, 16, "the Tobrin's four lanes on the master clock");
}

}  // namespace

const VoiceModel& tobrin_voice_model() {
  static const VoiceModel row =
      sequenced_kit_row("tobrin", is_tobrin, make_slot, note_on, render, reset, status, step_report);
  return row;
}

}  // namespace vesk::engine
