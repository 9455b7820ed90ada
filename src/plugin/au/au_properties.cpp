// The Audio Unit property calls: the table of properties with their scopes, sizes and access, reads
// and writes (formats, block size, parameters and their texts, latency and tail, presets, the saved
// state, the view's location and the two custom properties), and the property listeners.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/invariant.h"
#include "base/number_text.h"
#include "host/files/user_folders.h"
#include "plugin/au/au_instance.h"
#include "plugin/param_units.h"
#include "plugin/process_log.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;
namespace cf = vesk::platform::cf;

// The answer of property_info. The defaults mean success with no data and no write access; when
// error is set, size and writable carry no meaning.
struct Info {
  OSStatus error = kNoErr;
  std::uint32_t size = 0;
  bool writable = false;
};
Info fail(OSStatus e) { return Info{e, 0, false}; }
Info info(std::uint32_t size, bool writable) { return Info{kNoErr, size, writable}; }

bool is_instrument(const AuInstance& inst) noexcept { return inst.descriptor->kind == PluginKind::Instrument; }

// An instrument has only an output stream; an effect has both.
bool has_stream(const AuInstance& inst, Scope scope) noexcept {
  return scope == kScopeOutput || (scope == kScopeInput && !is_instrument(inst));
}

// Null when the descriptor has no parameter with this id. For the parameter properties the host
// passes the parameter id as the element, so the id is unchecked outside input here.
const host::ParamSpec* spec_of(const AuInstance& inst, std::uint32_t id) noexcept {
  return inst.document->descriptor().param_at(id);
}

// The single gate before any read or write: the three entry points call it first and go on only if
// error is kNoErr. read_value and write_value lean on its checks and do not repeat them, so
// loosening a case here means adding the check there.
Info property_info(const AuInstance& inst, PropertyId id, Scope scope, Element element) noexcept {
  // The scopes are numbered global 0, input 1, output 2, so one comparison turns away the higher
  // ones.
  if (scope > kScopeOutput) return fail(kErrInvalidScope);
  const bool global = scope == kScopeGlobal;
  // Formats, rate and block size may be written until the unit is initialised. Afterwards they are
  // still readable, but not writable.
  const bool until_initialize = inst.initialised.load(std::memory_order_acquire) == 0;
  const auto count = static_cast<std::uint32_t>(inst.document->descriptor().params.size());
  switch (id) {
    case kPropClassInfo: return global ? info(8, true) : fail(kErrInvalidProperty);
    case kPropMakeConnection:
    case kPropSetRenderCallback:
      return scope == kScopeInput && !is_instrument(inst) ? info(16, true) : fail(kErrInvalidProperty);
    case kPropSampleRate: return info(8, until_initialize);
    // Four bytes per id: 10 parameters give 40. Outside the global scope the list is empty rather
    // than an error, and read_value then writes nothing.
    case kPropParameterList: return info(global ? 4 * count : 0, false);
    case kPropParameterInfo:
      if (!global) return fail(kErrInvalidProperty);
      // The element is the parameter id here. This null check is what lets read_value dereference
      // spec_of without testing it again.
      return spec_of(inst, element) != nullptr ? info(104, false) : fail(kErrInvalidParameter);
    case kPropStreamFormat:
      if (!has_stream(inst, scope)) return fail(kErrInvalidProperty);
      return element == 0 ? info(40, until_initialize) : fail(kErrInvalidElement);
    case kPropElementCount: return info(4, false);
    case kPropLatency:
    case kPropTailTime: return global ? info(8, false) : fail(kErrInvalidProperty);
    case kPropSupportedNumChannels:
    case kPropLastRenderError:
    case kPropInPlaceProcessing: return global ? info(4, false) : fail(kErrInvalidProperty);
    case kPropMaximumFramesPerSlice: return global ? info(4, until_initialize) : fail(kErrInvalidProperty);
    case kPropParameterValueStrings: {
      if (!global) return fail(kErrInvalidProperty);
      const host::ParamSpec* p = spec_of(inst, element);
      if (p == nullptr) return fail(kErrInvalidParameter);
      // Value texts exist for Choice parameters; for other kinds the property itself is reported
      // as invalid, not the parameter.
      return p->kind == host::ParamKind::Choice ? info(8, false) : fail(kErrInvalidProperty);
    }
    case kPropBypassEffect: return global && !is_instrument(inst) ? info(4, true) : fail(kErrInvalidProperty);
    case kPropFactoryPresets: return global ? info(8, false) : fail(kErrInvalidProperty);
    case kPropHostCallbacks: return global ? info(40, true) : fail(kErrInvalidProperty);
    case kPropCocoaUI: return global ? info(16, false) : fail(kErrInvalidProperty);
    case kPropParameterStringFromValue:
    // Not writable although the host fills in part of the struct: the question and the answer
    // travel through the same buffer of a get call.
    case kPropParameterValueFromString: return global ? info(24, false) : fail(kErrInvalidProperty);
    case kPropPresentPreset:
    case kPropHostIdentifier: return global ? info(16, true) : fail(kErrInvalidProperty);
    // The core is required here because the read and the write of this property both dereference
    // inst.core without a test.
    case kPropOfflineRender: return global && inst.core ? info(4, true) : fail(kErrInvalidProperty);
    case kPropShouldAllocateBuffer: return has_stream(inst, scope) ? info(4, true) : fail(kErrInvalidProperty);
    case kPropInstrumentCount: return global && is_instrument(inst) ? info(4, false) : fail(kErrInvalidProperty);
    case kPropEngine: return global ? info(8, false) : fail(kErrInvalidProperty);
    case kPropHostView: return global ? info(8, true) : fail(kErrInvalidProperty);
    default: return fail(kErrInvalidProperty);
  }
}

