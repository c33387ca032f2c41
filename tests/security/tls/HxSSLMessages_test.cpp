// Handshake message codec and the record buffer: wire layout, bounded reads, growth, views and
// compaction.

#include "security/tls/HxSSLMessages.h"

#include <gtest/gtest.h>

#include "core/NyFunctions_General.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/foundation/HxErrors.h"

namespace {

// Copies from index 0 up to DataEnd, so the header is part of the result and spare capacity behind
// DataEnd is not.
TBytes Written(const THandshakeMessage& m) {
  return TBytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
}

TEST(HandshakeMessage, WritesBigEndianFieldsAndHeader) {
  THandshakeMessage m;
  EXPECT_EQ(m.Capacity, 18432);
  m.Reset(htClientHello);
  m.WriteUInt8(0xAB);
  m.WriteUInt16(0x0102);
  m.WriteUInt24(0xFF030405);  // truncated to 24 bits
  m.WriteUInt32(0x06070809);
  m.WriteUInt64(0x0A0B0C0D0E0F1011ull);
  m.WriteVector8({});
  m.WriteVector16({0xEE});
  m.WriteVector24({0x01, 0x02});
  // The arguments after the array are offset and count: 1 and 2 pick the bytes 8 and 7.
  m.WriteBuffer({9, 8, 7, 6}, 1, 2);
  m.WriteBuffer({9}, 0, 0);
  m.WriteBytes({});
  // The header comes last because its length field is derived from DataEnd. Here the body is 18
  // bytes of integers, 1 + 3 + 5 of vectors and 2 of raw buffer, together 29 or 0x1d.
  m.WriteHeader();
  EXPECT_EQ(BytesToHex(Written(m)),
            "0100001d"
            "ab0102030405060708090a0b0c0d0e0f1011"
            "00"
            "0001ee"
            "0000020102"
            "0807");
}

TEST(HandshakeMessage, ReservedLengthsAndSetterBounds) {
  THandshakeMessage m;
  m.Reset(htCertificate);
  // Reset has left room for the 4-byte header, so this is 4. Reserve moves DataEnd to 7, the
  // vector with its prefix moves it to 11, and the length patched in below is 11 - 4 - 3 = 4.
  const Integer at = m.DataEnd;
  m.Reserve(3);
  m.WriteVector8({1, 2, 3});
  m.SetUInt24(UInt32(m.DataEnd - at - 3), at);
  m.WriteHeader();
  EXPECT_EQ(BytesToHex(Written(m)), "0b00000700000403010203");
  // A setter must fit wholly below DataEnd: two bytes starting at the last one would cross it. The
  // accepted call at DataEnd - 2 overwrites content, so it has to follow the hex comparison.
  EXPECT_EQ(ErrorOf([&] { m.SetUInt16(0, m.DataEnd - 1); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { m.SetUInt8(0, m.DataEnd); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { m.SetUInt8(0, -1); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { m.SetUInt16(0, m.DataEnd - 2); }), seSuccess);
}

TEST(HandshakeMessage, VectorTooLongForItsPrefixRaisesAndWritesNothing) {
  struct {
    int prefix;
    size_t fits, tooLong;
  } cases[] = {{1, 255, 256}, {2, 65535, 65536}};
  for (const auto& c : cases) {
    THandshakeMessage m;
    m.Reset(htClientHello);
    auto write = [&](const TBytes& v) {
      if (c.prefix == 1)
        m.WriteVector8(v);
      else
        m.WriteVector16(v);
    };
    write(TBytes(c.fits, 1));
    const Integer end = m.DataEnd;
    EXPECT_EQ(end, 4 + c.prefix + Integer(c.fits));
    EXPECT_EQ(ErrorOf([&] { write(TBytes(c.tooLong, 1)); }), seInvalidInputArgs);
    // An unchanged DataEnd shows that the length is checked before the prefix is written;
    // otherwise a stray prefix would remain in the message.
    EXPECT_EQ(m.DataEnd, end);
  }
  THandshakeMessage m;
  // 0x1000000 is one more than three length bytes can express.
  EXPECT_EQ(ErrorOf([&] { m.WriteVector24(TBytes(0x1000000, 0)); }), seInvalidInputArgs);
}

TEST(HandshakeMessage, GrowsInSteps) {
  THandshakeMessage m;
  m.Reset(htCertificate);
  // 18428 bytes behind the 4-byte header fill the initial capacity exactly, so the next single
  // byte is the first to force growth.
  m.WriteBytes(TBytes(18428, 0));
  EXPECT_EQ(m.Capacity, 18432);
  m.WriteUInt8(1);
  EXPECT_EQ(m.Capacity, 18432 + 8192);
  m.WriteBytes(TBytes(20000, 0));
  // The message now needs 38433 bytes, 11809 more than the 26624 available. That exceeds the 8192
  // step, so the capacity grows by the exact shortage.
  EXPECT_EQ(m.Capacity, 18432 + 8192 + (18433 + 20000 - 26624));
  EXPECT_EQ(m.DataEnd, 18433 + 20000);
}

TEST(HandshakeMessage, ReceivedViewReadsBoundedly) {
  // Two bytes in front, a ServerHelloDone-sized message, one byte behind.
  TBytes data = HexToBytes(
      "ffff"
      "020000070102030405060708"
      "ee");
  // The view starts at index 2, and its end comes from the length field: 2 + 4 + 7 = 13. The array
  // has 14 bytes, so the trailing ee must stay out of reach.
  THandshakeMessage view(data, 2);
  EXPECT_EQ(view.MessageType, htServerHello);
  EXPECT_EQ(view.BodyOffset, 6);
  EXPECT_EQ(view.DataEnd, 13);
  EXPECT_EQ(view.RestCount(), 7);
  EXPECT_EQ(view.ReadUInt16(), 0x0102);
  TBytes into(4, 0);
  view.ReadBuffer(into, 1, 2);
  EXPECT_EQ(into, (TBytes{0, 3, 4, 0}));
  EXPECT_EQ(view.ReadBytes(0), TBytes{});
  view.Skip(1);
  // Reading past the end raises and leaves the offset where it was.
  for (auto read : std::initializer_list<std::function<void()>>{
           [&] { view.ReadUInt24(); }, [&] { view.ReadUInt32(); }, [&] { view.ReadUInt64(); },
           [&] { view.ReadBytes(3); }, [&] { view.Skip(-1); }, [&] { view.ReadBytes(-1); }}) {
    EXPECT_EQ(ErrorOf(read), seInvalidMessage);
    // The reads so far took 2 + 2 + 0 + 1 bytes from offset 6, which leaves two bytes at offset
    // 11.
    EXPECT_EQ(view.ReadOffset, 11);
  }
  EXPECT_EQ(view.ReadUInt16(), 0x0607);  // exactly the last bytes
  EXPECT_EQ(ErrorOf([&] { view.ReadUInt8(); }), seInvalidMessage);
  EXPECT_EQ(view.RestCount(), 0);
  // Nothing is left to read either, yet the error is the one for bad arguments: the destination
  // range 3 + 2 does not fit the four bytes.
  EXPECT_EQ(ErrorOf([&] { view.ReadBuffer(into, 3, 2); }), seInvalidInputArgs);
}

TEST(HandshakeMessage, ViewLengthsAgainstTheArray) {
  struct {
    const char* hex;
    Integer offset;
    THxErrorCode expected;
  } cases[] = {
      {"0e000000", 0, seSuccess},             // empty body
      {"0e00000100", 0, seSuccess},           // ends exactly at the array's end
      {"0e000002ff", 0, seInvalidInputArgs},  // one byte past it
      {"0e0000", 0, seInvalidInputArgs},      // no whole header
      {"0e000000", 1, seInvalidInputArgs},
      {"0e000000", -1, seInvalidInputArgs},
      {"03ffffff", 0, seInvalidInputArgs},
  };
  for (const auto& c : cases) {
    TBytes data = HexToBytes(c.hex);
    EXPECT_EQ(ErrorOf([&] { THandshakeMessage m(data, c.offset); }), c.expected) << c.hex;
  }
  TBytes data = HexToBytes("03000000");
  THandshakeMessage m(data, 0);
  // An unknown type code does not make the view fail; the caller has to check for htNothing.
  EXPECT_EQ(m.MessageType, htNothing);  // 3 is no message code
  EXPECT_EQ(m.RestCount(), 0);
}

TEST(RecordMessage, CompactsOnlyPastTheThreshold) {
  struct {
    Integer start, end;
    Integer newStart, newEnd;
  } cases[] = {
      {20000, 20100, 0, 100}, {10000, 10100, 10000, 10100}, {500, 500, 0, 0}, {16384, 16390, 0, 6}};
  for (const auto& c : cases) {
    TRecordMessage r;
    EXPECT_EQ(r.Data.size(), 55296u);
    // Position-dependent bytes make a move by a wrong distance visible.
    for (Integer i = c.start; i < c.end; ++i) r.Data[size_t(i)] = Byte(i);
    r.RecordStart = c.start;
    r.DataEnd = c.end;
    // A pending record moves to the front once its start has reached 16384; at 10000 it stays. An
    // empty range is reset to 0 wherever it lies.
    r.Compact();
    EXPECT_EQ(r.RecordStart, c.newStart);
    EXPECT_EQ(r.DataEnd, c.newEnd);
    for (Integer i = 0; i < c.end - c.start; ++i)
      ASSERT_EQ(r.Data[size_t(c.newStart + i)], Byte(c.start + i));
  }
  TRecordMessage r;
  // This leaves 296 free bytes. A request for 200 changes nothing, while 400 grows the array to
  // exactly 55000 + 400.
  r.DataEnd = 55000;
  r.EnsureFree(200);
  EXPECT_EQ(r.Data.size(), 55296u);
  r.EnsureFree(400);
  EXPECT_EQ(r.Data.size(), 55400u);
  r.ContentType = ctHandshake;
  r.MajorVersion = 3;
  r.MinorVersion = 1;
  r.RecordStart = 7;
  // The five header bytes go to RecordStart, not to index 0, which is why the comparison begins at
  // 7.
  r.WriteHeader(0x1234);
  EXPECT_EQ(BytesToHex(TBytes(r.Data.begin() + 7, r.Data.begin() + 12)), "1603011234");
}

}  // namespace
