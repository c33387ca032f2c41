// The TLS 1.3 protocol service: HKDF against RFC 5869, the key schedule, traffic keys, Finished
// and the resumption binder against the RFC 8448 traces (the record the trace's keys protect is
// rebuilt through the record layer), SHA-384 values from an independent Python composition,
// CertificateVerify against signatures of Python's cryptography package (make_tls13_keys.py)
// and the scheme rules, the certificate and request bodies, key updates and the binder check
// of a server.

#include "security/tls/HxLayers_Tls13.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "rtl/Streams.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/foundation/HxUtils.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/RecordTestUtil.h"

namespace {

#include "security/tls/vectors/rfc8448_vectors.inc"
#include "security/tls/vectors/tls13_keys.inc"

// One side: a record layer over the test handshake layer with a TLS 1.3 service.
struct TSide {
  // The session's suite is set before the service is created; it decides the hash, 32-byte secrets
  // for SHA-256 or 48-byte ones for SHA-384. The static_cast relies on Create giving a
  // TTls13HandshakeProtocol for spTls13.
  explicit TSide(THxSSLConnectionEnd end, THxSSLCipherAlgorithm suite = caAES_128_GCM_SHA256) {
    options.ConnectionEnd = end;
    record = std::make_unique<TRecordLayer>(&options, TRandomsTestLayer::StaticClass());
    layer = record->GetHandshakeLayer();
    layer->GetSessionInfo().CipherAlgorithm = suite;
    layer->SetProtocolService(THandshakeProtocolService::Create(spTls13, layer, end));
    service = static_cast<TTls13HandshakeProtocol*>(layer->GetProtocolService());
  }
  // Takes a whole handshake message with its 4-byte header, as the transcript hash covers headers
  // too. Feed only hashes the bytes, so a test may feed messages that no side parses.
  void Feed(const char* hex) {
    const TBytes b = FromHex(hex);
    service->UpdateTranscript(b.data(), Integer(b.size()));
  }
  void Feed(const TBytes& b) { service->UpdateTranscript(b.data(), Integer(b.size())); }
  // Everything the record layer wrote so far.
  TBytes Drain() { return DrainOutput(*record); }
  // The trace's hellos read and every secret derived through the resumption secret, with the
  // trace's shared secret.
  void DeriveThroughResumption() {
    // The application secrets are derived here over a transcript that ends at ServerHello, so they
    // and the resumption secret differ from the trace's. That is enough for the ticket tests,
    // which compare the secret only with itself.
    Feed(kClientHello);
    Feed(kServerHello);
    service->ComputeEarlySecret({});
    service->ComputeHandshakeSecret(FromHex(kSharedSecret));
    service->ComputeApplicationSecrets();
    service->ComputeResumptionSecret();
  }
  // The CertificateVerify message the side signs with own, header first.
  TBytes SignVerify(THxCertificate* own) {
    // WriteHeader comes after the body because the header holds the body's length. DataEnd, not
    // the size of the buffer, marks where the message ends.
    THandshakeMessage m;
    m.Reset(htCertificateVerify);
    service->SignCertificateVerify(m, own);
    m.WriteHeader();
    return TBytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
  }
  // The description code of the alert the side sent last; -1 when none was written.
  int LastAlert() {
    // A plain alert record is 7 bytes: type 21, two version bytes, a two-byte length, the level
    // and the description. The type is thus looked for 7 bytes from the end and the description is
    // the last byte. The call drains the output, so a second call gives -1.
    const TBytes out = Drain();
    if (out.size() < 7 || out[out.size() - 7] != 21) return -1;
    return out.back();
  }

