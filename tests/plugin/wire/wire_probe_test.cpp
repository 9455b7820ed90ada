// A seeded probe of the wire between plug-in instances, the patch list's order and the export
// documents' readers, each beside a plain model of its rules: event frames built, decoded (whole,
// cut short or spoiled) and copied byte for byte, sample and event sends through subscriber rings;
// instances joining and leaving the process's session with random layouts (names again, a hub, a
// poisoned lock), the routings their audio sides take, and every block's audio and MIDI moved through
// them; random patch lists sorted; random records read, and the carried parameters document.
// VESK_WIRE_PROBE_ROUNDS multiplies the rounds; VESK_WIRE_PROBE_SEED picks the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/export_documents.h"
#include "plugin/patch_order.h"
#include "plugin/wire/wire_member.h"
#include "probe_rounds.h"
#include "seeded_rng.h"

namespace vesk::plugin::wire {
namespace {
namespace wireprobe {

// Multiplies a test's own base by the common factor, so the tests keep their proportions when a
// run is made longer: with a factor of 3, a base of 10 gives 30 rounds and a base of 250 gives
// 750.
int rounds(int base) { return base * test::probe_rounds("VESK_WIRE_PROBE_ROUNDS"); }
std::uint64_t seed() { return test::probe_seed("VESK_WIRE_PROBE_SEED", 0x5EED86); }

// Draws built on one seeded stream. The order of the draws is part of what a seed means: an extra
// draw, or one moved to another place, changes what comes after it in the same run, so a seed
// noted from an earlier failure then leads to another case.
struct Rng : test::SeededRng {
  // A bound of 0 gives 0 and takes nothing from the stream; otherwise the result lies from 0 to n
  // - 1. Picking an element with `of` still needs a list that is not empty, because index 0 of an
  // empty one does not exist.
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  std::uint64_t next64() { return (static_cast<std::uint64_t>(next()) << 32) ^ next(); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
  template <class T>
  const T& of(const std::vector<T>& v) { return v[below(static_cast<std::uint32_t>(v.size()))]; }
};

// The first few mismatches, each with the seed, round and step that drew it.
struct Report {
  std::uint64_t seed;
  int round = 0;
  std::size_t step = 0;
  int failures = 0;
  template <class What>
  bool check(bool ok, const What& what) {
    // The message comes as a callable and is built on a failure only, which matters because many
    // messages carry the whole trail or dump a document. The result is handed back so a caller can
    // stop before it reads values that only make sense after a match.
    if (ok) return true;
    // Counts each mismatch but prints the first six. The loops of the tests watch the count and
    // stop soon after it leaves zero, since once model and product disagree the later steps would
    // report the same difference again.
    if (failures++ < 6) ADD_FAILURE() << test::probe_where(seed, round, step) << ": " << what();
    return false;
  }
};

// ---- frames: the byte layout, written plainly ----

using Image = std::vector<std::uint8_t>;
// Byte offsets of a frame: the time at 0, 32768 payload bytes from 8, then sequence number, value,
// frame count and used count of four bytes each, two bytes of channels and one of kind. The fields
// end at 32795, so the last five of the 32800 bytes belong to no field, yet whole-image
// comparisons cover them too.
constexpr std::size_t kBytes = 32800, kBuf = 8, kSeq = 32776, kValue = 32780, kFrames = 32784, kUsed = 32788,
                      kChannels = 32792, kKind = 32794;

// Writes the low bytes of v, lowest first, and drops the rest; a 32-bit count of 0 lowered by one
// is therefore stored as 4294967295. Access goes through at(), so a wrong offset in the model
// throws instead of writing outside the image.
void put(Image& im, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) im.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get(const Image& im, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(im.at(at + i)) << (8 * i);
  return v;
}
// Takes the frame as raw bytes, unused ones included, so that a comparison also shows writes to
// places the layout gives no meaning. It relies on the frame type having the size and field places
// of the offsets above.
Image image_of(const WireFrame& f) {
  Image im(kBytes);
  std::memcpy(im.data(), &f, kBytes);
  return im;
}
void load(WireFrame& f, const Image& im) { std::memcpy(&f, im.data(), kBytes); }
// Random filling for a destination frame. Bytes that a call should leave alone then hold values it
// could hardly produce by chance, where a zeroed frame would hide a stray zero.
Image garbage(Rng& r) {
  Image im(kBytes);
  for (auto& b : im) b = r.byte();
  return im;
}
std::string first_difference(const Image& got, const Image& want) {
  for (std::size_t i = 0; i < kBytes; ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", model " + std::to_string(want[i]);
  return "no difference";
}

struct MEntry {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> bytes;
};

// Model of building an event frame: 255 for done, 5 for too many entries, 4 for too many bytes.
// Both limits are checked before the first write, so a refused build leaves the image as it was.
// The count is looked at first: 4097 entries give 5 whatever their size.
std::uint8_t model_build(Image& im, const std::vector<MEntry>& es, std::uint64_t time, std::uint32_t seq, float value) {
  if (es.size() > 4096) return 5;
  // The payload starts with a four-byte count, and an entry costs five bytes besides its data:
  // four for the id and one for the length. With three data bytes apiece, 4095 entries need 4 +
  // 4095 * 8 = 32764 bytes and fit, while 4096 need 32772 and give 4.
  std::size_t used = 4;
  for (const MEntry& e : es) used += 5 + e.bytes.size();
  if (used > 32768) return 4;
  put(im, 0, time, 8);
  put(im, kSeq, seq, 4);
  put(im, kValue, std::bit_cast<std::uint32_t>(value), 4);
  put(im, kFrames, 0, 4);
  put(im, kChannels, 0, 2);
  put(im, kKind, 4, 1);
  put(im, kBuf, es.size(), 4);
  std::size_t c = 4;
  for (const MEntry& e : es) {
    put(im, kBuf + c, e.id, 4);
    put(im, kBuf + c + 4, e.bytes.size(), 1);
    for (std::size_t k = 0; k < e.bytes.size(); ++k) put(im, kBuf + c + 5 + k, e.bytes[k], 1);
    c += 5 + e.bytes.size();
  }
  put(im, kUsed, used, 4);
  return 255;
}

// What a decode should give: 255 for success, 2 for a frame of another kind, 3 for bytes that end
// too early, 5 for too many entries and 6 for an entry with a bad length. The entries are filled
// in on success only.
struct MDecode {
  std::uint8_t status = 255;
  std::uint8_t kind = 0;
  std::vector<MEntry> entries;
};

// Reads only the `used` payload bytes it is given (a read past them throws).
MDecode model_decode(std::uint8_t kind, const std::vector<std::uint8_t>& p, std::size_t capacity) {
  // The order of the tests decides which status a frame with several defects gets. A frame of
  // another kind gives 2 even when it is also too short to hold a count.
  if (kind != 4) return {2, kind, {}};
  if (p.size() <= 3) return {3, kind, {}};
  // Reads four bytes, lowest first. The top byte is widened to an unsigned 32-bit value before its
  // shift, because a byte of 128 or more shifted by 24 as a plain int would reach the sign bit.
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(p.at(at) | p.at(at + 1) << 8 | p.at(at + 2) << 16 | std::uint32_t{p.at(at + 3)} << 24);
  };
  const std::uint32_t count = le32(0);
  // The fixed limit is applied to the stated count before any entry is read. A count of 4097 gives
  // 5 even if the payload holds nothing else and the caller has room for more.
  if (count > 4096) return {5, kind, {}};
  MDecode d{255, kind, {}};
  std::size_t c = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Two ways for an entry to run out of bytes, with different results: if its five-byte head
    // does not fit the frame is short and gives 3, but if the head fits and its data does not, the
    // length is held to be wrong and gives 6.
    if (c + 5 > p.size()) return {3, kind, {}};
    const std::size_t len = p.at(c + 4);
    if (len == 0 || len > 3 || c + 5 + len > p.size()) return {6, kind, {}};
    // Room is tested after the entry itself has been found good. With a capacity of 1 and a second
    // entry of length 0 the result is 6, not 5. Bytes left over after the last counted entry are
    // not looked at.
    if (d.entries.size() == capacity) return {5, kind, {}};
    d.entries.push_back(MEntry{le32(c), std::vector<std::uint8_t>(p.begin() + c + 5, p.begin() + c + 5 + len)});
    c += 5 + len;
  }
  return d;
}
// Cuts the payload out of an image by its own `used` field, so the model cannot see bytes beyond
// it. The field must be at most 32768 here; the steps that make up images keep to that.
std::vector<std::uint8_t> payload(const Image& im) {
  const auto used = static_cast<std::size_t>(get(im, kUsed, 4));
  return {im.begin() + kBuf, im.begin() + kBuf + used};
}
MDecode model_decode(const Image& im, std::size_t capacity) {
  return model_decode(static_cast<std::uint8_t>(get(im, kKind, 1)), payload(im), capacity);
}

// What a receiver's frame holds after a copy from `from`: the header and the used bytes.
void model_copy(Image& to, const Image& from) {
  // The header fields are copied by place and width, which leaves the five bytes after the kind
  // alone. With 12 bytes used, bytes 8 to 19 of the image are replaced and the payload from byte
  // 20 on keeps what the receiver had.
  const std::pair<std::size_t, int> fields[] = {{0, 8}, {kSeq, 4}, {kValue, 4}, {kFrames, 4}, {kUsed, 4}, {kChannels, 2}, {kKind, 1}};
  for (const auto& [at, n] : fields) put(to, at, get(from, at, n), n);
  const auto used = static_cast<std::size_t>(get(from, kUsed, 4));
  std::copy(from.begin() + kBuf, from.begin() + kBuf + used, to.begin() + kBuf);
}

std::string show(const MEntry& e) {
  std::string s = "{id " + std::to_string(e.id);
  for (auto b : e.bytes) s += " " + std::to_string(b);
  return s + "}";
}
// Compares all three data bytes, not just the counted ones: the unused ones must be zero. An entry
// of 0x90, 60 has to be stored as 0x90, 60, 0 with length 2. The expected entry may hold three
// bytes at most, or the padding array would overflow.
bool same_entry(const WireEntry& got, const MEntry& want) {
  std::uint8_t padded[3] = {0, 0, 0};
  std::copy(want.bytes.begin(), want.bytes.end(), padded);
  return got.id == want.id && got.length == want.bytes.size() && std::memcmp(got.bytes, padded, 3) == 0;
}

std::vector<MEntry> any_entries(Rng& r) {
  std::size_t n = r.below(12);
  std::uint32_t three = 30;  // percent of 3-byte entries
  // Gives 4090 to 4097 entries, so one list in eight of these goes past the limit of 4096. The
  // comma joins the two assignments into one statement, which lets the else below still belong to
  // this if.
  if (r.chance(15)) n = 4090 + r.below(8), three = r.below(25);  // around the count and size limits
  else if (r.chance(15)) n = r.below(4097);
  std::vector<MEntry> es(n);
  for (MEntry& e : es) {
    e.id = r.chance(50) ? r.below(4096) : r.next();
    e.bytes.resize(r.chance(three) ? 3 : 1 + r.below(2));
    for (auto& b : e.bytes) b = r.byte();
  }
  return es;
}
// Turns model entries into the product's. The result of making an entry is not looked at, so the
// lists given here must hold one to three data bytes per entry; entry_step checks separately that
// other lengths are refused.
std::vector<WireEntry> real_entries(const std::vector<MEntry>& es) {
  std::vector<WireEntry> out(es.size());
  for (std::size_t i = 0; i < es.size(); ++i) wire_entry_new(es[i].id, es[i].bytes.data(), es[i].bytes.size(), out[i]);
  return out;
}
// Mostly whole numbers from 0 to 192000, otherwise any bit pattern at all, infinities and NaNs
// among them. A NaN is not equal to itself, so code that checks these values has to compare their
// bits.
float any_float(Rng& r) { return r.chance(70) ? static_cast<float>(r.below(192001)) : std::bit_cast<float>(r.next()); }

// An entry from 0 to 5 bytes: made only from 1 to 3, its unused bytes zero; otherwise untouched.
void entry_step(Rng& r, Report& rep) {
  std::uint8_t bytes[5];
  for (auto& b : bytes) b = r.byte();
  const std::size_t n = r.below(6);
  const std::uint32_t id = r.next();
  WireEntry e;
  // Marks every field of the output beforehand. If making the entry is refused, the marks must
  // still be there, which shows that the call decides before it writes.
  e.id = 0xA5A5A5A5, e.bytes[0] = e.bytes[1] = e.bytes[2] = 0xA5, e.length = 0xA5;
  const MEntry before{e.id, {0xA5, 0xA5, 0xA5}};
  const bool made = wire_entry_new(id, bytes, n, e);
  rep.check(made == (n >= 1 && n <= 3), [&] { return "an entry of " + std::to_string(n) + " bytes"; });
  if (made) {
    rep.check(same_entry(e, MEntry{id, {bytes, bytes + n}}), [&] { return "the entry's fields"; });
  } else {
    rep.check(e.id == before.id && e.length == 0xA5 && std::equal(e.bytes, e.bytes + 3, before.bytes.begin()), [&] { return "a refused entry changed its output"; });
  }
}

// Runs one random list through build, decode and copy, with the model beside each stage. The image
// from the build feeds the decode, usually after some damage, and the same damaged image is then
// the source of the copy.
void frame_step(Rng& r, Report& rep) {
  const std::vector<MEntry> es = any_entries(r);
  const std::vector<WireEntry> real = real_entries(es);
  const std::uint64_t time = r.next64();
  const std::uint32_t seq = r.next();
  const float value = any_float(r);
  auto f = std::make_unique<WireFrame>();
  // The same random bytes go into the real frame and into the model's image, so the two start
  // equal. After the build the whole images are compared, which covers the payload past the used
  // bytes and, when the build is refused, the complete frame.
  Image want = garbage(r);
  load(*f, want);
  const std::uint8_t got = wire_frame_build(*f, real.data(), real.size(), time, seq, value);
  const std::uint8_t status = model_build(want, es, time, seq, value);
  rep.check(got == status, [&] {
    return "building " + std::to_string(es.size()) + " entries gives " + std::to_string(got) + ", model " +
           std::to_string(status);
  });
  const Image built = image_of(*f);
  rep.check(built == want, [&] { return "the built frame: " + first_difference(built, want); });

  // Decode it as built, or spoiled: another kind, `used` cut, a length byte, the count, payload bytes.
  Image im = status == 255 ? want : garbage(r);
  // A refused build leaves no event frame to decode, so random bytes stand in for one. Their
  // `used` must be cut to 0 to 32768 first, because decoding a frame with a larger value stops the
  // process; the kind is mostly set to 4 so that the payload gets read.
  if (status != 255) put(im, kKind, r.chance(80) ? 4 : r.below(7), 1), put(im, kUsed, r.below(32769), 4);
  const auto used = static_cast<std::uint32_t>(get(im, kUsed, 4));
  const auto count = static_cast<std::uint32_t>(get(im, kBuf, 4));
  // Cases 0 to 5 each damage one thing and 6 to 8 change nothing, so about a third of the frames
  // are decoded just as they were.
  switch (r.below(9)) {
    case 0: put(im, kKind, r.below(7), 1); break;
    case 1: put(im, kUsed, r.below(used + 1), 4); break;
    case 2:  // too short for the count, of no entries or of some
      // From 0 to 4 bytes used. Below 4 the count itself does not fit and the status is 3; at
      // exactly 4 a count of zero is a good frame with no entries, while a small count above zero
      // runs short at its first entry and gives 3 as well.
      put(im, kUsed, r.below(5), 4);
      if (r.chance(50)) put(im, kBuf, 0, 4);
      break;
    case 3:
      if (!es.empty() && status == 255) {
        std::size_t c = 4;
        // Walks over the entries in front of the chosen one to find where it starts, five bytes
        // and its data for each. The byte four places further on is its length, which then gets a
        // value from 0 to 5; 1 to 3 are allowed lengths but may shift where the next entries are
        // read.
        for (std::size_t i = 0, at = r.below(static_cast<std::uint32_t>(es.size())); i < at; ++i) c += 5 + es[i].bytes.size();
        put(im, kBuf + c + 4, r.below(6), 1);
      }
      break;
    // Either the count moved by one at most, down, not at all or up, or a value from 4096 to 4098
    // around the fixed limit. A count of 0 moved down wraps to 4294967295 and must be refused like
    // any other count over the limit.
    case 4: put(im, kBuf, r.chance(50) ? count + r.below(3) - 1 : 4096 + r.below(3), 4); break;
    case 5:
      for (int k = 0; k < 3 && used > 4; ++k) put(im, kBuf + 4 + r.below(used - 4), r.byte(), 1);
      break;
    default: break;
  }
  // A capacity of 5000 lies above the 4096 entries a frame may state, so it does not limit the
  // decode. The other choice runs from 0 to two more than the count the frame had before the
  // damage, to catch a list that just fits and one that just does not.
  const std::size_t capacity = r.chance(60) ? 5000 : r.below(std::min<std::uint32_t>(count, 5000) + 3);
  load(*f, im);
  std::vector<WireEntry> out(capacity);
  const WireDecode d = wire_frame_decode(*f, out.data(), capacity);
  const MDecode m = model_decode(im, capacity);
  // The number of entries is compared on success only; after a refusal the test says nothing about
  // it or about what was written to the output.
  const bool ok = rep.check(d.status == m.status && (m.status != 255 || d.count == m.entries.size()), [&] {
    return "decoding gives status " + std::to_string(d.status) + " count " + std::to_string(d.count) + ", model " +
           std::to_string(m.status) + " count " + std::to_string(m.entries.size()) + " (used " +
           std::to_string(get(im, kUsed, 4)) + ", kind " + std::to_string(get(im, kKind, 1)) + ")";
  });
  if (ok && m.status == 2) rep.check(d.kind == m.kind, [&] { return "the kind a wrong-kind decode reports"; });
  for (std::size_t i = 0; ok && m.status == 255 && i < m.entries.size(); ++i) {
    if (!rep.check(same_entry(out[i], m.entries[i]), [&] { return "decoded entry " + std::to_string(i) + ", model " + show(m.entries[i]); }))
      break;
  }

  // A copy takes the header and the used bytes, nothing else.
  Image to = garbage(r);
  // The destination gets random bytes of its own, different from the source's, so a copy that
  // takes too much shows up as clearly as one that takes too little. The source may be a damaged
  // frame: the model copies by `used` alone and does not look at the kind.
  load(*f, to);
  auto from = std::make_unique<WireFrame>();
  load(*from, im);
  wire_frame_copy(*f, *from);
  model_copy(to, im);
  const Image copied = image_of(*f);
  rep.check(copied == to, [&] { return "the copy: " + first_difference(copied, to); });
}

// One outlet with a few subscriber rings, each read by a routing of its own.
struct SendBench {
  // The real outlet keeps serials, rings and drop counters side by side, one place in each per
  // subscriber. The model mirrors them with a queue of images and a plain drop count at the same
  // index.
  WireOutlet outlet;
  std::vector<WireRouting> readers;
  // Sequence numbers handed out so far. A send that is refused uses one up as well, so the next
  // good frame shows a gap; the check on the outlet's own counter after each send depends on this.
  std::uint32_t counter = 0;
  std::vector<std::deque<Image>> rings;
  std::vector<std::uint64_t> drops;

