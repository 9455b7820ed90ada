// A seeded random probe of the engine's command path: requests of every command type (good and bad payloads,
// with and without ids, participants and times), undo, redo and compaction of its store, each step checked
// against a plain model of the state, the journal, the two stacks, the held-back list and the written state.
// VESK_STATE_PROBE_STEPS asks for longer runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ids.h"
#include "engine/commands/command_entry.h"
#include "engine/state_sync/command_request.h"
#include "engine/state_sync/state_snapshot.h"
#include "engine/store/electric_ledger.h"
#include "engine/store/engine_store.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
namespace sync_probe {

using nlohmann::json;
using state::ParticipantKind;

// The low 48 bits, the part of a time that an id has room for.
constexpr std::uint64_t kTimeMask = 0xFFFFFFFFFFFFull;

struct MTrim {
  double scale = 1.0, offset = 0.0;
};
struct MVintage {
  double years = 0.0, hours = 0.0;
  std::string climate;
  std::uint64_t seed = 0;
  std::map<std::string, MTrim> trims;
};
struct MStep {
  double note = 0.0;
  bool accent = false, slide = false;
  double value = 1.0;
};
struct MState {
  std::map<std::string, double> controls;
  std::set<std::pair<std::string, std::string>> patches;
  std::map<std::uint32_t, double> held;
  std::vector<MStep> sequence;
  std::optional<MVintage> vintage;
  std::uint64_t changes = 0;
};

// One sealed command as the model keeps it.
struct MEntry {
  std::string type;
  ParticipantKind kind = ParticipantKind::User;
  std::string who;
  Ulid id;
  std::uint64_t ts = 0;
  bool reversible = false;
  // Given by the request, or the id text of the command that an undo or redo record belongs to.
  std::optional<std::string> caused_by;
  json payload;
  // Stays 0 for a held-back command, which is compared with a sealed command of seq 0.
  std::uint64_t seq = 0;
};

struct Control {
  double min, max, def;
};
// Each entry is (min, max, default). A value is clamped to the range, and the default stands in as
// previous while nothing is stored for the control.
const std::map<std::string, Control> kControls = {
    {"cutoff", {0.0, 1.0, 0.5}}, {"res", {0.0, 4.0, 1.0}}, {"tune", {-12.0, 12.0, 0.0}}};

struct CatalogueFlags {
  bool reversible, human;
};
// Each entry is (reversible, needs a person). A type not in this table is unknown to the model.
const std::map<std::string, CatalogueFlags> kTypes = {
    {"panel.set", {true, false}},     {"sequence.set", {true, false}}, {"patch.connect", {true, false}},
    {"patch.disconnect", {true, false}}, {"note.on", {false, false}},  {"note.off", {false, false}},
    {"vintage.set", {true, true}}};

// Quotes text as the refusal messages do, with escapes: a trim key made of a, a quote, b, a tab
// and c comes out as "a\"b\tc".
std::string quoted(const std::string& t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}
std::string type_form(const std::string& t) { return "CommandType(" + quoted(t) + ")"; }

// The expected answer of one request.
struct Expect {
  // The order must match the alternatives of CommandOutcome, because run compares this value with
  // the variant's index.
  enum Kind { Applied, Awaiting, Rejected } kind = Rejected;
  std::string reason;  // for Awaiting and Rejected; empty prefix check when `prefix` is set
  bool prefix = false;
};

// A second, simpler form of the engine's command handling. request, step and compact each change
// the model as the engine is expected to change and return the answer to expect; run then compares
// both. Requests go through complete, which fills in the payload, and then reduce, which changes
// the state; step uses reduce alone.
class Model {
 public:
  Model(std::size_t journal_bound, std::size_t stack_bound, std::size_t pending_bound, bool jacks)
      : jb_(journal_bound), sb_(stack_bound), pb_(pending_bound), jacks_(jacks) {}

  MState state;
  std::deque<MEntry> journal, undo, redo, pending;
  // counter is the next seq and is never set back. command_count counts requests, refused ones
  // too. length counts the entries appended since the start or the last compaction, including
  // those the bound has dropped.
  std::uint64_t counter = 0, command_count = 0, length = 0;
  // The seq of the last appended entry, still known when the journal holds nothing, as with a
  // bound of 0.
  std::optional<std::uint64_t> sink_last;

  // A request: completion, then dispatch.
  Expect request(MEntry cmd, bool have_id, bool have_reversible) {
    // Counted before any check, so a refused request still uses up the number that a made id
    // carries.
    ++command_count;
    // The made id holds the time in its top 48 bits and the request's number as its low half: time
    // 1000 in the second request gives hi = 1000 << 16 and lo = 2.
    if (!have_id) cmd.id = Ulid{(cmd.ts & kTimeMask) << 16, command_count};
    if (!have_reversible) cmd.reversible = kTypes.count(cmd.type) ? kTypes.at(cmd.type).reversible : false;
    // The order of these checks decides which refusal is reported. A refusal here is plain text,
    // while the later ones name the type.
    if (std::optional<std::string> refusal = complete(cmd)) return {Expect::Rejected, *refusal};
    const auto spec = kTypes.find(cmd.type);
    if (spec == kTypes.end()) return {Expect::Rejected, "UnknownCommandType(" + type_form(cmd.type) + ")"};
    // This comes after complete, so a held-back command already carries its previous, and before
    // counter moves, so it takes no seq. It also comes before the check for the reserved key, so a
    // command with that key is held back and not refused.
    if (cmd.kind == ParticipantKind::Ai && spec->second.human) {
      pending.push_back(cmd);
      while (pending.size() > pb_) pending.pop_front();
      return {Expect::Awaiting,
              cmd.type + " requires a human and the terminal " + cmd.who + " is driven; a hand must confirm it"};
    }
    if (cmd.payload.is_object() && cmd.payload.contains("_yoln_journal"))
      return {Expect::Rejected, "ReservedJournalSyntax(" + type_form(cmd.type) + ")"};
    // The number is taken before the reducer runs, so a refused command leaves a gap in the
    // sequence.
    cmd.seq = counter++;
    // The reducer works on a copy, and the copy replaces the state only on success, so a refusal
    // changes nothing, the change count included.
    MState next = state;
    Expect e;
    if (std::optional<std::string> err = reduce(next, cmd, false)) {
      // Reader messages past the fixed prefix are the reader's own wording: only the prefix is known.
      e.prefix = err->back() == '\x01';
      if (e.prefix) err->pop_back();
      e.reason = "ReducerRefused { type_: " + type_form(cmd.type) + ", reason: " + quoted("reducer failed: " + *err);
      // The closing quote goes too, so that what is left is a true beginning of the engine's
      // longer message.
      if (e.prefix) e.reason.pop_back();
      else e.reason += " }";
      return e;
    }
    state = std::move(next);
    append(cmd);
    // The table decides and not the command's own flag, which a request may set. A note, being not
    // reversible, leaves the redo stack as it is.
    if (spec->second.reversible) {
      push(undo, cmd);
      redo.clear();
    }
    return {Expect::Applied, ""};
  }

