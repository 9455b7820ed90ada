// A seeded random host that drives one VST3 instance of the built bundle through its exports with
// host calls in and out of their proper order, and checks every answer against a small model of
// the instance: which calls succeed in which state, the reference count, the bus layout, parameter
// values after sets, blocks and restores, normalised values and value texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst3_text.h"
#include "signals.h"
#include "vst3_test_host.h"

#ifndef VESK_PARAMETERS_JSON
// The fallback path is relative, so it resolves only when the test runs from the directory that
// holds src. A build that runs it elsewhere has to define the macro itself.
#define VESK_PARAMETERS_JSON "src/plugin/data/parameters.json"
#endif

namespace vesk::testhost {
namespace {
namespace vst3_probe {

using namespace vesk::platform::vst3;
using vesk::test::kInf;
using vesk::test::kNaN;

// Interface calls take an id as a pointer to raw bytes, not as a terminated string. The result
// points into id and lives no longer than it does.
const char* iid_of(const Iid& id) { return reinterpret_cast<const char*>(id.bytes); }

// ---- the model's parameter list, built from the parameters document and the service table ----

enum class Kind { Continuous, Toggle, Choice };
// Picks the writer in to_text and the matching reader in from_text, so a new entry needs a case in
// both. Stepped parameters keep Plain whatever their unit is.
enum class Texts { Plain, Seconds, Hertz, Decibels, OnOff, TrimPercent, Years };

// One parameter as the model expects it. Its place in the vector from model_specs is its ParamID,
// and min, max and def are plain values, not normalised ones.
struct Spec {
  std::string key;
  std::string label;
  std::string unit;
  double min = 0, max = 1, def = 0;
  Kind kind = Kind::Continuous;
  // Set for stepped parameters of the document only. The service toggles leave it at 0, which is
  // why op_info takes their step count from kind.
  std::int32_t steps = 0;
  Texts texts = Texts::Plain;
};

double round_away(double x) { return std::round(x); }  // std::round rounds halves away from zero

// Builds the list in id order: first the document's entries as they stand in the file, then the
// five service entries. Moving or inserting one shifts the id of each later one, and with it the
// index checked in op_info.
std::vector<Spec> model_specs() {
  // If the file cannot be opened, the parse meets an empty stream and throws, so a wrong path
  // fails the test instead of giving a list without the document's parameters.
  std::ifstream in(VESK_PARAMETERS_JSON);
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<Spec> out;
  static const char* const kSteppedUnits[] = {"position index", "positions", "octaves", "voices", "steps", "modes"};
  for (const auto& e : doc.at("parameters")) {
    Spec s;
    s.key = e.at("name").get<std::string>();
    s.label = e.at("label").get<std::string>();
    s.unit = e.at("unit").get<std::string>();
    const double lo = e.at("min").get<double>(), hi = e.at("max").get<double>(), def = e.at("default").get<double>();
    const double d = hi - lo;
    const bool stepped_unit = std::find(std::begin(kSteppedUnits), std::end(kSteppedUnits), s.unit) !=
                              std::end(kSteppedUnits);
    // A stepped unit alone is not enough: the range must also be whole and at most 64 wide,
    // otherwise the parameter stays continuous. The plain range is shifted to start at 0. With min
    // 1, max 8 and default 4 in "voices", d is 7, so steps is 7, the range 0 to 7, the default 3
    // and the kind Choice.
    if (stepped_unit && d == std::floor(d) && std::fabs(d) <= 64) {
      s.steps = static_cast<std::int32_t>(d);
      s.min = 0;
      s.max = d;
      s.def = std::clamp(round_away(def - lo), 0.0, d);
      // A range one step wide, such as 0 to 1 "modes", has just two positions and becomes a
      // toggle.
      s.kind = s.steps == 1 ? Kind::Toggle : Kind::Choice;
    } else {
      s.min = lo;
      s.max = hi;
      // std::clamp requires its lower bound not to exceed the upper one, so the two ends are put
      // in order first.
      s.def = std::clamp(def, std::min(lo, hi), std::max(lo, hi));
      // The match is exact and case matters. Any other unit falls back to plain numbers.
      s.texts = s.unit == "s" ? Texts::Seconds : s.unit == "Hz" ? Texts::Hertz : s.unit == "dB" ? Texts::Decibels
                                                                                            : Texts::Plain;
    }
    out.push_back(s);
  }
  // Adds an entry with the Spec defaults for the rest: range 0 to 1, no steps and an empty unit,
  // which op_info then expects as the units text.
  const auto service = [&](const char* key, const char* name, double def, Kind kind, Texts texts) {
    Spec s;
    s.key = key;
    s.label = name;
    s.def = def;
    s.kind = kind;
    s.texts = texts;
    out.push_back(s);
  };
  service("service.midi", "MIDI", 1, Kind::Toggle, Texts::OnOff);
  service("service.clock", "Clock", 1, Kind::Toggle, Texts::OnOff);
  service("service.trim", "Trim", 1, Kind::Continuous, Texts::TrimPercent);
  service("service.release", "Release", 1, Kind::Toggle, Texts::OnOff);
  service("service.age", "Age", 0, Kind::Continuous, Texts::Years);
  return out;
}

// Brings any number to a plain value the parameter can hold. Non-finite input is replaced by the
// default first, since NaN would pass through the comparisons below. Choices are rounded before
// the clamp: on a range of 0 to 7, 2.5 becomes 3 and 9.6 becomes 10 and then 7.
double sanitize(const Spec& p, double v) {
  if (!std::isfinite(v)) v = p.def;
  if (p.kind == Kind::Toggle) return v >= 0.5 ? 1 : 0;
  if (p.kind == Kind::Choice) v = round_away(v);
  return std::clamp(v, p.min, p.max);
}
// Sanitises first, so the result lies in 0 to 1. On 20 to 20000, the plain value 1019 gives 999 /
// 19980 = 0.05.
double normalize(const Spec& p, double v) {
  const double s = sanitize(p, v);
  // A range of no width would divide by zero, so it answers 0.
  return p.max > p.min ? (s - p.min) / (p.max - p.min) : 0.0;
}
// A non-finite n counts as 0 and so gives the minimum, while a non-finite plain value in sanitize
// gives the default. Stepped parameters snap: on a choice of 0 to 7, 0.5 gives 3.5, then 4, which
// reads back as 4/7 and not as 0.5.
double denormalize(const Spec& p, double n) {
  const double c = std::isfinite(n) ? std::clamp(n, 0.0, 1.0) : 0.0;
  return sanitize(p, p.min + c * (p.max - p.min));
}

// ---- value texts ----

std::string fixed(double x, int decimals) {
  // Large enough for the biggest double in fixed notation: 309 digits before the point, a sign,
  // the point and the few decimals asked for here.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}
std::string trimmed(double x, int decimals) {
  std::string t = fixed(x, decimals);
  // Zeros are cut only behind a decimal point. Without this test "100" would shrink to "1". With
  // it, "1.50" becomes "1.5" and "2.00" becomes "2".
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return t;
}
std::string signed_text(double x, int decimals) { return (x > 0 ? "+" : "") + trimmed(x, decimals); }
// Whole numbers below a thousand million show no decimals. All else shows three, with the zeros
// kept: 3 gives "3" and 0.5 gives "0.500".
std::string plain_text(double x) {
  if (x == std::floor(x) && std::fabs(x) < 1e9) return fixed(x, 0);
  return fixed(x, 3);
}
// Writes the fewest digits that read back as the same double, so rounding noise in the argument
// shows: 0.07 * 100 comes out as 7.000000000000001. to_chars adds no terminator, hence the length
// from r.ptr.
std::string shortest(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// Writes the text expected for a plain value; op_texts compares it character by character. The
// unit is chosen before rounding, so 1234 Hz gives "1.23 kHz" but 999.96 Hz gives "1000 Hz", and
// 0.25 s gives "250 ms".
std::string to_text(const Spec& p, double x) {
  switch (p.texts) {
    case Texts::Seconds: return std::fabs(x) >= 1 ? trimmed(x, 2) + " s" : trimmed(x * 1000, 1) + " ms";
    case Texts::Hertz: return std::fabs(x) >= 1000 ? trimmed(x / 1000, 2) + " kHz" : trimmed(x, 1) + " Hz";
    case Texts::Decibels: return signed_text(x, 1) + " dB";
    case Texts::OnOff: return x >= 0.5 ? "On" : "Off";
    case Texts::TrimPercent: return shortest(x * 100) + "%";
    // The range 0 to 1 spans 50 years. Rounding comes first so that snprintf does not decide on a
    // half: 0.25 gives 12.5 and then "13 yr".
    case Texts::Years: return fixed(round_away(x * 50), 0) + " yr";
    case Texts::Plain: break;
  }
  return plain_text(x);
}

std::string trim(std::string t) {
  // Just these six ASCII characters count as space, whatever the locale is.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && space(t.back())) t.pop_back();
  std::size_t i = 0;
  while (i < t.size() && space(t[i])) ++i;
  return t.substr(i);
}
// Changes ASCII letters only, so the bytes of a multi-byte character stay as they are.
std::string lower(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}
// Drops each plus, not just a leading one, so "1e+3" turns into "1e3", a form the pattern in
// decimal accepts.
std::string without_plus(std::string t) {
  std::erase(t, '+');
  return t;
}
bool ends_with(const std::string& t, const std::string& s) {
  return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}
// A decimal number: an optional "-", digits, an optional fraction and an optional exponent. The
// probe writes only texts that read the same under any reading of "fraction" (no "5." or ".5").
std::optional<double> decimal(const std::string& t) {
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?([eE]-?[0-9]+)?");
  // The whole text has to match before strtod sees it. strtod alone would take "0x10" as 16,
  // accept "inf" and stop quietly after "1.2" in "1.2.3".
  if (!std::regex_match(t, number)) return std::nullopt;
  return std::strtod(t.c_str(), nullptr);
}
std::optional<double> plain_reader(const std::string& text) { return decimal(without_plus(trim(text))); }
// Reads a number with an optional unit and an optional "k" for thousands, ignoring case and outer
// spaces. The first suffix in the list that fits is removed. "2.5 kHz" loses "khz", takes the
// factor 1000 and gives 2500.
std::optional<double> suffix_reader(const std::string& text, const std::vector<std::string>& suffixes) {
  std::string t = lower(trim(text));
  double factor = 1;
  bool skip_k = false;
  for (const std::string& s : suffixes) {
    if (ends_with(t, s)) {
      t = trim(t.substr(0, t.size() - s.size()));
      if (s[0] == 'k') {
        factor = 1000;
        // The k of "khz" has been counted, so a second one is not removed: "1kkhz" leaves "1k",
        // which is no number and is refused.
        skip_k = true;
      }
      break;
    }
  }
  // The short form works without a unit and in front of one that has no k of its own: "3k" and "3
  // k Hz" both give 3000.
  if (!skip_k && ends_with(t, "k")) {
    t = trim(t.substr(0, t.size() - 1));
    factor = 1000;
  }
  // A text that was nothing but a suffix is empty by now and is refused here, as "dB" or "k"
  // alone.
  const auto v = decimal(without_plus(t));
  if (!v) return std::nullopt;
  return factor * *v;
}
// Gives the plain value a text stands for, or nothing if the parameter's reader refuses it. Apart
// from years the value is not limited to the range here; op_texts passes it through normalize,
// which does that.
std::optional<double> from_text(const Spec& p, const std::string& text) {
  switch (p.texts) {
    case Texts::Seconds: {
      const std::string t = lower(trim(text));
      // "ms" has to be tried before "s", since it ends in "s" too: "250 ms" would otherwise leave
      // "250 m" and be refused. Here it gives 250 / 1000 = 0.25.
      if (t.size() >= 2 && ends_with(t, "ms")) {
        const auto v = suffix_reader(t.substr(0, t.size() - 2), {});
        return v ? std::optional<double>(*v / 1000) : std::nullopt;
      }
      if (ends_with(t, "s")) return suffix_reader(t.substr(0, t.size() - 1), {});
      return suffix_reader(t, {});
    }
    case Texts::Hertz: return suffix_reader(text, {"khz", "hz"});
    case Texts::Decibels: return suffix_reader(text, {"db"});
    case Texts::OnOff: {
      const std::string t = lower(trim(text));
      if (t == "on" || t == "yes" || t == "true") return 1.0;
      if (t == "no" || t == "off" || t == "false") return 0.0;
      // Numbers are read as well and take their side later, in sanitize: "0.7" ends as on and
      // "0.2" as off.
      return plain_reader(text);
    }
    case Texts::TrimPercent: {
      const std::string t = trim(text);
      if (ends_with(t, "%")) {
        // In front of a percent sign the number goes straight to decimal, so a plus is refused
        // there: "+50%" does not read, while "+0.5" does. "50" without the sign is the plain value
        // 50, which normalize later limits to 1.
        const auto v = decimal(trim(t.substr(0, t.size() - 1)));
        return v ? std::optional<double>(*v / 100) : std::nullopt;
      }
      return plain_reader(text);
    }
    case Texts::Years: {
      const std::string t = lower(trim(text));
      // With a suffix the number counts years, so "25 years" gives 0.5. Without one it is the
      // value itself, so "25" is limited to 1. As with percent, a plus in front of a number with a
      // suffix is refused.
      for (const char* s : {"years", "yr"}) {
        if (ends_with(t, s)) {
          const auto v = decimal(trim(t.substr(0, t.size() - std::strlen(s))));
          return v ? std::optional<double>(std::clamp(*v / 50, 0.0, 1.0)) : std::nullopt;
        }
      }
      const auto v = plain_reader(text);
      return v ? std::optional<double>(std::clamp(*v, 0.0, 1.0)) : std::nullopt;
    }
    case Texts::Plain: break;
  }
  return plain_reader(text);
}

// ---- host objects ----

template <class Self>
tresult no_interface(Self*, const char*, void** obj) noexcept {
  // The out pointer is cleared so that a caller that ignores the result does not go on with an old
  // one.
  if (obj != nullptr) *obj = nullptr;
  return kNoInterface;
}
template <class Self>
std::uint32_t fixed_count(Self*) noexcept {
  // Serves as both addRef and release for objects that keep no count. They belong to the C++ scope
  // that made them, so a release must not destroy them.
  return 1;
}

// A host stream over bytes, which can read in small chunks, write short, fail or lie.
struct Stream {
  // Has to stay the first member, here and in the other host objects: the plugin gets the address
  // of the object as an interface pointer and reads the table pointer from its start.
  const IBStreamVtbl* vtbl;
  std::string bytes;
  // The read position only. Writes append at the end and do not move it, so a pos of 0 after a
  // call means that no bytes were taken.
  std::size_t pos = 0;
  std::int32_t chunk = 0;  // not 0: at most this many bytes per read or write
  bool fail_reads = false;
  bool fail_writes = false;
  std::int32_t lie = 0;  // not 0: reads answer success with this count and copy nothing
  int reads = 0;
};
Stream* stream_of(IBStream* s) { return reinterpret_cast<Stream*>(s); }
tresult st_read(IBStream* self, void* buffer, std::int32_t n, std::int32_t* got) noexcept {
  Stream* s = stream_of(self);
  ++s->reads;
  if (s->fail_reads) return kResultFalse;
  if (s->lie != 0) {
    *got = s->lie;
    return kResultOk;
  }
  // At the end of the bytes take is 0, and the call still succeeds, so a count of 0 is how the
  // reader learns that the stream is over. A negative n is treated as 0.
  std::size_t take = std::min<std::size_t>(s->bytes.size() - s->pos, static_cast<std::size_t>(std::max(n, 0)));
  if (s->chunk > 0) take = std::min<std::size_t>(take, static_cast<std::size_t>(s->chunk));
  std::memcpy(buffer, s->bytes.data() + s->pos, take);
  s->pos += take;
  *got = static_cast<std::int32_t>(take);
  return kResultOk;
}
tresult st_write(IBStream* self, void* buffer, std::int32_t n, std::int32_t* written) noexcept {
  Stream* s = stream_of(self);
  if (s->fail_writes) return kResultFalse;
  // A short write answers success with a smaller count, so a writer has to look at the count and
  // go on with the rest.
  std::int32_t take = std::max(n, 0);
  if (s->chunk > 0) take = std::min(take, s->chunk);
  s->bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(take));
  *written = take;
  return kResultOk;
}
// Seeking and telling are refused, so saves and restores have to get by with reads and writes in
// sequence.
tresult st_seek(IBStream*, std::int64_t, std::int32_t, std::int64_t*) noexcept { return kResultFalse; }
tresult st_tell(IBStream*, std::int64_t*) noexcept { return kResultFalse; }
const IBStreamVtbl kStreamVtbl = {no_interface<IBStream>, fixed_count<IBStream>, fixed_count<IBStream>, st_read,
                                  st_write, st_seek, st_tell};

// A component handler that counts its references and the calls it gets.
struct Handler {
  const IComponentHandlerVtbl* vtbl;
  // Signed, so that one release too many shows up as a plain wrong number instead of wrapping
  // round.
  std::int64_t refs = 1;  // the host's own
  int calls = 0;
};
Handler* handler_of(IComponentHandler* h) { return reinterpret_cast<Handler*>(h); }
std::uint32_t h_add_ref(IComponentHandler* self) noexcept {
  return static_cast<std::uint32_t>(++handler_of(self)->refs);
}
std::uint32_t h_release(IComponentHandler* self) noexcept {
  return static_cast<std::uint32_t>(--handler_of(self)->refs);
}
tresult h_edit(IComponentHandler* self, ParamID) noexcept {
  ++handler_of(self)->calls;
  return kResultOk;
}
tresult h_perform(IComponentHandler* self, ParamID, ParamValue) noexcept {
  ++handler_of(self)->calls;
  return kResultOk;
}
tresult h_restart(IComponentHandler* self, std::int32_t) noexcept {
  ++handler_of(self)->calls;
  return kResultOk;
}
// The table is filled by position, so the order must be that of IComponentHandlerVtbl. h_edit
// stands in two slots that share its signature.
const IComponentHandlerVtbl kHandlerVtbl = {no_interface<IComponentHandler>, h_add_ref, h_release, h_edit,
                                            h_perform, h_edit, h_restart};

// The host's application object given as the initialise context.
struct HostApp {
  const IHostApplicationVtbl* vtbl;
};
// Gives out the same pointer for both ids without counting, which fits the fixed count of this
// object.
tresult app_query(IHostApplication* self, const char* iid, void** obj) noexcept {
  if (iid_equal(iid, kIHostApplicationIid) || iid_equal(iid, kFUnknownIid)) {
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
tresult app_name(IHostApplication*, char16* name) noexcept {
  // The limit of 128 is in UTF-16 units and includes the terminator's place in the host's name
  // buffer.
  copy_utf16("Probe host", name, 128);
  return kResultOk;
}
// Makes no objects for the plugin, so the plugin has to manage without any from the host.
tresult app_create(IHostApplication*, char*, char*, void** obj) noexcept {
  *obj = nullptr;
  return kResultFalse;
}
const IHostApplicationVtbl kAppVtbl = {app_query, fixed_count<IHostApplication>, fixed_count<IHostApplication>,
                                       app_name, app_create};

struct Queue {
  const IParamValueQueueVtbl* vtbl;
  ParamID id = 0;
  // Pairs of sample offset and normalised value, handed out in the order they were added, which
  // need not be the order of their offsets.
  std::vector<std::pair<std::int32_t, double>> points;
};
Queue* queue_of(IParamValueQueue* q) { return reinterpret_cast<Queue*>(q); }
ParamID q_id(IParamValueQueue* self) noexcept { return queue_of(self)->id; }
std::int32_t q_count(IParamValueQueue* self) noexcept {
  return static_cast<std::int32_t>(queue_of(self)->points.size());
}
tresult q_get(IParamValueQueue* self, std::int32_t i, std::int32_t* offset, ParamValue* value) noexcept {
  const Queue* q = queue_of(self);
  if (i < 0 || static_cast<std::size_t>(i) >= q->points.size()) return kInvalidArgument;
  *offset = q->points[static_cast<std::size_t>(i)].first;
  *value = q->points[static_cast<std::size_t>(i)].second;
  return kResultOk;
}
// The lists given to process are for reading, so the add calls of queues, changes and events all
// refuse.
tresult q_add(IParamValueQueue*, std::int32_t, ParamValue, std::int32_t*) noexcept { return kResultFalse; }
const IParamValueQueueVtbl kQueueVtbl = {no_interface<IParamValueQueue>, fixed_count<IParamValueQueue>,
                                         fixed_count<IParamValueQueue>, q_id, q_count, q_get, q_add};

struct Changes {
  const IParameterChangesVtbl* vtbl;
  std::vector<Queue> queues;
};
Changes* changes_of(IParameterChanges* c) { return reinterpret_cast<Changes*>(c); }
std::int32_t c_count(IParameterChanges* self) noexcept {
  return static_cast<std::int32_t>(changes_of(self)->queues.size());
}
IParamValueQueue* c_get(IParameterChanges* self, std::int32_t i) noexcept {
  Changes* c = changes_of(self);
  if (i < 0 || static_cast<std::size_t>(i) >= c->queues.size()) return nullptr;
  // Points into the vector, so the list of queues must not grow while the plugin may hold the
  // pointer. op_process fills it before the call.
  return reinterpret_cast<IParamValueQueue*>(&c->queues[static_cast<std::size_t>(i)]);
}
IParamValueQueue* c_add(IParameterChanges*, const ParamID*, std::int32_t*) noexcept { return nullptr; }
const IParameterChangesVtbl kChangesVtbl = {no_interface<IParameterChanges>, fixed_count<IParameterChanges>,
                                            fixed_count<IParameterChanges>, c_count, c_get, c_add};

struct Events {
  const IEventListVtbl* vtbl;
  std::vector<Event> events;
};
Events* events_of(IEventList* e) { return reinterpret_cast<Events*>(e); }
std::int32_t ev_count(IEventList* self) noexcept { return static_cast<std::int32_t>(events_of(self)->events.size()); }
tresult ev_get(IEventList* self, std::int32_t i, Event* e) noexcept {
  const Events* l = events_of(self);
  if (i < 0 || static_cast<std::size_t>(i) >= l->events.size()) return kInvalidArgument;
  *e = l->events[static_cast<std::size_t>(i)];
  return kResultOk;
}
tresult ev_add(IEventList*, Event*) noexcept { return kResultFalse; }
const IEventListVtbl kEventsVtbl = {no_interface<IEventList>, fixed_count<IEventList>, fixed_count<IEventList>,
                                    ev_count, ev_get, ev_add};

// ---- the probe ----

// Interface positions of the component object, and the ids that reach each.
struct KnownId {
  const Iid* id;
  // Index into Held::at. Several ids may share one.
  int position;
};
// The first three ids must all reach the pointer at position 0. Every position from 0 to 6 appears
// here, which is what makes create fill all of Held::at.
const KnownId kKnownIds[] = {{&kFUnknownIid, 0},
                             {&kIPluginBaseIid, 0},
                             {&kIComponentIid, 0},
                             {&kIAudioProcessorIid, 1},
                             {&kIEditControllerIid, 2},
                             {&kIProcessContextRequirementsIid, 3},
                             {&kIMidiMappingIid, 4},
                             {&kINoteExpressionControllerIid, 5},
                             {&kINoteExpressionPhysicalUIMappingIid, 6}};
// Ids the object does not answer: the second edit controller, the connection point, the unit
// information, the factory's and host objects' ids, and one made up.
const Iid kUnknownIds[] = {make_iid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038),
                           make_iid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1),
                           make_iid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1),
                           kIPluginFactoryIid,
                           kIHostApplicationIid,
                           kIBStreamIid,
                           kIPlugViewIid,
                           make_iid(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321)};

// Each operation draws its arguments from one generator, makes the calls, compares the answers
// with held_ and then updates held_ to match. A seed repeats its sequence exactly, because mt19937
// is fixed by the standard and the draws use a plain remainder. One draw more or less anywhere
// changes all that follows it for every seed.
class Probe {
 public:
  Probe(const LoadedModule& module, std::uint32_t seed) : module_(module), rng_(seed), specs_(model_specs()) {}