  SendBench(Rng& r, std::uint8_t type) {
    outlet.name = "o";
    outlet.type = type;
    outlet.scratch = std::make_unique<WireFrame>();
    outlet.counter = std::make_shared<std::atomic<std::uint32_t>>(0);
    // From none to three subscribers. With none, a good send has nowhere to go and still gives
    // 255.
    const std::uint32_t n = r.below(4);
    for (std::uint32_t i = 0; i < n; ++i) {
      auto ring = std::make_shared<WireRing>();
      outlet.serials.push_back(i);
      outlet.rings.push_back(ring);
      outlet.drops.push_back(std::make_shared<std::atomic<std::uint64_t>>(0));
      WireRouting reader;
      // The inlet shares the very ring the outlet writes to. One routing per ring keeps the
      // readers apart: a receive through one of them cannot take a frame meant for another, and so
      // the rings fill to different depths.
      reader.inlets.push_back(WireInlet{"o", outlet.type, "m", "p", ring, i});
      readers.push_back(std::move(reader));
    }
    rings.resize(n);
    drops.resize(n);
  }

  // A ring holds four frames. When it is full the new frame is dropped and the waiting ones stay,
  // and the other rings are still served: with four frames in the first ring and one in the
  // second, the second gets the frame, the first counts a drop and the result is 7.
  std::uint8_t deliver(const Image& im) {
    std::uint8_t result = 255;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      if (rings[i].size() == 4) {
        ++drops[i];
        result = 7;
      } else {
        rings[i].push_back(im);
      }
    }
    return result;
  }

  void step(Rng& r, Report& rep) {
    const std::uint64_t time = r.next64();
    const float value = any_float(r);
    if (!readers.empty() && r.chance(40)) {
      const std::size_t i = r.below(static_cast<std::uint32_t>(readers.size()));
      auto f = std::make_unique<WireFrame>();
      Image want = garbage(r);
      load(*f, want);
      const bool got = wire_receive(readers[i], "o", *f);
      rep.check(got == !rings[i].empty(), [&] { return "a receive from ring " + std::to_string(i); });
      if (got && !rings[i].empty()) {
        // The receiver's frame was filled with random bytes, and a receive must act like a copy
        // into it: header and used bytes replaced, the rest as before. That is why the model can
        // queue images whose unused part is zero although a real slot may hold older data there.
        model_copy(want, rings[i].front());
        rings[i].pop_front();
        const Image im = image_of(*f);
        rep.check(im == want, [&] { return "the received frame: " + first_difference(im, want); });
      }
      return;
    }
    std::uint8_t got = 0, want = 0;
    const std::uint32_t seq = counter++;  // taken before the frame is checked
    Image im(kBytes);
    if (r.chance(40)) {
      std::vector<MEntry> es = any_entries(r);
      // Long lists are mostly cut down to at most seven entries. The rest stay long, so that
      // refused builds also occur on the way through a send, where they must still use up a
      // sequence number.
      if (es.size() > 8 && r.chance(70)) es.resize(r.below(8));
      const std::vector<WireEntry> real = real_entries(es);
      got = wire_send_events(outlet, real.data(), real.size(), time, value);
      want = model_build(im, es, time, seq, value);
      if (want == 255) want = deliver(im);
    } else {
      const std::uint32_t channels = r.chance(70) ? 1 + r.below(2) : r.below(10);
      const std::uint32_t frames = r.chance(10) ? 1020 + r.below(8) : r.below(300);
      // One sample more than is sent, so that the vector is not empty and its pointer is usable
      // when channels or frames are 0.
      std::vector<float> samples(channels * frames + 1);
      for (float& s : samples) s = any_float(r);
      got = wire_send_samples(outlet, samples.data(), channels, frames, time, value);
      const std::uint8_t t = outlet.type;
      // Type 0 takes one to eight channels of up to 1024 frames and gives 5 otherwise. Types 1 and
      // 2 take a single channel, tested before the length: two channels of 1025 frames give 9, one
      // channel of 1025 frames gives 5. Other types take no samples and give 9.
      if (t == 0) want = channels >= 1 && channels <= 8 && frames <= 1024 ? 255 : 5;
      else if (t == 1 || t == 2) want = channels != 1 ? 9 : frames > 1024 ? 5 : 255;
      else want = 9;
      if (want == 255) {
        // Types 0, 1 and 2 become kinds 1, 2 and 3; kind 4 is left to events. The largest block, 8
        // channels of 1024 frames at four bytes, is 32768 bytes and fills the payload exactly.
        put(im, kKind, t == 0 ? 1 : t + 1, 1);
        put(im, kChannels, channels, 2);
        put(im, kFrames, frames, 4);
        put(im, 0, time, 8);
        put(im, kValue, std::bit_cast<std::uint32_t>(value), 4);
        put(im, kSeq, seq, 4);
        put(im, kUsed, channels * frames * 4, 4);
        std::memcpy(im.data() + kBuf, samples.data(), channels * frames * 4);
        want = deliver(im);
      }
    }
    rep.check(got == want, [&] {
      return "a send on an outlet of type " + std::to_string(outlet.type) + " gives " + std::to_string(got) +
             ", model " + std::to_string(want);
    });
    rep.check(outlet.counter->load() == counter, [&] { return "the outlet's frame counter"; });
    for (std::size_t i = 0; i < drops.size(); ++i)
      rep.check(outlet.drops[i]->load() == drops[i], [&] { return "the drops of ring " + std::to_string(i); });
  }
};

TEST(WireProbe, FramesBuildDecodeCopyAndSendAsTheLayoutSays) {
  Report rep{seed()};
  Rng r{rep.seed};
  // A bench lives for one round, so its rings fill, drop and drain over 40 steps. With the base of
  // 10 rounds each of the five types gets two of them.
  for (rep.round = 0; rep.round < rounds(10) && rep.failures == 0; ++rep.round) {
    SendBench bench(r, static_cast<std::uint8_t>(rep.round % 5));  // every port type, and one no port has
    for (rep.step = 0; rep.step < 40 && rep.failures == 0; ++rep.step) {
      entry_step(r, rep);
      if (rep.step % 2 == 0) frame_step(r, rep);
      bench.step(r, rep);
    }
  }
}

// A frame whose `used` runs past its buffer stops its reader instead of being read past the buffer.
TEST(WireProbe, AFrameUsedPastItsBufferStopsItsReader) {
  // The payload holds 32768 bytes, so the first value is one too many and the second is the
  // largest the field can hold. EXPECT_DEATH runs its statement in a child process, which is why
  // the loop can go on after each stop.
  for (const std::uint32_t used : {32769u, 0xFFFFFFFFu}) {
    auto f = std::make_unique<WireFrame>();
    auto to = std::make_unique<WireFrame>();
    // The kind has to be right for the decode to get as far as the used count; a frame of another
    // kind would be turned away for that first.
    f->kind = kKindEvents;
    f->used = used;
    WireEntry e[1];
    EXPECT_DEATH((void)wire_frame_decode(*f, e, 1), "used past its buffer") << used;
    EXPECT_DEATH(wire_frame_copy(*to, *f), "used past its buffer") << used;
  }
}

// ---- membership and routing: the session's rules, written plainly ----

struct MLink {
  // One directed connection from a sending port to a receiving one. Its serial also names its ring
  // and its drop count in the model, and counts from 0 within a probe.
  std::string signal, from, from_port, to, to_port;
  std::uint64_t serial = 0;
  std::uint8_t type = 0;
};
struct MOutlet {
  std::string signal;
  std::uint8_t type = 0;
  std::vector<std::uint64_t> serials;
};
struct MRouting {
  std::vector<MOutlet> outlets;
  std::vector<MLink> inlets;
};
struct MHandoff {
  // The routing made for a member but not yet taken, and how many were overwritten while waiting.
  // The session and the member's object share this record, so when a new member takes over the
  // name, the old object keeps its own record and can still take what was left in it.
  std::optional<MRouting> pending;
  std::uint64_t replaced = 0;
};
// One WireMember (an instance's core) as the model has it.
struct MObject {
  std::string name;
  std::unique_ptr<WireMember> real;
  std::shared_ptr<MHandoff> handoff;
  // The routing this object last took. It may be older than the session's present links, and sends
  // and reads keep using it until the next take.
  std::optional<MRouting> current;
  std::optional<std::string> audio_out, audio_in, events_out, events_in;
};
struct MEvent {
  std::uint8_t kind, data;
  std::uint16_t value;
  std::uint32_t offset;
  bool operator==(const MEvent&) const = default;
};

struct Session {
  // Ordered by name, and the rebuild depends on that: the order of the names decides the order of
  // the links, their serials and the order in which an inlet's rings are read.
  std::map<std::string, std::vector<WirePort>> members;
  std::map<std::string, std::shared_ptr<MHandoff>> handoffs;
  std::optional<std::string> hub;
  std::vector<MLink> links;
  std::uint64_t serial = 0;
  // Next frame number per member name and signal. Entries are not removed when a member leaves, so
  // a member that joins again under the same name goes on counting where the earlier one stopped.
  std::map<std::pair<std::string, std::string>, std::uint32_t> counters;
  // Waiting frames and drop counts by link serial. Neither is cleared when links are made anew,
  // because an object that has not taken its new routing still sends to and reads from the old
  // rings.
  std::map<std::uint64_t, std::deque<Image>> rings;
  std::map<std::uint64_t, std::uint64_t> drops;
  bool poisoned = false;

