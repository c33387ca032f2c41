// Hello extensions: the list's order, padding, filters and duplicate rules, every body as each
// side writes and reads it (byte-exact against RFC 8446, 6066, 5746, 7301, 8449 and 8701
// forms), the key-share checks, pre-shared-key ages and binder room, and the settings block's
// safe defaults and copying.

#include "security/tls/HxSSLExtensions.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/NyFunctions_General.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxUtils.h"

namespace {

// Two characters stand for each byte, so byte n starts at character 2n; the substr offsets below
// rely on that. Comparisons are by text, and the expected strings are in lower case.
std::string Hex(const TBytes& b) {
  return BytesToHex(b);
}

// The body an extension writes from the given side.
std::string BodyOf(TTLSHelloExtension& e, THxSSLConnectionEnd end) {
  // Sets the side on the caller's object, and it stays set afterwards. WriteBody adds neither code
  // nor length, so the body runs from byte 4, behind the message header, to DataEnd.
  THandshakeMessage m;
  m.Reset(htClientHello);
  e.ConnectionEnd = end;
  e.WriteBody(m);
  return Hex(TBytes(m.Data().begin() + 4, m.Data().begin() + m.DataEnd));
}

// A message holding Bytes after its header, ready to be read.
struct TReadable {
  explicit TReadable(const TBytes& bytes) {
    m.Reset(htClientHello);
    m.WriteBytes(bytes);
    // The header is written last, when the length is known. Reading then has to start at offset 4,
    // or the header would be taken for content.
    m.WriteHeader();
    m.ReadOffset = 4;
  }
  THandshakeMessage m;
};

// Parses Body as one extension of that class on that side.
template <class T>
THxErrorCode ParseAs(T& e, THxSSLConnectionEnd end, const std::string& hexBody) {
  // Gives seSuccess when nothing was raised. The object keeps whatever it had read before an
  // error, which several tests check.
  TReadable r(HexToBytes(hexBody));
  e.ConnectionEnd = end;
  return ErrorOf([&] { e.ParseBody(r.m); });
}

// The type codes of an encoded extensions block, in order.
std::vector<UInt16> CodesOf(const THandshakeMessage& m, Integer at) {
  // at is the offset of the block's two-byte total length. For 0008 1234 0000 1235 0000 the end is
  // at + 10, and the codes are read at at + 2 and at + 6.
  std::vector<UInt16> codes;
  const TBytes& d = m.Data();
  const Integer end = at + 2 + (d[size_t(at)] << 8 | d[size_t(at) + 1]);
  for (Integer p = at + 2; p < end;) {
    codes.push_back(UInt16(d[size_t(p)] << 8 | d[size_t(p) + 1]));
    // Steps over the code, the length field and the body. The bodies themselves are not looked at.
    p += 4 + (d[size_t(p) + 2] << 8 | d[size_t(p) + 3]);
  }
  return codes;
}

// Returns the base pointer, so that the lambdas in the tables have the type that their
// std::function expects and the result can go straight to Add.
template <class T>
std::unique_ptr<TTLSHelloExtension> Make() {
  return std::make_unique<T>();
}

// ---------------------------------------------------------------------------------------------
// The list

TEST(HelloExtensions, EmptyListWritesNothing) {
  // Not even the two-byte total length is written, and an empty list gets no padding either.
  TTLSHelloExtensions list;
  THandshakeMessage m;
  m.Reset(htClientHello);
  list.Encode(m, ceClient, spTls12);
  EXPECT_EQ(m.DataEnd, 4);
  // And a message without bytes after its fixed fields holds no extensions.
  TReadable r({});
  list.Parse(r.m, ceServer);
  EXPECT_EQ(list.Count(), 0);
}

// The size before padding is 4 (header) + prefix + 2 (block length) + 4 (extension header) + data.
// Padding needs four more bytes for its own header and at least one byte of body. With prefix 497
// that is 507 + 4, which leaves 1. With 498 it is 508 + 4, which leaves nothing, so no padding is
// added.
TEST(HelloExtensions, ClientHelloPadding) {
  // Prefix bytes stand for the fixed fields; one unknown extension of Data bytes follows.
  struct {
    int prefix, data;
    bool psk;
    int padding;  // -1: none
  } cases[] = {
      {294, 0, false, 204},                        // body 300 before padding: 512 - 308
      {200, 94, false, 204}, {498, 0, false, -1},  // body 504
      {497, 0, false, 1},    {600, 0, false, -1}, {100, 0, true, -1},
  };
  for (const auto& c : cases) {
    TTLSHelloExtensions list;
    auto u = std::make_unique<TTLSUnknownExtension>();
    u->TypeCode = 0x1234;
    u->Data.assign(size_t(c.data), 0xAB);
    list.Add(std::move(u));
    // pre_shared_key has to be the last extension of a ClientHello, and a list that holds it is
    // not padded at all.
    if (c.psk) list.Add(Make<TTLSPreSharedKeyExtension>());
    THandshakeMessage m;
    m.Reset(htClientHello);
    m.WriteBytes(TBytes(size_t(c.prefix), 0));
    list.Encode(m, ceClient, spTls13);
    // Encode adds the padding to the list itself, so it can be found there afterwards. This is
    // also why a second Encode has to replace it.
    auto* pad = list.Find<TTLSClientHelloPaddingExtension>();
    if (c.padding < 0) {
      EXPECT_EQ(pad, nullptr) << c.prefix;
      continue;
    }
    ASSERT_NE(pad, nullptr) << c.prefix;
    EXPECT_EQ(pad->PaddingLength, c.padding);
    EXPECT_EQ(m.DataEnd, 512) << "the whole message with its header";
    // A second encoding replaces the padding instead of adding another.
    THandshakeMessage again;
    again.Reset(htClientHello);
    again.WriteBytes(TBytes(size_t(c.prefix), 0));
    list.Encode(again, ceClient, spTls13);
    EXPECT_EQ(again.DataEnd, 512);
    // 1024 characters are the 512 bytes of the message. The buffer may be longer than that, so the
    // rest is left out of the comparison.
    EXPECT_EQ(Hex(m.Data()).substr(0, 1024), Hex(again.Data()).substr(0, 1024));
  }
  // Only a client's ClientHello is padded.
  TTLSHelloExtensions list;
  list.Add(Make<TTLSExtendedMasterSecretExtension>());
  THandshakeMessage sh;
  // This message is far shorter than 512 bytes, so it is the message type and the side that keep
  // it from being padded.
  sh.Reset(htServerHello);
  list.Encode(sh, ceServer, spTls12);
  EXPECT_EQ(list.Find<TTLSClientHelloPaddingExtension>(), nullptr);
}

TEST(HelloExtensions, GreaseFirstPreSharedKeyLast) {
  // GREASE is added second and pre_shared_key before key_share, so both have to move. The others
  // keep the order in which they were added: 0, 10, 51. No padding code shows up because of the
  // pre-shared key.
  TTLSHelloExtensions list;
  list.Add(Make<TTLSServerNameExtension>());
  auto grease = std::make_unique<TTLSGreaseExtension>();
  grease->GreaseCode = 0x3A3A;
  list.Add(std::move(grease));
  list.Add(Make<TTLSSupportedGroupsExtension>());
  list.Add(Make<TTLSPreSharedKeyExtension>());
  auto ks = std::make_unique<TTLSKeyShareExtension>();
  ks->AddCurve(x25519);
  list.Add(std::move(ks));
  THandshakeMessage m;
  m.Reset(htClientHello);
  list.Encode(m, ceClient, spTls13);
  // No fixed fields were written, so the extensions block starts right behind the header, at
  // offset 4.
  EXPECT_EQ(CodesOf(m, 4), (std::vector<UInt16>{0x3A3A, 0, 10, 51, 41}));
}

TEST(HelloExtensions, Tls13MessageFilters) {
  // One list serves each message of the server. Under TLS 1.3 the ServerHello takes what is needed
  // to agree on keys (43 and 51), and server_name waits for the encrypted message. Under TLS 1.2
  // nothing is held back.
  TTLSHelloExtensions list;
  list.Add(Make<TTLSSupportedVersionsExtension>());
  list.Add(Make<TTLSServerNameExtension>());
  auto ks = std::make_unique<TTLSKeyShareExtension>();
  ks->AddCurve(x25519);
  list.Add(std::move(ks));
  struct {
    THxHandshakeType type;
    THxSSLProtocol protocol;
    std::vector<UInt16> codes;
  } cases[] = {
      {htEncryptedExtensions, spTls13, {0}},
      {htServerHello, spTls13, {43, 51}},
      {htServerHello, spTls12, {43, 0, 51}},
  };
  for (const auto& c : cases) {
    THandshakeMessage m;
    m.Reset(c.type);
    // Encoding leaves the list's members in place, so the next row starts from the same three
    // extensions.
    list.Encode(m, ceServer, c.protocol);
    EXPECT_EQ(CodesOf(m, 4), c.codes) << int(c.type);
  }
}

TEST(HelloExtensions, DuplicateRules) {
  // Two server_name extensions received.
  {
    TTLSHelloExtensions list;
    // A total of 8 bytes, then twice code 0000 with length 0000.
    TReadable r(HexToBytes("00080000000000000000"));
    try {
      list.Parse(r.m, ceServer);
      ADD_FAILURE() << "no error";
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seExtensionClassDuplicated);
      EXPECT_EQ(e.Message, "Extension class is duplicated: TTLSServerNameExtension");
    }
    EXPECT_EQ(list.Count(), 1) << "what was added before the failure stays";
  }
  // Two GREASE extensions of different codes: the first one stays.
  {
    TTLSHelloExtensions list;
    // Codes 0A0A and 1A1A share one class. A second GREASE extension is dropped without an error,
    // unlike other duplicates.
    TReadable r(HexToBytes("00080a0a00001a1a0000"));
    list.Parse(r.m, ceServer);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->GetType(), 0x0A0A);
  }
  // Unknown codes are told apart by code.
  {
    TTLSHelloExtensions list;
    // Codes 1234 and 1235 both become TTLSUnknownExtension, so for this class the code decides and
    // not the class.
    TReadable ok(HexToBytes("00081234000012350000"));
    list.Parse(ok.m, ceServer);
    EXPECT_EQ(list.Count(), 2);
    TTLSHelloExtensions dup;
    TReadable twice(HexToBytes("00081234000012340000"));
    try {
      dup.Parse(twice.m, ceServer);
      ADD_FAILURE() << "no error";
    } catch (const EHxError& e) {
      EXPECT_EQ(e.Message, "Extension class is duplicated: TTLSUnknownExtension");
    }
  }
  // signature_algorithms and signature_algorithms_cert are different kinds.
  TTLSHelloExtensions list;
  // Add returns the index of the new entry. One of these classes derives from the other, and still
  // neither blocks the other; a second entry of exactly the same class is refused.
  EXPECT_EQ(list.Add(Make<TTLSSignatureAlgorithmsCertExtension>()), 0);
  EXPECT_EQ(list.Add(Make<TTLSSignatureAlgorithmsExtension>()), 1);
  EXPECT_EQ(ErrorOf([&] { list.Add(Make<TTLSSignatureAlgorithmsExtension>()); }),
            seExtensionClassDuplicated);
}

