#pragma once
// Voice controls: the record of one control, the static rows most controls are made from, the map of
// set values, and the clamped lookup every voice reads its controls through.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::engine {

/// One control of a design: range, starting value and where they come from.
struct ControlSpec {
  std::string_view key;       ///< static or interned text, never owned
  std::string label;          ///< caption in capitals
  std::string unit;           ///< "positions" for selectors, "Hz", "s", ... or empty
  double min = 0.0;           ///< lower end, inclusive
  double max = 0.0;           ///< upper end, inclusive
  double default_value = 0.0; ///< starting value (not necessarily inside the range)
  std::vector<std::uint32_t> pages;  ///< manual pages that state the control
  std::string source;         ///< where the range and starting value come from
  std::string note;           ///< provenance sentence, "; ", help text
  std::uint8_t rangeFromManual = 0;  ///< 1 when min and max come from a stated range
  std::uint8_t valueFromManual = 0;  ///< 1 when the engine uses a value the manual states
};

/// One static row of a voice's control table.
struct ControlRow {
  std::string_view key;
  std::string_view label;
  std::string_view unit;
  double min;
  double max;
  double default_value;
  std::string_view help;
};

/// Hashing that lets std::string keys be found by std::string_view without a temporary.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept;
};

/// Set values by control key; a control without an entry is at its default.
using ControlValueMap = std::unordered_map<std::string, double, KeyHash, std::equal_to<>>;

/// A design's finished control list, read-only, with an index that answers the first record of a
/// key without scanning texts.
class ControlTable {
 public:
  ControlTable() = default;
  /// CT: freezes a built list and indexes it.
  explicit ControlTable(std::vector<ControlSpec> controls);

  /// Any: the records in build order.
  std::span<const ControlSpec> controls() const noexcept { return controls_; }
  /// Any: number of records.
  std::size_t size() const noexcept { return controls_.size(); }
  /// RT: the first record with exactly this key, or null. Allocates nothing.
  const ControlSpec* find(std::string_view key) const noexcept;

 private:
  std::vector<ControlSpec> controls_;
  std::vector<std::uint32_t> slots_;  // open addressing; kEmpty or a position in controls_
  std::size_t mask_ = 0;
};

/// RT: the value a voice must use: 0.0 for an unknown key; the default when nothing finite is set;
/// otherwise the set value clamped to the range. Allocates nothing, takes no lock.
double control_value(const ControlTable& controls, std::string_view key, const ControlValueMap& values) noexcept;
/// RT: the same over a list that is still being built (a linear first-match scan).
double control_value(std::span<const ControlSpec> controls, std::string_view key,
                     const ControlValueMap& values) noexcept;

/// CT: removes every record whose key is one of `keys`; the others keep their order.
void remove_controls_by_key(std::vector<ControlSpec>& controls, std::span<const std::string_view> keys);
void remove_controls_by_key(std::vector<ControlSpec>& controls, std::initializer_list<std::string_view> keys);
/// CT: removes every record whose key is the key of a record in `others`.
void remove_controls_like(std::vector<ControlSpec>& controls, std::span<const ControlSpec> others);
/// CT: as remove_controls_like, but keeps records whose key is one of the twelve `kept` keys.
void remove_controls_like_except(std::vector<ControlSpec>& controls, std::span<const ControlSpec> others,
                                 std::span<const std::string_view, 12> kept);
/// CT: removes every "pitch_bend" record.
void remove_pitch_bend_control(std::vector<ControlSpec>& controls);

/// CT: merges a builder's records: same-key records are removed from the list, then the new ones are
/// appended in their own order.
void merge_controls(std::vector<ControlSpec>& controls, std::vector<ControlSpec> added);

}  // namespace vesk::engine