  // Links the outputs of x to the inputs of y; the other direction takes a second call. An even
  // direction sends and exactly 1 receives, so a port of direction 2 can send while one of 3 does
  // neither. Ports without a signal are skipped, and two matching outputs with two matching inputs
  // make four links.
  void link(const std::string& x, const std::string& y) {
    for (const WirePort& o : members[x]) {
      if ((o.direction & 1) != 0 || o.signal.empty()) continue;
      for (const WirePort& p : members[y])
        if (p.direction == 1 && p.signal == o.signal && p.type == o.type) {
          links.push_back(MLink{o.signal, x, o.name, y, p.name, serial, o.type});
          drops[serial++] = 0;
        }
    }
  }
  // Makes all links again, whatever changed. Every link gets a new serial and thus an empty ring,
  // even between members that stayed, so frames still waiting in the old rings can be reached only
  // through routings taken earlier.
  void rebuild() {
    links.clear();
    std::vector<std::string> names;
    for (const auto& [n, ports] : members) names.push_back(n);
    // Takes each pair of names once and links it both ways. With a hub, only pairs that include it
    // are linked: for members a, b and c with hub b, a-b and b-c are joined and a-c is not.
    for (std::size_t i = 0; i < names.size(); ++i)
      for (std::size_t j = i + 1; j < names.size(); ++j)
        if (!hub || *hub == names[i] || *hub == names[j]) link(names[i], names[j]), link(names[j], names[i]);
    serial = std::max<std::uint64_t>(serial, links.size());
    for (const std::string& n : names) {
      MRouting routing;
      // One outlet per signal, in the order of the signal names, holding the type of the first
      // link found. A member that sends audio and events on one signal gets a single outlet: if
      // the audio link comes first its type is 0, and the serials of the event links are added to
      // the same list.
      std::map<std::string, MOutlet> by_signal;
      for (const MLink& l : links) {
        if (l.from == n) {
          MOutlet& o = by_signal.try_emplace(l.signal, MOutlet{l.signal, l.type, {}}).first->second;
          o.serials.push_back(l.serial);
        }
        if (l.to == n) routing.inlets.push_back(l);
      }
      for (auto& [s, o] : by_signal) routing.outlets.push_back(std::move(o));
      // Every member gets a routing, also one without links. If the last was not yet taken it is
      // overwritten and counted, so after three rebuilds without a take the member holds the third
      // routing and a count of 2.
      MHandoff& h = *handoffs.at(n);
      if (h.pending) ++h.replaced;
      h.pending = std::move(routing);
    }
  }
  // Leaving under a name nobody holds still rebuilds, which gives new serials and routings to all
  // the members present. While the session is poisoned nothing changes at all and the member stays
  // listed.
  void leave(const std::string& name) {
    if (poisoned) return;  // the wires stay until the session goes
    members.erase(name);
    handoffs.erase(name);
    if (hub == name) hub.reset();
    rebuild();
  }
  // The next waiting frame on a routing's inlets of that signal, in inlet order.
  std::optional<Image> receive(const MRouting& routing, const std::string& signal) {
    // The first inlet with something waiting wins, so a ring is emptied before the next one on the
    // same signal is read. Frames of two senders therefore come out sender by sender and not in
    // the order of their times.
    for (const MLink& l : routing.inlets) {
      auto& ring = rings[l.serial];
      if (l.signal != signal || ring.empty()) continue;
      Image im = ring.front();
      ring.pop_front();
      return im;
    }
    return std::nullopt;
  }
  // Works on the serials of the routing the sender holds, which may be out of date. A ring that
  // its reader has left behind then fills up, and from the fifth frame on the send gives 7.
  std::uint8_t deliver(const MOutlet& o, const Image& im) {
    std::uint8_t result = 255;
    for (const std::uint64_t s : o.serials) {
      if (rings[s].size() == 4) {
        ++drops[s];
        result = 7;
      } else {
        rings[s].push_back(im);
      }
    }
    return result;
  }
};

// Null when the object names no such port, has not taken a routing, or nobody listens on the
// signal. The callers count all three as success with nothing sent and no sequence number used.
const MOutlet* outlet_of(const MObject& o, const std::optional<std::string>& signal) {
  if (!signal || !o.current) return nullptr;
  for (const MOutlet& out : o.current->outlets)
    if (out.signal == *signal) return &out;
  return nullptr;
}

struct MembershipProbe {
  // Does each action on the real session and on the model and compares the results at once.
  // Objects stand for the instances' cores; the session model holds what they share. The trail
  // logs the actions in order, so that a failure message shows how the state came about.
  Rng r;
  Report& rep;
  // Put in front of member names and signals alike, so that this probe's members link among
  // themselves and its links can be picked out of the registry, which the whole process shares.
  std::string prefix;
  Session s;
  std::vector<MObject> objects;
  std::optional<std::uint64_t> serial_offset;  // the registry's serials run on from earlier tests'
  std::uint64_t time = 0;
  std::string trail;

  MembershipProbe(std::uint64_t seed, Report& report, int run) : r{seed}, rep(report) {
    prefix = "wprobe" + std::to_string(run) + "-";
  }

  std::string name(std::uint32_t k) const { return prefix + std::to_string(k); }
  // Four times in seven the signal is "s", twice "t" and once empty. Few signals make links
  // common; the empty one stays without the prefix, because a prefixed one would no longer be
  // empty and would start to link.
  std::string signal() {
    static const std::vector<std::string> signals = {"s", "s", "s", "s", "t", "t", ""};
    const std::string& sig = r.of(signals);
    return sig.empty() ? sig : prefix + sig;
  }
  WireLayout layout() {
    static const std::vector<std::string> port_names = {"p0", "p1", "p2", "p3"};
    static const std::vector<std::uint8_t> directions = {0, 0, 1, 1, 1, 2, 3};
    static const std::vector<std::uint8_t> types = {0, 0, 0, 3, 3, 1, 2};
    WireLayout l;
    if (r.chance(60)) {
      // An instrument's usual ports, some of them: audio out and in, notes out and in.
      const auto usual_signal = [&] { return r.chance(75) ? prefix + "s" : signal(); };
      const WirePort usual[] = {{"p0", usual_signal(), 0, 0}, {"p1", usual_signal(), 1, 0}, {"p2", usual_signal(), 0, 3},
                                {"p3", usual_signal(), 1, 3}};
      for (const WirePort& p : usual)
        if (r.chance(85)) l.ports.push_back(p);
      if (r.chance(20)) l.ports.push_back(WirePort{r.of(port_names), signal(), r.of(directions), r.of(types)});
      l.hub = r.chance(8);
      // The port names are set even if the port itself was left out above. Such a name leads to no
      // signal, which is a case of its own beside a port that has an empty signal.
      l.audio_out = "p0", l.audio_in = "p1", l.events_out = "p2";
      if (r.chance(20)) l.audio_in = "p3";  // events where audio is read
      return l;
    }
    // Names are drawn with repeats, so two ports may share one; a lookup by name then takes the
    // first. One layout in ten of these has no ports, and joining with it must give no member.
    for (std::uint32_t i = 0, n = r.chance(10) ? 0 : 1 + r.below(5); i < n; ++i)
      l.ports.push_back(WirePort{r.of(port_names), signal(), r.of(directions), r.of(types)});
    l.hub = r.chance(8);
    const auto pick = [&]() -> std::optional<std::string> {
      if (r.chance(20)) return std::nullopt;
      // No port is called "p9", so this names a port that does not exist and the member must end
      // up without that signal.
      return r.chance(10) ? std::string("p9") : r.of(port_names);
    };
    l.audio_out = pick(), l.audio_in = pick(), l.events_out = pick();
    return l;
  }

  // Picks one of five names, so names soon come round again. Objects of that name are walked from
  // the last to the first, because a drop erases from the list and would otherwise shift an object
  // past the index.
  void join() {
    const std::string n = name(r.below(5));
    // Mostly an instance's core is dropped before it is built again; else the new member replaces
    // the old one, whose later drop leaves under the shared name.
    for (std::size_t i = objects.size(); i-- > 0;)
      if (objects[i].name == n && r.chance(80)) drop(i);
    const WireLayout l = layout();
    trail += "join " + n + (l.hub ? " hub" : "") + ":";
    for (const WirePort& p : l.ports)
      trail += " " + p.name + "/" + p.signal + "/" + std::to_string(p.direction) + "/" + std::to_string(p.type);
    trail += "\n";
    std::unique_ptr<WireMember> real = wire_join(l, n);
    // A member comes back when the layout has ports and the session is not poisoned. Without one
    // the model stays unchanged, and the registry check at the end of the step shows whether the
    // real session did too.
    const bool joins = !l.ports.empty() && !s.poisoned;
    rep.check((real != nullptr) == joins, [&] { return "joining " + n + ": membership " + std::to_string(joins) + "\n" + trail; });
    if (!real || !joins) return;
    // Replacing a member is a leave followed by a join, with a rebuild for each. Another member
    // that took no routing in between sees its waiting one overwritten twice, and serials move on
    // twice; a single rebuild here would put the later serials out of step.
    if (s.members.erase(n) != 0) {
      s.handoffs.erase(n);
      if (s.hub == n) s.hub.reset();
      s.rebuild();
    }
    auto handoff = std::make_shared<MHandoff>();
    s.members[n] = l.ports;
    s.handoffs[n] = handoff;
    // The newest member that asks to be the hub becomes it, even if another holds the place.
    if (l.hub) s.hub = n;
    s.rebuild();
    MObject o{n, std::move(real), handoff, std::nullopt, {}, {}, {}, {}};
    // Gives the signal of the first port with that name. An existing port without a signal gives
    // an empty text, not an absent value, and the comparison with the real member keeps the two
    // apart.
    const auto signal_of = [&](const std::optional<std::string>& port) -> std::optional<std::string> {
      if (!port) return std::nullopt;
      for (const WirePort& p : l.ports)
        if (p.name == *port) return p.signal;
      return std::nullopt;
    };
    o.audio_out = signal_of(l.audio_out), o.audio_in = signal_of(l.audio_in), o.events_out = signal_of(l.events_out);
    // The layout does not name this port: it is the first that receives events and has a signal,
    // in the order of the layout.
    for (const WirePort& p : l.ports)
      if (p.type == 3 && p.direction == 1 && !p.signal.empty()) {
        o.events_in = p.signal;
        break;
      }
    const WireMember& m = *o.real;
    rep.check(m.audio_out == o.audio_out && m.audio_in == o.audio_in && m.events_out == o.events_out &&
                  m.events_in == o.events_in,
              [&] { return "the signals of " + n + "\n" + trail; });
    objects.push_back(std::move(o));
  }

