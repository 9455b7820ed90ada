#pragma once
// Voice control tables as data: rows, and groups of rows repeated over members (oscillators, parts,
// operators, envelopes), each row with what it looks up in the manual model; and the one walk that
// expands them, member by member, into the fields of controls.
//
// Templates in a row's key, label and help take the member's values: "{n}" its number from 1,
// "{key}" its key text, "{LABEL}" its caption and "{text}" its own sentence.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "engine/controls/control_rows.h"
#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// What a row looks up in the manual model; the builder that owns the row reads it.
enum class Lookup : std::uint8_t {
  kNone,
  kBlock,             ///< word: the id of the block that names the row's function
  kUnknown,           ///< word: an unknowns entry whose name holds it (empty: none looked up)
  // The range sources of a two-part voice's rows (word: the quantity; second: the count's).
  kStudyOnly,
  kSpanNotStated,
  kStatedSpan,
  kStatedSymmetric,
  kStatedGreatest,
  kStatedSteps,
  kStatedPositions,
  kStatedSwitch,
  // A quantity named by word whose value gives the span (phrase: how the texts name it).
  kSpanToMax,         ///< the row's min to the stated number
  kSpanSymmetric,     ///< minus to plus the stated magnitude
  kSpanToMaxMs,       ///< the row's min to the stated milliseconds, in seconds
  kSpanRange,         ///< the stated range
  kPagesOf,           ///< only the quantity's pages and a source naming it
  // A span read from a named quantity (word, or second when word names nothing).
  kTimes,             ///< the stated times
  kSymmetric,         ///< minus to plus the stated number
  kCents,             ///< 0 to the stated cents, in semitones
  kRange,             ///< the stated range
  kVoiceSpan,         ///< 1 to the stated highest count, starting at the lowest
  kTildeFrequency,    ///< a "a ~ b" span with frequency units
  kTildeTime,         ///< a "a ~ b" span with time units
  kTildeShare,        ///< a "a ~ b" span with share units
};

/// A row's lookup with its words.
struct RowLookup {
  Lookup kind = Lookup::kNone;
  std::string_view word = {};
  std::string_view second = {};
  double scale = 1.0;
  std::string_view phrase = {};
};

/// One row of a voice's table. `defaults` holds one value for every member, or one per member in
/// member order.
struct TableRow {
  std::string_view key;
  std::string_view label;
  std::string_view unit;
  double min;
  double max;
  std::initializer_list<double> defaults;
  std::string_view help;
  RowLookup lookup = {};
};

/// One member of a repeated group.
struct GroupMember {
  std::string_view key;        ///< "{key}"
  std::string_view label;      ///< "{LABEL}"
  std::string_view text = {};  ///< "{text}"
};

/// The stage-time sentence added, after "; ", to the help of a row whose unit is "s" and whose key
/// (as the row writes it) begins with one of the prefixes (any key when none are given).
struct TimeTail {
  std::string_view text = {};
  std::initializer_list<std::string_view> prefixes = {};
};

/// Rows repeated over members (once, without placeholders, when there are none). The heads are
/// templates put before every row's key, label and help.
struct TableSection {
  std::span<const GroupMember> members;
  std::span<const TableRow> rows;
  std::string_view key_head = {};    ///< "{key}." gives "upper.vcf_cut"
  std::string_view label_head = {};  ///< "{LABEL} " gives "UPPER FILTER CUTOFF"
  std::string_view help_head = {};   ///< "a control of the {key} part: "
  std::string_view help_tail = {};   ///< put after every help of the section (a template)
  TimeTail tail = {};
};

/// One row as the walk expands it for one member.
struct ExpandedRow {
  const TableRow* row = nullptr;
  std::size_t member = 0;      ///< the member's index (0 without members)
  std::string_view key;        ///< the row's static key, or the filled key kept for the process
  std::string label;
  std::string help;            ///< the section's head, the row's help, its tail and the time tail, filled
  double default_value = 0.0;
};

/// CT: a row written without members, as the walk would expand it (its key static).
ExpandedRow expand_row(const TableRow& row);

/// CT: the template with "{n}", "{key}", "{LABEL}" and "{text}" replaced by the member's values.
std::string fill_member(std::string_view pattern, const GroupMember& member, std::size_t number);

/// CT: calls `take` for every row of every section, member after member, in table order.
void walk_table(std::span<const TableSection> sections, FunctionRef<void(ExpandedRow&&)> take);

/// CT: the fields of a plain control of an expanded row: source "no {label} found in the manual
/// model", note "{provenance}; {help}", no pages, both flags 0.
ControlFields plain_fields(const ExpandedRow& row, std::string_view provenance);
/// CT: as above, taking the row's texts over.
ControlFields plain_fields(ExpandedRow&& row, std::string_view provenance);

/// CT: every expanded row converted with plain_fields, in table order.
std::vector<ControlSpec> table_controls(std::span<const TableSection> sections, std::string_view provenance);

/// CT: the number of controls the table expands to.
std::size_t table_size(std::span<const TableSection> sections);

/// CT: true when the table expands to a control with exactly this key (no key is interned).
bool table_has_key(std::span<const TableSection> sections, std::string_view key);

/// CT: true when a row of one of the rows has exactly this key.
bool rows_have_key(std::span<const ControlRow> rows, std::string_view key);
bool rows_have_key(std::span<const TableRow> rows, std::string_view key);

}  // namespace vesk::engine
