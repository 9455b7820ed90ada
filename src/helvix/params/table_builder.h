#pragma once
// Building blocks of the parameter table, used only while it is built: the growing row list with
// its current group title and layer, and the row makers the section builders share.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helvix/params/param_row.h"

namespace vesk::helvix {

/// State of a table build.
struct TableBuilder {
  std::vector<HelvixParamRow> rows;  ///< rows pushed so far
  std::string group;                 ///< group title given to the rows pushed next
  std::uint8_t layer = 2;            ///< 0 layer a, 1 layer b, 2 no layer
};

/// One effect-unit instance being built.
struct UnitSection {
  std::string display_name;  ///< "EQ 1"
  TableBuilder& builder;     ///< the table build
  std::string_view prefix;   ///< instance key prefix, "eq1"
};

/// CT: appends a row, prefixing key and group title with the layer when there is one; the
/// returned row may be changed until the next push.
HelvixParamRow& param_row_push(TableBuilder& builder, HelvixParamRow row);

/// CT: pushes a number row: range, default, taper, unit and text, decimals, flags; style by rule.
HelvixParamRow& push_number(TableBuilder& builder, std::string_view key, std::string_view label,
                            double min, double max, double default_value, TaperKind taper,
                            ParamUnit unit, std::string_view unit_text, std::uint8_t decimals,
                            std::uint16_t flags);
/// CT: pushes a choice row of `steps` positions (max = steps - 1); style by rule.
HelvixParamRow& push_choice(TableBuilder& builder, std::string_view key, std::string_view label,
                            std::span<const std::string_view> labels, std::uint16_t steps,
                            double default_value, std::uint16_t flags);
/// CT: pushes a toggle row (0 or 1).
HelvixParamRow& push_toggle(TableBuilder& builder, std::string_view key, std::string_view label,
                            double default_value, std::uint16_t flags);

/// CT: pushes an effect-unit number row "prefix.suffix" with its unit help.
HelvixParamRow& param_row_number(UnitSection& section, std::string_view suffix,
                                 std::string_view label, ParamUnit unit, TaperKind taper,
                                 double min, double max, double default_value);
/// CT: pushes an effect-unit choice row of max(positions, labels) steps with its unit help.
HelvixParamRow& param_row_choice(UnitSection& section, std::string_view suffix,
                                 std::string_view label, std::span<const std::string_view> labels,
                                 std::uint16_t positions, double default_value);
/// CT: pushes an effect-unit toggle row, default 1 when `on`, with its unit help.
HelvixParamRow& param_row_toggle(UnitSection& section, std::string_view suffix,
                                 std::string_view label, bool on);
/// CT: sets the group title to the unit's display name, a space and the sub-group.
void unit_section_group(UnitSection& section, std::string_view sub_group);

}  // namespace vesk::helvix
