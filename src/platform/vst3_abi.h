/*
 * Sets out the memory that a VST3 host and plug-in share, so both sides can call each other
 * without C++ virtual functions. A caller reads the table pointer at the start of an interface
 * object and picks a slot by its position. Queries with a 16-byte id lead from one interface to
 * another; audio, events and parameter points then travel through the record given to process.
 * Nothing here holds state: it is types, constants and one id builder. Slot order, field order and
 * field width are the contract, and the size checks at the end stop the build when a checked
 * record changes size.
 */
#pragma once
// Our own description of the VST3 binary interface: interface ids, method tables, records and result
// codes, written as plain C structures so that every object's layout is explicit. Each interface
// pointer is the address of a pointer to its method table; every method takes that interface pointer
// first (the platform's C calling convention, which is what the C++ virtual calls of a host compile
// to on Linux and macOS). Records use natural alignment.

#include <cstdint>

namespace vesk::platform::vst3 {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using TUID = char[16];
using FIDString = const char*;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using TSamples = std::int64_t;
using TQuarterNotes = double;

// Result codes of the non-COM platforms.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
// Shares the value 0 with kResultOk, so a yes/no method such as canResize says yes with 0 and no
// with 1. Compare with the named code: testing the result as a plain condition would read a yes as
// false.
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;

/// An interface id: four 32-bit words, each stored most significant byte first.
struct Iid {
  // Raw bytes with no terminator, and zero bytes are legal: kFUnknownIid begins with eight of
  // them, so a string comparison would stop at once. The methods pass ids as char pointers, whose
  // sign depends on the platform, so the whole 16 bytes have to be compared as memory.
  unsigned char bytes[16];
};
// Being constexpr, this builds the ids at compile time, so they need no start-up code and no
// initialization order. The byte order comes from shifts and not from copying the words, which
// gives the same bytes on little-endian and big-endian machines.
constexpr Iid make_iid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const std::uint32_t w[4] = {a, b, c, d};
  Iid id{};
  for (int i = 0; i < 4; ++i) {
    // k runs from the top byte down: shifts of 24, 16, 8 and 0, with the cast dropping everything
    // above the low 8 bits. The word 0x7A4D811C at i = 0 becomes 7A 4D 81 1C in bytes 0 to 3; the
    // word at i = 3 fills bytes 12 to 15.
    for (int k = 0; k < 4; ++k) id.bytes[i * 4 + k] = static_cast<unsigned char>(w[i] >> (24 - 8 * k));
  }
  return id;
}
/// Any: whether 16 bytes at `raw` are the id.
bool iid_equal(const void* raw, const Iid& id) noexcept;

