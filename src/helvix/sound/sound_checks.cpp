/*
 * Judges the JSON parts of a Sound and single parameter values against their allowed shapes and
 * ranges. A check stops at the first problem and returns its message, and an empty CheckResult
 * means the value passed, so a result that tests true is a refusal. The larger checks hand their
 * elements to smaller ones, as a Pattern goes to its slots and from there to its lanes. Two
 * functions repair instead of refusing: collect_tips and check_meta_parts change the JSON in
 * place, using the same checks to decide what has to go. No state is kept between calls.
 */
#include "helvix/sound/sound_checks.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "base/unicode.h"
#include "helvix/params/param_table.h"
#include "helvix/params/value_text.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

CheckResult fail(std::string message) { return CheckResult(std::move(message)); }

bool is_lane(std::string_view name) noexcept {
  for (const std::string_view lane : kPatternLanes) {
    if (lane == name) return true;
  }
  return false;
}

// A whole number within [lo, hi].
bool whole_in(const json& v, std::int64_t lo, std::int64_t hi) noexcept {
  const auto n = sound_whole_number(v);
  // The emptiness test has to come first, because n is dereferenced after it. A float without
  // fraction counts as whole, so 3.0 passes where 3 does.
  return n && *n >= lo && *n <= hi;
}

// A number within [lo, hi] as a 64-bit float.
bool number_in(const json& v, double lo, double hi) noexcept {
  if (!v.is_number()) return false;
  const double x = v.get<double>();
  // NaN fails both comparisons and is therefore refused.
  return x >= lo && x <= hi;
}

bool text_at_most(const json& v, std::size_t max_chars) {
  // The limit applies to what char_count counts, not to the bytes of the string, so text outside
  // ASCII is not cut short by its encoding.
  return v.is_string() && char_count(v.get_ref<const std::string&>()) <= max_chars;
}

// Judges one step by the rule of its lane. A name that matches no branch falls through to the last
// rule, so the caller must have tested the name with is_lane first, as check_pattern_lanes does.
bool lane_step_ok(std::string_view lane, const json& step) {
  if (lane == "gate") return whole_in(step, 0, 3);
  if (lane == "chance") return number_in(step, 0.0, 1.0);
  if (lane == "pitch") {
    // A pitch step is a pair, a number from -12 to 12 and a 0 or 1: [7.5, 1] passes, while [7.5,
    // 2] and a bare 7.5 do not. The size test guards the two element reads after it.
    return step.is_array() && step.size() == 2 && number_in(step[0], -12.0, 12.0) && whole_in(step[1], 0, 1);
  }
  if (lane == "octave") return whole_in(step, -2, 2);
  if (lane == "vel") return whole_in(step, 0, 127);
  if (lane == "dur") return number_in(step, 0.05, 4.0);
  if (lane == "ratchet") return whole_in(step, 1, 4);
  return number_in(step, -1.0, 1.0);  // mod
}

}  // namespace

// Advances pos one character at a time through next_char and cuts there, so the limit counts
// characters and the cut does not depend on a byte count. Text shorter than the limit comes back
// whole.
std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) next_char(text, pos);
  return std::string(text.substr(0, pos));
}

// A KB here is 1024 bytes, rounded to one decimal place.
std::string kib_text(std::uint64_t bytes) {
  return round_decimal(static_cast<double>(bytes) / 1024.0, 1).digits + " KB";
}

// Returns the Seed, or nothing with the reason in message. A caller that needs no reason passes
// null, and on success message is not written.
std::optional<std::uint32_t> check_seed(const json& value, std::string* message) {
  if (whole_in(value, 0, 999999)) return static_cast<std::uint32_t>(*sound_whole_number(value));
  if (message != nullptr) *message = fmt::format("the Seed is a whole number from 0 to {}", 999999);
  return std::nullopt;
}

CheckResult check_pattern(const json& value) {
  if (!value.is_object()) return fail("a Pattern is an object with slots");
  for (const auto& [key, member] : value.items()) {
    // Unknown members are refused before "slots" is looked up, so an object holding both "slots"
    // and something else fails here. An empty object gets past this loop and fails below.
    if (key != "slots") return fail("a Pattern holds slots and nothing else");
  }
  const auto slots = value.find("slots");
  if (slots == value.end() || !slots->is_array()) return fail("a Pattern holds slots");
  if (slots->size() > 8) return fail(fmt::format("a Pattern holds at most {} slots", 8));
  // An empty slots list is accepted, since there is no slot to fail.
  for (const json& slot : *slots) {
    if (auto failure = check_pattern_slot(slot)) return failure;
  }
  return std::nullopt;
}

