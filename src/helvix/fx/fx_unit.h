#pragma once
// The interface every effect unit of the Helvix racks sits behind, the block context a unit
// receives, how a unit binds its parameters, how a unit's work runs in the wide build, and the
// fractional delay reader the modulated and delay-based units share.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/params/block_values.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// Unit kinds (the catalogue index a unit answers).
enum class UnitKind : std::uint8_t {
  Eq = 0, Compressor = 1, Multiband = 2, Limiter = 3, Saturation = 4, Reverb = 5, Delay = 6, Distortion = 7,
  Lofi = 8, Chorus = 9, Ensemble = 10, Phaser = 11, Flanger = 12, Shifter = 13, Filter = 14, Convolve = 15,
  Utility = 16,
};

/// The block context a unit processes in.
struct UnitContext {
  float sample_rate = 48000.0f;  ///< the rate the racks were built with
  float tempo = 120.0f;          ///< host tempo when above 0, else 120
  std::uint8_t quality = 1;      ///< 0, 1 or 2
};

/// An effect unit. Built and dropped on the control side or between chunks; process allocates nothing.
class FxUnit {
 public:
  virtual ~FxUnit() = default;
  /// Any: the unit's catalogue index.
  virtual UnitKind kind() const noexcept = 0;
  /// RT: clears the signal state; the next process starts from silence with smoothers at their targets.
  virtual void reset() noexcept = 0;
  /// RT: processes the stereo span in place over the shorter length (the racks pass at most 16).
  virtual void process(const BlockValues& values, const UnitContext& ctx, std::span<float> left,
                       std::span<float> right) noexcept = 0;
  /// RT: samples the unit may still sound after silence (4294967295 = endless); 0 without a tail.
  virtual std::uint32_t tail_length(const BlockValues& values) const noexcept { (void)values; return 0; }
  /// RT: true when the tail has died away, judged from the unit's own state.
  virtual bool tail_done() const noexcept { return true; }
  /// Any: relative processing load for a block's settings.
  virtual float cost(const BlockValues& values) const noexcept = 0;
  /// CT: the unit's preset document for a block's values, or null when it has none.
  virtual nlohmann::json state(const BlockValues& values) const;
};

/// A placeholder that passes audio unchanged.
class EmptyUnit final : public FxUnit {
 public:
  explicit EmptyUnit(UnitKind kind) : kind_(kind) {}
  UnitKind kind() const noexcept override { return kind_; }
  void reset() noexcept override {}
  void process(const BlockValues&, const UnitContext&, std::span<float>, std::span<float>) noexcept override {}
  float cost(const BlockValues&) const noexcept override { return 0.0f; }

 private:
  UnitKind kind_;
};

/// RT: (unit.*Body)(args...) from code built for the wide kernels when they are in use, else as built:
/// Body (always inline) is taken into both, so both do the same operations (the wide build only
/// encodes and vectorises them otherwise). Given Wide32 (a body for the 32-register build, often Body
/// itself), that body built for 32 vector registers where they are in use.
template <auto Body, auto Wide32 = nullptr, class Unit, class... Args>
void fx_run_widest(Unit& unit, Args&... args) noexcept;

/// CT: binds "<instance>.<key>": the row when the source has it, else the fallback constant.
ParamRef unit_param_ref(const ParamSource& params, std::string_view instance, std::string_view key, float fallback);
/// CT: binds each of a unit's keys as unit_param_ref does, with its fallback at the same position.
template <std::size_t N>
std::array<ParamRef, N> unit_param_refs(const ParamSource& params, std::string_view instance,
                                        const char* const (&keys)[N], const float (&fallbacks)[N]) {
  std::array<ParamRef, N> refs{};
  for (std::size_t i = 0; i < N; ++i) refs[i] = unit_param_ref(params, instance, keys[i], fallbacks[i]);
  return refs;
}