inline constexpr Iid kFUnknownIid = make_iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
// The three factory ids name successive extensions of one interface. Each later version only
// appends slots, so one object with the full IPluginFactoryVtbl can answer all three ids with the
// same pointer.
inline constexpr Iid kIPluginFactoryIid = make_iid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Iid kIPluginFactory2Iid = make_iid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Iid kIPluginFactory3Iid = make_iid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
// IComponent and IEditController both start with the two methods of this base, initialize and
// terminate, straight after the three common slots. A pointer to either can therefore be returned
// for this id as well.
inline constexpr Iid kIPluginBaseIid = make_iid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Iid kIComponentIid = make_iid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Iid kIAudioProcessorIid = make_iid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Iid kIEditControllerIid = make_iid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Iid kIProcessContextRequirementsIid = make_iid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Iid kIMidiMappingIid = make_iid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr Iid kINoteExpressionControllerIid = make_iid(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
inline constexpr Iid kINoteExpressionPhysicalUIMappingIid =
    make_iid(0xB03078FF, 0x94D24AC8, 0x90CCD303, 0xD4133324);
inline constexpr Iid kIHostApplicationIid = make_iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Iid kIPlugViewIid = make_iid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Iid kIPlugFrameIid = make_iid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Iid kIBStreamIid = make_iid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Iid kIComponentHandlerIid = make_iid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Iid kIEventListIid = make_iid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr Iid kIParameterChangesIid = make_iid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
// The Linux host's run loop and the handlers a plug-in registers with it (asked of the IPlugFrame).
inline constexpr Iid kIRunLoopIid = make_iid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
// For this id and the timer one the roles are reversed: the plug-in implements the object and the
// host calls it.
inline constexpr Iid kIEventHandlerIid = make_iid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Iid kITimerHandlerIid = make_iid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

/// The platform types of a plug view's parent.
inline constexpr char kPlatformTypeX11EmbedWindowID[] = "X11EmbedWindowID";
inline constexpr char kPlatformTypeNSView[] = "NSView";

// ---------------------------------------------------------------------------------------------
// Records.

struct PFactoryInfo {
  // The text arrays here and in the class records are fixed in size and lie inside the record, so
  // a writer has to cut longer text and leave room for the terminating zero: at most 63 characters
  // fit in vendor.
  char vendor[64];
  char url[256];
  char email[128];
  std::int32_t flags;  // 16: class information is also given as UTF-16
};

struct PClassInfo {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
};

// Repeats the fields of PClassInfo in the same order before adding its own, so classFlags sits at
// offset 116, exactly where the shorter record ends.
struct PClassInfo2 {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

// Only name, vendor, version and sdkVersion widen to UTF-16; category and subCategories stay
// 8-bit. The array lengths count characters, not bytes, so name takes 128 bytes here against 64 in
// PClassInfo2, and the fields after it move.
struct PClassInfoW {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char16 name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

// Media type, direction and index together pick a bus. The index starts at 0 again for each pair
// of type and direction, so the first audio output and the first event input are both index 0.
inline constexpr std::int32_t kMediaAudio = 0;
inline constexpr std::int32_t kMediaEvent = 1;
inline constexpr std::int32_t kDirInput = 0;
inline constexpr std::int32_t kDirOutput = 1;
inline constexpr std::int32_t kBusMain = 0;
inline constexpr std::uint32_t kBusDefaultActive = 1;
// A speaker arrangement is a bit set with one bit per speaker. 3 has bits 0 and 1 set, left and
// right, so the number of set bits gives the channel count, 2.
inline constexpr SpeakerArrangement kArrStereo = 3;
inline constexpr std::int32_t kSample32 = 0;
inline constexpr std::int32_t kOffline = 2;

struct BusInfo {
  std::int32_t mediaType;
  std::int32_t direction;
  std::int32_t channelCount;
  char16 name[128];
  std::int32_t busType;
  std::uint32_t flags;
};

struct RoutingInfo {
  std::int32_t mediaType;
  std::int32_t busIndex;
  std::int32_t channel;
};

// The three 32-bit fields end at offset 12 and the double needs a multiple of 8, so 4 bytes of
// padding put sampleRate at 16 and make the record 24 bytes.
struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};

struct AudioBusBuffers {
  std::int32_t numChannels;
  // One bit per channel, bit 0 for the first: 3 on a stereo bus marks both channels as silent.
  // Padding after numChannels places this field at offset 8.
  std::uint64_t silenceFlags;
  // Which pointer is meant is not stored here; symbolicSampleSize in ProcessData decides it for
  // the whole block. With kSample32 only channelBuffers32 may be read, and it points to
  // numChannels separate channel pointers, not to interleaved samples.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};

struct Chord {
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
};

struct FrameRate {
  std::uint32_t framesPerSecond;
  std::uint32_t flags;
};

// Bits of ProcessContext::state. The Valid bits tell which fields the host has filled in: a state
// of 0x402 means playing with a usable tempo, while the bar position and time signature must not
// be relied on.
inline constexpr std::uint32_t kCtxPlaying = 1u << 1;
inline constexpr std::uint32_t kCtxProjectTimeMusicValid = 1u << 9;
inline constexpr std::uint32_t kCtxTempoValid = 1u << 10;
inline constexpr std::uint32_t kCtxBarPositionValid = 1u << 11;
inline constexpr std::uint32_t kCtxTimeSigValid = 1u << 13;

// Natural alignment leaves 4 bytes unused after state, so sampleRate is at offset 8 and tempo at
// 72. Test the matching bit in state before using tempo, projectTimeMusic, barPositionMusic or the
// time signature.
struct ProcessContext {
  std::uint32_t state;
  double sampleRate;
  TSamples projectTimeSamples;
  std::int64_t systemTime;
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  Chord chord;
  std::int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  std::int32_t samplesToNextClock;
};

// Values of Event::type, which says which union member is live. They are not consecutive, so they
// cannot serve as indexes into a dense table.
inline constexpr std::uint16_t kNoteOnEvent = 0;
inline constexpr std::uint16_t kNoteOffEvent = 1;
inline constexpr std::uint16_t kPolyPressureEvent = 3;
inline constexpr std::uint16_t kNoteExpressionValueEvent = 4;
inline constexpr std::uint16_t kLegacyMidiCcOutEvent = 65535;

struct NoteOnEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float tuning;
  float velocity;
  std::int32_t length;
  std::int32_t noteId;
};

// The order differs from NoteOnEvent: velocity is at offset 4 here and at 8 there, tuning at 12
// here and at 4 there, and noteId at 8 here and at 16 there. Reading a note-off through noteOn
// would give wrong numbers without any error.
struct NoteOffEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float velocity;
  std::int32_t noteId;
  float tuning;
};

struct PolyPressureEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float pressure;
  std::int32_t noteId;
};

