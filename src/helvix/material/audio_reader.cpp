// WAV and AIFF readers, the PCM sample conversion and the opening dispatch.

#include "helvix/material/audio_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "base/unicode.h"
#include "base/scalar_math.h"
#include "helvix/material/material_math.h"

namespace vesk::helvix {
namespace {

MaterialError read_error(const std::string& text) { return unreadable("read error: " + text); }

// The flag describes the byte order of the data, not of the machine, so the result is the same on
// any host.
std::uint16_t u16_at(const std::uint8_t* b, bool big) noexcept {
  return big ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a high byte shifted
// by 24 would run into the sign bit.
std::uint32_t u32_at(const std::uint8_t* b, bool big) noexcept {
  return big ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
             : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
}

// Reads exactly n bytes at the current position; a short read or failure is a read error.
std::optional<MaterialError> take(ByteSource& src, void* out, std::size_t n) {
  const Status s = read_exact(src, out, n);
  if (!s) return read_error(s.error());
  return std::nullopt;
}
// Together with take, this turns a source failure into an optional error, so callers can write "if
// (auto e = ...) return e" and go on when it is empty.
std::optional<MaterialError> seek_to(ByteSource& src, std::uint64_t at) {
  const Status s = src.seek(at);
  if (!s) return read_error(s.error());
  return std::nullopt;
}

// The reader of PCM samples (WAV and AIFF).
class PcmReader final : public AudioReader {
 public:
  // The source must already stand at the first sample, since nothing here seeks. A missing frame
  // count is taken as 0, which makes the reader end at once.
  PcmReader(std::unique_ptr<ByteSource> source, AudioInfo info, SampleFormat format, bool big_endian)
      : source_(std::move(source)), info_(info), channels_(info.channels), remaining_(info.frames.value_or(0)),
        big_endian_(big_endian), format_(format) {}

  const AudioInfo& info() const noexcept override { return info_; }

  MaterialResult<std::size_t> read_frames(std::vector<float>& out, std::size_t max_frames) override {
    // remaining_ caps the request, so chunks that follow the samples are never decoded as audio. A
    // max_frames of 0 also returns 0, which a caller cannot tell from the end.
    const std::uint64_t n = std::min<std::uint64_t>(max_frames, remaining_);
    if (n == 0) return std::size_t{0};
    const std::size_t frame_bytes = channels_ * sample_format_bytes(format_);
    const std::size_t want = static_cast<std::size_t>(n) * frame_bytes;
    // The buffer only grows, so portions of equal size allocate once.
    if (bytes_.size() < want) bytes_.resize(want, 0);
    const Result<std::size_t> got = read_full(*source_, bytes_.data(), want);
    if (!got) return read_error(got.error());
    // Whole frames only: 10 bytes of 16-bit stereo, at 4 bytes a frame, give 2 frames and the last
    // 2 bytes are dropped.
    const std::size_t k = *got / frame_bytes;
    // Fewer frames than asked for means the source has run out, whatever the header promised.
    // Setting 0 makes later calls return 0 without reading again.
    remaining_ = k < n ? 0 : remaining_ - k;
    // A file rewritten, cut or grown since its header was read gives a mix of two files, or a piece
    // of one: the read fails instead of ending.
    if (remaining_ == 0 && !source_->unchanged()) return read_error("the file changed while it was read");
    if (k == 0) return std::size_t{0};
    // This appends to out, so what earlier calls delivered stays in front.
    pcm_to_f32(format_, big_endian_, std::span<const std::uint8_t>(bytes_.data(), k * frame_bytes), out);
    return k;
  }

 private:
  std::unique_ptr<ByteSource> source_;
  AudioInfo info_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t channels_;
  // Frames still to deliver. It starts at the header's count and falls to 0 at the end or on a
  // short read.
  std::uint64_t remaining_;
  bool big_endian_;
  SampleFormat format_;
};

// One step of the chunk walk: the chunk at `at`, or none when its id cannot be read.
struct Chunk {
  // Four raw bytes without a terminator, so compare them with id_is and not as a C string.
  char id[4];
  std::uint32_t size = 0;
  // File offset of the chunk's content, just past the 8 bytes of id and size.
  std::uint64_t body = 0;
};

// Walks the chunks from offset 12, handing each to `visit` (which may stop the walk by returning
// false or fail by returning an error). The walk is bounded by the file length alone.
template <typename Visit>
std::optional<MaterialError> walk_chunks(ByteSource& src, std::uint64_t file_bytes, bool big, Visit&& visit) {
  // The first 12 bytes hold the outer id, its size and the form type; the first chunk follows
  // them.
  std::uint64_t at = 12;
  for (;;) {
    // Seeking afresh for each chunk lets visit read as much or as little of the body as it likes,
    // or seek elsewhere.
    if (auto e = seek_to(src, at)) return e;
    Chunk c{};
    const Result<std::size_t> got = read_full(src, c.id, 4);
    // Running out of bytes at an id is the normal end of the walk, not an error. A size that
    // cannot be read after a full id is one.
    if (!got || *got < 4) return std::nullopt;
    std::uint8_t sz[4];
    if (auto e = take(src, sz, 4)) return e;
    c.size = u32_at(sz, big);
    c.body = at + 8;
    bool go_on = true;
    // At this call the source stands at the first byte of the body, which the visitors rely on
    // when they read without seeking.
    if (auto e = visit(c, go_on)) return e;
    if (!go_on) return std::nullopt;
    // Chunks are padded to an even length and the size leaves the pad byte out: a size of 5 moves
    // on by 6. The sum is made in 64 bits, so a size near 4 GiB does not wrap.
    const std::uint64_t next = c.body + c.size + (c.size & 1U);
    // Another chunk needs at least its 8-byte header. As next always lies at least 8 past at, the
    // loop ends even when sizes are 0.
    if (next + 8 > file_bytes) return std::nullopt;
    at = next;
  }
}

bool id_is(const char id[4], const char* name) noexcept { return std::memcmp(id, name, 4) == 0; }

}  // namespace

std::size_t sample_format_bytes(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::Unsigned8:
    case SampleFormat::Signed8: return 1;
    case SampleFormat::Signed16: return 2;
    case SampleFormat::Signed24: return 3;
    case SampleFormat::Signed32:
    case SampleFormat::Float32: return 4;
    case SampleFormat::Float64: return 8;
  }
  // Reached only by a value outside the enum; a width of 1 keeps the division in pcm_to_f32 away
  // from zero.
  return 1;
}

void pcm_to_f32(SampleFormat format, bool big, std::span<const std::uint8_t> bytes, std::vector<float>& out) {
  const std::size_t width = sample_format_bytes(format);
  // Bytes left over after the last whole sample are ignored.
  const std::size_t count = bytes.size() / width;
  const std::size_t base = out.size();
  out.resize(base + count);
  // Taken after the resize, which may have moved the storage.
  float* dst = out.data() + base;
  const std::uint8_t* b = bytes.data();
  switch (format) {
    case SampleFormat::Unsigned8:
      // Unsigned samples are centred on 128: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
      for (std::size_t i = 0; i < count; ++i) dst[i] = (static_cast<float>(b[i]) - 128.0f) / 128.0f;
      break;
    case SampleFormat::Signed8:
      for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<float>(static_cast<std::int8_t>(b[i])) / 128.0f;
      break;
    case SampleFormat::Signed16:
      // Dividing by 32768 maps -32768 to exactly -1, while 32767 stays just below 1. The other
      // integer widths are scaled in the same way by their own power of two.
      for (std::size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(static_cast<std::int16_t>(u16_at(b + 2 * i, big))) / 32768.0f;
      break;
    case SampleFormat::Signed24:
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* s = b + 3 * i;
        const std::uint32_t u = big ? (std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2])
                                    : (std::uint32_t{s[2]} << 16 | std::uint32_t{s[1]} << 8 | s[0]);
        // Shifting up by 8 puts the sample's sign bit into bit 31, and the signed shift back
        // copies it down: 0xFFFFFF becomes 0xFFFFFF00 and then -1.
        const std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
        dst[i] = static_cast<float>(v) / 8388608.0f;
      }
      break;
    case SampleFormat::Signed32:
      // A double holds every 32-bit integer exactly, so the one rounding is the narrowing to
      // float. It takes the largest value, 2147483647, up to 1.0.
      for (std::size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32_at(b + 4 * i, big))) /
                                    2147483648.0);
      break;
    case SampleFormat::Float32:
      for (std::size_t i = 0; i < count; ++i) {
        const float v = std::bit_cast<float>(u32_at(b + 4 * i, big));
        // NaN and infinity become silence. Finite values beyond 1 pass unchanged, as float files
        // may hold them.
        dst[i] = std::isfinite(v) ? v : 0.0f;
      }
      break;
    case SampleFormat::Float64:
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* s = b + 8 * i;
        std::uint64_t u = 0;
        // k counts from the least significant byte, which is the last one in big-endian data.
        for (int k = 0; k < 8; ++k) u |= std::uint64_t{s[big ? 7 - k : k]} << (8 * k);
        // Narrow only what rounds to a finite float: past the float range the conversion is
        // undefined, and NaN fails the test too. The rest reads 0, as a NaN or infinite value would.
        const double d = std::bit_cast<double>(u);
        dst[i] = std::fabs(d) < 0x1p128 - 0x1p103 ? static_cast<float>(d) : 0.0f;
      }
      break;
  }
}

