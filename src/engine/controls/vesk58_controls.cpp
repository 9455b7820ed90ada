/*
 * Assembles the Vesk58's full row table once, on first use, and serves it as rows, gates and
 * published rows, from which the control list is built. The layout's sections decide the order of
 * the rows, and so the index of each. Rows are views into text, so strings composed during the
 * build are stored beside them for the life of the process. Gating does not remove a control:
 * every row becomes one, and a separate call lists the keys whose feature is off.
 */
#include "engine/controls/vesk58_controls.h"

#include <algorithm>
#include <deque>
#include <string>

#include "engine/controls/control_rows.h"
#include "engine/controls/vesk58_mirror_layout.h"
#include "engine/controls/vesk58_mirror_rows.h"
#include "engine/controls/build_features.h"

namespace vesk::engine {
namespace {

constexpr std::string_view kProvenance =
    "the engine's own: the Vesk58 is an original design with no service manual, so this control's range and "
    "starting value are modelled";
constexpr std::string_view kNarrowFilterHelp =
    "positions (0, LP; 1, BP; 2, HP); the filter sections' response: low-pass (0), band-pass (1) or high-pass (2)";

// Gated rows the plug-in publishes all the same, beside every ungated row.
constexpr std::string_view kPublishedGated[] = {"vox_mode",   "vox_glide",   "a_pat_on",  "a_pat_rate",
                                                "a_pat_order", "a_pat_oct",  "a_pat_latch", "b_pat_on",
                                                "b_pat_rate", "b_pat_order", "b_pat_oct", "b_pat_latch"};

// The published pointers aim into rows, so rows must not grow once they are taken, and a copied
// Table would still point into the one it came from.
struct Table {
  std::vector<Vesk58Row> rows;
  std::vector<Vesk58Gate> gates;
  std::vector<const Vesk58Row*> published;
  std::deque<std::string> texts;  // keys, labels and help made at build time; never moves

  // Takes ownership of the text and returns a view of it. A vector would move its strings as it
  // grew, and a short string kept inside its own object would leave the view dangling; a deque
  // leaves its elements in place when appending.
  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }

  void add(const Vesk58Row& row) { rows.push_back(row); }
};

// `head` followed by `tail`, built by appending (GCC 12 misreports `"literal" + std::string` as an
// overlapping copy in optimised builds).
std::string joined(std::string_view head, std::string_view tail) {
  std::string out;
  out.reserve(head.size() + tail.size());
  out.append(head).append(tail);
  return out;
}

// Part B's voice rows are part A's with the part letter changed; only oscillator 1's wave starts
// elsewhere (SAW rather than SUPERSAW).
void add_part_b(Table& t) {
  for (const Vesk58Row& a : vesk58_part_a_rows()) {
    // The copy carries part A's gate, range, unit and help along; only the key and the label need
    // new text.
    Vesk58Row b = a;
    // "a_osc1_wave" loses its first letter and becomes "b_osc1_wave"; the label loses the six
    // characters of "PART A" in the same way. Part A's rows must keep these prefixes.
    b.row.key = t.keep(joined("b", a.row.key.substr(1)));
    b.row.label = t.keep(joined("PART B", a.row.label.substr(6)));
    if (b.row.key == "b_osc1_wave") b.row.default_value = 0;
    t.add(b);
  }
}

void add_routes(Table& t) {
  // Each help text is composed and stored once, then shared by all 64 routes.
  const std::string_view src =
      t.keep(positions_help(vesk58_mod_source_names()) + "; the modulation source of the route");
  const std::string_view dst = t.keep(positions_help(vesk58_route_destination_names()) +
                                      "; the control the route moves, by a share of its travel");
  for (int n = 1; n <= 64; ++n) {
    const std::string N = std::to_string(n);
    // Source and destination alternate, route by route. The upper bounds 55 and 746 are inclusive
    // and written out, so they do not follow the name lists by themselves.
    t.add({{t.keep("route_" + N + "_src"), t.keep("ROUTE " + N + " SOURCE"), "positions", 0, 55, 0, src},
           Vesk58Feature::Modulation});
    t.add({{t.keep("route_" + N + "_dst"), t.keep("ROUTE " + N + " DESTINATION"), "positions", 0, 746, 0, dst},
           Vesk58Feature::Modulation});
  }
}

void add_route_curves(Table& t) {
  const std::string_view help =
      t.keep(positions_help(vesk58_route_curve_names()) + "; the law by which the route's amount bends");
  for (int n = 1; n <= 64; ++n) {
    const std::string N = std::to_string(n);
    // The curve hangs on the Sound feature, not on Modulation as the route's source and
    // destination do, so the two can be switched apart.
    t.add({{t.keep("route_" + N + "_curve"), t.keep("ROUTE " + N + " CURVE"), "positions", 0, 7, 0, help},
           Vesk58Feature::Sound});
  }
}

void add_own(Table& t, std::span<const Vesk58Row> rows) {
  for (const Vesk58Row& r : rows) t.add(r);
}

Table build_table() {
  Table t;
  t.rows.reserve(kVesk58RowCount);
  for (const Vesk58Section& section : vesk58_layout()) {
    switch (section.block) {
      case Vesk58Block::PartAOwn: add_own(t, vesk58_part_a_rows()); break;
      case Vesk58Block::PartBOwn: add_part_b(t); break;
      case Vesk58Block::Globals: add_own(t, vesk58_global_rows()); break;
      case Vesk58Block::Pages: add_own(t, vesk58_page_rows()); break;
      case Vesk58Block::Routes: add_routes(t); break;
      case Vesk58Block::ModViews: add_own(t, vesk58_mod_view_rows()); break;
      case Vesk58Block::FxViews: add_own(t, vesk58_fx_view_rows()); break;
      case Vesk58Block::SoundViews: add_own(t, vesk58_sound_view_rows()); break;
      case Vesk58Block::RouteCurves: add_route_curves(t); break;
      case Vesk58Block::VoicesActive: t.add(vesk58_voices_active_row()); break;
      case Vesk58Block::Mirror:
        for (const MirrorSlot& slot : section.mirrors) {
          MirrorRowTexts texts = mirror_row(slot);
          Vesk58Row row;
          // Copied first, because the next four lines replace its text views with stored ones; the
          // strings in texts die at the end of this pass.
          row.row = texts.row;
          row.row.key = t.keep(std::move(texts.key));
          row.row.label = t.keep(std::move(texts.label));
          row.row.help = t.keep(std::move(texts.help));
          row.row.unit = t.keep(std::move(texts.unit));
          row.gate = slot.gate;
          row.mirror = true;
          t.add(row);
        }
        break;
    }
  }
  // Runs only after all rows are in place, since it keeps their addresses. A gated row named in
  // kPublishedGated lands in both lists, another gated row in the gates alone, an ungated one in
  // the published rows alone.
  for (const Vesk58Row& r : t.rows) {
    if (r.gate != Vesk58Feature::None) t.gates.push_back({r.row.key, r.gate});
    const bool published_gated =
        std::find(std::begin(kPublishedGated), std::end(kPublishedGated), r.row.key) != std::end(kPublishedGated);
    if (r.gate == Vesk58Feature::None || published_gated) t.published.push_back(&r);
  }
  return t;
}

const Table& table() {
  // The language makes this initialisation run once even when several threads call first.
  static const Table* instance = new Table(build_table());  // never torn down: rows hand out views
  return *instance;
}

}  // namespace

