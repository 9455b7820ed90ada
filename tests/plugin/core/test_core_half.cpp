/*
 * Supplies the engine state half that the core tests register, together with the DSP objects it
 * makes. The half builds its setup on first use and answers from the description held there,
 * leaving state rules to the host's own functions. Each DSP object copies the incoming block into
 * the process-wide record, then echoes notes, sets latency or tail and writes a constant tone. A
 * test runs a block and afterwards reads that record, which keeps the contents of the latest block
 * and running counts of blocks, resets and objects made.
 */
#include "test_core_half.h"

#include <algorithm>
#include <cmath>

#include "host/document/host_reducers.h"
#include "host/document/plugin_state.h"

namespace vesk::plugin::testing {
namespace {

using core::RtEvent;

class TestCoreDsp final : public core::CoreDsp {
 public:
  // With record false the object still echoes and sounds but leaves the shared record alone, so
  // several instances can run without overwriting each other's entries.
  explicit TestCoreDsp(bool record) : record_(record) {}
  void process(const core::ProcessContext& c) noexcept override {
    if (record_) write_record(c);
    for (std::size_t i = 0; i < c.event_count; ++i) {
      const RtEvent& e = c.events[i];
      if (e.kind == core::kEvNoteOn || e.kind == core::kEvNoteOff) c.out_events->emit(e);
      if (e.kind == core::kEvController && (e.b2 == 20 || e.b2 == 21)) {
        // The value is scaled by 1000 and rounded: controller 20 at 0.5 sets a latency of 500
        // samples, and controller 21 at 0.5 a tail of 500.
        const auto samples = static_cast<std::uint32_t>(std::lround(core::rt_float(e.w4) * 1000.0f));
        (e.b2 == 20 ? c.status->latency : c.status->tail).store(samples, std::memory_order_relaxed);
      }
    }
    // A quiet tone, so a block that ran is told apart from a silenced one.
    for (std::uint64_t i = 0; i < c.frames; ++i) c.out_left[i] = c.out_right[i] = 0.25f;
  }
  void reset() noexcept override {
    if (record_) ++core_record().resets;
  }

