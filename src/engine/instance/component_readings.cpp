/*
 * Rewrites an instance's components in two passes over the same list. The first gives components
 * of known stage kinds their standard texts. Between the passes, the manual model's values and
 * disputes are searched for the crystal clock and gathered into readings, pages, a block and one
 * note. The second pass puts these on the clock components, and it has to come last because the
 * first replaces their notes outright.
 */
#include "engine/instance/component_readings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "base/unicode.h"
#include "engine/controls/control_rows.h"
#include "engine/instance/ir_instance.h"
#include "engine/stages/stage_notes.h"

namespace vesk::engine {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace

bool crystal_clock_name(std::string_view text) {
  // Lowering the text first makes the search ignore ASCII case. "Clock Frequency" and "Crystal"
  // match, while "Clock divider" does not, since "clock" counts only together with "frequency".
  const std::string t = ascii_lower(text);
  return t.find("crystal") != std::string::npos ||
         (t.find("clock") != std::string::npos && t.find("frequency") != std::string::npos);
}

std::string pages_text(std::span<const std::uint32_t> pages) {
  std::string out = pages.size() == 1 ? "page " : "pages ";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(pages[i]);
  }
  return out;
}

std::string dispute_reading_text(const nlohmann::json& reading) {
  std::string value;
  std::string unit;
  std::vector<std::uint32_t> pages;
  if (reading.is_object()) {
    // A textual reading takes precedence over a numeric "value". When neither is there the value
    // stays empty, and the sentence is built from what remains.
    if (const std::string* text = dispute_reading_string(reading)) {
      value = *text;
    } else if (const auto v = reading.find("value"); v != reading.end() && v->is_number()) {
      value = number_text(v->get<double>());
    }
    if (const auto u = reading.find("unit"); u != reading.end() && u->is_string()) unit = u->get<std::string>();
    if (const auto p = reading.find("pages"); p != reading.end()) pages = json_pages(*p);
  }
  // Trimming removes the joining space when the value or the unit is empty. Value "4", unit "MHz"
  // and page 7 give "4 MHz on page 7".
  return trimmed(value + " " + unit) + " on " + pages_text(pages);
}

void component_readings(IrInstance& inst) {
  for (InstanceComponent& c : inst.components) {
    std::uint8_t code = 0;
    const char* description = nullptr;
    if (c.kind == "oscillator") { code = 0; description = "wavetable oscillator"; }
    else if (c.kind == "filter") code = 1;
    else if (c.kind == "envelope") { code = 2; description = "ADSR envelope"; }
    else if (c.kind == "lfo") code = 3;
    else if (c.kind == "amplifier") code = 5;
    else if (c.kind == "vca") code = 6;
    else if (c.kind == "mixer") code = 7;
    else if (c.kind == "clock") { code = 11; description = "crystal clock (structural)"; }
    else continue;
    if (description) c.description = description;
    // Replaces the notes only when the code has some; otherwise the component's existing notes
    // stay.
    if (auto notes = stage_kind_notes(code)) c.notes = std::move(*notes);
  }

  std::vector<std::string> readings;
  std::vector<std::uint32_t> pages;
  std::optional<std::string> chosen_block;
  std::optional<std::string> statement;
  for (const ModelValue& v : inst.manual.values) {
    if (!crystal_clock_name(v.name)) continue;
    const std::string figure = trimmed(v.value + " " + (v.unit ? *v.unit : std::string()));
    readings.push_back(v.name + ": " + figure + " (" + pages_text(v.pages) + ", " + v.status + " in the manual's model)");
    pages.insert(pages.end(), v.pages.begin(), v.pages.end());
    // The first value whose applies_to leads to a block decides it. A value that finds none leaves
    // the choice open for the next one.
    if (!chosen_block && v.applies_to) {
      const std::string& a = *v.applies_to;
      // Only the part before the first comma or ampersand is looked up, so "Clock, LFO" searches
      // for "Clock". With neither sign both finds return npos, and substr takes the whole text.
      const std::string wanted = fold_name(a.substr(0, std::min(a.find(','), a.find('&'))));
      for (const ModelBlock& b : inst.manual.blocks)
        if (fold_name(b.name) == wanted) {
          chosen_block = b.id;
          break;
        }
      // Block ids are tried only after no block name has matched, so a name wins over an id.
      if (!chosen_block)
        for (const ModelBlock& b : inst.manual.blocks)
          if (fold_name(b.id) == wanted) {
            chosen_block = b.id;
            break;
          }
    }
    // Overwritten by each matching value, so the note quotes the last one, while the readings list
    // keeps them all.
    statement = v.name + " is " + figure + " on " + pages_text(v.pages);
  }
  std::optional<std::string> disputed;
  for (const nlohmann::json& d : inst.manual.disputes.elements()) {
    if (!d.is_object()) continue;
    const auto name = d.find("name");
    if (name == d.end() || !name->is_string() || !crystal_clock_name(name->get<std::string>())) continue;
    std::vector<std::string> texts;
    if (const auto r = d.find("readings"); r != d.end() && r->is_array())
      for (const nlohmann::json& reading : *r) texts.push_back(dispute_reading_text(reading));
    // A dispute without any reading adds nothing and does not mark the clock as disputed.
    if (texts.empty()) continue;
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? " against " : "") + texts[i];
    readings.push_back(name->get<std::string>() + " is listed among the model's disputes: " + joined);
    disputed = std::move(joined);
  }
  // Sorting has to come first, since unique removes only neighbouring duplicates: 7, 4, 7 becomes
  // 4, 7.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::optional<std::string> clock_note;
  // A dispute alone still yields a reading but no note, because the note needs a stated value to
  // quote.
  if (statement) {
    clock_note = disputed ? "the manual's model states it: " + *statement + ", and lists the reading among its disputes (" +
                                *disputed +
                                "); the engine reads the stated figure out of the model and does not use it, since it "
                                "has no processor to clock"
                          : "the manual's model states it: " + *statement +
                                "; the engine reads the figure out of the model and does not use it, since it has no "
                                "processor to clock";
  }
  for (InstanceComponent& c : inst.components) {
    if (c.kind != "clock") continue;
    if (clock_note) c.notes.insert(c.notes.begin(), *clock_note);
    // Assigned before the net names are appended, so each clock component ends up with the shared
    // readings followed by its own nets.
    c.readings = readings;
    for (const std::string& net : c.nets) {
      if (ascii_upper(net).find("CLOCK") != std::string::npos) c.readings.push_back("the design's own net for it is " + net);
    }
    // Pages and block are replaced only when the model supplied some; otherwise the component
    // keeps what it had.
    if (!pages.empty()) c.pages = pages;
    if (chosen_block) c.block = chosen_block;
  }
}

}  // namespace vesk::engine
