// Engine settings resolvers and readers.

#include "helvix/engines/engine_params.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

// Resolving stops at the first missing key; `ok` records that.
class Resolver {
 public:
  // Slot 0 stands for settings that belong to the whole layer. The source is held by reference and
  // must outlive the resolver.
  Resolver(const ParamSource& source, bool layer_b, int slot)
      : source_(source), letter_(layer_b ? 'b' : 'a'), slot_(slot) {}

  // Layer b, group "smp", slot 2 and name "pos" give "b.smp2.pos". With slot 0 the number is left
  // out, which gives the same form as layer().
  std::uint16_t key(const char* group, const char* name) {
    char text[64];
    if (slot_ > 0)
      std::snprintf(text, sizeof text, "%c.%s%d.%s", letter_, group, slot_, name);
    else
      std::snprintf(text, sizeof text, "%c.%s.%s", letter_, group, name);
    return global(text);
  }
  std::uint16_t layer(const char* group, const char* name) {
    char text[64];
    std::snprintf(text, sizeof text, "%c.%s.%s", letter_, group, name);
    return global(text);
  }
  // A miss clears ok for good, yet an index is still returned. Resolvers can therefore fill a
  // whole record and test ok once at the end, but must not hand the record out before that test.
  std::uint16_t global(const char* text) {
    const ParamIndex found = source_.index_of(text);
    if (!found) ok = false;
    return found.index;
  }
  // After a miss the index may not name a row, so the source is not asked and 0 or an empty range
  // is returned instead.
  std::uint32_t choices(std::uint16_t index) const { return ok ? source_.choice_count(index) : 0; }
  ParamRange range(std::uint16_t index) const { return ok ? source_.range(index) : ParamRange{}; }

  bool ok = true;

 private:
  const ParamSource& source_;
  char letter_;
  int slot_;
};

float value(const BlockValues& values, std::uint16_t index) noexcept {
  return param_ref_read(ParamRef{1, index, 0.0f}, values);
}

// Rounds halves away from zero.

std::uint32_t choice(float v) noexcept {
  // NaN is the one value that differs from itself. It becomes choice 0 here, because converting it
  // to an integer is undefined.
  if (!(v == v)) return 0;
  const double r = round_half_away(v);
  if (r <= 0) return 0;
  // The bound is tested before the cast, since converting a double beyond the 32-bit range is
  // undefined too. The comparison is exact because a double holds 4294967295 without rounding.
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}
// Limits a choice to the last entry of a list: with 3 entries, 7.0 gives 2. An empty list gives 0
// rather than letting count - 1 wrap round to the largest integer.
std::uint32_t choice_within(float v, std::uint32_t count) noexcept {
  const std::uint32_t c = choice(v);
  const std::uint32_t top = count == 0 ? 0 : count - 1;
  return c < top ? c : top;
}
std::uint32_t cap(std::uint32_t c, std::uint32_t top) noexcept { return c < top ? c : top; }
// NaN fails the comparison and so reads as off.
bool flag(float v) noexcept { return v >= 0.5f; }
// Rounds and caps to 0..2. slot_params_read also uses it for the unison mode, which has the same
// range.
std::uint8_t quality(float v) noexcept {
  const std::uint32_t c = choice(v);
  return static_cast<std::uint8_t>(c > 2 ? 2 : c);
}
float clamp(float v, float lo, float hi) noexcept {
  // NaN stays NaN, as the readers' callers neutralise it where it matters.
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}
float a4_of(const BlockValues& values, std::uint16_t index) noexcept {
  return clamp(value(values, index), 300.0f, 600.0f);
}

// Passes on the shape types from kSync to kFm, which the oscillator engines carry themselves. Any
// other type becomes kOff with a blank amount, while its source is kept.
ShapeSettings carried(const ShapeSettings& s) noexcept {
  if (s.type >= shape_type::kSync && s.type <= shape_type::kFm) return s;
  return ShapeSettings{ValueTrack{}, s.source, shape_type::kOff};
}

