/*
 * Expands table sections into finished controls. walk_table goes through sections, members and
 * rows in that nesting, fills the templates with append_member and hands each result to a
 * callback; table_controls sends those results through plain_fields and make_control into one
 * list. table_size and table_has_key go over the same members but build no rows, so a change to
 * how walk_table counts members or joins keys must be carried over to them. An ExpandedRow points
 * back at its TableRow, which has to outlive it.
 */
#include "engine/controls/control_table.h"

#include <algorithm>
#include <charconv>

#include "base/intern.h"

namespace vesk::engine {
namespace {

// Stands in for the member of a section that has none. Its texts are empty, so a stray "{key}" or
// "{LABEL}" fills to nothing, while "{n}" still gives 1.
const GroupMember kNoMember{};

bool has_placeholder(std::string_view text) { return text.find('{') != std::string_view::npos; }

bool takes_tail(const TimeTail& tail, const TableRow& row) {
  if (tail.text.empty() || row.unit != "s") return false;
  if (tail.prefixes.size() == 0) return true;
  return std::any_of(tail.prefixes.begin(), tail.prefixes.end(),
                     [&](std::string_view p) { return row.key.starts_with(p); });
}

double member_default(const TableRow& row, std::size_t member) {
  if (row.defaults.size() == 0) return 0.0;
  if (row.defaults.size() == 1) return *row.defaults.begin();
  // The index stops at the last value: with defaults {0.2, 0.5}, member 0 gets 0.2 and members 1,
  // 2 and 3 get 0.5.
  return *(row.defaults.begin() + std::min(member, row.defaults.size() - 1));
}

}  // namespace

ExpandedRow expand_row(const TableRow& row) {
  ExpandedRow e;
  e.row = &row;
  e.key = row.key;
  e.label = std::string(row.label);
  e.help = std::string(row.help);
  e.default_value = member_default(row, 0);
  return e;
}

// Only the pattern is scanned, so a brace inside a member's own text is not expanded again. Every
// pass shortens the pattern, which ends the loop: "osc{n}_{x}" with number 2 gives "osc2_{x}".
void append_member(std::string& out, std::string_view pattern, const GroupMember& member, std::size_t number) {
  while (!pattern.empty()) {
    const std::size_t open = pattern.find('{');
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    pattern.remove_prefix(open);
    if (pattern.starts_with("{n}")) {
      // 24 characters are enough for the 20 digits of the largest 64-bit number, so the error code
      // is left unread.
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
      out.append(digits, end);
      pattern.remove_prefix(3);
    } else if (pattern.starts_with("{key}")) {
      out += member.key;
      pattern.remove_prefix(5);
    } else if (pattern.starts_with("{LABEL}")) {
      out += member.label;
      pattern.remove_prefix(7);
    } else if (pattern.starts_with("{text}")) {
      out += member.text;
      pattern.remove_prefix(6);
    } else {
      out += '{';
      pattern.remove_prefix(1);
    }
  }
}

std::string fill_member(std::string_view pattern, const GroupMember& member, std::size_t number) {
  std::string out;
  out.reserve(pattern.size() + 16);
  append_member(out, pattern, member, number);
  return out;
}

void walk_table(std::span<const TableSection> sections, FunctionRef<void(ExpandedRow&&)> take) {
  std::string key;  // the filled key, before it is kept
  for (const TableSection& section : sections) {
    const std::size_t count = std::max<std::size_t>(section.members.size(), 1);
    for (std::size_t m = 0; m < count; ++m) {
      const GroupMember& member = section.members.empty() ? kNoMember : section.members[m];
      for (const TableRow& row : section.rows) {
        ExpandedRow e;
        e.row = &row;
        e.member = m;
        // A fully static key is used as a view of the row's text and skips interning; a head or a
        // brace forces the other path.
        if (section.key_head.empty() && !has_placeholder(row.key)) {
          e.key = row.key;
        } else {
          key.clear();
          append_member(key, section.key_head, member, m + 1);
          append_member(key, row.key, member, m + 1);
          // The buffer is overwritten by the next filled key and e.key is only a view, so the text
          // has to be interned first.
          e.key = intern_key(key);
        }
        e.label.reserve(section.label_head.size() + row.label.size() + 8);
        append_member(e.label, section.label_head, member, m + 1);
        append_member(e.label, row.label, member, m + 1);
        const bool tail = takes_tail(section.tail, row);
        e.help.reserve(section.help_head.size() + row.help.size() + section.help_tail.size() +
                       (tail ? section.tail.text.size() + 2 : 0) + 16);
        append_member(e.help, section.help_head, member, m + 1);
        append_member(e.help, row.help, member, m + 1);
        append_member(e.help, section.help_tail, member, m + 1);
        if (tail) e.help.append("; ").append(section.tail.text);
        e.default_value = member_default(row, m);
        take(std::move(e));
      }
    }
  }
}

ControlFields plain_fields(const ExpandedRow& row, std::string_view provenance) {
  return plain_fields(ExpandedRow(row), provenance);
}

ControlFields plain_fields(ExpandedRow&& row, std::string_view provenance) {
  constexpr std::string_view kNo = "no ", kFound = " found in the manual model";
  // The label moves into f here, so the source text below has to read f.label; row.label no longer
  // holds it.
  ControlFields f{.key = row.key, .label = std::move(row.label), .unit = std::string(row.row->unit), .min = row.row->min,
                  .max = row.row->max, .default_value = row.default_value};
  f.source.reserve(kNo.size() + f.label.size() + kFound.size());
  f.source.append(kNo).append(f.label).append(kFound);
  f.note.reserve(provenance.size() + 2 + row.help.size());
  f.note.append(provenance).append("; ").append(row.help);
  return f;
}

std::vector<ControlSpec> table_controls(std::span<const TableSection> sections, std::string_view provenance) {
  std::vector<ControlSpec> out;
  out.reserve(table_size(sections));
  walk_table(sections, [&](ExpandedRow&& row) { out.push_back(make_control(plain_fields(std::move(row), provenance))); });
  return out;
}

std::size_t table_size(std::span<const TableSection> sections) {
  std::size_t n = 0;
  for (const TableSection& s : sections) n += std::max<std::size_t>(s.members.size(), 1) * s.rows.size();
  return n;
}

bool table_has_key(std::span<const TableSection> sections, std::string_view key) {
  for (const TableSection& section : sections) {
    const std::size_t count = std::max<std::size_t>(section.members.size(), 1);
    for (std::size_t m = 0; m < count; ++m) {
      const GroupMember& member = section.members.empty() ? kNoMember : section.members[m];
      // The head is filled once per member and stripped before the rows are compared: with
      // "{key}." and member "upper", "upper.vcf_cut" leaves "vcf_cut".
      const std::string head = fill_member(section.key_head, member, m + 1);
      if (!key.starts_with(head)) continue;
      for (const TableRow& row : section.rows)
        if (fill_member(row.key, member, m + 1) == key.substr(head.size())) return true;
    }
  }
  return false;
}

bool rows_have_key(std::span<const ControlRow> rows, std::string_view key) {
  return std::any_of(rows.begin(), rows.end(), [&](const ControlRow& r) { return r.key == key; });
}

// Compares keys as the rows write them: a row "osc{n}_tune" does not match "osc1_tune";
// table_has_key does the filling.
bool rows_have_key(std::span<const TableRow> rows, std::string_view key) {
  return std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.key == key; });
}

}  // namespace vesk::engine
