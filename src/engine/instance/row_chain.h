#pragma once
// Key tests over a chain of static control tables, walked in order as if they were one table:
// how a voice's key set asks whether a key is one of its table rows.

#include <span>
#include <string_view>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// CT: true when a row of the four tables, walked first to fourth, has exactly this key.
bool find_name_in_list(std::span<const ControlRow> first, std::span<const ControlRow> second,
                       std::span<const ControlRow> third, std::span<const ControlRow> fourth,
                       std::string_view key) noexcept;

/// CT: true when a row of the three tables, walked first to third, has exactly this key.
bool skip_name_in_list(std::span<const ControlRow> first, std::span<const ControlRow> second,
                       std::span<const ControlRow> third, std::string_view key) noexcept;

}  // namespace vesk::engine
