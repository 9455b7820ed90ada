// Seeded probe of the material file readers: random WAV, AIFF and AIFC images (every encoding,
// chunk order, padding, sampler and marker chunks, malformed variants), random SFZ texts, random
// sample file names and zone sets, each run beside a plain model of the readers' rules; every
// decoded sample and header fact must match bit for bit, and every failure its exact sentence.
// VESK_MATERIAL_FILES_PROBE_ROUNDS multiplies the rounds, VESK_MATERIAL_FILES_PROBE_SEED sets the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "audio_fixtures.h"
#include "flac_fixture.h"
#include "helvix/material/audio_reader.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_math.h"
#include "helvix/material/note_names.h"
#include "helvix/material/sfz_reader.h"
#include "helvix/material/zone_set_build.h"
#include "base/unicode.h"
#include "probe_rounds.h"
#include "seeded_rng.h"

// A namespace of its own: this folder's files compile together, and the models' short names must
// not meet theirs.
namespace vesk::helvix::files_probe {
namespace {

using test::Bytes;
using Loop = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

struct Rng : test::SeededRng {
  // Multiplying by an odd constant is one-to-one modulo 2^64, so the neighbouring seeds of
  // successive rounds start the generator from distinct, widely spaced values. The added 1 keeps a
  // seed of 0 from becoming a state seed of 0.
  explicit Rng(std::uint64_t seed) : test::SeededRng{seed * 0x9E3779B97F4A7C15ull + 1} {}
  bool chance(int percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) { return a[static_cast<std::size_t>(below(static_cast<int>(N)))]; }
  std::uint32_t u32() { return next() ^ (next() << 16); }
};

// Each round builds its own Rng from this seed and the round number, so a failing round can be
// repeated by its seed without depending on the draws of the rounds before it.
const std::uint64_t kSeed = test::probe_seed("VESK_MATERIAL_FILES_PROBE_SEED", 0x5eed0f11e5ull);
// Scales the loop count of each test below. The lower bounds some tests put on their counters at
// the end assume at least one full set of rounds.
const int kRounds = test::probe_rounds("VESK_MATERIAL_FILES_PROBE_ROUNDS");

std::uint32_t fbits(float f) { return std::bit_cast<std::uint32_t>(f); }
// Any NaN equals any other, whatever its payload. Everything else is compared by bit pattern, so
// 0.0 and -0.0 count as different.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || fbits(a) == fbits(b); }
bool same_opt(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || same_float(*a, *b));
}

// ---------------------------------------------------------------------------------------------
// Model of the audio readers, reading the image directly.

struct ModelAudio {
  std::string error;  // the full error text; empty when the file opens
  // May be partly filled when the chunk walk ends in an error, so it means something only while
  // error is empty.
  AudioInfo info;
  std::vector<float> samples;
};

// The one sentence the model gives for a header field that runs past the end of the image,
// whichever chunk it is in.
constexpr const char* kShortRead = "unreadable: read error: unexpected end of file";

struct Image {
  const Bytes& b;
  // The size is subtracted only after at is known to lie inside the image. The sum at + n is never
  // formed, so a huge offset taken from a chunk cannot wrap round and appear to fit.
  bool fits(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
  // Reads up to four bytes without a bounds check, so the caller asks fits() first. The bytes 12
  // 34 (hex) give 0x1234 with big set and 0x3412 without.
  std::uint32_t num(std::uint64_t at, int n, bool big) const {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t{b[at + (big ? n - 1 - i : i)]} << (8 * i);
    return v;
  }
  // Returns false rather than reading past the end, so it may be asked at any offset.
  bool is(std::uint64_t at, const char* id) const { return fits(at, 4) && std::memcmp(&b[at], id, 4) == 0; }
};

// The reference for every decoded sample. Integer formats are divided by 2^(bits - 1), which puts
// them in -1 to just under 1, and the two float formats pass through except for values that are
// not finite.
float model_sample(SampleFormat f, bool big, const std::uint8_t* s) {
  // Gathers n bytes into an unsigned value with no sign extension. Each case below gives it the
  // sign its own width needs.
  const auto whole = [&](int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{s[big ? n - 1 - i : i]} << (8 * i);
    return v;
  };
  switch (f) {
    // Eight-bit samples here are offset by 128: byte 0 gives -1, 128 gives 0 and 255 gives
    // 127/128.
    case SampleFormat::Unsigned8: return (static_cast<float>(s[0]) - 128.0f) / 128.0f;
    case SampleFormat::Signed8: return static_cast<float>(static_cast<std::int8_t>(s[0])) / 128.0f;
    case SampleFormat::Signed16: return static_cast<float>(static_cast<std::int16_t>(whole(2))) / 32768.0f;
    case SampleFormat::Signed24: {
      std::int64_t v = static_cast<std::int64_t>(whole(3));
      // There is no 24-bit integer type to cast to, so the sign is made by hand: 0xFFFFFF is
      // 16777215, less 16777216 gives -1, and 0x800000 becomes -8388608, which scales to -1.0.
      if (v >= (1 << 23)) v -= (1 << 24);
      return static_cast<float>(static_cast<double>(v) / 8388608.0);
    }
    case SampleFormat::Signed32:
      // The division is done in double so that rounding to float happens once. The largest value,
      // 2147483647, lies so close to 2^31 that it comes out as exactly 1.0f.
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(whole(4))) / 2147483648.0);
    case SampleFormat::Float32: {
      const float v = std::bit_cast<float>(static_cast<std::uint32_t>(whole(4)));
      // NaN and both infinities are replaced by silence. compare_audio relies on this when it
      // compares samples by their bits alone.
      return std::isnan(v) || std::isinf(v) ? 0.0f : v;
    }
    case SampleFormat::Float64: {
      // Narrowed before the test for finite values, so a double such as 1e300, finite in the file
      // but infinite as a float, also becomes 0.
      const float v = static_cast<float>(std::bit_cast<double>(whole(8)));
      return std::isnan(v) || std::isinf(v) ? 0.0f : v;
    }
  }
  return 0.0f;
}

std::size_t width_of(SampleFormat f) {
  // Indexed by the enumerator's own value, so the entries must stay in the order in which
  // SampleFormat declares its formats.
  static constexpr std::size_t kWidth[] = {1, 1, 2, 3, 4, 4, 8};
  return kWidth[static_cast<int>(f)];
}

// The chunk walk from offset 12: visit(id at, size, body) returns false to stop, or sets an error.
template <class Visit>
void model_walk(const Image& im, bool big, std::string& error, Visit visit) {
  // Offsets are 64 bits wide, so adding a chunk size close to 2^32 cannot wrap and send the walk
  // back into the file.
  std::uint64_t at = 12;
  const std::uint64_t n = im.b.size();
  while (error.empty()) {
    if (!im.fits(at, 4)) return;
    if (!im.fits(at + 4, 4)) {
      error = kShortRead;
      return;
    }
    const std::uint32_t size = im.num(at + 4, 4, big);
    const std::uint64_t body = at + 8;
    // The visitor can end the walk in two ways: returning false without an error means it has all
    // it needs, and setting the error makes the whole file fail.
    if (!visit(at, size, body) || !error.empty()) return;
    // Bodies are padded to an even length and the pad byte is not part of the stated size. A body
    // of 5 bytes at offset 20 puts the next header at 26.
    const std::uint64_t next = body + size + (size % 2);
    // A tail too short for another 8-byte header ends the walk without an error, and so does a
    // chunk whose stated size reaches past the end of the file.
    if (next + 8 > n) return;
    at = next;
  }
}

// Returns an empty string for one or two channels. Both models ask only after the walk, so a read
// error or a missing chunk is reported before a bad channel count.
std::string channels_error(std::uint32_t ch) {
  if (ch == 0) return "unreadable: the file has no channels";
  if (ch > 2) return "unreadable: " + std::to_string(ch) + " channels: a Recording is mono or stereo";
  return {};
}

// Needs info.frames and info.channels to be set. The frame count was derived from the bytes really
// present, which is what keeps the unchecked indexing inside the image.
void model_fill(ModelAudio& m, const Image& im, std::uint64_t at, SampleFormat f, bool big) {
  const std::uint64_t count = *m.info.frames * m.info.channels;
  for (std::uint64_t i = 0; i < count; ++i) m.samples.push_back(model_sample(f, big, &im.b[at + i * width_of(f)]));
}

// The order of the checks is part of the model, because one image can be wrong in several ways and
// the exact sentence is compared: the magic, then errors met in the walk, missing chunks,
// channels, encoding, block align and last the rate.
ModelAudio model_wav(const Image& im) {
  ModelAudio m;
  const std::uint64_t n = im.b.size();
  if (n < 12) return {kShortRead, {}, {}};
  if (im.is(0, "RF64") || im.is(0, "BW64")) return {"unreadable: RF64 (WAV over 4 GiB) is not supported", {}, {}};
  if (!im.is(0, "RIFF") || !im.is(8, "WAVE")) return {"unreadable: not a RIFF/WAVE file", {}, {}};
  // Fewer than 20 bytes leave no room for even one chunk header after the 12-byte file header, so
  // this is reported as a missing fmt chunk and not as a short read.
  if (n < 20) return {"unreadable: no fmt chunk", {}, {}};
  bool fmt = false, data = false;
  std::uint32_t tag = 0, effective = 0, channels = 0, rate = 0, align = 0;
  std::uint64_t data_at = 0, data_len = 0;
  // Chunks may come in any order, and a later fmt, data or smpl chunk replaces what an earlier one
  // of its kind gave. Nothing is judged across chunks until the walk is over.
  model_walk(im, false, m.error, [&](std::uint64_t at, std::uint32_t size, std::uint64_t body) {
    if (im.is(at, "fmt ")) {
      // The comma expression stores the sentence and then returns false, which stops the walk. The
      // same form is used for each error inside the two visitors.
      if (size < 16) return m.error = "unreadable: fmt chunk too short", false;
      if (!im.fits(body, 16)) return m.error = kShortRead, false;
      tag = im.num(body, 2, false), channels = im.num(body + 2, 2, false);
      rate = im.num(body + 4, 4, false), align = im.num(body + 12, 2, false);
      effective = tag;
      // The tag 0xFFFE says that the real tag sits further on in the chunk. A chunk too short to
      // hold it gets tag 0, which no encoding below accepts, so the file fails later with a
      // sentence naming tag 0.
      if (tag == 0xFFFE && size < 40) effective = 0;
      if (tag == 0xFFFE && size >= 40) {
        // The real tag is at bytes 24 and 25 of the body, so ten bytes beyond the basic sixteen
        // must be present. The rest of the extension is not looked at.
        if (!im.fits(body + 16, 10)) return m.error = kShortRead, false;
        effective = im.num(body + 24, 2, false);
      }
      fmt = true;
    } else if (im.is(at, "data")) {
      const std::uint64_t available = n > body ? n - body : 0;
      data = true, data_at = body;
      // A size of 0xFFFFFFFF, or one larger than what remains, means that the samples run to the
      // end of the file. The walk stops here because nothing can follow, so a smpl chunk is seen
      // only if it came earlier.
      if (size == 0xFFFFFFFFu || size > available) {
        data_len = available;
        return false;
      }
      data_len = size;
    } else if (im.is(at, "smpl") && size >= 36) {
      // At most 228 bytes of the chunk are needed. If the file ends before that many, or before
      // the whole of a smaller chunk, the file fails to open even though the samples themselves
      // may be complete.
      const std::uint64_t got = std::min<std::uint32_t>(size, 228);
      if (!im.fits(body, got)) return m.error = kShortRead, false;
      const std::uint32_t unity = im.num(body + 12, 4, false), fraction = im.num(body + 16, 4, false);
      // Both facts are cleared first, so a second smpl chunk that states no root or no loop
      // removes what the first one gave.
      m.info.root_note.reset();
      m.info.loop_range.reset();
      // A unity note of 0 or above 127 means no root. The fraction counts steps of 1/2^32 of a
      // semitone, so unity 60 with fraction 0x80000000 gives 60.5.
      if (unity >= 1 && unity <= 127)
        m.info.root_note = static_cast<float>(unity) + static_cast<float>(fraction / 4294967296.0 * 100.0 / 100.0);
      // The first loop record starts at byte 36 and is 24 bytes long, hence the 60. Further loops
      // are ignored.
      if (im.num(body + 28, 4, false) != 0 && got >= 60) {
        const std::uint32_t start = im.num(body + 44, 4, false), end = im.num(body + 48, 4, false);
        // The file names the last frame of the loop and the range here ends one past it, so 100 to
        // 199 becomes 100 to 200. An end of 0xFFFFFFFF is kept as it is, since adding 1 would wrap
        // to 0. A loop that ends before it starts is dropped.
        if (end >= start) m.info.loop_range = std::make_pair(start, end == 0xFFFFFFFFu ? end : end + 1);
      }
    }
    return true;
  });
  if (!m.error.empty()) return m;
  if (!fmt) return {"unreadable: no fmt chunk", {}, {}};
  if (!data) return {"unreadable: no data chunk", {}, {}};
  if (channels_error(channels) != "") return {channels_error(channels), {}, {}};
  // The sample width comes from the block align and not from the stated bits, so 24 bits stored in
  // 4 bytes read as 32-bit samples. The floor of 1 keeps an align of 0 from indexing kPcm at -1.
  const std::uint32_t width = std::max<std::uint32_t>(align / channels, 1);
  std::optional<SampleFormat> f;
  static constexpr SampleFormat kPcm[] = {SampleFormat::Unsigned8, SampleFormat::Signed16, SampleFormat::Signed24,
                                          SampleFormat::Signed32};
  // Indexed by width less one. Tag 1 covers unsigned 8-bit and signed 16, 24 and 32-bit samples. A
  // width of 5 or more matches none of these lines and leaves the format empty.
  if (effective == 1 && width <= 4) f = kPcm[width - 1];
  if (effective == 3 && width == 4) f = SampleFormat::Float32;
  if (effective == 3 && width == 8) f = SampleFormat::Float64;
  if (!f)
    return {"unreadable: WAV format tag " + std::to_string(effective) + " with " + std::to_string(width) +
                "-byte samples is not supported", {}, {}};
  // Catches what the integer division above hid: stereo with an align of 5 gives width 2, and 2 *
  // 2 is not 5. An align of 0 fails here as well, so the division into frames below has a non-zero
  // divisor.
  if (width_of(*f) * channels != align) return {"unreadable: WAV block align does not match its sample size", {}, {}};
  if (rate == 0) return {"unreadable: sample rate 0", {}, {}};
  // Whole frames only: 10 bytes at an align of 4 give 2 frames and the last 2 bytes are dropped.
  m.info.frames = data_len / align;
  m.info.file_bytes = n;
  m.info.sample_rate = rate;
  m.info.channels = static_cast<std::uint16_t>(channels);
  m.info.bits = static_cast<std::uint16_t>(8 * width_of(*f));
  m.info.is_float = effective == 3;
  m.info.container = ContainerKind::Wav;
  model_fill(m, im, data_at, *f, false);
  return m;
}

