/*
 * Makes parameter rows and appends them to the table under construction. The push_ functions take
 * a complete key, while the param_row_ functions join a unit's prefix to a suffix and look up help
 * for the result; both end in param_row_push. That function reads the builder's current group and
 * layer, so a caller must set these before the rows they apply to. Each maker returns a reference
 * into the row vector, which lets the caller adjust the row but is only good until the next push.
 */
#include "helvix/params/table_builder.h"

#include <algorithm>
#include <utility>

#include "helvix/dsp/layer_key.h"
#include "helvix/params/help_docs.h"

namespace vesk::helvix {
namespace {

// Prefix "eq1" and suffix "band3.freq" give "eq1.band3.freq".
std::string unit_key(const UnitSection& section, std::string_view suffix) {
  std::string key(section.prefix);
  key += '.';
  key += suffix;
  return key;
}

// Looks the row up by its stored key, so it has to run after param_row_push, which may rewrite the
// key. A row without a help entry keeps the texts it had.
void take_unit_help(HelvixParamRow& row) {
  if (const auto help = help_for_key(row.key)) {
    row.help = help->sentence;
    row.try_text = help->try_text;
  }
}

}  // namespace

HelvixParamRow& param_row_push(TableBuilder& builder, HelvixParamRow row) {
  if (builder.layer == 2) {
    row.group = builder.group;
  } else {
    row.key = layer_prefixed_key(builder.layer == 1, row.key);
    // On layer 1 a group "Filter" becomes "B Filter". An empty group leaves just the letter,
    // without a trailing space.
    row.group.assign(1, builder.layer == 1 ? 'B' : 'A');
    if (!builder.group.empty()) {
      row.group += ' ';
      row.group += builder.group;
    }
  }
  // Growing the vector can move all rows, which ends the life of references returned earlier.
  builder.rows.push_back(std::move(row));
  return builder.rows.back();
}

HelvixParamRow& push_number(TableBuilder& builder, std::string_view key, std::string_view label,
                            double min, double max, double default_value, TaperKind taper,
                            ParamUnit unit, std::string_view unit_text, std::uint8_t decimals,
                            std::uint16_t flags) {
  HelvixParamRow row = param_row_new(key, label, HelvixParamKind::Number, unit);
  row.min = min;
  row.max = max;
  row.default_value = default_value;
  row.taper = taper;
  row.unit_text = unit_text;
  row.decimals = decimals;
  row.flags = flags;
  // The style rule is given the filled row, so it comes last. It is not run again when a caller
  // edits the returned row; rack_rows therefore sets the style of its slots itself.
  row.style = param_style_rule(row);
  return param_row_push(builder, std::move(row));
}

HelvixParamRow& push_choice(TableBuilder& builder, std::string_view key, std::string_view label,
                            std::span<const std::string_view> labels, std::uint16_t steps,
                            double default_value, std::uint16_t flags) {
  HelvixParamRow row = param_row_new(key, label, HelvixParamKind::Choice, ParamUnit::Choice);
  row.choices = labels;
  row.steps = steps;
  // Positions count from 0, so 5 steps end at 4; the zero test keeps an empty choice from getting
  // a maximum of -1.
  row.max = steps == 0 ? 0.0 : steps - 1.0;
  row.default_value = default_value;
  row.flags = flags;
  row.style = param_style_rule(row);
  return param_row_push(builder, std::move(row));
}

HelvixParamRow& push_toggle(TableBuilder& builder, std::string_view key, std::string_view label,
                            double default_value, std::uint16_t flags) {
  HelvixParamRow row = param_row_new(key, label, HelvixParamKind::Toggle, ParamUnit::Toggle);
  row.default_value = default_value;
  row.flags = flags;
  return param_row_push(builder, std::move(row));
}

HelvixParamRow& param_row_number(UnitSection& section, std::string_view suffix,
                                 std::string_view label, ParamUnit unit, TaperKind taper,
                                 double min, double max, double default_value) {
  HelvixParamRow row =
      param_row_new(unit_key(section, suffix), label, HelvixParamKind::Number, unit);
  row.taper = taper;
  row.min = min;
  row.max = max;
  row.default_value = default_value;
  // Decimals and unit text are not set yet at this point: unit_rows fills them in on the returned
  // row, after the style is chosen.
  row.style = param_style_rule(row);
  HelvixParamRow& stored = param_row_push(section.builder, std::move(row));
  take_unit_help(stored);
  return stored;
}

HelvixParamRow& param_row_choice(UnitSection& section, std::string_view suffix,
                                 std::string_view label, std::span<const std::string_view> labels,
                                 std::uint16_t positions, double default_value) {
  HelvixParamRow row =
      param_row_new(unit_key(section, suffix), label, HelvixParamKind::Choice, ParamUnit::Choice);
  row.choices = labels;
  // The larger count wins, so a caller can reserve positions beyond its labels but cannot cut
  // labels off. With 8 labels and 0 positions there are 8 steps and the maximum is 7.
  row.steps = std::max<std::uint16_t>(positions, static_cast<std::uint16_t>(labels.size()));
  row.max = row.steps == 0 ? 0.0 : row.steps - 1.0;
  row.default_value = default_value;
  row.style = ParamStyle::List;
  row.flags = ParamFlag::CHOICE;
  HelvixParamRow& stored = param_row_push(section.builder, std::move(row));
  take_unit_help(stored);
  return stored;
}

HelvixParamRow& param_row_toggle(UnitSection& section, std::string_view suffix,
                                 std::string_view label, bool on) {
  HelvixParamRow row =
      param_row_new(unit_key(section, suffix), label, HelvixParamKind::Toggle, ParamUnit::Toggle);
  row.default_value = on ? 1.0 : 0.0;
  row.flags = ParamFlag::TOGGLE;
  HelvixParamRow& stored = param_row_push(section.builder, std::move(row));
  // Pushing does not look at the flags, so adding this one to the stored row gives the same result
  // as setting it before.
  stored.flags |= ParamFlag::SETUP;
  take_unit_help(stored);
  return stored;
}

// The title stays in force until it is replaced, so a builder that returns to unit-wide rows after
// a sub-group must put the display name back itself.
void unit_section_group(UnitSection& section, std::string_view sub_group) {
  section.builder.group = section.display_name;
  section.builder.group += ' ';
  section.builder.group += sub_group;
}

}  // namespace vesk::helvix
