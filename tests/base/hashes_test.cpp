/*
 * Checks digests, text hashes and a hash-based key lookup against fixed values. The SHA checks use
 * the digests of "abc", and one repeats them in a child process whose environment names a foreign
 * crypto configuration. The lookup test shows how a caller works with KeyIndex: size it with
 * reset, insert each key by its position in the caller's list, and pass a callback that turns a
 * position back into text.
 */
#include "base/hashes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "base/ids.h"
#include "child_exit.h"
#include "foreign_crypto_config.h"

namespace vesk {
namespace {

TEST(Hashes, Sha256AndSha1MatchKnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto d = sha1("abc");
  EXPECT_EQ(hex_lower(d.data(), d.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(HashesDeathTest, Crypto_IgnoresTheHostProcesssCryptoConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where the crypto code starts
  // The threadsafe style runs this body again from the top in the child, so the child writes a
  // config of its own. Only the parent gets as far as the std::remove below.
  const std::string config = test::write_foreign_crypto_config();
  EXPECT_EXIT(
      {
        ::setenv("OPENSSL_CONF", config.c_str(), 1);
        std::uint8_t bytes[8] = {};
        const bool drawn = random_bytes(std::span<std::uint8_t>(bytes, 8));
        const std::string digest = sha256_hex("abc");
        const HmacSha256 keyed("key");
        (void)keyed;
        test::exit_removing(config, drawn && digest == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  std::remove(config.c_str());
}

}  // namespace
}  // namespace vesk

#include <set>
#include <string>
#include <vector>

#include "base/key_index.h"
#include "base/text_hash.h"

namespace vesk {
namespace {

TEST(TextHash, Fnv1aMatchesItsPublishedVectors) {
  static_assert(fnv1a("") == 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ull);
  const std::uint8_t a = 'a';
  EXPECT_EQ(fnv1a_32(&a, 1), 0xe40c292cu);
  EXPECT_EQ(fnv1a_32(nullptr, 0), 2166136261u);
}

TEST(TextHash, KeyHashSeparatesShortLongAndNearKeys) {
  // Every length class (0, 1-3, 4-7, 8, overlapping tails) and keys that differ in one byte.
  std::vector<std::string> keys = {"", "a", "b", "ab", "abc", "abcd", "abce", "abcdefg", "abcdefgh", "abcdefgi",
                                   "abcdefghi", "a_f_cutoff", "b_f_cutoff", "a_osc1_ss_spread", "a_osc1_ss_spreae"};
  for (int i = 0; i < 2000; ++i) keys.push_back("key_" + std::to_string(i));
  // A set drops duplicates, so a single collision among the 2015 distinct keys makes it smaller
  // than the list.
  std::set<std::uint64_t> hashes;
  for (const auto& k : keys) hashes.insert(key_hash(k));
  EXPECT_EQ(hashes.size(), keys.size());
  // The explicit length 2 keeps the zero byte in the view; a hash that stopped at it would see "a"
  // twice.
  EXPECT_NE(key_hash(std::string_view("a\0", 2)), key_hash("a"));
}

TEST(KeyIndex, FirstPositionOfAKeyAnswersAndMissingKeysAreNone) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("k" + std::to_string(i % 250));  // 50 repeats
  const auto key_at = [&](std::uint32_t p) -> const std::string& { return keys[p]; };
  KeyIndex index;
  EXPECT_EQ(index.find("k1", key_hash("k1"), key_at), KeyIndex::kNone);  // never sized
  index.reset(keys.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t answers = index.insert(keys[i], key_hash(keys[i]), i, key_at);
    // A repeated key answers with its first position: 260 holds "k10" again, so insert returns 10.
    EXPECT_EQ(answers, i < 250 ? i : i - 250);
  }
  for (std::uint32_t i = 0; i < 250; ++i) ASSERT_EQ(index.find(keys[i], key_hash(keys[i]), key_at), i);
  EXPECT_EQ(index.find("k250", key_hash("k250"), key_at), KeyIndex::kNone);
  EXPECT_GE(index.room(), keys.size());
}

}  // namespace
}  // namespace vesk