// The oscillator engines' shared settings: tuning and quality rows, the slot's voices and width, and
// the shapes the engine carries itself.
void read_oscillator_params(OscillatorParams& p, const BlockValues& values, std::uint16_t a4_row,
                            std::uint16_t quality_row, const ShapeSettings (&shapes)[2], std::uint8_t voices,
                            float width, float width_offset) noexcept {
  // Fills the part of the record that both oscillator engines share. ramp_pos and ramp_len are
  // left at their defaults, as the part sets them later.
  p.a4 = a4_of(values, a4_row);
  p.quality = quality(value(values, quality_row));
  p.voices = voices;
  p.width = width;
  p.width_offset = width_offset;
  p.shapes[0] = carried(shapes[0]);
  p.shapes[1] = carried(shapes[1]);
}

SampleParams sample_defaults() noexcept {
  SampleParams p;
  p.start = 0; p.end = 1; p.position = 0; p.scan = 1; p.grain_size = 0.08f; p.grain_density = 20;
  p.grain_limit = 16; p.a4 = 440; p.voices = 1; p.spray = 0; p.mask = 0; p.morph = 0;
  p.window = 0; p.loop = 0; p.mode = 0; p.quality = 0; p.freeze = false;
  return p;
}

constexpr std::uint16_t kScaleMasks[16] = {0xAB5, 0x6AD, 0x5AB, 0xAD5, 0x6B5, 0x5AD, 0x56B, 0x9AD,
                                           0xAAD, 0x295, 0x4A9, 0x4E9, 0x555, 0xB6D, 0x5B3, 0x9CD};

}  // namespace

std::uint16_t scale_mask_of(std::uint32_t c) noexcept {
  // Choice 0 means no scale, so choice c reads entry c - 1: choice 1 takes the first mask and
  // choice 16 the last. Anything above 16 also gives 0, which keeps the index inside the table.
  if (c == 0 || c > 16) return 0;
  return kScaleMasks[c - 1];
}

// Most rows here belong to the slot, but the amount is shared by the layer ("a.ana.amt") and a4
// and quality are global, so several slots resolve to the same index for those.
std::optional<AnalogueIndices> analogue_param_indices(const ParamSource& source, bool layer_b, int slot) {
  Resolver r(source, layer_b, slot);
  AnalogueIndices i{};
  i.model = r.key("an", "model");
  i.subshape = r.key("an", "subshape");
  i.wave = r.key("an", "wave");
  i.pw = r.key("an", "pw");
  i.sublvl = r.key("an", "sublvl");
  i.mdetune = r.key("an", "mdetune");
  i.amount = r.layer("ana", "amt");
  i.a4 = r.global("tun.a4");
  i.quality = r.global("out.quality");
  // The choice counts are stored with the indices so that the reader can limit its choices on the
  // audio thread without asking the source.
  i.model_count = r.choices(i.model);
  i.subshape_count = r.choices(i.subshape);
  if (!r.ok) return std::nullopt;
  return i;
}

std::optional<WavetableIndices> wavetable_param_indices(const ParamSource& source, bool layer_b, int slot) {
  Resolver r(source, layer_b, slot);
  WavetableIndices i{};
  i.pos = r.key("wt", "pos");
  i.interp = r.key("wt", "interp");
  i.a4 = r.global("tun.a4");
  i.quality = r.global("out.quality");
  if (!r.ok) return std::nullopt;
  return i;
}

