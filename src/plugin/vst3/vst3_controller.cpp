// The VST3 edit controller of the single-component plug-in: parameter information, normalised
// values, value texts and the component handler.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/float_mode.h"
#include "base/number_text.h"
#include "base/scalar_math.h"
#include "helvix/params/value_taper.h"
#include "host/editor/yoln_socket.h"
#include "platform/vst3_text.h"
#include "plugin/published_params.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;


// Every host call on the main thread first takes its turn (edit and restart notices, the journal).
void deliver_notices(IEditController* self) noexcept { vst3_main_thread_turn(inst_of(self)); }

// An id is valid only when it equals its own position in the published list, so the lookup is a
// bounds check and one comparison. A MIDI-mapping id starts at 0x40000000, lies past the list and
// gives null, which is why callers that serve those ids test for them separately.
const ParamSpec* spec_of(ParamID id) noexcept {
  const auto list = published_parameters();
  return id < list.size() && list[id].id == id ? &list[id] : nullptr;
}

// The fields every parameter's information has: id, the group and name as the title, the name,
// the unit, the root unit, and the stepCount and flags of its kind; the caller adjusts the rest.
void fill_parameter_info(const ParamSpec& p, ParameterInfo& info) noexcept {
  // Clearing first matters because defaultNormalizedValue is not set here: it stays 0 until the
  // caller fills it with the normalisation that suits the instance.
  info = ParameterInfo{};
  info.id = p.id;
  try {
    // Joining group and name builds a new string and can throw, and an exception leaving a
    // noexcept function would end the process. The fallback title is the name alone.
    copy_utf16(p.group.empty() ? p.name : p.group + " " + p.name, info.title, 128);
  } catch (...) {
    copy_utf16(p.name, info.title, 128);
  }
  copy_utf16(p.name, info.shortTitle, 128);
  copy_utf16(p.unit, info.units, 128);
  // VST3 counts steps, not states: 0 is continuous and 1 is a two-state switch. For the other
  // kinds p.steps goes out as it is, and half_parameter_info may replace it for a choice.
  info.stepCount = p.kind == ParamKind::Continuous ? 0 : p.kind == ParamKind::Toggle ? 1 : static_cast<std::int32_t>(p.steps);
  info.unitId = 0;
  info.flags = kParamCanAutomate | (p.kind == ParamKind::Choice ? kParamIsList : 0) | (p.bypass ? kParamIsBypass : 0);
}

// ---- with an engine state half: its hints (tapers, positions, display flags) shape the values ----

std::span<const host::ParamTaper> hints_of(const Vst3Instance& inst) noexcept {
  // The span borrows from the engine half, which the instance keeps alive through its shared
  // pointer. Without a half it is empty.
  return inst.engine_half ? inst.engine_half->param_tapers() : std::span<const host::ParamTaper>{};
}

// Decibel and off-step tapers of continuous parameters map through the taper itself.
const host::ParamTaper* taper_hint(const Vst3Instance& inst, const ParamSpec& p) noexcept {
  const host::ParamTaper* h = host::taper_at(hints_of(inst), p.id);
  // Null sends the caller to the document's own mapping: there is no hint, the parameter is
  // stepped, or the taper kind is below 2. vst3_value_from_normalized makes the same test, and the
  // two must stay alike or a value would not survive the trip to normalised and back.
  return h != nullptr && p.kind == ParamKind::Continuous && h->kind >= 2 ? h : nullptr;
}

double half_normalize(const Vst3Instance& inst, const ParamSpec& p, double v) noexcept {
  // NaN is caught before std::min, because std::min(NaN, p.max) compares false and would hand the
  // NaN on to the taper. Values above p.max are cut to it here; the lower end is passed on as it
  // is.
  if (const host::ParamTaper* h = taper_hint(inst, p))
    return std::isnan(v) ? 0.0
                         : helvix::taper_normalize(static_cast<helvix::TaperKind>(h->kind), std::min(v, p.max), p.min,
                                                   p.max);
  return inst.document->param_normalized(p.id, v);
}

}  // namespace

