// A material file's bytes, as a Sound's recordings and zone sets come from the user's folders: the
// audio readers chosen by the first four bytes (WAV, AIFF and AIFC, FLAC through libFLAC), the decode
// to a stored recording under the loader's limits, what the loader's jobs make of a recording (its
// heard root, a Table cut from it, its analysis), and the same bytes read as SFZ text. Each ends in a
// value or an error with a text; a recording holds whole frames and a loop inside them, its Table and
// analysis hold finite numbers, and every SFZ region names a sample and keeps its keys and velocities
// in MIDI's range. (A float file's samples are not clamped, so a resampled recording of values near
// the float range may hold infinities; the engines read those as 0.)
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "helvix/analysis/feature_vector.h"
#include "helvix/material/audio_reader.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_error.h"
#include "helvix/material/sfz_reader.h"
#include "helvix/material/table_build.h"
#include "helvix/material/zone_set_build.h"

namespace {
namespace material_fuzz {

using namespace vesk::helvix;

void check(bool ok) {
  if (!ok) std::abort();
}

bool finite_all(const std::vector<float>& values) {
  for (const float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// What the loader's jobs make of a decoded recording; the last byte picks the Table's cut.
void made_from(const Recording& r, std::uint8_t pick) {
  if (const auto root = detect_root_note(r)) check(*root >= 0.0f && *root <= 127.0f);
  auto table = table_from_recording(r, pick % 3, 1 + pick / 3 % 8, "t", "", 0, std::uint64_t{1} << 26);
  if (table) {
    const Table* t = std::get_if<Table>(&table.value().payload);
    check(t != nullptr && !t->levels.empty());
    for (const auto& level : t->levels) check(finite_all(level));
  } else {
    check(!material_error_text(table.error()).empty());
  }
  const MaterialAnalysis a = analyse_vector(r);
  for (const float term : a.vector) check(std::isfinite(term));
  if (a.pitch_hz) check(std::isfinite(*a.pitch_hz) && *a.pitch_hz > 0.0f);
  for (const Partial& p : a.partials) check(std::isfinite(p.freq_hz) && std::isfinite(p.amplitude) && std::isfinite(p.phase));
  for (const auto& spectrum : a.spectra) check(finite_all(spectrum));
}

void read_audio(const std::uint8_t* data, std::size_t size) {
  auto reader = sniff_audio_source(memory_source(std::vector<std::uint8_t>(data, data + size)));
  if (!reader) {
    check(!material_error_text(reader.error()).empty());
    return;
  }
  const AudioInfo info = reader.value()->info();
  check(info.channels == 1 || info.channels == 2);
  // Small limits keep a header that claims hours from costing the fuzzer its memory.
  const MaterialLimits limits{std::uint64_t{1} << 24, 256, 30.0f};
  auto made = decode_reader(std::move(reader).value(), "fuzz.wav", limits, 0, no_progress());
  if (!made) {
    check(!material_error_text(made.error()).empty());
    return;
  }
  const Recording* r = material_recording(&made.value());
  check(r != nullptr && (r->channels == 1 || r->channels == 2) && r->samples.size() % r->channels == 0);
  check(r->rate > 0.0f);
  if (r->loop_range) check(r->loop_range->first < r->loop_range->second && r->loop_range->second <= r->frames());
  made_from(*r, size > 0 ? data[size - 1] : 0);
}

void read_sfz(std::string_view text) {
  for (const SfzRegion& region : parse_sfz(text)) {
    check(!region.sample.empty());
    check(region.lokey <= 127 && region.hikey <= 127 && region.lovel <= 127 && region.hivel <= 127);
    if (region.pitch_keycenter) check(*region.pitch_keycenter <= 127);
  }
}

}  // namespace material_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::on_host_stack([&] {
    material_fuzz::read_audio(data, size);
    material_fuzz::read_sfz(std::string_view(reinterpret_cast<const char*>(data), size));
  });
  return 0;
}