  // Undo (true) or redo; the failure text or none.
  std::optional<std::string> step(bool back) {
    // The entry leaves its stack before the reducer runs, so after a failure it is on neither
    // stack, and the state, counter and journal stay as they were.
    std::deque<MEntry>& from = back ? undo : redo;
    if (from.empty()) return back ? "no command in undo stack" : "no command in redo stack";
    MEntry e = from.back();
    from.pop_back();
    MState next = state;
    if (std::optional<std::string> err = reduce(next, e, back)) return "reducer error: reducer failed: " + *err;
    state = std::move(next);
    MEntry r;
    r.type = e.type + (back ? "#undo" : "#redo");
    r.kind = e.kind;
    r.who = e.who;
    r.caused_by = ulid_text(e.id);
    r.payload = json::object({{"_yoln_journal", {{"of", ulid_text(e.id)}, {"op", back ? "undo" : "redo"}}}});
    // n is taken before the record is appended. k tells an undo from a redo of the same command at
    // the same length.
    const std::uint64_t n = length, k = back ? 1 : 2;
    // Shifting n by 40 keeps its low 24 bits in lo; the next 16 are mixed into the low 16 bits of
    // hi, beside the time. With n = 5, the redo of a command whose lo is 7 gets 7 ^ (5 << 40) ^ 2,
    // which is (5 << 40) + 5.
    r.id.lo = e.id.lo ^ (n << 40) ^ k;
    r.id.hi = (e.ts << 16) | ((e.id.hi & 0xFFFF) ^ ((n >> 24) & 0xFFFF));
    r.ts = e.ts;
    r.reversible = false;
    r.seq = counter++;
    append(r);
    // The original entry moves to the other stack with its own id and seq; the record just made is
    // only journalled.
    push(back ? redo : undo, e);
    return std::nullopt;
  }

  std::uint64_t compact(MEntry cmd) {
    // Without journal entries the last seq that went into the journal is kept, or 0 when there was
    // none. counter stays as it is, so later numbers go on upwards.
    std::uint64_t keep = !journal.empty() ? journal.back().seq : sink_last.value_or(0);
    cmd.seq = keep;
    journal.clear();
    // The length starts again and append makes it 1, which the ids of later undo records depend
    // on.
    length = 0;
    append(cmd);
    undo.clear();
    redo.clear();
    return keep;
  }

 private:
  void append(const MEntry& e) {
    journal.push_back(e);
    ++length;
    sink_last = e.seq;
    while (journal.size() > jb_) journal.pop_front();
  }
  void push(std::deque<MEntry>& s, const MEntry& e) {
    // With a bound of 0 the new entry is dropped at once, so the stack stays empty.
    s.push_back(e);
    while (s.size() > sb_) s.pop_front();
  }

  static bool is_number(const json& p, const char* k) { return p.is_object() && p.contains(k) && p[k].is_number(); }

  std::optional<std::string> complete(MEntry& c) const {
    // Checks a request and writes into its payload what undo will need, read from the state before
    // the command. It returns the refusal text, or nothing. Types without a branch here, the notes
    // among them, pass through unchanged.
    json& p = c.payload;
    if (c.type == "panel.set") {
      if (!p.is_object() || !p.contains("key") || !p["key"].is_string()) return "panel.set needs a key";
      const std::string key = p["key"];
      const auto ctl = kControls.find(key);
      if (ctl == kControls.end()) return "the engine publishes no control " + key + " for this circuit";
      if (!is_number(p, "value") || !std::isfinite(p["value"].get<double>())) return "panel.set needs a finite value";
      const double asked = p["value"];
      // A value of 1.7 for cutoff becomes 1.0, with 1.7 kept as asked; previous is 0.5 if cutoff
      // was not stored before.
      const double v = asked < ctl->second.min ? ctl->second.min : asked > ctl->second.max ? ctl->second.max : asked;
      const auto stored = state.controls.find(key);
      p["value"] = v;
      p["asked"] = asked;
      p["previous"] = stored != state.controls.end() ? stored->second : ctl->second.def;
    } else if (c.type == "sequence.set") {
      if (!p.is_object()) return "sequence.set's payload is not an object";
      json prev = json::array();
      for (const MStep& s : state.sequence)
        prev.push_back({{"note", s.note}, {"accent", s.accent}, {"slide", s.slide}, {"value", s.value}});
      // A previous sent with the request is replaced, so undo goes back to the pattern that was
      // really there.
      p["previous"] = prev;
    } else if (c.type == "vintage.set") {
      if (!p.is_object()) return "vintage.set's payload is not an object";
      p["previous"] = state.vintage ? vintage_value(*state.vintage) : json(nullptr);
    } else if (c.type == "patch.connect" && jacks_) {
      // Runs only when the design has a jack list. Both fields must be texts and both names known
      // before a direction is judged, so in1 to nowhere is refused for the unknown jack, not for
      // in1 being an input.
      for (const char* k : {"from", "to"})
        if (!p.is_object() || !p.contains(k) || !p[k].is_string()) return std::string("patch.connect needs a ") + k;
      const std::string from = p["from"], to = p["to"];
      for (const std::string& j : {from, to})
        if (!is_jack(j)) return "the instrument has no jack " + j + " to patch";
      if (!is_output(from)) return "a cord runs from an output to an input: " + from + " is an input";
      if (is_output(to)) return "a cord runs from an output to an input: " + to + " is an output";
    }
    return std::nullopt;
  }
  static bool is_jack(const std::string& j) { return j == "out1" || j == "out2" || j == "in1" || j == "in2"; }
  // Enough to tell the direction, as it is asked only about names that passed is_jack.
  static bool is_output(const std::string& j) { return j.rfind("out", 0) == 0; }

