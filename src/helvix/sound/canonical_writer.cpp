/*
 * Writes a JSON tree as compact text in which the place of an object in the tree decides the order
 * of its keys. Each value is written under a small context number: key_list gives the key order
 * for an object, while child_context and element_context give the number for what lies inside it.
 * sound_to_text starts at context 0 and write_canonical_json recurses from there, appending to one
 * string. Only object members are reordered; array elements keep their sequence.
 */
#include "helvix/sound/canonical_writer.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/sound/control_lookup.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

using KeyList = std::span<const std::string_view>;

// A key's position in these lists is its sort rank, so moving or inserting an entry changes the
// bytes written for documents that use the keys after it.
constexpr std::string_view kDocument[] = {"format", "schema", "kind", "product", "product_version", "name",
                                          "seed", "params", "routes", "curves", "steps", "materials",
                                          "assign", "variations", "corners", "macros", "tuning", "scale",
                                          "alg", "meta", "slot", "other", "locks", "maps"};
constexpr std::string_view kRoute[] = {"slot", "src", "srcB", "dst", "pol", "curve", "smooth", "via", "viaAmt", "mute", "mode"};
constexpr std::string_view kMaterial[] = {"id", "kind", "hash", "name", "path"};
constexpr std::string_view kVariation[] = {"n", "name", "params", "routes", "assign"};
constexpr std::string_view kMeta[] = {"category", "sub", "character", "features", "cpu", "cpu_pct", "author", "description",
                                      "usage", "tags", "date", "product_version", "origin", "vector", "clip", "tips"};
constexpr std::string_view kClip[] = {"tempo", "bars", "notes"};
constexpr std::string_view kTip[] = {"key", "lo", "hi", "note"};
constexpr std::string_view kTuning[] = {"name", "scl", "kbm", "tun"};
constexpr std::string_view kCurve[] = {"pts", "st", "pk", "sus", "loop", "a"};
constexpr std::string_view kStage[] = {"t", "l", "c"};
constexpr std::string_view kPattern[] = {"slots"};
constexpr std::string_view kSlot[] = {"len", "gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod", "lock", "dice"};
constexpr std::string_view kLanes[] = {"gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod"};
constexpr std::string_view kLocks[] = {"prefixes", "keys", "routes", "tuning", "mpe", "never"};
constexpr std::string_view kMap[] = {"cc", "chan", "key", "mode"};
constexpr std::string_view kAlg[] = {"osc", "table", "grain", "spectral", "partial", "modal", "zdf", "iir", "vector"};

// Must equal the child number that child_context gives for "params"; objects in this context are
// ordered through SoundKeyIndex and not through a key list.
constexpr std::uint8_t kParamsContext = 2;

// The case numbers are the same ones that child_context and element_context return, so a new
// context has to be added consistently in all three. A context without a list yields an empty
// span, which leaves its object in byte order.
KeyList key_list(std::uint8_t context) noexcept {
  switch (context) {
    case 0: return kDocument;
    case 4: return kRoute;
    case 8: return kMaterial;
    case 10: return kVariation;
    case 11: return kMeta;
    case 12: return kClip;
    case 14: return kTip;
    case 15: return kTuning;
    case 16: return kCurve;
    case 18: return kStage;
    case 19: return kPattern;
    case 21: return kSlot;
    case 22: return kLanes;
    case 23: return kLocks;
    case 25: return kMap;
    case 26: return kAlg;
    default: return {};
  }
}

// Maps the context of an array to that of its elements. Routes, for example, go from 0 to 3 for
// the array and to 4 for each route object. Arrays without a case give 1, the plain context.
std::uint8_t element_context(std::uint8_t list_context) noexcept {
  switch (list_context) {
    case 3: return 4;
    case 7: return 8;
    case 9: return 10;
    case 13: return 14;
    case 17: return 18;
    case 20: return 21;
    case 24: return 25;
    default: return 1;
  }
}

struct Member {
  std::uint32_t rank;  // position among the listed keys; unlisted keys share the last rank
  const std::string* key;
  const json* value;
};


}  // namespace

// Scans the rows in order and takes the first match. An empty row key accepts any name, as needed
// for curves and steps, whose members have free names. Context 1 has no row and no key list, so
// everything below an unknown key stays plain, while "other" returns to 0 and is ordered like a
// document. Variations reuse the top-level contexts for their params and routes.
std::uint8_t child_context(std::uint8_t parent, std::string_view key) noexcept {
  struct Row {
    std::uint8_t parent;
    std::string_view key;  // empty: any key
    std::uint8_t child;
  };
  static constexpr Row kRows[] = {
      {0, "params", 2},  {0, "routes", 3}, {0, "curves", 5}, {0, "steps", 6},  {0, "materials", 7},
      {0, "variations", 9}, {0, "meta", 11}, {0, "tuning", 15}, {0, "locks", 23}, {0, "maps", 24},
      {0, "alg", 26},    {0, "other", 0},  {5, "", 16},      {6, "", 19},      {10, "params", 2},
      {10, "routes", 3}, {11, "clip", 12}, {11, "tips", 13}, {16, "st", 17},   {19, "slots", 20},
      {21, "len", 22},   {21, "lock", 22}, {21, "dice", 22}};
  for (const Row& row : kRows) {
    if (row.parent == parent && (row.key.empty() || row.key == key)) return row.child;
  }
  return 1;
}

void write_canonical_json(std::string& out, const SoundKeyIndex& keys, const json& value, std::uint8_t context) {
  switch (value.type()) {
    case json::value_t::array: {
      const std::uint8_t inner = element_context(context);
      out += '[';
      bool first = true;
      for (const json& element : value) {
        if (!first) out += ',';
        first = false;
        write_canonical_json(out, keys, element, inner);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      std::vector<Member> members;
      members.reserve(value.size());
      const KeyList list = key_list(context);
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        // Larger than any position in the key lists, so unlisted keys come last: zeta, name,
        // format is written as format, name, zeta.
        std::uint32_t rank = 0x10000u + 1;
        if (context == kParamsContext) {
          if (const ParamIndex found = keys.find(key)) rank = found.index;
        } else {
          const auto pos = std::find(list.begin(), list.end(), std::string_view(key));
          if (pos != list.end()) rank = static_cast<std::uint32_t>(pos - list.begin());
        }
        // Holds pointers into the object, which stay valid because the value is not modified while
        // it is written.
        members.push_back({rank, &key, &*it});
      }
      // The object's own order is byte order already, so a stable sort by rank leaves the
      // unlisted keys in byte order after the listed ones.
      std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.rank < b.rank; });
      out += '{';
      bool first = true;
      for (const Member& m : members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, *m.key);
        out += ':';
        // The child context depends on the key as well as on the parent, so it is worked out for
        // each member.
        write_canonical_json(out, keys, *m.value, child_context(context, *m.key));
      }
      out += '}';
      return;
    }
    // Strings, numbers, booleans and null have no keys to order, so the context plays no part
    // here.
    default: append_compact(out, value); return;
  }
}

std::string sound_to_text(const json& document, const ParamSource& controls) {
  // The index is built once per document and shared by the whole recursion.
  const SoundKeyIndex keys(controls);
  std::string out;
  // Only an initial reservation; longer texts still grow the string.
  out.reserve(32768);
  write_canonical_json(out, keys, document, 0);
  return out;
}

}  // namespace vesk::helvix
