// A seeded probe of the format layers' small conversions beside plain models: raw MIDI bytes to block
// events and on to the direct path's events, VST3 host events and process contexts, normalised host
// values with an engine state half's hints, Audio Unit ranges and their clamp, host UTF-16 texts, the
// MIDI-mapping parameters, note-expression types, texts and values, the physical control mapping,
// the stable sort of block events, the block record's reports (scope ring, levels, voices, step,
// flag), and whole VST3 blocks of an instance with a core: host events, note expressions found by
// their note's channel and MIDI-mapped points as the block's sorted events, the transport it saw and
// the notes it sends back. Random and hostile inputs (out of range, NaN, infinite, malformed MIDI,
// unpaired surrogates, junk texts, more events than a block takes); outputs compared bit for bit
// where the rule fixes them.
// VESK_FORMAT_CONVERSIONS_PROBE_ROUNDS asks for more rounds, VESK_FORMAT_CONVERSIONS_PROBE_SEED for
// another seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "helvix/params/value_taper.h"
#include "platform/vst3_text.h"
#include "plugin/au/au_instance.h"
#include "plugin/document_sink.h"
#include "plugin/core/instance_core.h"
#include "plugin/core/midi_events.h"
#include "plugin/vst3/vst3_component.h"
#include "probe_rounds.h"
#include "seeded_rng.h"
#include "core/test_core_half.h"