  void run(int steps);

 private:
  // One instance as the host holds it: the pointer it got for each interface position.
  struct Held {
    // Indexed by the positions in kKnownIds. All seven are set once create has succeeded.
    std::array<void*, 7> at{};
    // One count for the whole object, whichever interface the references were taken through.
    std::int64_t refs = 0;  // what the model says the object's count is
    bool setup = false;     // a setup has built the DSP object
    bool closed = false;    // terminated
    // Points into handlers_, or is null when none is stored.
    Handler* handler = nullptr;  // the stored component handler
    // Indexed by ParamID and already sanitised, so normalize gives just what the controller should
    // report.
    std::vector<double> values;  // plain value of every parameter
    // Stays 0 until a setup succeeds; op_process uses its own limit until then.
    std::uint32_t max_block = 0;
  };

  // Gives 0 to n - 1, so n must not be 0.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool chance(std::uint32_t one_in) { return pick(one_in) == 0; }
  template <class T>
  T* as(int position) {
    // The pointer was stored as void*, so T has to be the interface that belongs to the position;
    // nothing checks this.
    return static_cast<T*>(held_.at[static_cast<std::size_t>(position)]);
  }
  IComponent* comp() { return as<IComponent>(0); }
  IAudioProcessor* proc() { return as<IAudioProcessor>(1); }
  IEditController* ctrl() { return as<IEditController>(2); }
  // Ends only if at least one position is set, so it may be called only on an instance that create
  // has filled.
  FUnknown* any_iface() {
    for (;;) {
      auto* p = static_cast<FUnknown*>(held_.at[pick(7)]);
      if (p != nullptr) return p;
    }
  }

