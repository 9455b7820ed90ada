#include "engine/voices/vesk58/mod_matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/drawn_curves.h"
#include "helvix/params/param_table.h"
#include "helvix/play/scales.h"
#include "helvix/sound/sound_names.h"
#include "engine/voices/vesk58/source_slots.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {
namespace {

// The 31 own destination names, with their target, envelope stage and log flag.
struct OwnName {
  std::string_view name;
  OwnTarget target;
  std::uint8_t stage;
  bool log;
};
constexpr std::array<OwnName, 31> kOwnNames = {{
    {"osc1_coarse", OwnTarget::osc1_coarse, 0, false}, {"osc1_fine", OwnTarget::osc1_fine, 0, false},
    {"osc1_pw", OwnTarget::osc1_pw, 0, false}, {"osc1_ss_detune", OwnTarget::osc1_ss_detune, 0, false},
    {"osc1_ss_spread", OwnTarget::osc1_ss_spread, 0, false}, {"osc2_coarse", OwnTarget::osc2_coarse, 0, false},
    {"osc2_fine", OwnTarget::osc2_fine, 0, false}, {"osc2_depth", OwnTarget::osc2_depth, 0, false},
    {"mix_osc1", OwnTarget::mix_osc1, 0, false}, {"mix_osc2", OwnTarget::mix_osc2, 0, false},
    {"mix_noise", OwnTarget::mix_noise, 0, false}, {"f_cutoff", OwnTarget::f_cutoff, 0, true},
    {"f_res", OwnTarget::f_res, 0, false}, {"f_env", OwnTarget::f_env, 0, false},
    {"f_key", OwnTarget::f_key, 0, false}, {"f_l_cut", OwnTarget::f_l_cut, 0, false},
    {"f_r_cut", OwnTarget::f_r_cut, 0, false}, {"f_l_res", OwnTarget::f_l_res, 0, false},
    {"f_r_res", OwnTarget::f_r_res, 0, false}, {"fenv_a", OwnTarget::fenv, 0, true},
    {"fenv_d", OwnTarget::fenv, 1, true}, {"fenv_s", OwnTarget::fenv, 2, false},
    {"fenv_r", OwnTarget::fenv, 3, true}, {"aenv_a", OwnTarget::aenv, 0, true},
    {"aenv_d", OwnTarget::aenv, 1, true}, {"aenv_s", OwnTarget::aenv, 2, false},
    {"aenv_r", OwnTarget::aenv, 3, true}, {"lfo_rate", OwnTarget::lfo_rate, 0, true},
    {"lfo_pitch", OwnTarget::lfo_pitch, 0, false}, {"lfo_filter", OwnTarget::lfo_filter, 0, false},
    {"lfo_amp", OwnTarget::lfo_amp, 0, false},
}};

constexpr std::array<std::string_view, 31> kOwnNameList = [] {
  std::array<std::string_view, 31> out{};
  for (std::size_t i = 0; i < kOwnNames.size(); ++i) out[i] = kOwnNames[i].name;
  return out;
}();

// Controls that are never route destinations, beside the position lists and the g_/fx_ families.
bool excluded_destination(std::string_view key) noexcept {
  static constexpr std::string_view kExact[] = {"split", "balance", "part_detune", "master", "vox_count",
                                                "vox_bend", "vox_mpebend", "tun_a4", "voices_active"};
  for (std::string_view k : kExact)
    if (key == k) return true;
  if (key.starts_with("g_") || key.starts_with("fx_")) return true;
  if (key.starts_with("mod_") && key.ends_with("_amount")) return true;
  if (key.size() > 2 && (key[0] == 'a' || key[0] == 'b') && key[1] == '_') {
    const std::string_view rest = key.substr(2);
    for (std::string_view k : {"level", "pan", "send_dist", "send_spring", "send_delay"})
      if (rest == k) return true;
  }
  return false;
}

// "a_s1_lvl" -> "a.s1.lvl": the first two underscores become dots.
std::string dotted(std::string_view name) {
  std::string out(name);
  int done = 0;
  for (char& c : out) {
    if (c == '_' && done < 2) {
      c = '.';
      ++done;
    }
  }
  return out;
}

// Source positions 7..24 are motion sources; 7..34, 37, 39, 42 and 54 give bipolar routes.
bool motion_source(std::uint32_t pos) noexcept { return pos >= 7 && pos <= 24; }
bool bipolar_route(std::uint32_t pos) noexcept {
  return (pos >= 7 && pos <= 34) || pos == 37 || pos == 39 || pos == 42 || pos == 54;
}

std::uint32_t read_whole(double v) noexcept {
  const double r = round_half_away(v);
  return r > 0.0 ? static_cast<std::uint32_t>(std::min(r, 4294967295.0)) : 0u;
}

// The field a target names, as a member: worked out once per route, not per voice.
using OwnField = double PartSettings::*;
OwnField own_field(OwnTarget target, std::uint8_t stage) noexcept {
  switch (target) {
    case OwnTarget::osc1_coarse: return &PartSettings::osc1_coarse;
    case OwnTarget::osc1_fine: return &PartSettings::osc1_fine;
    case OwnTarget::osc1_pw: return &PartSettings::osc1_pw;
    case OwnTarget::osc1_ss_detune: return &PartSettings::osc1_ss_detune;
    case OwnTarget::osc1_ss_spread: return &PartSettings::osc1_ss_spread;
    case OwnTarget::osc2_coarse: return &PartSettings::osc2_coarse;
    case OwnTarget::osc2_fine: return &PartSettings::osc2_fine;
    case OwnTarget::osc2_depth: return &PartSettings::osc2_depth;
    case OwnTarget::mix_osc1: return &PartSettings::mix_osc1;
    case OwnTarget::mix_osc2: return &PartSettings::mix_osc2;
    case OwnTarget::mix_noise: return &PartSettings::mix_noise;
    case OwnTarget::f_cutoff: return &PartSettings::f_cutoff;
    case OwnTarget::f_res: return &PartSettings::f_res;
    case OwnTarget::f_env: return &PartSettings::f_env;
    case OwnTarget::f_key: return &PartSettings::f_key;
    case OwnTarget::f_l_cut: return &PartSettings::f_l_cut;
    case OwnTarget::f_r_cut: return &PartSettings::f_r_cut;
    case OwnTarget::f_l_res: return &PartSettings::f_l_res;
    case OwnTarget::f_r_res: return &PartSettings::f_r_res;
    case OwnTarget::fenv:
      return stage == 0   ? &PartSettings::fenv_a
             : stage == 1 ? &PartSettings::fenv_d
             : stage == 2 ? &PartSettings::fenv_s
                          : &PartSettings::fenv_r;
    case OwnTarget::aenv:
      return stage == 0   ? &PartSettings::aenv_a
             : stage == 1 ? &PartSettings::aenv_d
             : stage == 2 ? &PartSettings::aenv_s
                          : &PartSettings::aenv_r;
    case OwnTarget::lfo_rate: return &PartSettings::lfo_rate;
    case OwnTarget::lfo_pitch: return &PartSettings::lfo_pitch;
    case OwnTarget::lfo_filter: return &PartSettings::lfo_filter;
    case OwnTarget::lfo_amp: return &PartSettings::lfo_amp;
  }
  return &PartSettings::osc1_coarse;
}

// A voice's part settings from its part's, every voice every grid step. The plain struct copy of this
// size compiles to `rep movsq`, whose start-up costs more than the copy; 16-byte moves are quicker.
void copy_settings(PartSettings& to, const PartSettings& from) noexcept {
  static_assert(std::is_trivially_copyable_v<PartSettings>);
  constexpr std::size_t kChunk = 16, kWhole = sizeof(PartSettings) / kChunk * kChunk;
  using Chunk [[gnu::vector_size(16), gnu::aligned(1), gnu::may_alias]] = long long;
  auto* d = reinterpret_cast<unsigned char*>(&to);
  const auto* s = reinterpret_cast<const unsigned char*>(&from);
#pragma GCC unroll 32
  for (std::size_t i = 0; i < kWhole; i += kChunk) *reinterpret_cast<Chunk*>(d + i) = *reinterpret_cast<const Chunk*>(s + i);
  std::memcpy(d + kWhole, s + kWhole, sizeof(PartSettings) - kWhole);
}

// Whether every lane holds the first lane's value and offset, bit for bit (so -0 and 0 differ, and a
// NaN matches only itself).
bool lanes_alike(const float* values, const float* offsets, std::size_t n) noexcept {
  const auto bits = [](float x) noexcept { return std::bit_cast<std::uint32_t>(x); };
  bool alike = true;
  for (std::size_t k = 1; k < n; ++k) alike &= bits(values[k]) == bits(values[0]) && bits(offsets[k]) == bits(offsets[0]);
  return alike;
}

// The curve on the magnitude, the sign kept.
float shape_value(const OwnRoute& r, float s) noexcept {
  const float mag = std::fabs(s);
  const float x = std::isnan(mag) ? 0.0f : std::min(mag, 1.0f);
  float y = 0.0f;
  switch (r.curve) {
    case 0: return s;
    case 1: y = x * x; break;
    case 2: y = 1.0f - (1.0f - x) * (1.0f - x); break;
    case 3: y = x * x * (3.0f - 2.0f * x); break;
    case 4: y = 2.0f * x - x * x * (3.0f - 2.0f * x); break;
    case 5: y = std::min(std::floor(4.0f * x), 3.0f) * 0.33333334f; break;
    case 6: y = std::min(std::floor(8.0f * x), 7.0f) * 0.14285715f; break;
    default:
      if (r.drawn == nullptr) return s;
      y = helvix::curve_eval(r.drawn->data(), r.drawn->size(), mag);
      break;
  }
  return s < 0.0f ? -y : y;
}

// Routing entries travel packed in one word each; positions beyond 16 bits are no route either way.
std::uint64_t pack(const RouteEntry& e) noexcept {
  return std::uint64_t{e.src} | (std::uint64_t{e.dst} << 16) | (std::uint64_t{e.curve} << 32);
}
RouteEntry unpack(std::uint64_t w) noexcept {
  return RouteEntry{static_cast<std::uint32_t>(w & 0xFFFF), static_cast<std::uint32_t>((w >> 16) & 0xFFFF),
                    static_cast<std::uint8_t>((w >> 32) & 0xFF)};
}

std::unique_ptr<helvix::ModPlan> compile_routes(const std::vector<helvix::Route>& routes,
                                                const helvix::ModCurves& curves) {
  const helvix::ParamSource& source = helvix::helvix_param_table();
  auto result = helvix::mod_compile(routes, source, curves);
  if (auto* plan = std::get_if<std::unique_ptr<helvix::ModPlan>>(&result)) return std::move(*plan);
  // One bad route removes only itself.
  std::vector<helvix::Route> kept;
  for (const helvix::Route& r : routes) {
    auto alone = helvix::mod_compile({r}, source, curves);
    if (std::holds_alternative<std::unique_ptr<helvix::ModPlan>>(alone)) kept.push_back(r);
  }
  auto again = helvix::mod_compile(kept, source, curves);
  if (auto* plan = std::get_if<std::unique_ptr<helvix::ModPlan>>(&again)) return std::move(*plan);
  return nullptr;
}

}  // namespace