std::optional<SlotIndices> slot_param_indices(const ParamSource& source, bool layer_b, int slot) {
  // Slot 0 has to be refused before the resolver is built, since it would drop the number from the
  // keys and look up different rows.
  if (slot < 1 || slot > 3) return std::nullopt;
  Resolver r(source, layer_b, slot);
  SlotIndices i{};
  i.engine = r.key("s", "engine");
  i.smp_mode = r.key("smp", "mode");
  i.lvl = r.key("s", "lvl");
  i.pan = r.key("s", "pan");
  i.oct = r.key("s", "oct");
  i.semi = r.key("s", "semi");
  i.fine = r.key("s", "fine");
  i.route = r.key("s", "route");
  i.bal = r.key("s", "bal");
  i.uni = r.key("s", "uni");
  i.unimode = r.key("s", "unimode");
  i.detune = r.key("s", "detune");
  i.spread = r.key("s", "spread");
  i.width = r.key("s", "width");
  i.chord = r.key("s", "chord");
  i.sh1type = r.key("s", "sh1type");
  i.sh2type = r.key("s", "sh2type");
  i.sh1amt = r.key("s", "sh1amt");
  i.sh2amt = r.key("s", "sh2amt");
  i.sh1src = r.key("s", "sh1src");
  i.sh2src = r.key("s", "sh2src");
  i.md_exc = r.key("md", "exc");
  i.key_root = r.global("key.root");
  i.key_scale = r.global("key.scale");
  if (!r.ok) return std::nullopt;
  // The nested records use resolvers of their own, so a miss there does not show in r.ok and both
  // results need their own test. A slot is resolved completely or not at all.
  const auto analogue = analogue_param_indices(source, layer_b, slot);
  const auto wavetable = wavetable_param_indices(source, layer_b, slot);
  if (!analogue || !wavetable) return std::nullopt;
  i.analogue = *analogue;
  i.wavetable = *wavetable;
  return i;
}

std::optional<SampleIndices> sample_param_indices(const ParamSource& source, bool layer_b, int slot) {
  if (slot < 1 || slot > 3) return std::nullopt;
  Resolver r(source, layer_b, slot);
  SampleIndices i{};
  i.mode = r.key("smp", "mode");
  i.loop = r.key("smp", "loop");
  i.gwin = r.key("smp", "gwin");
  i.start = r.key("smp", "start");
  i.end = r.key("smp", "end");
  i.pos = r.key("smp", "pos");
  i.scan = r.key("smp", "scan");
  i.gsize = r.key("smp", "gsize");
  i.gdens = r.key("smp", "gdens");
  i.glimit = r.key("smp", "glimit");
  i.gspray = r.key("smp", "gspray");
  i.freeze = r.key("smp", "freeze");
  i.mask = r.key("smp", "mask");
  i.smorph = r.key("smp", "smorph");
  i.a4 = r.global("tun.a4");
  i.quality = r.global("out.quality");
  i.mode_count = r.choices(i.mode);
  i.loop_count = r.choices(i.loop);
  i.gwin_count = r.choices(i.gwin);
  if (!r.ok) return std::nullopt;
  return i;
}

std::optional<HarmonicIndices> harmonic_param_indices(const ParamSource& source, bool layer_b, int slot) {
  Resolver r(source, layer_b, slot);
  HarmonicIndices i{};
  i.limit = r.key("hm", "limit");
  i.tilt = r.key("hm", "tilt");
  i.morph = r.key("hm", "morph");
  i.parity = r.key("hm", "parity");
  i.a4 = r.global("tun.a4");
  i.quality = r.global("out.quality");
  i.limit_range = r.range(i.limit);
  // Must come before the range test: after a miss limit_range is a default ParamRange, not the
  // row's, and a missing key should give nothing rather than end the program.
  if (!r.ok) return std::nullopt;
  // The reader clamps into this range on the audio thread, so an unordered one is stopped here, once.
  if (!(i.limit_range.min <= i.limit_range.max)) broken_invariant("min > max, or either was NaN");
  return i;
}