  static json vintage_value(const MVintage& v) {
    json o = {{"years", v.years}, {"hours", v.hours}, {"climate", v.climate}, {"seed", v.seed}};
    if (!v.trims.empty()) {
      json t = json::object();
      for (const auto& [k, tr] : v.trims) t[k] = {{"scale", tr.scale}, {"offset", tr.offset}};
      o["trims"] = t;
    }
    return o;
  }

  // Reads a step list; a trailing '\x01' marks a message whose tail is the reader's wording.
  static std::optional<std::string> read_steps(const json& v, std::vector<MStep>& out) {
    // The marker alone: the caller puts its own fixed text in front, and only that text is
    // compared.
    if (!v.is_array()) return std::string("\x01");
    for (const json& s : v) {
      MStep st;
      if (s.is_array()) {  // the fields in order; the note is required, the rest have defaults
        if (s.empty() || s.size() > 4 || !s[0].is_number()) return std::string("\x01");
        st.note = s[0];
        if (s.size() > 1) st.accent = s[1];
        if (s.size() > 2) st.slide = s[2];
        if (s.size() > 3) st.value = s[3];
        out.push_back(st);
        continue;
      }
      if (!s.is_object()) return std::string("\x01");
      // This message has no marker, so it is compared in full.
      if (!s.contains("note")) return std::string("missing field `note`");
      if (!s["note"].is_number()) return std::string("\x01");
      st.note = s["note"];
      // value() throws on a member of the wrong kind. Gen::step gives these members the right
      // kind, so a new sort of bad step there needs a check here.
      st.accent = s.value("accent", false);
      st.slide = s.value("slide", false);
      st.value = s.value("value", 1.0);
      out.push_back(st);
    }
    return std::nullopt;
  }
  static std::optional<MVintage> read_vintage(const json& v) {
    // Reads what vintage_value wrote, where years is present; operator[] on a const object needs
    // the key to exist.
    if (!v.is_object() || !v["years"].is_number()) return std::nullopt;
    MVintage out;
    out.years = v["years"];
    out.hours = v.value("hours", 0.0);
    out.climate = v.value("climate", std::string());
    out.seed = v.value("seed", std::uint64_t{0});
    if (v.contains("trims"))
      for (const auto& [k, t] : v["trims"].items()) out.trims[k] = MTrim{t["scale"], t["offset"]};
    return out;
  }

  // Applies (revert false) or reverts a command to `s`; the reducer's message on failure.
  static std::optional<std::string> reduce(MState& s, const MEntry& c, bool revert) {
    // The reducers of all command types in one function. Each refusal returns before s is changed,
    // and the count at the end is reached only by a command that succeeds.
    const json& p = c.payload;
    const auto text = [&](const char* k) -> std::optional<std::string> {
      if (p.is_object() && p.contains(k) && p[k].is_string()) return p[k].get<std::string>();
      return std::nullopt;
    };
    const auto finite = [&](const char* k) -> std::optional<double> {
      if (!is_number(p, k) || !std::isfinite(p[k].get<double>())) return std::nullopt;
      return p[k].get<double>();
    };
    if (c.type == "panel.set") {
      const auto key = text("key");
      if (!key) return "the payload carries no key";
      if (revert) {
        // Without a number under previous, undo removes the control instead of setting it.
        if (is_number(p, "previous")) s.controls[*key] = p["previous"];
        else s.controls.erase(*key);
      } else {
        const auto v = finite("value");
        if (!v) return "the payload carries no finite number value";
        s.controls[*key] = *v;
      }
    } else if (c.type == "sequence.set") {
      std::vector<MStep> steps;
      if (revert && !(p.is_object() && p.contains("previous"))) {
        s.sequence.clear();
      } else {
        // A missing key reads as null, which is not an array, so it is refused like steps of the
        // wrong kind.
        const json none;
        const json& v = p.is_object() && p.contains(revert ? "previous" : "steps") ? p[revert ? "previous" : "steps"]
                                                                                  : none;
        if (auto err = read_steps(v, steps))
          return (revert ? "the payload's previous pattern is not a pattern: " : "the payload's steps are not a "
                                                                                  "pattern: ") + *err;
        s.sequence = steps;
      }
    } else if (c.type == "patch.connect" || c.type == "patch.disconnect") {
      const auto from = text("from");
      if (!from) return "the payload carries no from";
      const auto to = text("to");
      if (!to) return "the payload carries no to";
      const bool connecting = c.type == "patch.connect";
      const std::pair<std::string, std::string> cord{*from, *to};
      // Connecting and undoing a disconnect add the cord; disconnecting and undoing a connect
      // remove it. Cords are a set, so a cord connected twice is there once: the first undo
      // removes it and the second finds nothing, which is refused only for a plain disconnect.
      if (connecting != revert) {
        s.patches.insert(cord);
      } else if (s.patches.erase(cord) == 0 && !revert) {
        return "there is no patch from " + *from + " to " + *to + " to disconnect";
      }
    } else if (c.type == "note.on" || c.type == "note.off") {
      if (revert) return "a note is not reversible: it was played";
      const auto n = finite("note");
      if (!n) return "the payload carries no finite number note";
      // Judged as the key it becomes (127.4 holds 127), rounding halves away from zero.
      const double r = *n < 0.0 ? -std::floor(-*n + 0.5) : std::floor(*n + 0.5);
      // 128.5 rounds to 129 and is refused, and so is -3.25 as -3; 60.5 becomes key 61. The
      // message shows the number as it was sent.
      if (r < 0.0 || r > 127.0) return "note " + note_text(*n) + " is not a MIDI note number";
      const auto key = static_cast<std::uint32_t>(r);
      if (c.type == "note.on") {
        // A velocity that is missing or not a number counts as 1; others are clamped, so 1.7 is
        // held as 1 and -0.2 as 0.
        double v = is_number(p, "velocity") ? p["velocity"].get<double>() : 1.0;
        s.held[key] = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
      } else {
        // Releasing a key that is not held is no error and still counts as a change.
        s.held.erase(key);
      }
    } else if (c.type == "vintage.set") {
      if (revert) {
        if (!p.contains("previous") || p["previous"].is_null()) {
          s.vintage.reset();
        } else {
          auto v = read_vintage(p["previous"]);
          if (!v) return std::string("the payload's previous vintage is not one: \x01");
          s.vintage = *v;
        }
      } else {
        const auto years = finite("years");
        if (!years) return "the payload carries no finite number years";
        if (*years < 0.0) return "the instrument cannot be younger than new";
        // Starts from a blank vintage, so hours, climate, seed or trims that the command leaves
        // out do not carry over from the old one.
        MVintage v;
        v.years = *years;
        if (p.contains("trims")) {
          if (!p["trims"].is_object()) return "trims is not an object of {control: {scale, offset}}";
          for (const auto& [k, t] : p["trims"].items()) {
            // A trim that is no object, or lacks a number, gets scale 1 or offset 0 in its place.
            // The plain number 5 is therefore a neutral trim and is skipped below.
            const double sc = t.is_object() && t.contains("scale") && t["scale"].is_number() ? t["scale"].get<double>()
                                                                                             : 1.0;
            const double of = t.is_object() && t.contains("offset") && t["offset"].is_number()
                                  ? t["offset"].get<double>()
                                  : 0.0;
            // Must come before the range check: infinity is also above 2.0 and would get the other
            // message.
            if (!std::isfinite(sc) || !std::isfinite(of)) return "the trim on " + k + " is not a number";
            if (sc < 0.1 || sc > 2.0 || std::fabs(of) > 0.5)
              return "the trim on " + k + " is outside what a trimmer reaches: scale 0.1 to 2, offset within \u00B10.5";
            // Trims that change nothing are not stored, so the vintage may end up with no trims at
            // all.
            if (std::fabs(sc - 1.0) < 1e-12 && std::fabs(of) < 1e-12) continue;
            v.trims[k] = MTrim{sc, of};
          }
        }
        // Of the wrong kind, these three are ignored and not refused. A seed of -2 or 3.0 leaves
        // the default 0.
        if (is_number(p, "hours")) v.hours = p["hours"];
        if (p.contains("climate") && p["climate"].is_string()) v.climate = p["climate"];
        if (p.contains("seed") && p["seed"].is_number_integer() && !p["seed"].is_number_float() &&
            (p["seed"].is_number_unsigned() || p["seed"].get<std::int64_t>() >= 0))
          v.seed = p["seed"].get<std::uint64_t>();
        s.vintage = v;
      }
    }
    // Undo passes here too, so changes only grows.
    ++s.changes;
    return std::nullopt;
  }