std::vector<RouteDestination> route_destinations(const ControlTable& table) {
  std::vector<RouteDestination> out(1);
  const helvix::HelvixParamTable& helvix = helvix::helvix_param_table();
  for (const ControlSpec& spec : table.controls()) {
    if (out.size() >= kRouteDestinationCount) break;
    if (spec.unit == "positions" || excluded_destination(spec.key)) continue;
    RouteDestination d;
    d.control = spec.key;
    d.min = spec.min;
    d.max = spec.max;
    const std::string_view key = spec.key;
    if (key.size() > 2 && (key[0] == 'a' || key[0] == 'b') && key[1] == '_') {
      for (const OwnName& own : kOwnNames) {
        if (key.substr(2) != own.name) continue;
        d.kind = RouteDestination::Own;
        d.target = own.target;
        d.stage = own.stage;
        d.log = own.log;
        d.part = key[0] == 'a' ? 0 : 1;
      }
    }
    if (d.kind == RouteDestination::None) {
      d.key = dotted(key);
      if (helvix.index_of(d.key)) d.kind = RouteDestination::Helvix;
    }
    out.push_back(std::move(d));
  }
  out.resize(kRouteDestinationCount);
  return out;
}

std::unique_ptr<Vesk58ModMatrix> mod_matrix_new(const ControlTable& table, std::uint32_t seed, double sample_rate) {
  auto m = std::make_unique<Vesk58ModMatrix>();
  const helvix::HelvixParamTable& source = helvix::helvix_param_table();
  m->sample_rate = sample_rate > 0.0 ? static_cast<float>(sample_rate) : 48000.0f;
  for (int p = 0; p < 2; ++p)
    for (int slot = 1; slot <= 3; ++slot)
      m->pitch_rows[static_cast<std::size_t>(p * 3 + slot - 1)] = find_slot_pitch_rows(p == 0 ? "a" : "b", slot);
  m->seed = seed;
  m->mod = helvix::mod_prepare(seed | 1u, source, m->sample_rate);
  static constexpr std::string_view kAenv[8] = {"a.aenv.a", "a.aenv.d", "a.aenv.s", "a.aenv.r",
                                                "b.aenv.a", "b.aenv.d", "b.aenv.s", "b.aenv.r"};
  for (std::size_t i = 0; i < 8; ++i) {
    const helvix::ParamIndex r = source.index_of(kAenv[i]);
    m->aenv_rows[i] = r ? r.index : helvix::kNone16;
  }

  m->quick = helvix::quick_controls_map(source);
  m->destinations = route_destinations(table);
  m->base.assign(source.count(), 0.0f);
  m->scratch.assign(source.count(), 0.0f);
  m->modulated.assign(source.count(), 0.0f);
  return m;
}

