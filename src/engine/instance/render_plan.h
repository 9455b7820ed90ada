#pragma once
// How the design's stages are joined (which signal stages follow each other, which envelope drives
// the filter and the amplifier, whether the LFO reaches the filter) and which stages are missing,
// each with the evidence or the sentence that says what the render does without it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/instance/model_tag.h"
#include "engine/ir/ir.h"

namespace vesk::engine {

/// One join of two stages.
struct StageLink {
  std::string from;
  std::string to;
  std::string kind;   ///< "signal" or "control"
  std::string basis;  ///< "net {}" or "role order"
  std::string note;
};

/// A missing stage and what the render does without it.
struct AbsentStage {
  std::string role;
  std::string note;
};

/// The joins and gaps of a design.
struct RenderPlan {
  std::vector<StageLink> links;
  std::vector<AbsentStage> absent;
  std::optional<std::string> source;      ///< "oscillator" when the chain starts there
  std::optional<std::string> last_stage;  ///< the chain's last role
  std::uint64_t joined = 0;               ///< links found on a net
  std::uint64_t ordered = 0;              ///< links made by role order
};

/// CT: the plan of a design from its netlist and tags.
RenderPlan render_plan(const Ir& ir, std::span<const ModelTag> tags);
/// Any: the sentence for a missing role (empty for a role without one).
std::string_view absent_stage_note(std::string_view role) noexcept;
/// CT: the signal net with the fewest members joining two components (no power net), or none.
std::optional<std::string> signal_net(const Ir& ir, std::uint64_t a, std::uint64_t b);
/// CT: the first net with a member on each of two components, or none.
std::optional<std::string> shared_net(const Ir& ir, std::uint64_t a, std::uint64_t b);
/// CT: the lfo and filter tags are present and a signal net joins them.
bool lfo_reaches_filter(std::span<const ModelTag> tags, const Ir& ir);

}  // namespace vesk::engine
