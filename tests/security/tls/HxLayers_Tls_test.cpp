// The TLS 1.0-1.2 services: the PRFs, master secrets, key blocks and Finished values against
// the openssl command line's TLS1-PRF (vectors/make_tls_prf_vectors.py), the key block
// installed in two record layers and carrying data, and the TLS 1.2 signature schemes of
// CertificateVerify and ServerKeyExchange with RSA (PKCS #1 and PSS), ECDSA and Ed25519 keys,
// checked both ways against openssl's signatures.

#include "security/tls/HxLayers_Tls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "TestUtil.h"
#include "crypto/HxHMAC.h"
#include "crypto/NyCipher.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/RecordTestUtil.h"
#include "security/tls/TlsTestKeys.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

#include "security/tls/vectors/tls_prf_vectors.inc"

// ---------------------------------------------------------------------------------------------
// Fixtures

const TBytes kPremaster = [] {
  // The two version bytes and the 46 values 0x40 to 0x6D make 48 bytes, the length of an RSA
  // premaster secret in TLS. The master secrets in the vectors file are compared with what comes
  // out of these bytes, so changing one means making the vectors again.
  TBytes b{3, 3};
  for (int i = 0x40; i < 0x6E; ++i) b.push_back(Byte(i));
  return b;
}();

// One end of a connection of TLS 1.0 to 1.3.
struct TSide : TServiceSide {
  TSide(THxSSLProtocol protocol, THxSSLConnectionEnd end, THxSSLCipherAlgorithm suite)
      : TServiceSide(protocol, end, suite, THxSSLProtocols(0x1E)) {}
  // The cast is to a reference, so it throws std::bad_cast when the side's service is not the TLS
  // 1.2 one. Call it only on a side made for spTls12.
  TTls12HandshakeProtocol& Service12() const {
    return dynamic_cast<TTls12HandshakeProtocol&>(Service());
  }
};

// A finished outgoing message as the peer receives it.
struct TReceived {
  // WriteHeader runs before the copy, so the copied bytes carry a finished header. Only the bytes
  // up to DataEnd belong to the message; the buffer behind Data() may be longer.
  explicit TReceived(THandshakeMessage& m) {
    m.WriteHeader();
    bytes.assign(m.Data().begin(), m.Data().begin() + m.DataEnd);
    view = std::make_unique<THandshakeMessage>(bytes, 0);
  }
  // Declared before view, so it is initialised first and destroyed last. The view is made over
  // these bytes and not over the sender's message.
  TBytes bytes;
  std::unique_ptr<THandshakeMessage> view;
};

// ---------------------------------------------------------------------------------------------
// The PRFs

TEST(TlsPRF, KnownAnswers) {
  // Tls12 picks the class under test. Hash is passed to both classes, and the two MD5-SHA1 rows
  // pass different values, haNone and haSHA2_384, to show that the older PRF does not depend on
  // it.
  struct TCase {
    const char* Name;
    bool Tls12;
    THxHashAlgorithm Hash;
    const char* Secret;
    const char* Seed;
    const char* Expected;
  };
  // The first two are the widely published TLS 1.2 PRF vectors; all are what
  // `openssl kdf -kdfopt digest:... TLS1-PRF` gives.
  const TCase cases[] = {
      {"SHA-256", true, haSHA2_256, "9bbe436ba940f017b17652849a71db35",
       "a0ba9f936cda311827a6f796ffd5198c",
       "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14"
       "baf9af0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e"
       "5a5110fff70187347b66"},
      {"SHA-384", true, haSHA2_384, "b80b733d6ceefcdc71566ea48e5567df",
       "cd665cf6a8447dd6ff8b27555edb7465",
       "7b0c18e9ced410ed1804f2cfa34a336a1c14dffb4900bb5fd7942107e81c83cde9ca0faa60be9fe34f82b1233c"
       "9146a0e534cb400fed2700884f9dc236f80edd8bfa961144c9e8d792eca722a7b32fc3d416d473ebc2c5fd4abf"
       "dad05d9184259b5bf8cd4d90fa0d31e2dec479e4f1a26066f2eea9a69236a3e52655c9e9aee691c8f3a2685430"
       "8d5eaa3be85e0990703d73e56f"},
      // Any other hash runs the TLS 1.2 PRF over SHA-256.
      {"SHA-1 suite", true, haSHA1, "9bbe436ba940f017b17652849a71db35",
       "a0ba9f936cda311827a6f796ffd5198c", "e3f229ba727be17b8d122620557cd453"},
      // MD5 || SHA-1 with a 3-byte secret: the halves 0102 and 0203 share the middle byte.
      {"MD5-SHA1 odd", false, haNone, "010203", "a0ba9f936cda311827a6f796ffd5198c",
       "6b05fc110efc14892afc2fb40a0cd6ceb127a9c7fbd484a975da6e4b6a8184cf3bc94dc73c4cef78"},
      {"MD5-SHA1 48", false, haSHA2_384,
       "9bbe436ba940f017b17652849a71db359bbe436ba940f017b17652849a71db359bbe436ba940f017b17652849a"
       "71db35",
       "a0ba9f936cda311827a6f796ffd5198c",
       "49433dd23fb1be1e70cf6ead104e1ff92c76aa70de804bb1354459164a64b2e22ec9a7603d56d70d2ea79e9a24"
       "845cad578e21e76e856b4e56ba8aef4227a580"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes expected = FromHex(c.Expected);
    // Gives a new PRF on each call. GetBytes moves forward through one output stream, so the whole
    // read and each run of pieces must start from an object that has produced nothing yet.
    auto make = [&]() -> std::unique_ptr<TPseudoRandomDeriveBytes> {
      if (c.Tls12)
        return std::make_unique<TPseudoRandomDeriveBytes12>(FromHex(c.Secret), "test label",
                                                            FromHex(c.Seed), c.Hash);
      return std::make_unique<TPseudoRandomDeriveBytes1>(FromHex(c.Secret), "test label",
                                                         FromHex(c.Seed), c.Hash);
    };
    EXPECT_EQ(ToHex(make()->GetBytes(Integer(expected.size()))), ToHex(expected));
    // Pieces of every size across the hash blocks continue one stream.
    for (const Integer step : {1, 7, 20, 33}) {
      // The sizes fall differently against the hash blocks. With the 100-byte SHA-256 answer and
      // its 32-byte blocks, a step of 7 takes fourteen full pieces and one of 2, while a step of
      // 33 crosses a block edge in the first piece and ends with 1 byte.
      auto prf = make();
      TBytes joined;
      while (joined.size() < expected.size()) {
        // Trims the last piece to what is left, so joined ends at exactly the expected length and
        // the loop stops.
        const Integer n = std::min<Integer>(step, Integer(expected.size() - joined.size()));
        joined = Concat(joined, prf->GetBytes(n));
      }
      EXPECT_EQ(ToHex(joined), ToHex(expected)) << step;
    }
  }
}

TEST(TlsPRF, Refusals) {
  const TBytes secret = FromHex("0102"), seed = FromHex("03");
  EXPECT_EQ(ErrorOf([&] { TPseudoRandomDeriveBytes12(secret, "", seed, haSHA2_256); }),
            seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { TPseudoRandomDeriveBytes1(secret, "", seed, haNone); }),
            seInvalidInputArgs);
  // The expansion under both PRFs has checks of its own: a null hash class is refused here, and an
  // empty seed with a valid hash class just below.
  EXPECT_EQ(ErrorOf([&] { TExpansionDeriveBytes(nullptr, secret, seed); }), seInvalidInputArgs);
  EXPECT_EQ(
      ErrorOf([&] { TExpansionDeriveBytes(CipherFactory::GetHashClass(haSHA1), secret, {}); }),
      seInvalidInputArgs);
  TPseudoRandomDeriveBytes12 prf(secret, "x", seed, haSHA2_256);
  EXPECT_EQ(ErrorOf([&] { prf.GetBytes(-1); }), seInvalidInputArgs);
  // Zero is a valid count and gives an empty result. The same object has just refused -1, so a
  // refused count leaves it usable.
  EXPECT_TRUE(prf.GetBytes(0).empty());
  TPseudoRandomDeriveBytes1 prf1(secret, "x", seed, haNone);
  EXPECT_EQ(ErrorOf([&] { prf1.GetBytes(-1); }), seInvalidInputArgs);
}

