#pragma once
// The design-modules document of a modular design: its modules with their panel controls and jacks,
// the design's outside jacks, the patch cords and the jack-name aliases. Optional: a design without
// one carries the text "null".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::engine {

/// One panel control of a module.
struct DesignControl {
  std::string key;                                ///< Key in the design's control list (a dotted text).
  std::string param;                              ///< The module's own name for the parameter.
  std::string kind;                               ///< "keyboard", "meter", "lane" or another kind.
  std::optional<std::string> label;               ///< Caption.
  std::optional<std::string> legend;              ///< Caption as the panel's legend prints it.
  std::optional<std::string> range;               ///< Range as the legend prints it.
  std::optional<double> min;                      ///< Lower end of the range.
  std::optional<double> max;                      ///< Upper end of the range.
  std::optional<std::string> unit;                ///< Unit; "position" or absent means 0 to 1.
  std::optional<std::vector<std::string>> names;  ///< A selector's position names, first first.
  std::optional<double> default_value;            ///< Starting value (key "default").
  std::optional<std::string> default_text;        ///< Starting value as the legend prints it.
  std::optional<double> drawn;                    ///< Value at which the drawing shows the control.
  std::optional<double> drawn_value;              ///< Knob position in the drawing, 0 (min) to 1 (max).
};

/// One jack of a module.
struct DesignJack {
  std::string key;                  ///< Full endpoint name a cord may use.
  std::string port;                 ///< The module's own jack name.
  std::string dir;                  ///< Direction text; "out" marks an output.
  std::optional<std::string> cv_of; ///< Key "cvOf".
};

/// One outside jack of the design.
struct IoJack {
  std::string key;  ///< Endpoint name.
  std::string id;   ///< Identifier.
  std::string dir;  ///< Direction text.
};

/// One patch cord.
struct Cord {
  std::string from;  ///< Endpoint name.
  std::string to;    ///< Endpoint name.
};

/// One module of the design.
struct DesignModule {
  std::string id;                       ///< Id within the design ("vcf", "osc1").
  std::string type;                     ///< Module kind; "kr20-..." marks a KR-20 design.
  std::vector<DesignControl> controls;  ///< Panel controls in panel order.
  std::vector<DesignJack> jacks;        ///< The module's jacks.
};

/// The document.
struct DesignModules {
  std::string study;                           ///< Kept with the design.
  std::string key_id;                          ///< Prefix of the design's jack references (key "keyId").
  std::string kind;                            ///< "modular" marks a design whose controls the engine builds.
  std::string source;                          ///< Quoted in every module control's source sentence.
  std::string source_sha256;                   ///< Key "sourceSha256"; kept with the design.
  std::vector<DesignModule> modules;           ///< In document order.
  std::vector<IoJack> io;                      ///< The design's outside jacks.
  std::vector<Cord> cords;                     ///< The patch cords.
  std::map<std::string, std::string> aliases;  ///< Alias name to reference; a repeated name keeps its last value.
  bool own_controls = false;                   ///< Key "ownControls".
};

/// CT: reads a whole design-modules document; fails with "the design modules file does not parse: {}".
Result<DesignModules> parse_design_modules(std::string_view text);

/// CT: the engine's rule for the optional text: nothing when it is absent, or trims (Unicode white
/// space) to empty or to "null"; otherwise the document read by parse_design_modules, or its failure.
Result<std::optional<DesignModules>> read_optional_design_modules(std::optional<std::string_view> text);

}  // namespace vesk::engine