// Copies sizeof(T) bytes with no bounds check. The size given by property_info is what the host's
// buffer was measured against, so it must not be smaller than the type put here. memcpy also makes
// the alignment of the host's pointer irrelevant.
template <class T>
void put(void* data, const T& value) noexcept {
  std::memcpy(data, &value, sizeof(T));
}
// The counterpart of put: the caller must already know that at least sizeof(T) bytes are readable.
// T must be default constructible and trivially copyable.
template <class T>
T get(const void* data) noexcept {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

// Group "Filter" and name "Cutoff" give "Filter Cutoff"; a parameter without a group keeps its
// bare name.
std::string display_name_of(const host::ParamSpec& p) { return p.group.empty() ? p.name : p.group + " " + p.name; }

void fill_parameter_info(const AuInstance& inst, const host::ParamSpec& p, ParameterInfo& out) {
  out = ParameterInfo{};
  const std::string name = display_name_of(p);
  // One byte is kept back for the terminating zero. The cut counts bytes, so a long name is
  // shortened here while cf_name below carries it in full.
  const std::size_t n = std::min<std::size_t>(name.size(), sizeof(out.name) - 1);
  std::memcpy(out.name, name.data(), n);
  out.name[n] = 0;
  out.cf_name = cf::string_make(name);  // the host releases it (the release flag)
  out.unit = p.au_unit;
  const AuParamRange range = au_instance_range(inst, p);
  out.min_value = range.min;
  // The full maximum, not usable_max: with five positions of which three are usable the host sees
  // 4, although the default and au_range_clamp stop at 2.
  out.max_value = range.max;
  out.default_value = range.def;
  out.flags = kParamFlagIsReadable | kParamFlagIsWritable | kParamFlagHasCfNameString | kParamFlagCfNameRelease;
  if (p.kind == host::ParamKind::Continuous) out.flags |= kParamFlagHighResolution;
  if (p.kind == host::ParamKind::Choice) out.flags |= kParamFlagValuesHaveStrings;
  // The same condition under which au_instance_range looks up a taper; log_display and hint_flags
  // are both 0 without one.
  if (inst.core && inst.engine_half) {
    if (range.log_display != 0) out.flags |= kParamFlagDisplayLogarithmic;
    if ((range.hint_flags & 1) != 0) out.flags |= kParamFlagNonRealTime;
  }
}

// The text of a value as this instance shows it (the document's conversion with a core).
std::string value_text(const AuInstance& inst, const host::ParamSpec& p, double v) {
  if (inst.core) return inst.document->param_value_to_text(p.id, v);
  // Without a core there is no document conversion to rely on, so the value goes through
  // param_sanitize before the parameter's own to_text, or the plain number if it has none.
  const double legal = host::param_sanitize(p, v);
  return p.to_text != nullptr ? p.to_text(legal) : plain_number(legal);
}

// The reverse of value_text, with the same split between core and no core. An empty result means
// the text could not be read, and the caller turns that into kErrInvalidPropertyValue.
std::optional<double> text_value(const AuInstance& inst, const host::ParamSpec& p, std::string_view text) {
  if (inst.core) return inst.document->param_text_to_value(p.id, text);
  return p.from_text != nullptr ? p.from_text(text) : parse_plain_number(text);
}

cf::Ref value_strings(const AuInstance& inst, const host::ParamSpec& p) {
  // The number of steps is one less than the number of texts. A taper with position_count 5 gives
  // steps 4 and texts for p.min + 0 to p.min + 4, which keeps the list in line with the maximum
  // from au_param_range. A count of 0 leaves p.steps in force.
  std::uint32_t steps = p.steps;
  if (inst.core && inst.engine_half) {
    const host::ParamTaper* h = host::taper_at(inst.engine_half->param_tapers(), p.id);
    if (h != nullptr && h->position_count != 0) steps = h->position_count - 1u;
  }
  // texts owns the strings and refs holds the bare references to them, so texts has to live until
  // the array has been made.
  std::vector<cf::Owned> texts;
  std::vector<cf::Ref> refs;
  texts.reserve(steps + 1u);
  for (std::uint32_t i = 0; i <= steps; ++i) {
    texts.emplace_back(cf::string_make(value_text(inst, p, p.min + i)));
    refs.push_back(texts.back().get());
  }
  return cf::array_make(refs);
}

cf::Ref class_info(const AuInstance& inst) {
  const PluginDescriptor& d = *inst.descriptor;
  // One state for both members: a commit between two reads would name another preset than the
  // data holds.
  host::PluginState state = inst.document->doc_state_snapshot();
  // Copied out before state is moved into state_save; afterwards the snapshot must not be read.
  const std::string preset = state.preset;
  const std::string bytes = inst.document->state_save(std::move(state));
  // An empty result is treated as a failed save. The exception ends in au_get_property, which
  // returns kParamErr, so the host never receives a dictionary with empty data.
  if (bytes.empty()) throw std::runtime_error("the state could not be written");
  cf::Owned version(cf::number_make(std::int64_t{0}));
  // The code passes through a signed 32-bit value before it is widened, so one with its top bit
  // set is stored as a negative number: 0x80000000 becomes -2147483648. The same goes for the two
  // below.
  cf::Owned type(cf::number_make(static_cast<std::int64_t>(static_cast<std::int32_t>(d.au_type))));
  cf::Owned subtype(cf::number_make(static_cast<std::int64_t>(static_cast<std::int32_t>(d.au_subtype))));
  cf::Owned maker(cf::number_make(static_cast<std::int64_t>(static_cast<std::int32_t>(d.au_manufacturer))));
  cf::Owned name(cf::string_make(preset));
  cf::Owned data(cf::data_make(bytes.data(), bytes.size()));
  // keys and values are matched by position, so a new entry must be added at the same place in
  // both.
  const std::string_view keys[] = {"version", "type", "subtype", "manufacturer", "name", "data"};
  const cf::Ref values[] = {version.get(), type.get(), subtype.get(), maker.get(), name.get(), data.get()};
  return cf::dictionary_make(keys, values);
}

// The index of the first preset with this name, or -1 if none has it. Negative numbers are also
// what write_value takes as a preset known by name alone, so a value read from the host's side can
// be written back.
std::int32_t preset_index_current(AuInstance& inst, const std::string& name) {
  const auto& presets = inst.document->presets();
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (presets[i].name == name) return static_cast<std::int32_t>(i);
  return -1;
}

// 480 samples at a rate of 48000 are 0.01 s. The lower bound of 1.0 keeps a rate that is still 0
// from causing a division by zero.
double seconds(const AuInstance& inst, std::uint32_t samples) noexcept {
  return samples / std::max(inst.rate.load(), 1.0);
}

// Expects that property_info accepted the same id, scope and element, and that data has room for
// the size it gave. May throw, for instance from class_info or a failed allocation;
// au_get_property catches that.
OSStatus read_value(AuInstance& inst, PropertyId id, Scope scope, Element element, void* data) {
  switch (id) {
    case kPropClassInfo: put<cf::Ref>(data, class_info(inst)); return kNoErr;
    case kPropSampleRate: {
      // A format has several fields and write_value replaces it whole under the unique lock, so a
      // reader without this lock could see half of the old and half of the new one.
      std::shared_lock lock(inst.formats_mu);
      // Index 1 is the output; the input and global scopes both fall to index 0. The writes use
      // the same rule.
      put<double>(data, inst.formats[scope == kScopeOutput ? 1 : 0].sample_rate);
      return kNoErr;
    }
    case kPropParameterList: {
      if (scope != kScopeGlobal) return kNoErr;
      const auto& params = inst.document->descriptor().params;
      for (std::size_t i = 0; i < params.size(); ++i)
        std::memcpy(static_cast<unsigned char*>(data) + 4 * i, &params[i].id, 4);
      return kNoErr;
    }
    case kPropParameterInfo: {
      ParameterInfo pi;
      fill_parameter_info(inst, *spec_of(inst, element), pi);
      put(data, pi);
      return kNoErr;
    }
    case kPropStreamFormat: {
      std::shared_lock lock(inst.formats_mu);
      put(data, inst.formats[scope == kScopeOutput ? 1 : 0]);
      return kNoErr;
    }
    case kPropElementCount:
      put<std::uint32_t>(data, scope == kScopeInput && is_instrument(inst) ? 0 : 1);
      return kNoErr;
    case kPropLatency:
      put<double>(data, inst.core ? seconds(inst, inst.core->status().latency.load()) : 0.0);
      return kNoErr;
    case kPropTailTime: {
      double t = 0.0;
      if (inst.core) {
        const std::uint32_t tail = inst.core->status().tail.load();
        // An endless tail has no length in samples to convert, so it is reported as one hour.
        t = tail == host::kEndlessTail ? 3600.0 : seconds(inst, tail);
      }
      put<double>(data, t);
      return kNoErr;
    }
    case kPropSupportedNumChannels:
      // Inputs first, then outputs: an instrument has none and two, an effect two and two.
      put(data, is_instrument(inst) ? ChannelInfo{0, 2} : ChannelInfo{2, 2});
      return kNoErr;
    case kPropMaximumFramesPerSlice: put<std::uint32_t>(data, inst.max_frames.load()); return kNoErr;
    case kPropParameterValueStrings: put<cf::Ref>(data, value_strings(inst, *spec_of(inst, element))); return kNoErr;
    case kPropBypassEffect: {
      const host::ParamSpec* b = inst.document->descriptor().bypass_param();
      // The parameter is a number while the property is a switch, so 0.5 and above count as on. An
      // effect without a bypass parameter reads as off.
      put<std::uint32_t>(data, b != nullptr && inst.document->values().rt_param_value_at(b->id) >= 0.5 ? 1 : 0);
      return kNoErr;
    }
    case kPropLastRenderError: put<std::int32_t>(data, inst.last_render_error.load()); return kNoErr;
    case kPropInPlaceProcessing:
    case kPropInstrumentCount: put<std::uint32_t>(data, 0); return kNoErr;
    case kPropFactoryPresets: {
      std::vector<cf::Owned> names;
      std::vector<cf::Ref> refs;
      std::vector<Preset> records;
      for (const auto& p : inst.factory_presets) {
        names.emplace_back(cf::string_make(p.name));
        refs.push_back(names.back().get());
        // The record borrows the reference that names owns. Growth of names moves the owners but
        // leaves the referenced strings where they are, so earlier records stay valid.
        records.push_back(Preset{p.number, names.back().get()});
      }
      put<cf::Ref>(data, cf::array_make_records(records.data(), sizeof(Preset), records.size(), refs));
      return kNoErr;
    }
    case kPropCocoaUI: {
      // The bundle folder: three levels above the library file (Contents/<arch>/<library>).
      const std::optional<std::string> library = host::files::bundle_folder();
      if (!library) return kErrInvalidProperty;
      std::string folder = *library;
      // Each round drops the last path part: "/p/X.vst/Contents/MacOS/X" becomes
      // "/p/X.vst/Contents/MacOS", then "/p/X.vst/Contents", then "/p/X.vst". A path with too few
      // slashes ends in an error instead of a wrong folder.
      for (int up = 0; up < 3; ++up) {
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos) return kErrInvalidProperty;
        folder.resize(slash);
      }
      log_line(LogLevel::Info, kTarget, "host read CocoaUI", " instance=" + inst.document->instance_id());
      cf::Owned url(cf::url_make(folder));
      cf::Owned cls(cf::string_make(inst.descriptor->au_view_factory_class));
      // take() gives up the local ownership, so the url and the class name outlive this block and
      // pass to the host with the struct.
      put(data, CocoaViewInfo{url.take(), {cls.take()}});
      return kNoErr;
    }
    case kPropParameterStringFromValue: {
      // data is both input and output: the host's request is copied out, completed and copied back
      // whole, so its other fields return unchanged. A null value pointer asks for the text of the
      // current value.
      auto request = get<ParameterStringFromValue>(data);
      const host::ParamSpec* p = spec_of(inst, request.param);
      if (p == nullptr) return kErrInvalidParameter;
      // The host's f32 as the double of its own digits: 0.1 shows as "10%", not "10.000000149011612%".
      const double v = request.value != nullptr ? f32_as_read_double(*request.value)
                                                : inst.document->values().rt_param_value_at(p->id);
      request.text = cf::string_make(value_text(inst, *p, v));
      put(data, request);
      return kNoErr;
    }
    case kPropParameterValueFromString: {
      auto request = get<ParameterValueFromString>(data);
      const host::ParamSpec* p = spec_of(inst, request.param);
      if (p == nullptr) return kErrInvalidParameter;
      const auto v = text_value(inst, *p, cf::string_view_of(request.text));
      // Unreadable text leaves the host's struct untouched, since put comes after this check.
      if (!v) return kErrInvalidPropertyValue;
      request.value = static_cast<float>(*v);
      put(data, request);
      return kNoErr;
    }
    case kPropPresentPreset: {
      const std::string name = inst.document->doc_state_snapshot().preset;
      // The name comes from the document, so a state whose preset is not in the list still shows
      // its name, with the number -1.
      put(data, Preset{preset_index_current(inst, name), cf::string_make(name)});
      return kNoErr;
    }
    case kPropOfflineRender: put<std::uint32_t>(data, inst.core->control().offline.load()); return kNoErr;
    case kPropShouldAllocateBuffer: put<std::uint32_t>(data, inst.should_allocate[scope == kScopeOutput ? 1 : 0].load()); return kNoErr;
    case kPropEngine: put<std::uint64_t>(data, inst.document_token); return kNoErr;
    case kPropHostView: put<std::uint64_t>(data, inst.shared->host_view.load()); return kNoErr;
    default: return kErrInvalidProperty;
  }
}