std::optional<ModalIndices> modal_param_indices(const ParamSource& source, bool layer_b, int slot) {
  Resolver r(source, layer_b, slot);
  ModalIndices i{};
  i.type = r.key("md", "type");
  i.exc = r.key("md", "exc");
  i.modes = r.key("md", "modes");
  i.decay = r.key("md", "decay");
  i.bright = r.key("md", "bright");
  i.damp = r.key("md", "damp");
  i.a4 = r.global("tun.a4");
  i.quality = r.global("out.quality");
  i.type_count = r.choices(i.type);
  i.exc_count = r.choices(i.exc);
  if (!r.ok) return std::nullopt;
  return i;
}

std::optional<SubIndices> sub_param_indices(const ParamSource& source, bool layer_b) {
  // Slot 0 serves as a placeholder, since the sub oscillator has one set of rows per layer and its
  // keys go through layer() and global().
  Resolver r(source, layer_b, 0);
  SubIndices i{};
  i.on = r.layer("sub", "on");
  i.wave = r.layer("sub", "wave");
  i.oct = r.layer("sub", "oct");
  i.lvl = r.layer("sub", "lvl");
  i.route = r.layer("sub", "route");
  i.a4 = r.global("tun.a4");
  if (!r.ok) return std::nullopt;
  return i;
}

std::optional<NoiseIndices> noise_param_indices(const ParamSource& source, bool layer_b) {
  Resolver r(source, layer_b, 0);
  NoiseIndices i{};
  i.on = r.layer("noi", "on");
  i.type = r.layer("noi", "type");
  i.lvl = r.layer("noi", "lvl");
  i.route = r.layer("noi", "route");
  if (!r.ok) return std::nullopt;
  return i;
}

// The choice is not capped against a count, so its edges matter: NaN and negative values round to
// 0 and give kNone, while 5 and everything above it give kModal.
std::uint8_t slot_engine_kind(const SlotIndices& idx, const BlockValues& values) noexcept {
  switch (choice(value(values, idx.engine))) {
    case 0: return engine_kind::kNone;
    case 1: return engine_kind::kAnalogue;
    case 2: return engine_kind::kWavetable;
    // One engine choice covers three kinds, told apart by the sample mode row: 0 plays, 1 is
    // granular, and 2 or more is spectral.
    case 3: {
      const std::uint32_t mode = choice(value(values, idx.smp_mode));
      return mode == 0 ? engine_kind::kSamplePlay : mode == 1 ? engine_kind::kGranular : engine_kind::kSpectral;
    }
    case 4: return engine_kind::kHarmonic;
    default: return engine_kind::kModal;
  }
}

AnalogueParams analogue_params_read(const AnalogueIndices& idx, const BlockValues& values,
                                    const ShapeSettings (&shapes)[2], std::uint8_t voices, float width,
                                    float width_offset) noexcept {
  AnalogueParams p;
  const std::uint32_t model = choice_within(value(values, idx.model), idx.model_count);
  // Limited twice: first to the choices the table lists, then to the three models the settings
  // record knows. A table that grows a fourth entry would still yield 2 here.
  p.model = static_cast<std::uint8_t>(model > 2 ? 2 : model);
  p.subshape = static_cast<std::uint8_t>(cap(choice_within(value(values, idx.subshape), idx.subshape_count), 5));
  p.wave = clamp(value(values, idx.wave), 0, 1);
  p.pulse_width = clamp(value(values, idx.pw), 0.05f, 0.5f);
  p.sub_level = clamp(value(values, idx.sublvl), 0, 1);
  p.multisaw_detune = clamp(value(values, idx.mdetune), 0, 50);
  p.amount = clamp(value(values, idx.amount), 0, 1);
  // p is passed as its OscillatorParams base, so this call fills the shared fields and leaves
  // those set above as they are.
  read_oscillator_params(p, values, idx.a4, idx.quality, shapes, voices, width, width_offset);
  return p;
}

