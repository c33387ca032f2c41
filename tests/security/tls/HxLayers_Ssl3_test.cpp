// The SSL 3.0 service and its primitives against values composed from the RFC 6101 formulas
// with Python's hashlib (vectors/make_ssl3_vectors.py): the key derivation stream, the master
// secret, the key block and its split, the record MAC, the CertificateVerify digest and both
// Finished values; records protected by the suites our service builds exchanged with records
// made outside (RC4 byte for byte, CBC read back by a layer keyed from the outside key block);
// signatures over the SSL 3.0 digests checked by openssl.

#include "security/tls/HxLayers_Ssl3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "TestUtil.h"
#include "crypto/NyHash.h"
#include "rtl/Streams.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/RecordTestUtil.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

#include "security/tls/vectors/ssl3_vectors.inc"

// ---------------------------------------------------------------------------------------------
// Fixtures

// The base's digest helper, reachable for the CertificateVerify known answer.
class TExposedSsl3 : public TSsl3HandshakeProtocol {
 public:
  using TSsl3HandshakeProtocol::LegacyDigest;
  using TSsl3HandshakeProtocol::TSsl3HandshakeProtocol;
};

// Gives count consecutive byte values from first, so Range(0x40, 3) is 40 41 42. Values past 0xFF
// wrap round to 0, and count must not be negative because it is cast to an unsigned size.
TBytes Range(Byte first, int count) {
  TBytes b(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) b[size_t(i)] = Byte(first + i);
  return b;
}
// A 48-byte RSA premaster: the SSL 3.0 version bytes 3, 0 and then 0x2E = 46 bytes running from
// 0x40 to 0x6D. The expected vectors depend on these exact bytes.
const TBytes kPremaster = [] {
  TBytes b{3, 0};
  const TBytes rest = Range(0x40, 0x2E);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}();