// ---------------------------------------------------------------------------------------------
// Master secrets, key blocks, Finished

TEST(TlsKeySchedule, MasterSecrets) {
  // Stands in for the handshake messages. The extended master secrets in the vectors depend on its
  // hash, so its length and content must stay in step with them.
  const TBytes transcript = Pattern(300);
  struct TCase {
    THxSSLProtocol Protocol;
    THxSSLCipherAlgorithm Suite;
    const char* Master;
    const char* Extended;
    THxHashAlgorithm SessionHash;
  };
  // TLS 1.0 and 1.1 share one pair of constants because they use the same PRF. For TLS 1.2 the
  // suite chooses the PRF hash, so the SHA-384 suite has its own pair. haNone in the last column
  // stands for the joined MD5 and SHA-1 hash of the older versions.
  const TCase cases[] = {
      {spTls1, caRSA_AES_128_CBC_SHA, MASTER_SPTLS1, EXTENDED_MASTER_SPTLS1, haNone},
      {spTls11, caRSA_AES_128_CBC_SHA, MASTER_SPTLS1, EXTENDED_MASTER_SPTLS1, haNone},
      {spTls12, caRSA_AES_128_GCM_SHA256, MASTER_SPTLS12, EXTENDED_MASTER_SPTLS12, haSHA2_256},
      {spTls12, caRSA_AES_256_GCM_SHA384, MASTER_SPTLS12_384, EXTENDED_MASTER_SPTLS12_384,
       haSHA2_384},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TCipherSuites::GetCipherSuiteName(c.Suite) + " " + std::to_string(c.Protocol));
    TSide side(c.Protocol, ceClient, c.Suite);
    std::map<std::string, TBytes> observed;
    // Keeps the latest secret reported under each label. The lambda holds a reference to observed,
    // so the map must stay alive while the service can still report.
    side.Service().SecretObserver = [&](std::string_view label, const TBytes& secret) {
      observed[std::string(label)] = secret;
    };
    // The seed is the client random followed by the server random. The order matters, since the
    // PRF would give another master secret for the two swapped.
    side.Service().ComputeMasterSecret(kPremaster, Concat(kClientRandom, kServerRandom),
                                       "master secret");
    EXPECT_EQ(ToHex(side.Service().GetMasterSecret()), c.Master);
    // The master secret is reported under the label CLIENT_RANDOM, the one used in key log files.
    // It is read here before the extended computation below, which may report again.
    EXPECT_EQ(ToHex(observed["CLIENT_RANDOM"]), c.Master);
    // The extended form: the session hash is the transcript hash of the version.
    side.Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
    const TBytes sessionHash = side.Service().GetTranscriptHash();
    // Before TLS 1.2 the transcript hash is MD5 followed by SHA-1, 16 + 20 = 36 bytes. In TLS 1.2
    // it is one hash of the suite's PRF, so 32 bytes for SHA-256 and 48 for SHA-384.
    EXPECT_EQ(sessionHash.size(),
              c.SessionHash == haNone ? 36u : size_t(CipherFactory::GetHashSize(c.SessionHash)));
    // The session hash takes the place of the two randoms as the seed, and the label changes with
    // it. The result replaces the master secret computed above, so the same side can serve both
    // checks.
    side.Service().ComputeMasterSecret(kPremaster, sessionHash, "extended master secret");
    EXPECT_EQ(ToHex(side.Service().GetMasterSecret()), c.Extended);
  }
}

// One protocol and suite with its master secret and the whole key block for both directions, all
// in hex. The block is cut up by the lengths in the suite's descriptor.
struct TKeyBlockRow {
  const char* Name;
  THxSSLProtocol Protocol;
  THxSSLCipherAlgorithm Suite;
  const char* Master;
  const char* KeyBlock;
};
const TKeyBlockRow kKeyBlocks[] = {KEY_BLOCKS};

// One direction's protection made from key-block bytes, the way the record tests make theirs.
struct TRefKeys {
  // Which members are filled depends on the mode. With GCM, MAC stays null and FixedIV holds the
  // IV bytes; with any other mode FixedIV stays empty and the IV sits in the cipher.
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  TBytes FixedIV;
  std::unique_ptr<THashAlgorithm> MAC;
};
TRefKeys RefKeys(const TCipherSuiteDescriptor& d, const TBytes& mac, const TBytes& key,
                 const TBytes& iv) {
  TRefKeys k;
  k.Cipher = d.CipherClass->CreateCipher();
  k.Cipher->SetMode(d.CipherMode);
  k.Cipher->SetKey(key);
  // GCM authenticates by itself and takes the key block's IV as the fixed part of each record's
  // nonce, so the IV goes to the record layer and not into the cipher. The other modes need it as
  // the cipher's starting state, with an HMAC beside it.
  if (d.CipherMode == cmGCM) {
    k.FixedIV = iv;
  } else {
    k.Cipher->SetIV(iv);
    k.MAC = std::make_unique<THMAC>(CipherFactory::GetHashClass(d.HashAlgorithm), mac);
  }
  return k;
}