namespace vesk::plugin {
namespace {
namespace conversions_probe {

using namespace vesk::platform::vst3;
using core::RtEvent;
using vesk::test::probe_where;
using vesk::test::SeededRng;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Floats are compared as words, so 0.0 and -0.0 count as different and a NaN matches only a NaN
// with the same payload.
std::uint32_t fbits(float v) { return std::bit_cast<std::uint32_t>(v); }
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Hostile and ordinary numbers.
double random_double(SeededRng& rng) {
  // Cases 0 to 3 take an eighth of the draws each; the default takes the remaining half, so
  // ordinary values in 0..1 stay the most common input.
  switch (rng.below(8)) {
    case 0: {
      const double wild[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, 0.5, 1e300, -1e300, 1e-310, 0.01, 0.25, 0.75, 2.0, -1.0};
      return wild[rng.below(15)];
    }
    // Two 32-bit draws form an arbitrary bit pattern, which reaches NaN payloads, subnormals and
    // extreme exponents.
    case 1: return std::bit_cast<double>((std::uint64_t{rng.next()} << 32) | rng.next());
    // Spreads over -1 to 2, so about a third falls below the unit range, a third inside and a
    // third above.
    case 2: return (static_cast<double>(rng.next()) / 4294967295.0) * 3.0 - 1.0;
    // Multiples of an eighth from -125 to 125, all exactly representable.
    case 3: return static_cast<double>(rng.below(2001) - 1000) / 8.0;
    // Dividing by 2^32 - 1 makes both ends reachable: the largest draw gives exactly 1.0.
    default: return static_cast<double>(rng.next()) / 4294967295.0;
  }
}
// One draw in eight is a raw 32-bit pattern; the rest are narrowed from the double generator.
float random_float(SeededRng& rng) {
  if (rng.below(8) == 0) return std::bit_cast<float>(rng.next());
  return static_cast<float>(random_double(rng));
}

// ---- raw MIDI bytes ----

RtEvent model_midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
  // The status keeps its channel in the low four bits, and both data bytes lose their high bit, so
  // a malformed data byte 200 is read as 72.
  const std::uint8_t c = status & 15, key = d1 & 127, v = d2 & 127;
  // A MIDI note has no id of its own, so one is made from channel and key: channel 1, key 60 gives
  // -(256 + 60) - 2 = -318. The results run from -2 down to -3969 and so never meet -1 or an id of
  // zero or more.
  const std::uint32_t id = static_cast<std::uint32_t>(-(c * 256 + key) - 2);
  const float v127 = static_cast<float>(v) / 127.0f;
  RtEvent e;  // kind all notes off, every other field 0
  switch (status >> 4) {
    case 9:
    case 8:
      // A note on with velocity 0 is a note off: bytes 0x90 60 0 give kind 1, with 0.0 as the
      // release velocity.
      e.kind = (status >> 4) == 9 && v > 0 ? 0 : 1;
      e.b1 = key, e.b2 = c, e.w4 = id, e.w8 = fbits(v127);
      break;
    // Key pressure uses the same id formula as the note on, so it finds the note of the same
    // channel and key.
    case 10: e.kind = 2, e.b1 = c, e.b2 = 3, e.w4 = id, e.w8 = fbits(v127); break;
    case 11:
      // Controllers 120 and 123 change only the kind; channel and value stay 0, since these events
      // do not carry them.
      if (key == 120) e.kind = 11;
      else if (key == 123) e.kind = 10;
      else e.kind = 3, e.b1 = c, e.b2 = key, e.w4 = fbits(v127);
      break;
    case 13: e.kind = 5, e.b1 = c, e.w4 = fbits(static_cast<float>(key) / 127.0f); break;
    case 14: {
      // The second byte holds the upper seven bits. The centre 64, 0 gives (8192 - 8192) / 8192 =
      // 0, the bottom gives -1, and the top 16383 gives 8191 / 8192, just short of 1.
      const float bend = (static_cast<float>(v) * 128.0f + static_cast<float>(key) - 8192.0f) / 8192.0f;
      e.kind = 4, e.b1 = c, e.w4 = fbits(std::clamp(bend, -1.0f, 1.0f));
      break;
    }
    // Program changes, system messages and status bytes below 0x80 end here with kind 255.
    default: e.kind = 255; break;
  }
  return e;
}

// The direct path's form of a MIDI message: the bytes it came from (the channel dropped).
std::optional<BlockMidiEvent> model_block(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint32_t offset) {
  // Built from the bytes again rather than from model_midi's event, so the product's trip through
  // floats and back to seven and fourteen bits is checked against the original integers.
  const std::uint8_t key = d1 & 127, v = d2 & 127;
  BlockMidiEvent b;
  b.offset = offset;
  switch (status >> 4) {
    case 9:
      // Velocity 0 falls through to the note off, which stores the key and leaves the value at its
      // default.
      if (v > 0) {
        b.kind = 0, b.data = key, b.value = v;
        return b;
      }
      [[fallthrough]];
    case 8: b.kind = 1, b.data = key; return b;
    case 11:
      // Both controllers share kind 2 here, although the block events keep them apart as kinds 11
      // and 10.
      if (key == 120 || key == 123) b.kind = 2;
      else b.kind = 3, b.data = key, b.value = v;
      return b;
    case 13: b.kind = 5, b.data = key; return b;
    // The bend stays a raw fourteen-bit number: 0 to 16383 with its centre at 8192, not the -1..1
    // of the block event.
    case 14: b.kind = 4, b.value = static_cast<std::uint16_t>(v * 128 + key); return b;
    // Key pressure has no direct form either, so a message that is valid as a block event can
    // still answer nothing here.
    default: return std::nullopt;
  }
}

// The float fields are held as words, so this compares their exact bits.
bool same_event(const RtEvent& a, const RtEvent& b) {
  return a.kind == b.kind && a.b1 == b.b1 && a.b2 == b.b2 && a.b3 == b.b3 && a.w4 == b.w4 && a.w8 == b.w8 &&
         a.w12 == b.w12 && a.offset == b.offset;
}
std::string show(const RtEvent& e) {
  return "{kind " + std::to_string(e.kind) + " b1 " + std::to_string(e.b1) + " b2 " + std::to_string(e.b2) + " w4 " +
         std::to_string(e.w4) + " w8 " + std::to_string(e.w8) + " w12 " + std::to_string(e.w12) + " offset " +
         std::to_string(e.offset) + "}";
}
bool same_block(const std::optional<BlockMidiEvent>& a, const std::optional<BlockMidiEvent>& b) {
  // Presence is settled first; after it, one side being empty means both are, and neither is
  // dereferenced.
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->data == b->data && a->value == b->value && a->offset == b->offset);
}

void probe_midi(SeededRng& rng, std::uint64_t seed, int round) {
  std::size_t step = 0;
  // Walks all 256 status bytes with 512 first data bytes, 131072 messages a round. Each status and
  // first byte pair comes up twice, each time with a newly drawn second byte.
  for (unsigned status = 0; status < 256; ++status) {
    for (unsigned d1 = 0; d1 < 512; ++d1) {
      // A third of the second bytes come from the ends, the middle and both sides of the high bit,
      // where the masking and the zero-velocity rule change the answer.
      const std::uint8_t edges[] = {0, 1, 63, 64, 126, 127, 128, 255};
      const auto d2 = static_cast<std::uint8_t>(rng.below(3) == 0 ? edges[rng.below(8)] : rng.next());
      const auto s = static_cast<std::uint8_t>(status), a = static_cast<std::uint8_t>(d1 & 255);
      const RtEvent got = core::midi_bytes_to_event(s, a, d2), want = model_midi(s, a, d2);
      ASSERT_TRUE(same_event(got, want)) << probe_where(seed, round, step) << " bytes " << status << " " << d1 << " "
                                         << int(d2) << " product " << show(got) << " model " << show(want);
      // The conversion from bytes leaves the offset at 0, as the model's does, so an offset is set
      // by hand to see that the block form carries it over.
      RtEvent placed = got;
      placed.offset = rng.next() % 5000;
      const auto block = core::block_midi_event(placed);
      ASSERT_TRUE(same_block(block, model_block(s, a, d2, placed.offset)))
          << probe_where(seed, round, step) << " block event of bytes " << status << " " << d1 << " " << int(d2);
      ++step;
    }
  }
}

// ---- VST3 host events (direct path) ----

Event random_host_event(SeededRng& rng) {
  // The event starts zeroed because the branches below fill only the members of their own type.
  Event e{};
  // The bare 2, 5 and 6 are types that neither event model converts; they check that such events
  // are dropped.
  const std::uint16_t types[] = {kNoteOnEvent, kNoteOffEvent, kPolyPressureEvent, kNoteExpressionValueEvent,
                                 kLegacyMidiCcOutEvent, 2, 5, 6};
  e.type = types[rng.below(8)];
  // A quarter of the offsets are any 32-bit number, negative ones included; the others run from
  // -50 to 549, around the start and past the end of short blocks.
  e.sampleOffset = rng.below(4) == 0 ? static_cast<std::int32_t>(rng.next()) : rng.below(600) - 50;
  // Pitches mostly run from -16 to 143 and channels from -2 to 17, a little outside the valid
  // ranges, so clamping and wrapping are both used.
  const auto pitch = static_cast<std::int16_t>(rng.below(3) == 0 ? rng.next() : rng.below(160) - 16);
  const auto channel = static_cast<std::int16_t>(rng.below(3) == 0 ? rng.next() : rng.below(20) - 2);
  switch (e.type) {
    case kNoteOnEvent:
      e.noteOn = NoteOnEvent{channel, pitch, random_float(rng), random_float(rng), 0, static_cast<std::int32_t>(rng.next())};
      // Velocities from -0.1 to 1.199 in thousandths cross both ends of the clamp.
      if (rng.below(4) == 0) e.noteOn.velocity = static_cast<float>(rng.below(1300) - 100) / 1000.0f;
      // An odd number over 254 times 127 is a whole number and a half: 3 / 254 * 127 = 1.5. The
      // float's own rounding puts it slightly to one side or exactly on the tie.
      if (rng.below(6) == 0) e.noteOn.velocity = static_cast<float>(2 * rng.below(128) + 1) / 254.0f;  // near ties
      break;
    case kNoteOffEvent: e.noteOff = NoteOffEvent{channel, pitch, random_float(rng), -1, 0.0f}; break;
    case kLegacyMidiCcOutEvent:
      // A third of the controllers fall in 118 to 133, around the special numbers 120, 123, 128
      // and 129 and the first refused one, 130.
      e.midiCCOut.controlNumber = static_cast<std::uint8_t>(rng.below(3) == 0 ? 118 + rng.below(16) : rng.next());
      e.midiCCOut.channel = static_cast<std::int8_t>(rng.next());
      e.midiCCOut.value = static_cast<std::int8_t>(rng.next());
      e.midiCCOut.value2 = static_cast<std::int8_t>(rng.next());
      break;
    // Note expressions and the unknown types also get this payload. Where a note expression is
    // really read, in the core path, the caller replaces it.
    default: e.polyPressure = PolyPressureEvent{channel, pitch, random_float(rng), -1}; break;
  }
  return e;
}

// The expected answer of the direct path, or nothing where the event is dropped. Key pressure and
// note expressions are dropped here, while model_core_event converts them.
std::optional<BlockMidiEvent> model_host_event(const Event& in) {
  BlockMidiEvent b;
  b.offset = static_cast<std::uint32_t>(std::max(in.sampleOffset, 0));
  const auto key = [](std::int16_t p) { return static_cast<std::uint8_t>(std::clamp<int>(p, 0, 127)); };
  switch (in.type) {
    case kNoteOnEvent: {
      // Only NaN becomes 0; positive infinity clamps to 1. The core path differs, since its
      // velocities turn every non-finite value into 0.
      const double velocity = std::isnan(in.noteOn.velocity) ? 0.0 : std::clamp(static_cast<double>(in.noteOn.velocity), 0.0, 1.0);
      // Rounds to the nearest seven-bit step with ties away from zero: 0.5 * 127 = 63.5 gives 64.
      const double v = std::min(std::round(velocity * 127.0), 255.0);
      b.data = key(in.noteOn.pitch);
      // The test follows the rounding, so a faint note becomes a note off: 0.003 * 127 = 0.381
      // rounds to 0, while 0.004 * 127 = 0.508 rounds to 1 and stays a note on.
      if (v == 0) b.kind = 1;
      else b.kind = 0, b.value = static_cast<std::uint16_t>(v);
      return b;
    }
    case kNoteOffEvent: b.kind = 1, b.data = key(in.noteOff.pitch); return b;
    case kLegacyMidiCcOutEvent: {
      const unsigned c = in.midiCCOut.controlNumber;
      // The host's signed byte is taken as unsigned before masking, so -1 reads as 127.
      const unsigned value = static_cast<std::uint8_t>(in.midiCCOut.value) & 127u;
      const unsigned value2 = static_cast<std::uint8_t>(in.midiCCOut.value2) & 127u;
      // Numbers 128 and 129 lie past the real controllers and carry channel pressure and pitch
      // bend. For a bend, value holds the low seven bits and value2 the high seven: 0 and 64 give
      // 8192, the centre.
      if (c == 128) b.kind = 5, b.data = static_cast<std::uint8_t>(value);
      else if (c == 129) b.kind = 4, b.value = static_cast<std::uint16_t>(value2 * 128 + value);
      else if (c > 129) return std::nullopt;
      else if (c == 120 || c == 123) b.kind = 2;
      else b.kind = 3, b.data = static_cast<std::uint8_t>(c), b.value = static_cast<std::uint16_t>(value);
      return b;
    }
    default: return std::nullopt;
  }
}

// ---- VST3 process context ----

ProcessContext random_context(SeededRng& rng) {
  ProcessContext c{};
  // Random flags switch each field's validity on and off independently, so valid fields appear
  // beside ones that must be ignored.
  c.state = rng.next();
  c.sampleRate = rng.below(3) == 0 ? random_double(rng) : 44100.0 + rng.below(4) * 48000.0;
  // The signed shift by 0 to 59 spreads positions over all magnitudes, from a few samples to the
  // full 64 bits, and keeps their sign.
  c.projectTimeSamples = static_cast<std::int64_t>((std::uint64_t{rng.next()} << 32) | rng.next()) >> rng.below(60);
  c.projectTimeMusic = rng.below(3) == 0 ? random_double(rng) : rng.below(20000) / 16.0 - 100.0;
  c.barPositionMusic = rng.below(2) == 0 ? random_double(rng) : rng.below(200) * 4.0;
  c.tempo = rng.below(3) == 0 ? random_double(rng) : 60.0 + rng.below(1200) / 10.0;
  // Holds zero, negative and smallest values, and 255 beside 256, where the eight-bit signature
  // fields begin to saturate.
  const std::int32_t sig[] = {0, 1, 2, 3, 4, 5, 7, 8, 16, 255, 256, 1000, -1, -4, std::numeric_limits<std::int32_t>::min()};
  c.timeSigNumerator = rng.below(4) == 0 ? static_cast<std::int32_t>(rng.next()) : sig[rng.below(15)];
  c.timeSigDenominator = rng.below(4) == 0 ? static_cast<std::int32_t>(rng.next()) : sig[rng.below(15)];
  return c;
}

// The expected transport of a context. A field whose flag is off is replaced by 0 or NaN whatever
// number the host left in it.
TransportSnapshot model_transport(const ProcessContext* c) {
  TransportSnapshot t;
  // These are the answers for a null context: times that can be unknown are NaN, everything else
  // is 0, and valid stays 0.
  t.tempo = 0, t.beat = kNaN, t.bar_start = kNaN, t.position = 0, t.sample_rate = 0;
  t.numerator = t.denominator = 0, t.valid = 0, t.playing = 0;
  if (c == nullptr) return t;
  // The flags are read as plain bit numbers, apart from the product's constants: 1 playing, 9
  // musical position, 10 tempo, 11 bar position, 13 time signature.
  const bool sig = (c->state >> 13) & 1u;
  t.tempo = (c->state >> 10) & 1u ? c->tempo : 0.0;
  t.beat = (c->state >> 9) & 1u ? c->projectTimeMusic : kNaN;
  double bar = (c->state >> 11) & 1u ? c->barPositionMusic : kNaN;
  const std::int64_t num = sig ? c->timeSigNumerator : 0, den = sig ? c->timeSigDenominator : 0;
  t.position = c->projectTimeSamples;
  t.sample_rate = c->sampleRate;
  t.valid = 1;
  t.playing = (c->state >> 1) & 1u;
  // Without a usable signature both halves stay 0, even if only one was bad, and no bar can be
  // worked out; a finite bar from the host still passes.
  if (num < 1 || den < 1) {
    if (!std::isfinite(bar)) bar = kNaN;
  } else {
    // Saturates instead of wrapping: a numerator of 256 becomes 255, where a plain cast would give
    // 0 and a bar of no length.
    t.numerator = static_cast<std::uint8_t>(std::min<std::int64_t>(num, 255));
    t.denominator = static_cast<std::uint8_t>(std::min<std::int64_t>(den, 255));
    if (!std::isfinite(bar)) {
      // Works out the bar start from the beat when the host gives none. In 3/4 a bar is 3 * 4 / 4
      // = 3 quarter notes, so beat 7.5 gives 3 * floor(2.5) = 6. The floor keeps beats before zero
      // right: beat -1 gives -3. A finite host bar is kept even if it disagrees with the beat.
      const double length = t.numerator * 4.0 / t.denominator;
      bar = std::isfinite(t.beat) ? length * std::floor(t.beat / length) : kNaN;
    }
  }
  t.bar_start = bar;
  return t;
}

// Each step checks one host event and one process context, drawn independently of each other.
void probe_host_events(SeededRng& rng, std::uint64_t seed, int round) {
  for (std::size_t step = 0; step < 60000; ++step) {
    const Event e = random_host_event(rng);
    BlockMidiEvent got;
    const bool kept = vst3::vst3_event_convert(e, got);
    const auto want = model_host_event(e);
    // The boolean answer decides whether the output counts, so whatever a refused event leaves in
    // got is not compared.
    ASSERT_TRUE(same_block(kept ? std::optional<BlockMidiEvent>(got) : std::nullopt, want))
        << probe_where(seed, round, step) << " host event type " << e.type << " offset " << e.sampleOffset;
    const ProcessContext c = random_context(rng);
    const ProcessContext* pc = rng.below(10) == 0 ? nullptr : &c;
    const TransportSnapshot t = vst3::vst3_transport(pc), m = model_transport(pc);
    ASSERT_TRUE(same(t.tempo, m.tempo) && same(t.beat, m.beat) && same(t.bar_start, m.bar_start) &&
                t.position == m.position && same(t.sample_rate, m.sample_rate) && t.numerator == m.numerator &&
                t.denominator == m.denominator && t.valid == m.valid && t.playing == m.playing)
        << probe_where(seed, round, step) << " transport state " << c.state << " signature " << c.timeSigNumerator
        << "/" << c.timeSigDenominator << " beat " << c.projectTimeMusic << " bar " << c.barPositionMusic
        << ": product bar " << t.bar_start << " " << int(t.numerator) << "/" << int(t.denominator) << ", model bar "
        << m.bar_start << " " << int(m.numerator) << "/" << int(m.denominator);
  }
}

// ---- parameters: random published lists, hints, host values and Audio Unit ranges ----

host::ParamSpec random_spec(SeededRng& rng, std::uint32_t id) {
  // Makes a parameter whose kind, range and default vary freely, including shapes that a careful
  // author would not publish.
  host::ParamSpec p;
  p.key = "p" + std::to_string(id);
  p.name = "P" + std::to_string(id);
  p.id = id;
  p.kind = static_cast<host::ParamKind>(rng.below(3));
  // The lower ends sit on both sides of -60 and -144, where the decibel taper changes, and on both
  // sides of 0, where a logarithmic one becomes impossible.
  const double los[] = {0, -144, -200, -60, -59, 20, 0.001, -1, 1, -12};
  p.min = rng.below(3) == 0 ? static_cast<double>(rng.below(200) - 100) / 4.0 : los[rng.below(10)];
  // One range in eight is empty, with max equal to min.
  p.max = p.min + (rng.below(8) == 0 ? 0.0 : static_cast<double>(1 + rng.below(20000)) / (1 + rng.below(50)));
  // A choice gets whole-number ends and 1 to 16 positions.
  if (p.kind == host::ParamKind::Choice) p.min = std::round(p.min), p.max = p.min + rng.below(16);
  // The default runs from a tenth of the range below min to a tenth above max, so the models must
  // clamp it.
  p.default_value = p.min + (p.max - p.min) * (rng.below(13) / 10.0 - 0.1);
  return p;
}

host::ParamTaper random_hint(SeededRng& rng) {
  host::ParamTaper h;
  h.kind = static_cast<std::uint8_t>(rng.below(4));
  h.flags = static_cast<std::uint8_t>(rng.next());
  // Zero, which the models read as not given, takes a third of the draws; small counts and any
  // 16-bit number share the rest. The count and the limit are drawn apart, so the limit may exceed
  // the count.
  h.position_count = static_cast<std::uint16_t>(rng.below(3) == 0 ? 0 : rng.below(3) == 0 ? rng.next() : rng.below(20));
  h.position_limit = static_cast<std::uint16_t>(rng.below(3) == 0 ? 0 : rng.below(3) == 0 ? rng.next() : rng.below(20));
  h.visibility = static_cast<std::uint8_t>(rng.below(4));
  return h;
}

// Brings a value into what the parameter can hold. A non-finite value is replaced by the default
// before rounding and clamping, so a default outside the range is corrected too.
double model_sanitize(const host::ParamSpec& p, double v) {
  if (!std::isfinite(v)) v = p.default_value;
  // A toggle answers 0 or 1 and never looks at min and max.
  if (p.kind == host::ParamKind::Toggle) return v >= 0.5 ? 1.0 : 0.0;
  if (p.kind == host::ParamKind::Choice) v = std::round(v);
  return std::clamp(v, p.min, p.max);
}

// The shared tapers of the decibel and log-with-off-step kinds, as the rule writes them.
double model_taper(std::uint8_t kind, double pos, double min, double max) {
  // Position 0 is the silent step: a minimum of -200 gives -144, one of -20 gives -20. The first
  // hundredth then holds -60, and the rest runs straight up to max: with max 0, position 0.505
  // gives 60 * 0.495 / 0.99 - 60 = -30.
  if (kind == 2) {
    if (pos == 0) return std::max(min, -144.0);
    if (pos <= 0.01) return -60.0;
    return std::min((max + 60.0) * (pos - 0.01) / 0.99 - 60.0, max);
  }
  // Position 0 means off and gives 0 even where min is above 0.
  if (pos == 0) return 0.0;
  // Without a positive, growing range there is no ratio to take a logarithm of, so every position
  // but 0 answers min. The first hundredth answers min as well.
  if (min <= 0 || min >= max || pos <= 0.01) return min;
  // Equal steps of position multiply the value by equal factors. From 20 to 20000, position 0.505
  // is halfway and gives 20 * sqrt(1000), about 632.5. The clamp removes rounding past the ends.
  return std::clamp(min * std::exp2((pos - 0.01) / 0.99 * std::log2(max / min)), min, max);
}

double model_from_normalized(const host::PluginDescriptor& d, const std::vector<host::ParamTaper>& hints,
                             std::uint32_t index, double n) {
  // A parameter is found by its index only if its id is that same number; a spec with a shifted id
  // reads as unknown and answers 0.
  const bool known = index < d.params.size() && d.params[index].id == index;
  const bool hinted = known && index < hints.size();
  // Only continuous parameters use the tapers, and a taper's result is returned at once, without
  // the position limit below.
  if (hinted && d.params[index].kind == host::ParamKind::Continuous && (hints[index].kind == 2 || hints[index].kind == 3))
    return model_taper(hints[index].kind, unit(n), d.params[index].min, d.params[index].max);
  // The document has no engine state half of its own: its mapping is the linear one.
  double x = known ? model_sanitize(d.params[index], d.params[index].min + unit(n) * (d.params[index].max - d.params[index].min)) : 0.0;
  // The cap needs both a count and a limit: a limit of 3 allows positions 0 to 2, so 5 becomes 2.
  // It applies to any known, hinted parameter that took no taper.
  if (hinted && hints[index].position_count != 0 && hints[index].position_limit != 0)
    x = std::min(x, hints[index].position_limit - 1.0);
  return x;
}

// An Audio Unit range as floats: max is the end shown to the host, usable the highest position
// that may be chosen, which can lie below it.
struct ModelRange {
  float min, max, def, usable;
  std::uint8_t log, flags;
};
ModelRange model_range(const host::ParamSpec& p, const host::ParamTaper* h) {
  double min = p.min, max = p.max, usable = p.max;
  std::uint8_t log = 0;
  const std::uint8_t taper = h ? h->kind : 0;
  if (p.kind == host::ParamKind::Continuous) {
    // The range begins at -60 for a decibel taper, so a minimum of -200 is raised. One of -20 is
    // left alone.
    if (taper == 2 && min < -60) min = -60;
    // A logarithmic display needs a minimum above 0, whatever the hint asks for.
    log = (taper == 1 || taper == 3) && min > 0;
  } else if (p.kind == host::ParamKind::Choice) {
    // The hint's count replaces the published end of a choice: 5 positions give max 4, and a limit
    // of 3 then gives usable 2.
    if (h && h->position_count != 0) max = h->position_count - 1.0;
    usable = h && h->position_limit != 0 ? std::min(max, h->position_limit - 1.0) : max;
  }
  // The limit can fall below min: min 3 with a limit of 2 gives usable 1. The top is then raised
  // to 3, so the default still lies inside the range.
  const double top = std::max(usable, min);
  const double def = std::min(std::max(p.default_value, min), top);
  // The sums are done in double and narrowed once at the end. Narrowing earlier could change the
  // last bit, which the comparison would notice.
  return {static_cast<float>(min), static_cast<float>(max), static_cast<float>(def), static_cast<float>(usable), log,
          static_cast<std::uint8_t>(h ? h->flags : 0)};
}
// The top is worked out again because usable is stored as given and may lie below min. The value
// is narrowed to float before it is compared, and a non-finite one becomes the default.
float model_clamp(const ModelRange& r, double x) {
  const float top = std::max(r.usable, r.min);
  const float v = std::isfinite(x) ? static_cast<float>(x) : r.def;
  return v < r.min ? r.min : v > top ? top : v;
}

// For each random list, checks the normalised-value conversion through a document, then every
// parameter's Audio Unit range and the clamp built on it.
void probe_params(SeededRng& rng, std::uint64_t seed, int round) {
  std::size_t step = 0;
  for (int list = 0; list < 24; ++list) {
    auto d = std::make_shared<host::PluginDescriptor>();
    d->id = "conversions-probe";
    d->name = "ConversionsProbe";
    const std::uint32_t count = 1 + static_cast<std::uint32_t>(rng.below(24));
    for (std::uint32_t i = 0; i < count; ++i) d->params.push_back(random_spec(rng, i));
    // A quarter of the lists hold one such parameter. The range checks below pass the spec itself,
    // so they are not affected by its id.
    if (rng.below(4) == 0) d->params[static_cast<std::size_t>(rng.below(static_cast<int>(count)))].id += 1000;  // not its index: unknown
    std::vector<host::ParamTaper> hints;
    // There may be fewer hints than parameters, or up to two more; both ends must be checked by
    // the product.
    const std::uint32_t hinted = static_cast<std::uint32_t>(rng.below(static_cast<int>(count) + 3));
    for (std::uint32_t i = 0; i < hinted; ++i) hints.push_back(random_hint(rng));
    const auto doc = host::HostDocument::create(d, host::PluginFormat::Vst3, {});
    ASSERT_TRUE(doc);
    for (int k = 0; k < 1500; ++k, ++step) {
      // Mostly valid indices and the two just past the end, with one draw in eight an arbitrary
      // 32-bit number.
      const std::uint32_t index = rng.below(8) == 0 ? rng.next() : static_cast<std::uint32_t>(rng.below(static_cast<int>(count) + 2));
      const double n = random_double(rng);
      const double got = vst3::vst3_value_from_normalized(*doc, hints, index, n);
      const double want = model_from_normalized(*d, hints, index, n);
      const bool log_taper = index < count && index < hints.size() && hints[index].kind == 3 &&
                             d->params[index].kind == host::ParamKind::Continuous;
      // The tolerance is relative, so it is used only for finite, nonzero results; the off step's
      // 0 still has to match bit for bit.
      if (log_taper && std::isfinite(want) && want != 0) {
        // The taper's own exp2 and log2 series stand behind this one, so it is held to a formula.
        ASSERT_NEAR(got, want, std::fabs(want) * 1e-9) << probe_where(seed, round, step) << " log taper index " << index << " n " << n;
      } else {
        ASSERT_TRUE(same(got, want)) << probe_where(seed, round, step) << " index " << index << " n " << n
                                     << " product " << got << " model " << want;
      }
    }
    for (std::uint32_t i = 0; i < count; ++i, ++step) {
      // A quarter of the hinted parameters are passed without their hint, to check the null case
      // against the same spec.
      const host::ParamTaper* h = i < hints.size() && rng.below(4) != 0 ? &hints[i] : nullptr;
      const au::AuParamRange r = au::au_param_range(d->params[i], h);
      const ModelRange m = model_range(d->params[i], h);
      ASSERT_TRUE(fbits(r.min) == fbits(m.min) && fbits(r.max) == fbits(m.max) && fbits(r.def) == fbits(m.def) &&
                  fbits(r.usable_max) == fbits(m.usable) && r.log_display == m.log && r.hint_flags == m.flags)
          << probe_where(seed, round, step) << " range of " << i << ": product " << r.min << ".." << r.max << " usable "
          << r.usable_max << " default " << r.def << " log " << int(r.log_display) << "; model " << m.min << ".."
          << m.max << " usable " << m.usable << " default " << m.def << " log " << int(m.log);
      for (int k = 0; k < 20; ++k) {
        // The second form runs from a fifth of the range below min to a fifth above max, close to
        // where the clamp acts.
        const double x = rng.below(2) ? random_double(rng) : m.min + (m.max - m.min) * (rng.below(15) / 10.0 - 0.2);
        ASSERT_EQ(fbits(au::au_range_clamp(r, x)), fbits(model_clamp(m, x)))
            << probe_where(seed, round, step) << " clamp of " << i << " at " << x;
      }
    }
  }
}

// ---- host texts ----

std::string model_utf8(const std::vector<char16_t>& u) {
  std::string out;
  // Encodes one code point in one to four bytes: U+20AC becomes E2 82 AC.
  const auto put = [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // The length is fixed first, at the first NUL or at 4096 units, so nothing after it can take
  // part in a pair.
  std::size_t n = 0;
  while (n < u.size() && n < 4096 && u[n] != 0) ++n;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t a = u[i];
    const bool high = a >= 0xD800 && a < 0xDC00, low = a >= 0xDC00 && a < 0xE000;
    // The partner must lie inside the counted length. A high surrogate that is unit number 4096 is
    // therefore unpaired even if its low half follows.
    if (high && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra
      // step then skips the low half.
      put(0x10000 + ((a - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else {
      // Each unpaired half becomes one replacement character, so two high halves in a row give
      // two.
      put(high || low ? 0xFFFD : a);
    }
  }
  return out;
}

std::vector<char16_t> random_units(SeededRng& rng) {
  std::vector<char16_t> u;
  // One text in twenty has 4000 to 5199 units, on both sides of the reader's limit of 4096.
  const int n = rng.below(20) == 0 ? 4000 + rng.below(1200) : rng.below(40);
  for (int i = 0; i < n; ++i) {
    switch (rng.below(6)) {
      case 0: u.push_back(static_cast<char16_t>(0xD800 + rng.below(0x800))); break;  // surrogates, paired or not
      case 1: u.push_back(static_cast<char16_t>(rng.next())); break;
      case 2: u.push_back(static_cast<char16_t>(0x80 + rng.below(0x780))); break;
      default: u.push_back(static_cast<char16_t>(0x20 + rng.below(0x5F))); break;
    }
    // Turning the newest unit into a NUL cuts a short text early. Long texts are spared, so that
    // they usually reach the limit.
    if (n < 4000 && rng.below(60) == 0) u.back() = 0;
  }
  // The closing NUL may be left out only at 4096 units or more; on a shorter vector the reader
  // would run past its end.
  if (rng.below(3) != 0 || n < 4096) u.push_back(0);  // a long text without a NUL is read to 4096 units
  return u;
}

// Checks both directions: host units to UTF-8, then well-formed UTF-8 into a fixed UTF-16 field.
void probe_texts(SeededRng& rng, std::uint64_t seed, int round) {
  ASSERT_EQ(utf16_to_string(nullptr), "");
  for (std::size_t step = 0; step < 1500; ++step) {
    const std::vector<char16_t> u = random_units(rng);
    ASSERT_EQ(utf16_to_string(u.data()), model_utf8(u)) << probe_where(seed, round, step) << " units " << u.size();
    // Our own texts into a host's fixed UTF-16 field: at most size - 1 units and a NUL, and a
    // character outside the basic plane whole or not at all.
    std::vector<char16_t> chars;  // whole characters, each as one or two units
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < u.size() && u[i] != 0 && chars.size() < 300; ++i) {
      const bool surrogate = u[i] >= 0xD800 && u[i] < 0xE000;
      // Half of the surrogates are skipped and the others replaced by a complete pair, so the text
      // handed to copy_utf16 has no unpaired halves.
      if (surrogate && rng.below(2)) continue;
      starts.push_back(chars.size());
      if (surrogate) chars.push_back(static_cast<char16_t>(0xD800 + (u[i] & 0x3FF))), chars.push_back(static_cast<char16_t>(0xDC00 + (rng.next() & 0x3FF)));
      else chars.push_back(u[i]);
    }
    chars.push_back(0);
    const std::string text = model_utf8(chars);
    const std::size_t size = static_cast<std::size_t>(1 + rng.below(140));
    // The field is one unit longer than the size passed on, and that last unit keeps its filler
    // unless the copy writes too far.
    std::vector<char16> field(size + 1, char16{0x7777});
    copy_utf16(text, field.data(), size);
    std::size_t fit = 0;  // units of the whole characters that fit in size - 1
    // Adds whole characters while they fit. For a letter and then a pair in a field of 3, two
    // units are free: the letter ends at 1, the pair would end at 3, so only the letter fits and
    // the NUL follows it.
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // A character ends where the next starts; the last one ends before the closing NUL.
      const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : chars.size() - 1;
      if (end > size - 1) break;
      fit = end;
    }
    ASSERT_TRUE(std::equal(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(fit), field.begin()) && field[fit] == 0 &&
                field[size] == char16{0x7777})
        << probe_where(seed, round, step) << " field of " << size << " units, " << fit << " fit";
  }
}

// ---- MIDI mapping, note expression and physical controls ----

struct ModelExpression {
  // The row's position is the index the host asks with; type is the id it gets back. They part
  // after the third row, since id 3 is not offered: index 3 is type 4.
  std::uint32_t type;
  const char16_t *title, *short_title, *units;
  double def;
  std::int32_t flags;
};
// The defaults are neutral in each type's own scale: volume 0.25 * 4 is a gain of 1, and pan and
// tuning at 0.5 are 0.
const ModelExpression kModelExpressions[5] = {
    {0, u"Volume", u"Vol", u"gain", 0.25, 0},  {1, u"Pan", u"Pan", u"", 0.5, 1},
    {2, u"Tuning", u"Tun", u"semitones", 0.5, 1}, {4, u"Pressure", u"Prs", u"", 0.0, 0},
    {5, u"Brightness", u"Brt", u"", 0.0, 0},
};

// The output has no closing NUL, so its length is taken from the returned end. Unlike printf,
// to_chars does not depend on the locale.
std::string fixed(double v, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}
// The expected text of a normalised value, or nothing for an unknown type. A non-finite value is
// written as 0 would be.
std::optional<std::string> model_expression_text(std::uint32_t type, double value) {
  const double v = unit(value);
  switch (type) {
    case 0: return "x" + fixed(v * 4, 2);
    case 1: {
      // A negative number brings its own minus, so only the plus is added. The sign is taken
      // before rounding: 0.5 gives +0 %, but 0.4999 gives -0.02 and so -0 %.
      const double x = (2 * v - 1) * 100;
      return (std::signbit(x) ? "" : "+") + fixed(x, 0) + " %";
    }
    case 2: {
      // The unit range covers 120 semitones each way: 0.75 gives (1.5 - 1) * 120, written +60.00
      // st.
      const double x = (2 * v - 1) * 120;
      return (std::signbit(x) ? "" : "+") + fixed(x, 2) + " st";
    }
    case 4:
    case 5: return fixed(v * 100, 0) + " %";
    default: return std::nullopt;
  }
}

// A strict decimal number: an optional minus, digits with at most one point (at least one digit),
// an optional exponent.
std::optional<double> model_number(const std::string& t) {
  // The grammar is checked by hand before strtod sees the text, because strtod alone would also
  // take inf, nan, hexadecimal numbers and leading blanks.
  std::size_t i = 0, digits = 0;
  if (i < t.size() && t[i] == '-') ++i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // The exponent is taken only if digits follow the e. Otherwise the position stays on the e and
  // the text is refused as not fully read.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1, exp_digits = 0;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j, ++exp_digits;
    if (exp_digits != 0) i = j;
  }
  if (i != t.size()) return std::nullopt;
  // A number past the range of a double (too large, or so small that not even a subnormal holds
  // it) is no number the reader takes.
  errno = 0;
  const double v = std::strtod(t.c_str(), nullptr);
  // strtod may also report ERANGE for a subnormal it can still hold; that result is neither
  // infinite nor 0 and is kept.
  if (errno == ERANGE && (std::isinf(v) || v == 0)) return std::nullopt;
  return v;
}

// The answer and value of a text read back: 0 with a value, 1 for an unreadable text, 2 for an
// unknown type.
std::pair<tresult, double> model_expression_value(std::uint32_t type, const std::string& text) {
  // The blanks are listed out so that the model does not depend on the locale.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::string t = text;
  const auto trim = [&] {
    while (!t.empty() && space(t.front())) t.erase(t.begin());
    while (!t.empty() && space(t.back())) t.pop_back();
  };
  // After the blanks, everything behind the last digit or point goes, then any run of leading x
  // and + signs: "+12.00 st" becomes 12.00, and 12e becomes 12. The second trim serves texts such
  // as "+ 5".
  trim();
  while (!t.empty() && !(std::isdigit(static_cast<unsigned char>(t.back())) || t.back() == '.')) t.pop_back();
  while (!t.empty() && (t.front() == 'x' || t.front() == '+')) t.erase(t.begin());
  trim();
  const auto e = model_number(t);
  // The text is judged before the type, so an unreadable text answers kResultFalse even for an
  // unknown type.
  if (!e) return {kResultFalse, 0};
  double v = 0;
  // Undoes the scale of the written text: 12 semitones give (12 / 120 + 1) / 2 = 0.55.
  switch (type) {
    case 0: v = *e / 4; break;
    case 1: v = (*e / 100 + 1) / 2; break;
    case 2: v = (*e / 120 + 1) / 2; break;
    case 4:
    case 5: v = *e / 100; break;
    default: return {kInvalidArgument, 0};
  }
  // Numbers beyond the scale are accepted and clamped: 1000 % reads as 1.
  return {kResultOk, unit(v)};
}

// A third of the texts start from a correctly written value; up to five fragments are then joined
// to either end, which yields damaged prefixes, units and exponents as well as plain junk.
std::string random_expression_text(SeededRng& rng, std::uint32_t type) {
  const char* bits[] = {" ", "x", "+", "-", "1", "0", "5", "9", ".", "e", "E", "-3", "e2", " st", " %", "st", "%",
                        "\t", "a", "x1.00", "+12.00 st", "--", "..", "1e3", "12.5", "\xC2\xBD", "inf", "nan", "0x1"};
  std::string t;
  if (rng.below(3) == 0) t = model_expression_text(type, random_double(rng)).value_or("1");
  const int n = rng.below(6);
  for (int i = 0; i < n; ++i) {
    const std::string bit = bits[rng.below(29)];
    if (rng.below(2)) t += bit;
    else t.insert(0, bit);
  }
  return t;
}

std::u16string to_units(const std::string& s) {
  std::u16string u;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The one non-ASCII fragment is the bytes C2 BD. After a C2, the second byte is the code point
    // itself, so the pair becomes the single unit 0x00BD.
    if (c == 0xC2 && i + 1 < s.size()) u += static_cast<char16_t>(static_cast<unsigned char>(s[++i]));
    else u += static_cast<char16_t>(c);
  }
  return u;
}
std::string from_units(const char16* u) {
  std::string s;
  // Narrows each unit to one byte, which is exact only for plain ASCII text.
  for (; *u != 0; ++u) s += static_cast<char>(*u);
  return s;
}

std::string model_controller_name(std::uint32_t c) {
  return c == 1 ? "Mod wheel" : c == 64 ? "Sustain" : c == 128 ? "Channel pressure" : c == 129 ? "Pitch bend" : "CC " + std::to_string(c);
}

// Owns one VST3 component for a test, with or without an engine half; the interfaces below answer
// differently in the two cases.
struct Instance {
  vst3::Vst3Component* c = vst3::vst3_new_component(descriptor());
  explicit Instance(bool with_half) {
    if (with_half) c->instance.engine_half = std::make_shared<testing::TestCoreHalf>([] { return testing::HalfSetup{}; });
  }
  ~Instance() {
    // The half given by the constructor is dropped while the component still exists; vst3_release
    // may then end it.
    c->instance.engine_half.reset();
    vst3::vst3_release(c);
  }
  // An interface pointer is the address of the slot that holds its method table. The numbers 4, 5
  // and 6 must follow the component's slot order, or the casts would call through another
  // interface's table.
  IMidiMapping* mapping() { return reinterpret_cast<IMidiMapping*>(&c->slots[4]); }
  INoteExpressionController* expr() { return reinterpret_cast<INoteExpressionController*>(&c->slots[5]); }
  INoteExpressionPhysicalUIMapping* physical() { return reinterpret_cast<INoteExpressionPhysicalUIMapping*>(&c->slots[6]); }
};

// Checks the mapping parameters' information first, then the three interfaces of an instance with
// a half and of one without, using random buses, channels and null arguments.
void probe_expressions(SeededRng& rng, std::uint64_t seed, int round) {
  std::size_t step = 0;
  // Every MIDI-mapping parameter's information.
  for (std::uint32_t k = 0; k < 2080; ++k, ++step) {
    ParameterInfo info;
    // A nonzero filler makes any field the call leaves unwritten show up as wrong.
    std::memset(&info, 0xA5, sizeof info);
    vst3::vst3_midi_mapping_info(k, info);
    // There are 16 channels of 130 controllers, 2080 in all. Parameter 194 is channel 1 and
    // controller 64, titled "MIDI Ch 2 Sustain", as titles count channels from 1.
    const std::uint32_t channel = k / 130, controller = k % 130;
    const std::string name = model_controller_name(controller);
    // Pitch bend rests at 0.5, the centre of its range; every other controller rests at 0.
    ASSERT_TRUE(info.id == 0x40000000u + k && from_units(info.title) == "MIDI Ch " + std::to_string(channel + 1) + " " + name &&
                from_units(info.shortTitle) == name && info.units[0] == 0 && info.stepCount == 0 &&
                same(info.defaultNormalizedValue, controller == 129 ? 0.5 : 0.0) && info.unitId == 0 && info.flags == 16)
        << probe_where(seed, round, step) << " mapping parameter " << k;
  }
  for (const bool with_half : {true, false}) {
    Instance inst(with_half);
    IMidiMapping* m = inst.mapping();
    INoteExpressionController* x = inst.expr();
    INoteExpressionPhysicalUIMapping* p = inst.physical();
    for (int k = 0; k < 25000; ++k, ++step) {
      // Half of the draws use bus 0, the one bus that is offered; the others use bus 1 or any
      // number.
      const std::int32_t bus = rng.below(4) == 0 ? static_cast<std::int32_t>(rng.next()) : rng.below(3) == 0 ? 1 : 0;
      const auto channel = static_cast<std::int16_t>(rng.below(5) == 0 ? rng.next() : rng.below(18) - 1);
      // As an unsigned number -1 is 65535, so one comparison refuses both negative channels and
      // those past 15.
      const bool chan_ok = static_cast<std::uint16_t>(channel) <= 15;
      // All three interfaces share this condition: an engine half, bus 0 and a valid channel. What
      // they answer without it differs from call to call.
      const bool offered = with_half && bus == 0 && chan_ok;
      const std::string where = probe_where(seed, round, step) + " half " + std::to_string(with_half) + " bus " +
                                std::to_string(bus) + " channel " + std::to_string(channel);
      // Controller assignment.
      const auto controller = static_cast<std::int16_t>(rng.below(5) == 0 ? rng.next() : rng.below(134) - 2);
      // The 77 must survive a refused call, which shows that the output is written only on
      // success.
      ParamID id = 77;
      const bool null_out = rng.below(10) == 0;
      const bool assigned = offered && controller >= 0 && controller < 130 && !null_out;
      ASSERT_EQ(m->vtbl->getMidiControllerAssignment(m, bus, channel, controller, null_out ? nullptr : &id),
                assigned ? kResultOk : kResultFalse) << where << " controller " << controller;
      // Inverse of the split above: channel 2 and controller 7 give 0x40000000 + 2 * 130 + 7.
      ASSERT_EQ(id, assigned ? 0x40000000u + static_cast<std::uint32_t>(channel) * 130 + static_cast<std::uint32_t>(controller) : 77u) << where;
      ASSERT_EQ(x->vtbl->getNoteExpressionCount(x, bus, channel), offered ? 5 : 0) << where;
      // Type information.
      const std::int32_t index = rng.below(4) == 0 ? static_cast<std::int32_t>(rng.next()) : rng.below(7) - 1;
      NoteExpressionTypeInfo info;
      std::memset(&info, 0x5A, sizeof info);
      const bool info_null = rng.below(10) == 0;
      const bool described = offered && index >= 0 && index <= 4 && !info_null;
      // A refusal here is kInvalidArgument, while the controller assignment above answers
      // kResultFalse.
      ASSERT_EQ(x->vtbl->getNoteExpressionInfo(x, bus, channel, index, info_null ? nullptr : &info),
                described ? kResultOk : kInvalidArgument) << where << " index " << index;
      if (described) {
        const ModelExpression& e = kModelExpressions[index];
        ASSERT_TRUE(info.typeId == e.type && std::u16string(info.title) == e.title &&
                    std::u16string(info.shortTitle) == e.short_title && std::u16string(info.units) == e.units &&
                    info.unitId == -1 && same(info.valueDesc.defaultValue, e.def) && same(info.valueDesc.minimum, 0.0) &&
                    same(info.valueDesc.maximum, 1.0) && info.valueDesc.stepCount == 0 &&
                    info.associatedParameterId == 0xFFFFFFFFu && info.flags == e.flags) << where << " index " << index;
      }
      // Physical controls.
      std::vector<PhysicalUIMap> list(static_cast<std::size_t>(rng.below(8)));
      // Types 0 to 4 cover the three that have a mapping and the first two that have none. The
      // 12345 shows whether an entry was written.
      for (PhysicalUIMap& e : list) e = {rng.below(3) == 0 ? rng.next() : static_cast<std::uint32_t>(rng.below(5)), 12345};
      // An empty vector may give a null pointer of its own, so the expectation below looks at
      // l.map and not at the length.
      PhysicalUIMapList l{static_cast<std::uint32_t>(list.size()), list.empty() && rng.below(2) ? nullptr : list.data()};
      const bool l_null = rng.below(10) == 0;
      const bool mapped = offered && !l_null && l.map != nullptr;
      ASSERT_EQ(p->vtbl->getPhysicalUIMapping(p, bus, channel, l_null ? nullptr : &l), mapped ? kResultOk : kInvalidArgument) << where;
      for (const PhysicalUIMap& e : list) {
        // A physical control without a counterpart gets all ones, and the call still succeeds. A
        // refused call leaves every entry as it was.
        const std::uint32_t want = !mapped ? 12345u : e.physicalUITypeID == 0 ? 2u : e.physicalUITypeID == 1 ? 5u
                                 : e.physicalUITypeID == 2 ? 4u : 0xFFFFFFFFu;
        ASSERT_EQ(e.noteExpressionTypeID, want) << where << " physical " << e.physicalUITypeID;
      }
      // A value as text and back.
      const std::uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, rng.next()};
      const std::uint32_t type = types[rng.below(8)];
      const double value = random_double(rng);
      char16 text[128];
      std::fill(std::begin(text), std::end(text), char16{0x7777});
      const bool text_null = rng.below(12) == 0;
      const auto want_text = model_expression_text(type, value);
      // The unknown type, the null text and the channel that is not offered all get the same
      // refusal.
      const tresult said = x->vtbl->getNoteExpressionStringByValue(x, bus, channel, type, value, text_null ? nullptr : text);
      ASSERT_EQ(said, offered && !text_null && want_text ? kResultOk : kInvalidArgument) << where << " type " << type;
      if (said == kResultOk) {
        ASSERT_EQ(from_units(text), *want_text) << where << " type " << type << " value " << value;
      } else if (!text_null) {
        ASSERT_EQ(text[0], char16{0x7777}) << where << " nothing is written";
      }
      // Half of the successful texts are read back as the product wrote them; the rest come from
      // the junk generator.
      const std::string typed = said == kResultOk && rng.below(2) ? from_units(text) : random_expression_text(rng, type);
      const std::u16string units = to_units(typed);
      // No reading can give -5, since results are clamped to 0..1, so it marks an output that was
      // not written.
      double out = -5;
      const bool out_null = rng.below(12) == 0;
      const tresult read = x->vtbl->getNoteExpressionValueByString(x, bus, channel, type, units.c_str(), out_null ? nullptr : &out);
      // These refusals come before the text is looked at; the text model knows neither case, so
      // the step ends here.
      if (!offered || out_null) {
        ASSERT_EQ(read, kInvalidArgument) << where;
        continue;
      }
      const auto [want_read, want_value] = model_expression_value(type, typed);
      ASSERT_EQ(read, want_read) << where << " type " << type << " text \"" << typed << "\"";
      ASSERT_TRUE(read == kResultOk ? same(out, want_value) : out == -5)
          << where << " type " << type << " text \"" << typed << "\" product " << out << " model " << want_value;
    }
  }
}

