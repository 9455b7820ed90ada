/*
 * Builds the history line shown for a change row, for the five commands that have a wording here;
 * other commands get an empty string. The entry point picks a helper by command name, and the
 * helpers read the row's top-level keys through tolerant readers. A missing or mistyped key
 * therefore falls back to a default wording instead of failing.
 */
#include <fmt/format.h>

#include "base/unicode.h"
#include "helvix/cmd/randomise.h"

namespace vesk::helvix::cmd {

namespace {

// Missing and not-a-whole-number both come back as nullopt, so callers choose a single default for
// the two.
std::optional<std::int64_t> whole_key(const json& row, std::string_view key) {
  const json* v = member(row, key);
  return v != nullptr ? sound_whole_number(*v) : std::nullopt;
}

std::string text_key(const json& row, std::string_view key, std::string_view fallback) {
  const json* v = member(row, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

std::string dice_text(const json& row) {
  // Clamped at zero: a count of -3 reads "Dice · 0 routes", and 1 takes the singular "1 route".
  const std::int64_t count = std::max<std::int64_t>(whole_key(row, "count").value_or(0), 0);
  return fmt::format("Dice · {} {}", count, count == 1 ? "route" : "routes");
}

std::string randomise_text(const json& row) {
  auto scope = parse_lock_scope(row);
  const std::string scope_text = scope ? scope_label(*scope) : std::string("Sound");
  std::string_view word = "Vary";
  if (const json* amount = member(row, "amount"); amount != nullptr && amount->is_string()) {
    static constexpr std::string_view kWords[] = {"Nudge", "Vary", "Explore", "Wild"};
    // The mask keeps the index inside the four words: 5 & 3 is 1, which gives "Vary". An amount
    // that rand_amount does not know keeps the default word.
    if (const auto a = rand_amount(amount->get_ref<const std::string&>())) word = kWords[a->index & 3];
  }
  return fmt::format("Randomise · {} · {}", scope_text, word);
}

std::string recall_text(const json& row) {
  // A percent list takes precedence over n: [25, 75] gives "Recalled Morph · 25, 75%". Elements
  // that are not integers are skipped.
  if (const json* percent = member(row, "percent"); percent != nullptr && percent->is_array()) {
    std::string parts;
    for (const json& p : *percent) {
      std::string number;
      // The unsigned test comes first because is_number_integer is also true for unsigned values,
      // and reading a large one as int64 would change it.
      if (p.is_number_unsigned()) {
        number = std::to_string(p.get<std::uint64_t>());
      } else if (p.is_number_integer()) {
        number = std::to_string(p.get<std::int64_t>());
      } else {
        continue;
      }
      if (!parts.empty()) parts += ", ";
      parts += number;
    }
    return fmt::format("Recalled Morph · {}%", parts);
  }
  const std::int64_t n = whole_key(row, "n").value_or(0);
  if (n != 0) return fmt::format("Recalled Variation {}", n);
  return "Recalled the base";
}

std::string store_text(const json& row) {
  const std::int64_t n = whole_key(row, "n").value_or(0);
  const std::string name = text_key(row, "name", "");
  const std::string op = text_key(row, "op", "store");
  std::string text;
  if (op == "blend") {
    text = fmt::format("Stored Morph blend as Variation {} {}", n, name);
  } else if (op == "rename") {
    text = fmt::format("Renamed Variation {} {}", n, name);
  } else if (op == "corner") {
    const std::int64_t corner = whole_key(row, "corner").value_or(0);
    // Corners are stored from 0 and shown from 1, so 0 reads "Corner 1". The largest int64 is
    // shown unchanged because adding one would overflow.
    const std::int64_t shown = corner == INT64_MAX ? corner : corner + 1;
    text = fmt::format("Corner {} now Variation {}", shown, n);
  } else {
    text = fmt::format("Stored Variation {} {}", n, name);
  }
  // An empty name leaves a trailing space, as in "Stored Variation 3 ", which the trim removes.
  return std::string(trim_white_space(text));  // the text never begins with white space
}

}  // namespace

std::string sound_history_text(std::string_view command, const ChangeRow& row) {
  if (command == "xy.dice") return dice_text(row);
  if (command == "rand.apply") return randomise_text(row);
  if (command == "var.recall") return recall_text(row);
  if (command == "var.rebase") {
    const json* mode = member(row, "mode");
    const bool follow = mode != nullptr && mode->is_string() && mode->get_ref<const std::string&>() == "follow";
    return fmt::format("Rebased Variations · {}", follow ? "Follow" : "Keep as heard");
  }
  if (command == "var.store") return store_text(row);
  return {};
}

}  // namespace vesk::helvix::cmd