// The key block split as RFC 5246 6.3 orders it, installed on one side and carrying data to
// reference protection built from the outside key block, in both directions.
TEST(TlsKeySchedule, KeyBlockSplitAndRecordRoundTrip) {
  for (const TKeyBlockRow& row : kKeyBlocks) {
    SCOPED_TRACE(row.Name);
    const TCipherSuiteDescriptor& d = TCipherSuites::GetDescriptor(row.Suite);
    const TBytes block = FromHex(row.KeyBlock);
    // A GCM suite has no MAC keys in its key block, so both MAC pieces are then empty. Otherwise a
    // MAC key is as long as the output of the suite's hash, such as 20 bytes for SHA-1.
    const size_t macLength =
        d.CipherMode == cmGCM ? 0 : size_t(CipherFactory::GetHashSize(d.HashAlgorithm));
    size_t at = 0;
    // Cuts the next n bytes and moves at past them, so the order of the calls below is the layout
    // of the key block.
    auto take = [&](size_t n) {
      TBytes b(block.begin() + std::ptrdiff_t(at), block.begin() + std::ptrdiff_t(at + n));
      at += n;
      return b;
    };
    // Each piece comes as a client and server pair: MAC keys, then cipher keys, then IVs. The
    // initialisers of one declaration run from left to right, so the client's piece is always cut
    // first. With a 20-byte MAC key, a 16-byte key and a 16-byte IV, the block would be 40 + 32 +
    // 32 = 104 bytes.
    const TBytes clientMAC = take(macLength), serverMAC = take(macLength);
    const TBytes clientKey = take(size_t(d.KeyLength)), serverKey = take(size_t(d.KeyLength));
    const TBytes clientIV = take(size_t(d.IVLength)), serverIV = take(size_t(d.IVLength));
    // The pieces must use up the block exactly. If the descriptor's lengths and the vector
    // disagree, the test stops here instead of going on with keys cut at the wrong places.
    ASSERT_EQ(at, block.size());

    for (const THxSSLConnectionEnd end : {ceClient, ceServer}) {
      SCOPED_TRACE(end == ceClient ? "client" : "server");
      TSide own(row.Protocol, end, row.Suite);
      // The master secret has to be in place before CreateCipherSuite, which derives the key block
      // from it and refuses to run without one.
      own.Service().SetMasterSecret(FromHex(row.Master));
      std::unique_ptr<TCipherSuite> suite = own.Service().CreateCipherSuite(d, cpBoth);
      const bool client = end == ceClient;
      if (d.CipherMode == cmGCM) {
        // Each end encrypts with its own half of the block and decrypts with the other's, so the
        // expected IVs swap when the side under test is the server.
        EXPECT_EQ(ToHex(suite->EncryptFixedIV), ToHex(client ? clientIV : serverIV));
        EXPECT_EQ(ToHex(suite->DecryptFixedIV), ToHex(client ? serverIV : clientIV));
        EXPECT_FALSE(suite->EncryptMAC);
        EXPECT_FALSE(suite->DecryptMAC);
      } else {
        EXPECT_TRUE(suite->EncryptFixedIV.empty());
        if (d.CipherMode == cmCBC) {
          // The IVs are compared before the ciphers are moved into the record layer below. After
          // that move the suite's pointers are null.
          EXPECT_EQ(ToHex(suite->EncryptCipher->IV()), ToHex(client ? clientIV : serverIV));
          EXPECT_EQ(ToHex(suite->DecryptCipher->IV()), ToHex(client ? serverIV : clientIV));
        }
      }
      // The record layer takes over ownership of the cipher and the MAC. For a GCM suite the MAC
      // passed is null, and for the others the fixed IV is empty.
      own.record->SetWriteCipher(std::move(suite->EncryptCipher), suite->EncryptFixedIV,
                                 std::move(suite->EncryptMAC));
      own.record->SetReadCipher(std::move(suite->DecryptCipher), suite->DecryptFixedIV,
                                std::move(suite->DecryptMAC));
      own.layer->SetInHandshake(false);

      // The peer gets no master secret. Its protection comes only from the key block in the
      // vectors, so a derivation fault on the side under test cannot be hidden by the same fault
      // on the other side.
      TSide peer(row.Protocol, client ? ceServer : ceClient, row.Suite);
      // What the side under test writes is what the peer reads, so the peer's incoming keys are
      // the client's when that side is the client, and its outgoing keys are the server's.
      TRefKeys in = client ? RefKeys(d, clientMAC, clientKey, clientIV)
                           : RefKeys(d, serverMAC, serverKey, serverIV);
      TRefKeys out = client ? RefKeys(d, serverMAC, serverKey, serverIV)
                            : RefKeys(d, clientMAC, clientKey, clientIV);
      peer.record->SetReadCipher(std::move(in.Cipher), in.FixedIV, std::move(in.MAC));
      peer.record->SetWriteCipher(std::move(out.Cipher), out.FixedIV, std::move(out.MAC));
      peer.layer->SetInHandshake(false);

      const TBytes data = Pattern(100);
      for (int i = 0; i < 2; ++i) {  // the second record runs on chained state
        own.record->SendData(data.data(), Integer(data.size()), ctApplicationData);
        peer.Feed(own.Drain());
        peer.record->SendData(data.data(), Integer(data.size()), ctApplicationData);
        own.Feed(peer.Drain());
      }
      // The sinks collect the data of both records, so each must hold the 100-byte pattern twice.
      // A second record decrypted with the wrong state would fail here or in Feed.
      EXPECT_EQ(ToHex(peer.sink.Data), ToHex(Concat(data, data)));
      EXPECT_EQ(ToHex(own.sink.Data), ToHex(Concat(data, data)));
    }
  }
}

TEST(TlsKeySchedule, CipherSuiteRefusals) {
  TSide side(spTls12, ceClient, caRSA_AES_128_GCM_SHA256);
  const TCipherSuiteDescriptor& d = TCipherSuites::GetDescriptor(caRSA_AES_128_GCM_SHA256);
  // No master secret has been set yet, so there is nothing to derive a key block from, although
  // the descriptor itself is valid.
  EXPECT_EQ(ErrorOf([&] { side.Service().CreateCipherSuite(d, cpBoth); }), seInvalidInputArgs);
  side.Service().SetMasterSecret(FromHex(MASTER_SPTLS12));
  EXPECT_EQ(ErrorOf([&] {
              // With a master secret set, the refusal now comes from the suite: caNone names no
              // usable cipher.
              side.Service().CreateCipherSuite(TCipherSuites::GetDescriptor(caNone), cpBoth);
            }),
            seInvalidCipherAlgorithm);
}

