// The kits whose every voice is looked up in the manual by its own words, and the voice rule.
#include <string>

#include "base/unicode.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

struct KitVoice {
  std::string_view code;
  std::string_view label;
  std::initializer_list<std::string_view> words;
  std::string_view sound;
};

const KitVoice kTobrinVoices[] = {
    {"bd", "BASS DRUM", {"bass drum", "kick"}, "a sine swept down from two and a half octaves above its tone over the first fifty milliseconds, a click at the strike, the sweep the notes describe (the bridged-T oscillator's trigger) realised as the engine's own curve"},
    {"sd", "SNARE", {"snare"}, "two tones under a burst of high-passed noise, the tones falling faster than the noise, the attack the noise's share"},
    {"lt", "LOW TOM", {"low tom", "tom"}, "a sine with a short pitch drop and a second tone at its own tuning (the drawing's second tuning knob), a soft onset"},
    {"ht", "HI TOM", {"hi tom", "high tom", "tom"}, "a sine with a short pitch drop and a second tone at its own tuning (the drawing's second tuning knob), a soft onset"},
    {"cl", "CLAP", {"hand clap", "clap"}, "a train of four band-passed noise bursts ten milliseconds apart, then a tail at the decay"},
    {"ch", "CLOSED HAT", {"closed hi-hat", "closed hat", "hi-hat", "hihat", "hat"}, "six squares at the hats' frequencies through two high-passes at seven kilohertz, falling at the decay; struck, it chokes the open hat"},
    {"oh", "OPEN HAT", {"open hi-hat", "open hat", "hi-hat", "hihat", "hat"}, "the closed hat's metal at a longer decay; struck, it chokes the closed hat"},
    {"lc", "LO CONGA", {"conga"}, "a sine with a short pitch drop at the conga's low tone"},
    {"hc", "HI CONGA", {"conga"}, "a sine with a short pitch drop at the conga's high tone"},
    {"rs", "RIM SHOT", {"rim"}, "two rings struck by an impulse, short, with a snap of noise"},
    {"ri", "RIDE", {"ride"}, "the metal bank through a high-pass at three and a half kilohertz with a sine ping, long"},
    {"cr", "CRASH", {"crash", "cymbal"}, "the metal bank and white noise through a high-pass at four kilohertz, long"},
    {"rv", "REV CYM", {"reverse"}, "the crash run backwards: it swells to the decay time and stops"},
    {"cb", "COWBELL", {"cowbell", "cow bell"}, "two squares a tritone and a half apart through a band of the engine's own"},
    {"tb", "TAMBOURINE", {"tambourine"}, "high-passed noise shaken at forty-five hertz"},
    {"hp", "HAND CLAP", {"hand clap", "clap"}, "three noise bursts six milliseconds apart, brighter than the clap, then a tail"},
};

const ModelBlock* by_words(std::span<const ModelBlock> blocks, std::initializer_list<std::string_view> words) {
  if (words.size() == 0) return nullptr;
  return find_block_by_words(blocks, std::span<const std::string_view>(words.begin(), words.size()));
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

void push_kit_voices(std::vector<ModelStage>& stages, Ir& ir, std::span<const ModelBlock> blocks,
                     std::string_view codename, std::span<const KitVoiceRow> voices, std::string_view found,
                     std::string_view not_found) {
  for (const KitVoiceRow& v : voices) {
    const ModelBlock* b = v.words.empty() ? nullptr : find_block_by_words(blocks, v.words);
    const std::string component = "MODEL_" + std::string(codename) + "_" + to_upper(v.code);
    std::string note = b ? fill(found, {b->name, b->role, v.sound}) : fill(not_found, {to_lower(v.label), v.sound});
    push_stage(stages, ir, component, v.label, "ModelStage", "voice-" + std::string(v.code), b ? kFromManual : kFromEngine,
               b, std::move(note));
  }
}

std::optional<std::vector<ModelStage>> tobrin_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  if (!by_words(blocks, {"analog voice generator"}) || !by_words(blocks, {"digital voice generator"})) return std::nullopt;
  const ModelBlock* kick = by_words(blocks, {"bass drum", "kick"});
  const ModelBlock* snare = by_words(blocks, {"snare"});
  int n = 0;
  for (auto words : {std::initializer_list<std::string_view>{"bass drum", "kick"}, {"snare"}, {"tom"},
                     {"hi-hat", "hihat", "hi hat", "hat"}, {"clap"}, {"cymbal", "crash", "ride"}, {"rim"}})
    if (by_words(blocks, words)) ++n;
  if (n < 3) return std::nullopt;
  std::vector<ModelStage> s;
  push_stage(s, ir, "MODEL_TOBRIN", "TOBRIN", "ModelStage", "tobrin", kFromManual, kick ? kick : snare,
             "the model names " + std::to_string(n) +
                 " of the kit's instruments (a bass drum, a snare, toms, a hi-hat, a clap, cymbals, a rim shot); the "
                 "engine realises a sixteen-voice kit, one note a voice, through src/engine/tobrin");
  std::vector<KitVoiceRow> rows;
  for (const KitVoice& v : kTobrinVoices) rows.push_back({v.code, v.label, {v.words.begin(), v.words.end()}, v.sound});
  push_kit_voices(s, ir, blocks, "TOBRIN", rows, "the model names {} (\"{}\"); the engine realises it as {}",
                  "the model names no {}; the drawing gives the kit one and the engine realises it as {}");
  const ModelBlock* seq = by_words(blocks, {"sequencer", "step", "pattern", "rhythm"});
  push_stage(s, ir, "MODEL_TOBRIN_SEQUENCER", "TOBRIN SEQUENCER", "ModelStage", "tobrin-sequencer",
             seq ? kFromManual : kFromEngine, seq,
             "the Tonmarra's sequencer: four lanes of sixteen steps on the master clock, a shuffle that lands the second "
             "of each pair of sixteenths a third of a step late, a start, a continue and a reset; a host's transport does "
             "not run the lanes (the host's clip does)");
  const ModelBlock* out = by_words(blocks, {"output", "mixer", "master"});
  push_stage(s, ir, "MODEL_TOBRIN_OUTPUT", "TOBRIN OUTPUT", "ModelStage", "output-tobrin", out ? kFromManual : kFromEngine,
             out, "the sixteen voices summed at their levels through the volume and a soft knee to the one output the live "
                  "keyboard carries");
  return s;
}

}  // namespace vesk::engine