  // Dropping a core leaves under its name, whichever member holds the name now.
  void drop(std::size_t i) {
    trail += "drop " + objects[i].name + "\n";
    // The name is copied first because the object is gone after the erase. The erase destroys the
    // real member, which leaves the session, and the model follows; if a newer member has the name
    // by then, it is that one which loses its place.
    const std::string n = objects[i].name;
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(i));
    s.leave(n);
  }

  void take(MObject& o) {
    const bool took = o.real->take_routing();
    trail += "take " + o.name + "\n";
    if (!rep.check(took == o.handoff->pending.has_value(), [&] { return "taking " + o.name + "'s routing\n" + trail; }))
      return;
    if (!took) return;
    // Moving out of an optional leaves it engaged, so it has to be reset by hand. Without the
    // reset the model would go on expecting a routing at the next take and would count a replaced
    // one too many at the next rebuild.
    o.current = std::move(o.handoff->pending);
    o.handoff->pending.reset();
    const WireRouting& got = *o.real->routing();
    const MRouting& want = *o.current;
    bool same = got.outlets.size() == want.outlets.size() && got.inlets.size() == want.inlets.size();
    for (std::size_t i = 0; same && i < got.outlets.size(); ++i) {
      const WireOutlet& g = got.outlets[i];
      same = g.name == want.outlets[i].signal && g.type == want.outlets[i].type &&
             g.rings.size() == want.outlets[i].serials.size() && g.serials.size() == g.rings.size();
      // Real serials are the model's plus a fixed offset. The offset is set by the registry check
      // that ends the step in which links first appear, so it is known before a later step can
      // take a routing with serials in it.
      for (std::size_t k = 0; same && k < g.serials.size(); ++k) same = g.serials[k] == want.outlets[i].serials[k] + *serial_offset;
    }
    for (std::size_t i = 0; same && i < got.inlets.size(); ++i) {
      const WireInlet& g = got.inlets[i];
      const MLink& l = want.inlets[i];
      same = g.name == l.signal && g.type == l.type && g.from_member == l.from && g.from_port == l.from_port &&
             g.serial == l.serial + *serial_offset;
    }
    rep.check(same, [&] { return "the routing " + o.name + " took\n" + trail; });
  }

  void post_block(MObject& o) {
    // Lengths up to 8999 go beyond the 8192 frames one call sends, and the two sides sometimes
    // differ in length, in which case the shorter one counts.
    const std::size_t nl = r.chance(20) ? r.below(9000) : r.below(1300), nr = r.chance(80) ? nl : r.below(1300);
    std::vector<float> left(nl), right(nr);
    for (float& x : left) x = any_float(r);
    for (float& x : right) x = any_float(r);
    const double rate = r.chance(50) ? 48000 : 44100.5;
    // The clock moves further than the 8192 frames a block can fill, so the times of two blocks do
    // not overlap.
    const std::uint64_t t = time += 10000;
    trail += "post_block " + o.name + " " + std::to_string(nl) + "/" + std::to_string(nr) + "\n";
    const bool got = wire_post_block(*o.real, left.data(), nl, right.data(), nr, t, rate);
    bool want = true;
    if (const MOutlet* out = outlet_of(o, o.audio_out)) {
      const std::size_t n = std::min({nl, nr, std::size_t{8192}});
      // Cuts the block into frames of up to 1024: a length of 2500 gives 1024, 1024 and 452,
      // stamped t, t + 1024 and t + 2048. An empty block sends nothing and counts as success.
      for (std::size_t start = 0; start < n; start += 1024) {
        const std::size_t chunk = std::min<std::size_t>(1024, n - start);
        // The number is taken before the outlet's type is looked at, so chunks refused with 9 use
        // up numbers too.
        const std::uint32_t seq = s.counters[{o.name, out->signal}]++;
        std::uint8_t status = out->type == 0 ? 255 : 9;
        if (status == 255) {
          Image im(kBytes);
          put(im, 0, t + start, 8);
          put(im, kSeq, seq, 4);
          put(im, kValue, std::bit_cast<std::uint32_t>(static_cast<float>(rate)), 4);
          put(im, kFrames, chunk, 4);
          put(im, kUsed, chunk * 8, 4);
          put(im, kChannels, 2, 2);
          put(im, kKind, 1, 1);
          for (std::size_t i = 0; i < chunk; ++i) {
            put(im, kBuf + 8 * i, std::bit_cast<std::uint32_t>(left[start + i]), 4);
            put(im, kBuf + 8 * i + 4, std::bit_cast<std::uint32_t>(right[start + i]), 4);
          }
          status = s.deliver(*out, im);
        }
        // One chunk that fails makes the whole call false, but the chunks after it are still sent.
        want = want && status == 255;
      }
    }
    rep.check(got == want, [&] { return "posting a block from " + o.name + "\n" + trail; });
  }

  void read_audio(MObject& o) {
    const std::size_t frames = r.chance(20) ? r.below(9000) : r.below(1500);
    trail += "read_audio " + o.name + " " + std::to_string(frames) + "\n";
    const WireAudioIn got = wire_read_audio(*o.real, frames);
    std::vector<std::uint32_t> left, right;
    if (o.audio_in && o.current) {
      const std::size_t limit = std::min<std::size_t>(frames, 8192);
      // Gathers frames until enough is read or nothing waits. A frame is out of its ring before it
      // is judged, so one that is refused is lost and also ends the read; a good frame with no
      // samples adds nothing and the loop goes on.
      while (left.size() < limit) {
        const std::optional<Image> f = s.receive(*o.current, *o.audio_in);
        if (!f) break;
        const auto kind = get(*f, kKind, 1), channels = get(*f, kChannels, 2), fr = get(*f, kFrames, 4);
        // Refuses event frames, frames without channels, and those whose used bytes do not match
        // channels times frames times four. For two channels of 10 frames that has to be exactly
        // 80.
        if (kind == 4 || channels == 0 || channels * fr > 16384 || channels * fr * 4 != get(*f, kUsed, 4)) break;
        // What does not fit is dropped with the frame: with 100 frames asked for and one of 256
        // waiting, the first 100 are returned and the other 156 do not turn up in the next read.
        const std::size_t n = std::min<std::size_t>(fr, limit - left.size());
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t at = kBuf + 4 * i * channels;
          left.push_back(static_cast<std::uint32_t>(get(*f, at, 4)));
          // A single channel goes to both sides. With more, the first two are taken, and stepping
          // by the channel count skips the rest.
          right.push_back(static_cast<std::uint32_t>(get(*f, channels == 1 ? at : at + 4, 4)));
        }
      }
    }
    bool same = got.count == left.size();
    // Compared as bits, because the samples can be NaNs and a comparison as floats would then fail
    // on equal data.
    for (std::size_t i = 0; same && i < left.size(); ++i)
      same = std::bit_cast<std::uint32_t>(got.left[i]) == left[i] && std::bit_cast<std::uint32_t>(got.right[i]) == right[i];
    rep.check(same, [&] {
      return "reading audio at " + o.name + ": " + std::to_string(got.count) + " frames, model " +
             std::to_string(left.size()) + "\n" + trail;
    });
  }

  // One message on the events-out signal: the model's status, or nothing sent.
  bool model_midi(MObject& o, const std::vector<std::uint8_t>& bytes, std::uint64_t t, double rate) {
    const MOutlet* out = outlet_of(o, o.events_out);
    // Without an outlet, or with a message of no bytes or more than three, nothing is sent, no
    // number is used and the call still counts as success. The outlet's type is not asked here:
    // events go out on whatever outlet carries the signal.
    if (out == nullptr || bytes.empty() || bytes.size() > 3) return true;
    Image im(kBytes);
    const std::uint32_t seq = s.counters[{o.name, out->signal}]++;
    model_build(im, {MEntry{0, bytes}}, t, seq, static_cast<float>(rate));
    return s.deliver(*out, im) == 255;
  }

  void post_midi(MObject& o) {
    // From 0 to 4 bytes, which covers one length too short and one too long beside the three that
    // are sent.
    std::vector<std::uint8_t> bytes(r.below(5));
    for (auto& b : bytes) b = r.byte();
    const std::uint64_t t = time += 100;
    trail += "post_midi " + o.name + " " + std::to_string(bytes.size()) + "\n";
    const bool got = wire_post_midi(*o.real, bytes.data(), bytes.size(), t, 48000);
    rep.check(got == model_midi(o, bytes, t, 48000), [&] { return "posting MIDI from " + o.name + "\n" + trail; });
  }

  void post_events(MObject& o) {
    std::vector<BlockMidiEvent> events(r.below(7));
    for (auto& e : events) {
      e.kind = static_cast<std::uint8_t>(r.below(8));
      e.data = r.chance(80) ? static_cast<std::uint8_t>(r.below(128)) : r.byte();
      e.value = static_cast<std::uint16_t>(r.chance(30) ? r.below(3) : r.next());
      e.offset = r.below(2048);
    }
    const std::uint64_t t = time += 4096;
    trail += "post_events " + o.name + " " + std::to_string(events.size()) + "\n";
    const bool got = wire_post_events(*o.real, events.data(), events.size(), t, 44100);
    bool want = true;
    for (const BlockMidiEvent& e : events) {
      const auto d2 = static_cast<std::uint8_t>(e.value & 0xFF);  // data 2 is the value's first byte
      std::vector<std::uint8_t> msg;
      switch (e.kind) {
        // A note on whose low value byte is 0 is sent with velocity 1, since in MIDI a velocity of
        // 0 means note off. A value of 256 has a low byte of 0 and so goes out as 1, not as a loud
        // note.
        case 0: msg = {0x90, e.data, static_cast<std::uint8_t>(d2 < 2 ? 1 : d2)}; break;
        case 1: msg = {0x80, e.data, 0}; break;
        case 2: msg = {0xB0, 123, 0}; break;
        case 3: msg = {0xB0, e.data, d2}; break;
        // The 14 bits of a pitch bend go out as two groups of seven, low group first: 8192, the
        // middle, becomes 0 and 64. The two highest bits of the value are ignored.
        case 4: msg = {0xE0, static_cast<std::uint8_t>(e.value & 0x7F), static_cast<std::uint8_t>((e.value >> 7) & 0x7F)}; break;
        default: msg = {0xD0, e.data, 0}; break;
      }
      // The result is that of the last event, unlike a posted block, where one failure decides. If
      // the first of two events finds a full ring on one link and the second gets through, the
      // expected result is true.
      want = model_midi(o, msg, t + e.offset, 44100);
    }
    rep.check(got == want, [&] { return "posting block events from " + o.name + "\n" + trail; });
  }

  std::vector<MEntry> model_frames(MObject& o, std::size_t capacity) {
    std::vector<MEntry> out;
    if (!o.events_in || !o.current) return out;
    while (const std::optional<Image> f = s.receive(*o.current, *o.events_in)) {
      // A frame must fit whole into the room that is left. With a capacity of 3 and two waiting
      // frames of two entries, the first is taken, the second fails to decode into one place, and
      // the result is two entries with the second frame gone.
      const MDecode d = model_decode(*f, capacity - out.size());
      if (d.status != 255) break;  // that frame is lost
      out.insert(out.end(), d.entries.begin(), d.entries.end());
    }
    return out;
  }

  void read_frames(MObject& o) {
    const std::size_t capacity = r.below(12);
    trail += "read_frames " + o.name + " " + std::to_string(capacity) + "\n";
    std::vector<WireEntry> got(capacity);
    const std::size_t n = wire_read_frames(*o.real, got.data(), capacity);
    const std::vector<MEntry> want = model_frames(o, capacity);
    bool same = n == want.size();
    for (std::size_t i = 0; same && i < n; ++i) same = same_entry(got[i], want[i]);
    rep.check(same, [&] { return "reading frames at " + o.name + ": " + std::to_string(n) + ", model " + std::to_string(want.size()) + "\n" + trail; });
  }

