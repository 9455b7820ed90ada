/*
 * Checks the list modular_jack_list makes from a design: which entries it holds, their order and
 * the direction of each. The helpers set just the fields these cases use, and design gives its
 * result the key id "k1", which reappears in the alias entries. PrintTo makes a failed comparison
 * readable.
 */
#include "engine/ir/jack_list.h"

#include <ostream>

#include <gtest/gtest.h>

namespace vesk::engine {

// GoogleTest finds this function by argument-dependent lookup in the namespace of JackEntry, so it
// must stay outside the anonymous namespace below.
void PrintTo(const JackEntry& e, std::ostream* os) { *os << e.name << (e.is_output ? " (out)" : " (in)"); }

namespace {

DesignJack jack(const char* key, const char* dir) {
  DesignJack j;
  j.key = key;
  j.port = key;
  j.dir = dir;
  return j;
}

IoJack io_jack(const char* key, const char* dir) {
  IoJack j;
  j.key = key;
  j.id = key;
  j.dir = dir;
  return j;
}

// An alias pairs a bare name with a full target key: {"cv", "k1:vco.out"} is listed as "k1:cv",
// with the key id in front.
DesignModules design(std::vector<std::vector<DesignJack>> modules, std::vector<IoJack> io = {},
                     std::map<std::string, std::string> aliases = {}) {
  DesignModules d;
  d.key_id = "k1";
  for (auto& jacks : modules) d.modules.emplace_back().jacks = std::move(jacks);
  d.io = std::move(io);
  d.aliases = std::move(aliases);
  return d;
}

TEST(ModularJackList, ListsModuleJacksThenIoJacksThenAliases) {
  struct Case {
    const char* what;
    DesignModules design;
    // In the last case "0_early" is taken first, finds no "k1:b_chained" yet and is dropped. Then
    // "a_first" copies true from the gate, and "b_chained" copies it from the new entry
    // "k1:a_first".
    std::vector<JackEntry> expected;
  } cases[] = {
      {"an empty design lists nothing", DesignModules{}, {}},
      {"same keys in two modules both appear, in module order",
       design({{jack("k1:vco.out", "out"), jack("k1:vco.fm", "in")}, {jack("k1:vco.out", "OUT")}}),
       {{"k1:vco.out", true}, {"k1:vco.fm", false}, {"k1:vco.out", false}}},
      {"only the exact dir \"out\" is an output",
       design({{jack("a", "output"), jack("b", "")}}, {io_jack("k1:in", "in"), io_jack("k1:out", "out")}),
       {{"a", false}, {"b", false}, {"k1:in", false}, {"k1:out", true}}},
      {"an alias of a listed jack takes its direction; one of nothing adds nothing",
       design({{jack("k1:vco.out", "out")}}, {}, {{"cv", "k1:vco.out"}, {"ghost", "k1:none"}}),
       {{"k1:vco.out", true}, {"k1:cv", true}}},
      {"an alias of an io jack takes its direction",
       design({}, {io_jack("k1:in", "in")}, {{"audio", "k1:in"}}),
       {{"k1:in", false}, {"k1:audio", false}}},
      // Aliases are taken in byte order of their names: "0_early" comes before the entry it names.
      {"an alias reaches another alias's entry only when that one came earlier",
       design({}, {io_jack("k1:gate", "out")},
              {{"a_first", "k1:gate"}, {"b_chained", "k1:a_first"}, {"0_early", "k1:b_chained"}}),
       {{"k1:gate", true}, {"k1:a_first", true}, {"k1:b_chained", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(modular_jack_list(c.design), c.expected) << c.what;
}

}  // namespace
}  // namespace vesk::engine