  // The few bad notes the probe sends, written as the messages write numbers.
  static std::string note_text(double n) {
    // A new bad note in Gen::request needs its text here, or it is taken for -3.25.
    if (n == 200.0) return "200";
    if (n == -1.0) return "-1";
    if (n == 128.5) return "128.5";
    return "-3.25";
  }

  std::size_t jb_, sb_, pb_;
  bool jacks_;
};

// ----- the product against the model -----

void expect_entry(const state::SealedCommand& got, const MEntry& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.seq, want.seq);
  EXPECT_EQ(got.command.type, want.type);
  EXPECT_EQ(got.command.participant.kind, want.kind);
  EXPECT_EQ(got.command.participant.id, want.who);
  EXPECT_EQ(got.command.id, want.id) << ulid_text(got.command.id) << " vs " << ulid_text(want.id);
  EXPECT_EQ(got.command.ts, want.ts);
  EXPECT_EQ(got.command.reversible, want.reversible);
  EXPECT_EQ(got.command.caused_by, want.caused_by);
  EXPECT_EQ(*got.command.payload, want.payload);
}

void expect_history(const state::History& got, const std::deque<MEntry>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    expect_entry(got[i], want[i], std::string(what) + " #" + std::to_string(i));
}

void expect_state(const StateSnapshot& got, const MState& want) {
  EXPECT_EQ(got.controls, want.controls);
  EXPECT_EQ(got.patches, want.patches);
  EXPECT_EQ(got.held, want.held);
  EXPECT_EQ(got.changes, want.changes);
  ASSERT_EQ(got.sequence.size(), want.sequence.size());
  for (std::size_t i = 0; i < got.sequence.size(); ++i) {
    EXPECT_EQ(got.sequence[i].note, want.sequence[i].note);
    EXPECT_EQ(got.sequence[i].accent, want.sequence[i].accent);
    EXPECT_EQ(got.sequence[i].slide, want.sequence[i].slide);
    EXPECT_EQ(got.sequence[i].value, want.sequence[i].value);
  }
  ASSERT_EQ(got.vintage.has_value(), want.vintage.has_value());
  if (!got.vintage) return;
  EXPECT_EQ(got.vintage->years, want.vintage->years);
  EXPECT_EQ(got.vintage->hours, want.vintage->hours);
  EXPECT_EQ(got.vintage->climate, want.vintage->climate);
  EXPECT_EQ(got.vintage->seed, want.vintage->seed);
  ASSERT_EQ(got.vintage->trims.size(), want.vintage->trims.size());
  for (const auto& [k, t] : want.vintage->trims) {
    ASSERT_TRUE(got.vintage->trims.count(k)) << k;
    EXPECT_EQ(got.vintage->trims.at(k).scale, t.scale);
    EXPECT_EQ(got.vintage->trims.at(k).offset, t.offset);
  }
}

// Works because ordered_json keeps keys in the order of the text; plain json would sort them and
// hide a wrong order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& o) {
  std::vector<std::string> k;
  for (const auto& item : o.items()) k.push_back(item.key());
  return k;
}
using Keys = std::vector<std::string>;