WavetableParams wavetable_params_read(const WavetableIndices& idx, const BlockValues& values,
                                      const ShapeSettings (&shapes)[2], std::uint8_t voices, float width,
                                      float width_offset) noexcept {
  WavetableParams p;
  // Frame positions count from 1, so a value of 0 is raised to the first frame.
  p.position = clamp(value(values, idx.pos), 1, 256);
  p.stepped = choice(value(values, idx.interp)) != 0;
  read_oscillator_params(p, values, idx.a4, idx.quality, shapes, voices, width, width_offset);
  return p;
}

// Used by the play, granular and spectral kinds alike, so each of them receives the full record.
// start and end are clamped separately and not put in order: start may be larger than end.
SampleParams sample_params_read(const SampleIndices& idx, const BlockValues& values, std::uint8_t voices,
                                float width, float width_offset) noexcept {
  SampleParams p;
  p.start = clamp(value(values, idx.start), 0, 1);
  p.end = clamp(value(values, idx.end), 0, 1);
  p.position = clamp(value(values, idx.pos), 0, 1);
  p.scan = clamp(value(values, idx.scan), -4, 4);
  p.grain_size = clamp(value(values, idx.gsize), 0.005f, 1);
  p.grain_density = clamp(value(values, idx.gdens), 1, 200);
  p.spray = clamp(value(values, idx.gspray), 0, 1);
  p.mask = clamp(value(values, idx.mask), 0, 1);
  p.morph = clamp(value(values, idx.smorph), 0, 1);
  p.a4 = a4_of(values, idx.a4);
  p.width = clamp(width, 0, 1);
  p.width_offset = clamp(width_offset, 0, 1);
  // Kept within 1..64: 0 and NaN give 1, and 100 gives 64.
  p.grain_limit = static_cast<std::uint16_t>(cap(choice(value(values, idx.glimit)) < 1 ? 1 : choice(value(values, idx.glimit)), 64));
  // Zero voices become one and more than eight become eight, whatever the caller passes.
  p.voices = static_cast<std::uint8_t>(voices == 0 ? 1 : voices > 8 ? 8 : voices);
  p.window = static_cast<std::uint8_t>(cap(choice_within(value(values, idx.gwin), idx.gwin_count), 5));
  p.loop = static_cast<std::uint8_t>(cap(choice_within(value(values, idx.loop), idx.loop_count), 3));
  p.mode = static_cast<std::uint8_t>(cap(choice_within(value(values, idx.mode), idx.mode_count), 2));
  p.quality = quality(value(values, idx.quality));
  p.freeze = flag(value(values, idx.freeze));
  return p;
}

HarmonicParams harmonic_params_read(const HarmonicIndices& idx, const BlockValues& values,
                                    std::uint8_t voices, float width, float width_offset) noexcept {
  HarmonicParams p;
  p.tilt = clamp(value(values, idx.tilt), -12, 12);
  p.morph = clamp(value(values, idx.morph), 0, 1);
  p.parity = clamp(value(values, idx.parity), -1, 1);
  p.a4 = a4_of(values, idx.a4);
  p.width = clamp(width, 0, 1);
  p.width_offset = clamp(width_offset, -1, 1);
  double limit = round_half_away(value(values, idx.limit));
  // NaN would pass through the comparisons below unchanged, so it is replaced by the row's minimum
  // first.
  if (!(limit == limit)) limit = idx.limit_range.min;
  // These comparisons rely on min <= max, which harmonic_param_indices has checked. With a range
  // of 1..512, a value of 600 gives 512.
  if (limit < idx.limit_range.min) limit = idx.limit_range.min;
  if (limit > idx.limit_range.max) limit = idx.limit_range.max;
  // The row's range could itself reach outside 16 bits, so the value is also held to 0..65535
  // before the cast.
  if (limit < 0) limit = 0;
  if (limit > 65535) limit = 65535;
  p.limit = static_cast<std::uint16_t>(limit);
  p.voices = static_cast<std::uint8_t>(voices < 2 ? 1 : voices);
  p.quality = quality(value(values, idx.quality));
  return p;
}