// Copies n bytes starting at offset at. Nothing checks the range, so the caller must keep at + n
// within b.
TBytes Slice(const TBytes& b, size_t at, size_t n) {
  return TBytes(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
}

// One end of an SSL 3.0 connection, whose keys a test may install from a suite.
struct TSide : TServiceSide {
  // The protocol mask holds SSL 3.0 alone, so a test that needs another version allowed has to
  // change the options afterwards.
  TSide(THxSSLConnectionEnd end, THxSSLCipherAlgorithm suite = caRSA_RC4_128_SHA)
      : TServiceSide(spSsl3, end, suite, THxSSLProtocols(ProtocolBit(spSsl3))) {}
  // Moves the ciphers and MACs out of the suite, which is spent afterwards. Whatever a test wants
  // to read from them, such as an IV, must be read before this call.
  void Install(TCipherSuite& suite) {
    record->SetWriteCipher(std::move(suite.EncryptCipher), {}, std::move(suite.EncryptMAC));
    record->SetReadCipher(std::move(suite.DecryptCipher), {}, std::move(suite.DecryptMAC));
    // Ends the handshake state so that the tests can go on to exchange application data.
    layer->SetInHandshake(false);
  }
};

// The message of the plain exception f raises; empty when it raises none or an EHxError.
template <class F>
std::string PlainErrorOf(F f) {
  try {
    // Handlers are tried in order, so the one for the coded error has to stand before the one for
    // the general Exception.
    f();
  } catch (const EHxError&) {
    // This fixed text matches none of the expected messages, so a coded error cannot pass for the
    // plain exception a test is waiting for.
    return "EHxError";
  } catch (const Exception& e) {
    return e.Message;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Key derivation

TEST(Ssl3DeriveBytes, StreamInAnySplitAndSeedOrder) {
  const TBytes keep = FromHex(SSL3_STREAM_KEEP);
  const TBytes swap = FromHex(SSL3_STREAM_SWAP);
  // 416 is the whole length of the stream: 26 rounds, one for each letter from "A" to "Z", with
  // one 16-byte MD5 block each.
  ASSERT_EQ(keep.size(), 416u);
  // Each split adds up to 416. The third one stops inside a block after 1 byte, completes it with
  // 15, crosses into the next with 17, and asks for 0 bytes, which must not move the stream.
  const std::vector<std::vector<Integer>> splits = {
      {416}, {16, 16, 384}, {1, 15, 17, 0, 31, 352}, {400, 16}, {48, 64, 104, 200}};
  for (const auto& split : splits) {
    for (const bool keepOrder : {true, false}) {
      // A stream only moves forward, so each split and order starts a new one. The seed is the
      // same in both cases; the flag alone decides whether its two 32-byte halves are used as
      // given or exchanged.
      TSsl3DeriveBytes stream(kPremaster, Concat(kClientRandom, kServerRandom), keepOrder);
      TBytes all;
      for (const Integer n : split) {
        const TBytes part = stream.GetBytes(n);
        EXPECT_EQ(Integer(part.size()), n);
        all = Concat(all, part);
      }
      EXPECT_EQ(ToHex(all), ToHex(keepOrder ? keep : swap)) << split.size() << keepOrder;
    }
  }
  // The first block alone: MD5(S || SHA-1("A" || S || R)) with R in the order given.
  TSsl3DeriveBytes swapped(kPremaster, Concat(kServerRandom, kClientRandom), true);
  // Exchanging the halves by hand and keeping the order must give the same bytes as passing false
  // for the original seed.
  EXPECT_EQ(ToHex(swapped.GetBytes(16)), ToHex(Slice(swap, 0, 16)));
}

TEST(Ssl3DeriveBytes, Refusals) {
  // The seed has to be exactly two 32-byte randoms. One random alone, and lengths one below and
  // one above 64, are refused in the constructor.
  for (const size_t n : {0, 32, 63, 65}) {
    EXPECT_EQ(ErrorOf([&] { TSsl3DeriveBytes(kPremaster, TBytes(n, 1), true); }),
              seInvalidInputArgs)
        << n;
  }
  TSsl3DeriveBytes stream(kPremaster, Concat(kClientRandom, kServerRandom), true);
  EXPECT_EQ(ErrorOf([&] { stream.GetBytes(-1); }), seInvalidInputArgs);
  EXPECT_EQ(stream.GetBytes(400).size(), 400u);
  // After 400 bytes only 16 are left, so 17 is one too many. The request fails as a whole instead
  // of returning a short result.
  EXPECT_EQ(ErrorOf([&] { stream.GetBytes(17); }), seSsl3PseudoRandomError);
  TSsl3DeriveBytes whole(kPremaster, Concat(kClientRandom, kServerRandom), true);
  EXPECT_EQ(whole.GetBytes(416).size(), 416u);
  // An exhausted stream still answers a request for nothing; the next real byte is what fails.
  EXPECT_EQ(whole.GetBytes(0).size(), 0u);
  EXPECT_EQ(ErrorOf([&] { whole.GetBytes(1); }), seSsl3PseudoRandomError);
  TSsl3DeriveBytes tooMuch(kPremaster, Concat(kClientRandom, kServerRandom), true);
  // The limit also holds for a single request on a fresh stream, not just for the running total.
  EXPECT_EQ(ErrorOf([&] { tooMuch.GetBytes(417); }), seSsl3PseudoRandomError);
}

TEST(Ssl3KeySchedule, MasterSecret) {
  TSide side(ceClient);
  std::map<std::string, TBytes> observed;
  // Records what the service reports, by label, so that the reported secret can be compared with
  // the stored one.
  side.Service().SecretObserver = [&](std::string_view label, const TBytes& secret) {
    observed[std::string(label)] = secret;
  };
  // The label plays no part.
  for (const char* label : {"master secret", "anything"}) {
    side.Service().ComputeMasterSecret(kPremaster, Concat(kClientRandom, kServerRandom), label);
    EXPECT_EQ(ToHex(side.Service().GetMasterSecret()), SSL3_MASTER) << label;
  }
  // The secret is reported under this label, not under the label argument passed to
  // ComputeMasterSecret.
  EXPECT_EQ(ToHex(observed["CLIENT_RANDOM"]), SSL3_MASTER);
  // Through the base, which seeds with the hello randoms.
  side.Service().SetMasterSecret({});
  // The stored secret was emptied just before, so a match below can come only from this call. It
  // gets no seed, and therefore also shows that the randoms held by the side are the ones used in
  // the vectors.
  side.Service().DeriveMasterSecret(kPremaster);
  EXPECT_EQ(ToHex(side.Service().GetMasterSecret()), SSL3_MASTER);
  // A transcript-hash seed (the extended master secret) does not fit SSL 3.0.
  EXPECT_EQ(ErrorOf([&] {
              // 36 bytes is the size of an MD5 and a SHA-1 value together, while the derivation
              // accepts only a 64-byte seed.
              side.Service().ComputeMasterSecret(kPremaster, TBytes(36, 1),
                                                 "extended master secret");
            }),
            seInvalidInputArgs);
}

// ---------------------------------------------------------------------------------------------
// Record MAC

struct TMacRow {
  THxHashAlgorithm Hash;
  const char* Secret;
  // Kept as a number; the test turns it into the eight big-endian bytes that enter the MAC.
  UInt64 Sequence;
  int ContentType;
  const char* Fragment;
  const char* Mac;
};
const TMacRow kMacs[] = {SSL3_RECORD_MACS};

TEST(Ssl3RecordMAC, KnownAnswersInPiecesAndReuse) {
  for (const TMacRow& row : kMacs) {
    SCOPED_TRACE(row.Mac);
    const TBytes fragment = FromHex(row.Fragment);
    // Builds the MAC input by hand: 8 bytes of sequence number, 1 of content type, 2 of length,
    // then the fragment. Unlike the TLS record MAC, it has no protocol version between type and
    // length.
    TBytes input(8);
    // Most significant byte first: i = 0 shifts by 56 and i = 7 by 0, so sequence number 1 becomes
    // seven zero bytes and 01.
    for (int i = 0; i < 8; ++i) input[size_t(i)] = Byte(row.Sequence >> (56 - 8 * i));
    input.push_back(Byte(row.ContentType));
    // The length is big-endian too: a fragment of 300 bytes gives 01 2C. Two bytes limit a row's
    // fragment to 65535 bytes.
    input.push_back(Byte(fragment.size() >> 8));
    input.push_back(Byte(fragment.size()));
    input = Concat(input, fragment);

    TSsl3RecordMAC mac(row.Hash, FromHex(row.Secret));
    EXPECT_EQ(mac.GetHashSize(), row.Hash == haMD5 ? 16 : 20);
    // Whole, then in uneven pieces with no Initialize between (the final step restarts it),
    // then after data that Initialize throws away.
    mac.HashCore(input.data(), 0, Integer(input.size()));
    EXPECT_EQ(ToHex(mac.HashFinal()), row.Mac);
    for (size_t at = 0; at < input.size();) {
      // The piece size follows from the offset: offsets 0, 1, 3, 7 and 10 give sizes 1, 2, 4, 3
      // and 1, and so on in that cycle. The minimum cuts the last piece to what is left.
      const size_t n = std::min<size_t>(input.size() - at, at % 5 + 1);
      mac.TransformBlock(input.data(), Integer(at), Integer(n));
      at += n;
    }
    EXPECT_EQ(ToHex(mac.HashFinal()), row.Mac);
    // Leaves seven bytes pending on purpose. If Initialize did not drop them, the MAC below would
    // cover them as well and differ.
    mac.HashCore(input.data(), 0, 7);
    mac.Initialize();
    EXPECT_EQ(ToHex(mac.ComputeHash(input)), row.Mac);
  }
}

TEST(Ssl3RecordMAC, Refusals) {
  // Two kinds of refusal are told apart here: an empty secret is a coded error, while an
  // unsupported hash is a plain exception with an internal error text. The later cases pass a
  // non-empty secret so that only the hash can be the cause.
  EXPECT_EQ(ErrorOf([] { TSsl3RecordMAC(haMD5, {}); }), seInvalidInputArgs);
  EXPECT_EQ(PlainErrorOf([] { TSsl3RecordMAC(haSHA2_256, TBytes(32, 1)); }),
            "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: " +
                std::to_string(int(haSHA2_256)));
  EXPECT_EQ(PlainErrorOf([] { TSsl3RecordMAC(haNone, TBytes(32, 1)); }),
            "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: 0");
}

// ---------------------------------------------------------------------------------------------
// Handshake MAC: CertificateVerify and Finished

TEST(Ssl3HandshakeMac, DigestsOverTheTranscript) {
  const TBytes transcript = Pattern(300);
  const TBytes master = FromHex(SSL3_MASTER);
  struct TCase {
    const char* Sender;
    const char* Expected;
  };
  // One construction serves three purposes, and the sender bytes after the transcript make the
  // difference: none for CertificateVerify, "CLNT" or "SRVR" for Finished.
  for (const TCase& c : {TCase{"", SSL3_CERTIFICATE_VERIFY}, TCase{"CLNT", SSL3_CLIENT_FINISHED},
                         TCase{"SRVR", SSL3_SERVER_FINISHED}}) {
    SCOPED_TRACE(c.Sender);
    const TBytes sender = Bytes(c.Sender);
    // The 36-byte form, used twice (Initialize restarts it).
    TMD5SHA1CryptoServiceProvider both;
    both.SetProtocol(spSsl3);
    // Protocol and master secret are set once, outside the loop, so the second round also shows
    // that Initialize keeps them.
    both.SetMasterSecret(master);
    for (int round = 0; round < 2; ++round) {
      both.Initialize();
      both.HashCore(transcript.data(), 0, Integer(transcript.size()));
      both.HashCore(sender.data(), 0, Integer(sender.size()));
      EXPECT_EQ(ToHex(both.HashFinal()), c.Expected);
    }
    // Each half on its own running hash; the sender goes through the MAC's HashCore.
    THash_MD5 md5;
    THash_SHA1 sha1;
    // The 36-byte value is the 16-byte MD5 half followed by the 20-byte SHA-1 half; each is made
    // here by its own MAC object.
    for (THashAlgorithm* running :
         {static_cast<THashAlgorithm*>(&md5), static_cast<THashAlgorithm*>(&sha1)}) {
      const bool isMD5 = running == &md5;
      running->Initialize();
      running->HashCore(transcript.data(), 0, Integer(transcript.size()));
      // The MAC takes over a hash that has already absorbed the transcript and continues it. The
      // hash is a local object here, so it stays with the caller and has to outlive the MAC.
      TSsl3HandshakeMac mac(isMD5 ? haMD5 : haSHA1, running, master);
      EXPECT_EQ(mac.GetHashSize(), isMD5 ? 16 : 20);
      mac.HashCore(sender.data(), 0, Integer(sender.size()));
      // Picks the matching half of the expected value: bytes 0 to 15 for MD5, bytes 16 to 35 for
      // SHA-1.
      EXPECT_EQ(ToHex(mac.HashFinal()),
                ToHex(Slice(FromHex(c.Expected), isMD5 ? 0 : 16, isMD5 ? 16 : 20)));
    }
  }
  // The service's CertificateVerify digest is this form over its transcript.
  TSide side(ceClient);
  // A second service on the same layer, built directly so that its protected digest helper can be
  // called. It has its own state, hence the master secret and transcript set on it below.
  TExposedSsl3 service(side.layer, ceClient);
  service.SetMasterSecret(master);
  service.UpdateTranscript(transcript.data(), Integer(transcript.size()));
  EXPECT_EQ(ToHex(service.LegacyDigest(transcript.data(), Integer(transcript.size()))),
            SSL3_CERTIFICATE_VERIFY);
  // The transcript hash of the service is the same form too.
  EXPECT_EQ(ToHex(service.GetTranscriptHash()), SSL3_CERTIFICATE_VERIFY);
}

TEST(Ssl3HandshakeMac, Refusals) {
  THash_MD5 md5;
  // Each case spoils one argument and keeps the others valid: first the secret, then the running
  // hash, then the algorithm.
  EXPECT_EQ(ErrorOf([&] { TSsl3HandshakeMac(haMD5, &md5, {}); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { TSsl3HandshakeMac(haMD5, nullptr, TBytes(48, 1)); }), seInvalidInputArgs);
  EXPECT_EQ(PlainErrorOf([&] { TSsl3HandshakeMac(haSHA2_384, &md5, TBytes(48, 1)); }),
            "Internal error in TSsl3HandshakeMac.Create.\r\nInvalid HashAlg: " +
                std::to_string(int(haSHA2_384)));
  // The SSL 3.0 form of the 36-byte digest without a master secret.
  TMD5SHA1CryptoServiceProvider both;
  both.SetProtocol(spSsl3);
  both.Initialize();
  // Only the final step is expected to fail; selecting the SSL 3.0 form and starting the hash work
  // without a secret.
  EXPECT_EQ(ErrorOf([&] { both.HashFinal(); }), seInvalidInputArgs);
}

TEST(Ssl3Finished, KnownAnswersBothWaysAndRefusals) {
  const TBytes transcript = Pattern(300);
  TSide client(ceClient), server(ceServer);
  // Finished values agree only if both ends hold the same master secret and the same transcript.
  for (TSide* s : {&client, &server}) {
    s->Service().SetMasterSecret(FromHex(SSL3_MASTER));
    s->Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
  }
  for (TSide* s : {&client, &server}) {
    SCOPED_TRACE(s == &client ? "client" : "server");
    THandshakeMessage m;
    m.Reset(htFinished);
    s->Service().MakeFinished(m);
    // The header carries the body length, so it is written once MakeFinished has filled the body.
    m.WriteHeader();
    const TBytes bytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
    // The own sender: "CLNT" from a client, "SRVR" from a server.
    EXPECT_EQ(ToHex(Slice(bytes, 4, bytes.size() - 4)),
              s == &client ? SSL3_CLIENT_FINISHED : SSL3_SERVER_FINISHED);
    TSide& peer = s == &client ? server : client;
    // The body starts after the 4-byte handshake header and is 16 + 20 = 36 bytes long. The check
    // is repeated on the same peer below, so it must not use up the transcript.
    EXPECT_NO_THROW(peer.Service().CheckFinished(bytes, 4, 36));
    // The offsets are the first and last byte of the MD5 half (4 and 19) and of the SHA-1 half (20
    // and 39). A comparison that skipped either half or stopped early would let one of them
    // through.
    for (const size_t i : {size_t(4), size_t(19), size_t(20), bytes.size() - 1}) {
      TBytes changed = bytes;
      changed[i] ^= 0x80;
      const TAlert a = AlertOf(peer, [&] { peer.Service().CheckFinished(changed, 4, 36); });
      EXPECT_EQ(a.Code, seHashVerificationNotCorrespond) << i;
      EXPECT_EQ(a.Description, kDecryptError) << i;
    }
    // A TLS-sized body, and a range outside the data, are decode errors.
    for (const std::pair<Integer, Integer>& range :
         {std::pair{4, 12}, std::pair{4, 35}, std::pair{8, 36}}) {
      // The range {4, 35} is one byte short. The range {8, 36} has the right length but ends at 44
      // in a message of 40 bytes, so the offset has to be checked along with the length.
      const TAlert a =
          AlertOf(peer, [&] { peer.Service().CheckFinished(bytes, range.first, range.second); });
      EXPECT_EQ(a.Code, seInvalidMessage) << range.first << " " << range.second;
      EXPECT_EQ(a.Description, kDecodeError) << range.first << " " << range.second;
    }
    // Its own Finished is not what the peer sends.
    const TAlert own = AlertOf(*s, [&] { s->Service().CheckFinished(bytes, 4, 36); });
    // The sender text differs between the ends, so a Finished message sent back to its author
    // fails although secret and transcript match.
    EXPECT_EQ(own.Code, seHashVerificationNotCorrespond);
  }
}

// ---------------------------------------------------------------------------------------------
// Key block and record protection

struct TKeyBlockRow {
  const char* Name;
  THxSSLCipherAlgorithm Suite;
  // Hex of the whole block for both directions, in the order the test below cuts it.
  const char* KeyBlock;
  // Two consecutive records holding SSL3_PLAIN_0 and SSL3_PLAIN_1, written under the client's
  // keys; the next field holds the same plaintexts under the server's.
  const char* ClientRecords;
  const char* ServerRecords;
};
const TKeyBlockRow kKeyBlocks[] = {SSL3_KEY_BLOCKS};

// One direction's protection made from outside key-block bytes.
struct TRefKeys {
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  std::unique_ptr<THashAlgorithm> MAC;
};
// Sets up cipher and MAC straight from given bytes and bypasses CreateCipherSuite, so a wrong key
// split in the service cannot cancel itself out on the reading side.
TRefKeys RefKeys(const TCipherSuiteDescriptor& d, const TBytes& mac, const TBytes& key,
                 const TBytes& iv) {
  TRefKeys k;
  k.Cipher = d.CipherClass->CreateCipher();
  k.Cipher->SetMode(d.CipherMode);
  k.Cipher->SetKey(key);
  // A stream cipher suite passes an empty IV here and has none to set.
  if (!iv.empty()) k.Cipher->SetIV(iv);
  k.MAC = std::make_unique<TSsl3RecordMAC>(d.HashAlgorithm, mac);
  return k;
}

TEST(Ssl3KeySchedule, KeyBlockSplitAndRecords) {
  const TBytes plain = Concat(FromHex(SSL3_PLAIN_0), FromHex(SSL3_PLAIN_1));
  const TBytes plain0 = FromHex(SSL3_PLAIN_0), plain1 = FromHex(SSL3_PLAIN_1);
  for (const TKeyBlockRow& row : kKeyBlocks) {
    SCOPED_TRACE(row.Name);
    const TCipherSuiteDescriptor& d = TCipherSuites::GetDescriptor(row.Suite);
    const TBytes block = FromHex(row.KeyBlock);
    const size_t macLength = size_t(CipherFactory::GetHashSize(d.HashAlgorithm));
    // A suite in cmECB mode takes no IV from the key block. The rest of the test treats an IV
    // length of 0 as the sign of a stream cipher.
    const size_t ivLength = d.CipherMode == cmECB ? 0 : size_t(d.IVLength);
    size_t at = 0;
    // Cuts the next n bytes off the block. The order of the calls below is therefore the layout
    // itself: both MAC secrets, both keys, both IVs, the client's part first each time.
    auto take = [&](size_t n) {
      at += n;
      return Slice(block, at - n, n);
    };
    const TBytes clientMAC = take(macLength), serverMAC = take(macLength);
    const TBytes clientKey = take(size_t(d.KeyLength)), serverKey = take(size_t(d.KeyLength));
    const TBytes clientIV = take(ivLength), serverIV = take(ivLength);
    // The parts must use up the block exactly. AES-128-CBC with SHA-1 takes 2 * 20 + 2 * 16 + 2 *
    // 16 = 104 bytes, and RC4-128 with MD5 takes 2 * 16 + 2 * 16 = 64.
    ASSERT_EQ(at, block.size());
    if (row.Suite == caRSA_RC4_128_MD5) {
      EXPECT_EQ(block.size(), 64u);
    }
    if (row.Suite == caRSA_AES_128_CBC_SHA) {
      EXPECT_EQ(block.size(), 104u);
    }

    // Both ends derive the same block but use opposite halves: what the client writes with, the
    // server reads with.
    for (const THxSSLConnectionEnd end : {ceClient, ceServer}) {
      SCOPED_TRACE(end == ceClient ? "client" : "server");
      const bool client = end == ceClient;
      TSide own(end, row.Suite);
      // Needed before CreateCipherSuite, which refuses to work without a master secret.
      own.Service().SetMasterSecret(FromHex(SSL3_MASTER));
      std::unique_ptr<TCipherSuite> suite = own.Service().CreateCipherSuite(d, cpLocal);
      // Both directions are filled in although only cpLocal is asked for.
      ASSERT_TRUE(suite->EncryptCipher && suite->DecryptCipher);
      // The fixed IV fields stay empty because the CBC IV from the key block sits in the cipher
      // object itself, where the next checks read it.
      EXPECT_TRUE(suite->EncryptFixedIV.empty() && suite->DecryptFixedIV.empty());
      ASSERT_TRUE(dynamic_cast<TSsl3RecordMAC*>(suite->EncryptMAC.get()));
      ASSERT_TRUE(dynamic_cast<TSsl3RecordMAC*>(suite->DecryptMAC.get()));
      EXPECT_EQ(suite->EncryptMAC->GetHashSize(), Integer(macLength));
      if (ivLength) {
        EXPECT_EQ(ToHex(suite->EncryptCipher->IV()), ToHex(client ? clientIV : serverIV));
        EXPECT_EQ(ToHex(suite->DecryptCipher->IV()), ToHex(client ? serverIV : clientIV));
      }
      own.Install(*suite);

      // What the peer wrote outside arrives as the plaintexts.
      own.Feed(FromHex(client ? row.ServerRecords : row.ClientRecords));
      EXPECT_EQ(ToHex(own.sink.Data), ToHex(plain));

      // Two records are sent because the second depends on state left by the first: the sequence
      // number in the MAC, and the RC4 key stream or the CBC chain.
      own.record->SendData(plain0.data(), Integer(plain0.size()), ctApplicationData);
      own.record->SendData(plain1.data(), Integer(plain1.size()), ctApplicationData);
      const TBytes sent = own.Drain();
      const TBytes expected = FromHex(client ? row.ClientRecords : row.ServerRecords);
      if (ivLength == 0) {
        EXPECT_EQ(ToHex(sent), ToHex(expected));  // a stream cipher: byte for byte
      } else {
        // The padding bytes are random: the header and the blocks before the one holding the
        // padding are fixed, 30 + MAC bytes of content.
        const size_t fixed = 5 + (plain0.size() + macLength) / ivLength * ivLength;
        // With SHA-1 the content is 30 + 20 = 50 bytes, of which 48 fill whole blocks of 8 or 16,
        // so 5 + 48 = 53 bytes are compared. The second record is left out because its chain
        // starts from the random last block of the first.
        EXPECT_EQ(ToHex(Slice(sent, 0, fixed)), ToHex(Slice(expected, 0, fixed)));
      }
      // A peer keyed from the outside key block reads it back.
      TSide peer(client ? ceServer : ceClient, row.Suite);
      // The peer reads what this end wrote, so it gets this end's write keys, not its own.
      TRefKeys in = client ? RefKeys(d, clientMAC, clientKey, clientIV)
                           : RefKeys(d, serverMAC, serverKey, serverIV);
      peer.record->SetReadCipher(std::move(in.Cipher), {}, std::move(in.MAC));
      peer.layer->SetInHandshake(false);
      // Reading back covers what the byte comparison could not: the padding and the whole second
      // record.
      peer.Feed(sent);
      EXPECT_EQ(ToHex(peer.sink.Data), ToHex(plain));
    }
  }
}

TEST(Ssl3KeySchedule, RecordWithAChangedByteIsRefused) {
  // The index depends on the row order in SSL3_KEY_BLOCKS, and the offsets below on this cipher's
  // 8-byte blocks.
  const TKeyBlockRow& row = kKeyBlocks[2];  // 3DES-EDE-CBC-SHA
  const TCipherSuiteDescriptor& d = TCipherSuites::GetDescriptor(row.Suite);
  const TBytes records = FromHex(row.ServerRecords);
  // Behind the 5-byte header these hit the first byte, the end of the second block, the end of the
  // last block but one, and the final byte. In CBC a change at 47 garbles its own block and also
  // flips the same bit at 55, the padding length byte.
  for (const size_t i : {size_t(5), size_t(20), size_t(5 + 47), size_t(5 + 55)}) {
    TSide own(ceClient, row.Suite);
    own.Service().SetMasterSecret(FromHex(SSL3_MASTER));
    std::unique_ptr<TCipherSuite> suite = own.Service().CreateCipherSuite(d, cpRemote);
    // Only the reading side, so that the alert goes out in clear and can be read here.
    own.record->SetReadCipher(std::move(suite->DecryptCipher), {}, std::move(suite->DecryptMAC));
    own.layer->SetInHandshake(false);
    // The first record alone: 30 bytes of content and 20 of MAC make 50, padded to 56, behind a
    // 5-byte header.
    TBytes changed = Slice(records, 0, 5 + 56);
    changed[i] ^= 0x01;
    const TAlert a = AlertOf(own, [&] { own.Feed(changed); });
    // Damage to content, MAC and padding must all end in the same code and the same alert.
    EXPECT_EQ(a.Code, seCorruptMessage) << i;
    EXPECT_EQ(a.Description, 20) << i;  // bad_record_mac
    // Nothing may reach the application before the record has passed its check.
    EXPECT_TRUE(own.sink.Data.empty()) << i;
  }
}

TEST(Ssl3KeySchedule, CipherSuiteRefusals) {
  TSide side(ceClient, caRSA_AES_128_CBC_SHA256);
  const TCipherSuiteDescriptor& rc4 = TCipherSuites::GetDescriptor(caRSA_RC4_128_MD5);
  // Has to run before the master secret is set, since its absence is what this case tests.
  EXPECT_EQ(ErrorOf([&] { side.Service().CreateCipherSuite(rc4, cpBoth); }), seInvalidInputArgs);
  side.Service().SetMasterSecret(FromHex(SSL3_MASTER));
  EXPECT_EQ(ErrorOf([&] {
              side.Service().CreateCipherSuite(TCipherSuites::GetDescriptor(caNone), cpBoth);
            }),
            seInvalidCipherAlgorithm);
  // A suite whose MAC hash SSL 3.0 has no MAC for.
  EXPECT_EQ(PlainErrorOf([&] {
              // The expected text comes from the TSsl3RecordMAC constructor, so the exception
              // passes through CreateCipherSuite unchanged.
              side.Service().CreateCipherSuite(
                  TCipherSuites::GetDescriptor(caRSA_AES_128_CBC_SHA256), cpBoth);
            }),
            "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: " +
                std::to_string(int(haSHA2_256)));
  // Without both hello randoms.
  side.layer->SetHelloRandoms(kClientRandom);
  // The master secret is still set and the suite is one SSL 3.0 supports, so the incomplete
  // randoms are the only reason left to refuse.
  EXPECT_EQ(ErrorOf([&] { side.Service().CreateCipherSuite(rc4, cpBoth); }), seInvalidInputArgs);
}

// ---------------------------------------------------------------------------------------------
// The service in the factory and in version selection

TEST(Ssl3Service, MadeByTheFactoryAndKeepsTheTranscript) {
  TSide side(ceServer);
  ASSERT_TRUE(dynamic_cast<TSsl3HandshakeProtocol*>(&side.Service()));
  EXPECT_EQ(side.Service().GetProtocol(), spSsl3);
  const TBytes transcript = Pattern(50);
  side.Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
  side.Service().SetMasterSecret(FromHex(SSL3_MASTER));
  // Goes from SSL 3.0 to TLS 1.0 and back. Each new service is made from the previous one and has
  // to take over its transcript and master secret.
  std::unique_ptr<THandshakeProtocolService> tls =
      THandshakeProtocolService::Create(spTls1, &side.Service(), ceServer);
  std::unique_ptr<THandshakeProtocolService> back =
      THandshakeProtocolService::Create(spSsl3, tls.get(), ceServer);
  ASSERT_TRUE(dynamic_cast<TSsl3HandshakeProtocol*>(back.get()));
  EXPECT_EQ(back->GetConnectionEnd(), ceServer);
  // The transcript buffer is cut to GetTranscriptLength, which tells how much of it counts.
  EXPECT_EQ(ToHex(Slice(back->GetTranscript(), 0, size_t(back->GetTranscriptLength()))),
            ToHex(transcript));
  EXPECT_EQ(ToHex(back->GetMasterSecret()), SSL3_MASTER);
  EXPECT_EQ(ErrorOf([] {
              // The cast selects the overload that takes a service; Create also accepts a layer,
              // so a bare nullptr would not say which is meant.
              THandshakeProtocolService::Create(spSsl3, (THandshakeProtocolService*)nullptr,
                                                ceClient);
            }),
            seInvalidInputArgs);
}

TEST(Ssl3Service, SelectedOnlyWhenEnabled) {
  EXPECT_FALSE(DefaultProtocols & ProtocolBit(spSsl3));
  struct TCase {
    THxSSLProtocols Allowed;
    bool Accepted;
  };
  for (const TCase& c :
       {TCase{DefaultProtocols, false},
        TCase{THxSSLProtocols(ProtocolBit(spTls1) | ProtocolBit(spTls12)), false},
        TCase{THxSSLProtocols(ProtocolBit(spSsl3) | ProtocolBit(spTls12)), true}}) {
    SCOPED_TRACE(int(c.Allowed));
    TSide side(ceClient);
    // Starts from a TLS 1.2 service, so that accepting SSL 3.0 has to replace it and a refusal can
    // be seen to leave it in place.
    side.layer->SetProtocolService(
        THandshakeProtocolService::Create(spTls12, side.layer, ceClient));
    side.options.Protocols = c.Allowed;
    const TAlert a = AlertOf(side, [&] { side.layer->SelectProtocol(spSsl3); });
    if (c.Accepted) {
      // AlertOf reports seSuccess when the call raises no alert.
      EXPECT_EQ(a.Code, seSuccess);
      EXPECT_EQ(side.layer->GetProtocol(), spSsl3);
      EXPECT_TRUE(dynamic_cast<TSsl3HandshakeProtocol*>(side.layer->GetProtocolService()));
    } else {
      EXPECT_EQ(a.Code, seNotAgreeOnProtocol);
      EXPECT_EQ(a.Description, 70);  // protocol_version
      EXPECT_EQ(side.layer->GetProtocol(), spTls12);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Signatures over the SSL 3.0 digests, checked by openssl

class Ssl3Signatures : public TempFolderTest {
 protected:
  void SetUp() override {
    // Comes first because Path needs the temporary folder.
    TempFolderTest::SetUp();
    REQUIRE_OPENSSL();
    // The first command writes a self-signed certificate with an unencrypted key; the second
    // extracts the public key for the later checks and runs only if the first succeeded. If either
    // fails, the test is skipped, not failed.
    if (!RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=ssl3 -days 2 -keyout " +
                    Path("rsa.key") + " -out " + Path("rsa.pem")) ||
        !RunCommand("openssl pkey -in " + Path("rsa.key") + " -pubout -out " + Path("rsa.pub"))) {
      GTEST_SKIP() << "openssl could not make the test key";
    }
    const TBytes pem = ReadFileBytes(Path("rsa.pem"));
    TMemoryStream stream;
    stream.WriteBuffer(pem.data(), Int64(pem.size()));
    // Writing left the position at the end, so the stream is rewound for the import to find the
    // data.
    stream.SetPosition(0);
    certificate = std::make_unique<THxCertificate>();
    certificate->ImportFromStream(stream);
    auto key = std::make_unique<THxKey>();
    key->ImportFromBytes(ReadFileBytes(Path("rsa.key")));
    // The certificate takes ownership of the key, which lets the tests sign with the certificate
    // alone.
    certificate->SetPrivateKey(std::move(key));
  }
  // openssl's check of a PKCS #1 v1.5 signature over the bare digest.
  bool OpensslVerifiesRaw(const TBytes& digest, const TBytes& signature) {
    WriteFileBytes(Path("digest"), digest);
    WriteFileBytes(Path("sig"), signature);
    // No digest option is given, so the 36 bytes are compared as they are, without the DigestInfo
    // wrapper of later signature forms.
    return RunCommand("openssl pkeyutl -verify -pubin -inkey " + Path("rsa.pub") + " -in " +
                      Path("digest") + " -sigfile " + Path("sig"));
  }
  // The 16-bit vector that follows Start in the message.
  static TBytes SignatureAfter(THandshakeMessage& m, Integer start) {
    const Byte* p = m.Data().data() + start;
    // Big-endian length: a 2048-bit RSA signature has 256 bytes and starts with 01 00. The length
    // is taken on trust from the message, so start must point exactly at it.
    const size_t n = size_t(p[0]) << 8 | p[1];
    return TBytes(p + 2, p + 2 + n);
  }
  std::unique_ptr<THxCertificate> certificate;
};

TEST_F(Ssl3Signatures, CertificateVerifySignsTheKeyedDigest) {
  const TBytes transcript = Pattern(300);
  TSide client(ceClient), server(ceServer);
  for (TSide* s : {&client, &server}) {
    s->Service().SetMasterSecret(FromHex(SSL3_MASTER));
    s->Service().UpdateTranscript(transcript.data(), Integer(transcript.size()));
  }
  THandshakeMessage m;
  m.Reset(htCertificateVerify);
  client.Service().SignCertificateVerify(m, certificate.get());
  // The signature vector is the whole body and starts at BodyOffset; SSL 3.0 puts no algorithm
  // identifier before it.
  EXPECT_TRUE(
      OpensslVerifiesRaw(FromHex(SSL3_CERTIFICATE_VERIFY), SignatureAfter(m, m.BodyOffset)));
  // Must come before the copy, because the view below parses the message from these bytes, header
  // included.
  m.WriteHeader();
  TBytes bytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
  THandshakeMessage view(bytes, 0);
  // Verification reads from ReadOffset, so it is set to where the signature vector begins.
  view.ReadOffset = view.BodyOffset;
  EXPECT_NO_THROW(server.Service().VerifyCertificateVerify(view, certificate.get()));
}

// The ServerKeyExchange digest is MD5 || SHA-1 of the randoms and parameters, without the
// master secret (none exists yet when it is signed).
TEST_F(Ssl3Signatures, ServerParamsSignThePlainDigest) {
  TSide server(ceServer), client(ceClient);
  const TBytes params = Pattern(70);
  THandshakeMessage m;
  m.Reset(htServerKeyExchange);
  // The parameters go in first; signing covers them and puts the signature behind them.
  m.WriteBytes(params);
  server.Service().SignServerParams(m, certificate.get());
  // The client random comes first whichever end signs or verifies.
  const TBytes signedData = Concat(Concat(kClientRandom, kServerRandom), params);
  THash_MD5 md5;
  THash_SHA1 sha1;
  const TBytes digest = Concat(md5.ComputeHash(signedData), sha1.ComputeHash(signedData));
  EXPECT_TRUE(OpensslVerifiesRaw(digest, SignatureAfter(m, m.BodyOffset + Integer(params.size()))));
  m.WriteHeader();
  TBytes bytes(m.Data().begin(), m.Data().begin() + m.DataEnd);
  THandshakeMessage view(bytes, 0);
  // Skips the 70 parameter bytes, so that reading resumes at the signature's length, as it would
  // after the parameters have been parsed.
  view.ReadOffset = view.BodyOffset + Integer(params.size());
  EXPECT_NO_THROW(client.Service().VerifyServerParams(view, certificate.get()));
}

}  // namespace