// Follows the same plan as model_wav, but with big-endian numbers and with facts that need two
// chunks to make sense: the loop is built from INST and MARK only after the walk, since either may
// come first.
ModelAudio model_aiff(const Image& im) {
  ModelAudio m;
  const std::uint64_t n = im.b.size();
  if (n < 12) return {kShortRead, {}, {}};
  if (!im.is(0, "FORM") || !(im.is(8, "AIFF") || im.is(8, "AIFC"))) return {"unreadable: not an AIFF file", {}, {}};
  const bool aifc = im.is(8, "AIFC");
  if (n < 20) return {"unreadable: no COMM chunk", {}, {}};
  bool comm = false, ssnd = false, inst = false;
  std::uint32_t channels = 0, frames = 0, bits = 0;
  std::uint64_t rate_at = 0, data_at = 0, data_len = 0;
  // The type of a plain AIFF file, and also of an AIFC file whose COMM chunk is too short to state
  // one.
  std::string type = "NONE";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;
  int base = 0, detune = 0;
  std::uint32_t mode = 0, begin_id = 0, end_id = 0;
  model_walk(im, true, m.error, [&](std::uint64_t at, std::uint32_t size, std::uint64_t body) {
    if (im.is(at, "COMM")) {
      if (size < 18) return m.error = "unreadable: COMM chunk too short", false;
      if (!im.fits(body, 18)) return m.error = kShortRead, false;
      channels = im.num(body, 2, true), frames = im.num(body + 2, 4, true), bits = im.num(body + 6, 2, true);
      // Only the position of the rate is kept. It is decoded after the format has been settled, so
      // an unsupported compression is reported ahead of a bad rate. The 18 bytes checked above
      // cover its 10 bytes.
      rate_at = body + 8;
      // Reset for each COMM chunk, so that a second, shorter one does not keep the compression
      // type of the first.
      type = "NONE";
      if (aifc && size >= 22) {
        if (!im.fits(body + 18, 4)) return m.error = kShortRead, false;
        type.assign(reinterpret_cast<const char*>(&im.b[body + 18]), 4);
      }
      comm = true;
    } else if (im.is(at, "SSND")) {
      if (size < 8) return m.error = "unreadable: SSND chunk too short", false;
      if (!im.fits(body, 8)) return m.error = kShortRead, false;
      // Held in 64 bits because the file may state any 32-bit offset, and the sums below must not
      // wrap.
      const std::uint64_t offset = im.num(body, 4, true);
      data_at = body + 8 + offset;
      // The samples end at the end of the file or of the chunk, whichever comes first, and each
      // difference stops at 0. A chunk of size 108 with offset 4 holds 96 bytes; if only 50 are
      // left in the file, 50 are used.
      const std::uint64_t in_file = n > data_at ? n - data_at : 0;
      const std::uint64_t in_chunk = size > 8 + offset ? size - 8 - offset : 0;
      data_len = std::min(in_file, in_chunk);
      ssnd = true;
    } else if (im.is(at, "MARK") && size >= 2) {
      if (!im.fits(body, 2)) return m.error = kShortRead, false;
      const std::uint32_t count = im.num(body, 2, true);
      std::uint64_t p = body + 2;
      marks.clear();
      // The stated count is not relied on by itself: the walk over markers also ends after 64 of
      // them, or once the position passes the end of the chunk.
      for (std::uint32_t i = 0; i < count && i < 64 && p <= body + size; ++i) {
        // Seven bytes are the fixed part of a marker: an id of 2, a position of 4 and the length
        // byte of its name.
        if (!im.fits(p, 7)) return m.error = kShortRead, false;
        marks.emplace_back(im.num(p, 2, true), im.num(p + 2, 4, true));
        const std::uint32_t len = im.b[p + 6];
        // The name and its length byte together are padded to an even length. A name of 4 letters
        // takes 5 bytes and one pad, so the step is 12; a name of 3 takes no pad and the step is
        // 10.
        p += 7 + len + (len % 2 == 0 ? 1 : 0);
      }
    } else if (im.is(at, "INST") && size >= 20) {
      if (!im.fits(body, 20)) return m.error = kShortRead, false;
      // Read as signed bytes. A base note of 128 or more becomes negative and so fails the test
      // for a root further down, while the detune may go either way.
      base = static_cast<std::int8_t>(im.b[body]), detune = static_cast<std::int8_t>(im.b[body + 1]);
      mode = im.num(body + 8, 2, true), begin_id = im.num(body + 10, 2, true), end_id = im.num(body + 12, 2, true);
      inst = true;
    }
    return true;
  });
  if (!m.error.empty()) return m;
  if (!comm) return {"unreadable: no COMM chunk", {}, {}};
  if (!ssnd) return {"unreadable: no SSND chunk", {}, {}};
  if (channels_error(channels) != "") return {channels_error(channels), {}, {}};
  std::optional<SampleFormat> f;
  bool big = true;
  static constexpr SampleFormat kInt[] = {SampleFormat::Signed8, SampleFormat::Signed16, SampleFormat::Signed24,
                                          SampleFormat::Signed32};
  const bool whole_bytes = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  // Integer types take their width from the bits field, which must be a whole number of bytes. The
  // types that name their own width, further down, ignore that field.
  if ((type == "NONE" || type == "none" || type == "twos") && whole_bytes) f = kInt[bits / 8 - 1];
  // The one little-endian type. At 8 bits it is refused, not read as signed bytes, so the file
  // ends with the sentence about an unsupported compression.
  if (type == "sowt" && whole_bytes && bits != 8) f = kInt[bits / 8 - 1], big = false;
  if (type == "in24") f = SampleFormat::Signed24;
  if (type == "in32") f = SampleFormat::Signed32;
  if (type == "fl32" || type == "FL32") f = SampleFormat::Float32;
  if (type == "fl64" || type == "FL64") f = SampleFormat::Float64;
  if (!f)
    return {"unreadable: AIFF compression '" + utf8_lossy(type) + "' at " + std::to_string(bits) +
                " bits is not supported", {}, {}};
  // The rate is an 80-bit extended float: a sign bit, a 15-bit exponent and a 64-bit mantissa that
  // carries its leading 1.
  const std::uint32_t exponent = im.num(rate_at, 2, true) & 0x7FFF;
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | im.b[rate_at + 2 + i];
  // The exponent bias of 16383 plus the 63 bits below the leading one make 16446. For 44100 the
  // exponent is 16398 and the mantissa 44100 * 2^48, so the scale is 2^-48 and the result exactly
  // 44100.
  double rate = exponent == 0 && mantissa == 0 ? 0.0 : std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 16446);
  if (im.b[rate_at] & 0x80) rate = -rate;
  const double rounded = std::round(rate);
  // Halves round away from zero, so 0.5 becomes 1 and passes while 0.4 becomes 0 and fails.
  // 4294967294.6 rounds up to the limit and is refused. Negative and infinite rates fail the same
  // test.
  if (!(rounded >= 1.0 && rounded < 4294967295.0)) return {"unreadable: bad sample rate", {}, {}};
  // The header's frame count can shorten the data but not extend it. A count of 0xFFFFFFFF simply
  // gives the frames that are present.
  m.info.frames = std::min<std::uint64_t>(data_len / (width_of(*f) * channels), frames);
  m.info.file_bytes = n;
  // The detune is in hundredths of a semitone: base 60 with detune -50 gives 59.5. A base note of
  // 0 counts as no root.
  if (inst && base >= 1) m.info.root_note = static_cast<float>(base) + static_cast<float>(detune) / 100.0f;
  if (inst && mode != 0) {
    // If two markers share an id, the first one wins. An id with no marker gives nothing, and then
    // the file has no loop.
    const auto find = [&](std::uint32_t id) -> std::optional<std::uint32_t> {
      for (const auto& [mid, pos] : marks)
        if (mid == id) return pos;
      return std::nullopt;
    };
    const auto b = find(begin_id), e = find(end_id);
    // The end marker's position is already one past the loop, so it is used without the added 1 of
    // the WAV model. Markers at 10 and 50 give the range 10 to 50, and equal or reversed markers
    // give none.
    if (b && e && *e > *b) m.info.loop_range = std::make_pair(*b, *e);
  }
  m.info.sample_rate = static_cast<std::uint32_t>(rounded);
  m.info.channels = static_cast<std::uint16_t>(channels);
  m.info.bits = static_cast<std::uint16_t>(8 * width_of(*f));
  m.info.is_float = *f == SampleFormat::Float32 || *f == SampleFormat::Float64;
  m.info.container = ContainerKind::Aiff;
  model_fill(m, im, data_at, *f, big);
  return m;
}

// Looks at the first four bytes alone to choose a model, so an image cut to fewer than 12 bytes
// still gets the sentence of its own container.
ModelAudio model_open(const Bytes& b) {
  const Image im{b};
  if (b.size() < 4) return {"unreadable: the file is shorter than a header", {}, {}};
  if (im.is(0, "RIFF") || im.is(0, "RF64") || im.is(0, "BW64")) return model_wav(im);
  if (im.is(0, "FORM")) return model_aiff(im);
  return {"unreadable: not a WAV, AIFF or FLAC file", {}, {}};
}

// ---------------------------------------------------------------------------------------------
// Random WAV and AIFF images.

struct ChunkOut {
  std::string id;
  Bytes body;
  std::optional<std::uint32_t> size_field;  // else the body length
};

// Makes count samples of the given width. Random bytes alone would seldom hit the values where
// decoding changes course, so a share of the samples comes from lists of such values.
Bytes sample_bytes(Rng& r, std::size_t count, std::size_t width, bool big, bool is_float) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_float && r.chance(30)) {
      // Several of these must decode to silence: NaN, the infinities, and 1e300 and -1e40, which
      // are too large for a float. 3.4e38 is still just within a float's range and must survive,
      // as must the sign of -0.0.
      static constexpr double kSpecial[] = {NAN, INFINITY, -INFINITY, 1e300, -1e40, 2.5, -0.0, 0.0, 1e-30, -1.0, 3.4e38};
      const double v = r.pick(kSpecial);
      if (width == 4) (big ? test::put_be : test::put_le)(b, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
      else (big ? test::put_be : test::put_le)(b, std::bit_cast<std::uint64_t>(v), 8);
    } else if (!is_float && r.chance(20)) {
      // The values on either side of the sign change at 8, 16, 24 and 32 bits, together with zero
      // and all ones.
      static constexpr std::uint64_t kEdges[] = {0, 0x80, 0x7F, 0xFF, 0x8000, 0x7FFF, 0x800000, 0x7FFFFF, 0x80000000u,
                                                 0x7FFFFFFFu, 0xFFFFFFFFu};
      (big ? test::put_be : test::put_le)(b, r.pick(kEdges), static_cast<int>(width));
    } else {
      for (std::size_t k = 0; k < width; ++k) b.push_back(static_cast<std::uint8_t>(r.next()));
    }
  }
  return b;
}

// Joins the chunks into one file and then, in some rounds, damages it. The model reads the same
// damaged bytes, so no record of the damage has to be kept.
Bytes assemble(Rng& r, const char* magic, const char* form, const std::vector<ChunkOut>& chunks, bool big) {
  Bytes b;
  test::put_text(b, magic);
  // In half the images the size in the file header is zero or random, in the other half it is
  // right. The models never read that field, so a wrong value there must not change what the
  // readers give.
  const int outer = r.below(4);
  const std::size_t outer_at = b.size();
  (big ? test::put_be : test::put_le)(b, outer == 0 ? 0 : outer == 1 ? r.u32() : 0, 4);
  test::put_text(b, form);
  for (const ChunkOut& c : chunks) {
    test::put_text(b, c.id.c_str());
    (big ? test::put_be : test::put_le)(b, c.size_field.value_or(static_cast<std::uint32_t>(c.body.size())), 4);
    b.insert(b.end(), c.body.begin(), c.body.end());
    // The pad byte after an odd body is left out now and then. The next header then starts one
    // byte earlier than the walk expects, and everything after it is misread in the same way on
    // both sides.
    if (c.body.size() % 2 == 1 && !r.chance(5)) b.push_back(static_cast<std::uint8_t>(r.next()));
  }
  // The true size is known only now that all chunks are in place, so it is written over the
  // placeholder. It leaves out the 8 bytes of the magic and of the size field itself.
  if (outer >= 2) {
    Bytes size;
    (big ? test::put_be : test::put_le)(size, b.size() - 8, 4);
    std::copy(size.begin(), size.end(), b.begin() + static_cast<std::ptrdiff_t>(outer_at));
  }
  // Malformed variants: cut short, a byte changed, junk after the end.
  if (r.chance(8) && !b.empty()) b.resize(static_cast<std::size_t>(r.below(static_cast<int>(b.size()))));
  // The XOR value lies between 1 and 255, so the chosen byte really changes.
  if (r.chance(5) && !b.empty()) b[static_cast<std::size_t>(r.below(static_cast<int>(b.size())))] ^= static_cast<std::uint8_t>(1 + r.below(255));
  if (r.chance(5)) b.insert(b.end(), static_cast<std::size_t>(r.below(9)), 0x5A);
  return b;
}

