#pragma once
// Randomise and Dice: the scope and amount readers, the Sound's own seed, the random stream both
// draw from, the randomiser of controls and route depths, and the Pattern step randomiser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helvix/cmd/command_support.h"
#include "helvix/mod/mod_sources.h"
#include "helvix/sound/sound_sections.h"

namespace vesk::helvix::cmd {

/// What a randomise touches.
struct RandScope {
  enum class Kind : std::uint8_t { Sound, Layer, Section, Effects, Pattern, Macros };
  Kind kind = Kind::Sound;  ///< the scope
  char layer = 0;           ///< 'a' or 'b' for Layer and Pattern
  std::string section;      ///< the section id for Section
};

/// How far a randomise moves values.
struct RandAmount {
  std::uint8_t index = 1;  ///< 0 nudge, 1 vary, 2 explore, 3 wild
  double depth = 0.3;      ///< how far a value moves towards its target
  double chance = 0.0;     ///< how likely a choice or a gate changes
};

/// Any: the sections whose controls no randomise or dice touches: zones, Quick controls, the XY
/// pad, racks, voices, tuning, Key and Scale, Output.
bool never_randomised(SectionKind kind) noexcept;
/// CT: the scope of a request (or of a change row): "scope" with "layer" or "section".
CommandResult<RandScope> parse_lock_scope(const json& params);
/// CT: "Sound", "Layer A", a section's display name, "Effects", "Layer B Pattern", "Macros".
std::string scope_label(const RandScope& scope);
/// Any: the lower-case name of a scope kind.
std::string_view scope_name(RandScope::Kind kind) noexcept;
/// Any: the amount a word names (ASCII case ignored), or none.
std::optional<RandAmount> rand_amount(std::string_view text) noexcept;
/// Any: the lower-case word of an amount.
std::string_view amount_word(const RandAmount& amount) noexcept;
/// CT: the Sound's own seed: its "seed" when a whole number 0..999999, else 527113.
std::uint32_t sound_seed(const SoundRecord& body);
/// CT: a whole number from 0 to 4294967295 for "seed" or "press" (absent or null gives none).
CommandResult<std::optional<std::uint32_t>> read_u32_field(const json& params, std::string_view key);
/// A SplitMix64 stream.
class RandStream {
 public:
  /// Any: the randomiser's start for a seed and a press.
  static RandStream randomiser(std::uint32_t seed, std::uint32_t press) noexcept;
  /// Any: Dice's start for a seed and a press.
  static RandStream dice(std::uint32_t seed, std::uint32_t press) noexcept;
  /// Any: the next draw.
  std::uint64_t next() noexcept {
    state_ += kSplitMixGamma;
    return splitmix64(state_);
  }
  /// Any: the state (for tests).
  std::uint64_t state() const noexcept { return state_; }
  /// Any: the top 24 bits of a draw as a fraction in [0, 1).
  static double unit(std::uint64_t draw) noexcept { return static_cast<double>(draw >> 40) / 16777216.0; }
  /// Any: the upper half of a draw.
  static std::uint32_t upper(std::uint64_t draw) noexcept { return static_cast<std::uint32_t>(draw >> 32); }

 private:
  explicit RandStream(std::uint64_t state) noexcept : state_(state) {}
  std::uint64_t state_;
};

/// What rand.apply asks of the randomiser.
struct RandRequest {
  RandScope scope;      ///< what to touch
  RandAmount amount;    ///< how far
  std::uint32_t seed = 0;   ///< the seed
  std::uint32_t press = 0;  ///< the press counter
};

/// One control the randomiser changed.
struct RandParamChange {
  std::string key;   ///< the control
  double old_value;  ///< its value before (stored, else default; made legal)
  double new_value;  ///< its new value
};

/// One Pattern lane the randomiser changed.
struct StepLaneChange {
  std::string owner;        ///< "a.pat" or "b.pat"
  int slot = 1;             ///< the Pattern slot 1..8
  std::string lane;         ///< the lane name
  std::optional<json> old;  ///< the stored lane when it was a list of 32 values
  json next;                ///< the new lane
};

/// What the randomiser computed.
struct RandResult {
  std::vector<RandParamChange> params;  ///< in candidate order
  std::vector<StepLaneChange> lanes;    ///< in lane order
  std::size_t candidates = 0;           ///< candidates, plus 8 when Pattern steps took part
};

/// Any: a number (or route depth) control's new value for depth d and the pair of draws u, u2: the
/// decibel, gain, hot or plain rule, then rounded where the row counts and made legal.
double randomise_number(const HelvixParamRow& row, double v, double depth, double u, double u2);
/// CT: the randomiser's changes for a request; never changes the Sound.
CommandResult<RandResult> sound_randomise(const SoundRecord& body, const RandRequest& request);
/// CT: the changed lanes of a layer's active Pattern slot, continuing the stream.
std::vector<StepLaneChange> randomise_pattern_steps(const SoundRecord& body, char layer, const std::vector<double>& values,
                                                    double depth, double chance, RandStream& stream);

/// CT: the journal text of xy.dice, rand.apply, var.store, var.recall and var.rebase.
std::string sound_history_text(std::string_view command, const ChangeRow& row);

}  // namespace vesk::helvix::cmd
