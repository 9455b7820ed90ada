// Material records.

#include "helvix/material/material.h"

#include "helvix/material/material_id.h"

namespace vesk::helvix {

// Builds Recording materials, looks up a material's Recording and estimates its memory size; it
// also supplies one shared progress object that holds no state, for callers without a job.
JobProgress& no_progress() noexcept {
  struct Never final : JobProgress {
    bool should_stop() const noexcept override { return false; }
    void set_progress(float) noexcept override {}
  };
  static Never never;
  return never;
}

const Recording* material_recording(const Material* material) noexcept {
  if (material == nullptr) return nullptr;
  const auto* rec = std::get_if<std::shared_ptr<const Recording>>(&material->payload);
  // The result can still be null here, when the payload's own pointer is empty.
  return rec != nullptr ? rec->get() : nullptr;
}

MaterialHandle material_from_recording(Recording recording, std::string name) {
  auto m = std::make_shared<Material>();
  // The hash must be taken before the next line moves the samples away.
  m->hash = recording_hash(recording.samples);
  m->payload = std::make_shared<const Recording>(std::move(recording));
  m->name = std::move(name);
  return m;
}

std::uint64_t material_byte_size(const Material& material) noexcept {
  // One second of mono at 48000 Hz counts 64 + 4 x 48000 = 192064 bytes. A set of 10 zones counts
  // 464, as its member recordings are not included.
  std::uint64_t bytes = 64;
  if (const auto* table = std::get_if<Table>(&material.payload)) {
    for (const auto& level : table->levels) bytes += 4 * static_cast<std::uint64_t>(level.size());
  } else if (const auto* rec = std::get_if<std::shared_ptr<const Recording>>(&material.payload)) {
    if (*rec) bytes += 4 * static_cast<std::uint64_t>((*rec)->samples.size());
  } else if (const auto* set = std::get_if<ZoneSet>(&material.payload)) {
    bytes += 40 * static_cast<std::uint64_t>(set->zones.size());
  }
  if (material.analysis) {
    bytes += 160 + 12 * static_cast<std::uint64_t>(material.analysis->partials.size());
    for (const auto& frame : material.analysis->spectra) bytes += 4 * static_cast<std::uint64_t>(frame.size());
  }
  return bytes;
}

}  // namespace vesk::helvix
