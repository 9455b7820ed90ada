#pragma once
// The process-wide table of the 1123 Helvix parameters, built once on first use and never torn
// down. Order: Sound-level rows (0..250), layer a (251..468), layer b (469..686), the 25
// effect-unit instances (687..1122).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/key_index.h"
#include "helvix/params/param_row.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// Number of rows of the table.
inline constexpr std::size_t kHelvixParamCount = 1123;
/// First row of layer a's block.
inline constexpr std::uint16_t kLayerARowBase = 251;
/// First row of layer b's block.
inline constexpr std::uint16_t kLayerBRowBase = 469;
/// Rows of one layer block.
inline constexpr std::uint16_t kLayerRowCount = 218;
/// First effect-unit row.
inline constexpr std::uint16_t kUnitRowBase = 687;

/// The immutable table of Helvix parameter rows.
class HelvixParamTable final : public ParamSource {
 public:
  /// CT: takes the finished rows and the store that owns their filled-in help texts.
  HelvixParamTable(std::vector<HelvixParamRow> rows, std::deque<std::string> texts);
  HelvixParamTable(const HelvixParamTable&) = delete;
  HelvixParamTable& operator=(const HelvixParamTable&) = delete;

  /// Any: every row in table order.
  std::span<const HelvixParamRow> rows() const noexcept { return rows_; }
  /// Any: the row at index i; stops the program when i is out of range.
  const HelvixParamRow& row(std::size_t i) const noexcept;
  /// Any: the row with this key, or null. No allocation.
  const HelvixParamRow* find(std::string_view key) const noexcept;

  // ParamSource operations; each is documented in param_source.h.
  std::size_t count() const noexcept override { return rows_.size(); }
  ParamIndex index_of(std::string_view key) const noexcept override;
  std::string_view key(std::uint16_t i) const noexcept override;
  ParamRange range(std::uint16_t i) const noexcept override;
  float default_value(std::uint16_t i) const noexcept override;
  TaperKind taper(std::uint16_t i) const noexcept override;
  std::uint16_t flags(std::uint16_t i) const noexcept override;
  ParamStyle scale(std::uint16_t i) const noexcept override;
  std::uint16_t choice_count(std::uint16_t i) const noexcept override;

 private:
  friend ParamIndex param_table_find(const HelvixParamTable& table, std::string_view key) noexcept;

  std::vector<HelvixParamRow> rows_;
  KeyIndex index_;                       // key -> first row with that key
  std::deque<std::string> texts_;       // help texts with their index filled in; rows point here
};

/// Any: the process-wide table, built on first use (thread-safe: concurrent first callers wait); the
/// controls are made from it, so that first use is on a control thread.
const HelvixParamTable& helvix_param_table();

/// Any: the first row whose key equals `key` exactly, through the table's hashed index. One hash,
/// no allocation.
ParamIndex param_table_find(const HelvixParamTable& table, std::string_view key) noexcept;

/// Which part of the Sound a key belongs to.
enum class KeySectionKind : std::uint8_t { LayerA, LayerB, Sound };

/// A key split at its layer prefix.
struct KeySection {
  KeySectionKind kind = KeySectionKind::Sound;  ///< layer a, layer b or Sound level
  std::string_view rest;                        ///< the key after "a." or "b."; empty for Sound
};

/// Any: LayerA / LayerB with the rest when the key starts "a." / "b.", else Sound.
KeySection split_section_key(std::string_view key) noexcept;

}  // namespace vesk::helvix
