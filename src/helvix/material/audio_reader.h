#pragma once
// Audio file readers: RIFF/WAVE, AIFF and AIFC, and FLAC, chosen by the first four bytes. Opening
// reads and checks the header and leaves the reader at the first sample; the caller then pulls
// interleaved f32 frames in portions of its own size until the reader gives none. Every failure
// is an Unreadable material error with a fixed sentence.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "helvix/material/byte_source.h"
#include "helvix/material/material_error.h"

namespace vesk::helvix {

/// The container a reader opened.
enum class ContainerKind : std::uint8_t { Wav = 0, Aiff = 1, Flac = 2 };

/// On-disk encoding of one PCM sample.
enum class SampleFormat : std::uint8_t {
  Unsigned8 = 0,
  Signed8 = 1,
  Signed16 = 2,
  Signed24 = 3,
  Signed32 = 4,
  Float32 = 5,
  Float64 = 6,
};

/// Any: bytes of one sample in a format.
std::size_t sample_format_bytes(SampleFormat format) noexcept;

/// The header facts of an opened file.
struct AudioInfo {
  std::optional<std::uint64_t> frames;                                ///< frames the reader delivers
  std::optional<float> root_note;                                     ///< MIDI note with fraction
  std::uint64_t file_bytes = 0;                                       ///< length of the file
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_range;  ///< sustain loop, end exclusive
  std::uint32_t sample_rate = 0;                                      ///< Hz, never 0
  std::uint16_t channels = 0;                                         ///< 1 or 2
  std::uint16_t bits = 0;                                             ///< bits per sample
  bool is_float = false;                                              ///< float samples
  ContainerKind container = ContainerKind::Wav;                       ///< container
};

/// An open audio file being decoded; dropping it closes the file.
class AudioReader {
 public:
  virtual ~AudioReader() = default;
  /// CT: the header facts (unchanged while reading).
  virtual const AudioInfo& info() const noexcept = 0;
  /// CT: appends at most max_frames interleaved frames to out; the count appended, 0 at the end.
  virtual MaterialResult<std::size_t> read_frames(std::vector<float>& out, std::size_t max_frames) = 0;
};

/// CT: opens a file and picks its reader by the first four bytes.
MaterialResult<std::unique_ptr<AudioReader>> sniff_audio_file(const std::filesystem::path& path);
/// CT: the same over bytes already open (tests, fuzzing).
MaterialResult<std::unique_ptr<AudioReader>> sniff_audio_source(std::unique_ptr<ByteSource> source);
/// CT: the RIFF/WAVE reader over a source at any position and its length.
MaterialResult<std::unique_ptr<AudioReader>> read_wav(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes);
/// CT: the AIFF and AIFC reader.
MaterialResult<std::unique_ptr<AudioReader>> read_aiff(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes);
/// CT: the FLAC reader.
MaterialResult<std::unique_ptr<AudioReader>> read_flac(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes);
/// CT: the header facts of a file (opened and closed again).
MaterialResult<AudioInfo> probe_audio_file(const std::filesystem::path& path);
/// Any: whether an extension (without the dot, any case) is wav, wave, aif, aiff, aifc or flac.
bool is_audio_extension(std::string_view extension) noexcept;
/// CT: 1 and 2 pass; 0 and more than 2 give their sentences.
MaterialResult<bool> check_channels(std::uint16_t count);
/// CT: appends one f32 per sample of bytes (a whole number of samples) in the given order.
void pcm_to_f32(SampleFormat format, bool big_endian, std::span<const std::uint8_t> bytes, std::vector<float>& out);
/// Any: an 80-bit extended number (AIFF sample rates).
double extended_to_f64(const std::uint8_t bytes[10]) noexcept;

}  // namespace vesk::helvix
