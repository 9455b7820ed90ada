/*
 * Ties well-known control keys to nets by comparing net names with lists of synonyms, then
 * explains which potentiometer law applies to each control. Control flows from the key table
 * through find_net, which ranks nets by score, into build_bindings. Its result is passed to
 * build_tapers, which follows a binding's members back to parts and looks up what the manual
 * prints for them. The rows it returns carry both the law and a sentence giving the reason, and
 * taper_row finds one by key.
 */
#include "engine/instance/control_bindings.h"

#include <algorithm>
#include <cmath>

#include "base/ascii_text.h"
#include "engine/components/component_kinds.h"

namespace vesk::engine {
namespace {

using Syn = std::string_view;
// The order inside each of these lists matters: between equal scores find_net prefers the earlier
// synonym, so a net matching "co freq" beats one matching "cutoff" equally well.
constexpr Syn kTempo[] = {"tempo"};
constexpr Syn kTuning[] = {"tuning"};
constexpr Syn kCutoff[] = {"co freq", "cutoff"};
constexpr Syn kRes[] = {"res"};
constexpr Syn kDecay[] = {"decay"};
constexpr Syn kAccent[] = {"acc", "accent"};
constexpr Syn kEnvMod[] = {"env mod"};
constexpr Syn kVolume[] = {"volume"};
constexpr Syn kWidth[] = {"width"};
constexpr Syn kWaveform[] = {"waveform"};
constexpr Syn kAttack[] = {"attack"};
constexpr Syn kSustain[] = {"sustain bus", "sustain level", "sustain"};
constexpr Syn kRelease[] = {"release"};
constexpr Syn kLfoRate[] = {"modulation rate", "lfo rate"};
constexpr Syn kLfoDepth[] = {"modulation amount", "modulation depth", "lfo depth"};
constexpr Syn kOctave[] = {"footage", "octave"};
constexpr Syn kBend[] = {"pitch wheel", "pitch bend"};
constexpr Syn kFilterMode[] = {"filter mode", "equalization"};
constexpr Syn kLfoDest[] = {"modulation vcf selection", "modulation pitch selection", "modulation mode"};
constexpr Syn kLfoDelay[] = {"modulation delay"};
constexpr Syn kArtic[] = {"articulation mode", "articulator mode"};
constexpr Syn kOsc2Fine[] = {"vco 2 freq", "osc 2 freq", "oscillator 2 freq"};
constexpr Syn kMorph[] = {"notch"};
constexpr Syn kEnv2A[] = {"env 2 attack", "envelope 2 attack"};
constexpr Syn kEnv2D[] = {"env 2 decay", "envelope 2 decay"};
constexpr Syn kEnv2S[] = {"env 2 sust", "env 2 sustain", "envelope 2 sustain"};
constexpr Syn kEnv2R[] = {"env 2 release", "envelope 2 release"};

// The entries hold spans onto the arrays above, not copies, so those arrays must live as long as
// the table that binding_keys hands out.
constexpr BindingKey kKeys[] = {
    {"tempo", kTempo}, {"tuning", kTuning}, {"cutoff", kCutoff}, {"resonance", kRes}, {"decay", kDecay},
    {"accent", kAccent}, {"env_mod", kEnvMod}, {"volume", kVolume}, {"width", kWidth},
    {"waveform_position", kWaveform}, {"attack", kAttack}, {"sustain", kSustain}, {"release", kRelease},
    {"lfo_rate", kLfoRate}, {"lfo_depth", kLfoDepth}, {"octave", kOctave}, {"pitch_bend", kBend},
    {"filter_mode", kFilterMode}, {"lfo_destination", kLfoDest}, {"lfo_delay", kLfoDelay},
    {"articulator_mode", kArtic}, {"oscillator2_fine", kOsc2Fine}, {"filter_morph", kMorph},
    {"envelope2_attack", kEnv2A}, {"envelope2_decay", kEnv2D}, {"envelope2_sustain", kEnv2S},
    {"envelope2_release", kEnv2R},
};

// Splits at runs of white space and folds each word. Empty words are never stored, so leading,
// trailing or doubled blanks make no difference.
std::vector<std::string> split_blank_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // The exchange hands over the finished word and leaves current empty for the next one.
      if (!current.empty()) words.push_back(fold_name(std::exchange(current, {})));
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(fold_name(current));
  return words;
}

// Rates how well a net name fits a synonym: 3 when the whole folded names are equal, 2 when the
// net's leading words joined together equal the synonym, 1 when the synonym's words appear as a
// run anywhere in the net name, and 0 otherwise.
int score(std::string_view net_name, std::string_view synonym) {
  const std::string net = fold_name(net_name);
  const std::string syn = fold_name(synonym);
  // Without this check two names that both fold to nothing would count as an exact match.
  if (net.empty() || syn.empty()) return 0;
  if (net == syn) return 3;
  std::vector<std::string> words;
  for (const std::string& w : name_words(net_name)) words.push_back(fold_name(w));
  std::string joined;
  for (const std::string& w : words) {
    joined += w;
    if (joined == syn) return 2;
    // The joined text only grows, so once it is as long as the synonym without being equal, no
    // further word can make it match.
    if (joined.size() >= syn.size()) break;
  }
  const std::vector<std::string> syn_words = split_blank_words(synonym);
  if (!syn_words.empty() && words.size() >= syn_words.size())
    for (std::size_t i = 0; i + syn_words.size() <= words.size(); ++i) {
      bool run = true;
      for (std::size_t j = 0; j < syn_words.size() && run; ++j) run = words[i + j] == syn_words[j];
      if (run) return 1;
    }
  return 0;
}

std::string_view taper_name(std::uint8_t kind) {
  switch (kind) {
    case kTaperLinear: return "linear";
    case kTaperAudio: return "audio";
    default: return "reverse audio";
  }
}

// Wording for the taper row's reason. At p = 0.5 the audio formula gives (10 - 1) / 99, about
// 0.09, and the reverse audio formula gives 1 - 0.09, about 0.91.
std::string_view law_text(std::uint8_t kind) {
  switch (kind) {
    case kTaperLinear: return "the position is the fraction of the travel";
    case kTaperAudio:
      return "the engine's approximation of an A (audio) taper: (10^(2p) - 1) / 99, about a tenth of the travel at the midpoint";
    default: return "the engine's approximation of a C (reverse audio) taper: 1 - (10^(2(1-p)) - 1) / 99";
  }
}

// Any other letter gives no law, so the search in build_tapers moves on to the next part.
std::optional<std::uint8_t> letter_law(char c) {
  switch (c) {
    case 'A': case 'a': return kTaperAudio;
    case 'B': case 'b': return kTaperLinear;
    case 'C': case 'c': return kTaperReverseAudio;
    default: return std::nullopt;
  }
}

}  // namespace