ModalParams modal_params_read(const ModalIndices& idx, const BlockValues& values, std::uint8_t voices,
                              float width, float width_offset) noexcept {
  ModalParams p;
  p.decay = clamp(value(values, idx.decay), 0.01f, 20);
  p.bright = clamp(value(values, idx.bright), 0, 1);
  p.damp = clamp(value(values, idx.damp), 0, 1);
  p.a4 = a4_of(values, idx.a4);
  p.width = clamp(width, 0, 1);
  p.width_offset = clamp(width_offset, -1, 1);
  double modes = round_half_away(value(values, idx.modes));
  // Written as a negated test so that NaN also ends up at 8; with modes < 8 it would slip through
  // to the cast. A value of 3 gives 8 and 200 gives 128.
  if (!(modes >= 8)) modes = 8;
  if (modes > 128) modes = 128;
  p.modes = static_cast<std::uint16_t>(modes);
  p.voices = static_cast<std::uint8_t>(voices < 2 ? 1 : voices);
  p.exciter = static_cast<std::uint8_t>(cap(choice_within(value(values, idx.exc), idx.exc_count), 7));
  p.type = static_cast<std::uint8_t>(cap(choice_within(value(values, idx.type), idx.type_count), 3));
  p.quality = quality(value(values, idx.quality));
  return p;
}

SubParams sub_params_read(const SubIndices& idx, const BlockValues& values) noexcept {
  SubParams p;
  p.level = clamp(value(values, idx.lvl), 0, 1);
  p.a4 = a4_of(values, idx.a4);
  // Choice 0 is two octaves down and every other choice one octave down.
  p.octave = choice(value(values, idx.oct)) == 0 ? -2 : -1;
  p.wave = static_cast<std::uint8_t>(cap(choice(value(values, idx.wave)), 3));
  p.on = flag(value(values, idx.on));
  p.route = choice(value(values, idx.route)) != 0;
  return p;
}

NoiseParams noise_params_read(const NoiseIndices& idx, const BlockValues& values) noexcept {
  NoiseParams p;
  p.level = clamp(value(values, idx.lvl), 0, 1);
  p.type = static_cast<std::uint8_t>(cap(choice(value(values, idx.type)), 5));
  p.on = flag(value(values, idx.on));
  p.route = choice(value(values, idx.route)) != 0;
  return p;
}

