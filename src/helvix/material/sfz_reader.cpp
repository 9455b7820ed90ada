// The SFZ reader.

#include "helvix/material/sfz_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "base/unicode.h"
#include "helvix/material/note_names.h"

namespace vesk::helvix {
namespace {

using Text = std::u32string;
using Scope = std::map<std::string, std::string, std::less<>>;

// Reads SFZ text into a list of regions in one forward pass. The source is decoded to code points
// and stripped of comments, then a cursor walks over headers and name=value opcodes. Each header
// selects the scope that receives the following opcodes, and a region is built only when the next
// header or the end of the text closes it. At that point the global, master, group and region
// scopes are merged, so the order of headers decides what a region inherits.
bool is_line_end(char32_t c) noexcept { return c == U'\n' || c == U'\r'; }
bool is_word_char(char32_t c) noexcept { return c == U'_' || c == U'$' || is_alphanumeric(c); }

Text decode(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

std::string encode(const Text& text, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, text[i]);
  return out;
}

// Block comments (keeping their line breaks) and line comments removed everywhere.
Text strip_comments(const Text& in) {
  Text out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] == U'/' && i + 1 < in.size() && in[i + 1] == U'*') {
      i += 2;
      while (i < in.size() && !(in[i] == U'*' && i + 1 < in.size() && in[i + 1] == U'/')) {
        // Line breaks inside a block comment survive because a line end also ends a value or an
        // unclosed header.
        if (is_line_end(in[i])) out.push_back(in[i]);
        ++i;
      }
      i = i < in.size() ? i + 2 : i;
    } else if (in[i] == U'/' && i + 1 < in.size() && in[i + 1] == U'/') {
      while (i < in.size() && !is_line_end(in[i])) ++i;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

bool stored_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"sample",    "default_path", "key",        "lokey",      "hikey",
                                                "pitch_keycenter", "lovel", "hivel",    "loop_mode",  "loopmode",
                                                "loop_start", "loopstart",  "loop_end",   "loopend",    "tune",
                                                "volume"};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

enum class Section { None, Control, Global, Master, Group, Region, Skipped };

// The result points into the map, so it is valid only while that entry exists. The transparent
// comparator allows lookup by string_view without building a string.
const std::string* find(const Scope& scope, std::string_view name) {
  const auto it = scope.find(name);
  return it == scope.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> frame_number(const std::string& text) {
  const std::optional<float> v = parse_sfz_number(text);
  if (!v) return std::nullopt;
  const double d = *v;
  // Bounds are applied before the cast, which is undefined for values outside the target type.
  // "-5" gives 0, "100.7" gives 100, and anything above the 32-bit range gives the maximum.
  if (std::isnan(d) || d < 0.0) return std::uint32_t{0};
  if (d > 4294967295.0) return std::uint32_t{0xFFFFFFFFu};
  return static_cast<std::uint32_t>(std::floor(d));
}

std::uint8_t velocity(const std::string* text, std::uint8_t fallback) {
  if (text == nullptr) return fallback;
  const std::optional<float> v = parse_sfz_number(*text);
  // Missing or unreadable text takes the fallback, but a readable number out of range is clamped:
  // "300" gives 127 and "63.9" gives 63.
  if (!v) return fallback;
  if (std::isnan(*v)) return 0;
  return static_cast<std::uint8_t>(std::floor(std::clamp(static_cast<double>(*v), 0.0, 127.0)));
}

}  // namespace

std::optional<float> parse_sfz_number(std::string_view text) noexcept {
  std::string_view t = trim_white_space(text);
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-')) return std::nullopt;  // one sign at most
  }
  return read_decimal_text_f32(t);
}

