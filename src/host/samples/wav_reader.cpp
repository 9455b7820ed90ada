#include "host/samples/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/files/file_io.h"
#include "host/samples/sample_library.h"

namespace vesk::host::samples {
namespace {

std::uint16_t le16(std::string_view b, std::uint64_t at) noexcept {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t le32(std::string_view b, std::uint64_t at) noexcept {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

bool id_is(std::string_view b, std::uint64_t at, const char (&id)[5]) noexcept { return b.substr(at, 4) == id; }

WavError unsupported(std::string detail) { return WavError{WavError::Kind::Unsupported, std::move(detail)}; }

}  // namespace

std::string WavError::text() const {
  switch (kind) {
    case Kind::NotWav: return "not a WAV file";
    case Kind::EndsInChunk: return "the file ends inside a chunk";
    case Kind::NoData: return "the file has no data chunk";
    case Kind::Unsupported: return "unsupported: " + detail;
  }
  return {};
}

std::variant<WavHeader, WavError> wav_header(std::string_view b, std::uint64_t total) {
  const std::uint64_t size = b.size();
  if (size < 12 || !id_is(b, 0, "RIFF") || !id_is(b, 8, "WAVE")) return WavError{WavError::Kind::NotWav, {}};
  if (size < 20) return WavError{WavError::Kind::NoData, {}};
  bool have_fmt = false;
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t n = 12;
  for (;;) {
    if (size < n + 8) return WavError{WavError::Kind::NoData, {}};
    const std::uint64_t chunk = le32(b, n + 4);
    if (id_is(b, n, "fmt ")) {
      if (size < n + 24) return WavError{WavError::Kind::EndsInChunk, {}};
      tag = le16(b, n + 8);
      channels = le16(b, n + 10);
      rate = le32(b, n + 12);
      bits = le16(b, n + 22);
      if (chunk >= 26 && tag == 0xFFFE) {
        if (size < n + 34) return WavError{WavError::Kind::EndsInChunk, {}};
        tag = le16(b, n + 32);
      }
      have_fmt = true;
    } else if (id_is(b, n, "data")) {
      if (!have_fmt) return WavError{WavError::Kind::NoData, {}};
      break;
    }
    n += 8 + chunk + (chunk & 1);
  }
  const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = tag == 3 && (bits == 32 || bits == 64);
  if (!pcm && !flt) return unsupported("format tag " + std::to_string(tag) + ", " + std::to_string(bits) + " bits");
  if (channels == 0 || rate == 0) return unsupported("no channels or no rate");
  const std::uint64_t block = std::max<std::uint64_t>(std::uint64_t{bits} / 8 * channels, 1);
  const std::uint64_t available = total > n + 8 ? total - (n + 8) : 0;
  const std::uint64_t chunk = le32(b, n + 4);
  const std::uint64_t length = chunk != 0 && chunk <= available ? chunk : available;
  WavHeader h;
  h.frames = length / block;
  h.rate = rate;
  h.channels = channels;
  h.bits = bits;
  h.is_float = flt;
  h.data_start = n + 8;
  h.data_bytes = h.frames * block;
  return h;
}

float wav_sample(const unsigned char* p, std::size_t width, std::uint16_t bits, bool is_float) noexcept {
  if (is_float) {
    if (bits == 32 && width == 4) {
      std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
    if (bits == 64 && width == 8) {
      std::uint64_t u = 0;
      for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
      double d;
      std::memcpy(&d, &u, 8);
      // A finite value past single precision's range has no float to become: held to the largest.
      // Infinities and NaN convert as they are, for the readers after this one to judge.
      constexpr double kMost = std::numeric_limits<float>::max();
      if (std::isfinite(d)) d = std::clamp(d, -kMost, kMost);
      return static_cast<float>(d);
    }
    return 0.0f;
  }
  switch (bits) {
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case 24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    case 32: {
      const auto u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                     (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
    }
    default: return 0.0f;
  }
}

std::variant<WavAudio, WavError> wav_read(std::string_view bytes, bool limit, std::uint64_t max_frames) {
  auto head = wav_header(bytes, bytes.size());
  if (auto* e = std::get_if<WavError>(&head)) return *e;
  const WavHeader& h = std::get<WavHeader>(head);
  const std::size_t width = h.bits / 8;
  std::uint64_t frames = h.data_bytes / (width * h.channels);
  if (limit) frames = std::min(frames, max_frames);
  // Memory stays bounded whatever the header claims.
  frames = std::min<std::uint64_t>(frames, kDecodeSampleCap / h.channels);
  WavAudio out;
  out.rate = h.rate;
  out.channels = h.channels;
  out.bits = h.bits;
  out.is_float = h.is_float;
  const std::uint64_t count = frames * h.channels;
  out.data.resize(static_cast<std::size_t>(count));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + h.data_start);
  for (std::uint64_t i = 0; i < count; ++i, p += width) {
    const float v = wav_sample(p, width, h.bits, h.is_float);
    out.data[static_cast<std::size_t>(i)] = std::isnan(v) ? v : std::clamp(v, -1.0f, 1.0f);
  }
  return out;
}

namespace {

// The bytes of a WAV file that reading it needs: the RIFF header, every "fmt " chunk and the data
// chunk with at most `seconds` of its frames; other chunks (of any size) are skipped without being
// read. The result reads exactly as the whole file would: a file with a format chunk shorter than
// its fields (malformed, and rare), or with more chunks before its data than the walk takes, is
// read whole, within the file cap.
Result<std::string> wav_essentials(const files::RootedFile& file, double seconds) {
  auto head = file.read_at(0, 12);
  if (!head) return fail(head.error());
  std::string out = std::move(*head);
  if (out.size() < 12) return out;  // the header check names what is missing
  std::uint64_t n = 12;
  std::string fmt_seen;
  for (int chunks = 0; chunks < 100000; ++chunks) {
    auto chunk_head = file.read_at(n, 8);
    if (!chunk_head) return fail(chunk_head.error());
    out += *chunk_head;
    if (chunk_head->size() < 8) return out;
    const std::uint64_t size = le32(*chunk_head, 4);
    const std::string_view id = std::string_view(*chunk_head).substr(0, 4);
    if (id == "fmt ") {
      // A chunk shorter than the 16 bytes the reader takes lends it the bytes that follow it in
      // the file, whatever chunks they belong to: only the whole file reads as the whole file does.
      if (size < 16) return file.read_at(0, static_cast<std::size_t>(file.size()));
      // Only the bytes the reader looks at; the size word says as much (it stays at least 26
      // exactly when the file's own size is). A chunk the file cuts short keeps its own size word,
      // so that it reads as cut, as it does in the whole file.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, 40));
      auto body = file.read_at(n + 8, want);
      if (!body) return fail(body.error());
      out.resize(out.size() - 4);
      const auto kept = static_cast<std::uint32_t>(body->size());
      const std::uint32_t word = body->size() < want ? static_cast<std::uint32_t>(size) : kept;
      for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
      out += *body;
      if (body->size() < want) return out;
      if (kept & 1u) out += '\0';
      fmt_seen = *body;
    } else if (id == "data") {
      // Frames to keep, from the last format seen (a header that makes no sense reads none).
      std::uint64_t want = 0;
      if (fmt_seen.size() >= 16) {
        const std::uint64_t channels = le16(fmt_seen, 2);
        const std::uint64_t rate = le32(fmt_seen, 4);
        const std::uint64_t bits = le16(fmt_seen, 14);
        const std::uint64_t block = std::max<std::uint64_t>(bits / 8 * channels, 1);
        const auto frames = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
        want = std::min<std::uint64_t>(frames, kDecodeSampleCap) * block;
      }
      const std::uint64_t available = file.size() > n + 8 ? file.size() - (n + 8) : 0;
      const std::uint64_t length = size != 0 && size <= available ? size : available;
      auto data = file.read_at(n + 8, static_cast<std::size_t>(std::min(length, want)));
      if (!data) return fail(data.error());
      out += *data;
      return out;
    } else {
      // Skipped: keep a zero-sized stand-in so the walk finds the same chunks.
      out.resize(out.size() - 4);
      out.append(4, '\0');
    }
    n += 8 + size + (size & 1);
  }
  // More chunks than a file of sound ever holds before its data: the whole file, within the file
  // cap, reads as it would (the walk above stops only to bound its reads).
  return file.read_at(0, static_cast<std::size_t>(file.size()));
}

}  // namespace

Result<WavAudio> load_sample(const SampleLibrary& library, std::string_view id) {
  const Entry* e = find_entry(library, id);
  if (e == nullptr) return fail("no sample " + std::string(id));
  auto file = files::rooted_open(library.root, e->rel, kSampleFileCap);
  if (!file) return fail(e->rel + ": " + file.error());
  auto bytes = wav_essentials(*file, 60.0);
  if (!bytes) return fail(e->rel + ": " + bytes.error());
  // The pieces are read one after another: a file rewritten meanwhile would mix two files' bytes.
  if (!file->unchanged()) return fail(e->rel + ": the file changed while it was read");
  auto head = wav_header(*bytes, bytes->size());
  if (auto* err = std::get_if<WavError>(&head)) return fail(e->rel + ": " + err->text());
  const auto max_frames = static_cast<std::uint64_t>(static_cast<double>(std::get<WavHeader>(head).rate) * 60.0);
  auto audio = wav_read(*bytes, true, max_frames);
  if (auto* err = std::get_if<WavError>(&audio)) return fail(e->rel + ": " + err->text());
  return std::move(std::get<WavAudio>(audio));
}

}  // namespace vesk::host::samples