 private:
  // Runs inside process(), so it copies into arrays of fixed size and does not allocate. Counts
  // are capped to those arrays, and entries beyond the count remain from earlier blocks.
  static void write_record(const core::ProcessContext& c) noexcept {
    CoreRecord& r = core_record();
    r.event_count = std::min(c.event_count, CoreRecord::kEvents);
    std::copy_n(c.events, r.event_count, r.events.begin());
    r.value_count = std::min(c.value_count, r.values.size());
    std::copy_n(c.values, r.value_count, r.values.begin());
    r.frames = c.frames;
    r.transport = c.transport;
    r.wire_in_frames = c.wire_in_frames;
    // The pointer is read only when there are frames, since a block without wire audio has no
    // first sample.
    r.wire_in_first = c.wire_in_frames > 0 ? c.wire_in_left[0] : 0.0f;
    r.offline = c.offline;
    ++r.blocks;
  }
  bool record_;
};

// An instance with no behaviour of its own: calls are reported as not handled, so it adds nothing
// to what a document does.
class TestCoreInstance final : public host::EngineInstance {
 public:
  void on_change(const std::shared_ptr<host::HostDocument>&, const host::EngineChangeNote&) override {}
  host::CallOutcome call(const std::shared_ptr<host::HostDocument>&, std::string_view, const nlohmann::json&) override {
    return host::CallNotHandled{};
  }
  void tick(const std::shared_ptr<host::HostDocument>&, const std::string&, const host::EngineEmitter&) override {}
  nlohmann::json hello_extra(const std::shared_ptr<host::HostDocument>&) override { return nullptr; }
  void stream(const std::shared_ptr<host::HostDocument>&, std::string_view, const std::vector<std::string>&,
              bool) override {}
  host::HostResult<host::LoadedSound> preset_browse_load(const std::shared_ptr<host::HostDocument>&,
                                                         const host::BrowseRequest&) override {
    return host::protocol::HostError::unknown_method("preset-load");
  }
  nlohmann::json describe(const std::shared_ptr<host::HostDocument>&, const host::JournalEntry& e) override {
    return nlohmann::json::object({{"text", e.type}});
  }
  void hold_released(const std::shared_ptr<host::HostDocument>&, std::string_view) override {}
};

}  // namespace

std::span<const host::ParamSpec> core_test_params() {
  // Built once and kept for the life of the process, so the span stays valid however long a
  // descriptor holds it.
  static const std::vector<host::ParamSpec> list = [] {
    const auto param = [](std::uint32_t id, const char* key, double min, double max, double def, host::ParamKind kind) {
      host::ParamSpec p;
      p.id = id;
      p.key = p.name = key;
      p.min = min;
      p.max = max;
      p.default_value = def;
      p.kind = kind;
      // Counts the steps between positions, not the positions: mode from 0 to 7 has 7 steps and 8
      // positions.
      p.steps = kind == host::ParamKind::Choice ? static_cast<std::uint32_t>(max - min) : 0;
      return p;
    };
    return std::vector<host::ParamSpec>{param(0, "gain", -60, 6, 0, host::ParamKind::Continuous),
                                        param(1, "vox.mpe", 0, 1, 0, host::ParamKind::Toggle),
                                        param(2, "mode", 0, 7, 0, host::ParamKind::Choice),
                                        param(3, "cut", 0, 1, 0.5, host::ParamKind::Continuous)};
  }();
  return list;
}

CoreRecord& core_record() noexcept {
  // Made on first use and shared by every recording object; tests that compare counts must clear
  // it first.
  static CoreRecord record;
  return record;
}

const HalfSetup& TestCoreHalf::setup() const noexcept {
  // The first call comes from a control thread (building a document), never from the audio thread.
  std::call_once(once_, [this] { setup_ = setup_fn_(); });
  return setup_;
}

std::string TestCoreHalf::value_to_text(std::uint32_t id, double value) const {
  // Id 3 at 0.5 gives "half 3 0.500000". text_to_value() does not take this text back, because it
  // has to begin with a number.
  return "half " + std::to_string(id) + " " + std::to_string(value);
}

std::optional<double> TestCoreHalf::text_to_value(std::uint32_t id, std::string_view text) const {
  const host::ParamSpec* p = setup().descriptor->param_at(id);
  if (p == nullptr || text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise.
  std::string t(text);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // Nothing was parsed, so there is no value. Text after a number is ignored: "-6 dB" gives -6,
  // which then goes through the parameter's own rules.
  if (end == t.c_str()) return std::nullopt;
  return host::param_sanitize(*p, v);
}

host::PluginState TestCoreHalf::initial_state() const { return host::initial_plugin_state(*setup().descriptor); }

Result<host::PluginState> TestCoreHalf::preset_resolve(std::string_view) const { return fail("no presets"); }

std::string TestCoreHalf::state_save(const host::PluginState& state) const {
  std::string out;
  host::plugin_state_write(state, out);
  return out;
}

Result<host::PluginState> TestCoreHalf::state_load(std::string_view bytes) const {
  return host::plugin_state_from_text(bytes);
}

std::shared_ptr<host::EngineInstance> TestCoreHalf::instance_new(const std::shared_ptr<host::HostDocument>&) {
  return std::make_shared<TestCoreInstance>();
}

std::unique_ptr<core::CoreDsp> TestCoreHalf::make(const core::DspMakeRecord& record) {
  // The rate and frame limit are those of the latest object, while made counts them all; this is
  // how a test sees that preparing twice made two.
  if (setup().record) {
    CoreRecord& r = core_record();
    ++r.made;
    r.rate = record.rate;
    r.max_frames = record.max_frames;
  }
  return std::make_unique<TestCoreDsp>(setup().record);
}

}  // namespace vesk::plugin::testing
