// The Varnik stages and the generic stages that the engine's generic voice realises.
#include <algorithm>
#include <set>
#include <string>

#include "base/ascii_text.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {

// Requires all five ids before the first push, so a design that lacks one returns nothing and
// leaves the netlist unchanged. After that every stage has a block, and the additive bank serves
// two of them.
std::optional<std::vector<ModelStage>> varnik_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  if (blocks.empty()) return std::nullopt;
  for (std::string_view id : {"additive-bank", "keyboard", "voice-envelope", "output-section", "sequencer"})
    if (!find_block_by_id(blocks, id)) return std::nullopt;
  std::vector<ModelStage> s;
  // Fixes the origin to the engine for all five stages and resolves the block id, so each call
  // below states only what differs. The note is taken by value and moved on.
  const auto push = [&](std::string_view component, std::string_view label, std::string_view kind, std::string_view stage,
                        std::string_view block, std::string note) {
    push_stage(s, ir, component, label, kind, stage, kFromEngine, find_block_by_id(blocks, block), std::move(note));
  };
  push("MODEL_VARNIK", "VARNIK", "Oscillator", "varnik", "additive-bank",
       "the Tonmarra holds no manual for this instrument, so the model is its own guess: the engine realises eight "
       "voices, each twenty-four sines at one to twenty-four times the note's pitch with a level and a phase apiece, "
       "every figure its own");
  push("MODEL_VARNIK_TOUCH", "VARNIK TOUCH", "ModelStage", "touch", "keyboard",
       "the model names a keyboard answering velocity and pressure (in the model's own words); the engine scales a key's "
       "loudness by its velocity and brightens the upper partials by its pressure, each by a sensitivity of its own");
  push("MODEL_VARNIK_TILT", "VARNIK TILT", "ModelStage", "tilt", "additive-bank",
       "the drawing's tilt and odd/even macros are not stated by any document; the engine scales partial n by n to "
       "the power of the tilt, and pulls the odd or the even partials toward silence");
  push("MODEL_VARNIK_OUTPUT", "VARNIK OUTPUT", "ModelStage", "output-varnik", "output-section",
       "the drawing's volume and pan; the engine's volume is in decibels and its pan is constant power in a stereo render");
  push("MODEL_VARNIK_SEQUENCER", "VARNIK SEQUENCER", "ModelStage", "sequencer-unrealised", "sequencer",
       "the model names a recording sequencer (the drawn sequence keys); the engine realises it as its own reading of "
       "them (src/varnikseq): eight tracks recorded as layers, played back through the voice, a clock at the tempo and "
       "a click");
  return s;
}

// Counts distinct pairs of a kind and the number right after it. "OSC 1, OSC 2, OSC 1" splits into
// OSC, 1, OSC, 2, OSC, 1 and gives 2, since the repeated pair is stored once. "OSC 1 and 2" gives
// 1, because the 2 does not follow a kind, and "OSC1" gives 0, being a single word. Kinds match
// case-sensitively.
std::uint64_t count_numbered_kinds(std::string_view text, std::initializer_list<std::string_view> kinds) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      current += c;
    } else if (!current.empty()) {
      // The exchange hands over the finished word and leaves current empty for the next. Runs of
      // separators add no empty words.
      words.push_back(std::exchange(current, {}));
    }
  }
  // Text that ends in a letter or digit has no separator to close its last word; without this line
  // the 2 of a final "ENV 2" would be lost.
  if (!current.empty()) words.push_back(std::move(current));
  std::set<std::pair<std::string, std::string>> pairs;
  // Written as i + 1 < size because size() - 1 would wrap to a huge value on an empty list.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const bool kind = std::find(kinds.begin(), kinds.end(), words[i]) != kinds.end();
    // all_of is true for an empty range, but no empty word is ever stored, so this holds only for
    // real digits.
    const bool digits = std::all_of(words[i + 1].begin(), words[i + 1].end(), is_ascii_digit);
    if (kind && digits) pairs.insert({words[i], words[i + 1]});
  }
  return pairs.size();
}

