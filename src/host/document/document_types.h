#pragma once
// The small records of an instance's document that carry no JSON values: the plug-in's
// descriptor with its published parameters and jacks, cables, presets, change sources, undo status,
// the patch matrix, the host's edit events and the transport record. The state document itself
// (which holds free JSON extension values) is in plugin_state.h.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/document/param_spec.h"
#include "host/document/transport_record.h"

namespace vesk::host {

/// What kind of plug-in the descriptor describes.
enum class PluginKind : std::uint8_t { Effect = 0, Instrument = 1, MusicEffect = 2 };
/// The format through which the host created the instance.
enum class PluginFormat : std::uint8_t { Vst3 = 0, Au = 1, Clap = 2 };
/// Where a change came from.
enum class Source : std::uint8_t { Ui = 0, Host = 1, Preset = 2, Restore = 3, Undo = 4, Redo = 5 };

/// Any: "effect", "instrument" or "musiceffect".
std::string_view plugin_kind_text(PluginKind kind) noexcept;
/// Any: "vst3", "au" or "clap".
std::string_view format_name(PluginFormat format) noexcept;
/// Any: "ui", "host", "preset", "restore", "undo" or "redo".
std::string_view source_text(Source source) noexcept;
/// Any: the journal participant id a source records under ("ui", "host" or "preset").
std::string_view source_participant(Source source) noexcept;

/// One patch cable from an output jack to an input jack.
struct Cable {
  std::string from;
  std::string to;
  std::uint8_t c = 0;  ///< the editor's number for the cable; stored, never read

  friend bool operator==(const Cable&, const Cable&) = default;
};

/// One preset an instance can load by name.
struct Preset {
  std::string name;
  std::map<std::string, double> params;
  std::optional<std::vector<Cable>> cables;  ///< absent when the preset sets none
};

/// The plug-in's static description, fixed for the life of the process.
struct PluginDescriptor {
  std::string id;  ///< plug-in id, such as "tonmarra-vesk58"
  std::string name;
  std::string vendor;
  std::string url;  ///< the vendor's web address
  std::string version;
  PluginKind kind = PluginKind::Instrument;
  bool feeds_scope = false;  ///< the plug-in feeds the scope push
  std::uint32_t editor_width = 0;
  std::uint32_t editor_height = 0;
  std::vector<std::string> outputs;  ///< output jack names (cables start here), at most 64
  std::vector<std::string> inputs;   ///< input jack names (cables end here), at most 64
  std::vector<ParamSpec> params;  ///< the published parameters; params[i].id == i
  std::vector<Cable> default_cables;
  std::vector<Preset> builtin_presets;

  /// Any: the row with this key, or null.
  const ParamSpec* find_param(std::string_view key) const noexcept;
  /// Any: the row at this id whose id field matches, or null.
  const ParamSpec* param_at(std::uint32_t param_id) const noexcept;
  /// Any: the first row marked as the bypass, or null.
  const ParamSpec* bypass_param() const noexcept;
};

/// Undo status of the journal, with optional compaction information.
struct History {
  std::uint64_t undo = 0;
  std::uint64_t redo = 0;
  struct Compaction {
    bool compacted = false;
    std::uint64_t oldest_seq = 0;
    std::vector<std::uint64_t> pinned_at_risk;  ///< at most 16
    friend bool operator==(const Compaction&, const Compaction&) = default;
  };
  std::optional<Compaction> compaction;

  friend bool operator==(const History&, const History&) = default;
};

/// One row of the branch listing.
struct BranchRow {
  std::uint64_t id = 0;
  std::uint64_t rows = 0;  ///< how many undone rows the branch keeps
  std::string label;
  std::uint64_t at_seq = 0;  ///< the earliest abandoned row
  std::uint64_t bytes = 0;   ///< the size of its state text
  friend bool operator==(const BranchRow&, const BranchRow&) = default;
};

/// Rows: input jacks; bit o of a row: output jack o. 512 bytes, compared and copied whole.
using PatchMatrix = std::array<std::uint64_t, 64>;

/// What the document tells the host's parameter machinery.
struct HostEditEvent {
  enum Kind : std::uint32_t { Begin = 0, Perform = 1, End = 2 };
  std::uint32_t kind = Begin;
  std::uint32_t id = 0;  ///< parameter id
  double value = 0.0;    ///< normalised 0..1 position, Perform only

  friend bool operator==(const HostEditEvent&, const HostEditEvent&) = default;
};

/// A coarse notice for the format layer: kind 0 asks the host to re-read all parameter values;
/// kinds 2 and 3 come from the format layer's own pumps.
struct HostEvent {
  std::uint32_t kind = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;

  friend bool operator==(const HostEvent&, const HostEvent&) = default;
};

}  // namespace vesk::host
