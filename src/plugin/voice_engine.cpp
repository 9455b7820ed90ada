#include "plugin/voice_engine.h"

#include <chrono>
#include <cmath>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "engine/ageing/ageing.h"
#include "engine/commands/command_entry.h"
#include "engine/controls/drum_parts.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/core/modular_entry.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"
#include "engine/instance/kit_voice_controls.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "engine/state_sync/state_snapshot.h"
#include "plugin/export_documents.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

constexpr std::string_view kOutputPort = "vesk58:out";
constexpr std::string_view kInputPorts[3] = {"vesk58:note", "vesk58:voct", "vesk58:gate"};
// The product's ageing seed: the same in every "vintage.set" of every build.
constexpr std::uint64_t kAgeingSeed = 0x5645534B3538;
// How often the journal thread looks for handed-over changes and routing requests while blocks
// render, and while none do. The audio side cannot wake it (a wake is a system call), so a look
// after a rest finds the first blocks' changes at most a rest period late: the queue and its lost
// flags hold them meanwhile.
constexpr auto kJournalPeriod = std::chrono::milliseconds(10);
constexpr auto kJournalRestPeriod = std::chrono::milliseconds(100);

// A flag taken only when free, never waited for, and given back when the taker goes: the release
// publishes what the taker wrote to the next one.
class FlagTaken {
 public:
  explicit FlagTaken(std::atomic<bool>& flag) noexcept
      : flag_(flag), taken_(!flag.exchange(true, std::memory_order_acquire)) {}
  ~FlagTaken() {
    if (taken_) flag_.store(false, std::memory_order_release);
  }
  FlagTaken(const FlagTaken&) = delete;
  FlagTaken& operator=(const FlagTaken&) = delete;
  explicit operator bool() const noexcept { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

bool apply(engine::IrInstance& journal, std::string_view type, nlohmann::json payload, const state::Participant& who) {
  engine::CommandRequest request;
  request.type = std::string(type);
  request.payload = std::move(payload);
  request.participant = who;
  // A refusal (a control the build switched off) leaves the journal as it was; the voices keep the
  // value the audio side set.
  return std::holds_alternative<engine::AppliedOutcome>(engine::apply_command(journal, std::move(request)));
}

}  // namespace

VoiceEngine::VoiceEngine(double rate, std::uint32_t features) {
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  const std::size_t params = published_parameters().size();
  param_count_ = params;
  newest_.reset(new std::atomic<double>[params == 0 ? 1 : params]);
  for (std::size_t i = 0; i < params; ++i) newest_[i].store(0.0, std::memory_order_relaxed);
  lost_words_ = (params + 63) / 64;
  lost_params_.reset(new std::atomic<std::uint64_t>[lost_words_ == 0 ? 1 : lost_words_]);
  for (std::size_t w = 0; w < lost_words_; ++w) lost_params_[w].store(0, std::memory_order_relaxed);

  // The carried design modules (the text "null" when the design has none) with the carried netlist
  // and manual model: a modular design's engine plays its patch.
  const std::string_view modules = trim_white_space(design_modules_text());
  engine_ = std::make_unique<engine::Engine>(
      export_build_or_stop(engine::engine_from_embedded_documents(features, modules)));
  journal_ = std::make_unique<engine::IrInstance>(
      export_build_or_stop(engine::instance_from_embedded_documents(features, modules)));
  std::tie(report_in_, report_out_) = helvix::handoff_new<engine::AgeingReport>(kStateHandoffs);
  std::tie(layout_in_, layout_out_) = helvix::handoff_new<engine::ModularLayout>(kStateHandoffs);
  std::tie(sequence_in_, sequence_out_) = helvix::handoff_new<std::vector<engine::StoredStep>>(kStateHandoffs);
  engine::Engine& e = *engine_;
  // A kit's voice knobs and the part controls they edit, looked up once here (the keys are texts).
  const engine::IrInstance& design = e.instance;
  const bool gaskel = engine::is_gaskel(design);
  if (gaskel || engine::is_merrant(design)) {
    KitKnobs k;
    k.selector = control_index(gaskel ? "scan" : "voice");
    k.selected = gaskel ? &engine::gaskel_scan_index : &engine::merrant_voice_index;
    const auto knobs = gaskel ? engine::gaskel_voice_knobs() : engine::merrant_voice_knobs();
    for (std::size_t n = 0; n < 4; ++n) k.knobs[n] = control_index(knobs[n].key);
    for (const engine::DrumPart& part : gaskel ? engine::gaskel_parts() : engine::merrant_parts()) {
      std::array<engine::ControlIndex, 4> own{};
      for (std::size_t n = 0; n < 4; ++n)
        own[n] = control_index(engine::kit_part_key(part.id, knobs[n].suffix));
      k.parts.push_back(own);
    }
    kit_knobs_ = std::move(k);
  }
  // The voice's buffers and effect chain at the DSP object's rate, sized here where allocating is
  // fine; the engine's clock waits for the DSP object's prepare, as its block process asks.
  e.sample_rate = rate_;
  engine::prepare_engine_sound(e);
  // The values and the render's ageing report (which allocates) are taken off the audio thread.
  // The render's own store stays as built: every change goes to the journal.
  engine::refresh_engine_controls(e);
  try {
    thread_ = std::thread([this] { journal_thread_run(); });
  } catch (const std::system_error&) {
    // No thread (the system refused one): the voices play all the same; the journal takes what
    // the audio side hands over only when a control thread drains it.
  }
}

VoiceEngine::~VoiceEngine() {
  stopping_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(journal_wait_mu_);
    journal_stop_ = true;
  }
  journal_wake_.notify_one();  // the thread stops at once, whatever period it waits
  if (thread_.joinable()) thread_.join();
}

