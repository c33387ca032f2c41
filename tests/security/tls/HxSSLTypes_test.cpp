// TLS types: version choice, compression methods, code tables, the suite collection's text,
// tickets and session data copies, async completion, and the RFC 7919 primes against openssl.

#include "security/tls/HxSSLTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/NyFunctions_General.h"
#include "crypto/NyHash.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxCertificate.h"
#include "support/ChildProcess.h"

namespace {

// ORs one bit per protocol into the set; an empty list gives 0, the empty set.
constexpr THxSSLProtocols Set(std::initializer_list<THxSSLProtocol> members) {
  THxSSLProtocols s = 0;
  for (THxSSLProtocol p : members) s |= ProtocolBit(p);
  return s;
}

TEST(HxSSLVersionHelper, ProtocolByWireVersion) {
  // Versions outside the known range are clamped: 2.0 and 0.0 map to SSL 3.0, 3.4 and 4.0 to TLS
  // 1.2. TLS 1.3 therefore does not come out of a version field here.
  struct {
    Byte major, minor;
    THxSSLProtocol expected;
  } cases[] = {{3, 0, spSsl3},  {3, 1, spTls1}, {3, 2, spTls11}, {3, 3, spTls12},
               {3, 4, spTls12}, {2, 0, spSsl3}, {0, 0, spSsl3},  {4, 0, spTls12}};
  for (const auto& c : cases)
    EXPECT_EQ(THxSSLVersionHelper::GetProtocolByVersion({c.major, c.minor}), c.expected)
        << int(c.major) << "." << int(c.minor);
  // TLS 1.3 is announced as TLS 1.2 in every version field.
  const THxSSLVersionRec v13 = THxSSLVersionHelper::GetWireVersion(spTls13);
  EXPECT_EQ(v13.Major, 3);
  EXPECT_EQ(v13.Minor, 3);
  EXPECT_EQ(THxSSLVersionHelper::GetWireVersion(spSsl3).Minor, 0);
  EXPECT_EQ(THxSSLVersionHelper::GetWireVersion(spTls11).Minor, 2);
}

TEST(HxSSLVersionHelper, Negotiation) {
  struct {
    // The choice is the highest member of the set that is not above the offered version. With TLS
    // 1.1 and 1.3 enabled, an offer of 1.2 gives 1.1; with just 1.2 enabled, an offer of 1.1 finds
    // nothing.
    THxSSLProtocols set;
    THxSSLProtocol offered;
    bool found;
    THxSSLProtocol expected;
  } cases[] = {
      {Set({spTls11, spTls13}), spTls12, true, spTls11},
      {Set({spTls11, spTls13}), spTls13, true, spTls13},
      {Set({spTls12}), spTls11, false, spSsl3},
      {Set({spSsl3}), spSsl3, true, spSsl3},
      {0, spTls13, false, spSsl3},
      {Set({spTls1, spTls12}), THxSSLProtocol(9), false, spSsl3},  // outside: only SSL 3.0
  };
  for (const auto& c : cases) {
    THxSSLProtocol got = spSsl3;
    EXPECT_EQ(THxSSLVersionHelper::TryGetProtocol(c.set, c.offered, got), c.found)
        << int(c.set) << " " << int(c.offered);
    if (c.found) {
      EXPECT_EQ(got, c.expected);
    } else {
      // GetProtocol reports the same miss by raising, so a caller that can go on without a match
      // should use TryGetProtocol.
      EXPECT_EQ(ErrorOf([&] { THxSSLVersionHelper::GetProtocol(c.set, c.offered); }),
                seNotAgreeOnProtocol);
    }
  }
  EXPECT_EQ(THxSSLVersionHelper::GetHighestProtocol(Set({spSsl3})), spSsl3);
  // An empty set yields SSL 3.0 for both the highest and the lowest protocol. The result alone
  // cannot tell it from a set holding SSL 3.0, so callers must test for 0 themselves.
  EXPECT_EQ(THxSSLVersionHelper::GetHighestProtocol(0), spSsl3);
  EXPECT_EQ(THxSSLVersionHelper::GetHighestProtocol(Set({spTls1, spTls12})), spTls12);
  EXPECT_EQ(THxSSLVersionHelper::GetLowestProtocol(Set({spTls11, spTls13})), spTls11);
  EXPECT_EQ(THxSSLVersionHelper::GetLowestProtocol(0), spSsl3);
}

TEST(HxCompressionHelper, OnlyTheNullMethodIsOffered) {
  EXPECT_EQ(THxCompressionHelper::GetCompressionMethods(csNone), TBytes{0});
  EXPECT_EQ(THxCompressionHelper::GetCompressionMethods(csAllowed), TBytes{0});
  // Requiring compression fails when the offer is built, while csAllowed quietly falls back to the
  // null method.
  EXPECT_EQ(ErrorOf([] { THxCompressionHelper::GetCompressionMethods(csRequired); }),
            seCompressionNotSupported);
  EXPECT_EQ(THxCompressionHelper::GetCompression(0), csNone);
  // Code 1 is still recognised when parsed, although it is not offered. Codes from 2 upward raise.
  EXPECT_EQ(THxCompressionHelper::GetCompression(1), csRequired);
  for (int code : {2, 64, 255})
    EXPECT_EQ(ErrorOf([&] { THxCompressionHelper::GetCompression(Byte(code)); }),
              seInvalidCompressionAlgorithm);
}

TEST(HxLayersHelper, CodeTables) {
  // RFC 8446 B.3 and RFC 5246 7.4 message codes.
  const std::pair<int, THxHandshakeType> known[] = {
      {0, htHelloRequest},     {1, htClientHello},        {2, htServerHello},
      {4, htNewSessionTicket}, {5, htEndOfEarlyData},     {8, htEncryptedExtensions},
      {11, htCertificate},     {12, htServerKeyExchange}, {13, htCertificateRequest},
      {14, htServerHelloDone}, {15, htCertificateVerify}, {16, htClientKeyExchange},
      {20, htFinished},        {24, htKeyUpdate},         {254, htMessageHash}};
  for (const auto& [code, type] : known) {
    // Both directions are checked, so a row changed in one table but not in the other fails here.
    EXPECT_EQ(THxLayersHelper::GetHandshakeType(Byte(code)), type) << code;
    EXPECT_EQ(THxLayersHelper::GetHandshakeTypeCode(type), code);
  }
  // Codes in the gaps of the table give htNothing instead of raising, which leaves the reaction to
  // the caller.
  for (int code : {3, 6, 7, 9, 10, 17, 25, 253}) {
    EXPECT_EQ(THxLayersHelper::GetHandshakeType(Byte(code)), htNothing) << code;
  }
  // Covers the whole byte range: 20 to 24 must survive the round trip, and the other 251 values
  // must become ctUnknown.
  for (int code = 0; code < 256; ++code) {
    const THxContentType t = THxLayersHelper::GetContentType(Byte(code));
    if (code >= 20 && code <= 24)
      EXPECT_EQ(THxLayersHelper::GetContentTypeCode(t), code);
    else
      EXPECT_EQ(t, ctUnknown) << code;
  }
  // RFC 8446 6 alert codes, first, middle and last.
  EXPECT_EQ(THxLayersHelper::GetAlertDescriptionCode(adBadRecordMac), 20);
  EXPECT_EQ(THxLayersHelper::GetAlertDescriptionCode(adDecodeError), 50);
  EXPECT_EQ(THxLayersHelper::GetAlertDescriptionCode(adNoApplicationProtocol), 120);
}

TEST(HxSSLTypes, FixedHandshakeValues) {
  // RFC 8446 4.1.3: the HelloRetryRequest random is SHA-256 of "HelloRetryRequest".
  THash_SHA2_256 sha;
  const std::string text = "HelloRetryRequest";
  // Hashing from begin to end leaves out the string's terminating zero, which would change the
  // digest.
  const TBytes digest = sha.ComputeHash(TBytes(text.begin(), text.end()));
  EXPECT_EQ(digest, TBytes(HelloRetryRequestRandom, HelloRetryRequestRandom + 32));
  // The two sentinels differ in their last byte alone, 01 for TLS 1.2 and 00 for TLS 1.1, so
  // swapping them would be easy to miss.
  EXPECT_EQ(BytesToHex(DowngradeTls12Sentinel), "444f574e47524401");
  EXPECT_EQ(BytesToHex(DowngradeTls11Sentinel), "444f574e47524400");
}

TEST(HxSSLCipherSuites, TextForm) {
  THxSSLCipherSuites suites(nullptr);
  suites.Add()->CipherAlgorithm = caAES_128_GCM_SHA256;
  suites.Add()->CipherAlgorithm = caECDHE_RSA_RC4_128_SHA;
  // The text is not simply the enumerator's name: the RC4 suite is written with a CBC part that
  // its constant lacks.
  EXPECT_EQ(suites.GetAsString(), "AES_128_GCM_SHA256,ECDHE_RSA_RC4_128_CBC_SHA");

  int changes = 0;
  suites.OnChanged = [&](TObject*) { ++changes; };
  // The parser ignores case, surrounding blanks and an optional TLS prefix, and takes a hyphen for
  // an underscore. Replacing two items by three reports one change, not one per item.
  suites.SetAsString(" tls_rsa_with_aes_128_cbc_sha , TLS-AES-256-GCM-SHA384,anon_rc4_128_md5");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(suites.GetCipherAlgorithms(),
            (THxSSLCipherAlgorithmArray{caRSA_AES_128_CBC_SHA, caAES_256_GCM_SHA384,
                                        caAnon_RC4_128_MD5}));
  suites.SetAsString(suites.GetAsString());
  EXPECT_EQ(changes, 1);  // the same text changes nothing

  THxSSLCipherSuiteItem item;
  // A known name with something appended must fail, so matching has to cover the whole text and
  // not just its beginning.
  EXPECT_EQ(ErrorOf([&] { item.SetAsString("RSA_AES_128_CBC_SHA_NOPE"); }),
            seInvalidCipherAlgorithm);
  item.SetAsString("rsa_aes_128_cbc_sha");
  EXPECT_EQ(item.CipherAlgorithm, caRSA_AES_128_CBC_SHA);
  THxSSLCipherSuiteItem copy;
  copy.Assign(&item);
  EXPECT_EQ(copy.CipherAlgorithm, caRSA_AES_128_CBC_SHA);
  // Three suites are in the list, so index 3 is the first one outside it.
  EXPECT_THROW(suites.Items(3), EListError);
}

// A ticket subclass, as the extension unit adds one.
class TTestTicketExt : public THxNewSessionTicket {
  // Registers the run-time class, which lets a list copy create a ticket of the same class as its
  // source.
  NY_CLASS_META(TTestTicketExt, THxNewSessionTicket, THxNewSessionTicketClass)
 public:
  // The inherited fields are copied first. Extra follows only if the destination is of this class
  // too; a plain ticket as destination just gets the base part.
  void AssignTo(TPersistent* Dest) const override {
    THxNewSessionTicket::AssignTo(Dest);
    if (auto* d = dynamic_cast<TTestTicketExt*>(Dest)) d->Extra = Extra;
  }
  int Extra = 0;
};
NY_CLASS_IMPL(TTestTicketExt, THxNewSessionTicket)

std::unique_ptr<THxSSLSessionInfo> SampleSession() {
  auto info = std::make_unique<THxSSLSessionInfo>();
  info->Enabled = true;
  info->CipherAlgorithm = caAES_128_GCM_SHA256;
  info->Protocol = spTls13;
  info->SessionID = {1, 2, 3};
  info->SetMasterSecret(TBytes(48, 0xAB));
  info->ExtendedMasterSecret = true;
  info->TicketCounter = 7;
  // The tickets differ in content, lifetime and Extra (100 and 40, then 101 and 41), so a swapped
  // or doubled ticket shows up after copying.
  for (int i = 0; i < 2; ++i) {
    auto t = std::make_unique<TTestTicketExt>();
    t->Ticket = {Byte(i), 9};
    t->Lifetime = 100 + i;
    t->Extra = 40 + i;
    // The move hands the ticket over to the list, so t must not be used afterwards.
    info->Tickets.Add(std::move(t));
  }
  return info;
}

TEST(HxSSLSessionInfo, AssignCopiesDeeplyAndKeepsTicketClasses) {
  auto source = SampleSession();
  THxSSLSessionInfo copy;
  copy.Assign(source.get());
  ASSERT_EQ(copy.Tickets.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    auto* t = dynamic_cast<TTestTicketExt*>(copy.Tickets.Items(i));
    // A copy built as the base class would still hold the right lifetime but silently drop Extra;
    // the cast detects that.
    ASSERT_NE(t, nullptr) << "a copied ticket lost its class";
    EXPECT_EQ(t->Extra, 40 + i);
    EXPECT_EQ(t->Lifetime, UInt32(100 + i));
    // Different addresses prove that the ticket was copied and not shared between the two lists.
    EXPECT_NE(t, source->Tickets.Items(i));
  }
  EXPECT_EQ(copy.GetMasterSecret(), TBytes(48, 0xAB));
  EXPECT_EQ(copy.TicketCounter, 7u);
  EXPECT_TRUE(copy.ExtendedMasterSecret);
  // Changing the source afterwards leaves the copy alone.
  source->Tickets.Items(0)->Ticket[0] = 0x55;
  source->SessionID[0] = 0x55;
  // Even a shorter secret in the source must leave the 48 bytes of the copy untouched.
  source->SetMasterSecret({1});
  EXPECT_EQ(copy.Tickets.Items(0)->Ticket[0], 0);
  EXPECT_EQ(copy.SessionID[0], 1);
  EXPECT_EQ(copy.GetMasterSecret().size(), 48u);
}

TEST(HxSSLSessionInfo, DisablingClearsSecretsOnly) {
  auto info = SampleSession();
  // Disabling removes what could resume the session: master secret, its extended flag and the
  // tickets. The session ID and cipher suite stay readable.
  info->SetEnabled(false);
  EXPECT_FALSE(info->Enabled);
  EXPECT_TRUE(info->GetMasterSecret().empty());
  EXPECT_FALSE(info->ExtendedMasterSecret);
  EXPECT_EQ(info->Tickets.Count(), 0);
  EXPECT_EQ(info->SessionID, (TBytes{1, 2, 3}));
  EXPECT_EQ(info->CipherAlgorithm, caAES_128_GCM_SHA256);
}

TEST(HxSSLSessionInfo, PeerCertificateOutlivesItsConnection) {
  THxSSLSessionInfo kept;
  // A weak pointer observes the certificate without prolonging its life, so expired() tells
  // whether a session still holds it.
  std::weak_ptr<THxCertificate> watch;
  {
    THxSSLSessionInfo connectionSession;
    connectionSession.PeerCertificate = std::make_shared<THxCertificate>();
    watch = connectionSession.PeerCertificate;
    // Assign shares the certificate instead of cloning it. When the inner session is destroyed at
    // the end of the block, the reference in kept is the one that remains.
    kept.Assign(&connectionSession);
  }
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(kept.PeerCertificate, watch.lock());
  kept.PeerCertificate.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(HxNewSessionTicketList, BadIndexAndNil) {
  THxNewSessionTicketList list;
  EXPECT_THROW(list.Items(0), EListError);
  // A null ticket is refused with an error code of the library, whereas a bad index raises the
  // list's own EListError.
  EXPECT_EQ(ErrorOf([&] { list.Add(nullptr); }), seInvalidInputArgs);
  list.Add(std::make_unique<THxNewSessionTicket>());
  EXPECT_THROW(list.Delete(1), EListError);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(HxAsyncResult, CompletesOnceAndReleasesTheLockAroundTheCallback) {
  TCriticalSection lock;
  int calls = 0;
  bool lockFreeInCallback = false;
  auto result = std::make_shared<THxAsyncResult>(
      [&](const IHxAsyncResultRef& r) {
        ++calls;
        EXPECT_TRUE(r->GetIsCompleted());
        // Another thread can take the lock while the callback runs.
        std::thread t([&] {
          lockFreeInCallback = lock.TryEnter();
          if (lockFreeInCallback) lock.Leave();
        });
        // Joining before the throw is required. Destroying a joinable std::thread ends the
        // process, and the flag must be written before the test reads it.
        t.join();
        throw Exception("callback failed");
      },
      nullptr, &lock);
  TEvent* wait = result->GetAsyncWaitHandle();
  EXPECT_EQ(wait->WaitFor(0), wrTimeout);
  // SetCompleted is called with the lock held. It leaves the lock for the callback and takes it
  // again on the way out, also when the callback raises, so the Leave below stays balanced.
  lock.Enter();
  EXPECT_THROW(result->SetCompleted(std::make_unique<EHxError>(seInvalidMessage)), Exception);
  // The lock was re-entered after the callback raised.
  std::thread t([&] { EXPECT_FALSE(lock.TryEnter()); });
  t.join();
  lock.Leave();
  EXPECT_TRUE(lockFreeInCallback);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(wait->WaitFor(0), wrSignaled);
  // A second completion neither repeats the callback nor replaces the stored error: RaiseError
  // still finds seInvalidMessage after this null one.
  result->SetCompleted(nullptr);
  result->Complete();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ErrorOf([&] { result->RaiseError(); }), seInvalidMessage);
  EXPECT_NO_THROW(result->RaiseError());  // taken out by the first call
}

// ---------------------------------------------------------------------------------------------
// RFC 7919 primes

struct TPrimeRow {
  // Rows are matched to the groups by index, so the included table must keep the order of the
  // groups arrays, from 2048 to 8192 bits.
  int Bits;
  const char* Hex;
};
const TPrimeRow kOpensslPrimes[] = {
#include "security/tls/vectors/ffdhe_primes.inc"
};

TEST(FFDHE, PrimesEqualOpensslOutput) {
  const THxFiniteFieldGroupType groups[] = {ffDHE2048, ffDHE3072, ffDHE4096, ffDHE6144, ffDHE8192};
  for (int i = 0; i < FiniteFieldGroupCount; ++i) {
    const TBigInteger& p = FFDHE_PRIME(groups[i]);
    const auto expected = TBigInteger::CreateFromText(kOpensslPrimes[i].Hex, 16);
    EXPECT_TRUE(p.IsEqual(*expected)) << kOpensslPrimes[i].Bits;
    EXPECT_EQ(p.BitCount(), kOpensslPrimes[i].Bits);
    // RFC 7919: the top and the bottom 64 bits are all ones.
    const TBytes bytes = p.GetBytes();
    // The byte form must have no leading zero byte, or the size would be one too large. The loop
    // below also relies on at least eight bytes being there.
    ASSERT_EQ(int(bytes.size()) * 8, kOpensslPrimes[i].Bits);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(bytes[size_t(k)], 0xFF);
      EXPECT_EQ(bytes[bytes.size() - 1 - size_t(k)], 0xFF);
    }
  }
  EXPECT_TRUE(FFDHE_GENERATOR().IsEqual(*TBigInteger::CreateInt(2)));
  try {
    FFDHE_PRIME(THxFiniteFieldGroupType(5));
    ADD_FAILURE() << "no exception";
  } catch (const EHxError&) {
    ADD_FAILURE() << "a plain exception is expected";
  } catch (const Exception& e) {
    // The number in the message is the ordinal passed in, the first one behind the five groups.
    EXPECT_EQ(e.Message, "Internal error in FFDHE_PRIME.\r\nInvalid FFGType: 5");
  }
}

// The same against openssl run now, when it is installed.
TEST(FFDHE, PrimesEqualOpensslRunNow) {
  REQUIRE_OPENSSL();
  const THxFiniteFieldGroupType groups[] = {ffDHE2048, ffDHE3072, ffDHE4096, ffDHE6144, ffDHE8192};
  for (int i = 0; i < FiniteFieldGroupCount; ++i) {
    // Writes the group's parameters and lets asn1parse print them as text. The redirection covers
    // the first command, so messages from asn1parse are not hidden by it.
    const std::string command = "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe" +
                                std::to_string(kOpensslPrimes[i].Bits) +
                                " 2>/dev/null | openssl asn1parse";
    std::string text;
    RunCommand(command, &text);
    // The first INTEGER printed is the prime. The colon is searched from there because the same
    // line holds earlier colons in its position columns.
    const size_t at = text.find("INTEGER");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t colon = text.find(':', at);
    // Takes what lies between the colon and the line break; the final - 1 leaves out the colon
    // itself.
    const std::string hex = text.substr(colon + 1, text.find('\n', colon) - colon - 1);
    EXPECT_TRUE(FFDHE_PRIME(groups[i]).IsEqual(*TBigInteger::CreateFromText(hex, 16)))
        << kOpensslPrimes[i].Bits;
  }
}

}  // namespace
