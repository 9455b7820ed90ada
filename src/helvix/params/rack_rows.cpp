// The four effect racks, rows 234..250: an on switch and three slots each, and the Aux return.
// A slot value k from 1 to 25 names the k-th effect-unit instance; 0 is an empty slot.

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "helvix/params/choice_labels.h"
#include "helvix/params/section_rows.h"

namespace vesk::helvix {
namespace {

struct RackId {
  std::string_view id;
  std::string_view title;
};

constexpr std::array<RackId, 4> kRacks = {{{"fxa", "Layer A rack"},
                                           {"fxb", "Layer B rack"},
                                           {"fxx", "Aux rack"},
                                           {"fxm", "Master rack"}}};

}  // namespace

void rack_rows(TableBuilder& b) {
  for (const RackId& rack : kRacks) {
    b.group = rack.title;
    push_toggle(b, fmt::format("{}.on", rack.id), "on", 1, ParamFlag::SETUP | ParamFlag::TOGGLE);
    if (rack.id == "fxx") {
      push_number(b, "fxx.ret", "return", -144, 6, 0, TaperKind::Decibel, ParamUnit::Decibel, "dB",
                  1, ParamFlag::RAMP);
    }
    for (int k = 1; k <= 3; ++k) {
      HelvixParamRow& slot = push_choice(b, fmt::format("{}.slot{}", rack.id, k),
                                         fmt::format("slot {}", k), rack_slot_labels(), 32, 0,
                                         ParamFlag::CHOICE);
      // Changing a slot rebuilds the rack: never modulated, never randomised.
      slot.flags |= ParamFlag::STRUCTURAL | ParamFlag::NOT_DESTINATION;
      slot.style = ParamStyle::Stepped;
    }
  }
}

}  // namespace vesk::helvix
