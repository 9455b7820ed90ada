#pragma once
// Helpers of the user-file tests: a private home whose XDG folders the code under test uses
// (the environment is restored afterwards), and WAV files made in memory.

#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vesk::test {

/// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("vesk-" + tag + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

/// Points HOME and the XDG folders at a temporary home, and clears the variables that move user
/// files elsewhere; everything is put back on destruction.
class TempHome {
 public:
  TempHome() : folder_("home") {
    set("HOME", folder_.path());
    set("XDG_DATA_HOME", folder_ / "data");
    set("XDG_CONFIG_HOME", folder_ / "config");
    unset("TONMARRA_PATCH_BASE");
    unset("ZINTRA_SET_STATE_DIR");
    unset("ZINTRA_SET_LIBRARY_DIR");
    unset("DBUS_SESSION_BUS_ADDRESS");
    unset("XDG_RUNTIME_DIR");
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& path() const { return folder_.path(); }
  std::string operator/(const std::string& rel) const { return folder_ / rel; }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  TempFolder folder_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0);
}

/// A RIFF/WAVE file of interleaved samples (integer PCM of 8 to 32 bits, or 32-bit float).
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool is_float,
                             const std::vector<float>& samples) {
  std::string data;
  for (const float s : samples) {
    const double v = std::fmax(-1.0, std::fmin(1.0, s));
    if (is_float) {
      float f = static_cast<float>(v);
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      put_le(data, u, 4);
    } else if (bits == 8) {
      put_le(data, static_cast<std::uint64_t>(std::lround(v * 127.0) + 128), 1);
    } else {
      const double scale = std::ldexp(1.0, bits - 1) - 1.0;
      put_le(data, static_cast<std::uint64_t>(std::llround(v * scale)), bits / 8);
    }
  }
  std::string out = "RIFF";
  put_le(out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, is_float ? 3 : 1, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, std::uint64_t{rate} * channels * bits / 8, 4);
  put_le(out, channels * bits / 8, 2);
  put_le(out, bits, 2);
  out += "data";
  put_le(out, data.size(), 4);
  return out + data;
}

/// A sine tone of the given length, the same on every channel.
inline std::string wav_tone(std::uint32_t rate, std::uint16_t channels, double seconds, double hz = 440.0,
                            std::uint16_t bits = 16) {
  const auto frames = static_cast<std::size_t>(std::llround(rate * seconds));
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate)));
  return wav_bytes(rate, channels, bits, false, samples);
}

/// Writes bytes to a file, making its folders.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The whole content of a file, or none.
inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vesk::test
