#pragma once
// The controls that do nothing for a design (a missing stage, a voice model that reads only its own
// keys, a feature switched off in this build, a drawn modular patch), each with a cause and the
// engine's sentence, and the live controls: the table without them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

struct IrInstance;

/// One control that does nothing for the design.
struct InertControl {
  std::string key;
  std::string cause;  ///< a stage role, "voice" or "feature"
  std::string note;

  friend bool operator==(const InertControl&, const InertControl&) = default;
};

/// CT: the inert controls in rule order, then table order.
std::vector<InertControl> inert_controls(const IrInstance& instance);
/// CT: the table's controls whose key no inert record names, in table order.
std::vector<const ControlSpec*> live_controls(const IrInstance& instance);

/// A control copied with its value.
struct PlainControlValue {
  ControlSpec control;
  double value = 0.0;
};
/// CT: key to copied control and its value under `values`; keys holding "." or ":" are left out and a
/// later control of a key replaces an earlier one.
std::map<std::string, PlainControlValue, std::less<>> plain_control_values(const std::vector<const ControlSpec*>& live,
                                                                           const IrInstance& instance,
                                                                           const ControlValueMap& values);

/// CT: for each part index in [first, end): "t{n}.{key}" of the Lindqar per-part keys.
std::vector<std::vector<std::string>> part_key_lists(std::size_t first, std::size_t end);
/// CT: appends the pages of every manual block whose id is "right-chorus".
void right_chorus_pages(const IrInstance& instance, std::vector<std::uint32_t>& pages);

}  // namespace vesk::engine
