#include "helvix/filters/filter_slot.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>
#include <utility>

#include "base/uncleared_room.h"
#include "helvix/filters/creative_filters.h"

namespace vesk::helvix {

struct FilterSlot::Places {
  // On cache lines of their own: a filter's first lines hold what each chunk's prepare reads.
  struct alignas(64) Bytes {
    std::byte data[kFilterStorageSize];
  };
  Bytes storage[2];
  std::vector<float> comb_line[2];
};

FilterSlot::FilterSlot() = default;
FilterSlot::FilterSlot(FilterSlot&& o) noexcept { *this = std::move(o); }

FilterSlot& FilterSlot::operator=(FilterSlot&& o) noexcept {
  if (this == &o) return *this;
  state = o.state;
  remaining = o.remaining;
  std::swap(pending_install, o.pending_install);
  pending_type = o.pending_type;
  std::swap(current, o.current);
  std::swap(next, o.next);
  std::swap(handoff, o.handoff);
  bucket = o.bucket;
  outgoing_bucket = o.outgoing_bucket;
  seen_variant = o.seen_variant;
  seen_type = o.seen_type;
  seen_bucket = o.seen_bucket;
  std::copy(std::begin(o.scratch), std::end(o.scratch), scratch);
  rate = o.rate;
  ten_ms = o.ten_ms;
  type = o.type;
  previous_type = o.previous_type;
  std::swap(places, o.places);
  return *this;
}

namespace {

void destroy(SlotFilter& f) noexcept {
  if (f.box != nullptr) {
    delete f.box;
  } else {
    destroy_filter_in_place(f.filter);
  }
  f = SlotFilter{};
}

// A replaced filter: in place it is destroyed there (nothing is freed); a handed-over one goes back
// to the control side in the box it came in, so no retire ever needs a box it lacks.
void retire(FilterSlot& slot, SlotFilter& f) noexcept {
  if (f.filter == nullptr) return;
  if (f.box != nullptr) {
    slot.handoff->retire(f.box);  // a full ring leaves the box and filter allocated (counted)
  } else {
    destroy_filter_in_place(f.filter);
  }
  f = SlotFilter{};
}

SlotFilter build_in_place(FilterSlot& slot, int place, FilterType type) noexcept {
  FilterSlot::Places& p = *slot.places;
  const FilterPlace where{p.storage[place].data, p.comb_line[place]};
  return SlotFilter{make_filter_in_place(type, slot.rate, where), nullptr};
}

std::span<const float> mod_slice(std::span<const float> m, std::size_t a, std::size_t b) noexcept {
  const std::size_t lo = std::min(a, m.size());
  const std::size_t hi = std::min(b, m.size());
  return m.subspan(lo, hi - lo);
}

}  // namespace

FilterSlot::~FilterSlot() {
  destroy(current);
  destroy(next);
  destroy(pending_install);
}

std::uint32_t crossfade_samples(float rate) noexcept {
  const double v = static_cast<double>(rate) * 0.01;
  const double r = v >= 0.0 ? static_cast<double>(static_cast<std::int64_t>(v + 0.5)) : 0.0;
  return r < 1.0 ? 1U : static_cast<std::uint32_t>(r);
}

namespace {

// Taken inline by both below and by the take, which asks for the bucket every chunk: the two switches
// fold into one, without a call.
[[gnu::always_inline]] inline std::uint32_t buckets_of(FilterType type) noexcept {
  switch (type) {
    case 0: case 3: case 6: case 7: case 8: case 9: case 11: case 15: return 2;
    case 1: case 5: return 4;
    case 14: return 6;
    default: return 1;
  }
}

[[gnu::always_inline]] inline std::uint32_t bucket_of(FilterType type, float variant) noexcept {
  if (variant != variant) variant = 0.0f;
  switch (buckets_of(type)) {
    case 2: return variant >= 0.5f ? 1U : 0U;
    case 4: return (variant >= 0.25f) + (variant >= 0.5f) + (variant >= 0.75f);
    case 6: {
      std::uint32_t b = 0;
      for (int i = 1; i <= 5; ++i) b += variant >= static_cast<float>(i) / 6.0f ? 1U : 0U;
      return b;
    }
    default: return 0;
  }
}

}  // namespace

std::uint32_t filter_variant_buckets(FilterType type) noexcept { return buckets_of(type); }

std::uint32_t filter_variant_bucket(FilterType type, float variant) noexcept { return bucket_of(type, variant); }

FilterSlot filter_slot_new(FilterType type, float rate, float reserve_rate) {
  filter_tables_prepare();
  FilterSlot slot;
  slot.places = std::make_unique<FilterSlot::Places>();
  const float r = rate > 0.0f ? rate : 48000.0f;
  const std::size_t line = comb_line_length(std::max(r, reserve_rate));
  for (auto& l : slot.places->comb_line) l.assign(line, 0.0f);
  // Room for the three filters a rebuild can give back at once, and a take's.
  slot.handoff = std::make_shared<HandoffShared<FilterCore>>(4);
  filter_slot_rebuild(slot, type, r);
  return slot;
}

void filter_slot_rebuild(FilterSlot& slot, FilterType type, float rate) noexcept {
  retire(slot, slot.current);
  retire(slot, slot.next);
  retire(slot, slot.pending_install);
  slot.pending_type = 255;
  slot.rate = rate > 0.0f ? rate : 48000.0f;
  slot.ten_ms = crossfade_samples(slot.rate);
  slot.current = build_in_place(slot, 0, type);
  slot.next = build_in_place(slot, 1, type);
  slot.type = slot.previous_type = type;
  slot.state = SlotState::Steady;
  slot.remaining = 0;
  slot.bucket = 0;
  slot.outgoing_bucket = 0;
  std::fill(std::begin(slot.scratch), std::end(slot.scratch), 0.0f);
}

void filter_slot_install(FilterSlot& slot, HandoffBox<FilterCore>* box, FilterType t) noexcept {
  const SlotFilter incoming{box->object.get(), box};
  if (t == slot.type) {
    retire(slot, slot.next);
    slot.next = incoming;
    slot.previous_type = t;
    return;
  }
  retire(slot, slot.next);
  slot.next = slot.current;
  slot.current = incoming;
  slot.previous_type = slot.type;
  slot.type = t;
  slot.bucket = 0;
  slot.state = SlotState::TypeFade;
  slot.remaining = slot.ten_ms;
}

namespace {

// The filters published to a slot, taken as filter_slot_take describes: a call of its own, so that the
// usual take, with nothing published, saves and restores none of the registers this work takes.
[[gnu::noinline]] void take_published(FilterSlot& slot, FilterType type) noexcept {
  HandoffBox<FilterCore>* taken = nullptr;
  while (slot.handoff->has_pending()) {
    HandoffBox<FilterCore>* box = slot.handoff->exchange_pending();
    if (box == nullptr) break;
    if (box->object == nullptr) {
      slot.handoff->retire(box);  // nothing in it to install
      continue;
    }
    if (taken != nullptr) slot.handoff->retire(taken);  // overtaken before it was installed
    taken = box;
  }
  if (taken != nullptr) {
    // By what it holds, not by its type: a filter handed over as type 255 waits with the "none" mark.
    retire(slot, slot.pending_install);
    slot.pending_type = 255;
    if (slot.state == SlotState::Steady) {
      filter_slot_install(slot, taken, type);
    } else {
      slot.pending_install = SlotFilter{taken->object.get(), taken};
      slot.pending_type = type;
    }
  }
}

// Both instances of a slot fading between variants: the outgoing one keeps the mode it was playing.
[[gnu::noinline]] void prepare_variant_fade(FilterSlot& slot, const FilterSettings& settings) noexcept {
  FilterSettings old = settings;
  old.variant = (static_cast<float>(slot.outgoing_bucket) + 0.5f) / static_cast<float>(buckets_of(slot.type));
  slot.current.filter->prepare(old);
  slot.next.filter->prepare(settings);
}

}  // namespace

void filter_slot_take(FilterSlot& slot, const FilterSettings& settings, FilterType type,
                      const FilterSlot* like) noexcept {
  const float r = settings.sample_rate > 0.0f ? settings.sample_rate : slot.rate;
  if (r != slot.rate) {
    slot.rate = r;
    slot.ten_ms = crossfade_samples(r);
  }
  // Mostly nothing is published: a plain load spares the locked exchange.
  if (slot.handoff->has_pending()) take_published(slot, type);
  if (slot.state == SlotState::Steady) {
    // The variant mostly holds from chunk to chunk: its bucket is worked out again only when its bits
    // or the type change.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(settings.variant);
    if (bits != slot.seen_variant || slot.type != slot.seen_type) {
      slot.seen_variant = bits;
      slot.seen_type = slot.type;
      slot.seen_bucket = static_cast<std::uint8_t>(bucket_of(slot.type, settings.variant));
    }
    const std::uint32_t b = slot.seen_bucket;
    if (b != slot.bucket) {
      if (slot.previous_type == slot.type && slot.next.filter != nullptr && filter_variant_buckets(slot.type) > 1) {
        slot.state = SlotState::VariantFade;
        slot.remaining = slot.ten_ms;
        // The outgoing instance keeps the mode it was playing, whichever way the variant moved.
        slot.outgoing_bucket = slot.bucket;
      }
      slot.bucket = b;
    }
  }
  if (slot.state == SlotState::VariantFade) {
    prepare_variant_fade(slot, settings);
  } else {
    // The other channel's filter, or this slot's first instance, has often just worked out the same
    // settings.
    const FilterCore* twin = like != nullptr ? like->current.filter : nullptr;
    if (twin != nullptr) {
      slot.current.filter->prepare_like(settings, *twin);
    } else {
      slot.current.filter->prepare(settings);
    }
    if (slot.next.filter != nullptr) slot.next.filter->prepare_like(settings, *slot.current.filter);
  }
}

void filter_slot_process(FilterSlot& slot, std::span<float> data, std::span<const float> modulation) noexcept {
  const std::size_t n = data.size();
  for (std::size_t c = 0; c < n; c += 64) {
    const std::size_t e = std::min(c + 64, n);
    std::size_t pos = c;
    while (pos < e) {
      if (slot.state == SlotState::Steady) {
        slot.current.filter->process(data.subspan(pos, e - pos), mod_slice(modulation, pos, e));
        break;
      }
      const std::size_t k = std::min<std::size_t>(e - pos, slot.remaining);
      std::copy(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + k),
                slot.scratch);
      const std::span<const float> m = mod_slice(modulation, pos, pos + k);
      slot.current.filter->process(data.subspan(pos, k), m);
      slot.next.filter->process(std::span<float>(slot.scratch, k), m);
      const float span = static_cast<float>(std::max<std::uint32_t>(slot.ten_ms, 1));
      for (std::size_t i = 0; i < k; ++i) {
        const float w = 1.0f - static_cast<float>(slot.remaining - i) / span;
        const float cur = data[pos + i];
        const float nxt = slot.scratch[i];
        data[pos + i] = slot.state == SlotState::VariantFade ? cur + (nxt - cur) * w : nxt + (cur - nxt) * w;
      }
      pos += k;
      if (k == slot.remaining) {
        const bool variant_fade = slot.state == SlotState::VariantFade;
        slot.state = SlotState::Steady;
        slot.remaining = 0;
        if (variant_fade) std::swap(slot.current, slot.next);
        if (slot.pending_type != 255) {
          HandoffBox<FilterCore>* const box = slot.pending_install.box;
          const FilterType t = slot.pending_type;
          slot.pending_install = SlotFilter{};
          slot.pending_type = 255;
          filter_slot_install(slot, box, t);
        }
      } else {
        slot.remaining -= static_cast<std::uint32_t>(k);
      }
    }
  }
}

