/*
 * Checks the byte-level helpers against fixed answers: rotation, bit and byte reversal, byte-order
 * loads and stores, XOR, mixing, comparison and wiping. Each test builds its own buffers, so the
 * tests share no state and can run in any order. Many calls start at an odd offset or leave guard
 * bytes around the target, so a helper that needs alignment or writes too far shows up in the hex
 * dump.
 */
#include "crypto/NyCryptoUtils.h"

#include <gtest/gtest.h>

#include "TestUtil.h"

namespace {

TEST(NyCryptoUtils, Rotation) {
  const struct {
    UInt32 x;
    // The count works modulo 32: 36 rotates by 4, while 0 and 32 both return the value unchanged.
    Integer n;
    UInt32 expected;
  } rows[] = {
      {0x80000001u, 1, 0x00000003u},  {0x12345678u, 0, 0x12345678u},
      {0x12345678u, 8, 0x34567812u},  {0x12345678u, 32, 0x12345678u},
      {0x12345678u, 36, 0x23456781u}, {0x00000001u, 31, 0x80000000u},
  };
  for (const auto& r : rows) EXPECT_EQ(RotateLeft32(r.x, r.n), r.expected) << r.n;
}

TEST(NyCryptoUtils, ReverseNibbleBits) {
  const UInt32 reversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (UInt32 x = 0; x < 16; ++x) EXPECT_EQ(ReverseNibbleBits(x), reversed[x]) << x;
  EXPECT_EQ(ReverseNibbleBits(0xf3u), 12u);  // only the four low bits count
}

TEST(NyCryptoUtils, ByteOrder) {
  EXPECT_EQ(ByteSwap32(0x01020304u), 0x04030201u);
  EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);

  TBytes b = FromHex("00112233445566778899");
  EXPECT_EQ(GetUInt32LE(b.data(), 1), 0x44332211u);
  EXPECT_EQ(GetUInt32BE(b.data(), 1), 0x11223344u);
  EXPECT_EQ(GetUInt64BE(b.data(), 1), 0x1122334455667788ull);
  TBytes out(10, 0);
  PutUInt32LE(0x44332211u, out.data(), 1);
  PutUInt32BE(0x55667788u, out.data(), 5);
  EXPECT_EQ(ToHex(out), "00112233445566778800");
  // Eight bytes from offset 1 replace both earlier words; bytes 0 and 9 must stay zero.
  PutUInt64BE(0x0102030405060708ull, out.data(), 1);
  EXPECT_EQ(ToHex(out), "00010203040506070800");
}

TEST(NyCryptoUtils, ByteSwapArrays) {
  TBytes b = FromHex("0001020310111213");
  ByteSwapArray32(b.data(), b.data(), 2);  // in place
  EXPECT_EQ(ToHex(b), "0302010013121110");
  TBytes src = FromHex("ff0001020304050607"), dst(9, 0xee);
  ByteSwapArray64(src.data() + 1, dst.data() + 1, 1);  // unaligned, apart
  EXPECT_EQ(ToHex(dst), "ee0706050403020100");
}

TEST(NyCryptoUtils, XorBufferWordsThenBytes) {
  TBytes dest(16, 0xff);
  TBytes src = FromHex("0102030405060708");
  XorBuffer(dest.data(), 1, src.data(), 7);  // one word and three bytes, from byte 4
  EXPECT_EQ(ToHex(dest), "fffffffffefdfcfbfaf9f8ffffffffff");
  XorBuffer(nullptr, 0, src.data(), 7);  // a missing destination is ignored
}

TEST(NyCryptoUtils, MixBytes) {
  // Known answer from Python following the recurrence.
  TBytes buf = Pattern(10);
  // The buffer is rewritten in place as well as hashed into the result, so both are checked, and
  // StirBytes needs a new copy of the input.
  EXPECT_EQ(MixBytes(0x12345678u, buf.data(), 10), 0x590a20e3u);
  EXPECT_EQ(ToHex(buf), "03371e1adf5c5663aa59");
  TBytes again = Pattern(10);
  EXPECT_EQ(StirBytes(0x12345678u, again.data(), 10), 0x590a20e3u);
  EXPECT_EQ(again, buf);
  // With no buffer the seed comes back unchanged, whatever the count.
  EXPECT_EQ(MixBytes(7, nullptr, 10), 7u);
}

TEST(NyCryptoUtils, Comparisons) {
  const struct {
    const char* a;
    const char* b;
    // The sign is that of b minus a at the first differing byte: f0 against 0f gives 15 - 240 =
    // -225.
    Integer compare;
    // This result fits the XORs of all byte pairs ORed together: f001 and 0f02 give ff | 03 = ff.
    Integer constantTime;
  } rows[] = {
      {"6162", "6163", 1, 1},      {"6163", "6162", -1, 1},      {"6162", "6162", 0, 0},
      {"00ff", "ff00", 255, 0xff}, {"f001", "0f02", -225, 0xff},
  };
  for (const auto& r : rows) {
    TBytes a = FromHex(r.a), b = FromHex(r.b);
    EXPECT_EQ(CompareBytes(a.data(), b.data(), 2), r.compare) << r.a << " " << r.b;
    EXPECT_EQ(CompareBuffers(a.data(), b.data(), 2), r.compare) << r.a << " " << r.b;
    EXPECT_EQ(ConstantTimeCompare(a.data(), b.data(), 2), r.constantTime) << r.a << " " << r.b;
  }
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 0), 0);
}

TEST(NyCryptoUtils, ReverseBytes) {
  TBytes b = FromHex("0001020304050607");
  // The arguments are a start index and a count, not two indexes: bytes 2 to 6 are reversed and
  // byte 7 stays.
  ReverseBytes(b.data(), 2, 5);
  EXPECT_EQ(ToHex(b), "0001060504030207");
  ReverseBytes(b.data(), 0, 1);
  EXPECT_EQ(ToHex(b), "0001060504030207");
}

TEST(NyCryptoUtils, WipeBytesKeepsLength) {
  TBytes b = FromHex("0102030405");
  WipeBytes(b);
  EXPECT_EQ(ToHex(b), "0000000000");
  TBytes empty;
  WipeBytes(empty);
}

}  // namespace
