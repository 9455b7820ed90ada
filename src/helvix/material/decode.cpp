// Decoding audio files into Recordings.

#include "helvix/material/decode.h"

#include <cmath>
#include <new>
#include <string>

#include "base/unicode.h"
#include "base/scalar_math.h"
#include "helvix/material/material_id.h"
#include "helvix/material/resampler.h"

namespace vesk::helvix {
namespace {

// Turns an audio file into a Recording material, or into its content id alone. Both routes open a
// reader, check its header facts in decode_plan, then run decode_into, which pulls blocks,
// resamples them and passes them to a sink: one sink appends to the sample vector, the other feeds
// a hasher. Limits are checked first on the stated length and again on what is really read.
// Failures and cancellation come back as MaterialError values.
constexpr std::size_t kBlockFrames = 65536;

// Unsigned addition wraps, so a sum below a means overflow; answering UINT64_MAX keeps a huge
// total from passing a limit check as a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return a + b < a ? UINT64_MAX : a + b; }

MaterialError size_error(std::uint64_t held, std::uint64_t adding, std::uint64_t limit) {
  return material_error::Size{saturating_add(held, adding), adding, limit};
}

// A frame position rounded half away from zero (0 for non-positive ones).
std::uint64_t rounded_frames(double x) noexcept {
  return x <= 0.0 ? 0 : static_cast<std::uint64_t>(vesk::round_half_away(x));
}

// The decode loop shared by decoding and hashing: reads blocks, checks the limits after each,
// resamples and hands the stored samples to `sink`. Answers the frames stored.
template <typename Sink>
MaterialResult<std::uint64_t> decode_into(AudioReader& reader, const DecodePlan& plan, const MaterialLimits& limits,
                                          std::uint64_t held, JobProgress& progress, Sink&& sink) {
  Resampler resampler(plan.source_rate, plan.stored_rate, plan.channels);
  // Both vectors are reused for each block, so the span given to the sink is valid only during
  // that call.
  std::vector<float> block, stored;
  std::uint64_t read = 0, stored_frames = 0;
  const double rate = plan.source_rate;
  for (;;) {
    if (progress.should_stop()) return MaterialError{material_error::Cancelled{}};
    block.clear();
    MaterialResult<std::size_t> got = reader.read_frames(block, kBlockFrames);
    if (!got) return std::move(got).error();
    const std::uint64_t n = got.value();
    stored.clear();
    // An empty read marks the end; what the resampler adds on finishing must still reach the sink
    // before the loop breaks.
    if (n == 0) {
      resampler.finish(stored);
    } else {
      // Counts what was really read, since the header may state no length or too small a one; an
      // overlong file is refused before this block is resampled or stored.
      read += n;
      const double seconds = static_cast<double>(read) / rate;
      if (seconds > limits.max_seconds) return MaterialError{material_error::Duration{seconds, limits.max_seconds}};
      const std::uint64_t so_far = stored_frame_count(read, plan.source_rate, plan.stored_rate);
      // This is the running total, not the block's share: 65536 stereo frames read at 96000 Hz and
      // held at 48000 give 4 x 2 x 32768 = 262144 bytes.
      const std::uint64_t bytes = std::uint64_t{4} * plan.channels * so_far;
      if (saturating_add(held, bytes) > limits.max_bytes) return size_error(held, bytes, limits.max_bytes);
      resampler.push(block, stored);
    }
    stored_frames += stored.size() / plan.channels;
    sink(std::span<const float>(stored));
    if (n == 0) break;
    // Decoding reports at most 0.95, and decode_reader sets 1 after hashing. The max avoids
    // dividing by a stated zero, and the min caps the fraction when more frames arrive than were
    // stated. Without a stated length nothing is reported.
    if (plan.frames)
      progress.set_progress(0.95f * static_cast<float>(std::min(static_cast<double>(read) /
                                                                    static_cast<double>(std::max<std::uint64_t>(*plan.frames, 1)),
                                                                1.0)));
  }
  if (stored_frames == 0) return unreadable("the file holds no audio");
  // Catches a stop requested during the last read or flush, after the check at the top of the
  // loop.
  if (progress.should_stop()) return MaterialError{material_error::Cancelled{}};
  return stored_frames;
}

std::string note_for(const std::filesystem::path& path, const AudioInfo& info, std::uint32_t stored_rate) {
  // Indexed by the value of info.container, so the order here must match ContainerKind.
  static constexpr const char* kContainers[] = {"WAV", "AIFF", "FLAC"};
  std::string text = "Imported from " + utf8_lossy(path.filename().string()) + " (" +
                     kContainers[static_cast<int>(info.container)] + ", " + std::to_string(info.bits) + "-bit" +
                     (info.is_float ? " float" : "") + ", " + std::to_string(info.sample_rate) + " Hz, " +
                     (info.channels == 1 ? "mono" : "stereo");
  if (stored_rate != info.sample_rate) text += ", held at " + std::to_string(stored_rate) + " Hz";
  text += ")";
  return cut_note(std::move(text));
}

}  // namespace

std::string cut_note(std::string text) {
  std::size_t pos = 0, chars = 0;
  // Counts characters, not bytes: next_char moves pos past a whole one, so the cut falls between
  // characters. A text of exactly 280 ends with pos at its size and stays whole.
  while (pos < text.size() && chars < 280) {
    next_char(text, pos);
    ++chars;
  }
  if (pos < text.size()) text.resize(pos);
  return text;
}

std::uint64_t stored_frame_count(std::uint64_t frames, std::uint32_t source_rate, std::uint32_t stored_rate) noexcept {
  if (source_rate == stored_rate || source_rate == 0) return frames;
  __extension__ using Wide = unsigned __int128;  // exact for any u64 frame count
  const Wide num = static_cast<Wide>(frames) * stored_rate;
  // Adding source_rate - 1 before dividing rounds up: 96001 frames from 96000 to 48000 Hz come to
  // 48000.5 and count as 48001.
  return static_cast<std::uint64_t>((num + source_rate - 1) / source_rate);
}

MaterialResult<DecodePlan> decode_plan(const AudioInfo& info, const MaterialLimits& limits, std::uint64_t held) {
  const std::uint32_t rate = info.sample_rate;
  if (rate == 0 || rate > 768000)
    return unreadable("a sample rate of " + std::to_string(rate) + " Hz is not plausible (the limit is 768000 Hz)");
  DecodePlan plan;
  plan.source_rate = rate;
  plan.stored_rate = stored_rate_for(rate);
  plan.channels = info.channels;
  plan.frames = info.frames;
  // Without a stated length the optional fields stay empty and only the rate has been checked;
  // decode_into then enforces the limits as frames arrive.
  if (info.frames) {
    const std::uint64_t f = *info.frames;
    plan.seconds = static_cast<double>(f) / rate;
    if (plan.seconds > limits.max_seconds) return MaterialError{material_error::Duration{plan.seconds, limits.max_seconds}};
    plan.stored_frames = stored_frame_count(f, rate, plan.stored_rate);
    plan.stored_bytes = std::uint64_t{info.channels} * *plan.stored_frames * 4;
    if (saturating_add(held, *plan.stored_bytes) > limits.max_bytes)
      return size_error(held, *plan.stored_bytes, limits.max_bytes);
  }
  return plan;
}

MaterialResult<Material> decode_reader(std::unique_ptr<AudioReader> reader, const std::filesystem::path& path,
                                       const MaterialLimits& limits, std::uint64_t held, JobProgress& progress) {
  const AudioInfo info = reader->info();
  MaterialResult<DecodePlan> planned = decode_plan(info, limits, held);
  if (!planned) return std::move(planned).error();
  const DecodePlan& plan = planned.value();

  Recording rec;
  if (plan.stored_frames) {
    // A stated length only reserves what the file's size can hold (a FLAC header may claim far more
    // than its few bytes decode to); the vector grows past that if the audio really is there.
    std::uint64_t frames = *plan.stored_frames + 1;
    // A 2000-byte FLAC file that states ten million frames reserves room for only 2001.
    if (info.container == ContainerKind::Flac) frames = std::min<std::uint64_t>(frames, info.file_bytes + 1);
    try {
      rec.samples.reserve(static_cast<std::size_t>(frames * plan.channels));
    } catch (const std::bad_alloc&) {
      return MaterialError{material_error::OverLimit{byte_size_text(std::uint64_t{plan.channels} * *plan.stored_frames * 4) +
                                                     " could not be allocated"}};
    }
  }
  MaterialResult<std::uint64_t> done = decode_into(*reader, plan, limits, held, progress, [&](std::span<const float> s) {
    rec.samples.insert(rec.samples.end(), s.begin(), s.end());
  });
  if (!done) return std::move(done).error();
  const std::uint64_t stored = done.value();

  Material m;
  // Must run before rec is moved into the payload below. Only the samples go in, so rate, loop,
  // root note and name do not affect the id.
  m.hash = recording_hash(rec.samples);
  progress.set_progress(1.0f);
  if (info.loop_range) {
    // Loop points count source frames, so they are scaled to the stored rate: from 96000 to 48000
    // Hz, 1001 to 20000 becomes 501 (500.5 rounded) to 10000.
    const double x = static_cast<double>(plan.stored_rate) / static_cast<double>(plan.source_rate);
    const std::uint64_t start = rounded_frames(x * info.loop_range->first);
    const std::uint64_t end = std::min(stored, rounded_frames(x * info.loop_range->second));
    // The end is clamped to the frames stored, so a loop that starts past the audio, is empty or
    // runs backwards is dropped here.
    if (start < end)
      rec.loop_range = std::make_pair(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
  }
  rec.root_note = info.root_note;
  rec.rate = static_cast<float>(plan.stored_rate);
  rec.channels = static_cast<std::uint8_t>(plan.channels);
  const std::filesystem::path file = path.filename();
  m.name = file.empty() ? std::string("Material") : utf8_lossy(path.stem().string());
  m.note = note_for(path, info, plan.stored_rate);
  m.payload = std::make_shared<const Recording>(std::move(rec));
  return m;
}

MaterialResult<Material> decode_file(const std::filesystem::path& path, const MaterialLimits& limits, std::uint64_t held,
                                     JobProgress& progress) {
  MaterialResult<std::unique_ptr<AudioReader>> reader = sniff_audio_file(path);
  if (!reader) return std::move(reader).error();
  return decode_reader(std::move(reader).value(), path, limits, held, progress);
}

MaterialResult<MaterialHash> file_content_hash(const std::filesystem::path& path, const MaterialLimits& limits,
                                               JobProgress& progress) {
  MaterialResult<std::unique_ptr<AudioReader>> reader = sniff_audio_file(path);
  if (!reader) return std::move(reader).error();
  // Passes 0 bytes held, so the size limit applies to this file alone, whatever is already loaded.
  MaterialResult<DecodePlan> plan = decode_plan(reader.value()->info(), limits, 0);
  if (!plan) return std::move(plan).error();
  SampleHasher hasher;
  MaterialResult<std::uint64_t> done =
      decode_into(*reader.value(), plan.value(), limits, 0, progress, [&](std::span<const float> s) { hasher.write(s); });
  if (!done) return std::move(done).error();
  return hasher.finish();
}

}  // namespace vesk::helvix
