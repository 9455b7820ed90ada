/*
 * Decides from the text of a control key alone whether it belongs to a given voice model. The
 * public predicates mix three kinds of test: a literal word list, a search of control row tables,
 * and a pattern for generated keys such as steps, operators or layers. The helpers in the unnamed
 * namespace match the patterns that several voices share. No state is kept here between calls, and
 * a key that fits no test gives false.
 */
#include "engine/controls/voice_key_sets.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "base/ascii_text.h"
#include "engine/controls/control_table.h"
#include "engine/controls/drum_kit_controls.h"
#include "engine/controls/drum_parts.h"
#include "engine/controls/fennok_controls.h"
#include "engine/controls/kestro_controls.h"
#include "engine/controls/keyboard_control_tables.h"
#include "engine/controls/lindqar_controls.h"
#include "engine/controls/pelloran_controls.h"

namespace vesk::engine {
namespace {

using Words = std::initializer_list<std::string_view>;

// The braced list at a call lives only until that call's expression ends, so the words must not be
// kept.
bool one_of(std::string_view key, Words words) { return std::find(words.begin(), words.end(), key) != words.end(); }

// A plain unsigned decimal: one optional leading "+", then digits only; none past 64 bits.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  // Only one sign is dropped: "++4" still starts with "+" and is refused as not all digits.
  if (text.starts_with('+')) text.remove_prefix(1);
  return ascii_digits_value(text);
}

// Both bounds are inclusive. With "partial_", 1 and 24, "partial_24" and "partial_+3" pass, while
// "partial_25" parses but is out of range.
bool numbered(std::string_view key, std::string_view prefix, std::uint64_t lo, std::uint64_t hi) {
  if (!key.starts_with(prefix)) return false;
  const auto n = plain_number(key.substr(prefix.size()));
  return n && *n >= lo && *n <= hi;
}

// "{id}_{parameter}" for a part of the table and one of the parameters.
bool part_parameter(std::string_view key, std::span<const DrumPart> parts, Words parameters) {
  // A part whose id fits but whose remainder is no listed parameter does not end the search, so an
  // id that begins another id cannot hide it. The strict size test comes first because the
  // character just after the id is read.
  for (const DrumPart& p : parts)
    if (key.size() > p.id.size() && key.starts_with(p.id) && key[p.id.size()] == '_' &&
        one_of(key.substr(p.id.size() + 1), parameters))
      return true;
  return false;
}

// "{id}_step_{n}", n from 1 to 16, for an id of the list.
template <class Ids, class IdOf>
bool step_key(std::string_view key, const Ids& ids, IdOf id_of) {
  // The caller's id_of picks the id out of an entry, which lets lists of different record types
  // share this loop.
  for (const auto& entry : ids) {
    const std::string_view id = id_of(entry);
    if (key.starts_with(id) && numbered(key.substr(id.size()), "_step_", 1, 16)) return true;
  }
  return false;
}

// A two-part voice's key: "upper." or "lower." and a part row's key, else one of the instrument's.
bool two_part_key(std::string_view key, std::size_t shortest, std::span<const TableRow> part_rows,
                  std::span<const TableRow> instrument_rows) {
  // A part prefix settles the answer: "upper.x" is looked up as "x" in the part rows and never
  // falls back to the instrument rows. Both prefixes are six characters long, hence the 6 cut off
  // here and passed as the shortest length.
  if (key.size() >= shortest && (key.starts_with("upper.") || key.starts_with("lower.")))
    return rows_have_key(part_rows, key.substr(6));
  return rows_have_key(instrument_rows, key);
}

}  // namespace

bool gaskel_keys(std::string_view key) {
  return one_of(key, {"scan", "tempo", "program", "out_level", "voice_tune", "voice_start", "voice_level",
                      "voice_decay"}) ||
         part_parameter(key, gaskel_parts(), {"start", "level", "tune", "decay"});
}