std::span<const BindingKey> binding_keys() { return kKeys; }

// The result points into the caller's nets, so it is valid only as long as they are.
const IrNet* find_net(std::span<const IrNet> nets, std::span<const std::string_view> synonyms) {
  const IrNet* best = nullptr;
  int best_score = 0;
  std::size_t best_syn = 0;
  for (const IrNet& net : nets) {
    int s = 0;
    std::size_t syn_index = 0;
    for (std::size_t i = 0; i < synonyms.size(); ++i) {
      const int si = score(net.name, synonyms[i]);
      // The strict comparison keeps the earliest synonym among those with the same score for this
      // net.
      if (si > s) {
        s = si;
        syn_index = i;
      }
    }
    if (s == 0) continue;
    // Score outranks synonym order: a net scoring 3 on the second synonym beats one scoring 1 on
    // the first. A complete tie leaves the earlier net in place.
    const bool better = !best || s > best_score ||
                        (s == best_score && (syn_index < best_syn ||
                                             (syn_index == best_syn && net.name.size() < best->name.size())));
    if (better) {
      best = &net;
      best_score = s;
      best_syn = syn_index;
    }
  }
  return best;
}

std::vector<ControlBinding> build_bindings(const Ir& ir) {
  std::vector<ControlBinding> out;
  // Each key is searched on its own and no net is marked as taken, so one net can serve several
  // keys.
  for (const BindingKey& k : kKeys) {
    const IrNet* net = find_net(ir.nets, k.synonyms);
    if (!net) continue;
    ControlBinding b;
    b.key = std::string(k.key);
    b.net = net->name;
    for (const IrNetMember& m : net->members) b.members.push_back(m.component + "." + m.port);
    out.push_back(std::move(b));
  }
  return out;
}

