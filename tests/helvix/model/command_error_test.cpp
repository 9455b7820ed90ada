/*
 * Checks that each CommandError factory sets the expected kind text and numeric code, and that
 * limit keeps the message it was given.
 */
#include "helvix/model/command_error.h"

#include <gtest/gtest.h>

namespace vesk::helvix {
namespace {

TEST(CommandError, EachKindCarriesItsCode) {
  struct Case {
    CommandError error;
    std::string_view kind;
    std::int32_t code;
  };
  // The code alone does not identify an error: both route checks share -32602 with invalid params,
  // so callers must read the kind to tell them apart. route_check takes its kind from the caller.
  const Case cases[] = {
      {CommandError::invalid_params("a params entry lacks its key"), "invalid params", -32602},
      {CommandError::wrong_kind("x"), "wrong-kind", -32020},
      {CommandError::limit("all 64 routes are used"), "limit", -32021},
      {CommandError::taken("route slot 3 is taken"), "taken", -32022},
      {CommandError::not_found("Cutoff has no Tip"), "not-found", -32023},
      {CommandError::unreadable("Not opened: x"), "unreadable", -32024},
      {CommandError::route_check(command_error_kind::kNotADestination, "x"), "not-a-destination",
       -32602},
      {CommandError::route_check(command_error_kind::kUnknownDestination, "x"),
       "unknown-destination", -32602},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.code, c.code) << c.kind;
  }
  EXPECT_EQ(CommandError::limit("all 64 routes are used").message, "all 64 routes are used");
}

}  // namespace
}  // namespace vesk::helvix