// value is normalized, from 0 to 1, whatever the expression type. typeId names the expression, and
// noteId ties the change to one sounding note, not to a channel.
struct NoteExpressionValueEvent {
  std::uint32_t typeId;
  std::int32_t noteId;
  double value;
};

struct LegacyMidiCcOutEvent {
  std::uint8_t controlNumber;
  std::int8_t channel;
  std::int8_t value;
  std::int8_t value2;
};

// The event carries only a pointer to its bytes. Code that needs them after the block has to copy
// size bytes, because copying the Event copies the pointer alone.
struct DataEvent {
  std::uint32_t size;
  std::uint32_t type;
  const std::uint8_t* bytes;
};

struct NoteExpressionTextEvent {
  std::uint32_t typeId;
  std::int32_t noteId;
  std::uint32_t textLen;
  const char16* text;
};

// The header ends at offset 20, and the pointers and the double in the union need 8-byte
// alignment, so the payload begins at 24. sampleOffset counts from the start of the current block.
struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  TQuarterNotes ppqPosition;
  std::uint16_t flags;
  std::uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    LegacyMidiCcOutEvent midiCCOut;
  };
};

// Bits to be combined: an automatable bypass switch has flags 0x10001. Test them with a bitwise
// and, not by equality.
inline constexpr std::int32_t kParamCanAutomate = 1;
inline constexpr std::int32_t kParamIsList = 8;
inline constexpr std::int32_t kParamIsHidden = 16;
inline constexpr std::int32_t kParamIsBypass = 0x10000;

struct ParameterInfo {
  ParamID id;
  char16 title[128];
  char16 shortTitle[128];
  char16 units[128];
  // Counts the steps between values, not the values: 0 is continuous, 1 is a switch, and 3 gives
  // four values at 0, 1/3, 2/3 and 1. The index comes from min(3, floor(v * 4)), so 2/3 gives
  // floor(2.67) = 2.
  std::int32_t stepCount;
  ParamValue defaultNormalizedValue;
  std::int32_t unitId;
  std::int32_t flags;
};

// Holds edges, not a size: width is right minus left and height is bottom minus top. {10, 20, 810,
// 620} is 800 by 600, so reading right as the width is correct only when left is 0.
struct ViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// Bits for the flags argument of restartComponent, which can travel in one call: changed values
// and a changed latency together are 12.
inline constexpr std::int32_t kRestartParamValuesChanged = 4;
inline constexpr std::int32_t kRestartLatencyChanged = 8;
/// A tail that never ends.
inline constexpr std::uint32_t kInfiniteTail = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Method tables. `Self` is the interface pointer (the address of the table pointer).