// The layout is a sign bit, a 15-bit exponent and a 64-bit mantissa with an explicit leading one,
// all big-endian.
double extended_to_f64(const std::uint8_t bytes[10]) noexcept {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | bytes[2 + i];
  if (exponent == 0 && mantissa == 0) return 0.0;
  // 16446 is the exponent bias 16383 plus the 63 bits below the mantissa's leading one. For 44100
  // Hz the exponent is 16398 and the mantissa 0xAC44 shifted up by 48, so the factor 2^-48 gives
  // back 44100.
  const double v = static_cast<double>(mantissa) * material_pow(2.0, static_cast<double>(exponent - 16446));
  return negative ? -v : v;
}

MaterialResult<bool> check_channels(std::uint16_t count) {
  if (count == 0) return unreadable("the file has no channels");
  if (count > 2) return unreadable(std::to_string(count) + " channels: a Recording is mono or stereo");
  return true;
}

bool is_audio_extension(std::string_view extension) noexcept {
  static constexpr std::string_view kExtensions[] = {"wav", "wave", "aif", "aiff", "aifc", "flac"};
  for (std::string_view e : kExtensions) {
    if (e.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < e.size() && same; ++i) {
      char c = extension[i];
      // Only ASCII letters are folded, so the answer does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == e[i];
    }
    if (same) return true;
  }
  return false;
}