ChunkOut filler(Rng& r) {
  // Some ids differ from the ones that are read by their letter case alone, such as "FMT " and
  // "comm". They must be skipped like any unknown chunk.
  static const char* const kIds[] = {"LIST", "junk", "fact", "FMT ", "Data", "cue ", "bext", "PAD ", "COMT", "comm"};
  ChunkOut c{r.pick(kIds), Bytes(static_cast<std::size_t>(r.below(13)), 0x11), std::nullopt};
  // A size that is 1 to 6 bytes too large makes the walk step over part of the next header.
  if (r.chance(5)) c.size_field = static_cast<std::uint32_t>(c.body.size() + 1 + r.below(6));
  return c;
}

Bytes random_wav(Rng& r) {
  struct Enc {
    std::uint16_t tag, width;
  };
  static constexpr Enc kEnc[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {3, 4}, {3, 8}, {1, 5}, {3, 2}, {2, 2}, {0, 2}};
  // The first six encodings are ones the model accepts and the last four are not, so about one
  // image in ten draws from the whole table.
  const Enc e = kEnc[r.below(r.chance(90) ? 6 : 10)];
  const bool extensible = r.chance(30);
  std::uint16_t channels = r.chance(90) ? static_cast<std::uint16_t>(1 + r.below(2)) : static_cast<std::uint16_t>(r.pick({0, 3, 8, 65535}));
  std::uint16_t align = static_cast<std::uint16_t>(e.width * std::max<std::uint16_t>(channels, 1));
  // An align that is off by one usually no longer divides into the channels, which leads to the
  // block align sentence or to an unsupported width.
  if (r.chance(5)) align = static_cast<std::uint16_t>(align + (r.chance(50) ? 1 : -1));
  if (r.chance(2)) align = 0;
  const std::uint32_t rate = r.chance(3) ? 0 : static_cast<std::uint32_t>(r.pick({8000, 22050, 44100, 48000, 96000, 1, 192000}));
  Bytes fmt;
  test::put_le(fmt, extensible ? 0xFFFE : e.tag, 2);
  test::put_le(fmt, channels, 2);
  test::put_le(fmt, rate, 4);
  test::put_le(fmt, static_cast<std::uint64_t>(rate) * align, 4);
  test::put_le(fmt, align, 2);
  // For samples of 4 bytes the bits field sometimes says 24. The sample width must still come from
  // the block align, so the result may not change.
  test::put_le(fmt, e.width == 4 && r.chance(30) ? 24 : 8 * e.width, 2);
  // These 24 bytes bring the chunk to the 40 that an extensible tag needs, with the real tag at
  // byte 24. In the remaining rounds the tag 0xFFFE may stand without them.
  if (extensible && r.chance(85)) {
    test::put_le(fmt, 22, 2);
    test::put_le(fmt, 8 * e.width, 2);
    test::put_le(fmt, 3, 4);
    test::put_le(fmt, e.tag, 2);
    for (int i = 0; i < 14; ++i) fmt.push_back(static_cast<std::uint8_t>(0x10 + i));
  } else if (r.chance(30)) {
    test::put_le(fmt, 0, 2);
    if (r.chance(30)) fmt.resize(40, 3);  // a long fmt chunk of a plain tag: its tail means nothing
  }
  ChunkOut fmt_chunk{"fmt ", fmt, std::nullopt};
  // A stated size below 16 makes the chunk too short, whatever bytes follow it.
  if (r.chance(4)) fmt_chunk.size_field = static_cast<std::uint32_t>(r.below(16));
  const std::size_t frames = static_cast<std::size_t>(r.below(r.chance(20) ? 300 : 40));
  // With 65535 channels no samples are made at all, which keeps the image small. The channel count
  // is refused before the data would be used.
  ChunkOut data{"data", sample_bytes(r, frames * std::max<std::uint16_t>(channels, 1) * (channels <= 8 ? 1 : 0), e.width, false, e.tag == 3), std::nullopt};
  if (r.chance(8)) data.body.push_back(0x33);  // a partial frame
  const int data_size = r.below(20);
  // One image in twenty states an unknown length and another one in twenty a length beyond the
  // file. In both cases the data must be taken to run to the end of the image.
  if (data_size == 0) data.size_field = 0xFFFFFFFFu;
  if (data_size == 1) data.size_field = static_cast<std::uint32_t>(data.body.size() + 1 + r.below(1000));
  std::vector<ChunkOut> chunks;
  if (r.chance(93)) chunks.push_back(fmt_chunk);
  if (r.chance(95)) chunks.push_back(data);
  // Up to two sampler chunks, so that one may have to replace the other. The sizes sit around the
  // limits: 36 is the smallest that is read, 40 has no room for a loop, 60 has exactly enough, 61
  // needs a pad byte and 240 exceeds the 228 that are looked at.
  for (int k = r.below(3); k > 0; --k) {
    Bytes s(static_cast<std::size_t>(r.pick({36, 40, 60, 84, 228, 240, 61})), 0);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(r.chance(80) ? 0 : r.next());
    const auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Values from 0 to 129 cross both ends of the accepted range of 1 to 127.
    put(12, r.chance(80) ? static_cast<std::uint32_t>(r.below(130)) : r.u32());
    put(16, r.chance(50) ? 0 : r.u32());
    put(28, static_cast<std::uint32_t>(r.below(3)));
    if (s.size() >= 52) {
      const std::uint32_t a = static_cast<std::uint32_t>(r.below(400));
      put(44, a);
      // Most ends lie at or after the start, one in ten is the value to which 1 must not be added,
      // and the rest are one below the start and so give no loop.
      put(48, r.chance(10) ? 0xFFFFFFFFu : r.chance(80) ? a + static_cast<std::uint32_t>(r.below(300)) : a - 1);
    }
    ChunkOut c{"smpl", s, std::nullopt};
    if (r.chance(10)) c.size_field = static_cast<std::uint32_t>(r.below(40));
    chunks.push_back(c);
  }
  for (int k = r.below(3); k > 0; --k) chunks.push_back(filler(r));
  // A second copy of a chunk already made, possibly with a wrong stated size, exercises the rule
  // that the later one counts.
  if (r.chance(10)) chunks.push_back(r.chance(50) ? fmt_chunk : data);
  for (std::size_t i = chunks.size(); i > 1 && r.chance(40);)  // a few swaps of neighbours
    --i, std::swap(chunks[i], chunks[static_cast<std::size_t>(r.below(static_cast<int>(i + 1)))]);
  static const char* const kMagic[] = {"RF64", "BW64", "RIFX"};
  return assemble(r, r.chance(94) ? "RIFF" : r.pick(kMagic), r.chance(97) ? "WAVE" : "WAVX", chunks, false);
}

Bytes random_aiff(Rng& r) {
  const bool aifc = r.chance(60);
  // The last name is not valid UTF-8, which tests how the error sentence quotes it. It is split
  // into two literals because a hex escape takes in every hex digit after it, and the letters a
  // and b are such digits.
  static const char* const kTypes[] = {"NONE", "none", "twos", "sowt", "in24", "in32", "fl32", "FL32",
                                       "fl64", "FL64", "ulaw", "Sowt", ("\xff\xfe" "ab")};
  const std::string type = aifc ? r.pick(kTypes) : "NONE";
  static constexpr std::uint16_t kBits[] = {8, 16, 24, 32, 12, 0, 64};
  // The first four entries are the whole-byte sizes. The others leave the integer types without a
  // format.
  const std::uint16_t bits = r.chance(85) ? kBits[r.below(4)] : r.pick(kBits);
  // The number of bytes a sample takes in the data, rounded up: 12 bits take 2 bytes. The types
  // that fix their own width then override it, as they do in the model.
  std::size_t width = bits == 0 ? 1 : (bits + 7) / 8;
  if (type == "in24") width = 3;
  if (type == "in32" || type == "fl32" || type == "FL32") width = 4;
  if (type == "fl64" || type == "FL64") width = 8;
  const std::uint16_t channels = r.chance(92) ? static_cast<std::uint16_t>(1 + r.below(2)) : static_cast<std::uint16_t>(r.pick({0, 3, 6}));
  const std::size_t frames = static_cast<std::size_t>(r.below(r.chance(20) ? 300 : 40));
  Bytes comm;
  test::put_be(comm, channels, 2);
  // The stated frame count may be right, far above or unrelated to the data, so either the header
  // or the data can be the smaller of the two.
  test::put_be(comm, r.chance(80) ? frames : r.chance(50) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.below(50)), 4);
  test::put_be(comm, bits, 2);
  static constexpr double kRates[] = {44100, 48000, 44100.5, 8000.25, 96000, 0.4, 0.5, 0, 1e10, 4294967294.6, 22050};
  // The first five rates all open, two of them after rounding. The others lie around the limits:
  // 0.5 rounds up to 1 and is accepted, while 0.4, 0, 1e10 and 4294967294.6 are refused.
  Bytes rate = test::extended(kRates[r.below(r.chance(85) ? 5 : 11)]);
  if (r.chance(5)) for (auto& x : rate) x = static_cast<std::uint8_t>(r.next());
  if (r.chance(3)) rate[0] |= 0x80;
  comm.insert(comm.end(), rate.begin(), rate.end());
  // An AIFC file without this part has a COMM chunk of 18 bytes. It must then be read as
  // uncompressed, although the samples were made for the type drawn above.
  if (aifc && r.chance(90)) {
    test::put_text(comm, type.c_str());
    if (r.chance(70)) comm.insert(comm.end(), {4, 'n', 'o', 'n', 'e'});
  }
  ChunkOut comm_chunk{"COMM", comm, std::nullopt};
  if (r.chance(4)) comm_chunk.size_field = static_cast<std::uint32_t>(r.below(18));
  const bool is_float = type.starts_with("fl") || type.starts_with("FL");
  Bytes ssnd;
  // Most offsets are 0, some skip up to 8 filler bytes, and a few point far beyond the chunk,
  // which must leave an opened file with no frames.
  const std::uint32_t offset = r.chance(80) ? 0 : r.chance(90) ? static_cast<std::uint32_t>(r.below(9)) : 0xFFFFFFF0u;
  test::put_be(ssnd, offset, 4);
  test::put_be(ssnd, 0, 4);
  ssnd.insert(ssnd.end(), std::min<std::uint32_t>(offset, 8), 0x77);
  const Bytes s = sample_bytes(r, frames * std::max<std::uint16_t>(channels, 1), width, type != "sowt", is_float);
  ssnd.insert(ssnd.end(), s.begin(), s.end());
  // Cutting up to 6 bytes leaves a partial frame at the end, or cuts into the 8 bytes that come
  // before the samples when there are few of them.
  if (r.chance(10)) ssnd.resize(ssnd.size() - std::min<std::size_t>(ssnd.size(), static_cast<std::size_t>(r.below(7))));
  ChunkOut ssnd_chunk{"SSND", ssnd, std::nullopt};
  if (r.chance(4)) ssnd_chunk.size_field = static_cast<std::uint32_t>(r.below(8));
  // The size reaches past the end of the file, so the samples are limited by the file and the
  // chunks after this one are not visited.
  if (r.chance(5)) ssnd_chunk.size_field = 0xFFFFFFF0u;
  std::vector<ChunkOut> chunks;
  if (r.chance(95)) chunks.push_back(comm_chunk);
  if (r.chance(95)) chunks.push_back(ssnd_chunk);
  if (r.chance(60)) {
    Bytes mark;
    // Seventy markers go past the 64 that are read, while the usual count stays between 0 and 5.
    const int count = r.chance(90) ? r.below(6) : 70;
    // A stated count below the real one hides the later markers. One above it makes the walk
    // continue until it passes the end of the chunk or of the file.
    const int stated = r.chance(85) ? count : r.pick({0, 1, 65535, 100});
    test::put_be(mark, static_cast<std::uint32_t>(stated), 2);
    for (int i = 0; i < count; ++i) {
      test::put_be(mark, static_cast<std::uint32_t>(i + 1), 2);  // ids unique
      test::put_be(mark, static_cast<std::uint32_t>(r.below(500)), 4);
      const int len = r.below(6);
      mark.push_back(static_cast<std::uint8_t>(len));
      for (int k = 0; k < len; ++k) mark.push_back(static_cast<std::uint8_t>('a' + k));
      if (len % 2 == 0) mark.push_back(0);
    }
    // Cuts the chunk at any byte, even inside a marker or its count, while the size field usually
    // agrees with what is left.
    if (r.chance(10)) mark.resize(static_cast<std::size_t>(r.below(static_cast<int>(mark.size()) + 1)));
    ChunkOut c{"MARK", mark, std::nullopt};
    if (r.chance(5)) c.size_field = static_cast<std::uint32_t>(r.below(4));
    chunks.push_back(c);
  }
  if (r.chance(60)) {
    // A chunk of fewer than 20 bytes must be ignored, so its root and its loop vanish without an
    // error.
    Bytes inst(static_cast<std::size_t>(r.chance(90) ? 20 : r.below(20)), 0);
    for (std::size_t i = 0; i < inst.size(); ++i) inst[i] = static_cast<std::uint8_t>(r.chance(60) ? 0 : r.below(256));
    if (inst.size() >= 14) {
      inst[0] = static_cast<std::uint8_t>(r.chance(80) ? r.below(128) : r.below(256));
      // Bytes 9, 11 and 13 are the low halves of the play mode and of the two marker ids. Small
      // values make it likely that an id matches one of the markers numbered from 1, while id 0
      // matches none.
      inst[9] = static_cast<std::uint8_t>(r.below(3));
      inst[11] = static_cast<std::uint8_t>(r.below(6));
      inst[13] = static_cast<std::uint8_t>(r.below(6));
    }
    chunks.push_back({"INST", inst, std::nullopt});
  }
  for (int k = r.below(3); k > 0; --k) chunks.push_back(filler(r));
  if (r.chance(8)) chunks.push_back(r.chance(50) ? comm_chunk : ssnd_chunk);
  for (std::size_t i = chunks.size(); i > 1 && r.chance(40);)
    --i, std::swap(chunks[i], chunks[static_cast<std::size_t>(r.below(static_cast<int>(i + 1)))]);
  return assemble(r, "FORM", r.chance(97) ? (aifc ? "AIFC" : "AIFF") : "AIFX", chunks, true);
}