double vst3_param_normalized(const Vst3Instance& inst, ParamID id) noexcept {
  const ParamSpec* p = spec_of(id);
  // Mapping ids are tested only with an engine half, since only then are they offered to the host.
  // Base + 129 is channel 0's pitch bend and rests at 0.5, which mapped_controller turns into a
  // bend of 0; base + 130 is controller 0 of channel 1 and rests at 0.
  if (inst.engine_half) {
    // A MIDI-mapping parameter stores no value: its resting position.
    if (is_midi_mapping_id(id)) return (id - kMidiMappingBase) % 130 == 129 ? 0.5 : 0.0;
    return p != nullptr ? half_normalize(inst, *p, inst.document->values().rt_param_value_at(id)) : 0.0;
  }
  return p != nullptr ? param_normalize(*p, inst.document->values().rt_param_value_at(id)) : 0.0;
}

namespace {

// Indexes run through the published parameters first and then the 2080 mapping parameters. With 10
// published ones, index 10 is mapping parameter 0, index 2089 is mapping parameter 2079, and 2090
// is refused.
tresult half_parameter_info(const Vst3Instance& inst, std::int32_t index, ParameterInfo* info) noexcept {
  const auto list = published_parameters();
  // The sign is tested before the cast, as a negative index would become a huge size_t.
  if (index < 0 || info == nullptr) return kInvalidArgument;
  const auto i = static_cast<std::size_t>(index);
  if (i >= list.size()) {
    // The subtraction cannot wrap, because i is at least list.size() in this branch.
    if (i - list.size() >= kMidiMappingCount) return kInvalidArgument;
    vst3_midi_mapping_info(static_cast<std::uint32_t>(i - list.size()), *info);
    return kResultOk;
  }
  const ParamSpec& p = list[i];
  const host::ParamTaper* h = host::taper_at(hints_of(inst), p.id);
  // A parameter beyond the hint table counts as visibility 2 and not automatable by hint.
  const std::uint8_t visibility = h != nullptr ? h->visibility : 2;
  // Bit 0 of the hint's flags marks a parameter as not automatable.
  const bool not_automatable = h == nullptr || (h->flags & 1) != 0;
  fill_parameter_info(p, *info);
  // A choice's step count is one less than its positions: 4 positions give 3 steps. A position
  // count of 0 means the hint has none, so the count from p.steps stays.
  if (p.kind == ParamKind::Choice && h != nullptr && h->position_count != 0 && visibility != 2)
    info->stepCount = h->position_count - 1;
  info->defaultNormalizedValue = half_normalize(inst, p, p.default_value);
  // Visibility 2 keeps the automation flag whatever the hint says. That also covers a parameter
  // with no hint, which has not_automatable set but visibility 2.
  if (not_automatable && visibility != 2) info->flags &= ~kParamCanAutomate;
  // Odd visibilities (1, 3) hide the parameter; 0 and 2 leave it visible.
  if (visibility % 2 == 1) info->flags |= kParamIsHidden;
  return kResultOk;
}

tresult e_query_interface(IEditController* self, const char* iid, void** obj) noexcept {
  return vst3_query_interface(owner_of(self), iid, obj);
}
// The count belongs to the component, not to this interface, so a reference taken through one of
// the seven interfaces keeps them all alive.
std::uint32_t e_add_ref(IEditController* self) noexcept { return vst3_add_ref(owner_of(self)); }
// The slot that self points to lies inside the component, so self must not be used once this has
// dropped the last reference.
std::uint32_t e_release(IEditController* self) noexcept { return vst3_release(owner_of(self)); }

tresult e_initialize(IEditController* self, FUnknown* context) noexcept {
  const ControlFloatMode float_mode;
  return vst3_initialize(inst_of(self), context);
}
tresult e_terminate(IEditController* self) noexcept { return vst3_terminate(inst_of(self)); }
// Stands in three places of the method table, those of setComponentState, setState and getState.
// The stream is neither read nor written: controller and component share one instance record, so
// the controller has no state of its own to carry.
tresult e_ignored_state(IEditController* self, IBStream*) noexcept {
  deliver_notices(self);
  return kResultOk;
}

std::int32_t e_get_parameter_count(IEditController* self) noexcept {
  deliver_notices(self);
  // This count has to match the index range that half_parameter_info accepts, or the host would
  // ask for parameters that are refused.
  const std::size_t mapping = inst_of(self).engine_half ? kMidiMappingCount : 0;
  return static_cast<std::int32_t>(published_parameters().size() + mapping);
}

tresult e_get_parameter_info(IEditController* self, std::int32_t index, ParameterInfo* info) noexcept {
  // Declared first so that it lives through the notices and the arithmetic below; it ends when the
  // call returns.
  const ControlFloatMode float_mode;
  deliver_notices(self);
  if (inst_of(self).engine_half) return half_parameter_info(inst_of(self), index, info);
  const auto list = published_parameters();
  if (index < 0 || static_cast<std::size_t>(index) >= list.size() || info == nullptr) return kInvalidArgument;
  const ParamSpec& p = list[static_cast<std::size_t>(index)];
  fill_parameter_info(p, *info);
  // Uses the spec's own normalisation, as there are no hints without an engine half.
  info->defaultNormalizedValue = param_normalize(p, p.default_value);
  return kResultOk;
}

tresult e_get_param_string_by_value(IEditController* self, ParamID id, ParamValue n, char16* text) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  const Vst3Instance& inst = inst_of(self);
  if (inst.engine_half) {
    if (text == nullptr) return kInvalidArgument;
    // Has to come before the spec_of test, which knows no mapping ids and would refuse them. Such
    // a parameter has no unit or text of its own, so its position is written as a number with
    // three decimals.
    if (is_midi_mapping_id(id)) {
      char out[kFixedDecimalChars];
      fixed_decimal_chars(finite_unit(n), 3, out);
      copy_utf16(out, text, 128);
      return kResultOk;
    }
    if (spec_of(id) == nullptr) return kInvalidArgument;
    try {
      // The same conversion serves e_set_param_normalized and the process call, so the text shown
      // belongs to the value that this position would set.
      const double v = vst3_value_from_normalized(*inst.document, hints_of(inst), id, n);
      copy_utf16(inst.document->param_value_to_text(id, v), text, 128);
    } catch (...) {
      return kInternalError;
    }
    return kResultOk;
  }
  const ParamSpec* p = spec_of(id);
  if (p == nullptr || text == nullptr) return kInvalidArgument;
  try {
    // The value is sanitised after it is denormalised, so the text describes a value the parameter
    // can hold.
    copy_utf16(p->to_text(param_sanitize(*p, param_denormalize(*p, n))), text, 128);
  } catch (...) {
    return kInternalError;
  }
  return kResultOk;
}