void filter_slot_process_pair(FilterSlot& a, FilterSlot& b, std::span<float> data_a, std::span<float> data_b,
                              std::span<const float> modulation) noexcept {
  const std::size_t n = data_a.size();
  if (n > 0 && n <= 64 && data_b.size() == n && a.state == SlotState::Steady && b.state == SlotState::Steady &&
      a.current.filter->process_pair(*b.current.filter, data_a, data_b, mod_slice(modulation, 0, n)))
    return;
  filter_slot_process(a, data_a, modulation);
  filter_slot_process(b, data_b, modulation);
}

void filter_slot_process_stages(std::span<const SlotStage> stages) noexcept {
  const std::size_t count = std::min<std::size_t>(stages.size(), 8);
  if (count == 0) return;
  const SlotStage& first = stages[0];
  if (count == 2 || count == 4 || count == 8) {
    const std::size_t n = first.data_left.size();
    bool fit = n > 0 && n <= 64;
    for (std::size_t s = 0; s < count && fit; ++s) {
      const SlotStage& st = stages[s];
      fit = st.left->state == SlotState::Steady && st.right->state == SlotState::Steady &&
            st.data_left.size() == n && st.data_right.size() == n;
    }
    if (fit) {
      // Storage not cleared first (the lanes' defaults were stores of 640 bytes a call): every lane read
      // is made below.
      UnclearedRoom<FilterLane, 16> room;
      FilterLane* const lanes = room.data();
      for (std::size_t s = 0; s < count; ++s) {
        const SlotStage& st = stages[s];
        const std::span<const float> m = mod_slice(st.modulation, 0, n);
        ::new (&lanes[2 * s]) FilterLane{st.left->current.filter, st.data_left, m};
        ::new (&lanes[2 * s + 1]) FilterLane{st.right->current.filter, st.data_right, m};
      }
      if (first.left->current.filter->process_lanes(std::span<const FilterLane>(lanes, 2 * count))) return;
    }
  }
  // The stages are independent: four or two at a time, or one after the other, gives what all together
  // give.
  if (count > 4) {
    filter_slot_process_stages(stages.first(4));
    filter_slot_process_stages(stages.subspan(4, count - 4));
    return;
  }
  if (count > 2) {
    filter_slot_process_stages(stages.first(2));
    filter_slot_process_stages(stages.subspan(2, count - 2));
    return;
  }
  for (std::size_t s = 0; s < count; ++s) {
    const SlotStage& st = stages[s];
    filter_slot_process_pair(*st.left, *st.right, st.data_left, st.data_right, st.modulation);
  }
}

void filter_slot_reset(FilterSlot& slot) noexcept {
  slot.current.filter->reset();
  if (slot.next.filter != nullptr) slot.next.filter->reset();
  slot.state = SlotState::Steady;
  slot.remaining = 0;
}

void filter_slot_set_curve(FilterSlot& slot, std::span<const float> points) noexcept {
  slot.current.filter->set_curve(points);
  if (slot.next.filter != nullptr) slot.next.filter->set_curve(points);
}

}  // namespace vesk::helvix
