// DER reading and writing: the refused headers and contents, the encodings of X.690 and of the
// openssl command line (`openssl asn1parse -genstr`), times against Python's calendar.timegm,
// the nesting limit, and the bounds on damaged real data.

#include <gtest/gtest.h>

#include <limits>

#include "PkiTestUtil.h"
#include "TestUtil.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxASN1.h"
#include "security/pki/HxPkiConsts.h"

namespace {

// The message of the EHxError that reading all of hex as a DER tree raises.
std::string CheckMessage(std::string_view hex) {
  const TBytes der = FromHex(hex);
  return MessageOf<EHxError>([&] { DERCheck(der.data(), der.size()); });
}

THxDERElement ElementOf(const TBytes& der) {
  THxDERReader reader(der);
  return reader.Read();
}

TEST(HxDERReader, RefusesMalformedHeaders) {
  const struct {
    const char* Hex;
    const char* Message;
  } cases[] = {
      {"30", SDERTruncated},
      {"3005 0102", SDERTruncated},         // content beyond the data
      {"3080 0000", SDERIndefiniteLength},  // BER only
      {"3081 05 0000000000", SDERNonMinimalLength},
      {"3082 0005 0000000000", SDERNonMinimalLength},
      {"3082 00", SDERTruncated},               // length octets beyond the data
      {"3085 0100000000", SDERLengthTooLarge},  // five length octets
      {"30FF", SDERLengthTooLarge},
      {"1F", SDERTruncated},
      {"1F81", SDERTruncated},
      {"1F1E 00", SDERInvalidTagNumber},          // tag 30 in the long form
      {"1F8001 00", SDERInvalidTagNumber},        // a padded tag number
      {"1F8180808001 00", SDERInvalidTagNumber},  // five tag octets
      {"3003 300100", SDERTruncated},             // inner element beyond its parent
      {"30023000 00", SDERTruncated},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckMessage(c.Hex), c.Message) << c.Hex;
}

TEST(HxDERReader, ReadsHighTagNumbersAndLongLengths) {
  // [APPLICATION 32] constructed, as in a name of the x509 corpus; a 300-octet OCTET STRING.
  TBytes der = FromHex("7F2000 0482012C");
  der.resize(der.size() + 300, 0xAB);
  THxDERReader reader(der);
  THxDERElement e = reader.Read();
  EXPECT_EQ(e.Identifier, 0x7F);
  EXPECT_EQ(e.TagNumber, 32u);
  EXPECT_EQ(e.HeaderLength, 3u);
  EXPECT_EQ(e.Length, 0u);
  e = reader.Read(asnOctetString);
  EXPECT_EQ(e.HeaderLength, 4u);
  EXPECT_EQ(e.Length, 300u);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_NO_THROW(reader.CheckEnd());
}

TEST(HxDERReader, ExpectedTagsAndOptionalElements) {
  const TBytes der = FromHex("020105 A003020101 0500");
  THxDERReader reader(der);
  EXPECT_EQ(MessageOf<EHxError>([&] { reader.Read(asnSequence); }),
            Format(SDERUnexpectedTag, {"30", "02"}));
  EXPECT_EQ(reader.ReadSmallInteger(), 5);  // nothing was taken by the failed read
  THxDERElement e;
  EXPECT_FALSE(reader.ReadOptional(AsnContextConstructed(1), e));
  ASSERT_TRUE(reader.ReadOptional(AsnContextConstructed(0), e));
  THxDERReader inner = reader.Enter(e);
  EXPECT_EQ(inner.ReadSmallInteger(), 1);
  EXPECT_EQ(MessageOf<EHxError>([&] { reader.CheckEnd(); }), SDERTrailingData);
  reader.ReadNull();
  EXPECT_FALSE(reader.NextIs(asnNull));
  EXPECT_EQ(MessageOf<EHxError>([&] { reader.Read(asnNull); }), Format(SDERMissingElement, {"05"}));
  EXPECT_EQ(MessageOf<EHxError>([&] { THxDERReader(der).Enter(ElementOf(der)); }),
            SDERNotConstructed);
}

TEST(HxDERReader, PrimitiveContents) {
  EXPECT_TRUE(DERDecodeBoolean(ElementOf(FromHex("0101FF"))));
  EXPECT_FALSE(DERDecodeBoolean(ElementOf(FromHex("010100"))));
  EXPECT_TRUE(ElementOf(FromHex("0500")).Length == 0);

  const struct {
    const char* Hex;
    const char* Message;
  } refused[] = {
      {"010101", SDERInvalidBoolean},  // DER has only 00 and FF
      {"0102FFFF", SDERInvalidBoolean},
      {"0200", SDERInvalidInteger},
      {"02020001", SDERInvalidInteger},  // a redundant leading octet
      {"0202FF80", SDERInvalidInteger},
      {"0600", SDERInvalidOID},
      {"060188", SDERInvalidOID},         // the last octet continues
      {"06028001", SDERInvalidOID},       // a padded subidentifier
      {"0301 01", SDERInvalidBitString},  // unused bits without octets
      {"0302 08 00", SDERInvalidBitString},
      {"0302 03 01", SDERInvalidBitString},  // an unused bit that is set
      {"050100", SDERInvalidNull},
      {"2403 040100", SDERConstructedPrimitive},  // a constructed OCTET STRING (BER)
      {"1000", SDERNotConstructed},               // a primitive SEQUENCE
      {"0C01FF", SDERInvalidString},              // not UTF-8
      {"0C02C0AF", SDERInvalidString},            // an overlong form
      {"1E0100", SDERInvalidString},              // half a BMP character
      {"1C03000000", SDERInvalidString},
      {"3004 02020001", SDERInvalidInteger},  // found inside a constructed element
  };
  for (const auto& c : refused) EXPECT_EQ(CheckMessage(c.Hex), c.Message) << c.Hex;

  Byte unused = 9;
  EXPECT_EQ(DERDecodeBitString(ElementOf(FromHex("03020680")), unused), FromHex("80"));
  EXPECT_EQ(unused, 6);
  EXPECT_TRUE(DERDecodeBitString(ElementOf(FromHex("030100")), unused).empty());
}

// X.690 8.3: two's complement in the fewest octets.
TEST(HxDERReader, IntegersBothWays) {
  const struct {
    Int64 Value;
    const char* Hex;
  } cases[] = {
      {0, "020100"},
      {127, "02017F"},
      {128, "02020080"},
      {256, "02020100"},
      {-128, "020180"},
      {-129, "0202FF7F"},
      {std::numeric_limits<Int64>::max(), "02087FFFFFFFFFFFFFFF"},
      {std::numeric_limits<Int64>::min(), "02088000000000000000"},
  };
  for (const auto& c : cases) {
    THxDERWriter writer;
    writer.WriteSmallInteger(c.Value);
    EXPECT_EQ(writer.Bytes(), FromHex(c.Hex)) << c.Value;
    EXPECT_EQ(DERDecodeSmallInteger(ElementOf(FromHex(c.Hex))), c.Value) << c.Hex;
  }
  EXPECT_EQ(MessageOf<EHxError>(
                [] { DERDecodeSmallInteger(ElementOf(FromHex("0209 010000000000000000"))); }),
            SDERIntegerOutOfRange);
  EXPECT_EQ(DERDecodeInteger(ElementOf(FromHex("0209 00FFFFFFFFFFFFFFFF"))),
            FromHex("00FFFFFFFFFFFFFFFF"));
}

// The encodings are those of `openssl asn1parse -genstr OID:<text>`.
TEST(HxDERReader, ObjectIdentifiersBothWays) {
  const struct {
    const char* Text;
    const char* Hex;
  } cases[] = {
      {"1.2.840.113549.1.1.11", "06092a864886f70d01010b"},
      {"0.9.2342.19200300.100.1.25", "060a0992268993f22c640119"},
      {"1.3.6.1.4.1.311.60.2.1.3", "060b2b0601040182373c020103"},
      {"2.5.29.37.0", "0604551d2500"},
      {"2.999.3", "0603883703"},  // X.690 8.19.5: the first subidentifier spans two octets
      // The largest first subidentifier taken: 2^56 - 1 = 2 * 40 + 72057594037927855.
      {"2.72057594037927855", "0608ffffffffffffff7f"},
      // A UUID arc of 128 bits (X.667).
      {"2.25.329800735698586629295641978511506172918",
       "06146983f09da7ebcfdee0c7a1a7b2c0948cc8f9d776"},
  };
  for (const auto& c : cases) {
    const TBytes der = FromHex(c.Hex);
    EXPECT_EQ(DERDecodeOID(ElementOf(der)), c.Text);
    THxDERWriter writer;
    writer.WriteOID(c.Text);
    EXPECT_EQ(writer.Bytes(), der) << c.Text;
    EXPECT_TRUE(IsOIDText(c.Text));
  }
  for (const char* text : {"", "1", "3.1", "1.40", "0.40.1", "1..2", "1.02", "a.b", "1.2.", ".1.2",
                           "1.2.-3", "1.2.3 "})
    EXPECT_FALSE(IsOIDText(text)) << text;
  EXPECT_EQ(MessageOf<EHxError>([] { OIDTextToBytes("1.40"); }), Format(SOIDInvalidText, {"1.40"}));
  EXPECT_EQ(
      MessageOf<EHxError>([] { DERDecodeOID(ElementOf(FromHex("0609 818080808080808000"))); }),
      SDERInvalidOID);
  EXPECT_FALSE(IsOIDText("2.72057594037927856"));
  // An arc of 21 base-128 octets is refused, one of 20 taken.
  TBytes arc = FromHex("0616 2A");
  arc.insert(arc.end(), 20, 0x81);
  arc.push_back(0x01);
  EXPECT_EQ(MessageOf<EHxError>([&] { DERDecodeOID(ElementOf(arc)); }), SDERInvalidOID);
  arc = FromHex("0615 2A");
  arc.insert(arc.end(), 19, 0x81);
  arc.push_back(0x01);
  const AnsiString text = DERDecodeOID(ElementOf(arc));
  THxDERWriter writer;
  writer.WriteOID(text);
  EXPECT_EQ(writer.Bytes(), arc);
}

// Seconds since 1970 from Python's calendar.timegm.
TEST(HxDERReader, TimesBothWays) {
  const struct {
    const char* Hex;
    Int64 UnixTime;
  } cases[] = {
      {"170D 3439313233313233353935395A", 2524607999},        // 491231235959Z
      {"170D 3530303130313030303030305A", -631152000},        // 500101000000Z
      {"170D 3030303232393132303030305A", 951825600},         // 000229120000Z, a leap day
      {"180F 32303530303130313030303030305A", 2524608000},    // 20500101000000Z
      {"180F 39393939313233313233353935395A", 253402300799},  // 99991231235959Z
      {"180F 31363031303130313030303030305A", -11644473600},  // 16010101000000Z
  };
  for (const auto& c : cases) {
    const TBytes der = FromHex(c.Hex);
    const THxASN1Time t = DERDecodeTime(ElementOf(der));
    EXPECT_EQ(t.UnixTime, c.UnixTime) << c.Hex;
    THxDERWriter writer;
    writer.WriteTime(t);
    EXPECT_EQ(writer.Bytes(), der) << c.Hex;
  }
  for (const char* hex : {
           "170C 3138313032383133353136 5A",           // 12 characters, as in crl_invalid_time.der
           "170D 3439313233313233353935395B",          // no Z
           "1711 3439313233313233353935392B30313030",  // an offset
           "170D 3439313333313233353935395A",          // month 13
           "170D 3031303232393132303030305A",          // 29 February 2001
           "170D 3439313233313234303030305A",          // 24:00
           "170D 3439313233313233353936305A",          // a leap second
           "170D 34393132333132333539353A5A",          // not a digit
           "1813 32303530303130313030303030302E3132335A",  // fractions
           "180F 30303030303130313030303030305A",          // year 0
       })
    EXPECT_EQ(MessageOf<EHxError>([&] { DERDecodeTime(ElementOf(FromHex(hex))); }), SDERInvalidTime)
        << hex;
  THxDERWriter writer;
  EXPECT_EQ(MessageOf<EHxError>([&] {
              writer.WriteTime({2524608000, asnUTCTime});
            }),
            SDERTimeNotEncodable);
}

TEST(HxDERWriter, NestedElementsGetTheirLengths) {
  THxDERWriter writer;
  const size_t outer = writer.Begin(asnSequence);
  writer.WriteOctetString(TBytes(300, 0x11));
  const size_t inner = writer.Begin(AsnContextConstructed(0));
  writer.WriteNull();
  writer.End(inner);
  writer.WriteBoolean(true);
  writer.WriteBitString(FromHex("80"), 7);
  writer.End(outer);
  TBytes expected = FromHex("3082013B 0482012C");
  expected.insert(expected.end(), 300, 0x11);
  const TBytes tail = FromHex("A0020500 0101FF 03020780");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(writer.Bytes(), expected);
  EXPECT_NO_THROW(DERCheck(expected.data(), expected.size()));
  // Ends must match their begins.
  THxDERWriter wrong;
  const size_t a = wrong.Begin(asnSequence);
  wrong.Begin(asnSet);
  EXPECT_THROW(wrong.End(a), EAssertionFailed);
}

TEST(HxDERReader, NestingIsLimited) {
  auto nested = [](int depth) {
    THxDERWriter writer;
    std::vector<size_t> marks;
    for (int i = 0; i < depth; ++i) marks.push_back(writer.Begin(asnSequence));
    while (!marks.empty()) {
      writer.End(marks.back());
      marks.pop_back();
    }
    return writer.Release();
  };
  const TBytes deepest = nested(DERMaxDepth);
  EXPECT_NO_THROW(DERCheck(deepest.data(), deepest.size()));
  const TBytes deeper = nested(DERMaxDepth + 1);
  EXPECT_EQ(MessageOf<EHxError>([&] { DERCheck(deeper.data(), deeper.size()); }), SDERTooDeep);
  // Ten thousand levels: refused, not a stack overflow.
  const TBytes huge = nested(10000);
  EXPECT_EQ(MessageOf<EHxError>([&] { DERCheck(huge.data(), huge.size()); }), SDERTooDeep);
}

// Every prefix and every changed octet of a real certificate is read within its bounds: it
// parses or raises EHxError, nothing else (the sanitizer build watches the reads).
TEST(HxDERReader, DamagedCertificatesStayInBounds) {
  THxX509Certificate cert;
  LoadTestCert(cert);
  const TBytes der = cert.GetRawData();
  for (size_t n = 0; n < der.size(); ++n) {
    TBytes prefix(der.begin(), der.begin() + ptrdiff_t(n));
    THxX509Certificate c;
    EXPECT_THROW(c.Decode(prefix), EHxError) << n;
    if (n > 0) {
      EXPECT_THROW(DERCheck(prefix.data(), prefix.size()), EHxError) << n;
    }
  }
  for (size_t i = 0; i < der.size(); ++i) {
    for (Byte flip : {Byte(0x01), Byte(0x80), Byte(0xFF)}) {
      TBytes damaged = der;
      damaged[i] ^= flip;
      THxX509Certificate c;
      try {
        c.Decode(damaged);
        EXPECT_EQ(c.Encode(), damaged) << i;
      } catch (const EHxError&) {
        EXPECT_TRUE(c.GetRawData().empty());
      }
      try {
        DERCheck(damaged.data(), damaged.size());
      } catch (const EHxError&) {
      }
    }
  }
}

}  // namespace
