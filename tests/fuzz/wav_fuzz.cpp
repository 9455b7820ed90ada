// A WAV file's bytes: the header walk, the whole read and a limited one, and the library's load of
// the file from disk (which reads only the chunks it needs). The header's data region lies within
// the bytes it was given, and a read gives whole frames.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "host/samples/sample_library.h"
#include "host/samples/wav_reader.h"

namespace {
namespace wav_fuzz {

using namespace vesk::host::samples;

void check(bool ok) {
  if (!ok) std::abort();
}

void run(std::string_view bytes) {
  const auto head = wav_header(bytes, bytes.size());
  if (const auto* h = std::get_if<WavHeader>(&head)) {
    check(h->data_start <= bytes.size() && h->data_bytes <= bytes.size() - h->data_start);
    check(h->channels > 0);
  }
  // A longer file than the bytes at hand (the header read of a scan) must not read past them.
  (void)wav_header(bytes, bytes.size() + 4096);
  for (const bool limit : {false, true}) {
    const auto audio = wav_read(bytes, limit, 1000);
    if (const auto* a = std::get_if<WavAudio>(&audio)) {
      check(a->channels > 0 && a->data.size() % a->channels == 0);
      if (limit) check(a->data.size() / a->channels <= 1000);
    }
  }

  static const std::string& home = vesk::fuzz::home_path();
  vesk::fuzz::home_write("lib/s.wav", bytes);
  SampleLibrary library;
  library.root = home + "/lib";
  Entry e;
  e.id = fnv1a_hex("s.wav");
  e.rel = "s.wav";
  e.name = "s";
  e.bytes = bytes.size();
  library.entries.push_back(e);
  const auto loaded = load_sample(library, e.id);
  if (loaded) check(loaded->channels > 0 && loaded->data.size() % loaded->channels == 0);
  else check(!loaded.error().empty());
}

}  // namespace wav_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::on_host_stack([&] { wav_fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size)); });
  return 0;
}
