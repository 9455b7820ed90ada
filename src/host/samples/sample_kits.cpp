/*
 * Edits the kits of a SampleLibrary in place and answers which kits hold a sample. The edits find
 * their kit by id and return false, with the library unchanged, when they cannot be applied. A
 * slot holds the string by which find_entry looks a sample up, or nothing. Nothing here locks, so
 * the caller must keep other threads off the library meanwhile.
 */
#include "host/samples/sample_kits.h"

#include <algorithm>

#include "base/unicode.h"
#include "host/samples/sample_library.h"
#include "host/samples/sample_tags.h"

namespace vesk::host::samples {

std::string kit_create(SampleLibrary& library, std::string_view name, std::uint64_t slots) {
  Kit kit;
  // A file edited by hand may bring the counter to its end, where it wraps round: an id that a kit
  // still holds is passed over, so two kits never share one (a delete or an edit would take both).
  do {
    kit.id = "k" + std::to_string(library.next_kit);
    library.next_kit += 1;
  } while (find_kit(library, kit.id) != nullptr);
  const std::string_view trimmed = trim_white_space(name);
  // The number comes from the kits present, not from the id: the third kit, left unnamed, is "Kit
  // 3". Names are not checked for duplicates.
  kit.name = trimmed.empty() ? "Kit " + std::to_string(library.kits.size() + 1) : std::string(trimmed);
  // Limited while still 64 bits wide, before the narrowing cast: 0 gives one slot, and anything
  // above kKitSlotCap gives the cap.
  kit.slots.resize(static_cast<std::size_t>(slots == 0 ? 1 : std::min(slots, kKitSlotCap)));
  // Copied out before the kit is moved into the library.
  std::string id = kit.id;
  library.kits.push_back(std::move(kit));
  return id;
}

bool kit_delete(SampleLibrary& library, std::string_view id) {
  const auto before = library.kits.size();
  std::erase_if(library.kits, [&](const Kit& k) { return k.id == id; });
  return library.kits.size() < before;
}

bool kit_rename(SampleLibrary& library, std::string_view id, std::string_view name) {
  Kit* kit = find_kit(library, id);
  if (kit == nullptr) return false;
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return false;
  kit->name = std::string(trimmed);
  return true;
}

bool kit_set_slot(SampleLibrary& library, std::string_view id, std::uint64_t slot,
                  const std::optional<std::string>& sample) {
  // An absent sample skips this lookup and empties the slot below.
  if (sample && find_entry(library, *sample) == nullptr) return false;
  Kit* kit = find_kit(library, id);
  if (kit == nullptr || slot >= kit->slots.size()) return false;
  kit->slots[static_cast<std::size_t>(slot)] = sample;
  return true;
}

bool kit_tag(SampleLibrary& library, std::string_view id, std::string_view text, bool add) {
  const auto tag = tag_slug(text);
  if (!tag) return false;
  Kit* kit = find_kit(library, id);
  if (kit == nullptr) return false;
  // Erasing first serves both cases: it is the whole removal, and it keeps an added tag from
  // appearing twice. Removing a tag the kit lacks still returns true.
  std::erase(kit->tags, *tag);
  if (add) {
    kit->tags.push_back(*tag);
    std::sort(kit->tags.begin(), kit->tags.end());
  }
  return true;
}

std::vector<std::string> kits_holding(const SampleLibrary& library, std::string_view sample) {
  std::vector<std::string> names;
  for (const Kit& k : library.kits) {
    for (const auto& s : k.slots) {
      if (s && *s == sample) {
        names.push_back(k.name);
        // One match is enough, so a kit with the sample in two slots is listed once.
        break;
      }
    }
  }
  return names;
}

// Gathers for all samples at once what kits_holding finds for one, with names in library order. A
// sample that is in no kit gets no entry.
KitsBySample kits_by_sample(const SampleLibrary& library) {
  KitsBySample names;
  for (const Kit& k : library.kits) {
    for (std::size_t i = 0; i < k.slots.size(); ++i) {
      const auto& s = k.slots[i];
      if (!s) continue;
      // Once per kit: a sample in two of its slots names it once.
      const bool earlier = std::any_of(k.slots.begin(), k.slots.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](const auto& e) { return e && *e == *s; });
      if (!earlier) names[*s].push_back(k.name);
    }
  }
  return names;
}

}  // namespace vesk::host::samples