// Find returns the first entry that is of the class or derives from it. Here that is the cert
// variant, because it was added first. Code that needs the plain extension has to check
// GetExtensionType as well.
TEST(HelloExtensions, FindMatchesDerivedClasses) {
  TTLSHelloExtensions list;
  list.Add(Make<TTLSSignatureAlgorithmsCertExtension>());
  list.Add(Make<TTLSSignatureAlgorithmsExtension>());
  EXPECT_EQ(list.Find<TTLSSignatureAlgorithmsExtension>()->GetExtensionType(),
            etSignatureAlgorithmsCert);
  // Remove matches in the same way and takes out one entry only: the cert variant goes and the
  // plain one moves to index 0.
  list.Remove(TTLSSignatureAlgorithmsExtension::StaticClass());
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->GetExtensionType(), etSignatureAlgorithms);
  EXPECT_EQ(list.Find<TTLSCookieExtension>(), nullptr);
  TTLSCookieExtension* c = list.FindOrAdd<TTLSCookieExtension>();
  ASSERT_NE(c, nullptr);
  // The second call finds the entry made by the first and adds nothing.
  EXPECT_EQ(list.FindOrAdd<TTLSCookieExtension>(), c);
}

// GREASE codes have two equal bytes that end in the digit A. 0xFFFF has equal bytes but another
// digit, so it counts as unknown.
TEST(HelloExtensions, ClassOfReceivedCode) {
  struct {
    UInt16 code;
    const char* cls;
  } cases[] = {
      {0, "TTLSServerNameExtension"},
      {5, "TTLSCertificateStatusRequestExtension"},
      {13, "TTLSSignatureAlgorithmsExtension"},
      {50, "TTLSSignatureAlgorithmsCertExtension"},
      {0x7550, "TTLSChannelIdExtension"},
      {0xFF01, "TTLSRenegotiationIndicationExtension"},
      {0x7A7A, "TTLSGreaseExtension"},
      {0x1A1A, "TTLSGreaseExtension"},
      {0xFAFA, "TTLSGreaseExtension"},
      {0xFFFF, "TTLSUnknownExtension"},
      {22, "TTLSUnknownExtension"},  // encrypt_then_mac is not ours
  };
  for (const auto& c : cases)
    EXPECT_STREQ(TTLSHelloExtensions::GetExtensionClass(c.code)->ClassName(), c.cls) << c.code;
}

// count is the number of extensions in the list when parsing stopped. In the first row the total
// is 11: a header of 4 with a body of 3, then an empty extension of 4. In the fourth row the first
// extension is complete and stays, while two bytes are too few for the next header.
TEST(HelloExtensions, ParseFraming) {
  struct {
    const char* block;
    THxErrorCode error;
    int count;
  } cases[] = {
      // ec_point_formats whose body has a byte more than its count: the next extension is
      // still read at the body's end.
      {"000b000b00030100ff00170000", seSuccess, 2},
      {"0004001700", seInvalidMessage, 0},        // total longer than the message
      {"00040017000500", seInvalidMessage, 0},    // body past the block
      {"0006001700000017", seInvalidMessage, 1},  // header cut inside the block
      {"0005002b0001", seInvalidMessage, 0},      // body past the message
  };
  for (const auto& c : cases) {
    TTLSHelloExtensions list;
    TReadable r(HexToBytes(c.block));
    EXPECT_EQ(ErrorOf([&] { list.Parse(r.m, ceServer); }), c.error) << c.block;
    EXPECT_EQ(list.Count(), c.count) << c.block;
  }
  // The readable end is restored after a body raised.
  TTLSHelloExtensions list;
  // Code 001c is record_size_limit, whose value takes two bytes. The body has one, so the error
  // comes from inside the body.
  TReadable r(HexToBytes("0005001c000100"));
  // Parsing limits the readable range to one body at a time. If the old end were not put back
  // after an error, the message would look shorter than it is.
  const Integer end = r.m.DataEnd;
  EXPECT_EQ(ErrorOf([&] { list.Parse(r.m, ceServer); }), seInvalidMessage);
  EXPECT_EQ(r.m.DataEnd, end);
}