  bool create(Held& h, std::string& why);
  void release_all(Held& h);
  std::vector<double> defaults() const;

  // Of 20 draws, 17 give a real parameter on average. The others go just past the last id,
  // anywhere in 32 bits, or into a high range starting at 0x40000000. The second kind may hit a
  // real id by luck, so callers ask spec and do not assume.
  ParamID random_id() {
    const std::uint32_t r = pick(20);
    if (r == 0) return static_cast<ParamID>(specs_.size() + pick(10));
    if (r == 1) return static_cast<ParamID>(rng_());
    if (r == 2) return 0x40000000u + pick(2080);
    return static_cast<ParamID>(pick(static_cast<std::uint32_t>(specs_.size())));
  }
  // Mixes wild numbers, exactly 0 or 1, fine steps of 1/4294967296 that stay below 1, and
  // thousandths from 0 to 1 with both ends.
  double random_normalized() {
    const std::uint32_t r = pick(10);
    if (r == 0) return vesk::test::wild_number(rng_, -1, 2);
    if (r == 1) return pick(2);
    if (r == 2) return static_cast<double>(rng_()) / 4294967296.0;
    return pick(1001) / 1000.0;
  }
  // Null means that the model knows no such parameter. The pointer stays good because specs_ does
  // not change after construction.
  const Spec* spec(ParamID id) const { return id < specs_.size() ? &specs_[id] : nullptr; }