// A restored state through the same checks as every format's (size cap, reading, validation); the
// document is unchanged on failure.
OSStatus restore_class_info(AuInstance& inst, cf::Ref dict) {
  const cf::Ref data = cf::dictionary_get(dict, "data");
  if (cf::type_of(data) != cf::Type::Data) {
    log_line(LogLevel::Warn, kTarget, "au ClassInfo rejected", " error=the dictionary has no \"data\" bytes");
    return kErrInvalidPropertyValue;
  }
  const auto bytes = cf::data_bytes(data);
  const auto restored =
      inst.document->state_restore(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!restored) {
    log_line(LogLevel::Warn, kTarget, "au ClassInfo rejected", " error=" + restored.error());
    return kErrInvalidPropertyValue;
  }
  // A restored state can bring another preset name with it, so listeners of that property are told
  // as well. The notice for the class info itself comes from au_set_property.
  au_notify_property_listeners(*inst.shared, kPropPresentPreset);
  return kNoErr;
}

// Expects that au_set_property has checked the scope, the write access and the size of data. A
// return of kNoErr makes the caller notify the listeners, also where the value was accepted
// without effect.
OSStatus write_value(AuInstance& inst, PropertyId id, Scope scope, Element element, const void* data) {
  switch (id) {
    case kPropClassInfo: {
      const auto dict = get<cf::Ref>(data);
      if (cf::type_of(dict) != cf::Type::Dictionary) return kErrInvalidPropertyValue;
      return restore_class_info(inst, dict);
    }
    case kPropMakeConnection: return element != 0 ? kErrInvalidElement : kNoErr;  // effects only; no input is used
    case kPropSampleRate: {
      const double rate = get<double>(data);
      // Written as !(rate > 0) rather than rate <= 0 because a comparison with NaN is false: this
      // form refuses NaN too.
      if (!(rate > 0) || !host_rate_plausible(rate)) return kErrInvalidPropertyValue;
      std::unique_lock lock(inst.formats_mu);
      inst.formats[scope == kScopeOutput ? 1 : 0].sample_rate = rate;
      // inst.rate follows the output alone; it is the rate with which seconds() converts latency
      // and tail. It is stored under the lock, so two competing writers cannot leave it at odds
      // with the output format.
      if (scope == kScopeOutput) inst.rate.store(rate);
      return kNoErr;
    }
    case kPropStreamFormat: {
      StreamFormat f = get<StreamFormat>(data);
      if (!au_format_usable(f)) return kErrFormatNotSupported;
      // Set after the format has passed the check, so the stored copy holds these two values
      // whatever the host wrote in them.
      f.channels_per_frame = 2;
      f.bits_per_channel = 32;
      std::unique_lock lock(inst.formats_mu);
      inst.formats[scope == kScopeOutput ? 1 : 0] = f;
      if (scope == kScopeOutput) inst.rate.store(f.sample_rate);
      return kNoErr;
    }
    case kPropMaximumFramesPerSlice: {
      const auto n = get<std::uint32_t>(data);
      if (n == 0) return kErrInvalidPropertyValue;
      inst.max_frames.store(n);
      return kNoErr;
    }
    case kPropBypassEffect: {
      const host::ParamSpec* b = inst.document->descriptor().bypass_param();
      // The switch becomes exactly 1.0 or 0.0 and is set as a change from the host. Without a
      // bypass parameter the write succeeds and does nothing.
      if (b != nullptr && !inst.document->param_set(b->key, get<std::uint32_t>(data) != 0 ? 1.0 : 0.0, host::Source::Host))
        return kErrInvalidPropertyValue;
      return kNoErr;
    }
    case kPropSetRenderCallback: return kNoErr;  // effects only; no input is used
    case kPropHostCallbacks: {
      const auto cb = get<HostCallbacks>(data);
      {
        // The callbacks are kept twice: this copy is guarded by the mutex, and callbacks_rt has
        // its own write call, made after the lock is released. Both must be updated together.
        std::unique_lock lock(inst.callbacks_mu);
        inst.callbacks = cb;
        inst.callbacks_present = true;
      }
      inst.callbacks_rt.write(cb);
      return kNoErr;
    }
    case kPropPresentPreset: {
      const auto preset = get<Preset>(data);
      // A negative number stands for a preset outside the factory list, so just the name is taken
      // over and no preset is loaded. An empty name is accepted and changes nothing.
      if (preset.number < 0) {
        const std::string name = cf::string_text(preset.name);
        if (!name.empty() && !inst.document->preset_name_host(name)) return kErrInvalidPropertyValue;
        return kNoErr;
      }
      const auto& presets = inst.document->presets();
      // Negative numbers have returned above, so the cast cannot wrap. With 3 presets the numbers
      // 0 to 2 pass and 3 is refused.
      if (static_cast<std::size_t>(preset.number) >= presets.size()) return kErrInvalidPropertyValue;
      return inst.document->preset_load(presets[static_cast<std::size_t>(preset.number)].name) ? kNoErr
                                                                                               : kErrInvalidPropertyValue;
    }
    case kPropOfflineRender: inst.core->control().offline.store(get<std::uint32_t>(data) != 0 ? 1 : 0); return kNoErr;
    case kPropHostIdentifier: {
      const std::string name = cf::string_text(get<HostIdentifier>(data).name);
      if (!name.empty()) inst.document->host_name_set(name);
      return kNoErr;
    }
    case kPropShouldAllocateBuffer:
      inst.should_allocate[scope == kScopeOutput ? 1 : 0].store(get<std::uint32_t>(data));
      return kNoErr;
    case kPropHostView: {
      // Only a view this library's hooks gave a unit of this instance (or none): a view address is
      // later used to show the editor, so nothing else is taken.
      const auto view = get<std::uint64_t>(data);
      if (!au_view_accepted(static_cast<std::uintptr_t>(view), *inst.document)) return kErrInvalidPropertyValue;
      inst.shared->host_view.store(static_cast<std::uintptr_t>(view));
      return kNoErr;
    }
    default: return kErrInvalidProperty;
  }
}

}  // namespace