// Each extension class has state of its own, so the list's Assign has to create an object of the
// same class and let that class copy its fields. The checks cover a code with data, a string list
// and key-share groups.
TEST(HelloExtensions, AssignCopiesThroughEachClass) {
  TTLSHelloExtensions src;
  auto u = std::make_unique<TTLSUnknownExtension>();
  u->TypeCode = 0x4242;
  u->Data = {1, 2, 3};
  src.Add(std::move(u));
  auto sn = std::make_unique<TTLSServerNameExtension>();
  sn->HostNames.Add("a.test");
  src.Add(std::move(sn));
  auto ks = std::make_unique<TTLSKeyShareExtension>();
  ks->AddCurve(x25519);
  // Set after AddCurve. It is a field of the extension and not an entry, which is why GetCount is
  // 1 in the copy.
  ks->GreaseType = gt4A4A;
  src.Add(std::move(ks));
  src.Add(Make<TTLSExtendedMasterSecretExtension>());
  src.Add(Make<TTLSGreaseExtension>());
  TTLSHelloExtensions dst;
  dst.Assign(&src);
  ASSERT_EQ(dst.Count(), 5);
  EXPECT_NE(dst.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  // The copy keeps the order of the source, so the unknown extension is at index 0 again.
  auto* u2 = dynamic_cast<TTLSUnknownExtension*>(dst.Items(0));
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u2->GetType(), 0x4242);
  EXPECT_EQ(u2->Data, (TBytes{1, 2, 3}));
  EXPECT_EQ(dst.Find<TTLSServerNameExtension>()->HostNames[0], "a.test");
  auto* ks2 = dst.Find<TTLSKeyShareExtension>();
  ASSERT_EQ(ks2->GetCount(), 1);
  EXPECT_EQ(ks2->GetGroups(0), kex_x25519);
  EXPECT_EQ(ks2->GetKeys(0), nullptr) << "keys are not copied";
  EXPECT_EQ(ks2->GreaseType, gt4A4A);

  // A ticket with extensions copies them deeply.
  THxNewSessionTicketExt t;
  t.Ticket = {9};
  auto ed = std::make_unique<TTLSEarlyDataExtension>();
  ed->MaxEarlyDataSize = 77;
  t.Extensions.Add(std::move(ed));
  // The new ticket is created from the class information of t, so it also has the Extensions list.
  // The dynamic_cast below proves it.
  auto copy = t.Meta()->CreateTicket();
  copy->Assign(&t);
  auto* tc = dynamic_cast<THxNewSessionTicketExt*>(copy.get());
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc->Ticket, t.Ticket);
  ASSERT_EQ(tc->Extensions.Count(), 1);
  // Different objects: the copy must not point into the list of the original ticket.
  EXPECT_NE(tc->Extensions.Items(0), t.Extensions.Items(0));
  EXPECT_EQ(tc->Extensions.Find<TTLSEarlyDataExtension>()->MaxEarlyDataSize, 77u);
}

// ---------------------------------------------------------------------------------------------
// Bodies as written

TEST(HelloExtensionBodies, Written) {
  // end is the side that writes. Several extensions have one body in a client's hello and another,
  // often shorter, in the server's answer, so some classes appear once for each side.
  struct {
    const char* what;
    std::function<std::unique_ptr<TTLSHelloExtension>()> make;
    THxSSLConnectionEnd end;
    const char* body;
  } cases[] = {
      {"server_name with no name", [] { return Make<TTLSServerNameExtension>(); }, ceClient,
       "0003000000"},
      {"server_name",
       [] {
         // The list length 000e is 14: one byte for the name type, two for the name's length 000b
         // and eleven for the name.
         auto e = std::make_unique<TTLSServerNameExtension>();
         e->HostNames.Add("example.com");
         return e;
       },
       ceClient, "000e00000b6578616d706c652e636f6d"},
      {"server_name answer", [] { return Make<TTLSServerNameExtension>(); }, ceServer, ""},
      {"max_fragment_length 2^12",
       [] {
         auto e = std::make_unique<TTLSMaxFragmentLengthExtension>();
         e->FragmentLengthType = mfl_2_12;
         return e;
       },
       ceClient, "04"},
      {"record_size_limit", [] { return Make<TTLSRecordSizeLimitExtension>(); }, ceClient, "4000"},
      {"extended_master_secret", [] { return Make<TTLSExtendedMasterSecretExtension>(); }, ceClient,
       ""},
      {"session_ticket",
       [] {
         auto e = std::make_unique<TTLSSessionTicketExtension>();
         e->Ticket = {0xDE, 0xAD};
         return e;
       },
       ceClient, "dead"},
      {"status_request", [] { return Make<TTLSCertificateStatusRequestExtension>(); }, ceClient,
       "0100000000"},
      {"status_request answer", [] { return Make<TTLSCertificateStatusRequestExtension>(); },
       ceServer, ""},
      {"ALPN",
       [] {
         // The list length 000c is 12: a length byte with two characters, then a length byte with
         // eight.
         auto e = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
         e->Protocols.Add("h2");
         e->Protocols.Add("http/1.1");
         return e;
       },
       ceClient, "000c02683208687474702f312e31"},
      // RFC 8446 4.2.3 codes.
      {"signature_algorithms default",
       [] { return TTLSSignatureAlgorithmsExtension::CreateDefault(); }, ceClient,
       "001e040105010601040305030603080408050806080908"
       "0a080b020102030807"},
      {"ec_point_formats",
       [] {
         // Only the compressed form is set, and still the body lists format 0, uncompressed,
         // alone.
         auto e = std::make_unique<TTLSEllipticCurvePointFormatsExtension>();
         e->PointFormats = 1u << ecpfAnsiX962CompressedPrime;
         return e;
       },
       ceClient, "0100"},
      {"padding",
       [] {
         auto e = std::make_unique<TTLSClientHelloPaddingExtension>();
         e->PaddingLength = 3;
         return e;
       },
       ceClient, "000000"},
      {"early_data in a ClientHello", [] { return Make<TTLSEarlyDataExtension>(); }, ceClient, ""},
      {"early_data in a ticket",
       [] {
         // The size is written by the server's side, for a ticket. In a ClientHello the extension
         // is empty, as the row before shows.
         auto e = std::make_unique<TTLSEarlyDataExtension>();
         e->MaxEarlyDataSize = 0x4000;
         return e;
       },
       ceServer, "00004000"},
      {"cookie",
       [] {
         auto e = std::make_unique<TTLSCookieExtension>();
         e->Cookie = {0xAB, 0xCD, 0xEF};
         return e;
       },
       ceServer, "0003abcdef"},
      {"GREASE", [] { return Make<TTLSGreaseExtension>(); }, ceClient, ""},
      {"renegotiation_info first", [] { return Make<TTLSRenegotiationIndicationExtension>(); },
       ceClient, "00"},
      {"renegotiation_info client",
       [] {
         // A client sends its own verify data only: 0c is 12, followed by the twelve bytes of C1.
         // The server data is set too and must not show up.
         auto e = std::make_unique<TTLSRenegotiationIndicationExtension>();
         e->StartRenegotiation();
         e->SetClientVerifyData(TBytes(12, 0xC1), 0, 12);
         e->SetServerVerifyData(TBytes(12, 0x5E), 0, 12);
         return e;
       },
       ceClient, "0cc1c1c1c1c1c1c1c1c1c1c1c1"},
      {"renegotiation_info server",
       [] {
         // A server sends both values, the client's first: 18 in hex is 24, twice twelve bytes.
         auto e = std::make_unique<TTLSRenegotiationIndicationExtension>();
         e->StartRenegotiation();
         e->SetClientVerifyData(TBytes(12, 0xC1), 0, 12);
         e->SetServerVerifyData(TBytes(12, 0x5E), 0, 12);
         return e;
       },
       ceServer, "18c1c1c1c1c1c1c1c1c1c1c1c15e5e5e5e5e5e5e5e5e5e5e5e"},
      {"supported_groups with GREASE",
       [] {
         // The GREASE value is set as a field and written in front of the real groups. The length
         // 0006 is three codes of two bytes.
         auto e = std::make_unique<TTLSSupportedGroupsExtension>();
         e->GreaseType = gt2A2A;
         e->AddCurve(x25519);
         e->AddGroup(kex_secp256r1);
         return e;
       },
       ceClient, "00062a2a001d0017"},
      {"supported_groups finite fields",
       [] {
         // The codes run from 0100 for the 2048-bit group to 0104 for the 8192-bit one.
         auto e = std::make_unique<TTLSSupportedGroupsExtension>();
         e->AddFiniteFieldGroup(ffDHE2048);
         e->AddFiniteFieldGroup(ffDHE8192);
         return e;
       },
       ceClient, "000401000104"},
      {"psk_key_exchange_modes psk_ke",
       [] {
         auto e = std::make_unique<TTLSPskKeyExchangeModesExtension>();
         e->Modes = 1u << kemPskOnly;
         return e;
       },
       ceClient, "0100"},
      {"psk_key_exchange_modes empty",
       [] {
         // The list of modes may not be empty on the wire, so an empty set is written like psk_ke
         // alone: one mode, value 0.
         auto e = std::make_unique<TTLSPskKeyExchangeModesExtension>();
         e->Modes = 0;
         return e;
       },
       ceClient, "0100"},
      {"psk_key_exchange_modes psk_dhe_ke",
       [] {
         auto e = std::make_unique<TTLSPskKeyExchangeModesExtension>();
         e->Modes = 1u << kemPskWithECDHE;
         return e;
       },
       ceClient, "0101"},
      {"psk_key_exchange_modes both", [] { return Make<TTLSPskKeyExchangeModesExtension>(); },
       ceClient, "020001"},
      {"supported_versions",
       [] {
         // The versions go out from the highest down, whatever the bit order. TLS 1.3 is followed
         // by the draft code 7f1c, so three bits give four codes and a length of 08.
         auto e = std::make_unique<TTLSSupportedVersionsExtension>();
         e->Versions = ProtocolBit(spTls11) | ProtocolBit(spTls12) | ProtocolBit(spTls13);
         return e;
       },
       ceClient, "0803047f1c03030302"},
      {"supported_versions answer", [] { return Make<TTLSSupportedVersionsExtension>(); }, ceServer,
       "0304"},
      {"pre_shared_key answer",
       [] {
         // A server answers with the index of the identity it chose, in two bytes. The identities
         // themselves go in the client's form.
         auto e = std::make_unique<TTLSPreSharedKeyExtension>();
         e->SelectedIdentity = 2;
         return e;
       },
       ceServer, "0002"},
  };
  for (const auto& c : cases) {
    auto e = c.make();
    EXPECT_EQ(BodyOf(*e, c.end), c.body) << c.what;
  }
}