  // Checks.
  void check_value(ParamID id, const std::string& where);
  void check_all_values(const std::string& where);
  // A value change the model cannot pin down (a closed document): the product shows either value.
  void adopt_either(ParamID id, double before, double after, const std::string& where);

  // Operations.
  void op_lifecycle();
  void op_query();
  void op_count();
  void op_buses();
  void op_arrangements();
  void op_setup();
  void op_component_state();
  void op_controller_state();
  void op_process();
  void op_set_param();
  void op_conversions();
  void op_texts();
  void op_info();
  void op_handler();
  void op_fresh_restore();

  // Gives an empty string if the save fails. A caller that must tell this from real bytes passes
  // r.
  std::string saved(Held& h, tresult* r = nullptr);
  tresult restore(Held& h, Stream& s) {
    return comp_of(h)->vtbl->setState(comp_of(h), reinterpret_cast<IBStream*>(&s));
  }
  IComponent* comp_of(Held& h) { return static_cast<IComponent*>(h.at[0]); }
  IEditController* ctrl_of(Held& h) { return static_cast<IEditController*>(h.at[2]); }

  // Kept by reference, so the module has to outlive the probe.
  const LoadedModule& module_;
  std::mt19937 rng_;
  std::vector<Spec> specs_;
  Held held_;
  HostApp app_{&kAppVtbl};
  // Two of them, so that replacing one by the other can be seen in both counts. Each starts with
  // the one reference of the host.
  std::array<Handler, 2> handlers_{{{&kHandlerVtbl, 1, 0}, {&kHandlerVtbl, 1, 0}}};
  // States saved during the run, with the values they carry.
  std::vector<std::pair<std::string, std::vector<double>>> states_;
  std::string step_;  // what the current step does, for the failure messages
  // 4096 frames is also the upper limit that op_process puts on a block; the two must change
  // together.
  std::vector<float> left_ = std::vector<float>(4096), right_ = std::vector<float>(4096);
};

std::vector<double> Probe::defaults() const {
  std::vector<double> v;
  for (const Spec& s : specs_) v.push_back(s.def);
  return v;
}

// Makes an instance in h and collects all of its interfaces. It returns false with a reason only
// when there is nothing to go on with. The other mismatches are recorded by EXPECT, since the
// fatal macros cannot be used in a function that returns a value, and run notices them through
// HasFailure.
bool Probe::create(Held& h, std::string& why) {
  IPluginFactory* f = module_.factory();
  if (f == nullptr) {
    why = "no factory";
    return false;
  }
  PClassInfo info{};
  EXPECT_EQ(f->vtbl->getClassInfo(f, 0, &info), kResultOk);
  void* out = nullptr;
  // A wrong class id, null arguments and an unknown interface create nothing.
  unsigned char other[16];
  std::memcpy(other, info.cid, 16);
  // The mask is 1 to 255 and never 0, so the changed byte differs and the id is sure to be another
  // one.
  other[pick(16)] ^= static_cast<unsigned char>(1 + pick(255));
  EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(other), iid_of(kIComponentIid), &out),
            kInvalidArgument);
  EXPECT_EQ(f->vtbl->createInstance(f, nullptr, iid_of(kIComponentIid), &out), kInvalidArgument);
  EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(info.cid), nullptr, &out), kInvalidArgument);
  EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(info.cid), iid_of(kIComponentIid), nullptr),
            kInvalidArgument);
  // A known address that is no interface. It must still be there afterwards, which shows that the
  // refused call did not write the pointer.
  void* sentinel = &out;
  out = sentinel;
  EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char*>(info.cid),
                                    iid_of(kUnknownIds[pick(std::size(kUnknownIds))]), &out),
            kNoInterface);
  EXPECT_EQ(out, sentinel);
  // The host asks for one interface at random; it holds one reference.
  const KnownId& first = kKnownIds[pick(std::size(kKnownIds))];
  out = nullptr;
  const tresult r = f->vtbl->createInstance(f, reinterpret_cast<const char*>(info.cid), iid_of(*first.id), &out);
  // Gives back the reference held since factory() before looking at the result, so both ways out
  // are covered. The expected 0 means that the new instance adds nothing to the factory's count.
  EXPECT_EQ(f->vtbl->release(f), 0u);
  if (r != kResultOk || out == nullptr) {
    why = "createInstance failed";
    return false;
  }
  h = Held{};
  h.refs = 1;
  h.values = defaults();
  h.at[static_cast<std::size_t>(first.position)] = out;
  auto* unknown = static_cast<FUnknown*>(out);
  // Nine queries on top of the reference from createInstance leave the count at 10.
  for (const KnownId& k : kKnownIds) {
    void* p = nullptr;
    EXPECT_EQ(unknown->vtbl->queryInterface(unknown, iid_of(*k.id), &p), kResultOk);
    ++h.refs;
    auto& slot = h.at[static_cast<std::size_t>(k.position)];
    // The first answer for a position is stored and each later one must equal it. This also
    // compares the pointer from createInstance with what a query for the same interface gives.
    if (slot == nullptr) slot = p;
    EXPECT_EQ(slot, p) << "interface position " << k.position;
  }
  // Seven different interface pointers.
  for (std::size_t a = 0; a < 7; ++a)
    for (std::size_t b = a + 1; b < 7; ++b) EXPECT_NE(h.at[a], h.at[b]);
  auto* c = static_cast<FUnknown*>(h.at[0]);
  // Both calls answer the count after the change, here 11 and then 10.
  EXPECT_EQ(c->vtbl->addRef(c), static_cast<std::uint32_t>(h.refs + 1));
  EXPECT_EQ(c->vtbl->release(c), static_cast<std::uint32_t>(h.refs));
  return true;
}

// Gives back all references, each through a random interface, since they share one count. The last
// goes through the component pointer and must report 0. After that the pointers in h are dead.
void Probe::release_all(Held& h) {
  auto* c = static_cast<FUnknown*>(h.at[0]);
  while (h.refs > 1) {
    auto* p = static_cast<FUnknown*>(h.at[pick(7)]);
    EXPECT_EQ(p->vtbl->release(p), static_cast<std::uint32_t>(h.refs - 1));
    --h.refs;
  }
  EXPECT_EQ(c->vtbl->release(c), 0u);
  h.refs = 0;
  // The last release let go of the stored component handler (the other instance may hold one).
  const Handler* other = &h == &held_ ? nullptr : held_.handler;
  for (const Handler& k : handlers_)
    EXPECT_EQ(k.refs, &k == other ? 2 : 1) << "a handler kept by a destroyed instance";
}

// Asks the controller of held_ and compares in normalised form. The id must be a known one, as it
// indexes both vectors. The tolerance allows for a different order of the same arithmetic.
void Probe::check_value(ParamID id, const std::string& where) {
  const double want = normalize(specs_[id], held_.values[id]);
  const double got = ctrl()->vtbl->getParamNormalized(ctrl(), id);
  ASSERT_NEAR(got, want, 1e-12) << where << ": parameter " << id << " (" << specs_[id].key << ") plain "
                                << held_.values[id];
}
void Probe::check_all_values(const std::string& where) {
  for (ParamID id = 0; id < specs_.size(); ++id) {
    check_value(id, where);
    // A fatal assertion leaves only the function it stands in, so without this test the loop would
    // go on and report the remaining parameters too.
    if (::testing::Test::HasFatalFailure()) return;
  }
}
// Accepts either value and moves the model to the one that is shown, so later checks have a firm
// value again. If both normalise alike, the new one is taken.
void Probe::adopt_either(ParamID id, double before, double after, const std::string& where) {
  const double got = ctrl()->vtbl->getParamNormalized(ctrl(), id);
  const double a = normalize(specs_[id], before), b = normalize(specs_[id], after);
  ASSERT_TRUE(std::fabs(got - a) <= 1e-12 || std::fabs(got - b) <= 1e-12)
      << where << ": parameter " << id << " reads " << got << ", neither " << a << " nor " << b;
  held_.values[id] = std::fabs(got - b) <= 1e-12 ? after : before;
}

std::string Probe::saved(Held& h, tresult* r) {
  Stream s{&kStreamVtbl, {}};
  const tresult got = comp_of(h)->vtbl->getState(comp_of(h), reinterpret_cast<IBStream*>(&s));
  if (r != nullptr) *r = got;
  return got == kResultOk ? s.bytes : std::string();
}

