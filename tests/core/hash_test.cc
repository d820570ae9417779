/*
 * Checks sha256Hex against the known digests of the empty text and of "abc", and checks that
 * isSha256Hex refuses capitals, a length of 63 and a letter past f.
 */
#include "core/hash.h"

#include <gtest/gtest.h>

namespace tidecaster {
namespace {

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Hex, RecognisesOnlyLowercaseDigests) {
  EXPECT_TRUE(isSha256Hex(sha256Hex("x")));
  EXPECT_FALSE(isSha256Hex("ABC"));
  EXPECT_FALSE(isSha256Hex(std::string(64, 'A')));
  EXPECT_FALSE(isSha256Hex(std::string(63, 'a')));
  EXPECT_FALSE(isSha256Hex(std::string(64, 'g')));
}

}  // namespace
}  // namespace tidecaster