TEST(HelloExtensionBodies, WritingRefusals) {
  TTLSMaxFragmentLengthExtension mfl;
  // A value outside the permitted lengths. Writing raises, while GetFragmentLength falls back to
  // 16384, the plain TLS record limit.
  mfl.FragmentLengthType = THxMaxFragmentLengthType(4);
  EXPECT_EQ(ErrorOf([&] { BodyOf(mfl, ceClient); }), seInvalidInputArgs);
  EXPECT_EQ(mfl.GetFragmentLength(), 16384);
  TTLSSignatureAlgorithmsExtension sa;
  sa.Add(ssRSA_PKCS1_SHA256);
  EXPECT_EQ(ErrorOf([&] { sa.Add(ssRSA_PKCS1_SHA256); }), seDuplicateKExNamedGroup);
  // The return value is the index of the new entry, here 1 after the scheme added first.
  EXPECT_EQ(sa.AddByAlgorithms(haSHA2_384, aaEC), 1);
  EXPECT_EQ(sa.GetSchemes(1), ssECDSA_SECP384r1_SHA384);
  // Ed25519 fixes its own hash, so it is looked up with haNone. A pair without a scheme, such as
  // MD5 with RSA below, raises.
  EXPECT_EQ(sa.AddByAlgorithms(haNone, aaEd25519), 2);
  EXPECT_EQ(sa.GetSchemes(2), ssEd25519);
  EXPECT_EQ(ErrorOf([&] { sa.AddByAlgorithms(haMD5, aaRSA); }), seInvalidSignatureSchemeAlgorithm);
  try {
    // Three schemes were added, so 3 is the first index past the end.
    sa.GetSchemes(3);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (3)");
  }
  TTLSSupportedGroupsExtension sg;
  // A curve added by its name and a group added by its code end up as the same entry, so the
  // duplicate is found across both calls.
  sg.AddCurve(secp256r1);
  EXPECT_EQ(ErrorOf([&] { sg.AddGroup(kex_secp256r1); }), seDuplicateKExNamedGroup);
}

// ---------------------------------------------------------------------------------------------
// Bodies as read