void VoiceEngine::journal_thread_run() {
  auto period = std::chrono::steady_clock::duration(kJournalPeriod);
  while (!stopping_.load(std::memory_order_acquire)) {
    {
      std::unique_lock lock(journal_wait_mu_);
      (void)journal_wake_.wait_for(lock, period, [this] { return journal_stop_; });
    }
    if (stopping_.load(std::memory_order_acquire)) break;
    try {
      journal_drain();
    } catch (...) {
      // Out of memory: the voices play the changes all the same; the journal misses them.
    }
    // An instance that renders no block (stopped, deactivated) hands nothing over: the thread rests
    // instead of waking a hundred times a second for nothing.
    journal_looks_.fetch_add(1, std::memory_order_release);
    const bool active = journal_active_.exchange(false, std::memory_order_acq_rel);
    journal_resting_.store(!active, std::memory_order_release);
    period = active ? std::chrono::steady_clock::duration(kJournalPeriod) : kJournalRestPeriod;
  }
}

engine::ControlIndex VoiceEngine::control_index(std::string_view key) const noexcept {
  return engine::engine_control_index(*engine_, key);
}

void VoiceEngine::apply_initial(std::string_view key, double value) {
  std::lock_guard lock(control_mu_);
  if (!apply(*journal_, "panel.set", nlohmann::json{{"key", key}, {"value", value}},
             state::Participant{state::ParticipantKind::User, "export"}))
    return;
  const auto& stored = journal_->store.store.state().controls;
  if (const auto it = stored.find(std::string(key)); it != stored.end())
    engine::engine_control_set(*engine_, control_index(key), it->second);
  engine::refresh_engine_controls(*engine_);  // published before the first block
}

void VoiceEngine::set_sample_rate(double rate) noexcept {
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  // The voice model did its rate work when the object was built; here only the clock restarts.
  engine::restart_engine_clock(*engine_, rate_);
}

void VoiceEngine::hand_over(JournalEntry entry) noexcept {
  if (!queue_.try_push(entry)) {
    overflows_.fetch_add(1, std::memory_order_relaxed);
    switch (entry.type) {
      case Change::PanelSet:
        if (entry.index / 64 < lost_words_)
          lost_params_[entry.index / 64].fetch_or(std::uint64_t{1} << (entry.index % 64), std::memory_order_release);
        break;
      case Change::VintageSet: lost_vintage_.store(true, std::memory_order_release); break;
      case Change::PatchConnect:
      case Change::PatchDisconnect: lost_cables_.store(true, std::memory_order_release); break;
      case Change::SequenceSet: lost_sequence_.store(true, std::memory_order_release); break;
      case Change::NoteOn:
      case Change::NoteOff: lost_notes_.store(true, std::memory_order_release); break;
    }
  }
  // After the push: a drain that cleared the flag before this change still finds it next time.
  waiting_.store(true, std::memory_order_release);
  journal_active_.store(true, std::memory_order_relaxed);
}