// ---- the sort of block events ----

void probe_sort(SeededRng& rng, std::uint64_t seed, int round) {
  // The product's sort is held to std::stable_sort, over sizes from none to 1199.
  std::vector<RtEvent> events, scratch, want;
  for (std::size_t step = 0; step < 300; ++step) {
    const std::size_t n = static_cast<std::size_t>(rng.below(4) == 0 ? rng.below(1200) : rng.below(70));
    events.assign(n, RtEvent{});
    for (std::size_t i = 0; i < n; ++i) {
      events[i].kind = static_cast<std::uint8_t>(rng.below(12));
      // Most offsets fall in 0 to 7, so many events share a frame and the priority and arrival
      // order decide. The large offsets check the main key.
      events[i].offset = rng.below(3) == 0 ? rng.next() >> 8 : static_cast<std::uint32_t>(rng.below(8));
      events[i].w12 = static_cast<std::uint32_t>(i);  // arrival order
    }
    want = events;
    // Smaller numbers go first within a frame. Controllers, bends and pressure (3, 4, 5) come
    // before a note off (1), that before a note on (0), and that before note expressions (2). A
    // note on and a note off that arrive in this order at one offset are therefore swapped.
    const std::uint8_t priority[12] = {4, 3, 5, 2, 2, 2, 0, 1, 5, 2, 3, 3};
    std::stable_sort(want.begin(), want.end(), [&](const RtEvent& a, const RtEvent& b) {
      return a.offset != b.offset ? a.offset < b.offset : priority[a.kind] < priority[b.kind];
    });
    // The scratch space has at least n entries, sometimes one or two more, so a sort that relies
    // on an exact size is caught.
    scratch.assign(n + static_cast<std::size_t>(rng.below(3)), RtEvent{});
    core::sort_events(events.data(), n, scratch.data(), scratch.size());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(same_event(events[i], want[i])) << probe_where(seed, round, step) << " sorted " << n << " at " << i;
  }
}