Vesk58ModMatrix::~Vesk58ModMatrix() { mod_matrix_reclaim(*this); }

void mod_matrix_set_rate(Vesk58ModMatrix& m, double sample_rate) {
  m.sample_rate = sample_rate > 0.0 ? static_cast<float>(sample_rate) : 48000.0f;
  m.mod = helvix::mod_prepare(m.seed | 1u, helvix::helvix_param_table(), m.sample_rate);
  m.sample_counter = 0;
  // The new state starts with an empty plan: the routing in force is compiled again here.
  if (m.entry_count > 0) mod_matrix_compile_entries(m, m.entries);
}


std::array<RouteEntry, helvix::kMaxRoutes> mod_routing_entries(const Vesk58Panel& panel, PanelValues values) noexcept {
  std::array<RouteEntry, helvix::kMaxRoutes> entries{};
  for (int n = 1; n <= kRouteCount; ++n) {
    RouteEntry& e = entries[static_cast<std::size_t>(n - 1)];
    e.src = std::min<std::uint32_t>(read_whole(panel.route(n, RouteField::src, values)), 0xFFFF);
    e.dst = std::min<std::uint32_t>(read_whole(panel.route(n, RouteField::dst, values)), 0xFFFF);
    e.curve = static_cast<std::uint8_t>(std::clamp(round_half_away(panel.route(n, RouteField::curve, values)), 0.0, 7.0));
  }
  return entries;
}

