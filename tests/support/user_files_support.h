#pragma once
// Helpers of the user-file tests, on top of the audio fixtures: temporary folders addressed by
// text paths, a private home whose XDG folders the code under test uses (the environment is
// restored afterwards), and WAV files and texts written and read back.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "audio_fixtures.h"

namespace vesk::test {

/// A temporary folder whose paths are texts.
class TempDir {
 public:
  TempDir() : path_(folder_.path.string()) {}
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  TempFolder folder_;
  std::string path_;
};

/// Points HOME and the XDG folders at a temporary home, and clears the variables that move user
/// files elsewhere or name a session bus; everything is put back on destruction.
class TempHome {
 public:
  TempHome() {
    set("HOME", folder_.path());
    set("XDG_DATA_HOME", folder_ / "data");
    set("XDG_CONFIG_HOME", folder_ / "config");
    for (const char* name : {"TONMARRA_PATCH_BASE", "ZINTRA_SET_STATE_DIR", "ZINTRA_SET_LIBRARY_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      unset(name);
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
  TempDir folder_;
  std::map<std::string, std::optional<std::string>> saved_;
};

/// The bytes as a text.
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// A 16-bit WAV of a sine tone at half scale, the same on every channel.
inline std::string wav_tone(std::uint32_t rate, std::uint16_t channels, double seconds, double hz = 440.0) {
  return text_of(wav16(sine_wave(hz, seconds, rate, 0.5, channels), channels, rate));
}

/// Writes a text to a file, making its folders.
inline void write_file(const std::string& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

/// The whole content of a file, or none.
inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vesk::test