void VoiceEngine::panel_set(std::uint32_t param, engine::ControlIndex control, double value) noexcept {
  // A published parameter without an engine control sets nothing and records nothing.
  const engine::ControlIndex none = engine_->instance.controls.no_control();
  if (control == none) return;
  engine::engine_control_set(*engine_, control, value);
  // A kit's voice knob edits the selected part, as the journal's store takes it.
  if (kit_knobs_) {
    const KitKnobs& k = *kit_knobs_;
    for (std::size_t n = 0; n < 4; ++n) {
      if (control != k.knobs[n]) continue;
      const std::optional<double> selector =
          k.selector == none ? std::nullopt : std::optional<double>(engine::engine_control_read(*engine_, k.selector));
      const std::size_t part = k.selected(selector);
      if (part < k.parts.size() && k.parts[part][n] != none)
        engine::engine_control_set(*engine_, k.parts[part][n], value);
      break;
    }
  }
  if (param < param_count_) newest_[param].store(value, std::memory_order_relaxed);
  hand_over({Change::PanelSet, param, value});
}

void VoiceEngine::vintage_set(double years) noexcept {
  newest_years_.store(years, std::memory_order_relaxed);
  hand_over({Change::VintageSet, 0, years});
}

void VoiceEngine::patch(bool connect, std::uint8_t input) noexcept {
  if (input >= 3) return;
  cables_ = static_cast<std::uint8_t>(connect ? cables_ | (1u << input) : cables_ & ~(1u << input));
  newest_cables_.store(cables_, std::memory_order_relaxed);
  hand_over({connect ? Change::PatchConnect : Change::PatchDisconnect, input, 0});
}

void VoiceEngine::sequence_set(const std::array<engine::StoredStep, kPatternSteps>& steps) noexcept {
  // The render plays them at once, as a panel value: this side's store takes no commands (they go
  // to the journal's instance), and its sequence would stay empty.
  engine::set_played_steps(*engine_, steps);
  const std::uint32_t seq = steps_seq_.load(std::memory_order_relaxed);
  steps_seq_.store(seq + 1, std::memory_order_relaxed);
  // Release rather than a fence after the odd counter (plain moves on x86, and modelled by
  // ThreadSanitizer): a reader that sees any word also sees the odd counter, so it tries again.
  std::uint32_t flags = 0;
  for (std::size_t k = 0; k < kPatternSteps; ++k) {
    step_note_[k].store(steps[k].note, std::memory_order_release);
    step_value_[k].store(steps[k].value, std::memory_order_release);
    flags |= (steps[k].accent ? 1u : 0u) << k | (steps[k].slide ? 1u : 0u) << (16 + k);
  }
  step_flags_.store(flags, std::memory_order_release);
  steps_seq_.store(seq + 2, std::memory_order_release);
  hand_over({Change::SequenceSet, 0, 0});
}

void VoiceEngine::note_command(bool on, std::uint8_t note, double velocity) noexcept {
  const std::uint64_t bit = std::uint64_t{1} << (note % 64);
  if (on) held_notes_[note / 64 % 2].fetch_or(bit, std::memory_order_relaxed);
  else held_notes_[note / 64 % 2].fetch_and(~bit, std::memory_order_relaxed);
  hand_over({on ? Change::NoteOn : Change::NoteOff, note, velocity});
}

void VoiceEngine::note_commands_all_off() noexcept {
  for (std::size_t w = 0; w < held_notes_.size(); ++w)
    for (std::uint64_t bits = held_notes_[w].load(std::memory_order_relaxed); bits != 0; bits &= bits - 1)
      note_command(false, static_cast<std::uint8_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))), 0);
}

// ---- the control side ---------------------------------------------------------------------------

void VoiceEngine::journal_patch(bool connect, std::uint32_t input) {
  apply(*journal_, connect ? "patch.connect" : "patch.disconnect",
        nlohmann::json{{"from", kOutputPort}, {"to", kInputPorts[input % 3]}}, engine::host_participant());
}