// Each member of a slot is optional, so an empty object passes. "len", "lock" and "dice" are maps
// from lane name to a setting; any other key is taken as a lane and goes to check_pattern_lanes,
// which is also where an unknown key is refused.
CheckResult check_pattern_slot(const json& value) {
  if (!value.is_object()) return fail("a Pattern slot is an object");
  for (const auto& [key, member] : value.items()) {
    if (key == "len") {
      if (!member.is_object()) return fail("len is an object of lane lengths");
      for (const auto& [lane, length] : member.items()) {
        // The lane name is tested together with its length, so an unknown lane is reported with
        // the same message as a length of 0 or 33.
        if (!is_lane(lane) || !whole_in(length, 1, 32)) return fail(fmt::format("len {} is 1 to {}", lane, 32));
      }
    } else if (key == "lock") {
      if (!member.is_object()) return fail("lock is an object of step lists");
      for (const auto& [lane, steps] : member.items()) {
        // The list may be empty and its order is free. Its entries are zero-based step indices,
        // which is why 31 is the highest where a length may reach 32.
        bool ok = is_lane(lane) && steps.is_array() && steps.size() <= 32;
        if (ok) {
          for (const json& s : steps) ok = ok && whole_in(s, 0, 31);
        }
        if (!ok) return fail(fmt::format("lock {} lists step indices 0 to {}", lane, 31));
      }
    } else if (key == "dice") {
      if (!member.is_object()) return fail("dice is an object of amounts");
      for (const auto& [lane, amount] : member.items()) {
        if (!is_lane(lane) || !number_in(amount, 0.0, 1.0)) return fail(fmt::format("dice {} is 0 to 1", lane));
      }
    } else if (auto failure = check_pattern_lanes(key, member)) {
      return failure;
    }
  }
  return std::nullopt;
}

CheckResult check_pattern_lanes(std::string_view lane, const json& value) {
  if (!is_lane(lane)) return fail(fmt::format("{} is not a Pattern lane", lane));
  if (!value.is_array()) return fail(fmt::format("{} is a list of {} steps", lane, 32));
  // A lane list has exactly 32 steps, whatever length "len" gives for that lane.
  if (value.size() != 32) return fail(fmt::format("{} holds {} steps, not {}", lane, 32, value.size()));
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The message counts steps from 1, so a bad value at index 0 is reported as step 1.
    if (!lane_step_ok(lane, value[i])) return fail(fmt::format("{} step {} is out of range", lane, i + 1));
  }
  return std::nullopt;
}

// Turns a list of semitones into one flag for each of the twelve: [0, 4, 7] sets flags 0, 4 and 7,
// and an empty list passes with none set. The refusal text goes to message unless that is null.
std::optional<ScaleFlags> check_scale(const json& value, std::string* message) {
  const auto refuse = [&](std::string_view text) -> std::optional<ScaleFlags> {
    if (message != nullptr) *message = std::string(text);
    return std::nullopt;
  };
  if (!value.is_array()) return refuse("a scale is a list of semitones");
  if (value.size() > 12) return refuse("a scale holds at most 12 notes");
  ScaleFlags flags{};
  for (const json& note : value) {
    // The range test must come before the note is used as an index into flags.
    if (!whole_in(note, 0, 11)) return refuse("a scale is distinct semitones from 0 to 11");
    const auto n = static_cast<std::size_t>(*sound_whole_number(note));
    // A flag that is already set means the note came twice, so [0, 0] is refused, and so is [0,
    // 0.0].
    if (flags[n]) return refuse("a scale is distinct semitones from 0 to 11");
    flags[n] = true;
  }
  return flags;
}

// Adds up the bytes of the three file texts. The name is not counted, and members that are missing
// or not text add nothing.
std::size_t tuning_file_size(const json& tuning) noexcept {
  std::size_t total = 0;
  if (!tuning.is_object()) return 0;
  for (const char* key : {"scl", "kbm", "tun"}) {
    const auto it = tuning.find(key);
    if (it != tuning.end() && it->is_string()) total += it->get_ref<const std::string&>().size();
  }
  return total;
}

