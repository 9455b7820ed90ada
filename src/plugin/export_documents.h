#pragma once
// The five small texts the design tool's export made for the plug-in, and their readers: the export
// summary, the initial state snapshot, the parameters document, the parameter id manifest and the
// design-modules text ("null": this design has none).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vesk::plugin {

struct Summary {
  std::string engine;
  std::string instrument;
  std::string study;
  std::string key_id;
  std::string exported;
};

struct ExportedState {
  std::map<std::string, double> controls;  // sorted by name
  std::vector<std::pair<std::string, std::string>> patches;
};

struct IdManifest {
  std::vector<std::string> keys;
};

/// One entry of the parameters document (the shape of the engine's own control list).
struct Control {
  std::string name;
  std::string label;
  double min = 0;
  double max = 0;
  double default_value = 0;
  std::string unit;
  std::vector<std::uint32_t> pages;
  std::string note;
  bool range_from_manual = false;
  std::string stage;
};

struct Published {
  std::vector<Control> parameters;
};

/// Any: the carried texts, each ending in a line feed.
std::string_view export_summary_text() noexcept;
std::string_view initial_state_text() noexcept;
std::string_view parameters_text() noexcept;
std::string_view id_manifest_text() noexcept;
std::string_view design_modules_text() noexcept;

/// CT: readers; a failure names the problem.
Result<Summary> read_summary(std::string_view text);
Result<ExportedState> read_exported_state(std::string_view text);
Result<IdManifest> read_id_manifest(std::string_view text);
Result<Published> read_published(std::string_view text);
Result<Control> read_control(std::string_view text);

/// CT: the carried parameters document's entries, read once per process (a broken build stops).
const std::vector<Control>& document_controls();
/// Any: true when the carried design-modules text is the JSON literal null.
bool design_has_no_modules() noexcept;

}  // namespace vesk::plugin
