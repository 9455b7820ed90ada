#pragma once
// Model tags: the named facts the engine finds about a design (a stage role such as "oscillator",
// or a voice model such as "vesk58"), listed whether present or not, each with the engine's reason.
// The controls builders call them the design's features.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

/// One named fact about the design.
struct ModelTag {
  bool present = false;                         ///< whether the design has it
  std::uint64_t component = 0;                  ///< index of the supplying component (when present)
  std::string name;                             ///< the tag's name, lower case ("envelope2", "vesk58")
  std::string note;                             ///< the engine's sentence saying why
  std::optional<std::string> component_name;    ///< display name of the supplying component
};

/// CT: true when a tag of exactly this name (case and length) is present; any present one counts.
bool has_tag(std::span<const ModelTag> tags, std::string_view name) noexcept;

}  // namespace vesk::engine

namespace vesk::engine {

struct Ir;
struct InstanceComponent;

/// CT: the design's tags: one per row of the 43-row tag table, then "oscillator2" and "envelope2".
std::vector<ModelTag> compute_tags(const Ir& ir, std::span<const InstanceComponent> components);

}  // namespace vesk::engine