// Opens an image with the product and the model and compares everything; "" when they agree.
std::string compare_audio(const Bytes& image, Rng& r, int& opened) {
  const ModelAudio want = model_open(image);
  auto got = sniff_audio_source(memory_source(image));
  if (!got) {
    // A wrong sentence counts as a failure just as a wrong sample does. When the model opens the
    // file its error is empty, and the message says so.
    const std::string text = material_error_text(got.error());
    return text == want.error ? "" : "error '" + text + "', model '" + (want.error.empty() ? "(opens)" : want.error) + "'";
  }
  if (!want.error.empty()) return "opened, model '" + want.error + "'";
  ++opened;
  AudioReader& reader = *got.value();
  const AudioInfo& a = reader.info();
  const AudioInfo& b = want.info;
  if (a.frames != b.frames) return "frames " + std::to_string(a.frames.value_or(0)) + " model " + std::to_string(b.frames.value_or(0));
  if (!same_opt(a.root_note, b.root_note)) return "root note";
  if (a.file_bytes != b.file_bytes) return "file bytes";
  if (a.loop_range != b.loop_range) return "loop range";
  if (a.sample_rate != b.sample_rate) return "rate " + std::to_string(a.sample_rate) + " model " + std::to_string(b.sample_rate);
  if (a.channels != b.channels || a.bits != b.bits || a.is_float != b.is_float || a.container != b.container)
    return "channels, bits, float or container";
  std::vector<float> out;
  std::uint64_t left = *b.frames;
  // Reads in pieces of random length, because a reader may keep a position or a buffer between
  // calls. Each piece must hold exactly the frames asked for, or all that remain.
  for (int calls = 0;; ++calls) {
    // Requests of 0 frames are included and must return 0 without ending the stream. The large
    // request takes everything left at once.
    const std::size_t ask = r.chance(10) ? std::size_t{1} << 20 : static_cast<std::size_t>(r.below(50));
    const std::size_t before = out.size();
    auto n = reader.read_frames(out, ask);
    if (!n) return "read failed: " + material_error_text(n.error());
    const std::uint64_t expect = std::min<std::uint64_t>(ask, left);
    if (n.value() != expect || out.size() - before != expect * b.channels)
      return "call " + std::to_string(calls) + " gave " + std::to_string(n.value()) + " frames, model " + std::to_string(expect);
    left -= expect;
    // A file without frames has nothing left from the start. The second condition makes sure that
    // at least one real request has been tried on it.
    if (left == 0 && ask > 0) break;
  }
  auto after = reader.read_frames(out, 5);
  if (!after || after.value() != 0) return "a read after the end gave frames";
  // Compared by bits without a special case for NaN, since the model turns every sample that is
  // not finite into 0.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (fbits(out[i]) != fbits(want.samples[i]))
      return "sample " + std::to_string(i) + " " + std::to_string(out[i]) + " model " + std::to_string(want.samples[i]);
  return "";
}

TEST(MaterialFilesProbe, WavAndAiffImagesReadAsTheModelReadsThem) {
  int opened = 0, cases = 0;
  for (int round = 0; round < 2500 * kRounds; ++round) {
    Rng r(kSeed + static_cast<std::uint64_t>(round));
    const Bytes image = r.chance(50) ? random_wav(r) : random_aiff(r);
    ++cases;
    const std::string d = compare_audio(image, r, opened);
    ASSERT_EQ(d, "") << test::probe_where(kSeed, round, 0) << " (" << image.size() << " bytes)";
  }
  // The images must mostly open, or the sample comparison says little.
  EXPECT_GT(opened * 4, cases);
}

// ---------------------------------------------------------------------------------------------
// Model of note names, file name tags, SFZ keys and key ranges.

bool is_space32(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Expects valid UTF-8, because continuation bytes are taken without a check. The bytes C3 A9 give
// 3 * 64 + 41 = 233, which is U+00E9.
std::u32string to32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += static_cast<std::size_t>(n);
  }
  return out;
}
std::string to8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}
std::u32string trim32(std::u32string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space32(s[a])) ++a;
  while (b > a && is_space32(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}
// Changes the letters A to Z and leaves the bytes of longer UTF-8 sequences alone, so that opcode
// and tag names compare without regard to case and other text stays whole.
std::string ascii_lower8(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads a letter, an optional sharp or flat, and an octave of one digit with an optional minus.
// The base shifts the octaves: with base 1, used for SFZ keys, C4 is 60, and with base 2, used for
// file names, C3 is 60.
std::optional<int> model_note_name(std::string_view s, int base) {
  if (s.size() < 2 || s.size() > 5) return std::nullopt;
  static const std::string kLetters = "CDEFGAB";
  static constexpr int kClass[] = {0, 2, 4, 5, 7, 9, 11};
  const auto at = kLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))));
  if (at == std::string::npos || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  int acc = 0;
  std::string_view rest = s.substr(1);
  // A flat sign needs something after it to count. A leading b is the note B itself, so "b4" has
  // no accidental while "bb4" is B flat.
  if (s[1] == '#') acc = 1, rest = s.substr(2);
  else if ((s[1] == 'b' || s[1] == 'B') && s.size() > 2) acc = -1, rest = s.substr(2);
  int octave;
  if (rest.size() == 1 && digit(rest[0])) octave = rest[0] - '0';
  else if (rest.size() == 2 && rest[0] == '-' && digit(rest[1])) octave = -(rest[1] - '0');
  else return std::nullopt;
  const int note = (base + octave) * 12 + acc + kClass[at];
  // The range is tested on the finished number, so the accidental can push a note out: with base
  // 1, G9 is 127 and accepted, G#9 would be 128 and is not a note.
  if (note < 0 || note > 127) return std::nullopt;
  return note;
}

struct ModelTags {
  bool found = false;
  // The kind is 0 for a numbered layer such as v3, 1 for a dynamic mark and 2 for neither. The
  // value is the layer number from 1 to 16, or the place of the mark from 0 for ppp to 7 for fff.
  int note = 0, kind = 2, value = 0;
};