// initialize and terminate on either interface, once, twice or never; setActive on and off.
void Probe::op_lifecycle() {
  // Terminate needs this draw and a second one, 1 in 24 overall, so that much of a run happens on
  // an open instance. Draws that miss it fall through to setActive.
  const std::uint32_t r = pick(6);
  if (r == 0) {
    step_ = "initialize";
    FUnknown* context = chance(3) ? nullptr : reinterpret_cast<FUnknown*>(&app_);
    const tresult got =
        chance(2) ? comp()->vtbl->initialize(comp(), context) : ctrl()->vtbl->initialize(ctrl(), context);
    // Success is expected at any time, also for a second call and after terminate. It does not
    // reopen the model: closed stays set.
    ASSERT_EQ(got, kResultOk) << step_;
  } else if (r == 1 && chance(4)) {
    step_ = "terminate";
    const tresult got = chance(2) ? comp()->vtbl->terminate(comp()) : ctrl()->vtbl->terminate(ctrl());
    ASSERT_EQ(got, kResultOk) << step_;
    held_.closed = true;
    held_.handler = nullptr;  // terminate releases the stored handler
    // No other instance exists at this point, since op_fresh_restore releases its own before it
    // returns, so both handlers must be back at the host's single reference.
    for (const Handler& k : handlers_) ASSERT_EQ(k.refs, 1) << "terminate kept a component handler";
  } else {
    step_ = "setActive";
    // Draws 0, 1 or 2, so a TBool that is neither 0 nor 1 is accepted as well, and in any state.
    ASSERT_EQ(comp()->vtbl->setActive(comp(), static_cast<TBool>(pick(3))), kResultOk) << step_;
  }
  // The small fixed answers.
  ASSERT_EQ(comp()->vtbl->setIoMode(comp(), static_cast<std::int32_t>(pick(3))), kResultOk);
  char cid[16] = {};
  // The object answers the edit controller's id itself, at position 2, so it names no separate
  // controller class.
  ASSERT_EQ(comp()->vtbl->getControllerClassId(comp(), cid), kResultFalse);
  RoutingInfo in{}, out{};
  ASSERT_EQ(comp()->vtbl->getRoutingInfo(comp(), &in, &out), kNotImplemented);
  ASSERT_EQ(proc()->vtbl->setProcessing(proc(), static_cast<TBool>(pick(2))), kResultOk);
  const std::int32_t size = static_cast<std::int32_t>(pick(4)) - 1;
  ASSERT_EQ(proc()->vtbl->canProcessSampleSize(proc(), size), size == kSample32 ? kResultOk : kResultFalse);
  ASSERT_EQ(proc()->vtbl->getLatencySamples(proc()), 0u);
  ASSERT_EQ(proc()->vtbl->getTailSamples(proc()), 0u);
  auto* req = as<IProcessContextRequirements>(3);
  ASSERT_EQ(req->vtbl->getProcessContextRequirements(req), 68u);
}

// queryInterface for known and unknown ids through every interface, addRef and release.
void Probe::op_query() {
  FUnknown* from = any_iface();
  const std::uint32_t r = pick(4);
  if (r == 0) {
    step_ = "queryInterface unknown";
    void* sentinel = &held_;
    void* out = sentinel;
    ASSERT_EQ(from->vtbl->queryInterface(from, iid_of(kUnknownIds[pick(std::size(kUnknownIds))]), &out), kNoInterface);
    ASSERT_EQ(out, sentinel) << "an unknown id wrote the out pointer";
  } else if (r == 1) {
    step_ = "queryInterface known";
    const KnownId& k = kKnownIds[pick(std::size(kKnownIds))];
    void* out = nullptr;
    ASSERT_EQ(from->vtbl->queryInterface(from, iid_of(*k.id), &out), kResultOk);
    // Identity must hold from every starting point: a query through one interface gives the very
    // pointer that create stored for the position.
    ASSERT_EQ(out, held_.at[static_cast<std::size_t>(k.position)]) << "position " << k.position;
    ++held_.refs;
  } else if (r == 2) {
    step_ = "addRef";
    ASSERT_EQ(from->vtbl->addRef(from), static_cast<std::uint32_t>(held_.refs + 1));
    ++held_.refs;
  } else if (held_.refs > 1) {
    // The last reference is kept back, because letting it go would destroy the object while the
    // pointers in held_ are still in use.
    step_ = "release";
    ASSERT_EQ(from->vtbl->release(from), static_cast<std::uint32_t>(held_.refs - 1));
    --held_.refs;
  }
}

void Probe::op_count() {
  step_ = "getParameterCount";
  ASSERT_EQ(ctrl()->vtbl->getParameterCount(ctrl()), static_cast<std::int32_t>(specs_.size()));
}

// Bus counts and information for every media type, direction and index, good and bad.
void Probe::op_buses() {
  const std::int32_t media = static_cast<std::int32_t>(pick(4)) - 1;  // -1, audio, event, 2
  const std::int32_t dir = static_cast<std::int32_t>(pick(4)) - 1;
  const std::int32_t index = chance(2) ? 0 : static_cast<std::int32_t>(pick(5)) - 2;
  step_ = "bus " + std::to_string(media) + "/" + std::to_string(dir) + "/" + std::to_string(index);
  // There are just two buses, the audio output and the event input. Every other pair must report a
  // count of 0.
  const bool main_bus = (media == kMediaAudio && dir == kDirOutput) || (media == kMediaEvent && dir == kDirInput);
  const std::int32_t count = main_bus ? 1 : 0;
  ASSERT_EQ(comp()->vtbl->getBusCount(comp(), media, dir), count) << step_;
  BusInfo info{};
  // Start value that no right answer has, so a success that leaves the field unwritten is caught
  // below.
  info.channelCount = -7;
  const bool null_info = chance(8);
  const tresult got = comp()->vtbl->getBusInfo(comp(), media, dir, index, null_info ? nullptr : &info);
  if (null_info || index != 0 || count == 0) {
    ASSERT_EQ(got, kInvalidArgument) << step_;
  } else {
    ASSERT_EQ(got, kResultOk) << step_;
    ASSERT_EQ(info.mediaType, media);
    ASSERT_EQ(info.direction, dir);
    ASSERT_EQ(info.channelCount, media == kMediaAudio ? 2 : 1) << step_;
    ASSERT_EQ(utf16_to_string(info.name, 128), media == kMediaAudio ? "Output" : "MIDI In");
    ASSERT_EQ(info.busType, kBusMain);
    ASSERT_EQ(info.flags, kBusDefaultActive);
  }
  // Activating succeeds even for buses that do not exist, unlike getBusInfo with the same
  // arguments.
  ASSERT_EQ(comp()->vtbl->activateBus(comp(), media, dir, index, static_cast<TBool>(pick(2))), kResultOk) << step_;
}

void Probe::op_arrangements() {
  const std::int32_t dir = static_cast<std::int32_t>(pick(3));  // input, output, 2
  const std::int32_t index = chance(2) ? 0 : static_cast<std::int32_t>(pick(4)) - 1;
  const bool null_arr = chance(6);
  // Not the stereo value, so an answer of success without a write fails the comparison.
  SpeakerArrangement arr = 0x55;
  step_ = "getBusArrangement " + std::to_string(dir) + "/" + std::to_string(index);
  const tresult got = proc()->vtbl->getBusArrangement(proc(), dir, index, null_arr ? nullptr : &arr);
  if (!null_arr && dir == kDirOutput && index == 0) {
    ASSERT_EQ(got, kResultOk) << step_;
    ASSERT_EQ(arr, kArrStereo);
  } else if (!null_arr && dir == kDirInput && index != 0) {
    // Left open: stereo and 0, or refused.
    ASSERT_TRUE(got == kInvalidArgument || (got == kResultOk && arr == kArrStereo)) << step_ << " " << got;
  } else {
    // Covers a null pointer, the unknown direction 2, an output index other than 0 and input index
    // 0. Only input indices other than 0 are left open above.
    ASSERT_EQ(got, kInvalidArgument) << step_;
  }
  SpeakerArrangement ins[2] = {kArrStereo, kArrStereo};
  // Stereo is listed twice, so that it comes up in two of five draws and the accepted case is not
  // rare.
  const SpeakerArrangement choices[] = {kArrStereo, kArrStereo, 1, 0, 0x3F};
  SpeakerArrangement outs[2] = {choices[pick(5)], choices[pick(5)]};
  const std::int32_t num_ins = chance(4) ? 1 : 0;
  const std::int32_t num_outs = chance(4) ? static_cast<std::int32_t>(pick(3)) : 1;
  const bool null_outs = chance(8);
  step_ = "setBusArrangements";
  const tresult set = proc()->vtbl->setBusArrangements(proc(), num_ins != 0 || chance(2) ? ins : nullptr, num_ins,
                                                       null_outs ? nullptr : outs, num_outs);
  // Accepted only with no inputs and exactly one stereo output. A null input array does not matter
  // while the count is 0. A refusal shows as kResultFalse, not as an invalid argument.
  const bool good = num_ins == 0 && !null_outs && num_outs == 1 && outs[0] == kArrStereo;
  ASSERT_EQ(set, good ? kResultOk : kResultFalse) << step_ << " ins " << num_ins << " outs " << num_outs << " first "
                                                  << outs[0];
}

