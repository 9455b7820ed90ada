#pragma once
// The engine's editable state: panel values, patch cords, held notes, the stored step sequence and
// the instrument's vintage, with the member records' JSON forms.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "engine/state_sync/stored_step.h"

namespace vesk::engine {

/// A per-control trim of an aged instrument.
struct Trim {
  double scale = 1.0;   ///< scale applied to the control
  double offset = 0.0;  ///< offset applied to the control

  friend bool operator==(const Trim&, const Trim&) = default;
};

/// The instrument's age.
struct Vintage {
  double years = 0.0;                  ///< age in years
  double hours = 0.0;                  ///< hours of use
  std::string climate;                 ///< the climate it aged in
  std::uint64_t seed = 0;              ///< seed of the per-part spread
  std::map<std::string, Trim> trims;   ///< trims by control key

  friend bool operator==(const Vintage&, const Vintage&) = default;
};

/// A patch cord: from jack, to jack.
using PatchCord = std::pair<std::string, std::string>;

/// The engine's state; only the engine's reducers change it.
struct StateSnapshot {
  std::vector<StoredStep> sequence;         ///< stored steps in playing order
  std::optional<Vintage> vintage;           ///< absent for a new instrument
  std::map<std::string, double> controls;   ///< panel values by key, in byte order
  std::set<PatchCord> patches;                   ///< patch cords, ordered by from then to
  std::map<std::uint32_t, double> held;     ///< held notes and their velocities 0..1
  std::uint64_t changes = 0;                ///< reducer steps that changed the state

  friend bool operator==(const StateSnapshot&, const StateSnapshot&) = default;
};

/// An object key that the request's text gives twice inside the payload: the JSON pointer of the
/// object ("/steps/0") and the key. The payload keeps the key's last value, as JSON values do; a
/// record read from the payload refuses the repeated field.
struct RepeatedKey {
  std::string object;
  std::string key;

  friend bool operator==(const RepeatedKey&, const RepeatedKey&) = default;
};

/// CT: appends the snapshot as compact JSON: controls, patches, held, sequence, vintage, changes.
void serialize_state_snapshot(const StateSnapshot& snapshot, std::string& out);

/// CT: a step from an object or an array (note required).
Result<StoredStep> read_stored_step(const nlohmann::json& value);
/// CT: the steps of an array, or the first element's error.
Result<std::vector<StoredStep>> read_stored_steps(const nlohmann::json& value);
/// CT: a vintage from an object or an array (years required).
Result<Vintage> read_vintage(const nlohmann::json& value);
/// CT: a trim from an object or an array (scale and offset required).
Result<Trim> read_trim(const nlohmann::json& value);

/// CT: the refusal of the step reader for a step of the array at the pointer `steps` ("/steps") whose
/// text gives one of its fields twice ("duplicate field `note`"), or none.
std::optional<std::string> repeated_step_field(const std::vector<RepeatedKey>& repeats, std::string_view steps);

/// CT: {"accent","note","slide","value"}.
nlohmann::json stored_step_to_value(const StoredStep& step);
/// CT: {"offset","scale"}.
nlohmann::json trim_to_value(const Trim& trim);
/// CT: {"climate","hours","seed","years"} and "trims" when there are any.
nlohmann::json vintage_to_value(const Vintage& vintage);

}  // namespace vesk::engine
