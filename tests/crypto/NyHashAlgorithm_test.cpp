/*
 * Checks the calling contract of the hash objects with SHA-1, using the digests of "abc" and of
 * the empty message as fixed answers. A digest comes either from one ComputeHash call or from
 * TransformBlock calls closed by a TransformFinal call and read through Hash. After a final call,
 * Initialize starts the next message.
 */
#include "crypto/NyHashAlgorithm.h"

#include <gtest/gtest.h>

#include "TestUtil.h"
#include "crypto/NyHash.h"

namespace {

constexpr const char* Sha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* Sha1Empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

class HashAlgorithmTest : public ::testing::Test {
 protected:
  THash_SHA1 h;
  TBytes abc = Bytes("abc");
};

TEST_F(HashAlgorithmTest, ComputeHashLeavesTheObjectReady) {
  EXPECT_EQ(ToHex(h.ComputeHash(abc)), Sha1Abc);
  EXPECT_EQ(ToHex(h.ComputeHash(abc)), Sha1Abc);
  EXPECT_EQ(ToHex(h.Hash()), Sha1Abc);
  EXPECT_EQ(h.Busy(), 0);
  EXPECT_EQ(ToHex(h.ComputeHash({})), Sha1Empty);
}

TEST_F(HashAlgorithmTest, TransformSetsBusyAndFinalKeepsTheDigest) {
  h.TransformBlock(abc, 0, 2);
  EXPECT_EQ(h.Busy(), 1);
  // The final call adds "c" to the "ab" fed before, so the digest spans both calls.
  h.TransformFinalBlock(abc, 2, 1);
  EXPECT_EQ(h.Busy(), 0);
  EXPECT_EQ(ToHex(h.Hash()), Sha1Abc);
  h.Initialize();
  h.TransformFinalBuffer(abc.data(), 3);
  EXPECT_EQ(ToHex(h.Hash()), Sha1Abc);
}

TEST_F(HashAlgorithmTest, RangesFeedOnlyTheirBytes) {
  TBytes framed = Bytes("xxabcyy");
  EXPECT_EQ(ToHex(h.ComputeHashRange(framed, 2, 3)), Sha1Abc);
  EXPECT_EQ(ToHex(h.ComputeHashRange(framed.data(), 2, 3)), Sha1Abc);
  // Nothing is fed for a Count of 0 or less, nor for missing data.
  h.TransformBlock(framed, 0, 0);
  h.TransformBlock(framed, 0, -5);
  // A null pointer is skipped even with a Count of 10, so the final call closes an empty message.
  h.TransformBlock(nullptr, 0, 10);
  h.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(h.Hash()), Sha1Empty);
}

TEST_F(HashAlgorithmTest, RangeOutsideTheArrayIsRefused) {
  // Index plus Count may not pass the 3 bytes of abc; here 1 + 3 is 4.
  EXPECT_THROW(h.TransformBlock(abc, 1, 3), ERangeError);
  EXPECT_THROW(h.TransformBlock(abc, -1, 2), ERangeError);
  EXPECT_THROW(h.ComputeHashRange(abc, 4, 1), ERangeError);
  EXPECT_THROW(h.TransformFinalBlock(abc, 0, 4), ERangeError);
  h.Initialize();
  EXPECT_EQ(ToHex(h.ComputeHash(abc)), Sha1Abc);
}

TEST_F(HashAlgorithmTest, TransformBlockToCopiesWhenTheTargetDiffers) {
  TBytes out(5, '.');
  EXPECT_EQ(h.TransformBlockTo(abc, 0, 3, out, 1), 3);
  EXPECT_EQ(std::string(out.begin(), out.end()), ".abc.");
  h.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(h.Hash()), Sha1Abc);

  h.Initialize();
  TBytes same = abc;
  // Source and target are the same bytes, so the array stays unchanged while it is still hashed.
  EXPECT_EQ(h.TransformBlockTo(same, 0, 3, same, 0), 3);
  EXPECT_EQ(same, abc);
  EXPECT_EQ(h.TransformBlockTo(abc.data(), 0, 0, nullptr, 0), 0);
  h.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(h.Hash()), Sha1Abc);
  // The source range fits, but 3 bytes from index 3 need a target of 6 and out holds 5.
  EXPECT_THROW(h.TransformBlockTo(abc, 0, 3, out, 3), ERangeError);
}

TEST(HashAlgorithm, ClassReferenceCreatesReadyObjects) {
  const THashAlgorithmClass* cls = THash_SHA1::StaticClass();
  auto h = cls->CreateHash();
  EXPECT_STREQ(h->ClassName(), "THash_SHA1");
  EXPECT_EQ(ToHex(h->ComputeHash(Bytes("abc"))), Sha1Abc);
  // Through the interface as well.
  IHashTransform& t = *h;
  EXPECT_EQ(t.GetHashSize(), 20);
  EXPECT_EQ(ToHex(t.ComputeHash(Bytes("abc"))), Sha1Abc);
}

}  // namespace