bool welmo_keys(std::string_view key) { return rows_have_key(welmo_rows(), key); }

bool pellik_keys(std::string_view key) {
  return rows_have_key(pellik_band_rows(), key) || rows_have_key(pellik_pulse_rows(), key);
}

// Step keys are built from the lanes here, not from the parts that give the level and tune keys.
bool tobrin_keys(std::string_view key) {
  return one_of(key, {"tempo", "shuffle", "volume", "wired"}) ||
         part_parameter(key, tobrin_parts(), {"level", "tune", "attack", "tune2", "decay"}) ||
         step_key(key, tobrin_lanes(), [](const DrumLane& l) { return l.lane; });
}

bool ostrel_keys(std::string_view key) {
  return one_of(key, {"tempo", "volume", "bass_swap", "voice_tune", "voice_level", "voice_decay"}) ||
         part_parameter(key, ostrel_parts(), {"level", "tune", "decay", "snap"});
}

bool tolvik_keys(std::string_view key) {
  return one_of(key, {"mix", "tune", "tempo", "filter", "pattern", "threshold", "voice_level", "voice_pitch",
                      "voice_decay"}) ||
         part_parameter(key, tolvik_parts(), {"level", "pitch", "decay"});
}

bool merrant_keys(std::string_view key) {
  return one_of(key, {"voice", "tempo", "out_mix", "program", "kit_snap", "kit_tune", "kit_hold", "pad_strike",
                      "voice_level", "voice_pitch", "voice_decay", "voice_noise", "pattern_hold", "pattern_fill"}) ||
         part_parameter(key, merrant_parts(), {"level", "pitch", "decay", "noise"}) ||
         step_key(key, merrant_parts(), [](const DrumPart& p) { return p.id; });
}

bool vintor_keys(std::string_view key) { return rows_have_key(vintor_rows(), key); }

// The "arr_" family is open: whatever follows the prefix is accepted, unlike the numbered families
// of other voices.
bool cadrel_keys(std::string_view key) {
  return one_of(key, {"run", "root", "tempo", "swing", "sound", "tuning", "volume", "rhythm", "mix_drum", "mix_bass",
                      "mix_chord", "mix_acc", "part_drum", "part_bass", "part_chord", "part_acc",
                      "steps_per_measure"}) ||
         (key.size() >= 4 && key.starts_with("arr_"));
}

bool hestel_keys(std::string_view key) {
  if (one_of(key, {"voice", "out_level"})) return true;
  // At least one character must follow the underscore, and that remainder is looked up in rows
  // common to all the sounds.
  for (const GroupMember& sound : hestel_sounds())
    if (key.size() > sound.key.size() + 1 && key.starts_with(sound.key) && key[sound.key.size()] == '_' &&
        rows_have_key(hestel_sound_rows(), key.substr(sound.key.size() + 1)))
      return true;
  return false;
}

bool varnik_keys(std::string_view key) {
  return rows_have_key(varnik_rows(), key) || numbered(key, "partial_", 1, 24) || numbered(key, "phase_", 1, 24);
}

bool orlem_keys(std::string_view key) {
  if (one_of(key, {"tempo", "steps_per_measure", "tuning", "reference_pitch", "width", "cutoff", "resonance",
                   "env_mod", "attack", "decay", "volume", "osc1_sine", "osc1_saw", "osc1_pulse", "osc1_sym",
                   "osc1_range", "osc2_sine", "osc2_saw", "osc2_pulse", "osc2_sym", "osc2_range", "osc2_shape",
                   "osc2_freq", "osc3_level", "osc3_rate", "osc3_range", "osc3_shape", "noise_amount", "noise_colour",
                   "ring_level", "vcf_level", "env_on", "env_off", "env_trig", "out_filter", "out_centre", "rev_level",
                   "rev_mix", "stick_x", "stick_y", "stick_range1", "stick_range2", "osc1_freq", "in_level1",
                   "in_level2", "ext_patch", "rear_view"}))
    return true;
  // Exactly four digits follow "pm": "pm0102" passes, "pm102" is too short, and "pm+102" fails
  // because no sign is taken here.
  return key.size() == 6 && key.starts_with("pm") &&
         std::all_of(key.begin() + 2, key.end(), is_ascii_digit);
}