void Probe::op_setup() {
  const double good_rates[] = {44100, 48000, 88200, 96000, 22050};
  // Refused before anything is built: rates no audio interface runs at.
  const double refused_rates[] = {1e9, 768000.5, kInf, 0.999, 1e-300};
  const std::uint32_t r = pick(10);
  // Block sizes are 64 shifted by 0 to 4, so 64, 128, 256, 512 or 1024. Setup is expected to
  // succeed for the other sample size too, although canProcessSampleSize agrees only to kSample32.
  ProcessSetup setup{chance(5) ? kOffline : 0, chance(6) ? 1 : kSample32,
                     static_cast<std::int32_t>(64 << pick(5)), good_rates[pick(5)]};
  if (r == 0) {
    step_ = "setupProcessing null";
    ASSERT_EQ(proc()->vtbl->setupProcessing(proc(), nullptr), kResultOk) << step_;
    held_.setup = true;
    // A setup without data still counts as one. It raises the limit to at least 512 and keeps a
    // larger earlier one, whereas the normal case below replaces the limit and may lower it.
    held_.max_block = std::max<std::uint32_t>(held_.max_block, 512);
  } else if (r == 1) {
    setup.sampleRate = refused_rates[pick(5)];
    step_ = "setupProcessing refused rate";
    // held_ is left as it was: a refused setup neither counts as a setup nor undoes an earlier
    // one.
    ASSERT_EQ(proc()->vtbl->setupProcessing(proc(), &setup), kResultFalse) << step_ << " " << setup.sampleRate;
  } else {
    step_ = "setupProcessing";
    ASSERT_EQ(proc()->vtbl->setupProcessing(proc(), &setup), kResultOk) << step_;
    held_.setup = true;
    held_.max_block = static_cast<std::uint32_t>(setup.maxSamplesPerBlock);
  }
}

// The component's state: saves to good, short-writing, failing and null streams; restores from its
// own and other states, empty, damaged, foreign, failing and lying streams, whole or in small reads.
void Probe::op_component_state() {
  const std::uint32_t r = pick(12);
  if (r < 3) {
    Stream s{&kStreamVtbl, {}};
    // 0 writes whole, 1 writes at most 1 to 300 bytes per call, 2 fails each write and 3 passes no
    // stream. The last two must both answer kResultFalse.
    const std::uint32_t how = pick(4);
    if (how == 1) s.chunk = 1 + static_cast<std::int32_t>(pick(300));
    if (how == 2) s.fail_writes = true;
    step_ = "getState " + std::to_string(how);
    const tresult got = comp()->vtbl->getState(comp(), how == 3 ? nullptr : reinterpret_cast<IBStream*>(&s));
    if (how >= 2) {
      ASSERT_EQ(got, kResultFalse) << step_;
      return;
    }
    ASSERT_EQ(got, kResultOk) << step_;
    ASSERT_FALSE(s.bytes.empty());
    // Saved twice with nothing between: the same bytes.
    ASSERT_EQ(saved(held_), s.bytes) << "a second save differs";
    // Bytes and values are stored as a pair, so a restore much later in the run knows what it has
    // to bring back.
    states_.emplace_back(s.bytes, held_.values);
    return;
  }
  // A restore may be drawn before any save, so the current state serves as the first entry.
  if (states_.empty()) {
    tresult ok = 0;
    states_.emplace_back(saved(held_, &ok), held_.values);
    ASSERT_EQ(ok, kResultOk);
  }
  // These are references into states_, so nothing may be added to it from here to the end of the
  // function.
  const auto& [bytes, values] = states_[pick(static_cast<std::uint32_t>(states_.size()))];
  Stream s{&kStreamVtbl, bytes};
  if (chance(3)) s.chunk = 1 + static_cast<std::int32_t>(pick(5000));
  const std::string before = saved(held_);
  bool restores = false;
  tresult want = kResultFalse;
  switch (r) {
    case 3:
    case 4:
    case 5:
      step_ = "setState saved";
      restores = true;
      want = kResultOk;
      break;
    case 6:
      step_ = "setState empty";
      s.bytes.clear();
      want = kResultOk;
      break;
    case 7: {
      step_ = "setState cut";
      // The new length is 0 to size - 1, so at least the last byte is lost. A cut to nothing is
      // the empty case, which succeeds and changes nothing.
      s.bytes.resize(pick(static_cast<std::uint32_t>(s.bytes.size())));
      want = s.bytes.empty() ? kResultOk : kResultFalse;
      break;
    }
    case 8: {
      step_ = "setState foreign";
      // Texts that are no JSON, JSON of the wrong shape and an object broken off. want stays
      // kResultFalse for all of them.
      const char* const foreign[] = {"not a state", "null", "[]", "{\"a\": 1", "\x01\x02\x03", "{\"params\": 7}"};
      s.bytes = foreign[pick(std::size(foreign))];
      break;
    }
    case 9:
      step_ = "setState failing read";
      s.fail_reads = true;
      break;
    case 10:
      step_ = "setState lying read";
      // Claims a count of -1 to -100 or of 4097 to 4196 with the buffer untouched. The restore
      // must refuse both and keep the old state.
      s.lie = chance(2) ? -1 - static_cast<std::int32_t>(pick(100)) : 4097 + static_cast<std::int32_t>(pick(100));
      break;
    default: {
      // Returns here since a missing stream is an invalid argument, and not the plain failure that
      // the shared checks below expect.
      step_ = "setState null";
      ASSERT_EQ(comp()->vtbl->setState(comp(), nullptr), kInvalidArgument) << step_;
      ASSERT_EQ(saved(held_), before) << step_;
      return;
    }
  }
  const tresult got = restore(held_, s);
  // Only restores of good states are left open on a closed instance. Empty, cut, foreign and
  // failing streams must give the usual answers.
  if (held_.closed && restores) {
    // What a closed document does with a restore is not fixed: success restores, failure keeps.
    ASSERT_TRUE(got == kResultOk || got == kResultFalse) << step_;
    if (got == kResultOk) held_.values = values;
    check_all_values(step_ + " (closed)");
    return;
  }
  ASSERT_EQ(got, want) << step_ << " of " << s.bytes.size() << " bytes";
  if (restores) {
    held_.values = values;
    // Saving after a restore must give the very bytes that were read, so the format has to be
    // written in a stable order and with exact numbers.
    ASSERT_EQ(saved(held_), bytes) << step_ << ": the restored state saves other bytes";
  } else {
    ASSERT_EQ(saved(held_), before) << step_ << ": a refused or empty state changed the state";
  }
  check_all_values(step_);
}

// The controller's own state methods take and give nothing.
void Probe::op_controller_state() {
  Stream s{&kStreamVtbl, chance(2) ? std::string() : saved(held_)};
  if (!states_.empty() && chance(2)) s.bytes = states_[pick(static_cast<std::uint32_t>(states_.size()))].first;
  const std::size_t size_before = s.bytes.size();
  IBStream* stream = chance(5) ? nullptr : reinterpret_cast<IBStream*>(&s);
  const std::string before = saved(held_);
  const std::uint32_t r = pick(3);
  step_ = "controller state " + std::to_string(r);
  // All three calls succeed, whether the stream is null, empty or full of a valid state. A real
  // state is offered to show that even this one is not applied.
  const tresult got = r == 0   ? ctrl()->vtbl->setComponentState(ctrl(), stream)
                      : r == 1 ? ctrl()->vtbl->setState(ctrl(), stream)
                               : ctrl()->vtbl->getState(ctrl(), stream);
  ASSERT_EQ(got, kResultOk) << step_;
  // getState must not read either. The two set calls are free to read, so the position is checked
  // for this one alone.
  if (r == 2) {
    ASSERT_EQ(s.pos, 0u);
  }
  ASSERT_EQ(s.bytes.size(), size_before) << step_ << " wrote to the stream";
  ASSERT_EQ(saved(held_), before) << step_ << " changed the component's state";
  check_all_values(step_);
}

