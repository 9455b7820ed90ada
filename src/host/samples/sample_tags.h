#pragma once
// Tags of samples and kits: the one normal form of a typed tag, the user tags a library keeps by
// sample id, the automatic tags derived every time from an entry's folder, name and audio
// details, and the tag counts the browser shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::host::samples {

struct Entry;
struct SampleLibrary;

using TagCount = std::pair<std::string, std::uint64_t>;

/// CT: the tag a typed text makes (trimmed, leading "#" removed, lower-cased, every character but
/// letters, digits and "_" made "-", "-" trimmed; 1 to 32 bytes), or none.
std::optional<std::string> tag_slug(std::string_view text);
/// CT: adds the tag to each listed id that an entry has; the number that newly got it.
std::uint64_t tag_samples(SampleLibrary& library, std::span<const std::string> ids, std::string_view tag);
/// CT: removes the tag from each listed id; the number that lost it. Empty sets are removed.
std::uint64_t untag_samples(SampleLibrary& library, std::span<const std::string> ids, std::string_view tag);
/// CT: the id's user tags, sorted.
std::vector<std::string> user_tags(const SampleLibrary& library, std::string_view id);
/// CT: the entry's automatic tags, sorted, no duplicates.
std::vector<std::string> auto_tags(const Entry& entry);
/// CT: the union of the id's user tags and its entry's automatic tags, sorted.
std::vector<std::string> entry_tags(const SampleLibrary& library, std::string_view id);
/// CT: the same for an entry at hand (no lookup by id).
std::vector<std::string> entry_tags(const SampleLibrary& library, const Entry& entry);
/// CT: how many entries carry each tag, most first, then by tag.
std::vector<TagCount> tag_counts(const SampleLibrary& library);

}  // namespace vesk::host::samples
