// Material error texts.

#include "helvix/material/material_error.h"

#include <fmt/format.h>

namespace vesk::helvix {
namespace {

// Turns a material error into a user's sentence or a diagnostic line by visiting the variant with
// one lambda per alternative. Overload inherits the call operators of all its lambdas, so
// std::visit picks the one for the held type, and an alternative without a lambda does not
// compile. The user's sentences pass byte counts through byte_size_text, which rests on
// trimmed_decimal, while the diagnostic form prints the raw numbers.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// With 1 decimal, 1.5 stays "1.5" and 256 goes from "256.0" through "256." to "256". Negative
// decimals count as 0.
std::string trimmed_decimal(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals < 0 ? 0 : decimals);
  // Only a text with a point is trimmed; otherwise "100" would shrink to "1". The point also ends
  // the loop over the zeros.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKi = 1ull << 10, kMi = 1ull << 20, kGi = 1ull << 30;
  const double b = static_cast<double>(bytes);
  // The unit is chosen from the exact count before rounding, so 1048575 bytes read "1024 KiB".
  if (bytes < kKi) return fmt::format("{} B", bytes);
  if (bytes < kMi) return trimmed_decimal(b / static_cast<double>(kKi), 1) + " KiB";
  if (bytes < kGi) return trimmed_decimal(b / static_cast<double>(kMi), 1) + " MiB";
  return trimmed_decimal(b / static_cast<double>(kGi), 2) + " GiB";
}

std::string material_error_text(const MaterialError& error) {
  using namespace material_error;
  return std::visit(
      Overload{
          [](const NotBuilt&) { return std::string("not built"); },
          [](const Unreadable& e) { return "unreadable: " + e.text; },
          [](const OverLimit& e) { return "over a limit: " + e.text; },
          [](const Duration& e) {
            // The limit prints in the shortest form of an f32 ("10"), the length with one decimal.
            return fmt::format("{:.1f} minutes is over the {} minute limit", e.seconds / 60.0, e.limit / 60.0f);
          },
          [](const Size& e) {
            // The order differs from the fields: what is added comes first, then the total it
            // leads to.
            return fmt::format("importing {} would take the Sound's Materials to {}, over the {} limit",
                               byte_size_text(e.adding), byte_size_text(e.bytes), byte_size_text(e.limit));
          },
          [](const Zones& e) { return fmt::format("{} zones is over the limit of {}", e.zones, e.limit); },
          [](const Cancelled&) { return std::string("cancelled"); },
      },
      error);
}

std::string material_error_debug(const MaterialError& error) {
  using namespace material_error;
  // Doubled braces print as single ones, giving for example "Zones { zones: 300, limit: 256 }".
  return std::visit(
      Overload{
          [](const NotBuilt&) { return std::string("NotBuilt"); },
          [](const Unreadable& e) { return fmt::format("Unreadable(\"{}\")", e.text); },
          [](const OverLimit& e) { return fmt::format("OverLimit(\"{}\")", e.text); },
          [](const Duration& e) { return fmt::format("Duration {{ seconds: {}, limit: {} }}", e.seconds, e.limit); },
          [](const Size& e) {
            return fmt::format("Size {{ bytes: {}, adding: {}, limit: {} }}", e.bytes, e.adding, e.limit);
          },
          [](const Zones& e) { return fmt::format("Zones {{ zones: {}, limit: {} }}", e.zones, e.limit); },
          [](const Cancelled&) { return std::string("Cancelled"); },
      },
      error);
}

}  // namespace vesk::helvix
