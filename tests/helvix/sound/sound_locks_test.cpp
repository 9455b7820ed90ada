/*
 * Checks how lock settings become a LockSet, how locks_keep matches a parameter key against that
 * set, and which prefixes a numbered lock group covers. Locks come either from JSON through
 * parse_locks or from a record's ext through sound_locks.
 */
#include "helvix/sound/sound_locks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/sound/sound_state.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

// Wrong types are passed over, not reported: an array in place of the object gives no locks, 3 and
// null drop out of the prefixes, and the number 1 does not count as true.
TEST(SoundLocks, ReadsOnlyWhatItUnderstands) {
  EXPECT_TRUE(parse_locks(nullptr).prefixes.empty());
  const json list = json::array();
  EXPECT_FALSE(parse_locks(&list).routes);
  const json locks = json{{"prefixes", json::array({"a.f1", 3, nullptr})}, {"routes", 1}};
  const LockSet set = parse_locks(&locks);
  EXPECT_EQ(set.prefixes, std::vector<std::string>{"a.f1"});
  EXPECT_FALSE(set.routes);
}

TEST(SoundLocks, KeepRule) {
  const json locks = json{{"prefixes", json::array({"a.f1"})}, {"tuning", true}, {"mpe", true}, {"never", json::array({"a.x"})}};
  const LockSet set = parse_locks(&locks);
  // A prefix matches whole dotted parts: "a.f1" keeps "a.f1.res" but not "a.f10.res". The tuning
  // flag likewise takes "tun.a4" and leaves "tune".
  const std::pair<const char*, bool> cases[] = {{"a.f1", true},     {"a.f1.res", true},  {"a.f10.res", false}, {"a.f2.res", false},
                                                {"tun.a4", true},   {"tune", false},     {"vox.mpe", true},    {"vox.mpebend", true},
                                                {"vox.mode", false}, {"a.x", false}};
  for (const auto& [key, kept] : cases) EXPECT_EQ(locks_keep(set, key), kept) << key;
  SoundRecord record;
  record.ext["locks"] = json{{"keys", json::array({"a.x"})}};
  EXPECT_TRUE(locks_keep(sound_locks(record), "a.x"));
}

TEST(SoundLocks, Groups) {
  EXPECT_EQ(lock_group_prefixes(4), std::vector<std::string>{"routes"});
  EXPECT_EQ(lock_group_prefixes(8), (std::vector<std::string>{"a.zone", "b.zone", "vox", "zone", "a.lay.voice", "b.lay.voice"}));
  EXPECT_EQ(lock_group_prefixes(0).size(), 42u);
  EXPECT_EQ(lock_group_prefixes(5).size(), 29u);
  EXPECT_EQ(lock_group_params(2, true),
            json({{"label", "Amp"}, {"on", true}, {"prefixes", json::array({"a.amp", "a.aenv", "b.amp", "b.aenv"})}}));
}

}  // namespace
}  // namespace vesk::helvix
