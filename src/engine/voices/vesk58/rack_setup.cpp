/*
 * Runs the effect racks and pattern players, and replaces the convolution unit without building or
 * freeing it on the audio side. The control side builds a unit and publishes it in a box; the
 * audio side takes the newest box, offers its unit to the racks and puts the units they give up
 * into that same box. The box goes back when a newer one arrives, and the control side's next
 * reclaim frees it with its contents. conv_id and conv_present are used by the control side,
 * conv_current by the audio side, and conv_shared joins the two.
 */
#include "engine/voices/vesk58/rack_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "base/invariant.h"
#include "engine/voices/vesk58/sound_load.h"
#include "helvix/fx/convolution_unit.h"
#include "helvix/fx/rack_slot.h"
#include "helvix/fx/unit_factory.h"
#include "helvix/params/param_table.h"

namespace vesk::engine::vesk58 {
namespace {

// Convolution units in flight: a few material changes between two rack passes.
constexpr std::uint64_t kUnitRing = 8;

// Finding the slot by id lets the builder and the swap address the same rack unit without a fixed
// number.
std::size_t conv_slot() noexcept {
  const auto& ids = helvix::kRackUnitIds;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == "conv1") return i;
  return 0;
}

// The impulse a recording material holds (channel 1 and 2 of an interleaved recording); other
// material kinds hold none.
std::shared_ptr<const helvix::ImpulseResponse> impulse_of(const helvix::MaterialHandle& material) {
  if (!material || material->kind() != helvix::MaterialKind::Recording) return nullptr;
  const auto& rec = std::get<std::shared_ptr<const helvix::Recording>>(material->payload);
  if (!rec || rec->channels == 0) return nullptr;
  auto ir = std::make_shared<helvix::ImpulseResponse>();
  const std::size_t frames = rec->frames();
  ir->sample_rate = rec->rate;
  ir->left.resize(frames);
  if (rec->channels > 1) ir->right.resize(frames);
  // Samples are interleaved: in a stereo recording frame 3 sits at samples 6 and 7. Channels past
  // the second are ignored, and a mono recording leaves the right side empty.
  for (std::size_t i = 0; i < frames; ++i) {
    ir->left[i] = rec->samples[i * rec->channels];
    if (rec->channels > 1) ir->right[i] = rec->samples[i * rec->channels + 1];
  }
  return ir;
}

// Hands a unit the racks retired to the control side inside the newest box; false when there is
// no room (the racks then keep it until the next box arrives).
bool stash_retired(Vesk58Racks& r) noexcept {
  if (r.conv_current == nullptr) return false;
  UnitSwap& swap = *r.conv_current->object;
  // Only an empty place is filled, because assigning over a held unit would free it here, on the
  // audio side.
  for (auto& place : swap.retired)
    if (!place) {
      place = r.racks->take_retired();
      return true;
    }
  return false;
}

}  // namespace

// conv_current is a raw pointer that owns the box last taken, so that box is deleted here along
// with any units in it.
Vesk58Racks::~Vesk58Racks() { delete conv_current; }

std::unique_ptr<Vesk58Racks> vesk58_racks_new(std::uint32_t seed, double sample_rate, bool units) {
  const auto& table = helvix::helvix_param_table();
  auto r = std::make_unique<Vesk58Racks>();
  r->sample_rate = sample_rate > 0.0 ? static_cast<float>(sample_rate) : 48000.0f;
  r->racks = std::make_unique<helvix::FxRacks>(table, nullptr, r->sample_rate, units);
  // Setting the lowest bit keeps both seeds odd and so never 0: seed 4 gives 5 and 13.
  r->players[0] = helvix::pattern_player_new(0, seed | 1u);
  r->players[1] = helvix::pattern_player_new(1, (seed * 3u) | 1u);
  for (std::uint8_t part = 0; part < 2; ++part) {
    auto rows = helvix::pattern_param_indices(table, part);
    if (!std::holds_alternative<helvix::PatternParamIndices>(rows)) {
      broken_invariant("Helvix's table holds the pattern rows");
    }
    r->pattern_rows[part] = std::get<helvix::PatternParamIndices>(rows);
  }
  r->conv_shared = std::make_shared<helvix::HandoffShared<UnitSwap>>(kUnitRing);
  return r;
}