TEST(TlsFinished, KnownAnswersBothWaysAndRefusals) {
  const TBytes transcript = Pattern(300);
  struct TCase {
    THxSSLProtocol Protocol;
    THxSSLCipherAlgorithm Suite;
    const char* Master;
    const char* Client;
    const char* Server;
  };
  const TCase cases[] = {
      {spTls1, caRSA_AES_128_CBC_SHA, MASTER_SPTLS1, CLIENT_FINISHED_SPTLS1,
       SERVER_FINISHED_SPTLS1},
      {spTls11, caRSA_AES_128_CBC_SHA, MASTER_SPTLS1, CLIENT_FINISHED_SPTLS1,
       SERVER_FINISHED_SPTLS1},
      {spTls12, caRSA_AES_128_CBC_SHA256, MASTER_SPTLS12, CLIENT_FINISHED_SPTLS12,
       SERVER_FINISHED_SPTLS12},
      {spTls12, caECDHE_RSA_AES_256_GCM_SHA384, MASTER_SPTLS12_384, CLIENT_FINISHED_SPTLS12_384,
       SERVER_FINISHED_SPTLS12_384},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TCipherSuites::GetCipherSuiteName(c.Suite) + " " + std::to_string(c.Protocol));
    TSide client(c.Protocol, ceClient, c.Suite), server(c.Protocol, ceServer, c.Suite);
    // Both ends need the same master secret and the same transcript, or neither could reproduce
    // the other's value. Making a Finished does not add it to the transcript here, so both
    // directions are checked over the same 300 bytes.
    for (TSide* s : {&client, &server}) {
      s->Service().SetMasterSecret(FromHex(c.Master));
      s->Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
    }
    for (TSide* s : {&client, &server}) {
      THandshakeMessage m;
      m.Reset(htFinished);
      s->Service().MakeFinished(m);
      TReceived r(m);
      // The first 4 bytes are the handshake header, one of type and three of length. The 12 bytes
      // after it are the verify data that the vectors give.
      EXPECT_EQ(ToHex(TBytes(r.bytes.begin() + 4, r.bytes.end())),
                s == &client ? c.Client : c.Server);
      TSide& peer = s == &client ? server : client;
      // The arguments are the whole message, the offset of the body and its length. The body
      // starts at 4, after the header, and is 12 bytes long.
      EXPECT_NO_THROW(peer.Service().CheckFinished(r.bytes, 4, 12));
      // Every byte matters; a short body is a decode error.
      for (const size_t i : {size_t(4), size_t(10), r.bytes.size() - 1}) {
        // A new copy for each position, so only one byte differs at a time. The message is 16
        // bytes long, which makes the positions 4, 10 and 15: the first, a middle and the last
        // byte of the body.
        TBytes changed = r.bytes;
        changed[i] ^= 0x01;
        const TAlert a = AlertOf(peer, [&] { peer.Service().CheckFinished(changed, 4, 12); });
        EXPECT_EQ(a.Code, seHashVerificationNotCorrespond) << i;
        EXPECT_EQ(a.Description, kDecryptError) << i;
      }
      const TAlert shortBody = AlertOf(peer, [&] { peer.Service().CheckFinished(r.bytes, 4, 11); });
      EXPECT_EQ(shortBody.Code, seInvalidMessage);
      EXPECT_EQ(shortBody.Description, kDecodeError);
      // An offset of 8 with 12 bytes would end at 20, past the 16 bytes of the message. The range
      // is refused before any comparison.
      const TAlert outside = AlertOf(peer, [&] { peer.Service().CheckFinished(r.bytes, 8, 12); });
      EXPECT_EQ(outside.Code, seInvalidMessage);
      // Its own Finished is not what a peer sends.
      const TAlert own = AlertOf(*s, [&] { s->Service().CheckFinished(r.bytes, 4, 12); });
      // The client's and the server's values use different labels, so they differ even over the
      // same master secret and transcript. An endpoint therefore refuses its own Finished when it
      // is sent back.
      EXPECT_EQ(own.Code, seHashVerificationNotCorrespond);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Signature schemes

TEST(TlsSignatureSchemes, TableAndOfferedList) {
  // The codes of RFC 8446 4.2.3 in enumeration order.
  const UInt16 codes[] = {0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0804, 0x0805,
                          0x0806, 0x0809, 0x080A, 0x080B, 0x0807, 0x0201, 0x0203};
  // The loop runs to SSLSignatureSchemeCount and indexes the table above, so a new scheme in the
  // enumeration needs its code at the same place in the table.
  for (int i = 0; i < SSLSignatureSchemeCount; ++i)
    EXPECT_EQ(TCipherSuites::GetSignatureSchemeCode(THxSSLSignatureScheme(i)), codes[i]);
  EXPECT_EQ(GetSignatureSchemeInfo(ssEd25519).Key, aaEd25519);
  EXPECT_EQ(GetSignatureSchemeInfo(ssRSA_PSS_PSS_SHA384).Hash, haSHA2_384);
  EXPECT_EQ(GetSignatureSchemeInfo(ssRSA_PSS_RSAE_SHA512).Padding, pmPSS);
  EXPECT_EQ(GetSignatureSchemeInfo(ssECDSA_SHA1).Hash, haSHA1);
  EXPECT_EQ(ErrorOf([] { GetSignatureSchemeInfo(ssUnknownScheme); }),
            seInvalidSignatureSchemeAlgorithm);

  TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
  THandshakeMessage m;
  m.Reset(htCertificateRequest);
  server.Service().WriteSignatureAlgorithms(m);
  // The list starts with its length in bytes: 001a is 26, two for each of 13 schemes. The two
  // SHA-1 codes of the table, 0201 and 0203, are not offered.
  EXPECT_EQ(ToHex(TBytes(m.Data().begin() + 4, m.Data().begin() + m.DataEnd)),
            "001a040105010601040305030603080408050806080908"
            "0a080b0807");
  EXPECT_EQ(OfferedSignatureSchemes().size(), 13u);

  // Read back by a client: unknown codes dropped, the order kept; an empty list keeps the
  // previous one; an odd length is refused.
  TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
  // Wraps a list in a CertificateRequest header, 0d being its type, and returns how many bytes the
  // reader left. Only the low length byte is filled in, which is enough for these short bodies.
  auto read = [&](const char* hex) {
    TBytes bytes = Concat(FromHex("0d000000"), FromHex(hex));
    bytes[3] = Byte(bytes.size() - 4);
    THandshakeMessage view(bytes, 0);
    client.Service().ReadSignatureAlgorithms(view);
    return view.RestCount();
  };
  // The length 0008 covers four codes. 1234 is unknown and dropped, so three remain in the order
  // sent, and the ff after the list is not read as part of it. The SHA-1 code is kept: reading
  // does not filter it, choosing does.
  read("0008 0807 1234 0201 0403 ff");
  EXPECT_EQ(
      client.Service12().PeerSignatureSchemes,
      (std::vector<THxSSLSignatureScheme>{ssEd25519, ssRSA_PKCS1_SHA1, ssECDSA_SECP256r1_SHA256}));
  // The two length bytes are consumed and the ff is left over, so the reader moves past an empty
  // list correctly.
  EXPECT_EQ(read("0000 ff"), 1);
  EXPECT_EQ(client.Service12().PeerSignatureSchemes.size(), 3u);
  const TAlert odd = AlertOf(client, [&] { read("0003 040105"); });
  EXPECT_EQ(odd.Code, seInvalidMessage);
  EXPECT_EQ(odd.Description, kDecodeError);

  // SetPSSParameters: the scheme's hash, mask hash and salt length; other schemes change
  // nothing.
  THxKey key;
  SetPSSParameters(key, ssRSA_PSS_RSAE_SHA384);
  EXPECT_EQ(key.GetPSSHashAlgorithm(), haSHA2_384);
  EXPECT_EQ(key.GetPSSMGFHashAlgorithm(), haSHA2_384);
  // TLS uses a salt as long as the hash output, which is 48 bytes for SHA-384.
  EXPECT_EQ(key.GetPSSSaltLength(), 48);
  SetPSSParameters(key, ssRSA_PKCS1_SHA256);
  EXPECT_EQ(key.GetPSSHashAlgorithm(), haSHA2_384);
}

// The test certificates with their private keys, made once by the openssl command line.
const TTestKeySet& TestKeys() {
  // A static local, so the keys are made on the first call and shared by the tests of this
  // process. The function passed in stops at the first openssl command that fails and returns
  // false, and SetUp then skips the test.
  static const TTestKeySet keys("hx-tls12", [](TTestKeySet& k) {
    const std::pair<const char*, const char*> kinds[] = {
        {"rsa", "-newkey rsa:2048"},
        {"pss", "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048"},
        {"p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384"},
        {"ed25519", "-newkey ed25519"},
    };
    for (const auto& [name, option] : kinds) {
      const std::string base = k.Path(name);
      // The certificate and key are made under the same name, and the public key is written out
      // beside them because openssl's verify commands below take a public key file.
      if (!k.SelfSigned(name, option, name, false) ||
          !RunCommand("openssl pkey -in " + base + ".key -pubout -out " + base + ".pub"))
        return false;
    }
    return true;
  });
  return keys;
}

class TlsSignatures : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base class comes first, since the helpers below write into its temporary folder. The
    // check for openssl comes before TestKeys, which runs the command.
    TempFolderTest::SetUp();
    REQUIRE_OPENSSL();
    if (!TestKeys().Ok) GTEST_SKIP() << "openssl could not make the test keys";
  }
  // openssl's check of a signature over data by the named key, for a scheme code.
  bool OpensslVerifies(const std::string& name, UInt16 code, const TBytes& data,
                       const TBytes& signature) {
    WriteFileBytes(Path("data"), data);
    WriteFileBytes(Path("sig"), signature);
    const std::string pub = TestKeys().Path(name + ".pub");
    // 0x0807 is Ed25519, which signs the message itself and not a digest made beforehand. It
    // therefore goes through pkeyutl with -rawin, while the other schemes use dgst with a hash
    // option.
    if (code == 0x0807)
      return RunCommand("openssl pkeyutl -verify -pubin -inkey " + pub + " -rawin -in " +
                        Path("data") + " -sigfile " + Path("sig"));
    return RunCommand("openssl dgst " + DgstOptions(code) + " -verify " + pub + " -signature " +
                      Path("sig") + " " + Path("data"));
  }
  // openssl's signature over data by the named key for a scheme code.
  TBytes OpensslSigns(const std::string& name, UInt16 code, const TBytes& data) {
    WriteFileBytes(Path("data"), data);
    const std::string key = TestKeys().Path(name + ".key");
    const bool ok = code == 0x0807
                        ? RunCommand("openssl pkeyutl -sign -inkey " + key + " -rawin -in " +
                                     Path("data") + " -out " + Path("sig"))
                        : RunCommand("openssl dgst " + DgstOptions(code) + " -sign " + key +
                                     " -out " + Path("sig") + " " + Path("data"));
    EXPECT_TRUE(ok) << name << " " << code;
    return ReadFileBytes(Path("sig"));
  }
  static std::string DgstOptions(UInt16 code) {
    // The keys are the high bytes of the scheme codes, except that the high byte 2 of the SHA-1
    // schemes is looked up as 1. A code with any other high byte makes at() throw.
    static const std::map<int, const char*> hashes = {
        {1, "-sha1"}, {4, "-sha256"}, {5, "-sha384"}, {6, "-sha512"}};
    if ((code >> 8) == 8) {
      // In the 0x08 range the high byte does not name the hash, so the low byte decides: 04 and 09
      // are SHA-256, 05 and 0A are SHA-384, and the rest are taken as SHA-512. The callers have
      // already sent 0x0807 another way.
      const int h = (code & 0xFF) == 0x04 || (code & 0xFF) == 0x09   ? 4
                    : (code & 0xFF) == 0x05 || (code & 0xFF) == 0x0A ? 5
                                                                     : 6;
      // The salt length is fixed to the digest length, as TLS requires of its PSS schemes.
      return std::string(hashes.at(h)) +
             " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
    }
    // Outside the 0x08 range the high byte gives the hash: 0x0501 looks up 5 and gives -sha384,
    // and 0x0203 has 2, which becomes 1 and gives -sha1.
    return hashes.at(code >> 8 == 2 ? 1 : code >> 8);
  }
};