TEST(HelloExtensionBodies, Read) {
  // end is the side that reads, so ceServer rows carry a client's form. A field that runs out of
  // bytes expects seInvalidMessage; a value or body length that is not permitted expects
  // seWrongExtensionData. The record_size_limit rows mark both edges: 64 and 16385 pass, 63 and
  // 16386 do not.
  struct {
    const char* what;
    std::function<std::unique_ptr<TTLSHelloExtension>()> make;
    THxSSLConnectionEnd end;
    const char* body;
    THxErrorCode error;
  } cases[] = {
      {"server_name host_name", [] { return Make<TTLSServerNameExtension>(); }, ceServer,
       "000400000161", seSuccess},
      {"server_name of type 1", [] { return Make<TTLSServerNameExtension>(); }, ceServer,
       "000401000161", seWrongExtensionData},
      {"server_name cut", [] { return Make<TTLSServerNameExtension>(); }, ceServer, "0004000005",
       seInvalidMessage},
      {"record_size_limit 63", [] { return Make<TTLSRecordSizeLimitExtension>(); }, ceServer,
       "003f", seWrongExtensionData},
      {"record_size_limit 64", [] { return Make<TTLSRecordSizeLimitExtension>(); }, ceServer,
       "0040", seSuccess},
      {"record_size_limit 16385", [] { return Make<TTLSRecordSizeLimitExtension>(); }, ceServer,
       "4001", seSuccess},
      {"record_size_limit 16386", [] { return Make<TTLSRecordSizeLimitExtension>(); }, ceServer,
       "4002", seWrongExtensionData},
      {"max_fragment_length 5", [] { return Make<TTLSMaxFragmentLengthExtension>(); }, ceServer,
       "05", seWrongExtensionData},
      {"max_fragment_length 0", [] { return Make<TTLSMaxFragmentLengthExtension>(); }, ceServer,
       "00", seWrongExtensionData},
      {"extended_master_secret with a body",
       [] { return Make<TTLSExtendedMasterSecretExtension>(); }, ceClient, "00",
       seWrongExtensionData},
      {"post_handshake_auth with a body", [] { return Make<TTLSPostHandshakeAuthExtension>(); },
       ceServer, "00", seWrongExtensionData},
      {"GREASE with one byte", [] { return Make<TTLSGreaseExtension>(); }, ceServer, "00",
       seSuccess},
      {"GREASE with two bytes", [] { return Make<TTLSGreaseExtension>(); }, ceServer, "0000",
       seWrongExtensionData},
      {"early_data of 2 bytes", [] { return Make<TTLSEarlyDataExtension>(); }, ceClient, "0000",
       seWrongExtensionData},
      {"early_data of 4 bytes", [] { return Make<TTLSEarlyDataExtension>(); }, ceClient, "00001000",
       seSuccess},
      {"status_request as a client asks",
       [] { return Make<TTLSCertificateStatusRequestExtension>(); }, ceServer, "0100000000",
       seSuccess},
      {"status_request with responder ids",
       [] { return Make<TTLSCertificateStatusRequestExtension>(); }, ceServer, "01000201020000",
       seSuccess},
      {"status_request acknowledged", [] { return Make<TTLSCertificateStatusRequestExtension>(); },
       ceClient, "", seSuccess},
      {"status_request empty request", [] { return Make<TTLSCertificateStatusRequestExtension>(); },
       ceServer, "", seInvalidMessage},
      {"supported_versions selected", [] { return Make<TTLSSupportedVersionsExtension>(); },
       ceClient, "0304", seSuccess},
      {"supported_versions draft 28", [] { return Make<TTLSSupportedVersionsExtension>(); },
       ceClient, "7f1c", seSuccess},
      {"supported_versions selecting 1.2", [] { return Make<TTLSSupportedVersionsExtension>(); },
       ceClient, "0303", seWrongExtensionData},
      {"renegotiation_info odd server length",
       [] { return Make<TTLSRenegotiationIndicationExtension>(); }, ceClient, "03010203",
       seWrongExtensionData},
      {"cookie cut", [] { return Make<TTLSCookieExtension>(); }, ceClient, "000501",
       seInvalidMessage},
      {"ALPN cut", [] { return Make<TTLSApplicationLayerProtocolNegotiationExtension>(); },
       ceServer, "0003056832", seInvalidMessage},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, so that nothing read by an earlier row can affect the result.
    auto e = c.make();
    EXPECT_EQ(ParseAs(*e, c.end, c.body), c.error) << c.what;
  }
}

TEST(HelloExtensionBodies, ReadValues) {
  TTLSSignatureAlgorithmsExtension sa;
  // Three codes: 0401, 9999 and 0401 again. Add would refuse the repeated scheme, but a list from
  // a peer is read tolerantly.
  ASSERT_EQ(ParseAs(sa, ceServer, "0006040199990401"), seSuccess);
  EXPECT_EQ(sa.Count, 2) << "the unknown code skipped, the duplicate kept";
  EXPECT_EQ(sa.GetSchemes(1), ssRSA_PKCS1_SHA256);

  TTLSSupportedGroupsExtension sg;
  // Five codes of two bytes. The ones kept are 001d, 0017 and 0100, so the finite-field group is
  // at index 2.
  ASSERT_EQ(ParseAs(sg, ceServer, "000a3a3a001d11ec00170100"), seSuccess);
  ASSERT_EQ(sg.Count, 3) << "GREASE and 0x11EC skipped";
  EXPECT_EQ(sg.GetGroups(2), kex_ffDHE2048);

  TTLSSupportedVersionsExtension sv;
  // The draft code alone sets no version in a client's list, although a client accepts the same
  // code as the server's selection.
  ASSERT_EQ(ParseAs(sv, ceServer, "027f1c"), seSuccess);
  EXPECT_EQ(sv.Versions, 0);
  // The same object is read a second time, so Versions has to reflect this list alone. The leading
  // 8a8a is GREASE and sets no bit.
  ASSERT_EQ(ParseAs(sv, ceServer, "0a8a8a0304030303020301"), seSuccess);
  EXPECT_EQ(sv.Versions, ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) |
                             ProtocolBit(spTls13));

  TTLSPskKeyExchangeModesExtension pm;
  // Three modes: 1, 7 and 2. Only the first is known, and the others are skipped without an error.
  ASSERT_EQ(ParseAs(pm, ceServer, "03010702"), seSuccess);
  EXPECT_EQ(pm.Modes, 1u << kemPskWithECDHE);

  TTLSEllipticCurvePointFormatsExtension pf;
  // Formats 0, 2 and 9. The unknown 9 is skipped, and the known ones become bits 0 and 2 on the
  // wire numbering.
  ASSERT_EQ(ParseAs(pf, ceClient, "03000209"), seSuccess);
  EXPECT_EQ(pf.PointFormats, (1u << ecpfUncompressed) | (1u << ecpfAnsiX962CompressedChar2));

  TTLSApplicationLayerProtocolNegotiationExtension alpn;
  ASSERT_EQ(ParseAs(alpn, ceClient, "0003026832"), seSuccess);
  ASSERT_EQ(alpn.Protocols.Count(), 1);
  EXPECT_EQ(alpn.Protocols[0], "h2");

  TTLSClientHelloPaddingExtension pad;
  // The padding has no length field of its own; its size is the length of the body, here four
  // bytes.
  ASSERT_EQ(ParseAs(pad, ceServer, "00000000"), seSuccess);
  EXPECT_EQ(pad.PaddingLength, 4);
}

TEST(HelloExtensionBodies, GreaseCodes) {
  // Each constructor picks one of the sixteen reserved values; over many picks all appear.
  std::set<UInt16> seen;
  // With sixteen equally likely values, the chance that one is missing after 2000 picks is far
  // below one in 10 to the power 50, so the test does not fail by chance.
  for (int i = 0; i < 2000; ++i) seen.insert(TTLSGreaseExtension().GreaseCode);
  EXPECT_EQ(seen.size(), 16u);
  for (UInt16 code : seen) EXPECT_EQ(code & 0x0F0F, 0x0A0A);
  // A copy keeps its own code.
  TTLSGreaseExtension a, b;
  // Flips one bit in the high half of each byte, for example 0A0A to 1A1A. The result is again a
  // reserved value and surely differs from that of a.
  b.GreaseCode = UInt16(a.GreaseCode ^ 0x1010);
  const UInt16 own = b.GreaseCode;
  b.Assign(&a);
  EXPECT_EQ(b.GreaseCode, own);
}

