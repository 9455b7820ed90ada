#pragma once
// An engine state half for the tests of the core path: it keeps the document's own state rules,
// offers hints for a few parameters, and is a DSP factory whose objects record each block (its sorted
// events, values, transport and wire audio) into one record the tests read, echo note ons and offs to
// the output events, and take latency and tail from controllers 20 and 21 (value x 1000 samples).

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "host/document/host_document.h"
#include "host/document/state_half.h"
#include "core_record.h"
#include "plugin/core/core_dsp.h"

namespace vesk::plugin::testing {

/// What a test half knows of its plug-in: the documents' description and its hints by parameter id.
struct HalfSetup {
  std::shared_ptr<const host::PluginDescriptor> descriptor;
  std::vector<host::ParamTaper> hints;
  bool record = true;  ///< the DSP objects write the process's one record (one instance at a time)
};

/// Any: a small published list for in-process cores: 0 "gain" -60..6 dB, 1 "vox.mpe" toggle, 2 "mode"
/// choice 0..7, 3 "cut" 0..1 (default 0.5).
std::span<const host::ParamSpec> core_test_params();

class TestCoreHalf final : public host::PluginEngine, public core::DspFactory {
 public:
  /// CT: a half whose setup is made on first need (so a module may register it while it loads, before
  /// the plug-in's own tables may be built).
  explicit TestCoreHalf(std::function<HalfSetup()> setup) : setup_fn_(std::move(setup)) {}

  std::string table_hash() const override { return "core-test"; }
  std::span<const host::ParamTaper> param_tapers() const noexcept override { return setup().hints; }
  std::string value_to_text(std::uint32_t id, double value) const override;
  std::optional<double> text_to_value(std::uint32_t id, std::string_view text) const override;
  const std::vector<std::string>& owned_ext_keys() const override { return owned_; }
  /// CT: the setup, made on the first call.
  const HalfSetup& setup() const noexcept;
  std::vector<host::DeclaredCommand> declared_commands() const override { return {}; }
  host::EngineLimits limits() const override { return {}; }
  host::PluginState initial_state() const override;
  Result<host::PluginState> preset_resolve(std::string_view name) const override;
  void state_normalize(host::PluginState&) const override {}
  std::string state_save(const host::PluginState& state) const override;
  Result<host::PluginState> state_load(std::string_view bytes) const override;
  std::shared_ptr<host::EngineInstance> instance_new(const std::shared_ptr<host::HostDocument>& doc) override;

  std::unique_ptr<core::CoreDsp> make(const core::DspMakeRecord& record) override;

 private:
  std::function<HalfSetup()> setup_fn_;
  mutable std::once_flag once_;
  mutable HalfSetup setup_;
  std::vector<std::string> owned_;
};

}  // namespace vesk::plugin::testing