CheckResult check_tuning(const json& value) {
  if (!value.is_object()) return fail("a tuning is an object");
  for (const auto& [key, member] : value.items()) {
    if (key != "name" && key != "scl" && key != "kbm" && key != "tun") return fail("a tuning holds name, scl, kbm or tun");
  }
  const auto name = value.find("name");
  // The order of these tests matters: the text reference may be taken only once the member is
  // known to exist and to be a string.
  if (name == value.end() || !name->is_string() || name->get_ref<const std::string&>().empty() ||
      char_count(name->get_ref<const std::string&>()) > 64)
    return fail("a tuning has a name of up to 64 characters");
  const auto text = [&](const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string();
  };
  // The two forms exclude each other. A required member has to be text, but the mere presence of a
  // member from the other form refuses the tuning, whatever its type.
  const bool scl_form = text("scl") && text("kbm") && !value.contains("tun");
  const bool tun_form = text("tun") && !value.contains("scl") && !value.contains("kbm");
  if (!scl_form && !tun_form) return fail("a tuning is {name, scl, kbm} or {name, tun}");
  const std::size_t size = tuning_file_size(value);
  // The limit is 16384 bytes over all texts together: that size passes and one byte more is
  // refused.
  if (size >= 16385) return fail(fmt::format("a tuning file is at most {} (this one is {})", kib_text(16384), kib_text(size)));
  return std::nullopt;
}

// Returns true when a note is malformed, so true is the bad case here as well. Only the shape is
// judged, four numbers per note, not their ranges. The caller makes sure that notes is an array.
bool check_clip_notes(const json& notes) noexcept {
  for (const json& note : notes) {
    if (!note.is_array() || note.size() != 4) return true;
    for (const json& v : note) {
      if (!v.is_number()) return true;
    }
  }
  return false;
}

// Unlike the Pattern and tuning checks, this one lets unknown members pass. Null counts as absent
// for the four texts and for "clip", but "tips" and "tags" must be arrays whenever they are
// present.
CheckResult check_meta(const json& value) {
  if (!value.is_object()) return fail("meta is an object");
  static constexpr std::pair<const char*, std::size_t> kTexts[] = {
      {"description", 280}, {"usage", 140}, {"author", 128}, {"category", 64}};
  for (const auto& [key, limit] : kTexts) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!text_at_most(*it, limit)) return fail(fmt::format("{} is text of at most {} characters", key, limit));
  }
  if (const auto clip = value.find("clip"); clip != value.end() && !clip->is_null()) {
    if (!clip->is_object()) return fail("clip is an object");
    const auto bars = clip->find("bars");
    // The stored type has to be an unsigned integer, so 4.0 is refused here although whole_in
    // would take it. That test also makes the two reads after it valid.
    if (bars == clip->end() || !bars->is_number_unsigned() || bars->get<std::uint64_t>() < 1 || bars->get<std::uint64_t>() > 8)
      return fail(fmt::format("a clip is 1 to {} bars", 8));
    const auto notes = clip->find("notes");
    if (notes == clip->end() || !notes->is_array()) return fail("a clip lists notes");
    if (notes->size() > 1024) return fail(fmt::format("a clip holds at most {} notes", 1024));
    // By now notes is known to be an array of at most 1024 entries, which bounds the work of this
    // scan.
    if (check_clip_notes(*notes)) return fail("a clip note is [beat, length, key, velocity]");
  }
  if (const auto tips = value.find("tips"); tips != value.end()) {
    if (!tips->is_array()) return fail("tips is a list");
    if (tips->size() > 6) return fail(fmt::format("a Sound holds at most {} Tips", 6));
    for (const json& tip : *tips) {
      if (auto failure = check_tip(tip)) return failure;
    }
  }
  if (const auto tags = value.find("tags"); tags != value.end()) {
    bool ok = tags->is_array();
    if (ok) {
      for (const json& t : *tags) ok = ok && t.is_string();
    }
    if (!ok) return fail("tags is a list of words");
  }
  return std::nullopt;
}

