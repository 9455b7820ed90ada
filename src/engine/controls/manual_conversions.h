#pragma once
// Converters that look a control up in the manual model before they make it: in its stated
// quantities, its blocks or its unknowns. Each writes a source and a note that say how much of the
// control is the manual's and how much the engine's own, and falls back to the plain conversion
// when the manual says nothing usable.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/controls/control_rows.h"
#include "engine/controls/control_table.h"
#include "engine/controls/stated_quantities.h"
#include "engine/controls/stated_readers.h"
#include "engine/model/manual_model.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {

/// CT: the first quantity whose name, A to Z lowered, contains the word (lowered too when asked).
const StatedQuantity* find_stated_quantity(std::span<const StatedQuantity> quantities, std::string_view word,
                                           bool lower_word = false);

/// CT: a control whose range is `low` to `high` read from `q`, its default clamped into them, with
/// the note "the manual says {name} is {value} (page {pages}); {reading}; the starting value is the
/// engine's own; {help}".
ControlSpec stated_range_control(ControlFields row, std::string_view help, const StatedQuantity& q, double low,
                                 double high, std::string_view reading, bool range_from_manual);

/// CT: a two-part voice's row converted by its range source: the study's or the unknowns' plain
/// control, or a range, positions or a switch read from the named quantities.
ControlSpec tassik_part_control(const ExpandedRow& row, std::span<const StatedQuantity> quantities,
                                std::string_view study_sentence, std::string_view unknowns_sentence);

/// CT: with a quantity and a span, the span with the default clamped into it and the quantity's
/// pages and source; otherwise the plain conversion with the span (0 to 1 without one).
ControlSpec stated_or_own_control(const ExpandedRow& row, std::string_view provenance, const StatedQuantity* q,
                                  std::optional<NumberSpan> span);

/// CT: a Kestro row with the pages of the block its panel group names, or none.
ControlSpec kestro_block_control(ControlFields row, std::span<const ModelBlock> blocks);

/// CT: a Lindqar row with the pages of the block with id `block` (none: the engine's own function).
ControlSpec lindqar_block_control(ControlFields row, std::string_view block, std::span<const ModelBlock> blocks);

/// CT: a Gorrin row with a stated range (its default kept as given, even outside it), or the row's
/// own range; `name` is how the texts name the control.
ControlSpec gorrin_range_control(ControlFields row, std::string_view help, std::string_view name,
                                 const std::optional<StatedRange>& range);

/// CT: a Gorrin row whose span the model may list among its unknowns under `word` (empty: none).
ControlSpec gorrin_unknown_control(ControlFields row, std::string_view help, std::string_view word,
                                   const ManualModel& model);

/// CT: a Nalvi row: its provenance chosen by key, then pages, sources and two maxima from the
/// quantities named for its key.
ControlSpec nalvi_control_row(const ExpandedRow& row, std::span<const StatedQuantity> quantities);

}  // namespace vesk::engine