void VoiceEngine::journal_sequence() {
  // The newest steps the audio side wrote (a write in progress is waited out: it takes no time).
  std::array<engine::StoredStep, kPatternSteps> steps{};
  for (;;) {
    const std::uint32_t seq = steps_seq_.load(std::memory_order_acquire);
    if (seq & 1u) {
      std::this_thread::yield();
      continue;
    }
    // Acquire keeps the counter's second look after every word.
    const std::uint32_t flags = step_flags_.load(std::memory_order_acquire);
    for (std::size_t k = 0; k < kPatternSteps; ++k) {
      steps[k].note = step_note_[k].load(std::memory_order_acquire);
      steps[k].value = step_value_[k].load(std::memory_order_acquire);
      steps[k].accent = (flags >> k & 1u) != 0;
      steps[k].slide = (flags >> (16 + k) & 1u) != 0;
    }
    if (steps_seq_.load(std::memory_order_relaxed) == seq) break;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const engine::StoredStep& s : steps) list.push_back(engine::stored_step_to_value(s));
  apply(*journal_, "sequence.set", nlohmann::json{{"steps", std::move(list)}}, engine::host_participant());
}

void VoiceEngine::journal_apply(const JournalEntry& entry) {
  const auto params = published_parameters();
  const state::Participant host = engine::host_participant();
  switch (entry.type) {
    case Change::PanelSet:
      if (entry.index < params.size())
        apply(*journal_, "panel.set", nlohmann::json{{"key", params[entry.index].key}, {"value", entry.value}}, host);
      break;
    case Change::VintageSet:
      apply(*journal_, "vintage.set",
            nlohmann::json{{"years", entry.value}, {"hours", 0}, {"climate", ""}, {"seed", kAgeingSeed}}, host);
      break;
    case Change::PatchConnect: journal_patch(true, entry.index); break;
    case Change::PatchDisconnect: journal_patch(false, entry.index); break;
    case Change::SequenceSet: journal_sequence(); break;
    case Change::NoteOn:
      apply(*journal_, "note.on", nlohmann::json{{"note", entry.index}, {"velocity", entry.value}}, host);
      break;
    case Change::NoteOff: apply(*journal_, "note.off", nlohmann::json{{"note", entry.index}}, host); break;
  }
}

void VoiceEngine::journal_drain() {
  std::lock_guard lock(control_mu_);
  waiting_.store(false, std::memory_order_release);
  // What waits now, in order; what arrives meanwhile is the next drain's.
  JournalEntry entry;
  for (std::size_t n = 0; n < kJournalQueue && queue_.try_pop(entry); ++n) journal_apply(entry);
  // Changes a full queue lost: the newest value of each, read after the queued ones were applied,
  // so the journal ends where the voices are.
  for (std::size_t w = 0; w < lost_words_; ++w) {
    for (std::uint64_t bits = lost_params_[w].exchange(0, std::memory_order_acquire); bits != 0; bits &= bits - 1) {
      const auto i = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      if (i < param_count_) journal_apply({Change::PanelSet, i, newest_[i].load(std::memory_order_relaxed)});
    }
  }
  if (lost_vintage_.exchange(false, std::memory_order_acquire))
    journal_apply({Change::VintageSet, 0, newest_years_.load(std::memory_order_relaxed)});
  if (lost_cables_.exchange(false, std::memory_order_acquire)) {
    const std::uint8_t cables = newest_cables_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < 3; ++i) journal_patch((cables >> i & 1u) != 0, i);
  }
  if (lost_sequence_.exchange(false, std::memory_order_acquire)) journal_sequence();
  if (lost_notes_.exchange(false, std::memory_order_acquire)) {
    std::vector<std::uint32_t> ended;
    for (const auto& [key, velocity] : journal_->store.store.state().held)
      if (key < 128 && (held_notes_[key / 64].load(std::memory_order_relaxed) >> (key % 64) & 1u) == 0)
        ended.push_back(key);
    for (const std::uint32_t key : ended) journal_apply({Change::NoteOff, key, 0});
  }
  // Any command the journal took may move what the render reads of its state.
  if (journal_->store.command_count != offered_commands_) offer_journal_state();
  // A moved route control asks for a new routing; it is compiled here, never on the audio thread.
  // While a block loads a Sound the refresh waits for the next look (it never waits for the block).
  const FlagTaken taken(voice_side_busy_);
  if (!taken) return;
  engine::engine_routing_refresh(*engine_);
}