void Probe::op_process() {
  if (chance(30)) {
    step_ = "process null";
    ASSERT_EQ(proc()->vtbl->process(proc(), nullptr), kInvalidArgument);
    return;
  }
  // Before any setup the host has announced no size, so blocks stay within 512 frames. The other
  // limit is the length of the buffers.
  const std::uint32_t limit = held_.max_block != 0 ? std::min<std::uint32_t>(held_.max_block, 4096) : 512;
  const std::int32_t frames = chance(10) ? 0 : static_cast<std::int32_t>(1 + pick(limit));
  Changes changes{&kChangesVtbl, {}};
  const std::uint32_t queues = chance(3) ? 0 : 1 + pick(6);
  std::vector<ParamID> ids;
  for (std::uint32_t q = 0; q < queues; ++q) {
    ParamID id = random_id();
    // At most one queue per parameter. With two, the last point would no longer be well defined
    // for the model.
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
    Queue queue{&kQueueVtbl, id, {}};
    const std::uint32_t points = chance(8) ? 0 : 1 + pick(4);
    // Offsets run from 0 to frames, so one may lie just past the block, and they are not sorted.
    // What counts for the model is the last point in the queue, not the one with the highest
    // offset.
    for (std::uint32_t k = 0; k < points; ++k)
      queue.points.emplace_back(static_cast<std::int32_t>(pick(static_cast<std::uint32_t>(frames) + 1)),
                                random_normalized());
    changes.queues.push_back(queue);
  }
  Events events{&kEventsVtbl, {}};
  for (std::uint32_t k = chance(2) ? 0 : pick(6); k > 0; --k) {
    Event e{};
    e.sampleOffset = static_cast<std::int32_t>(pick(static_cast<std::uint32_t>(frames) + 1));
    e.type = chance(2) ? kNoteOnEvent : kNoteOffEvent;
    // Notes are drawn without pairing, so a note off may come for a note that was never started,
    // and the same note may start twice.
    if (e.type == kNoteOnEvent) e.noteOn = NoteOnEvent{0, static_cast<std::int16_t>(36 + pick(48)), 0, 0.8f, 0, -1};
    else e.noteOff = NoteOffEvent{0, static_cast<std::int16_t>(36 + pick(48)), 0, -1, 0};
    events.events.push_back(e);
  }
  // Neither silence nor left over from an earlier block, so a block that must be silent but was
  // not written fails the test for 0 below.
  std::fill(left_.begin(), left_.end(), 9.0f);
  std::fill(right_.begin(), right_.end(), 9.0f);
  float* channels[2] = {left_.data(), right_.data()};
  AudioBusBuffers bus{};
  bus.numChannels = 2;
  bus.silenceFlags = 3;
  bus.channelBuffers32 = channels;
  // Without an output bus the block must still succeed and its parameter changes must still take
  // effect.
  const bool outputs = !chance(8);
  ProcessData data{};
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numOutputs = outputs ? 1 : 0;
  data.outputs = outputs ? &bus : nullptr;
  data.inputParameterChanges = chance(10) ? nullptr : reinterpret_cast<IParameterChanges*>(&changes);
  data.inputEvents = chance(10) ? nullptr : reinterpret_cast<IEventList*>(&events);
  step_ = "process " + std::to_string(frames) + " frames";
  ASSERT_EQ(proc()->vtbl->process(proc(), &data), kResultOk) << step_;
  if (outputs && frames > 0) {
    for (std::int32_t i = 0; i < frames; ++i) {
      const auto k = static_cast<std::size_t>(i);
      ASSERT_TRUE(std::isfinite(left_[k]) && std::isfinite(right_[k])) << step_ << " frame " << i;
      // Until a setup has built something to play, the plugin must write real zeros and not just
      // return success.
      if (!held_.setup) {
        ASSERT_TRUE(left_[static_cast<std::size_t>(i)] == 0 && right_[static_cast<std::size_t>(i)] == 0)
            << step_ << ": a block before any setup sounds";
      }
    }
  }
  // The changes were not handed over, so the model has nothing to apply. Otherwise the loop below
  // runs for empty blocks and blocks without outputs as well.
  if (data.inputParameterChanges == nullptr) return;
  // The last point of each queue of a published parameter sets it.
  for (const Queue& q : changes.queues) {
    const Spec* p = spec(q.id);
    // Queues for unknown ids and queues without points are ignored and do not make the block fail.
    if (p == nullptr || q.points.empty()) continue;
    const double before = held_.values[q.id];
    const double after = denormalize(*p, q.points.back().second);
    if (held_.closed) {
      adopt_either(q.id, before, after, step_ + " (closed)");
    } else {
      held_.values[q.id] = after;
    }
  }
  check_all_values(step_);
}

void Probe::op_set_param() {
  const ParamID id = random_id();
  const double n = random_normalized();
  step_ = "setParamNormalized " + std::to_string(id) + " " + std::to_string(n);
  const tresult got = ctrl()->vtbl->setParamNormalized(ctrl(), id, n);
  const Spec* p = spec(id);
  if (p == nullptr) {
    ASSERT_EQ(got, kInvalidArgument) << step_;
  } else if (held_.closed) {
    ASSERT_TRUE(got == kResultOk || got == kResultFalse) << step_;
    // On a closed instance the result tells which value to expect: success means the new one,
    // failure the old one.
    if (got == kResultOk) held_.values[id] = denormalize(*p, n);
  } else {
    ASSERT_EQ(got, kResultOk) << step_;
    // Stores what the parameter keeps, not n: a toggle set to 0.5 becomes 1 and must read back as
    // 1.
    held_.values[id] = denormalize(*p, n);
  }
  // All parameters are checked, so a set that also moves another one is caught.
  check_all_values(step_);
}

void Probe::op_conversions() {
  const ParamID id = random_id();
  const Spec* p = spec(id);
  const double n = random_normalized();
  step_ = "normalizedParamToPlain " + std::to_string(id) + " " + std::to_string(n);
  const double plain = ctrl()->vtbl->normalizedParamToPlain(ctrl(), id, n);
  if (p == nullptr) {
    ASSERT_EQ(plain, 0.0) << step_;
  } else {
    // The error allowed grows with the range, since the arithmetic runs in plain units: for 20 to
    // 20000 it is about 2e-8.
    ASSERT_NEAR(plain, denormalize(*p, n), 1e-12 * (1 + std::fabs(p->max - p->min))) << step_;
  }
  double v = n;
  // Spreads from 20 percent below the range to 20 percent above it, so clamping at both ends is
  // tried. For 0 to 10 that is -2 to 12.
  if (p != nullptr && !chance(3)) v = p->min + (p->max - p->min) * (static_cast<double>(pick(1401)) / 1000 - 0.2);
  if (chance(10)) v = vesk::test::wild_number(rng_, -1e6, 1e6);
  step_ = "plainParamToNormalized " + std::to_string(id) + " " + std::to_string(v);
  const double norm = ctrl()->vtbl->plainParamToNormalized(ctrl(), id, v);
  if (p == nullptr) {
    ASSERT_EQ(norm, 0.0) << step_;
    ASSERT_EQ(ctrl()->vtbl->getParamNormalized(ctrl(), id), 0.0) << "getParamNormalized of an unknown id";
  } else {
    ASSERT_NEAR(norm, normalize(*p, v), 1e-12) << step_;
    // A plain value of the parameter's own makes the round trip.
    const double back = ctrl()->vtbl->normalizedParamToPlain(ctrl(), id, norm);
    // The way back gives the sanitised value and not v itself: 12 on a range of 0 to 10 returns as
    // 10. The tolerance is wider because two conversions add up.
    ASSERT_NEAR(back, sanitize(*p, v), 1e-9 * (1 + std::fabs(p->max - p->min))) << step_ << " round trip";
  }
}

// Value texts of normalised values, and values of texts: the product's own texts, numbers written
// with the unit's suffixes, spaces and cases, and texts no reader understands.
void Probe::op_texts() {
  const ParamID id = random_id();
  const Spec* p = spec(id);
  const double n = random_normalized();
  char16 text[128];
  // Fills the buffer with visible characters, so a missing terminator would show in the text that
  // is compared.
  std::fill(std::begin(text), std::end(text), u'#');
  const bool null_text = chance(15);
  step_ = "getParamStringByValue " + std::to_string(id) + " " + std::to_string(n);
  const tresult got = ctrl()->vtbl->getParamStringByValue(ctrl(), id, n, null_text ? nullptr : text);
  std::string shown;
  if (p == nullptr || null_text) {
    ASSERT_EQ(got, kInvalidArgument) << step_;
  } else {
    ASSERT_EQ(got, kResultOk) << step_;
    shown = utf16_to_string(text, 128);
    ASSERT_EQ(shown, to_text(*p, denormalize(*p, n))) << step_ << " (" << p->key << ")";
  }
  // The text to read back.
  std::string typed = shown;
  const std::uint32_t r = pick(5);
  if (r == 1 || p == nullptr) {
    const char* const junk[] = {"", "bright", "1.2.3", "--4", "k", "dB", "%", "1e", "yr", "on off", "0x10"};
    typed = junk[pick(std::size(junk))];
  } else if (r >= 2) {
    // From 10 percent below the range to 10 percent above it, then cut to 0 to 3 decimals.
    const double x = p->min + (p->max - p->min) * (static_cast<double>(pick(1201)) / 1000 - 0.1);
    std::string num = fixed(x, static_cast<int>(pick(4)));
    if (chance(4) && x >= 0) num = "+" + num;
    // The suffix is drawn without regard to the parameter's unit, so many pairs are wrong on
    // purpose: " dB" on a frequency must be refused.
    const char* const suffixes[] = {"", "", " Hz", "hz", " kHz", "k", " dB", "DB", " s", "ms", " MS", "%", " yr",
                                    " years", "st"};
    typed = (chance(4) ? "  " : "") + num + suffixes[pick(std::size(suffixes))] + (chance(4) ? " " : "");
    if (p->texts == Texts::OnOff && chance(3)) {
      const char* const words[] = {"On", "off", "YES", "no", "True", "false", "maybe"};
      typed = words[pick(std::size(words))];
    }
  }
  char16 units[128] = {};
  copy_utf16(typed, units, 128);
  // Must survive each refusal, which shows that out is written only on success.
  const double untouched = -12345.0;
  double out = untouched;
  step_ = "getParamValueByString " + std::to_string(id) + " '" + typed + "'";
  const bool null_out = chance(20);
  const tresult read = ctrl()->vtbl->getParamValueByString(ctrl(), id, units, null_out ? nullptr : &out);
  if (p == nullptr || null_out) {
    ASSERT_EQ(read, kInvalidArgument) << step_;
    ASSERT_EQ(out, untouched);
    return;
  }
  // The expectation comes from the text and not from n, because display rounding loses digits: a
  // value shown as "1.23 kHz" reads back as 1230, not 1234.
  const std::optional<double> want = from_text(*p, typed);
  if (!want) {
    ASSERT_EQ(read, kResultFalse) << step_ << " (" << p->key << ")";
    ASSERT_EQ(out, untouched) << step_;
    return;
  }
  ASSERT_EQ(read, kResultOk) << step_ << " (" << p->key << ")";
  ASSERT_NEAR(out, normalize(*p, *want), 1e-12) << step_ << " (" << p->key << ")";
}

