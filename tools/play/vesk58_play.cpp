// Plays a short built-in phrase (or a standard MIDI file) through the built Vesk58.vst3 with the
// project's test host, writes the stereo result as a WAV file and prints the render speed as a
// multiple of real time.
//
//   vesk58_play [--midi file.mid] [--out file.wav] [--rate 48000] [--block 512] [--bundle path]
// An option it does not know, or one without its value, is refused. The WAV file is written to a
// temporary file of its own beside the target and renamed over it once whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <smf.h>
#include <sndfile.h>
#include <string>
#include <vector>

#include "vst3_test_host.h"

namespace {

using vesk::testhost::NoteEvent;
namespace abi = vesk::platform::vst3;

// An event with its time from the start of the piece. The event's own offset stays 0 until the
// render loop knows which block it falls in.
struct TimedEvent {
  double seconds;
  NoteEvent event;
};

// Four bars at 112 BPM: a chord progression under a short melody.
std::vector<TimedEvent> built_in_phrase() {
  std::vector<TimedEvent> out;
  // Seconds per beat, about 0.536. A note at beat 4 lasting 3.8 beats starts at about 2.14 s and
  // ends at about 4.18 s, just before the next bar.
  const double beat = 60.0 / 112.0;
  auto note = [&](double start_beats, double length_beats, int pitch, float velocity) {
    out.push_back({start_beats * beat, {0, abi::kNoteOnEvent, static_cast<std::int16_t>(pitch), velocity}});
    out.push_back({(start_beats + length_beats) * beat, {0, abi::kNoteOffEvent, static_cast<std::int16_t>(pitch), 0}});
  };
  const int chords[4][3] = {{45, 52, 57}, {41, 48, 53}, {43, 50, 55}, {40, 47, 52}};
  for (int bar = 0; bar < 4; ++bar) {
    for (int k = 0; k < 3; ++k) note(bar * 4.0, 3.8, chords[bar][k], 0.6f);
  }
  const int melody[] = {69, 72, 76, 74, 72, 69, 67, 69, 65, 67, 69, 72, 71, 67, 64, 71};
  // One melody note per beat, with the first of each bar louder. The last one ends at beat 15.9,
  // about 8.52 s, and is the last event of the phrase.
  for (int i = 0; i < 16; ++i) note(i * 1.0, 0.9, melody[i], i % 4 == 0 ? 0.95f : 0.75f);
  return out;
}

// Fails only when the file cannot be loaded. A file without notes succeeds and leaves the list
// empty.
bool read_midi(const char* path, std::vector<TimedEvent>& out) {
  smf_t* smf = smf_load(path);
  if (smf == nullptr) return false;
  smf_event_t* e;
  while ((e = smf_get_next_event(smf)) != nullptr) {
    // The length test keeps the read of the third byte in range; it also drops two-byte messages
    // such as program changes.
    if (smf_event_is_metadata(e) || e->midi_buffer_length < 3) continue;
    // The mask removes the channel, so the notes of all channels are played together.
    const unsigned status = e->midi_buffer[0] & 0xF0;
    const auto key = static_cast<std::int16_t>(e->midi_buffer[1] & 0x7F);
    const int velocity = e->midi_buffer[2] & 0x7F;
    // A note-on with velocity 0 means note-off in MIDI, so it falls through to the next branch.
    if (status == 0x90 && velocity > 0) {
      out.push_back({e->time_seconds, {0, abi::kNoteOnEvent, key, static_cast<float>(velocity / 127.0)}});
    } else if (status == 0x80 || status == 0x90) {
      out.push_back({e->time_seconds, {0, abi::kNoteOffEvent, key, 0}});
    } else if (status == 0xB0) {
      // Pitch and velocity stay 0; the controller number and its value, 0 to 127, travel in fields
      // of their own.
      NoteEvent cc{0, abi::kLegacyMidiCcOutEvent, 0, 0};
      cc.controller = static_cast<std::uint8_t>(key);
      cc.value = static_cast<std::int8_t>(velocity);
      out.push_back({e->time_seconds, cc});
    }
  }
  smf_delete(smf);
  return true;
}

// A number that is the whole text, or false.
bool parse_number(const char* text, double& out) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old error would
  // refuse a good number.
  errno = 0;
  out = std::strtod(text, &end);
  // "48k" is refused because parsing stops at the "k", and "inf" and "nan" because they are not
  // finite. The output is overwritten even on failure.
  return end != text && *end == '\0' && errno == 0 && std::isfinite(out);
}

constexpr double kLongestSeconds = 3600;  // an hour: what a phrase or a MIDI file may last

