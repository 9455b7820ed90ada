#pragma once
// The product's own netlist, carried in the library's read-only data (data/netlist.json).

#include <string_view>

namespace vesk::engine {

/// Any: the netlist text, "quarnetix-netlist/1", 58 components and 84 nets; read with parse_ir.
extern const std::string_view embedded_netlist_text;

}  // namespace vesk::engine