void Probe::op_info() {
  const std::int32_t count = static_cast<std::int32_t>(specs_.size());
  // Bad indices lie within five of either end: -1 to -5, or count to count + 4.
  const auto past = static_cast<std::int32_t>(pick(5));
  const std::int32_t index = chance(8) ? (chance(2) ? -1 - past : count + past)
                                       : static_cast<std::int32_t>(pick(static_cast<std::uint32_t>(count)));
  const bool null_info = chance(15);
  ParameterInfo info{};
  step_ = "getParameterInfo " + std::to_string(index);
  const tresult got = ctrl()->vtbl->getParameterInfo(ctrl(), index, null_info ? nullptr : &info);
  if (null_info || index < 0 || index >= count) {
    ASSERT_EQ(got, kInvalidArgument) << step_;
    return;
  }
  ASSERT_EQ(got, kResultOk) << step_;
  const Spec& p = specs_[static_cast<std::size_t>(index)];
  ASSERT_EQ(info.id, static_cast<ParamID>(index));
  const std::string short_title = utf16_to_string(info.shortTitle, 128);
  // 119 is the first index expected in the service group. It depends on how many entries the
  // parameters document has, since model_specs puts those first.
  const std::string group = index < 119 ? "manual" : "service";
  // The title is built from the short title the plugin itself gave, so the two must agree.
  ASSERT_EQ(utf16_to_string(info.title, 128), group + " " + short_title) << step_;
  ASSERT_FALSE(short_title.empty());
  ASSERT_EQ(utf16_to_string(info.units, 128), p.unit) << step_;
  // Toggles are compared with 1 and not with steps, which is 0 for the service toggles.
  ASSERT_EQ(info.stepCount, p.kind == Kind::Continuous ? 0 : p.kind == Kind::Toggle ? 1 : p.steps)
      << step_ << " (" << p.key << ")";
  ASSERT_NEAR(info.defaultNormalizedValue, normalize(p, p.def), 1e-12) << step_ << " (" << p.key << ")";
  ASSERT_EQ(info.unitId, 0);
  ASSERT_EQ(info.flags, kParamCanAutomate | (p.kind == Kind::Choice ? kParamIsList : 0)) << step_;
}

// Handlers set, replaced and taken away: each stored one holds one reference of its own.
void Probe::op_handler() {
  // 0 and 1 pick a handler and 2 takes it away. Setting the stored one again is possible and must
  // leave it at two references, not three.
  const std::uint32_t r = pick(3);
  Handler* next = r == 2 ? nullptr : &handlers_[r];
  step_ = "setComponentHandler";
  ASSERT_EQ(ctrl()->vtbl->setComponentHandler(ctrl(), reinterpret_cast<IComponentHandler*>(next)), kResultOk);
  // Also applies to a closed instance: a handler set after terminate is stored again, and the last
  // release has to let it go.
  held_.handler = next;
  for (const Handler& k : handlers_)
    ASSERT_EQ(k.refs, &k == held_.handler ? 2 : 1) << step_ << ": a handler's references";
}

// The state saved now, restored into a fresh instance: the same values, and the same bytes on its
// second save.
void Probe::op_fresh_restore() {
  step_ = "fresh restore";
  tresult r = 0;
  const std::string bytes = saved(held_, &r);
  ASSERT_EQ(r, kResultOk);
  Held fresh;
  std::string why;
  ASSERT_TRUE(create(fresh, why)) << why;
  auto* fc = comp_of(fresh);
  ASSERT_EQ(fc->vtbl->initialize(fc, reinterpret_cast<FUnknown*>(&app_)), kResultOk);
  Stream s{&kStreamVtbl, bytes};
  // 0 hands over the whole state in as few reads as the plugin asks for; otherwise each read gets
  // at most 1 to 4096 bytes.
  s.chunk = chance(2) ? 0 : 1 + static_cast<std::int32_t>(pick(4096));
  ASSERT_EQ(restore(fresh, s), kResultOk) << step_;
  IEditController* fctrl = ctrl_of(fresh);
  for (ParamID id = 0; id < specs_.size(); ++id) {
    // Compared with the model of the first instance, so an error shared by its save and its own
    // readings would still show.
    ASSERT_NEAR(fctrl->vtbl->getParamNormalized(fctrl, id), normalize(specs_[id], held_.values[id]), 1e-12)
        << step_ << ": parameter " << id;
  }
  ASSERT_EQ(saved(fresh), bytes) << step_ << ": the second save differs";
  // Skipped half the time, so that the final release has to clean up with and without a terminate
  // before it.
  if (chance(2)) {
    ASSERT_EQ(fc->vtbl->terminate(fc), kResultOk);
  }
  release_all(fresh);
}

void Probe::run(int steps) {
  std::string why;
  ASSERT_TRUE(create(held_, why)) << why;
  // A fresh instance holds every parameter's default.
  check_all_values("fresh instance");
  if (::testing::Test::HasFatalFailure()) return;
  for (int i = 0; i < steps; ++i) {
    // State and process get two of the 16 draws each, since the other checks depend on what they
    // change. A fresh instance comes up once in 96 steps, about four times in a run of 400.
    switch (pick(16)) {
      case 0: op_lifecycle(); break;
      case 1: op_query(); break;
      case 2: op_count(); break;
      case 3: op_buses(); break;
      case 4: op_arrangements(); break;
      case 5: op_setup(); break;
      case 6:
      case 7: op_component_state(); break;
      case 8: op_controller_state(); break;
      case 9:
      case 10: op_process(); break;
      case 11: op_set_param(); break;
      case 12:
        // Stops at the first failure, so that step_ still describes the call that went wrong when
        // it is reported below.
        for (int k = 0; k < 4 && !::testing::Test::HasFailure(); ++k) op_conversions();
        break;
      case 13:
        for (int k = 0; k < 4 && !::testing::Test::HasFailure(); ++k) op_texts();
        break;
      case 14: op_info(); break;
      default:
        if (chance(6)) op_fresh_restore();
        else op_handler();
        break;
    }
    // Asks for any failure and not just fatal ones, because create records its mismatches with
    // EXPECT. The step number and text, together with the seed, are enough to find the call again.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "at step " << i << ": " << step_;
      return;
    }
  }
  release_all(held_);
}

// The parameter is the seed of the random host.
class Vst3ProbeTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Vst3ProbeTest, AHostCallingInAndOutOfOrderGetsTheAnswersOfTheModel) {
  std::string error;
  // Declared before the probe and so destroyed after it, which the reference inside the probe
  // relies on.
  auto module = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  Probe probe(*module, GetParam());
  probe.run(400);
}

// A host saves its project right after a block that moved a parameter: the saved state holds the
// block's value, even while the editor socket's thread drains the host values at the same moment.
TEST(Vst3StateRace, AStateSavedRightAfterABlockHoldsTheBlocksValue) {
  std::string error;
  auto module = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  auto inst = Instance::create(*module, &error);
  ASSERT_TRUE(inst) << error;
  ASSERT_TRUE(inst->prepare(48000, 64));
  std::vector<float> l(64), r(64);
  int stale = 0;
  // Repeated many times because the two threads meet at the critical moment only now and then.
  for (int i = 0; i < 3000; ++i) {
    // Changes on each pass, so an old value cannot pass for the new one: neighbours lie 0.01 *
    // 19980 = 199.8 apart, far over the tolerance. With i at 150, n is 0.5 and the save must hold
    // 20 + 9990 = 10010.
    const double n = (i % 100) / 100.0;  // a_f_cutoff, 20 Hz to 20 kHz
    ASSERT_EQ(inst->process(l.data(), r.data(), 64, {}, {{16, 0, n}}), kResultOk);
    const auto state = inst->get_state();
    ASSERT_TRUE(state);
    const double saved = nlohmann::json::parse(*state).at("params").at("a_f_cutoff").get<double>();
    // Counts the misses instead of stopping at the first, so the failure message shows how often
    // it happens.
    stale += std::fabs(saved - (20 + n * 19980)) > 1e-6;
  }
  EXPECT_EQ(stale, 0) << "saves that missed the block's value";
}

// Each seed is a test of its own with its own load of the module, so one that fails can be run
// alone.
INSTANTIATE_TEST_SUITE_P(Seeds, Vst3ProbeTest, ::testing::Values(1u, 58u, 77u, 2026u, 90210u));

}  // namespace vst3_probe
}  // namespace
}  // namespace vesk::testhost