tresult e_get_param_value_by_string(IEditController* self, ParamID id, char16* text, ParamValue* out) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  // Mapping ids end here too, as spec_of finds no entry for them.
  if (p == nullptr || out == nullptr) return kInvalidArgument;
  const Vst3Instance& inst = inst_of(self);
  if (inst.engine_half) {
    try {
      const auto v = inst.document->param_text_to_value(id, utf16_to_string(text));
      // Text that cannot be read as a value gives kResultFalse and leaves *out untouched; an
      // exception while parsing is answered the same way.
      if (!v) return kResultFalse;
      *out = half_normalize(inst, *p, *v);
    } catch (...) {
      return kResultFalse;
    }
    return kResultOk;
  }
  try {
    const auto v = p->from_text(utf16_to_string(text));
    if (!v) return kResultFalse;
    *out = param_normalize(*p, *v);
  } catch (...) {
    return kResultFalse;
  }
  return kResultOk;
}

ParamValue e_normalized_to_plain(IEditController* self, ParamID id, ParamValue n) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  // With an engine half an id without a spec gives n back unchanged, which suits mapping
  // parameters: their plain and normalised values are the same. Without a half an unknown id gives
  // 0.
  if (const Vst3Instance& inst = inst_of(self); inst.engine_half)
    return p != nullptr ? vst3_value_from_normalized(*inst.document, hints_of(inst), id, n) : n;
  return p != nullptr ? param_denormalize(*p, n) : 0.0;
}

ParamValue e_plain_to_normalized(IEditController* self, ParamID id, ParamValue v) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  // Mirrors e_normalized_to_plain, including the unchanged value for ids without a spec.
  if (const Vst3Instance& inst = inst_of(self); inst.engine_half) return p != nullptr ? half_normalize(inst, *p, v) : v;
  return p != nullptr ? param_normalize(*p, v) : 0.0;
}

