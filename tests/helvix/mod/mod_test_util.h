/*
 * Wraps mod_compile so that a test states which outcome it expects, and the other outcome is
 * recorded as a test failure.
 */
#pragma once
// Helpers for the modulation tests: routes by literal, compiling that must succeed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "helvix/mod/mod_plan.h"

namespace vesk::helvix::test {

inline Route route(int slot, std::string src, std::string dst) {
  Route r;
  r.slot = static_cast<std::uint8_t>(slot);
  r.src = std::move(src);
  r.dst = std::move(dst);
  return r;
}

// ADD_FAILURE does not stop the test, so after a failed compile the caller gets null and must
// check before using the plan. On success the caller owns the plan.
inline std::unique_ptr<ModPlan> compile_ok(const std::vector<Route>& routes, const ParamSource& controls,
                                           const ModCurves& curves = {}) {
  ModCompileResult result = mod_compile(routes, controls, curves);
  if (auto* err = std::get_if<ModCompileError>(&result)) {
    ADD_FAILURE() << "compile failed: kind " << static_cast<int>(err->kind) << " " << err->name << " " << err->slot;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<ModPlan>>(result));
}

// After an unexpected success the test carries on with a default error, so later checks on it may
// fail too.
inline ModCompileError compile_error(const std::vector<Route>& routes, const ParamSource& controls,
                                     const ModCurves& curves = {}) {
  ModCompileResult result = mod_compile(routes, controls, curves);
  if (auto* err = std::get_if<ModCompileError>(&result)) return *err;
  ADD_FAILURE() << "compile succeeded";
  return {};
}

}  // namespace vesk::helvix::test
