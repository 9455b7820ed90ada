// MIDI mapping and note expression of an instance with an engine state half: VST3 hosts send MIDI
// controllers, channel pressure and pitch bend as changes of 2080 hidden parameters (16 channels x 130
// controllers), and per-note volume, pan, tuning, pressure and brightness as note expressions. Without
// an engine state half (this product) nothing is declared: the assignment is refused, the expression
// count is 0 and every other query gives kInvalidArgument.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/float_mode.h"
#include "base/number_text.h"
#include "base/scalar_math.h"
#include "platform/vst3_text.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

/// One offered note expression type.
struct ExpressionType {
  std::uint32_t type_id;
  const char* title;
  const char* short_title;
  const char* units;
  // On the 0 to 1 scale, not in the units shown: volume's 0.25 is a gain of 1, and 0.5 is the
  // centre for pan and tuning.
  double default_value;
  std::int32_t flags;
};
// The position in this table is the index the host asks for. A new row also needs the count in
// n_count, the index limit in n_info and a case in both n_string and n_value.
constexpr ExpressionType kExpressionTypes[5] = {
    {kVolumeTypeID, "Volume", "Vol", "gain", 0.25, 0},
    {kPanTypeID, "Pan", "Pan", "", 0.5, kIsBipolar},
    {kTuningTypeID, "Tuning", "Tun", "semitones", 0.5, kIsBipolar},
    {kExpressionTypeID, "Pressure", "Prs", "", 0.0, 0},
    {kBrightnessTypeID, "Brightness", "Brt", "", 0.0, 0},
};


// Numbers 128 and 129 lie past the 0 to 127 range of MIDI controllers and stand for the two
// channel messages. Building the text may throw, which the caller has to catch.
std::string controller_name(std::uint32_t controller) {
  switch (controller) {
    case 1: return "Mod wheel";
    case 64: return "Sustain";
    case 128: return "Channel pressure";
    case 129: return "Pitch bend";
    default: return "CC " + std::to_string(controller);
  }
}

// The channel and bus checks every declaring query makes.
bool offered(const Vst3Instance& inst, std::int32_t bus, std::int16_t channel) noexcept {
  // The unsigned cast lets one comparison check both ends: channel -1 becomes 65535 and fails.
  return inst.engine_half != nullptr && bus == 0 && static_cast<std::uint16_t>(channel) <= 15;
}

// Numbers the hidden parameters channel by channel, 130 to a channel. Channel 2 with controller 64
// gives 2 * 130 + 64 = 324 above the base, which vst3_midi_mapping_info splits back into 2 and 64.
// The two must change together, and a refusal leaves the id unwritten.
tresult m_get_assignment(IMidiMapping* self, std::int32_t bus, std::int16_t channel, std::int16_t controller,
                         ParamID* id) noexcept {
  if (!inst_of(self).engine_half || bus != 0 || channel < 0 || channel > 15 || controller < 0 ||
      controller >= kCountCtrlNumber || id == nullptr)
    return kResultFalse;
  *id = kMidiMappingBase + static_cast<std::uint32_t>(channel) * 130 + static_cast<std::uint32_t>(controller);
  return kResultOk;
}

// Makes the same checks as offered, but answers 0 since a count has no room for an error code.
std::int32_t n_count(INoteExpressionController* self, std::int32_t bus, std::int16_t channel) noexcept {
  return inst_of(self).engine_half && bus == 0 && channel >= 0 && channel < 16 ? 5 : 0;
}