// A CertificateRequest's list, as the client reads it.
void SetPeerSchemes(TSide& client, const std::vector<UInt16>& codes) {
  // The list length counts bytes, two for each code, so its high byte is 2n >> 8, written as n >>
  // 7. Three codes give 00 06.
  TBytes bytes{13, 0, 0, 0, Byte(codes.size() >> 7), Byte(2 * codes.size())};
  for (const UInt16 c : codes) {
    bytes.push_back(Byte(c >> 8));
    bytes.push_back(Byte(c));
  }
  // Fills only the low byte of the header's length, so the body of 2 + 2n bytes must stay below
  // 256.
  bytes[3] = Byte(bytes.size() - 4);
  THandshakeMessage view(bytes, 0);
  client.Service().ReadSignatureAlgorithms(view);
}

UInt16 SchemeCodeOf(const TBytes& body) {
  // The scheme code is the first field of a CertificateVerify body, right after the 4-byte header,
  // with the high byte first.
  return UInt16(body[4] << 8 | body[5]);
}

// A client's CertificateVerify: the scheme chosen from the server's list, openssl accepting
// the signature over the transcript, the server verifying it, and a changed byte refused.
TEST_F(TlsSignatures, CertificateVerifyChoosesSignsAndVerifies) {
  const TBytes transcript = Pattern(500);
  struct TCase {
    const char* Key;
    std::vector<UInt16> PeerList;  // empty: the 13 schemes a server offers
    UInt16 Expected;
  };
  // The choice depends on both the key and the list. The list's order decides among schemes that
  // fit the key, as with 0x0804 before 0x0401, but an EC key takes the scheme of its own curve
  // first wherever it stands in the list.
  const TCase cases[] = {
      {"rsa", {}, 0x0401},
      {"rsa", {0x0804, 0x0401}, 0x0804},
      {"rsa", {0x0809, 0x0806}, 0x0806},  // rsa_pss_pss needs an RSASSA-PSS key
      {"rsa", {0x0201, 0x0601}, 0x0601},  // SHA-1 is never chosen
      {"pss", {}, 0x0809},
      {"pss", {0x0401, 0x0804, 0x080B}, 0x080B},
      {"p256", {}, 0x0403},
      {"p384", {}, 0x0503},        // the key's own curve first
      {"p384", {0x0403}, 0x0403},  // TLS 1.2 does not bind the curve
      {"p256", {0x0603, 0x0503}, 0x0603},
      {"ed25519", {}, 0x0807},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + std::to_string(c.Expected));
    TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
    // With an empty PeerList the list travels as it would on a connection: the server writes its
    // CertificateRequest and the client reads it. Otherwise the list is built by hand, so it can
    // hold schemes a server does not offer, such as 0x0201.
    if (c.PeerList.empty()) {
      THandshakeMessage request;
      request.Reset(htCertificateRequest);
      server.Service().WriteSignatureAlgorithms(request);
      TReceived r(request);
      client.Service().ReadSignatureAlgorithms(*r.view);
    } else {
      SetPeerSchemes(client, c.PeerList);
    }
    // Signer and verifier must have seen the same messages, because the signature covers the
    // transcript and the CertificateVerify message does not carry it.
    for (TSide* s : {&client, &server})
      s->Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
    // The second argument says whether the private key is loaded. The signer needs it, and the
    // verifier gets only the certificate, as a real peer would.
    auto own = TestKeys().Load(c.Key, true);
    auto peerView = TestKeys().Load(c.Key, false);

    THandshakeMessage m;
    m.Reset(htCertificateVerify);
    client.Service().SignCertificateVerify(m, own.get());
    TReceived r(m);
    // The checks below use the expected code to tell openssl which scheme to run, so a wrong
    // choice ends the test here.
    ASSERT_EQ(SchemeCodeOf(r.bytes), c.Expected);
    // The signature starts at byte 8, after the 4-byte header, the 2-byte scheme code and the
    // 2-byte signature length. The next check makes sure that this length field covers exactly the
    // rest of the message.
    const TBytes signature(r.bytes.begin() + 8, r.bytes.end());
    EXPECT_EQ(r.bytes.size(), 8 + size_t(r.bytes[6] << 8 | r.bytes[7]));
    // openssl gets the whole transcript and hashes it by the scheme, so this also proves that the
    // signature is made with the scheme's hash and not with the hash of the suite.
    EXPECT_TRUE(OpensslVerifies(c.Key, c.Expected, transcript, signature));
    EXPECT_NO_THROW(server.Service().VerifyCertificateVerify(*r.view, peerView.get()));

    TBytes changed = r.bytes;
    changed.back() ^= 0x01;
    // Reading moves a message's position forward, so the changed bytes get a new view instead of
    // the one already read.
    THandshakeMessage view(changed, 0);
    const TAlert a =
        AlertOf(server, [&] { server.Service().VerifyCertificateVerify(view, peerView.get()); });
    EXPECT_EQ(a.Code, seHashVerificationNotCorrespond);
    EXPECT_EQ(a.Description, kDecryptError);
  }
}

