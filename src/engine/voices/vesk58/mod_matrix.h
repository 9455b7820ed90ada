#pragma once
// The voice's modulation matrix: 64 panel routes. Routes onto the part controls the voice's own
// oscillator, filter and envelope code reads are applied to each voice's copy of its part settings;
// every other route is compiled into a Helvix modulation plan and evaluated on the Helvix values.
// Everything the audio thread touches is sized when the slot is built and the rate is set. A routing
// change never compiles on the audio thread: the audio side keeps the routing in force, posts the
// routing it reads as a request, and takes the routing the control side compiles
// (mod_matrix_refresh) through a lock-free hand-over; what it replaces goes back to the control side.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/param_names.h"
#include "engine/voices/vesk58/settings.h"
#include "helvix/mod/mod_plan.h"
#include "helvix/mod/mod_state.h"
#include "helvix/mod/quick_controls.h"
#include "helvix/rt/handoff.h"

namespace vesk::engine::vesk58 {

/// The part-settings fields an own route moves, in destination order.
enum class OwnTarget : std::uint8_t {
  osc1_coarse, osc1_fine, osc1_pw, osc1_ss_detune, osc1_ss_spread, osc2_coarse, osc2_fine, osc2_depth,
  mix_osc1, mix_osc2, mix_noise, f_cutoff, f_res, f_env, f_key, f_l_cut, f_r_cut, f_l_res, f_r_res,
  fenv, aenv, lfo_rate, lfo_pitch, lfo_filter, lfo_amp
};

/// Route destinations: 0 none, 1..746 the modulatable controls in control-table order.
inline constexpr std::size_t kRouteDestinationCount = 747;

/// What one destination position means for this voice.
struct RouteDestination {
  enum Kind : std::uint8_t { None = 0, Own = 1, Helvix = 2 };
  Kind kind = None;
  OwnTarget target = OwnTarget::osc1_coarse;
  std::uint8_t stage = 0;  ///< 0..3 for the envelope targets
  std::uint8_t part = 0;   ///< own targets: 0 a, 1 b
  bool log = false;
  double min = 0.0, max = 1.0;
  std::string key;  ///< the Helvix key of a Helvix destination
  std::string_view control;  ///< the control's key (the table's text)
};

/// CT: the destination table of a control table (entries beyond the table's modulatable controls are None).
std::vector<RouteDestination> route_destinations(const ControlTable& table);

/// One route onto a part control.
struct OwnRoute {
  OwnTarget target = OwnTarget::osc1_coarse;
  std::uint8_t stage = 0;
  std::uint8_t route = 0;  ///< 0..63
  std::uint8_t part = 0;
  double min = 0.0, max = 1.0;
  bool log = false, bipolar = false, motion = false;
  std::uint8_t curve = 0;
  std::uint8_t source = 0;  ///< source position - 1
  const std::vector<helvix::ShapePoint>* drawn = nullptr;  ///< the route's drawn curve, when there is one
};

/// One route's routing (what a change of which recompiles).
struct RouteEntry {
  std::uint32_t src = 0, dst = 0;
  std::uint8_t curve = 0;
  friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

/// Routings retired on the audio thread, waiting to be freed on the control side.
inline constexpr std::size_t kRetiredPlans = 8;

/// A compiled routing, built on the control side and handed to the audio side whole: the Helvix plan
/// and the own-route table belong together. After the hand-over the box carries the plan it replaced
/// back to the control side.
struct ModRouting {
  std::array<RouteEntry, helvix::kMaxRoutes> entries{};
  std::unique_ptr<helvix::ModPlan> plan;  ///< null when nothing compiled (the plan in force stays)
  /// The curves the own routes point into; after the take, the curves this routing replaced.
  std::shared_ptr<const helvix::ModCurves> curves;
  std::array<OwnRoute, helvix::kMaxRoutes> own{};
  std::size_t own_count = 0;
  bool source_a = false, source_b = false;
};

/// The voice's modulation matrix.
struct Vesk58ModMatrix {
  std::uint64_t sample_counter = 0;  ///< the 16-frame grid's clock, across chunks and blocks
  std::unique_ptr<helvix::ModState> mod;  ///< the Helvix modulation state
  helvix::QuickControlMap quick;
  std::array<OwnRoute, helvix::kMaxRoutes> own{};
  std::size_t own_count = 0;
  std::array<RouteEntry, helvix::kMaxRoutes> entries{};  ///< the routing in force (audio side)
  std::size_t entry_count = 0;  ///< 0 until a routing is in force
  std::array<double, helvix::kMaxRoutes> amounts{};
  /// The Sound's curves routings are compiled on (control side; never null, empty without a Sound).
  std::shared_ptr<const helvix::ModCurves> curves = std::make_shared<const helvix::ModCurves>();
  /// The curves the own routes in force point into (audio side, swapped in with each routing).
  std::shared_ptr<const helvix::ModCurves> curves_in_force;
  bool helvix_source_a = false, helvix_source_b = false;
  float sample_rate = 48000.0f;
  std::array<SlotPitchRows, 6> pitch_rows{};   ///< a.s1 .. a.s3, b.s1 .. b.s3
  std::uint64_t compiles = 0;                   ///< routing compiles so far (control side)
  std::uint64_t takes = 0;                      ///< compiled routings the audio side put in force
  std::vector<RouteDestination> destinations;   ///< by destination position
  std::vector<float> base, scratch, modulated;  ///< Helvix values of the chunk (one per row)
  // Routing request, audio -> control: one packed entry per route, stamped by a sequence (a seqlock
  // over atomics: odd while the audio side writes).
  std::array<std::atomic<std::uint64_t>, helvix::kMaxRoutes> request{};
  std::atomic<std::uint64_t> request_seq{0};
  std::array<RouteEntry, helvix::kMaxRoutes> posted{};  ///< audio side: the routing last requested
  bool has_posted = false;
  // Control side: the routing last handed over and the request it answered.
  std::array<RouteEntry, helvix::kMaxRoutes> compiled{};
  bool has_compiled = false;
  std::uint64_t answered_seq = 0;
  // Compiled routings, control -> audio; taken boxes return with the plan they replaced.
  std::shared_ptr<helvix::HandoffShared<ModRouting>> routing =
      std::make_shared<helvix::HandoffShared<ModRouting>>(kRetiredPlans);
  std::uint32_t seed = 0;
  std::array<std::uint16_t, 8> aenv_rows{};  ///< a.aenv.a/d/s/r, b.aenv.a/d/s/r