namespace {

// Puts a compiled routing in force; its box keeps the plan it replaced (freed on the control side).
void install(Vesk58ModMatrix& m, ModRouting& r) noexcept {
  if (r.plan) r.plan = helvix::mod_install_plan(*m.mod, std::move(r.plan));
  m.entries = r.entries;
  m.entry_count = r.entries.size();
  m.own = r.own;
  m.own_count = r.own_count;
  m.helvix_source_a = r.source_a;
  m.helvix_source_b = r.source_b;
  // The own routes now point into the routing's curves; the box carries the old ones back.
  std::swap(m.curves_in_force, r.curves);
}

// The control side's compile: the own-route table and the Helvix plan of these entries (allocates).
std::unique_ptr<ModRouting> compile_routing(Vesk58ModMatrix& m, const std::array<RouteEntry, helvix::kMaxRoutes>& entries) {
  ++m.compiles;
  auto out = std::make_unique<ModRouting>();
  out->entries = entries;
  out->curves = m.curves;
  const auto keys = helvix::mod_source_keys();
  std::vector<helvix::Route> routes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RouteEntry& e = entries[i];
    if (e.src == 0 || e.src > helvix::kModSourceCount || e.dst == 0 || e.dst >= m.destinations.size()) continue;
    const RouteDestination& d = m.destinations[e.dst];
    if (d.kind == RouteDestination::Own) {
      OwnRoute r;
      r.target = d.target;
      r.stage = d.stage;
      r.route = static_cast<std::uint8_t>(i);
      r.part = d.part;
      r.min = d.min;
      r.max = d.max;
      r.log = d.log;
      r.bipolar = bipolar_route(e.src);
      r.motion = motion_source(e.src);
      r.curve = e.curve;
      r.source = static_cast<std::uint8_t>(e.src - 1);
      const auto it = out->curves->drawn.find("mod." + std::to_string(i + 1));
      r.drawn = it == out->curves->drawn.end() ? nullptr : &it->second;
      out->own[out->own_count++] = r;
    } else if (d.kind == RouteDestination::Helvix) {
      helvix::Route r;
      r.slot = static_cast<std::uint8_t>(i + 1);
      r.src = std::string(keys[e.src - 1]);
      r.dst = d.key;
      r.curve = e.curve;
      r.bipolar = bipolar_route(e.src);
      out->source_a = out->source_a || r.src.starts_with("a.");
      out->source_b = out->source_b || r.src.starts_with("b.");
      routes.push_back(std::move(r));
    }
  }
  out->plan = compile_routes(routes, *out->curves);
  if (out->plan) {
    for (std::size_t i = 0; i < out->own_count; ++i)
      if (out->own[i].source < 64) out->plan->used_sources |= std::uint64_t{1} << out->own[i].source;
  }
  return out;
}

}  // namespace