tresult n_info(INoteExpressionController* self, std::int32_t bus, std::int16_t channel, std::int32_t index,
               NoteExpressionTypeInfo* info) noexcept {
  if (!offered(inst_of(self), bus, channel) || index < 0 || index > 4 || info == nullptr) return kInvalidArgument;
  const ExpressionType& t = kExpressionTypes[index];
  *info = NoteExpressionTypeInfo{};
  info->typeId = t.type_id;
  copy_utf16(t.title, info->title, 128);
  copy_utf16(t.short_title, info->shortTitle, 128);
  copy_utf16(t.units, info->units, 128);
  info->unitId = -1;
  // The range is 0 to 1 with no steps, so the real units appear only in the texts of n_string and
  // n_value.
  info->valueDesc = NoteExpressionValueDescription{t.default_value, 0.0, 1.0, 0};
  info->associatedParameterId = kNoParamId;
  info->flags = t.flags;
  return kResultOk;
}

// Scales the 0 to 1 value to the type's own units and writes it as text. Tuning 0.55 gives (1.1 -
// 1) * 120 = 12, shown as "+12.00 st", and volume 0.25 gives "x1.00". n_value undoes these
// formulas, so a scale changed here must change there too.
tresult n_string(INoteExpressionController* self, std::int32_t bus, std::int16_t channel, std::uint32_t type,
                 double value, char16* text) noexcept {
  const ControlFloatMode float_mode;
  if (!offered(inst_of(self), bus, channel) || text == nullptr) return kInvalidArgument;
  const double v = finite_unit(value);
  // Each type's number, decimals and words around it; the number is written apart from the format,
  // which would take the host's locale's comma.
  struct Form {
    const char* prefix;
    double number;
    int decimals;
    bool signed_text;
    const char* suffix;
  } f{};
  switch (type) {
    case kVolumeTypeID: f = {"x", v * 4.0, 2, false, ""}; break;
    case kPanTypeID: f = {"", (2.0 * v - 1.0) * 100.0, 0, true, " %"}; break;
    case kTuningTypeID: f = {"", (2.0 * v - 1.0) * 120.0, 2, true, " st"}; break;
    case kExpressionTypeID:
    case kBrightnessTypeID: f = {"", v * 100.0, 0, false, " %"}; break;
    // An unknown type leaves before the host's text buffer is touched.
    default: return kInvalidArgument;
  }
  char number[kFixedDecimalChars];
  fixed_decimal_chars(f.number, f.decimals, number);
  // The extra room covers the sign, the prefix and the longest suffix, which together add at most
  // four characters.
  char out[kFixedDecimalChars + 8];
  // The plus depends on the sign bit, so a centred pan reads "+0 %".
  std::snprintf(out, sizeof out, "%s%s%s%s", f.prefix, f.signed_text && !std::signbit(f.number) ? "+" : "", number,
                f.suffix);
  copy_utf16(out, text, 128);
  return kResultOk;
}

// Spelled out because the standard isspace follows the locale and is undefined for negative char
// values, which bytes of non-ASCII text can be.
bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text, which must outlive it. A text of blanks alone comes
// back empty.
std::string_view trim(std::string_view t) noexcept {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

// Strips the text to a bare number, then applies the inverse of n_string's scale: "+12.00 st"
// becomes (12 / 120 + 1) / 2 = 0.55. The result is written only on success.
tresult n_value(INoteExpressionController* self, std::int32_t bus, std::int16_t channel, std::uint32_t type,
                const char16* text, double* out) noexcept {
  const ControlFloatMode float_mode;
  if (!offered(inst_of(self), bus, channel) || out == nullptr) return kInvalidArgument;
  // The type is looked at only once the text has read as a number: an unreadable text answers 1
  // whatever the type.
  std::string owned;
  try {
    owned = utf16_to_string(text);
  } catch (...) {
    return kResultFalse;
  }
  // "x1.00", "+12.00 st", "-50 %": units and signs around the number are the texts written above.
  std::string_view t = trim(owned);
  while (!t.empty() && !((t.back() >= '0' && t.back() <= '9') || t.back() == '.')) t.remove_suffix(1);
  while (!t.empty() && (t.front() == 'x' || t.front() == '+')) t.remove_prefix(1);
  // Blanks can remain after a removed sign, as in "+ 12", and from_chars accepts neither leading
  // blanks nor a plus.
  t = trim(t);
  double e = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), e);
  // The whole text must be used up: "1.2.3" stops after 1.2 and "1,5" stops at the comma, so both
  // are refused. Words such as "inf" have already been stripped to nothing.
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return kResultFalse;
  double v = 0;
  switch (type) {
    case kVolumeTypeID: v = e / 4.0; break;
    case kPanTypeID: v = (e / 100.0 + 1.0) / 2.0; break;
    case kTuningTypeID: v = (e / 120.0 + 1.0) / 2.0; break;
    case kExpressionTypeID:
    case kBrightnessTypeID: v = e / 100.0; break;
    default: return kInvalidArgument;
  }
  *out = finite_unit(v);
  return kResultOk;
}