void vesk58_racks_try_swap(Vesk58Racks& r) noexcept {
  // The newest unit the control side built replaces one not yet placed (the old box goes back).
  if (helvix::HandoffBox<UnitSwap>* box = r.conv_shared->exchange_pending()) {
    if (r.conv_current != nullptr) r.conv_shared->retire(r.conv_current);
    r.conv_current = box;
  }
  // A unit retired by an earlier swap leaves the racks first, so they accept the next one.
  stash_retired(r);
  if (r.conv_current == nullptr || !r.conv_current->object->unit) return;
  UnitSwap& swap = *r.conv_current->object;
  // A refused unit comes back and stays in the box, to be offered again on the next call; an empty
  // result means it was placed.
  swap.unit = r.racks->swap_unit(conv_slot(), std::move(swap.unit));
  if (!swap.unit) ++r.swaps_done;
  stash_retired(r);
}

void vesk58_racks_restart(Vesk58Racks& r, const SoundLoad* sound) noexcept {
  r.racks->restart();
  for (auto& player : r.players)
    if (player) helvix::pattern_player_restart(*player);
  if (sound && r.players[0] && r.players[1]) {
    helvix::pattern_load_slots(*r.players[0], sound->a_slots);
    helvix::pattern_load_slots(*r.players[1], sound->b_slots);
  }
  r.events.fill(RackNoteEvent{});
  // Makes the next vesk58_racks_prepare apply the rack order again.
  r.order_refreshed = false;
}

void vesk58_racks_prepare(Vesk58Racks& r, const helvix::BlockValues& values) noexcept {
  vesk58_racks_try_swap(r);
  if (!r.order_refreshed) {
    r.racks->refresh_order(values);
    r.order_refreshed = true;
  }
}

void vesk58_racks_set_convolution(Vesk58Racks& r, helvix::MaterialHandle material) {
  // Runs before the early returns, so boxes given back are freed even when the material hasn't
  // changed.
  r.conv_shared->reclaim();
  if (material) {
    if (r.conv_present && r.conv_id == material->hash) return;
    r.conv_id = material->hash;
    r.conv_present = true;
  } else {
    // Clearing an absent material does nothing; clearing a present one still builds a unit, with a
    // null impulse, to displace the old one.
    if (!r.conv_present) return;
    r.conv_present = false;
    r.conv_id = {};
  }
  auto swap = std::make_unique<UnitSwap>();
  swap->unit = helvix::fx_unit_new(conv_slot(), helvix::helvix_param_table(), impulse_of(material), r.sample_rate);
  r.conv_shared->publish(std::move(swap));
}

std::uint64_t vesk58_racks_reclaim(Vesk58Racks& r) noexcept { return r.conv_shared->reclaim(); }

bool rack_has_units(const Vesk58Panel& panel, PanelValues values, int rack) noexcept {
  if (rack < 0 || rack > 3) broken_invariant("a rack outside 0..3");
  // Relies on GlobalKey listing three slots per rack in the order fxa, fxb, fxx, fxm: rack 2
  // starts 6 keys on, at fxx_slot1.
  const auto first = static_cast<int>(GlobalKey::fxa_slot1) + rack * 3;
  for (int i = 0; i < 3; ++i)
    if (std::round(panel.global(static_cast<GlobalKey>(first + i), values)) != 0.0) return true;
  return false;
}

bool part_pattern_on(const Vesk58Panel& panel, PanelValues values, int part) noexcept {
  return panel.part(part, PartKey::pat_on, values) >= 0.5;
}

// 60.9 gives 60, -3 gives 0 and 140 gives 127.
std::uint8_t pattern_key(double note) noexcept {
  return static_cast<std::uint8_t>(std::clamp(std::trunc(note), 0.0, 127.0));
}

}  // namespace vesk::engine::vesk58
