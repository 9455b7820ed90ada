// The VST3 edit controller of the single-component plug-in: parameter information, normalised
// values, value texts and the component handler.
#include <cmath>
#include <cstring>

#include "host/editor/yoln_socket.h"
#include "platform/vst3_text.h"
#include "plugin/published_params.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

Vst3Instance& inst_of(IEditController* self) noexcept { return owner_of(self)->instance; }

// Every host call on the main thread first takes its turn (edit and restart notices, the journal).
void deliver_notices(IEditController* self) noexcept { vst3_main_thread_turn(inst_of(self)); }

const ParamSpec* spec_of(ParamID id) noexcept {
  const auto list = published_parameters();
  return id < list.size() && list[id].id == id ? &list[id] : nullptr;
}

tresult e_query_interface(IEditController* self, const char* iid, void** obj) noexcept {
  return vst3_query_interface(owner_of(self), iid, obj);
}
std::uint32_t e_add_ref(IEditController* self) noexcept { return vst3_add_ref(owner_of(self)); }
std::uint32_t e_release(IEditController* self) noexcept { return vst3_release(owner_of(self)); }

tresult e_initialize(IEditController* self, FUnknown* context) noexcept {
  return vst3_initialize(inst_of(self), context);
}
tresult e_terminate(IEditController* self) noexcept { return vst3_terminate(inst_of(self)); }
tresult e_ignored_state(IEditController* self, IBStream*) noexcept {
  deliver_notices(self);
  return kResultOk;
}

std::int32_t e_get_parameter_count(IEditController* self) noexcept {
  deliver_notices(self);
  return static_cast<std::int32_t>(published_parameters().size());
}

tresult e_get_parameter_info(IEditController* self, std::int32_t index, ParameterInfo* info) noexcept {
  deliver_notices(self);
  const auto list = published_parameters();
  if (index < 0 || static_cast<std::size_t>(index) >= list.size() || info == nullptr) return kInvalidArgument;
  const ParamSpec& p = list[static_cast<std::size_t>(index)];
  *info = ParameterInfo{};
  info->id = p.id;
  try {
    copy_utf16(p.group.empty() ? p.name : p.group + " " + p.name, info->title, 128);
  } catch (...) {
    copy_utf16(p.name, info->title, 128);
  }
  copy_utf16(p.name, info->shortTitle, 128);
  copy_utf16(p.unit, info->units, 128);
  info->stepCount = p.kind == ParamKind::Continuous ? 0 : p.kind == ParamKind::Toggle ? 1 : static_cast<std::int32_t>(p.steps);
  info->defaultNormalizedValue = param_normalize(p, p.default_value);
  info->unitId = 0;
  info->flags = kParamCanAutomate | (p.kind == ParamKind::Choice ? kParamIsList : 0) | (p.bypass ? kParamIsBypass : 0);
  return kResultOk;
}

tresult e_get_param_string_by_value(IEditController* self, ParamID id, ParamValue n, char16* text) noexcept {
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  if (p == nullptr || text == nullptr) return kInvalidArgument;
  try {
    copy_utf16(p->to_text(param_sanitize(*p, param_denormalize(*p, n))), text, 128);
  } catch (...) {
    return kInternalError;
  }
  return kResultOk;
}

tresult e_get_param_value_by_string(IEditController* self, ParamID id, char16* text, ParamValue* out) noexcept {
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  if (p == nullptr || out == nullptr) return kInvalidArgument;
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
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  return p != nullptr ? param_denormalize(*p, n) : 0.0;
}

ParamValue e_plain_to_normalized(IEditController* self, ParamID id, ParamValue v) noexcept {
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  return p != nullptr ? param_normalize(*p, v) : 0.0;
}

ParamValue e_get_param_normalized(IEditController* self, ParamID id) noexcept {
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
  return p != nullptr ? param_normalize(*p, inst_of(self).document->values().rt_param_value_at(id)) : 0.0;
}

tresult e_set_param_normalized(IEditController* self, ParamID id, ParamValue n) noexcept {
  deliver_notices(self);
  const ParamSpec* p = spec_of(id);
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
  vst3_release_handler(inst);
  if (handler == nullptr) return kResultOk;
  handler->vtbl->addRef(handler);
  {
    std::lock_guard lock(inst.handler_mutex);
    inst.handler = handler;
  }
  deliver_notices(self);  // what waited for a handler
  return kResultOk;
}

IPlugView* e_create_view(IEditController* self, FIDString name) noexcept {
  deliver_notices(self);
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
  try {
    // The page reaches the instance only through the editor socket: no socket, no editor.
    if (!host::editor::YolnSocket::ensure()) return nullptr;
    return vst3_create_editor_view(owner_of(self));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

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