struct FUnknown;

// Passing Self lets each table type its own interface pointer, so a function written for another
// interface does not fit the slot. noexcept is part of a function's type since C++17, so one that
// lacks it is refused too. The last slot has no semicolon because the line using the macro
// supplies it. A successful queryInterface hands the caller a reference that it must release.
#define VESK_VST3_UNKNOWN_SLOTS(Self)                                            \
  tresult (*queryInterface)(Self * self, const char* iid, void** obj) noexcept; \
  std::uint32_t (*addRef)(Self * self) noexcept;                                 \
  std::uint32_t (*release)(Self * self) noexcept

struct FUnknownVtbl {
  VESK_VST3_UNKNOWN_SLOTS(FUnknown);
};
struct FUnknown {
  const FUnknownVtbl* vtbl;
};

struct IPluginFactory;
struct IPluginFactoryVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IPluginFactory);
  tresult (*getFactoryInfo)(IPluginFactory* self, PFactoryInfo* info) noexcept;
  std::int32_t (*countClasses)(IPluginFactory* self) noexcept;
  tresult (*getClassInfo)(IPluginFactory* self, std::int32_t index, PClassInfo* info) noexcept;
  // cid and iid have the type used for text but point to 16 raw id bytes, so they must not be
  // printed or measured as strings. The object returned in obj carries one reference for the
  // caller.
  tresult (*createInstance)(IPluginFactory* self, FIDString cid, FIDString iid, void** obj) noexcept;
  // IPluginFactory2
  tresult (*getClassInfo2)(IPluginFactory* self, std::int32_t index, PClassInfo2* info) noexcept;
  // IPluginFactory3
  tresult (*getClassInfoUnicode)(IPluginFactory* self, std::int32_t index, PClassInfoW* info) noexcept;
  tresult (*setHostContext)(IPluginFactory* self, FUnknown* context) noexcept;
};
struct IPluginFactory {
  const IPluginFactoryVtbl* vtbl;
};

struct IBStream;
struct IBStreamVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IBStream);
  // A stream may deliver fewer bytes than asked for, so a reader loops on the reported count until
  // it has enough or gets 0. The caller may pass null for the count, so an implementation checks
  // the pointer before writing to it.
  tresult (*read)(IBStream* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) noexcept;
  tresult (*write)(IBStream* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) noexcept;
  tresult (*seek)(IBStream* self, std::int64_t pos, std::int32_t mode, std::int64_t* result) noexcept;
  tresult (*tell)(IBStream* self, std::int64_t* pos) noexcept;
};
struct IBStream {
  const IBStreamVtbl* vtbl;
};

struct IComponent;
struct IComponentVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IComponent);
  tresult (*initialize)(IComponent* self, FUnknown* context) noexcept;
  tresult (*terminate)(IComponent* self) noexcept;
  // Writes 16 raw id bytes and no terminator, so classId must have room for all 16.
  tresult (*getControllerClassId)(IComponent* self, char* classId) noexcept;
  tresult (*setIoMode)(IComponent* self, std::int32_t mode) noexcept;
  std::int32_t (*getBusCount)(IComponent* self, std::int32_t type, std::int32_t dir) noexcept;
  tresult (*getBusInfo)(IComponent* self, std::int32_t type, std::int32_t dir, std::int32_t index,
                        BusInfo* bus) noexcept;
  tresult (*getRoutingInfo)(IComponent* self, RoutingInfo* inInfo, RoutingInfo* outInfo) noexcept;
  tresult (*activateBus)(IComponent* self, std::int32_t type, std::int32_t dir, std::int32_t index,
                         TBool state) noexcept;
  tresult (*setActive)(IComponent* self, TBool state) noexcept;
  tresult (*setState)(IComponent* self, IBStream* state) noexcept;
  tresult (*getState)(IComponent* self, IBStream* state) noexcept;
};
struct IComponent {
  const IComponentVtbl* vtbl;
};

