#include "base/hashes.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Hashes, Sha256AndSha1MatchKnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto d = sha1("abc");
  EXPECT_EQ(hex_lower(d.data(), d.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace vesk
