#pragma once
// The manual model: the design document that describes the modelled instrument as its manual
// states it (sections, parts, connections, behaviours, stated values, open and disputed points),
// and its reader. The reader is lenient: every field has a default, unknown keys are skipped and
// most text fields take any JSON value and keep its text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_box.h"
#include "base/result.h"

namespace vesk::engine {

/// What is modelled and where the model comes from.
struct Instrument {
  std::optional<std::string> name;          ///< the instrument's name
  std::optional<std::string> manual;        ///< title of the manual or specification modelled
  std::optional<JsonBox> source;            ///< provenance, kept as read
};

/// One section of the instrument.
struct ModelBlock {
  std::string id;                           ///< identifier ("voice-pool")
  std::string name;                         ///< display name ("VOICE POOL")
  std::vector<std::string> aliases;         ///< other names
  std::vector<std::uint32_t> pages;         ///< pages that describe the block
  std::string role;                         ///< one sentence on what the block does
  std::string status;                       ///< how sure the statement is
  std::optional<std::string> notes;         ///< free note
};

/// One part with a reference designator.
struct ModelComponent {
  std::string refdes;                       ///< reference designator ("R12")
  std::optional<std::string> value;         ///< the value as printed
  std::optional<std::string> value_unit;    ///< unit of the value
  std::string block;                        ///< id of the block the part belongs to
  bool placed = false;                      ///< whether the part is placed
  std::vector<std::uint32_t> pages;         ///< pages that show the part
  std::string status;                       ///< how sure the statement is
  std::optional<std::string> portrait;      ///< free description
};

/// One end of a net.
struct ModelEndpoint {
  std::optional<std::string> block;         ///< id of a block
  std::optional<std::string> block_port;    ///< port of that block
  std::optional<std::string> component;     ///< refdes of a component
  std::optional<std::string> port;          ///< port of that component
};

/// One connection.
struct ModelNet {
  std::string name;                         ///< the net's name
  std::string kind;                         ///< kind word
  std::vector<ModelEndpoint> endpoints;     ///< what the net joins
  std::vector<std::uint32_t> pages;         ///< pages that show the net
  std::string status;                       ///< how sure the statement is
};

/// One stated parameter of a behaviour.
struct ModelParameter {
  std::string name;                         ///< the parameter's name ("voices")
  std::string value;                        ///< the stated value in words ("16")
  std::optional<std::string> unit;          ///< unit word
  std::vector<std::uint32_t> pages;         ///< pages that state it
};

/// One stated behaviour.
struct ModelBehaviour {
  std::string id;                           ///< identifier ("voice-allocation")
  std::string block;                        ///< id of the block it belongs to
  std::string kind;                         ///< kind word ("polyphony", "routing", ...)
  std::vector<std::uint32_t> pages;         ///< pages that state it
  std::vector<ModelParameter> parameters;   ///< its stated parameters, in document order
  std::optional<std::string> description;   ///< free description
  std::string status;                       ///< how sure the statement is
};

/// One stated value.
struct ModelValue {
  std::string name;                         ///< what the value is of ("OSC1 COARSE (part A)")
  std::string value;                        ///< the stated value in words ("-24 to 24 st")
  std::optional<std::string> unit;          ///< unit word
  std::optional<std::string> applies_to;    ///< block the value applies to (key "appliesTo" or "applies_to")
  std::vector<std::uint32_t> pages;         ///< pages that state it
  std::string status;                       ///< how sure the statement is
};

/// The document root.
struct ManualModel {
  Instrument instrument;                    ///< what is modelled
  std::vector<ModelBlock> blocks;           ///< sections, in document order
  std::vector<ModelComponent> components;   ///< parts with reference designators
  std::vector<ModelNet> nets;               ///< connections
  std::vector<ModelBehaviour> behaviours;   ///< stated behaviours with their parameters
  JsonBox power;                            ///< kept as read (an array)
  std::vector<ModelValue> values;           ///< the stated values, in document order
  JsonBox disputes;                         ///< points where the sources disagree, kept as read (an array)
  JsonBox unknowns;                         ///< points the document leaves open, kept as read (an array)
  std::optional<std::string> notes;         ///< free note
};

/// CT: reads a manual-model text; the failure is the JSON reader's message with its line and column.
Result<ManualModel> parse_manual_model(std::string_view text);

}  // namespace vesk::engine