struct IParamValueQueue;
// One queue holds the points of one parameter within a block. Each point pairs a sample offset
// with a normalized value.
struct IParamValueQueueVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IParamValueQueue);
  ParamID (*getParameterId)(IParamValueQueue* self) noexcept;
  std::int32_t (*getPointCount)(IParamValueQueue* self) noexcept;
  tresult (*getPoint)(IParamValueQueue* self, std::int32_t index, std::int32_t* sampleOffset,
                      ParamValue* value) noexcept;
  tresult (*addPoint)(IParamValueQueue* self, std::int32_t sampleOffset, ParamValue value,
                      std::int32_t* index) noexcept;
};
struct IParamValueQueue {
  const IParamValueQueueVtbl* vtbl;
};

struct IParameterChanges;
struct IParameterChangesVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IParameterChanges);
  std::int32_t (*getParameterCount)(IParameterChanges* self) noexcept;
  IParamValueQueue* (*getParameterData)(IParameterChanges* self, std::int32_t index) noexcept;
  // The id comes by address because the C++ interface takes a constant reference, which is passed
  // as a pointer. Other reference parameters, such as the records in getBusInfo and
  // setupProcessing, appear as pointers for the same reason.
  IParamValueQueue* (*addParameterData)(IParameterChanges* self, const ParamID* id, std::int32_t* index) noexcept;
};
struct IParameterChanges {
  const IParameterChangesVtbl* vtbl;
};

struct IEventList;
struct IEventListVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IEventList);
  std::int32_t (*getEventCount)(IEventList* self) noexcept;
  tresult (*getEvent)(IEventList* self, std::int32_t index, Event* e) noexcept;
  tresult (*addEvent)(IEventList* self, Event* e) noexcept;
};
struct IEventList {
  const IEventListVtbl* vtbl;
};

// Five 32-bit fields take 20 bytes and 4 of padding follow, so the pointers start at offset 24. A
// host may pass null for the event lists, the parameter changes and the context, and may call with
// numSamples 0 just to deliver parameter changes.
struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

struct IAudioProcessor;
// Does not begin with initialize and terminate: slot 3, counted from 0, is setBusArrangements here
// but initialize in IComponent. An object that offers both interfaces therefore needs a separate
// table pointer for each and must return the matching address from queryInterface.
struct IAudioProcessorVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IAudioProcessor);
  tresult (*setBusArrangements)(IAudioProcessor* self, SpeakerArrangement* inputs, std::int32_t numIns,
                                SpeakerArrangement* outputs, std::int32_t numOuts) noexcept;
  tresult (*getBusArrangement)(IAudioProcessor* self, std::int32_t dir, std::int32_t index,
                               SpeakerArrangement* arr) noexcept;
  tresult (*canProcessSampleSize)(IAudioProcessor* self, std::int32_t symbolicSampleSize) noexcept;
  std::uint32_t (*getLatencySamples)(IAudioProcessor* self) noexcept;
  tresult (*setupProcessing)(IAudioProcessor* self, ProcessSetup* setup) noexcept;
  tresult (*setProcessing)(IAudioProcessor* self, TBool state) noexcept;
  tresult (*process)(IAudioProcessor* self, ProcessData* data) noexcept;
  std::uint32_t (*getTailSamples)(IAudioProcessor* self) noexcept;
};
struct IAudioProcessor {
  const IAudioProcessorVtbl* vtbl;
};

struct IComponentHandler;
struct IComponentHandlerVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IComponentHandler);
  // An edit by the user is reported as beginEdit, any number of performEdit calls, then endEdit
  // with the same id, which lets the host record one gesture and not a row of unrelated changes.
  tresult (*beginEdit)(IComponentHandler* self, ParamID id) noexcept;
  tresult (*performEdit)(IComponentHandler* self, ParamID id, ParamValue valueNormalized) noexcept;
  tresult (*endEdit)(IComponentHandler* self, ParamID id) noexcept;
  tresult (*restartComponent)(IComponentHandler* self, std::int32_t flags) noexcept;
};
struct IComponentHandler {
  const IComponentHandlerVtbl* vtbl;
};

