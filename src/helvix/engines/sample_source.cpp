// Sample sources, zones and root notes.

#include "helvix/engines/sample_source.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/ascii_text.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// Turns a material into what the sample engines play, then answers for each note which range of
// which recording to read. sample_source_new fills the recordings, zones and root once; zone_pick
// only reads that result, so it allocates nothing. A zone set is matched by key and velocity,
// while a single recording plays a slice for keys above the root or its whole length otherwise.
// The root of a single recording comes from its file name if the token helpers find one, then from
// the recording's own note, then from the analysed pitch, and is 60 failing all three.
bool separator(char c) noexcept {
  return c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',' || c == '.' || c == '[' || c == ']' || c == '_';
}
int pitch_class(char c) noexcept {
  switch (c | 0x20) {
    case 'c': return 0; case 'd': return 2; case 'e': return 4; case 'f': return 5;
    case 'g': return 7; case 'a': return 9; case 'b': return 11; default: return -1;
  }
}
// Accepts a bare name such as "C", "F#" or "Bb", the text after which a hyphen may be an octave's
// minus sign.
bool note_head(const std::string& t) noexcept {
  if (t.empty() || t.size() > 2 || pitch_class(t[0]) < 0) return false;
  return t.size() == 1 || t[1] == '#' || t[1] == 'b';
}

std::optional<int> note_token(const std::string& t) {
  if (t.size() < 2 || t.size() > 5) return std::nullopt;
  for (unsigned char c : t)
    if (c >= 0x80) return std::nullopt;
  const int pc = pitch_class(t[0]);
  if (pc < 0) return std::nullopt;
  std::size_t i = 1;
  int acc = 0;
  if (t[i] == '#') { acc = 1; ++i; }
  else if ((t[i] == 'b' || t[i] == 'B') && t.size() > 2) { acc = -1; ++i; }
  bool negative = false;
  if (i < t.size() && t[i] == '-') { negative = true; ++i; }
  // Exactly one digit must be left: "C4" passes, "C10" and "C4x" do not.
  if (i + 1 != t.size() || !is_ascii_digit(t[i])) return std::nullopt;
  const int octave = (t[i] - '0') * (negative ? -1 : 1);
  // "C-2" is note 0 and "F#3" is 24 + 36 + 5 + 1 = 66; "G8" reaches 127, so "G#8" is refused
  // below.
  const int note = 24 + 12 * octave + pc + acc;
  if (note < 0 || note > 127) return std::nullopt;
  return note;
}

}  // namespace

double frequency_to_note(double f) noexcept {
  if (!(f > 0) || !std::isfinite(f)) return 60.0;
  return 69.0 + 12.0 * helvix_log2_checked(f / 440.0);  // the series, for the same bits everywhere
}

