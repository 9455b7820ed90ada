/*
 * Compares the full JSON text of the applied, awaiting and rejected outcomes, so key order, null
 * members and escaping are all fixed. The command and an empty state snapshot are shared between
 * the cases.
 */
#include "engine/state_sync/command_outcome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

constexpr const char* kEmptyState =
    R"({"controls":{},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":0})";

state::Command example_command() {
  state::Command c;
  // The id starts with the time in base 32: 1000 is 31 times 32 plus 8, written Z8. The final 5 is
  // the last part.
  c.id = ulid_from_parts(1000, 0, 5);
  c.type = "vintage.set";
  c.participant = {state::ParticipantKind::Ai, "agent"};
  c.ts = 1000;
  c.reversible = true;
  c.payload = {{"years", 10}, {"previous", nullptr}};
  return c;
}

std::string text_of(const CommandOutcome& o) {
  std::string out;
  serialize_command_outcome(o, out);
  return out;
}

TEST(CommandOutcome, Serialize_WritesEachVariantWithItsKeysInOrder) {
  // The payload was built with "years" first, but the JSON object sorts its keys, so "previous" is
  // written before it.
  const std::string cmd =
      R"({"id":"00000000Z80000000000000005","type_":"vintage.set","participant":{"kind":"Ai","id":"agent"},)"
      R"("ts":1000,"reversible":true,"caused_by":null,"payload":{"previous":null,"years":10}})";
  EXPECT_EQ(text_of(AppliedOutcome{{example_command(), 4}, StateSnapshot{}}),
            std::string(R"({"result":"applied","sealed":{"command":)") + cmd + R"(,"seq":4},"state":)" + kEmptyState + "}");
  EXPECT_EQ(text_of(AwaitingOutcome{example_command(), "wait", StateSnapshot{}}),
            std::string(R"({"result":"awaiting_confirmation","cmd":)") + cmd + R"(,"reason":"wait","state":)" +
                kEmptyState + "}");
  EXPECT_EQ(text_of(RejectedOutcome{"no \"way\"", StateSnapshot{}}),
            std::string(R"({"result":"rejected","reason":"no \"way\"","state":)") + kEmptyState + "}");
}

}  // namespace
}  // namespace vesk::engine
