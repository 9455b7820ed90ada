#pragma once
// The fixed texts of the Vesk58 manual model: what is modelled, its sections (blocks), its stated
// behaviours, the points its specification leaves open, and the two facts no control carries.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::manual_model {

/// Where the model comes from.
struct InstrumentText {
  std::string_view name;
  std::string_view manual;
  std::string_view export_id;    ///< the design tool's export id of the design
  std::string_view manual_path;  ///< the design specification's PDF inside the tool's export folder
  std::string_view note;         ///< one sentence of provenance
};

/// One section of the instrument.
struct BlockText {
  std::string_view id;
  std::string_view name;
  std::array<std::uint32_t, 3> pages;
  std::size_t page_count;
  std::string_view role;
};

/// One stated parameter of a behaviour; the unit is empty unless the design specification gives one.
struct ParameterText {
  std::string_view name;
  std::string_view value;
  std::string_view unit;
};

/// One stated behaviour, stated on one page.
struct BehaviourText {
  std::string_view id;
  std::string_view block;
  std::string_view kind;
  std::uint32_t page;
  std::array<ParameterText, 4> parameters;
  std::size_t parameter_count;
};

/// One point the design specification leaves open.
struct UnknownText {
  std::string_view name;
  std::uint32_t page;
};

/// A stated value that restates no control.
struct FactText {
  std::string_view name;
  std::string_view value;
  std::string_view unit;
  std::string_view applies_to;
  std::uint32_t page;
};

/// Any: the instrument record's texts.
const InstrumentText& instrument_text();
/// Any: the 36 blocks in document order.
std::span<const BlockText> block_texts();
/// Any: the 13 behaviours in document order.
std::span<const BehaviourText> behaviour_texts();
/// Any: the five unknowns in document order.
std::span<const UnknownText> unknown_texts();
/// Any: the two facts that close the value list (the voice count, the supersaw's saw count).
std::span<const FactText> fact_texts();

}  // namespace vesk::manual_model
