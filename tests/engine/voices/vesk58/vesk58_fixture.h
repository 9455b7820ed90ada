#pragma once
// A Vesk58 voice on the product's own control table, with values set by key, driven like the engine
// drives it: notes, blocks of stereo audio.

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/voices/vesk58/vesk58_voice.h"
#include "signals.h"

namespace vesk::test {

/// Which build the rig's controls come from.
enum class Build {
  Product,  ///< this product's features ("voice_modes" and "arp"): the other sections read defaults
  Full,     ///< every feature on, every control live
};

/// A build's control table and its switched-off keys.
const engine::ControlTable& vesk58_table(Build build);
std::span<const std::string_view> vesk58_switched_off(Build build);
/// A build's feature word.
std::uint32_t features_of(Build build);

class Vesk58Rig {
 public:
  explicit Vesk58Rig(double rate = 48000.0, std::size_t max_frames = 512, Build build = Build::Product);

  /// Sets a control by key (the key must exist); like a control side, hands a changed routing to the
  /// audio side at once unless `refresh_routing` is off.
  void set(std::string_view key, double value);
  void note_on(double note, double velocity = 1.0);
  void note_off(double note);
  /// Renders n frames, appending them to left/right.
  void render(std::size_t n, std::vector<float>& left, std::vector<float>& right);
  /// Renders n frames into the rig's scratch (no growth).
  void render_scratch(std::size_t n);

  engine::vesk58::Vesk58State& state() { return *slot_.state; }
  const engine::vesk58::Vesk58Panel& panel() const { return slot_.panel; }
  engine::vesk58::PanelValues values() const { return values_; }
  double rate() const { return rate_; }

  std::vector<float> scratch_left, scratch_right;
  bool refresh_routing = true;

 private:
  double rate_;
  Build build_;
  engine::vesk58::Vesk58Slot slot_;
  std::vector<double> values_;
};

/// Notes of the voices in list order (part a as the note, part b as note + 1000).
std::vector<double> voice_notes(const engine::vesk58::Vesk58State& state);

}  // namespace vesk::test
