/*
 * Pins the exact JSON text that the command serializers write into a caller's string. Commands are
 * built in memory and the whole output is compared, so a changed key order, escape or number
 * format fails here.
 */
#include "state/command_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::state {
namespace {

TEST(CommandJson, SerializeSealedCommand_WritesKeysInFixedOrderAndPayloadSorted) {
  SealedCommand s;
  s.command.id = *parse_ulid("01HF7YAT0028T028T5CY4TQKFF");
  s.command.type = "panel.set";
  s.command.participant = {ParticipantKind::Ai, "bot \"one\""};
  // The largest 64-bit unsigned value, 2^64 - 1, has to come out digit for digit; a trip through a
  // double or a signed integer would change it.
  s.command.ts = 18446744073709551615ull;
  s.command.reversible = true;
  s.command.payload = nlohmann::json::parse(R"({"value":1.0,"key":"cutoff","asked":2,"n":-3,"x":1e20})");
  s.seq = 7;
  std::string out;
  serialize_sealed_command(s, out);
  EXPECT_EQ(out,
            R"({"command":{"id":"01HF7YAT0028T028T5CY4TQKFF","type_":"panel.set",)"
            R"("participant":{"kind":"Ai","id":"bot \"one\""},"ts":18446744073709551615,"reversible":true,)"
            R"("caused_by":null,"payload":{"asked":2,"key":"cutoff","n":-3,"value":1.0,"x":1e20}},"seq":7})");
}

TEST(CommandJson, SerializeCommand_WritesCausedByTextAndEscapesControls) {
  // The id, ts, reversible flag and payload stay at their defaults, which print as 26 zeros, 0,
  // false and null.
  Command c;
  c.type = "a\nb";
  c.caused_by = "01HF7YAT0028T028T5CY4TQKFF";
  c.participant = {ParticipantKind::User, "\x01"};
  std::string out;
  serialize_command(c, out);
  EXPECT_EQ(out,
            R"({"id":"00000000000000000000000000","type_":"a\nb","participant":{"kind":"User","id":"\u0001"},)"
            R"("ts":0,"reversible":false,"caused_by":"01HF7YAT0028T028T5CY4TQKFF","payload":null})");
}

}  // namespace
}  // namespace vesk::state
