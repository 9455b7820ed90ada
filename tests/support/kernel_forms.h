#pragma once
// The three forms of the vector kernels, for tests that check every form gives the same bits, and a
// guard that puts the kernels' choice back however a test leaves its scope (an ASSERT_* returns
// early), so that the tests after it do not run on whatever form it left on.

#include "base/wide_kernels.h"

namespace vesk::test {

/// One form of the kernels: a short name for failure messages and the two choices that select it.
struct KernelForm {
  const char* name;
  bool wide;       ///< the wide kernels
  bool registers;  ///< ... with 32 vector registers, where the processor has them (else 16)
};

/// The forms by number: 0 portable, 1 wide with 16 registers, 2 wide with 32 where the processor has them.
inline constexpr KernelForm kKernelForms[] = {
    {"portable", false, false}, {"wide16", true, false}, {"wide32", true, true}};

/// Puts the kernels in form 0, 1 or 2 of kKernelForms; returns that form (for its name).
inline const KernelForm& use_kernel_form(int form) noexcept;

/// Records the kernels' choice when made and puts it back when destroyed.
class KernelFormScope {
 public:
  /// Records the choice in effect.
  KernelFormScope() noexcept : wide_(wide_kernels_in_use()), registers_(wide_registers_in_use()) {}
  /// Puts the recorded choice back.
  ~KernelFormScope();
  KernelFormScope(const KernelFormScope&) = delete;
  KernelFormScope& operator=(const KernelFormScope&) = delete;

 private:
  bool wide_, registers_;
};

// ---- details ----------------------------------------------------------------------------------

inline const KernelForm& use_kernel_form(int form) noexcept {
  const KernelForm& f = kKernelForms[form];
  use_wide_kernels(f.wide);
  use_wide_registers(f.registers);
  return f;
}

inline KernelFormScope::~KernelFormScope() {
  // Only what took effect can be read back, not the choice: where nothing showed it (the processor
  // lacks the form, or the portable form hid the registers' choice), ask for the default, on.
  const bool can_wide = use_wide_kernels(true), can_registers = use_wide_registers(true);
  if (can_wide && !wide_) use_wide_kernels(false);
  if (can_registers && wide_ && !registers_) use_wide_registers(false);
}

}  // namespace vesk::test