struct IPlugView;
struct IEditController;
struct IEditControllerVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IEditController);
  tresult (*initialize)(IEditController* self, FUnknown* context) noexcept;
  tresult (*terminate)(IEditController* self) noexcept;
  // Receives the state that the component saved, so the controller can show the same values.
  // setState and getState below deal with the controller's own data, so the two streams must not
  // be mixed up.
  tresult (*setComponentState)(IEditController* self, IBStream* state) noexcept;
  tresult (*setState)(IEditController* self, IBStream* state) noexcept;
  tresult (*getState)(IEditController* self, IBStream* state) noexcept;
  std::int32_t (*getParameterCount)(IEditController* self) noexcept;
  tresult (*getParameterInfo)(IEditController* self, std::int32_t paramIndex, ParameterInfo* info) noexcept;
  // The call passes no length for string: the convention is a buffer of 128 UTF-16 units, so at
  // most 127 and a terminating zero may be written.
  tresult (*getParamStringByValue)(IEditController* self, ParamID id, ParamValue valueNormalized,
                                   char16* string) noexcept;
  tresult (*getParamValueByString)(IEditController* self, ParamID id, char16* string,
                                   ParamValue* valueNormalized) noexcept;
  // Returns the number itself and has no result code, so an unknown id cannot be reported as an
  // error from here.
  ParamValue (*normalizedParamToPlain)(IEditController* self, ParamID id, ParamValue valueNormalized) noexcept;
  ParamValue (*plainParamToNormalized)(IEditController* self, ParamID id, ParamValue plainValue) noexcept;
  ParamValue (*getParamNormalized)(IEditController* self, ParamID id) noexcept;
  tresult (*setParamNormalized)(IEditController* self, ParamID id, ParamValue value) noexcept;
  tresult (*setComponentHandler)(IEditController* self, IComponentHandler* handler) noexcept;
  IPlugView* (*createView)(IEditController* self, FIDString name) noexcept;
};
struct IEditController {
  const IEditControllerVtbl* vtbl;
};

struct IProcessContextRequirements;
struct IProcessContextRequirementsVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IProcessContextRequirements);
  std::uint32_t (*getProcessContextRequirements)(IProcessContextRequirements* self) noexcept;
};
struct IProcessContextRequirements {
  const IProcessContextRequirementsVtbl* vtbl;
};

struct IMidiMapping;
struct IMidiMappingVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IMidiMapping);
  // midiControllerNumber goes beyond the MIDI range 0 to 127: 128 and 129 stand for channel
  // pressure and pitch bend, so a lookup table needs kCountCtrlNumber = 130 entries per channel.
  tresult (*getMidiControllerAssignment)(IMidiMapping* self, std::int32_t busIndex, std::int16_t channel,
                                         std::int16_t midiControllerNumber, ParamID* id) noexcept;
};
struct IMidiMapping {
  const IMidiMappingVtbl* vtbl;
};

/// The range of a note expression type.
struct NoteExpressionValueDescription {
  double defaultValue;
  double minimum;
  double maximum;
  std::int32_t stepCount;
};

/// One note expression type a plug-in offers.
struct NoteExpressionTypeInfo {
  std::uint32_t typeId;
  char16 title[128];
  char16 shortTitle[128];
  char16 units[128];
  std::int32_t unitId;
  NoteExpressionValueDescription valueDesc;
  // kNoParamId says that no parameter is tied to the expression. 0 cannot serve for that, as it
  // may be a real parameter id.
  ParamID associatedParameterId;
  std::int32_t flags;  // 1: bipolar
};

