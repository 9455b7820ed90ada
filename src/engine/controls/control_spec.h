#pragma once
// Voice controls: the record of one control, the static rows most controls are made from, the map of
// set values, and the clamped lookup every voice reads its controls through.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_hash.h"
#include "base/key_index.h"
#include "engine/controls/control_value_map.h"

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
using KeyHash = vesk::TextHash;

/// The three numbers that turn a set value into the value a voice uses.
struct ControlBounds {
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;
};

/// A control's dense position in its ControlTable, resolved from its key once (when an engine or a
/// voice is built) so the audio thread reads its value by index. A key the table lacks resolves to
/// the table's size: a slot that always reads 0.0, like control_value of an unknown key.
struct ControlIndex {
  std::uint32_t value = 0;
  friend bool operator==(ControlIndex, ControlIndex) = default;
};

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
  /// RT: the first record with exactly this key, or null. One hash, allocates nothing.
  const ControlSpec* find(std::string_view key) const noexcept { return find(key, key_hash(key)); }
  /// RT: as find(key), with the key's key_hash already computed.
  const ControlSpec* find(std::string_view key, std::uint64_t hash) const noexcept;
  /// Any: the dense index of the first record with this key, or the "no control" index size().
  ControlIndex index_of(std::string_view key) const noexcept;
  /// Any: range and default of the record at a dense index (below size()), kept compact for lookups.
  const ControlBounds& bounds(ControlIndex i) const noexcept { return bounds_[i.value]; }
  /// Any: the "no control" index, whose slot reads 0.0.
  ControlIndex no_control() const noexcept { return ControlIndex{static_cast<std::uint32_t>(controls_.size())}; }

 private:
  std::string_view key_at(std::uint32_t i) const noexcept {
    return std::string_view(key_text_).substr(key_starts_[i], key_starts_[i + 1] - key_starts_[i]);
  }

  std::vector<ControlSpec> controls_;
  std::vector<ControlBounds> bounds_;     // min, max, default of each record, beside each other
  std::string key_text_;                  // every key back to back: probes read one compact block
  std::vector<std::uint32_t> key_starts_;  // size()+1 offsets into key_text_
  KeyIndex index_;
};

/// Any: the value a control with this record takes when `set` is its set value (nothing set: pass
/// the default): the default when `set` is not finite or the range is broken, else `set` clamped.
double resolve_control_value(const ControlBounds& bounds, double set) noexcept;

/// Any: the value a voice must use: 0.0 for an unknown key; the default when nothing finite is set;
/// otherwise the set value clamped to the range. One hash, allocates nothing, takes no lock; but a map
/// the control side writes meanwhile is a data race: the audio thread reads published values by
/// index instead (control_reads.h).
double control_value(const ControlTable& controls, std::string_view key, const ControlValueMap& values) noexcept;
/// CT: the same over a list that is still being built (a linear first-match scan).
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
