#pragma once
// The per-instance state document as the plug-in shell uses it: the published parameter values
// (read lock-free by the audio thread), the preset name, cables, host name, saved state, the
// transport slot and the meters the DSP object reports. Control-thread changes go through typed
// edits; the audio thread only stores host parameter points and reports through HostSink.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plugin/process_context.h"

namespace vesk::plugin {

/// The largest instance state saved or restored: one limit for both directions.
inline constexpr std::size_t kMaxStateBytes = 1u << 20;

class InstanceDocument final : public HostSink {
 public:
  /// CT: a new document with every parameter at its built-in preset value.
  static std::shared_ptr<InstanceDocument> create();
  InstanceDocument();

  /// Any: the document's instance id ("vesk58-" and a process-unique number).
  const std::string& instance_id() const noexcept { return instance_id_; }
  /// CT: stores the host application's name.
  void host_info_set(std::string name);
  /// CT: the host application's name (empty when none was stored).
  std::string host_name() const;
  /// CT: the current preset name.
  std::string preset_name() const;
  /// CT: marks the document closing; later calls still answer but nothing new is attached.
  void close() noexcept { closing_.store(true, std::memory_order_release); }
  bool closing() const noexcept { return closing_.load(std::memory_order_acquire); }

  /// Any: the current published value of a parameter; 0 past the end of the list.
  double param_value(std::uint32_t index) const noexcept;
  /// CT: an editor or host-controller set of a parameter by key: sanitised, recorded and stored.
  /// Fails for an unknown key.
  Result<void> param_set(std::string_view key, double value);
  /// RT: a host parameter point: position 0..1 (non-finite counts as 0) mapped onto the range,
  /// sanitised and stored; unknown indices do nothing.
  void param_set_host(std::uint32_t index, double normalized) noexcept;
  /// Any: how many parameter changes the document has recorded.
  std::uint64_t revision() const noexcept { return revision_.load(std::memory_order_acquire); }

  /// CT: the bytes of the instance state for the host (at most kMaxStateBytes).
  Result<std::string> state_save() const;
  /// CT: restores a state the host gave. The bytes are size-capped, parsed and validated before
  /// anything changes; on failure the document is unchanged and the message says why.
  Result<void> state_restore(std::string_view bytes);

  /// CT: the cable flags handed to a new DSP object (output to each of the three inputs).
  std::array<std::uint32_t, 3> copy_for_host() const noexcept;

  /// RT: stores the transport when its slot is free; skipped when another thread holds it.
  void transport_store_rt(const Transport& transport) noexcept;
  /// RT: the record of this block: newest snapshot (if any), the transport and the sink.
  HostRecord pending_take_rt(const Transport& transport, std::uint64_t extra = 0) noexcept;

  // HostSink
  double param(std::uint32_t index) const noexcept override { return param_value(index); }
  void write(const float* samples, std::size_t count) noexcept override;
  void report_levels(float input, float output) noexcept override;
  void report_value(std::uint32_t voices) noexcept override;
  void report_step(std::uint32_t step) noexcept override;
  void report_flag(std::uint8_t flag) noexcept override;

  /// Any: meters as the editor reads them.
  float output_level() const noexcept { return out_level_.load(std::memory_order_relaxed); }
  std::uint32_t voices_reported() const noexcept { return voices_.load(std::memory_order_relaxed); }
  std::uint64_t scope_counter() const noexcept { return scope_counter_.load(std::memory_order_acquire); }
  float scope_sample(std::size_t i) const noexcept { return scope_[i % kScope]; }
  /// Any: whether a parameter changed since the editor last looked (and clears the mark).
  bool take_changed(std::uint32_t index) noexcept;

  static constexpr std::size_t kScope = 4096;

 private:
  void store_value(std::uint32_t index, double value) noexcept;

  std::string instance_id_;
  std::size_t count_ = 0;
  std::unique_ptr<std::atomic<double>[]> values_;
  std::array<std::atomic<std::uint64_t>, 4> changed_{};
  std::atomic<std::uint64_t> revision_{0};
  std::atomic<bool> closing_{false};

  mutable std::mutex mutex_;  // control-side fields below
  std::string host_name_;
  std::string preset_name_;
  std::array<std::atomic<std::uint32_t>, 3> cables_{};  // read lock-free by the audio thread
  std::atomic<bool> snapshot_pending_{false};

  std::atomic<bool> transport_busy_{false};
  Transport transport_{};

  std::array<float, kScope> scope_{};
  std::atomic<std::uint64_t> scope_counter_{0};
  std::atomic<float> in_level_{0}, out_level_{0};
  std::atomic<std::uint32_t> voices_{0}, step_{0xFFFFFFFFu};
  std::atomic<std::uint8_t> flag_{0};
};

/// CT: the built-in presets' one entry: its name.
inline constexpr std::string_view kBuiltinPresetName = "As exported";

}  // namespace vesk::plugin