// Splits the name into tokens and gives each token one role at most. The first velocity tag and
// the first note name win, among plain numbers the last one does, and a note name outranks any
// number.
ModelTags model_tags(std::string_view name) {
  const std::u32string s = to32(name);
  std::vector<std::u32string> tokens;
  std::u32string tok;
  const auto letter = [](char32_t c) { return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g'); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    bool sep = c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',' || c == '.' || c == '[' || c == ']' || c == '_';
    // A hyphen separates words unless it may be the minus of an octave, which needs a lone note
    // letter with an optional accidental before it and a digit after it. "C-1" and "F#-2" stay
    // whole while "take-1" becomes two tokens.
    if (c == '-') {
      const bool stem = (tok.size() == 1 && letter(tok[0])) || (tok.size() == 2 && letter(tok[0]) && (tok[1] == '#' || tok[1] == 'b'));
      sep = !(i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9' && stem);
    }
    if (!sep) {
      tok.push_back(c);
    } else if (!tok.empty()) {
      tokens.push_back(tok);
      tok.clear();
    }
  }
  if (!tok.empty()) tokens.push_back(tok);
  ModelTags t;
  bool velocity = false;
  std::optional<int> note, number;
  static const std::string kDyn[] = {"ppp", "pp", "p", "mp", "mf", "f", "ff", "fff"};
  // Once a velocity tag has been found, later tokens are no longer tried as one. A second "ff" is
  // then neither a note nor a number and falls through without effect.
  for (const std::u32string& t32 : tokens) {
    const std::string t8 = to8(t32);
    if (!velocity) {
      const std::string low = ascii_lower8(t8);
      bool is_tag = false;
      for (int k = 0; k < 8 && !is_tag; ++k)
        if (low == kDyn[k]) is_tag = true, t.kind = 1, t.value = k;
      // Accepts v with one or two digits and a value of 1 to 16, so "v05" is layer 5. "v0" and
      // "v17" are not tags and remain in the running as ordinary tokens.
      if (!is_tag && (low.size() == 2 || low.size() == 3) && low[0] == 'v' && digit(low[1]) && (low.size() == 2 || digit(low[2]))) {
        const int v = std::stoi(low.substr(1));
        if (v >= 1 && v <= 16) is_tag = true, t.kind = 0, t.value = v;
      }
      if (is_tag) {
        velocity = true;
        continue;
      }
    }
    if (!note) {
      if (auto n = model_note_name(t8, 2)) {
        note = n;
        continue;
      }
    }
    // Empty tokens are never stored, so there is at least one digit to convert. At most three
    // digits are taken and only values below 128 count: "12_60" gives 60, and "60_200" gives 60
    // too.
    if (t32.size() <= 3 && std::all_of(t32.begin(), t32.end(), [](char32_t c) { return c >= '0' && c <= '9'; })) {
      const int v = std::stoi(t8);
      if (v < 128) number = v;
    }
  }
  t.found = note || number;
  t.note = note ? *note : number.value_or(0);
  return t;
}

// A key may be a number or a note name with base 1. A number outside 0 to 127 gives no key and is
// not clamped to the nearest one.
std::optional<int> model_sfz_key(std::string_view value) {
  const std::string v = to8(trim32(to32(value)));
  if (v == "+" || v == "-") return std::nullopt;
  const auto all_digits = [](std::string_view d) { return !d.empty() && std::all_of(d.begin(), d.end(), digit); };
  // Minus is accepted for zero alone, in any length: "-0" and "-00" are key 0 and "-1" is no key.
  if (v.size() > 1 && v[0] == '-' && all_digits(std::string_view(v).substr(1)))
    return v.find_first_not_of("0", 1) == std::string::npos ? std::optional<int>(0) : std::nullopt;
  const std::string_view d = v.starts_with('+') ? std::string_view(v).substr(1) : std::string_view(v);
  // Leading zeros are not counted against the ten digits, so "007" is 7. The limit of ten keeps
  // stoull within its range. A number above 32 bits goes on to the note name test, where its
  // leading digit makes it fail.
  if (all_digits(d) && (d.find_first_not_of('0') == std::string_view::npos || d.size() - d.find_first_not_of('0') <= 10)) {
    const std::uint64_t n = std::stoull(std::string(d));
    if (n <= 0xFFFFFFFFull) return n < 128 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
  }
  return model_note_name(v, 1);
}

// Expects the roots in ascending order. Each distinct rounded key gets the keys up to the midpoint
// towards its neighbours, so the ranges cover 0 to 127 without a gap.
std::vector<std::pair<int, int>> model_spread(const std::vector<float>& roots) {
  std::vector<int> rounded, u;
  // Halves round away from zero before the clamp: 60.5 becomes 61, and roots below 0 or above 127
  // move to the edge keys.
  for (float r : roots) rounded.push_back(static_cast<int>(std::clamp(std::round(static_cast<double>(r)), 0.0, 127.0)));
  // Compares with the last key kept and no further, which is why the roots must be sorted.
  for (int k : rounded)
    if (u.empty() || u.back() != k) u.push_back(k);
  std::map<int, std::pair<int, int>> range;
  for (std::size_t k = 0; k < u.size(); ++k) {
    int lo = 0, hi = 127;
    // The midpoint key belongs to the lower root. Roots 60 and 64 meet at 62, so the lower one
    // ends at 62 and the upper one starts at 63. The first branch keeps the start from going above
    // 127.
    if (k > 0) lo = (u[k - 1] + u[k]) / 2 >= 126 ? 127 : (u[k - 1] + u[k]) / 2 + 1;
    if (k + 1 < u.size()) hi = (u[k] + u[k + 1]) / 2;
    range[u[k]] = {lo, std::max(hi, lo)};
  }
  std::vector<std::pair<int, int>> out;
  // Roots that round to the same key get the same range, so they sound together and do not split
  // it.
  for (int k : rounded) out.push_back(range[k]);
  return out;
}

// Divides the velocities 1 to 127 among d layers. Three layers give 1 to 42, 43 to 84 and 85 to
// 127: each layer starts one above the end of the one below it. With d at most 127, no layer is
// empty.
std::pair<int, int> model_velocity_range(int k, int d) { return {k * 127 / d + 1, (k * 127 + 127) / d}; }

// Random names built from the tokens file names are made of.
std::string random_token(Rng& r) {
  static const char* const kWords[] = {"Piano", "take", "loop", "wav", "Strings", "kick", "sus", "Grand", "x",
                                       "\xc3\xa9t\xc3\xa9", "\xe9\x9f\xb3", "RR2", "L", "hard", "soft", "Bb", "db"};
  static const char* const kDyn[] = {"ppp", "pp", "p", "mp", "mf", "f", "ff", "fff", "MF", "Pp", "FFF", "fp"};
  switch (r.below(6)) {
    case 0: {
      // H and X are not note letters, so some of these look like notes and must not be taken for
      // one. The double sharp and the two-digit octaves fail for the same purpose.
      std::string t(1, "ABCDEFGabcdefgHhX"[r.below(17)]);
      t += r.pick({"", "", "#", "b", "B", "##"});
      if (r.chance(30)) t += '-';
      t += std::to_string(r.chance(90) ? r.below(10) : 10 + r.below(3));
      return t;
    }
    case 1: return r.pick(kDyn);
    // The numbers 0 to 18 go past both ends of the accepted 1 to 16, with and without a leading
    // zero.
    case 2: return std::string(r.chance(80) ? "v" : "V") + (r.chance(20) ? "0" : "") + std::to_string(r.below(19));
    case 3: return std::to_string(r.chance(70) ? r.below(140) : r.below(2000));
    default: return r.pick(kWords);
  }
}

// Joins one to five tokens. Hyphens appear both alone and among other separators, since they are
// the one character whose meaning depends on its neighbours.
std::string random_name(Rng& r) {
  static const char* const kSeps[] = {" ", "_", "-", ".", "(", ")", "[", "]", ",", "\t", "--", " - ", "_-"};
  std::string name;
  for (int k = r.below(5); k >= 0; --k) {
    if (!name.empty() || r.chance(10)) name += r.pick(kSeps);
    name += random_token(r);
  }
  if (r.chance(10)) name += r.pick(kSeps);
  return name;
}

TEST(MaterialFilesProbe, NoteNamesTagsKeysAndRangesFollowTheirRules) {
  for (int round = 0; round < 4000 * kRounds; ++round) {
    Rng r(kSeed ^ (0xA11CEull + static_cast<std::uint64_t>(round)));
    const std::string where = test::probe_where(kSeed, round, 0);
    // Note names at both octave bases.
    std::string token = random_token(r);
    // Puts an arbitrary character between '0' and 'z' in front of up to four characters of the
    // token, which gives near misses as well as new valid names.
    if (r.chance(20)) token = std::string(1, static_cast<char>('0' + r.below(75))) + token.substr(0, static_cast<std::size_t>(r.below(5)));
    for (std::uint32_t base : {1u, 2u}) {
      const auto got = parse_note_name(token, base);
      const auto want = model_note_name(token, static_cast<int>(base));
      // Minus one stands for no note on both sides, as real notes start at 0.
      ASSERT_EQ(got ? int{*got} : -1, want.value_or(-1)) << where << " note name '" << token << "' base " << base;
    }
    // File names.
    const std::string name = random_name(r);
    const FileNameTags t = parse_file_name_tags(name);
    const ModelTags m = model_tags(name);
    // Compares all four facts at once through the packed form: found in the lowest byte, then the
    // note, the kind and the value, 8 bits each. Without a note or a number the note byte must be
    // 0.
    ASSERT_EQ(t.packed(), (m.found ? 1u : 0u) | std::uint32_t(m.note) << 8 | std::uint32_t(m.kind) << 16 | std::uint32_t(m.value) << 24)
        << where << " name '" << name << "'";
    // SFZ keys.
    static const char* const kPads[] = {"", " ", "\t", "\xc2\xa0", "\xe3\x80\x80", "  "};
    std::string key = r.chance(50) ? random_token(r) : std::string(r.pick({"", "+", "-", "+-"})) + r.pick({"0", "00", "60", "127", "128", "4294967296", "99999999999", "007", ""});
    key = std::string(r.pick(kPads)) + key + r.pick(kPads);
    const auto k = parse_sfz_key(key);
    ASSERT_EQ(k ? int{*k} : -1, model_sfz_key(key).value_or(-1)) << where << " key '" << key << "'";
    // Key ranges of ascending roots.
    std::vector<float> roots;
    for (int i = r.below(7); i >= 0; --i)
      roots.push_back(r.chance(30) ? static_cast<float>(r.below(128)) + 0.5f : static_cast<float>(r.below(14000) - 500) / 100.0f);
    // The model removes equal keys only when they are neighbours, so the roots have to be in order
    // before either side sees them.
    std::sort(roots.begin(), roots.end());
    const auto ranges = spread_key_ranges(roots);
    const auto want = model_spread(roots);
    ASSERT_EQ(ranges.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(ranges[i].first == want[i].first && ranges[i].second == want[i].second) << where << " range " << i << " of root " << roots[i];
    const int d = 1 + r.below(127), layer = r.below(d);
    const auto v = velocity_range(static_cast<std::uint32_t>(layer), static_cast<std::uint32_t>(d));
    ASSERT_EQ((std::pair<int, int>{v.first, v.second}), model_velocity_range(layer, d)) << where;
  }
}

// ---------------------------------------------------------------------------------------------
// Model of the SFZ reader.

struct ModelRegion {
  std::string sample;
  // Left empty when the text gives no mode, which differs from naming a mode that does not loop:
  // the zone build then falls back to the loop stored in the audio file.
  std::optional<std::string> loop_mode;
  std::optional<std::uint32_t> loop_start, loop_end;
  float tune = 0, volume = 0;
  std::optional<int> keycenter;
  // A region that names no keys or velocities answers to all of them. The lowest velocity stays 0
  // here and is raised to 1 only when a zone is made.
  int lokey = 0, hikey = 127, lovel = 0, hivel = 127;
};

// The decimal grammar: one optional sign, then inf, infinity or nan, or digits with an optional
// fraction and exponent; the nearest f32.
std::optional<float> model_number(std::string_view text) {
  const std::string t = to8(trim32(to32(text)));
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::string word = ascii_lower8(t.substr(i));
  const bool minus = i > 0 && t[0] == '-';
  if (word == "inf" || word == "infinity") return minus ? -INFINITY : INFINITY;
  // The sign is dropped for NaN, since two NaNs compare equal here whatever their sign.
  if (word == "nan") return NAN;
  std::size_t digits = 0;
  while (i < t.size() && digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && digit(t[i]); ++i) ++digits;
  // Digits before and after the point are counted together, so ".5" and "5." are numbers and "."
  // is not.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < t.size() && digit(t[i])) ++i, ++e;
    if (e == 0) return std::nullopt;
  }
  // Anything left over refuses the whole text. This must come before strtof, which would read
  // "0x10" as hexadecimal and stop quietly after the 12 of "12 34".
  if (i != t.size()) return std::nullopt;
  // The text has been checked in full, so the conversion cannot stop early. Values too large for a
  // float become infinity, and tiny ones become a subnormal or a signed zero.
  return std::strtof(t.c_str(), nullptr);
}

// Works in two passes: comments are taken out of the whole text, then headers and opcodes are
// read. Opcodes gather in one map per scope, and a region is put together only when the next
// header or the end of the text closes it.
std::vector<ModelRegion> model_sfz(std::string_view source) {
  const std::u32string in = to32(source);
  const auto line_end = [](char32_t c) { return c == '\n' || c == '\r'; };
  std::u32string t;  // comments removed, their line breaks kept
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      std::size_t j = i + 2;
      while (j < in.size() && !(in[j] == '*' && j + 1 < in.size() && in[j + 1] == '/')) {
        // Line breaks inside a block comment are kept, so a value in front of a comment that spans
        // lines still ends at the line break.
        if (line_end(in[j])) t.push_back(in[j]);
        ++j;
      }
      // A block comment that is never closed runs to the end of the text, where j + 2 would point
      // past it.
      i = std::min(in.size(), j + 2);
    } else if (in[i] == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      while (i < in.size() && !line_end(in[i])) ++i;
    } else {
      t.push_back(in[i++]);
    }
  }
  using Scope = std::map<std::string, std::string>;
  Scope control, global, master, group, region;
  Scope* target = nullptr;
  // True from a region header until finish() has handled it. It keeps finish(), which runs at
  // every header, from adding the same region twice.
  bool open = false;
  std::vector<ModelRegion> out;
  const auto finish = [&] {
    if (!open) return;
    open = false;
    // The scopes are laid over each other from the widest to the narrowest, so a group's value
    // replaces a global one and the region's own value replaces both.
    Scope merged = global;
    for (const Scope* s : {&master, &group, &region})
      for (const auto& kv : *s) merged[kv.first] = kv.second;
    const auto get = [&](const char* k) -> const std::string* {
      const auto it = merged.find(k);
      return it == merged.end() ? nullptr : &it->second;
    };
    // A region without a sample, or with an empty one, makes no sound and is dropped. An empty
    // sample in the region also hides one set in its group.
    if (!get("sample") || get("sample")->empty()) return;
    ModelRegion m;
    // The default path is put in front as plain text with no separator added: "drums/" and "a.wav"
    // give "drums/a.wav", but "x" and "a.wav" give "xa.wav". Backslashes are turned round after
    // joining, so those in either part are covered.
    m.sample = (control.count("default_path") ? control["default_path"] : "") + *get("sample");
    std::replace(m.sample.begin(), m.sample.end(), '\\', '/');
    const std::optional<int> key = get("key") ? model_sfz_key(*get("key")) : std::nullopt;
    // The plain key opcode stands in for each of the three when that opcode is missing or cannot
    // be read. With key=60 alone, the region covers key 60 and has its centre there.
    const auto key_of = [&](const char* k) {
      const std::optional<int> v = get(k) ? model_sfz_key(*get(k)) : std::nullopt;
      return v ? v : key;
    };
    m.lokey = key_of("lokey").value_or(0);
    m.hikey = key_of("hikey").value_or(127);
    m.keycenter = key_of("pitch_keycenter");
    // Unreadable text gives the default, but a readable number is clamped and its fraction
    // dropped: 300 gives 127, -5 gives 0 and 3.9 gives 3. NaN gives 0 for both opcodes, even for
    // hivel.
    const auto vel = [&](const char* k, int fallback) {
      const std::optional<float> v = get(k) ? model_number(*get(k)) : std::nullopt;
      if (!v) return fallback;
      if (std::isnan(*v)) return 0;
      return static_cast<int>(std::min(127.0f, std::max(0.0f, *v)));
    };
    m.lovel = vel("lovel", 0);
    m.hivel = vel("hivel", 127);
    if (get("loop_mode")) m.loop_mode = *get("loop_mode");
    else if (get("loopmode")) m.loop_mode = *get("loopmode");
    const auto frame = [&](const char* a, const char* b) -> std::optional<std::uint32_t> {
      // The older spelling counts only when the newer one is absent. A newer one that is not a
      // number gives no position and does not fall back.
      const std::string* v = get(a) ? get(a) : get(b);
      const std::optional<float> f = v ? model_number(*v) : std::nullopt;
      if (!f) return std::nullopt;
      if (std::isnan(*f) || *f < 0) return 0u;
      // 4294967295 has no exact float and is read as 4294967296, so this test catches it and
      // returns the largest position. 4294967040, the largest float below 2^32, passes and is
      // converted exactly.
      if (*f > 4294967295.0) return 4294967295u;
      return static_cast<std::uint32_t>(*f);
    };
    m.loop_start = frame("loop_start", "loopstart");
    m.loop_end = frame("loop_end", "loopend");
    m.tune = get("tune") ? model_number(*get("tune")).value_or(0.0f) : 0.0f;
    m.volume = get("volume") ? model_number(*get("volume")).value_or(0.0f) : 0.0f;
    out.push_back(m);
  };
  const auto word_char = [](char32_t c) {
    return c == '_' || c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // Tells whether a new opcode starts at k: at least one word character followed directly by an
  // equals sign. This is how a value containing spaces knows where it ends.
  const auto opcode_at = [&](std::size_t k) {
    std::size_t j = k;
    while (j < t.size() && word_char(t[j])) ++j;
    return j > k && j < t.size() && t[j] == '=';
  };
  // Other opcodes are still read to the end of their value, so that the text in it is not taken
  // for something else, and are then forgotten.
  static const std::set<std::string> kStored = {"sample", "default_path", "key", "lokey", "hikey", "pitch_keycenter",
                                                "lovel", "hivel", "loop_mode", "loopmode", "loop_start", "loopstart",
                                                "loop_end", "loopend", "tune", "volume"};
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = t[i];
    if (is_space32(c)) {
      ++i;
    } else if (c == '#') {
      while (i < t.size() && !line_end(t[i])) ++i;
    } else if (c == '<') {
      // A header ends at its closing bracket or at the end of the line, so "<region" without a
      // bracket still opens a region if nothing else follows on that line.
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != '>' && !line_end(t[j])) ++j;
      const std::string name = ascii_lower8(to8(trim32(std::u32string_view(t).substr(i + 1, j - i - 1))));
      i = j < t.size() && t[j] == '>' ? j + 1 : j;
      finish();
      // Cleared first, so the opcodes under an unknown header such as <curve> go nowhere until a
      // known header follows.
      target = nullptr;
      if (name == "control") target = &control;
      // A wider header resets the scopes inside it: a new global forgets master and group, and a
      // new master forgets the group. The control scope is not reset, so its default path stays
      // until it is set again.
      if (name == "global") global.clear(), master.clear(), group.clear(), target = &global;
      if (name == "master") master.clear(), group.clear(), target = &master;
      if (name == "group") group.clear(), target = &group;
      if (name == "region") region.clear(), open = true, target = &region;
    } else if (word_char(c)) {
      std::size_t j = i;
      while (j < t.size() && word_char(t[j])) ++j;
      if (j == t.size() || t[j] != '=') {
        i = j;
        continue;
      }
      const std::string name = ascii_lower8(to8(std::u32string_view(t).substr(i, j - i)));
      std::size_t e = j + 1;
      // A value runs to the end of the line, to a header, or to white space that has another
      // opcode behind it. In "sample=My Piano C4.wav key=60" the name keeps its spaces and ends
      // before key.
      while (e < t.size() && !line_end(t[e]) && t[e] != '<') {
        if (is_space32(t[e])) {
          std::size_t k = e;
          while (k < t.size() && is_space32(t[k]) && !line_end(t[k])) ++k;
          if (k < t.size() && (t[k] == '<' || opcode_at(k))) break;
          // The white space did not lead to an opcode, so it belongs to the value. Moving straight
          // to k avoids testing the same run again, and spaces at the very end are trimmed below.
          e = k;
        } else {
          ++e;
        }
      }
      const std::string value = to8(trim32(std::u32string_view(t).substr(j + 1, e - j - 1)));
      i = e;
      // Opcodes before the first header have no target and are dropped. A repeated opcode in the
      // same scope replaces the earlier value.
      if (target != nullptr && kStored.count(name)) (*target)[name] = value;
    } else {
      ++i;
    }
  }
  // No header follows the last region, so it is closed here.
  finish();
  return out;
}