// The written state: key order, number kinds and values, read back with the order kept.
void expect_written(const StateSnapshot& got, const MState& want) {
  std::string text;
  serialize_state_snapshot(got, text);
  ASSERT_EQ(text.find('\n'), std::string::npos) << text;
  const auto w = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(keys_of(w), (Keys{"controls", "patches", "held", "sequence", "vintage", "changes"})) << text;
  ASSERT_TRUE(w["changes"].is_number_unsigned()) << text;
  EXPECT_EQ(w["changes"].get<std::uint64_t>(), want.changes);
  ASSERT_EQ(w["controls"].size(), want.controls.size()) << text;
  // The model's map runs in step with the written keys, so order and content are checked together.
  // The size check above keeps the iterator within the map.
  auto c = want.controls.begin();
  for (const auto& item : w["controls"].items()) {
    EXPECT_EQ(item.key(), c->first);
    EXPECT_TRUE(item.value().is_number_float()) << text;  // doubles keep ".0" on whole values
    EXPECT_EQ(item.value().get<double>(), c->second);
    ++c;
  }
  ASSERT_EQ(w["patches"].size(), want.patches.size()) << text;
  auto p = want.patches.begin();
  for (const auto& cord : w["patches"]) {
    EXPECT_EQ(cord, (nlohmann::ordered_json{p->first, p->second}));
    ++p;
  }
  ASSERT_EQ(w["held"].size(), want.held.size()) << text;
  auto h = want.held.begin();
  for (const auto& item : w["held"].items()) {
    EXPECT_EQ(item.key(), std::to_string(h->first)) << text;
    EXPECT_TRUE(item.value().is_number_float()) << text;
    EXPECT_EQ(item.value().get<double>(), h->second);
    ++h;
  }
  ASSERT_EQ(w["sequence"].size(), want.sequence.size());
  for (std::size_t i = 0; i < want.sequence.size(); ++i) {
    const auto& s = w["sequence"][i];
    EXPECT_EQ(keys_of(s), (Keys{"note", "accent", "slide", "value"})) << text;
    EXPECT_EQ(s["note"].get<double>(), want.sequence[i].note);
    EXPECT_EQ(s["accent"].get<bool>(), want.sequence[i].accent);
    EXPECT_EQ(s["slide"].get<bool>(), want.sequence[i].slide);
    EXPECT_EQ(s["value"].get<double>(), want.sequence[i].value);
  }
  if (!want.vintage) {
    EXPECT_TRUE(w["vintage"].is_null()) << text;
    return;
  }
  const auto& v = w["vintage"];
  const MVintage& m = *want.vintage;
  Keys vk{"years", "hours", "climate", "seed"};
  if (!m.trims.empty()) vk.push_back("trims");
  ASSERT_EQ(keys_of(v), vk) << text;
  EXPECT_EQ(v["years"].get<double>(), m.years);
  EXPECT_EQ(v["hours"].get<double>(), m.hours);
  EXPECT_EQ(v["climate"].get<std::string>(), m.climate);
  EXPECT_TRUE(v["seed"].is_number_unsigned()) << text;
  EXPECT_EQ(v["seed"].get<std::uint64_t>(), m.seed);
  if (m.trims.empty()) return;
  auto t = m.trims.begin();
  for (const auto& item : v["trims"].items()) {
    EXPECT_EQ(item.key(), t->first);
    EXPECT_EQ(keys_of(item.value()), (Keys{"scale", "offset"})) << text;
    EXPECT_EQ(item.value()["scale"].get<double>(), t->second.scale);
    EXPECT_EQ(item.value()["offset"].get<double>(), t->second.offset);
    ++t;
  }
}

// The request as text, in the object form (keys in any order, nulls for some missing fields) or the array form.
std::string request_text(const CommandRequest& r, std::mt19937_64& rng) {
  const auto coin = [&rng] { return (rng() & 1u) != 0; };
  const json who = r.participant ? (coin() ? json{{"id", r.participant->id},
                                                  {"kind", state::participant_kind_text(r.participant->kind)}}
                                           : json::array({state::participant_kind_text(r.participant->kind),
                                                          r.participant->id}))
                                 : json(nullptr);
  // In the order of the array form. names below uses the same order, so the two lists must change
  // together.
  const json fields[] = {r.type,
                         *r.payload,
                         who,
                         r.id ? json(*r.id) : json(nullptr),
                         r.ts ? json(*r.ts) : json(nullptr),
                         r.reversible ? json(*r.reversible) : json(nullptr),
                         r.caused_by ? json(*r.caused_by) : json(nullptr)};
  if (coin()) {
    // Only null fields at the end may be cut, and the type stays, so nothing the request says is
    // lost.
    std::size_t n = 7;
    while (n > 1 && fields[n - 1].is_null() && coin()) --n;  // an array may end early
    json a = json::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back(fields[i]);
    return a.dump();
  }
  // The type goes by either of two keys, and both must read the same.
  const char* names[] = {coin() ? "type" : "type_", "payload", "participant", "id", "ts", "reversible", "caused_by"};
  std::vector<std::size_t> order = {0, 1, 2, 3, 4, 5, 6};
  std::shuffle(order.begin(), order.end(), rng);
  std::string text = "{";
  for (std::size_t i : order) {
    // The type is written at all times; a null field is either left out or written as null, and
    // both must read as not given.
    if (i > 0 && fields[i].is_null() && coin()) continue;
    if (text.size() > 1) text += coin() ? ", " : ",";
    text += json(names[i]).dump() + ":" + fields[i].dump();
  }
  // An unknown member with a nested value, which the reader must pass over whole.
  if (coin()) text += std::string(text.size() > 1 ? "," : "") + "\"extra\":[{\"a\":[1,{}]}]";
  return text + "}\n";
}

