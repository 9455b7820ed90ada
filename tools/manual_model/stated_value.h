#pragma once
// How one row of the Vesk58 control table is restated as a value of the manual model: its name,
// its value in words, its unit and the section that states it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/controls/vesk58_own_rows.h"
#include "manual_model/value_sections.h"

namespace vesk::manual_model {

/// One stated value made from a control row.
struct StatedValue {
  std::string name;         ///< the label, a part prefix moved to the end ("OSC1 COARSE (part A)")
  std::string value;        ///< the range or the positions in words ("-24 to 24 st", "SAW / PULSE")
  std::string unit;         ///< the row's unit; empty for a selector
  ValueSection section;     ///< the section and page that state it
  std::string_view control; ///< the row's key
};

/// CT: the stated value of a row, or why the row cannot be restated (a key outside the table's
/// sections, a selector whose help does not list its positions).
Result<StatedValue> stated_value_of(const engine::Vesk58Row& entry);

/// CT: the `count` position names listed at the start of a selector's help text, in the form
/// positions (0, SAW; 1, PULSE; 2, SQUARE); or a failure when the help does not list them so.
Result<std::vector<std::string_view>> position_names(std::string_view help, std::size_t count);

/// CT: "PART A OSC1 COARSE" gives "OSC1 COARSE (part A)"; a label without a part prefix is kept.
std::string value_name(std::string_view label);

/// CT: true for rows whose lower end is written as a bare 0 among the Helvix rows' decimals.
bool lower_end_written_bare(std::string_view key);

}  // namespace vesk::manual_model