// Collects the override offsets, then the unison rows, the shapes, the engine settings and the mix
// rows. The order matters: the engine readers take p.shapes and the unison fields as arguments, so
// those must be filled before the engine part.
SlotParams slot_params_read(const SlotIndices& idx, const BlockValues& values,
                            std::span<const ParamOverride> overrides, const EngineParams* engine) noexcept {
  SlotParams p;
  // An override becomes an offset and leaves the base value alone: with a level row at 0.5 and an
  // override of 0.75, level_offset is 0.25 and level stays 0.5. If a row appears twice, the later
  // entry wins. Overrides of other rows are ignored.
  for (const ParamOverride& o : overrides) {
    if (o.index == idx.detune) p.unison.detune_mod = o.value - value(values, idx.detune);
    if (o.index == idx.spread) p.unison.spread_mod = o.value - value(values, idx.spread);
    if (o.index == idx.width) p.unison.width_mod = o.value - value(values, idx.width);
    if (o.index == idx.lvl) p.level_offset = o.value - value(values, idx.lvl);
  }
  UnisonSettings& u = p.unison;
  double voices = round_half_away(value(values, idx.uni));
  // The negated test sends NaN as well as 0 to one voice. The cast below then sees a value in
  // 1..8.
  if (!(voices >= 1)) voices = 1;
  if (voices > 8) voices = 8;
  u.voices = static_cast<std::uint8_t>(voices);
  u.mode = quality(value(values, idx.unimode));
  u.detune = clamp(value(values, idx.detune), 0, 100);
  u.spread = clamp(value(values, idx.spread), 0, 1);
  u.width = clamp(value(values, idx.width), 0, 1);
  u.chord = static_cast<std::uint8_t>(cap(choice(value(values, idx.chord)), 11));
  u.key_root = static_cast<std::uint8_t>(cap(choice(value(values, idx.key_root)), 11));
  // The choice goes in uncapped, because scale_mask_of answers 0 for numbers outside its table.
  u.scale_mask = scale_mask_of(choice(value(values, idx.key_scale)));

  const std::uint16_t types[2] = {idx.sh1type, idx.sh2type};
  const std::uint16_t amounts[2] = {idx.sh1amt, idx.sh2amt};
  const std::uint16_t sources[2] = {idx.sh1src, idx.sh2src};
  // Keeps every shape type up to 12, including those the oscillator engines do not carry.
  // carried() filters the engines' copies later, and p.shapes still holds the full choice.
  for (int s = 0; s < 2; ++s) {
    p.shapes[s].type = static_cast<std::uint8_t>(cap(choice(value(values, types[s])), 12));
    p.shapes[s].amount.mode = 0;
    p.shapes[s].amount.value = clamp(value(values, amounts[s]), 0, 1);
    const std::uint32_t src = cap(choice(value(values, sources[s])), 4);
    p.shapes[s].source = static_cast<std::uint8_t>(src);
  }

  const std::uint8_t kind = slot_engine_kind(idx, values);
  // Settings from the caller are copied unchanged, and their tag is not compared with the kind
  // read from the rows. The caller has to pass a matching family.
  if (engine != nullptr) {
    p.engine = *engine;
  } else {
    switch (kind) {
      case engine_kind::kWavetable:
        p.engine.tag = engine_family::kWavetable;
        p.engine.wavetable = wavetable_params_read(idx.wavetable, values, p.shapes, u.voices, u.width, u.width_mod);
        break;
      case engine_kind::kSamplePlay:
      case engine_kind::kGranular:
      case engine_kind::kSpectral:
        p.engine.tag = engine_family::kSample;
        // The sample, harmonic and modal cases set the right tag but fill in defaults, as their
        // row indices are not part of SlotIndices. Real values for them arrive through the engine
        // argument.
        p.engine.sample = sample_defaults();
        break;
      case engine_kind::kHarmonic:
        p.engine.tag = engine_family::kHarmonic;
        p.engine.harmonic = HarmonicParams{};
        break;
      case engine_kind::kModal:
        p.engine.tag = engine_family::kModal;
        p.engine.modal = ModalParams{};
        break;
      // A slot that is switched off also lands here, so its engine record is a valid analogue one.
      default:
        p.engine.tag = engine_family::kAnalogue;
        p.engine.analogue = analogue_params_read(idx.analogue, values, p.shapes, u.voices, u.width, u.width_mod);
        break;
    }
  }
  // Tests the kind from the rows rather than the engine tag, so it works the same with and without
  // engine settings from the caller.
  if (kind == engine_kind::kModal) {
    const std::uint32_t exc = choice(value(values, idx.md_exc));
    // Exciter choices 2..6 map to sources 0..4, for example 5 to 3. The remaining choices use no
    // source.
    p.exciter_source = (exc >= 2 && exc <= 6) ? static_cast<std::uint8_t>(exc - 2) : shape_source::kNone;
  }
  p.level = clamp(value(values, idx.lvl), 0, 1);
  p.pan = clamp(value(values, idx.pan), -1, 1);
  p.route = choice(value(values, idx.route)) != 0;
  // The row runs 0..1 with its centre at 0.5, and the setting runs -1..1: 0.25 becomes -0.5.
  p.balance = clamp(value(values, idx.bal), 0, 1) * 2.0f - 1.0f;
  return p;
}