// Note expression type ids, and the physical controls a host maps onto them.
inline constexpr std::uint32_t kVolumeTypeID = 0;
inline constexpr std::uint32_t kPanTypeID = 1;
// Normalized tuning is centred on 0.5 and spans 120 semitones each way: semitones = 240 * (v -
// 0.5). One semitone up is therefore about 0.50417, and a value of 0 means 120 semitones down, not
// no detuning.
inline constexpr std::uint32_t kTuningTypeID = 2;
inline constexpr std::uint32_t kExpressionTypeID = 4;
inline constexpr std::uint32_t kBrightnessTypeID = 5;
inline constexpr std::uint32_t kInvalidTypeID = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoParamId = 0xFFFFFFFFu;
inline constexpr std::int32_t kIsBipolar = 1;
inline constexpr std::uint32_t kPUIXMovement = 0;
inline constexpr std::uint32_t kPUIYMovement = 1;
inline constexpr std::uint32_t kPUIPressure = 2;
/// The first VST3 controller numbers past the MIDI ones: channel pressure, then pitch bend.
inline constexpr std::int16_t kAfterTouch = 128;
inline constexpr std::int16_t kPitchBend = 129;
inline constexpr std::int16_t kCountCtrlNumber = 130;

struct INoteExpressionController;
struct INoteExpressionControllerVtbl {
  VESK_VST3_UNKNOWN_SLOTS(INoteExpressionController);
  std::int32_t (*getNoteExpressionCount)(INoteExpressionController* self, std::int32_t busIndex,
                                         std::int16_t channel) noexcept;
  tresult (*getNoteExpressionInfo)(INoteExpressionController* self, std::int32_t busIndex, std::int16_t channel,
                                   std::int32_t noteExpressionIndex, NoteExpressionTypeInfo* info) noexcept;
  tresult (*getNoteExpressionStringByValue)(INoteExpressionController* self, std::int32_t busIndex,
                                            std::int16_t channel, std::uint32_t id, double valueNormalized,
                                            char16* string) noexcept;
  tresult (*getNoteExpressionValueByString)(INoteExpressionController* self, std::int32_t busIndex,
                                            std::int16_t channel, std::uint32_t id, const char16* string,
                                            double* valueNormalized) noexcept;
};
struct INoteExpressionController {
  const INoteExpressionControllerVtbl* vtbl;
};

/// One physical control and the note expression type the plug-in maps it to.
struct PhysicalUIMap {
  std::uint32_t physicalUITypeID;
  std::uint32_t noteExpressionTypeID;
};
// The host supplies the array with each physicalUITypeID filled in, and the plug-in writes the
// noteExpressionTypeID next to it, using kInvalidTypeID for a control it does not map. The plug-in
// must stay within count entries and does not own map.
struct PhysicalUIMapList {
  std::uint32_t count;
  PhysicalUIMap* map;
};

struct INoteExpressionPhysicalUIMapping;
struct INoteExpressionPhysicalUIMappingVtbl {
  VESK_VST3_UNKNOWN_SLOTS(INoteExpressionPhysicalUIMapping);
  tresult (*getPhysicalUIMapping)(INoteExpressionPhysicalUIMapping* self, std::int32_t busIndex,
                                  std::int16_t channel, PhysicalUIMapList* list) noexcept;
};
struct INoteExpressionPhysicalUIMapping {
  const INoteExpressionPhysicalUIMappingVtbl* vtbl;
};

struct IHostApplication;
struct IHostApplicationVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IHostApplication);
  tresult (*getName)(IHostApplication* self, char16* name) noexcept;
  tresult (*createInstance)(IHostApplication* self, char* cid, char* iid, void** obj) noexcept;
};
struct IHostApplication {
  const IHostApplicationVtbl* vtbl;
};

struct IPlugFrame;
struct IPlugFrameVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IPlugFrame);
  // A request from the plug-in to the host. The host may call the view's onSize before this
  // returns, so the view must be ready to be re-entered here.
  tresult (*resizeView)(IPlugFrame* self, IPlugView* view, ViewRect* newSize) noexcept;
};
struct IPlugFrame {
  const IPlugFrameVtbl* vtbl;
};

struct IEventHandler;
struct IEventHandlerVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IEventHandler);
  void (*onFDIsSet)(IEventHandler* self, int fd) noexcept;
};
struct IEventHandler {
  const IEventHandlerVtbl* vtbl;
};

