// Random command sequences on random Sounds: undoing every edit gives the start Sound byte for
// byte, redoing them all gives the end Sound byte for byte. The default run is short; set
// VESK_CMD_PROPERTY_SEQUENCES for a long one (10000 in the full check).

#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "command_requests.h"
#include "random_sound.h"

namespace vesk::helvix {
namespace {

using namespace testing;

long sequence_count() {
  if (const char* env = std::getenv("VESK_CMD_PROPERTY_SEQUENCES")) return std::atol(env);
  return 300;
}

// A random Sound as the voice would hold it, sometimes with locks, maps, a stored base or an
// A/B slot beside it.
SoundRecord random_record(RandomSound& documents, CommandRequests& requests) {
  json doc = documents.make(1 + documents.pick(3));
  if (requests.chance(0.3)) doc["locks"] = json{{"keys", {"a.f1.cut"}}, {"prefixes", {"lfo.2"}}};
  if (requests.chance(0.3)) doc["maps"] = json::array({json{{"cc", 7}, {"chan", 255}, {"key", "a.f1.res"}, {"mode", "pickup"}}});
  if (requests.chance(0.2)) doc["slot"] = "B";
  SoundRecord record = sound_from(std::move(doc));
  if (requests.chance(0.2)) record.ext["base"] = variation_base_param(record);
  return record;
}

TEST(SoundCommandProperty, UndoAllGivesTheStartAndRedoAllTheEnd) {
  const long sequences = sequence_count();
  RandomSound documents(20240601);
  CommandRequests requests(77);
  long commands = 0;
  long refused = 0;
  std::map<std::string, long> per_command;
  for (long i = 0; i < sequences; ++i) {
    SoundRecord sound = random_record(documents, requests);
    const std::string start = record_text(sound);
    std::vector<std::pair<const SoundCommand*, ChangeRow>> played;
    std::string story;
    const int length = 1 + requests.pick(8);
    for (int step = 0; step < length; ++step) {
      auto [name, params] = requests.next(sound);
      if (name.rfind("var.", 0) == 0 && params.is_object() && !params.contains("base")) params["base"] = variation_base_param(sound);
      const SoundCommand* command = find_sound_command(name);
      ASSERT_NE(command, nullptr);
      const ApplyResult applied = command->apply(sound, params, table());
      if (!applied) {
        ++refused;
        continue;
      }
      SoundRecord next = sound;
      const PlayResult failed = command->redo(next, *applied, table());
      ASSERT_FALSE(failed) << name << " " << params.dump() << ": " << failed->text();
      story += name + " " + params.dump().substr(0, 200) + "\n";
      played.emplace_back(command, *applied);
      ++per_command[name];
      sound = std::move(next);
      ++commands;
    }
    const std::string end = record_text(sound);
    for (auto it = played.rbegin(); it != played.rend(); ++it) ASSERT_FALSE(it->first->undo(sound, it->second, table()));
    ASSERT_EQ(text_difference(record_text(sound), start), "") << "sequence " << i << ", undone:\n" << story;
    for (const auto& [command, row] : played) ASSERT_FALSE(command->redo(sound, row, table()));
    ASSERT_EQ(text_difference(record_text(sound), end), "") << "sequence " << i << ", redone:\n" << story;
  }
  std::printf("%ld sequences, %ld commands played, %ld refused\n", sequences, commands, refused);
  EXPECT_EQ(per_command.size(), sound_command_table().size()) << "every command plays in the sequences";
  for (const auto& [name, count] : per_command) std::printf("  %s %ld\n", name.c_str(), count);
}

}  // namespace
}  // namespace vesk::helvix
