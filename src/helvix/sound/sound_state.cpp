/*
 * Holds the rules for comparing, creating and clearing a Sound, together with the key lists that
 * tell the format's own members from foreign ones. The key tests all read the constant lists at
 * the top, so a new member has to be entered there. init_sound lays parameters out by row index of
 * its source, whereas strip_switched_members works on the record form, where they are stored by
 * key and must be looked up first.
 */
#include "helvix/sound/sound_state.h"

#include <cstring>

#include "helvix/params/param_row.h"
#include "helvix/sound/control_lookup.h"

namespace vesk::helvix {

namespace {

// These are the ext keys that state_members_value can write; one missing here would survive
// strip_switched_members and carry over from the old Sound.
constexpr std::string_view kStateKeys[] = {"alg",    "seed",   "meta",    "steps",   "scale",     "routes",
                                           "curves", "assign", "macros",  "tuning",  "corners",   "unknown",
                                           "materials", "variations"};

constexpr std::string_view kDocumentKeys[] = {
    "format", "schema", "kind", "product", "product_version", "name", "preset", "seed", "params",
    "routes", "curves", "steps", "materials", "assign", "variations", "corners", "macros", "tuning",
    "scale",  "alg",    "meta", "slot", "other", "locks", "maps"};

constexpr std::string_view kRouteKeys[] = {"slot", "src", "srcB", "dst", "pol", "curve",
                                           "smooth", "via", "viaAmt", "mute", "mode"};
constexpr std::string_view kMaterialKeys[] = {"id", "kind", "hash", "name", "path"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view key) noexcept {
  for (const std::string_view k : list) {
    if (k == key) return true;
  }
  return false;
}

// Doubles equal bit for bit, so that NaN payloads and -0 survive a round trip unnoticed by ==.
bool same_bits_all(const std::vector<double>& a, const std::vector<double>& b) noexcept {
  // The data() of an empty vector may be null, which memcmp must not receive even for a length of
  // zero.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

bool same_bits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

// With parameters compared by bits, a state holding a NaN still equals its copy, while 0.0 and
// -0.0 differ. The JSON members use the library's ==, which takes 1 and 1.0 as equal.
bool SoundState::operator==(const SoundState& o) const {
  return name == o.name && same_bits_all(params, o.params) && seed == o.seed && routes == o.routes && curves == o.curves &&
         steps == o.steps && materials == o.materials && assign == o.assign && variations == o.variations &&
         corners == o.corners && macros == o.macros && tuning == o.tuning && scale == o.scale && alg == o.alg &&
         meta == o.meta && unknown == o.unknown;
}

SoundState init_sound(const ParamSource& source) {
  SoundState state;
  state.name = "Init";
  state.params.resize(source.count());
  for (std::size_t i = 0; i < source.count(); ++i) {
    state.params[i] = control_default(source, static_cast<std::uint16_t>(i));
  }
  state.meta = nullptr;
  return state;
}

std::optional<std::string_view> material_hash_key(const MaterialRef& material) noexcept {
  const std::string_view hash = material.hash;
  if (hash.size() != 7 + 64 || hash.substr(0, 7) != "sha256:") return std::nullopt;
  for (const char c : hash.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // The view points into material.hash, so it is valid only while that string lives unchanged.
  return hash;
}

bool is_sound_key(std::string_view key) noexcept { return contains(kStateKeys, key); }
bool is_switched_member(std::string_view key) noexcept { return contains(kStateKeys, key); }
bool is_known_document_key(std::string_view key) noexcept { return contains(kDocumentKeys, key); }
bool is_route_extra_key(std::string_view key) noexcept { return !contains(kRouteKeys, key); }
bool is_material_extra_key(std::string_view key) noexcept { return !contains(kMaterialKeys, key); }

void strip_switched_members(SoundRecord& record, const ParamSource& controls) {
  std::erase_if(record.ext, [](const auto& entry) { return is_switched_member(entry.first); });
  std::erase_if(record.params, [&](const auto& entry) {
    // A key the source does not know is dropped as well; only rows flagged PROJECT stay.
    const ParamIndex found = sound_find_control(controls, entry.first);
    return !found || (controls.flags(found.index) & ParamFlag::PROJECT) == 0;
  });
}

}  // namespace vesk::helvix