MaterialResult<std::unique_ptr<AudioReader>> read_wav(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes) {
  // The reference stays good until the return, where the ownership moves to the PcmReader but the
  // object itself stays in place.
  ByteSource& src = *source;
  std::uint8_t head[12];
  if (auto e = seek_to(src, 0)) return *e;
  if (auto e = take(src, head, 12)) return *e;
  if (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0)
    return unreadable("RF64 (WAV over 4 GiB) is not supported");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return unreadable("not a RIFF/WAVE file");
  // 12 header bytes and 8 for one chunk header are the least that can hold a chunk; without this
  // test a shorter file would end in a read error instead of this sentence.
  if (file_bytes < 20) return unreadable("no fmt chunk");

  bool have_fmt = false, have_data = false;
  std::uint16_t tag = 0, channels = 0, align = 0, effective = 0;
  std::uint32_t rate = 0;
  std::uint64_t data_at = 0, data_len = 0;
  std::optional<float> root;
  bool looped = false;  // the smpl chunk's first loop, when it has one
  std::uint32_t loop_start = 0, loop_end = 0;
  // Collects facts from the chunks in whatever order they come; the checks that need several of
  // them wait until the walk is over. A repeated fmt or data chunk replaces the earlier one.
  auto visit = [&](const Chunk& c, bool& go_on) -> std::optional<MaterialError> {
    if (id_is(c.id, "fmt ")) {
      if (c.size < 16) return unreadable("fmt chunk too short");
      std::uint8_t f[16];
      if (auto e = take(src, f, 16)) return e;
      tag = u16_at(f, false);
      channels = u16_at(f + 2, false);
      rate = u32_at(f + 4, false);
      align = u16_at(f + 12, false);
      effective = tag;
      // The extensible format keeps its real tag in the first two bytes of the sub-format id, at
      // offset 24 of the chunk. 16 bytes are read already, so that is offset 8 of the next 10. A
      // chunk too short for it leaves 0, which is refused below as an unsupported tag.
      if (tag == 0xFFFE) {
        effective = 0;
        if (c.size >= 40) {
          std::uint8_t x[10];
          if (auto e = take(src, x, 10)) return e;
          effective = u16_at(x + 8, false);
        }
      }
      have_fmt = true;
    } else if (id_is(c.id, "data")) {
      const std::uint64_t available = file_bytes > c.body ? file_bytes - c.body : 0;
      have_data = true;
      data_at = c.body;
      // A size of all ones, as streaming writers leave it, or one past the end of the file means
      // that the samples run to the end. No chunk can follow them, so the walk stops.
      if (c.size == 0xFFFFFFFFu || c.size > available) {
        data_len = available;
        go_on = false;
      } else {
        data_len = c.size;
      }
    } else if (id_is(c.id, "smpl") && c.size >= 36) {
      // The zeroed 228 bytes cover the 36-byte fixed part and up to eight loops of 24 bytes, of
      // which the first is used.
      std::uint8_t s[228] = {};
      const std::size_t want = std::min<std::uint32_t>(c.size, 228);
      if (auto e = take(src, s, want)) return e;
      const std::uint32_t unity = u32_at(s + 12, false), fraction = u32_at(s + 16, false);
      const std::uint32_t loops = u32_at(s + 28, false);
      // A later smpl chunk replaces the earlier one whole, even when it has no usable note or
      // loop.
      root.reset();
      looped = false;
      if (unity >= 1 && unity <= 127) {
        // The fraction counts 1/2^32 of a semitone: 0x80000000 is 50 cents, so unity note 60 gives
        // a root of 60.5.
        const double cents = static_cast<double>(fraction) / 4294967296.0 * 100.0;
        root = static_cast<float>(unity) + static_cast<float>(cents / 100.0);
      }
      // The first loop takes bytes 36 to 59, hence the 60; its start and end stand 8 and 12 bytes
      // into it.
      if (loops != 0 && want >= 60) {
        const std::uint32_t start = u32_at(s + 44, false), end = u32_at(s + 48, false);
        if (end >= start) {
          looped = true;
          loop_start = start;
          // The file's loop end is the last frame played, while loop_range excludes its end, so 99
          // becomes 100. The largest value stays as it is, because adding 1 would wrap to 0.
          loop_end = end == 0xFFFFFFFFu ? end : end + 1;
        }
      }
    }
    return std::nullopt;
  };
  if (auto e = walk_chunks(src, file_bytes, false, visit)) return *e;
  if (!have_fmt) return unreadable("no fmt chunk");
  if (!have_data) return unreadable("no data chunk");
  if (auto c = check_channels(channels); !c) return c.error();

  // The width comes from the block align, not from the bits field: an align of 6 with 2 channels
  // gives 3 bytes. This division needs the channel check above, which rules out 0.
  const std::uint16_t width = std::max<std::uint16_t>(static_cast<std::uint16_t>(align / channels), 1);
  std::optional<SampleFormat> format;
  if (effective == 1) {
    if (width == 1) format = SampleFormat::Unsigned8;
    if (width == 2) format = SampleFormat::Signed16;
    if (width == 3) format = SampleFormat::Signed24;
    if (width == 4) format = SampleFormat::Signed32;
  } else if (effective == 3) {
    if (width == 4) format = SampleFormat::Float32;
    if (width == 8) format = SampleFormat::Float64;
  }
  if (!format)
    return unreadable("WAV format tag " + std::to_string(effective) + " with " + std::to_string(width) +
                      "-byte samples is not supported");
  // Catches what the integer division hid: an align of 5 with 2 channels gives width 2, yet 2 * 2
  // is not 5. An align of 0 fails here too, so the frame count below never divides by zero.
  if (sample_format_bytes(*format) * channels != align)
    return unreadable("WAV block align does not match its sample size");
  if (rate == 0) return unreadable("sample rate 0");
  // The walk may have left the source past the samples, and PcmReader starts wherever it stands.
  if (auto e = seek_to(src, data_at)) return *e;

  AudioInfo info;
  info.frames = data_len / align;
  info.root_note = root;
  info.file_bytes = file_bytes;
  if (looped) info.loop_range = std::make_pair(loop_start, loop_end);
  info.sample_rate = rate;
  info.channels = channels;
  info.bits = static_cast<std::uint16_t>(8 * sample_format_bytes(*format));
  info.is_float = effective == 3;
  info.container = ContainerKind::Wav;
  return std::unique_ptr<AudioReader>(new PcmReader(std::move(source), info, *format, false));
}