  void read_events(MObject& o) {
    // Normally 4 to 15 events, of which the first up to three are already filled in. The small
    // capacities include 0 and a list that is full from the start; the pre-filled part is never
    // longer than the capacity.
    const std::size_t capacity = r.chance(80) ? 4 + r.below(12) : r.below(4),
                      first = r.below(static_cast<std::uint32_t>(std::min<std::size_t>(capacity, 3) + 1)),
                      scratch_capacity = r.chance(80) ? 8 + r.below(16) : r.below(8);
    trail += "read_events " + o.name + "\n";
    std::vector<BlockMidiEvent> got(capacity);
    for (std::size_t i = 0; i < first; ++i) got[i] = BlockMidiEvent{3, static_cast<std::uint8_t>(i), 7, 1};
    std::vector<WireEntry> scratch(scratch_capacity);
    const std::size_t n = wire_read_events(*o.real, got.data(), capacity, first, scratch.data(), scratch_capacity);
    std::vector<MEvent> want;
    for (std::size_t i = 0; i < first; ++i) want.push_back(MEvent{3, static_cast<std::uint8_t>(i), 7, 1});
    // All waiting frames that fit the scratch space are taken before the first event is made.
    // Entries left over when the output is full are therefore lost and do not come back at the
    // next read.
    for (const MEntry& e : model_frames(o, scratch_capacity)) {
      if (want.size() >= capacity) break;
      // The channel is masked away, and data bytes are cut to seven bits before they are tested.
      // So 0x9F, 0xBC, 0x80 is read as note 60 with velocity 0 and becomes a note off, and 0xB3,
      // 0xFB, 9 is controller 123 and becomes all notes off.
      const std::uint8_t status = e.bytes[0] & 0xF0;
      const std::uint8_t b1 = e.bytes.size() > 1 ? e.bytes[1] & 0x7F : 0, b2 = e.bytes.size() > 2 ? e.bytes[2] & 0x7F : 0;
      // The entry's id becomes the event's offset. The order of these tests matters: a note on
      // reaches the later note-off branch only when it has two bytes or its velocity is 0.
      // Messages that match no branch add nothing.
      if (status == 0x80 && e.bytes.size() >= 2) want.push_back({1, b1, 0, e.id});
      else if (status == 0x90 && e.bytes.size() == 3 && b2 != 0) want.push_back({0, b1, b2, e.id});
      else if (status == 0x90 && e.bytes.size() >= 2) want.push_back({1, b1, 0, e.id});
      else if (status == 0xB0 && e.bytes.size() >= 2 && b1 == 123) want.push_back({2, 0, 0, e.id});
    }
    bool same = n == want.size();
    for (std::size_t i = 0; same && i < n; ++i) same = MEvent{got[i].kind, got[i].data, got[i].value, got[i].offset} == want[i];
    rep.check(same, [&] { return "reading events at " + o.name + ": " + std::to_string(n) + ", model " + std::to_string(want.size()) + "\n" + trail; });
  }

  // Any outlet of the routing held: a few entries, or a short block of one or two channels.
  void send_raw(MObject& o) {
    if (!o.current || o.current->outlets.empty()) return;
    const MOutlet& out = r.of(o.current->outlets);
    WireOutlet* real = wire_outlet_find(*o.real->routing(), out.signal);
    if (!rep.check(real != nullptr, [&] { return "the outlet " + out.signal + " of " + o.name; })) return;
    const std::uint64_t t = time += 10;
    const std::uint32_t seq = s.counters[{o.name, out.signal}]++;
    Image im(kBytes);
    std::uint8_t got = 0, want = 0;
    // Events go mostly to event outlets but now and then to others, and samples the other way
    // round, since the two sends treat a mismatch differently: events are delivered on an outlet
    // of any type, samples on an event outlet give 9.
    if (r.chance(out.type == 3 ? 85 : 30)) {
      std::vector<MEntry> es(r.below(5));
      // Half of them the messages the readers single out: a note on of velocity 0 (also once masked
      // to 7 bits, on another channel), all notes off, a plain controller, a short note on or off.
      static const std::vector<std::vector<std::uint8_t>> marked = {
          {0x90, 60, 0}, {0x9F, 0xBC, 0x80}, {0xB0, 123, 0}, {0xB3, 0xFB, 9}, {0xB0, 7, 100}, {0x90, 60}, {0x80, 64}, {0xB0}};
      for (MEntry& e : es) {
        e.id = r.below(512);
        if (r.chance(50)) {
          e.bytes = r.of(marked);
          continue;
        }
        // Else mostly a note or controller status and data bytes of 0, 123 or others.
        e.bytes.resize(r.chance(60) ? 3 : 1 + r.below(2));
        // Statuses from 0x80 to 0xB0 on the first three channels: with draws of 2 and 1 the byte
        // is 0x80 + 0x20 + 1 = 0xA1. The rest are random bytes, which need not be valid statuses
        // at all.
        e.bytes[0] = r.chance(70) ? static_cast<std::uint8_t>(0x80 + 0x10 * r.below(4) + r.below(3)) : r.byte();
        for (std::size_t k = 1; k < e.bytes.size(); ++k)
          e.bytes[k] = r.chance(25) ? 0 : r.chance(25) ? static_cast<std::uint8_t>(123 + 128 * r.below(2)) : r.byte();
      }
      trail += "send events " + o.name + " " + out.signal + "\n";
      // The list made here is a temporary and lives until the end of this statement, long enough
      // for the send. With at most four entries the build cannot be refused, so the model goes
      // straight to delivery.
      got = wire_send_events(*real, real_entries(es).data(), es.size(), t, 1);
      model_build(im, es, t, seq, 1);
      want = s.deliver(out, im);
    } else {
      const std::uint32_t channels = 1 + r.below(2), frames = r.below(300);
      std::vector<float> samples(channels * frames + 1);
      for (float& x : samples) x = any_float(r);
      trail += "send samples " + o.name + " " + out.signal + " " + std::to_string(channels) + "x" + std::to_string(frames) + "\n";
      got = wire_send_samples(*real, samples.data(), channels, frames, t, 2);
      // Lengths stay under 300 frames and channels at one or two, so the limits that give 5 are
      // out of reach and only a type that does not take these channels is refused.
      want = out.type == 3 || (out.type != 0 && channels != 1) ? 9 : 255;
      if (want == 255) {
        put(im, 0, t, 8);
        put(im, kSeq, seq, 4);
        put(im, kValue, std::bit_cast<std::uint32_t>(2.0f), 4);
        put(im, kFrames, frames, 4);
        put(im, kUsed, channels * frames * 4, 4);
        put(im, kChannels, channels, 2);
        put(im, kKind, out.type == 0 ? 1 : out.type + 1, 1);
        std::memcpy(im.data() + kBuf, samples.data(), channels * frames * 4);
        want = s.deliver(out, im);
      }
    }
    rep.check(got == want, [&] { return "a send on " + out.signal + " from " + o.name + "\n" + trail; });
  }

  // Another library's sender writes a frame of its own into a ring: cut short, of no channels, or
  // an event frame whose entries run past its bytes.
  void foreign_frame(MObject& o) {
    if (!o.current || o.current->inlets.empty()) return;
    const std::size_t i = r.below(static_cast<std::uint32_t>(o.current->inlets.size()));
    const MLink& l = o.current->inlets[i];
    // The same index is used in the real routing and in the model's. That holds because a take
    // compares the inlets of both one by one, and a difference there ends the run.
    WireRing& ring = *o.real->routing()->inlets[i].ring;
    // This writer bypasses the send and its test for room, so it must make that test itself;
    // otherwise it would overwrite the oldest frame still waiting.
    if (s.rings[l.serial].size() == 4) return;
    Image im = garbage(r);
    put(im, kKind, r.below(6), 1);
    put(im, kChannels, r.below(3), 2);
    put(im, kFrames, r.below(40), 4);
    // Starts from the byte count that matches channels and frames. Half the frames then get 0 to
    // 63 instead, a quarter are off by four bytes, and a quarter stay right, so that the readers
    // see good frames from this writer as well.
    std::uint64_t used = get(im, kChannels, 2) * get(im, kFrames, 4) * 4;
    if (r.chance(50)) used = r.below(64);
    else if (r.chance(50)) used = r.chance(50) ? used + 4 : used - std::min<std::uint64_t>(used, 4);
    put(im, kUsed, used, 4);
    // Random bytes would nearly always state a count over the limit. A count of 0 to 3 lets event
    // frames get past that test, so that the lengths of their entries are judged too.
    if (r.chance(50)) put(im, kBuf, r.below(4), 4);
    trail += "foreign frame into " + o.name + "\n";
    const std::uint64_t w = ring.write.load();
    // The slot is filled before the write position moves on, for the position is what tells a
    // reader that the frame is there. The position keeps counting up, and its remainder by the
    // number of slots picks the slot.
    load(ring.slots[w % WireRing::kSlots], im);
    ring.write.store(w + 1);
    s.rings[l.serial].push_back(im);
  }

  // Takes a name out of the session while its object, if any, lives on. That object keeps its last
  // routing and goes on sending and reading, and its drop later leaves under the same name again.
  void leave_by_name() {
    const std::string n = name(r.below(5));
    trail += "wire_leave " + n + "\n";
    wire_leave(n);
    s.leave(n);
  }

  void poison(bool on) {
    trail += on ? "poison\n" : "cure\n";
    // The flag is changed with the session's lock held in both directions. Joins and leaves done
    // while it is set must have no effect, and the model's flag is what makes it skip them.
    WireSessionLock lock(wire_session_find());
    if (on) lock.poison();
    else wire_session_find().poisoned = 0;
    s.poisoned = on;
  }

  // The registry's links, hub, members and replaced routings against the model's.
  void check_registry() {
    WireSessionLock lock(wire_session_find());
    WireRegistry& reg = lock.registry();
    std::vector<const WireLink*> links;
    for (const WireLink& l : reg.links())
      if (l.from_member.starts_with(prefix)) links.push_back(&l);
    // Worked out once, at the first links seen, and kept. From then on the serials have to advance
    // exactly as in the model, so a rebuild too many or too few in the real session shows up even
    // when the links themselves are right.
    if (!serial_offset && !links.empty() && !s.links.empty()) serial_offset = links[0]->serial - s.links[0].serial;
    bool same = links.size() == s.links.size();
    for (std::size_t i = 0; same && i < links.size(); ++i) {
      const WireLink& g = *links[i];
      const MLink& w = s.links[i];
      same = g.signal == w.signal && g.from_member == w.from && g.from_port == w.from_port && g.to_member == w.to &&
             g.to_port == w.to_port && g.type == w.type && g.serial == w.serial + *serial_offset &&
             g.drops->load() == s.drops[w.serial];
    }
    rep.check(same, [&] { return std::to_string(links.size()) + " links, model " + std::to_string(s.links.size()) + "\n" + trail; });
    rep.check(reg.hub() == s.hub, [&] { return "the hub\n" + trail; });
    for (std::uint32_t k = 0; k < 5; ++k) {
      const std::string n = name(k);
      rep.check(reg.has_member(n) == s.members.contains(n), [&] { return "the member " + n + "\n" + trail; });
      // A name without a member counts as 0 replaced routings; the number starts anew with the
      // next member of that name.
      const std::uint64_t want = s.handoffs.contains(n) ? s.handoffs.at(n)->replaced : 0;
      rep.check(reg.replaced_routings(n) == want, [&] { return "the replaced routings of " + n + "\n" + trail; });
    }
  }

  void run(std::size_t steps) {
    for (rep.step = 0; rep.step < steps && rep.failures == 0; ++rep.step) {
      // Members change now and then; in between, blocks run on whatever routing each holds.
      const std::uint32_t op = r.below(100);
      // Membership changes in about 6 steps of 100, because each one renews all the rings; with
      // more of them, frames would seldom be read before their rings were left behind. With fewer
      // than two objects a join is tried in any case, as nothing could be linked.
      const bool change = r.chance(6);
      if ((change && op < 50) || objects.size() < 2) join();
      else if (change && op < 80) drop(r.below(static_cast<std::uint32_t>(objects.size())));
      else if (change && op < 90) leave_by_name();
      else if (change) { if (!s.poisoned && r.chance(50)) poison(true); }
      else {
        // Receivers are picked more often among those with something waiting.
        std::size_t pick = r.below(static_cast<std::uint32_t>(objects.size()));
        // For the four kinds of read, at operations 47 to 85, and the posts between them, the
        // choice moves on to an object with a waiting frame. Each look is taken with a chance of
        // 70 in 100, so reads from empty rings still occur.
        for (std::size_t k = 0; k < objects.size() && op >= 47 && op < 86 && r.chance(70); ++k) {
          const MObject& c = objects[(pick + k) % objects.size()];
          const bool waiting = c.current && std::any_of(c.current->inlets.begin(), c.current->inlets.end(),
                                                        [&](const MLink& l) { return !s.rings[l.serial].empty(); });
          if (waiting) { pick = (pick + k) % objects.size(); break; }
        }
        MObject& o = objects[pick];
        if (op < 10) take(o);
        else if (op < 35) {
          // Every audio side runs a block: takes its routing, reads what waits, sends its output.
          for (MObject& each : objects) {
            if (r.chance(80)) take(each);
            if (r.chance(70)) read_audio(each);
            if (r.chance(50)) r.chance(50) ? read_events(each) : read_frames(each);
            if (r.chance(70)) post_block(each);
            if (r.chance(50)) post_events(each);
            if (r.chance(30)) send_raw(each);
          }
        }
        else if (op < 47) post_block(o);
        else if (op < 59) read_audio(o);
        else if (op < 65) post_midi(o);
        else if (op < 72) post_events(o);
        else if (op < 79) read_frames(o);
        else if (op < 86) read_events(o);
        else if (op < 96) send_raw(o);
        else foreign_frame(o);
      }
      // A poisoned session is cured with a chance of 8 in 100 per step, so it lasts about a dozen
      // steps on average: enough for joins and drops to meet it, without stopping the changes for
      // the rest of the run.
      if (s.poisoned && r.chance(8)) poison(false);
      // Keeps the end of the log, the last 4000 characters, once it passes 6000. The first line
      // left may be cut in the middle.
      if (trail.size() > 6000) trail.erase(0, trail.size() - 4000);
      check_registry();
    }
  }

