#pragma once
// Control records and stated quantities made in one line, for the controls tests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/controls/stated_quantities.h"

namespace vesk::engine::test {

/// A control with a key, range and default and nothing else.
inline ControlSpec spec(std::string_view key, double min, double max, double def) {
  ControlSpec c;
  c.key = key;
  c.min = min;
  c.max = max;
  c.default_value = def;
  return c;
}

/// A stated value as the manual model's reader makes it.
inline StatedQuantity stated_value(std::string name, std::string text, std::optional<std::string> unit = std::nullopt,
                                   std::vector<std::uint32_t> pages = {}) {
  return {std::move(name), std::move(text), std::move(pages), {}, {}, {}, std::move(unit), "stated value"};
}

}  // namespace vesk::engine::test
