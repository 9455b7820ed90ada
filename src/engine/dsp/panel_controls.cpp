/*
 * Turns descriptions of hardware panels into controls with keys, kinds and ranges, then pairs them
 * with normalised positions. A described model passes through kind detection and control
 * construction, and the resulting list is handed over to become a panel. Readers look a control up
 * by key and map its position back to its own range, relying on both vectors keeping the same
 * order.
 */
#include "engine/dsp/panel_controls.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

std::string control_key_from_label(std::string_view label) {
  std::string key;
  bool pending_separator = false;
  for (const char ch : label) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (digit || upper || lower) {
      // The separator is written only when another kept character follows, so leading and trailing
      // punctuation leaves no underscore: "(MIX - L)" becomes "mix_l".
      if (pending_separator && !key.empty()) key.push_back('_');
      pending_separator = false;
      key.push_back(upper ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    } else {
      pending_separator = true;
    }
  }
  return key;
}

std::uint8_t control_kind_of(std::string_view kind_word, bool has_positions) noexcept {
  // Compared in place, lowering as it goes: a copy into a fixed buffer would lose the end of a
  // long word (and the test must not allocate).
  const std::string_view w = kind_word;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto has = [&](std::string_view t) {  // t is lower case
    return std::search(w.begin(), w.end(), t.begin(), t.end(),
                       [&](char a, char b) { return lower(a) == b; }) != w.end();
  };
  // The order of the tests decides words that match several kinds: a trimmer stays one even when
  // its row has position names.
  if (has("trimmer")) return kPanelTrimmer;
  if (has_positions) return kPanelSelector;
  if (has("selector") || has("rotary switch") || has("position")) return kPanelSelector;
  // A leading digit means several controls, as in "2 knobs"; "3-position switch" has already
  // matched "position" above.
  if (!w.empty() && w[0] >= '0' && w[0] <= '9') return kPanelGroup;
  // Tested before the single-control words, so "pair of knobs" is a group and not continuous.
  for (std::string_view t : {"group", "pair", "keys", "cluster", "bank"})
    if (has(t)) return kPanelGroup;
  for (std::string_view t : {"knob", "dial", "potentiometer", "slider", "fader", "wheel", "encoder", "pedal",
                             "treadle", "joystick"})
    if (has(t)) return kPanelContinuous;
  // A plain "footswitch" is excluded here, matches nothing below and ends as kPanelOther.
  if (has("switch") && !has("footswitch")) return kPanelSwitch;
  for (std::string_view t : {"lever", "rocker", "toggle"})
    if (has(t)) return kPanelSwitch;
  return kPanelOther;
}

PanelControl panel_control_new(std::string_view label, std::uint8_t kind, float min, float max, float default_value) {
  PanelControl c;
  c.key = control_key_from_label(label);
  c.label = std::string(label);
  c.min = min;
  c.max = max;
  c.default_value = default_value;
  c.source = 1;
  c.kind = kind;
  return c;
}

PanelControl panel_selector_new(std::string_view label, std::span<const std::string_view> names,
                                std::size_t default_index) {
  // Positions are numbered from 0, so three names span 0..2; with no names the maximum is 1, which
  // keeps the range from being empty.
  PanelControl c = panel_control_new(label, kPanelSelector, 0.0f,
                                     names.empty() ? 1.0f : static_cast<float>(names.size() - 1),
                                     static_cast<float>(default_index));
  for (std::string_view n : names) c.positions.emplace_back(n);
  return c;
}

std::vector<PanelControl> panel_from_model(const PanelModelSpec& model) {
  std::vector<PanelControl> out;
  out.reserve(model.rows.size());
  for (const PanelSpec& row : model.rows) {
    const std::uint8_t kind = control_kind_of(row.kind_word, !row.position_names.empty());
    PanelControl c;
    if (kind == kPanelSelector) {
      c = panel_selector_new(row.label, row.position_names, 0);
    } else {
      // Continuous controls and trimmers start mid-travel, the other kinds at the bottom.
      const float def = (kind == kPanelContinuous || kind == kPanelTrimmer) ? 0.5f : 0.0f;
      c = panel_control_new(row.label, kind, 0.0f, 1.0f, def);
    }
    // A row's own source takes precedence over the model's, and the code replaces the 1 set by the
    // constructors.
    const std::string_view source = row.source ? *row.source : model.default_source;
    c.source = source == "recalled" ? 2 : source == "manual" ? 0 : 1;
    const std::string base = c.key;
    auto taken = [&](const std::string& k) {
      return std::any_of(out.begin(), out.end(), [&](const PanelControl& o) { return o.key == k; });
    };
    // Suffixes are added to the original key so they don't pile up: three rows labelled "TONE"
    // become "tone", "tone_2" and "tone_3".
    for (int counter = 2; taken(c.key); ++counter) c.key = base + "_" + std::to_string(counter);
    out.push_back(std::move(c));
  }
  return out;
}

Panel panel_positions_new(std::vector<PanelControl> controls) {
  Panel p;
  p.positions.reserve(controls.size());
  for (const PanelControl& c : controls) {
    const float span = c.max - c.min;
    // Equal bounds would divide by zero, so such a control sits at 0; a range of 0..10 with
    // default 5 starts at 0.5.
    p.positions.push_back(span == 0.0f ? 0.0f : dsp::clamp_tolerant((c.default_value - c.min) / span, 0.0f, 1.0f));
  }
  // Moved only after the loop, which still reads the controls.
  p.controls = std::move(controls);
  return p;
}

// Keys are compared exactly, so callers pass the lower-case form; with duplicate keys the first
// control is found.
int panel_index_of(const Panel& panel, std::string_view key) noexcept {
  for (std::size_t i = 0; i < panel.controls.size(); ++i)
    if (panel.controls[i].key == key) return static_cast<int>(i);
  return -1;
}

double panel_control_value(const PanelControl& c, float position) noexcept {
  const double p = dsp::clamp_tolerant(static_cast<double>(position), 0.0, 1.0);
  const double v = static_cast<double>(c.min) + (static_cast<double>(c.max) - c.min) * p;
  // Stepped kinds land on whole values: a three-name selector at 0.25 gives 0.5, which rounds to
  // 1.
  if (c.kind == kPanelSwitch || c.kind == kPanelSelector || c.kind == kPanelOther) return std::round(v);
  return v;
}

double panel_value(const Panel& panel, std::string_view key) noexcept {
  const int i = panel_index_of(panel, key);
  return i < 0 ? 0.0 : panel_control_value(panel.controls[i], panel.positions[i]);
}

}  // namespace vesk::engine