ParamValue e_get_param_normalized(IEditController* self, ParamID id) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  // The lookup itself delivers no notices, so the turn has to be taken here first.
  return vst3_param_normalized(inst_of(self), id);
}

tresult e_set_param_normalized(IEditController* self, ParamID id, ParamValue n) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  if (Vst3Instance& inst = inst_of(self); inst.engine_half) {
    // Accepted but not stored: vst3_param_normalized goes on answering the resting position.
    if (is_midi_mapping_id(id)) return kResultOk;  // the value arrives through process
    if (p == nullptr) return kInvalidArgument;
    // Stores by id and reports success without a result to check, whereas the path without a half
    // sets by key, names the host as the source and can be refused.
    inst.document->param_value_store(id, vst3_value_from_normalized(*inst.document, hints_of(inst), id, n));
    return kResultOk;
  }
  if (p == nullptr) return kInvalidArgument;
  try {
    return inst_of(self).document->param_set(p->key, param_denormalize(*p, n), host::Source::Host) ? kResultOk
                                                                                                : kResultFalse;
  } catch (...) {
    return kResultFalse;
  }
}

tresult e_set_component_handler(IEditController* self, IComponentHandler* handler) noexcept {
  Vst3Instance& inst = inst_of(self);
  // Drops the reference to the previous handler first. With a null handler the instance is then
  // left with none, and the notices keep waiting.
  vst3_release_handler(inst);
  if (handler == nullptr) return kResultOk;
  // The reference is taken before the pointer is published, so a reader that finds it under the
  // lock finds a handler the instance already holds.
  handler->vtbl->addRef(handler);
  {
    // The lock covers the pointer write alone and ends before deliver_notices, which may need the
    // handler; a std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(inst.handler_mutex);
    inst.handler = handler;
  }
  deliver_notices(self);  // what waited for a handler
  return kResultOk;
}

IPlugView* e_create_view(IEditController* self, FIDString name) noexcept {
  const ControlFloatMode float_mode;
  deliver_notices(self);
  // "editor" is the one view name VST3 defines for a plug-in's editor; for another name null tells
  // the host there is no such view.
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
  try {
    // The page reaches the instance only through the editor socket: no socket, no editor.
    if (!host::editor::YolnSocket::ensure()) return nullptr;
    // The view holds its own reference to the component, so the component outlives it even if the
    // host lets go of the controller first.
    return vst3_create_editor_view(owner_of(self));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

double vst3_value_from_normalized(const host::HostDocument& doc, std::span<const host::ParamTaper> hints,
                                  std::uint32_t index, double normalized) noexcept {
  const ParamSpec* p = doc.descriptor().param_at(index);
  // h is found only when p is, so the tests below may read p->kind once h is known not to be null.
  // The hints are passed in because the controller takes them from the engine half and the audio
  // thread from the core.
  const host::ParamTaper* h = p != nullptr ? host::taper_at(hints, index) : nullptr;
  if (h != nullptr && p->kind == ParamKind::Continuous && h->kind >= 2) {
    const double c = finite_unit(normalized);
    return helvix::taper_denormalize(static_cast<helvix::TaperKind>(h->kind), c, p->min, p->max);
  }
  double x = doc.param_from_normalized(index, normalized);
  // Positions count from 0, so the highest allowed one is the limit less 1: with a limit of 5, a
  // value of 6 becomes 4. A count or limit of 0 means no cap.
  if (h != nullptr && h->position_count != 0 && h->position_limit != 0)
    x = std::min(x, static_cast<double>(h->position_limit) - 1.0);
  return x;
}

// The host calls by place in this table, so the order must stay that of the VST3 interface: the
// three base methods, initialize and terminate, then the controller's own.
const IEditControllerVtbl kEditControllerVtbl = {
    e_query_interface,        e_add_ref,
    e_release,                e_initialize,
    e_terminate,              e_ignored_state,
    e_ignored_state,          e_ignored_state,
    e_get_parameter_count,    e_get_parameter_info,
    e_get_param_string_by_value, e_get_param_value_by_string,
    e_normalized_to_plain,    e_plain_to_normalized,
    e_get_param_normalized,   e_set_param_normalized,
    e_set_component_handler,  e_create_view,
};

}  // namespace vesk::plugin::vst3