// The four members are all required and no others are allowed. "key" is only asked to be text and
// "lo" and "hi" to be numbers; whether the key names a control is not looked at.
CheckResult check_tip(const json& value) {
  if (!value.is_object()) return fail("a Tip is an object");
  for (const auto& [key, member] : value.items()) {
    if (key != "key" && key != "lo" && key != "hi" && key != "note") return fail("a Tip holds key, lo, hi and note");
  }
  const auto note = value.find("note");
  if (note == value.end() || !note->is_string()) return fail("a Tip has a note");
  if (char_count(note->get_ref<const std::string&>()) > 140) return fail(fmt::format("a Tip's note is at most {} characters", 140));
  const auto key = value.find("key");
  const auto lo = value.find("lo");
  const auto hi = value.find("hi");
  if (key == value.end() || !key->is_string() || lo == value.end() || !lo->is_number() || hi == value.end() ||
      !hi->is_number())
    return fail("a Tip has a key, lo and hi");
  return std::nullopt;
}

// Keeps the Tips that pass check_tip, in their order, and drops the others without a note. A value
// that is not an array is left as it is.
void collect_tips(json& tips) {
  if (!tips.is_array()) return;
  json kept = json::array();
  for (json& tip : tips) {
    // Passing Tips are moved out of the old array, which is then replaced as a whole, so nothing
    // reads the emptied entries.
    if (!check_tip(tip)) kept.push_back(std::move(tip));
  }
  tips = std::move(kept);
}

// Brings a meta object read from a file within the limits, changing it in place and noting what
// was cut or removed. A value that is no object becomes null without a note.
void check_meta_parts(json& meta, LoadNotes& notes) {
  if (!meta.is_object()) {
    meta = nullptr;
    return;
  }
  // Every text member with a limit is cut to it. Author and category are cut too, so that a meta
  // read from any file also passes check_meta when an edit writes it back.
  static constexpr std::pair<const char*, std::size_t> kCut[] = {
      {"description", 280}, {"usage", 140}, {"author", 128}, {"category", 64}};
  for (const auto& [key, limit] : kCut) {
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_string()) continue;
    // This refers to the string inside the member being replaced, so the cut copy has to be
    // complete before the assignment, and text must not be used after it.
    const std::string& text = it->get_ref<const std::string&>();
    if (char_count(text) <= limit) continue;
    *it = cut_to_chars(text, limit);
    notes.push_back({LoadNoteKind::Adjusted, fmt::format("meta.{}", key)});
  }
  if (const auto tips = meta.find("tips"); tips != meta.end() && tips->is_array()) {
    // Malformed Tips go before the count is taken, so they use up none of the six places. Of eight
    // Tips with three malformed, five stay and no note is written; nine good ones are cut to six
    // with a note.
    collect_tips(*tips);
    if (tips->size() > 6) {
      tips->erase(tips->begin() + 6, tips->end());
      notes.push_back({LoadNoteKind::Adjusted, "meta.tips"});
    }
  }
  if (const auto clip = meta.find("clip"); clip != meta.end() && clip->is_object()) {
    // The clip is wrapped alone in a new object so that check_meta judges nothing else; otherwise
    // a bad "tags" list in the same meta would cost the Sound its clip.
    const json scratch = json{{"clip", *clip}};
    if (check_meta(scratch)) {
      meta.erase(clip);
      notes.push_back({LoadNoteKind::Adjusted, "meta.clip"});
    }
  }
}