// Returns a plain vector, so an empty one is the sign that the design was not recognised.
// Oscillators, a filter and envelopes are required; the other four blocks each add a stage only
// when found.
std::vector<ModelStage> generic_stages(Ir& ir, const ManualModel& manual) {
  const auto by_name = [&](std::initializer_list<std::string_view> words) {
    return find_block_by_name(manual.blocks, std::span<const std::string_view>(words.begin(), words.size()));
  };
  const ModelBlock* osc = by_name({"oscillators"});
  const ModelBlock* filter = by_name({"filter"});
  const ModelBlock* env = by_name({"envelopes"});
  const ModelBlock* lfo = by_name({"lfos"});
  const ModelBlock* amp = by_name({"dca", "amplifier", "vca"});
  const ModelBlock* digital = by_name({"digital wave"});
  const ModelBlock* output = by_name({"audio output"});
  std::vector<ModelStage> s;
  if (!osc || !filter || !env) return s;
  // The roles are read only after the return above has ruled out null blocks. The same goes for
  // quoted, which dereferences its argument: call it on optional blocks only behind their own
  // test.
  const std::uint64_t o = count_numbered_kinds(osc->role, {"OSC", "DCO", "VCO"});
  const std::uint64_t e = count_numbered_kinds(env->role, {"ENV"});
  const auto quoted = [](const ModelBlock* b) { return "\"" + b->role + "\""; };
  push_stage(s, ir, "MODEL_OSCILLATOR_1", "OSCILLATOR 1", "Oscillator", "oscillator", kFromManual, osc,
             "the model names " + std::to_string(o) + " oscillators (" + quoted(osc) +
                 "); the engine's pair voice realises the first two, the second as OSCILLATOR 2");
  if (o >= 2)
    push_stage(s, ir, "MODEL_OSCILLATOR_2", "OSCILLATOR 2", "Oscillator", "oscillator2", kFromManual, osc,
               "the second of the model's oscillators");
  push_stage(s, ir, "MODEL_FILTER", "FILTER", "Filter", "filter", kFromManual, filter, "the model names " + quoted(filter));
  push_stage(s, ir, "MODEL_ENVELOPE_1", "ENVELOPE 1", "Envelope", "envelope", kFromManual, env,
             "the model names " + std::to_string(e) + " envelopes (" + quoted(env) + "); the engine realises the first two");
  // The second envelope needs a second oscillator too: a design with one oscillator and three
  // envelopes gets ENVELOPE 1 alone, though its note still says 3.
  if (o >= 2 && e >= 2)
    push_stage(s, ir, "MODEL_ENVELOPE_2", "ENVELOPE 2", "Envelope", "envelope2", kFromManual, env,
               "the second of the model's envelopes");
  if (lfo)
    push_stage(s, ir, "MODEL_LFO", "LFO", "Lfo", "lfo", kFromManual, lfo, "the model names " + quoted(lfo) + "; the engine realises one");
  if (amp) push_stage(s, ir, "MODEL_AMPLIFIER", "AMPLIFIER", "Amplifier", "amplifier", kFromManual, amp, "the model names " + quoted(amp));
  // The digital path and the chorus are marked as the engine's own, while the stages above are the
  // manual's: the block prompts the stage, but the figures are not taken from it.
  if (digital)
    push_stage(s, ir, "MODEL_DIGITAL_PATH", "BITPATH", "DigitalPath", "bitpath", kFromEngine, digital,
               "the model names a digital wave synthesizer (" + quoted(digital) +
                   ") and states no word length or sample rate for it; the engine adds a quantiser after the amplifier "
                   "whose depth, mix and starting figure are its own");
  if (output)
    push_stage(s, ir, "MODEL_CHORUS", "CHORUS", "Chorus", "chorus", kFromEngine, output,
               "the model names a stereo output (" + quoted(output) +
                   ") and states no chorus; the engine gives the stereo pair a modulated-delay chorus whose figures are "
                   "its own");
  return s;
}

}  // namespace vesk::engine
