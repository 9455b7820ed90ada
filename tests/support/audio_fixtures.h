#pragma once
// Small audio files written by the tests themselves: WAV and AIFF byte images (well-formed or with
// chosen faults), sine tones, and a temporary folder that removes itself.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-material-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(Bytes& b, const char* s) {
  for (; *s != 0; ++s) b.push_back(static_cast<std::uint8_t>(*s));
}

/// A sine of `hz` at amplitude `amp`, `seconds` long, interleaved over `channels` (the same in each).
inline std::vector<float> sine_wave(double hz, double seconds, double rate, double amp = 0.5, int channels = 1) {
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out;
  out.reserve(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

/// One chunk: id, size field and body (padded to even length).
inline void put_chunk(Bytes& b, const char* id, const Bytes& body, bool big_endian, std::int64_t size_field = -1) {
  put_text(b, id);
  const std::uint64_t size = size_field < 0 ? body.size() : static_cast<std::uint64_t>(size_field);
  big_endian ? put_be(b, size, 4) : put_le(b, size, 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) b.push_back(0);
}

/// The "fmt " body of a WAV.
inline Bytes wav_fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t align,
                     std::uint16_t bits) {
  Bytes f;
  put_le(f, tag, 2);
  put_le(f, channels, 2);
  put_le(f, rate, 4);
  put_le(f, std::uint64_t{rate} * align, 4);
  put_le(f, align, 2);
  put_le(f, bits, 2);
  return f;
}

/// Samples as 16-bit little-endian PCM (clamped).
inline Bytes pcm16_le(const std::vector<float>& samples) {
  Bytes d;
  for (float s : samples) {
    const double v = std::clamp(std::round(static_cast<double>(s) * 32768.0), -32768.0, 32767.0);
    put_le(d, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
  }
  return d;
}

/// Samples as 32-bit float little-endian.
inline Bytes float32_le(const std::vector<float>& samples) {
  Bytes d;
  for (float s : samples) put_le(d, std::bit_cast<std::uint32_t>(s), 4);
  return d;
}

/// A RIFF/WAVE image of the given chunks.
inline Bytes riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes b;
  put_text(b, "RIFF");
  put_le(b, 0, 4);
  put_text(b, "WAVE");
  for (const auto& [id, body] : chunks) put_chunk(b, id, body, false);
  const std::uint64_t size = b.size() - 8;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

/// A 16-bit PCM WAV of interleaved samples.
inline Bytes wav16(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate) {
  return riff({{"fmt ", wav_fmt(1, channels, rate, static_cast<std::uint16_t>(2 * channels), 16)},
               {"data", pcm16_le(samples)}});
}

/// A 32-bit float WAV of interleaved samples.
inline Bytes wav_float(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate) {
  return riff({{"fmt ", wav_fmt(3, channels, rate, static_cast<std::uint16_t>(4 * channels), 32)},
               {"data", float32_le(samples)}});
}

/// A "smpl" body with a unity note, pitch fraction and (when loops > 0) one loop start..end (inclusive).
inline Bytes smpl_body(std::uint32_t unity, std::uint32_t fraction, std::uint32_t loops, std::uint32_t start,
                       std::uint32_t end) {
  Bytes s(60, 0);
  const auto at = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  at(12, unity);
  at(16, fraction);
  at(28, loops);
  at(44, start);
  at(48, end);
  return s;
}

/// The 80-bit extended form of a sample rate.
inline Bytes extended(double value) {
  Bytes b;
  if (value == 0.0) {
    b.assign(10, 0);
    return b;
  }
  int exp = 0;
  const double m = std::frexp(value, &exp);  // value = m 2^exp, m in [0.5, 1)
  const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(m, 64));
  put_be(b, static_cast<std::uint64_t>(exp - 1 + 16383), 2);
  put_be(b, mantissa, 8);
  return b;
}

/// The COMM body of an AIFF (or an AIFC when `compression` is given).
inline Bytes aiff_comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, double rate,
                       const char* compression = nullptr) {
  Bytes c;
  put_be(c, channels, 2);
  put_be(c, frames, 4);
  put_be(c, bits, 2);
  const Bytes r = extended(rate);
  c.insert(c.end(), r.begin(), r.end());
  if (compression != nullptr) {
    put_text(c, compression);
    c.push_back(0);  // empty name
    c.push_back(0);
  }
  return c;
}

/// A FORM image of the given chunks (AIFF or AIFC).
inline Bytes form(const char* type, const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes b;
  put_text(b, "FORM");
  put_be(b, 0, 4);
  put_text(b, type);
  for (const auto& [id, body] : chunks) put_chunk(b, id, body, true);
  const std::uint64_t size = b.size() - 8;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * (3 - i)));
  return b;
}

/// An SSND body of big-endian 16-bit samples.
inline Bytes ssnd16(const std::vector<float>& samples) {
  Bytes s;
  put_be(s, 0, 4);
  put_be(s, 0, 4);
  for (float v : samples) {
    const double q = std::clamp(std::round(static_cast<double>(v) * 32768.0), -32768.0, 32767.0);
    put_be(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)), 2);
  }
  return s;
}

/// A 16-bit AIFF of interleaved samples.
inline Bytes aiff16(const std::vector<float>& samples, std::uint16_t channels, double rate) {
  return form("AIFF", {{"COMM", aiff_comm(channels, static_cast<std::uint32_t>(samples.size() / channels), 16, rate)},
                       {"SSND", ssnd16(samples)}});
}

/// CT: a file's bytes (none when it cannot be read).
inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/// CT: writes bytes to a file.
inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vesk::test
