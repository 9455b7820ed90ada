/*
 * Works out how many octaves each position of the two pitch switches moves the note, from voltages
 * looked up by name. The volts per octave are settled first, because both switches divide by them;
 * then come the range stops, then the transpose positions. Each switch either gets octaves from
 * its voltages or falls back as a whole to the usual ones. The pages used along the way gather in
 * one list, which is sorted and cleared of repeats at the end.
 */
#include "engine/controls/gorrin_stated_controls.h"

#include <algorithm>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "base/number_text.h"
#include "engine/controls/stated_readers.h"

namespace vesk::engine {

namespace {

struct Reading {
  double volts = 0.0;
  std::vector<std::uint32_t> pages;
};

std::optional<Reading> read_volts(std::span<const StatedQuantity> q, std::string_view word) {
  const auto r = first_stated_number_pages(q, {word});
  if (!r) return std::nullopt;
  return Reading{r->first, r->second};
}

// One switch's octaves from its positions' stated voltages: (V_k − V_reference) / sensitivity when
// every position and the reference have a figure, with their pages and the data piece
// "{head} {name} {volts} V, …"; else the usual octaves and no piece.
template <std::size_t N>
bool switch_octaves(std::array<double, N>& octaves, const std::array<double, N>& usual,
                    const std::array<std::optional<Reading>, N>& volts, std::optional<std::size_t> reference,
                    double sensitivity, const std::vector<std::string>& names, std::string_view head,
                    std::vector<std::uint32_t>& pages, std::string& piece) {
  const bool all = std::all_of(volts.begin(), volts.end(), [](const auto& r) { return r.has_value(); });
  // One missing voltage is enough to fall back for the whole switch, so stated and usual octaves
  // are never mixed. Leaving here also keeps pages and piece untouched.
  if (!all || !reference) {
    octaves = usual;
    return false;
  }
  const double v0 = volts[*reference]->volts;
  piece = std::string(head);
  for (std::size_t k = 0; k < N; ++k) {
    // With 1, 2, 3 and 4 V, the second as reference and 1 V per octave, this gives -1, 0, 1 and 2.
    // The caller takes a stated sensitivity only above zero, so there is no division by zero.
    octaves[k] = (volts[k]->volts - v0) / sensitivity;
    pages.insert(pages.end(), volts[k]->pages.begin(), volts[k]->pages.end());
    piece += k == 0 ? " " : ", ";
    piece += names[k];
    piece += ' ';
    append_number_text(piece, volts[k]->volts);
    piece += " V";
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> gorrin_foot_number(std::string_view stop) {
  while (stop.ends_with('\'')) stop.remove_suffix(1);
  stop = trim_white_space(stop);
  if (stop.starts_with('+')) stop.remove_prefix(1);
  const auto n = ascii_digits_value(stop);
  // Tested before the cast, which would otherwise wrap a large number round to some other foot
  // number.
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

GorrinPitchFacts gorrin_stated_controls(std::span<const StatedQuantity> q) {
  GorrinPitchFacts f;
  std::vector<std::uint32_t> pages;

  if (const auto s = first_stated_number_pages(q, {"cv out sensitivity", "cv output sensitivity"});
      s && s->first > 0.0) {
    f.sensitivity = s->first;
    f.sensitivity_from_manual = true;
    pages.insert(pages.end(), s->second.begin(), s->second.end());
  }

  f.stops = stated_list_of_count(q, "vco range", 4).value_or(std::vector<std::string>{"16'", "8'", "4'", "2'"});
  std::array<std::optional<Reading>, 4> stop_volts;
  std::optional<std::size_t> reference_stop;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto foot = gorrin_foot_number(f.stops[k]);
    // A stop without a readable foot number keeps an empty voltage, which sends the whole switch
    // to the usual octaves.
    if (!foot) continue;
    stop_volts[k] = read_volts(q, std::to_string(*foot) + "-foot range data");
    if (*foot == 8 && !reference_stop) reference_stop = k;
  }
  std::string range_piece;
  f.range_from_manual = switch_octaves(f.stop_octaves, {-1.0, 0.0, 1.0, 2.0}, stop_volts, reference_stop,
                                       f.sensitivity, f.stops, "range data", pages, range_piece);

  f.positions = stated_list_of_count(q, "transpose positions", 3).value_or(std::vector<std::string>{"L", "M", "H"});
  std::array<std::optional<Reading>, 3> position_volts;
  std::optional<std::size_t> reference_position;
  for (std::size_t k = 0; k < 3; ++k) {
    position_volts[k] = read_volts(q, "lowest F key CV data with " + f.positions[k] + " transpose");
    // The match is exact, so a list with "m" has no reference and gets the usual octaves.
    if (f.positions[k] == "M" && !reference_position) reference_position = k;
  }
  std::string transpose_piece;
  f.transpose_from_manual = switch_octaves(f.position_octaves, {-1.0, 0.0, 1.0}, position_volts, reference_position,
                                           f.sensitivity, f.positions, "transpose CV data", pages, transpose_piece);

  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  f.pages = std::move(pages);
  // pitch_switch cuts this text at "; " and at the transpose heading, so the order and the
  // separator must stay as they are.
  f.data_note = range_piece;
  if (!transpose_piece.empty()) f.data_note += (f.data_note.empty() ? "" : "; ") + transpose_piece;
  return f;
}

}  // namespace vesk::engine
