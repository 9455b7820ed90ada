#pragma once
// The ladder core's helpers that its tests reach; the core itself is built by make_ladder_core
// (analogue_cores.h).

namespace vesk::helvix {

/// Any: the least step d >= 0 that the solver's convergence test (4 d d < tolerance, rounded as the
/// cores round it) fails, so that d passes it exactly when d < the limit; +0 where no d passes.
double ladder_step_limit(double tolerance) noexcept;

}  // namespace vesk::helvix