OSStatus au_get_property_info(void* self, PropertyId id, Scope scope, Element element, std::uint32_t* size,
                              Boolean* writable) noexcept {
  AuInstance& inst = inst_of(self);
  au_main_thread_turn(inst);
  const Info i = property_info(inst, id, scope, element);
  if (i.error != kNoErr) return i.error;
  // Both output pointers are optional, and neither is written when the property is refused.
  if (size != nullptr) *size = i.size;
  if (writable != nullptr) *writable = i.writable ? 1 : 0;
  return kNoErr;
}

OSStatus au_get_property(void* self, PropertyId id, Scope scope, Element element, void* data,
                         std::uint32_t* size) noexcept {
  AuInstance& inst = inst_of(self);
  au_main_thread_turn(inst);
  const Info i = property_info(inst, id, scope, element);
  if (i.error != kNoErr) return i.error;
  if (size == nullptr) return kParamErr;
  // Null data is a question for the size alone; nothing is read and no object is created for the
  // host.
  if (data == nullptr) {
    *size = i.size;
    return kNoErr;
  }
  // A larger buffer is accepted, and *size is then lowered to the bytes that count. If the read
  // fails, *size keeps the host's value.
  if (*size < i.size) return kParamErr;
  try {
    const OSStatus r = read_value(inst, id, scope, element, data);
    if (r == kNoErr) *size = i.size;
    return r;
  } catch (...) {
    // The function is noexcept and called by the host, so an exception that got past here would
    // end the process.
    return kParamErr;
  }
}

