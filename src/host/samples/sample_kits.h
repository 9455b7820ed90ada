#pragma once
// Kit edits on a library held exclusively by the caller; none of them saves.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host::samples {

struct SampleLibrary;

/// The most slots a kit (and the sample bank) has.
inline constexpr std::uint64_t kKitSlotCap = 64;

/// CT: a new kit ("k" + next_kit) with the trimmed name (or "Kit {n}") and 1..64 empty slots; its id.
std::string kit_create(SampleLibrary& library, std::string_view name, std::uint64_t slots);
/// CT: removes the kit; true when one was removed.
bool kit_delete(SampleLibrary& library, std::string_view id);
/// CT: renames the kit to the trimmed name; false for an unknown kit or an empty name.
bool kit_rename(SampleLibrary& library, std::string_view id, std::string_view name);
/// CT: puts a sample id (one the library has) into a slot, or clears it; false when the kit, the
/// slot or the sample is not there.
bool kit_set_slot(SampleLibrary& library, std::string_view id, std::uint64_t slot,
                  const std::optional<std::string>& sample);
/// CT: adds or removes a tag (made with tag_slug); false for an invalid tag or an unknown kit.
bool kit_tag(SampleLibrary& library, std::string_view id, std::string_view tag, bool add);
/// CT: the names of the kits holding the sample id, in kit order, each once.
std::vector<std::string> kits_holding(const SampleLibrary& library, std::string_view sample);
/// The names of the kits holding each sample id that any kit holds, as kits_holding gives them.
using KitsBySample = std::map<std::string, std::vector<std::string>, std::less<>>;
/// CT: kits_holding for every sample at once: one walk over the kits.
KitsBySample kits_by_sample(const SampleLibrary& library);

}  // namespace vesk::host::samples