// ---- the block record and the reports a DSP object makes through it ----

void probe_host_record(SeededRng& rng, std::uint64_t seed, int round) {
  // Keeps its own ring, counter and voice count beside those of the document and compares them as
  // the reports come in.
  auto d = std::make_shared<host::PluginDescriptor>();
  d->id = "conversions-probe-record";
  d->name = "ConversionsProbeRecord";
  for (std::uint32_t i = 0; i < 5; ++i) d->params.push_back(random_spec(rng, i));
  const auto doc = host::HostDocument::create(d, host::PluginFormat::Vst3, {});
  ASSERT_TRUE(doc);
  DocumentSink sink;
  // Starts silent, so that a window taken before 2048 samples have been written shows zeros ahead
  // of the first ones.
  std::vector<float> ring(4096, 0.0f), samples;
  std::uint64_t counter = 0;
  std::uint32_t voices = 0;  // as stored: count + 1, 0 before the first report
  for (std::size_t step = 0; step < 200; ++step) {
    const ProcessContext c = random_context(rng);
    const TransportSnapshot t = vst3::vst3_transport(&c);
    const HostRecord r = sink.take(*doc, t);
    // The document's first matrix reaches the first block; nothing is queued after it.
    ASSERT_TRUE((step == 0 || !r.has_snapshot) && r.extra == 0 && r.sink != nullptr && r.values != nullptr) << probe_where(seed, round, step);
    ASSERT_TRUE(same(r.transport.tempo, t.tempo) && same(r.transport.beat, t.beat) && same(r.transport.bar_start, t.bar_start) &&
                r.transport.position == t.position && same(r.transport.sample_rate, t.sample_rate))
        << probe_where(seed, round, step) << " the record's transport";
    // The document has parameters 0 to 4; reading past them must answer 0.
    for (const std::size_t index : {std::size_t{5}, std::size_t{6}, std::size_t{1000}, std::size_t{rng.next()}})
      ASSERT_TRUE(same(r.values->rt_param_value_at(index), 0.0)) << probe_where(seed, round, step) << " value " << index;
    const int calls = 1 + rng.below(6);
    for (int k = 0; k < calls; ++k) {
      switch (rng.below(6)) {
        case 0:
        case 5: {
          // The length can be 0, or up to 4999, more than the ring's 4096, in which case a write
          // covers its own beginning.
          const std::size_t n = static_cast<std::size_t>(rng.below(3) == 0 ? rng.below(5000) : rng.below(600));
          const bool zeros = rng.below(2) == 0, negative_zero = rng.below(4) == 0;  // -0 is a sample of its own
          samples.resize(n);
          for (float& x : samples) x = zeros ? (negative_zero && rng.below(50) == 0 ? -0.0f : 0.0f) : random_float(rng);
          r.sink->write(samples.data(), n);
          // The counter grows without wrapping and only the index is reduced, so sample 4096 lands
          // on slot 0 again.
          for (std::size_t i = 0; i < n; ++i) ring[(counter + i) % 4096] = samples[i];
          counter += n;
          const std::vector<float> window = doc->rt().scope_window();
          // Adding 4096 keeps the start from going below 0. After 100 samples it is slot 2148: the
          // first 1948 values are still zeros, and the last 100 are those written.
          for (std::size_t i = 0; i < 2048; ++i)
            ASSERT_EQ(fbits(window[i]), fbits(ring[(counter + 4096 - 2048 + i) % 4096]))
                << probe_where(seed, round, step) << " scope sample " << i << " of the newest 2048 after " << n;
          break;
        }
        case 1: {
          const float in = random_float(rng), out = random_float(rng);
          r.sink->report_levels(in, out);
          ASSERT_TRUE(fbits(doc->rt().input_level()) == fbits(in) && fbits(doc->rt().output_level()) == fbits(out))
              << probe_where(seed, round, step) << " levels";
          break;
        }
        case 2: {
          const std::uint32_t edges[] = {0, 1, 16, 0xFFFFFFFEu, 0xFFFFFFFFu};
          const std::uint32_t count = rng.below(2) ? edges[rng.below(5)] : rng.next();
          r.sink->report_value(count);
          // The largest count is stored as it is, because adding 1 would wrap to 0 and read as
          // never reported. 0xFFFFFFFE and 0xFFFFFFFF thus store the same word.
          voices = count == 0xFFFFFFFFu ? count : count + 1;
          break;
        }
        case 3: {
          const std::uint32_t s = rng.below(3) == 0 ? 0xFFFFFFFFu : rng.next() % 64;
          r.sink->report_step(s);
          ASSERT_EQ(doc->rt().step(), s) << probe_where(seed, round, step);
          break;
        }
        default: {
          const auto flag = static_cast<std::uint8_t>(rng.next());
          r.sink->report_flag(flag);
          ASSERT_EQ(doc->rt().status(), flag) << probe_where(seed, round, step);
          break;
        }
      }
      // Checked after every call, whichever report it made, so a report that disturbs the voices
      // or the counter is found at once.
      ASSERT_EQ(doc->rt().voices_field(), voices) << probe_where(seed, round, step) << " voices";
      ASSERT_EQ(doc->rt().scope_counter(), counter) << probe_where(seed, round, step) << " scope counter";
    }
  }
}

