// The modulation compiler: resolves a Sound's routes and curves to indices, orders sources,
// routes and destinations so that each runs after what it reads, and cuts feedback loops.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "base/scalar_math.h"
#include "base/text_hash.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/mod_plan.h"
#include "helvix/mod/mod_sources.h"
#include "helvix/params/param_row.h"

namespace vesk::helvix {
namespace {

// A ceiling the cutting loop in order_plan does not reach: each pass cuts a route not cut before,
// and mod_compile admits at most 64 distinct slots.
constexpr int kMaxCuts = 200;

// Hashes what a route connects and how it is shaped. The amount, via amount and smoothing times
// are left out, so changing only those keeps the identity. The destination enters as the low byte
// of its position in the plan, so find_or_add must have run first.
std::uint32_t route_identity(const PlanRoute& r) noexcept {
  const std::uint8_t bytes[8] = {r.slot, r.src, r.src_b, r.via, static_cast<std::uint8_t>(r.destination & 0xff),
                                 r.curve, r.pol, r.mode};
  return fnv1a_32(bytes, sizeof bytes);
}

bool is_ascii(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "<two letters><digits><one letter>": the number and the final letter.
std::optional<std::pair<std::uint64_t, char>> point_item(std::string_view part, std::string_view letters) {
  // Four characters are the least that hold two letters, a digit and the final letter. For "pt12x"
  // the digits are the size() - 3 = 2 characters from index 2, giving 12 and 'x'.
  if (part.size() < 4 || part.substr(0, 2) != letters) return std::nullopt;
  const char last = part.back();
  const auto n = parse_decimal_index(part.substr(2, part.size() - 3));
  if (!n) return std::nullopt;
  return std::pair{*n, last};
}

PlanDestination control_dest(const ParamSource& controls, std::uint16_t i) {
  PlanDestination d;
  // Assigns only the inherited ControlDestination part, so the fields PlanDestination adds keep
  // their defaults until they are set below.
  static_cast<ControlDestination&>(d) = control_destination(controls, i);
  d.kind = 0;
  d.control = i;
  return d;
}

// A drawn point or envelope stage named by a three-part key, or nothing.
std::optional<PlanDestination> point_dest(std::string_view key) {
  if (!is_ascii(key)) return std::nullopt;
  const auto d1 = key.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = key.find('.', d1 + 1);
  if (d2 == std::string_view::npos || key.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view p0 = key.substr(0, d1), p1 = key.substr(d1 + 1, d2 - d1 - 1),
                         p2 = key.substr(d2 + 1);
  PlanDestination d;
  // Owner kind 2 means that owner is a source number; order_plan then places this destination
  // before that source, so that the source sees the moved point or stage.
  d.owner_kind = 2;
  // Envelope numbers follow kEnvNames in mod_compile: a.aenv is 0, b.aenv is 1 and env.1 to env.4
  // are 2 to 5, so "env.3" gives 4. The same number serves as slot and as source number, and -1
  // means that the key names no envelope.
  int envelope = -1;
  if ((p0 == "a" || p0 == "b") && p1 == "aenv") {
    envelope = p0 == "a" ? 0 : 1;
  } else if (p0 == "env") {
    const auto n = parse_decimal_index(p1);
    if (!n || *n < 1 || *n > 4) return std::nullopt;
    envelope = static_cast<int>(*n) + 1;
  }
  if (envelope >= 0) {
    const auto item = point_item(p2, "st");
    if (!item || item->first < 1 || item->first > kMaxEnvStages) return std::nullopt;
    if (item->second != 't' && item->second != 'l') return std::nullopt;
    d.kind = 2;
    d.slot = static_cast<std::uint8_t>(envelope);
    d.item = static_cast<std::uint8_t>(item->first - 1);
    d.coordinate = item->second == 'l' ? 1 : 0;
    d.owner = static_cast<std::uint8_t>(envelope);
    if (d.coordinate == 0) {
      d.min = 0.001f;
      d.max = 20.0f;
      // The log2 of 20 / 0.001 = 20000 is about 14.3 octaves between the shortest and the longest
      // stage time.
      d.taper = 3;
      // The ratio of the decimal ends, not of their float roundings.
      d.span = helvix_log2_checked(20000.0);
    } else {
      d.min = 0.0f;
      d.max = 1.0f;
    }
    return d;
  }
  if (p0 == "lfo") {
    const auto n = parse_decimal_index(p1);
    if (!n || *n < 1 || *n > 8) return std::nullopt;
    const auto item = point_item(p2, "pt");
    if (!item || item->first < 1 || item->first > kMaxShapePoints) return std::nullopt;
    if (item->second != 'x' && item->second != 'y') return std::nullopt;
    // "lfo.2.pt3y" gives slot 1, item 2, coordinate 1 and owner 7, since the LFO sources are
    // numbered from 6, straight after the six envelopes. Only y reaches below zero; x stays in
    // 0..1.
    d.kind = 1;
    d.slot = static_cast<std::uint8_t>(*n - 1);
    d.item = static_cast<std::uint8_t>(item->first - 1);
    d.coordinate = item->second == 'y' ? 1 : 0;
    d.owner = static_cast<std::uint8_t>(d.slot + 6);
    d.min = d.coordinate == 1 ? -1.0f : 0.0f;
    d.max = 1.0f;
    return d;
  }
  return std::nullopt;
}

// Only the target is compared, not flags such as built_in. For kind 0 the control index decides
// alone; the other kinds need the same slot, item and coordinate.
bool same_destination(const PlanDestination& a, const PlanDestination& b) noexcept {
  if (a.kind != b.kind) return false;
  if (a.kind == 0) return a.control == b.control;
  return a.slot == b.slot && a.item == b.item && a.coordinate == b.coordinate;
}

// The order graph: out-edges per node in insertion order, without duplicates.
struct Graph {
  std::vector<std::vector<int>> out;
  explicit Graph(std::size_t n) : out(n) {}
  bool has(int u, int v) const { return std::find(out[u].begin(), out[u].end(), v) != out[u].end(); }
  void add(int u, int v) {
    if (!has(u, v)) out[u].push_back(v);
  }
  void remove(int u, int v) {
    auto& e = out[u];
    e.erase(std::remove(e.begin(), e.end(), v), e.end());
  }
  // Marks every node that can be reached along out-edges, the start included. An explicit stack
  // takes the place of recursion, and marking a node when it is pushed keeps it from being pushed
  // twice.
  std::vector<char> reach_from(int start) const {
    std::vector<char> seen(out.size(), 0);
    std::vector<int> stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const int u = stack.back();
      stack.pop_back();
      for (const int v : out[u]) {
        if (!seen[v]) {
          seen[v] = 1;
          stack.push_back(v);
        }
      }
    }
    return seen;
  }
  // The first loop a depth-first search meets, as the path from the reached node to the current
  // one; empty when there is none.
  std::vector<int> first_loop() const {
    enum : char { Unvisited, OnPath, Done };
    std::vector<char> mark(out.size(), Unvisited);
    std::vector<std::pair<int, std::size_t>> stack;
    for (int root = 0; root < static_cast<int>(out.size()); ++root) {
      if (mark[root] != Unvisited) continue;
      stack.push_back({root, 0});
      mark[root] = OnPath;
      while (!stack.empty()) {
        auto& [u, next] = stack.back();
        if (next == out[u].size()) {
          mark[u] = Done;
          stack.pop_back();
          continue;
        }
        // next moves on before the push_back below, which may reallocate the stack and leave u and
        // next dangling; neither is used after it.
        const int v = out[u][next++];
        // An edge back to a node on the current path closes a loop. With the path 2, 5, 9 and an
        // edge from 9 to 5, the result is 5, 9.
        if (mark[v] == OnPath) {
          std::vector<int> loop;
          std::size_t i = 0;
          while (stack[i].first != v) ++i;
          for (; i < stack.size(); ++i) loop.push_back(stack[i].first);
          return loop;
        }
        if (mark[v] == Unvisited) {
          mark[v] = OnPath;
          stack.push_back({v, 0});
        }
      }
    }
    return {};
  }
};

// Fills plan.order, the cut flags and cut_slots. Sources, routes and destinations share one
// numbering in that order, and an edge from u to v means that u runs before v. It reads the
// finished routes, destinations and route_by_slot, so it has to come after all of them are built.
void order_plan(ModPlan& plan) {
  const int routes = static_cast<int>(plan.routes.size());
  const int dests = static_cast<int>(plan.destinations.size());
  const int first_route = static_cast<int>(kModSourceCount);
  const int first_dest = first_route + routes;
  Graph g(static_cast<std::size_t>(first_dest + dests));
  auto route_sources = [&](const PlanRoute& r, auto&& fn) {
    fn(r.src);
    if (r.src_b != kNone8) fn(r.src_b);
    if (r.via != kNone8) fn(r.via);
  };
  for (int r = 0; r < routes; ++r) {
    // A route runs after the sources it reads, and its destination runs after every route that
    // feeds it.
    route_sources(plan.routes[r], [&](int s) { g.add(s, first_route + r); });
    g.add(first_route + r, first_dest + plan.routes[r].destination);
  }
  for (int d = 0; d < dests; ++d) {
    const PlanDestination& pd = plan.destinations[d];
    if (pd.owner_kind == 2) g.add(first_dest + d, pd.owner);
    // Owner kind 3 names a route by its slot less one. A slot without a live route, such as a
    // muted one, has no node in the graph and gets no edge.
    if (pd.owner_kind == 3 && pd.owner < 64 && plan.route_by_slot[pd.owner] != kNone8) {
      g.add(first_dest + d, first_route + plan.route_by_slot[pd.owner]);
    }
  }
  // Places each of these four sources after all other sources that do not depend on it. Among the
  // four, edges run only from lower to higher number. The reach worked out before the inner loop
  // stays valid, because each added edge starts at a node that c does not reach and ends at c.
  for (int c = src::kCmb1; c < src::kCmb1 + 4; ++c) {
    const std::vector<char> reach = g.reach_from(c);
    for (int s = 0; s < static_cast<int>(kModSourceCount); ++s) {
      if (s == c || (s > c && s < src::kCmb1 + 4)) continue;
      if (g.has(s, c) || reach[s]) continue;
      g.add(s, c);
    }
  }
  std::vector<char> cut(static_cast<std::size_t>(routes), 0);
  // Each pass opens one loop by cutting a route on it. If source 6 feeds a route that moves a
  // point of lfo.1, the loop is source 6, route, destination; with the route cut, the order
  // becomes route, destination, source 6.
  for (int cuts = 0; cuts < kMaxCuts; ++cuts) {
    const std::vector<int> loop = g.first_loop();
    if (loop.empty()) break;
    int chosen = -1;
    for (std::size_t i = 0; i < loop.size() && chosen < 0; ++i) {
      const int node = loop[i];
      // The path is closed, so the node before the first entry is the last one.
      const int pred = i == 0 ? loop.back() : loop[i - 1];
      if (node >= first_route && node < first_dest && !cut[node - first_route] && pred < first_route) {
        chosen = node;
      }
    }
    // With no uncut route fed directly by a source on this loop, the first uncut route on it is
    // taken. If all its routes are cut already, the search ends and the loop stays closed.
    for (std::size_t i = 0; i < loop.size() && chosen < 0; ++i) {
      const int node = loop[i];
      if (node >= first_route && node < first_dest && !cut[node - first_route]) chosen = node;
    }
    if (chosen < 0) break;
    const int r = chosen - first_route;
    cut[r] = 1;
    // Cutting turns the edges between the route and its sources around, so the route is placed
    // before them. All removals come before the additions, and edges that reach the route from a
    // destination stay as they are.
    route_sources(plan.routes[r], [&](int s) { g.remove(s, chosen); });
    route_sources(plan.routes[r], [&](int s) { g.add(chosen, s); });
  }
  // Kahn's method, lowest index first; nodes held back by a closed loop follow in index order.
  const std::size_t n = g.out.size();
  std::vector<int> incoming(n, 0);
  for (const auto& edges : g.out) {
    for (const int v : edges) ++incoming[v];
  }
  std::vector<char> emitted(n, 0);
  std::vector<int> order;
  order.reserve(n);
  for (;;) {
    // The scan restarts at node 0 for each pick, so equal plans give the same order.
    int pick = -1;
    for (std::size_t u = 0; u < n; ++u) {
      if (!emitted[u] && incoming[u] == 0) {
        pick = static_cast<int>(u);
        break;
      }
    }
    if (pick < 0) break;
    emitted[pick] = 1;
    order.push_back(pick);
    for (const int v : g.out[pick]) --incoming[v];
  }
  for (std::size_t u = 0; u < n; ++u) {
    if (!emitted[u]) order.push_back(static_cast<int>(u));
  }
  plan.order.clear();
  for (const int u : order) {
    PlanStep step;
    if (u < first_route) {
      step = {PlanStep::Source, static_cast<std::uint8_t>(u)};
    } else if (u < first_dest) {
      step = {PlanStep::Route, static_cast<std::uint8_t>(u - first_route)};
    } else {
      step = {PlanStep::Destination, static_cast<std::uint8_t>(u - first_dest)};
    }
    plan.order.push_back(step);
  }
  for (int r = 0; r < routes; ++r) {
    plan.routes[r].cut = cut[r];
    if (cut[r]) plan.cut_slots.push_back(plan.routes[r].slot);
  }
  // Routes stand in input order, which need not be slot order.
  std::sort(plan.cut_slots.begin(), plan.cut_slots.end());
}

}  // namespace

// Stands in for an envelope that has no curve or no stages. With the peak at stage 0 and sustain
// at stage 1, each of the three stages falls into its own group, so each sum equals one stage time
// of 1. These sums must be kept in step with the times by hand.
EnvelopeShape default_envelope_shape() noexcept {
  EnvelopeShape s;
  s.time[0] = s.time[1] = s.time[2] = 1.0f;
  s.level[0] = 1.0f;
  s.sums = {1.0f, 1.0f, 1.0f};
  s.count = 3;
  s.peak = 0;
  s.sustain = 1;
  return s;
}

// Makes drawn points fit for evaluation: finite, within range, x strictly increasing and at most
// kMaxShapePoints of them. The result may be empty, which callers have to handle.
std::vector<ShapePoint> shape_points_from_curve(const std::vector<ShapePoint>& points, bool bipolar) {
  std::vector<ShapePoint> out;
  out.reserve(points.size());
  // A periodic shape wraps over first.x + 1 - last.x, which would be 0 for points at 0 and 1.
  // Holding x just below 1 keeps that span above zero.
  const float x_hi = bipolar ? 0.999999f : 1.0f;
  const float y_lo = bipolar ? -1.0f : 0.0f;
  for (ShapePoint p : points) {
    // A point without a usable position is dropped, since a NaN x would also break the ordering
    // the sort relies on. A bad bend only falls back to 0, a straight segment.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    p.x = std::clamp(p.x, 0.0f, x_hi);
    p.y = std::clamp(p.y, y_lo, 1.0f);
    p.bend = std::isfinite(p.bend) ? std::clamp(p.bend, -1.0f, 1.0f) : 0.0f;
    out.push_back(p);
  }
  // The sort must be stable, because the next step keeps the first of equal x. Clamping can create
  // such ties: x of 1.0 and 1.2 both end at x_hi.
  std::stable_sort(out.begin(), out.end(), [](const ShapePoint& a, const ShapePoint& b) { return a.x < b.x; });
  std::vector<ShapePoint> kept;
  kept.reserve(out.size());
  // x strictly increasing: of points sharing an x, the first in input order stays.
  for (const ShapePoint& p : out)
    if (kept.empty() || p.x > kept.back().x) kept.push_back(p);
  // Points with the largest x go first when there are too many. The copy into the LFO shape's
  // points in mod_compile relies on this limit.
  if (kept.size() > kMaxShapePoints) kept.resize(kMaxShapePoints);
  return kept;
}

// Clamps all stage values and indices so that peak, sustain and loop refer to stages that exist.
// Stages beyond kMaxEnvStages are ignored.
EnvelopeShape envelope_shape_from_curve(const StageEnvelope& env) noexcept {
  if (env.stages.empty()) return default_envelope_shape();
  EnvelopeShape s;
  const std::size_t count = std::min(env.stages.size(), kMaxEnvStages);
  const std::uint32_t last = static_cast<std::uint32_t>(count - 1);
  s.count = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const EnvelopeStage& st = env.stages[i];
    const float t = std::isfinite(st.t) ? st.t : 0.0f;
    s.time[i] = t < 0.0f ? 0.0f : t;
    s.level[i] = std::isfinite(st.l) ? std::clamp(st.l, 0.0f, 1.0f) : 0.0f;
    s.curve[i] = std::isfinite(st.c) ? std::clamp(st.c, -1.0f, 1.0f) : 0.0f;
  }
  s.peak = static_cast<std::uint8_t>(std::min(env.pk, last));
  // Sustain is never before the peak, and 255 means no sustain. With four stages, a peak of 2 and
  // a sustain of 1, sustain becomes 2.
  s.sustain = env.sus ? static_cast<std::uint8_t>(std::min(std::max<std::uint32_t>(*env.sus, s.peak), last)) : 255;
  if (env.loop) {
    const std::uint32_t start = std::min(env.loop->first, last);
    // The end is compared with the start after the start was clamped. With four stages, a loop of
    // 5 to 6 becomes 3 to 3, while 2 to 1 is ignored.
    if (env.loop->second >= start) {
      s.loop_start = static_cast<std::uint8_t>(start);
      s.loop_end = static_cast<std::uint8_t>(std::min(env.loop->second, last));
    }
  }
  // Adds up stage times in three groups: up to the peak, after it through sustain, and after
  // sustain. With four stages, peak 0 and sustain 2, stage 0 goes to the first sum, 1 and 2 to the
  // second and 3 to the third. Without a sustain nothing goes to the third.
  for (std::size_t i = 0; i < count; ++i) {
    int group = 1;
    if (i <= s.peak) group = 0;
    else if (s.sustain != 255 && i > s.sustain) group = 2;
    s.sums[static_cast<std::size_t>(group)] += s.time[i];
  }
  return s;
}

// Returns either a complete plan or the first error met. Curves are converted first, then routes
// are resolved and destinations gathered, then the lookup tables are filled from them, and
// ordering comes last because it reads all of these.
ModCompileResult mod_compile(const std::vector<Route>& routes, const ParamSource& controls,
                             const ModCurves& curves) {
  if (routes.size() > kMaxRoutes) return ModCompileError{ModCompileErrorKind::TooManyRoutes, {}, 0};
  {
    // Entry 0 is unused so that slots 1 to 64 index directly. The range test comes before the
    // lookup and also protects the later uses of slot - 1.
    std::array<bool, 65> taken{};
    for (const Route& r : routes) {
      if (r.slot < 1 || r.slot > 64 || taken[r.slot]) {
        return ModCompileError{ModCompileErrorKind::BadSlot, {}, r.slot};
      }
      taken[r.slot] = true;
    }
  }
  const std::array<Setting, 64> amounts = route_amount_settings(controls);
  auto plan = std::make_unique<ModPlan>();
  // The position of a name here is the envelope number that point_dest assigns, so both must
  // change together.
  static constexpr std::array<std::string_view, 6> kEnvNames = {"a.aenv", "b.aenv", "env.1",
                                                                "env.2",  "env.3",  "env.4"};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto it = curves.envelopes.find(kEnvNames[i]);
    plan->envelopes[i] = it == curves.envelopes.end() ? default_envelope_shape()
                                                      : envelope_shape_from_curve(it->second);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const auto it = curves.drawn.find("lfo." + std::to_string(i + 1));
    if (it == curves.drawn.end()) continue;
    const std::vector<ShapePoint> pts = shape_points_from_curve(it->second, true);
    LfoShape& shape = plan->lfo_shapes[i];
    shape.present = pts.empty() ? 0 : 1;
    shape.count = static_cast<std::uint8_t>(pts.size());
    std::copy(pts.begin(), pts.end(), shape.points.begin());
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const auto it = curves.drawn.find("cmb." + std::to_string(i + 1));
    if (it != curves.drawn.end() && it->second.size() >= 2) {
      plan->cmb_shapes[i] = shape_points_from_curve(it->second, false);
    }
  }
  // Entries that nothing fills later keep these marks, meaning that there is no destination or no
  // live route.
  plan->param_dest.assign(controls.count(), kNone16);
  plan->route_by_slot.fill(kNone8);
  plan->fine_dest.fill(kNone16);