bool mod_matrix_take(Vesk58ModMatrix& m) noexcept {
  helvix::HandoffBox<ModRouting>* box = m.routing->exchange_pending();
  if (box == nullptr) return false;
  if (box->object) {
    install(m, *box->object);
    ++m.takes;
  }
  m.routing->retire(box);  // a full ring keeps the box allocated (and counts it)
  return true;
}

void mod_matrix_update(Vesk58ModMatrix& m, const Vesk58Panel& panel, PanelValues values) noexcept {
  mod_matrix_take(m);
  const std::array<RouteEntry, helvix::kMaxRoutes> entries = mod_routing_entries(panel, values);
  if (m.entry_count == entries.size() && entries == m.entries) return;
  if (m.has_posted && entries == m.posted) return;
  // A new routing: the one in force keeps playing until the control side answers.
  const std::uint64_t seq = m.request_seq.load(std::memory_order_relaxed);
  m.request_seq.store(seq + 1, std::memory_order_relaxed);
  // Release rather than a fence after the odd counter (plain moves on x86, and modelled by
  // ThreadSanitizer): a reader that sees any word also sees the odd counter, so it tries again.
  for (std::size_t i = 0; i < entries.size(); ++i) m.request[i].store(pack(entries[i]), std::memory_order_release);
  m.request_seq.store(seq + 2, std::memory_order_release);
  m.posted = entries;
  m.has_posted = true;
}

