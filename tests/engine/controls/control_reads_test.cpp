/*
 * Follows a control value from writer to reader: it is staged by index, by key or as a whole map,
 * held to the control's range, made visible by publish and read through the view that acquire
 * returns. The tests compare these reads with control_value by key, then check what a reader sees
 * between publishes, that the path allocates nothing, and that a reader on another thread never
 * gets a half-written array. The last test covers ControlValueMap, the map that assign takes.
 */
#include "engine/controls/control_reads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "control_fixtures.h"

namespace vesk::engine {
namespace {

using test::spec;

// The odd entries are deliberate: "cutoff" appears twice with different ranges, the default of
// "resonance" lies above its greatest, and "broken" has its least above its greatest.
std::vector<ControlSpec> reads_list() {
  return {spec("cutoff", 20, 20000, 1000), spec("resonance", 0, 1, 1.5), spec("cutoff", -5, 5, 0),
          spec("tempo", 30, 300, 120), spec("broken", 1, -1, 0.25)};
}

TEST(ControlReads, IndexReadsAgreeWithLookupByKeyForEverySetValue) {
  const ControlTable table(reads_list());
  PublishedControls published(table);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* keys[] = {"cutoff", "resonance", "tempo", "broken", "missing", "Cutoff"};
  // Each value goes to each key, so NaN, the infinities and out-of-range numbers also meet the
  // reversed range. NaN never equals itself, so the comparison below passes only if neither way of
  // reading returns NaN.
  const double sets[] = {nan, inf, -inf, 5, 1e9, 20, 440.5, 0.5, -3};
  for (const double set : sets) {
    ControlValueMap values;
    for (const char* k : keys) values[k] = set;
    published.assign(values);
    published.publish();
    const ControlView view = published.acquire();
    for (const char* k : keys)
      EXPECT_EQ(view[table.index_of(k)], control_value(table, k, values)) << k << " " << set;
  }
  // Nothing set: defaults, and the "no control" slot reads 0.0.
  published.assign({});
  published.publish();
  const ControlView view = published.acquire();
  // A default is published as it stands, not held to the range: 1.5 although the greatest is 1.
  // For the repeated key the first entry counts, hence 1000 and not 0.
  EXPECT_EQ(view[table.index_of("resonance")], 1.5);
  EXPECT_EQ(view[table.index_of("cutoff")], 1000);
  EXPECT_EQ(table.index_of("missing"), table.no_control());
  EXPECT_EQ(view[table.no_control()], 0.0);
}

TEST(ControlReads, SetStagesUntilPublishAndReaderKeepsItsViewUntilItAcquires) {
  const ControlTable table(reads_list());
  PublishedControls published(table);
  const ControlIndex cutoff = table.index_of("cutoff");
  EXPECT_EQ(published.acquire()[cutoff], 1000);  // defaults are published from the start

  published.set(cutoff, 1e9);
  published.set("tempo", 10);
  published.set(table.no_control(), 5);  // ignored: the slot keeps reading 0.0
  published.set(ControlIndex{999}, 5);   // beyond the table: ignored
  // The limit is applied when the value is set, so the staged value is already 20000 and not 1e9.
  // The tempo of 10 is raised to 30 in the same way.
  EXPECT_EQ(published.staged(cutoff), 20000);
  const ControlView before = published.acquire();
  EXPECT_EQ(before[cutoff], 1000);  // not published yet

  published.publish();
  EXPECT_EQ(before[cutoff], 1000);  // the reader's buffer is untouched by a publish
  const ControlView after = published.acquire();
  EXPECT_EQ(after[cutoff], 20000);
  EXPECT_EQ(after[table.index_of("tempo")], 30);
  EXPECT_EQ(after[table.no_control()], 0.0);

  // Two publishes between acquires: the reader gets the newest, then keeps it.
  published.set(cutoff, 300);
  published.publish();
  published.set(cutoff, 400);
  published.publish();
  EXPECT_EQ(published.acquire()[cutoff], 400);
  EXPECT_EQ(published.acquire()[cutoff], 400);
  // Clearing is staged like a set: the default of 1000 returns only with the next publish.
  published.clear(cutoff);
  published.publish();
  EXPECT_EQ(published.acquire()[cutoff], 1000);
}

TEST(ControlReads, ReadsAndPublishesAllocateNothing) {
  std::vector<std::string> keys;
  std::vector<ControlSpec> list;
  // All keys are made before the first spec. A spec's key only points at the text, and a vector
  // that is still growing would move its strings away from under it.
  for (int i = 0; i < 300; ++i) keys.push_back("control_" + std::to_string(i));
  for (const auto& k : keys) list.push_back(spec(k, 0, 1, 0.5));
  const ControlTable table(list);
  PublishedControls published(table);
  std::vector<ControlIndex> indices;
  for (const auto& k : keys) indices.push_back(table.index_of(k));
  ControlValueMap values;
  for (const auto& k : keys) values[k] = 2.0;
  double sum = 0;
  // Counting starts here, after the vectors, the table and the value map have been filled, since
  // building those may allocate.
  const vesk::test::AllocationScope scope;
  published.assign(values);
  published.set(indices[3], 0.25);
  published.publish();
  for (int block = 0; block < 4; ++block) {
    const ControlView view = published.acquire();
    for (const ControlIndex i : indices) sum += view[i];
  }
  EXPECT_EQ(scope.count(), 0u);
  // assign holds each 2.0 to 1, and one control is then set to 0.25, so a block adds 299 + 0.25
  // and four blocks add 1197.
  EXPECT_EQ(sum, 4 * (299 + 0.25));
}

// One writer publishing whole arrays while one reader acquires: every array the reader sees is
// one the writer published whole (all slots equal), and the generations never go backwards.
TEST(ControlReads, ReaderSeesWholeArraysInOrderWhileTheWriterPublishes) {
  std::vector<std::string> keys;
  std::vector<ControlSpec> list;
  for (int i = 0; i < 64; ++i) keys.push_back("k" + std::to_string(i));
  // The greatest of 1e9 leaves room for the round numbers, which are used as values. If they were
  // cut off at a lower limit, the reader's loop would never see the last round and would not end.
  for (const auto& k : keys) list.push_back(spec(k, 0, 1e9, 0));
  const ControlTable table(list);
  PublishedControls published(table);
  const char* env = std::getenv("VESK_STRESS_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 20000;
  std::thread writer([&] {
    for (int g = 1; g <= rounds; ++g) {
      // Every slot gets the same round number before the publish, so two different values in one
      // view can only come from two rounds mixed together.
      for (std::uint32_t i = 0; i < keys.size(); ++i) published.set(ControlIndex{i}, g);
      published.publish();
    }
  });
  double last = 0;
  bool torn = false, backwards = false;
  // The reader may skip rounds, as only the newest publish is kept for it, so the loop waits for
  // the last round's value and does not count the views.
  while (last < rounds) {  // the final publish always reaches the reader
    const ControlView view = published.acquire();
    const double first = view[ControlIndex{0}];
    for (std::uint32_t i = 1; i < keys.size(); ++i) torn |= view[ControlIndex{i}] != first;
    backwards |= first < last;
    last = first;
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(backwards);
  EXPECT_EQ(last, rounds);
}

TEST(ControlValueMap, BehavesAsAMapThroughGrowthAndErase) {
  // A repeated key keeps one entry with the later value, so "a" is 3 and the size is 2.
  ControlValueMap map{{"a", 1.0}, {"b", 2.0}, {"a", 3.0}};
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.find("a")->second, 3.0);
  std::vector<std::string> keys;
  for (int i = 0; i < 500; ++i) keys.push_back("key_" + std::to_string(i));
  for (int i = 0; i < 500; ++i) map[keys[static_cast<std::size_t>(i)]] = i;
  ASSERT_EQ(map.size(), 502u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(map.find(keys[static_cast<std::size_t>(i)])->second, i);
  EXPECT_EQ(map.erase("key_7"), 1u);
  EXPECT_EQ(map.erase("key_7"), 0u);
  EXPECT_EQ(map.count("key_7"), 0u);
  EXPECT_EQ(map.find("key_499")->second, 499);  // the moved last entry is still found
  const ControlValueMap copy = map;
  EXPECT_EQ(copy.find("key_3")->second, 3);
  EXPECT_EQ(copy.find("b")->second, 2);
  double sum = 0;
  for (const auto& [key, value] : copy) sum += value;
  // The 500 keys sum to 499 * 500 / 2 = 124750; adding 3 and 2 and taking off the erased 7 gives
  // 124748. The sum also shows that the walk meets each entry once after the erase.
  EXPECT_EQ(sum, 3 + 2 + 499 * 500 / 2 - 7);
  ControlValueMap moved = std::move(map);
  EXPECT_EQ(moved.find("key_3")->second, 3);
  map["again"] = 1;  // a moved-from map is usable again
  EXPECT_EQ(map.find("again")->second, 1);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find("a"), map.end());
  map["a"] = 5;
  EXPECT_EQ(map.find("a")->second, 5);
}

}  // namespace
}  // namespace vesk::engine