  // Routes to the same target share one destination entry, so their contributions meet in one
  // place.
  auto find_or_add = [&](const PlanDestination& d) -> std::uint16_t {
    for (std::size_t i = 0; i < plan->destinations.size(); ++i) {
      if (same_destination(plan->destinations[i], d)) return static_cast<std::uint16_t>(i);
    }
    plan->destinations.push_back(d);
    return static_cast<std::uint16_t>(plan->destinations.size() - 1);
  };

  for (const Route& route : routes) {
    const auto s = mod_source_id(route.src);
    if (!s) return ModCompileError{ModCompileErrorKind::NoSuchSource, route.src, 0};
    std::uint8_t src_b = kNone8;
    if (!route.src_b) {
      if (route.morph) return ModCompileError{ModCompileErrorKind::NoSuchSource, {}, 0};
    } else {
      // A second source name is checked even when morph is off, but is kept only when morph is on.
      const auto b = mod_source_id(*route.src_b);
      if (!b) return ModCompileError{ModCompileErrorKind::NoSuchSource, *route.src_b, 0};
      if (route.morph) src_b = *b;
    }
    std::uint8_t via = kNone8;
    if (route.via) {
      const auto v = mod_source_id(*route.via);
      if (!v) return ModCompileError{ModCompileErrorKind::NoSuchSource, *route.via, 0};
      via = *v;
    }
    PlanDestination dest;
    // Control names are tried first; only a name that is no control is read as a point or stage
    // key.
    if (const ParamIndex found = controls.index_of(route.dst)) {
      if (controls.flags(found.index) & ParamFlag::NOT_DESTINATION) {
        return ModCompileError{ModCompileErrorKind::NotModulatable, route.dst, 0};
      }
      dest = control_dest(controls, found.index);
    } else if (const auto pd = point_dest(route.dst)) {
      dest = *pd;
    } else {
      return ModCompileError{ModCompileErrorKind::NoSuchDestination, route.dst, 0};
    }
    // Muted routes are skipped only after their names were checked, so a bad name fails the
    // compile even on a muted route.
    if (route.mute) continue;

    PlanRoute pr;
    pr.destination = find_or_add(dest);
    // The amount comes from the controls' settings for this slot, not from the Route.
    pr.amount = amounts[static_cast<std::size_t>(route.slot - 1)];
    pr.via_amount = via == kNone8 ? 0.0f : clampf(route.via_amount, 0.0f, 1.0f);
    pr.rise = clampf(route.smooth_rise, 0.0f, 2.0f);
    pr.fall = clampf(route.smooth_fall, 0.0f, 2.0f);
    pr.slot = static_cast<std::uint8_t>(route.slot);
    pr.src = *s;
    pr.src_b = src_b;
    pr.via = via;
    pr.curve = route.curve;
    pr.pol = route.bipolar ? 1 : 0;
    pr.mode = route.morph ? 1 : 0;
    pr.src_is_generator = (*s >= 6 && *s <= 23) ? 1 : 0;
    pr.src_is_unison = *s == src::kUnisonIndex ? 1 : 0;
    // Curve 7 reads the points drawn under "mod." and the slot number. If there are none, pr.drawn
    // keeps its default.
    if (route.curve == 7) {
      const auto it = curves.drawn.find("mod." + std::to_string(route.slot));
      if (it != curves.drawn.end() && !it->second.empty()) {
        plan->drawn.push_back(shape_points_from_curve(it->second, false));
        pr.drawn = static_cast<std::uint16_t>(plan->drawn.size() - 1);
      }
    }
    // Has to follow the assignments above, since it hashes those fields.
    pr.identity = route_identity(pr);
    // The size before push_back is the index this route is about to get.
    plan->route_by_slot[static_cast<std::size_t>(route.slot - 1)] =
        static_cast<std::uint8_t>(plan->routes.size());
    plan->used_sources |= 1ULL << pr.src;
    if (pr.src_b != kNone8) plan->used_sources |= 1ULL << pr.src_b;
    if (pr.via != kNone8) plan->used_sources |= 1ULL << pr.via;
    plan->routes.push_back(pr);
  }

