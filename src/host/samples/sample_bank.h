#pragma once
// The per-instance sample bank: decoded samples ready to play (mono, 16-bit, at the rate the page
// asked for), one per slot, plus one audition sample. The control side changes it under its
// locks and publishes each new state as an immutable view; the audio side (BankPlayer) takes the
// newest view through the lock-free handoff and never locks, allocates or frees.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "helvix/rt/handoff.h"
#include "host/samples/sample_kits.h"

namespace vesk::host::samples {

struct WavAudio;

struct BankSample {
  std::string name;
  std::vector<std::int16_t> pcm;
  std::uint32_t rate = 0;
};

/// CT: mono (mean of a frame's channels), resampled linearly to `rate`, 16-bit.
BankSample bank_sample_from(std::string name, const WavAudio& audio, std::uint32_t rate);

/// What the audio side plays: one immutable state of the bank.
struct BankView {
  std::array<std::shared_ptr<const BankSample>, kKitSlotCap> slots;
  std::shared_ptr<const BankSample> audition;
  std::uint64_t audition_version = 0;
};

class SampleBank {
 public:
  SampleBank();
  SampleBank(const SampleBank&) = delete;
  SampleBank& operator=(const SampleBank&) = delete;

  /// CT: puts a sample (or none) into a slot below kKitSlotCap, growing the list; false (nothing
  /// changes) for a slot at or past the cap.
  bool set_slot(std::uint64_t slot, std::shared_ptr<const BankSample> sample);
  /// CT: replaces every slot (at most kKitSlotCap are kept).
  void replace_slots(std::vector<std::shared_ptr<const BankSample>> slots);
  /// CT: replaces the audition sample.
  void set_audition(std::shared_ptr<const BankSample> sample);
  /// Any: the slots version (acquire).
  std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }
  /// Any: the audition version (acquire).
  std::uint64_t audition_version() const noexcept { return audition_version_.load(std::memory_order_acquire); }
  /// CT: a copy of the slot list.
  std::vector<std::shared_ptr<const BankSample>> slots() const;
  /// CT: the audition sample.
  std::shared_ptr<const BankSample> audition() const;
  /// CT: the handoff the audio side reads views from (one reader per bank).
  std::shared_ptr<helvix::HandoffShared<BankView>> views() const noexcept { return views_; }

 private:
  void publish();
  mutable std::mutex slots_mu_;
  std::vector<std::shared_ptr<const BankSample>> slots_;
  mutable std::mutex audition_mu_;
  std::shared_ptr<const BankSample> audition_;
  std::atomic<std::uint64_t> version_{0};
  std::atomic<std::uint64_t> audition_version_{0};
  std::mutex publish_mu_;
  // The audition sample of the last view published and the views' count of audition changes
  // (publish_mu_): a view's count moves with its own sample, never with another's.
  std::shared_ptr<const BankSample> audition_published_;
  std::uint64_t audition_views_ = 0;
  std::shared_ptr<helvix::HandoffShared<BankView>> views_;
};

/// Plays a bank: the note kFirstNote + n starts slot n, each new audition sample starts once.
/// Voices are one-shot and mixed onto both channels.
class BankPlayer {
 public:
  static constexpr std::uint8_t kFirstNote = 36;
  static constexpr std::size_t kVoices = 16;

  /// CT: a player reading the bank's views.
  explicit BankPlayer(const SampleBank& bank);
  /// RT: takes the newest view (voices whose sample left the bank stop first).
  void take_view() noexcept;
  /// RT: a note of the block at a frame offset; notes outside the bank's slots or on empty slots do nothing.
  void note_on(std::uint8_t key, std::uint16_t velocity, std::uint32_t offset) noexcept;
  /// RT: adds the sounding voices to the two channels, resampling to `rate`.
  void render(float* left, float* right, std::size_t frames, double rate) noexcept;
  /// RT: every voice stops at once (a reset, all sound off); the audition already taken stays taken.
  void stop_all() noexcept;
  /// RT: how many voices sound.
  std::size_t active() const noexcept;

 private:
  struct Voice {
    const BankSample* sample = nullptr;
    double pos = 0.0;
    float gain = 0.0f;
    std::uint32_t delay = 0;
  };
  void start(const BankSample* sample, float gain, std::uint32_t offset) noexcept;
  helvix::HandoffAudio<BankView> view_;
  std::array<Voice, kVoices> voices_{};
  std::uint64_t audition_seen_ = 0;
};

}  // namespace vesk::host::samples