SlotParams slot_params_read_default(const SlotIndices& idx, const BlockValues& values,
                                    std::span<const ParamOverride> overrides) noexcept {
  return slot_params_read(idx, values, overrides, nullptr);
}

const LayerEngineIndices& layer_engine_indices(bool layer_b) {
  static LayerEngineIndices layers[2];
  static std::once_flag once[2];
  // Each layer has its own flag, so using layer a does not build layer b. A thread that arrives
  // during the build waits in call_once, and the finished record is not written again, so the
  // returned reference can be read without a lock.
  std::call_once(once[layer_b ? 1 : 0], [layer_b] {
    const ParamSource& source = helvix_param_table();
    LayerEngineIndices& l = layers[layer_b ? 1 : 0];
    for (int s = 0; s < 3; ++s) {
      // Array entries count from 0 and key numbers from 1, so entry 0 holds slot 1.
      const auto slot = slot_param_indices(source, layer_b, s + 1);
      if (!slot) broken_invariant("Helvix's table holds the source rows");
      l.slots[s] = *slot;
      const auto harmonic = harmonic_param_indices(source, layer_b, s + 1);
      if (!harmonic) broken_invariant("Helvix's table holds the harmonic rows");
      l.harmonic[s] = *harmonic;
      const auto modal = modal_param_indices(source, layer_b, s + 1);
      if (!modal) broken_invariant("Helvix's table holds the modal rows");
      l.modal[s] = *modal;
      const auto sample = sample_param_indices(source, layer_b, s + 1);
      if (!sample) broken_invariant("Helvix's table holds the sample rows");
      l.samples[s] = *sample;
    }
    const auto sub = sub_param_indices(source, layer_b);
    if (!sub) broken_invariant("Helvix's table holds the sub rows");
    l.sub = *sub;
    const auto noise = noise_param_indices(source, layer_b);
    if (!noise) broken_invariant("Helvix's table holds the noise rows");
    l.noise = *noise;
  });
  return layers[layer_b ? 1 : 0];
}

SlotParams slot_settings_for_block(const LayerEngineIndices& layer, int slot_index, const BlockValues& values,
                                   std::uint8_t& kind) noexcept {
  // An index outside 0..2 is moved to the nearest slot instead of reading past the arrays.
  const int s = slot_index < 0 ? 0 : slot_index > 2 ? 2 : slot_index;
  kind = slot_engine_kind(layer.slots[s], values);
  const SlotParams first = slot_params_read_default(layer.slots[s], values, {});
  // For these kinds the first read is already complete, since slot_params_read fills analogue and
  // wavetable settings itself. The comparison depends on the numbering of the kinds: one numbered
  // above kWavetable goes on to the second read.
  if (kind == engine_kind::kNone || kind <= engine_kind::kWavetable) return first;
  // The engine readers need the clamped voices and width, which is why the slot is read once
  // before them. No overrides are passed, so width_mod keeps its default of 0.
  const std::uint8_t voices = first.unison.voices;
  const float width = first.unison.width, offset = first.unison.width_mod;
  EngineParams engine;
  if (kind == engine_kind::kHarmonic) {
    engine.tag = engine_family::kHarmonic;
    engine.harmonic = harmonic_params_read(layer.harmonic[s], values, voices, width, offset);
  } else if (kind == engine_kind::kModal) {
    engine.tag = engine_family::kModal;
    engine.modal = modal_params_read(layer.modal[s], values, voices, width, offset);
  } else {
    // The remaining kinds are the three sample ones, which share one family and one reader.
    engine.tag = engine_family::kSample;
    engine.sample = sample_params_read(layer.samples[s], values, voices, width, offset);
  }
  // Reads the same block values again, so the slot fields equal those of the first read and just
  // the engine record differs. The settings are copied into the result, so the local record may go
  // out of scope.
  return slot_params_read(layer.slots[s], values, {}, &engine);
}

}  // namespace vesk::helvix