// Checks the stages first, because the peak, sustain and loop members are indices into them and
// can be judged only once their number is known. The peak is required, while "sus" and "loop" may
// be absent or null.
CheckResult check_envelope(const json& value) {
  if (!value.is_object()) return fail("an envelope is an object with st");
  for (const auto& [key, member] : value.items()) {
    if (key != "st" && key != "pk" && key != "sus" && key != "loop") return fail("an envelope holds st, pk, sus and loop");
  }
  const auto st = value.find("st");
  if (st == value.end() || !st->is_array()) return fail("an envelope holds st");
  const std::size_t count = st->size();
  if (count < 1 || count > 32) return fail(fmt::format("an envelope holds 1 to {} stages, not {}", 32, count));
  for (std::size_t i = 0; i < count; ++i) {
    const json& stage = (*st)[i];
    const std::size_t n = i + 1;
    if (!stage.is_object()) return fail(fmt::format("stage {} is an object", n));
    for (const auto& [key, member] : stage.items()) {
      if (key != "t" && key != "l" && key != "c") return fail(fmt::format("stage {} holds t, l and c", n));
    }
    const auto t = stage.find("t");
    if (t == stage.end() || !t->is_number()) return fail("a stage needs a time t");
    const auto l = stage.find("l");
    if (l == stage.end() || !l->is_number()) return fail("a stage needs a level l");
    const auto c = stage.find("c");
    // The bend c is optional, so a stage without one passes; a numeric one is held to -1 to 1.
    const bool c_ok = c == stage.end() || !c->is_number() || number_in(*c, -1.0, 1.0);
    if (!number_in(*t, 0.0, 60.0) || !number_in(*l, 0.0, 1.0) || !c_ok)
      return fail(fmt::format("stage {} is out of range (t 0-60 s, l 0-1, c -1 to 1)", n));
  }
  const auto pk = value.find("pk");
  // A missing peak and one that is not a whole number both end up empty here and share one
  // message.
  const std::optional<std::int64_t> peak = pk == value.end() ? std::nullopt : sound_whole_number(*pk);
  if (!peak) return fail("an envelope names its peak stage pk");
  // There is at least one stage at this point, so last is never negative. It is signed to compare
  // directly with the indices read from JSON.
  const auto last = static_cast<std::int64_t>(count) - 1;
  if (*peak < 0 || *peak > last) return fail("pk names no stage");
  if (const auto sus = value.find("sus"); sus != value.end() && !sus->is_null()) {
    // The sustain stage may be the peak itself but not an earlier one: with four stages and a peak
    // of 1, the values 1, 2 and 3 pass.
    if (!whole_in(*sus, *peak, last)) return fail("sus names no stage at or after the peak");
  }
  if (const auto loop = value.find("loop"); loop != value.end() && !loop->is_null()) {
    bool ok = loop->is_array() && loop->size() == 2;
    if (ok) {
      const auto i = sound_whole_number((*loop)[0]);
      const auto j = sound_whole_number((*loop)[1]);
      // The loop must span at least two stages within the list. With four stages [0, 3] passes,
      // while [2, 2] and [1, 4] are refused.
      ok = i && j && *i >= 0 && *i < *j && *j <= last;
    }
    if (!ok) return fail("loop is [i, j] with i before j");
  }
  return std::nullopt;
}

// Checks a drawn curve under rules that depend on its kind. An LFO curve must have strictly rising
// x values below 1; the other kinds may reach 1 and may repeat an x, which allows a vertical step.
CheckResult check_curve(std::uint8_t kind, const json& value) {
  if (!value.is_object()) return fail("a curve is an object with pts");
  for (const auto& [key, member] : value.items()) {
    if (key != "pts") return fail("a curve holds pts and nothing else");
  }
  const auto pts = value.find("pts");
  if (pts == value.end() || !pts->is_array()) return fail("a curve holds pts");
  const std::size_t count = pts->size();
  if (count < 2 || count > 64) return fail(fmt::format("a curve holds {} to {} points, not {}", 2, 64, count));
  const bool lfo = kind == drawn_kind::kLfo;
  // LFO and shape curves may go down to -1; other kinds start at 0.
  const double lowest_y = (lfo || kind == drawn_kind::kShape) ? -1.0 : 0.0;
  // Starting from minus infinity lets the first point pass the order test under either rule.
  double previous_x = -INFINITY;
  for (std::size_t i = 0; i < count; ++i) {
    const json& p = (*pts)[i];
    const std::size_t n = i + 1;
    bool shape_ok = p.is_array() && (p.size() == 2 || p.size() == 3);
    if (shape_ok) {
      for (const json& v : p) shape_ok = shape_ok && v.is_number();
    }
    if (!shape_ok) return fail(fmt::format("point {} is [x, y] or [x, y, bend]", n));
    const double x = p[0].get<double>();
    const double y = p[1].get<double>();
    // The conditions are written as negated passes so that NaN, for which each comparison is
    // false, is refused. An x of 1.0 is outside an LFO curve but allowed in the other kinds.
    if (!(x >= 0.0 && x <= 1.0) || (lfo && !(x < 1.0))) return fail(fmt::format("point {} has x outside the curve", n));
    if (!(y >= lowest_y && y <= 1.0))
      return fail(fmt::format("point {} has y outside {} to {}", n, number_text(lowest_y), 1));
    if (p.size() == 3 && !number_in(p[2], -1.0, 1.0)) return fail(fmt::format("point {} has a bend outside -1 to 1", n));
    // Points at 0, 0.5 and 0.5 fail for an LFO curve and pass for the others; 0, 0.5 and 0.4 fail
    // for both.
    if (lfo ? !(x > previous_x) : !(x >= previous_x)) return fail(fmt::format("point {} does not follow the one before", n));
    previous_x = x;
  }
  return std::nullopt;
}

