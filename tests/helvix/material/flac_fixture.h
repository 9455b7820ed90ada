#pragma once
// FLAC files written through the system's encoder for the reader tests.

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vesk::test {

/// CT: writes interleaved samples as a FLAC file; without `stated` the header's total sample count
/// is cleared (a stream that does not say its length).
inline bool write_flac(const std::filesystem::path& path, const std::vector<float>& samples, unsigned channels,
                       unsigned rate, unsigned bits, bool stated = true) {
  FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(enc, channels);
  FLAC__stream_encoder_set_bits_per_sample(enc, bits);
  FLAC__stream_encoder_set_sample_rate(enc, rate);
  if (FLAC__stream_encoder_init_file(enc, path.c_str(), nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    FLAC__stream_encoder_delete(enc);
    return false;
  }
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  std::vector<FLAC__int32> ints(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    ints[i] = static_cast<FLAC__int32>(std::max(std::min(std::round(samples[i] * scale), scale - 1), -scale));
  const bool ok = FLAC__stream_encoder_process_interleaved(enc, ints.data(), static_cast<unsigned>(samples.size() / channels));
  FLAC__stream_encoder_finish(enc);
  FLAC__stream_encoder_delete(enc);
  if (!stated) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    in.close();
    b[21] = static_cast<char>(b[21] & 0xF0);  // the 36-bit total sample count of STREAMINFO
    for (int i = 22; i < 26; ++i) b[i] = 0;
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  return ok;
}

}  // namespace vesk::test
