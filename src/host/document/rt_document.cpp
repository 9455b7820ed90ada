#include "host/document/rt_document.h"

#include <algorithm>
#include <bit>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vesk::host {
namespace {

inline void spin_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Whether every sample is +0 (a -0 or any other bit pattern is not): one or of all the words, which
// the compiler keeps in vector lanes.
bool all_zero_bits(std::span<const float> samples) noexcept {
  std::uint32_t any = 0;
  for (const float s : samples) any |= std::bit_cast<std::uint32_t>(s);
  return any == 0;
}

}  // namespace

RtValues::RtValues(std::span<const double> initial)
    : size_(initial.size()),
      slots_(new std::atomic<double>[initial.size()]),
      changed_(new std::atomic<std::uint64_t>[(initial.size() + 63) / 64]) {
  for (std::size_t i = 0; i < size_; ++i) slots_[i].store(initial[i], std::memory_order_relaxed);
  for (std::size_t w = 0; w < change_words(); ++w) changed_[w].store(0, std::memory_order_relaxed);
}

// No fences: the slots are stored with release and loaded with acquire, so a reader that saw any
// slot of a rewrite also sees the odd counter that opened it (and the checker tools follow it).
void RtValues::begin_rewrite() noexcept {
  const std::uint64_t s = counter_.load(std::memory_order_relaxed);
  counter_.store(s + 1, std::memory_order_relaxed);
}

void RtValues::end_rewrite() noexcept {
  counter_.fetch_add(1, std::memory_order_release);
}

bool RtValues::try_read_consistent(std::span<float> dst) const noexcept {
  const std::size_t n = dst.size() < size_ ? dst.size() : size_;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint64_t c = counter_.load(std::memory_order_acquire);
    if (c & 1) {
      spin_hint();
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(slots_[i].load(std::memory_order_acquire));
    if (counter_.load(std::memory_order_relaxed) == c) return true;
  }
  return false;
}

RtDocument::RtDocument() : ring_(new std::atomic<float>[kScopeRing]) {
  for (std::size_t i = 0; i < kScopeRing; ++i) ring_[i].store(0.0f, std::memory_order_relaxed);
}

void RtDocument::rt_set_levels(float in, float out) noexcept {
  in_.store(in, std::memory_order_relaxed);
  out_.store(out, std::memory_order_relaxed);
}

void RtDocument::rt_push_scope(std::span<const float> samples) noexcept {
  std::uint64_t c = counter_.load(std::memory_order_relaxed);
  const std::size_t n = samples.size();
  // Zeros written over a ring of zeros change no sample: only the counter moves.
  if (zero_run_ >= kScopeRing && all_zero_bits(samples)) {
    counter_.store(c + n, std::memory_order_release);
    return;
  }
  // The ring in at most two runs, each store to a slot of its own.
  std::atomic<float>* const ring = ring_.get();
  for (std::size_t done = 0; done < n;) {
    const std::size_t at = static_cast<std::size_t>(c % kScopeRing);
    const std::size_t run = std::min(kScopeRing - at, n - done);
    const float* from = samples.data() + done;
    for (std::size_t k = 0; k < run; ++k) ring[at + k].store(from[k], std::memory_order_relaxed);
    c += run;
    done += run;
  }
  std::size_t zeros = 0;
  while (zeros < n && std::bit_cast<std::uint32_t>(samples[n - 1 - zeros]) == 0) ++zeros;
  zero_run_ = zeros == n ? std::min<std::uint64_t>(zero_run_ + n, kScopeRing) : zeros;
  counter_.store(c, std::memory_order_release);
}

std::vector<float> RtDocument::scope_window() const {
  const std::uint64_t c = counter_.load(std::memory_order_acquire);
  std::vector<float> w(kScopeWindow);
  for (std::uint64_t i = 0; i < kScopeWindow; ++i)
    w[i] = ring_[(c + i - kScopeWindow) % kScopeRing].load(std::memory_order_relaxed);
  return w;
}

bool TransportSlot::try_store(const TransportRecord& record) noexcept {
  if (busy_.exchange(true, std::memory_order_acquire)) return false;
  record_ = record;
  busy_.store(false, std::memory_order_release);
  return true;
}

TransportRecord TransportSlot::read() const noexcept {
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  const TransportRecord copy = record_;
  busy_.store(false, std::memory_order_release);
  return copy;
}

}  // namespace vesk::host