OSStatus au_set_property(void* self, PropertyId id, Scope scope, Element element, const void* data,
                         std::uint32_t size) noexcept {
  AuInstance& inst = inst_of(self);
  au_main_thread_turn(inst);
  const Info i = property_info(inst, id, scope, element);
  if (i.error != kNoErr) return i.error;
  if (!i.writable) {
    // These three can be written before initialisation, so once the unit is initialised the host
    // is told that the state is the obstacle. For a property such as the latency the answer is
    // kErrPropertyNotWritable at any time.
    const bool sized = id == kPropSampleRate || id == kPropStreamFormat || id == kPropMaximumFramesPerSlice;
    return sized && inst.initialised.load() != 0 ? kErrInitialized : kErrPropertyNotWritable;
  }
  if (data == nullptr || size < i.size) return kParamErr;
  OSStatus r = kNoErr;
  try {
    r = write_value(inst, id, scope, element, data);
  } catch (...) {
    r = kErrInvalidPropertyValue;
  }
  // Sent after the write has finished, so a listener that reads the property back meets the new
  // state. A refused write notifies nobody.
  if (r == kNoErr) au_notify_property_listeners(*inst.shared, id);
  return r;
}

OSStatus au_add_property_listener(void* self, PropertyId id, PropertyListenerFn proc, void* ref) noexcept {
  AuShared& shared = *inst_of(self).shared;
  try {
    std::lock_guard lock(shared.listeners_mu);
    shared.listeners.push_back(PropertyListener{proc, ref, id});  // duplicates allowed
  } catch (...) {
    return kParamErr;
  }
  return kNoErr;
}

