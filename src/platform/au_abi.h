#pragma once
// Our own description of the Audio Unit (version 2) binary interface: selectors, property ids,
// scopes, error codes, flags and the records that cross it, written as plain C structures with
// natural alignment. The component's entry is a record of three function pointers (Open, Close,
// Lookup); Lookup hands out the other entry points by selector, and each of those takes the
// plug-in's record first (the platform's C calling convention). Object references (texts, numbers,
// dictionaries, arrays, URLs) are those of the small object layer in cf_objects.h.

#include <cstddef>
#include <cstdint>

#include "platform/cf_objects.h"

namespace vesk::platform::au {

using OSStatus = std::int32_t;
using Boolean = std::uint8_t;
using PropertyId = std::uint32_t;
using Scope = std::uint32_t;
using Element = std::uint32_t;
using ParameterId = std::uint32_t;
using ActionFlags = std::uint32_t;
/// The host's handle of an instance (the unit it passes to Open and to its listeners).
using Unit = void*;

/// Any: a four-character code with its first character in the most significant byte.
constexpr std::uint32_t fourcc(const char (&c)[5]) noexcept {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// ---- result codes ------------------------------------------------------------------------------
inline constexpr OSStatus kNoErr = 0;
inline constexpr OSStatus kParamErr = -50;
inline constexpr OSStatus kErrInvalidProperty = -10879;
inline constexpr OSStatus kErrInvalidParameter = -10878;
inline constexpr OSStatus kErrInvalidElement = -10877;
inline constexpr OSStatus kErrNoConnection = -10876;
inline constexpr OSStatus kErrTooManyFramesToProcess = -10874;
inline constexpr OSStatus kErrFormatNotSupported = -10868;
inline constexpr OSStatus kErrUninitialized = -10867;
inline constexpr OSStatus kErrInvalidScope = -10866;
inline constexpr OSStatus kErrPropertyNotWritable = -10865;
inline constexpr OSStatus kErrInvalidPropertyValue = -10851;
inline constexpr OSStatus kErrInitialized = -10849;

// ---- selectors of Lookup -----------------------------------------------------------------------
enum Selector : std::int16_t {
  kInitializeSelect = 1,
  kUninitializeSelect = 2,
  kGetPropertyInfoSelect = 3,
  kGetPropertySelect = 4,
  kSetPropertySelect = 5,
  kGetParameterSelect = 6,
  kSetParameterSelect = 7,
  kResetSelect = 9,
  kAddPropertyListenerSelect = 10,
  kRemovePropertyListenerSelect = 11,
  kRenderSelect = 14,
  kAddRenderNotifySelect = 15,
  kRemoveRenderNotifySelect = 16,
  kScheduleParametersSelect = 17,
  kRemovePropertyListenerWithUserDataSelect = 18,
  kMidiEventSelect = 257,
  kSysExSelect = 258,
  kPrepareInstrumentSelect = 259,
  kReleaseInstrumentSelect = 260,
  kStartNoteSelect = 261,
  kStopNoteSelect = 262,
};

// ---- scopes, action flags, stream formats --------------------------------------------------------
inline constexpr Scope kScopeGlobal = 0;
inline constexpr Scope kScopeInput = 1;
inline constexpr Scope kScopeOutput = 2;

inline constexpr ActionFlags kPreRender = 4;
inline constexpr ActionFlags kPostRender = 8;

inline constexpr std::uint32_t kFormatLinearPcm = fourcc("lpcm");
inline constexpr std::uint32_t kFormatFlagIsFloat = 1;
inline constexpr std::uint32_t kFormatFlagIsPacked = 8;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 32;

// ---- property ids ------------------------------------------------------------------------------
enum Property : PropertyId {
  kPropClassInfo = 0,
  kPropMakeConnection = 1,
  kPropSampleRate = 2,
  kPropParameterList = 3,
  kPropParameterInfo = 4,
  kPropStreamFormat = 8,
  kPropElementCount = 11,
  kPropLatency = 12,
  kPropSupportedNumChannels = 13,
  kPropMaximumFramesPerSlice = 14,
  kPropParameterValueStrings = 16,
  kPropTailTime = 20,
  kPropBypassEffect = 21,
  kPropLastRenderError = 22,
  kPropSetRenderCallback = 23,
  kPropFactoryPresets = 24,
  kPropHostCallbacks = 27,
  kPropInPlaceProcessing = 29,
  kPropCocoaUI = 31,
  kPropParameterStringFromValue = 33,
  kPropPresentPreset = 36,
  kPropOfflineRender = 37,
  kPropParameterValueFromString = 38,
  kPropHostIdentifier = 46,
  kPropShouldAllocateBuffer = 51,
  kPropInstrumentCount = 1000,
  /// This product's own: the instance document's token (read, 8 bytes).
  kPropEngine = fourcc("zinE"),
  /// This product's own: the host view that shows the editor (write, 8 bytes).
  kPropHostView = fourcc("zinV"),
};

// ---- parameter information flags ----------------------------------------------------------------
inline constexpr std::uint32_t kParamFlagCfNameRelease = 1u << 4;
inline constexpr std::uint32_t kParamFlagValuesHaveStrings = 1u << 21;
inline constexpr std::uint32_t kParamFlagDisplayLogarithmic = 1u << 22;
inline constexpr std::uint32_t kParamFlagHighResolution = 1u << 23;
inline constexpr std::uint32_t kParamFlagNonRealTime = 1u << 24;
inline constexpr std::uint32_t kParamFlagHasCfNameString = 1u << 27;
inline constexpr std::uint32_t kParamFlagIsReadable = 1u << 30;
inline constexpr std::uint32_t kParamFlagIsWritable = 1u << 31;

/// Parameter event types of ScheduleParameters, and listener event types.
inline constexpr std::uint32_t kParamEventImmediate = 1;
inline constexpr std::uint32_t kParamEventRamped = 2;
inline constexpr std::uint32_t kEventParameterValueChange = 0;
inline constexpr std::uint32_t kEventBeginGesture = 1;
inline constexpr std::uint32_t kEventEndGesture = 2;
inline constexpr std::uint32_t kEventPropertyChange = 3;
/// "Any parameter" in a listener notification.
inline constexpr ParameterId kAnyParameter = 0xFFFFFFFFu;

// ---- records -----------------------------------------------------------------------------------

struct ComponentDescription {
  std::uint32_t type;
  std::uint32_t subtype;
  std::uint32_t manufacturer;
  std::uint32_t flags;
  std::uint32_t flags_mask;
};
static_assert(sizeof(ComponentDescription) == 20);

struct StreamFormat {
  double sample_rate;
  std::uint32_t format_id;
  std::uint32_t format_flags;
  std::uint32_t bytes_per_packet;
  std::uint32_t frames_per_packet;
  std::uint32_t bytes_per_frame;
  std::uint32_t channels_per_frame;
  std::uint32_t bits_per_channel;
  std::uint32_t reserved;
};
static_assert(sizeof(StreamFormat) == 40);

struct Buffer {
  std::uint32_t channels;
  std::uint32_t byte_size;
  void* data;
};
/// A buffer list with room for `N` buffers (hosts pass as many as `count` says).
template <std::uint32_t N>
struct BufferListN {
  std::uint32_t count;
  Buffer buffers[N];
};
using BufferList = BufferListN<1>;
static_assert(sizeof(BufferList) == 24 && offsetof(BufferList, buffers) == 8);

struct SmpteTime {
  std::int16_t subframes, subframe_divisor;
  std::uint32_t counter, type, flags;
  std::int16_t hours, minutes, seconds, frames;
};
static_assert(sizeof(SmpteTime) == 24);

inline constexpr std::uint32_t kTimeStampSampleTimeValid = 1;
struct TimeStamp {
  double sample_time;
  std::uint64_t host_time;
  double rate_scalar;
  std::uint64_t word_clock_time;
  SmpteTime smpte;
  std::uint32_t flags;
  std::uint32_t reserved;
};
static_assert(sizeof(TimeStamp) == 64);

/// The host's transport callbacks (each answers 0 when it filled what it could; null arguments are
/// not wanted).
using BeatAndTempoFn = OSStatus (*)(void* user, double* beat, double* tempo);
using MusicalTimeFn = OSStatus (*)(void* user, std::uint32_t* to_next_beat, float* numerator,
                                   std::uint32_t* denominator, double* downbeat);
using TransportStateFn = OSStatus (*)(void* user, Boolean* playing, Boolean* changed, double* sample,
                                      Boolean* cycling, double* cycle_start, double* cycle_end);
using TransportState2Fn = OSStatus (*)(void* user, Boolean* playing, Boolean* recording, Boolean* changed,
                                       double* sample, Boolean* cycling, double* cycle_start, double* cycle_end);
struct HostCallbacks {
  void* user;
  BeatAndTempoFn beat_and_tempo;
  MusicalTimeFn musical_time;
  TransportStateFn transport_state;
  TransportState2Fn transport_state2;
};
static_assert(sizeof(HostCallbacks) == 40);

struct ParameterInfo {
  char name[52];
  cf::Ref unit_name;
  std::uint32_t clump_id;
  cf::Ref cf_name;
  std::uint32_t unit;
  float min_value;
  float max_value;
  float default_value;
  std::uint32_t flags;
};
static_assert(sizeof(ParameterInfo) == 104);

struct ParameterEvent {
  Scope scope;
  Element element;
  ParameterId parameter;
  std::uint32_t type;  // kParamEventImmediate or kParamEventRamped
  union {
    struct {
      std::int32_t start_offset;
      std::uint32_t duration;
      float start_value;
      float end_value;
    } ramp;
    struct {
      std::uint32_t offset;
      float value;
    } immediate;
  } values;
};
static_assert(sizeof(ParameterEvent) == 32);

struct NoteParams {
  std::uint32_t arg_count;
  float pitch;
  float velocity;
  struct {
    std::uint32_t id;
    float value;
  } controls[1];
};

using RenderFn = OSStatus (*)(void* ref, ActionFlags* flags, const TimeStamp* time, std::uint32_t bus,
                              std::uint32_t frames, BufferList* data);
struct RenderCallback {
  RenderFn proc;
  void* ref;
};
static_assert(sizeof(RenderCallback) == 16);

struct Connection {
  Unit source;
  std::uint32_t source_output;
  std::uint32_t dest_input;
};
static_assert(sizeof(Connection) == 16);

struct CocoaViewInfo {
  cf::Ref bundle_location;  // a URL
  cf::Ref view_class[1];    // a text
};
static_assert(sizeof(CocoaViewInfo) == 16);

struct Preset {
  std::int32_t number;
  cf::Ref name;
};
static_assert(sizeof(Preset) == 16);

struct ParameterStringFromValue {
  ParameterId param;
  const float* value;  // null: the current value
  cf::Ref text;        // out, owned by the caller
};
static_assert(sizeof(ParameterStringFromValue) == 24);

struct ParameterValueFromString {
  ParameterId param;
  cf::Ref text;
  float value;  // out
};
static_assert(sizeof(ParameterValueFromString) == 24);

struct HostIdentifier {
  cf::Ref name;
  std::uint32_t version;
};
static_assert(sizeof(HostIdentifier) == 16);

struct ChannelInfo {
  std::int16_t inputs;
  std::int16_t outputs;
};
static_assert(sizeof(ChannelInfo) == 4);

/// One parameter as listener notifications name it.
struct Parameter {
  Unit unit;
  ParameterId id;
  Scope scope;
  Element element;
};
struct PropertyRef {
  Unit unit;
  PropertyId id;
  Scope scope;
  Element element;
};
struct Event {
  std::uint32_t type;
  union {
    Parameter parameter;
    PropertyRef property;
  } argument;
};

// ---- entry points --------------------------------------------------------------------------------

using PropertyListenerFn = void (*)(void* ref, Unit unit, PropertyId id, Scope scope, Element element);

/// The record the factory returns; Lookup's results are cast to the selector's function type.
struct PlugInInterface {
  OSStatus (*open)(void* self, Unit unit);
  OSStatus (*close)(void* self);
  void* (*lookup)(std::int16_t selector);
  void* reserved;
};

using InitializeFn = OSStatus (*)(void* self);
using GetPropertyInfoFn = OSStatus (*)(void* self, PropertyId, Scope, Element, std::uint32_t* size, Boolean* writable);
using GetPropertyFn = OSStatus (*)(void* self, PropertyId, Scope, Element, void* data, std::uint32_t* size);
using SetPropertyFn = OSStatus (*)(void* self, PropertyId, Scope, Element, const void* data, std::uint32_t size);
using GetParameterFn = OSStatus (*)(void* self, ParameterId, Scope, Element, float* value);
using SetParameterFn = OSStatus (*)(void* self, ParameterId, Scope, Element, float value, std::uint32_t offset);
using ResetFn = OSStatus (*)(void* self, Scope, Element);
using AddPropertyListenerFn = OSStatus (*)(void* self, PropertyId, PropertyListenerFn, void* ref);
using RemovePropertyListenerFn = OSStatus (*)(void* self, PropertyId, PropertyListenerFn);
using RemovePropertyListenerWithUserDataFn = OSStatus (*)(void* self, PropertyId, PropertyListenerFn, void* ref);
using RenderEntryFn = OSStatus (*)(void* self, ActionFlags* flags, const TimeStamp* time, std::uint32_t bus,
                                   std::uint32_t frames, BufferList* data);
using RenderNotifyFn = OSStatus (*)(void* self, RenderFn proc, void* ref);
using ScheduleParametersFn = OSStatus (*)(void* self, const ParameterEvent* events, std::uint32_t count);
using MidiEventFn = OSStatus (*)(void* self, std::uint32_t status, std::uint32_t d1, std::uint32_t d2,
                                 std::uint32_t offset);
using SysExFn = OSStatus (*)(void* self, const std::uint8_t* data, std::uint32_t length);
using InstrumentFn = OSStatus (*)(void* self, std::uint32_t instrument);
using StartNoteFn = OSStatus (*)(void* self, std::uint32_t instrument, std::uint32_t group, std::uint32_t* note_id,
                                 std::uint32_t offset, const NoteParams* params);
using StopNoteFn = OSStatus (*)(void* self, std::uint32_t group, std::uint32_t note_id, std::uint32_t offset);

/// The factory a library exports for its component.
using FactoryFn = PlugInInterface* (*)(const ComponentDescription* description);

}  // namespace vesk::platform::au