  static constexpr std::array<std::string_view, 6> kFine = {"a.s1.fine", "a.s2.fine", "a.s3.fine",
                                                            "b.s1.fine", "b.s2.fine", "b.s3.fine"};
  // Gives each of these controls a destination even when no route targets it. If a route already
  // does, its entry is reused and built_in is not set on it.
  for (std::size_t i = 0; i < kFine.size(); ++i) {
    const ParamIndex found = controls.index_of(kFine[i]);
    if (!found) continue;
    PlanDestination d = control_dest(controls, found.index);
    d.built_in = 1;
    plan->fine_dest[i] = find_or_add(d);
  }
  for (std::size_t i = 0; i < plan->destinations.size(); ++i) {
    const PlanDestination& d = plan->destinations[i];
    const auto pos = static_cast<std::uint16_t>(i);
    if (d.kind == 0) plan->param_dest[d.control] = pos;
    if (d.kind == 1) plan->lfo_dests[d.slot].push_back(pos);
    if (d.kind == 2) plan->env_dests[d.slot].push_back(pos);
  }
  // Bits 0 to 7 stand for the LFOs and 8 to 13 for the envelopes, unlike the source numbers, where
  // envelopes come first. A moved stage of env.1, envelope 2, sets bit 10.
  for (std::size_t l = 0; l < 8; ++l)
    if (!plan->lfo_dests[l].empty()) plan->offset_owners = static_cast<std::uint16_t>(plan->offset_owners | (1u << l));
  for (std::size_t e = 0; e < 6; ++e)
    if (!plan->env_dests[e].empty()) plan->offset_owners = static_cast<std::uint16_t>(plan->offset_owners | (1u << (8 + e)));
  // Collects every source that reaches a destination marked ramp, second and via sources included.
  for (const PlanRoute& r : plan->routes) {
    if (!plan->destinations[r.destination].ramp) continue;
    plan->ramp_sources |= 1ULL << r.src;
    if (r.src_b != kNone8) plan->ramp_sources |= 1ULL << r.src_b;
    if (r.via != kNone8) plan->ramp_sources |= 1ULL << r.via;
  }
  order_plan(*plan);
  plan->route_count = plan->routes.size();
  // Counts muted routes too, so it can exceed route_count.
  plan->input_count = routes.size();
  return plan;
}

}  // namespace vesk::helvix