OSStatus au_remove_property_listener(void* self, PropertyId id, PropertyListenerFn proc) noexcept {
  AuShared& shared = *inst_of(self).shared;
  std::lock_guard lock(shared.listeners_mu);
  // Removes every entry with this id and function, whatever user data it was added with,
  // duplicates included. Finding none is still a success.
  std::erase_if(shared.listeners, [&](const PropertyListener& l) { return l.id == id && l.proc == proc; });
  return kNoErr;
}

OSStatus au_remove_property_listener_with_user_data(void* self, PropertyId id, PropertyListenerFn proc,
                                                    void* ref) noexcept {
  AuShared& shared = *inst_of(self).shared;
  std::lock_guard lock(shared.listeners_mu);
  // Narrower than the removal above: the user data must match too, so the same function registered
  // with another ref stays.
  std::erase_if(shared.listeners,
                [&](const PropertyListener& l) { return l.id == id && l.proc == proc && l.ref == ref; });
  return kNoErr;
}

// Works on a copy of the matching entries and makes the calls with listeners_mu released, so a
// listener may itself add or remove listeners. One added during the round is first called at the
// next notice. If the copy cannot be allocated, nobody is called.
void au_notify_property_listeners(AuShared& shared, PropertyId id) noexcept {
  std::vector<PropertyListener> copy;
  try {
    std::lock_guard lock(shared.listeners_mu);
    for (const PropertyListener& l : shared.listeners)
      if (l.id == id) copy.push_back(l);
  } catch (...) {
    return;
  }
  const Unit unit = shared.unit.load(std::memory_order_acquire);
  for (const PropertyListener& l : copy) {
    // A host may remove a listener from inside another's call and free its data: one removed
    // meanwhile is not called.
    {
      std::lock_guard lock(shared.listeners_mu);
      if (std::none_of(shared.listeners.begin(), shared.listeners.end(), [&](const PropertyListener& o) {
            return o.id == l.id && o.proc == l.proc && o.ref == l.ref;
          }))
        continue;
    }
    // Listeners are told the global scope and element 0 whichever scope was written, so they
    // cannot tell an input change from an output change by these arguments.
    if (l.proc != nullptr) l.proc(l.ref, unit, id, kScopeGlobal, 0);
  }
}