  ~MembershipProbe() {
    // Whatever happened, the process's session is left as it was found: cured, and without our names.
    wire_session_find().poisoned = 0;
    // The flag is cleared before this, as leaving a poisoned session does nothing. Objects dropped
    // during the poisoned time have left their names behind, and the loop over all five names
    // below removes those.
    objects.clear();
    for (std::uint32_t k = 0; k < 5; ++k) wire_leave(name(k));
  }
};

TEST(WireProbe, MembershipAndRoutingFollowTheSessionsRules) {
  static int run = 0;  // names of their own for every run in the process (frame numbers outlive members)
  Report rep{seed()};
  for (rep.round = 0; rep.round < rounds(8) && rep.failures == 0; ++rep.round) {
    // Each round has a seed of its own, one higher than the last, so round 3 of seed 100 draws the
    // same steps as round 0 of seed 103 and can be run alone.
    MembershipProbe probe(rep.seed + static_cast<std::uint64_t>(rep.round), rep, run++);
    probe.run(600);
  }
}

// Two audio threads beside a control thread that joins and leaves: every frame read back is whole
// (its right channel the left's negation) and frames of one sender arrive in their order.
TEST(WireProbe, BlocksCrossBesideAControlThreadThatRelinks) {
  static int run = 0;
  const std::string prefix = "wthreads" + std::to_string(run++) + "-";
  WireLayout sender, receiver, visitor;
  sender.ports = {WirePort{"out", prefix + "bus", 0, kPortAudio}, WirePort{"notes", prefix + "midi", 0, kPortEvents}};
  sender.audio_out = "out";
  sender.events_out = "notes";
  receiver.ports = {WirePort{"in", prefix + "bus", 1, kPortAudio}, WirePort{"notes", prefix + "midi", 1, kPortEvents}};
  receiver.audio_in = "in";
  // The visitor listens and sends on the audio signal, so its coming and going changes the routing
  // of both others. It posts no audio itself, which leaves a as the one source of what b reads.
  visitor.ports = {WirePort{"in", prefix + "bus", 1, kPortAudio}, WirePort{"out", prefix + "bus", 0, kPortAudio}};
  auto a = wire_join(sender, prefix + "a");
  auto b = wire_join(receiver, prefix + "b");
  ASSERT_TRUE(a && b);
  // The largest sample is below 60000 * 256 = 15360000, and a float holds whole numbers exactly up
  // to 16777216. Beyond that neighbouring samples could round to the same value and look out of
  // order.
  const int blocks = std::min(rounds(1500), 60000);  // sample values stay whole numbers in a float
  std::atomic<bool> done{false};
  std::thread sender_thread([&] {
    std::vector<float> left(256), right(256);
    for (int k = 0; k < blocks; ++k) {
      a->take_routing();
      // The left samples rise by one through all blocks and the right ones are their negatives. A
      // torn frame breaks the pairing, and a repeated or late one breaks the rise.
      for (std::size_t i = 0; i < 256; ++i) left[i] = static_cast<float>(k * 256 + static_cast<int>(i)), right[i] = -left[i];
      wire_post_block(*a, left.data(), 256, right.data(), 256, static_cast<std::uint64_t>(k) * 256, 48000);
      const BlockMidiEvent e{0, static_cast<std::uint8_t>(k & 0x7F), 100, 0};
      wire_post_events(*a, &e, 1, static_cast<std::uint64_t>(k) * 256, 48000);
      if (k % 8 == 0) std::this_thread::yield();
    }
    done = true;
  });
  // The receiving thread alone touches these two while it runs; the main thread reads the count
  // after the join. The start of -1 lets the very first sample, 0, pass as a rise.
  int bad = 0;
  float last = -1;
  std::thread receiver_thread([&] {
    BlockMidiEvent events[16];
    WireEntry scratch[16];
    while (!done.load()) {
      b->take_routing();
      const WireAudioIn in = wire_read_audio(*b, 1024);
      for (std::size_t i = 0; i < in.count; ++i) {
        // Gaps are allowed, since frames are lost to full rings and to relinking; a value that
        // does not exceed the one before is not.
        if (in.right[i] != -in.left[i] || in.left[i] <= last) ++bad;
        last = in.left[i];
      }
      wire_read_events(*b, events, 16, 0, scratch, 16);
    }
  });
  // Joins and drops a visitor over and over until the sender is done. The visitor goes at the end
  // of each turn, so a turn changes the links twice while the other threads are at work.
  for (int k = 0; !done.load(); ++k) {
    auto v = wire_join(visitor, prefix + "v" + std::to_string(k % 3));
    a->reclaim();
    b->reclaim();
    std::this_thread::yield();
  }
  // Both threads must have ended before the members are destroyed below, because they use them
  // through references.
  sender_thread.join();
  receiver_thread.join();
  EXPECT_EQ(bad, 0) << "frames read out of order or torn";
  a.reset();
  b.reset();
}

// ---- the patch list's order: keys lower-cased character by character, compared as bytes ----

struct Char {
  const char* text;   // UTF-8
  const char* lower;  // its full lower-case mapping
  // A cased character has upper and lower forms or is one of them; an ignorable one is passed over
  // when the neighbours of a capital sigma are examined. Both flags serve that rule alone.
  bool cased, ignorable;
};
// Characters whose mappings and properties are known by heart: ASCII, Latin, one character that
// lowers to two, Greek with both sigmas, Cyrillic, signs that lower into other scripts, full width,
// a four-byte letter, caseless letters and marks, and case-ignorable punctuation.
const std::vector<Char>& chars() {
  static const std::vector<Char> table = {
      {"A", "a", true, false},  {"B", "b", true, false}, {"Z", "z", true, false}, {"a", "a", true, false},
      {"b", "b", true, false},  {"s", "s", true, false}, {"z", "z", true, false}, {"0", "0", false, false},
      {"1", "1", false, false}, {"2", "2", false, false}, {" ", " ", false, false}, {"-", "-", false, false},
      {"_", "_", false, false}, {"'", "'", false, true}, {".", ".", false, true}, {":", ":", false, true},
      {"^", "^", false, true},  {"\xC3\x80", "\xC3\xA0", true, false},      // À à
      {"\xC3\x89", "\xC3\xA9", true, false},                                  // É é
      {"\xC3\xA9", "\xC3\xA9", true, false},                                  // é
      {"\xC3\x9F", "\xC3\x9F", true, false},                                  // ß
      {"\xC3\x97", "\xC3\x97", false, false},                                 // ×
      {"\xC4\xB0", "i\xCC\x87", true, false},                                 // İ: i and a combining dot
      {"\xC5\xB8", "\xC3\xBF", true, false},                                  // Ÿ ÿ
      {"\xC7\x84", "\xC7\x86", true, false},                                  // Ǆ ǆ
      {"\xC7\x85", "\xC7\x86", true, false},                                  // ǅ ǆ
      {"\xCE\xA3", nullptr, true, false},                                     // Σ: σ or ς
      {"\xCF\x83", "\xCF\x83", true, false},                                  // σ
      {"\xCF\x82", "\xCF\x82", true, false},                                  // ς
      {"\xCE\x91", "\xCE\xB1", true, false},                                  // Α α
      {"\xD0\x94", "\xD0\xB4", true, false},                                  // Д д
      {"\xE2\x84\xAA", "k", true, false},                                     // Kelvin sign
      {"\xE2\x84\xA6", "\xCF\x89", true, false},                              // Ohm sign ω
      {"\xE2\x84\xAB", "\xC3\xA5", true, false},                              // Angstrom sign å
      {"\xE1\xBA\x9E", "\xC3\x9F", true, false},                              // ẞ ß
      {"\xE2\x85\xAB", "\xE2\x85\xBB", true, false},                          // Roman twelve
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true, false},                          // full-width A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true, false},                  // Deseret long I
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD", false, false},                         // a CJK letter
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false, false},                 // an emoji
      {"\xCC\x81", "\xCC\x81", false, true},                                  // combining acute
      {"\xC2\xAD", "\xC2\xAD", false, true},                                  // soft hyphen
  };
  return table;
}

// The name comes as places in the table, not as text, so the model needs no decoding of UTF-8. The
// result is the lower-case text as bytes.
std::string model_key(const std::vector<std::size_t>& name) {
  const auto& t = chars();
  // Walks away from a position, skips ignorable characters and tells whether the first other one
  // is cased. Running off either end counts as no.
  const auto cased_beside = [&](std::ptrdiff_t at, std::ptrdiff_t step) {
    for (; at >= 0 && at < static_cast<std::ptrdiff_t>(name.size()); at += step) {
      const Char& c = t[name[static_cast<std::size_t>(at)]];
      if (!c.ignorable) return c.cased;
    }
    return false;
  };
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const Char& c = t[name[i]];
    // A capital sigma has no fixed lower form. It becomes the final one when a cased character
    // stands before it and none after: A, apostrophe, Σ ends in ς because the apostrophe is
    // skipped, while Σ alone, or Σ followed by A, gives σ.
    if (c.lower != nullptr) key += c.lower;
    else key += cased_beside(static_cast<std::ptrdiff_t>(i) - 1, -1) && !cased_beside(static_cast<std::ptrdiff_t>(i) + 1, 1) ? "\xCF\x82" : "\xCF\x83";
  }
  return key;
}
// Bytes are compared as unsigned. With a signed char the lead byte of é would be negative and sort
// before "a". When one key begins with the other, the shorter comes first.
bool model_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

TEST(WireProbe, PatchListsSortByTheirLowerCasedNamesAsBytes) {
  Report rep{seed()};
  Rng r{rep.seed};
  for (rep.round = 0; rep.round < rounds(300) && rep.failures == 0; ++rep.round) {
    // A few names drawn from a few characters, so that equal keys and shared prefixes are common.
    std::vector<std::size_t> alphabet;
    for (int k = 0, n = 2 + static_cast<int>(r.below(5)); k < n; ++k) alphabet.push_back(r.below(static_cast<std::uint32_t>(chars().size())));
    std::vector<nlohmann::json> list;
    std::vector<std::string> keys;
    for (std::uint32_t i = 0, n = r.below(14); i < n; ++i) {
      std::vector<std::size_t> name;
      for (std::uint32_t k = 0, len = r.below(6); k < len; ++k) name.push_back(r.of(alphabet));
      std::string text;
      for (const std::size_t c : name) text += chars()[c].text;
      // The number tells entries with equal names apart, so that the sort can be checked for
      // keeping their order.
      nlohmann::json e = {{"order", i}};
      std::string key = model_key(name);
      // Four cases in ten have no usable name: one that is not a string, none at all, an array, or
      // a bare string. Their key is empty, so they sort to the front and rank equal to an entry
      // whose name is empty.
      switch (r.below(10)) {
        case 0: e["name"] = r.chance(50) ? nlohmann::json(7) : nlohmann::json(nullptr), key.clear(); break;
        case 1: key.clear(); break;
        case 2: e = nlohmann::json::array({text}), key.clear(); break;
        case 3: e = text, key.clear(); break;
        default: e["name"] = text; break;
      }
      // Beside a name, now and then, its key written out: lower-cased already, so of the same key
      // (a key the product lowers otherwise then sorts apart).
      const bool sibling = e.is_object() && e.contains("name") && e["name"].is_string() && r.chance(40);
      list.push_back(std::move(e));
      keys.push_back(key);
      if (sibling) {
        list.push_back(nlohmann::json{{"order", 100 + i}, {"name", key}});
        keys.push_back(key);
      }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      rep.step = i;
      // Half the time the next entry, otherwise any, which can be the entry itself; that one must
      // not be less than itself.
      const std::size_t j = r.chance(50) && i + 1 < list.size() ? i + 1 : r.below(static_cast<std::uint32_t>(list.size()));
      const nlohmann::json a = list[i], b = list[j];
      const bool got = patch_name_less(list[i], list[j]);
      rep.check(got == model_less(keys[i], keys[j]), [&] { return a.dump() + " before " + b.dump(); });
      rep.check(a == list[i] && b == list[j], [&] { return "a comparison changed its values"; });
    }
    std::vector<std::size_t> want(list.size());
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    // Works on places in the list and moves an entry only past keys that are strictly greater, so
    // the result is the one a stable sort has to give.
    for (std::size_t i = 1; i < want.size(); ++i)  // insertion: equal keys keep their order
      for (std::size_t k = i; k > 0 && model_less(keys[want[k]], keys[want[k - 1]]); --k) std::swap(want[k], want[k - 1]);
    std::vector<nlohmann::json> sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), patch_name_less);
    for (std::size_t i = 0; i < sorted.size(); ++i)
      if (!rep.check(sorted[i] == list[want[i]], [&] { return "place " + std::to_string(i) + " holds " + sorted[i].dump() + ", model " + list[want[i]].dump(); }))
        break;
  }
}