// The written outcome: its keys in order and the command as the model has it.
void expect_written_outcome(const CommandOutcome& got, const Expect& want, const MEntry* entry) {
  // entry may be null only for a refusal, which returns before it is used.
  std::string text;
  serialize_command_outcome(got, text);
  const auto w = nlohmann::ordered_json::parse(text);
  if (want.kind == Expect::Rejected) {
    ASSERT_EQ(keys_of(w), (Keys{"result", "reason", "state"})) << text;
    EXPECT_EQ(w["result"], "rejected");
    if (!want.prefix) {
      EXPECT_EQ(w["reason"], want.reason);
    }
    return;
  }
  const bool applied = want.kind == Expect::Applied;
  ASSERT_EQ(keys_of(w), applied ? (Keys{"result", "sealed", "state"}) : (Keys{"result", "cmd", "reason", "state"}))
      << text;
  EXPECT_EQ(w["result"], applied ? "applied" : "awaiting_confirmation");
  if (applied) {
    ASSERT_EQ(keys_of(w["sealed"]), (Keys{"command", "seq"})) << text;
    EXPECT_EQ(w["sealed"]["seq"].get<std::uint64_t>(), entry->seq);
  } else {
    EXPECT_EQ(w["reason"], want.reason);
  }
  const auto& c = applied ? w["sealed"]["command"] : w["cmd"];
  ASSERT_EQ(keys_of(c), (Keys{"id", "type_", "participant", "ts", "reversible", "caused_by", "payload"})) << text;
  EXPECT_EQ(c["id"], ulid_text(entry->id));
  EXPECT_EQ(c["type_"], entry->type);
  EXPECT_EQ(keys_of(c["participant"]), (Keys{"kind", "id"})) << text;
  EXPECT_EQ(c["participant"]["kind"], entry->kind == ParticipantKind::Ai ? "Ai" : "User");
  EXPECT_EQ(c["participant"]["id"], entry->who);
  EXPECT_EQ(c["ts"].get<std::uint64_t>(), entry->ts);
  EXPECT_EQ(c["reversible"].get<bool>(), entry->reversible);
  if (entry->caused_by) {
    EXPECT_EQ(c["caused_by"], *entry->caused_by);
  } else {
    EXPECT_TRUE(c["caused_by"].is_null()) << text;
  }
  Keys sorted = keys_of(c["payload"]);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << text;
  // A number that is not finite is written as null.
  if (json::parse(entry->payload.dump()) == entry->payload) {
    EXPECT_EQ(json::parse(c["payload"].dump()), entry->payload) << text;
  }
}

// ----- random requests -----

class Gen {
 public:
  // One seed fixes the whole run of draws, so a failing seed can be played again; adding or moving
  // a draw changes everything after it.
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  // n must be at least 1, since 0 - 1 would wrap to the largest size.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin(double p = 0.5) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
  template <class T>
  T one_of(std::initializer_list<T> xs) { return xs.begin()[pick(xs.size())]; }
  std::uint64_t bits() { return rng_(); }

  json jack() {
    // One cord comes often, so that it is connected twice and undone past where it was.
    return one_of<json>({"out1", "out2", "in1", "in2", "out1", "in1", "out1", "in1", "nowhere", 7});
  }
  json step() {
    if (coin(0.05)) return json::object({{"accent", true}});  // no note
    if (coin(0.15)) {
      json a = json::array();
      const std::size_t n = pick(6);  // 0 and 5 elements are refused
      const json fields[] = {one_of<json>({40, 52.5}), coin(), coin(), one_of<json>({0.0, 1.0, 0.5}), 1};
      for (std::size_t i = 0; i < n; ++i) a.push_back(fields[i]);
      return a;
    }
    json s = {{"note", one_of<json>({36, 48.5, 60, 72, -5})}};
    if (coin()) s["accent"] = coin();
    if (coin()) s["slide"] = coin();
    if (coin()) s["value"] = one_of<json>({0.0, 1.0, 0.25, -1, 2});
    if (coin(0.1)) s["unknown"] = "dropped";
    return s;
  }
  json trims() {
    json t = json::object();
    const std::size_t n = pick(3);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string key = one_of<std::string>({"cutoff", "res", "a\"b\tc", "tune"});
      // A mix of trims that are kept, such as 1.2 with -0.1, neutral, such as scale 1, on the
      // limit, such as 0.1 with -0.5, and refused, such as scale 2.5.
      t[key] = one_of<json>({json{{"scale", 1.2}, {"offset", -0.1}}, json{{"scale", 1}}, json{{"offset", 0.3}},
                             json{{"scale", 2.5}}, json{{"offset", 0.75}}, json{{"scale", 0.1}, {"offset", -0.5}},
                             json{{"scale", 2}, {"offset", 0.5}}, json{{"scale", 0.09}}, json{{"offset", -0.51}},
                             json{{"scale", std::numeric_limits<double>::infinity()}}, json(5), json::array()});
    }
    return t;
  }

  // A request of a random type with a random payload; the model's view of the command beside it.
  CommandRequest request(MEntry& m, bool& have_id, bool& have_reversible) {
    // m gets the command as it was asked, before completion; Model::request works out a missing id
    // or reversible flag and the payload's added fields. The two have_ flags tell it which of the
    // first two were given.
    CommandRequest r;
    // panel.set fills three of the fifteen places, so about one request in five sets a control.
    // bogus and panel.set#undo are not types that a request can use.
    r.type = one_of<std::string>({"panel.set", "panel.set", "panel.set", "sequence.set", "patch.connect",
                                  "patch.connect", "patch.disconnect", "note.on", "note.on", "note.off",
                                  "vintage.set", "vintage.set", "bogus", "panel.set#undo", ""});
    json p = json::object();
    if (r.type == "panel.set") {
      if (!coin(0.05)) p["key"] = one_of<json>({"cutoff", "res", "tune", "cutoff", "nope", 7});
      if (!coin(0.05))
        p["value"] = one_of<json>({0.25, 1.7, -3, 0, 20, "0.5", nullptr, std::numeric_limits<double>::infinity(),
                                   std::uint64_t{3}, -0.5, 0.75});
      if (coin(0.05)) p = json::array({1, 2});
    } else if (r.type == "sequence.set") {
      // Four of ten draws give a bad or absent steps: an array as payload, a text, null, or no key
      // at all. The others give up to three steps.
      const std::size_t what = pick(10);
      if (what == 0) p = json::array({1, 2});
      else if (what == 1) p["steps"] = "no";
      else if (what == 2) p["steps"] = nullptr;
      else if (what != 3) {
        p["steps"] = json::array();
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) p["steps"].push_back(step());
      }
    } else if (r.type == "patch.connect" || r.type == "patch.disconnect") {
      if (!coin(0.05)) p["from"] = jack();
      if (!coin(0.05)) p["to"] = jack();
    } else if (r.type == "note.on" || r.type == "note.off") {
      if (!coin(0.05)) p["note"] = one_of<json>({60, 61, 60.5, 0, 127, 127.4, 9, 200, -1, 128.5, -3.25, "60"});
      if (coin(0.7)) p["velocity"] = one_of<json>({0.5, 1.7, -0.2, "loud", 0, 1});
    } else if (r.type == "vintage.set") {
      if (coin(0.1)) p = json("old");
      else {
        if (!coin(0.05)) p["years"] = one_of<json>({10, 0, 2.5, -1, "ten"});
        if (coin()) p["hours"] = one_of<json>({12.5, -3, "many", 100000});
        if (coin()) p["climate"] = one_of<json>({"dry", "tropical \"wet\"\n", 5});
        if (coin()) p["seed"] = one_of<json>({json(7), json(std::numeric_limits<std::uint64_t>::max()), json(3.0),
                                              json(-2), json("x")});
        if (coin(0.6)) p["trims"] = coin(0.85) ? trims() : one_of<json>({nullptr, json::array({1}), 5});
      }
    }
    // Even with null as its value the reserved key is refused: its presence is what counts.
    if (coin(0.04) && p.is_object()) p["_yoln_journal"] = nullptr;
    r.payload = p;
    m = MEntry{};
    m.type = r.type;
    m.payload = p;
    // One draw in five names no participant, and the model then expects a User called hand. One
    // gives the Ai agent, whose vintage.set is held back.
    const std::size_t who = pick(5);
    if (who == 0) {
      m.who = "hand";
    } else {
      r.participant = state::Participant{who == 1 ? ParticipantKind::Ai : ParticipantKind::User,
                                         who == 1 ? "agent" : "host"};
      m.kind = r.participant->kind;
      m.who = r.participant->id;
    }
    if (coin(0.7)) {
      r.ts = bits() >> 10;  // past 48 bits at times: the id keeps only the low 48
      m.ts = *r.ts;
    }
    have_id = false;
    if (const std::size_t id = pick(4); id == 0) {
      m.id = Ulid{bits(), bits()};
      r.id = ulid_text(m.id);
      have_id = true;
    } else if (id == 1) {
      // Texts that do not read as an id count as no id, so have_id stays false and one is made.
      r.id = one_of<std::string>({"not-a-ulid", "", "01HF7YAT0028T028T5CY4TQKF"});
    }
    have_reversible = coin(0.2);
    if (have_reversible) {
      r.reversible = coin();
      m.reversible = *r.reversible;
    }
    if (coin(0.2)) {
      r.caused_by = "cause";
      m.caused_by = "cause";
    }
    return r;
  }

 private:
  std::mt19937_64 rng_;
};