// ---- the core path: host events and MIDI-mapped points as the bridge's block events ----

// Host lists over plain vectors (the interface's method table first).
struct HostEvents {
  // Must stay the first member: the product gets this object's address as an interface and reads
  // the method table there.
  const IEventListVtbl* vtbl;
  std::vector<Event> events;
  std::vector<bool> unreadable;
  std::vector<Event> added;
};
// The inverse of the cast made when the list is handed over; it is valid only for pointers to a
// HostEvents.
HostEvents& host_events(IEventList* self) { return *reinterpret_cast<HostEvents*>(self); }
tresult list_query(IEventList*, const char*, void**) noexcept { return kNoInterface; }
// The count is fixed because the lists live on the test's stack and no release may end them.
std::uint32_t list_ref(IEventList*) noexcept { return 1; }
std::int32_t list_count(IEventList* self) noexcept { return static_cast<std::int32_t>(host_events(self).events.size()); }
tresult list_get(IEventList* self, std::int32_t i, Event* e) noexcept {
  HostEvents& l = host_events(self);
  // An entry marked unreadable is counted but cannot be fetched, so the product must go on past a
  // failed read.
  if (i < 0 || static_cast<std::size_t>(i) >= l.events.size() || l.unreadable[static_cast<std::size_t>(i)]) return kResultFalse;
  *e = l.events[static_cast<std::size_t>(i)];
  return kResultOk;
}
tresult list_add(IEventList* self, Event* e) noexcept {
  // An exception leaving a noexcept function would end the process, so a failed allocation becomes
  // an ordinary refusal.
  try {
    host_events(self).added.push_back(*e);
  } catch (...) {
    return kResultFalse;
  }
  return kResultOk;
}
// The entries are matched by position with the table's methods; list_ref stands for both addRef
// and release.
const IEventListVtbl kHostEventsVtbl = {list_query, list_ref, list_ref, list_count, list_get, list_add};