// ---- export documents: random records beside the reading rules ----

struct Text {
  std::string raw, json;
};
Text any_text(Rng& r) {
  static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB9"};
  Text t{"", "\""};
  // Builds the text and its JSON spelling side by side. Several characters have two spellings
  // drawn at random, such as a tab as a short or a numeric escape, and a character of four UTF-8
  // bytes as itself or as a surrogate pair; a reader must give the same text for both.
  for (std::uint32_t i = 0, n = r.below(6); i < n; ++i) {
    const std::string& p = r.of(pieces);
    t.raw += p;
    if (p == "\"") t.json += "\\\"";
    else if (p == "\\") t.json += "\\\\";
    else if (p == "/") t.json += r.chance(50) ? "\\/" : "/";
    else if (p == "\n") t.json += "\\n";
    else if (p == "\t") t.json += r.chance(50) ? "\\t" : "\\u0009";
    else if (p == "\x01") t.json += "\\u0001";
    else if (p == "\xC3\xA9") t.json += r.chance(50) ? "\\u00e9" : p;
    else if (p == "\xE2\x82\xAC") t.json += r.chance(50) ? "\\u20AC" : p;
    else if (p == "\xF0\x9F\x8E\xB9") t.json += r.chance(50) ? "\\ud83c\\udfb9" : p;
    else t.json += p;
  }
  t.json += "\"";
  return t;
}
struct Number {
  double value;
  std::string json;
};
Number any_number(Rng& r) {
  static const std::vector<std::string> forms = {"0", "-0", "-0.0", "1", "-24", "0.5", "20000", "1e3", "2.5E-3", "-1.25e+2",
                                                 "0.1", "18446744073709551616", "123456789.125", "1E2"};
  // Besides the listed forms, a whole part from -100000 to 100000 with up to three digits after
  // the point. The list holds signed zeros, exponents in both cases and 18446744073709551616, one
  // more than an unsigned 64-bit number can hold.
  std::string text = r.chance(60) ? r.of(forms) : std::to_string(static_cast<int>(r.below(200001)) - 100000) + "." + std::to_string(r.below(1000));
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  // The readers take the whole number "-0" as zero, so that whole-number readers accept it too; a
  // fraction keeps its sign.
  if (text == "-0") v = 0;
  return {v, text};
}
const std::vector<std::string>& wrong_values() {
  static const std::vector<std::string> values = {"null", "true", "7", "-1", "1.5", "\"x\"", "[]", "[1,2]", "{}", "{\"a\":1}"};
  return values;
}

// One member of a record: its JSON text when present, whether that text is of the member's type,
// and what it then reads as (set on the model's record).
struct Member {
  std::string key;
  bool required;
  // Gives the member's JSON text and a step that stores the matching value in the expected record.
  // The two are apart so that a text can be written without its value being expected, as for the
  // second copy of a doubled member.
  std::function<std::pair<std::string, std::function<void()>>(Rng&)> valid;
  std::vector<std::string> wrong;  // values of other types
};

// Writes an object of the members, each present, absent, of another type or given twice, with
// unlisted members among them, in any order. False when the text must be refused; `problem` then
// names a member the refusal should mention (empty for a wrong type).
std::string any_record(Rng& r, const std::vector<Member>& members, bool& readable, std::string& problem) {
  std::vector<std::string> parts, faults;  // a fault's member, or empty for a wrong type
  for (const Member& m : members) {
    // One draw from 0 to 99 decides the member's fate. For a required one 0 to 2 means absent, 3
    // to 5 a wrong type, 6 to 8 given twice, and the rest given once; for an optional one the same
    // bands start after 0 to 29. An absent optional member leaves the default in the expected
    // record.
    const std::uint32_t what = r.below(100), absent = m.required ? 3 : 30;
    if (what < absent) {
      if (m.required) faults.push_back(m.key);
      continue;
    }
    if (what < absent + 3) {
      parts.push_back("\"" + m.key + "\":" + r.of(m.wrong));
      faults.emplace_back();
      continue;
    }
    auto [json, apply] = m.valid(r);
    apply();
    parts.push_back("\"" + m.key + "\":" + json);
    if (what < absent + 6) {
      parts.push_back("\"" + m.key + "\":" + m.valid(r).first);
      faults.push_back(m.key);
    }
  }
  readable = faults.empty();
  // A name is expected in the refusal only if there is exactly one fault. With several, the test
  // does not say which of them a reader should report.
  problem = faults.size() == 1 ? faults[0] : std::string();
  for (std::uint32_t i = 0, n = r.below(3); i < n; ++i) {
    static const std::vector<std::string> unlisted = {"value", "block", "set", "page", "source", "vintage", "engineName"};
    // Members the readers do not know must be passed over, whatever their value and even when
    // given twice; they add no fault.
    const std::string key = r.of(unlisted);
    parts.push_back("\"" + key + "\":" + r.of(wrong_values()));
    if (r.chance(30)) parts.push_back("\"" + key + "\":{\"deep\":[1,{\"x\":null}]}");
  }
  // Shuffles from the end, swapping each part with one at or before its place, so any order of
  // members can come up, including the two copies of a doubled one far apart.
  for (std::size_t i = parts.size(); i > 1; --i) std::swap(parts[i - 1], parts[r.below(static_cast<std::uint32_t>(i))]);
  static const std::vector<std::string> gaps = {"", " ", "\n  ", "\t"};
  std::string text = "{" + r.of(gaps);
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "," + r.of(gaps) : "") + parts[i];
  return text + r.of(gaps) + "}";
}

Member text_member(const char* key, bool required, std::string& out) {
  // The output is held by reference and written when the returned step is called, so the record
  // has to outlive the member list. The drawn text is moved into the step, which needs nothing of
  // the draw afterwards.
  return {key, required, [&out](Rng& r) {
            Text t = any_text(r);
            return std::pair{t.json, std::function<void()>([&out, raw = t.raw] { out = raw; })};
          }, {"null", "1", "true", "[]", "{}"}};
}
Member number_member(const char* key, double& out) {
  return {key, true, [&out](Rng& r) {
            Number n = any_number(r);
            return std::pair{n.json, std::function<void()>([&out, v = n.value] { out = v; })};
          }, {"null", "\"1\"", "true", "[]"}};
}

void control_members(Control& c, std::vector<Member>& out) {
  out = {text_member("name", true, c.name),
         text_member("label", false, c.label),
         number_member("min", c.min),
         number_member("max", c.max),
         number_member("default", c.default_value),
         text_member("unit", false, c.unit),
         {"pages", false, [&c](Rng& r) {
            std::vector<std::uint32_t> pages;
            std::string json = "[";
            for (std::uint32_t i = 0, n = r.below(4); i < n; ++i) {
              // One page in five is 4294967295, the largest unsigned 32-bit value, which must be
              // read; the wrong values hold the next higher number, which must be refused.
              pages.push_back(r.chance(20) ? 4294967295u : r.below(40));
              json += (i ? "," : "") + std::to_string(pages.back());
            }
            return std::pair{json + "]", std::function<void()>([&c, pages] { c.pages = pages; })};
          }, {"null", "[-1]", "[4294967296]", "[1.5]", "[\"3\"]", "7", "{}"}},
         text_member("note", false, c.note),
         {"rangeFromManual", false, [&c](Rng& r) {
            const bool v = r.chance(50);
            return std::pair{std::string(v ? "true" : "false"), std::function<void()>([&c, v] { c.range_from_manual = v; })};
          }, {"null", "0", "\"true\"", "[]"}},
         {"stage", false, [&c](Rng& r) {
            // A null is a good value for this member and reads as an empty text, while for the
            // other text members it is a wrong type.
            if (r.chance(40)) return std::pair{std::string("null"), std::function<void()>([&c] { c.stage.clear(); })};
            Text t = any_text(r);
            return std::pair{t.json, std::function<void()>([&c, raw = t.raw] { c.stage = raw; })};
          }, {"5", "true", "[]", "{}"}}};
}

// Compares the bits, so that 0 and -0 count as different and a fraction that was rounded in
// reading shows up.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_control(const Control& a, const Control& b) {
  return a.name == b.name && a.label == b.label && same_bits(a.min, b.min) && same_bits(a.max, b.max) &&
         same_bits(a.default_value, b.default_value) && a.unit == b.unit && a.pages == b.pages && a.note == b.note &&
         a.range_from_manual == b.range_from_manual && a.stage == b.stage;
}

template <class T>
void check_read(Report& rep, const Result<T>& got, bool readable, const std::string& problem, const std::string& text,
                const std::function<bool(const T&)>& same) {
  if (!rep.check(static_cast<bool>(got) == readable, [&] {
        return text + (readable ? " is refused: " + got.error() : std::string(" reads"));
      }))
    return;
  // The values are compared when the record was read; the expected record of a refused one is only
  // partly filled and must not be looked at.
  if (got) rep.check(same(*got), [&] { return text + " reads other values"; });
  else if (!problem.empty())
    rep.check(got.error().find(problem) != std::string::npos, [&] { return "the refusal of " + text + " names " + problem + ": " + got.error(); });
}

TEST(WireProbe, ExportRecordsReadAsTheirRulesSay) {
  Report rep{seed()};
  Rng r{rep.seed};
  bool readable = false;
  std::string problem;
  for (rep.round = 0; rep.round < rounds(250) && rep.failures == 0; ++rep.round) {
    {
      Control want;
      std::vector<Member> members;
      control_members(want, members);
      const std::string text = any_record(r, members, readable, problem);
      check_read<Control>(rep, read_control(text), readable, problem, text, [&](const Control& c) { return same_control(c, want); });
    }
    {
      Summary want;
      const std::vector<Member> members = {text_member("engine", true, want.engine), text_member("instrument", true, want.instrument),
                                           text_member("study", true, want.study), text_member("keyId", true, want.key_id),
                                           text_member("exported", false, want.exported)};
      const std::string text = any_record(r, members, readable, problem);
      check_read<Summary>(rep, read_summary(text), readable, problem, text, [&](const Summary& s) {
        return s.engine == want.engine && s.instrument == want.instrument && s.study == want.study &&
               s.key_id == want.key_id && s.exported == want.exported;
      });
    }
    {
      ExportedState want;
      const std::vector<Member> members = {
          {"controls", false, [&want](Rng& g) {
             std::map<std::string, double> controls;
             std::string json = "{";
             for (std::uint32_t i = 0, n = g.below(5); i < n; ++i) {
               std::string key = std::string(1, static_cast<char>('a' + g.below(6))) + std::to_string(g.below(3));
               if (controls.contains(key)) continue;  // a control named twice: see the report
               const Number v = any_number(g);
               controls[key] = v.value;
               // The comma depends on what has been written and not on the loop count, because a
               // key drawn again is skipped: if the first key is followed by a repeat, no stray
               // comma may appear.
               json += (json.size() > 1 ? "," : "") + ("\"" + key + "\":" + v.json);
             }
             return std::pair{json + "}", std::function<void()>([&want, controls] { want.controls = controls; })};
           }, {"[]", "null", "{\"a\":\"1\"}", "{\"a\":null}", "7"}},
          {"patches", false, [&want](Rng& g) {
             std::vector<std::pair<std::string, std::string>> patches;
             std::string json = "[";
             for (std::uint32_t i = 0, n = g.below(4); i < n; ++i) {
               const Text a = any_text(g), b = any_text(g);
               patches.emplace_back(a.raw, b.raw);
               json += (i ? "," : "") + ("[" + a.json + "," + b.json + "]");
             }
             return std::pair{json + "]", std::function<void()>([&want, patches] { want.patches = patches; })};
           }, {"[[\"x\"]]", "[[\"x\",\"y\",\"z\"]]", "[[\"x\",1]]", "[\"x\"]", "{}", "null", "[[]]"}}};
      const std::string text = any_record(r, members, readable, problem);
      check_read<ExportedState>(rep, read_exported_state(text), readable, problem, text,
                                [&](const ExportedState& s) {
                                  if (s.controls.size() != want.controls.size() || s.patches != want.patches) return false;
                                  // Both maps are ordered by key and equally long at this point,
                                  // so they can be walked in step.
                                  for (auto a = s.controls.cbegin(), b = want.controls.cbegin(); a != s.controls.end(); ++a, ++b)
                                    if (a->first != b->first || !same_bits(a->second, b->second)) return false;
                                  return true;
                                });
    }
    {
      IdManifest want;
      const std::vector<Member> members = {{"keys", false, [&want](Rng& g) {
                                              std::vector<std::string> keys;
                                              std::string json = "[";
                                              for (std::uint32_t i = 0, n = g.below(4); i < n; ++i) {
                                                const Text t = any_text(g);
                                                keys.push_back(t.raw);
                                                json += (i ? "," : "") + t.json;
                                              }
                                              return std::pair{json + "]", std::function<void()>([&want, keys] { want.keys = keys; })};
                                            }, {"[1]", "[null]", "\"a\"", "{}", "null"}}};
      const std::string text = any_record(r, members, readable, problem);
      check_read<IdManifest>(rep, read_id_manifest(text), readable, problem, text, [&](const IdManifest& m) { return m.keys == want.keys; });
    }
    {
      // Published: a list of controls, each drawn as above; one refused control refuses the list.
      std::vector<Control> want;
      std::string json = "[";
      bool all = true;
      for (std::uint32_t i = 0, n = r.below(4); i < n; ++i) {
        Control c;
        std::vector<Member> members;
        control_members(c, members);
        bool ok = false;
        std::string unused;
        json += (i ? "," : "") + any_record(r, members, ok, unused);
        all = all && ok;
        // Added even when this control is to be refused, which does no harm: the list as a whole
        // is then refused and its values are not compared.
        want.push_back(c);
      }
      json += "]";
      // Now and then the list is left out altogether, and the refusal must name it. For a faulty
      // control within the list no name is asked for.
      const bool missing = r.chance(5);
      const std::string text = missing ? "{\"engine\":\"e\"}" : "{\"engine\":\"e\",\"parameters\":" + json + "}";
      check_read<Published>(rep, read_published(text), all && !missing, missing ? "parameters" : "", text, [&](const Published& p) {
        if (p.parameters.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i)
          if (!same_control(p.parameters[i], want[i])) return false;
        return true;
      });
    }
    {
      // Not an object, not JSON, or more after the object.
      static const std::vector<std::string> broken = {"", "null", "\"x\"", "{", "{\"keys\":[]} x", "{\"keys\":[],}", "{'keys':[]}", "not json"};
      const std::string& text = r.of(broken);
      // The same text goes to three readers, which all have to refuse it, also the empty text and
      // a good object followed by more.
      rep.check(!read_id_manifest(text) && !read_summary(text) && !read_control(text), [&] { return "\"" + text + "\" reads"; });
    }
  }
}

