#pragma once
// What a Sound's locks protect from the randomiser and the dice, and the nine lock groups the
// lock buttons switch as a whole.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::helvix {

struct SoundRecord;

/// The record read from a Sound's "locks" member.
struct LockSet {
  std::vector<std::string> prefixes;  ///< keys equal to or below these are protected
  std::vector<std::string> keys;      ///< single protected keys
  std::vector<std::string> never;     ///< keys the randomiser never changes
  bool routes = false;                ///< all routes protected
  bool tuning = false;                ///< "tun" and "tun.*" protected
  bool mpe = false;                   ///< "vox.mpe" and "vox.mpebend" protected
};

/// Number of lock groups.
inline constexpr std::size_t kLockGroupCount = 9;

/// CT: the lock set of a "locks" value (null or a non-object protects nothing).
LockSet parse_locks(const nlohmann::json* value);
/// CT: the lock set of a record's "locks" member.
LockSet sound_locks(const SoundRecord& record);
/// Any: true when the locks protect a parameter key.
bool locks_keep(const LockSet& locks, std::string_view key) noexcept;
/// CT: the prefixes of a lock group (an index above 7 is the Voice group).
std::vector<std::string> lock_group_prefixes(std::size_t group);
/// Any: the label of a lock group.
std::string_view lock_group_label(std::size_t group) noexcept;
/// CT: the lock.set parameters for a group: {"prefixes", "on", "label"}.
nlohmann::json lock_group_params(std::size_t group, bool on);

}  // namespace vesk::helvix