// One parameter's changes in a block, as pairs of offset and value. As with HostEvents, the method
// table pointer has to come first.
struct HostQueue {
  const IParamValueQueueVtbl* vtbl;
  ParamID id;
  std::vector<std::pair<std::int32_t, double>> points;
};
HostQueue& host_queue(IParamValueQueue* self) { return *reinterpret_cast<HostQueue*>(self); }
tresult queue_query(IParamValueQueue*, const char*, void**) noexcept { return kNoInterface; }
std::uint32_t queue_ref(IParamValueQueue*) noexcept { return 1; }
ParamID queue_id(IParamValueQueue* self) noexcept { return host_queue(self).id; }
std::int32_t queue_count(IParamValueQueue* self) noexcept { return static_cast<std::int32_t>(host_queue(self).points.size()); }
tresult queue_point(IParamValueQueue* self, std::int32_t i, std::int32_t* offset, ParamValue* value) noexcept {
  const HostQueue& q = host_queue(self);
  if (i < 0 || static_cast<std::size_t>(i) >= q.points.size()) return kResultFalse;
  *offset = q.points[static_cast<std::size_t>(i)].first;
  *value = q.points[static_cast<std::size_t>(i)].second;
  return kResultOk;
}
// The input queues are read-only: adding a point is refused, just as changes_add gives no queue.
tresult queue_add(IParamValueQueue*, std::int32_t, ParamValue, std::int32_t*) noexcept { return kResultFalse; }
const IParamValueQueueVtbl kHostQueueVtbl = {queue_query, queue_ref, queue_ref, queue_id, queue_count, queue_point, queue_add};