bool belvo_keys(std::string_view key) {
  return rows_have_key(belvo_rows(), key) || numbered(key, "gate_step_", 1, 16) || numbered(key, "gate_level_", 1, 16);
}

bool pelloran_keys(std::string_view key) {
  // The "op" prefix chooses the table, so a performance row whose key began with "op" would never
  // be found.
  if (key.size() < 2 || !key.starts_with("op")) {
    const auto rows = pelloran_performance_rows();
    return std::any_of(rows.begin(), rows.end(), [&](const PerformanceRow& r) { return r.key == key; });
  }
  // The length test guards the fixed positions read after it. "op3_x" is the shortest form:
  // operator 3, then the suffix from position 4.
  if (key.size() < 5 || key[2] < '1' || key[2] > '6' || key[3] != '_') return false;
  const auto rows = pelloran_operator_rows();
  return std::any_of(rows.begin(), rows.end(), [&](const OperatorRow& r) { return r.suffix == key.substr(4); });
}

bool kestro_keys(std::string_view key) {
  if (table_has_key(kestro_sections(), key)) return true;
  if (key.starts_with("osc_")) {
    const std::string_view rest = key.substr(4);
    const std::size_t under = rest.find('_');
    // The split is at the first underscore: "osc_b_fine" gives "b" and "fine", while
    // "osc_b_fine_x" leaves "fine_x" and is refused. Without a second underscore the key falls
    // through to tests it cannot pass.
    if (under != std::string_view::npos)
      return one_of(rest.substr(0, under), {"a", "b", "c", "d"}) &&
             one_of(rest.substr(under + 1), {"coarse", "level", "wave", "fine"});
  }
  if (key.starts_with("venv_"))
    return key.size() > 5 && (key[5] == 'x' || key[5] == 'y') && numbered(key.substr(6), "", 1, 5);
  // The length of five leaves exactly one letter after the prefix, as in "feg_a".
  return key.size() == 5 && (key.starts_with("feg_") || key.starts_with("aeg_")) &&
         one_of(key.substr(4), {"a", "d", "s", "r"});
}

bool nalvi_keys(std::string_view key) {
  if (rows_have_key(nalvi_first_rows(), key) || rows_have_key(nalvi_last_rows(), key)) return true;
  // Stages run from "deg1_" to "deg3_", with at least one character after the underscore; the rest
  // is looked up in rows the three stages share.
  if (key.size() < 6 || !key.starts_with("deg") || key[3] < '1' || key[3] > '3' || key[4] != '_') return false;
  return rows_have_key(nalvi_stage_rows(), key.substr(5));
}

bool lindqar_keys(std::string_view key) {
  // Only "t1." to "t8." lead to the part rows; a key such as "tempo" fails at its second character
  // and is looked up among the global rows.
  if (key.size() >= 3 && key[0] == 't' && key[1] >= '1' && key[1] <= '8' && key[2] == '.')
    return rows_have_key(lindqar_part_rows(), key.substr(3));
  return rows_have_key(lindqar_global_rows(), key);
}

bool parsek_keys(std::string_view key) {
  return rows_have_key(parsek_rows(), key) || one_of(key, {"resonance", "env_mod", "cutoff", "volume"});
}

bool yavrik_keys(std::string_view key) { return two_part_key(key, 6, yavrik_part_rows(), yavrik_instrument_rows()); }
bool tassik_keys(std::string_view key) { return two_part_key(key, 6, tassik_part_rows(), tassik_instrument_rows()); }
bool durvel_keys(std::string_view key) { return two_part_key(key, 6, durvel_part_rows(), durvel_instrument_rows()); }

}  // namespace vesk::engine