// Derives the range shown to the host from the parameter and an optional taper. max is what the
// host sees, usable_max is where values are stopped; the two differ only for a Choice with a
// position limit.
AuParamRange au_param_range(const host::ParamSpec& spec, const host::ParamTaper* hint) noexcept {
  AuParamRange r;
  double min = spec.min, max = spec.max, usable = spec.max;
  std::uint8_t log = 0;
  const std::uint8_t taper = hint != nullptr ? hint->kind : 0;
  if (spec.kind == host::ParamKind::Continuous) {
    // Taper kind 2 gets a floor of -60: a minimum of -90 becomes -60, while -40 stays.
    if (taper == 2 && min < -60) min = -60;
    // A logarithmic display needs a minimum above zero, since zero and negative values have no
    // logarithm.
    log = (taper == 1 || taper == 3) && min > 0 ? 1 : 0;
  } else if (spec.kind == host::ParamKind::Choice) {
    if (hint != nullptr && hint->position_count != 0) max = hint->position_count - 1.0;
    // With position_count 5 and position_limit 3, max is 4 and usable is 2. A limit of 0 means no
    // limit, and one beyond the count is held at max.
    usable = hint != nullptr && hint->position_limit != 0 ? std::min(max, hint->position_limit - 1.0) : max;
  }
  if (std::isnan(min) || std::isnan(usable)) broken_invariant("min > max, or either was NaN");
  // Keeps the upper bound from falling below min, so the default always has a valid interval: with
  // min 0 and usable 2 a default of 3 becomes 2.
  const double top = std::max(usable, min);
  const double def = std::min(std::max(spec.default_value, min), top);
  r.min = static_cast<float>(min);
  r.max = static_cast<float>(max);
  r.usable_max = static_cast<float>(usable);
  r.def = static_cast<float>(def);
  r.log_display = log;
  r.hint_flags = hint != nullptr ? hint->flags : 0;
  return r;
}

float au_range_clamp(const AuParamRange& range, double value) noexcept {
  if (std::isnan(range.min) || std::isnan(range.usable_max)) broken_invariant("min > max, or either was NaN");
  const float top = std::max(range.usable_max, range.min);
  // NaN and both infinities turn into the default, so positive infinity does not end at the top.
  // Finite values are held between min and top below.
  const float v = std::isfinite(value) ? static_cast<float>(value) : range.def;
  // std::clamp requires its lower bound not to exceed the upper; taking top as the larger of
  // usable_max and min ensures that.
  return std::clamp(v, range.min, top);
}

// Without a core and an engine half there is no taper to look up, and the range comes from the
// parameter alone. The range of one parameter can therefore differ between instances.
AuParamRange au_instance_range(const AuInstance& inst, const host::ParamSpec& spec) noexcept {
  const host::ParamTaper* hint =
      inst.core && inst.engine_half ? host::taper_at(inst.engine_half->param_tapers(), spec.id) : nullptr;
  return au_param_range(spec, hint);
}

}  // namespace vesk::plugin::au
