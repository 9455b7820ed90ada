#include "host/samples/sample_bank.h"

#include <algorithm>
#include <cmath>

#include "host/samples/wav_reader.h"

namespace vesk::host::samples {

BankSample bank_sample_from(std::string name, const WavAudio& audio, std::uint32_t rate) {
  std::vector<float> mono;
  const std::size_t channels = audio.channels == 0 ? 1 : audio.channels;
  if (channels == 1) {
    mono = audio.data;
  } else {
    const std::size_t frames = audio.data.size() / channels;
    mono.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += audio.data[f * channels + c];
      mono[f] = sum / static_cast<float>(channels);
    }
  }
  // A float file may hold NaN (the reader lets it through): it is silence here, where it would reach
  // the steps either side of it and an integer conversion that is undefined for it.
  for (float& m : mono)
    if (std::isnan(m)) m = 0.0f;
  const double s = std::max<std::uint32_t>(audio.rate, 1);
  const double t = rate;
  const auto length = static_cast<std::size_t>(std::round(t * static_cast<double>(mono.size()) / s));
  BankSample out;
  out.name = std::move(name);
  out.rate = rate;
  out.pcm.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double p = s * static_cast<double>(i) / t;
    const auto k = static_cast<std::size_t>(p);
    const float a = k < mono.size() ? mono[k] : 0.0f;
    const float b = k + 1 < mono.size() ? mono[k + 1] : a;
    const float v = a + (b - a) * static_cast<float>(p - static_cast<double>(k));
    const double scaled = std::round(static_cast<double>(std::clamp(v, -1.0f, 1.0f)) * 32767.0);
    out.pcm[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
  }
  return out;
}

SampleBank::SampleBank() : views_(std::make_shared<helvix::HandoffShared<BankView>>(8)) {}

bool SampleBank::set_slot(std::uint64_t slot, std::shared_ptr<const BankSample> sample) {
  if (slot >= kKitSlotCap) return false;
  {
    std::lock_guard lock(slots_mu_);
    const auto i = static_cast<std::size_t>(slot);
    if (slots_.size() <= i) slots_.resize(i + 1);
    slots_[i] = std::move(sample);
  }
  version_.fetch_add(1, std::memory_order_release);
  publish();
  return true;
}

void SampleBank::replace_slots(std::vector<std::shared_ptr<const BankSample>> slots) {
  if (slots.size() > kKitSlotCap) slots.resize(kKitSlotCap);
  {
    std::lock_guard lock(slots_mu_);
    slots_.swap(slots);
  }
  slots.clear();  // the replaced samples are released outside the lock
  version_.fetch_add(1, std::memory_order_release);
  publish();
}

void SampleBank::set_audition(std::shared_ptr<const BankSample> sample) {
  {
    std::lock_guard lock(audition_mu_);
    audition_.swap(sample);
  }
  audition_version_.fetch_add(1, std::memory_order_release);
  publish();
}

std::vector<std::shared_ptr<const BankSample>> SampleBank::slots() const {
  std::lock_guard lock(slots_mu_);
  return slots_;
}

std::shared_ptr<const BankSample> SampleBank::audition() const {
  std::lock_guard lock(audition_mu_);
  return audition_;
}

void SampleBank::publish() {
  // One publisher at a time, so the newest view is the last one published.
  std::lock_guard lock(publish_mu_);
  auto view = std::make_unique<BankView>();
  {
    std::lock_guard s(slots_mu_);
    for (std::size_t i = 0; i < slots_.size() && i < view->slots.size(); ++i) view->slots[i] = slots_[i];
  }
  {
    std::lock_guard a(audition_mu_);
    view->audition = audition_;
  }
  // The bank's counter is read apart from the sample: another audition stored between the two reads
  // would give this view its number, and the player, having started this view's (older) sample under
  // it, would never start the newer one. The view's number moves when its sample does.
  if (view->audition != audition_published_) {
    audition_published_ = view->audition;
    ++audition_views_;
  }
  view->audition_version = audition_views_;
  views_->publish(std::move(view));
  views_->reclaim();
}

BankPlayer::BankPlayer(const SampleBank& bank) : view_(bank.views()) {}

void BankPlayer::take_view() noexcept {
  if (!view_.take()) return;
  // Voices whose sample the new view no longer holds stop here: the old view may be freed by the
  // control side at any moment now (their pointers are compared, never read).
  const BankView* next = view_.current();
  for (Voice& v : voices_) {
    if (v.sample == nullptr) continue;
    bool kept = next != nullptr && next->audition.get() == v.sample;
    for (std::size_t i = 0; next != nullptr && !kept && i < next->slots.size(); ++i) kept = next->slots[i].get() == v.sample;
    if (!kept) v.sample = nullptr;
  }
  if (next != nullptr && next->audition_version != audition_seen_) {
    audition_seen_ = next->audition_version;
    if (next->audition) start(next->audition.get(), 0.8f, 0);
  }
}

void BankPlayer::start(const BankSample* sample, float gain, std::uint32_t offset) noexcept {
  if (sample == nullptr || sample->pcm.empty() || sample->rate == 0) return;
  Voice* slot = &voices_[0];
  for (Voice& v : voices_) {
    if (v.sample == nullptr) {
      slot = &v;
      break;
    }
    if (v.pos > slot->pos) slot = &v;  // all busy: the one furthest along gives way
  }
  *slot = Voice{sample, 0.0, gain, offset};
}

void BankPlayer::note_on(std::uint8_t key, std::uint16_t velocity, std::uint32_t offset) noexcept {
  const BankView* view = view_.current();
  if (view == nullptr || key < kFirstNote || key - kFirstNote >= static_cast<int>(view->slots.size())) return;
  const BankSample* s = view->slots[static_cast<std::size_t>(key - kFirstNote)].get();
  start(s, static_cast<float>(std::min<std::uint16_t>(velocity, 127)) / 127.0f * 0.8f, offset);
}

void BankPlayer::render(float* left, float* right, std::size_t frames, double rate) noexcept {
  if (!(rate > 0)) return;
  for (Voice& v : voices_) {
    if (v.sample == nullptr) continue;
    const std::vector<std::int16_t>& pcm = v.sample->pcm;
    const double step = static_cast<double>(v.sample->rate) / rate;
    std::size_t i = std::min<std::size_t>(v.delay, frames);
    v.delay -= static_cast<std::uint32_t>(i);
    for (; i < frames; ++i) {
      const auto k = static_cast<std::size_t>(v.pos);
      if (k >= pcm.size()) {
        v.sample = nullptr;
        break;
      }
      const float a = static_cast<float>(pcm[k]);
      const float b = k + 1 < pcm.size() ? static_cast<float>(pcm[k + 1]) : a;
      const float x = (a + (b - a) * static_cast<float>(v.pos - static_cast<double>(k))) * (v.gain / 32768.0f);
      if (left != nullptr) left[i] += x;
      if (right != nullptr && right != left) right[i] += x;  // one buffer for both channels: added once
      v.pos += step;
    }
  }
}

void BankPlayer::stop_all() noexcept {
  for (Voice& v : voices_) v.sample = nullptr;
}

std::size_t BankPlayer::active() const noexcept {
  std::size_t n = 0;
  for (const Voice& v : voices_) n += v.sample != nullptr ? 1 : 0;
  return n;
}

}  // namespace vesk::host::samples