std::size_t steps_per_run() {
  if (const char* s = std::getenv("VESK_STATE_PROBE_STEPS"))
    return static_cast<std::size_t>(std::strtoull(s, nullptr, 10));
  return 500;
}

void run(std::uint64_t seed, EngineStoreBounds bounds, bool jacks) {
  // Drives an engine and a model with the same random operations. After each one it compares the
  // state, the written state, the journal, both stacks and the held-back list, so a difference
  // shows at the first step that makes it.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<StoreControl> controls;
  for (const auto& [k, c] : kControls) controls.push_back(StoreControl{k, ControlBounds{c.min, c.max, c.def}});
  controls.push_back(StoreControl{"cutoff", ControlBounds{0.0, 1.0, 0.5}});  // a key given twice: the later wins
  EngineStore es = build_engine_store(std::move(controls), bounds);
  if (jacks) {
    // The names and directions must agree with is_jack and is_output in the model.
    const std::vector<JackEntry> list = {{"out1", true}, {"out2", true}, {"in1", false}, {"in2", false}};
    set_engine_jacks(es, list);
  }
  std::uint64_t heard = 0, heard_want = 0;
  es.store.add_listener([&heard](const SnapshotStore&) { ++heard; });
  Model model(bounds.journal, bounds.stacks, bounds.pending, jacks);
  Gen gen(seed);
  // A second generator for the text form, so those draws do not change which requests gen makes.
  std::mt19937_64 text_rng(seed ^ 0x5eedu);
  const std::size_t n = steps_per_run();
  std::size_t burst = 0;  // undo often comes in runs, reaching back past several commands
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // 13 is an undo, so each step of a burst undoes once more.
    std::size_t op = 13;
    if (burst > 0) {
      --burst;
    } else {
      // Of twenty draws, 0 to 12 send a request, 13 to 15 undo, 16 to 18 redo and 19 compacts. An
      // undo may be followed by up to four more.
      op = gen.pick(20);
      if (op >= 13 && op < 16) burst = gen.pick(5);
    }
    if (op < 13) {
      MEntry m;
      bool have_id = false, have_rev = false;
      CommandRequest r = gen.request(m, have_id, have_rev);
      const std::string asked = r.type + " " + r.payload->dump();
      SCOPED_TRACE(asked);
      // Through its text when the text holds the payload exactly (a number that is not finite has no text).
      if (json::parse(r.payload->dump()) == *r.payload) {
        const std::string text = request_text(r, text_rng);
        Result<CommandRequest> read = read_command_request(text);
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
        EXPECT_EQ(*read, r) << text;
        r = std::move(*read);
      }
      // The model answers first, working from m, because r is moved into the engine's call.
      const Expect want = model.request(m, have_id, have_rev);
      const CommandOutcome got = apply_state_command(es, std::move(r));
      // The pointers are to the entries the model has just added, at the back of the journal or of
      // the held-back list. This needs both bounds to be at least 1, or back() would read an empty
      // list.
      expect_written_outcome(got, want,
                             want.kind == Expect::Applied ? &model.journal.back()
                             : want.kind == Expect::Awaiting ? &model.pending.back() : nullptr);
      ASSERT_EQ(static_cast<int>(got.index()), static_cast<int>(want.kind));
      if (want.kind == Expect::Applied) ++heard_want;
      if (const auto* a = std::get_if<AppliedOutcome>(&got)) {
        expect_entry(a->sealed, model.journal.back(), "applied");
        expect_state(a->state, model.state);
      } else if (const auto* w = std::get_if<AwaitingOutcome>(&got)) {
        EXPECT_EQ(w->reason, want.reason);
        expect_entry(state::SealedCommand{w->cmd, 0}, model.pending.back(), "held back");
        expect_state(w->state, model.state);
      } else {
        const auto& rj = std::get<RejectedOutcome>(got);
        if (want.prefix) EXPECT_EQ(rj.reason.substr(0, want.reason.size()), want.reason);
        else EXPECT_EQ(rj.reason, want.reason);
        expect_state(rj.state, model.state);
      }
    } else if (op < 19) {
      const bool back = op < 16;
      const std::optional<std::string> want = model.step(back);
      const Status got = back ? es.store.step_back() : es.store.step_forward();
      ASSERT_EQ(got.has_value(), !want.has_value()) << (back ? "undo" : "redo") << (want ? " " + *want : "");
      if (want) {
        EXPECT_EQ(got.error(), *want);
      } else {
        ++heard_want;
      }
    } else {
      // Goes straight to the store, past apply_state_command, so command_count stays the same on
      // both sides.
      state::Command c;
      c.type = "state.replace";
      c.payload = json::object({{"whole", true}});
      c.id = Ulid{1, 2};
      MEntry m;
      m.type = c.type;
      m.payload = *c.payload;
      m.id = c.id;
      m.who = "";
      const Result<std::uint64_t> got = es.store.compact(c);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, model.compact(m));
    }
    // The engine folds its journal into the ledger after every change it makes; these calls go to the
    // store beneath it, so fold as it would, or a small bound evicts entries no command has folded.
    sync_ledger(es);
    expect_state(es.store.state(), model.state);
    expect_written(es.store.state(), model.state);
    expect_history(es.store.journal(), model.journal, "journal");
    expect_history(es.store.undo_stack(), model.undo, "undo");
    expect_history(es.store.redo_stack(), model.redo, "redo");
    ASSERT_EQ(es.pending.size(), model.pending.size());
    for (std::size_t k = 0; k < model.pending.size(); ++k)
      expect_entry(state::SealedCommand{es.pending[k], 0}, model.pending[k], "pending");
    EXPECT_EQ(es.command_count, model.command_count);
    EXPECT_EQ(heard, heard_want);  // after each change, never for a refusal or a compaction
    // Once the two differ, later steps would be likely to fail as well and bury the first
    // difference.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace sync_probe