std::vector<SfzRegion> parse_sfz(std::string_view source) {
  const Text text = strip_comments(decode(source));
  std::vector<SfzRegion> regions;
  // control stays outside the merge and is not cleared by any header, so its default_path lasts
  // until another control section sets it.
  Scope control, global, master, group, region;
  bool region_open = false;
  Section section = Section::None;

  const auto finish_region = [&] {
    if (!region_open) return;
    region_open = false;
    // Copying from the widest scope to the narrowest lets the narrower value win: volume=-3 in a
    // group and volume=0 in its region give 0.
    Scope merged = global;
    for (const Scope* s : {&master, &group, &region})
      for (const auto& [k, v] : *s) merged[k] = v;
    const std::string* sample = find(merged, "sample");
    // A region without a sample, its own or inherited, produces no entry.
    if (sample == nullptr || sample->empty()) return;
    SfzRegion r;
    const std::string* prefix = find(control, "default_path");
    // The prefix is joined as plain text with no separator added, so "Piano/" and "a.wav" give
    // "Piano/a.wav". Backslashes are converted after the join so that both parts are covered.
    r.sample = (prefix != nullptr ? *prefix : std::string()) + *sample;
    for (char& c : r.sample)
      if (c == '\\') c = '/';
    std::optional<std::uint8_t> key;
    if (const std::string* k = find(merged, "key")) key = parse_sfz_key(*k);
    // An opcode's own value comes first, then key, then the caller's default. key=c4 alone sets
    // all three fields to 60, adding lokey=58 gives 58..60, and an unreadable lokey also falls
    // back to key.
    const auto key_or = [&](std::string_view name) -> std::optional<std::uint8_t> {
      if (const std::string* v = find(merged, name))
        if (auto n = parse_sfz_key(*v)) return n;
      return key;
    };
    r.lokey = key_or("lokey").value_or(0);
    r.hikey = key_or("hikey").value_or(127);
    r.pitch_keycenter = key_or("pitch_keycenter");
    r.lovel = velocity(find(merged, "lovel"), 0);
    r.hivel = velocity(find(merged, "hivel"), 127);
    // When the merged scope holds both spellings, the one with the underscore wins, whichever
    // section each came from. The loop points below follow the same rule.
    if (const std::string* m = find(merged, "loop_mode")) r.loop_mode = *m;
    else if (const std::string* m2 = find(merged, "loopmode")) r.loop_mode = *m2;
    const std::string* ls = find(merged, "loop_start");
    if (ls == nullptr) ls = find(merged, "loopstart");
    if (ls != nullptr) r.loop_start = frame_number(*ls);
    const std::string* le = find(merged, "loop_end");
    if (le == nullptr) le = find(merged, "loopend");
    if (le != nullptr) r.loop_end = frame_number(*le);
    if (const std::string* t = find(merged, "tune")) r.tune = parse_sfz_number(*t).value_or(0.0f);
    if (const std::string* v = find(merged, "volume")) r.volume = parse_sfz_number(*v).value_or(0.0f);
    regions.push_back(std::move(r));
  };

  // Whether position i starts a word directly followed by "=".
  const auto opcode_at = [&](std::size_t i) {
    if (i >= text.size() || !is_word_char(text[i])) return false;
    while (i < text.size() && is_word_char(text[i])) ++i;
    return i < text.size() && text[i] == U'=';
  };

  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    if (is_white_space(c)) {
      ++i;
    } else if (c == U'#') {
      while (i < text.size() && !is_line_end(text[i])) ++i;
    } else if (c == U'<') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != U'>' && !is_line_end(text[j])) ++j;
      const std::string name = ascii_lower(std::string(trim_white_space(encode(text, i + 1, j))));
      // A header without ">" ends at the line break, and its name still counts.
      i = (j < text.size() && text[j] == U'>') ? j + 1 : j;
      // The open region must be closed before the branches below clear any scope, since it still
      // inherits from them. It also means a later control section cannot change the path of an
      // earlier region.
      finish_region();
      if (name == "control") {
        section = Section::Control;
      } else if (name == "global") {
        // A wider section resets the narrower ones, so a new global drops the old master and group
        // values, while a new group keeps the global and master ones.
        global.clear(), master.clear(), group.clear();
        section = Section::Global;
      } else if (name == "master") {
        master.clear(), group.clear();
        section = Section::Master;
      } else if (name == "group") {
        group.clear();
        section = Section::Group;
      } else if (name == "region") {
        region.clear();
        region_open = true;
        section = Section::Region;
      } else {
        // Opcodes under an unknown header are still parsed, so the cursor moves past them, but
        // they have no target scope.
        section = Section::Skipped;
      }
    } else if (is_word_char(c)) {
      std::size_t j = i;
      while (j < text.size() && is_word_char(text[j])) ++j;
      if (j >= text.size() || text[j] != U'=') {
        i = j;
        continue;
      }
      const std::string name = ascii_lower(encode(text, i, j));
      std::size_t v = j + 1, e = v;
      while (e < text.size()) {
        if (is_line_end(text[e]) || text[e] == U'<') break;
        if (is_white_space(text[e])) {
          std::size_t k = e;
          while (k < text.size() && is_white_space(text[k]) && !is_line_end(text[k])) ++k;
          // Spaces belong to a value unless an opcode, a header or the line end follows. In
          // "sample=Grand Piano.wav volume=-3" the first gap is kept and the second ends the
          // value.
          if (k >= text.size() || is_line_end(text[k]) || text[k] == U'<' || opcode_at(k)) break;
          e = k;
          continue;
        }
        ++e;
      }
      const std::string value(trim_white_space(encode(text, v, e)));
      // The cursor moves on before the name is checked, so an opcode that is not stored is skipped
      // together with its value.
      i = e;
      if (!stored_name(name)) continue;
      Scope* target = nullptr;
      switch (section) {
        case Section::Control: target = &control; break;
        case Section::Global: target = &global; break;
        case Section::Master: target = &master; break;
        case Section::Group: target = &group; break;
        case Section::Region: target = &region; break;
        case Section::None:
        case Section::Skipped: break;
      }
      // A repeated opcode in the same scope overwrites the earlier value.
      if (target != nullptr) (*target)[name] = value;
    } else {
      ++i;
    }
  }
  // No header follows the last region, so it is closed here.
  finish_region();
  return regions;
}

}  // namespace vesk::helvix