std::optional<float> root_from_file_name(std::string_view name) {
  std::vector<std::string> tokens;
  std::string cur;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (separator(c)) {
      if (!cur.empty()) tokens.push_back(cur);
      cur.clear();
    } else if (c == '-') {
      // "C-1" stays one token and reads as note 12, while "Kick-01" splits into "Kick" and "01".
      const bool keep = note_head(cur) && i + 1 < name.size() && is_ascii_digit(name[i + 1]);
      if (keep) {
        cur += c;
      } else {
        if (!cur.empty()) tokens.push_back(cur);
        cur.clear();
      }
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tokens.push_back(cur);
  for (const std::string& t : tokens)
    if (const auto n = note_token(t)) return static_cast<float>(*n);
  // Bare numbers count only when no token is a note name, and the last one in 0..127 wins: 90, 64,
  // 200 gives 64.
  std::optional<float> last;
  for (const std::string& t : tokens) {
    if (t.size() > 3) continue;
    const std::optional<std::uint64_t> v = ascii_digits_value(t);
    if (v && *v <= 127) last = static_cast<float>(*v);
  }
  return last;
}

std::vector<std::uint32_t> slice_markers(std::vector<std::uint32_t> markers, std::uint32_t limit) {
  markers.erase(std::remove_if(markers.begin(), markers.end(), [limit](std::uint32_t m) { return m >= limit; }),
                markers.end());
  // unique drops only neighbouring equals, so the sort must come first; it also makes the cut to
  // 64 keep the lowest markers.
  std::sort(markers.begin(), markers.end());
  markers.erase(std::unique(markers.begin(), markers.end()), markers.end());
  if (markers.size() > 64) markers.resize(64);
  return markers;
}

SampleSource sample_source_new(const MaterialHandle& material) {
  SampleSource s;
  if (!material) return s;
  if (material->kind() == MaterialKind::ZoneSet) {
    const ZoneSet& set = std::get<ZoneSet>(material->payload);
    for (const MaterialHandle& member : set.members) {
      const Recording* rec = material_recording(member.get());
      // The pointer shares ownership with the member, so the recording lives as long as the
      // source. A member without a recording still takes a null entry, which keeps zone member
      // numbers valid as indexes.
      s.recordings.push_back(rec != nullptr ? std::shared_ptr<const Recording>(member, rec) : nullptr);
    }
    for (const Zone& z : set.zones) {
      EngineZone e;
      e.root = z.root;
      std::uint32_t frames = z.frames;
      if (frames == 0 && z.member < s.recordings.size() && s.recordings[z.member])
        frames = static_cast<std::uint32_t>(s.recordings[z.member]->frames());
      e.start = 0;
      e.end = frames;
      e.loop_start = z.loop_on == 1 ? z.loop_start : e.start;
      e.loop_end = z.loop_on == 1 ? z.loop_end : e.end;
      e.tune = z.tune;
      e.volume = z.volume;
      e.recording = static_cast<std::uint16_t>(std::min<std::uint32_t>(z.member, 65535));
      e.lokey = z.lokey; e.hikey = z.hikey; e.lovel = z.lovel; e.hivel = z.hivel;
      s.zones.push_back(e);
    }
    s.root = s.zones.empty() ? 60.0f : s.zones.front().root;
  } else if (material->kind() == MaterialKind::Recording) {
    const auto& rec = std::get<std::shared_ptr<const Recording>>(material->payload);
    s.recordings.push_back(rec);
    if (const auto named = root_from_file_name(material->name)) s.root = *named;
    else if (rec && rec->root_note && std::isfinite(*rec->root_note)) s.root = *rec->root_note;
    else if (const auto& a = material->analysis; a && a->pitch_hz && *a->pitch_hz > 0.0f && std::isfinite(*a->pitch_hz))
      s.root = static_cast<float>(frequency_to_note(*a->pitch_hz));
    else s.root = 60.0f;
  }
  return s;
}

ZonePick zone_pick(const SampleSource& s, std::uint8_t key, std::uint8_t velocity) noexcept {
  ZonePick p;
  if (!s.zones.empty()) {
    const EngineZone* best = nullptr;
    for (const EngineZone& z : s.zones) {
      if (key < z.lokey || key > z.hikey || velocity < z.lovel || velocity > z.hivel) continue;
      // Overlapping zones resolve by lowest velocity bound, then lowest key bound, then lowest
      // root; on a full tie the earlier zone stays.
      if (best == nullptr || z.lovel < best->lovel || (z.lovel == best->lovel && z.lokey < best->lokey) ||
          (z.lovel == best->lovel && z.lokey == best->lokey && z.root < best->root))
        best = &z;
    }
    if (best == nullptr) {
      p.root = s.root;
      p.found = false;
      return p;
    }
    return ZonePick{*best, true};
  }
  const Recording* first = s.recordings.empty() ? nullptr : s.recordings.front().get();
  const std::uint32_t n = first ? static_cast<std::uint32_t>(first->frames()) : 0;
  if (!s.slices.empty() && s.root < key) {
    // With root 60, key 61 plays slice 0 and key 63 slice 2; keys past the last slice keep playing
    // the last one, which runs to the recording's end.
    double i = static_cast<double>(key) - s.root - 1;
    i = std::clamp(i, 0.0, static_cast<double>(s.slices.size() - 1));
    const std::size_t k = static_cast<std::size_t>(i);
    p.start = s.slices[k];
    p.end = k + 1 < s.slices.size() ? s.slices[k + 1] : n;
  } else {
    p.start = 0;
    p.end = n;
  }
  if (first && first->loop_range) {
    p.loop_start = first->loop_range->first;
    p.loop_end = first->loop_range->second;
  } else {
    p.loop_start = p.start;
    p.loop_end = p.end;
  }
  p.root = s.root;
  return p;
}

}  // namespace vesk::helvix