CheckResult check_spectrum(const json& value) {
  if (!value.is_object()) return fail("a spectrum is an object with a");
  for (const auto& [key, member] : value.items()) {
    if (key != "a") return fail("a spectrum holds a and nothing else");
  }
  const auto a = value.find("a");
  bool ok = a != value.end() && a->is_array();
  if (ok) {
    // All levels are tested for type first, then the count, then the range, so a list with a text
    // in it is reported as no list of levels, even if it is also too long.
    for (const json& level : *a) ok = ok && level.is_number();
  }
  if (!ok) return fail("a spectrum holds a list of levels");
  if (a->empty() || a->size() > 512) return fail(fmt::format("a spectrum holds 1 to {} partials, not {}", 512, a->size()));
  for (const json& level : *a) {
    if (!number_in(level, 0.0, 1.0)) return fail("a partial level is 0 to 1");
  }
  return std::nullopt;
}

// Judges one Macro name, not a list of them. A name of white space alone is refused, but the
// length is taken from the untrimmed text, so spaces around the name count towards the 16.
CheckResult check_macros(const json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!trim_white_space(text).empty() && char_count(text) <= 16) return std::nullopt;
  }
  return fail(fmt::format("a Macro name is 1 to {} characters", 16));
}

// The strict counterpart of settle_control_value: it refuses what that function would round or
// clamp. For a toggle, 0.7 is an error here and settles to 1 there.
CheckResult sound_check_number(const ParamSource& controls, std::uint16_t row, double x) {
  const std::string_view key = controls.key(row);
  if (!std::isfinite(x)) return fail(fmt::format("{}: {} is not a number", key, number_text(x)));
  const std::uint16_t flags = controls.flags(row);
  if (flags & ParamFlag::TOGGLE) {
    if (x == 0.0 || x == 1.0) return std::nullopt;
    return fail(fmt::format("{} is a switch: 0 or 1, not {}", key, number_text(x)));
  }
  if (flags & ParamFlag::CHOICE) {
    const std::uint16_t choices = controls.choice_count(row);
    // A choice of 4 values takes 0, 1, 2 and 3; both 4 and 1.5 are refused.
    if (std::trunc(x) == x && x >= 0.0 && x < choices) return std::nullopt;
    return fail(fmt::format("{} is a choice of {} values: {} is not one of them", key, choices, number_text(x)));
  }
  double min = controls.range(row).min;
  double max = controls.range(row).max;
  const HelvixParamTable& table = helvix_param_table();
  // The table's own bounds replace the source's when the row has the same index and key, the same
  // pairing that settle_control_value uses, so both judge a value against one range.
  if (row < table.count() && table.row(row).key == key) {
    min = table.row(row).min;
    max = table.row(row).max;
  }
  if (x >= min && x <= max) return std::nullopt;
  // Zero is the off position of a LogOff row and passes although it lies below min. With min 20, 0
  // is accepted and 10 is not.
  if (x == 0.0 && controls.taper(row) == TaperKind::LogOff) return std::nullopt;
  return fail(fmt::format("{}: {} is outside {} to {}", key, number_text(x), number_text(min), number_text(max)));
}

// Lists the ids in fields that no longer agree with the Sound's Materials: the id is not listed,
// its entry has no text "hash", or the hash differs. If the entry for an id holds hash "x" and the
// Material has "y", that id is returned. Fields that are no object give an empty list.
std::vector<std::string> stale_material_fields(const json& fields, const std::vector<MaterialRef>& materials) {
  std::vector<std::string> stale;
  if (!fields.is_object()) return stale;
  for (const auto& [id, entry] : fields.items()) {
    bool matched = false;
    for (const MaterialRef& m : materials) {
      if (m.id != id) continue;
      // The lookup needs an object, so for other entries end() stands in, and the next line tests
      // is_object again before it looks at the iterator.
      const auto hash = entry.is_object() ? entry.find("hash") : entry.end();
      matched = entry.is_object() && hash != entry.end() && hash->is_string() && hash->get_ref<const std::string&>() == m.hash;
      // The first Material with the id decides; a later one with the same id is not consulted.
      break;
    }
    if (!matched) stale.push_back(id);
  }
  return stale;
}

}  // namespace vesk::helvix