// The carried parameters document against its table: 40 entries of part A, the same of part B, then
// the 39 others.
TEST(WireProbe, TheCarriedParametersDocumentHoldsTheTable) {
  struct Row {
    const char* key;
    const char* label;
    double min, max, def;
    const char* unit;
  };
  const Row part[] = {
      {"osc1_wave", "OSC1 WAVE", 0, 6, 6, "positions"}, {"osc1_coarse", "OSC1 COARSE", -24, 24, 0, "st"},
      {"osc1_fine", "OSC1 FINE", -50, 50, 0, "ct"}, {"osc1_pw", "OSC1 PULSE WIDTH", 0.05, 0.95, 0.5, ""},
      {"osc1_ss_detune", "SUPERSAW DETUNE", 0, 1, 0.4, ""}, {"osc1_ss_spread", "SUPERSAW SPREAD", 0, 1, 0.7, ""},
      {"osc2_wave", "OSC2 WAVE", 0, 4, 0, "positions"}, {"osc2_coarse", "OSC2 COARSE", -24, 24, 0, "st"},
      {"osc2_fine", "OSC2 FINE", -50, 50, 6, "ct"}, {"osc2_link", "OSC2 LINK", 0, 3, 0, "positions"},
      {"osc2_depth", "OSC2 LINK DEPTH", 0, 1, 0.3, ""}, {"mix_osc1", "OSC1 LEVEL", 0, 1, 0.8, ""},
      {"mix_osc2", "OSC2 LEVEL", 0, 1, 0.5, ""}, {"mix_noise", "NOISE LEVEL", 0, 1, 0, ""},
      {"f_type", "FILTER TYPE", 0, 2, 0, "positions"}, {"f_slope", "FILTER SLOPE", 0, 1, 1, "positions"},
      {"f_cutoff", "CUTOFF", 20, 20000, 2400, "Hz"}, {"f_res", "RESONANCE", 0, 1, 0.2, ""},
      {"f_env", "FILTER ENV AMOUNT", -1, 1, 0.4, ""}, {"f_key", "FILTER KEY TRACK", 0, 1, 0.5, ""},
      {"fenv_a", "FILTER ENV ATTACK", 0.001, 10, 0.01, "s"}, {"fenv_d", "FILTER ENV DECAY", 0.001, 10, 0.4, "s"},
      {"fenv_s", "FILTER ENV SUSTAIN", 0, 1, 0.3, ""}, {"fenv_r", "FILTER ENV RELEASE", 0.001, 10, 0.3, "s"},
      {"aenv_a", "AMP ENV ATTACK", 0.001, 10, 0.01, "s"}, {"aenv_d", "AMP ENV DECAY", 0.001, 10, 0.4, "s"},
      {"aenv_s", "AMP ENV SUSTAIN", 0, 1, 0.6, ""}, {"aenv_r", "AMP ENV RELEASE", 0.001, 10, 0.3, "s"},
      {"lfo_rate", "LFO RATE", 0.05, 30, 5, "Hz"}, {"lfo_wave", "LFO WAVE", 0, 4, 0, "positions"},
      {"lfo_pitch", "LFO TO PITCH", 0, 1, 0, ""}, {"lfo_filter", "LFO TO FILTER", 0, 1, 0, ""},
      {"lfo_amp", "LFO TO AMP", 0, 1, 0, ""}, {"level", "PART LEVEL", 0, 1, 0.8, ""},
      {"pan", "PART PAN", -1, 1, 0, ""}, {"mute", "MUTE", 0, 1, 0, "positions"},
      {"solo", "SOLO", 0, 1, 0, "positions"}, {"send_dist", "SEND DISTORTION", 0, 1, 0, ""},
      {"send_spring", "SEND SPRING", 0, 1, 0, ""}, {"send_delay", "SEND DELAY", 0, 1, 0, ""}};
  const Row rest[] = {
      {"mode", "MODE", 0, 2, 1, "positions"}, {"split", "SPLIT POINT", 36, 96, 60, "note"},
      {"balance", "PART A/B BALANCE", -1, 1, 0, ""}, {"part_detune", "DUAL PART DETUNE", 0, 50, 8, "ct"},
      {"master", "MASTER", 0, 1, 0.8, ""}, {"g_f_type", "MASTER FILTER TYPE", 0, 2, 0, "positions"},
      {"g_f_cutoff", "MASTER FILTER CUTOFF", 60, 18000, 18000, "Hz"}, {"g_f_res", "MASTER FILTER RESONANCE", 0, 1, 0, ""},
      {"g_f_spread", "MASTER FILTER SPREAD", 0, 1, 0, "oct"}, {"g_fenv_a", "MASTER FILTER ENV ATTACK", 0.001, 10, 0.01, "s"},
      {"g_fenv_d", "MASTER FILTER ENV DECAY", 0.001, 10, 0.5, "s"}, {"g_fenv_s", "MASTER FILTER ENV SUSTAIN", 0, 1, 0.5, ""},
      {"g_fenv_r", "MASTER FILTER ENV RELEASE", 0.001, 10, 0.5, "s"}, {"g_fenv_amt", "MASTER FILTER ENV AMOUNT", -4, 4, 0, "oct"},
      {"g_lfo_rate", "MASTER FILTER LFO RATE", 0.05, 30, 2, "Hz"}, {"g_lfo_wave", "MASTER FILTER LFO WAVE", 0, 4, 0, "positions"},
      {"g_lfo_amt", "MASTER FILTER LFO AMOUNT", 0, 2, 0, "oct"}, {"fx_dist_drive", "DISTORTION DRIVE", 0, 10, 5, ""},
      {"fx_dist_tone", "DISTORTION TONE", 0, 10, 5, ""}, {"fx_dist_mix", "DISTORTION MIX", 0, 1, 0.5, ""},
      {"fx_spring_mix", "SPRING MIX", 0, 1, 0.5, ""}, {"fx_spring_drive", "SPRING DRIVE", -6, 24, 6, "dB"},
      {"fx_spring_pressure", "SPRING PRESSURE", 0, 1, 0, ""}, {"fx_delay_mix", "DELAY MIX", 0, 1, 0.5, ""},
      {"fx_delay_time", "DELAY TIME", 0, 10, 5, ""}, {"fx_delay_feedback", "DELAY FEEDBACK", 0, 10, 3, ""},
      {"vox_mode", "VOICES VOICE MODE", 0, 2, 0, "positions"}, {"vox_glide", "VOICES GLIDE TIME", 0, 10, 0, "s"},
      {"a_pat_on", "PART A A PATTERN ON", 0, 1, 0, "positions"}, {"a_pat_rate", "PART A A PATTERN RATE", 0, 17, 3, "positions"},
      {"a_pat_order", "PART A A PATTERN ORDER", 0, 8, 0, "positions"}, {"a_pat_oct", "PART A A PATTERN OCTAVES", 1, 4, 1, "oct"},
      {"a_pat_latch", "PART A A PATTERN LATCH", 0, 1, 0, "positions"}, {"b_pat_on", "PART B B PATTERN ON", 0, 1, 0, "positions"},
      {"b_pat_rate", "PART B B PATTERN RATE", 0, 17, 3, "positions"}, {"b_pat_order", "PART B B PATTERN ORDER", 0, 8, 0, "positions"},
      {"b_pat_oct", "PART B B PATTERN OCTAVES", 1, 4, 1, "oct"}, {"b_pat_latch", "PART B B PATTERN LATCH", 0, 1, 0, "positions"},
      {"voices_active", "VOICES ACTIVE", 0, 16, 0, "voices"}};
  std::vector<Control> want;
  // Each row stands for two controls: "osc1_wave" becomes "a_osc1_wave" with the label "PART A
  // OSC1 WAVE" and then its twin for side b. All of side a comes before side b, and the comparison
  // below goes by place.
  for (const char* side : {"a", "b"})
    for (const Row& row : part) {
      Control c;
      c.name = std::string(side) + "_" + row.key;
      c.label = std::string("PART ") + (side[0] == 'a' ? "A " : "B ") + row.label;
      c.min = row.min, c.max = row.max, c.default_value = row.def, c.unit = row.unit;
      // The one default that differs between the sides: the shared row says 6, and side b has 0.
      if (c.name == "b_osc1_wave") c.default_value = 0;
      want.push_back(c);
    }
  for (const Row& row : rest) {
    Control c;
    c.name = row.key, c.label = row.label, c.min = row.min, c.max = row.max, c.default_value = row.def, c.unit = row.unit;
    want.push_back(c);
  }
  const std::vector<Control>& got = document_controls();
  // An assertion that ends the test, because the loop below reads both lists by the same index.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    Control g = got[i];
    g.note.clear();  // a help sentence
    EXPECT_TRUE(same_control(g, want[i])) << "entry " << i << " " << got[i].name << ", the table's " << want[i].name;
  }
  // The summary's members in their stored order (each key's first place in the text).
  const std::string_view text = export_summary_text();
  std::size_t at = 0;
  for (const char* key : {"engine", "instrument", "engineName", "study", "keyId", "editor", "origin", "exported", "from",
                          "sha256", "kernel"}) {
    // The quotation marks belong to the search, so "engine" does not match the start of
    // "engineName".
    const std::size_t found = text.find("\"" + std::string(key) + "\"");
    EXPECT_TRUE(found != std::string_view::npos && found >= at) << key;
    // A missing key leaves the position alone, so the keys after it are still checked against the
    // last one found.
    at = found == std::string_view::npos ? at : found;
  }
  const auto summary = nlohmann::json::parse(text);
  // As many members as the list above has keys, so one that is not listed there makes the test
  // fail.
  EXPECT_EQ(summary.size(), 11u);
  EXPECT_EQ(summary["engineName"], "Qorvel Vesk58");
  EXPECT_EQ(summary["origin"], "fervane");
  EXPECT_EQ(read_summary(export_summary_text())->study, "vesk58");
  const std::string stamp = summary["exported"];
  // Checks the form of the time stamp by its length and a few fixed places, not its digits. The
  // length is tested before the places, so that a short text is not indexed past its end.
  EXPECT_TRUE(stamp.size() == 24 && stamp[4] == '-' && stamp[10] == 'T' && stamp[19] == '.' && stamp.back() == 'Z') << stamp;
  const auto state = nlohmann::json::parse(initial_state_text());
  // Compared as parsed values, so spacing and the order of the members in the stored text make no
  // difference, but an extra or missing member does.
  EXPECT_EQ(state, nlohmann::json::parse(R"({"controls": {"voices_active": 0}, "patches": [], "vintage": null})"));
  EXPECT_TRUE(read_exported_state(initial_state_text())->patches.empty());
}

}  // namespace wireprobe
}  // namespace
}  // namespace vesk::plugin::wire