MaterialResult<std::unique_ptr<AudioReader>> read_aiff(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes) {
  ByteSource& src = *source;
  std::uint8_t head[12];
  if (auto e = seek_to(src, 0)) return *e;
  if (auto e = take(src, head, 12)) return *e;
  if (std::memcmp(head, "FORM", 4) != 0 ||
      (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
    return unreadable("not an AIFF file");
  const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
  if (file_bytes < 20) return unreadable("no COMM chunk");

  bool have_comm = false, have_ssnd = false, have_inst = false;
  std::uint16_t channels = 0, bits = 0;
  std::uint32_t comm_frames = 0;
  std::uint8_t rate_bytes[10] = {};
  char compression[4] = {'N', 'O', 'N', 'E'};
  std::uint64_t data_at = 0, data_len = 0;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> markers;
  std::int8_t base_note = 0, detune = 0;
  std::uint16_t play_mode = 0, begin_id = 0, end_id = 0;
  // Gathers raw fields only. INST names its loop by marker ids and MARK may come later in the
  // file, so the two are joined after the walk.
  auto visit = [&](const Chunk& c, bool&) -> std::optional<MaterialError> {
    if (id_is(c.id, "COMM")) {
      if (c.size < 18) return unreadable("COMM chunk too short");
      std::uint8_t m[18];
      if (auto e = take(src, m, 18)) return e;
      channels = u16_at(m, true);
      comm_frames = u32_at(m + 2, true);
      bits = u16_at(m + 6, true);
      std::memcpy(rate_bytes, m + 8, 10);
      // Plain AIFF has no compression field, and a repeated COMM chunk must not keep the type of
      // the one before.
      std::memcpy(compression, "NONE", 4);
      if (aifc && c.size >= 22) {
        if (auto e = take(src, compression, 4)) return e;
      }
      have_comm = true;
    } else if (id_is(c.id, "SSND")) {
      if (c.size < 8) return unreadable("SSND chunk too short");
      std::uint8_t s[8];
      if (auto e = take(src, s, 8)) return e;
      const std::uint32_t offset = u32_at(s, true);
      // The samples begin after the offset and block size fields, 8 bytes, plus the offset itself.
      const std::uint64_t start = c.body + 8 + offset;
      const std::uint64_t in_file = file_bytes > start ? file_bytes - start : 0;
      // The comparison comes first because the subtraction is unsigned and would wrap for an
      // offset larger than the chunk. A size of 1008 with offset 0 leaves 1000 bytes.
      const std::uint64_t in_chunk = std::uint64_t{c.size} > 8 + std::uint64_t{offset} ? c.size - 8 - std::uint64_t{offset} : 0;
      data_at = start;
      data_len = std::min(in_file, in_chunk);
      have_ssnd = true;
    } else if (id_is(c.id, "MARK") && c.size >= 2) {
      std::uint8_t n[2];
      if (auto e = take(src, n, 2)) return e;
      const std::uint16_t count = u16_at(n, true);
      const std::uint64_t end = c.body + c.size;
      std::uint64_t p = c.body + 2;
      markers.clear();
      // At most 64 markers are kept, whatever count the chunk claims.
      for (std::uint16_t i = 0; i < count && i < 64; ++i) {
        if (p > end) break;
        if (auto e = seek_to(src, p)) return e;
        std::uint8_t m[7];
        if (auto e = take(src, m, 7)) return e;
        markers.emplace_back(u16_at(m, true), u32_at(m + 2, true));
        const std::uint64_t len = m[6];
        // The name is a length byte plus text, padded to an even total: length 4 takes 5 bytes and
        // a pad, so the marker is 12 bytes long, while length 3 needs no pad and makes 10.
        p += 7 + len + ((len % 2 == 0) ? 1 : 0);
      }
    } else if (id_is(c.id, "INST") && c.size >= 20) {
      std::uint8_t s[20];
      if (auto e = take(src, s, 20)) return e;
      base_note = static_cast<std::int8_t>(s[0]);
      detune = static_cast<std::int8_t>(s[1]);
      play_mode = u16_at(s + 8, true);
      begin_id = u16_at(s + 10, true);
      end_id = u16_at(s + 12, true);
      have_inst = true;
    }
    return std::nullopt;
  };
  if (auto e = walk_chunks(src, file_bytes, true, visit)) return *e;
  if (!have_comm) return unreadable("no COMM chunk");
  if (!have_ssnd) return unreadable("no SSND chunk");
  if (auto c = check_channels(channels); !c) return c.error();

  const std::string_view type(compression, 4);
  std::optional<SampleFormat> format;
  bool big = true;
  if (type == "NONE" || type == "none" || type == "twos") {
    if (bits == 8) format = SampleFormat::Signed8;
    if (bits == 16) format = SampleFormat::Signed16;
    if (bits == 24) format = SampleFormat::Signed24;
    if (bits == 32) format = SampleFormat::Signed32;
  } else if (type == "sowt") {
    // "sowt" is the little-endian twin of "twos"; the other types accepted here are big-endian.
    big = false;
    if (bits == 16) format = SampleFormat::Signed16;
    if (bits == 24) format = SampleFormat::Signed24;
    if (bits == 32) format = SampleFormat::Signed32;
  } else if (type == "in24") {
    format = SampleFormat::Signed24;
  } else if (type == "in32") {
    format = SampleFormat::Signed32;
  } else if (type == "fl32" || type == "FL32") {
    format = SampleFormat::Float32;
  } else if (type == "fl64" || type == "FL64") {
    format = SampleFormat::Float64;
  }
  if (!format)
    return unreadable("AIFF compression '" + utf8_lossy(type) + "' at " + std::to_string(bits) +
                      " bits is not supported");

  const double rate_value = extended_to_f64(rate_bytes);
  const double rounded = round_half_away(rate_value);
  // Written as a negated range so that NaN is refused too. The upper bound keeps the cast to 32
  // bits below defined.
  if (!(rounded >= 1.0 && rounded < 4294967295.0)) return unreadable("bad sample rate");

  const std::uint64_t frame_bytes = sample_format_bytes(*format) * channels;
  AudioInfo info;
  // The smaller of what the data holds and what COMM declares, so neither a cut file nor trailing
  // bytes give false frames.
  info.frames = std::min<std::uint64_t>(data_len / frame_bytes, comm_frames);
  info.file_bytes = file_bytes;
  // Detune is in cents and may be negative: note 60 with -50 gives 59.5. A note of 0 or below
  // counts as not set.
  if (have_inst && base_note >= 1) info.root_note = static_cast<float>(base_note) + static_cast<float>(detune) / 100.0f;
  if (have_inst && play_mode != 0) {
    std::optional<std::uint32_t> b, e;
    for (const auto& [id, pos] : markers) {
      // When ids repeat, the first marker with the id counts.
      if (id == begin_id && !b) b = pos;
      if (id == end_id && !e) e = pos;
    }
    // Markers lie between frames, so the end position is already exclusive and needs no 1 added,
    // unlike the WAV loop end.
    if (b && e && *e > *b) info.loop_range = std::make_pair(*b, *e);
  }
  info.sample_rate = static_cast<std::uint32_t>(rounded);
  info.channels = channels;
  info.bits = static_cast<std::uint16_t>(8 * sample_format_bytes(*format));
  info.is_float = *format == SampleFormat::Float32 || *format == SampleFormat::Float64;
  info.container = ContainerKind::Aiff;
  if (auto e = seek_to(src, data_at)) return *e;
  return std::unique_ptr<AudioReader>(new PcmReader(std::move(source), info, *format, big));
}

MaterialResult<std::unique_ptr<AudioReader>> sniff_audio_source(std::unique_ptr<ByteSource> source) {
  // Taken now because the source is moved away in the calls below.
  const std::uint64_t file_bytes = source->size();
  if (auto e = seek_to(*source, 0)) return *e;
  char magic[4];
  const Result<std::size_t> got = read_full(*source, magic, 4);
  // A failed read and a file under 4 bytes share this sentence.
  if (!got || *got < 4) return unreadable("the file is shorter than a header");
  if (auto e = seek_to(*source, 0)) return *e;
  const std::string_view m(magic, 4);
  // RF64 and BW64 go to read_wav too, which refuses them with a sentence of its own.
  if (m == "RIFF" || m == "RF64" || m == "BW64") return read_wav(std::move(source), file_bytes);
  if (m == "FORM") return read_aiff(std::move(source), file_bytes);
  if (m == "fLaC") return read_flac(std::move(source), file_bytes);
  return unreadable("not a WAV, AIFF or FLAC file");
}

MaterialResult<std::unique_ptr<AudioReader>> sniff_audio_file(const std::filesystem::path& path) {
  Result<std::unique_ptr<ByteSource>> source = open_file_source(path);
  if (!source) return unreadable(source.error());
  return sniff_audio_source(std::move(*source));
}

MaterialResult<AudioInfo> probe_audio_file(const std::filesystem::path& path) {
  MaterialResult<std::unique_ptr<AudioReader>> reader = sniff_audio_file(path);
  if (!reader) return std::move(reader).error();
  // The facts are copied into the result before the reader is destroyed and closes the file.
  return reader.value()->info();
}

}  // namespace vesk::helvix