std::span<const Vesk58Row> vesk58_control_rows() { return table().rows; }
std::span<const Vesk58Gate> vesk58_gate_table() { return table().gates; }
std::span<const Vesk58Row* const> vesk58_published_rows() { return table().published; }
bool vesk58_is_mirror_row(std::size_t index) {
  const auto rows = vesk58_control_rows();
  return index < rows.size() && rows[index].mirror;
}

std::string_view vesk58_feature_name(Vesk58Feature feature) {
  // Indexed by the enum's value, so the names must keep the order of the enumerators; a value past
  // the end gives an empty view.
  static constexpr std::string_view kNames[] = {"ears",       "quality", "sources", "core",       "filter_types",
                                                "modulation", "voice_modes", "racks", "arp", "arp_timing",
                                                "sound",      "pages",   "views"};
  const auto i = static_cast<std::size_t>(feature);
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

void vesk58_controls(std::vector<ControlSpec>& controls, std::uint32_t features) {
  const bool all_filter_types = feature_switched_on(features, "filter_types");
  std::vector<ControlSpec> added;
  added.reserve(kVesk58RowCount);
  for (const Vesk58Row& r : vesk58_control_rows()) {
    // A copy, because the table is shared and narrowing the filter for one feature set must not
    // alter it for the next call.
    ControlRow row = r.row;
    if (!all_filter_types && (row.key == "a_f_type" || row.key == "b_f_type")) {
      // Leaves positions 0 to 2, matching the three responses the replacement help names.
      row.max = 2.0;
      row.help = kNarrowFilterHelp;
    }
    ControlFields f = row_fields(row, kProvenance);
    f.source = "no " + f.label + " found in a manual: the Vesk58 has none";
    added.push_back(make_control(std::move(f)));
  }
  merge_controls(controls, std::move(added));
}

std::vector<std::pair<std::string_view, std::string_view>> vesk58_control_pages(std::span<const Vesk58Gate> gates,
                                                                                std::uint32_t features) {
  // Keeps the order of the gates. The pairs hold views, so the text behind the gates' keys must
  // outlive the result.
  std::vector<std::pair<std::string_view, std::string_view>> off;
  for (const Vesk58Gate& g : gates) {
    const std::string_view name = vesk58_feature_name(g.feature);
    if (!feature_switched_on(features, name)) off.emplace_back(g.key, name);
  }
  return off;
}

}  // namespace vesk::engine