// Random SFZ texts from the lines instruments are written with; `pool`, when given, is the only
// sample names used.
std::string random_sfz(Rng& r, const std::vector<std::string>& pool) {
  static const char* const kHeaders[] = {"region", "region", "region", "group", "global", "master", "control",
                                         "Region", " REGION ", "curve", "effect", "sample", "regio"};
  static const char* const kNames[] = {"sample", "key", "lokey", "hikey", "pitch_keycenter", "lovel", "hivel",
                                       "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end", "loopend",
                                       "tune", "volume", "default_path", "SAMPLE", "LoKey", "amp_veltrack", "seq_length",
                                       "trigger", "lo$key", "x_1"};
  static const char* const kSpaces[] = {" ", " ", "\n", "\r\n", "\t", "  ", "\xc2\xa0", "\xe3\x80\x80", "\n\n"};
  static const char* const kSamples[] = {"a.wav", "My Piano C4.wav", "..\\Samples\\a.wav", "C://x.wav", "s/b.flac",
                                         "\xc3\xa9t\xc3\xa9 1.aif", "x.wav\xc2\xa0", "", "d  e.wav", "/*x*/f.wav", "g#1.wav"};
  // Chosen for the edges of the number rules: fractions without digits on one side, doubled signs,
  // an unfinished exponent, hexadecimal, inner spaces, and values beyond what a position or a
  // float can hold.
  static const char* const kNumbers[] = {"3.9", "-5", "300", "nan", "NaN", "abc", "inf", "-inf", "1e12", "-10", "0",
                                         "127", "64", "1.5e1", ".5", "5.", "+7", "+-3", "1e", "-0", "4294967295",
                                         "4294967040", "1e-50", "1e50", " 12 ", "12 34", "0x10", "Infinity"};
  static const char* const kKeys[] = {"c4", "C#4", "db3", "60", "+60", "-0", "-1", "128", "C-1", "G9", "g#9", "200",
                                      " 62 ", "abc", "Bb-1", "e#4", "007"};
  static const char* const kModes[] = {"loop_continuous", "loop_sustain", "no_loop", "one_shot", "Loop_Sustain", " loop_sustain "};
  std::string s;
  const int items = r.below(40);
  for (int k = 0; k < items; ++k) {
    const int what = r.below(100);
    if (what < 18) {
      const std::string header = r.pick(kHeaders);
      s += "<" + header + (r.chance(95) ? ">" : "");
      if (header == "region" && r.chance(60))
        s += std::string(r.pick({" ", "", "\n"})) + "sample=" +
             (pool.empty() ? r.pick(kSamples) : pool[static_cast<std::size_t>(r.below(static_cast<int>(pool.size())))]);
    } else if (what < 80) {
      const std::string name = r.pick(kNames);
      std::string value;
      const std::string low = ascii_lower8(name);
      if (low == "sample") value = pool.empty() ? r.pick(kSamples) : pool[static_cast<std::size_t>(r.below(static_cast<int>(pool.size())))];
      else if (low.find("key") != std::string::npos) value = r.pick(kKeys);
      else if (low.find("mode") != std::string::npos) value = r.pick(kModes);
      else if (low == "default_path") value = pool.empty() ? r.pick({"drums/", "drums\\", "", "x"}) : "";
      else value = r.pick(kNumbers);
      // The reader turns backslashes into slashes, so these names must still lead to the same
      // files on disk.
      if (!pool.empty() && low == "sample" && r.chance(20)) std::replace(value.begin(), value.end(), '/', '\\');
      s += name + (r.chance(97) || !pool.empty() ? "=" : " = ") + value;
    } else if (what < 85) {
      static const char* const kAside[] = {"// comment <region> sample=no.wav", "/* block\n<region> sample=hidden.wav */",
                                           "#define $X 1", "#include \"x.sfz\"", "/*", "*/", "/", "/* a\nb */", "// c\n"};
      // The first seven pieces include an unclosed block comment and samples that do not exist,
      // and are used only without a pool. The last two are complete comments and change nothing in
      // the regions around them.
      s += pool.empty() ? kAside[r.below(7)] : kAside[7 + r.below(2)];
    } else if (what < 90 && pool.empty()) {
      s += r.pick({"=", ">", "word", "<", "$", "\xc3\xa9"});
    }
    s += r.pick(kSpaces);
  }
  return s;
}

// Describes the first difference or returns an empty string. Tune and volume are compared through
// same_float, because the texts may set them to NaN.
std::string compare_regions(const std::vector<SfzRegion>& got, const std::vector<ModelRegion>& want) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " regions, model " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const SfzRegion& a = got[i];
    const ModelRegion& b = want[i];
    const std::string at = "region " + std::to_string(i) + ": ";
    if (a.sample != b.sample) return at + "sample '" + a.sample + "' model '" + b.sample + "'";
    if (a.loop_mode != b.loop_mode) return at + "loop mode";
    if (a.loop_start != b.loop_start || a.loop_end != b.loop_end) return at + "loop positions";
    if (!same_float(a.tune, b.tune) || !same_float(a.volume, b.volume)) return at + "tune or volume";
    if ((a.pitch_keycenter ? int{*a.pitch_keycenter} : -1) != b.keycenter.value_or(-1)) return at + "pitch_keycenter";
    if (a.lokey != b.lokey || a.hikey != b.hikey) return at + "keys " + std::to_string(a.lokey) + ".." + std::to_string(a.hikey) +
                                                      " model " + std::to_string(b.lokey) + ".." + std::to_string(b.hikey);
    if (a.lovel != b.lovel || a.hivel != b.hivel) return at + "velocities";
  }
  return "";
}

TEST(MaterialFilesProbe, SfzTextsGiveTheModelsRegions) {
  std::size_t regions = 0;
  for (int round = 0; round < 1500 * kRounds; ++round) {
    Rng r(kSeed ^ (0x5F2ull << 20) ^ static_cast<std::uint64_t>(round));
    const std::string text = random_sfz(r, {});
    const std::vector<SfzRegion> got = parse_sfz(text);
    // Counted over all rounds, so that the check after the loop can show that the random texts
    // really produce regions.
    regions += got.size();
    ASSERT_EQ(compare_regions(got, model_sfz(text)), "") << test::probe_where(kSeed, round, 0) << "\n" << text;
    // Many of these lie beside a rounding limit of float: 3.402823567e38 still rounds down to the
    // largest float, while -3.4028236e38 becomes minus infinity, and 7.1e-46 is just over half the
    // smallest subnormal and rounds up to it. The generated text is cut to nothing and only
    // advances the generator.
    const std::string number = std::string(r.pick({"", " ", "\xc2\xa0"})) + random_sfz(r, {}).substr(0, 0) +
                               r.pick({"3.9", "-5", "1e", ".", "+.5", "5.", "-nan", "+inf", "1e-50", "3e38", "4e38", "0.1", "-", "+-1", "1e-40",
                                       "-1e-45", "7.1e-46", "3.4028235e38", "3.402823567e38", "-3.4028236e38", "1e-400", "0e999999"});
    const auto a = parse_sfz_number(number), b = model_number(number);
    ASSERT_TRUE(a.has_value() == b.has_value() && (!a || same_float(*a, *b))) << test::probe_where(kSeed, round, 1) << " '" << number << "'";
  }
  EXPECT_GT(regions, 500u);
}

// ---------------------------------------------------------------------------------------------
// Model of the zone assignment of audio files.

struct ModelItem {
  std::string name;
  // The folders the file was found in, when it came from a dropped folder. It can supply a
  // velocity tag or, if no file has a tag, the layer itself.
  std::optional<std::string> label;
  std::optional<float> stored;
  // The root estimated from the sound itself. It counts only if neither the name nor the file
  // states one.
  std::optional<float> heard;
};

// Works in three steps: a root and perhaps a velocity tag for each item, a layer for each item,
// and then key ranges worked out separately within each layer.
std::vector<ZoneAssignment> model_assign(const std::vector<ModelItem>& items) {
  const std::size_t n = items.size();
  std::vector<ZoneAssignment> out(n);
  std::vector<std::optional<std::pair<int, int>>> tag(n);  // (kind, value)
  for (std::size_t i = 0; i < n; ++i) {
    const ModelTags t = model_tags(items[i].name);
    // The name outranks the root stored in the file, which outranks the one heard. 60 is the last
    // resort.
    out[i].root = t.found ? static_cast<float>(t.note) : items[i].stored ? *items[i].stored : items[i].heard ? *items[i].heard : 60.0f;
    if (t.kind != 2) tag[i] = std::make_pair(t.kind, t.value);
    else if (items[i].label && model_tags(*items[i].label).kind != 2)
      tag[i] = std::make_pair(model_tags(*items[i].label).kind, model_tags(*items[i].label).value);
  }
  std::vector<int> layer(n, 0);
  int layers = 1;
  // Labels become layers only when no item at all has a velocity tag. They take the order of their
  // bytes, and unlabelled items join layer 0. One label alone, or more than 127, leaves everything
  // in a single layer.
  if (std::none_of(tag.begin(), tag.end(), [](const auto& t) { return t.has_value(); })) {
    std::set<std::string> labels;
    for (const ModelItem& it : items)
      if (it.label) labels.insert(*it.label);
    if (labels.size() >= 2 && labels.size() <= 127) {
      layers = static_cast<int>(labels.size());
      for (std::size_t i = 0; i < n; ++i)
        if (items[i].label) layer[i] = static_cast<int>(std::distance(labels.begin(), labels.find(*items[i].label)));
    }
  } else {
    // The distinct tags in ascending order are the layers. With v2, pp and ff present, v2 is layer
    // 0, pp layer 1 and ff layer 2. Items without a tag stay in layer 0, the quietest.
    std::set<std::pair<int, int>> kinds;  // layer numbers (kind 0) before dynamics (kind 1)
    for (const auto& t : tag)
      if (t) kinds.insert(*t);
    layers = static_cast<int>(kinds.size());
    for (std::size_t i = 0; i < n; ++i)
      if (tag[i]) layer[i] = static_cast<int>(std::distance(kinds.begin(), kinds.find(*tag[i])));
  }
  const int d = std::clamp(layers, 1, 127);
  for (int j = 0; j < layers; ++j) {
    std::vector<std::size_t> in;
    for (std::size_t i = 0; i < n; ++i)
      if (layer[i] == j) in.push_back(i);
    // model_spread needs ascending roots. The stable sort keeps items with equal roots in the
    // order they arrived.
    std::stable_sort(in.begin(), in.end(), [&](std::size_t a, std::size_t b) { return out[a].root < out[b].root; });
    std::vector<float> roots;
    for (std::size_t i : in) roots.push_back(out[i].root);
    const auto ranges = model_spread(roots);
    const auto v = model_velocity_range(std::min(j, d - 1), d);
    // The ranges come back in the order of the sorted roots, so in[k] leads each one back to its
    // item.
    for (std::size_t k = 0; k < in.size(); ++k) {
      out[in[k]].lokey = static_cast<std::uint8_t>(ranges[k].first);
      out[in[k]].hikey = static_cast<std::uint8_t>(ranges[k].second);
      out[in[k]].lovel = static_cast<std::uint8_t>(v.first);
      out[in[k]].hivel = static_cast<std::uint8_t>(v.second);
    }
  }
  return out;
}

std::optional<std::string> random_label(Rng& r) {
  // A slash does not separate tokens, so "mf/x" carries no tag while "pp" and "v2" do. The deep
  // and the hidden paths matter when these labels become real folders in the zone build.
  static const char* const kLabels[] = {"pp", "ff", "soft", "hard", "v2", "Layer 1", "mf/x", "a/b", "Soft", "v12", "p",
                                        "d1/d2/d3/d4/d5/d6", "d1/d2/d3/d4/d5/d6/d7", ".hid", "x/.hid/ff"};
  if (r.chance(40)) return std::nullopt;
  return std::string(r.pick(kLabels));
}

