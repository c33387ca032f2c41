// Distinguished and general names: the test certificate's subject against openssl's RFC 4514
// text, re-encoding, matching by the rules of RFC 5280, look-up by name or OID, the short name,
// and the general names of the subject alternative name.

#include <gtest/gtest.h>

#include "PkiTestUtil.h"
#include "TestUtil.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPkiConsts.h"
#include "security/pki/HxX509Names.h"

namespace {

// A Name of the given relative names, each a list of (OID, value DER in hex).
TBytes NameDER(
    std::initializer_list<std::initializer_list<std::pair<const char*, const char*>>> rdns) {
  // Begin returns a mark that the matching End takes, so the containers close from the inside out:
  // pair, set, name. With no relative names the loop adds nothing and the result is an empty
  // SEQUENCE.
  THxDERWriter writer;
  const size_t name = writer.Begin(asnSequence);
  for (const auto& rdn : rdns) {
    const size_t set = writer.Begin(asnSet);
    for (const auto& [oid, value] : rdn) {
      const size_t pair = writer.Begin(asnSequence);
      writer.WriteOID(oid);
      // The value goes in as given, tag and length included, so a test picks the string type
      // itself and can also pass something that is no string. 0C02636E, for instance, is a
      // UTF8String of two octets, "cn".
      writer.WriteRaw(FromHex(value));
      writer.End(pair);
    }
    writer.End(set);
  }
  writer.End(name);
  return writer.Release();
}

// Takes the whole buffer as one name. A decoding error passes to the caller, so this suits only
// input that is meant to parse; the refusal tests call DecodeBuffer themselves.
THxDistinguishedName Decoded(const TBytes& der) {
  THxDistinguishedName name;
  name.DecodeBuffer(der, 0, Integer(der.size()));
  return name;
}

class HxTestCertNames : public testing::Test {
 protected:
  // Runs before each test of the fixture, so every test has a certificate object of its own.
  void SetUp() override { LoadTestCert(cert_); }
  THxX509Certificate cert_;
};

TEST_F(HxTestCertNames, TextAndEncodingAsOpensslShowsThem) {
  const THxDistinguishedName& subject = cert_.GetSubjectName();
  EXPECT_EQ(subject.ToString(), kTestCertSubject);
  EXPECT_EQ(subject.RDNCount(), 8);
  // Indexes count from 0, so this is the fifth of the eight relative names.
  EXPECT_EQ(subject.RDN(4).size(), 2u);  // the multi-valued OU
  EXPECT_TRUE(subject.IsEqual(cert_.GetIssuerName()));

  // The name's DER is the one inside the certificate.
  const TBytes der = subject.Encode();
  const TBytes& raw = cert_.GetRawData();
  // The whole encoding must occur as one unbroken run, so a changed string tag, length or
  // attribute order would be noticed. The search does not tell whether it hit the issuer or the
  // subject.
  EXPECT_NE(std::search(raw.begin(), raw.end(), der.begin(), der.end()), raw.end());
  THxDistinguishedName copy;
  copy.DecodeBuffer(der, 0, Integer(der.size()));
  EXPECT_EQ(copy.Encode(), der);
  EXPECT_EQ(copy.ToString(), kTestCertSubject);
  std::unique_ptr<THxPersistent> clone = subject.Clone();
  // Clone returns the base type. The cast is unchecked and relies on the clone having the class of
  // its source.
  EXPECT_EQ(static_cast<THxDistinguishedName*>(clone.get())->Encode(), der);
}

TEST_F(HxTestCertNames, ValuesByNameOrOID) {
  const THxDistinguishedName& subject = cert_.GetSubjectName();
  const struct {
    const char* Name;
    const char* Value;
  } cases[] = {
      {"CN", "trailing "},
      {"commonName", "trailing "},
      {"cn", "trailing "},
      {"2.5.4.3", "trailing "},
      {"O", "Ex\xC3\xA4mple, \"Quoted\" <AB>; \\back"},
      {"OU", "unit"},  // the first in DER order
      {"DC", "org"},
      {"serialNumber", "1234"},
      {"1.2.3.4.5", "unknown"},
      {"C", "SE"},
      {"L", ""},
      {"noSuchName", ""},
      {"2.5.4.7", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(subject.GetValueByName(c.Name), c.Value) << c.Name;
  EXPECT_EQ(subject.GetShortName(), "trailing ");
}

// The common name wins, then the organizational unit, the organization and the e-mail address.
// Locality stands first in several cases to show that position does not decide between these; it
// is used when none of the four is there. An empty name gives an empty text.
TEST(HxDistinguishedName, ShortNameFallsBackInOrder) {
  const char* cn = "0C02636E";
  const char* ou = "0C026F75";
  const char* o = "0C016F";
  const char* mail = "16056140622E63";
  const char* l = "0C016C";
  const struct {
    TBytes Der;
    const char* Expected;
  } cases[] = {
      {NameDER({{{OID_LOCALITY_NAME, l}}, {{OID_ORGANIZATION_NAME, o}}, {{OID_COMMON_NAME, cn}}}),
       "cn"},
      {NameDER({{{OID_LOCALITY_NAME, l}},
                {{OID_ORGANIZATION_NAME, o}},
                {{OID_ORGANIZATIONAL_UNIT_NAME, ou}}}),
       "ou"},
      {NameDER({{{OID_EMAIL_ADDRESS, mail}}, {{OID_ORGANIZATION_NAME, o}}}), "o"},
      {NameDER({{{OID_LOCALITY_NAME, l}}, {{OID_EMAIL_ADDRESS, mail}}}), "a@b.c"},
      {NameDER({{{OID_LOCALITY_NAME, l}}, {{OID_COUNTRY_NAME, "13025345"}}}), "l"},
      {NameDER({}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.Der).GetShortName(), c.Expected);
}

// The escapes of RFC 4514 2.4 (control characters as hexadecimal pairs) and the text of each
// string type.
TEST(HxDistinguishedName, ValueTexts) {
  const struct {
    const char* ValueHex;
    const char* Text;
  } cases[] = {
      {"0C03612C62", "CN=a\\,b"},
      {"0C0120", "CN=\\ "},
      {"0C032320 20", "CN=\\# \\ "},
      {"0C03612362", "CN=a#b"},
      {"0C0461000A62", "CN=a\\00\\0Ab"},
      {"13023D2B", "CN==\\+"},
      {"1E04 00E9 4E2D", "CN=\xC3\xA9\xE4\xB8\xAD"},              // BMPString
      {"1C08 000000E9 0001F600", "CN=\xC3\xA9\xF0\x9F\x98\x80"},  // UniversalString
      {"1402 E9 41",
       "CN=\xC3\xA9"
       "A"},                      // T61String read as Latin-1
      {"0201 05", "CN=#020105"},  // no string: the DER
  };
  for (const auto& c : cases) {
    const THxDistinguishedName name = Decoded(NameDER({{{OID_COMMON_NAME, c.ValueHex}}}));
    EXPECT_EQ(name.ToString(), c.Text) << c.ValueHex;
  }
  // An attribute without a keyword shows its DER even when it is a string.
  EXPECT_EQ(Decoded(NameDER({{{"1.2.3", "0C0178"}}})).ToString(), "1.2.3=#0C0178");
}

// RFC 5280 7.1: case and insignificant blanks do not matter for strings, whatever their type;
// other values, the OIDs and the structure must match exactly.
TEST(HxDistinguishedName, MatchingRules) {
  // C=SE, O=Example Co. The cases below vary one thing at a time: letter case, blanks and string
  // type, a blank missing altogether, the order, a relative name left out, both attributes in one
  // relative name, and another OID.
  const TBytes base = NameDER(
      {{{OID_COUNTRY_NAME, "13025345"}}, {{OID_ORGANIZATION_NAME, "0C0A4578616D706C6520436F"}}});
  const struct {
    TBytes Der;
    bool Equal;
  } cases[] = {
      {base, true},
      // PrintableString "Example  co " against UTF8String "Example Co".
      {NameDER({{{OID_COUNTRY_NAME, "0C027365"}},
                {{OID_ORGANIZATION_NAME, "130D204578616D706C652020636F20"}}}),
       true},
      {NameDER(
           {{{OID_COUNTRY_NAME, "13025345"}}, {{OID_ORGANIZATION_NAME, "0C094578616D706C65436F"}}}),
       false},
      {NameDER({{{OID_ORGANIZATION_NAME, "0C0A4578616D706C6520436F"}},
                {{OID_COUNTRY_NAME, "13025345"}}}),
       false},  // order counts
      {NameDER({{{OID_COUNTRY_NAME, "13025345"}}}), false},
      {NameDER(
           {{{OID_COUNTRY_NAME, "13025345"}, {OID_ORGANIZATION_NAME, "0C0A4578616D706C6520436F"}}}),
       false},
      {NameDER({{{OID_LOCALITY_NAME, "13025345"}},
                {{OID_ORGANIZATION_NAME, "0C0A4578616D706C6520436F"}}}),
       false},
  };
  const THxDistinguishedName a = Decoded(base);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const THxDistinguishedName b = Decoded(cases[i].Der);
    EXPECT_EQ(a.IsEqual(b), cases[i].Equal) << i;
    // Asked both ways, since the answer must not depend on which name is the receiver.
    EXPECT_EQ(b.IsEqual(a), cases[i].Equal) << i;
  }
  // A multi-valued relative name is a set.
  const THxDistinguishedName ab =
      Decoded(NameDER({{{OID_COMMON_NAME, "0C0161"}, {OID_ORGANIZATIONAL_UNIT_NAME, "0C0162"}}}));
  const THxDistinguishedName ba =
      Decoded(NameDER({{{OID_ORGANIZATIONAL_UNIT_NAME, "0C0162"}, {OID_COMMON_NAME, "0C0161"}}}));
  EXPECT_TRUE(ab.IsEqual(ba));
  // A relative name of many attributes compares as a set, without quadratic cost.
  THxDERWriter forward, backward;
  for (THxDERWriter* w : {&forward, &backward}) {
    const size_t name = w->Begin(asnSequence);
    const size_t set = w->Begin(asnSet);
    for (int i = 0; i < 20000; ++i) {
      // The backward name holds the same numbers in reverse: its first attribute is 19999 where
      // the forward one has 0. Searching from the start for each partner would take about 200
      // million comparisons.
      const int n = w == &forward ? i : 19999 - i;
      const size_t pair = w->Begin(asnSequence);
      w->WriteOID(OID_COMMON_NAME);
      // The spellings differ in case and in the number of blanks, so sorting the raw octets would
      // not pair them up; the values have to be normalized first.
      const AnsiString text = (w == &forward ? "Name " : "NAME  ") + IntToStr(n);
      w->Write(asnUTF8String, reinterpret_cast<const Byte*>(text.data()), text.size());
      w->End(pair);
    }
    w->End(set);
    w->End(name);
  }
  EXPECT_TRUE(Decoded(forward.Bytes()).IsEqual(Decoded(backward.Bytes())));
  // Non-string values compare as DER.
  EXPECT_FALSE(Decoded(NameDER({{{OID_COMMON_NAME, "020105"}}}))
                   .IsEqual(Decoded(NameDER({{{OID_COMMON_NAME, "020106"}}}))));
}

TEST(HxDistinguishedName, RefusesMalformedNamesAndRanges) {
  const struct {
    TBytes Der;
    std::string Message;
  } cases[] = {
      {FromHex("3002 3100"), SX509EmptyRDN},
      {FromHex("3007 3105 3003 060155"), SDERTruncated},              // no value
      {FromHex("300A 3108 3006 0601 55 0C01FF"), SDERInvalidString},  // no UTF-8
      {FromHex("300B 3109 3007 0601 55 0500 0500"), SDERTrailingData},
      {FromHex("3100"), Format(SDERUnexpectedTag, {"30", "31"})},
      {FromHex("3000 00"), SDERTrailingData},
  };
  // The first case is a SEQUENCE around an empty SET. In the fourth, the attribute has a second
  // NULL after its value, and in the last, one octet follows a complete empty name.
  for (const auto& c : cases) {
    THxDistinguishedName name;
    EXPECT_EQ(MessageOf<EHxError>([&] { name.DecodeBuffer(c.Der, 0, Integer(c.Der.size())); }),
              c.Message)
        << ToHex(c.Der);
    // Parts read before the error must not stay behind in the object.
    EXPECT_TRUE(name.IsEmpty());
  }
  THxDistinguishedName name;
  const TBytes der = NameDER({{{OID_COMMON_NAME, "0C0161"}}});
  // The encoding has 14 octets, so offset 1 with length 14 would end one past the buffer. The
  // first pair is spelled out because the list's element type is deduced from it.
  for (auto [offset, length] : {std::pair{-1, 2}, {0, -1}, {1, Integer(der.size())}}) {
    try {
      name.DecodeBuffer(der, offset, length);
      ADD_FAILURE() << offset << " " << length;
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
    }
  }
  // A name inside a larger buffer.
  TBytes padded = FromHex("FFFF");
  padded.insert(padded.end(), der.begin(), der.end());
  padded.push_back(0xFF);
  // The FF octets on both sides are outside the range; reading either would break the decoding.
  // The same object has just refused three ranges and must still be usable.
  name.DecodeBuffer(padded, 2, Integer(der.size()));
  EXPECT_EQ(name.ToString(), "CN=a");
  // Only index 0 exists, so an index equal to the count already raises.
  EXPECT_THROW(name.RDN(1), EListError);
}

TEST(HxDistinguishedNameList, HoldsOnlyNames) {
  THxDistinguishedNameList list;
  list.Add(std::make_unique<THxDistinguishedName>());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_NE(list.GetDistinguishedName(0), nullptr);
  // Add accepts a wider type at compile time, so the class is checked at run time, and a refused
  // object must leave the count as it was.
  EXPECT_THROW(list.Add(std::make_unique<THxGeneralName>()), EHxError);
  EXPECT_EQ(list.Count(), 1);
}

// The alternative names of the test certificate, as openssl -text lists them; IPv6 in the
// RFC 5952 form.
TEST_F(HxTestCertNames, GeneralNamesOfTheAlternativeName) {
  // The cast relies on the look-up by class. A missing extension gives null, which the cast keeps
  // and the assertion below catches before the names are read.
  const auto* san = static_cast<const THxCertSubjectAlternativeNameExtension*>(
      cert_.GetExtensions().FindExtensionByClass(
          THxCertSubjectAlternativeNameExtension::StaticClass()));
  ASSERT_NE(san, nullptr);
  const THxGeneralNames& names = san->GetGeneralNames();
  const struct {
    THxGeneralNameKind Kind;
    const char* Type;
    const char* Value;
  } expected[] = {
      {gnDNSName, "DNSName", "www.example.org"},
      {gnDNSName, "DNSName", "*.example.org"},
      {gnIPAddress, "IPAddress", "192.0.2.1"},
      {gnIPAddress, "IPAddress", "2001:db8::1"},
      {gnRFC822Name, "RFC822Name", "admin@example.org"},
      {gnURI, "URI", "https://example.org/x"},
      {gnDirectoryName, "DirectoryName", "CN=Directory Name,C=DE"},
  };
  // Must stop the test on a mismatch, because the loop runs to the list's count and indexes the
  // table with it.
  ASSERT_EQ(names.Count(), int(std::size(expected)));
  for (int i = 0; i < names.Count(); ++i) {
    const THxGeneralName* name = names.GetGeneralName(i);
    EXPECT_EQ(name->GetKind(), expected[i].Kind) << i;
    EXPECT_EQ(name->GetTypeName(), expected[i].Type) << i;
    EXPECT_EQ(name->GetValue(), expected[i].Value) << i;
  }
  const THxDistinguishedName* directory = names.GetGeneralName(6)->GetDirectoryName();
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->GetValueByName("C"), "DE");
  // Kinds other than a directory name have no such object and give null.
  EXPECT_EQ(names.GetGeneralName(0)->GetDirectoryName(), nullptr);

  // Copies are deep.
  THxGeneralNames copy;
  copy.Assign(&names);
  ASSERT_EQ(copy.Count(), names.Count());
  // A different address shows that the nested name was copied as well, not shared with the source.
  EXPECT_NE(copy.GetGeneralName(6)->GetDirectoryName(), directory);
  EXPECT_EQ(copy.GetGeneralName(6)->GetDirectoryName()->ToString(), "CN=Directory Name,C=DE");
  EXPECT_EQ(copy.GetGeneralName(3)->GetEncoded(), names.GetGeneralName(3)->GetEncoded());
}

TEST(HxGeneralNames, ChoicesAndRefusals) {
  // Decodes a whole GeneralNames value and returns type and text of its first name. CheckEnd
  // refuses octets after the SEQUENCE. The pair holds copies, since the list ends with the call.
  auto decode = [](std::string_view hex) {
    const TBytes der = FromHex(hex);
    THxDERReader reader(der);
    THxGeneralNames names;
    names.Decode(reader);
    reader.CheckEnd();
    return std::make_pair(names.GetGeneralName(0)->GetTypeName(),
                          names.GetGeneralName(0)->GetValue());
  };
  using P = std::pair<AnsiString, AnsiString>;
  // 88 is the context tag 8, and 2A is 42 = 1 * 40 + 2, hence "1.2" before ".3.4". Kinds without a
  // text form of their own show their content octets in hex after "#", without the outer tag and
  // length.
  EXPECT_EQ(decode("3005 8803 2A0304"), (P{"RegisteredID", "1.2.3.4"}));
  EXPECT_EQ(decode("300B A009 0603 2A0304 A002 0500"), (P{"OtherName", "#06032A0304A0020500"}));
  EXPECT_EQ(decode("3004 A502 3000"), (P{"EDIPartyName", "#3000"}));
  EXPECT_EQ(decode("3006 8704 7F000001"), (P{"IPAddress", "127.0.0.1"}));
  const struct {
    const char* Hex;
    std::string Message;
  } refused[] = {
      {"3000", SX509EmptyGeneralNames},
      {"3005 8703 7F0000", Format(SX509InvalidIPAddress, {3})},
      {"3005 8202 6162", SDERTruncated},
      {"3002 8900", Format(SDERUnexpectedTag, {"A0..88", "89"})},
      {"3004 A202 6162", SDERConstructedPrimitive},
      {"3004 8402 3000", SDERNotConstructed},
      {"3006 A004 0602 2A03", Format(SDERMissingElement, {"A0"})},
  };
  // 87 with three octets is no address length, and 89 lies past the last choice. A2 marks a DNS
  // name as constructed, 84 a directory name as primitive; both are refused. The last case has the
  // OID of an OtherName but not the A0 element that should hold its value.
  for (const auto& c : refused)
    EXPECT_EQ(MessageOf<EHxError>([&] { decode(c.Hex); }), c.Message) << c.Hex;
}

}  // namespace
