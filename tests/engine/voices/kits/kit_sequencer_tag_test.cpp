// The drum kits without a pattern sequencer of their own answer the sequencer question by the
// design's "sequencer" tag, and a pattern starts the engine's step sequencer on them.

#include <gtest/gtest.h>

#include <string>

#include "design_fixtures.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/instance/design_tests.h"
#include "engine/render/sequencer_entry.h"

namespace vesk::engine {
namespace {

Engine build(std::string_view name) {
  const test::DesignFixture& f = test::design_fixture(name);
  Result<Engine> e = engine_from_documents(f.netlist, f.manual, f.modules);
  if (!e) throw std::runtime_error(e.error());
  return std::move(*e);
}

class UnsequencedKit : public ::testing::TestWithParam<const char*> {};

TEST_P(UnsequencedKit, HasTheSequencerItsTagGives) {
  Engine e = build(GetParam());
  set_sample_rate(e, 48000.0);
  ASSERT_TRUE(has_tag(e.instance, "sequencer"));
  EXPECT_TRUE(has_sequencer(e));
  const Result<std::string> played = play_pattern(e, 48000.0);
  ASSERT_TRUE(played) << played.error();
  EXPECT_NE(played->find("\"stepSeconds\""), std::string::npos) << *played;  // the engine's step sequencer
  EXPECT_NE(sequencer_status_json(e).find("\"running\":true"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kits, UnsequencedKit,
                         ::testing::Values("ostrel", "tolvik", "welmo", "gaskel", "vintor", "pellik"));

TEST(SequencedKit, KeepsItsOwnSequencerOutOfTheQuestion) {
  for (const char* name : {"tobrin", "merrant", "cadrel"}) {
    Engine e = build(name);
    set_sample_rate(e, 48000.0);
    EXPECT_FALSE(has_sequencer(e)) << name;
    const Result<std::string> played = play_pattern(e, 48000.0);
    ASSERT_TRUE(played) << name;
    EXPECT_NE(played->find("\"lanes\":true"), std::string::npos) << name << ": " << *played;
  }
}

}  // namespace
}  // namespace vesk::engine
