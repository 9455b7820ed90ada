#pragma once
// One small design for every voice model's controls builder: the netlist's blocks (the roles the
// voice's controls act on and the block that names the voice), a manual model that states a little
// of what the builder looks up, and the builder as the instance's chain runs it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/controls/stated_controls.h"
#include "engine/design/design_modules.h"
#include "engine/model/manual_model.h"

namespace vesk::engine::test {

struct DesignFixture {
  std::string_view name;
  std::string netlist;           ///< netlist text
  std::string manual;            ///< manual model text
  std::string modules;           ///< design-modules text, or "null"
  std::size_t count;             ///< the controls the builders make on an empty list
  std::string_view first_key;    ///< the first of them
  std::string_view last_key;     ///< the last of them
  /// the design's builders
  void (*build)(StatedControls& design, const ManualModel& manual, const DesignModules* modules);
};

/// Every design's fixture, in the order of the instance's chain.
std::span<const DesignFixture> design_fixtures();

/// The fixture of a design by name (aborts the test run on a name no fixture has).
const DesignFixture& design_fixture(std::string_view name);

/// The fixture's builders run on a list holding no control yet, with its manual's quantities.
StatedControls build_fixture_controls(const DesignFixture& fixture);

}  // namespace vesk::engine::test
