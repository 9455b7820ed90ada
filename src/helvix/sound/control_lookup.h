#pragma once
// The few services every part of the Sound code uses to touch a parameter: find a key's row, take
// a row's default, bring a value into the form its row stores, and read a JSON number as a whole
// number. They work against any parameter source and take the shared index of the process-wide
// table when the source is that table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_row.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// Any: true when `source` is the process-wide table itself.
bool is_global_table(const ParamSource& source) noexcept;

/// CT: the row of a key: the shared hashed index for the process-wide table, else the source's own
/// lookup. Not found gives (false, 0).
ParamIndex sound_find_control(const ParamSource& source, std::string_view key) noexcept;

/// Any: the same lookup for the process-wide table only.
ParamIndex sound_static_index_lookup(std::string_view key) noexcept;

/// Any: the default of a row; the table's 64-bit default when the source's row has the key of the
/// table's row with the same index, else the source's 32-bit default widened.
double control_default(const ParamSource& source, std::uint16_t row) noexcept;

/// Any: x in the form the row stores (toggles 0/1, choices whole and in range, numbers clamped).
double settle_control_value(const ParamSource& source, std::uint16_t row, double x);

/// Any: a JSON value read as a whole number: an unsigned integer below 2^63, a negative integer,
/// or a float without fraction of magnitude below 9e15; everything else gives nothing.
std::optional<std::int64_t> sound_whole_number(const nlohmann::json& value) noexcept;

/// A map from parameter key to row index over the rows a Sound is read or written against: the
/// shared index for the process-wide table, one built for the occasion for any other source.
class SoundKeyIndex {
 public:
  /// CT: borrows the shared index for the global table, else builds one (a later row wins).
  explicit SoundKeyIndex(const ParamSource& source);
  /// CT: the row of a key.
  ParamIndex find(std::string_view key) const noexcept;

 private:
  bool global_;
  std::unordered_map<std::string, std::uint16_t> own_;
};

/// CT: a key index over rows first..end-1 of a source; when two rows share a key the later wins.
std::unordered_map<std::string, std::uint16_t> sound_key_index(const ParamSource& source, std::size_t first,
                                                               std::size_t end);

/// CT: publishes the table's rows followed by `rows` as the process-wide control list, once; a
/// second call leaves the first list in place.
void publish_control_list(std::vector<HelvixParamRow> rows);

/// Any: the published control list, or null while none has been published.
const std::vector<HelvixParamRow>* published_control_list() noexcept;

}  // namespace vesk::helvix