// Fills in the host's own list in place. An empty list succeeds, but its map pointer must still
// not be null.
tresult u_mapping(INoteExpressionPhysicalUIMapping* self, std::int32_t bus, std::int16_t channel,
                  PhysicalUIMapList* list) noexcept {
  if (!offered(inst_of(self), bus, channel) || list == nullptr || list->map == nullptr) return kInvalidArgument;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    PhysicalUIMap& m = list->map[i];
    switch (m.physicalUITypeID) {
      case kPUIXMovement: m.noteExpressionTypeID = kTuningTypeID; break;
      case kPUIYMovement: m.noteExpressionTypeID = kBrightnessTypeID; break;
      case kPUIPressure: m.noteExpressionTypeID = kExpressionTypeID; break;
      // An unknown movement is marked as unmapped, so no old value stays in the entry, and the
      // rest of the list is still answered.
      default: m.noteExpressionTypeID = kInvalidTypeID; break;
    }
  }
  return kResultOk;
}

}  // namespace

// Expects k from 0 to 2079, the offset that m_get_assignment adds to the base. For 324 the title
// is "MIDI Ch 3 Sustain", as channels count from 1 in text.
void vst3_midi_mapping_info(std::uint32_t k, ParameterInfo& info) noexcept {
  const std::uint32_t channel = k / 130, controller = k % 130;
  info = ParameterInfo{};
  info.id = kMidiMappingBase + k;
  // Building the names can run out of memory. A title not yet written then stays blank from the
  // clearing above, and the fields below are still set.
  try {
    const std::string name = controller_name(controller);
    copy_utf16("MIDI Ch " + std::to_string(channel + 1) + " " + name, info.title, 128);
    copy_utf16(name, info.shortTitle, 128);
  } catch (...) {
  }
  info.stepCount = 0;
  // Pitch bend rests in the middle of its range, the others at the bottom.
  info.defaultNormalizedValue = controller == 129 ? 0.5 : 0.0;
  info.unitId = 0;
  info.flags = kParamIsHidden;
}

// In this table and the two below, the first three entries are the base interface's methods,
// instantiated per interface because each receives a different self pointer. The entries must keep
// the interface's order.
const IMidiMappingVtbl kMidiMappingVtbl = {vst3_iface_query<IMidiMapping>, vst3_iface_add_ref<IMidiMapping>, vst3_iface_release<IMidiMapping>,
                                           m_get_assignment};

const INoteExpressionControllerVtbl kNoteExpressionVtbl = {
    vst3_iface_query<INoteExpressionController>, vst3_iface_add_ref<INoteExpressionController>, vst3_iface_release<INoteExpressionController>,
    n_count, n_info, n_string, n_value};

const INoteExpressionPhysicalUIMappingVtbl kPhysicalUiMappingVtbl = {
    vst3_iface_query<INoteExpressionPhysicalUIMapping>, vst3_iface_add_ref<INoteExpressionPhysicalUIMapping>,
    vst3_iface_release<INoteExpressionPhysicalUIMapping>, u_mapping};

}  // namespace vesk::plugin::vst3
