#pragma once
// An engine state half for the tests of the core path: it keeps the document's own state rules,
// offers hints for a few parameters, and is a DSP factory whose objects record each block (its sorted
// events, values, transport and wire audio) into one record the tests read, echo note ons and offs to
// the output events, and take latency and tail from controllers 20 and 21 (value x 1000 samples).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/document/host_document.h"
#include "host/document/state_half.h"
#include "plugin/core/core_dsp.h"

namespace vesk::plugin::testing {

/// What the last block brought to a test DSP object (written on the audio thread, read by the test
/// after the block).
struct CoreRecord {
  static constexpr std::size_t kEvents = 8192;
  std::array<core::RtEvent, kEvents> events{};
  std::size_t event_count = 0;
  std::array<float, 256> values{};
  std::size_t value_count = 0;
  std::uint64_t frames = 0;
  std::uint64_t blocks = 0;
  std::uint64_t resets = 0;
  std::uint64_t made = 0;  ///< DSP objects made
  core::TransportSnapshot transport;
  std::size_t wire_in_frames = 0;
  float wire_in_first = 0;
  double rate = 0;
  std::uint32_t max_frames = 0;
  std::uint8_t offline = 0;
};

/// Any: the process's record.
CoreRecord& core_record() noexcept;

class TestCoreHalf final : public host::PluginEngine, public core::DspFactory {
 public:
  /// CT: a half for the documents of `descriptor`; `hints` by parameter id.
  TestCoreHalf(std::shared_ptr<const host::PluginDescriptor> descriptor, std::vector<host::ParamTaper> hints);

  std::string table_hash() const override { return "core-test"; }
  std::span<const host::ParamTaper> param_tapers() const noexcept override { return hints_; }
  std::string value_to_text(std::uint32_t id, double value) const override;
  std::optional<double> text_to_value(std::uint32_t id, std::string_view text) const override;
  const std::vector<std::string>& owned_ext_keys() const override { return owned_; }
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
  std::shared_ptr<const host::PluginDescriptor> descriptor_;
  std::vector<host::ParamTaper> hints_;
  std::vector<std::string> owned_;
};

}  // namespace vesk::plugin::testing