int usage() {
  std::fprintf(stderr,
               "usage: vesk58_play [--midi file.mid] [--out file.wav] [--rate 48000] [--block 512] [--bundle path]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string midi, out_path = "vesk58-demo.wav", bundle = vesk::testhost::built_bundle_path();
  double rate = 48000;
  int block = 512;
  // Kept as a double so that 512.5 can be refused below instead of being cut to 512.
  double block_number = block;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) return usage();
    const char* value = argv[i + 1];
    if (!std::strcmp(argv[i], "--midi")) midi = value;
    else if (!std::strcmp(argv[i], "--out")) out_path = value;
    else if (!std::strcmp(argv[i], "--rate")) { if (!parse_number(value, rate)) return usage(); }
    else if (!std::strcmp(argv[i], "--block")) { if (!parse_number(value, block_number)) return usage(); }
    else if (!std::strcmp(argv[i], "--bundle")) bundle = value;
    else return usage();
  }
  if (!(rate >= 8000 && rate <= 384000) || !(block_number >= 1 && block_number <= 8192) ||
      block_number != std::floor(block_number)) {
    std::fprintf(stderr, "vesk58_play: the rate must be 8000..384000 and the block 1..8192\n");
    return 2;
  }
  block = static_cast<int>(block_number);
  std::vector<TimedEvent> events;
  if (midi.empty()) {
    events = built_in_phrase();
  } else if (!read_midi(midi.c_str(), events)) {
    std::fprintf(stderr, "vesk58_play: %s is not a readable standard MIDI file\n", midi.c_str());
    return 1;
  }
  // The render loop walks the list once, so it must be in time order. A stable sort keeps events
  // of the same time in the order they were added.
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedEvent& a, const TimedEvent& b) { return a.seconds < b.seconds; });
  if (!events.empty() && !(events.back().seconds <= kLongestSeconds)) {
    std::fprintf(stderr, "vesk58_play: %s lasts %.0f s; it may last an hour at most\n", midi.c_str(),
                 events.back().seconds);
    return 1;
  }
  std::string error;
  // Declared before the instance, so it is destroyed after it and the plug-in's code stays loaded
  // while the instance exists.
  auto module = vesk::testhost::LoadedModule::load(bundle, &error);
  if (!module) {
    std::fprintf(stderr, "vesk58_play: cannot load %s: %s\n", bundle.c_str(), error.c_str());
    return 1;
  }
  auto inst = vesk::testhost::Instance::create(*module, &error);
  if (!inst || !inst->prepare(rate, block)) {
    std::fprintf(stderr, "vesk58_play: the plug-in did not start: %s\n", error.c_str());
    return 1;
  }
  const double last = events.empty() ? 0 : events.back().seconds;
  // The built-in phrase at 48000 Hz gives (8.518 + 2.5) s, or 528857 frames. An empty event list
  // still renders 2.5 s.
  const auto total = static_cast<std::int64_t>((last + 2.5) * rate);  // the tail rings out
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  // mkostemp replaces the X's in place, so this string then holds the real name. Being in the
  // target's folder lets the rename work without crossing file systems.
  std::string temporary = out_path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  // mkostemp creates the file for its owner only, so the mode is widened here. SF_TRUE hands the
  // descriptor to libsndfile, and sf_close closes it.
  SNDFILE* file = fd < 0 || ::fchmod(fd, 0644) != 0 ? nullptr : sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    std::fprintf(stderr, "vesk58_play: cannot write %s: %s\n", out_path.c_str(),
                 fd < 0 ? std::strerror(errno) : sf_strerror(nullptr));
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
    return 1;
  }
  // Samples beyond full scale are limited when converted to 24-bit integers instead of wrapping
  // round.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<float> interleaved(static_cast<std::size_t>(block) * 2);
  std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
  std::size_t next = 0;
  double busy = 0, sum = 0;
  float peak = 0;
  bool written = true;
  for (std::int64_t pos = 0; pos < total && written; pos += block) {
    // The last block is usually shorter: 528857 frames in blocks of 512 leave 473.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, total - pos));
    auto& list = inst->block_events();
    list.clear();
    // Takes every event whose frame lies before the end of this block. Beat 1 at 48000 Hz is frame
    // 25714, which falls in the block starting at 25600 with offset 114.
    while (next < events.size() && static_cast<std::int64_t>(events[next].seconds * rate) < pos + n) {
      NoteEvent e = events[next++].event;
      // The index has already moved on, hence next - 1.
      e.offset = static_cast<std::int32_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(events[next - 1].seconds * rate) - pos));
      list.push_back(e);
    }
    inst->block_points().clear();
    // The clock covers only the processing call, so gathering events and writing the file do not
    // count towards the render speed.
    const auto t0 = std::chrono::steady_clock::now();
    inst->process_prepared(left.data(), right.data(), n);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (std::int32_t i = 0; i < n; ++i) {
      const float l = left[static_cast<std::size_t>(i)], r = right[static_cast<std::size_t>(i)];
      interleaved[static_cast<std::size_t>(i) * 2] = l;
      interleaved[static_cast<std::size_t>(i) * 2 + 1] = r;
      // Measured on the floats before the file clips them, so the peak can read above 0 dBFS.
      peak = std::max({peak, std::fabs(l), std::fabs(r)});
      sum += static_cast<double>(l) * l + static_cast<double>(r) * r;
    }
    // The count is in stereo frames, not samples; a short write ends the loop.
    written = sf_writef_float(file, interleaved.data(), n) == n;
  }
  // The error text must be copied before sf_close, after which the handle is no longer valid.
  const std::string write_error = sf_strerror(file);
  // sf_close stands first so that it runs even after a failed write.
  written = sf_close(file) == 0 && written;
  // The rename is tried only for a whole file, so a failed render leaves an existing target as it
  // was.
  if (!written || ::rename(temporary.c_str(), out_path.c_str()) != 0) {
    std::fprintf(stderr, "vesk58_play: cannot write %s: %s\n", out_path.c_str(),
                 written ? std::strerror(errno) : write_error.c_str());
    ::unlink(temporary.c_str());
    return 1;
  }
  const double seconds = static_cast<double>(total) / rate;
  std::printf("wrote %s: %.2f s of stereo at %.0f Hz in blocks of %d, %zu events\n", out_path.c_str(), seconds, rate,
              block, events.size());
  // The floors keep the logarithms finite: silence prints as -180 dBFS for both figures. The sum
  // covers two channels, hence twice the frame count.
  std::printf("peak %.3f (%.1f dBFS), RMS %.1f dBFS\n", peak, 20 * std::log10(std::max(peak, 1e-9f)),
              10 * std::log10(std::max(sum / (2 * static_cast<double>(total)), 1e-18)));
  std::printf("render speed: %.1f x real time (%.3f s of processing)\n", seconds / std::max(busy, 1e-9), busy);
  return 0;
}