TEST(RenegotiationInfo, Check) {
  // Two different fill bytes, so that a mix-up of client and server data shows as a mismatch.
  const TBytes cv(12, 0xC1), sv(12, 0x5E);
  // Builds the peer's extension by parsing bytes, as a handshake would. end is the side of the
  // reader, which is our own side.
  auto received = [](const std::string& hex, THxSSLConnectionEnd end) {
    auto r = std::make_unique<TTLSRenegotiationIndicationExtension>();
    EXPECT_EQ(ParseAs(*r, end, hex), seSuccess);
    return r;
  };
  const std::string both = "18" + Hex(cv) + Hex(sv);
  // A client in a renegotiation expects 24 bytes, its own data followed by the server's. A server
  // expects the client's twelve. A wrong length gives seInvalidMessage, and the right length with
  // other bytes gives seInvalidRenegotiationInfo.
  struct {
    const char* what;
    THxSSLConnectionEnd end;
    bool renegotiating, secure;
    std::string peer;
    THxErrorCode error;
  } cases[] = {
      {"first handshake, empty", ceClient, false, false, "00", seSuccess},
      {"first handshake, data", ceServer, false, false, "0c" + Hex(cv), seInvalidMessage},
      {"first handshake, server claims data", ceClient, false, false, both, seInvalidMessage},
      {"renegotiation without secure renegotiation", ceClient, true, false, both,
       seRenegotiationDenied},
      {"renegotiation, client checks both", ceClient, true, true, both, seSuccess},
      {"renegotiation, server data differs", ceClient, true, true,
       "18" + Hex(cv) + Hex(TBytes(12, 0)), seInvalidRenegotiationInfo},
      {"renegotiation, empty", ceClient, true, true, "00", seInvalidMessage},
      {"renegotiation, server checks the client's", ceServer, true, true, "0c" + Hex(cv),
       seSuccess},
      {"renegotiation, client data differs", ceServer, true, true, "0c" + Hex(TBytes(12, 1)),
       seInvalidRenegotiationInfo},
  };
  for (const auto& c : cases) {
    TTLSRenegotiationIndicationExtension own;
    own.ConnectionEnd = c.end;
    own.SecureRenegotiation = c.secure;
    // Without this call the object treats the handshake as the first one. The verify data set
    // below then plays no part, and an empty peer value is the right one.
    if (c.renegotiating) own.StartRenegotiation();
    own.SetClientVerifyData(cv, 0, 12);
    own.SetServerVerifyData(sv, 0, 12);
    auto peer = received(c.peer, c.end);
    EXPECT_EQ(ErrorOf([&] { own.Check(*peer); }), c.error) << c.what;
    // In the row that gets here SecureRenegotiation started as false, so Check itself must have
    // set it.
    if (!c.renegotiating && c.error == seSuccess) {
      EXPECT_TRUE(own.SecureRenegotiation);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// key_share

// RFC 7748 6.1: Alice's X25519 public key.
constexpr const char* AlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

// A finite-field share has to be as long as the prime, 256 bytes for ffdhe2048, so small numbers
// such as 4 need leading zeros.
std::string FFValue(const TBigInteger& v) {
  return Hex(v.GetBytesPadded(256));
}

TEST(KeyShare, ReadEntries) {
  const TBigInteger& p = FFDHE_PRIME(ffDHE2048);
  const auto four = TBigInteger::CreateInt(4);
  const auto one = TBigInteger::CreateInt(1);
  const auto pm1 = p.SubtractInt(1);
  // An entry with a reserved group 0a0a, length 0001 and one zero byte.
  const std::string grease = "0a0a000100";
  // The string hides the curve constant of the same name inside this test, which is why the check
  // below writes THxECName::x25519 in full.
  const std::string x25519 = std::string("001d0020") + AlicePublic;
  // One ffdhe2048 entry: group 0100, the value's length in bytes, then the value. 512 characters
  // give the length 0100, so a full entry starts with 01000100.
  auto ff = [](const std::string& value) {
    char len[5];
    snprintf(len, sizeof len, "%04x", unsigned(value.size() / 2));
    return "0100" + std::string(len) + value;
  };
  // Puts the two-byte list length of a ClientHello in front. A ServerHello carries one bare entry
  // without it, so ceClient rows do not use this.
  auto shares = [](const std::string& entries) {
    char len[5];
    snprintf(len, sizeof len, "%04x", unsigned(entries.size() / 2));
    return std::string(len) + entries;
  };
  // In the client's form an entry is in the list before its value is checked, hence a count of 1
  // next to an error. Errors in the server's form leave no entry. A server body of just two bytes
  // is the HelloRetryRequest form and names a group. Finite-field values have to lie between 2 and
  // p - 2.
  struct {
    const char* what;
    THxSSLConnectionEnd end;
    std::string body;
    THxErrorCode error;
    int count;
  } cases[] = {
      {"GREASE, x25519, ffdhe2048", ceServer, shares(grease + x25519 + ff(FFValue(*four))),
       seSuccess, 2},
      {"the same list in a ServerHello", ceClient, grease + x25519 + ff(FFValue(*four)),
       seInvalidEllipticCurveName, 0},
      {"one server share", ceClient, x25519, seSuccess, 1},
      {"two server shares", ceClient, x25519 + ff(FFValue(*four)), seInvalidEllipticCurveName, 0},
      {"a byte behind the server share", ceClient, x25519 + "00", seInvalidEllipticCurveName, 0},
      {"a server share cut short", ceClient, x25519.substr(0, x25519.size() - 2),
       seWrongExtensionData, 0},
      {"a server group with half a length", ceClient, "001d00", seWrongExtensionData, 0},
      {"HelloRetryRequest group", ceClient, "0017", seSuccess, 1},
      {"ffdhe2048 of 255 bytes", ceServer, shares(ff(FFValue(*four).substr(2))),
       seWrongExtensionData, 1},
      {"ffdhe2048 value 1", ceServer, shares(ff(FFValue(*one))), seWrongExtensionData, 1},
      {"ffdhe2048 value p", ceServer, shares(ff(FFValue(p))), seWrongExtensionData, 1},
      {"ffdhe2048 value p - 1", ceServer, shares(ff(FFValue(*pm1))), seWrongExtensionData, 1},
      {"a group twice", ceServer, shares(x25519 + x25519), seDuplicateKExNamedGroup, 1},
      {"value past the shares", ceServer, "0006001d0020" + std::string(AlicePublic),
       seWrongExtensionData, 1},
      {"secp256r1 point off the curve", ceServer,
       shares("00170041"
              "04" +
              std::string(128, '1')),
       seWrongECPointFormat, 1},
      {"a ClientHello share without a value", ceServer, shares("001d"), seWrongExtensionData, 1},
  };
  for (const auto& c : cases) {
    TTLSKeyShareExtension ks;
    EXPECT_EQ(ParseAs(ks, c.end, c.body), c.error) << c.what;
    EXPECT_EQ(ks.GetCount(), c.count) << c.what;
  }
  TTLSKeyShareExtension ks;
  ASSERT_EQ(ParseAs(ks, ceServer, shares(grease + x25519 + ff(FFValue(*four)))), seSuccess);
  EXPECT_EQ(ks.GetGroups(0), kex_x25519);
  ASSERT_NE(ks.GetPeerPoints(0), nullptr);
  EXPECT_EQ(ks.GetKeys(0), nullptr) << "a server makes no key while parsing";
  // Encoding the point that was read has to give back the same 32 bytes, which proves that the
  // parse kept the coordinate unchanged.
  EXPECT_EQ(
      Hex(THxCustomECCryptography::Create(THxECName::x25519)->EncodePoint(*ks.GetPeerPoints(0))),
      AlicePublic);
  EXPECT_EQ(ks.GetGroups(1), kex_ffDHE2048);
  EXPECT_TRUE(ks.GetDHPublics(1)->IsEqual(*four));
  // GreaseType is for writing only: the reserved entry that was read is skipped and leaves no mark
  // here.
  EXPECT_EQ(ks.GreaseType, gtNone);

  // A client reads the server's point without making a key of its own.
  TTLSKeyShareExtension server;
  ASSERT_EQ(ParseAs(server, ceClient, x25519), seSuccess);
  ASSERT_NE(server.GetPeerPoints(0), nullptr);
  EXPECT_EQ(server.GetKeys(0), nullptr);
}

TEST(KeyShare, Written) {
  TTLSKeyShareExtension ks;
  // Each call makes a key pair at once, an elliptic-curve key or a finite-field exponent. The
  // order of the calls is the order of the entries, so ffdhe2048 is at index 1.
  ks.AddCurve(x25519);
  ks.AddFiniteFieldGroup(ffDHE2048);
  ks.AddGroup(kex_secp256r1);
  EXPECT_EQ(ErrorOf([&] { ks.AddGroup(kex_ffDHE2048); }), seDuplicateKExNamedGroup);
  // The own finite-field exponent has half the prime's bits and 2^x mod p is its value.
  const TBigInteger& p = FFDHE_PRIME(ffDHE2048);
  // Exactly 1024 bits, so the top bit of the exponent has to be set.
  EXPECT_EQ(ks.GetDHPrivates(1)->BitCount(), 1024);
  EXPECT_TRUE(FFDHE_GENERATOR().ModPow(*ks.GetDHPrivates(1), p)->IsEqual(*ks.GetDHPublics(1)));

  ks.GreaseType = gt9A9A;
  const std::string body = BodyOf(ks, ceClient);
  // shares: GREASE (5) + x25519 (4 + 32) + ffdhe2048 (4 + 256) + secp256r1 (4 + 65)
  ASSERT_EQ(body.size(), size_t(2 * (2 + 5 + 36 + 260 + 69)));
  // The list length 0172 is 370, the 372 bytes of the body less the two of the length itself. Then
  // comes the GREASE entry 9a9a with one zero byte.
  EXPECT_EQ(body.substr(0, 14), "01729a9a000100");
  EXPECT_EQ(body.substr(14, 8), "001d0020");
  // Character 86 is byte 43: 2 for the list length, 5 for GREASE and 36 for x25519.
  EXPECT_EQ(body.substr(86, 8), "01000100") << "the own ffdhe2048 value is 256 bytes";
  // Behind the 256-byte value comes secp256r1: group 0017, length 0041, which is 65, and 04 for an
  // uncompressed point.
  EXPECT_EQ(body.substr(86 + 8 + 512, 10), "0017004104");

  // The server side writes its first entry only, the HelloRetryRequest form its group only.
  EXPECT_EQ(BodyOf(ks, ceServer).size(), size_t(2 * 36));
  ks.SelectedGroupOnly = true;
  EXPECT_EQ(BodyOf(ks, ceServer), "001d");

  // Our own share read back by a server gives the same public value.
  ks.SelectedGroupOnly = false;
  TTLSKeyShareExtension back;
  // body is the client's form saved above. The GREASE entry is skipped, so the three real groups
  // remain.
  ASSERT_EQ(ParseAs(back, ceServer, body), seSuccess);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_TRUE(back.GetDHPublics(1)->IsEqual(*ks.GetDHPublics(1)));

  ks.Clear();
  EXPECT_EQ(ks.GetCount(), 0);
  // Clear resets the GREASE choice along with the entries, so a reused object has to set it again.
  EXPECT_EQ(ks.GreaseType, gtNone);
  try {
    ks.GetGroups(0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (0)");
  }
}

// Permitted values run from 2 to p - 2. The values 0, 1 and p - 1 would confine the shared secret
// to one or two known results. A value of p + 5 is refused as it stands, not reduced to 5.
TEST(DiffieHellmanChecks, PublicValueAndPrimeLength) {
  const TBigInteger& p = FFDHE_PRIME(ffDHE2048);
  struct {
    TBigIntegerPtr y;
    bool ok;
  } cases[] = {
      {TBigInteger::CreateInt(0), false},
      {TBigInteger::CreateInt(1), false},
      {TBigInteger::CreateInt(2), true},
      {p.SubtractInt(2), true},
      {p.SubtractInt(1), false},
      {p.AddInt(0), false},
      {p.AddInt(5), false},
      {TBigInteger::CreateInt(-3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { CheckDHPublicValue(p, *c.y); }),
              c.ok ? seSuccess : seWrongExtensionData)
        << c.y->ToString();
  // The prime's bits count, not its bytes: a 2047-bit prime in 256 bytes is short.
  const auto p2047 = p.ShiftRight(1);
  EXPECT_EQ(p2047->GetBytesPadded(256).size(), 256u);
  EXPECT_EQ(ErrorOf([&] { CheckDHPrimeLength(*p2047, DefaultMinDHEKeyLength); }),
            seErrorDiffieHelmanKeyLength);
  // A prime exactly at the minimum passes; one bit less was refused above.
  EXPECT_EQ(ErrorOf([&] { CheckDHPrimeLength(p, DefaultMinDHEKeyLength); }), seSuccess);
  // The limit is the caller's argument: 3072 bits are above the default but below the 4096 asked
  // for here.
  EXPECT_EQ(ErrorOf([&] { CheckDHPrimeLength(FFDHE_PRIME(ffDHE3072), 4096); }),
            seErrorDiffieHelmanKeyLength);
}

// ---------------------------------------------------------------------------------------------
// pre_shared_key

TEST(PreSharedKey, AgesAndBinderRoom) {
  // Read once for the whole table. The code under test reads the clock again while writing, so the
  // ages may come out a second higher.
  const UInt32 now = GetLocalUnixTime();
  struct {
    const char* what;
    UInt32 createdAgo;  // seconds; "negative" values wrap: a ticket from the future
    UInt32 lifetime, ageAdd;
    THxErrorCode error;
  } cases[] = {
      {"700 s old, lifetime 600", 700, 600, 0, seSesionTicketTimeExpired},
      {"10 s old", 10, 600, 5, seSuccess},
      {"from the future", UInt32(-100), 600, 0, seSesionTicketTimeExpired},
      {"age add wraps", 1, 600, 0xFFFFFFFF, seSuccess},
  };
  for (const auto& c : cases) {
    TTLSPreSharedKeyExtension psk;
    THxNewSessionTicket t;
    // Unsigned arithmetic: for UInt32(-100) the creation time lands 100 seconds in the future.
    // Such a ticket has no valid age and is refused like an expired one.
    t.CreationTime = now - c.createdAgo;
    t.Lifetime = c.lifetime;
    t.AgeAdd = c.ageAdd;
    t.Ticket = {0x11, 0x22, 0x33};
    psk.AddIdentity(t);
    std::string body;
    // AddIdentity accepts an expired ticket; the age is checked when the body is written.
    EXPECT_EQ(ErrorOf([&] { body = BodyOf(psk, ceClient); }), c.error) << c.what;
    if (c.error != seSuccess) continue;
    // identities: 2 + 3 (ticket) + 4 (age); binders: 2 + 1 + 32
    ASSERT_EQ(body.size(), size_t(2 * (2 + 2 + 3 + 4 + 2 + 1 + 32))) << c.what;
    // The age starts at byte 7, behind the list length, the ticket length and the three ticket
    // bytes.
    const UInt32 age = UInt32(std::stoul(body.substr(14, 8), nullptr, 16));
    // The clock may tick once between the ticket's making and its writing.
    const UInt32 expected = UInt32(UInt64(c.createdAgo) * 1000 + c.ageAdd);
    EXPECT_TRUE(age == expected || age == UInt32(expected + 1000)) << c.what << ": " << age;
    // 0009 is the length of the identities, 2 + 3 + 4, and 0003 that of the ticket.
    EXPECT_EQ(body.substr(0, 14),
              "0009000311223"
              "3");
    // At byte 11 the binders begin: the list length 0021 is 33, one length byte and room for the
    // 32 bytes of a SHA-256 binder.
    EXPECT_EQ(body.substr(22, 6), "002120");
  }
  // SHA-384 binders take 49 bytes each.
  TTLSPreSharedKeyExtension psk;
  psk.BinderHashAlgorithm = haSHA2_384;
  for (Byte id : {1, 2}) {
    THxNewSessionTicket t;
    t.CreationTime = now;
    t.Lifetime = 600;
    t.Ticket = {id};
    psk.AddIdentity(t);
  }
  const std::string body = BodyOf(psk, ceClient);
  // Skips the identities: two bytes of list length, then two entries of 2 + 1 + 4 bytes, 16 bytes
  // in all.
  const std::string binders = body.substr(2 * (2 + 2 * 7));
  // 0062 is 98, two binders of 49 bytes, and 30 is the length 48 of the first.
  EXPECT_EQ(binders.substr(0, 6), "006230");
  EXPECT_EQ(binders.size(), size_t(2 * (2 + 2 * 49)));
}

TEST(PreSharedKey, ServerReadsIdentitiesAndBinders) {
  // 60 zeros and four more digits make 64 characters, so each binder is 32 bytes. The last two
  // bytes tell them apart.
  const std::string binder1 = std::string(60, '0') + "0102",
                    binder2 = std::string(60, '0') + "0304";
  TTLSPreSharedKeyExtension psk;
  // The identities take 0010, that is 16 bytes: twice a length, two ticket bytes and a four-byte
  // age. The binders take 0042, that is 66, twice 33.
  ASSERT_EQ(ParseAs(psk, ceServer,
                    "00100002aabb0000271000020ccc00000001"
                    "0042"
                    "20" +
                        binder1 + "20" + binder2),
            seSuccess);
  ASSERT_EQ(psk.IdentityCount(), 2);
  EXPECT_EQ(Hex(psk.GetIdentityBytes(0)), "aabb");
  // 00002710 is 10000. In a parsed identity Lifetime holds this age from the wire and not a
  // ticket's lifetime in seconds.
  EXPECT_EQ(psk.GetIdentities(0)->Lifetime, 10000u) << "the obfuscated age as received";
  // Binders follow all the identities on the wire and are matched to them by position.
  EXPECT_EQ(Hex(psk.GetIdentities(0)->Binder), binder1);
  EXPECT_EQ(Hex(psk.GetIdentities(1)->Binder), binder2);
  EXPECT_NE(dynamic_cast<THxNewSessionTicketExt*>(psk.GetIdentities(0)), nullptr);
  // More binders than identities: a decode error, and nothing half read stays.
  TTLSPreSharedKeyExtension extra;
  // One identity of eight bytes, but two binders. Since they pair up by position, the second has
  // nothing to belong to.
  EXPECT_EQ(ParseAs(extra, ceServer,
                    "00080002aabb00000001"
                    "0042"
                    "20" +
                        binder1 + "20" + binder2),
            seInvalidMessage);
  EXPECT_EQ(extra.IdentityCount(), 0);
  // A client reads the selected index, two bytes and no more.
  TTLSPreSharedKeyExtension chosen;
  ASSERT_EQ(ParseAs(chosen, ceClient, "0001"), seSuccess);
  EXPECT_EQ(chosen.SelectedIdentity, 1);
  // The same object is used again: a body shorter or longer than two bytes is refused, whatever it
  // held before.
  EXPECT_EQ(ParseAs(chosen, ceClient, "00"), seInvalidMessage);
  EXPECT_EQ(ParseAs(chosen, ceClient, "000100"), seInvalidMessage);
}

// ---------------------------------------------------------------------------------------------
// The settings block

TEST(SecurityOptions, SafeDefaults) {
  // These checks pin what a caller gets without setting anything. A changed default shows here
  // before it changes which peers can connect.
  THxSecurityOptions o;
  EXPECT_EQ(o.Protocols, ProtocolBit(spTls12) | ProtocolBit(spTls13));
  EXPECT_EQ(o.MinDHEKeyLength, 2048);
  EXPECT_EQ(o.TicketLifetime, 600);
  EXPECT_EQ(o.ExtendedMasterSecretMode, emsmAllow);
  EXPECT_EQ(o.ConnectionEnd, ceClient);
  ASSERT_FALSE(o.CipherSuites.empty());
  EXPECT_EQ(o.CipherSuites.front(), caAES_256_GCM_SHA384);
  // The check goes by the suite's name, so it also covers suites that are added to the default
  // list later.
  for (THxSSLCipherAlgorithm s : o.CipherSuites) {
    const AnsiString name = TCipherSuites::GetCipherSuiteName(s);
    for (const char* weak : {"3DES", "RC4", "DES_56", "MD5", "ANON"})
      EXPECT_EQ(name.find(weak), AnsiString::npos) << name;
  }
  // Groups: no binary curve, no secp256k1, in the server's set or the client's offer.
  const THxKExNamedGroupTypes sect = GroupBit(kex_sect163r1) - 1;  // below the binary curves
  // Relies on the binary curves being consecutive in the enum; the finite-field loop below does
  // the same for its groups.
  for (int g = kex_sect163r1; g <= kex_sect571k1; ++g)
    EXPECT_FALSE(o.ServerGroups & GroupBit(THxKExNamedGroupType(g))) << g;
  EXPECT_FALSE(o.ServerGroups & GroupBit(kex_secp256k1));
  EXPECT_EQ(o.ServerGroups & sect, GroupBit(kex_x25519) | GroupBit(kex_secp256r1) |
                                       GroupBit(kex_secp384r1) | GroupBit(kex_secp521r1));
  for (int g = kex_ffDHE2048; g <= kex_ffDHE8192; ++g)
    EXPECT_TRUE(o.ServerGroups & GroupBit(THxKExNamedGroupType(g))) << g;
  for (THxKExNamedGroupType g : DefaultCurveGroups)
    EXPECT_TRUE(g == kex_x25519 || g == kex_secp256r1 || g == kex_secp384r1 || g == kex_secp521r1);
  // Weak choices stay selectable.
  TTLSSupportedGroupsExtension sg;
  sg.AddGroup(kex_sect571k1);
  sg.AddGroup(kex_secp256k1);
  // Four bytes of groups: 000d and 0016. The defaults leave these groups out, but the extension
  // writes them when asked.
  EXPECT_EQ(BodyOf(sg, ceClient), "0004000d0016");
  // The two suites replace the default list and are not added to it, hence the size of 2.
  o.SetCipherSuites({caRSA_3DES_168_CBC_SHA, caRSA_RC4_128_MD5});
  EXPECT_EQ(o.CipherSuites.size(), 2u);
}

TEST(SecurityOptions, AssignCopiesValuesAndSharesReferences) {
  THxSecurityOptions a;
  TTLSHelloExtensions hello;
  THxSSLSessionInfo session;
  a.ServerName = "host.test";
  a.Protocols = ProtocolBit(spTls1);
  // This and SessionInfo are plain pointers to objects owned elsewhere. After Assign both settings
  // blocks point to the same ones, so these have to outlive the use of either.
  a.ClientHelloExtensions = &hello;
  a.SessionInfo = &session;
  a.TicketCount = 3;
  a.IgnoreServerCertificateValidity = true;
  int called = 0;
  // Captures the counter by reference. Calling through b must raise the same counter, which shows
  // that the handler was copied along.
  a.AfterClientHelloMessage = [&](TObject*, bool&) { ++called; };
  THxSecurityOptions b;
  b.Assign(&a);
  EXPECT_EQ(b.ServerName, "host.test");
  EXPECT_EQ(b.Protocols, ProtocolBit(spTls1));
  EXPECT_EQ(b.ClientHelloExtensions, &hello);
  EXPECT_EQ(b.SessionInfo, &session);
  EXPECT_EQ(b.TicketCount, 3);
  EXPECT_TRUE(b.IgnoreServerCertificateValidity);
  bool cancel = false;
  b.AfterClientHelloMessage(nullptr, cancel);
  EXPECT_EQ(called, 1);
  // Changing the source afterwards must not reach the copy, which has a string of its own.
  a.ServerName = "other";
  EXPECT_EQ(b.ServerName, "host.test");
}

}  // namespace