TEST_F(TlsSignatures, CertificateVerifyRefusals) {
  auto rsa = TestKeys().Load("rsa", true);
  // A server's list without a scheme for the key: only SHA-1, or only other key types.
  const std::pair<const char*, std::vector<UInt16>> unusable[] = {
      {"rsa", {0x0201}},          {"rsa", {0x0403, 0x0807, 0x0809}},
      {"p256", {0x0203, 0x0401}}, {"ed25519", {0x0403, 0x0804}},
      {"pss", {0x0401, 0x0804}},
  };
  // In each pair nothing in the list fits the key without SHA-1. The RSA and P-256 keys meet their
  // own SHA-1 scheme or schemes of other keys. The RSASSA-PSS key meets 0x0401 and 0x0804, which
  // both need an ordinary RSA key.
  for (const auto& [name, list] : unusable) {
    SCOPED_TRACE(name);
    TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    SetPeerSchemes(client, list);
    auto cert = TestKeys().Load(name, true);
    THandshakeMessage m;
    m.Reset(htCertificateVerify);
    const TAlert a =
        AlertOf(client, [&] { client.Service().SignCertificateVerify(m, cert.get()); });
    EXPECT_EQ(a.Code, seCertificateNotCorrespondToCertificateRequest);
    EXPECT_EQ(a.Description, kUnsupportedCertificate);
  }
  TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
  THandshakeMessage m;
  m.Reset(htCertificateVerify);
  // A missing certificate is an argument error of the caller, so it is checked as a plain error
  // and not as an alert to the peer.
  EXPECT_EQ(ErrorOf([&] { client.Service().SignCertificateVerify(m, nullptr); }),
            seInvalidInputArgs);

  // Received bodies a server refuses; the SHA-1 one is a correct openssl signature.
  const TBytes transcript = Pattern(200);
  TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
  server.Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
  auto rsaPeer = TestKeys().Load("rsa", false);
  auto body = [](UInt16 code, const TBytes& sig) {
    TBytes b{15, 0, 0, 0, Byte(code >> 8), Byte(code), Byte(sig.size() >> 8), Byte(sig.size())};
    b = Concat(b, sig);
    // Two length bytes are needed here. An RSA 2048 signature is 256 bytes, so the body is 260
    // bytes, 0x0104, and would not fit in the low byte alone.
    b[2] = Byte((b.size() - 4) >> 8);
    b[3] = Byte(b.size() - 4);
    return b;
  };
  struct TRefusal {
    const char* Name;
    TBytes Body;
    THxErrorCode Code;
    int Description;
  };
  const TBytes good = OpensslSigns("rsa", 0x0401, transcript);
  // The rows fail at different points. An unknown code, a scheme the key cannot use and SHA-1 are
  // refused by the scheme, even where the signature itself is correct. The last row has a scheme
  // that is allowed, so it fails only when the SHA-256 signature is checked as a SHA-384 one.
  const TRefusal refusals[] = {
      {"unknown code", body(0x0102, good), seInvalidSignatureSchemeAlgorithm, kDecryptError},
      {"ECDSA scheme, RSA key", body(0x0403, good),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms, kDecryptError},
      {"rsa_pss_pss, rsaEncryption key", body(0x0809, OpensslSigns("rsa", 0x0809, transcript)),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms, kDecryptError},
      {"SHA-1", body(0x0201, OpensslSigns("rsa", 0x0201, transcript)),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms, kInsufficientSecurity},
      {"empty signature", body(0x0401, {}), seInvalidMessage, kDecodeError},
      {"other hash", body(0x0501, good), seHashVerificationNotCorrespond, kDecryptError},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.Name);
    TBytes bytes = r.Body;
    THandshakeMessage view(bytes, 0);
    const TAlert a =
        AlertOf(server, [&] { server.Service().VerifyCertificateVerify(view, rsaPeer.get()); });
    EXPECT_EQ(a.Code, r.Code);
    EXPECT_EQ(a.Description, r.Description);
  }
  TBytes bytes = body(0x0401, good);
  THandshakeMessage view(bytes, 0);
  // The same server accepts the good message after all the refusals, which shows that they came
  // from the bodies and that a refused message leaves the transcript as it was.
  EXPECT_NO_THROW(server.Service().VerifyCertificateVerify(view, rsaPeer.get()));
  // The first view has been read to its end, so the null certificate is tried on a new one over
  // the same bytes.
  THandshakeMessage again(bytes, 0);
  EXPECT_EQ(ErrorOf([&] { server.Service().VerifyCertificateVerify(again, nullptr); }),
            sePeerCertificateNotReceived);
}