// An undo record's id is stirred by the journal's length. A bound that drops old entries must not change it,
// also once a compaction has cut the journal down to one entry.
TEST(StateSyncProbe, UndoRecordIdsAfterCompactionDoNotDependOnTheHistoryBound) {
  const std::vector<StoreControl> controls = {{"cutoff", ControlBounds{0.0, 1.0, 0.5}}};
  // Three journal entries, stacks of eight and four held back. Each engine gets six commands, a
  // compaction, one more command and an undo.
  EngineStore bounded = build_engine_store(controls, EngineStoreBounds{3, 8, 4});
  EngineStore whole = build_engine_store(controls, EngineStoreBounds{});
  for (EngineStore* es : {&bounded, &whole}) {
    for (int i = 0; i < 6; ++i) {
      CommandRequest r;
      r.type = "panel.set";
      r.payload = json{{"key", "cutoff"}, {"value", 0.1 * i}};
      // A fixed time makes the ids of both engines equal, as a made id depends only on the time
      // and the request's number.
      r.ts = 1000;
      ASSERT_TRUE(std::holds_alternative<AppliedOutcome>(apply_state_command(*es, std::move(r))));
    }
    state::Command c;
    c.type = "state.replace";
    ASSERT_TRUE(es->store.compact(c).has_value());
    CommandRequest r;
    r.type = "panel.set";
    r.payload = json{{"key", "cutoff"}, {"value", 0.9}};
    r.ts = 1000;
    ASSERT_TRUE(std::holds_alternative<AppliedOutcome>(apply_state_command(*es, std::move(r))));
    ASSERT_TRUE(es->store.step_back().has_value());
  }
  // Shows that the small bound really dropped entries; without that, equal ids would prove
  // nothing.
  ASSERT_GT(bounded.store.evicted_count(), 0u);
  ASSERT_EQ(whole.store.journal().size(), 3u);
  ASSERT_EQ(bounded.store.journal().size(), 3u);
  // Made while the journal held two entries (the compacted one and the command).
  const state::SealedCommand& undone = whole.store.journal()[1];
  // Two entries give 2 << 40, and the final 1 marks an undo.
  EXPECT_EQ(whole.store.journal().back().command.id.lo, undone.command.id.lo ^ (std::uint64_t{2} << 40) ^ 1u);
  EXPECT_EQ(bounded.store.journal().back().command.id, whole.store.journal().back().command.id);
}

TEST(StateSyncProbe, RandomCommandsUndoRedoAndCompactionFollowTheModel) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u})) sync_probe::run(seed, EngineStoreBounds{}, false);
}

// With a jack list, patch.connect is checked against it; in the runs above any two texts make a
// cord.
TEST(StateSyncProbe, RandomCommandsOnADesignWithJacksFollowTheModel) {
  for (std::uint64_t seed : vesk::test::probe_seeds({11u, 12u})) sync_probe::run(seed, EngineStoreBounds{}, true);
}

TEST(StateSyncProbe, BoundedHistoryDropsTheOldestEntriesAsTheModelDoes) {
  // Small bounds so that the journal, both stacks and the held-back list overflow often.
  for (std::uint64_t seed : vesk::test::probe_seeds({21u, 22u, 23u})) sync_probe::run(seed, EngineStoreBounds{12, 4, 2}, seed == 22u);
  sync_probe::run(24u, EngineStoreBounds{5, 0, 1}, false);  // no stacks at all: nothing to undo or redo
}

}  // namespace
}  // namespace vesk::engine