struct HostChanges {
  const IParameterChangesVtbl* vtbl;
  // Held by value, so the pointers given out by changes_data last only until the vector grows. The
  // test fills it completely before the block runs.
  std::vector<HostQueue> queues;
};
HostChanges& host_changes(IParameterChanges* self) { return *reinterpret_cast<HostChanges*>(self); }
tresult changes_query(IParameterChanges*, const char*, void**) noexcept { return kNoInterface; }
std::uint32_t changes_ref(IParameterChanges*) noexcept { return 1; }
std::int32_t changes_count(IParameterChanges* self) noexcept { return static_cast<std::int32_t>(host_changes(self).queues.size()); }
IParamValueQueue* changes_data(IParameterChanges* self, std::int32_t i) noexcept {
  HostChanges& c = host_changes(self);
  if (i < 0 || static_cast<std::size_t>(i) >= c.queues.size()) return nullptr;
  return reinterpret_cast<IParamValueQueue*>(&c.queues[static_cast<std::size_t>(i)]);
}
IParamValueQueue* changes_add(IParameterChanges*, const ParamID*, std::int32_t*) noexcept { return nullptr; }
const IParameterChangesVtbl kHostChangesVtbl = {changes_query, changes_ref, changes_ref, changes_count, changes_data, changes_add};

// Blocks run with subnormal numbers flushed to zero (the render's float mode): the host's subnormal
// inputs are left out, and subnormal results read as zero.
template <class T>
T normal_or_zero(T v) {
  // NaN and the infinities pass unchanged; a negative subnormal becomes positive zero.
  return std::fpclassify(v) == FP_SUBNORMAL ? T{0} : v;
}
// Takes a word that holds a float and flushes it, so the expected events match those made in the
// render's float mode.
std::uint32_t flushed(std::uint32_t word) { return fbits(normal_or_zero(std::bit_cast<float>(word))); }

// The model's note ring: the channel of the newest admitted note on of an id.
struct ModelRing {
  // Remembers the last 64 note ons, because a note expression names only a note id and its channel
  // has to be found again.
  std::array<std::pair<std::int32_t, std::uint8_t>, 64> entries{};
  std::uint64_t written = 0;
  // The filler id is the smallest integer, and expressions with negative ids are refused earlier,
  // so an empty entry cannot match.
  ModelRing() { entries.fill({std::numeric_limits<std::int32_t>::min(), 0}); }
  void put(std::int32_t id, std::uint8_t channel) { entries[written++ % 64] = {id, channel}; }
  // Searches from the newest entry back: id 7 played on channel 2 and then on 5 answers 5. An id
  // that is not there, or was overwritten by 64 later notes, answers channel 0.
  std::uint8_t channel_of(std::int32_t id) const {
    for (std::uint64_t k = 0; k < 64 && k < written; ++k)
      if (entries[(written - 1 - k) % 64].first == id) return entries[(written - 1 - k) % 64].second;
    return 0;
  }
};

// The expected block event of the core path, or nothing where the event is dropped. It keeps full
// float values, ids and tuning, which the direct path has no room for.
std::optional<RtEvent> model_core_event(const Event& in, const ModelRing& ring) {
  // Channels wrap instead of clamping: 17 becomes 1 and -1 becomes 15. The second remainder is
  // needed because % keeps the sign of a negative number.
  const auto channel = [](std::int16_t c) { return static_cast<std::uint8_t>(((c % 16) + 16) % 16); };
  const auto key = [](std::int16_t p) { return static_cast<std::uint8_t>(std::clamp<int>(p, 0, 127)); };
  // Any negative id counts as not given and is replaced by the one made for raw MIDI: channel 0,
  // key 60 gives -62. Later events without an id thus find the same note.
  const auto id = [](std::int32_t given, std::uint8_t c, std::uint8_t k) {
    return static_cast<std::uint32_t>(given < 0 ? -(c * 256 + k) - 2 : given);
  };
  // Infinity becomes 0 here, where the direct path's velocity would clamp it to 1.
  const auto unitf = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  RtEvent e;
  e.kind = 0, e.offset = static_cast<std::uint32_t>(std::max(in.sampleOffset, 0));
  switch (in.type) {
    case kNoteOnEvent: {
      const float v = unitf(in.noteOn.velocity);
      // No rounding comes first, so a velocity of 0.001 remains a note on; the direct path would
      // turn it into a note off.
      e.kind = v > 0 ? 0 : 1;
      e.b1 = key(in.noteOn.pitch), e.b2 = channel(in.noteOn.channel), e.w4 = id(in.noteOn.noteId, e.b2, e.b1);
      // The host tunes in cents and the event in semitones: 50 becomes 0.5.
      e.w8 = fbits(v), e.w12 = fbits(std::isfinite(in.noteOn.tuning) ? in.noteOn.tuning / 100.0f : 0.0f);
      return e;
    }
    case kNoteOffEvent:
      e.kind = 1, e.b1 = key(in.noteOff.pitch), e.b2 = channel(in.noteOff.channel);
      e.w4 = id(in.noteOff.noteId, e.b2, e.b1), e.w8 = fbits(unitf(in.noteOff.velocity));
      return e;
    case kPolyPressureEvent:
      // Key pressure travels as a note expression: kind 2 with 3 in b2, the same form the MIDI
      // bytes give.
      e.kind = 2, e.b1 = channel(in.polyPressure.channel), e.b2 = 3;
      e.w4 = id(in.polyPressure.noteId, e.b1, key(in.polyPressure.pitch)), e.w8 = fbits(unitf(in.polyPressure.pressure));
      return e;
    case kNoteExpressionValueEvent: {
      const NoteExpressionValueEvent& x = in.noteExpressionValue;
      // Without an id there is no note to find, and a non-finite value is dropped whole, not read
      // as 0.
      if (x.noteId < 0 || !std::isfinite(x.value)) return std::nullopt;
      const double v = unit(x.value);
      double value = 0;
      // Each type has its own number in b2 and its own scale: tuning at 0.75 gives (1.5 - 1) * 120
      // = 60 semitones, volume at 0.25 gives a gain of 1.
      switch (x.typeId) {
        case 0: e.b2 = 5, value = v * 4; break;
        case 1: e.b2 = 4, value = 2 * v - 1; break;
        case 2: e.b2 = 0, value = (2 * v - 1) * 120; break;
        case 4: e.b2 = 2, value = v; break;
        case 5: e.b2 = 1, value = v; break;
        default: return std::nullopt;
      }
      // The channel comes from the ring as it stands now, so only note ons admitted before this
      // event count.
      e.kind = 2, e.b1 = ring.channel_of(x.noteId), e.w4 = static_cast<std::uint32_t>(x.noteId);
      e.w8 = fbits(static_cast<float>(value));
      return e;
    }
    default: return std::nullopt;
  }
}

RtEvent model_mapped(ParamID id, std::int32_t offset, double value) {
  // The base 0x40000000 is a multiple of 65536 and falls away in the remainder. Id base + 259 is
  // channel 1, controller 129, a pitch bend.
  const std::uint32_t n = id % 65536, channel = n / 130, controller = n % 130;
  // A value of 0.5 gives a bend of 2 * 0.5 - 1 = 0. The bend is worked out in float after
  // narrowing, and the bits depend on that order.
  const double v = unit(value);
  RtEvent e;
  e.offset = static_cast<std::uint32_t>(std::max(offset, 0));
  // The two channel-mode controllers ignore both value and channel, so even a point with value 0
  // sends the event.
  if (controller == 120) e.kind = 11;
  else if (controller == 123) e.kind = 10;
  else if (controller < 128) e.kind = 3, e.b1 = static_cast<std::uint8_t>(channel), e.b2 = static_cast<std::uint8_t>(controller), e.w4 = fbits(static_cast<float>(v));
  else if (controller == 128) e.kind = 5, e.b1 = static_cast<std::uint8_t>(channel), e.w4 = fbits(static_cast<float>(v));
  else e.kind = 4, e.b1 = static_cast<std::uint8_t>(channel), e.w4 = fbits(2.0f * static_cast<float>(v) - 1.0f);
  return e;
}