  Vesk58ModMatrix() = default;
  Vesk58ModMatrix(const Vesk58ModMatrix&) = delete;
  Vesk58ModMatrix& operator=(const Vesk58ModMatrix&) = delete;
  ~Vesk58ModMatrix();
};

/// CT: a matrix for a control table at a rate (48000 when not above 0): the Helvix modulation state,
/// the quick-control map, the pitch rows, the destination table and the value buffers.
std::unique_ptr<Vesk58ModMatrix> mod_matrix_new(const ControlTable& table, std::uint32_t seed, double sample_rate);
/// CT: a new Helvix modulation state at another rate; the routing in force is compiled again for it.
void mod_matrix_set_rate(Vesk58ModMatrix& matrix, double sample_rate);
/// CT: takes the Sound's curves: the routing last compiled is compiled again on them and handed over
/// (the audio side keeps the old curves until it takes the new routing). Safe while the audio side
/// renders.
void mod_matrix_set_sound(Vesk58ModMatrix& matrix, const helvix::ModCurves& curves);
/// RT: puts a routing the control side handed over in force; whether one was waiting.
bool mod_matrix_take(Vesk58ModMatrix& matrix) noexcept;
/// RT: follows the panel's routing without compiling: takes a routing the control side handed over,
/// and when the panel's routing (any source, destination or curve) differs from the one in force,
/// posts it as a request and keeps the routing in force until mod_matrix_refresh answers it.
void mod_matrix_update(Vesk58ModMatrix& matrix, const Vesk58Panel& panel, PanelValues values) noexcept;
/// RT: the routing entries the panel holds.
std::array<RouteEntry, helvix::kMaxRoutes> mod_routing_entries(const Vesk58Panel& panel, PanelValues values) noexcept;
/// CT: frees what the audio side retired, then compiles the routing the audio side requested (if it
/// is not the one compiled last) and hands it over. Returns whether it handed one over.
bool mod_matrix_refresh(Vesk58ModMatrix& matrix);
/// CT: as above for routing entries the control side read itself (from the values it publishes).
bool mod_matrix_refresh(Vesk58ModMatrix& matrix, const std::array<RouteEntry, helvix::kMaxRoutes>& entries);
/// CT, only while the audio side does not render (set-up, a new rate): compiles these routing entries
/// and puts them in force at once.
void mod_matrix_compile_entries(Vesk58ModMatrix& matrix, const std::array<RouteEntry, helvix::kMaxRoutes>& entries);
/// RT: reads the amounts of the own routes.
void mod_read_amounts(Vesk58ModMatrix& matrix, const Vesk58Panel& panel, PanelValues values) noexcept;
/// One voice as its own routes read and write it.
struct OwnRouteVoice {
  const helvix::ModVoiceState* voice = nullptr;  ///< its evaluated modulation
  double* vibrato_phase = nullptr;               ///< its motion vibrato's phase, moved on
  int part = 0;                                  ///< 0 or 1
  double note_pitch = 0.0;                       ///< its pitch this step
  PartSettings* out = nullptr;                   ///< its part settings after its own routes
};
/// RT: each voice's part settings (settings[part]) after its own routes, key snap and the motion
/// vibrato; one route's tapers are worked for all the voices side by side (once when they are alike),
/// each voice's routes still in their order.
void mod_apply_own_routes(const Vesk58ModMatrix& matrix, std::span<const OwnRouteVoice> voices,
                          const PartSettings (&settings)[2], const VoiceAllocSettings& alloc) noexcept;
/// RT: whether any compiled Helvix route reads a source of part a (part 0) or b (part 1).
bool mod_matrix_has_helvix_route(const Vesk58ModMatrix& matrix, int part) noexcept;
/// CT: frees the routings (and the plans they replaced) the audio thread retired; returns how many.
std::size_t mod_matrix_reclaim(Vesk58ModMatrix& matrix) noexcept;
/// RT: the key-and-scale pitch-class set of the settings.
std::uint32_t alloc_scale(const VoiceAllocSettings& alloc) noexcept;

}  // namespace vesk::engine::vesk58