struct ITimerHandler;
struct ITimerHandlerVtbl {
  VESK_VST3_UNKNOWN_SLOTS(ITimerHandler);
  void (*onTimer)(ITimerHandler* self) noexcept;
};
struct ITimerHandler {
  const ITimerHandlerVtbl* vtbl;
};

struct IRunLoop;
// Handlers are removed by pointer alone, so the plug-in must pass the same address it registered.
// It has to unregister a handler before destroying it, or the run loop would call through a dead
// table pointer.
struct IRunLoopVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IRunLoop);
  tresult (*registerEventHandler)(IRunLoop* self, IEventHandler* handler, int fd) noexcept;
  tresult (*unregisterEventHandler)(IRunLoop* self, IEventHandler* handler) noexcept;
  tresult (*registerTimer)(IRunLoop* self, ITimerHandler* handler, std::uint64_t milliseconds) noexcept;
  tresult (*unregisterTimer)(IRunLoop* self, ITimerHandler* handler) noexcept;
};
struct IRunLoop {
  const IRunLoopVtbl* vtbl;
};

struct IPlugViewVtbl {
  VESK_VST3_UNKNOWN_SLOTS(IPlugView);
  tresult (*isPlatformTypeSupported)(IPlugView* self, FIDString type) noexcept;
  // The meaning of parent follows from type: for X11EmbedWindowID it is the window's number
  // carried in the pointer, which must not be dereferenced, while for NSView it is a real object
  // pointer. Unlike the ids above, type is ordinary text and is compared by content.
  tresult (*attached)(IPlugView* self, void* parent, FIDString type) noexcept;
  tresult (*removed)(IPlugView* self) noexcept;
  tresult (*onWheel)(IPlugView* self, float distance) noexcept;
  tresult (*onKeyDown)(IPlugView* self, char16 key, std::int16_t keyCode, std::int16_t modifiers) noexcept;
  tresult (*onKeyUp)(IPlugView* self, char16 key, std::int16_t keyCode, std::int16_t modifiers) noexcept;
  tresult (*getSize)(IPlugView* self, ViewRect* size) noexcept;
  tresult (*onSize)(IPlugView* self, ViewRect* newSize) noexcept;
  tresult (*onFocus)(IPlugView* self, TBool state) noexcept;
  tresult (*setFrame)(IPlugView* self, IPlugFrame* frame) noexcept;
  tresult (*canResize)(IPlugView* self) noexcept;
  // Works in place: the host proposes a rectangle and the view changes it to the nearest size it
  // accepts.
  tresult (*checkSizeConstraint)(IPlugView* self, ViewRect* rect) noexcept;
};
struct IPlugView {
  const IPlugViewVtbl* vtbl;
};

#undef VESK_VST3_UNKNOWN_SLOTS

// Layouts hosts rely on; a mismatch here would corrupt every call.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
// The 116 bytes of PClassInfo, then 4 for the flags, 128 for subCategories and 3 * 64 for the last
// texts: 440.
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(sizeof(BusInfo) == 276);
static_assert(sizeof(ProcessSetup) == 24);
// This check and those for Event, ProcessData and PhysicalUIMapList count pointers as 8 bytes, so
// a 32-bit build stops here.
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(sizeof(Event) == 48);
// The id and three texts of 256 bytes end at 772, and stepCount brings that to 776, a multiple of
// 8, so the double follows without padding; 8 + 4 + 4 more make 792.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(sizeof(ProcessData) == 80);
static_assert(sizeof(ViewRect) == 16);
static_assert(sizeof(NoteExpressionValueDescription) == 32);
// unitId ends at 776, where the 32-byte value description fits without a gap; the parameter id and
// flags complete 816.
static_assert(sizeof(NoteExpressionTypeInfo) == 816);
static_assert(sizeof(PhysicalUIMap) == 8);
static_assert(sizeof(PhysicalUIMapList) == 16);

}  // namespace vesk::platform::vst3
