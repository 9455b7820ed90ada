#pragma once
// The compiled form of a Sound's modulation: every route, destination, curve and evaluation step
// as small indices, so the audio thread never looks a key up. Built off the audio thread by
// mod_compile, never edited afterwards.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "helvix/mod/mod_sources.h"
#include "helvix/mod/source_settings.h"
#include "helvix/params/param_source.h"
#include "helvix/sound/route_record.h"

namespace vesk::helvix {

/// Most routes a Sound holds.
inline constexpr std::size_t kMaxRoutes = 64;
/// Route positions the evaluator's arrays hold.
inline constexpr std::size_t kRoutePositions = 65;
/// Destination positions the evaluator's arrays hold (64 routes, 6 fine-tune, one spare).
inline constexpr std::size_t kDestPositions = 71;
/// Most points of a drawn curve.
inline constexpr std::size_t kMaxShapePoints = 64;
/// Most stages of an envelope.
inline constexpr std::size_t kMaxEnvStages = 32;
/// "None" in a u16 index field.
inline constexpr std::uint16_t kNone16 = 0xffff;
/// "None" in a u8 index field.
inline constexpr std::uint8_t kNone8 = 0xff;

/// One point of a drawn curve.
struct ShapePoint {
  float x = 0.0f;     ///< position
  float y = 0.0f;     ///< level
  float bend = 0.0f;  ///< bend of the segment starting here, -1..1
};

/// One stage of a stored stage envelope: time, level, curvature.
struct EnvelopeStage {
  float t = 0.0f, l = 0.0f, c = 0.0f;
};
/// A stored stage envelope.
struct StageEnvelope {
  std::vector<EnvelopeStage> stages;                          ///< in order
  std::uint32_t pk = 0;                                       ///< peak stage index
  std::optional<std::uint32_t> sus;                           ///< sustain stage index
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;  ///< loop (start, end)
};

/// The Sound's drawn curves and envelopes by name, as the compiler reads them.
struct ModCurves {
  std::map<std::string, std::vector<ShapePoint>, std::less<>> drawn;  ///< "pts" by curve name
  std::map<std::string, StageEnvelope, std::less<>> envelopes;        ///< envelopes by name
};

/// A compiled envelope shape.
struct EnvelopeShape {
  std::array<float, kMaxEnvStages> time{};   ///< stage times (relative weights)
  std::array<float, kMaxEnvStages> level{};  ///< stage target levels
  std::array<float, kMaxEnvStages> curve{};  ///< stage curvature
  std::array<float, 3> sums{};               ///< time up to the peak, to the sustain, after it
  std::uint8_t count = 0;                    ///< stages in use
  std::uint8_t peak = 0;                     ///< peak stage
  std::uint8_t sustain = 255;                ///< sustain stage, 255 none
  std::uint8_t loop_start = 255;             ///< 255 none
  std::uint8_t loop_end = 255;               ///< 255 none
};
/// Any: three stages 1,1,1 with levels 1,0,0; peak 0, sustain 1.
EnvelopeShape default_envelope_shape() noexcept;

/// A compiled drawn LFO shape.
struct LfoShape {
  std::uint32_t present = 0;                              ///< 1 when the LFO has a drawn shape
  std::array<ShapePoint, kMaxShapePoints> points{};       ///< normalised points
  std::uint8_t count = 0;                                 ///< points in use
};

/// One compiled route.
struct PlanRoute {
  Setting amount;                ///< depth: the route's "mod.N.amount" control
  float via_amount = 0.0f;       ///< 0..1; 0 without a via
  float rise = 0.0f;             ///< seconds, 0..2
  float fall = 0.0f;             ///< seconds, 0..2
  std::uint32_t identity = 0;    ///< FNV-1a over the route's ends and shape
  std::uint16_t drawn = kNone16; ///< index into ModPlan::drawn
  std::uint16_t destination = 0; ///< destination position
  std::uint8_t slot = 0;         ///< 1..64
  std::uint8_t src = 0;          ///< source id
  std::uint8_t src_b = kNone8;   ///< second source (morph only)
  std::uint8_t via = kNone8;     ///< via source
  std::uint8_t curve = 0;        ///< 0..7
  std::uint8_t pol = 0;          ///< 0 uni, 1 bi
  std::uint8_t mode = 0;         ///< 0 add, 1 morph
  std::uint8_t cut = 0;          ///< 1 when cut to break a loop
  std::uint8_t src_is_generator = 0;  ///< src in 6..23
  std::uint8_t src_is_unison = 0;     ///< src is perf.unisonindex
};

/// One destination of a plan: a control's description (span, range, owner, taper, stepped, ramp;
/// a drawn point or stage fills the same fields), then what it moves.
struct PlanDestination : ControlDestination {
  std::uint8_t kind = 0;          ///< 0 control, 1 LFO point, 2 envelope stage
  std::uint8_t slot = 0;          ///< LFO 0..7 or envelope 0..5
  std::uint8_t item = 0;          ///< point 0..63 or stage 0..31
  std::uint8_t coordinate = 0;    ///< x/time 0, y/level 1
  std::uint16_t control = kNone16;  ///< control index (kind 0)
  std::uint8_t built_in = 0;      ///< 1 for the compiler's fine-tune destinations
};

/// One step of the evaluation order.
struct PlanStep {
  enum Kind : std::uint8_t { Source = 0, Route = 1, Destination = 2 };
  std::uint8_t kind = Source;  ///< what index names
  std::uint8_t index = 0;      ///< source id, route position or destination position
};

/// A compiled modulation plan.
struct ModPlan {
  std::vector<PlanRoute> routes;                      ///< by route position
  std::vector<PlanDestination> destinations;          ///< by destination position
  std::vector<PlanStep> order;                        ///< evaluation order
  std::vector<std::uint8_t> cut_slots;                ///< slots of cut routes, ascending
  std::vector<std::vector<ShapePoint>> drawn;         ///< drawn route curves
  std::array<EnvelopeShape, 6> envelopes{};           ///< a.aenv, b.aenv, env.1..env.4
  std::array<LfoShape, 8> lfo_shapes{};               ///< lfo.1..lfo.8
  std::array<std::optional<std::vector<ShapePoint>>, 4> cmb_shapes;  ///< cmb.1..cmb.4
  std::vector<std::uint16_t> param_dest;              ///< destination position per control
  std::array<std::vector<std::uint16_t>, 8> lfo_dests;  ///< point destinations per LFO
  std::array<std::vector<std::uint16_t>, 6> env_dests;  ///< stage destinations per envelope
  std::uint16_t offset_owners = 0;  ///< bit l: lfo_dests[l] not empty; bit 8 + e: env_dests[e] not empty
  std::uint64_t used_sources = 0;                     ///< bit per source read by a route
  std::array<std::uint8_t, 64> route_by_slot{};       ///< route position by slot - 1, 0xff none
  std::uint64_t ramp_sources = 0;                     ///< sources read by ramp-destination routes
  std::uint64_t route_count = 0;                      ///< compiled routes
  std::uint64_t input_count = 0;                      ///< routes given, muted included
  std::array<std::uint16_t, 6> fine_dest{};           ///< a.s1..b.s3 fine-tune positions
};

/// Why a compile failed.
enum class ModCompileErrorKind : std::uint8_t {
  TooManyRoutes, NoSuchSource, NoSuchDestination, NotModulatable, BadSlot
};
/// A failed compile: the reason and the offending name or slot.
struct ModCompileError {
  ModCompileErrorKind kind = ModCompileErrorKind::TooManyRoutes;  ///< reason
  std::string name;  ///< source or destination key
  int slot = 0;      ///< the bad slot
};

/// The result of mod_compile.
using ModCompileResult = std::variant<std::unique_ptr<ModPlan>, ModCompileError>;

/// CT: compiles routes and curves against controls; all or nothing.
ModCompileResult mod_compile(const std::vector<Route>& routes, const ParamSource& controls,
                             const ModCurves& curves);
/// CT: the normal form of a point list: finite, clamped, sorted by strictly increasing x (of points
/// sharing an x the first in input order stays), at most 64 points.
std::vector<ShapePoint> shape_points_from_curve(const std::vector<ShapePoint>& points, bool bipolar);
/// CT: a compiled envelope shape; no stages gives the default shape.
EnvelopeShape envelope_shape_from_curve(const StageEnvelope& envelope) noexcept;

}  // namespace vesk::helvix
