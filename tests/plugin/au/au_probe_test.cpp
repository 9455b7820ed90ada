// The Audio Unit instance driven at random through the built bundle's exports, against a small model
// of what each call must answer: which calls succeed in which state and with which codes, what every
// property reads back after the writes, parameter values after sets, schedules, preset loads and
// restores, the saved state's dictionary and its round trip through a fresh instance, the property
// listeners each write calls, render notifications, and the view hooks' sizes and views. The model
// knows the published parameters only by what ParameterInfo of a fresh instance says (their ranges,
// defaults and kinds); everything else it derives from the rules of the interface. Each seed repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "au_test_host.h"
#include "base/number_text.h"
#include "signals.h"
#include "vst3_test_host.h"

namespace vesk::testhost {
namespace {
namespace au_probe {

using namespace vesk::platform::au;
namespace cf = vesk::platform::cf;

// Of the two kind flags, a choice parameter carries this one alone. learn_parameters compares the
// masked flags against it to tell a choice from a toggle, which carries neither, and from a
// continuous parameter, which carries kParamFlagHighResolution.
constexpr std::uint32_t kChoiceFlags = kParamFlagValuesHaveStrings;
// The flags a parameter shows whatever its kind. Once the two kind flags are masked off,
// learn_parameters wants exactly this set, so one flag more or less fails the probe.
// kParamFlagCfNameRelease goes with the reader owning the name it gets, which is why each
// ParameterInfo read here releases cf_name.
constexpr std::uint32_t kBaseFlags =
    kParamFlagIsReadable | kParamFlagIsWritable | kParamFlagHasCfNameString | kParamFlagCfNameRelease;
constexpr double kHighestRate = 768000;  // the plug-in's accepted rates: 1 Hz to this
// A view asked for at or above the minimum in both directions keeps the asked size; otherwise it
// opens at the full default of 1984 by 1174. A request of 1587 by 938.5 therefore gives the
// default, as its height is half a point short.
constexpr std::uint32_t kEditorMinW = 1587, kEditorMinH = 939, kEditorW = 1984, kEditorH = 1174;

// How a parameter's values are made legal: a continuous one keeps fractions within its range, a
// toggle is 0 or 1, a choice takes whole steps.
enum class Kind { Continuous, Toggle, Choice };

// One published parameter as ParameterInfo shows it.
struct Row {
  // These hold the floats of ParameterInfo widened to double, so casting them back to float in
  // check_value gives the exact published numbers.
  double min = 0, max = 1, def = 0;
  Kind kind = Kind::Continuous;
  std::string display;
  std::uint32_t unit = 0;
};

// The value rules of a published parameter: a legal value, the linear position, and the value a
// position stands for.
double sanitize(const Row& p, double v) {
  // A NaN or infinite value becomes the default before anything else. A NaN passed on would fail
  // both range comparisons below and come out unchanged.
  double x = std::isfinite(v) ? v : p.def;
  // A toggle is decided by the 0.5 threshold alone and returns before the range is looked at, so
  // 0.49 gives 0 and -3 gives 0, while 0.5 and 70 give 1.
  if (p.kind == Kind::Toggle) return x >= 0.5 ? 1.0 : 0.0;
  // Rounding comes before the clamp: in a range of 0 to 7, 7.6 first becomes 8 and is then held at
  // 7. In the opposite order the outcome would depend on the range's ends being whole numbers.
  if (p.kind == Kind::Choice) x = std::round(x);
  return x < p.min ? p.min : x > p.max ? p.max : x;
}
// The position is taken from the legal value, so it lies within 0 to 1 for whatever the host
// sends. A choice of 0 to 7 set to 3.4 is first made 3 and then gives 3/7.
double normalize(const Row& p, double v) {
  const double s = sanitize(p, v);
  // A parameter whose minimum equals its maximum has no length to divide by, so its position is 0
  // instead of 0/0.
  return p.min < p.max ? (s - p.min) / (p.max - p.min) : 0.0;
}
// Going to a position and back can change the last bits of a double, so host_set_value makes both
// conversions instead of calling sanitize alone. Tests compare the resulting floats exactly,
// without a tolerance.
double from_position(const Row& p, double n) {
  double c = std::isfinite(n) ? n : 0.0;
  c = std::clamp(c, 0.0, 1.0);
  // The position is scaled to the range and then made legal again, which snaps a choice to a step:
  // with a range of 0 to 7, position 0.5 stands for 3.5 and rounds to 4.
  return sanitize(p, p.min + c * (p.max - p.min));
}
// What the direct path stores for a host's value.
double host_set_value(const Row& p, double v) { return from_position(p, normalize(p, v)); }

// ---- what the listeners and render notifications heard ------------------------------------------------

struct Heard {
  // Which listener function was called, 1 for listener_a and 2 for listener_b; it is matched
  // against the number the model stored at registration.
  int proc = 0;
  void* ref = nullptr;
  Unit unit = nullptr;
  PropertyId id = 0;
  Scope scope = 0;
  Element element = 0;
  // The thread the listener ran on. check_heard compares it with the thread that made the call,
  // which matters for writes sent from a second thread in set_property_call.
  std::thread::id thread{};
};
// Filled by the listener functions and emptied by check_heard after a call. It has no lock: a
// write from another thread is joined before the list is read, so two threads do not touch it at
// once.
std::vector<Heard> g_heard;
// The two listeners differ just in the number they record. Two are needed to see that removing one
// function leaves the other's registrations for the same property in place.
void listener_a(void* ref, Unit unit, PropertyId id, Scope scope, Element element) {
  g_heard.push_back({1, ref, unit, id, scope, element, std::this_thread::get_id()});
}
void listener_b(void* ref, Unit unit, PropertyId id, Scope scope, Element element) {
  g_heard.push_back({2, ref, unit, id, scope, element, std::this_thread::get_id()});
}
// Turns the model's number back into the function pointer, so registering and removing name the
// same function for the same number.
PropertyListenerFn listener_of(int proc) { return proc == 1 ? listener_a : listener_b; }

// One render notification as it arrived. There is no field for the function called: notify_b marks
// its entries with an extra bit in the flags instead.
struct Notified {
  void* ref;
  ActionFlags flags;
  std::uint32_t bus, frames;
};
std::vector<Notified> g_notified;
OSStatus notify_a(void* ref, ActionFlags* flags, const TimeStamp*, std::uint32_t bus, std::uint32_t frames,
                  BufferList*) {
  // A null flags pointer is recorded as all ones, a value that cannot equal the expected flags, so
  // render_call would report it.
  g_notified.push_back({ref, flags != nullptr ? *flags : 0xFFFFFFFFu, bus, frames});
  return kNoErr;
}
OSStatus notify_b(void* ref, ActionFlags* flags, const TimeStamp*, std::uint32_t bus, std::uint32_t frames,
                  BufferList*) {
  // The bit 0x10000 marks the call as notify_b's, and render_call adds the same bit to what it
  // expects of that function. It is set on the recorded copy; the flags of the caller are left as
  // they were.
  g_notified.push_back({ref, flags != nullptr ? (*flags | 0x10000u) : 0xFFFFFFFFu, bus, frames});
  return kNoErr;
}

// The host's transport answers: fixed, so the blocks see a steady clock.
OSStatus steady_beat(void*, double* beat, double* tempo) {
  // Each output pointer is checked first, so a caller may ask for just one of the answers.
  if (beat != nullptr) *beat = 8;
  if (tempo != nullptr) *tempo = 120;
  return kNoErr;
}
// Answers as a transport that is playing, has not changed and does not cycle, at sample 1000 on
// each call.
OSStatus steady_transport(void*, Boolean* playing, Boolean* changed, double* sample, Boolean* cycling,
                          double* cycle_start, double* cycle_end) {
  if (playing != nullptr) *playing = 1;
  if (changed != nullptr) *changed = 0;
  if (sample != nullptr) *sample = 1000;
  if (cycling != nullptr) *cycling = 0;
  if (cycle_start != nullptr) *cycle_start = 0;
  if (cycle_end != nullptr) *cycle_end = 0;
  return kNoErr;
}

// Copies the bytes out of the data object, so the string stays valid after the dictionary that
// holds the object is released.
std::string bytes_of(cf::Ref data) {
  const auto b = cf::data_bytes(data);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A saved state with the values and preset name it was saved with.
struct Saved {
  std::string bytes;
  // The values as GetParameter reads them, stored as floats. On the core path they are already
  // clamped to the host's range, so a restore is checked against what the host could see.
  std::vector<float> values;
  std::string preset;
};

// ---- the model of one instance ---------------------------------------------------------------------

struct Listener {
  // The same function, ref and property may stand in the list several times. check_heard then
  // expects one call per entry, in the order the entries were added.
  int proc;
  void* ref;
  PropertyId id;
};
// One AddRenderNotify registration. Repeated pairs are kept as separate entries, each expected
// once before the block and once after it.
struct NotifyEntry {
  int proc;
  void* ref;
};
// One view state of the view hooks, as the model sees it.
struct ViewModel {
  // The state pointer the hooks gave out, kept until it is passed back to release; end_life
  // releases those still held.
  void* state = nullptr;
  // Whole points as hooks->size must report them, already converted by points or taken from the
  // default editor size.
  std::uint32_t w = 0, h = 0;
  bool attached = false;
  // The parent this state attached to last, or null. It may no longer be the state registered for
  // that parent, if another state attached there afterwards.
  int* parent = nullptr;
};

// What the instance under test should answer, as plain data. begin_life replaces it whole for a
// new instance, and the call methods change it once the instance has accepted a call, so that a
// refused call leaves it as it was. Knowledge that outlives one instance, such as preset values,
// saved states and tokens, is held by Probe instead.
struct Model {
  bool opened = false;
  bool initialised = false;
  // SampleRate on the global and the input scope uses slot 0 and on the output scope slot 1.
  // StreamFormat exists on the output scope alone, so it shares slot 1 with the output's sample
  // rate: writing either one changes what the other reads.
  StreamFormat formats[2] = {};  // input, output
  std::uint32_t max_frames = 4096;
  // Set when a render asks for more frames than the maximum. Other refused renders and reads of
  // the property leave it unchanged.
  std::int32_t last_render_error = 0;
  std::optional<std::uint32_t> should_allocate;  // not known until read or written
  // Doubles, so that the value rules can be computed at full precision; GetParameter's answer is
  // compared after a cast to float. On the core path model_value also clamps them on reading.
  std::vector<double> values;
  std::string preset;
  std::vector<Listener> listeners;
  std::vector<NotifyEntry> notify;
  // The number kPropEngine gave at the start of this life; later reads must return the same one.
  std::uint64_t token = 0;
  // What kPropHostView must read: the address of the parent attached last, a view the host wrote,
  // or 0.
  std::uint64_t host_view = 0;
  // True after an accepted restore or preset change on an opened instance, while listeners may
  // still be called a second time for it. check_heard allows such early calls just while this is
  // set, and clears it at the next call made on the main thread.
  bool bulk_pending = false;
  bool offline = false;
  // Accepted StartNote calls of this instance, including those that asked for no id. On the core
  // path a returned note id carries this count as it stood before the call.
  std::uint32_t note_counter = 0;  // a restore or preset change whose own announcements may follow
  std::vector<ViewModel> views;
  // Maps a parent to the state attached to it last. Its keys are the views that a write of
  // kPropHostView may name besides 0.
  std::map<int*, void*> view_registry;
};

// ---- the probe ------------------------------------------------------------------------------------------

class AuProbe : public ::testing::Test {
 protected:
  // A failed load ends in a fatal failure, and the test framework then skips the test body, so the
  // body may use module_ without a check.
  void SetUp() override {
    std::string error;
    module_ = AuModule::load(built_bundle_path(), &error);
    ASSERT_TRUE(module_) << error;
  }
  // Owns the loaded bundle for the whole test. Probe keeps a reference to it, and instances are
  // closed in end_life before it goes.
  std::unique_ptr<AuModule> module_;
};

// One instance under test: opened through the stand-in host (a unit the view hooks can reach), or
// made raw so calls may come before Open.
struct Subject {
  // Owns the instance when it is set, and destroying it closes the instance. When it is null the
  // instance was made raw and end_life must call close on iface itself.
  std::unique_ptr<AuUnit> host_unit;
  PlugInInterface* iface = nullptr;
  Unit unit = nullptr;
  template <class Fn>
  Fn entry(std::int16_t selector) const {
    // The interface hands out its functions by selector number with one common type, so the caller
    // has to name the function type that belongs to the selector. Nothing checks the match.
    return reinterpret_cast<Fn>(iface->lookup(selector));
  }
};

// Drives one instance after another with random calls and checks each answer against Model. A call
// method picks its arguments, works out the expected code, makes the call, updates the model if it
// was accepted, and ends by comparing the listener calls heard. The table of parameters and the
// fresh values are learnt once, before the first life. One generator feeds all choices, so adding
// or removing a draw anywhere changes the whole sequence that a seed stands for.
class Probe {
 public:
  // `core`: the module's instances carry the test engine state half (the core path), whose hints give
  // the first choice parameter 8 positions of which the host may use 5.
  Probe(const AuModule& module, std::string bundle, std::uint32_t seed, bool core)
      : module_(module), bundle_(std::move(bundle)), rng_(seed), seed_(seed), core_(core) {
    while (!bundle_.empty() && bundle_.back() == '/') bundle_.pop_back();
  }

  void run(int steps) {
    learn_parameters();
    // A fatal assertion returns just from the helper it stands in, so run has to look for the
    // failure itself before it relies on the learnt tables.
    if (::testing::Test::HasFatalFailure()) return;
    begin_life();
    // The loop ends at the first failure. After a wrong answer the model and the instance may
    // disagree, and later mismatches would say little about the cause.
    for (step_ = 0; step_ < steps && !::testing::Test::HasFailure(); ++step_) {
      const unsigned pick = rng_() % 100;
      // Half a percent of the steps start a new instance: pick is below 2 in 2 of 100 cases, and
      // one in four of those passes the second draw. The others fall through to lifecycle_call,
      // since their pick is also below 5.
      if (pick < 2 && rng_() % 4 == 0) {
        end_life();
        begin_life();
      } else if (pick < 5) {
        lifecycle_call();  // Initialize builds a DSP object: the slowest call by far
      } else if (pick < 20) {
        property_info_call();
      } else if (pick < 36) {
        get_property_call();
      } else if (pick < 50) {
        set_property_call();
      } else if (pick < 60) {
        parameter_call();
      } else if (pick < 63) {
        schedule_call();
      } else if (pick < 69) {
        class_info_call();
      } else if (pick < 76) {
        listener_call();
      } else if (pick < 80) {
        event_call();
      } else if (pick < 90) {
        render_call();
      } else if (pick < 93) {
        render_notify_call();
      } else if (pick < 97) {
        view_call();
      } else if (pick < 98) {
        lookup_call();
      } else {
        fresh_round_trip();
      }
    }
    // Also reached after a failure, so the last instance and its view states are given back.
    end_life();
  }

 private:
  // Names the seed and the step for a failure message. The seed and the number of steps decide all
  // draws, so this is enough to find the same call again.
  std::string where() const { return "seed " + std::to_string(seed_) + " step " + std::to_string(step_); }

  // ---- the parameter table and the instances -------------------------------------------------------

  void learn_parameters() {
    auto u = open_host_unit();
    ASSERT_TRUE(u);
    std::uint32_t size = 0;
    // With null data the call reports the size alone, which gives the room needed for the ids.
    ASSERT_EQ(u->get(kPropParameterList, kScopeGlobal, 0, nullptr, &size), kNoErr);
    ASSERT_EQ(size % 4, 0u);
    ASSERT_GT(size, 0u);
    std::vector<std::uint32_t> ids(size / 4);
    ASSERT_EQ(u->get(kPropParameterList, kScopeGlobal, 0, ids.data(), &size), kNoErr);
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      ASSERT_EQ(ids[i], i);  // the published ids are the positions in the list
      vesk::platform::au::ParameterInfo info{};
      ASSERT_EQ(u->read(kPropParameterInfo, info, kScopeGlobal, i), kNoErr);
      Row r;
      r.min = info.min_value;
      r.max = info.max_value;
      r.def = info.default_value;
      r.unit = info.unit;
      r.display = std::string(cf::string_view_of(info.cf_name));
      cf::release(info.cf_name);
      // The two kind flags exclude each other, and a parameter with neither is a toggle. The
      // assertion on the next line has to come first, because a parameter with both would
      // otherwise be taken for a toggle.
      const std::uint32_t kinds = info.flags & (kParamFlagHighResolution | kParamFlagValuesHaveStrings);
      ASSERT_TRUE(kinds != (kParamFlagHighResolution | kParamFlagValuesHaveStrings)) << i;
      r.kind = kinds == kParamFlagHighResolution ? Kind::Continuous
               : kinds == kChoiceFlags           ? Kind::Choice
                                                 : Kind::Toggle;
      // What remains without the kind flags must equal the base set exactly, so an unexpected
      // extra flag is noticed as well as an absent one.
      ASSERT_EQ(info.flags & ~(kParamFlagHighResolution | kParamFlagValuesHaveStrings), kBaseFlags) << i;
      ASSERT_LE(r.min, r.def) << i;
      ASSERT_LE(r.def, r.max) << i;
      rows_.push_back(r);
    }
    // The values of a fresh instance are read and not taken from the defaults, so the model starts
    // from what the instance really holds.
    for (std::uint32_t i = 0; i < rows_.size(); ++i) {
      float v = 0;
      ASSERT_EQ(u->get_param(i, &v), kNoErr);
      fresh_values_.push_back(v);
      // Remembers the first choice parameter. It is the one whose range is cut on the core path,
      // and random_choice falls back on it, so the assertion after the loop demands that one
      // exists.
      if (rows_[i].kind == Kind::Choice && choice_ < 0) choice_ = static_cast<int>(i);
    }
    ASSERT_GE(choice_, 0);
    cf::Ref presets = nullptr;
    ASSERT_EQ(u->read(kPropFactoryPresets, presets), kNoErr);
    for (std::size_t i = 0; i < cf::array_count(presets); ++i) {
      // The array holds pointers to Preset records that belong to it. The names are copied into
      // strings here because the records are not used after the array is released below.
      const auto* p = static_cast<const Preset*>(cf::array_at(presets, i));
      ASSERT_EQ(p->number, static_cast<std::int32_t>(i));
      preset_names_.emplace_back(cf::string_view_of(p->name));
    }
    cf::release(presets);
    ASSERT_FALSE(preset_names_.empty());
    Preset present{};
    ASSERT_EQ(u->read(kPropPresentPreset, present), kNoErr);
    // Copied before the release, as the text is read straight out of the name object. A read of
    // PresentPreset gives the caller a name to release.
    fresh_preset_ = std::string(cf::string_view_of(present.name));
    cf::release(present.name);
  }

  std::unique_ptr<AuUnit> open_host_unit() const {
    std::string error;
    auto u = AuUnit::open(module_, &error);
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot stand in a
    // function that returns one. The callers check the pointer themselves.
    EXPECT_TRUE(u) << error;
    return u;
  }

  // Starts a new instance together with a model of its fresh state. The recorders are cleared
  // first, so nothing heard from the previous instance is charged to this one. Saved states, note
  // ids and learnt presets are kept on purpose: restoring another instance's state and stopping a
  // note that is unknown here are both legal calls.
  void begin_life() {
    g_heard.clear();
    g_notified.clear();
    m_ = Model{};
    // The format a fresh instance must report for its output: two channels of 32 bits at 44100 Hz.
    // A frame takes 4 bytes and not 8 because each channel has its own buffer, as in render_call.
    const StreamFormat f{44100.0, kFormatLinearPcm, 41, 4, 1, 4, 2, 32, 0};
    m_.formats[0] = m_.formats[1] = f;
    m_.values.assign(fresh_values_.begin(), fresh_values_.end());
    m_.preset = fresh_preset_;
    s_ = Subject{};
    if (rng_() % 3 != 0) {
      s_.host_unit = open_host_unit();
      ASSERT_TRUE(s_.host_unit);
      s_.iface = s_.host_unit->iface();
      s_.unit = s_.host_unit->unit();
      m_.opened = true;
    } else {
      // Made by the factory with or without a description, opened later (or never).
      const ComponentDescription d = product_description();
      s_.iface = module_.make(rng_() % 2 == 0 ? &d : nullptr);
      ASSERT_NE(s_.iface, nullptr);
      // The address serves as the unit's identity and the probe never reads through it. After Open
      // the listeners must be given this same pointer.
      s_.unit = &raw_units_[rng_() % std::size(raw_units_)];
      if (rng_() % 4 == 0) {
        // Closing must also work on an instance that was never opened. It ends that instance, so a
        // new one is made for the rest of the life.
        ASSERT_EQ(s_.iface->close(s_.iface), kNoErr);  // closed without being opened
        s_.iface = module_.make(&d);
        ASSERT_NE(s_.iface, nullptr);
      }
    }
    std::uint64_t token = 0;
    std::uint32_t size = 8;
    ASSERT_EQ(get(kPropEngine, kScopeGlobal, 0, &token, &size), kNoErr);
    ASSERT_NE(token, 0u);
    // The set spans all lives of the probe, so a token must not come back even after the instance
    // that had it was closed.
    EXPECT_TRUE(tokens_.insert(token).second) << "a token given out twice " << where();
    m_.token = token;
  }

  void end_life() {
    // The pointer is null when begin_life failed before it had an instance, and then there is
    // nothing to close.
    if (s_.iface == nullptr) return;
    const auto* hooks = module_.hooks();
    // The view states go back before the unit is closed, and the record of listener calls is
    // emptied after that. Whatever is recorded from there on comes from Close, which must call no
    // listener.
    for (ViewModel& v : m_.views) hooks->release(v.state);
    m_.views.clear();
    g_heard.clear();
    if (s_.host_unit) {
      s_.host_unit.reset();  // Close
    } else {
      EXPECT_EQ(s_.iface->close(s_.iface), kNoErr);
    }
    EXPECT_TRUE(g_heard.empty()) << "Close called a listener " << where();
    s_ = Subject{};
  }

  // Opens a raw instance the first time a call wants it opened.
  void open_raw_if_due() {
    // One call in three opens an instance that is still closed, so a raw life passes through some
    // calls unopened first. Parameter, schedule, listener, note and render notification calls do
    // not go through here and run in either state.
    if (m_.opened || rng_() % 3 != 0) return;
    // From here on listeners receive s_.unit. Before Open they receive null, and check_heard
    // builds its expectation from m_.opened in the same way.
    ASSERT_EQ(s_.iface->open(s_.iface, s_.unit), kNoErr);
    m_.opened = true;
  }

  // ---- calls ---------------------------------------------------------------------------------------

  OSStatus info(PropertyId id, Scope scope, Element element, std::uint32_t* size, Boolean* writable) {
    return s_.entry<GetPropertyInfoFn>(kGetPropertyInfoSelect)(s_.iface, id, scope, element, size, writable);
  }
  OSStatus get(PropertyId id, Scope scope, Element element, void* data, std::uint32_t* size) {
    return s_.entry<GetPropertyFn>(kGetPropertySelect)(s_.iface, id, scope, element, data, size);
  }
  OSStatus set(PropertyId id, Scope scope, Element element, const void* data, std::uint32_t size) {
    return s_.entry<SetPropertyFn>(kSetPropertySelect)(s_.iface, id, scope, element, data, size);
  }
  template <class T>
  OSStatus read(PropertyId id, T& out, Scope scope = kScopeGlobal, Element element = 0) {
    // The size goes in as the room available and comes back as the bytes written. T must therefore
    // have the property's size or more, or the read is refused.
    std::uint32_t size = sizeof(T);
    return get(id, scope, element, &out, &size);
  }
  OSStatus get_param(ParameterId id, float* v, Scope scope = 0, Element element = 0) {
    return s_.entry<GetParameterFn>(kGetParameterSelect)(s_.iface, id, scope, element, v);
  }

  // The property table for this instrument on the direct path: size and writability, or the error.
  struct Expect {
    // The answer the table gives for a property at one scope and element. Size and writability
    // count just when status is kNoErr.
    OSStatus status = kNoErr;
    std::uint32_t size = 0;
    bool writable = false;
  };
  Expect expect_info(PropertyId id, Scope scope, Element element) const {
    const auto fail = [](OSStatus e) { return Expect{e, 0, false}; };
    const auto ok = [](std::uint32_t size, bool writable) { return Expect{kNoErr, size, writable}; };
    // The scope is judged before the property: an unknown property on scope 4 gives
    // kErrInvalidScope and not kErrInvalidProperty.
    if (scope > kScopeOutput) return fail(kErrInvalidScope);
    const bool global = scope == kScopeGlobal;
    // Sample rate, stream format and maximum frames can be written until Initialize and again
    // after Uninitialize. In between they stay readable but report themselves as not writable.
    const bool until_init = !m_.initialised;
    const auto count = static_cast<std::uint32_t>(rows_.size());
    const auto global_only = [&](std::uint32_t size, bool writable) {
      // For a property of the global scope alone, another valid scope gives the same error as an
      // unknown property. The element is not looked at.
      return global ? ok(size, writable) : fail(kErrInvalidProperty);
    };
    switch (id) {
      case kPropClassInfo: return global_only(8, true);
      case kPropMakeConnection:
      case kPropSetRenderCallback:
      case kPropBypassEffect: return fail(kErrInvalidProperty);  // an instrument
      case kPropOfflineRender: return core_ ? global_only(4, true) : fail(kErrInvalidProperty);
      // Valid on all three scopes and for any element, unlike StreamFormat below, which demands
      // the output scope and element 0.
      case kPropSampleRate: return ok(8, until_init);
      // On the input and output scopes the list exists but is empty: the call succeeds with size
      // 0. With 10 parameters the global scope would report 40 bytes.
      case kPropParameterList: return ok(global ? 4 * count : 0, false);
      case kPropParameterInfo:
        if (!global) return fail(kErrInvalidProperty);
        // For this property the element is a parameter id, so a number past the end gives
        // kErrInvalidParameter and not kErrInvalidElement.
        return element < count ? ok(104, false) : fail(kErrInvalidParameter);
      case kPropStreamFormat:
        if (scope != kScopeOutput) return fail(kErrInvalidProperty);
        return element == 0 ? ok(40, until_init) : fail(kErrInvalidElement);
      case kPropElementCount: return ok(4, false);
      case kPropLatency:
      case kPropTailTime: return global_only(8, false);
      case kPropSupportedNumChannels:
      case kPropLastRenderError:
      case kPropInPlaceProcessing:
      case kPropInstrumentCount: return global_only(4, false);
      case kPropMaximumFramesPerSlice: return global_only(4, until_init);
      case kPropParameterValueStrings:
        if (!global) return fail(kErrInvalidProperty);
        if (element >= count) return fail(kErrInvalidParameter);
        // Toggles and continuous parameters have no list of value texts, which counts as a
        // property they lack. The id is checked first, so an unknown id still gives
        // kErrInvalidParameter.
        return rows_[element].kind == Kind::Choice ? ok(8, false) : fail(kErrInvalidProperty);
      case kPropFactoryPresets: return global_only(8, false);
      case kPropHostCallbacks: return global_only(40, true);
      case kPropCocoaUI: return global_only(16, false);
      case kPropParameterStringFromValue:
      case kPropParameterValueFromString: return global_only(24, false);
      case kPropPresentPreset:
      case kPropHostIdentifier: return global_only(16, true);
      case kPropShouldAllocateBuffer: return scope == kScopeOutput ? ok(4, true) : fail(kErrInvalidProperty);
      case kPropEngine: return global_only(8, false);
      case kPropHostView: return global_only(8, true);
      default: return fail(kErrInvalidProperty);
    }
  }

  PropertyId random_property() {
    static const PropertyId ids[] = {kPropClassInfo, kPropMakeConnection, kPropSampleRate, kPropParameterList,
                                     kPropParameterInfo, kPropStreamFormat, kPropElementCount, kPropLatency,
                                     kPropSupportedNumChannels, kPropMaximumFramesPerSlice,
                                     kPropParameterValueStrings, kPropTailTime, kPropBypassEffect,
                                     kPropLastRenderError, kPropSetRenderCallback, kPropFactoryPresets,
                                     kPropHostCallbacks, kPropInPlaceProcessing, kPropCocoaUI,
                                     kPropParameterStringFromValue, kPropPresentPreset, kPropOfflineRender,
                                     kPropParameterValueFromString, kPropHostIdentifier,
                                     kPropShouldAllocateBuffer, kPropInstrumentCount, kPropEngine, kPropHostView};
    // The table has 28 known ids, so 28 draws of 40 take one of them and the other 12 take an id
    // the interface must refuse.
    const unsigned pick = rng_() % 40;
    if (pick < std::size(ids)) return ids[pick];
    static const PropertyId others[] = {5, 6, 7, 9, 10, 15, 17, 18, 19, 25, 26, 28, 30, 32, 34, 35, 39, 47, 999,
                                        1001, fourcc("zinX"), 0xFFFFFFFFu};
    return others[rng_() % std::size(others)];
  }
  Scope random_scope() {
    // Of 16 draws, 5 are global, 3 input and 5 output. The remaining three are invalid: 3, the
    // first past the output scope, then 4, and the largest number.
    const unsigned pick = rng_() % 16;
    if (pick < 5) return kScopeGlobal;
    if (pick < 8) return kScopeInput;
    if (pick < 13) return kScopeOutput;
    return pick == 13 ? 3 : pick == 14 ? 4 : 0xFFFFFFFFu;
  }
  Element random_element(PropertyId id) {
    const auto count = static_cast<std::uint32_t>(rows_.size());
    if (id == kPropParameterInfo || id == kPropParameterValueStrings) {
      const unsigned pick = rng_() % 10;
      // Aims at the edges of the id range: mostly valid ids, then ids from the first one past the
      // end, then the largest number. The value texts draw extra choice parameters, as other kinds
      // are refused at once.
      if (pick < 3 && id == kPropParameterValueStrings) return random_choice();
      if (pick < 8) return rng_() % count;
      return pick == 8 ? count + rng_() % 10 : 0xFFFFFFFFu;
    }
    // Other properties mostly use element 0. Elements 1 and 2 come up now and then, to reach the
    // element check of StreamFormat and to show that other properties ignore the element.
    return rng_() % 4 == 0 ? rng_() % 3 : 0;
  }
  std::uint32_t random_choice() {
    // The number of tries is limited so that a list with few choices cannot hold the loop; after
    // 50 misses the first choice parameter is used.
    for (int tries = 0; tries < 50; ++tries) {
      const auto i = static_cast<std::uint32_t>(rng_() % rows_.size());
      if (rows_[i].kind == Kind::Choice) return i;
    }
    return static_cast<std::uint32_t>(choice_);
  }

  // Listener calls made during one call: announcements of an earlier restore or preset change may
  // come first (at the host's next main-thread call), then exactly the listeners of `notified`.
  void check_heard(const std::vector<PropertyId>& notified, bool main_thread_call, const char* what,
                   std::thread::id caller = std::this_thread::get_id()) {
    // The expected calls go property by property in the order given, and within one property in
    // order of registration. With PresentPreset and ClassInfo notified and two listeners on each,
    // both PresentPreset calls must come before both ClassInfo calls.
    std::vector<Heard> want;
    for (PropertyId id : notified)
      for (const Listener& l : m_.listeners)
        if (l.id == id) want.push_back({l.proc, l.ref, m_.opened ? s_.unit : nullptr, id, 0, 0});
    const std::vector<Heard> got = g_heard;
    // Emptied before the first assertion, so a mismatch here is not counted again at the next
    // call.
    g_heard.clear();
    // Must hold before the subtraction below: both sizes are unsigned, and fewer calls than wanted
    // would wrap round to a huge count.
    ASSERT_GE(got.size(), want.size()) << what << " " << where();
    // Calls beyond the wanted ones are taken to stand at the front. With three heard and two
    // wanted, the first has to pass as a late announcement and the last two are compared one by
    // one.
    const std::size_t early = got.size() - want.size();
    for (std::size_t i = 0; i < early; ++i) {
      // An early call is accepted just on the main thread and while an announcement is
      // outstanding. Call methods that pass false for main_thread_call, such as parameters, events
      // and render, thus also prove that those entry points run no queued announcements.
      EXPECT_TRUE(main_thread_call && m_.bulk_pending) << what << ": a listener of " << got[i].id << " " << where();
      EXPECT_TRUE(got[i].id == kPropPresentPreset || got[i].id == kPropClassInfo)
          << what << ": early call for " << got[i].id << " " << where();
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Heard& g = got[early + i];
      const Heard& w = want[i];
      EXPECT_TRUE(g.proc == w.proc && g.ref == w.ref && g.id == w.id && g.unit == w.unit && g.scope == 0 &&
                  g.element == 0 && g.thread == caller)
          << what << ": listener call " << i << " heard id " << g.id << " proc " << g.proc << " wanted id " << w.id
          << " proc " << w.proc << " " << where();
    }
    // One call on the main thread is enough to deliver what was queued, so from the next call on
    // an early listener call is an error. A call from another thread leaves the mark in place.
    if (main_thread_call && m_.opened) m_.bulk_pending = false;
  }

  void lifecycle_call() {
    open_raw_if_due();
    // Mostly initialised, so that most renders run; now and then uninitialised, initialised twice, reset.
    const unsigned roll = rng_() % 20;
    // The three results select Initialize (0), Uninitialize (7) and Reset (9) below. An
    // initialised instance gets them in 4, 5 and 11 rolls of 20, an uninitialised one in 16, 2 and
    // 2. Repeating a state it is already in must succeed as well.
    const unsigned pick = m_.initialised ? (roll < 4 ? 0 : roll < 9 ? 7 : 9) : (roll < 16 ? 0 : roll < 18 ? 7 : 9);
    OSStatus r = 0;
    if (pick < 6) {
      r = s_.entry<InitializeFn>(kInitializeSelect)(s_.iface);
      EXPECT_EQ(r, kNoErr) << "Initialize " << where();
      if (r == kNoErr) m_.initialised = true;
    } else if (pick < 8) {
      r = s_.entry<InitializeFn>(kUninitializeSelect)(s_.iface);
      EXPECT_EQ(r, kNoErr) << "Uninitialize " << where();
      m_.initialised = false;
    } else {
      // Reset accepts any scope and element, including invalid ones, and has no effect on the
      // model.
      r = s_.entry<ResetFn>(kResetSelect)(s_.iface, random_scope(), rng_() % 3);
      EXPECT_EQ(r, kNoErr) << "Reset " << where();
    }
    check_heard({}, true, "lifecycle");
  }

  void property_info_call() {
    open_raw_if_due();
    const PropertyId id = random_property();
    const Scope scope = random_scope();
    const Element element = random_element(id);
    // Marker values that a failed call must leave in place; they are compared again below when the
    // call is refused.
    std::uint32_t size = 0xDEADBEEF;
    Boolean writable = 7;
    // Either output pointer may be null, and the call must still succeed and fill in the other
    // one.
    const bool want_size = rng_() % 5 != 0, want_writable = rng_() % 5 != 0;
    const OSStatus r = info(id, scope, element, want_size ? &size : nullptr, want_writable ? &writable : nullptr);
    const Expect e = expect_info(id, scope, element);
    EXPECT_EQ(r, e.status) << "GetPropertyInfo " << id << " scope " << scope << " element " << element << " "
                           << where();
    if (r == kNoErr && e.status == kNoErr) {
      if (want_size) {
        EXPECT_EQ(size, e.size) << "size of " << id << " " << where();
      }
      if (want_writable) {
        EXPECT_EQ(writable != 0, e.writable) << "writable " << id << " " << where();
      }
    } else {
      EXPECT_EQ(size, 0xDEADBEEF) << "a failed GetPropertyInfo wrote a size " << where();
      EXPECT_EQ(writable, 7) << "a failed GetPropertyInfo wrote writability " << where();
    }
    check_heard({}, true, "GetPropertyInfo");
  }

  // ---- GetProperty -----------------------------------------------------------------------------------

  void get_property_call() {
    open_raw_if_due();
    const PropertyId id = rng_() % 4 == 0 ? random_property() : readable_property();
    const Scope scope = rng_() % 4 == 0 ? random_scope() : natural_scope(id);
    const Element element = random_element(id);
    const Expect e = expect_info(id, scope, element);
    alignas(8) unsigned char buffer[256];
    std::memset(buffer, 0xA5, sizeof buffer);
    std::uint32_t size = 0;
    // Selects the form of the request: 0 passes no size, 1 asks for the size alone, 2 offers too
    // little room, 3 offers too much, and the rest offer the exact size.
    const unsigned how = rng_() % 10;
    // The request records of the text conversions carry their input in the buffer.
    ParameterStringFromValue from{};
    ParameterValueFromString to{};
    float given = 0;
    bool garbage = false;
    cf::Owned text;
    if (id == kPropParameterStringFromValue) {
      from.param = rng_() % 8 == 0 ? static_cast<ParameterId>(rows_.size() + rng_() % 5) : rng_() % rows_.size();
      given = static_cast<float>(test::wild_number(rng_, -30000, 30000));
      // A null value pointer asks for the text of the parameter's current value. Otherwise the
      // record points at given, which therefore lives in this scope until the call is over.
      from.value = rng_() % 3 == 0 ? nullptr : &given;
      std::memcpy(buffer, &from, sizeof from);
    } else if (id == kPropParameterValueFromString) {
      to.param = rng_() % 8 == 0 ? static_cast<ParameterId>(rows_.size() + rng_() % 5) : rng_() % rows_.size();
      garbage = rng_() % 4 == 0;
      // Either a text that must be refused or the plain number 1. text owns the object, so the
      // pointer copied into the request stays valid during the call.
      text = cf::Owned(cf::string_make(garbage ? "\x01?" : "1"));
      to.text = text.get();
      std::memcpy(buffer, &to, sizeof to);
    }
    OSStatus r = 0;
    if (how == 0) {
      r = get(id, scope, element, buffer, nullptr);
      // The table's error wins over the absent size: an unknown property without a size still
      // answers with its own code and not with kParamErr.
      if (e.status != kNoErr) {
        EXPECT_EQ(r, e.status) << "GetProperty " << id << " " << where();
      } else {
        EXPECT_EQ(r, kParamErr) << "GetProperty without a size " << id << " " << where();
      }
      check_heard({}, true, "GetProperty");
      return;
    }
    if (how == 1) {
      // With null data the incoming size is ignored, whether 0 or large, and is replaced by the
      // property's size.
      size = rng_() % 2 == 0 ? 0 : 0xFFFFu;
      r = get(id, scope, element, nullptr, &size);
      EXPECT_EQ(r, e.status) << "GetProperty size only " << id << " scope " << scope << " " << where();
      if (r == kNoErr && e.status == kNoErr) {
        EXPECT_EQ(size, e.size) << "size only " << id << " " << where();
      }
      check_heard({}, true, "GetProperty");
      return;
    }
    const bool too_small = how == 2 && e.status == kNoErr && e.size > 0;
    // A short request offers from 0 to one byte less than needed: for 8 bytes, a draw of 0 gives 7
    // and a draw of 7 gives 0. too_small requires a size above 0, since there is no shorter
    // request than none. A generous one offers 8 to 71 bytes more, limited by the buffer.
    size = too_small ? e.size - 1 - rng_() % e.size : (how == 3 ? std::min<std::uint32_t>(e.size + 8 + rng_() % 64,
                                                                                          sizeof buffer)
                                                                : e.size);
    // For a request the table refuses, any size will do, since its error comes before the size is
    // judged.
    if (e.status != kNoErr) size = static_cast<std::uint32_t>(rng_() % 64);
    if (id == kPropParameterList && scope == kScopeGlobal && !too_small) {
      // The list grows with the number of parameters and may not fit the fixed buffer, so it gets
      // its own, with room for four more ids. The call has to report the bytes really used, and
      // the first spare id must keep its filler.
      std::vector<std::uint32_t> ids(rows_.size() + 4, 0xEEEEEEEE);
      size = static_cast<std::uint32_t>(4 * ids.size());
      r = get(id, scope, element, ids.data(), &size);
      EXPECT_EQ(r, kNoErr) << where();
      EXPECT_EQ(size, 4 * rows_.size()) << where();
      for (std::uint32_t i = 0; i < rows_.size(); ++i) EXPECT_EQ(ids[i], i) << where();
      EXPECT_EQ(ids[rows_.size()], 0xEEEEEEEE) << "ParameterList wrote past its ids " << where();
      check_heard({}, true, "GetProperty");
      return;
    }
    r = get(id, scope, element, buffer, &size);
    if (e.status != kNoErr) {
      EXPECT_EQ(r, e.status) << "GetProperty " << id << " scope " << scope << " element " << element << " "
                             << where();
      check_heard({}, true, "GetProperty");
      return;
    }
    if (too_small) {
      EXPECT_EQ(r, kParamErr) << "GetProperty " << id << " with " << size << " of " << e.size << " bytes "
                              << where();
      check_heard({}, true, "GetProperty");
      return;
    }
    check_value(id, scope, element, r, buffer, size, e, from, to, given, garbage);
    check_heard({}, true, "GetProperty");
  }

  PropertyId readable_property() {
    static const PropertyId ids[] = {kPropClassInfo, kPropSampleRate, kPropParameterList, kPropParameterInfo,
                                     kPropStreamFormat, kPropElementCount, kPropLatency, kPropSupportedNumChannels,
                                     kPropMaximumFramesPerSlice, kPropParameterValueStrings, kPropTailTime,
                                     kPropLastRenderError, kPropFactoryPresets, kPropInPlaceProcessing,
                                     kPropCocoaUI, kPropParameterStringFromValue, kPropPresentPreset,
                                     kPropParameterValueFromString, kPropShouldAllocateBuffer,
                                     kPropInstrumentCount, kPropEngine, kPropHostView, kPropHostCallbacks,
                                     kPropHostIdentifier, kPropOfflineRender};
    return ids[rng_() % std::size(ids)];
  }
  Scope natural_scope(PropertyId id) {
    if (id == kPropStreamFormat || id == kPropShouldAllocateBuffer) return kScopeOutput;
    // These two exist on all three scopes, so each scope is drawn equally often.
    if (id == kPropSampleRate || id == kPropElementCount) return rng_() % 3;
    return kScopeGlobal;
  }

  // The range the host sees for a parameter: with the core's half, the first choice parameter's usable
  // top is its fifth position.
  struct Range {
    float min, top, def;
  };
  Range au_range(std::uint32_t i) const {
    const Row& row = rows_[i];
    double top = row.max;
    // The fifth position has the value 4 when the steps start at 0, so a choice of 0 to 7 is seen
    // by the host as 0 to 4. A default of 6 would then move down to 4, as the default may not lie
    // above the top.
    if (core_ && static_cast<int>(i) == choice_) top = std::min(row.max, 4.0);
    top = std::max(top, row.min);
    const double def = std::min(std::max(row.def, row.min), top);
    return {static_cast<float>(row.min), static_cast<float>(top), static_cast<float>(def)};
  }
  float au_clamp(std::uint32_t i, double v) const {
    const Range r = au_range(i);
    // A value that is not finite becomes the default of the narrowed range and not that of the
    // published row.
    const float x = std::isfinite(v) ? static_cast<float>(v) : r.def;
    return std::clamp(x, r.min, r.top);
  }
  // What GetParameter reads: the stored value, clamped into the host's range with a core's half.
  float model_value(std::uint32_t i) const {
    // The stored value is not changed by the clamp, so a value above the host's top stays in the
    // model and is merely read as that top. The direct path has no narrowed range and reads the
    // value as stored.
    return core_ ? au_clamp(i, m_.values[i]) : static_cast<float>(m_.values[i]);
  }

  // The text a value converts to, read through the property.
  std::optional<std::string> text_of(ParameterId id, const float* v) {
    ParameterStringFromValue req{id, v, nullptr};
    if (read(kPropParameterStringFromValue, req) != kNoErr) return std::nullopt;
    // The text is copied before its object is released, because the view points into that object.
    // The caller of the property owns the text.
    std::string t(cf::string_view_of(req.text));
    cf::release(req.text);
    return t;
  }

  void check_value(PropertyId id, Scope scope, Element element, OSStatus r, unsigned char* buffer,
                   std::uint32_t size, const Expect& e, const ParameterStringFromValue& from,
                   const ParameterValueFromString& to, float given, bool garbage) {
    const std::string at = "GetProperty " + std::to_string(id) + " " + where();
    if (id == kPropHostCallbacks || id == kPropHostIdentifier) {
      // Write-only for this instance: nothing is said about reading them back.
      EXPECT_TRUE(r == kNoErr || r == kErrInvalidProperty) << at;
      return;
    }
    // For an unknown parameter any error will do. The table cannot foresee this case, as the id is
    // inside the request record and not in the element.
    if (id == kPropParameterStringFromValue && from.param >= rows_.size()) {
      EXPECT_NE(r, kNoErr) << at;
      return;
    }
    if (id == kPropParameterValueFromString && to.param >= rows_.size()) {
      EXPECT_NE(r, kNoErr) << at;
      return;
    }
    if (id == kPropParameterValueFromString && garbage) {
      EXPECT_EQ(r, kErrInvalidPropertyValue) << "a text no parser reads " << at;
      return;
    }
    if (id == kPropParameterValueFromString && r == kErrInvalidPropertyValue) return;  // not a number it reads
    // From here on the call must have succeeded. The checks below read the buffer as a finished
    // value, and for object references they take over and release what it names.
    ASSERT_EQ(r, kNoErr) << at;
    EXPECT_EQ(size, e.size) << "the size GetProperty reports " << at;
    const auto u32 = [&] {
      std::uint32_t v;
      std::memcpy(&v, buffer, 4);
      return v;
    };
    const auto f64 = [&] {
      double v;
      std::memcpy(&v, buffer, 8);
      return v;
    };
    // The readers copy out of the byte buffer with memcpy, which avoids reading it through a
    // pointer of another type.
    const auto ref = [&] {
      cf::Ref v;
      std::memcpy(&v, buffer, 8);
      return v;
    };
    // What lies past the property's size is untouched.
    if (e.size < sizeof(std::uint64_t) * 32) {
      // The byte straight after the value must still hold its filler. The condition around it
      // limits this to properties shorter than 256 bytes, the length of the smaller of the two
      // buffers this method is given.
      EXPECT_EQ(buffer[e.size], 0xA5) << "written past the size " << at;
    }
    switch (id) {
      case kPropClassInfo: {
        cf::Ref dict = ref();
        ASSERT_EQ(cf::type_of(dict), cf::Type::Dictionary) << at;
        EXPECT_EQ(cf::number_int(cf::dictionary_get(dict, "version")), 0) << at;
        EXPECT_EQ(cf::number_int(cf::dictionary_get(dict, "type")), static_cast<std::int64_t>(fourcc("aumu"))) << at;
        EXPECT_EQ(cf::number_int(cf::dictionary_get(dict, "subtype")), static_cast<std::int64_t>(fourcc("tuk4")))
            << at;
        EXPECT_EQ(cf::number_int(cf::dictionary_get(dict, "manufacturer")),
                  static_cast<std::int64_t>(fourcc("Wfyd")))
            << at;
        EXPECT_EQ(cf::string_view_of(cf::dictionary_get(dict, "name")), m_.preset) << at;
        ASSERT_EQ(cf::type_of(cf::dictionary_get(dict, "data")), cf::Type::Data) << at;
        // Each state read here goes into the pool that class_info_call restores from, so the pool
        // also holds states from instances that are already closed.
        remember(bytes_of(cf::dictionary_get(dict, "data")));
        cf::release(dict);
        break;
      }
      // The global and input scopes share the first slot, so a rate written on one of them must be
      // read on the other.
      case kPropSampleRate: EXPECT_EQ(f64(), m_.formats[scope == kScopeOutput ? 1 : 0].sample_rate) << at; break;
      case kPropParameterList:  // the ids in order; the input and output scopes have none
        for (std::uint32_t i = 0; i < e.size / 4; ++i) {
          std::uint32_t v;
          std::memcpy(&v, buffer + 4 * i, 4);
          EXPECT_EQ(v, i) << at;
        }
        break;
      case kPropParameterInfo: {
        vesk::platform::au::ParameterInfo pi;
        std::memcpy(&pi, buffer, sizeof pi);
        const Row& row = rows_[element];
        const std::string_view full = cf::string_view_of(pi.cf_name);
        EXPECT_EQ(full, row.display) << at;
        // The fixed name field holds at most 51 characters of the full name, followed by its end
        // mark. A longer name must be cut there and not dropped.
        EXPECT_EQ(std::string_view(pi.name), full.substr(0, 51)) << at;
        EXPECT_EQ(pi.unit, row.unit) << at;
        EXPECT_EQ(pi.min_value, static_cast<float>(row.min)) << at;
        EXPECT_EQ(pi.max_value, static_cast<float>(row.max)) << at;
        EXPECT_EQ(pi.default_value, static_cast<float>(row.def)) << at;
        const std::uint32_t kind_flags = row.kind == Kind::Continuous ? kParamFlagHighResolution
                                         : row.kind == Kind::Choice   ? kParamFlagValuesHaveStrings
                                                                      : 0u;
        EXPECT_EQ(pi.flags, kBaseFlags | kind_flags) << at;
        cf::release(pi.cf_name);
        break;
      }
      case kPropStreamFormat: {
        StreamFormat f;
        std::memcpy(&f, buffer, sizeof f);
        // Compared byte for byte, so fields that do not decide whether a format is accepted, such
        // as bytes per packet, must also come back exactly as written.
        EXPECT_EQ(std::memcmp(&f, &m_.formats[1], sizeof f), 0) << "the stored output format " << at;
        break;
      }
      // An instrument has no input element; the global and output scopes have one each.
      case kPropElementCount: EXPECT_EQ(u32(), scope == kScopeInput ? 0u : 1u) << at; break;
      case kPropLatency:
      case kPropTailTime: EXPECT_EQ(f64(), 0.0) << at; break;
      case kPropSupportedNumChannels: {
        ChannelInfo c;
        std::memcpy(&c, buffer, sizeof c);
        EXPECT_EQ(c.inputs, 0) << at;
        EXPECT_EQ(c.outputs, 2) << at;
        break;
      }
      case kPropMaximumFramesPerSlice: EXPECT_EQ(u32(), m_.max_frames) << at; break;
      case kPropParameterValueStrings: {
        cf::Owned strings(ref());
        const Row& row = rows_[element];
        // One text per whole step with both ends included: a range of 0 to 7 has 8. Each text must
        // equal what the conversion property gives for that step, so the list and the single texts
        // cannot drift apart.
        const auto steps = static_cast<std::size_t>(row.max - row.min) + 1;
        ASSERT_EQ(cf::array_count(strings.get()), steps) << at;
        for (std::size_t i = 0; i < steps; ++i) {
          const auto v = static_cast<float>(row.min + static_cast<double>(i));
          const auto t = text_of(element, &v);
          ASSERT_TRUE(t) << at;
          EXPECT_EQ(cf::string_view_of(cf::array_at(strings.get(), i)), *t) << "step " << i << " " << at;
        }
        break;
      }
      case kPropLastRenderError: EXPECT_EQ(static_cast<std::int32_t>(u32()), m_.last_render_error) << at; break;
      case kPropInPlaceProcessing:
      case kPropInstrumentCount: EXPECT_EQ(u32(), 0u) << at; break;
      case kPropFactoryPresets: {
        cf::Owned list(ref());
        ASSERT_EQ(cf::array_count(list.get()), preset_names_.size()) << at;
        for (std::size_t i = 0; i < preset_names_.size(); ++i) {
          const auto* p = static_cast<const Preset*>(cf::array_at(list.get(), i));
          EXPECT_EQ(p->number, static_cast<std::int32_t>(i)) << at;
          EXPECT_EQ(cf::string_view_of(p->name), preset_names_[i]) << at;
        }
        break;
      }
      case kPropCocoaUI: {
        CocoaViewInfo v;
        std::memcpy(&v, buffer, sizeof v);
        // Compared without a trailing slash, which the constructor strips from the path it was
        // given.
        EXPECT_EQ(cf::url_path(v.bundle_location), bundle_) << at;
        EXPECT_EQ(cf::string_view_of(v.view_class[0]), "QorvelVesk58AUViewFactory") << at;
        cf::release(v.bundle_location);
        cf::release(v.view_class[0]);
        break;
      }
      case kPropParameterStringFromValue: {
        ParameterStringFromValue out;
        std::memcpy(&out, buffer, sizeof out);
        EXPECT_EQ(out.param, from.param) << at;
        cf::Owned got(out.text);
        ASSERT_EQ(cf::type_of(got.get()), cf::Type::String) << at;
        if (core_) break;  // the half's own texts
        // The text of the value made legal: the same as the legal value's own text.
        const Row& row = rows_[from.param];
        // The value made legal must have the same text as the value itself: for a toggle, 0.7 must
        // read like 1. A request without a value uses the stored one.
        const auto legal = static_cast<float>(from.value != nullptr ? sanitize(row, given)
                                                                    : sanitize(row, m_.values[from.param]));
        const auto want = text_of(from.param, &legal);
        ASSERT_TRUE(want) << at;
        EXPECT_EQ(cf::string_view_of(got.get()), *want) << "text of " << (from.value ? given : model_value(from.param))
                                                        << " for " << from.param << " " << at;
        break;
      }
      case kPropParameterValueFromString: {
        ParameterValueFromString out;
        std::memcpy(&out, buffer, sizeof out);
        EXPECT_EQ(out.param, to.param) << at;
        EXPECT_TRUE(std::isfinite(out.value)) << at;
        break;
      }
      case kPropPresentPreset: {
        Preset p;
        std::memcpy(&p, buffer, sizeof p);
        cf::Owned name(p.name);
        EXPECT_EQ(cf::string_view_of(name.get()), m_.preset) << at;
        const auto found = std::find(preset_names_.begin(), preset_names_.end(), m_.preset);
        // The number follows from the name: the position in the factory list, or -1 when the name
        // is not there. A user preset that has the name of a factory one would thus be expected to
        // show the factory number.
        const auto index = found == preset_names_.end() ? -1 : found - preset_names_.begin();
        EXPECT_EQ(p.number, static_cast<std::int32_t>(index)) << at;
        break;
      }
      case kPropShouldAllocateBuffer:
        // The starting value is no part of the model. The first read supplies it, and from then on
        // the property must stay the same until it is written.
        if (m_.should_allocate) {
          EXPECT_EQ(u32(), *m_.should_allocate) << at;
        } else {
          m_.should_allocate = u32();
        }
        break;
      case kPropOfflineRender: EXPECT_EQ(u32(), m_.offline ? 1u : 0u) << at; break;
      case kPropEngine: {
        std::uint64_t t;
        std::memcpy(&t, buffer, 8);
        EXPECT_EQ(t, m_.token) << at;
        break;
      }
      case kPropHostView: {
        std::uint64_t v;
        std::memcpy(&v, buffer, 8);
        EXPECT_EQ(v, m_.host_view) << at;
        break;
      }
      default: FAIL() << "no value check for " << at;
    }
  }

  // ---- SetProperty -----------------------------------------------------------------------------------

  // Reads a property back with its own size and checks it against the model (after a write, taken or
  // refused).
  void read_back(PropertyId id, Scope scope, Element element) {
    // The two text conversions need a request in the buffer, and a ClassInfo write is checked by
    // class_info_call itself, so none of them is read back here.
    if (id == kPropParameterStringFromValue || id == kPropParameterValueFromString || id == kPropClassInfo) return;
    const Expect e = expect_info(id, scope, element);
    if (e.status != kNoErr) return;
    // Eight-byte words keep the buffer aligned for pointers and doubles. The 32 extra words leave
    // filler after the value for check_value to look at, whatever the length of the property.
    std::vector<std::uint64_t> words(e.size / 8 + 32);
    auto* buffer = reinterpret_cast<unsigned char*>(words.data());
    std::memset(buffer, 0xA5, words.size() * 8);
    std::uint32_t size = e.size;
    const OSStatus r = get(id, scope, element, buffer, &size);
    check_value(id, scope, element, r, buffer, size, e, ParameterStringFromValue{}, ParameterValueFromString{}, 0,
                false);
    check_heard({}, true, "read back");
  }

  void set_property_call() {
    open_raw_if_due();
    if (m_.initialised && rng_() % 3 == 0) {
      // Most of the format's writes wait for an uninitialised instance.
      ASSERT_EQ(s_.entry<InitializeFn>(kUninitializeSelect)(s_.iface), kNoErr) << where();
      // The model follows this hidden call too; otherwise the writability expected below would
      // belong to the old state.
      m_.initialised = false;
      check_heard({}, true, "Uninitialize");
    }
    const PropertyId id = rng_() % 5 == 0 ? random_property() : writable_property();
    const Scope scope = rng_() % 4 == 0 ? random_scope() : natural_scope(id);
    const Element element = random_element(id);
    const Expect e = expect_info(id, scope, element);
    // Room for the largest writable value, 40 bytes, plus the 8 extra that an oversized write
    // claims.
    alignas(8) unsigned char buffer[64] = {};
    cf::Owned held;  // an object the value names
    // The value to write and what the model makes of it.
    OSStatus want = kNoErr;
    bool may_refuse = false;
    std::string told;  // the value, for the failure message
    std::vector<PropertyId> notified;
    // The change to the model is prepared here but run after the instance has accepted the write.
    // A write refused for its scope, size or state thus changes nothing in the model.
    std::function<void()> apply = [] {};
    switch (id) {
      case kPropSampleRate: {
        const double rates[] = {44100, 48000, 96000, 22050, 8000, 1, kHighestRate, kHighestRate + 0.5, 0.999, 0, -1,
                                test::kNaN, test::kInf, 1e9, 1e-300};
        const double rate = rates[rng_() % std::size(rates)];
        std::memcpy(buffer, &rate, 8);
        // The first test is written as a negation so that NaN is caught: NaN > 0 is false. 1 and
        // 768000 themselves are accepted, while 0.999 and 768000.5 are refused.
        if (!(rate > 0) || rate < 1 || rate > kHighestRate) {
          want = kErrInvalidPropertyValue;
        } else {
          apply = [this, scope, rate] { m_.formats[scope == kScopeOutput ? 1 : 0].sample_rate = rate; };
        }
        break;
      }
      case kPropStreamFormat: {
        // Starts from the stored format and varies it. Three of the nine cases stay usable, and
        // both frame sizes and both flag values are accepted there. The other six spoil one
        // property each.
        StreamFormat f = m_.formats[1];
        f.sample_rate = rng_() % 2 == 0 ? 48000.0 : 96000.0;
        f.bytes_per_packet = f.bytes_per_frame = rng_() % 2 == 0 ? 4 : 8;
        f.format_flags = rng_() % 2 == 0 ? 41u : 33u;
        bool usable = true;
        switch (rng_() % 9) {
          case 0: f.channels_per_frame = rng_() % 2 == 0 ? 1 : 3, usable = false; break;
          case 1: f.bits_per_channel = rng_() % 2 == 0 ? 16 : 64, usable = false; break;
          case 2: f.format_flags = rng_() % 2 == 0 ? 12u : 9u, usable = false; break;  // integer, or interleaved
          case 3: f.format_id = fourcc("aac "), usable = false; break;
          case 4: f.sample_rate = rng_() % 2 == 0 ? 0.0 : test::kNaN, usable = false; break;
          case 5: f.sample_rate = 1e9, usable = false; break;
          default: break;
        }
        std::memcpy(buffer, &f, sizeof f);
        if (!usable) {
          // A rate out of range is answered with this code when it arrives inside a format, while
          // the SampleRate property answers the same rate with kErrInvalidPropertyValue.
          want = kErrFormatNotSupported;
        } else {
          apply = [this, f] { m_.formats[1] = f; };
        }
        break;
      }
      case kPropMaximumFramesPerSlice: {
        const std::uint32_t sizes[] = {0, 1, 7, 64, 256, 512, 1024, 4096, 8192};
        const std::uint32_t n = sizes[rng_() % std::size(sizes)];
        std::memcpy(buffer, &n, 4);
        // Zero is the one refused size; even a single frame is a legal maximum.
        if (n == 0) {
          want = kErrInvalidPropertyValue;
        } else {
          apply = [this, n] { m_.max_frames = n; };
        }
        break;
      }
      case kPropHostCallbacks: {
        // Each callback may be null on its own, and the write is accepted either way. The instance
        // may call these during later renders, so the functions answer without using the user data
        // they are given.
        HostCallbacks cb{this, rng_() % 2 == 0 ? steady_beat : nullptr, nullptr,
                         rng_() % 2 == 0 ? steady_transport : nullptr, nullptr};
        std::memcpy(buffer, &cb, sizeof cb);
        break;
      }
      case kPropPresentPreset: {
        Preset p{};
        const unsigned pick = rng_() % 6;
        // Two draws in six load a factory preset and one names a number past the list. The other
        // three use a negative number, which stands for a preset known by its name alone.
        if (pick < 2) {
          p.number = static_cast<std::int32_t>(rng_() % preset_names_.size());
          const std::size_t n = static_cast<std::size_t>(p.number);
          if (core_) {
            want = kErrInvalidPropertyValue;  // the test half resolves no preset: the load is refused
          } else {
            apply = [this, n] { load_preset(n); };
          }
        } else if (pick == 2) {
          p.number = static_cast<std::int32_t>(preset_names_.size() + rng_() % 3);
          want = kErrInvalidPropertyValue;
        } else {
          p.number = rng_() % 2 == 0 ? -1 : -static_cast<std::int32_t>(1 + rng_() % 100);
          const char* names[] = {"", "My sound", "Another", nullptr};
          const char* name = names[rng_() % std::size(names)];
          if (name != nullptr) held = cf::Owned(cf::string_make(name));
          p.name = held.get();
          const std::string chosen = name != nullptr ? name : "";
          // A null or empty name is accepted but keeps the current preset name. A real name
          // changes the name and leaves the parameter values alone.
          if (!chosen.empty()) apply = [this, chosen] { m_.preset = chosen; };
          // The test half declares no commands of its own, so it may refuse a rename.
          may_refuse = core_ && !chosen.empty() && chosen != m_.preset;
        }
        std::memcpy(buffer, &p, sizeof p);
        told = "preset " + std::to_string(p.number) + " \"" + cf::string_text(p.name) + "\"";
        break;
      }
      case kPropHostIdentifier: {
        const char* names[] = {"", "Stand-in host", nullptr};
        const char* name = names[rng_() % std::size(names)];
        if (name != nullptr) held = cf::Owned(cf::string_make(name));
        HostIdentifier h{held.get(), 7};
        std::memcpy(buffer, &h, sizeof h);
        break;
      }
      case kPropShouldAllocateBuffer: {
        const std::uint32_t v = rng_() % 3 == 0 ? static_cast<std::uint32_t>(rng_()) : rng_() % 2;
        std::memcpy(buffer, &v, 4);
        // Kept and read back exactly as written, unlike OfflineRender below, which reads as 0 or 1
        // whatever number was written.
        apply = [this, v] { m_.should_allocate = v; };
        break;
      }
      case kPropHostView: {
        // Views the hooks did not give out are refused; 0 is always taken.
        int foreign = 0;
        // The address of a local variable is one the hooks cannot have been told about, so the
        // instance must refuse it and keep its view.
        const std::uint64_t v = rng_() % 2 == 0 ? 0 : reinterpret_cast<std::uintptr_t>(&foreign);
        std::memcpy(buffer, &v, 8);
        if (v != 0) {
          want = kErrInvalidPropertyValue;
        } else {
          apply = [this] { m_.host_view = 0; };
        }
        break;
      }
      case kPropOfflineRender: {
        const std::uint32_t v = rng_() % 3 == 0 ? static_cast<std::uint32_t>(rng_()) : rng_() % 2;
        std::memcpy(buffer, &v, 4);
        apply = [this, v] { m_.offline = v != 0; };
        break;
      }
      case kPropClassInfo: {
        // A saved state needs a dictionary and its own follow-up checks, so the whole step is
        // handed over and the generic write below is skipped.
        class_info_call();
        return;
      }
      default: {
        // These properties are expected to refuse the write whatever it holds, so arbitrary bytes
        // are sent.
        const std::uint64_t junk = rng_();
        std::memcpy(buffer, &junk, 8);
        break;
      }
    }
    std::uint32_t size = e.size;
    const unsigned how = rng_() % 12;
    const bool no_data = how == 0;
    // Offers from 0 to one byte less than the property needs. The next line offers 8 bytes too
    // many, which must be accepted.
    if (how == 1 && e.size > 0) size = e.size - 1 - static_cast<std::uint32_t>(rng_() % e.size);
    if (how == 2) size = e.size + 8;
    // The order of the checks: the table, read-only (initialised), then the data and its size.
    OSStatus expected = want;
    if (e.status != kNoErr) {
      expected = e.status;
    } else if (!e.writable) {
      // The three settings that Initialize freezes answer kErrInitialized while it is in effect.
      // Properties that are never writable answer kErrPropertyNotWritable in either state.
      const bool sized = id == kPropSampleRate || id == kPropStreamFormat || id == kPropMaximumFramesPerSlice;
      expected = sized && m_.initialised ? kErrInitialized : kErrPropertyNotWritable;
    } else if (no_data || size < e.size) {
      expected = kParamErr;
    }
    // Now and then from another thread: its listeners are called there, and nothing queued for the
    // thread that opened the instance runs.
    const bool elsewhere = rng_() % 10 == 0;
    std::thread::id caller = std::this_thread::get_id();
    OSStatus r = kNoErr;
    if (elsewhere) {
      std::thread t([&] {
        // The new thread stores its own id here and it is read after the join. check_heard then
        // demands that listeners ran on this thread.
        caller = std::this_thread::get_id();
        r = set(id, scope, element, no_data ? nullptr : buffer, size);
      });
      t.join();
    } else {
      r = set(id, scope, element, no_data ? nullptr : buffer, size);
    }
    // Where the core path may refuse a new name, both answers are accepted. The expectation takes
    // on the refusal, so the model is not changed and the old name must still be read below.
    if (may_refuse && expected == kNoErr && r == kErrInvalidPropertyValue) expected = r;
    EXPECT_EQ(r, expected) << "SetProperty " << id << " " << told << " scope " << scope << " element " << element
                           << " size " << size << " " << where();
    if (r == kNoErr && expected == kNoErr) {
      apply();
      notified.push_back(id);
    }
    check_heard(notified, !elsewhere, "SetProperty", caller);
    // Comes after the listener check, because it makes GetParameter calls of its own, and before
    // the values are compared, because a preset loaded for the first time has no expected values
    // yet.
    learn_preset();
    // Set after check_heard, which would have cleared it again. An unopened instance gets no later
    // announcement, so nothing is awaited there.
    if (r == kNoErr && id == kPropPresentPreset) m_.bulk_pending = m_.opened;
    // Also run when the write was refused, to show that a refused preset has not moved any value.
    if (id == kPropPresentPreset) check_all_values("after a PresentPreset write");
    // Reads the property again whether the write was taken or not; after a refusal it must still
    // give the old value.
    read_back(id, scope, element);
  }

  PropertyId writable_property() {
    static const PropertyId ids[] = {kPropSampleRate, kPropStreamFormat, kPropMaximumFramesPerSlice,
                                     kPropHostCallbacks, kPropPresentPreset, kPropHostIdentifier,
                                     kPropShouldAllocateBuffer, kPropHostView, kPropClassInfo, kPropLatency,
                                     kPropParameterList, kPropElementCount, kPropLastRenderError,
                                     kPropOfflineRender};
    return ids[rng_() % std::size(ids)];
  }

  // A factory preset loaded: its values are the same wherever it is loaded (learnt the first time).
  void load_preset(std::size_t n) {
    m_.preset = preset_names_[n];
    const auto known = preset_values_.find(n);
    // On the first load the values are unknown, so just the index is noted and learn_preset reads
    // them once the call is over. From the second load on they are demanded, also of other
    // instances, since the table outlives one life.
    if (known == preset_values_.end()) {
      learn_preset_ = n;
      return;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) m_.values[i] = known->second[i];
  }
  // The values of a preset loaded for the first time become the model's.
  void learn_preset() {
    if (!learn_preset_) return;
    std::vector<float> v(rows_.size());
    for (std::uint32_t i = 0; i < rows_.size(); ++i) EXPECT_EQ(get_param(i, &v[i]), kNoErr);
    // The first load is taken on trust: the model copies the values the instance shows, and the
    // table keeps them for later loads.
    for (std::size_t i = 0; i < rows_.size(); ++i) m_.values[i] = v[i];
    preset_values_.emplace(*learn_preset_, std::move(v));
    learn_preset_.reset();
  }

  void check_all_values(const char* what) {
    for (std::uint32_t i = 0; i < rows_.size(); ++i) {
      // A starting value that a parameter is not expected to have, so a call that reports success
      // without writing the output is seen.
      float v = -12345;
      ASSERT_EQ(get_param(i, &v), kNoErr) << where();
      EXPECT_EQ(v, model_value(i)) << what << ": parameter " << i << " (" << rows_[i].display << ") " << where();
    }
    // Assumes the record of listener calls was empty on entry, so callers run check_heard first.
    // GetParameter must not deliver a waiting announcement either.
    ASSERT_TRUE(g_heard.empty()) << "GetParameter called a listener " << where();
  }

  // ---- parameters ------------------------------------------------------------------------------------

  float random_value(const Row& row) {
    switch (rng_() % 6) {
      case 0: return static_cast<float>(test::wild_number(rng_, row.min - 100, row.max + 100));
      case 1: return static_cast<float>(row.min);
      case 2: return static_cast<float>(row.max);
      // Adding 0.3 puts the value between two steps of a choice, which tests the rounding. Near
      // the top of the range it also passes the maximum by up to 0.3, which tests the clamp.
      case 3: return static_cast<float>(row.min + (row.max - row.min) * (rng_() % 1001) / 1000.0) + 0.3f;
      default: return static_cast<float>(row.min + (row.max - row.min) * (rng_() % 1001) / 1000.0);
    }
  }

  void parameter_call() {
    const auto count = static_cast<std::uint32_t>(rows_.size());
    const unsigned pick = rng_() % 10;
    ParameterId id = rng_() % count;
    if (pick == 0) id = rng_() % 2 == 0 ? count + rng_() % 10 : 0xFFFFFFFFu;
    if (pick == 1) id = static_cast<ParameterId>(choice_);  // the one a core's half limits
    const Scope scope = rng_() % 8 == 0 ? 1 + rng_() % 4 : 0;
    const Element element = rng_() % 8 == 0 ? 1 + rng_() % 3 : 0;
    OSStatus want = kNoErr;
    // Several arguments may be wrong in one call, and the first in the order scope, element,
    // parameter decides the code. Scope 2 with an unknown id is an invalid scope.
    if (scope != 0) {
      want = kErrInvalidScope;
    } else if (element != 0) {
      want = kErrInvalidElement;
    } else if (id >= count) {
      want = kErrInvalidParameter;
    }
    if (rng_() % 2 == 0) {
      const float v = id < count ? random_value(rows_[id]) : 0.5f;
      // With a core, a point at an offset waits for the next block: only offset 0 is modelled.
      const auto offset = !core_ && rng_() % 3 == 0 ? static_cast<std::uint32_t>(rng_() % 600) : 0u;
      // On the direct path the value must be readable at once, even when the offset points to a
      // later frame of the block; the read below follows without a render in between.
      const OSStatus r = s_.entry<SetParameterFn>(kSetParameterSelect)(s_.iface, id, scope, element, v, offset);
      EXPECT_EQ(r, want) << "SetParameter " << id << " scope " << scope << " element " << element << " "
                         << where();
      if (r == kNoErr && want == kNoErr)
        m_.values[id] = core_ ? sanitize(rows_[id], au_clamp(id, v)) : host_set_value(rows_[id], f32_as_read_double(v));
      if (want == kNoErr) {
        float got = 0;
        ASSERT_EQ(get_param(id, &got), kNoErr) << where();
        EXPECT_EQ(got, model_value(id)) << "after SetParameter " << id << " (" << rows_[id].display << ") to " << v
                                        << " " << where();
      }
    } else {
      float got = -12345;
      const bool no_out = rng_() % 8 == 0;
      const OSStatus r = get_param(id, no_out ? nullptr : &got, scope, element);
      // The absent output pointer is reported just when scope, element and id are all valid;
      // otherwise their error comes first.
      EXPECT_EQ(r, want == kNoErr && no_out ? kParamErr : want)
          << "GetParameter " << id << " scope " << scope << " element " << element << " " << where();
      if (r == kNoErr && !no_out) {
        EXPECT_EQ(got, model_value(id)) << "GetParameter " << id << " " << where();
      }
    }
    check_heard({}, false, "parameter");
  }

  void schedule_call() {
    if (core_) return;  // with a core the points wait for the blocks
    const auto count = static_cast<std::uint32_t>(rows_.size());
    std::vector<ParameterEvent> events(rng_() % 6);
    events.reserve(8);  // a list of no events is still a list
    for (ParameterEvent& e : events) {
      e.scope = rng_() % 6 == 0 ? rng_() % 5 : 0;  // not checked
      e.element = rng_() % 6 == 0 ? rng_() % 5 : 0;
      // Events for ids past the list are sent on purpose. They are skipped without making the
      // whole call fail, so the valid events beside them must still take effect.
      e.parameter = rng_() % 8 == 0 ? count + rng_() % 20 : rng_() % count;
      const Row& row = rows_[e.parameter < count ? e.parameter : 0];
      if (rng_() % 2 == 0) {
        e.type = kParamEventImmediate;
        e.values.immediate = {static_cast<std::uint32_t>(rng_() % 1000), random_value(row)};
      } else {
        // On the direct path a ramp counts as a set to its end value. The start value, the start
        // offset, which may be negative, and the duration leave no trace in the parameter.
        e.type = kParamEventRamped;
        e.values.ramp = {static_cast<std::int32_t>(rng_() % 1000) - 500, static_cast<std::uint32_t>(rng_() % 2000),
                         random_value(row), random_value(row)};
      }
    }
    const bool null_list = rng_() % 10 == 0;
    const OSStatus r = s_.entry<ScheduleParametersFn>(kScheduleParametersSelect)(
        s_.iface, null_list ? nullptr : events.data(), static_cast<std::uint32_t>(events.size()));
    EXPECT_EQ(r, null_list ? kParamErr : kNoErr) << "ScheduleParameters " << where();
    if (r == kNoErr && !null_list) {
      // Applied in list order, so when a parameter appears twice the later event decides its
      // value.
      for (const ParameterEvent& e : events) {
        if (e.parameter >= count) continue;
        const float v = e.type == kParamEventRamped ? e.values.ramp.end_value : e.values.immediate.value;
        m_.values[e.parameter] = host_set_value(rows_[e.parameter], f32_as_read_double(v));
      }
    }
    // Also run when the list pointer was null. The model was not changed then, so this shows that
    // the refused call moved nothing.
    for (const ParameterEvent& e : events) {
      if (e.parameter >= count) continue;
      float got = 0;
      ASSERT_EQ(get_param(e.parameter, &got), kNoErr);
      EXPECT_EQ(got, model_value(e.parameter)) << "after ScheduleParameters " << e.parameter << " " << where();
    }
    check_heard({}, false, "ScheduleParameters");
  }

  // ---- the saved state ---------------------------------------------------------------------------------

  void remember(const std::string& bytes) {
    Saved s{bytes, {}, m_.preset};
    // Taken from the model and not read from the instance, so a restore of these bytes is later
    // judged by what the state should contain.
    for (std::size_t i = 0; i < rows_.size(); ++i) s.values.push_back(model_value(static_cast<std::uint32_t>(i)));
    // The same values and preset saved twice give the same bytes (with a core, the values the host
    // reads are clamped, so two states may read the same and differ).
    for (const Saved& old : core_ ? std::vector<Saved>{} : saved_)
      if (old.values == s.values && old.preset == s.preset && old.bytes != s.bytes)
        ADD_FAILURE() << "the same state saved as other bytes " << where();
    saved_.push_back(std::move(s));
    // Just the latest 12 states are kept, which bounds both the memory and the comparison above.
    if (saved_.size() > 12) saved_.erase(saved_.begin());
  }

  std::optional<std::string> save() {
    cf::Ref dict = nullptr;
    std::uint32_t size = 8;
    const OSStatus r = get(kPropClassInfo, kScopeGlobal, 0, &dict, &size);
    EXPECT_EQ(r, kNoErr) << where();
    if (r != kNoErr) return std::nullopt;
    // Takes over the dictionary before anything in it is read, so it is released on return.
    // bytes_of has copied the data by then.
    cf::Owned held(dict);
    EXPECT_EQ(cf::string_view_of(cf::dictionary_get(dict, "name")), m_.preset) << where();
    return bytes_of(cf::dictionary_get(dict, "data"));
  }

  void class_info_call() {
    open_raw_if_due();
    const unsigned pick = rng_() % 12;
    // Without a saved state there is nothing to restore, so the step reads one regardless of the
    // draw.
    if (pick < 3 || saved_.empty()) {
      const auto bytes = save();
      if (bytes) remember(*bytes);
      check_heard({}, true, "ClassInfo read");
      return;
    }
    // A dictionary to restore: saved here or by another instance, with foreign keys, or damaged.
    const Saved& chosen = saved_[rng_() % saved_.size()];
    std::string data = chosen.bytes;
    bool good = true;
    bool as_dictionary = true, with_data = true, data_as_text = false;
    std::int64_t type = fourcc("aumu"), subtype = fourcc("tuk4"), maker = fourcc("Wfyd"), version = 0;
    // Cases 3 to 5 restore the state intact and case 6 changes the keys around it; these four must
    // succeed. Cases 7 to 11 each spoil one thing and must be refused.
    switch (pick) {
      case 3:
      case 4:
      case 5: break;
      case 6:  // another product's keys around our data: only the data counts
        type = fourcc("aufx"), subtype = fourcc("zzzz"), maker = fourcc("Abcd"), version = 3;
        break;
      // Keeps at most half of the bytes: of 100, between 0 and 50 remain. Such a cut state must be
      // refused whole, not restored in part.
      case 7: data.resize(rng_() % (data.size() / 2 + 1)), good = false; break;
      case 8: {
        std::string junk(1 + rng_() % 40, ' ');
        for (char& c : junk) c = static_cast<char>(rng_() % 256);
        junk[0] = static_cast<char>('#' + rng_() % 20);  // never blank: blanks before a text are no damage
        // Sends junk alone or junk in front of an intact state, so the state must not be searched
        // for further along in the data.
        data = rng_() % 2 == 0 ? junk : junk + data;
        good = false;
        break;
      }
      case 9: with_data = false, good = false; break;
      case 10: data_as_text = true, good = false; break;
      default: as_dictionary = false, good = false; break;
    }
    if (data.empty()) good = false;
    cf::Owned d(data_as_text ? cf::string_make(data) : cf::data_make(data.data(), data.size()));
    cf::Owned t(cf::number_make(type)), s(cf::number_make(subtype)), mk(cf::number_make(maker)),
        v(cf::number_make(version)), n(cf::string_make("a name the state does not carry"));
    std::vector<std::string_view> keys = {"version", "type", "subtype", "manufacturer", "name"};
    std::vector<cf::Ref> values = {v.get(), t.get(), s.get(), mk.get(), n.get()};
    if (with_data) keys.push_back("data"), values.push_back(d.get());
    // The last case passes either null or the bare data object in place of a dictionary. take
    // moves the object's ownership from d to dict, so one owner releases it.
    cf::Owned dict(as_dictionary ? cf::dictionary_make(keys, values) : (rng_() % 2 == 0 ? nullptr : d.take()));
    const cf::Ref value = dict.get();
    const OSStatus r = set(kPropClassInfo, kScopeGlobal, 0, &value, sizeof value);
    EXPECT_EQ(r, good ? kNoErr : kErrInvalidPropertyValue) << "ClassInfo restore (case " << pick << ") "
                                                              << where();
    if (r == kNoErr && good) {
      for (std::size_t i = 0; i < rows_.size(); ++i) m_.values[i] = chosen.values[i];
      // The name comes from inside the saved bytes. The dictionary above carries a different name,
      // which must be ignored.
      m_.preset = chosen.preset;
      // Both properties are announced during the call itself, PresentPreset first. On an opened
      // instance they may be announced once more later, which the next line allows for; it has to
      // follow this check, as the check clears the mark.
      check_heard({kPropPresentPreset, kPropClassInfo}, true, "ClassInfo restore");
      m_.bulk_pending = m_.opened;
    } else {
      check_heard({}, true, "refused ClassInfo restore");
    }
    // After a refused restore the old values must all still be there, since damaged data may not
    // leave a half restored state behind.
    check_all_values(good ? "after a restore" : "after a refused restore");
    Preset p{};
    ASSERT_EQ(read(kPropPresentPreset, p), kNoErr);
    EXPECT_EQ(cf::string_view_of(p.name), m_.preset) << "the preset name after a restore " << where();
    cf::release(p.name);
    check_heard({}, true, "PresentPreset read");
  }

  // A state saved here, restored into a fresh instance: the same values and preset, and the same bytes
  // when the fresh instance saves it again.
  void fresh_round_trip() {
    open_raw_if_due();
    const auto bytes = save();
    if (!bytes) return;
    remember(*bytes);
    check_heard({}, true, "ClassInfo read");
    auto fresh = open_host_unit();
    ASSERT_TRUE(fresh);
    cf::Owned d(cf::data_make(bytes->data(), bytes->size()));
    // The data entry alone is enough to restore. The version, type and name entries of a
    // dictionary that ClassInfo returned are not needed.
    const std::string_view keys[] = {"data"};
    const cf::Ref values[] = {d.get()};
    cf::Owned dict(cf::dictionary_make(keys, values));
    ASSERT_EQ(fresh->write(kPropClassInfo, dict.get()), kNoErr) << where();
    for (std::uint32_t i = 0; i < rows_.size(); ++i) {
      float v = 0;
      ASSERT_EQ(fresh->get_param(i, &v), kNoErr);
      EXPECT_EQ(v, model_value(i)) << "restored parameter " << i << " (" << rows_[i].display << ") " << where();
    }
    cf::Ref again = nullptr;
    ASSERT_EQ(fresh->read(kPropClassInfo, again), kNoErr);
    EXPECT_EQ(cf::string_view_of(cf::dictionary_get(again, "name")), m_.preset) << where();
    // The bytes must match exactly, not just the values, so saving, restoring and saving again
    // cannot slowly change a session.
    EXPECT_EQ(bytes_of(cf::dictionary_get(again, "data")), *bytes) << "the second save differs " << where();
    cf::release(again);
    // The second instance is closed before the check, so its Close is covered too: nothing it did
    // may reach the listeners of the instance under test.
    fresh.reset();
    EXPECT_TRUE(g_heard.empty()) << "another instance's calls reached this one's listeners " << where();
    g_heard.clear();
  }

  // ---- listeners ---------------------------------------------------------------------------------------

  void listener_call() {
    // Includes a property that cannot be written and an id that does not exist. Registering for
    // them must succeed as well, though they are never announced here.
    static const PropertyId ids[] = {kPropMaximumFramesPerSlice, kPropSampleRate, kPropStreamFormat,
                                     kPropPresentPreset, kPropClassInfo, kPropShouldAllocateBuffer,
                                     kPropHostCallbacks, kPropHostView, kPropLatency, 999};
    const PropertyId id = ids[rng_() % std::size(ids)];
    const int proc = 1 + static_cast<int>(rng_() % 2);
    void* ref = &refs_[rng_() % std::size(refs_)];
    const unsigned pick = rng_() % 10;
    OSStatus r = 0;
    if (pick < 5) {
      r = s_.entry<AddPropertyListenerFn>(kAddPropertyListenerSelect)(s_.iface, id, listener_of(proc), ref);
      // Adding the same registration again makes another entry, and its listener is then called
      // once for each.
      if (r == kNoErr) m_.listeners.push_back({proc, ref, id});
    } else if (pick < 7) {
      // Removal without a ref takes out all entries of this function for the property, whatever
      // their ref. Removing something that is not registered still succeeds.
      r = s_.entry<RemovePropertyListenerFn>(kRemovePropertyListenerSelect)(s_.iface, id, listener_of(proc));
      std::erase_if(m_.listeners, [&](const Listener& l) { return l.id == id && l.proc == proc; });
    } else {
      r = s_.entry<RemovePropertyListenerWithUserDataFn>(kRemovePropertyListenerWithUserDataSelect)(
          s_.iface, id, listener_of(proc), ref);
      // This form matches the ref too, but still removes every repeated entry of the same triple.
      std::erase_if(m_.listeners, [&](const Listener& l) { return l.id == id && l.proc == proc && l.ref == ref; });
    }
    EXPECT_EQ(r, kNoErr) << "listener call " << pick << " " << where();
    check_heard({}, false, "listener call");
  }

  // ---- MIDI, notes and render ------------------------------------------------------------------------

  void event_call() {
    const unsigned pick = rng_() % 8;
    OSStatus r = 0;
    if (pick < 4) {
      const std::uint32_t statuses[] = {0x90, 0x80, 0xB0, 0xE0, 0xD0, 0xA0, 0xC0, 0xF8};
      const std::uint32_t status = statuses[rng_() % std::size(statuses)] | rng_() % 16;
      std::uint32_t d1 = rng_() % 128, d2 = rng_() % 128;
      if (status >> 4 == 0xB && rng_() % 3 == 0) d1 = rng_() % 2 == 0 ? 120 : 123;
      if (core_ && status >> 4 == 0xB && (d1 % 128 == 20 || d1 % 128 == 21)) d1 = 22;  // the half's latency, tail
      // Sends data numbers of more than 7 bits, such as 60 + 128 = 188. The call must accept them.
      if (rng_() % 8 == 0) d1 += 128 * (rng_() % 3), d2 += 128;
      r = s_.entry<MidiEventFn>(kMidiEventSelect)(s_.iface, status, d1, d2, rng_() % 600);
      EXPECT_EQ(r, kNoErr) << "MIDIEvent " << where();
    } else if (pick < 6) {
      const float pitch = rng_() % 4 == 0 ? static_cast<float>(test::wild_number(rng_, -50, 200))
                                          : static_cast<float>(rng_() % 1280) / 10.0f;
      const float velocity = static_cast<float>(rng_() % 4 == 0 ? test::wild_number(rng_, -10, 300) : rng_() % 128);
      NoteParams p{2, pitch, velocity, {{0, 0}}};
      std::uint32_t id = 0xDEADBEEF;
      const bool no_params = rng_() % 10 == 0, no_id = rng_() % 6 == 0;
      const auto group = static_cast<std::uint32_t>(rng_() % 40);
      r = s_.entry<StartNoteFn>(kStartNoteSelect)(s_.iface, 0, group, no_id ? nullptr : &id, rng_() % 600,
                                                  no_params ? nullptr : &p);
      EXPECT_EQ(r, no_params ? kParamErr : kNoErr) << "StartNote " << where();
      if (r == kNoErr && !no_id) {
        // The direct path's note id is the key; a core's also counts the notes and names the group.
        const double key = std::isfinite(pitch) ? std::clamp(std::round(static_cast<double>(pitch)), 0.0, 127.0) : 0;
        if (core_) {
          // A core's note id packs three numbers: the key in bits 0 to 6, the low four bits of the
          // group in bits 7 to 10, and the count above them, which wraps after 262144 notes. Count
          // 3, group 18 and key 60 give 3 * 2048 + 2 * 128 + 60 = 6460.
          EXPECT_EQ(id >> 11, m_.note_counter % 262144u) << "note counter " << where();
          EXPECT_EQ((id >> 7) & 15u, group & 15u) << "note group " << where();
        }
        const std::uint32_t key_bits = core_ ? id & 127u : id;
        if (std::isfinite(pitch)) {
          // The key is the pitch rounded and held within 0 to 127: 60.4 gives 60, 60.5 gives 61
          // and -50 gives 0. For a pitch that is not finite, the check below asks just for a valid
          // key.
          EXPECT_EQ(key_bits, static_cast<std::uint32_t>(key)) << "note id for " << pitch << " " << where();
        }
        if (!std::isfinite(pitch)) {
          EXPECT_LE(key_bits, 127u) << where();
        }
        notes_.push_back(id);
      }
      // Counted even when the caller wanted no id, because the next id a core gives out has moved
      // on all the same.
      if (r == kNoErr) ++m_.note_counter;
    } else {
      // Mixes ids that were given out with arbitrary ones. StopNote must succeed for an id it does
      // not know, including one from an earlier instance or one already stopped.
      const std::uint32_t id = notes_.empty() || rng_() % 4 == 0 ? static_cast<std::uint32_t>(rng_())
                                                                 : notes_[rng_() % notes_.size()];
      r = s_.entry<StopNoteFn>(kStopNoteSelect)(s_.iface, rng_() % 16, id, rng_() % 600);
      EXPECT_EQ(r, kNoErr) << "StopNote " << where();
    }
    if (notes_.size() > 64) notes_.erase(notes_.begin());
    check_heard({}, false, "events");
  }

  void render_call() {
    open_raw_if_due();
    const std::uint32_t frames_choices[] = {0, 1, 16, 64, 100, 256, 512, 1024, 4096, 4097, 8192, 9000};
    // One render in three lies at the limit: one frame below the maximum, exactly at it, or one
    // above. Just the last must be refused for its length.
    const std::uint32_t frames = rng_() % 3 == 0 ? m_.max_frames + (rng_() % 3) - 1
                                                 : frames_choices[rng_() % std::size(frames_choices)];
    const std::uint32_t bus = rng_() % 12 == 0 ? 1 + rng_() % 3 : 0;
    // Eight samples of room beyond the frames, filled with 9, show whether the render writes past
    // the length it was given.
    std::vector<float> l(frames + 8, 9.0f), r(frames + 8, 9.0f);
    BufferListN<2> list{2, {{1, frames * 4, l.data()}, {1, frames * 4, r.data()}}};
    const unsigned shape = rng_() % 10;
    bool no_list = false;
    if (shape == 0) list.buffers[0].data = list.buffers[1].data = nullptr;  // the unit's own buffers
    if (shape == 1) list.count = 1;
    if (shape == 2) list.count = 0;
    if (shape == 3) no_list = true;
    // Here the first buffer belongs to the host and the second is left to the unit, which must
    // supply memory for that one.
    if (shape == 4) list.buffers[1].data = nullptr;
    const ActionFlags host_flags = rng_() % 3 == 0 ? 0x100u : 0u;
    ActionFlags flags = host_flags;
    const bool null_flags = rng_() % 8 == 0;
    TimeStamp stamp{};
    stamp.sample_time = static_cast<double>(rng_() % 100000);
    stamp.flags = kTimeStampSampleTimeValid;
    OSStatus want = kNoErr;
    // The order in which a render is refused: not initialised, wrong bus, too many frames, then no
    // usable list. A render with several of these must answer with the first.
    if (!m_.initialised) {
      want = kErrUninitialized;
    } else if (bus != 0) {
      want = kErrInvalidElement;
    } else if (frames > m_.max_frames) {
      want = kErrTooManyFramesToProcess;
    } else if (no_list || list.count == 0) {
      want = kParamErr;
    }
    g_notified.clear();
    const OSStatus got = s_.entry<RenderEntryFn>(kRenderSelect)(
        s_.iface, null_flags ? nullptr : &flags, rng_() % 4 == 0 ? nullptr : &stamp, bus, frames,
        no_list ? nullptr : reinterpret_cast<BufferList*>(&list));
    EXPECT_EQ(got, want) << "Render of " << frames << " frames (max " << m_.max_frames << ", bus " << bus
                         << ", shape " << shape << ") " << where();
    // Just this refusal is kept for the LastRenderError property. The model changes it regardless
    // of the code returned, which was compared above.
    if (want == kErrTooManyFramesToProcess) m_.last_render_error = kErrTooManyFramesToProcess;
    if (got == kNoErr && want == kNoErr) {
      ASSERT_NE(list.buffers[0].data, nullptr) << where();
      // The list must report the bytes of this block, 4 per frame, also when the buffer memory
      // came from the unit.
      EXPECT_EQ(list.buffers[0].byte_size, frames * 4) << where();
      const auto* left = static_cast<const float*>(list.buffers[0].data);
      for (std::uint32_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(left[i])) << "frame " << i << " " << where();
      if (list.count >= 2) {
        ASSERT_NE(list.buffers[1].data, nullptr) << where();
        EXPECT_EQ(list.buffers[1].byte_size, frames * 4) << where();
        const auto* right = static_cast<const float*>(list.buffers[1].data);
        for (std::uint32_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(right[i])) << where();
      } else {
        // With one buffer in the list the second array was never offered, so it must still hold
        // its filler.
        EXPECT_EQ(r[0], 9.0f) << "one buffer: the right channel is not the host's " << where();
      }
      if (shape != 0) {
        EXPECT_EQ(l[frames], 9.0f) << "written past the frames " << where();
      }
      // Every registration before the block, then every one after it. The order within each round is
      // not checked: a registration made after a removal takes the removed one's slot.
      const ActionFlags base = null_flags ? 0 : host_flags;
      // Function, ref and flags identify a call; the function is visible through the bit that
      // notify_b sets in the flags.
      const auto key = [](const Notified& n) { return std::make_pair(n.ref, n.flags); };
      ASSERT_EQ(g_notified.size(), 2 * m_.notify.size()) << "render notifications " << where();
      for (std::size_t round = 0; round < 2; ++round) {
        // Each notification must see the host's flags with the phase added. When the host passed
        // no flags, the notification still gets a pointer, to flags that hold the phase alone.
        const ActionFlags phase = round == 0 ? kPreRender : kPostRender;
        std::vector<std::pair<void*, ActionFlags>> want_calls, got_calls;
        for (const NotifyEntry& n : m_.notify)
          want_calls.emplace_back(n.ref, (base | phase) | (n.proc == 2 ? 0x10000u : 0u));
        for (std::size_t i = 0; i < m_.notify.size(); ++i) {
          const Notified& g = g_notified[round * m_.notify.size() + i];
          got_calls.push_back(key(g));
          EXPECT_EQ(g.frames, frames) << where();
          EXPECT_EQ(g.bus, 0u) << where();
        }
        // Both lists are sorted, so they are compared as collections in which repeated entries
        // count but order does not.
        std::sort(want_calls.begin(), want_calls.end());
        std::sort(got_calls.begin(), got_calls.end());
        EXPECT_EQ(got_calls, want_calls) << "render notifications of round " << round << " " << where();
      }
    } else {
      // Each refusal must come before the first notification goes out, so a listener never sees a
      // block begin that is not rendered.
      EXPECT_TRUE(g_notified.empty()) << "a refused render notified " << where();
    }
    check_heard({}, false, "Render");
    // The parameter values are the host's: a block does not move them.
    if (rng_() % 4 == 0) check_all_values("after a render");
  }

  void render_notify_call() {
    const int proc = 1 + static_cast<int>(rng_() % 2);
    const RenderFn fn = proc == 1 ? notify_a : notify_b;
    void* ref = &refs_[rng_() % std::size(refs_)];
    OSStatus r = 0;
    // Above 12 entries the step always removes, which bounds the list. On the core path the limit
    // of eight is reached before that, so its refusal is tested too.
    if (rng_() % 3 != 0 && m_.notify.size() < 12) {
      const bool null_proc = rng_() % 10 == 0;
      const bool full = core_ && m_.notify.size() >= 8;  // a core has eight slots
      r = s_.entry<RenderNotifyFn>(kAddRenderNotifySelect)(s_.iface, null_proc ? nullptr : fn, ref);
      EXPECT_EQ(r, null_proc || full ? kParamErr : kNoErr) << "AddRenderNotify " << where();
      if (r == kNoErr && !null_proc) m_.notify.push_back({proc, ref});
    } else {
      r = s_.entry<RenderNotifyFn>(kRemoveRenderNotifySelect)(s_.iface, fn, ref);
      EXPECT_EQ(r, kNoErr) << "RemoveRenderNotify " << where();
      // One removal takes out all entries with this function and ref, however often the pair was
      // added, and succeeds when there are none.
      std::erase_if(m_.notify, [&](const NotifyEntry& n) { return n.proc == proc && n.ref == ref; });
    }
    check_heard({}, false, "render notify");
  }

  void lookup_call() {
    // The selectors this interface must answer. The second loop holds numbers in the gaps, past
    // the end and below zero, for which the lookup must return null.
    for (std::int16_t s : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18, 257, 258, 259, 260, 261, 262})
      EXPECT_NE(s_.iface->lookup(s), nullptr) << "selector " << s << " " << where();
    for (std::int16_t s : {0, 8, 12, 13, 19, 20, 100, 256, 263, 300, -1, -32768})
      EXPECT_EQ(s_.iface->lookup(s), nullptr) << "selector " << s << " " << where();
  }