  // The record layer is given the address of options and reads handlers set on it later, so a
  // TSide has to stay where it was built. Declared first, options is also destroyed after the
  // record layer.
  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> record;
  // Both raw pointers are borrowed: they are reached through record and TSide does not delete
  // them.
  THandshakeLayer* layer = nullptr;
  TTls13HandshakeProtocol* service = nullptr;
};

// Runs f, which must raise EHxAlertError with Code after sending the alert Description.
template <class F>
void ExpectAlert(TSide& side, THxAlertDescription description, THxErrorCode code, F&& f) {
  // Output from earlier steps is dropped first, so that an old alert cannot pass for the one f
  // should send.
  side.Drain();
  try {
    f();
    // ADD_FAILURE records the failure and goes on, so the alert is still compared below. An
    // exception of another type is not caught here and fails the test by leaving it.
    ADD_FAILURE() << "nothing raised";
  } catch (const EHxAlertError& e) {
    EXPECT_EQ(e.ErrorCode, code);
  }
  EXPECT_EQ(side.LastAlert(), AlertDescriptionCodes[description]);
}

// A received message over its own copy of Hex.
struct TReceived {
  // Members are initialised in the order of their declaration, so data must stay above message,
  // which reads from it.
  explicit TReceived(const TBytes& bytes) : data(bytes), message(data, 0) {}
  TBytes data;
  THandshakeMessage message;
};

// Drops the 4-byte handshake header (one type byte, 24-bit length), since CheckFinished takes the
// bare verify data. The input must hold at least those 4 bytes.
TBytes Body(const char* hex) {
  const TBytes b = FromHex(hex);
  return TBytes(b.begin() + 4, b.end());
}

// ---------------------------------------------------------------------------------------------
// HKDF

struct THkdfCase {
  const char* Name;
  // Inputs and expected values are hex text; Length counts output bytes, so Okm has twice as many
  // characters.
  std::string Ikm, Salt, Info;
  Integer Length;
  const char* Prk;
  const char* Okm;
};

// Repeat("0b", 22) gives 44 hex characters, which decode to 22 bytes.
std::string Repeat(const char* hex, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += hex;
  return s;
}

// The upper end is excluded: Range(0, 13) is 00 to 0c, 13 bytes. The counter is an int so that an
// end of 0x100 can be reached and ff is still written.
std::string Range(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += ToHex(TBytes{Byte(i)});
  return s;
}

// Each case runs Extract through the service, then Expand twice: in one call, and in pieces that
// have to join to the same output.
TEST(Hkdf, Rfc5869Sha256) {
  const THkdfCase cases[] = {
      {"basic", Repeat("0b", 22), Range(0, 13), Range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"longer inputs", Range(0, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", Repeat("0b", 22), "", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  TSide side(ceClient);
  for (const THkdfCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The salt comes first and the key material second. The hash is that of the side's suite,
    // SHA-256 for the default one, which is why one side serves all cases.
    const TBytes prk = side.service->HkdfExtract(FromHex(c.Salt), FromHex(c.Ikm));
    EXPECT_EQ(ToHex(prk), c.Prk);
    THMACDeriveKeyBytes whole(CipherFactory::GetHashClass(haSHA2_256), prk, FromHex(c.Info));
    EXPECT_EQ(ToHex(whole.GetBytes(c.Length)), c.Okm);
    // The stream continues across calls and block boundaries.
    THMACDeriveKeyBytes pieces(CipherFactory::GetHashClass(haSHA2_256), prk, FromHex(c.Info));
    std::string joined;
    // The pieces 1, 0 and 31 end exactly at the first 32-byte block, and 2 begins the second. The
    // rest is 8 bytes for a length of 42; for 82 it is 48 bytes, from offset 34 across the block
    // boundary at 64. A case needs a Length of at least 34.
    for (Integer n : {Integer(1), Integer(0), Integer(31), Integer(2), c.Length - 34})
      joined += ToHex(pieces.GetBytes(n));
    EXPECT_EQ(joined, c.Okm);
  }
}

TEST(Hkdf, RefusesBadArguments) {
  const TBytes key(32, 1);
  EXPECT_THROW(THMACDeriveKeyBytes(nullptr, key, {}), EHxError);
  EXPECT_THROW(THMACDeriveKeyBytes(CipherFactory::GetHashClass(haSHA2_256), {}, {}), EHxError);
  THMACDeriveKeyBytes stream(CipherFactory::GetHashClass(haSHA2_256), key, {});
  EXPECT_THROW(stream.GetBytes(-1), EHxError);
  // 255 blocks is the most the one-byte counter allows; a longer request reads nothing.
  EXPECT_THROW(stream.GetBytes(255 * 32 + 1), EHxError);
  // This is the largest signed 32-bit value, where a limit check that first adds to the count
  // would overflow.
  EXPECT_THROW(stream.GetBytes(0x7FFFFFFF), EHxError);
  // The full 255 * 32 = 8160 bytes are still there, which shows that the refused requests above
  // used up nothing. After this read one more byte is refused, while a request for none still
  // succeeds.
  EXPECT_EQ(stream.GetBytes(255 * 32).size(), 255u * 32);
  EXPECT_THROW(stream.GetBytes(1), EHxError);
  EXPECT_EQ(stream.GetBytes(0).size(), 0u);
}

TEST(Hkdf, ExpandLabelRefusesLongContext) {
  TSide side(ceClient);
  // The context's length is written in one byte, so 255 bytes is the longest that fits and 256 has
  // to be refused rather than cut to a length of 0.
  EXPECT_EQ(side.service->HkdfExpandLabel(TBytes(32, 1), "key", TBytes(255, 2), 16).size(), 16u);
  ExpectAlert(side, adDecodeError, seInvalidInputArgs,
              [&] { side.service->HkdfExpandLabel(TBytes(32, 1), "key", TBytes(256, 2), 16); });
}

// ---------------------------------------------------------------------------------------------
// RFC 8448, simple 1-RTT handshake

TEST(Rfc8448, ClientKeySchedule) {
  // The test walks the client's side in protocol order. Each secret is taken over the transcript
  // as it stands at that moment, so moving a Feed across a Compute, Make, Check or Verify call
  // changes the result.
  TSide client(ceClient);
  std::vector<std::pair<std::string, std::string>> observed;
  // Set before the first derivation so that no secret is missed; names, values and order are
  // compared at the end.
  client.service->SecretObserver = [&](std::string_view label, const TBytes& secret) {
    observed.emplace_back(std::string(label), ToHex(secret));
  };
  TTls13HandshakeProtocol& s = *client.service;
  client.Feed(kClientHello);
  client.Feed(kServerHello);
  // The empty key stands for a handshake without a pre-shared key. The handshake secret is
  // extracted from the early one and the application secrets from the handshake one, so the three
  // calls have to keep this order.
  s.ComputeEarlySecret({});
  s.ComputeHandshakeSecret(FromHex(kSharedSecret));
  EXPECT_EQ(ToHex(s.GetClientTrafficSecret()), kClientHandshakeTrafficSecret);
  EXPECT_EQ(ToHex(s.GetServerTrafficSecret()), kServerHandshakeTrafficSecret);

  // For a client the encrypting half comes from the client's secret and the decrypting half from
  // the server's. No MAC objects are made because an AEAD suite authenticates within the cipher.
  auto hsKeys = s.CreateCipherSuite(s.GetCipherSuiteDescriptor(), cpBoth);
  EXPECT_EQ(ToHex(hsKeys->EncryptFixedIV), kClientHandshakeIV);
  EXPECT_EQ(ToHex(hsKeys->DecryptFixedIV), kServerHandshakeIV);
  EXPECT_FALSE(hsKeys->EncryptMAC);
  EXPECT_FALSE(hsKeys->DecryptMAC);
  // The cipher objects are not asked for their key, so the key is derived again with the label
  // "key" and compared: 16 bytes for AES-128.
  EXPECT_EQ(ToHex(s.HkdfExpandLabel(s.GetServerTrafficSecret(), "key", {}, 16)),
            kServerHandshakeKey);
  EXPECT_EQ(ToHex(s.HkdfExpandLabel(s.GetClientTrafficSecret(), "key", {}, 16)),
            kClientHandshakeKey);

  client.Feed(kEncryptedExtensions);
  // The server's certificate and its signature over the transcript.
  TCertificateMessageList certificates;
  TReceived certificate(FromHex(kCertificate));
  s.ReadCertificateList(certificate.message, certificates);
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(certificates[0]->GetName(), "0");
  EXPECT_EQ(certificates[0]->GetSubject(), "rsa");
  // The server's signature covers the transcript through Certificate, so Certificate goes in
  // before the check and CertificateVerify only after it.
  client.Feed(kCertificate);
  TReceived verify(FromHex(kCertificateVerify));
  s.VerifyCertificateVerify(verify.message, certificates[0].get());
  client.Feed(kCertificateVerify);

  const TBytes finished = Body(kServerFinished);
  // The MAC covers everything before the Finished itself. Feeding kServerFinished first would make
  // a good message fail.
  s.CheckFinished(finished, 0, Integer(finished.size()));
  client.Feed(kServerFinished);
  // The application secrets cover the transcript through the server's Finished and no further, so
  // they are derived before the client's Finished is fed. From here on the two getters return
  // application secrets.
  s.ComputeApplicationSecrets();
  EXPECT_EQ(ToHex(s.GetClientTrafficSecret()), kClientApplicationTrafficSecret);
  EXPECT_EQ(ToHex(s.GetServerTrafficSecret()), kServerApplicationTrafficSecret);

  THandshakeMessage own;
  own.Reset(htFinished);
  // The client's Finished is still made under its handshake secret, though the application secrets
  // are already in place. The service therefore has to keep the older secret.
  s.MakeFinished(own);
  own.WriteHeader();
  EXPECT_EQ(ToHex(own.Data().data(), size_t(own.DataEnd)), kClientFinished);
  client.Feed(kClientFinished);
  // The resumption secret also covers the client's Finished, so it has to wait until that is fed.
  s.ComputeResumptionSecret();
  EXPECT_EQ(ToHex(s.GetResumptionSecret()), kResumptionMasterSecret);

  // The application keys protect the trace's first application record byte for byte.
  auto keys = s.CreateCipherSuite(s.GetCipherSuiteDescriptor(), cpBoth);
  EXPECT_EQ(ToHex(keys->EncryptFixedIV), kClientApplicationIV);
  EXPECT_EQ(ToHex(s.HkdfExpandLabel(s.GetClientTrafficSecret(), "key", {}, 16)),
            kClientApplicationKey);
  client.layer->SetInHandshake(false);
  // Empties the output so that the next Drain holds the one application record and nothing else.
  client.Drain();
  // The trace's record is the first under this key. Its nonce is the IV combined with sequence
  // number 0, so the count has to start at zero with the new cipher for the bytes to match.
  client.record->SetWriteCipher(std::move(keys->EncryptCipher), keys->EncryptFixedIV, nullptr);
  const TBytes payload = FromHex(kClientApplicationPayload);
  client.record->SendData(payload.data(), Integer(payload.size()), ctApplicationData);
  EXPECT_EQ(ToHex(client.Drain()), kClientApplicationRecord);

  // A post-handshake Finished is made under the application secret (value from Python's
  // HMAC and HKDF over the trace's transcript and a stand-in request).
  client.Feed("0d0000050000020000");
  own.Reset(htFinished);
  s.MakeFinished(own);
  // The comparison starts at byte 4 because WriteHeader was not called again after Reset; only the
  // verify data is of interest.
  EXPECT_EQ(ToHex(own.Data().data() + 4, size_t(own.DataEnd - 4)),
            "86c93e1fcaebc1f0970a60b4164ed58958379d49dbc2a0784c21ddd01f9ec337");

  // The observer hears of the four traffic secrets, the client's before the server's in each pair.
  // The early secret, the resumption secret and the later Finished add no entry.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", kClientHandshakeTrafficSecret},
      {"SERVER_HANDSHAKE_TRAFFIC_SECRET", kServerHandshakeTrafficSecret},
      {"CLIENT_TRAFFIC_SECRET_0", kClientApplicationTrafficSecret},
      {"SERVER_TRAFFIC_SECRET_0", kServerApplicationTrafficSecret}};
  EXPECT_EQ(observed, expected);
}

// The same trace from the other end: the server makes what the client test checks and checks what
// it makes, and both must reach the same resumption secret.
TEST(Rfc8448, ServerKeySchedule) {
  TSide server(ceServer);
  TTls13HandshakeProtocol& s = *server.service;
  server.Feed(kClientHello);
  // Called while the transcript holds the ClientHello alone, as the saved hash is to be of that
  // message.
  s.SaveClientHelloHash();
  // The early secret does not depend on the transcript. It is derived here before ServerHello and
  // in the client test after it, and both lead to the trace's handshake secrets.
  s.ComputeEarlySecret({});
  server.Feed(kServerHello);
  s.ComputeHandshakeSecret(FromHex(kSharedSecret));
  auto hsKeys = s.CreateCipherSuite(s.GetCipherSuiteDescriptor(), cpBoth);
  EXPECT_EQ(ToHex(hsKeys->EncryptFixedIV), kServerHandshakeIV);
  EXPECT_EQ(ToHex(hsKeys->DecryptFixedIV), kClientHandshakeIV);
  server.Feed(kEncryptedExtensions);
  server.Feed(kCertificate);
  server.Feed(kCertificateVerify);
  THandshakeMessage own;
  own.Reset(htFinished);
  s.MakeFinished(own);
  own.WriteHeader();
  EXPECT_EQ(ToHex(own.Data().data(), size_t(own.DataEnd)), kServerFinished);
  server.Feed(kServerFinished);
  s.ComputeApplicationSecrets();
  // The client's Finished is still checked under its handshake secret.
  const TBytes finished = Body(kClientFinished);
  // The server moves to its application secrets before the client's Finished arrives, so the
  // client's handshake secret must outlast ComputeApplicationSecrets.
  s.CheckFinished(finished, 0, Integer(finished.size()));
  server.Feed(kClientFinished);
  s.ComputeResumptionSecret();
  EXPECT_EQ(ToHex(s.GetResumptionSecret()), kResumptionMasterSecret);

  // The remote part reads the client's application record.
  auto keys = s.CreateCipherSuite(s.GetCipherSuiteDescriptor(), cpRemote);
  // With cpRemote only the reading half is made, so the encrypting cipher stays null.
  EXPECT_FALSE(keys->EncryptCipher);
  ASSERT_TRUE(keys->DecryptCipher);
  server.layer->SetInHandshake(false);
  server.record->SetReadCipher(std::move(keys->DecryptCipher), keys->DecryptFixedIV, nullptr);
  TSink sink;
  TRecordMessage in;
  Integer missing = 0;
  FeedRecords(*server.record, in, sink, FromHex(kClientApplicationRecord), missing);
  EXPECT_EQ(ToHex(sink.Data), kClientApplicationPayload);
}

// After a HelloRetryRequest the first ClientHello is replaced in the transcript by a synthetic
// message: type 254, a 24-bit length and the hello's hash. With SHA-256 that is 4 + 32 = 36 bytes.
// The hash must be saved before the reset, which drops the hello itself.
TEST(Rfc8448, RetryTranscriptIsMessageHash) {
  TSide server(ceServer);
  server.Feed(kRetryFirstClientHello);
  server.service->SaveClientHelloHash();
  server.service->ResetTranscriptForRetry();
  EXPECT_EQ(
      ToHex(server.service->GetTranscript().data(), size_t(server.service->GetTranscriptLength())),
      kRetryMessageHash);
}

TEST(Rfc8448, ResumptionBinder) {
  const TBytes resumed = FromHex(kResumedClientHello);
  TSide client(ceClient);
  // The ClientHello as written, with a zero binder, then filled in.
  THandshakeMessage hello;
  hello.Reset(htClientHello);
  // Copies the body without its 4-byte header and its last 32 bytes, the binder. The list length
  // and the binder's length byte stay in, and the zeros written next fill the binder's place.
  hello.WriteBuffer(resumed, 4, Integer(resumed.size()) - 4 - 32);
  hello.WriteBytes(TBytes(32, 0));
  // The binder's hash begins with the message header, whose length already counts the binders, so
  // the header has to be written before WritePskBinder runs.
  hello.WriteHeader();
  client.service->WritePskBinder(hello, FromHex(kResumptionMasterSecret), FromHex(kTicketNonce));
  EXPECT_EQ(ToHex(hello.Data().data(), size_t(hello.DataEnd)), kResumedClientHello);
  // The hashed part stops before the binders list, which takes 35 bytes here: 2 for the list
  // length, 1 for the binder's length and 32 for the binder.
  EXPECT_EQ(
      ToHex(client.service->ComputeBinder(resumed, 0, Integer(resumed.size()) - 35,
                                          FromHex(kResumptionMasterSecret), FromHex(kTicketNonce))),
      kResumedBinder);
  // A message that does not end in a binders list of one binder is refused.
  THandshakeMessage bad;
  bad.Reset(htClientHello);
  // With a body of zeros, the byte 33 from the end, where the length of a 32-byte binder would
  // stand, is 0.
  bad.WriteBytes(TBytes(40, 0));
  bad.WriteHeader();
  EXPECT_THROW(client.service->WritePskBinder(bad, FromHex(kResumptionMasterSecret), {}), EHxError);
}

// ---------------------------------------------------------------------------------------------
// SHA-384 (values from an independent Python composition of the same steps)

TEST(KeySchedule, Sha384SuiteGives48ByteSecrets) {
  // The suite alone moves the whole schedule to SHA-384. The trace's hellos are only hashed, so it
  // does not matter that they were written for a SHA-256 suite.
  TSide server(ceServer, caAES_256_GCM_SHA384);
  TTls13HandshakeProtocol& s = *server.service;
  EXPECT_EQ(s.HashLength(), 48);
  EXPECT_EQ(s.GetEmptyHash().size(), 48u);
  server.Feed(kClientHello);
  server.Feed(kServerHello);
  s.ComputeEarlySecret({});
  s.ComputeHandshakeSecret(FromHex(kSharedSecret));
  EXPECT_EQ(ToHex(s.GetClientTrafficSecret()),
            "29577dc122959b0e087c1eedb7a81bf2bf2cafb97c8bccc06536230567a8d85e734a0fb1da5926e4d83a5"
            "8989fdab7c6");
  EXPECT_EQ(ToHex(s.GetServerTrafficSecret()),
            "25351eb01a5c05cb096c6810d72fedf4735d48c878ee62ed44187b3fb6b57feba5c7f3b2fb622c28acb96"
            "4ac70dba494");
  // For a server the remote half comes from the client's secret, so this IV and the key below
  // belong to the same direction. AES-256 takes 32 key bytes.
  auto keys = s.CreateCipherSuite(s.GetCipherSuiteDescriptor(), cpRemote);
  EXPECT_EQ(ToHex(keys->DecryptFixedIV), "227f2214e905f07b709a17b3");
  EXPECT_EQ(ToHex(s.HkdfExpandLabel(s.GetClientTrafficSecret(), "key", {}, 32)),
            "d6b595d94f5960d3d789825ea1abc87155138e9a2ecd552a0948f18df1677b45");
  THandshakeMessage own;
  own.Reset(htFinished);
  s.MakeFinished(own);
  EXPECT_EQ(ToHex(own.Data().data() + 4, size_t(own.DataEnd - 4)),
            "49b1ee4859b5462655a5af0e37f614227c5f786206a0a5813830c9be0a0a07469250e8b60d510534ef7e5"
            "919c6f7e911");
  // A bare Finished header with length 0 moves the transcript on, so the application secrets are
  // taken over other bytes than the handshake secrets were.
  server.Feed(TBytes{0x14, 0, 0, 0});
  s.ComputeApplicationSecrets();
  EXPECT_EQ(ToHex(s.GetClientTrafficSecret()),
            "e4ee41f018bbf715543f43e38e8b2070ee74326d465516b9da908936243bfee1d73cd96dd43fe6ae3873b"
            "93e87859124");
  // Only the size is checked: the binder is an HMAC and so as long as the suite's hash.
  EXPECT_EQ(s.ComputeBinder(TBytes(10, 1), 0, 10, TBytes(48, 2), {}).size(), 48u);
}

// CreateCipherSuite refuses a suite without AEAD and a call made before any traffic secret exists.
// The second half uses a good descriptor, so the absent secret is what remains to refuse.
TEST(KeySchedule, NonAeadSuiteAndMissingSecretsRefused) {
  TSide client(ceClient);
  EXPECT_THROW(client.service->CreateCipherSuite(
                   TCipherSuites::GetDescriptor(caRSA_AES_128_CBC_SHA), cpBoth),
               EHxError);
  // No traffic secret yet: no key can be made.
  EXPECT_THROW(
      client.service->CreateCipherSuite(client.service->GetCipherSuiteDescriptor(), cpLocal),
      EHxError);
}

// ---------------------------------------------------------------------------------------------
// Finished

// A client past the RFC 8448 handshake keys, ready to check the server's Finished.
struct TFinishedSide : TSide {
  // Stops after CertificateVerify because the server's Finished covers the transcript up to that
  // point. Feeding the Finished here would make the unchanged one fail too.
  TFinishedSide() : TSide(ceClient) {
    Feed(kClientHello);
    Feed(kServerHello);
    service->ComputeEarlySecret({});
    service->ComputeHandshakeSecret(FromHex(kSharedSecret));
    Feed(kEncryptedExtensions);
    Feed(kCertificate);
    Feed(kCertificateVerify);
  }
};

TEST(Finished, RefusesChangedOrWrongLength) {
  struct TCase {
    const char* Name;
    int Flip;  // index of a changed byte, or -1
    int Length;
    THxAlertDescription Alert;
    THxErrorCode Code;
  };
  const TCase cases[] = {
      {"first byte changed", 0, 32, adDecryptError, seHashVerificationNotCorrespond},
      {"last byte changed", 31, 32, adDecryptError, seHashVerificationNotCorrespond},
      {"one byte short", -1, 31, adDecodeError, seInvalidMessage},
      {"one byte long", -1, 33, adDecodeError, seInvalidMessage},
      {"empty", -1, 0, adDecodeError, seInvalidMessage},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own side, so a refusal and its alert leave nothing behind for the next
    // one.
    TFinishedSide side;
    TBytes data = Body(kServerFinished);
    // Shortens or pads with zeros. For 33 the first 32 bytes are the right verify data, so only
    // the length check can refuse it. Wrong lengths end in a decode error and wrong contents in a
    // decrypt error.
    data.resize(size_t(c.Length), 0);
    if (c.Flip >= 0) data[size_t(c.Flip)] ^= 1;
    // Placed at an offset inside a larger buffer, as the layer hands it.
    TBytes buffer(3 + data.size(), 0xEE);
    std::copy(data.begin(), data.end(), buffer.begin() + 3);
    ExpectAlert(side, c.Alert, c.Code,
                [&] { side.service->CheckFinished(buffer, 3, Integer(data.size())); });
  }
  // The unchanged data passes at the same offset, so the refusals above come from the changes and
  // not from the placement.
  TFinishedSide side;
  const TBytes data = Body(kServerFinished);
  TBytes buffer(3 + data.size(), 0xEE);
  std::copy(data.begin(), data.end(), buffer.begin() + 3);
  side.service->CheckFinished(buffer, 3, 32);
}

// ---------------------------------------------------------------------------------------------
// CertificateVerify

std::unique_ptr<THxCertificate> LoadCertificate(const char* certificatePem, const char* keyPem) {
  auto certificate = std::make_unique<THxCertificate>();
  TMemoryStream stream;
  stream.WriteBuffer(certificatePem, Int64(std::strlen(certificatePem)));
  // Writing leaves the position at the end, so without this rewind the import would start behind
  // the data.
  stream.SetPosition(0);
  certificate->ImportFromStream(stream);
  // Without a key the certificate holds just the public part, as a peer's does. With one, the
  // certificate takes over ownership of the key and can sign.
  if (keyPem) {
    auto key = std::make_unique<THxKey>();
    key->ImportFromBytes(TBytes(keyPem, keyPem + std::strlen(keyPem)));
    certificate->SetPrivateKey(std::move(key));
  }
  return certificate;
}

struct TKeyCase {
  const char* Name;
  const char* Key;
  const char* Certificate;
  // The scheme's code as sent in the first two bytes of the CertificateVerify body.
  UInt16 Scheme;
  // The signature covers the transcript's hash, so each side must run a suite with the same hash
  // as the one signed over: SHA-384 when this is set, else SHA-256.
  bool Suite384;
  const char* Signature;
};

// KEY_CASE(P256) becomes {"P256", kP256Key, kP256Certificate, kP256Scheme, kP256Suite384,
// kP256Signature}, so each name needs these five constants in the included vectors.
#define KEY_CASE(n) \
  { #n, k##n##Key, k##n##Certificate, k##n##Scheme, k##n##Suite384, k##n##Signature }
// Later tests pick entries by index: 0 Rsa, 1 RsaPss, 2 RsaPss384, 3 P256 and 4 P384. New entries
// belong at the end.
const TKeyCase kKeyCases[] = {KEY_CASE(Rsa),  KEY_CASE(RsaPss), KEY_CASE(RsaPss384), KEY_CASE(P256),
                              KEY_CASE(P384), KEY_CASE(P521),   KEY_CASE(Ed25519)};
#undef KEY_CASE

TBytes SignedTranscript() {
  // The transcript is plain text and not hex. It is measured with strlen, so it cannot contain a
  // zero byte.
  return TBytes(kSignedTranscript, kSignedTranscript + std::strlen(kSignedTranscript));
}

// A CertificateVerify body of the scheme code and signature.
TBytes VerifyBody(UInt16 code, const TBytes& signature) {
  // The result starts with the 4-byte header, so the code stands at bytes 4 and 5 and the
  // signature's two-byte length at 6 and 7. The signature may be empty; a refusal test needs that.
  THandshakeMessage m;
  m.Reset(htCertificateVerify);
  m.WriteUInt16(code);
  m.WriteVector16(signature);
  m.WriteHeader();
  return TBytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
}

// Each signature is checked three ways: as it is, with one bit changed, and by a side of the wrong
// role. No secrets are derived, since the signature covers the transcript and not a key.
TEST(CertificateVerify, AcceptsOutsideSignatures) {
  for (const TKeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.Name);
    auto certificate = LoadCertificate(c.Certificate, nullptr);
    TSide client(ceClient, c.Suite384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
    client.Feed(SignedTranscript());
    TReceived good(VerifyBody(c.Scheme, FromHex(c.Signature)));
    client.service->VerifyCertificateVerify(good.message, certificate.get());
    // One changed bit of the signature is refused.
    TBytes bad = FromHex(c.Signature);
    // The xor changes one bit and leaves the length and the scheme code as they were, so the
    // refusal has to come from the signature check itself.
    bad[bad.size() / 2] ^= 0x10;
    TReceived changed(VerifyBody(c.Scheme, bad));
    ExpectAlert(client, adDecryptError, seHashVerificationNotCorrespond, [&] {
      client.service->VerifyCertificateVerify(changed.message, certificate.get());
    });
    // So is a server's signature presented as a client's (the context string differs).
    TSide server(ceServer, c.Suite384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
    server.Feed(SignedTranscript());
    TReceived again(VerifyBody(c.Scheme, FromHex(c.Signature)));
    ExpectAlert(server, adDecryptError, seHashVerificationNotCorrespond,
                [&] { server.service->VerifyCertificateVerify(again.message, certificate.get()); });
  }
}

TEST(CertificateVerify, SignsWithTheKeysSchemeAndVerifies) {
  for (const TKeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.Name);
    auto own = LoadCertificate(c.Certificate, c.Key);
    auto peer = LoadCertificate(c.Certificate, nullptr);
    // Both roles sign because the context string in the signed data names the signer's role. The
    // checker takes the opposite role, and its certificate copy has no private key.
    for (THxSSLConnectionEnd signer : {ceServer, ceClient}) {
      TSide signing(signer, c.Suite384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
      TSide checking(signer == ceServer ? ceClient : ceServer,
                     c.Suite384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
      signing.Feed(SignedTranscript());
      checking.Feed(SignedTranscript());
      const TBytes bytes = signing.SignVerify(own.get());
      // The scheme follows the header, high byte first. No peer schemes are set here, so the
      // signer falls back on the scheme that belongs to its key.
      EXPECT_EQ((bytes[4] << 8) | bytes[5], c.Scheme);
      TReceived received(bytes);
      checking.service->VerifyCertificateVerify(received.message, peer.get());
    }
  }
}

TEST(CertificateVerify, ServerTakesFirstClientSchemeThatFitsTheKey) {
  struct TCase {
    const char* Name;
    // The reference is good for the whole test because kKeyCases lives as long as the program.
    const TKeyCase& Key;
    std::vector<THxSSLSignatureScheme> Offered;
    UInt16 Expected;
  };
  // The peer's order decides among schemes that fit. In the first row PKCS #1, SHA-1 and ECDSA
  // drop out, and PSS_PSS needs an RSASSA-PSS key, so RSAE_SHA384 (0x0805) wins although
  // RSAE_SHA256 follows. In the last row nothing fits a P-256 key and its own scheme, 0x0403, is
  // used.
  const TCase cases[] = {
      {"RSA skips PKCS #1 and SHA-1",
       kKeyCases[0],
       {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA1, ssECDSA_SECP256r1_SHA256, ssRSA_PSS_PSS_SHA256,
        ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_RSAE_SHA256},
       0x0805},
      {"RSASSA-PSS key takes a pss scheme",
       kKeyCases[1],
       {ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_PSS_SHA512, ssRSA_PSS_PSS_SHA256},
       0x080b},
      {"PSS key bound to SHA-384",
       kKeyCases[2],
       {ssRSA_PSS_PSS_SHA256, ssRSA_PSS_PSS_SHA384},
       0x080a},
      {"P-384 skips the P-256 scheme",
       kKeyCases[4],
       {ssECDSA_SECP256r1_SHA256, ssECDSA_SHA1, ssEd25519, ssECDSA_SECP384r1_SHA384},
       0x0503},
      {"nothing fits: the key's own scheme", kKeyCases[3], {ssRSA_PSS_RSAE_SHA256}, 0x0403},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto own = LoadCertificate(c.Key.Certificate, c.Key.Key);
    TSide server(ceServer, c.Key.Suite384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
    TSide client(ceClient, c.Key.Suite384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
    server.Feed(SignedTranscript());
    client.Feed(SignedTranscript());
    server.service->PeerSignatureSchemes = c.Offered;
    const TBytes bytes = server.SignVerify(own.get());
    EXPECT_EQ((bytes[4] << 8) | bytes[5], c.Expected);
    TReceived received(bytes);
    // The temporary certificate lives until the end of the full expression, so the raw pointer
    // holds for the call.
    client.service->VerifyCertificateVerify(received.message,
                                            LoadCertificate(c.Key.Certificate, nullptr).get());
  }
}

TEST(CertificateVerify, RefusesSchemesByRule) {
  const TKeyCase& rsa = kKeyCases[0];
  const TKeyCase& p256 = kKeyCases[3];
  struct TCase {
    const char* Name;
    const TKeyCase& Key;
    UInt16 Code;
    std::vector<THxSSLSignatureScheme> Offered;  // empty: the default offer
    THxAlertDescription Alert;
    THxErrorCode Error;
  };
  // The alert shows which rule refused. An unknown code or a scheme that does not suit the key
  // gives decrypt_error, SHA-1 gives insufficient_security, and a known scheme that is barred from
  // TLS 1.3 or was not offered gives illegal_parameter. 0x0809 needs an RSASSA-PSS key, which an
  // rsaEncryption key is not, though both are RSA.
  const TCase cases[] = {
      {"unknown code", rsa, 0x0777, {}, adDecryptError, seInvalidSignatureSchemeAlgorithm},
      {"RSA PKCS #1 SHA-1", rsa, 0x0201, {}, adInsufficientSecurity, seInvalidHashAlgorithm},
      {"ECDSA SHA-1", p256, 0x0203, {}, adInsufficientSecurity, seInvalidHashAlgorithm},
      {"PKCS #1 under TLS 1.3",
       rsa,
       0x0401,
       {},
       adIllegalParameter,
       seInvalidSignatureSchemeAlgorithm},
      {"not offered",
       rsa,
       0x0804,
       {ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA384},
       adIllegalParameter,
       seInvalidSignatureSchemeAlgorithm},
      {"curve of another key",
       p256,
       0x0503,
       {},
       adDecryptError,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"ECDSA scheme for an RSA key",
       rsa,
       0x0403,
       {},
       adDecryptError,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"pss scheme for an rsaEncryption key",
       rsa,
       0x0809,
       {},
       adDecryptError,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto certificate = LoadCertificate(c.Key.Certificate, nullptr);
    TSide client(ceClient);
    client.Feed(SignedTranscript());
    client.service->LocalSignatureSchemes = c.Offered;
    // The signature is the table's own for this key and only the code in front is chosen by the
    // case, so the scheme rules are what is tested.
    TReceived received(VerifyBody(c.Code, FromHex(c.Key.Signature)));
    ExpectAlert(client, c.Alert, c.Error, [&] {
      client.service->VerifyCertificateVerify(received.message, certificate.get());
    });
  }
  // An empty signature and a missing certificate.
  auto certificate = LoadCertificate(rsa.Certificate, nullptr);
  TSide client(ceClient);
  // An empty signature is refused as malformed, with a decode error, rather than as a failed
  // check.
  TReceived empty(VerifyBody(0x0804, {}));
  ExpectAlert(client, adDecodeError, seInvalidMessage,
              [&] { client.service->VerifyCertificateVerify(empty.message, certificate.get()); });
  TReceived any(VerifyBody(0x0804, FromHex(rsa.Signature)));
  EXPECT_THROW(client.service->VerifyCertificateVerify(any.message, nullptr), EHxError);
  THandshakeMessage m;
  EXPECT_THROW(client.service->SignCertificateVerify(m, nullptr), EHxError);
}

// ---------------------------------------------------------------------------------------------
// CertificateRequest and Certificate bodies

TBytes Written(THandshakeMessage& m) {
  // Call it once the body is complete: the header takes the body's length at this moment.
  m.WriteHeader();
  return TBytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
}

// One server and one client pass through both kinds of request. What the server accepts depends on
// the last request it wrote, so the order of the blocks matters.
TEST(CertificateBodies, RequestDuringAndAfterTheHandshake) {
  TSide server(ceServer);
  TSide client(ceClient);
  THandshakeMessage m;
  m.Reset(htCertificateRequest);
  server.service->WriteCertificateRequest(m, nullptr);
  const TBytes during = Written(m);
  // Empty context, one extension: signature_algorithms (13) with the default fifteen schemes.
  EXPECT_EQ(ToHex(TBytes(during.begin() + 4, during.begin() + 11)), "000024000d0020");
  EXPECT_EQ(during.size(), 4u + 1 + 2 + 4 + 2 + 30);
  TReceived request(during);
  EXPECT_EQ(client.service->ReadCertificateRequest(request.message)->Count(), 0);
  // Reading a request stores the peer's schemes for a later signature. Writing one leaves the
  // default offer in LocalSignatureSchemes, the list a received CertificateVerify is held against.
  EXPECT_EQ(client.service->PeerSignatureSchemes.size(), 15u);
  EXPECT_EQ(server.service->LocalSignatureSchemes.size(), 15u);

  // Post-handshake: a fresh 16-byte context each time, echoed by the client.
  server.layer->SetInHandshake(false);
  m.Reset(htCertificateRequest);
  server.service->WriteCertificateRequest(m, nullptr);
  const TBytes after = Written(m);
  EXPECT_EQ(after[4], 16);
  m.Reset(htCertificateRequest);
  server.service->WriteCertificateRequest(m, nullptr);
  const TBytes again = Written(m);
  // Bytes 5 to 20 are the context behind its length byte. It has to differ between requests so
  // that an answer belongs to just one of them.
  EXPECT_NE(ToHex(TBytes(after.begin() + 5, after.begin() + 21)),
            ToHex(TBytes(again.begin() + 5, again.begin() + 21)));
  // The client reads the second request, which is the server's current one, and will echo its
  // context in the Certificate below.
  TReceived postRequest(again);
  client.service->ReadCertificateRequest(postRequest.message);

  auto certificate = LoadCertificate(kP256Certificate, nullptr);
  std::vector<THxCertificate*> chain{certificate.get()};
  m.Reset(htCertificate);
  client.service->WriteCertificateList(m, &chain);
  const TBytes list = Written(m);
  const TBytes& der = certificate->GetRawData();
  // Context, 24-bit list length, 24-bit certificate length, DER, no entry extensions.
  EXPECT_EQ(ToHex(TBytes(list.begin() + 4, list.begin() + 21)),
            ToHex(TBytes(again.begin() + 4, again.begin() + 21)));
  const size_t n = der.size();
  // The sum is 4 for the header, 17 for the context with its length, 3 and 3 for the list and
  // certificate lengths, n for the DER and 2 for the empty extensions.
  EXPECT_EQ(list.size(), 4 + 17 + 3 + 3 + n + 2);
  // The list length counts one entry: 3 length bytes, n DER bytes and 2 extension bytes, so n + 5.
  EXPECT_EQ(ToHex(TBytes(list.begin() + 21, list.begin() + 27)),
            ToHex(TBytes{Byte((n + 5) >> 16), Byte((n + 5) >> 8), Byte(n + 5), Byte(n >> 16),
                         Byte(n >> 8), Byte(n)}));
  EXPECT_EQ(ToHex(TBytes(list.end() - 2, list.end())), "0000");
  TCertificateMessageList read;
  TReceived echoed(list);
  server.service->ReadCertificateList(echoed.message, read);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]->GetRawData(), der);
  EXPECT_EQ(read[0]->GetName(), "0");

  // The context of the first request is not the current one.
  TSide stale(ceClient);
  TReceived first(after);
  stale.service->ReadCertificateRequest(first.message);
  m.Reset(htCertificate);
  stale.service->WriteCertificateList(m, &chain);
  TReceived wrong(Written(m));
  ExpectAlert(server, adDecodeError, seInvalidMessage,
              [&] { server.service->ReadCertificateList(wrong.message, read); });
  // Nor is the empty context of a Certificate that answers no request.
  TSide unasked(ceClient);
  m.Reset(htCertificate);
  // A null chain writes a list of no certificates: one zero byte for the context and three for the
  // list length.
  unasked.service->WriteCertificateList(m, nullptr);
  const TBytes none = Written(m);
  EXPECT_EQ(ToHex(TBytes(none.begin() + 4, none.end())), "00000000");
  TReceived empty(none);
  ExpectAlert(server, adDecodeError, seInvalidMessage,
              [&] { server.service->ReadCertificateList(empty.message, read); });
  // A client that asked for nothing takes the empty context.
  TReceived emptyAgain(none);
  TCertificateMessageList nothing;
  // This side has read requests but written none, so the empty context is what it expects, and an
  // empty list is no error for the reader.
  client.service->ReadCertificateList(emptyAgain.message, nothing);
  EXPECT_TRUE(nothing.empty());
}

TEST(CertificateBodies, RefusesMalformedLists) {
  // The bytes are copied because the certificate is destroyed at the end of this statement.
  const TBytes der = LoadCertificate(kP256Certificate, nullptr)->GetRawData();
  // Builds a Certificate with one entry whose stated lengths can be off by the deltas while the
  // bytes stay in place. With all deltas 0 the message is well formed.
  auto build = [&](int listDelta, int certDelta, int extensions, bool corrupt) {
    THandshakeMessage m;
    m.Reset(htCertificate);
    m.WriteUInt8(0);
    TBytes body = der;
    // A DER certificate begins with the SEQUENCE tag 0x30; 0x02 marks an INTEGER, so the lengths
    // stay right and only the content is wrong.
    if (corrupt) body[0] = 0x02;
    m.WriteUInt24(UInt32(Integer(body.size()) + 5 + extensions + listDelta));
    m.WriteUInt24(UInt32(Integer(body.size()) + certDelta));
    m.WriteBytes(body);
    m.WriteUInt16(UInt16(extensions));
    m.WriteBytes(TBytes(size_t(extensions), 0));
    return Written(m);
  };
  struct TCase {
    const char* Name;
    int ListDelta, CertDelta, Extensions;
    bool Corrupt;
  };
  // With n DER bytes the true list length is n + 5. In row three the certificate is stated as n +
  // 1 bytes and swallows the first byte of the extension length, leaving one byte where two are
  // needed. In row five it is stated as n - 3, so the extension length would be read from inside
  // the DER.
  const TCase cases[] = {
      {"list longer than the message", 1, 0, 0, false},
      {"list shorter than the message", -1, 0, 0, false},
      {"certificate past the list", 0, 1, 0, false},
      {"not a certificate", 0, 0, 0, true},
      {"extensions past the list", 0, -3, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide client(ceClient);
    TReceived message(build(c.ListDelta, c.CertDelta, c.Extensions, c.Corrupt));
    TCertificateMessageList list;
    ExpectAlert(client, adDecodeError, seInvalidMessage,
                [&] { client.service->ReadCertificateList(message.message, list); });
    // A refused message must leave no partly read entries in the caller's list.
    EXPECT_TRUE(list.empty());
  }
  // Entry extensions are skipped.
  TSide client(ceClient);
  TReceived message(build(0, 0, 4, false));
  TCertificateMessageList list;
  client.service->ReadCertificateList(message.message, list);
  EXPECT_EQ(list.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Key update

TEST(KeyUpdate, NextSecretReplacesTheOld) {
  TSide client(ceClient);
  TTls13HandshakeProtocol& s = *client.service;
  client.Feed(kClientHello);
  client.Feed(kServerHello);
  s.ComputeEarlySecret({});
  s.ComputeHandshakeSecret(FromHex(kSharedSecret));
  client.Feed(kEncryptedExtensions);
  client.Feed(kCertificate);
  client.Feed(kCertificateVerify);
  // The Finished is fed without a check: the application secrets need just its bytes in the
  // transcript.
  client.Feed(kServerFinished);
  s.ComputeApplicationSecrets();
  // The next secret is HKDF-Expand-Label of the current one with the label "traffic upd", an empty
  // context and the hash's length. Each direction moves on its own, so the server's secret stays
  // as it was.
  s.UpdateClientTrafficSecret();
  // RFC 8446 7.2 over the trace's client application secret (Python's HKDF-Expand).
  const char* next = "fcdfcc72725aaee48bf64e4fd8b749cdbdbab39d90da0b26e2245ca6ea167207";
  EXPECT_EQ(ToHex(s.GetClientTrafficSecret()), next);
  EXPECT_EQ(ToHex(s.GetServerTrafficSecret()), kServerApplicationTrafficSecret);
  // The IV and key have to be made again after an update; cpLocal takes them from the client's new
  // secret.
  auto keys = s.CreateCipherSuite(s.GetCipherSuiteDescriptor(), cpLocal);
  EXPECT_EQ(ToHex(keys->EncryptFixedIV), "5dfb2c5938c3379b6cc5d1f2");
  EXPECT_EQ(ToHex(s.HkdfExpandLabel(s.GetClientTrafficSecret(), "key", {}, 16)),
            "3879d82f5f14056e623f2ce5bfc66fce");
  // A second update moves on from the new secret, never back to the old one.
  s.UpdateClientTrafficSecret();
  // The expected value starts from next, so a service that still derived from the first
  // application secret would fail here.
  EXPECT_EQ(ToHex(s.GetClientTrafficSecret()),
            ToHex(s.HkdfExpandLabel(FromHex(next), "traffic upd", {}, 32)));
  s.UpdateServerTrafficSecret();
  EXPECT_EQ(
      ToHex(s.GetServerTrafficSecret()),
      ToHex(s.HkdfExpandLabel(FromHex(kServerApplicationTrafficSecret), "traffic upd", {}, 32)));
}

// ---------------------------------------------------------------------------------------------
// Tickets and the server's binder check

TEST(Tickets, ReadNewSessionTicket) {
  TSide client(ceClient);
  THandshakeMessage m;
  m.Reset(htNewSessionTicket);
  // The fields go in wire order: lifetime, age add, a nonce with a one-byte length, a ticket with
  // a two-byte length, and 8 bytes of extensions.
  m.WriteUInt32(7200);
  m.WriteUInt32(0x01020304);
  m.WriteVector8(FromHex("0001"));
  m.WriteVector16(FromHex("a1a2a3a4a5"));
  m.WriteUInt16(8);
  // 002a is type 42, 0004 its length and 00004000 the value 16384.
  m.WriteBytes(FromHex("002a000400004000"));  // early_data with its maximum size
  TReceived received(Written(m));
  THxSSLSessionInfo session;
  client.service->ReadNewSessionTicket(received.message, session);
  ASSERT_EQ(session.Tickets.Count(), 1);
  auto* ticket = static_cast<THxNewSessionTicketExt*>(session.Tickets.Items(0));
  EXPECT_EQ(ticket->Lifetime, 7200u);
  EXPECT_EQ(ticket->AgeAdd, 0x01020304u);
  EXPECT_EQ(ToHex(ticket->Nonce), "0001");
  EXPECT_EQ(ToHex(ticket->Ticket), "a1a2a3a4a5");
  EXPECT_EQ(ticket->Extensions.Count(), 1);
  // The message carries no time, so the reader has to note the ticket's arrival itself; the
  // ticket's age is counted from it.
  EXPECT_NE(ticket->CreationTime, 0u);
}

// Whether the shared ticket code is there yet (it is built beside this service).
bool TicketsBuilt(TSide& side) {
  THxNewSessionTicket probe;
  THxSSLSessionInfo session;
  try {
    side.service->UnsealTicket(probe, session);
  } catch (const EHxError& e) {
    // Just this error code means that the method has no implementation. Any other EHxError is a
    // refusal of the empty probe ticket, which shows that the code is there.
    if (e.ErrorCode == seNotOverriddenMethod) return false;
  }
  return true;
}

bool SealingBuilt(TSide& side) {
  THxSSLSessionInfo session;
  session.CipherAlgorithm = caAES_128_GCM_SHA256;
  session.Protocol = spTls13;
  try {
    side.service->SealTicket(session);
  } catch (const EHxError& e) {
    // As in TicketsBuilt, an EHxError with another code still counts as built.
    if (e.ErrorCode == seNotOverriddenMethod) return false;
  }
  return true;
}

// A ClientHello whose only extension is pre_shared_key with the given identities (and zero
// binders of 32 bytes), and the server's parse of its extensions.
struct TPskHello {
  // Lengths are not known in advance, so each block reserves two bytes, remembers their offset and
  // fills them in once its content is written. An identity without an entry in ages gets 1000.
  explicit TPskHello(const std::vector<std::string>& identities,
                     const std::vector<UInt32>& ages = {}) {
    hello.Reset(htClientHello);
    // A version and four more bytes take the place of the hello's fixed fields. Receive skips
    // exactly these 6 bytes, so the two have to change together.
    hello.WriteBytes(FromHex("0303aabbccdd"));
    const Integer blockAt = hello.DataEnd;
    hello.Reserve(2);
    hello.WriteUInt16(41);
    const Integer bodyAt = hello.DataEnd;
    hello.Reserve(2);
    const Integer identitiesAt = hello.DataEnd;
    hello.Reserve(2);
    for (size_t i = 0; i < identities.size(); ++i) {
      hello.WriteVector16(TBytes(identities[i].begin(), identities[i].end()));
      hello.WriteUInt32(i < ages.size() ? ages[i] : 1000);
    }
    // A length leaves out its own two bytes. For "first" and "second" the entries are 2 + 5 + 4
    // and 2 + 6 + 4 bytes, so 23 is written.
    hello.SetUInt16(UInt16(hello.DataEnd - identitiesAt - 2), identitiesAt);
    // Each binder takes 33 bytes, a length byte and 32 zeros; two identities give 66.
    hello.WriteUInt16(UInt16(identities.size() * 33));
    for (size_t i = 0; i < identities.size(); ++i) {
      hello.WriteUInt8(32);
      hello.WriteBytes(TBytes(32, 0));
    }
    hello.SetUInt16(UInt16(hello.DataEnd - bodyAt - 2), bodyAt);
    hello.SetUInt16(UInt16(hello.DataEnd - blockAt - 2), blockAt);
    // Comes last, since it takes the final length, and before WritePskBinder hashes the header.
    hello.WriteHeader();
  }
  // The server's view: the bytes as received and the parsed extensions.
  void Receive() {
    // Takes a copy, so the binder must be in the hello before Receive is called; later changes to
    // hello are not seen.
    bytes.assign(hello.Data().begin(), hello.Data().begin() + hello.DataEnd);
    received = std::make_unique<THandshakeMessage>(bytes, 0);
    received->Skip(6);
    extensions.Parse(*received, ceServer);
  }
  THandshakeMessage hello;
  // received reads from bytes, so bytes is declared first and outlives it.
  TBytes bytes;
  std::unique_ptr<THandshakeMessage> received;
  TTLSHelloExtensions extensions;
};

TEST(Tickets, ClientBinderCoversTheHelloUpToTheBindersList) {
  const TBytes resumption(32, 0x5A);
  TPskHello psk({"first", "second", "third"});
  TSide client(ceClient);
  client.service->WritePskBinder(psk.hello, resumption, {});
  const TBytes& data = psk.hello.Data();
  const Integer end = psk.hello.DataEnd;
  // The list at the end is 2 length bytes and three binders of 33 bytes, 101 in all. The hash
  // covers what comes before it.
  const Integer listStart = end - 2 - 3 * 33;
  TSide other(ceClient);
  EXPECT_EQ(ToHex(data.data() + end - 32, 32),
            ToHex(other.service->ComputeBinder(data, 0, listStart, resumption, {})));
  // Only the last binder is filled.
  EXPECT_EQ(ToHex(data.data() + listStart + 2, 66),
            ToHex(TBytes{32}) + std::string(64, '0') + ToHex(TBytes{32}) + std::string(64, '0'));
}

TEST(Tickets, SecondIdentityAcceptedWhenTheFirstCannotBeOpened) {
  const TBytes resumption(32, 0x5A);
  const TBytes nonce = FromHex("0000000000000003");
  TSide server(ceServer);
  if (!TicketsBuilt(server)) GTEST_SKIP() << "ticket opening is not built yet";
  int decoded = 0;
  // The handler stands in for opening a sealed ticket. Reporting no success for "unknown" sends
  // the server on to the next identity rather than ending the handshake.
  server.options.OnDecodeTicket = [&](TObject*, THxNewSessionTicket& ticket,
                                      THxSSLSessionInfo& session, bool& success) {
    ++decoded;
    success = std::string(ticket.Ticket.begin(), ticket.Ticket.end()) != "unknown";
    if (!success) return;
    // The handler fills in what a sealed ticket would carry: a fresh time, the secret and nonce
    // the binder key comes from, and a protocol and suite that match this server's.
    ticket.CreationTime = GetLocalUnixTime();
    session.SetMasterSecret(resumption);
    session.TicketNonce = nonce;
    session.Protocol = spTls13;
    session.CipherAlgorithm = caAES_128_GCM_SHA256;
  };
  TPskHello psk({"unknown", "good"});
  TSide client(ceClient);
  // The client's binder goes last, into the second identity's place.
  client.service->WritePskBinder(psk.hello, resumption, nonce);
  psk.Receive();
  THxSSLSessionInfo session;
  // AcceptTicket reports -1 or an index from 0, so -2 shows whether it wrote the value at all.
  Integer index = -2;
  EXPECT_TRUE(server.service->AcceptTicket(*psk.received, psk.extensions, session, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(decoded, 2);
  // The early secret of the accepted key carries the handshake on.
  client.service->UpdateTranscript(psk.bytes.data(), Integer(psk.bytes.size()));
  server.service->UpdateTranscript(psk.bytes.data(), Integer(psk.bytes.size()));
  // Neither side calls ComputeEarlySecret: WritePskBinder and AcceptTicket have left the early
  // secret of the shared key in place. Equal traffic secrets show that both hold the same one.
  server.service->ComputeHandshakeSecret(TBytes(32, 7));
  client.service->ComputeHandshakeSecret(TBytes(32, 7));
  EXPECT_EQ(ToHex(server.service->GetClientTrafficSecret()),
            ToHex(client.service->GetClientTrafficSecret()));
}

TEST(Tickets, SealedTicketResumesThroughItsBinder) {
  // A full handshake's resumption secret goes into a ticket the server seals ...
  TSide server(ceServer);
  THxTicketKeys keys;
  // The server that opens the ticket later is given the same key object; a ticket sealed under
  // these keys can be opened with them.
  server.service->TicketKeys = &keys;
  server.DeriveThroughResumption();
  THxSSLSessionInfo serverSession;
  serverSession.CipherAlgorithm = caAES_128_GCM_SHA256;
  serverSession.Protocol = spTls13;
  THandshakeMessage m;
  m.Reset(htNewSessionTicket);
  server.service->WriteNewSessionTicket(m, serverSession);
  TSide client(ceClient);
  TReceived received(Written(m));
  THxSSLSessionInfo clientSession;
  client.service->ReadNewSessionTicket(received.message, clientSession);
  ASSERT_EQ(clientSession.Tickets.Count(), 1);
  const THxNewSessionTicket& ticket = *clientSession.Tickets.Items(0);

  // ... and a later ClientHello offering it behind an unknown identity is resumed with it.
  TPskHello psk({"not a ticket", std::string(ticket.Ticket.begin(), ticket.Ticket.end())},
                {0, ticket.AgeAdd + 50});
  client.service->WritePskBinder(psk.hello, server.service->GetResumptionSecret(), ticket.Nonce);
  psk.Receive();
  TSide resuming(ceServer);
  resuming.service->TicketKeys = &keys;
  THxSSLSessionInfo session;
  Integer index = -2;
  EXPECT_TRUE(resuming.service->AcceptTicket(*psk.received, psk.extensions, session, index));
  EXPECT_EQ(index, 1);
  // The resuming server has never seen the first handshake; the secret reaches it inside the
  // ticket.
  EXPECT_EQ(session.GetMasterSecret(), server.service->GetResumptionSecret());
  // A changed binder byte ends the handshake with decrypt_error (RFC 8446 4.2.11), even with
  // an identity behind it that the server would take.
  TPskHello changed({std::string(ticket.Ticket.begin(), ticket.Ticket.end()), "not a ticket"},
                    {ticket.AgeAdd + 50, 0});
  client.service->WritePskBinder(changed.hello, server.service->GetResumptionSecret(),
                                 ticket.Nonce);
  // The client's binder went into the last identity's place; the first one's is its copy.
  const Integer last = changed.hello.DataEnd - 32;
  // The first binder starts 33 bytes before the last one, its own 32 bytes and the next length
  // byte. Both binders cover the same bytes, as the list is outside the hash, so the copy would be
  // valid for the first identity.
  std::memcpy(changed.hello.Data().data() + last - 33, changed.hello.Data().data() + last, 32);
  // last - 1 is the second binder's length byte, so last - 2 is the final byte of the first
  // binder.
  changed.hello.Data()[size_t(last - 2)] ^= 1;
  changed.Receive();
  TSide refusing(ceServer);
  refusing.service->TicketKeys = &keys;
  THxSSLSessionInfo other;
  index = -2;
  EXPECT_EQ(ErrorOf([&] {
              refusing.service->AcceptTicket(*changed.received, changed.extensions, other, index);
            }),
            seHashVerificationNotCorrespond);
  EXPECT_EQ(refusing.LastAlert(), 51);  // decrypt_error
  // The secret from the opened ticket must not reach the caller's session when the binder fails.
  EXPECT_TRUE(other.GetMasterSecret().empty());
}

TEST(Tickets, WrongBinderIsRefused) {
  TSide server(ceServer);
  if (!TicketsBuilt(server)) GTEST_SKIP() << "ticket opening is not built yet";
  int decoded = 0;
  server.options.OnDecodeTicket = [&](TObject*, THxNewSessionTicket& ticket,
                                      THxSSLSessionInfo& session, bool& success) {
    ++decoded;
    ticket.CreationTime = GetLocalUnixTime();
    // The handler opens every ticket with a secret of 1s, while the client's binder is made from
    // 2s. That binder sits in the second place and the first is still all zeros, so neither fits.
    session.SetMasterSecret(TBytes(32, 1));
    session.Protocol = spTls13;
    session.CipherAlgorithm = caAES_128_GCM_SHA256;
    success = true;
  };
  TPskHello psk({"first", "second"});
  TSide client(ceClient);
  client.service->WritePskBinder(psk.hello, TBytes(32, 2), {});  // another secret
  psk.Receive();
  THxSSLSessionInfo session;
  Integer index = -2;
  // The first identity opens and its binder fails: no second try, no full handshake.
  EXPECT_EQ(
      ErrorOf([&] { server.service->AcceptTicket(*psk.received, psk.extensions, session, index); }),
      seHashVerificationNotCorrespond);
  EXPECT_EQ(server.LastAlert(), 51);  // decrypt_error
  // One decoding shows that the second identity was not tried after the failed binder.
  EXPECT_EQ(decoded, 1);
}

TEST(Tickets, NoPreSharedKeyExtension) {
  TSide server(ceServer);
  THandshakeMessage hello;
  hello.Reset(htClientHello);
  hello.WriteBytes(FromHex("0303"));
  TTLSHelloExtensions none;
  THxSSLSessionInfo session;
  // A value that is neither the expected -1 nor the 0 of a first identity, so an index left
  // unwritten would show.
  Integer index = 5;
  EXPECT_FALSE(server.service->AcceptTicket(hello, none, session, index));
  EXPECT_EQ(index, -1);
}

TEST(Tickets, WriteNewSessionTicketCarriesTheResumptionSecret) {
  TSide server(ceServer);
  if (!SealingBuilt(server)) GTEST_SKIP() << "ticket sealing is not built yet";
  server.DeriveThroughResumption();
  THxSSLSessionInfo session;
  session.CipherAlgorithm = caAES_128_GCM_SHA256;
  session.Protocol = spTls13;
  THandshakeMessage m;
  m.Reset(htNewSessionTicket);
  server.service->WriteNewSessionTicket(m, session);
  // Writing a ticket also stores the resumption secret in the session it is given.
  EXPECT_EQ(session.GetMasterSecret(), server.service->GetResumptionSecret());
  // The client reads what the server wrote, with the same resumption secret.
  TSide client(ceClient);
  TReceived received(Written(m));
  // The client reads into the session the server wrote from. The count of 1 below therefore also
  // shows that writing did not add a ticket to that session's list.
  client.service->ReadNewSessionTicket(received.message, session);
  ASSERT_EQ(session.Tickets.Count(), 1);
  EXPECT_EQ(session.Tickets.Items(0)->Nonce.size(), 8u);
  // Nothing is left over, so the reader and the writer agree on every length, the closing
  // extensions included.
  EXPECT_EQ(received.message.RestCount(), 0);
}

}  // namespace
