#include "engine/controls/control_table.h"

#include <algorithm>

#include "base/intern.h"

namespace vesk::engine {
namespace {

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

std::string fill_member(std::string_view pattern, const GroupMember& member, std::size_t number) {
  std::string out;
  out.reserve(pattern.size() + 16);
  while (!pattern.empty()) {
    const std::size_t open = pattern.find('{');
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    pattern.remove_prefix(open);
    if (pattern.starts_with("{n}")) {
      out += std::to_string(number);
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
  return out;
}

void walk_table(std::span<const TableSection> sections, FunctionRef<void(ExpandedRow&&)> take) {
  for (const TableSection& section : sections) {
    const std::size_t count = std::max<std::size_t>(section.members.size(), 1);
    for (std::size_t m = 0; m < count; ++m) {
      const GroupMember& member = section.members.empty() ? kNoMember : section.members[m];
      for (const TableRow& row : section.rows) {
        ExpandedRow e;
        e.row = &row;
        e.member = m;
        e.key = section.key_head.empty() && !has_placeholder(row.key)
                    ? row.key
                    : intern_key(fill_member(section.key_head, member, m + 1) + fill_member(row.key, member, m + 1));
        e.label = fill_member(section.label_head, member, m + 1) + fill_member(row.label, member, m + 1);
        e.help = fill_member(section.help_head, member, m + 1);
        e.help += has_placeholder(row.help) ? fill_member(row.help, member, m + 1) : std::string(row.help);
        e.help += fill_member(section.help_tail, member, m + 1);
        if (takes_tail(section.tail, row)) e.help.append("; ").append(section.tail.text);
        e.default_value = member_default(row, m);
        take(std::move(e));
      }
    }
  }
}

ControlFields plain_fields(const ExpandedRow& row, std::string_view provenance) {
  ControlFields f{.key = row.key, .label = row.label, .unit = std::string(row.row->unit), .min = row.row->min,
                  .max = row.row->max, .default_value = row.default_value};
  f.source = "no " + f.label + " found in the manual model";
  f.note.reserve(provenance.size() + 2 + row.help.size());
  f.note.append(provenance).append("; ").append(row.help);
  return f;
}

std::vector<ControlSpec> table_controls(std::span<const TableSection> sections, std::string_view provenance) {
  std::vector<ControlSpec> out;
  out.reserve(table_size(sections));
  walk_table(sections, [&](ExpandedRow&& row) { out.push_back(make_control(plain_fields(row, provenance))); });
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

bool rows_have_key(std::span<const TableRow> rows, std::string_view key) {
  return std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.key == key; });
}

}  // namespace vesk::engine