TEST(MaterialFilesProbe, FileZonesGetTheModelsRangesLayersAndRoots) {
  for (int round = 0; round < 1500 * kRounds; ++round) {
    Rng r(kSeed ^ (0x20E5ull << 24) ^ static_cast<std::uint64_t>(round));
    std::vector<ModelItem> items;
    std::vector<ZoneItem> zone_items;
    // Half the rounds have no labels at all, so that name tags alone and the single-layer case get
    // their share.
    const bool labelled = r.chance(50);
    for (int k = r.below(12); k >= 0; --k) {
      ModelItem it;
      it.name = r.chance(70) ? random_name(r) : std::string(r.pick({"x", "Pad", "loop", ""}));
      if (labelled) it.label = random_label(r);
      if (r.chance(30)) it.stored = static_cast<float>(r.below(12800)) / 100.0f;
      if (r.chance(50)) it.heard = static_cast<float>(r.below(1280000)) / 10000.0f;
      items.push_back(it);
      zone_items.push_back({it.name, it.label, it.stored});
    }
    const auto got = assign_file_zones(zone_items, [&](std::size_t i) { return items[i].heard; });
    const auto want = model_assign(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ZoneAssignment& a = got[i];
      const ZoneAssignment& b = want[i];
      ASSERT_TRUE(a.lokey == b.lokey && a.hikey == b.hikey && a.lovel == b.lovel && a.hivel == b.hivel && same_float(a.root, b.root))
          << test::probe_where(kSeed, round, i) << " item '" << items[i].name << "' label '" << items[i].label.value_or("-")
          << "': keys " << int{a.lokey} << ".." << int{a.hikey} << " vel " << int{a.lovel} << ".." << int{a.hivel} << " root "
          << a.root << ", model " << int{b.lokey} << ".." << int{b.hikey} << " vel " << int{b.lovel} << ".." << int{b.hivel}
          << " root " << b.root;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Model of the pitch detector and of whole zone-set builds from files on disk.

std::optional<double> model_pitch(const std::vector<float>& x, double rate) {
  const std::size_t n = x.size();
  // The lags span about 5000 Hz down to 25 Hz. At a rate of 8000 the shortest would be 1 and is
  // raised to 2, the longest is 320, the window is 960 samples and moves by 480.
  const std::size_t minlag = std::max<std::size_t>(static_cast<std::size_t>(rate / 5000), 2);
  if (n < 4 * minlag) return std::nullopt;
  const std::size_t lagmax = static_cast<std::size_t>(rate / 25), w = std::min(3 * lagmax, n), hop = std::max<std::size_t>(w / 2, 1);
  std::size_t start = 0;
  double best = -1;
  for (std::size_t s0 = 0; s0 + w <= n; s0 += hop) {
    double e = 0;
    for (std::size_t i = 0; i < w; ++i) e += static_cast<double>(x[s0 + i]) * x[s0 + i];
    // Strictly greater, so the earliest of equally loud windows is kept. The window is never
    // longer than the signal, so at least one is measured.
    if (e > best) best = e, start = s0;
  }
  const std::size_t maxlag = std::min(lagmax, w / 2);
  if (best <= 1e-12 || maxlag <= minlag + 2) return std::nullopt;
  // Each lag is summed over the same number of samples. With i below len and t up to maxlag, the
  // last index read is w - 1, still inside the window.
  const std::size_t len = w - maxlag;
  const float* y = x.data() + start;
  std::vector<double> c(maxlag + 2, 0.0);
  double e0 = 0;
  for (std::size_t i = 0; i < len; ++i) e0 += static_cast<double>(y[i]) * y[i];
  for (std::size_t t = 1; t <= maxlag; ++t) {
    double sum = 0, et = 0;
    for (std::size_t i = 0; i < len; ++i) sum += static_cast<double>(y[i]) * y[i + t], et += static_cast<double>(y[i + t]) * y[i + t];
    // Dividing by both energies puts the value between -1 and 1 whatever the loudness, so a
    // decaying tone still shows its peaks. A stretch with almost no energy counts as no
    // correlation.
    c[t] = std::sqrt(e0 * et) > 1e-18 ? sum / std::sqrt(e0 * et) : 0.0;
  }
  // Close to lag 0 any smooth signal resembles itself. The search for a peak starts only once the
  // correlation has dropped to 0.3, and if it never does, just the longest lag is left and no peak
  // can be returned.
  std::size_t t0 = maxlag;
  for (std::size_t t = minlag; t < maxlag && t0 == maxlag; ++t)
    if (c[t] <= 0.3) t0 = t;
  double cmax = 0;
  for (std::size_t t = t0; t <= maxlag; ++t) cmax = std::max(cmax, c[t]);
  if (cmax < 0.5) return std::nullopt;
  // Takes the first peak that reaches nine tenths of the best one, and not the best itself.
  // Multiples of the period correlate about as well, and choosing one of them would put the note
  // an octave or more too low.
  for (std::size_t t = std::max<std::size_t>(t0, 2); t < maxlag; ++t)
    if (c[t] >= 0.9 * cmax && c[t - 1] <= c[t] && c[t + 1] <= c[t]) {
      // Fits a parabola through three points to place the peak between two lags. Values 0.8, 0.9
      // and 0.85 move it by 0.167, so at a rate of 8000 a lag of 80 gives about 99.8 Hz and not
      // 100.
      const double den = c[t - 1] - 2 * c[t] + c[t + 1];
      const double d = std::clamp(std::fabs(den) > 1e-12 ? 0.5 * (c[t - 1] - c[t + 1]) / den : 0.0, -1.0, 1.0);
      return rate / (static_cast<double>(t) + d);
    }
  return std::nullopt;
}

std::optional<float> model_heard_root(const Recording& rec) {
  std::vector<float> mono;
  for (std::size_t i = 0; i < rec.frames(); ++i)
    mono.push_back(rec.channels == 2 ? (rec.samples[2 * i] + rec.samples[2 * i + 1]) * 0.5f : rec.samples[i]);
  const std::optional<double> f = model_pitch(mono, rec.rate);
  if (!f) return std::nullopt;
  // Turns hertz into a note number, with 440 Hz at 69 and 12 steps for each doubling. Zone roots
  // are later compared bit for bit, so the order of these operations and the single rounding to
  // float matter.
  const float note = static_cast<float>(12.0 * material_ln(*f / 440.0) / material_ln(2.0) + 69.0);
  return note >= 0.0f && note <= 127.0f ? std::optional<float>(note) : std::nullopt;
}

// One small audio file: a tone, a noise or a quiet signal, with or without a sampler chunk.
Bytes random_audio_file(Rng& r, std::uint32_t& rate) {
  rate = static_cast<std::uint32_t>(r.pick({8000, 11025, 22050, 48000, 96000}));
  const int channels = 1 + r.below(2);
  const std::size_t frames = static_cast<std::size_t>(400 + r.below(2500));
  const int kind = r.below(3);
  const double hz = 60.0 + r.below(900), phase = r.below(1000) / 1000.0;
  std::vector<float> x;
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double v = kind == 0 ? 0.5 * std::sin(2 * M_PI * (hz * static_cast<double>(i) / rate + phase))
                                 : kind == 1 ? (static_cast<int>(r.next() % 2001) - 1000) / 2000.0 : (r.below(3) - 1) * 1e-5;
      x.push_back(static_cast<float>(v));
    }
  std::vector<std::pair<const char*, Bytes>> chunks = {
      {"fmt ", test::wav_fmt(1, static_cast<std::uint16_t>(channels), rate, static_cast<std::uint16_t>(2 * channels), 16)},
      {"data", test::pcm16_le(x)}};
  if (r.chance(40)) {
    const std::uint32_t a = static_cast<std::uint32_t>(r.below(300));
    // A unity note of 0 states no root, so in those files the root has to come from the name or
    // from the sound. The loop count is 0 or 1, so about half the chunks carry no loop.
    chunks.push_back({"smpl", test::smpl_body(static_cast<std::uint32_t>(r.chance(70) ? 20 + r.below(90) : 0),
                                              r.chance(50) ? 0 : r.u32(), static_cast<std::uint32_t>(r.below(2)), a,
                                              a + static_cast<std::uint32_t>(r.below(200)))});
  }
  return test::riff(chunks);
}

std::string file_safe(std::string name, int index) {
  std::string out = "z" + std::to_string(index) + "_";  // neither a note nor a number
  // The trimming after this loop stops at the underscore of the prefix at the latest, so the
  // string cannot become empty there. The index in the prefix keeps two equal random names apart.
  for (char c : name) out += c == '\t' ? ' ' : c;
  while (out.back() == ' ') out.pop_back();
  return out;
}

// One zone to be built. The label is set only for files found in a dropped folder and the region
// only for those named by an SFZ file. Two entries may share a path.
struct ModelEntry {
  std::filesystem::path path;
  std::optional<std::string> label;
  std::optional<ModelRegion> region;
};

// Builds one zone set from random files (dropped as a folder, as files or through an SFZ) and
// compares it with the model's; "" when they agree.
std::string compare_zone_build(Rng& r, const std::filesystem::path& dir) {
  const int mode = r.below(3);  // 0 a folder, 1 files, 2 an SFZ file
  const std::filesystem::path drop = dir / (mode == 0 ? "Drop Folder" : "Inst");
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> files;  // path, label
  std::map<std::filesystem::path, Bytes> content;
  std::map<std::filesystem::path, std::uint32_t> rates;
  std::vector<std::string> pool;
  // The bound is drawn again before each pass, which gives between one and five files with the
  // smaller counts more likely. The first pass always runs, so files[0] exists.
  for (int k = 0; k < 1 + r.below(5); ++k) {
    std::optional<std::string> label = mode == 0 ? random_label(r) : std::nullopt;
    // Raises the share of paths at the depth limit. Six folders and the file name make 7 parts,
    // the most that is read, and seven folders make 8, which must be left out.
    if (mode == 0 && r.chance(25)) label = r.chance(50) ? "d1/d2/d3/d4/d5/d6" : "d1/d2/d3/d4/d5/d6/d7";
    std::string name = file_safe(random_name(r), k) + (r.chance(80) ? ".wav" : ".WAV");
    std::filesystem::path rel = label ? std::filesystem::path(*label) / name : std::filesystem::path(name);
    if (mode == 2 && r.chance(30)) rel = std::filesystem::path("s") / name;
    std::uint32_t rate = 0;
    // Sometimes a file repeats the content of the first one under another name. Such files must
    // share one member but still get a zone each.
    Bytes b = !files.empty() && r.chance(15) ? content[files[0].first] : random_audio_file(r, rate);
    if (rate == 0) rate = rates[files[0].first];
    test::write_bytes(drop / rel, b);
    files.emplace_back(drop / rel, label);
    content[drop / rel] = b;
    rates[drop / rel] = rate;
    pool.push_back(rel.string());
    // A second way to write the same path. It counts as a different path where paths are compared
    // as written, and leads to the same file once normalised.
    if (mode == 2 && r.chance(20)) pool.push_back("./" + rel.string());
  }
  test::write_bytes(drop / "notes.txt", {'h', 'i'});
  test::write_bytes(drop / ".hidden.wav", content.begin()->second);
  std::vector<std::filesystem::path> dropped;
  std::vector<ModelEntry> entries;
  std::string name, want_error;
  if (mode == 0) {
    dropped.push_back(drop);
    name = "Drop Folder";
    // Sorted by path parts and not as one string, which differs when a folder name contains a
    // character below the slash: as parts, "a/x" comes before "a b/x", while as strings the space
    // would put "a b/x" first.
    std::vector<std::pair<std::vector<std::string>, std::size_t>> order;
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::vector<std::string> parts;
      for (const auto& part : std::filesystem::relative(files[i].first, drop)) parts.push_back(part.string());
      order.emplace_back(parts, i);
    }
    std::sort(order.begin(), order.end());
    // Folders more than six levels down and hidden names are not read.
    for (const auto& [parts, i] : order)
      if (parts.size() <= 7 && std::none_of(parts.begin(), parts.end(), [](const std::string& c) { return c[0] == '.'; }))
        entries.push_back({files[i].first, files[i].second, std::nullopt});
    if (entries.empty()) want_error = "unreadable: no audio files to make a Zone set from";
  } else if (mode == 1) {
    // The same file may be picked more than once, and each pick is its own entry. The set takes
    // its name from the first.
    for (int k = 0; k < 1 + r.below(6); ++k) {
      const auto& f = files[static_cast<std::size_t>(r.below(static_cast<int>(files.size())))];
      dropped.push_back(f.first);
      entries.push_back({f.first, std::nullopt, std::nullopt});
    }
    name = entries[0].path.stem().string();
  } else {
    std::string text = random_sfz(r, pool);
    // Random text may end up with no usable region. Adding one in most rounds keeps the build
    // itself tested, while the remaining rounds can still reach the sentence about missing
    // regions.
    if (r.chance(70)) text += "\n<region> sample=" + pool[static_cast<std::size_t>(r.below(static_cast<int>(pool.size())))];
    if (r.chance(50)) {
      const int a = r.below(500);
      text += std::string(" loop_mode=") + r.pick({"loop_sustain", "loop_continuous", "one_shot"}) +
              " loop_start=" + std::to_string(a) + " loop_end=" + std::to_string(r.chance(90) ? a + r.below(300) : a - 1);
    }
    test::write_bytes(drop / "My Inst.sfz", Bytes(text.begin(), text.end()));
    dropped.push_back(drop / "My Inst.sfz");
    name = "My Inst";
    // Sample names are taken relative to the folder that holds the SFZ file.
    for (const ModelRegion& m : model_sfz(text)) entries.push_back({drop / m.sample, std::nullopt, m});
    if (entries.empty()) want_error = "unreadable: the SFZ file has no regions with a sample";
  }
  MaterialLimits limits{1ull << 30, 256, 600.0f};
  // One below the number of entries, so these rounds must fail on the zone count, which is checked
  // before any byte limit.
  if (r.chance(10) && entries.size() > 1) limits.max_zones = entries.size() - 1;
  if (want_error.empty() && entries.size() > limits.max_zones)
    want_error = std::to_string(entries.size()) + " zones is over the limit of " + std::to_string(limits.max_zones);
  // A tight byte limit: every distinct file's stored bytes are counted before any decode, then each
  // decode is checked against what the members already hold.
  std::uint64_t held = 0;
  // held stands for bytes already in use elsewhere. It takes part of the limit before the first
  // file is looked at.
  if (want_error.empty() && r.chance(35)) {
    held = static_cast<std::uint64_t>(r.below(5000));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;  // stored bytes, bytes as a member
    std::set<std::filesystem::path> seen;
    std::vector<Bytes> met;
    std::uint64_t all = 0;
    for (const ModelEntry& e : entries) {
      if (!seen.insert(e.path).second) continue;
      const Bytes& b = content.at(e.path.lexically_normal());
      // The sizes come from the product's own plan and decoder, so this part tests how the build
      // adds them up and in what order it refuses, not the sizes themselves.
      const std::uint64_t stored = *decode_plan(probe_audio_file(e.path).value(), limits, 0).value().stored_bytes;
      const bool fresh = std::find(met.begin(), met.end(), b) == met.end();
      if (fresh) met.push_back(b);
      // A file whose content was already met adds nothing once decoded, because it shares the
      // earlier member. Its stored bytes still count in the first pass.
      sizes.emplace_back(stored, fresh ? material_byte_size(decode_file(e.path, limits, 0, no_progress()).value()) : 0);
      all += stored;
    }
    // Half of the limits fall anywhere from nothing to a little above the need, and the others
    // within 150 bytes or so of the total, where one file decides between success and failure.
    limits.max_bytes = held + (r.chance(50) ? static_cast<std::uint64_t>(r.below(static_cast<int>(all + 300)))
                                            : all + 150 - static_cast<std::uint64_t>(r.below(200)));
    // The first pass, over stored sizes. A file that exceeds the limit by itself is reported with
    // its own size, otherwise the running total including held is. With held 100, a limit of 1000
    // and files of 500 and 600, the second file brings the total to 1200 and fails.
    std::uint64_t total = held;
    for (const auto& sz : sizes) {
      if (want_error.empty() && sz.first > limits.max_bytes)  // one file alone over the limit
        want_error = material_error_text(material_error::Size{sz.first, sz.first, limits.max_bytes});
      if (want_error.empty() && (total += sz.first) > limits.max_bytes)
        want_error = material_error_text(material_error::Size{total, total - held, limits.max_bytes});
    }
    // The second pass, as each file is decoded. It adds what each member really occupies, which
    // may differ from the stored size, so a build that got through the first pass can still fail
    // here.
    std::uint64_t bytes = held;
    for (const auto& sz : sizes) {
      if (want_error.empty() && bytes + sz.first > limits.max_bytes)
        want_error = material_error_text(material_error::Size{bytes + sz.first, sz.first, limits.max_bytes});
      bytes += sz.second;
    }
  }
  auto got = build_zoneset(dropped, limits, held, no_progress(), [](Material m, const std::filesystem::path&) {
    return std::make_shared<const Material>(std::move(m));
  });
  if (!got) {
    const std::string text = material_error_text(got.error());
    return text == want_error ? "" : "error '" + text + "', model '" + want_error + "'";
  }
  if (!want_error.empty()) return "built, model '" + want_error + "'";
  const ZoneSet& set = std::get<ZoneSet>(got.value().payload);
  // Members: one per distinct content, in the order first met.
  std::vector<Bytes> distinct;
  std::vector<std::uint32_t> member_of;
  for (const ModelEntry& e : entries) {
    const Bytes& b = content.at(e.path.lexically_normal());
    const auto it = std::find(distinct.begin(), distinct.end(), b);
    // For content not met before, the search ends at distinct.size(), which is exactly the index
    // it gets when it is added on the next line.
    member_of.push_back(static_cast<std::uint32_t>(it - distinct.begin()));
    if (it == distinct.end()) distinct.push_back(b);
  }
  if (set.members.size() != distinct.size()) return std::to_string(set.members.size()) + " members, model " + std::to_string(distinct.size());
  const auto rec = [&](std::uint32_t m) { return material_recording(set.members[m].get()); };
  std::vector<Zone> zones;
  if (mode == 2) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ModelRegion& g = *entries[i].region;
      const Recording& m = *rec(member_of[i]);
      Zone z;
      z.member = member_of[i];
      z.frames = static_cast<std::uint32_t>(m.frames());
      // The SFZ text outranks the root stored in the audio file, which outranks the one heard in
      // it. The file name plays no part for an SFZ region.
      z.root = g.keycenter ? static_cast<float>(*g.keycenter) : m.root_note ? *m.root_note : model_heard_root(m).value_or(60.0f);
      Loop loop;
      // Without a usable pair of positions, a sustaining mode uses the loop stored in the audio
      // file, and so does a region that names no mode. Any other mode, such as one_shot, gives no
      // loop even if the file has one.
      const bool sustains = g.loop_mode && (*g.loop_mode == "loop_sustain" || *g.loop_mode == "loop_continuous");
      if (sustains && g.loop_start && g.loop_end && *g.loop_end >= *g.loop_start) {
        const double file_rate = rates.at(entries[i].path.lexically_normal());
        // Loop opcodes count frames at the rate of the file. If the Recording runs at half that
        // rate, 100 to 199 becomes 50 to 100: the end names the last frame, so 1 is added before
        // scaling, and both are held to the zone's length.
        const double ratio = m.rate / (file_rate < 2 ? 1.0 : file_rate);
        loop = std::make_pair(static_cast<std::uint32_t>(std::min<double>(std::round(ratio * *g.loop_start), z.frames)),
                              static_cast<std::uint32_t>(std::min<double>(std::round(ratio * (*g.loop_end + 1.0)), z.frames)));
      } else if (!g.loop_mode || sustains) {
        loop = m.loop_range;
      }
      // Rounding or the limit to the zone's length can leave an empty range. Such a loop stays off
      // and its positions stay at their defaults.
      if (loop && loop->second > loop->first) z.loop_on = 1, z.loop_start = loop->first, z.loop_end = loop->second;
      z.tune = g.tune, z.volume = g.volume;
      // Reversed limits are repaired, not refused: lokey 72 with hikey 60 gives the single key 60.
      // Velocities start at 1, and the upper one is raised to the lower if needed.
      z.lokey = static_cast<std::uint8_t>(std::min(g.lokey, g.hikey)), z.hikey = static_cast<std::uint8_t>(g.hikey);
      z.lovel = static_cast<std::uint8_t>(std::max(g.lovel, 1)), z.hivel = static_cast<std::uint8_t>(std::max<int>(g.hivel, z.lovel));
      zones.push_back(z);
    }
  } else {
    std::vector<ModelItem> items;
    // Each item takes its stored and its heard root from the decoded member, so files with the
    // same content share both while their names may still give them different roots.
    for (std::size_t i = 0; i < entries.size(); ++i)
      items.push_back({entries[i].path.stem().string(), entries[i].label, rec(member_of[i])->root_note, model_heard_root(*rec(member_of[i]))});
    const std::vector<ZoneAssignment> a = model_assign(items);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Recording& m = *rec(member_of[i]);
      Zone z;
      z.member = member_of[i];
      z.frames = static_cast<std::uint32_t>(m.frames());
      z.root = a[i].root;
      if (m.loop_range) z.loop_on = 1, z.loop_start = m.loop_range->first, z.loop_end = m.loop_range->second;
      z.lokey = a[i].lokey, z.hikey = a[i].hikey, z.lovel = a[i].lovel, z.hivel = a[i].hivel;
      zones.push_back(z);
    }
  }
  // The zones must come in this fixed order. Roots that are not negative sort the same by bits as
  // by value, and zones equal in all three keep the order of their entries.
  std::stable_sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) {
    return std::make_tuple(a.lovel, a.lokey, fbits(a.root)) < std::make_tuple(b.lovel, b.lokey, fbits(b.root));
  });
  if (set.zones.size() != zones.size()) return std::to_string(set.zones.size()) + " zones, model " + std::to_string(zones.size());
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const Zone& a = set.zones[i];
    const Zone& b = zones[i];
    if (a.member != b.member || a.frames != b.frames || !same_float(a.root, b.root) || a.loop_on != b.loop_on ||
        a.loop_start != b.loop_start || a.loop_end != b.loop_end || !same_float(a.tune, b.tune) ||
        !same_float(a.volume, b.volume) || a.lokey != b.lokey || a.hikey != b.hikey || a.lovel != b.lovel ||
        a.hivel != b.hivel || a.reserved != 0)
      return "zone " + std::to_string(i) + ": member " + std::to_string(a.member) + " root " + std::to_string(a.root) + " keys " +
             std::to_string(a.lokey) + ".." + std::to_string(a.hikey) + " vel " + std::to_string(a.lovel) + ".." +
             std::to_string(a.hivel) + " loop " + std::to_string(a.loop_on) + " " + std::to_string(a.loop_start) + ".." +
             std::to_string(a.loop_end) + "; model member " + std::to_string(b.member) + " root " + std::to_string(b.root) +
             " keys " + std::to_string(b.lokey) + ".." + std::to_string(b.hikey) + " vel " + std::to_string(b.lovel) + ".." +
             std::to_string(b.hivel) + " loop " + std::to_string(b.loop_on) + " " + std::to_string(b.loop_start) + ".." +
             std::to_string(b.loop_end);
  }
  // Counts entries, not distinct files, so a file dropped twice counts twice. The SFZ sentence
  // also states how many different contents are behind the zones.
  const std::string note = mode == 2 ? "Imported from " + name + ".sfz: " + std::to_string(zones.size()) + " zones over " +
                                           std::to_string(distinct.size()) + " Recordings"
                                     : "Imported " + std::to_string(entries.size()) + " files as a Zone set of " +
                                           std::to_string(zones.size()) + " zones";
  if (got.value().name != name) return "name '" + got.value().name + "' model '" + name + "'";
  // The note is cut at 280 bytes, which a long file name could reach.
  if (got.value().note != note.substr(0, 280)) return "note '" + got.value().note + "' model '" + note + "'";
  return "";
}

