#pragma once
// The effect section of the Helvix voice: 25 unit slots lent to four racks of three positions
// (Layer A, Layer B, Aux, Master). Order changes crossfade over 10 ms, silent racks sleep, and a
// slot's unit can be swapped while audio runs. Everything runs on the audio thread without
// allocating; units are built and dropped by the owner between chunks.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "helvix/dsp/smoother.h"
#include "helvix/fx/fx_unit.h"
#include "helvix/fx/rack_slot.h"

namespace vesk::helvix {

struct ImpulseResponse;

/// Number of racks and of positions (the units they hold: kRackUnits).
inline constexpr std::size_t kRacks = 4;
inline constexpr std::size_t kPositions = 12;
/// Samples processed per step of the racks.
inline constexpr std::size_t kRackChunk = 16;
/// Silent samples after which a rack may sleep or flush.
inline constexpr std::uint32_t kSleepThreshold = 512;

/// The rows the racks read, resolved once.
struct RackRows {
  std::array<ParamRef, kRacks> rack_on{};
  std::array<ParamRef, kPositions> slot_choice{};
  ParamRef ret{};
  std::array<ParamRef, kRackUnits> unit_on{};
  ParamIndex quality{};  ///< out.quality, which the units' context is read from
};

/// One rack's silence bookkeeping.
struct RackSilence {
  std::uint32_t input_silent = 0;
  std::uint32_t tail_silent = 0;
  std::uint32_t output_silent = 0;
  bool asleep = false;
};

/// One position: the unit it holds and the one fading out of it (0 none, 1..25 slot + 1).
struct RackPosition {
  std::uint32_t fade_left = 0;
  std::uint8_t current = 0;
  std::uint8_t outgoing = 0;
};

class FxRacks {
 public:
  /// CT: builds every unit for the rate (48000 when not above 1000); only conv1 takes the impulse.
  /// Without `units` none is built (a build whose slots can place none keeps their memory): a slot
  /// that asks for a missing unit holds none, and a unit swapped in is placed as any other.
  FxRacks(const ParamSource& params, std::shared_ptr<const ImpulseResponse> impulse, float sample_rate,
          bool units = true);
  FxRacks(const FxRacks&) = delete;
  FxRacks& operator=(const FxRacks&) = delete;

  /// RT: applies the target order at once, without fades.
  void refresh_order(const BlockValues& values) noexcept;
  /// RT: the racks as built: every unit that has run since it was built reset, no position held, the
  /// silence counts and the return level new. A unit waiting to swap in stays waiting.
  /// Resets only: allocates nothing.
  void restart() noexcept;
  /// RT: processes rack 0..3 in place in chunks of 16 samples over the shorter span.
  void process(std::uint8_t rack, const BlockValues& values, const UnitContext& ctx, std::span<float> left,
               std::span<float> right) noexcept;
  /// RT: runs the Aux rack on the send bus and adds its output to the main bus at the return level.
  void process_aux(const BlockValues& values, const UnitContext& ctx, std::span<float> aux_left,
                   std::span<float> aux_right, std::span<float> main_left, std::span<float> main_right) noexcept;
  /// RT: offers a new unit for a slot; gives it back when refused (a swap pending, a retired unit
  /// not yet taken, or a slot beyond 24).
  std::unique_ptr<FxUnit> swap_unit(std::size_t slot, std::unique_ptr<FxUnit> unit) noexcept;
  /// RT: takes the replaced unit for the owner to drop (off the audio thread).
  std::unique_ptr<FxUnit> take_retired() noexcept;
  /// Any: whether every rack in `racks` (bit r for rack r) would take silence without waking: it
  /// holds no unit and none is moving in, or it sleeps with nothing fading; no unit waits to swap in;
  /// with the Aux rack, its return rests at a finite level.
  bool sleeps_through_silence(std::uint8_t racks, const BlockValues& values) const noexcept;
  /// RT: what process (and process_aux, for the Aux rack) does with n frames of silence in the racks
  /// of `racks` while sleeps_through_silence holds: the output stays silent and only the silence counts move on.
  void pass_silence(std::uint8_t racks, const BlockValues& values, std::size_t n) noexcept;

  /// Any: a rack's silence record.
  const RackSilence& silence(std::size_t rack) const noexcept { return silence_[rack]; }
  /// Any: a position (rack * 3 + slot in the rack).
  const RackPosition& position(std::size_t index) const noexcept { return positions_[index]; }
  /// Any: the unit in a slot (one was built or swapped in there).
  FxUnit& unit(std::size_t slot) noexcept { return *units_[slot]; }
  /// Any: whether a slot holds a unit.
  bool has_unit(std::size_t slot) const noexcept { return slot < kRackUnits && units_[slot] != nullptr; }
  /// Any: samples a fade lasts.
  std::uint32_t fade_length() const noexcept { return fade_len_; }
  /// Any: the out.quality row of the table the racks were built from (not found when it has none).
  ParamIndex quality_row() const noexcept { return rows_.quality; }

 private:
  void compute_target(const BlockValues& values) noexcept;
  void targets_for(const BlockValues& values, std::array<std::uint8_t, kPositions>& target) const noexcept;
  bool rack_has_units(std::size_t rack) const noexcept;
  bool rack_fading(std::size_t rack) const noexcept;
  void settle_pending() noexcept;
  void apply_target(std::size_t rack) noexcept;
  bool chain(std::size_t rack, const BlockValues& values, const UnitContext& ctx, float* left, float* right,
             std::size_t n) noexcept;
  void process_position(std::size_t p, bool zero_if_empty, const BlockValues& values, const UnitContext& ctx,
                        float* left, float* right, std::size_t n, bool& all_done) noexcept;
  void run_unit(std::uint8_t ref, const BlockValues& values, const UnitContext& ctx, float* left, float* right,
                std::size_t n, bool& all_done) noexcept;
  void process_chunk(std::size_t rack, const BlockValues& values, const UnitContext& ctx, float* left,
                     float* right, std::size_t n) noexcept;

  RackRows rows_;
  std::array<RackSilence, kRacks> silence_{};
  std::array<std::unique_ptr<FxUnit>, kRackUnits> units_;
  std::array<RackPosition, kPositions> positions_{};
  Smoother ret_gain_{1.0, 1.0, 1.0};
  std::unique_ptr<FxUnit> pending_;
  std::uint32_t pending_left_ = 0;
  std::uint8_t pending_slot_ = 0;
  std::unique_ptr<FxUnit> retired_;
  float sample_rate_;
  std::uint32_t fade_len_;
  std::array<std::uint8_t, kPositions> target_{};
  bool order_valid_ = false;
  bool ret_started_ = false;
  std::array<std::uint8_t, kRackUnits> placed_{};
  // Which units have run since they were built, swapped in or restarted.
  std::array<bool, kRackUnits> ran_{};
};

/// CT: the rows of the racks resolved against a source.
RackRows fx_rack_rows(const ParamSource& params);

}  // namespace vesk::helvix