// Runs whole blocks through vst3_process with host lists of its own and compares what the core's
// test object saw, and what came back to the host, with the models above.
void probe_core_path(SeededRng& rng, std::uint64_t seed, int round) {
  auto hd = std::make_shared<host::PluginDescriptor>();
  hd->id = "conversions-probe-core";
  hd->name = "ConversionsProbeCore";
  hd->params.assign(testing::core_test_params().begin(), testing::core_test_params().end());
  auto half = std::make_shared<testing::TestCoreHalf>([hd] { return testing::HalfSetup{hd, {}}; });
  // The half is registered under the descriptor's id before the document and core are made; it is
  // removed at the end, so later rounds can register the same id again.
  host::engine_register(hd->id, half);
  PluginDescriptor pd = descriptor();
  pd.published_parameters = &testing::core_test_params;
  pd.default_layout = [](std::span<const host::ParamSpec>) { return wire::WireLayout{}; };
  auto inst = std::make_unique<vst3::Vst3Instance>();
  inst->document = host::HostDocument::create(hd, host::PluginFormat::Vst3, {});
  inst->engine_half = half;
  inst->core = core::InstanceCore::create(inst->document, pd, host::PluginFormat::Vst3);
  ASSERT_TRUE(inst->core);
  // 4096 is the largest block drawn below, so no block exceeds what was prepared.
  inst->core->prepare_processing(4096, false, 48000);
  // Lives through all blocks of the round, since an expression may name a note that began in an
  // earlier block.
  ModelRing ring;
  std::vector<std::int32_t> ids;  // note ids played, for expressions that find them
  std::vector<float> left(4096), right(4096);
  for (std::size_t step = 0; step < 150; ++step) {
    // Most blocks have at most 64 frames while event offsets reach 549, so many events must be
    // moved to the last frame.
    const std::uint32_t frames = 1 + static_cast<std::uint32_t>(rng.below(4) == 0 ? rng.below(4096) : rng.below(64));
    HostEvents events{&kHostEventsVtbl, {}, {}, {}};
    HostEvents out{&kHostEventsVtbl, {}, {}, {}};
    HostChanges changes{&kHostChangesVtbl, {}};
    // Now and then more events than a block takes: past 1024 note events and 4096 in all, the rest
    // are dropped.
    const int n = rng.below(12) == 0 ? 1000 + rng.below(4000) : rng.below(40);
    for (int i = 0; i < n; ++i) {
      Event e = random_host_event(rng);
      if (e.type == kNoteOnEvent || e.type == kNoteOffEvent) {
        std::int32_t& note = e.type == kNoteOnEvent ? e.noteOn.noteId : e.noteOff.noteId;
        // Ids from -10 to 289 repeat often, which puts several channels behind one id, and include
        // negative ones that are replaced.
        note = rng.below(3) == 0 ? -1 : static_cast<std::int32_t>(rng.next() % 300) - 10;
      }
      if (e.type == kNoteExpressionValueEvent) {
        const std::uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, rng.next()};
        // Three quarters of the expressions name an id from the list, once there is one; the
        // others may name a note that never played.
        const std::int32_t id = !ids.empty() && rng.below(4) != 0 ? ids[static_cast<std::size_t>(rng.below(static_cast<int>(ids.size())))]
                                                                : static_cast<std::int32_t>(rng.next() % 300) - 10;
        e.noteExpressionValue = NoteExpressionValueEvent{types[rng.below(8)], id, random_double(rng)};
      }
      // The id is kept even if the event later proves unreadable or is dropped, so some
      // expressions look for a note that the ring never got.
      if (e.type == kNoteOnEvent && e.noteOn.noteId >= 0) ids.push_back(e.noteOn.noteId);
      if (e.type == kNoteOnEvent) e.noteOn.velocity = normal_or_zero(e.noteOn.velocity), e.noteOn.tuning = normal_or_zero(e.noteOn.tuning);
      if (e.type == kNoteOffEvent) e.noteOff.velocity = normal_or_zero(e.noteOff.velocity);
      if (e.type == kPolyPressureEvent) e.polyPressure.pressure = normal_or_zero(e.polyPressure.pressure);
      if (e.type == kNoteExpressionValueEvent) e.noteExpressionValue.value = normal_or_zero(e.noteExpressionValue.value);
      events.events.push_back(e);
      events.unreadable.push_back(rng.below(20) == 0);
    }
    // In a crowded block, four to nine queues of 300 to 799 points follow the events, which can
    // push the total past 4096.
    const int queues = n > 1000 ? 4 + rng.below(6) : rng.below(6);
    for (int q = 0; q < queues; ++q) {
      // The last 40 of these ids lie past the 2080 mapping parameters and must be ignored.
      HostQueue queue{&kHostQueueVtbl, 0x40000000u + static_cast<std::uint32_t>(rng.below(2080 + 40)), {}};
      if (rng.below(8) == 0) queue.id = static_cast<ParamID>(4 + rng.below(1000));  // no parameter: ignored
      const int points = n > 1000 ? 300 + rng.below(500) : rng.below(4);
      for (int k = 0; k < points; ++k)
        queue.points.push_back({rng.below(6) == 0 ? static_cast<std::int32_t>(rng.next()) : rng.below(600) - 20,
                                normal_or_zero(random_double(rng))});
      changes.queues.push_back(std::move(queue));
    }
    ProcessContext context = random_context(rng);
    AudioBusBuffers bus{2, 0, {}};
    float* channels[2] = {left.data(), right.data()};
    bus.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = rng.below(3) == 0 ? kOffline : 0;
    data.numSamples = static_cast<std::int32_t>(frames);
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = reinterpret_cast<IEventList*>(&events);
    data.outputEvents = reinterpret_cast<IEventList*>(&out);
    data.inputParameterChanges = reinterpret_cast<IParameterChanges*>(&changes);
    data.processContext = rng.below(8) == 0 ? nullptr : &context;

    // The model: host events in order (a note on goes into the ring as it is admitted), then the
    // mapped points queue by queue; offsets inside the block; sorted by offset, then priority.
    std::vector<RtEvent> want;
    // Counts the admitted events of kinds 0 to 2, which have a limit of their own inside the
    // block's 4096.
    std::size_t notes = 0;
    for (std::size_t i = 0; i < events.events.size(); ++i) {
      // An unreadable or dropped event takes up no room.
      if (events.unreadable[i]) continue;
      std::optional<RtEvent> e = model_core_event(events.events[i], ring);
      if (!e) continue;
      // Every event made from the host's list has a kind from 0 to 2, so at most 1024 of them get
      // in. The mapped points are not notes and can fill the block up to 4096.
      if (want.size() >= 4096 || (e->kind <= 2 && notes >= 1024)) continue;
      notes += e->kind <= 2 ? 1 : 0;
      // Late events are kept and moved: in a block of 64 frames, offset 300 becomes 63.
      e->offset = std::min(e->offset, frames - 1);
      e->w8 = flushed(e->w8), e->w12 = flushed(e->w12);
      // Done only after the limits, so a dropped note on does not change the channel that later
      // expressions find.
      if (e->kind == 0) ring.put(static_cast<std::int32_t>(e->w4), e->b2);
      want.push_back(*e);
    }
    for (const HostQueue& q : changes.queues) {
      if (q.id < 0x40000000u || q.id >= 0x40000000u + 2080) continue;
      for (const auto& [offset, value] : q.points) {
        RtEvent e = model_mapped(q.id, offset, value);
        e.offset = std::min(e.offset, frames - 1);
        e.w4 = flushed(e.w4);
        // Earlier queues take the remaining room first; a full block skips the rest before
        // anything is sorted.
        if (want.size() < 4096) want.push_back(e);
      }
    }
    // The same order as in probe_sort; the two tables have to change together.
    const std::uint8_t priority[12] = {4, 3, 5, 2, 2, 2, 0, 1, 5, 2, 3, 3};
    std::stable_sort(want.begin(), want.end(), [&](const RtEvent& a, const RtEvent& b) {
      return a.offset != b.offset ? a.offset < b.offset : priority[a.kind] < priority[b.kind];
    });

    ASSERT_EQ(vst3::vst3_process(*inst, &data), kResultOk) << probe_where(seed, round, step);
    const testing::CoreRecord& r = testing::core_record();
    // The count is asserted first, since the loop below indexes the recorded events by the
    // expected length.
    ASSERT_EQ(r.event_count, want.size()) << probe_where(seed, round, step) << " block events";
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(same_event(r.events[i], want[i])) << probe_where(seed, round, step) << " block event " << i
                                                    << " product " << show(r.events[i]) << " model " << show(want[i]);
    const TransportSnapshot t = model_transport(data.processContext);
    ASSERT_TRUE(same(r.transport.tempo, t.tempo) && same(r.transport.beat, t.beat) && same(r.transport.bar_start, t.bar_start) &&
                r.transport.position == t.position && r.transport.numerator == t.numerator &&
                r.transport.denominator == t.denominator && r.transport.playing == t.playing && r.transport.valid == t.valid)
        << probe_where(seed, round, step) << " transport of the block";
    ASSERT_EQ(r.offline, data.processMode == kOffline ? 1 : 0) << probe_where(seed, round, step);
    // The DSP object echoes its notes; they reach the host as note events without ids.
    std::size_t k = 0;
    // Follows the sorted order, as the object meets its events, and passes over everything that is
    // not a note on or off.
    for (const RtEvent& e : want) {
      if (e.kind != 0 && e.kind != 1) continue;
      // Checked before the access, so a missing output event fails the test and is not read past
      // the end.
      ASSERT_LT(k, out.added.size()) << probe_where(seed, round, step) << " output events";
      const Event& o = out.added[k++];
      const bool on = e.kind == 0;
      // The id is -1 even if the incoming note had one, and tuning is 0; channel, key and the
      // exact velocity bits must survive.
      ASSERT_TRUE(o.busIndex == 0 && o.sampleOffset == static_cast<std::int32_t>(e.offset) && o.type == (on ? kNoteOnEvent : kNoteOffEvent) &&
                  (on ? (o.noteOn.channel == e.b2 && o.noteOn.pitch == e.b1 && fbits(o.noteOn.velocity) == e.w8 &&
                         o.noteOn.noteId == -1 && o.noteOn.tuning == 0.0f && o.noteOn.length == 0)
                      : (o.noteOff.channel == e.b2 && o.noteOff.pitch == e.b1 && fbits(o.noteOff.velocity) == e.w8 &&
                         o.noteOff.noteId == -1 && o.noteOff.tuning == 0.0f)))
          << probe_where(seed, round, step) << " output event " << k - 1;
    }
    // Catches extra output events, which the loop over the expected notes would not notice.
    ASSERT_EQ(k, out.added.size()) << probe_where(seed, round, step) << " output events";
    // Drops the oldest hundred, so expressions mostly aim at recent notes. Up to 200 ids remain
    // against the ring's 64, so some lookups still miss.
    if (ids.size() > 200) ids.erase(ids.begin(), ids.begin() + 100);
  }
  // The instance, which holds the core and the half, goes before the engine is unregistered.
  inst.reset();
  host::engine_unregister(hd->id);
}

// Runs every part once a round and stops at the first fatal failure.
TEST(FormatConversionsProbe, EveryConversionAnswersAsTheModel) {
  const int rounds = vesk::test::probe_rounds("VESK_FORMAT_CONVERSIONS_PROBE_ROUNDS");
  const std::uint64_t seed0 = vesk::test::probe_seed("VESK_FORMAT_CONVERSIONS_PROBE_SEED", 0xf0c0u);
  for (int round = 0; round < rounds; ++round) {
    // Each round has its own seed, so a failure in round 3 comes back as round 0 of a run started
    // with the seed printed in the message.
    const std::uint64_t seed = seed0 + static_cast<std::uint64_t>(round);
    SeededRng rng{seed};
    for (auto* part : {&probe_midi, &probe_host_events, &probe_params, &probe_texts, &probe_expressions, &probe_sort, &probe_host_record, &probe_core_path}) {
      // The parts share one generator, so each one's inputs depend on how many numbers the parts
      // before it drew. Reordering or removing a part changes the later inputs.
      part(rng, seed, round);
      // A failed ASSERT returns only from the function it stands in, so the loop has to ask and
      // stop itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace conversions_probe
}  // namespace
}  // namespace vesk::plugin