bool mod_matrix_refresh(Vesk58ModMatrix& m, const std::array<RouteEntry, helvix::kMaxRoutes>& entries) {
  mod_matrix_reclaim(m);
  if (m.has_compiled && entries == m.compiled) return false;
  m.routing->publish(compile_routing(m, entries));
  m.compiled = entries;
  m.has_compiled = true;
  return true;
}

bool mod_matrix_refresh(Vesk58ModMatrix& m) {
  mod_matrix_reclaim(m);
  std::array<RouteEntry, helvix::kMaxRoutes> entries{};
  std::uint64_t seq = 0;
  // The audio side writes a request at most once per chunk, so a torn read is retried briefly; after
  // that the request is left for the next refresh.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 64) return false;
    seq = m.request_seq.load(std::memory_order_acquire);
    if (seq == m.answered_seq) return false;
    if (seq & 1u) continue;
    // Acquire keeps the counter's second look after every word.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = unpack(m.request[i].load(std::memory_order_acquire));
    if (m.request_seq.load(std::memory_order_relaxed) == seq) break;
  }
  m.answered_seq = seq;
  return mod_matrix_refresh(m, entries);
}

void mod_matrix_compile_entries(Vesk58ModMatrix& m, const std::array<RouteEntry, helvix::kMaxRoutes>& entries) {
  std::unique_ptr<ModRouting> routing = compile_routing(m, entries);
  install(m, *routing);
  m.compiled = entries;
  m.has_compiled = true;
}

void mod_read_amounts(Vesk58ModMatrix& m, const Vesk58Panel& panel, PanelValues values) noexcept {
  for (std::size_t i = 0; i < m.own_count; ++i) {
    const std::uint8_t r = m.own[i].route;
    m.amounts[r] = panel.route(r + 1, RouteField::amount, values);
  }
}

std::uint32_t alloc_scale(const VoiceAllocSettings& alloc) noexcept {
  // The custom scale takes the root truncated, the named scales take it rounded.
  if (alloc.custom_scale) {
    const double root = std::clamp(std::trunc(alloc.key_root), 0.0, 11.0);
    return helvix::scale_mask(static_cast<std::uint32_t>(root), 17, alloc.custom_mask);
  }
  const double root = std::clamp(round_half_away(alloc.key_root), 0.0, 11.0);
  return helvix::scale_mask(static_cast<std::uint32_t>(root), alloc.key_scale, 0);
}

