/*
 * Tells whether a key is in one of several control tables, walking them in the given order and
 * stopping at the first match. Both public functions pass their tables to the same helper.
 */
#include "engine/instance/row_chain.h"

#include <algorithm>
#include <initializer_list>

namespace vesk::engine {
namespace {

bool chain_has_key(std::initializer_list<std::span<const ControlRow>> chain, std::string_view key) noexcept {
  // An empty table simply matches nothing.
  for (std::span<const ControlRow> rows : chain)
    if (std::any_of(rows.begin(), rows.end(), [&](const ControlRow& row) { return row.key == key; })) return true;
  return false;
}

}  // namespace

bool find_name_in_list(std::span<const ControlRow> first, std::span<const ControlRow> second,
                       std::span<const ControlRow> third, std::span<const ControlRow> fourth,
                       std::string_view key) noexcept {
  return chain_has_key({first, second, third, fourth}, key);
}

bool skip_name_in_list(std::span<const ControlRow> first, std::span<const ControlRow> second,
                       std::span<const ControlRow> third, std::string_view key) noexcept {
  // True means the key was found, as in the four-table form; acting on it is left to the caller.
  return chain_has_key({first, second, third}, key);
}

}  // namespace vesk::engine
