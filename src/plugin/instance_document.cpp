#include "plugin/instance_document.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

std::atomic<std::uint64_t> g_next_instance{1};

// Nesting a state may have; ours is two levels deep.
constexpr int kStateMaxDepth = 16;

}  // namespace

std::shared_ptr<InstanceDocument> InstanceDocument::create() { return std::make_shared<InstanceDocument>(); }

InstanceDocument::InstanceDocument()
    : instance_id_("vesk58-" + std::to_string(g_next_instance.fetch_add(1))),
      count_(published_parameters().size()),
      values_(new std::atomic<double>[count_]),
      preset_name_(kBuiltinPresetName) {
  // The built-in preset: the initial state's published values, sanitised.
  const auto list = published_parameters();
  const auto initial = initial_param_values();
  for (std::size_t i = 0; i < count_; ++i) values_[i].store(param_sanitize(list[i], initial[i]));
}

void InstanceDocument::host_info_set(std::string name) {
  std::lock_guard lock(mutex_);
  host_name_ = std::move(name);
}

std::string InstanceDocument::host_name() const {
  std::lock_guard lock(mutex_);
  return host_name_;
}

std::string InstanceDocument::preset_name() const {
  std::lock_guard lock(mutex_);
  return preset_name_;
}

double InstanceDocument::param_value(std::uint32_t index) const noexcept {
  return index < count_ ? values_[index].load(std::memory_order_relaxed) : 0.0;
}

void InstanceDocument::store_value(std::uint32_t index, double value) noexcept {
  values_[index].store(value, std::memory_order_relaxed);
  changed_[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_relaxed);
  revision_.fetch_add(1, std::memory_order_release);
}

Result<void> InstanceDocument::param_set(std::string_view key, double value) {
  const auto index = param_index(key);
  if (!index) return fail("param.set names no published parameter: " + std::string(key));
  store_value(*index, param_sanitize(published_parameters()[*index], value));
  return {};
}

void InstanceDocument::param_set_host(std::uint32_t index, double normalized) noexcept {
  if (index >= count_) return;
  store_value(index, param_denormalize(published_parameters()[index], normalized));
}

bool InstanceDocument::take_changed(std::uint32_t index) noexcept {
  if (index >= count_) return false;
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  return (changed_[index / 64].fetch_and(~bit, std::memory_order_relaxed) & bit) != 0;
}

Result<std::string> InstanceDocument::state_save() const {
  nlohmann::json params = nlohmann::json::object();
  const auto list = published_parameters();
  for (std::size_t i = 0; i < count_; ++i) params[list[i].key] = param_value(static_cast<std::uint32_t>(i));
  nlohmann::json cables = nlohmann::json::array();
  for (std::size_t i = 0; i < cables_.size(); ++i) {
    if (cables_[i].load() & 1u) cables.push_back(nlohmann::json::array({0, i}));
  }
  const std::string preset = preset_name();
  const nlohmann::json state = {
      {"format", "vesk58-state"}, {"version", 1}, {"params", params}, {"preset", preset}, {"cables", cables}};
  std::string bytes = vesk::write_compact(state);
  if (bytes.size() > kMaxStateBytes) return fail("the state is larger than the state size limit");
  return bytes;
}

Result<void> InstanceDocument::state_restore(std::string_view bytes) {
  if (bytes.size() > kMaxStateBytes) return fail("the state is larger than the state size limit");
  nlohmann::json state;
  try {
    json::Reader reader(bytes, kStateMaxDepth);
    state = reader.read_value();
    reader.finish();
  } catch (const json::ReadError& e) {
    return fail(std::string("the state is not readable: ") + e.what());
  }
  if (!state.is_object()) return fail("the state is not an object");
  if (!state.contains("format") || state["format"] != "vesk58-state") return fail("the state is not a Vesk58 state");
  if (!state.contains("params") || !state["params"].is_object()) return fail("the state has no parameter object");
  const auto list = published_parameters();
  std::vector<double> next(count_);
  for (std::size_t i = 0; i < count_; ++i) next[i] = list[i].default_value;
  for (const auto& [key, value] : state["params"].items()) {
    const auto index = param_index(key);
    if (!index) continue;  // a parameter a later build dropped
    if (!value.is_number()) return fail("the state's parameter " + key + " is not a number");
    next[*index] = value.get<double>();
  }
  std::string preset = std::string(kBuiltinPresetName);
  if (state.contains("preset")) {
    if (!state["preset"].is_string()) return fail("the state's preset name is not a text");
    preset = state["preset"].get<std::string>();
  }
  std::array<std::uint32_t, 3> cables{0, 0, 0};
  if (state.contains("cables")) {
    if (!state["cables"].is_array()) return fail("the state's cables are not a list");
    for (const auto& c : state["cables"]) {
      if (!c.is_array() || c.size() != 2 || !c[1].is_number_unsigned() || c[1].get<std::uint64_t>() > 2) {
        return fail("the state has a cable this instrument does not have");
      }
      cables[c[1].get<std::size_t>()] = 1;
    }
  }
  // Validated: apply.
  for (std::size_t i = 0; i < count_; ++i) store_value(static_cast<std::uint32_t>(i), param_sanitize(list[i], next[i]));
  {
    std::lock_guard lock(mutex_);
    preset_name_ = std::move(preset);
  }
  for (std::size_t i = 0; i < 3; ++i) cables_[i].store(cables[i]);
  snapshot_pending_.store(true, std::memory_order_release);
  return {};
}

std::array<std::uint32_t, 3> InstanceDocument::copy_for_host() const noexcept {
  return {cables_[0].load(), cables_[1].load(), cables_[2].load()};
}

void InstanceDocument::transport_store_rt(const Transport& transport) noexcept {
  if (transport_busy_.exchange(true, std::memory_order_acquire)) return;
  transport_ = transport;
  transport_busy_.store(false, std::memory_order_release);
}

HostRecord InstanceDocument::pending_take_rt(const Transport& transport, std::uint64_t extra) noexcept {
  HostRecord record;
  record.transport = transport;
  record.sink = this;
  record.extra = extra;
  if (snapshot_pending_.exchange(false, std::memory_order_acq_rel)) {
    record.has_snapshot = true;
    for (std::size_t i = 0; i < 3; ++i) record.cable_flags[i] = cables_[i].load(std::memory_order_acquire);
  }
  return record;
}

void InstanceDocument::write(const float* samples, std::size_t count) noexcept {
  const std::uint64_t start = scope_counter_.load(std::memory_order_relaxed);
  const std::size_t skip = count > kScope ? count - kScope : 0;
  for (std::size_t i = skip; i < count; ++i) scope_[(start + i) % kScope] = samples[i];
  scope_counter_.store(start + count, std::memory_order_release);
}

void InstanceDocument::report_levels(float input, float output) noexcept {
  in_level_.store(input, std::memory_order_relaxed);
  out_level_.store(output, std::memory_order_relaxed);
}

void InstanceDocument::report_value(std::uint32_t voices) noexcept {
  voices_.store(voices == 0xFFFFFFFFu ? voices : voices + 1, std::memory_order_relaxed);
}

void InstanceDocument::report_step(std::uint32_t step) noexcept { step_.store(step, std::memory_order_relaxed); }

void InstanceDocument::report_flag(std::uint8_t flag) noexcept { flag_.store(flag, std::memory_order_relaxed); }

}  // namespace vesk::plugin
