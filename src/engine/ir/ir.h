#pragma once
// The netlist IR: the modelled instrument's components with their ports, the nets joining those
// ports, and a few lists the engine carries without interpreting. Read from JSON by parse_ir.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_box.h"
#include "base/result.h"

namespace vesk::engine {

/// One port of a component.
struct IrPort {
  std::string name;                   ///< Net members name the port by it (case-sensitive).
  std::string dir;                    ///< Direction word ("in", "out").
  std::string type;                   ///< Signal type word.
  JsonBox args;                       ///< Kept as read (an array).
  std::uint32_t width = 0;            ///< Width of the port.
  std::string side;                   ///< Side word ("left", "right").
  std::string visibility;             ///< Visibility word.
};

/// One component of the design.
struct IrComponent {
  std::string id;                                ///< Nets name the component by it (case-sensitive).
  std::string name;                              ///< The component's name.
  std::optional<std::string> parent;             ///< Enclosing component; null reads as absent.
  std::string kind;                              ///< Kind word ("primitive").
  std::string label;                             ///< Label text, possibly empty.
  std::vector<std::string> stereotypes;          ///< Classification words ("Block", "Filter").
  std::map<std::string, JsonBox> attrs;          ///< Free attributes; a repeated key keeps its last value.
  std::vector<IrPort> ports;                     ///< Ports in document order; addressed by position.
  JsonBox children;                              ///< Kept as read (an array).
};

/// One port on a net. The reader does not check that it names anything.
struct IrNetMember {
  std::string component;  ///< `id` of a component.
  std::string port;       ///< `name` of a port of that component.
};

/// One net.
struct IrNet {
  std::string name;                              ///< The net's name.
  std::string scope;                             ///< Scope text.
  std::vector<std::string> classes;              ///< Net classes ("Signal").
  std::map<std::string, JsonBox> attrs;          ///< As for IrComponent.
  std::vector<IrNetMember> members;              ///< The ports the net joins, in document order.
};

/// One named clock value.
struct IrClock {
  std::string name;  ///< The clock's name.
  double value = 0;  ///< Any JSON number, integers converted.
  std::string unit;  ///< Unit word of the value.
};

/// The document root.
struct Ir {
  std::string format;                          ///< Format tag; not checked.
  std::string design;                          ///< Design name; not checked.
  JsonBox stackup;                             ///< Kept as read (an array).
  std::vector<IrComponent> components;         ///< In document order.
  std::vector<IrNet> nets;                     ///< In document order.
  JsonBox constraints;                         ///< Kept as read (an array).
  std::vector<IrClock> clocks;                 ///< Named clock values.
  JsonBox elaboration;                         ///< Kept as read (an array).
};

/// CT: reads a whole netlist document; fails with the JSON reader's message and its position.
Result<Ir> parse_ir(std::string_view text);

}  // namespace vesk::engine