// openssl's CertificateVerify signatures of every key kind are accepted.
TEST_F(TlsSignatures, VerifiesOpensslSignatures) {
  const TBytes transcript = Pattern(321);
  // The P-256 key with 0x0503 belongs here because TLS 1.2 does not tie an ECDSA scheme's hash to
  // a curve.
  const std::pair<const char*, UInt16> cases[] = {
      {"rsa", 0x0401}, {"rsa", 0x0601},  {"rsa", 0x0804},  {"rsa", 0x0805},  {"pss", 0x0809},
      {"pss", 0x080A}, {"p256", 0x0403}, {"p256", 0x0503}, {"p384", 0x0503}, {"ed25519", 0x0807},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(code));
    TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
    server.Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
    const TBytes sig = OpensslSigns(name, code, transcript);
    TBytes bytes{15, 0, 0, 0, Byte(code >> 8), Byte(code), Byte(sig.size() >> 8), Byte(sig.size())};
    bytes = Concat(bytes, sig);
    // The signature lengths differ by key kind, and the RSA ones push the body past 255 bytes, so
    // both low length bytes of the header are filled.
    bytes[2] = Byte((bytes.size() - 4) >> 8);
    bytes[3] = Byte(bytes.size() - 4);
    THandshakeMessage view(bytes, 0);
    auto peer = TestKeys().Load(name, false);
    EXPECT_NO_THROW(server.Service().VerifyCertificateVerify(view, peer.get()));
  }
}

// A ClientHello's extensions: signature_algorithms_cert, then signature_algorithms with
// schemes unless sent is false.
std::unique_ptr<TTLSHelloExtensions> Hello(const std::vector<THxSSLSignatureScheme>& schemes,
                                           bool sent = true) {
  auto list = std::make_unique<TTLSHelloExtensions>();
  // signature_algorithms_cert alone does not count as the list.
  auto cert = std::make_unique<TTLSSignatureAlgorithmsCertExtension>();
  // A decoy. If this were taken for the list, a server without signature_algorithms would see only
  // SHA-1 and sign with 0x0201, where the cases below expect 0x0401.
  cert->Add(ssRSA_PKCS1_SHA1);
  list->Add(std::move(cert));
  // With sent false the extension is left out altogether. That is not the same as an empty list:
  // its absence lets the two sides fall back on default schemes.
  if (sent) {
    auto e = std::make_unique<TTLSSignatureAlgorithmsExtension>();
    for (const THxSSLSignatureScheme s : schemes) e->Add(s);
    list->Add(std::move(e));
  }
  return list;
}

// A named curve (03), the curve's number 0017, a length of 0x41 or 65, then 04 and 64 bytes of
// 0xAA: 69 bytes in all. These tests only sign and skip them, so the point need not be a usable
// key.
const TBytes kParams = FromHex("03001741 04" + std::string(128, 'a'));

struct TServerKeyExchange {
  THandshakeMessage Message;
  std::unique_ptr<TReceived> Received;
  // Signed by server with cert; the parameters are kParams.
  TServerKeyExchange(TSide& server, THxCertificate* cert) {
    Message.Reset(htServerKeyExchange);
    Message.WriteBytes(kParams);
    // The parameters must already be in the message. The service signs them together with the
    // hello randoms and appends the scheme code, the signature length and the signature.
    server.Service().SignServerParams(Message, cert);
    Received = std::make_unique<TReceived>(Message);
  }
  UInt16 Code() const {
    // The code follows the 4-byte header and the 69 parameter bytes, so it is at 73 and 74. The
    // signature length is at 75 and 76, and the signature starts at 77, which is 8 + 69.
    return UInt16(Received->bytes[4 + kParams.size()] << 8 | Received->bytes[5 + kParams.size()]);
  }
  TBytes Signature() const {
    return TBytes(Received->bytes.begin() + std::ptrdiff_t(8 + kParams.size()),
                  Received->bytes.end());
  }
};

// A client reads the parameters, then checks the signature after them.
void VerifyParams(TSide& client, TBytes bytes, THxCertificate* cert) {
  THandshakeMessage view(bytes, 0);
  // The position tells the service where the parameters end and the scheme code begins, so the
  // view must stand exactly there before VerifyServerParams is called.
  view.Skip(Integer(kParams.size()));
  client.Service().VerifyServerParams(view, cert);
}