void VoiceEngine::offer_journal_state() {
  // The render's own store takes no commands: its ageing report (the age, the wear the panel
  // commands count), a modular design's patch layout (its knobs and cords) and the stored sequence
  // come from the journal.
  report_in_.reclaim();
  report_in_.publish(std::make_unique<engine::AgeingReport>(engine::classify_modules(*journal_)));
  if (engine::is_modular_design(*journal_)) {
    layout_in_.reclaim();
    layout_in_.publish(std::make_unique<engine::ModularLayout>(engine::modular_layout_of(*journal_)));
  }
  const std::vector<engine::StoredStep>& sequence = journal_->store.store.state().sequence;
  if (sequence != offered_sequence_) {
    sequence_in_.reclaim();
    sequence_in_.publish(std::make_unique<std::vector<engine::StoredStep>>(sequence));
    offered_sequence_ = sequence;
  }
  // Counted as offered only once all went out: an offer that ran out of memory is made again at the
  // next drain, not only after the next command.
  offered_commands_ = journal_->store.command_count;
}

void VoiceEngine::read_journal(const std::function<void(const engine::IrInstance&)>& read) const {
  std::lock_guard lock(control_mu_);
  read(*journal_);
}

engine::AgeingReport VoiceEngine::ageing_report() const {
  std::lock_guard lock(control_mu_);
  return engine::classify_modules(*journal_);
}

// ---- the audio side -----------------------------------------------------------------------------

double VoiceEngine::control_value(engine::ControlIndex control) const noexcept {
  return engine::engine_control_read(*engine_, control);
}

void VoiceEngine::set_note_velocity(double velocity) noexcept {
  engine::set_note_velocity(*engine_, velocity);
}

void VoiceEngine::note_on(bool accent, double note, double rate) noexcept {
  if (std::isfinite(rate) && rate > 0) rate_ = rate;
  engine::note_on_entry(*engine_, accent, note, rate_);
}

void VoiceEngine::note_off(double note) noexcept {
  engine::note_off(*engine_, note);
}

void VoiceEngine::all_notes_off() noexcept {
  engine::all_notes_off(*engine_);
}

void VoiceEngine::reset_voices() noexcept {
  engine::reset_voices_entry(*engine_);
}

bool VoiceEngine::has_sequencer() const noexcept { return engine::has_sequencer(*engine_); }

std::int32_t VoiceEngine::sequencer_step() const noexcept { return engine::sequencer_step(*engine_); }

double VoiceEngine::reference_pitch() const noexcept {
  return engine::engine_reference_pitch(*engine_);
}

bool VoiceEngine::feature_on(std::string_view name) const { return engine::product_feature_on(*engine_, name); }

bool VoiceEngine::load_sound(std::string_view text) {
  const FlagTaken taken(voice_side_busy_);
  if (!taken) return false;
  engine::load_sound_json(*engine_, text);
  journal_active_.store(true, std::memory_order_relaxed);  // the refresh follows at the next short look
  return true;
}

void VoiceEngine::play_pattern(double rate) {
  if (std::isfinite(rate) && rate > 0) rate_ = rate;
  (void)engine::play_pattern(*engine_, rate_);  // its status text is not needed
}

void VoiceEngine::set_host_clock(double tempo, double position) noexcept {
  if (tempo > 0) {
    // A position that is not a number means the host does not play; a negative one is a pre-roll,
    // which the patterns follow onto the host's grid, so its count-in steps and beat 0 fall in place.
    const bool playing = std::isfinite(position);
    engine_->host_transport = engine::HostTransport{tempo, playing ? position : 0.0, playing};
  } else {
    engine_->host_transport.reset();  // the engine's own clock
  }
}

void VoiceEngine::render(float* left, float* right, std::size_t n) noexcept {
  // What the last drain made of the journal's state: swapped in, the former one retired with it.
  if (report_out_.take()) engine::adopt_ageing_report(*engine_, *report_out_.current());
  if (layout_out_.take()) (void)engine::adopt_modular_layout(*engine_, *layout_out_.current());
  if (sequence_out_.take()) engine::adopt_journal_sequence(*engine_, *sequence_out_.current());
  engine::render_block(*engine_, std::span<float>(left, n), std::span<float>(right, n));
  journal_active_.store(true, std::memory_order_relaxed);  // the render may have asked for a routing
}

std::uint32_t VoiceEngine::voices_active() const noexcept {
  return static_cast<std::uint32_t>(engine::voices_active(*engine_));
}

}  // namespace vesk::plugin