/// A ring of samples read back at fractional delays.
struct TapRing {
  std::vector<float> samples;  ///< at least 2
  std::size_t write = 0;       ///< index of the next write
};
/// CT: a ring of `length` samples (at least 2).
TapRing tap_ring_new(std::size_t length);
/// RT: stores x (0 when not finite) and advances.
inline void tap_push(TapRing& ring, float x) noexcept {
  ring.samples[ring.write] = std::isfinite(x) ? x : 0.0f;
  ring.write = ring.write + 1 == ring.samples.size() ? 0 : ring.write + 1;
}
/// RT: tap_push of x[0], ..., x[n - 1] in turn (the same bits), each stretch up to the ring's end in one
/// pass. Always inline: it is taken into the units' wide bodies.
[[gnu::always_inline]] inline void tap_push_run(TapRing& ring, const float* x, std::size_t n) noexcept {
  while (n > 0) {
    const std::size_t room = ring.samples.size() - ring.write;
    const std::size_t m = room < n ? room : n;
    float* to = ring.samples.data() + ring.write;
    for (std::size_t i = 0; i < m; ++i) to[i] = std::isfinite(x[i]) ? x[i] : 0.0f;
    ring.write = m == room ? 0 : ring.write + m;
    x += m;
    n -= m;
  }
}
/// RT: the sample `delay` back by four-point Lagrange interpolation; delays below 2 read at 2.
float tap_read(const TapRing& ring, double delay, double max_delay) noexcept;
/// RT: tap_read of n (ring, delay) pairs into out, four at a time (the same bits as one by one).
/// With `ahead`, read i is taken as if ahead[i] more samples had been pushed (ahead[i] < length);
/// the caller keeps its delays beyond ahead[i] + 1, so that it reads only samples already there.
void tap_read_many(const TapRing* const* rings, const double* delays, std::size_t n, double max_delay, float* out,
                   const std::uint32_t* ahead = nullptr) noexcept;
/// RT: tap_read_many of `count` samples' reads laid out sample by sample, `per` reads a sample, with
/// read j of sample i taken as if i more samples had been pushed (the same bits); fastest where read
/// j of every sample is of one ring.
void tap_read_runs(const TapRing* const* rings, const double* delays, std::size_t per, std::size_t count,
                   double max_delay, float* out) noexcept;
/// RT: tap_read_runs where read j of every sample is of ring rings[j] (`per` rings, not one per read;
/// the same bits).
void tap_read_runs_slots(const TapRing* const* rings, const double* delays, std::size_t per, std::size_t count,
                         double max_delay, float* out) noexcept;
/// RT: tap_read_runs where each of the `per` spots of a sample is read from both rings[0] and rings[1]:
/// spot j of sample i (delays[j * count + i], the delays laid spot by spot as the reads are) gives
/// out[(j * 2 + line) * count + i] (the same bits as tap_read_runs of the spots listed sample by sample,
/// once per ring); the spot's whole delay and fraction are worked
/// out once for both. The rings hold only flushed samples (flush_sample's results, as the delay's
/// lines do), so their points are taken as they are.
void tap_read_runs_pair(const TapRing* const* rings, const double* delays, std::size_t per, std::size_t count,
                        double max_delay, float* out) noexcept;

// ----------------------------------------------------------------------------------------------

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <auto Body, class Unit, class... Args>
[[gnu::target("avx2")]] void fx_run_wide(Unit& unit, Args&... args) noexcept {
  (unit.*Body)(args...);
}
template <auto Body, class Unit, class... Args>
[[gnu::target("avx2,avx512f,avx512vl")]] void fx_run_wide32(Unit& unit, Args&... args) noexcept {
  (unit.*Body)(args...);
}
#endif

template <auto Body, auto Wide32, class Unit, class... Args>
void fx_run_widest(Unit& unit, Args&... args) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (!std::is_null_pointer_v<decltype(Wide32)>) {
    if (wide_registers_in_use()) return fx_run_wide32<Wide32>(unit, args...);
  }
  if (wide_kernels_in_use()) return fx_run_wide<Body>(unit, args...);
#endif
  (unit.*Body)(args...);
}

}  // namespace vesk::helvix
