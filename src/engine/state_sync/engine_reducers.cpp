/*
 * Applies sealed commands to the engine's state snapshot and undoes them, working from the
 * command's JSON payload. The helpers at the top look up payload entries and turn an absent or
 * unusable one into null or an empty optional. The reducers check what they need first, then write
 * to the state and raise its change count last, which is why an early return changes nothing. The
 * patch and note reducers each serve two opposite command types through a flag set at
 * construction. The factories hide the classes, and the register functions bind them to command
 * type names in a store.
 */
#include "engine/state_sync/engine_reducers.h"

#include <cmath>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "base/scalar_math.h"

namespace vesk::engine {
namespace {

using nlohmann::json;
using state::SealedCommand;

// The payload entry under `key`, or null when the payload is not an object or lacks it.
const json& entry(const json& payload, std::string_view key) {
  // A static null gives the reference something to refer to after the call. Otherwise the
  // reference points into the payload and is valid only as long as the payload is.
  static const json kNull;
  if (!payload.is_object()) return kNull;
  const auto it = payload.find(key);
  return it == payload.end() ? kNull : *it;
}

// Tells a missing key from one that is present but null, which entry reports alike.
bool has_entry(const json& payload, std::string_view key) {
  return payload.is_object() && payload.contains(key);
}

// A value of another type counts as missing: a number under "key" is reported as no key.
std::optional<std::string> text_entry(const json& payload, std::string_view key) {
  const json& v = entry(payload, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Integers pass too and come back as doubles. The finite check matters for payloads built in code,
// as a json number can hold NaN or infinity although JSON text cannot.
std::optional<double> finite_entry(const json& payload, std::string_view key) {
  const json& v = entry(payload, key);
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

Failure no_entry(std::string_view key) { return fail("the payload carries no " + std::string(key)); }

Failure no_finite(std::string_view key) {
  return fail("the payload carries no finite number " + std::string(key));
}

// Sets one control per command. Undo depends on the payload alone, not on the control's present
// value.
class PanelReducer final : public SnapshotReducer {
 public:
  Status apply(StateSnapshot& state, const SealedCommand& command) override {
    const json& p = command.command.payload;
    const auto key = text_entry(p, "key");
    if (!key) return no_entry("key");
    const auto value = finite_entry(p, "value");
    if (!value) return no_finite("value");
    state.controls[*key] = *value;
    ++state.changes;
    return {};
  }

  Status revert(StateSnapshot& state, const SealedCommand& command) override {
    const json& p = command.command.payload;
    const auto key = text_entry(p, "key");
    if (!key) return no_entry("key");
    const json& previous = entry(p, "previous");
    // With "previous" 0.4 the control goes back to 0.4. Without a number there, whether missing,
    // null or of another type, the control is taken to have had no stored value and is removed.
    if (previous.is_number()) state.controls[*key] = previous.get<double>();
    else state.controls.erase(*key);
    ++state.changes;
    return {};
  }
};

class SequenceReducer final : public SnapshotReducer {
 public:
  Status apply(StateSnapshot& state, const SealedCommand& command) override {
    // Read into a local first, so a bad pattern leaves the stored sequence as it was. Missing
    // steps reach the reader as null.
    Result<std::vector<StoredStep>> steps = read_stored_steps(entry(command.command.payload, "steps"));
    if (!steps) return fail("the payload's steps are not a pattern: " + steps.error());
    state.sequence = std::move(*steps);
    ++state.changes;
    return {};
  }

  Status revert(StateSnapshot& state, const SealedCommand& command) override {
    const json& p = command.command.payload;
    // Only a missing key means that there was no earlier pattern; an explicit null goes to the
    // reader like any other value.
    if (!has_entry(p, "previous")) {
      state.sequence.clear();
    } else {
      Result<std::vector<StoredStep>> steps = read_stored_steps(entry(p, "previous"));
      if (!steps) return fail("the payload's previous pattern is not a pattern: " + steps.error());
      state.sequence = std::move(*steps);
    }
    ++state.changes;
    return {};
  }
};

// Both directions of both commands go through change, which differs only in how it treats the
// cord.
class PatchReducer final : public SnapshotReducer {
 public:
  explicit PatchReducer(bool connecting) : connecting_(connecting) {}

  Status apply(StateSnapshot& state, const SealedCommand& command) override {
    return change(state, command, connecting_ ? Change::Add : Change::RemoveExisting);
  }

  // Undo of a connect removes the cord (no error when it is gone); undo of a disconnect adds it.
  Status revert(StateSnapshot& state, const SealedCommand& command) override {
    return change(state, command, connecting_ ? Change::Remove : Change::Add);
  }

 private:
  // Remove accepts a cord that is already gone, as undoing a connect needs; RemoveExisting makes
  // that an error, as a disconnect command needs.
  enum class Change { Add, Remove, RemoveExisting };

  Status change(StateSnapshot& state, const SealedCommand& command, Change how) {
    const json& p = command.command.payload;
    auto from = text_entry(p, "from");
    if (!from) return no_entry("from");
    auto to = text_entry(p, "to");
    if (!to) return no_entry("to");
    PatchCord cord{std::move(*from), std::move(*to)};
    if (how == Change::Add) {
      state.patches.insert(std::move(cord));
    } else {
      const auto it = state.patches.find(cord);
      if (it != state.patches.end()) state.patches.erase(it);
      else if (how == Change::RemoveExisting)
        return fail("there is no patch from " + cord.first + " to " + cord.second + " to disconnect");
    }
    // Counted even when Remove found no cord to take out, since the call still succeeds.
    ++state.changes;
    return {};
  }

  bool connecting_;
};

// Holds or releases one key, by the flag given at construction. Releasing a key that is not held
// succeeds and is counted.
class NoteReducer final : public SnapshotReducer {
 public:
  explicit NoteReducer(bool striking) : striking_(striking) {}

  Status apply(StateSnapshot& state, const SealedCommand& command) override {
    const json& p = command.command.payload;
    const auto note = finite_entry(p, "note");
    if (!note) return no_finite("note");
    // The note is judged as the key it becomes: 127.4 holds 127, 127.5 would be 128 and is refused.
    const double key = round_half_away(*note);
    // The range is checked on the double, before the cast, because converting a value that does
    // not fit the unsigned type is undefined. A note of -0.4 rounds to zero and holds key 0, while
    // -0.5 rounds to -1 and is refused.
    if (key < 0.0 || key > 127.0) return fail("note " + number_text(*note) + " is not a MIDI note number");
    const auto held_key = static_cast<std::uint32_t>(key);
    if (striking_) {
      const json& v = entry(p, "velocity");
      // Velocity runs from 0 to 1, not to 127: 64 is held as 1, and -0.2 as 0. A missing,
      // non-numeric or NaN velocity counts as full. NaN has to be caught here, since both
      // comparisons of the clamp are false for it and would let it through.
      double velocity = 1.0;
      if (v.is_number() && !std::isnan(v.get<double>())) velocity = v.get<double>();
      state.held[held_key] = velocity < 0.0 ? 0.0 : (velocity > 1.0 ? 1.0 : velocity);
    } else {
      state.held.erase(held_key);
    }
    ++state.changes;
    return {};
  }

  Status revert(StateSnapshot&, const SealedCommand&) override {
    return fail("a note is not reversible: it was played");
  }

 private:
  bool striking_;
};

// Replaces the vintage as a whole. Only years is required, and a bad trim refuses the entire
// command.
class VintageReducer final : public SnapshotReducer {
 public:
  Status apply(StateSnapshot& state, const SealedCommand& command) override {
    const json& p = command.command.payload;
    const auto years = finite_entry(p, "years");
    if (!years) return no_finite("years");
    if (*years < 0.0) return fail("the instrument cannot be younger than new");

    // Built apart from the state, so a trim refused halfway through the loop changes nothing.
    // Fields the payload leaves out take Vintage's own defaults, not the values of the vintage
    // being replaced.
    Vintage vintage;
    vintage.years = *years;
    // Missing trims mean none, but a "trims" that is present and null is refused, since null is
    // not an object.
    if (has_entry(p, "trims")) {
      const json& trims = entry(p, "trims");
      if (!trims.is_object()) return fail("trims is not an object of {control: {scale, offset}}");
      for (const auto& [key, t] : trims.items()) {  // keys come in byte order
        // Either half may be left out: {"scale": 1.2} gets offset 0. A trim that is not an object
        // yields null for both, so it reads as scale 1, offset 0 and is skipped below.
        const json& s = entry(t, "scale");
        const json& o = entry(t, "offset");
        const double scale = s.is_number() ? s.get<double>() : 1.0;
        const double offset = o.is_number() ? o.get<double>() : 0.0;
        // Has to come before the range check, whose comparisons are all false for NaN.
        if (!std::isfinite(scale) || !std::isfinite(offset))
          return fail("the trim on " + key + " is not a number");
        // The limits themselves are allowed: scale 0.1 or 2.0 and offset 0.5 or -0.5 pass.
        if (scale < 0.1 || scale > 2.0 || std::fabs(offset) > 0.5)
          return fail("the trim on " + key + " is outside what a trimmer reaches: scale " + number_text(0.1) +
                      " to " + number_text(2.0) + ", offset within \u00B1" + number_text(0.5));
        // A trim that changes nothing is not stored, so the map holds only controls that are
        // really shifted. The tolerance covers rounding in the numbers sent.
        if (std::fabs(scale - 1.0) < 1e-12 && std::fabs(offset) < 1e-12) continue;
        vintage.trims[key] = Trim{scale, offset};
      }
    }
    // From here on an entry of the wrong type is ignored and leaves the default, whereas a bad
    // years fails.
    const json& hours = entry(p, "hours");
    if (hours.is_number()) vintage.hours = hours.get<double>();
    const json& climate = entry(p, "climate");
    if (climate.is_string()) vintage.climate = climate.get<std::string>();
    const json& seed = entry(p, "seed");
    // Unsigned is tested first because is_number_integer is true for it as well, and a seed above
    // the signed 64-bit maximum would not survive being read as signed. A seed of -3 or 2.5 leaves
    // the default.
    if (seed.is_number_unsigned()) vintage.seed = seed.get<std::uint64_t>();
    else if (seed.is_number_integer() && seed.get<std::int64_t>() >= 0)
      vintage.seed = static_cast<std::uint64_t>(seed.get<std::int64_t>());

    state.vintage = std::move(vintage);
    ++state.changes;
    return {};
  }

  Status revert(StateSnapshot& state, const SealedCommand& command) override {
    const json& previous = entry(command.command.payload, "previous");
    // Missing and null both mean that there was no vintage before, unlike the sequence, where null
    // is read as a pattern.
    if (previous.is_null()) {
      state.vintage.reset();
    } else {
      Result<Vintage> v = read_vintage(previous);
      if (!v) return fail("the payload's previous vintage is not one: " + v.error());
      state.vintage = std::move(*v);
    }
    ++state.changes;
    return {};
  }
};

}  // namespace

std::unique_ptr<SnapshotReducer> make_panel_reducer() {
  return std::make_unique<PanelReducer>();
}

std::unique_ptr<SnapshotReducer> make_sequence_reducer() {
  return std::make_unique<SequenceReducer>();
}

std::unique_ptr<SnapshotReducer> make_patch_reducer(bool connecting) {
  return std::make_unique<PatchReducer>(connecting);
}

std::unique_ptr<SnapshotReducer> make_note_reducer(bool striking) {
  return std::make_unique<NoteReducer>(striking);
}

std::unique_ptr<SnapshotReducer> make_vintage_reducer() {
  return std::make_unique<VintageReducer>();
}

void register_panel_reducer(SnapshotStore& store, std::string type) {
  store.register_reducer(std::move(type), make_panel_reducer());
}

void register_sequence_reducer(SnapshotStore& store, std::string type) {
  store.register_reducer(std::move(type), make_sequence_reducer());
}

void register_patch_reducer(SnapshotStore& store, std::string type, bool connecting) {
  store.register_reducer(std::move(type), make_patch_reducer(connecting));
}

void register_note_reducer(SnapshotStore& store, std::string type, bool striking) {
  store.register_reducer(std::move(type), make_note_reducer(striking));
}

void register_vintage_reducer(SnapshotStore& store, std::string type) {
  store.register_reducer(std::move(type), make_vintage_reducer());
}

// Each call makes its own reducer object, so the connecting and striking flags of paired commands
// stay independent. The names have to match the types that commands carry.
void register_engine_reducers(SnapshotStore& store) {
  register_panel_reducer(store, "panel.set");
  register_sequence_reducer(store, "sequence.set");
  register_patch_reducer(store, "patch.connect", true);
  register_patch_reducer(store, "patch.disconnect", false);
  register_note_reducer(store, "note.on", true);
  register_note_reducer(store, "note.off", false);
  register_vintage_reducer(store, "vintage.set");
}

}  // namespace vesk::engine