  // ---- view hooks (only for a unit the stand-in host opened: the hooks read its properties) ---------

  static std::uint32_t points(double v) {
    // Converts a host's size to whole points: fractions are cut, so 1200.7 gives 1200, and zero,
    // negative or NaN sizes give 0. Values at or above the largest 32-bit number are held there,
    // since a plain cast of 1e12 would have no defined result.
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
  }

  // The views the unit takes back: each parent names the state attached to it last, until that state
  // detaches, attaches elsewhere or is released.
  void forget_view(ViewModel& v) {
    if (v.parent != nullptr) {
      const auto it = m_.view_registry.find(v.parent);
      // Removes the entry just when it still names this state. If another state attached to the
      // same parent later, the entry belongs to that one and has to stay.
      if (it != m_.view_registry.end() && it->second == v.state) m_.view_registry.erase(it);
    }
    v.parent = nullptr;
    v.attached = false;
  }

  void view_call() {
    // Raw instances have no unit that the hooks could ask, so they skip this step.
    if (!s_.host_unit) return;
    const auto* hooks = module_.hooks();
    const unsigned pick = rng_() % 8;
    std::vector<PropertyId> notified;  // the hooks tell the unit its view through zinV
    const auto sizes = [&] {
      const double choices[] = {800, 1586.9, 1587, 939, 938.5, 2000, 1200.7, 5000, -5, 0, 1e12};
      return choices[rng_() % std::size(choices)];
    };
    if (pick < 2 || m_.views.empty()) {
      // At most four states are open at a time; all of them have their size checked at the end of
      // each step.
      if (m_.views.size() >= 4) return;
      const double w = sizes(), h = sizes();
      void* state = hooks->view_for_unit(s_.unit, w, h);
      ASSERT_NE(state, nullptr) << where();
      ViewModel v{state, 0, 0, false, nullptr};
      // Both sides must reach the minimum. If one falls short, both are replaced by the default,
      // not just the short one.
      const bool big = w >= kEditorMinW && h >= kEditorMinH;
      v.w = big ? points(w) : kEditorW;
      v.h = big ? points(h) : kEditorH;
      m_.views.push_back(v);
    } else {
      const std::size_t k = rng_() % m_.views.size();
      ViewModel& v = m_.views[k];
      switch (pick) {
        case 2: {
          // No editor opens on this platform, so no attach is ignored as a second one: each tells the
          // unit its view again.
          int* parent = &parents_[rng_() % std::size(parents_)];
          hooks->attach(v.state, parent);
          // The old registration is dropped before the new one is made. In the opposite order,
          // attaching again to the same parent would delete the entry just written.
          forget_view(v);
          // Replaces whichever state was attached to this parent before. That state keeps its
          // parent pointer, which is why forget_view compares the state as well.
          m_.view_registry[parent] = v.state;
          v.parent = parent;
          v.attached = true;
          m_.host_view = reinterpret_cast<std::uintptr_t>(parent);
          notified.push_back(kPropHostView);
          break;
        }
        case 3:
          hooks->detach(v.state);
          forget_view(v);
          // Detaching sets the unit's view to none and announces it, even for a state that was not
          // attached or while another state is.
          m_.host_view = 0;
          notified.push_back(kPropHostView);
          break;
        case 4: {
          const double w = sizes(), h = sizes();
          hooks->resize(v.state, w, h);
          // A resize takes the given size as it is, without the minimum that applies when a view
          // is made, so -5 gives 0.
          v.w = points(w);
          v.h = points(h);
          break;
        }
        case 5: {
          // The unit takes back a view of its own attached states, or none; any other is refused.
          const std::uint64_t view =
              rng_() % 2 == 0 ? 0 : reinterpret_cast<std::uintptr_t>(&parents_[rng_() % std::size(parents_)]);
          // A write may name a parent that some state is attached to at present, or 0. After a
          // detach or release the same address is refused again.
          bool known = view == 0;
          for (const auto& [parent, state] : m_.view_registry)
            known |= reinterpret_cast<std::uintptr_t>(parent) == view;
          const OSStatus r = set(kPropHostView, kScopeGlobal, 0, &view, 8);
          EXPECT_EQ(r, known ? kNoErr : kErrInvalidPropertyValue) << "zinV write " << where();
          if (r == kNoErr) {
            m_.host_view = view;
            notified.push_back(kPropHostView);
          }
          break;
        }
        case 6:
          hooks->release(v.state);  // the unit keeps the view it was last told
          forget_view(v);
          // The erase ends the reference v, so it comes last, after forget_view has used the
          // parent and state.
          m_.views.erase(m_.views.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        default: break;
      }
    }
    for (const ViewModel& v : m_.views) {
      double w = -1, h = -1;
      // Checked for all open states after each step, so a call on one state that changed another's
      // size would show.
      hooks->size(v.state, &w, &h);
      EXPECT_EQ(w, static_cast<double>(v.w)) << "view width " << where();
      EXPECT_EQ(h, static_cast<double>(v.h)) << "view height " << where();
    }
    // Starts at 1, which is neither an address used here nor 0, so a read that writes nothing
    // fails the comparison.
    std::uint64_t view = 1;
    ASSERT_EQ(read(kPropHostView, view), kNoErr);
    EXPECT_EQ(view, m_.host_view) << "zinV " << where();
    // The listeners are checked after all hook calls and the read. Calls made while attaching or
    // detaching must have arrived exactly once, and a resize or release must have called none.
    check_heard(notified, true, ("view hooks " + std::to_string(pick)).c_str());
  }

  // A reference, so the fixture's module has to outlive the probe. It does, as the probe is a
  // local variable of the test body.
  const AuModule& module_;
  std::string bundle_;  // the bundle's folder, where CocoaUI points
  std::mt19937 rng_;
  std::uint32_t seed_;
  bool core_;
  int step_ = 0;
  // The published parameters by id, learnt once and never changed afterwards.
  std::vector<Row> rows_;
  std::vector<float> fresh_values_;
  std::string fresh_preset_;
  std::vector<std::string> preset_names_;
  // The values of each factory preset by its index, filled at the first load and kept across
  // lives.
  std::map<std::size_t, std::vector<float>> preset_values_;
  // Holds a preset's index between load_preset and learn_preset, when its values are about to be
  // read for the first time; otherwise empty.
  std::optional<std::size_t> learn_preset_;
  int choice_ = -1;
  // States from this and earlier instances; restoring an older one checks that a state does not
  // depend on the instance that saved it.
  std::vector<Saved> saved_;
  std::set<std::uint64_t> tokens_;
  std::vector<std::uint32_t> notes_;
  Model m_;
  Subject s_;
  // These three arrays supply distinct addresses for units, listener refs and parents. Just the
  // addresses matter, and as members they stay valid for the life of the probe.
  int raw_units_[4] = {};
  int refs_[3] = {};
  int parents_[3] = {};
};

// Joins the fixture that loads the bundle with a seed parameter, so the module is loaded anew for
// each seed.
class AuProbeSeeded : public AuProbe, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(AuProbeSeeded, EveryCallAnswersAsTheModelSays) {
  // The last argument selects the direct path: no narrowed range, note ids that are plain keys,
  // and no OfflineRender property.
  Probe probe(*module_, built_bundle_path(), GetParam(), false);
  probe.run(1000);
}

// Each seed is a test of its own, so a failing sequence can be run alone.
INSTANTIATE_TEST_SUITE_P(Seeds, AuProbeSeeded, ::testing::Values(1u, 58u, 117u, 2026u, 90001u));

// The same host on the core path: the test library whose instances carry an engine state half.
class AuProbeCoreSeeded : public ::testing::Test, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body is then not run, so module_ may stay null in
    // that case.
    if (built_core_bundle_path().empty()) GTEST_SKIP() << "no core test bundle in this build";
    std::string error;
    module_ = AuModule::load(built_core_bundle_path(), &error);
    ASSERT_TRUE(module_) << error;
  }
  std::unique_ptr<AuModule> module_;
};

TEST_P(AuProbeCoreSeeded, EveryCallAnswersAsTheModelSays) {
  // The same bundle path goes to the loader and to the probe, because the CocoaUI property must
  // point at the bundle that was loaded.
  Probe probe(*module_, built_core_bundle_path(), GetParam(), true);
  probe.run(3000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, AuProbeCoreSeeded, ::testing::Values(3u, 77u, 4242u));

}  // namespace au_probe
}  // namespace
}  // namespace vesk::testhost