TEST_F(TlsSignatures, ServerKeyExchangeSchemes) {
  // What a TLS 1.2 ServerKeyExchange signature covers: both randoms, client first, then the
  // parameters. The randoms are not in the message, so each side adds them from its own state.
  const TBytes signedData = Concat(Concat(kClientRandom, kServerRandom), kParams);
  struct TCase {
    const char* Name;
    const char* Key;
    bool Sent;
    std::vector<THxSSLSignatureScheme> Offer;
    UInt16 Expected;
  };
  // The client's order decides among schemes that fit the key, but an EC key's own curve goes
  // first and SHA-1 is taken only when nothing else fits. So RSA with only a SHA-1 scheme to use
  // gets 0x0201 here, where a CertificateVerify is refused. Without a list the choice is SHA-256,
  // even for the P-384 key.
  const TCase cases[] = {
      {"no signature_algorithms, RSA", "rsa", false, {}, 0x0401},
      {"no signature_algorithms, EC", "p384", false, {}, 0x0403},
      {"client order", "rsa", true, {ssRSA_PSS_RSAE_SHA384, ssRSA_PKCS1_SHA256}, 0x0805},
      {"SHA-1 passed over", "rsa", true, {ssRSA_PKCS1_SHA1, ssRSA_PKCS1_SHA512}, 0x0601},
      {"only SHA-1 offered", "rsa", true, {ssECDSA_SECP256r1_SHA256, ssRSA_PKCS1_SHA1}, 0x0201},
      {"the key's curve first",
       "p384",
       true,
       {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384},
       0x0503},
      {"RSASSA-PSS key", "pss", true, {ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_PSS_SHA512}, 0x080B},
      {"Ed25519", "ed25519", true, {ssECDSA_SECP256r1_SHA256, ssEd25519}, 0x0807},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto hello = Hello(c.Offer, c.Sent);
    TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
    TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    // The options take a raw pointer and hello keeps ownership, so it must outlive both sides. The
    // server chooses from this list and the client checks the choice against it, so it is set
    // before anything is signed.
    server.options.ClientHelloExtensions = hello.get();
    client.options.ClientHelloExtensions = hello.get();
    auto own = TestKeys().Load(c.Key, true);
    auto peer = TestKeys().Load(c.Key, false);
    TServerKeyExchange ske(server, own.get());
    EXPECT_EQ(ske.Code(), c.Expected);
    EXPECT_TRUE(OpensslVerifies(c.Key, c.Expected, signedData, ske.Signature()));
    EXPECT_NO_THROW(VerifyParams(client, ske.Received->bytes, peer.get()));
    // A changed parameter byte, random or signature byte.
    for (const size_t i : {size_t(5), size_t(4 + kParams.size() + 9)}) {
      // Byte 5 is the second parameter byte. The other position is 4 + 69 + 9 = 82, the sixth byte
      // of the signature. In an ECDSA signature that lies behind the 4 bytes of DER headers, so
      // the structure still parses and only the check fails.
      TBytes changed = ske.Received->bytes;
      changed[i] ^= 0x01;
      const TAlert a = AlertOf(client, [&] { VerifyParams(client, changed, peer.get()); });
      EXPECT_EQ(a.Code, seHashVerificationNotCorrespond) << i;
      EXPECT_EQ(a.Description, kDecryptError) << i;
    }
    TSide otherRandoms(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    otherRandoms.options.ClientHelloExtensions = hello.get();
    // The message is unchanged but this client has its randoms the other way round, so the signed
    // data it rebuilds differs. This shows that a signature is bound to the randoms of one
    // connection.
    otherRandoms.layer->SetHelloRandoms(Concat(kServerRandom, kClientRandom));
    EXPECT_EQ(
        AlertOf(otherRandoms, [&] { VerifyParams(otherRandoms, ske.Received->bytes, peer.get()); })
            .Code,
        seHashVerificationNotCorrespond);
  }
}

TEST_F(TlsSignatures, ServerKeyExchangeRefusals) {
  auto rsa = TestKeys().Load("rsa", true);
  auto rsaPeer = TestKeys().Load("rsa", false);
  auto ecPeer = TestKeys().Load("p256", false);
  struct TCase {
    const char* Name;
    // The server and the client are given different lists on purpose. The first makes the server
    // sign with a chosen scheme, and the second decides whether the client may accept it.
    std::vector<THxSSLSignatureScheme> ServerSees;  // the ClientHello the server read
    bool ClientSent;
    std::vector<THxSSLSignatureScheme> ClientOffer;
    THxCertificate* Peer;
    THxErrorCode Code;
    int Description;
  };
  // In the first three rows the signature is correct and the client refuses the scheme. SHA-1 is
  // refused because the client also offered a SHA-256 scheme for the same key type. In the last
  // row the scheme was offered, but the certificate holds an EC key, so it counts as a failed
  // signature check.
  const TCase cases[] = {
      {"a scheme not offered",
       {ssRSA_PKCS1_SHA256},
       true,
       {ssRSA_PSS_RSAE_SHA256},
       rsaPeer.get(),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms,
       kInsufficientSecurity},
      {"SHA-1 while better was offered",
       {ssRSA_PKCS1_SHA1},
       true,
       {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA1},
       rsaPeer.get(),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms,
       kInsufficientSecurity},
      {"no list sent: SHA-384 not assumed",
       {ssRSA_PKCS1_SHA384},
       false,
       {},
       rsaPeer.get(),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms,
       kInsufficientSecurity},
      {"RSA scheme, EC certificate",
       {ssRSA_PKCS1_SHA256},
       true,
       {ssRSA_PKCS1_SHA256},
       ecPeer.get(),
       seHashVerificationNotCorrespond,
       kDecryptError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto serverHello = Hello(c.ServerSees);
    auto clientHello = Hello(c.ClientOffer, c.ClientSent);
    TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
    TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    server.options.ClientHelloExtensions = serverHello.get();
    client.options.ClientHelloExtensions = clientHello.get();
    TServerKeyExchange ske(server, rsa.get());
    const TAlert a = AlertOf(client, [&] { VerifyParams(client, ske.Received->bytes, c.Peer); });
    EXPECT_EQ(a.Code, c.Code);
    EXPECT_EQ(a.Description, c.Description);
  }

  // Unknown code; no certificates.
  TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
  // After the parameters come the unknown code 0102, a signature length of 1 and one signature
  // byte. The body is 69 + 5 = 74 bytes, so the low length byte is enough.
  TBytes bytes = Concat(Concat(FromHex("0c000000"), kParams), FromHex("0102 0001 00"));
  bytes[3] = Byte(bytes.size() - 4);
  const TAlert unknown = AlertOf(client, [&] { VerifyParams(client, bytes, rsaPeer.get()); });
  EXPECT_EQ(unknown.Code, seInvalidSignatureSchemeAlgorithm);
  EXPECT_EQ(unknown.Description, kDecryptError);
  // The bytes still carry the unknown code, yet the error is about the certificate, so the missing
  // certificate is noticed first.
  EXPECT_EQ(ErrorOf([&] { VerifyParams(client, bytes, nullptr); }), seServerCertificateNotReceived);
  TSide server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
  THandshakeMessage m;
  m.Reset(htServerKeyExchange);
  EXPECT_EQ(ErrorOf([&] { server.Service().SignServerParams(m, nullptr); }),
            seServerCertificateNotSpecified);
  // A certificate without its private key cannot sign.
  EXPECT_EQ(ErrorOf([&] { server.Service().SignServerParams(m, rsaPeer.get()); }),
            seCannotSignData);
}

// openssl's ServerKeyExchange signatures are accepted; without signature_algorithms the
// SHA-1 forms a server may assume then (RFC 5246 7.4.1.4.1) too.
TEST_F(TlsSignatures, VerifiesOpensslServerParams) {
  const TBytes signedData = Concat(Concat(kClientRandom, kServerRandom), kParams);
  struct TCase {
    const char* Key;
    THxSSLSignatureScheme Scheme;
    bool Sent;
  };
  // In the last three rows no list is sent, and the scheme only tells openssl how to sign. SHA-1
  // is then accepted for both key types, and so is ECDSA with SHA-256 from a P-384 key.
  const TCase cases[] = {
      {"rsa", ssRSA_PKCS1_SHA256, true},
      {"rsa", ssRSA_PSS_RSAE_SHA512, true},
      {"p384", ssECDSA_SECP384r1_SHA384, true},
      {"p256", ssECDSA_SECP256r1_SHA256, true},
      {"ed25519", ssEd25519, true},
      {"rsa", ssRSA_PKCS1_SHA1, false},
      {"p256", ssECDSA_SHA1, false},
      {"p384", ssECDSA_SECP256r1_SHA256, false},
  };
  for (const TCase& c : cases) {
    const std::string name = c.Key;
    const THxSSLSignatureScheme scheme = c.Scheme;
    SCOPED_TRACE(name + " " + std::to_string(scheme));
    // With Sent false the scheme is dropped from the hello, so the client has to judge the message
    // by its defaults.
    auto hello = Hello({scheme}, c.Sent);
    TSide client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    client.options.ClientHelloExtensions = hello.get();
    const UInt16 code = TCipherSuites::GetSignatureSchemeCode(scheme);
    const TBytes sig = OpensslSigns(name, code, signedData);
    TBytes bytes = Concat(FromHex("0c000000"), kParams);
    bytes =
        Concat(bytes, TBytes{Byte(code >> 8), Byte(code), Byte(sig.size() >> 8), Byte(sig.size())});
    bytes = Concat(bytes, sig);
    // With an RSA signature the body is 69 + 4 + 256 = 329 bytes, 0x0149, so the middle length
    // byte is needed as well.
    bytes[2] = Byte((bytes.size() - 4) >> 8);
    bytes[3] = Byte(bytes.size() - 4);
    auto peer = TestKeys().Load(name, false);
    EXPECT_NO_THROW(VerifyParams(client, bytes, peer.get()));
  }
}

}  // namespace