// Gives every control a row, bound or not, so the reason is on record even when no law was found.
// The bindings are expected to come from build_bindings, whose "component.port" members are cut
// apart again here.
std::vector<TaperRow> build_tapers(std::span<const ControlSpec> controls, std::span<const ControlBinding> bindings,
                                   const Ir& ir, const ManualModel& manual) {
  std::vector<TaperRow> rows;
  rows.reserve(controls.size());
  for (const ControlSpec& control : controls) {
    TaperRow row;
    row.key = std::string(control.key);
    const ControlBinding* binding = nullptr;
    for (const ControlBinding& b : bindings)
      if (b.key == control.key) {
        binding = &b;
        break;
      }
    std::optional<std::uint8_t> law;
    const PartByDesignator* lettered = nullptr;
    if (binding) {
      row.net = binding->net;
      std::vector<std::string> seen;
      for (const std::string& member : binding->members) {
        std::string ref = member.substr(0, member.find('.'));
        // A component can join the net through several ports; "R1.a" and "R1.b" both give "R1",
        // which is listed once.
        if (std::find(seen.begin(), seen.end(), ref) != seen.end()) continue;
        seen.push_back(ref);
        bool is_part = false;
        for (const IrComponent& c : ir.components)
          if (c.id == ref) {
            is_part = !is_not_part(c);
            break;
          }
        // Members that name no component of the netlist, or one that is not a part, are left out.
        if (!is_part) continue;
        if (auto p = part_by_designator(manual, ref)) {
          row.parts.push_back(std::move(*p));
        } else {
          // A part the manual does not know is kept by designator alone, so the text can still
          // list it with "no value printed".
          PartByDesignator bare;
          bare.designator = ref;
          row.parts.push_back(std::move(bare));
        }
      }
      for (const PartByDesignator& p : row.parts)
        if (p.value && p.value->taper)
          if (auto l = letter_law(*p.value->taper)) {
            law = l;
            // Points into row.parts, which must not change until the text below has been built. It
            // is set together with law, so a known law implies a valid pointer.
            lettered = &p;
            break;
          }
    }
    // Only controls given as a 0 to 1 position can take a taper. For other units the net and parts
    // are still recorded, but any letter found is not applied.
    if (control.unit == "0 to 1") {
      if (law) {
        row.kind = *law;
        std::vector<std::string> pages;
        for (std::uint32_t pg : lettered->pages) pages.push_back(std::to_string(pg));
        row.text = std::string(taper_name(*law)) + " taper, read from " + lettered->designator + " printed " +
                   (lettered->stated ? *lettered->stated : std::string("?")) + " on page(s) " + join_text(pages, ", ") +
                   ": " + std::string(law_text(*law));
      } else if (!binding) {
        // In this and the next two cases row.kind keeps its default, kTaperNone; only the text
        // says that the engine's own linear travel applies.
        row.text = "linear, the engine's own: the design has no net for this control";
      } else if (row.parts.empty()) {
        row.text = "linear, the engine's own: the design puts no part on net " + binding->net;
      } else {
        std::vector<std::string> listed;
        for (const PartByDesignator& p : row.parts)
          listed.push_back(p.designator + " = " + (p.stated ? *p.stated : std::string("no value printed")));
        row.text = "linear, the engine's own: the manual prints no taper for the part(s) on net " + binding->net + " (" +
                   join_text(listed, ", ") + ")";
      }
    } else {
      row.text = "the control is in " + control.unit + ", not a position; no taper applies";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const TaperRow* taper_row(std::span<const TaperRow> rows, std::string_view key) noexcept {
  for (const TaperRow& r : rows)
    if (r.key == key) return &r;
  return nullptr;
}

}  // namespace vesk::engine
