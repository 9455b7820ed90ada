#pragma once
// A small generic design for voice tests: a control table built from (key, min, max, default) rows,
// the resolved values by dense index, and the design's tags.

#include <string>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/dsp/control_laws.h"
#include "engine/generic/generic_controls.h"
#include "engine/instance/control_bindings.h"

namespace vesk::engine::test {

struct Row {
  std::string_view key;
  double min, max, def;
  std::string note = {};
};

class GenericFixture {
 public:
  GenericFixture(std::vector<Row> rows, GenericTags tags) {
    std::vector<ControlSpec> specs;
    for (const Row& r : rows) {
      ControlSpec s;
      s.key = r.key;
      s.min = r.min;
      s.max = r.max;
      s.default_value = r.def;
      s.note = r.note;
      specs.push_back(std::move(s));
    }
    table = ControlTable(std::move(specs));
    design = GenericDesign(table, tags, [](std::string_view) { return kTaperNone; });
    values.assign(table.size() + 1, 0.0);
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = table.controls()[i].default_value;
  }
  /// Sets a control (clamped as the engine resolves it).
  void set(std::string_view key, double v) {
    const ControlIndex i = table.index_of(key);
    if (i != table.no_control()) values[i.value] = resolve_control_value(table.bounds(i), v);
  }
  GenericReads reads() const { return GenericReads(design, values.data(), ageing); }

  ControlTable table;
  GenericDesign design;
  std::vector<double> values;
  VoiceAgeing ageing;
};

/// Tags of a design with every stage of the generic voice.
inline GenericTags full_tags() {
  GenericTags t;
  t.oscillator = t.filter = t.envelope = t.amplifier = true;
  return t;
}

}  // namespace vesk::engine::test