void mod_apply_own_routes(const Vesk58ModMatrix& m, std::span<const OwnRouteVoice> voices,
                          const PartSettings (&settings)[2], const VoiceAllocSettings& alloc) noexcept {
  constexpr std::size_t kMost = kMaxVoices;
  if (voices.size() > kMost) broken_invariant("more voices than the voice pool");
  for (const OwnRouteVoice& v : voices) copy_settings(*v.out, settings[v.part & 1]);
  const helvix::ModState& state = *m.mod;
  const double motion = std::clamp(alloc.qc_motion, -1.0, 1.0) + 1.0;
  // Route by route, every voice of its part at once: a voice's fields still see its routes in order.
  std::array<double*, kMost> fields;
  std::array<float, kMost> values, offsets;
  for (std::size_t i = 0; i < m.own_count; ++i) {
    const OwnRoute& r = m.own[i];
    const double a = std::clamp(m.amounts[r.route] * (r.motion ? motion : 1.0), -1.0, 1.0);
    if (a == 0.0) continue;  // moves no voice
    const std::size_t src = r.source;
    const bool source_bipolar = state.bipolar[src];
    const bool per_voice = state.per_voice[src];
    const auto shaped = [&r, source_bipolar](float s) noexcept {
      if (source_bipolar && !r.bipolar) s = (s + 1.0f) / 2.0f;
      else if (!source_bipolar && r.bipolar) s = 2.0f * s - 1.0f;
      return shape_value(r, s);
    };
    // A Sound-wide source reads the same for every voice: shaped once.
    const float sound = per_voice ? 0.0f : shaped(state.source_values[src]);
    const OwnField field = own_field(r.target, r.stage);
    std::size_t count = 0;
    for (const OwnRouteVoice& v : voices) {
      if (v.part != r.part) continue;
      const float s = per_voice ? shaped(v.voice->source_values[src]) : sound;
      if (s == 0.0f) continue;
      fields[count] = &(v.out->*field);
      values[count] = static_cast<float>(*fields[count]);
      offsets[count] = static_cast<float>(a) * s;
      ++count;
    }
    if (count == 0) continue;
    // Voices whose setting and offset are alike (a Sound-wide source, or held notes at one envelope
    // level, on a setting no earlier route moved apart) get alike results: worked for the first alone.
    const std::size_t work = lanes_alike(values.data(), offsets.data(), count) ? 1 : count;
    const std::uint8_t taper = (r.log && r.min > 0.0) ? 1 : 0;
    helvix::mod_offset_values(taper, values.data(), offsets.data(), static_cast<float>(r.min),
                              static_cast<float>(r.max), values.data(), work);
    for (std::size_t k = 0; k < count; ++k) *fields[k] = values[k < work ? k : 0];
  }
  for (const OwnRouteVoice& v : voices) {
    PartSettings& out = *v.out;
    const PartSettings& set = settings[v.part & 1];
    if (alloc.key_snap) {
      const std::uint32_t scale = alloc_scale(alloc);
      // A modulated oscillator pitch snaps to the scale from the pitch its settings give; fine stays set.
      const auto snap = [scale, note_pitch = v.note_pitch](double& coarse, double& fine, double set_coarse,
                                                           double set_fine) noexcept {
        const double d = (coarse - set_coarse) + (fine - set_fine) / 100.0;
        if (d == 0.0) return;
        coarse = set_coarse + helvix::scale_snap_offset(scale, static_cast<float>(set_coarse + note_pitch + set_fine / 100.0),
                                                        static_cast<float>(d));
        fine = set_fine;
      };
      snap(out.osc1_coarse, out.osc1_fine, set.osc1_coarse, set.osc1_fine);
      snap(out.osc2_coarse, out.osc2_fine, set.osc2_coarse, set.osc2_fine);
    }
    if (alloc.qc_motion > 0.0) {
      double& vibrato_phase = *v.vibrato_phase;
      const double depth = std::min(alloc.qc_motion, 1.0) * 50.0;
      vibrato_phase += 88.0 / static_cast<double>(m.sample_rate);
      vibrato_phase -= std::floor(vibrato_phase);
      const double vib = depth * helvix::sin_turns_f64(vibrato_phase);
      out.osc1_fine += vib;
      out.osc2_fine += vib;
    }
  }
}

bool mod_matrix_has_helvix_route(const Vesk58ModMatrix& m, int part) noexcept {
  return part == 0 ? m.helvix_source_a : m.helvix_source_b;
}

std::size_t mod_matrix_reclaim(Vesk58ModMatrix& m) noexcept {
  return static_cast<std::size_t>(m.routing->reclaim());
}

void mod_matrix_set_sound(Vesk58ModMatrix& matrix, const helvix::ModCurves& curves) {
  mod_matrix_reclaim(matrix);
  matrix.curves = std::make_shared<const helvix::ModCurves>(curves);
  // The routing the control side put in force last is compiled again on the new curves; a newer
  // request from the audio side is answered on them by the next refresh.
  matrix.routing->publish(compile_routing(matrix, matrix.compiled));
  matrix.has_compiled = true;
}

}  // namespace vesk::engine::vesk58