TEST(MaterialFilesProbe, ZoneSetsFromFoldersFilesAndSfzMatchTheModel) {
  test::TempFolder dir;
  for (int round = 0; round < 16 * kRounds; ++round) {
    Rng r(kSeed ^ (0x2B0ull << 32) ^ static_cast<std::uint64_t>(round));
    const std::filesystem::path at = dir.path / std::to_string(round);
    ASSERT_EQ(compare_zone_build(r, at), "") << test::probe_where(kSeed, round, 0);
    // Emptied after each round that passes, so the files of the rounds do not pile up. ASSERT
    // leaves the test at once, so a failing round does not reach this line.
    std::filesystem::remove_all(at);
  }
}

TEST(MaterialFilesProbe, PitchOfRandomSignalsIsTheModelsPitch) {
  int found = 0;
  for (int round = 0; round < 40 * kRounds; ++round) {
    Rng r(kSeed ^ (0x917Cull << 40) ^ static_cast<std::uint64_t>(round));
    // The work grows with the window times the number of lags, and both grow with the rate. At
    // 16000 there are at most 640 lags.
    const float rate = static_cast<float>(r.pick({4000, 8000, 11025, 16000}));
    const double hz = 30.0 + r.below(1500), noise = r.below(4) * 0.3;
    // One signal in ten has fewer than 40 samples, which can be too short for any estimate.
    std::vector<float> x(static_cast<std::size_t>(r.chance(10) ? r.below(40) : 100 + r.below(3000)));
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate) +
                                0.4 * std::sin(6 * M_PI * hz * static_cast<double>(i) / rate) +
                                noise * ((r.below(2001) - 1000) / 1000.0));
    const PitchEstimate got = detect_pitch(x, rate);
    const std::optional<double> want = model_pitch(x, rate);
    found += got.found;
    ASSERT_EQ(got.found, want.has_value()) << test::probe_where(kSeed, round, 0);
    // The frequency is the one result compared with a tolerance, here one part in 10^9. Whether a
    // pitch is found at all must agree exactly.
    if (want) {
      ASSERT_NEAR(got.f0, *want, 1e-9 * *want) << test::probe_where(kSeed, round, 0);
    }
  }
  // Asks for a pitch in more than one signal out of eight, so that the test cannot pass on signals
  // where both sides find nothing.
  EXPECT_GT(found, 5 * kRounds);
}

// FLAC streams through the system's encoder: every sample is v / 2^(bits - 1), the header facts are
// the stream's, a stream cut short gives a prefix of its samples or a "FLAC: " failure.
TEST(MaterialFilesProbe, FlacStreamsDecodeToTheirScaledSamples) {
  test::TempFolder dir;
  for (int round = 0; round < 30 * kRounds; ++round) {
    Rng r(kSeed ^ (0xF1ACull << 36) ^ static_cast<std::uint64_t>(round));
    const std::string where = test::probe_where(kSeed, round, 0);
    const unsigned bits = static_cast<unsigned>(r.pick({8, 12, 16, 20, 24}));
    const unsigned channels = r.chance(90) ? 1u + static_cast<unsigned>(r.below(2)) : 3u;
    const unsigned rate = static_cast<unsigned>(r.pick({8000, 44100, 96000, 192000}));
    // Tells whether the encoder is given the total length. Without it, the reader must say that
    // the frame count is unknown.
    const bool stated = r.chance(70);
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    // Made as a multiple of the channel count so that the signal ends on a whole frame. It may be
    // empty.
    std::vector<float> x(channels * static_cast<std::size_t>(r.below(r.chance(20) ? 9000 : 600)));
    for (float& v : x) v = static_cast<float>(r.chance(5) ? r.pick({-1.0, 1.0, 0.0}) : (static_cast<int>(r.next() % 20001) - 10000) / 10000.0);
    const std::filesystem::path path = dir.path / ("s" + std::to_string(round) + ".flac");
    ASSERT_TRUE(test::write_flac(path, x, channels, rate, bits, stated)) << where << " " << bits << " bits " << rate << " Hz";
    std::ifstream in(path, std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream information states 4 to 7 bits, or a rate of 0 (the header fields written over),
    // or the stream is cut short.
    const int patch = r.below(10);
    // The bit depth less one takes five bits: the lowest bit of byte 20 and the upper half of byte
    // 21. Clearing the first and writing 3 to 6 into the second states 4 to 7 bits, and the lower
    // half, part of the length, is kept.
    if (patch == 0) image[20] &= 0xFE, image[21] = static_cast<std::uint8_t>((image[21] & 0x0F) | (3 + r.below(4)) << 4);
    // The rate takes 20 bits: bytes 18 and 19 and the upper half of byte 20. The lower half holds
    // the channels and one bit of the depth, so it is left alone.
    if (patch == 1) image[18] = image[19] = 0, image[20] &= 0x0F;
    // Only streams with an untouched header are cut, so each failure has one cause. The cut may
    // fall anywhere, even at 0 bytes.
    const bool cut = patch >= 2 && r.chance(25);
    if (cut) image.resize(static_cast<std::size_t>(r.below(static_cast<int>(image.size()))));
    std::vector<float> want;  // the encoder's integers, scaled back
    for (float v : x)
      want.push_back(static_cast<float>(static_cast<double>(static_cast<std::int64_t>(std::max(std::min(std::round(v * scale), scale - 1), -scale))) / scale));
    auto got = sniff_audio_source(memory_source(image));
    if (!got) {
      const std::string text = material_error_text(got.error());
      // The channel count is checked before the rate and the bits; a cut stream may fail anywhere.
      const std::string first = channels == 3 ? "unreadable: 3 channels: a Recording is mono or stereo"
                                : patch == 1  ? "unreadable: sample rate 0"
                                : patch == 0  ? "unreadable: FLAC at " + std::to_string((image[21] >> 4) + 1) + " bits is not supported"
                                              : "";
      const bool expected = text == first || (cut && (text.starts_with("unreadable: FLAC: ") ||
                                                      text == "unreadable: the file is shorter than a header" ||
                                                      text == "unreadable: not a WAV, AIFF or FLAC file"));
      ASSERT_TRUE(expected) << where << " " << text;
      continue;
    }
    ASSERT_TRUE(patch >= 2 && channels <= 2) << where << " opened " << bits << " bits, " << channels << " channels";
    const AudioInfo& info = got.value()->info();
    ASSERT_TRUE(info.sample_rate == rate && info.channels == channels && info.bits == bits && !info.is_float &&
                info.container == ContainerKind::Flac && !info.root_note && !info.loop_range && info.file_bytes == image.size())
        << where;
    // A FLAC header uses a length of 0 to mean unknown, so an empty stream also reports no frame
    // count even when its length was stated.
    ASSERT_EQ(info.frames, stated && !x.empty() ? std::optional<std::uint64_t>(x.size() / channels) : std::nullopt) << where;
    std::vector<float> out;
    std::string failure;
    for (;;) {
      const std::size_t ask = 1 + static_cast<std::size_t>(r.below(r.chance(20) ? 20000 : 700));
      const std::size_t before = out.size();
      auto n = got.value()->read_frames(out, ask);
      if (!n) {
        failure = material_error_text(n.error());
        break;
      }
      ASSERT_EQ(out.size() - before, n.value() * channels) << where;
      // Fewer frames than asked for means that the stream has ended, and another read must confirm
      // this by giving none. Without a known length, this is the only sign of the end.
      if (n.value() < ask) {
        auto again = got.value()->read_frames(out, 3);
        ASSERT_TRUE(again && again.value() == 0) << where << " frames after the end";
        break;
      }
    }
    // Reading may fail only for a stream that was cut. The frames delivered before the failure are
    // still compared below.
    ASSERT_TRUE(failure.empty() || (cut && failure.starts_with("unreadable: FLAC: "))) << where << " " << failure;
    // A complete stream must give every sample. One that was cut may give fewer, but those it
    // gives must match from the start.
    ASSERT_TRUE(cut ? out.size() <= want.size() : out.size() == want.size()) << where << " " << out.size() << " of " << want.size();
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(fbits(out[i]), fbits(want[i])) << where << " sample " << i << " " << out[i] << " model " << want[i];
  }
}

}  // namespace
}  // namespace vesk::helvix::files_probe
