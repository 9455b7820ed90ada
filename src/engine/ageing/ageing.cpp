#include "engine/ageing/ageing.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "engine/instance/ir_instance.h"
#include "engine/store/electric_ledger.h"

namespace vesk::engine {
namespace {

// An empty list would divide zero by zero and give NaN, so apply_ageing tests each list with
// empty() before it calls this.
double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

}  // namespace

AgeingReport apply_ageing(const std::optional<Vintage>& vintage, const std::vector<Part>& parts,
                          std::vector<ControlWear> control_wear, std::uint64_t panel_commands,
                          std::vector<ChannelHealth> channel_health) {
  AgeingReport r;
  // Only a correction that changes something becomes a trim, and a later row with the same key
  // replaces an earlier one. The loop must run before control_wear is moved away below. A health
  // under 1 is enough by itself, even for a control with no wear.
  for (const ControlWear& w : control_wear)
    if (!(w.scale == 1.0 && w.offset == 0.0 && w.health == 1.0))
      r.control_trims.insert_or_assign(w.key, ControlCorrection{w.scale, w.offset, w.health});
  r.control_wear = std::move(control_wear);
  r.channel_health = std::move(channel_health);
  r.panel_commands = panel_commands;
  // Without a vintage the report ends here, with wear and channel health filled in and the sound
  // figures at their defaults.
  if (!vintage) return r;
  for (const auto& [k, t] : vintage->trims) r.vintage_trims.insert_or_assign(k, t);
  const double cf = climate_factor(vintage->climate);
  // A NaN or negative age counts as zero, while the summary keeps the years as they were stated.
  // With a climate factor of 1, 25 years give f = 25 / 50 = 0.5; a factor of 1.5 gives 0.75.
  const double years = std::isnan(vintage->years) ? 0.0 : std::max(vintage->years, 0.0);
  const double f = cf * years / 50.0;
  r.vintage = VintageSummary{vintage->climate, vintage->years, vintage->hours, cf, vintage->seed, f};
  // The negated test also stops a NaN fraction. The vintage's own trims and its summary are
  // already in the report, so they hold at age zero too.
  if (!(f > 0.0)) return r;

  // Each list takes one share per part that ages in that way. The averages come after the loop, so
  // a module with many parts does not age faster than one with few.
  std::vector<double> decay, drift, wander, bleed, skew;
  bool switch_law_applied = false;
  for (const Part& p : parts) {
    const std::uint8_t cls = p.part_class == kClassFromDesignator ? part_class(p.designator, p.value, p.stated) : p.part_class;
    const double s = part_spread(p.designator, vintage->seed);
    const auto line = [&](std::string text) { r.lines.push_back({p.designator, p.block, p.pages, std::move(text), cls}); };
    if (!p.stated) {
      line("the manual prints the part but no value for it; a part the manual does not value cannot age");
      continue;
    }
    const bool nominal = p.stated == std::string("nominal") && !p.value && p.designator.ends_with(" (nominal)");
    const auto effect = [&](std::string text, std::string name, std::string explanation, double baseline, double value) {
      AgeingEffect e;
      e.designator = p.designator;
      e.block = p.block;
      e.pages = p.pages;
      e.name = std::move(name);
      e.explanation = std::move(explanation);
      e.baseline = baseline;
      e.value = value;
      e.part_class = cls;
      if (nominal) {
        e.text = text + "; the manual values no parts in this block, so the engine's own nominal part stands in (labelled nominal)";
        e.nominal = true;
        if (std::find(r.nominal_kinds.begin(), r.nominal_kinds.end(), p.kind) == r.nominal_kinds.end())
          r.nominal_kinds.push_back(p.kind);
      } else {
        e.text = std::move(text);
        e.stated = p.stated;
      }
      r.effects.push_back(std::move(e));
    };
    const std::string sp = fixed_decimal_text(s, 2);
    switch (cls) {
      case kElectrolytic:
        if (p.kind == "envelope") {
          // The cap keeps the capacitance scale at 0.1 or more. With f = 0.5 and s = 1 the loss is
          // 0.1 and the scale 0.9; the cap takes hold once f × s passes 4.5.
          const double v = std::min(0.2 * f * s, 0.9);
          decay.push_back(v);
          effect(fill_placeholders("an electrolytic loses 20% of its capacitance per 50 years × climate, spread {} for this part; the envelope's one decay time is scaled by the mean over its electrolytics", {sp}),
                 "capacitance scale", "the envelope's decay shortens", 1.0, 1.0 - v);
        } else {
          line(fill_placeholders("an electrolytic in the {} stage; the engine's {} model has no coupling capacitor to thin", {p.kind, p.kind}));
        }
        break;
      case kFilmCeramic:
        line("a film or ceramic capacitor: stable over this age; no law");
        break;
      case kCarbonResistor:
        if (p.kind == "oscillator") {
          // With f = 0.5 and s = 1 the drift is 0.01, shown as +1.00%, and alone it puts the pitch
          // 1 cent flat.
          const double v = 0.02 * f * s;
          drift.push_back(v);
          effect(fill_placeholders("a carbon resistor drifts up 2% per 50 years × climate, spread {}: +{}%; the engine's own law is 1 cent flat per 1% of the mean drift over the oscillator's resistors", {sp, fixed_decimal_text(100.0 * v, 2)}),
                 "resistance drift", "the pitch sits flat of the tuning", 0.0, v);
        } else {
          line(fill_placeholders("a resistor in the {} stage; the engine derives no quantity from it", {p.kind}));
        }
        break;
      case kCarbonTrack:
        // Of the carbon tracks, only an oscillator part whose designator begins with TM, in either
        // letter case, feeds the wander. The others get a taper effect that is recorded per part
        // and enters no average here.
        if (p.kind == "oscillator" && ascii_upper(p.designator).starts_with("TM")) {
          const double v = 3.0 * f * s;
          wander.push_back(v);
          effect(fill_placeholders("a trimmer's tempco: a 0.05 Hz wander of 3 cents per 50 years × climate, spread {}; the oscillator wanders by the mean over its trimmers", {sp}),
                 "pitch wander depth (cents)", "the pitch wanders slowly", 0.0, v);
        } else {
          effect(fill_placeholders("a carbon track loses 10% of its travel per 50 years × climate, spread {}; applied as a gain on the control's position law when its control is known", {sp}),
                 "taper gain", "the knob reaches a little less than its stop", 1.0, 1.0 - 0.1 * f * s);
        }
        break;
      case kTransistor:
        if (p.kind == "envelope") {
          // This share joins the electrolytics' list, so the mean runs over both: a capacitor at
          // 0.2 and a transistor at 0.05 give 0.125 and a decay scale of 0.875, not 0.75.
          const double v = 0.05 * f * s;
          decay.push_back(v);
          effect(fill_placeholders("a transistor's leakage discharges the envelope's capacitor: 5% per 50 years × climate, spread {}; counted into the envelope's mean", {sp}),
                 "decay time scale", "the decay shortens a little more", 1.0, 1.0 - v);
        } else if (p.kind == "filter") {
          const double v = 0.1 * f * s;
          skew.push_back(v);
          effect(fill_placeholders("a ladder transistor's gain spread: the resonance loses 10% per 50 years × climate, spread {}; the filter is skewed by the mean over its transistors", {sp}),
                 "resonance skew", "the filter rings less than the knob asks", 0.0, v);
        } else if (p.kind == "amplifier") {
          const double v = 0.02 * f * s;
          bleed.push_back(v);
          effect(fill_placeholders("a transistor's leakage: 2% of the signal passes the VCA at zero level per 50 years × climate, spread {}; the VCA leaks by the mean over its transistors", {sp}),
                 "VCA bleed", "the note never quite stops", 0.0, v);
        } else {
          line(fill_placeholders("a transistor in the {} stage; the engine's {} model has no gain law to move", {p.kind, p.kind}));
        }
        break;
      case kSwitch:
        // The threshold 0.6 is 30 years out of 50 at a climate factor of 1. Only the first switch
        // that qualifies sets the dropout, with its own spread, so the order of the parts matters;
        // later ones get a line.
        if (p.kind == "oscillator" && f >= 0.6 && !switch_law_applied) {
          switch_law_applied = true;
          // With s = 1 the length is 0.0002 s at f = 0.6 and 0.001 s at f = 1, so the dropout sets
          // in at 0.2 ms and not at zero.
          const double length = 0.002 * (f - 0.5) * s;
          r.dropout_period_s = 2.0;
          r.dropout_length_s = length;
          effect(fill_placeholders("a pitted switch contact: past 30 years × climate, the waveform drops out for 2 ms × (fraction − 0.5) × spread {} every 2 s", {sp}),
                 "dropout length (s)", "a click every two seconds", 0.0, length);
        } else {
          line(fill_placeholders("a switch in the {} stage; only the oscillator's selector is given a contact law, and only past 30 years", {p.kind}));
        }
        break;
      default:
        line("an IC, diode, jack or mechanical part: no ageing law in this engine");
        break;
    }
  }
  // Transistor shares have no cap of their own, so this floor keeps the decay time from reaching
  // zero or turning negative at a great age.
  if (!decay.empty()) r.decay_time_scale = std::max(1.0 - mean(decay), 0.1);
  if (!drift.empty()) r.pitch_offset_cents = -100.0 * mean(drift);
  if (!wander.empty()) {
    r.wander_rate_hz = 0.05;
    r.wander_depth_cents = mean(wander);
  }
  // Bleed and skew are capped on the mean only, so a single part's effect may show a larger value
  // than the voices apply.
  if (!bleed.empty()) r.vca_bleed = std::min(mean(bleed), 0.2);
  if (!skew.empty()) r.resonance_skew = std::min(mean(skew), 0.6);
  return r;
}

namespace {

// The name must equal a tag's name exactly, while the tokens are matched as folded prefixes of the
// manual's block ids and names.
struct RowTokens {
  std::string_view name;
  std::initializer_list<std::string_view> tokens;
};

// The tag table's names and tokens, as the classifier walks them.
const RowTokens kRowTokens[] = {
    {"oscillator", {"VCO", "OSCILLATOR"}}, {"filter", {"VCF", "FILTER"}}, {"amplifier", {"VCA", "AMPLIFIER"}},
    {"envelope", {"ENV_GEN", "ENV", "ARTICULATOR", "CONTOUR"}}, {"lfo", {"LFO", "MODULATION", "MODULATOR"}},
    {"output", {"OUTPUT", "MIXER"}}, {"sequencer", {"SEQUENCER", "SEQ"}}, {"suboscillator", {"SUB"}},
    {"noise", {"NOISE"}}, {"highpass", {"HPF", "HIGHPASS"}}, {"chorus", {"CHORUS"}}, {"bitpath", {"BITPATH"}},
    {"partials", {"PARTIALS"}}, {"reverb", {"REVERB"}}, {"pitchenvelope", {"PITCHENV"}}, {"mosvar", {"MOSVAR"}},
    {"kelfin", {"KELFIN"}}, {"durvel", {"DURVEL"}}, {"yavrik", {"YAVRIK"}}, {"tassik", {"TASSIKVOICE"}},
    {"parsek", {"PARSEK"}}, {"tassik", {"TASSIKVOICE"}}, {"belvo", {"BELVO"}}, {"varnik", {"VARNIK"}},
    {"pelloran", {"PELLORAN"}}, {"kestro", {"KESTRO"}}, {"fyrnelvault", {"FYRNELVAULT"}}, {"ulvet", {"ULVET"}},
    {"gorrin", {"GORRIN"}}, {"nalvi", {"NALVI"}}, {"lindqar", {"LINDQAR"}}, {"pelloran", {"PELLORAN"}},
    {"kestro", {"KESTRO"}}, {"fyrnelvault", {"FYRNELVAULT"}}, {"ulvet", {"ULVET"}}, {"gorrin", {"GORRIN"}},
    {"nalvi", {"NALVI"}}, {"lindqar", {"LINDQAR"}}, {"tobrin", {"TOBRIN"}}, {"fennok", {"FENNOK"}},
    {"vesk58", {"VESK58"}}, {"hestel", {"HESTEL"}}, {"orlem", {"ORLEMVAULT"}},
};

}  // namespace

AgeingReport classify_modules(const IrInstance& inst) {
  std::vector<Part> parts;
  for (const RowTokens& row : kRowTokens) {
    const ModelTag* tag = nullptr;
    for (const ModelTag& t : inst.tags)
      if (t.name == row.name) {
        tag = &t;
        break;
      }
    // A row without a usable tag adds no parts here; the design modules further down may still
    // supply nominal ones.
    if (!tag || !tag->present || tag->component >= inst.components.size()) continue;
    const InstanceComponent& c = inst.components[tag->component];
    std::optional<std::string> label = c.block;
    if (!label) {
      std::vector<std::string> ids;
      for (const ModelBlock& b : inst.manual.blocks) {
        const std::string fid = fold_name(b.id);
        const std::string fname = fold_name(b.name);
        // One matching token is enough, and the break keeps a block from being listed twice. The
        // token VCF takes a block called VCF_MAIN but not MAIN_VCF.
        for (std::string_view t : row.tokens) {
          const std::string ft = fold_name(t);
          if (fid.starts_with(ft) || fname.starts_with(ft)) {
            ids.push_back(b.id);
            break;
          }
        }
      }
      // Sorting makes the choice independent of the manual's block order: if VCF2 and VCF1 both
      // match, VCF1 is taken.
      std::sort(ids.begin(), ids.end());
      if (!ids.empty()) label = ids.front();
    }
    std::vector<Part> found;
    if (label) {
      found = parts_of_module(inst.manual, row.name, *label);
      if (found.empty()) found = nominal_parts(row.name, *label);
    } else {
      found = nominal_parts(row.name, c.display_name);
    }
    parts.insert(parts.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (inst.design_modules) {
    // Kinds that already have parts are passed over, so a module found through its tag is not
    // counted again. Only the four kinds named below can match.
    for (const RowTokens& row : kRowTokens) {
      if (std::any_of(parts.begin(), parts.end(), [&](const Part& p) { return p.kind == row.name; })) continue;
      bool match = false;
      for (const DesignModule& m : inst.design_modules->modules) {
        const std::string t = ascii_lower(m.type);
        if (row.name == std::string_view("filter")) match = match || t.find("filter") != std::string::npos;
        else if (row.name == std::string_view("envelope")) match = match || t.find("envelope") != std::string::npos || t.find("-eg") != std::string::npos;
        else if (row.name == std::string_view("amplifier")) match = match || t.find("vca") != std::string::npos;
        else if (row.name == std::string_view("oscillator")) match = match || t.find("osc") != std::string::npos || t.find("vco") != std::string::npos;
      }
      if (!match) continue;
      std::vector<Part> found = nominal_parts(row.name, std::string(row.name) + " module");
      parts.insert(parts.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
  }

  const EngineStore& es = inst.store;
  const std::optional<Vintage>& vintage = es.store.state().vintage;
  const LedgerOverload overload = ledger_overload(vintage_schema(vintage), es.ledger);
  std::vector<ChannelHealth> health;
  for (const ChannelReport& rep : overload.reports) {
    ChannelHealth h;
    h.name = rep.name;
    for (const OverloadEvent& e : overload.events)
      if (e.channel == rep.name) h.messages.push_back(overload_event_text(e));
    h.load_rating = rep.load_rating;
    const auto a = overload.admitted.find(rep.name);
    h.commands = a == overload.admitted.end() ? 0 : a->second;
    h.violations = rep.violations;
    h.health = rep.health;
    h.remaining = rep.remaining;
    h.remaining_percent = static_cast<std::uint16_t>(rep.remaining / 10);
    health.push_back(std::move(h));
  }
  const ChannelReport* panel = report_by_name(overload.reports, "panel");
  // The panel's remaining rating, in thousandths, becomes a factor of at least 0.34: 800 gives 0.8
  // and 200 gives 0.34. Without a panel report it is 1. Every control's row takes this same factor
  // as its health.
  const double h = panel ? std::max(static_cast<double>(panel->remaining) / 1000.0, 0.34) : 1.0;
  const double hours = vintage && !std::isnan(vintage->hours) ? std::max(vintage->hours, 0.0) : 0.0;
  std::vector<ControlWear> wear_rows;
  wear_rows.reserve(inst.controls.size());
  for (const ControlSpec& c : inst.controls.controls()) {
    ControlWear w;
    w.key = std::string(c.key);
    for (const ControlBinding& b : inst.bindings)
      if (b.key == c.key) {
        w.binding = b.net;
        break;
      }
    w.channel = "panel";
    const auto n = es.ledger.panel_key_counts.find(c.key);
    w.count = n == es.ledger.panel_key_counts.end() ? 0 : n->second;
    w.hours_term = 2.0 * hours;
    // Each hour counts two and each ledger count on this key one, with full wear at 200. 30 hours
    // and a count of 40 give u = 0.5, so scale 0.975 and offset -0.01; wear stops at 0.95 and
    // -0.02.
    const double u = std::min((w.hours_term + static_cast<double>(w.count)) / 200.0, 1.0);
    w.scale = 1.0 - 0.05 * u;
    w.offset = -0.02 * u;
    w.health = h;
    wear_rows.push_back(std::move(w));
  }
  const std::uint64_t panel_commands = ledger_wear_of(es.ledger, "panel").commands;
  return apply_ageing(vintage, parts, std::move(wear_rows), panel_commands, std::move(health));
}

}  // namespace vesk::engine
