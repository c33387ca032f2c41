// The record layer and record protection: records built elsewhere (make_record_vectors.py)
// read back and written byte for byte, round trips per protection mode, every protection
// failure giving one bad_record_mac, header limits, records across read boundaries, content
// dispatch and the key-use limit.

#include "security/tls/HxLayers_Record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/NyFunctions_General.h"
#include "crypto/HxHMAC.h"
#include "crypto/NyCipher.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/RecordTestUtil.h"

namespace {

// A handshake layer that records what the record layer hands it.
class TTestHandshakeLayer : public THandshakeLayer {
  // The record layer is given this class rather than an instance, so the layer under test creates
  // its own handshake layer and TEndpoint fetches it back with a cast.
  NY_CLASS_META(TTestHandshakeLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  using THandshakeLayer::THandshakeLayer;
  // Answers a plain field, so one class serves each protocol version and a test may change the
  // version between two key installs.
  THxSSLProtocol GetProtocol() const override { return Protocol; }
  void StartHandshake() override {}
  // Counts the request and does nothing else: no message goes out and no keys change, so the
  // key-use tests can keep sending under the old keys and see how often new ones were asked for.
  void Renegotiate() override { ++Renegotiations; }
  void SendKeyUpdate(THxKeyUpdateRequest) override { ++KeyUpdates; }
  // Copies PlainLength bytes from RecordStart, so that a test can compare them after the record
  // has been consumed. An empty record is refused here with decode_error, which the "empty
  // handshake record" case of DispatchByContentType expects to see as alert 50.
  THxSSLStatus ProcessHandshakeRecord(TRecordMessage& r) override {
    if (r.PlainLength == 0) SendAlertAndRaise(adDecodeError, seInvalidMessage);
    const Byte* p = r.PlainData->data() + r.RecordStart;
    Handshakes.emplace_back(p, p + r.PlainLength);
    return ssOK;
  }
  // The status returned here comes back unchanged from Feed, which is how DispatchByContentType
  // can tell that the record got this far.
  THxSSLStatus ProcessChangeCipherSpec(TRecordMessage&) override {
    ++ChangeCipherSpecs;
    return ssMessageIncomplete;
  }

  // Lets a test place the handshake before or after the peer's ChangeCipherSpec without running
  // one; ApplicationDataDuringARenegotiation depends on that difference.
  void SetLastMessageType(THxHandshakeType Type) { LastMessageType = Type; }

  THxSSLProtocol Protocol = spTls12;
  int Renegotiations = 0;
  int KeyUpdates = 0;
  int ChangeCipherSpecs = 0;
  std::vector<TBytes> Handshakes;
};
NY_HANDSHAKE_LAYER_CLASS_IMPL(TTestHandshakeLayer, THandshakeLayer)

enum TSuiteKind {
  // The three AES-GCM kinds build the same cipher in MakeKeys; what differs between them is the
  // length of the key and IV that the caller passes.
  kAes128Gcm,
  kAes256Gcm,
  kAesGcm,
  kChaCha,
  kAesCbcSha1,
  kAesCbcSha256,
  k3DesCbcSha1,
  kRc4Sha1
};

// One row of the vector table. Keys, plaintext and record are hex strings, and Record is the whole
// record with its 5-byte header, since it is fed to the receiver as it stands.
struct TRecordVector {
  const char* Name;
  THxSSLProtocol Protocol;
  TSuiteKind Kind;
  const char* Key;
  const char* IV;
  const char* MacKey;
  // The record's sequence number. Both tests load it into the counter before the record is handled
  // and expect the counter one higher afterwards.
  UInt64 Sequence;
  int OuterType;
  // Content type as its wire number: 21 alert, 22 handshake, 23 application data. For a protected
  // TLS 1.3 record it is the type inside the encryption, not the one in the header.
  int InnerType;
  const char* Plain;
  const char* Record;
  // False keeps a row out of the write test, which compares byte for byte; the read test takes
  // every row.
  bool Deterministic;
};

const TRecordVector kVectors[] = {
#include "security/tls/vectors/record_vectors.inc"
};

// Key material for one direction. AEAD kinds fill FixedIV and leave MAC null; CBC and RC4 kinds
// set MAC and leave FixedIV empty, because a CBC IV goes straight into the cipher.
struct TKeys {
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  TBytes FixedIV;
  std::unique_ptr<THashAlgorithm> MAC;
};

// Builds fresh objects on each call. A cipher carries state from record to record and is moved
// into a record layer, so the two sides of a connection need a call each, with the same bytes.
TKeys MakeKeys(TSuiteKind kind, const TBytes& key, const TBytes& iv, const TBytes& macKey) {
  TKeys k;
  switch (kind) {
    case kAes128Gcm:
    case kAes256Gcm:
    case kAesGcm:
    case kChaCha:
      // ChaCha20-Poly1305 shares the cmGCM setting and the fixed IV with AES-GCM, so the AEAD
      // kinds all return early, without a MAC.
      if (kind == kChaCha)
        k.Cipher = std::make_unique<TCipher_Chacha20Poly1305>();
      else
        k.Cipher = std::make_unique<TCipher_Rijndael>();
      k.Cipher->SetKey(key);
      k.Cipher->SetMode(cmGCM);
      // The IV is handed to the record layer instead of the cipher, because the nonce differs from
      // record to record. It is 4 bytes for TLS 1.2 AES-GCM, whose records carry the other 8, and
      // 12 bytes for the other AEAD modes.
      k.FixedIV = iv;
      return k;
    case kRc4Sha1:
      k.Cipher = std::make_unique<TCipher_RC4>();
      k.Cipher->SetMode(cmECB);
      k.Cipher->SetKey(key);
      break;
    default:
      if (kind == k3DesCbcSha1)
        k.Cipher = std::make_unique<TCipher_3DES>();
      else
        k.Cipher = std::make_unique<TCipher_Rijndael>();
      k.Cipher->SetMode(cmCBC);
      k.Cipher->SetKey(key);
      // TLS 1.0 and SSL 3.0 chain on from this IV. From TLS 1.1 on each record brings its own, so
      // the IV may be empty here.
      if (!iv.empty()) k.Cipher->SetIV(iv);
      break;
  }
  // AES-CBC with SHA-256 is the one exception; 3DES and RC4 take SHA-1 along with the other
  // AES-CBC kind.
  const THxHashAlgorithm hash = kind == kAesCbcSha256 ? haSHA2_256 : haSHA1;
  k.MAC = std::make_unique<THMAC>(CipherFactory::GetHashClass(hash), macKey);
  return k;
}

// One side of a connection: a record layer over the test handshake layer.
struct TEndpoint {
  // The class starts as a client outside a handshake and without keys, so a test can send and feed
  // application data at once, in the clear until it installs keys.
  explicit TEndpoint(THxSSLProtocol protocol, THxSSLConnectionEnd end = ceClient) {
    options.ConnectionEnd = end;
    layer = std::make_unique<TRecordLayer>(&options, TTestHandshakeLayer::StaticClass());
    // Borrowed: the record layer owns the handshake layer, so hs is valid only as long as layer
    // is.
    hs = static_cast<TTestHandshakeLayer*>(layer->GetHandshakeLayer());
    hs->Protocol = protocol;
    // Without this, application data would be refused with seErrorHandshakeProcedure, as the
    // "application data in a handshake" case shows.
    hs->SetInHandshake(false);
  }
  // Takes the keys by value and moves cipher and MAC into the layer, so a TKeys serves a single
  // install.
  void InstallWrite(TKeys k) {
    layer->SetWriteCipher(std::move(k.Cipher), k.FixedIV, std::move(k.MAC));
  }
  void InstallRead(TKeys k) {
    layer->SetReadCipher(std::move(k.Cipher), k.FixedIV, std::move(k.MAC));
  }
  // Everything written so far.
  TBytes Drain() { return DrainOutput(*layer); }
  // Appends received bytes and processes them.
  THxSSLStatus Feed(const TBytes& bytes) { return FeedRecords(*layer, in, sink, bytes, missing); }

  // Declared before layer, which is given its address: members are destroyed in reverse order, so
  // the options outlive the layer that points to them.
  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> layer;
  TTestHandshakeLayer* hs = nullptr;
  // Kept between calls of Feed, so a record may arrive in pieces; what has not been consumed stays
  // between RecordStart and DataEnd.
  TRecordMessage in;
  TSink sink;
  // How many more bytes the current header or record needs, as the last Feed reported it: 2 after
  // three header bytes, 0 when nothing is buffered.
  Integer missing = 0;
};

TKeys VectorKeys(const TRecordVector& v) {
  return MakeKeys(v.Kind, HexToBytes(v.Key), HexToBytes(v.IV), HexToBytes(v.MacKey));
}

// The alert a failing endpoint sent (unprotected: the test endpoints have no write keys).
TBytes AlertRecord(THxSSLProtocol protocol, Byte level, Byte code) {
  // The header carries the protocol's wire version and length 2. A fatal bad_record_mac under TLS
  // 1.2 is therefore 21, 3, 3, 0, 2, 2, 20.
  const THxSSLVersionRec v = THxSSLVersionHelper::GetWireVersion(protocol);
  return {21, v.Major, v.Minor, 0, 2, level, code};
}

// Runs f and returns the alert error's code, or seSuccess.
template <class F>
THxErrorCode AlertErrorOf(F f) {
  // Catches only the error that goes with an alert of our own. Other exceptions pass through and
  // fail the test, so a result of seSuccess means that f returned normally.
  try {
    f();
  } catch (const EHxAlertError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

TEST(RecordProtection, ReadsRecordsBuiltElsewhere) {
  for (const TRecordVector& v : kVectors) {
    SCOPED_TRACE(v.Name);
    TEndpoint receiver(v.Protocol);
    receiver.InstallRead(VectorKeys(v));
    // The sequence number enters the MAC or the AEAD input, so a record made for a later position
    // verifies only when the counter is moved there first.
    receiver.layer->ReadSequence = v.Sequence;
    const TBytes plain = HexToBytes(v.Plain);
    const TBytes record = HexToBytes(v.Record);
    THxSSLStatus status = ssOK;
    THxErrorCode error = seSuccess;
    try {
      status = receiver.Feed(record);
    } catch (const EHxError& e) {
      error = e.ErrorCode;
    }
    // Where the plaintext ends up depends on its type: application data in the sink, handshake
    // bytes in the test layer, and alerts in the status or the exception.
    switch (v.InnerType) {
      case 23:
        EXPECT_EQ(status, ssOK);
        EXPECT_EQ(receiver.sink.Data, plain);
        break;
      case 22:
        ASSERT_EQ(receiver.hs->Handshakes.size(), 1u);
        EXPECT_EQ(receiver.hs->Handshakes[0], plain);
        break;
      case 21:
        // The first byte of an alert is its level. Level 2 makes Feed throw seFailureAlert; the
        // remaining alert rows must end the connection in order with ssShuttedDown, which is what
        // close_notify does.
        if (plain[0] == 2) {
          EXPECT_EQ(error, seFailureAlert);
        } else {
          EXPECT_EQ(status, ssShuttedDown);
        }
        break;
    }
    // A fatal alert leaves Feed by an exception, so the counter and the emptied buffer are checked
    // only for records that were processed normally.
    if (error == seSuccess) {
      EXPECT_EQ(receiver.layer->ReadSequence, v.Sequence + 1);
      EXPECT_EQ(receiver.in.DataEnd, 0);  // consumed and compacted
    }
  }
}

TEST(RecordProtection, WritesRecordsBuiltElsewhere) {
  for (const TRecordVector& v : kVectors) {
    if (!v.Deterministic) continue;
    SCOPED_TRACE(v.Name);
    TEndpoint sender(v.Protocol);
    sender.InstallWrite(VectorKeys(v));
    sender.layer->WriteSequence = v.Sequence;
    const TBytes plain = HexToBytes(v.Plain);
    // The enumeration follows the wire numbers from 20 on, so application data, 23, becomes value
    // 3.
    sender.layer->SendData(plain.data(), Integer(plain.size()), THxContentType(v.InnerType - 20));
    // Compared as hex text, so a mismatch prints readable bytes; the vectors must use the same
    // letter case as BytesToHex.
    EXPECT_EQ(BytesToHex(sender.Drain()), v.Record);
    EXPECT_EQ(sender.layer->WriteSequence, v.Sequence + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips per mode

struct TModeCase {
  const char* Name;
  THxSSLProtocol Protocol;
  TSuiteKind Kind;
  // Lengths in bytes, used to size the key material. MacLength is 0 for the AEAD modes, whose tag
  // takes the place of a MAC.
  Integer KeyLength, IVLength, MacLength;
  // Record overhead beyond the content: fixed, or 0 when the CBC padding varies.
  Integer Overhead;
};

// Other tests pick rows by index, such as kModes[4] for TLS 1.2 CBC and kModes[8] for RC4, so the
// order must stay and new rows belong at the end. An overhead of 1 + 16 is the inner type byte and
// the tag, 8 + 16 the explicit nonce and the tag, and 20 the RC4 mode's MAC.
const TModeCase kModes[] = {
    {"tls13_aes128gcm", spTls13, kAes128Gcm, 16, 12, 0, 1 + 16},
    {"tls13_chacha", spTls13, kChaCha, 32, 12, 0, 1 + 16},
    {"tls12_aes256gcm", spTls12, kAesGcm, 32, 4, 0, 8 + 16},
    {"tls12_chacha", spTls12, kChaCha, 32, 12, 0, 16},
    {"tls12_aes_cbc_sha256", spTls12, kAesCbcSha256, 16, 16, 32, 0},
    {"tls11_3des_cbc_sha1", spTls11, k3DesCbcSha1, 24, 8, 20, 0},
    {"tls10_aes_cbc_sha1", spTls1, kAesCbcSha1, 32, 16, 20, 0},
    {"ssl3_aes_cbc_hmac", spSsl3, kAesCbcSha1, 16, 16, 20, 0},
    {"tls12_rc4_sha1", spTls12, kRc4Sha1, 16, 0, 20, 20},
};

// Repeatable test bytes: seed 5 gives 5, 12, 19 and so on, reduced to a byte. Different seeds keep
// key, IV and MAC key apart.
TBytes Pattern(size_t n, int seed) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = Byte(i * 7 + seed);
  return b;
}

// A sender and a receiver sharing one key set.
struct TPair {
  // Only the sender's role can be chosen; the receiver starts as a client, and
  // KeyUseLimitOnReading changes that afterwards through its options.
  explicit TPair(const TModeCase& m, THxSSLConnectionEnd senderEnd = ceClient)
      : sender(m.Protocol, senderEnd), receiver(m.Protocol, ceClient) {
    // The seeds 1, 2 and 3 are a convention: CBCRecord and the tests that build a lone endpoint
    // repeat them to get the same key, IV and MAC key as a pair.
    const TBytes key = Pattern(size_t(m.KeyLength), 1), iv = Pattern(size_t(m.IVLength), 2),
                 mac = Pattern(size_t(m.MacLength), 3);
    sender.InstallWrite(MakeKeys(m.Kind, key, iv, mac));
    receiver.InstallRead(MakeKeys(m.Kind, key, iv, mac));
  }
  TEndpoint sender, receiver;
};

// Splits written bytes into records.
std::vector<TBytes> Records(const TBytes& bytes) {
  std::vector<TBytes> out;
  size_t at = 0;
  while (at + 5 <= bytes.size()) {
    // Five header bytes plus the big-endian length in bytes 3 and 4: a length of 0x40 0x00 gives 5
    // + 16384.
    const size_t n = 5 + ((size_t(bytes[at + 3]) << 8) | bytes[at + 4]);
    out.emplace_back(bytes.begin() + Integer(at), bytes.begin() + Integer(at + n));
    at += n;
  }
  // Output has to end exactly on a record boundary; one to four stray bytes end the loop but fail
  // here.
  EXPECT_EQ(at, bytes.size());
  return out;
}

TEST(RecordProtection, RoundTripsEveryMode) {
  // The sizes sit on and around the 16-byte block and the 16384-byte record limit. Zero is
  // included because an empty send still makes a record.
  const Integer sizes[] = {0, 1, 15, 16, 17, 255, 16384, 16385, 40000};
  for (const TModeCase& m : kModes) {
    SCOPED_TRACE(m.Name);
    TPair pair(m);
    TBytes expected;
    for (Integer size : sizes) {
      const TBytes data = Pattern(size_t(size), int(size));
      pair.sender.layer->SendData(data.data(), size, ctApplicationData);
      expected.insert(expected.end(), data.begin(), data.end());
      const TBytes wire = pair.sender.Drain();
      const auto records = Records(wire);
      // The division rounds up, with at least one record: 0 and 16384 give 1, 16385 gives 2 and
      // 40000 gives 3.
      ASSERT_EQ(records.size(), size_t(std::max<Integer>(1, (size + 16383) / 16384)));
      for (const TBytes& r : records) {
        EXPECT_EQ(r[0], 23);
        if (m.Overhead > 0 && size <= 16384) {
          // Checked only for content that fits one record, since a split send has a shorter last
          // record. Sixteen bytes under TLS 1.3 must give a fragment of 16 + 17 = 33.
          EXPECT_EQ(Integer(r.size()) - 5, size + m.Overhead) << size;
        }
      }
      // One pair handles all sizes in turn, so this also shows that sequence numbers and cipher
      // state stay in step from record to record.
      ASSERT_NO_THROW(pair.receiver.Feed(wire)) << size;
    }
    EXPECT_EQ(pair.receiver.sink.Data, expected);
    EXPECT_EQ(pair.receiver.layer->ReadSequence, pair.sender.layer->WriteSequence);
  }
}

TEST(RecordProtection, CBCPaddingLengths) {
  // 16-byte blocks, 20-byte MAC: 11 content bytes need no padding bytes, 12 need 15.
  struct {
    THxSSLProtocol protocol;
    // The fragment is content, MAC, padding and the padding length byte, in whole blocks: 11 + 20
    // + 1 = 32, while 12 + 20 + 1 = 33 grows to 48. TLS 1.2 puts a 16-byte IV in front, hence 48
    // and 64.
    Integer content, fragment;
  } cases[] = {{spTls1, 11, 32},  {spTls1, 12, 48},  {spTls1, 0, 32},
               {spTls12, 11, 48}, {spTls12, 12, 64}, {spTls12, 0, 48}};
  for (const auto& c : cases) {
    TModeCase m = {"cbc", c.protocol, kAesCbcSha1, 16, 16, 20, 0};
    TPair pair(m);
    const TBytes data = Pattern(size_t(c.content), 5);
    pair.sender.layer->SendData(data.data(), c.content, ctApplicationData);
    const TBytes wire = pair.sender.Drain();
    EXPECT_EQ(Integer(wire.size()), 5 + c.fragment) << c.protocol << "/" << c.content;
    pair.receiver.Feed(wire);
    EXPECT_EQ(pair.receiver.sink.Data, data);  // an empty record yields no content
  }
}

TEST(RecordProtection, TLS12GCMExplicitNonceCountsFromTheRandomStart) {
  TPair pair({"gcm", spTls12, kAesGcm, 16, 4, 0, 0});
  const Byte one = 1;
  for (int i = 0; i < 3; ++i) pair.sender.layer->SendData(&one, 1, ctApplicationData);
  const TBytes wire = pair.sender.Drain();
  const auto records = Records(wire);
  ASSERT_EQ(records.size(), 3u);
  // The 8-byte explicit nonce follows directly after the 5-byte header. Its start is random, so
  // only the distances between records can be checked.
  const UInt64 first = GetUInt64BE(records[0].data(), 5);
  EXPECT_EQ(GetUInt64BE(records[1].data(), 5), first + 1);
  EXPECT_EQ(GetUInt64BE(records[2].data(), 5), first + 2);
  // The receiver takes the nonce from the record, not from a count of its own.
  pair.receiver.Feed(wire);
  EXPECT_EQ(pair.receiver.sink.Data, TBytes(3, 1));
  TEndpoint other(spTls12);
  other.InstallRead(MakeKeys(kAesGcm, Pattern(16, 1), Pattern(4, 2), {}));
  // This receiver never saw the first two records. Its counter still has to be 2, because the
  // sequence number is part of the authenticated data even though the nonce comes from the record.
  other.layer->ReadSequence = 2;
  other.Feed(records[2]);
  EXPECT_EQ(other.sink.Data, TBytes{1});
}

// ---------------------------------------------------------------------------------------------
// Protection failures: all of them give bad_record_mac, the secret-dependent ones one code

// A TLS 1.0 AES-CBC-SHA1 record with chosen padding, built with the ciphers directly.
TBytes CBCRecord(const TBytes& content, const TBytes& padding, bool badMac) {
  // The same key material as a TPair for cbc10. The record is good only as the first one on a
  // connection, since it is built for sequence 0 and the initial IV.
  const TBytes key = Pattern(16, 1), iv = Pattern(16, 2), macKey = Pattern(20, 3);
  THMAC mac(CipherFactory::GetHashClass(haSHA1), macKey);
  // The MAC covers the 8-byte sequence number, the type, the version and the content length before
  // the content. The length is written as 0 and one byte, so content must stay below 256 bytes.
  TBytes macInput = {0, 0, 0, 0, 0, 0, 0, 0, 23, 3, 1, 0, Byte(content.size())};
  macInput.insert(macInput.end(), content.begin(), content.end());
  TBytes digest = mac.ComputeHash(macInput);
  if (badMac) digest[3] ^= 1;
  TBytes plain = content;
  plain.insert(plain.end(), digest.begin(), digest.end());
  // The caller's padding includes the length byte and must complete a block: 11 content bytes and
  // a 20-byte MAC need one byte, 9 content bytes need three.
  plain.insert(plain.end(), padding.begin(), padding.end());
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(key);
  aes.SetIV(iv);
  aes.EncryptBuffer(plain.data(), Integer(plain.size()));
  TBytes record = {23, 3, 1, 0, Byte(plain.size())};
  record.insert(record.end(), plain.begin(), plain.end());
  return record;
}

TEST(RecordProtection, EveryFailureGivesBadRecordMac) {
  const TModeCase cbc10 = {"cbc", spTls1, kAesCbcSha1, 16, 16, 20, 0};
  const TBytes content = Pattern(11, 9);  // 11 + 20 = 31: one padding byte completes 2 blocks
  struct TFailure {
    const char* name;
    TModeCase mode;
    std::function<TBytes(TPair&)> record;
    // seCorruptMessage stands for what shows only after decryption, seInvalidMessageLength for a
    // length that is wrong on the wire. The peer gets the same alert 20 for both.
    THxErrorCode code;
  };
  auto sent = [](TPair& p, Integer n, THxContentType type = ctApplicationData) {
    const TBytes data = Pattern(size_t(n), 4);
    p.sender.layer->SendData(data.data(), n, type);
    return p.sender.Drain();
  };
  // Makes a function that changes one bit, fromEnd bytes before the end of a good record. In
  // flip(10, 30) for TLS 1.2 GCM the fragment is 8 + 10 + 16 = 34 bytes, so the change hits offset
  // 4, inside the explicit nonce.
  auto flip = [&](Integer n, Integer fromEnd) {
    // Captures by value, because the function runs in the loop further down, when the call of flip
    // and its arguments are gone.
    return [=](TPair& p) {
      TBytes r = sent(p, n);
      r[r.size() - size_t(fromEnd)] ^= 0x40;
      return r;
    };
  };
  // Shortens a good record to length fragment bytes and corrects the header to match. With the old
  // header the receiver would just wait for the missing bytes instead of refusing the record.
  auto cut = [&](Integer n, Integer length) {
    return [=](TPair& p) {
      TBytes r = sent(p, n);
      r.resize(size_t(5 + length));
      r[3] = Byte(length >> 8);
      r[4] = Byte(length);
      return r;
    };
  };
  const TFailure failures[] = {
      {"cbc valid padding, wrong MAC", cbc10, [&](TPair&) { return CBCRecord(content, {0}, true); },
       seCorruptMessage},
      {"cbc padding bytes differ", cbc10,
       [&](TPair&) {
         // 9 + 20 + 3 = 32 bytes make whole blocks and the MAC is right. The last byte claims two
         // padding bytes of value 2, but the first of them is 1.
         return CBCRecord(Pattern(9, 9), {1, 2, 2}, false);
       },
       seCorruptMessage},
      {"cbc padding longer than the record", cbc10,
       [&](TPair&) { return CBCRecord(content, {255}, false); }, seCorruptMessage},
      {"cbc last ciphertext byte", cbc10, flip(30, 1), seCorruptMessage},
      {"cbc first ciphertext byte", cbc10, flip(30, 48), seCorruptMessage},
      {"cbc not whole blocks", cbc10, cut(30, 40), seInvalidMessageLength},
      {"cbc not longer than the MAC", cbc10, cut(30, 16), seInvalidMessageLength},
      {"tls12 cbc only an IV", kModes[4], cut(30, 16), seInvalidMessageLength},
      {"tls12 cbc MAC byte", kModes[4], flip(0, 20), seCorruptMessage},
      {"rc4 MAC byte", kModes[8], flip(10, 1), seCorruptMessage},
      {"rc4 shorter than the MAC", kModes[8], cut(10, 19), seInvalidMessageLength},
      {"rc4 content byte", kModes[8], flip(10, 25), seCorruptMessage},
      {"gcm12 tag", kModes[2], flip(10, 1), seCorruptMessage},
      {"gcm12 explicit nonce", kModes[2], flip(10, 30), seCorruptMessage},
      {"gcm12 below 24 bytes", kModes[2], cut(0, 23), seInvalidMessageLength},
      {"chacha12 ciphertext", kModes[3], flip(10, 17), seCorruptMessage},
      {"chacha12 below 16 bytes", kModes[3], cut(10, 15), seInvalidMessageLength},
      {"tls13 tag", kModes[0], flip(10, 3), seCorruptMessage},
      {"tls13 header length", kModes[0],
       [&](TPair& p) {
         TBytes r = sent(p, 10);
         // The added byte and the raised length agree, so the record is complete. It fails because
         // the header is authenticated and the last 16 bytes are no longer the tag; 27 becomes 28,
         // without a carry into the upper length byte.
         r.push_back(0);
         r[4] += 1;
         return r;
       },
       seCorruptMessage},
      {"tls13 below 16 bytes", kModes[1], cut(10, 15), seInvalidMessageLength},
  };
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.name);
    // Each case gets a new pair, so the record is the first on its connection, as CBCRecord
    // requires.
    TPair pair(f.mode);
    const TBytes record = f.record(pair);
    const UInt64 before = pair.receiver.layer->ReadSequence;
    EXPECT_EQ(AlertErrorOf([&] { pair.receiver.Feed(record); }), f.code);
    // The receiver has no write keys, so its alert can be compared in the clear.
    EXPECT_EQ(pair.receiver.Drain(), AlertRecord(f.mode.Protocol, 2, 20));
    // A refused record must not use up a sequence number, and none of its content may reach the
    // application.
    EXPECT_EQ(pair.receiver.layer->ReadSequence, before);
    EXPECT_TRUE(pair.receiver.sink.Data.empty());
  }
  // The unchanged CBC record is accepted: the failures above come from the changes alone.
  TPair pair(cbc10);
  pair.receiver.Feed(CBCRecord(content, {0}, false));
  EXPECT_EQ(pair.receiver.sink.Data, content);
}

// TLS 1.3 inner plaintexts that carry no real content type.
TEST(RecordProtection, TLS13InnerTypeChecks) {
  struct {
    const char* name;
    // The type is the last byte that is not zero. In 7, 7, 23, 0, 0, 0 the zeros are padding, 23
    // is the type and 7, 7 the content; all zeros leave no type at all.
    TBytes inner;  // content, type and padding as sealed
    THxErrorCode code;
  } cases[] = {{"all zero", TBytes(5, 0), seCorruptMessage},
               {"empty", TBytes{}, seCorruptMessage},
               {"change cipher spec inside", TBytes{1, 20, 0, 0}, seCorruptMessage},
               {"padding after the type", TBytes{7, 7, 23, 0, 0, 0}, seSuccess}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBytes key = Pattern(16, 1), iv = Pattern(12, 2);
    // Seal the inner plaintext with a separate cipher, as a peer would.
    TCipher_Rijndael aes;
    aes.SetKey(key);
    aes.SetMode(cmGCM);
    aes.SetIV(iv);  // sequence 0: the nonce is the IV
    const Integer length = Integer(c.inner.size()) + 16;
    // The associated data is the record header, with a length that already counts the 16-byte tag,
    // so it must equal the header written below.
    aes.SetAssociatedData({23, 3, 3, Byte(length >> 8), Byte(length)});
    TBytes body = c.inner;
    aes.EncryptBuffer(body.data(), Integer(body.size()));
    TBytes tag;
    aes.GetTag(tag);
    TBytes record = {23, 3, 3, Byte(length >> 8), Byte(length)};
    record.insert(record.end(), body.begin(), body.end());
    record.insert(record.end(), tag.begin(), tag.end());
    TEndpoint receiver(spTls13);
    receiver.InstallRead(MakeKeys(kAes128Gcm, key, iv, {}));
    EXPECT_EQ(AlertErrorOf([&] { receiver.Feed(record); }), c.code);
    if (c.code == seSuccess) {
      EXPECT_EQ(receiver.sink.Data, (TBytes{7, 7}));
    } else {
      EXPECT_EQ(receiver.Drain(), AlertRecord(spTls13, 2, 20));
    }
  }
}

TEST(RecordProtection, InstallingChecksTheCipherAndFixedIV) {
  TEndpoint e(spTls12);
  EXPECT_THROW(e.layer->SetWriteCipher(nullptr, {}, nullptr), EHxError);
  // One byte below and one above the fixed IV lengths 4 and 12, which are accepted further down.
  for (size_t n : {size_t(3), size_t(13)}) {
    EXPECT_EQ(
        AlertErrorOf([&] { e.InstallWrite(MakeKeys(kAesGcm, Pattern(16, 1), Pattern(n, 2), {})); }),
        seInvalidInputArgs);
    EXPECT_EQ(e.Drain(), AlertRecord(spTls12, 2, 50));  // decode_error, sent unprotected
    // The refused cipher must not stay installed; otherwise the alert of the next round would go
    // out under it.
    EXPECT_FALSE(e.layer->HasWriteProtection());
  }
  e.InstallRead(MakeKeys(kAesGcm, Pattern(16, 1), Pattern(4, 2), {}));
  // How far a fragment may exceed the content limit depends on the protection: 2048 bytes without
  // keys, 1024 for this TLS 1.2 cipher and 256 under TLS 1.3.
  EXPECT_EQ(e.layer->ReadExpansion, 1024);
  e.hs->Protocol = spTls13;
  e.InstallRead(MakeKeys(kAes128Gcm, Pattern(16, 1), Pattern(12, 2), {}));
  EXPECT_EQ(e.layer->ReadExpansion, 256);
}

// ---------------------------------------------------------------------------------------------
// Framing, limits, read boundaries and dispatch

TBytes PlainRecord(Byte type, const TBytes& content, Byte minor = 3) {
  // An unprotected record with a big-endian length, for endpoints that have no read keys.
  TBytes r = {type, 3, minor, Byte(content.size() >> 8), Byte(content.size())};
  r.insert(r.end(), content.begin(), content.end());
  return r;
}

TEST(RecordLayer, SplitsContentIntoRecords) {
  TEndpoint e(spTls1);
  const TBytes data = Pattern(16385, 0);
  e.layer->SendData(data.data(), 16385, ctApplicationData);
  auto records = Records(e.Drain());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size(), 5u + 16384);
  // 16385 bytes leave one for the second record. Pattern's byte at index 16384 is 16384 * 7
  // reduced to a byte, which is 0, hence the final 00.
  EXPECT_EQ(BytesToHex(records[1]), "170301000100");
  e.layer->SendData(nullptr, 0, ctApplicationData);
  EXPECT_EQ(BytesToHex(e.Drain()), "1703010000");
  e.layer->MaxFragmentLength = 512;
  // 1025 = 512 + 512 + 1, so the third record is a header and one byte.
  e.layer->SendData(data.data(), 1025, ctHandshake);
  records = Records(e.Drain());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].size(), 6u);
}

TEST(RecordLayer, HeaderLimitAndMissingBytes) {
  TEndpoint e(spTls12);
  // Nothing buffered, then 3 header bytes.
  EXPECT_EQ(e.Feed({}), ssMessageIncomplete);
  EXPECT_EQ(e.missing, 0);
  EXPECT_EQ(e.Feed({22, 3, 3}), ssMessageIncomplete);
  // Only the rest of the header is asked for, 5 - 3 = 2, because the length is not known before
  // that.
  EXPECT_EQ(e.missing, 2);
  // Exactly MaxFragmentLength + ReadExpansion is waited for.
  const Integer limit = 16384 + 2048;
  // The limit is 18432, or 0x4800. That length is still waited for, while 0x4801 below is refused
  // on the header alone, before any content arrives.
  EXPECT_EQ(e.Feed({Byte(limit >> 8), Byte(limit)}), ssMessageIncomplete);
  EXPECT_EQ(e.missing, limit);

  TEndpoint over(spTls12);
  EXPECT_EQ(AlertErrorOf([&] {
              over.Feed({22, 3, 3, Byte((limit + 1) >> 8), Byte(limit + 1)});
            }),
            seInvalidMessageLength);
  EXPECT_EQ(over.Drain(), AlertRecord(spTls12, 2, 22));  // record_overflow

  // Content above MaxFragmentLength is refused once it is there.
  TEndpoint big(spTls12);
  // A fragment of 16385 passes the header limit of 18432, so it is the content check that refuses
  // it here.
  EXPECT_EQ(AlertErrorOf([&] { big.Feed(PlainRecord(23, TBytes(16385, 1))); }),
            seInvalidMessageLength);
  EXPECT_TRUE(big.sink.Data.empty());
}

TEST(RecordLayer, RecordsAcrossReadBoundaries) {
  // One mode each for a nonce derived from the sequence number, an IV sent in the record, and TLS
  // 1.0's IV chained from the record before.
  for (const TModeCase& m : {kModes[0], kModes[4], kModes[6]}) {
    SCOPED_TRACE(m.Name);
    TPair pair(m);
    TBytes expected;
    for (Integer n : {100, 1, 3000}) {
      const TBytes data = Pattern(size_t(n), int(n));
      pair.sender.layer->SendData(data.data(), n, ctApplicationData);
      expected.insert(expected.end(), data.begin(), data.end());
    }
    const TBytes wire = pair.sender.Drain();
    // Byte by byte for the first records, then in uneven pieces.
    size_t at = 0;
    // In all three modes 300 bytes cover the records of 100 and 1 bytes and the start of the
    // third, so every header and boundary among them is split.
    for (; at < 300; ++at) {
      pair.receiver.Feed({wire[at]});
      if (pair.receiver.missing > 0) {
        // A caller that blocks until the missing bytes arrive would hang if more were asked for
        // than the peer has sent.
        EXPECT_LE(size_t(pair.receiver.missing), wire.size() - at - 1);
      }
    }
    // Steps run 7, 22, 67, 202, 607, 822; the added 1 keeps a step from becoming 0, which would
    // loop forever.
    for (size_t step = 7; at < wire.size(); step = step * 3 % 1000 + 1) {
      const size_t n = std::min(step, wire.size() - at);
      pair.receiver.Feed(TBytes(wire.begin() + Integer(at), wire.begin() + Integer(at + n)));
      at += n;
    }
    EXPECT_EQ(pair.receiver.sink.Data, expected);
    EXPECT_EQ(pair.receiver.missing, 0);
    EXPECT_EQ(pair.receiver.in.DataEnd, 0);
  }
}

TEST(RecordLayer, DispatchByContentType) {
  TEndpoint e(spTls12);
  // Two records in one read are both processed.
  TBytes two = PlainRecord(23, {1, 2});
  const TBytes second = PlainRecord(22, {20, 0, 0, 0});
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(e.Feed(two), ssOK);
  EXPECT_EQ(e.sink.Data, (TBytes{1, 2}));
  ASSERT_EQ(e.hs->Handshakes.size(), 1u);
  EXPECT_EQ(e.Feed(PlainRecord(20, {1})), ssMessageIncomplete);
  EXPECT_EQ(e.hs->ChangeCipherSpecs, 1);
  // A warning alert other than close_notify is ignored.
  EXPECT_EQ(e.Feed(PlainRecord(21, {1, 100})), ssOK);

  // close_notify stops processing; the record behind it stays buffered; the answer goes out.
  TBytes closing = PlainRecord(21, {1, 0});
  const TBytes after = PlainRecord(23, {9});
  closing.insert(closing.end(), after.begin(), after.end());
  EXPECT_EQ(e.Feed(closing), ssShuttedDown);
  EXPECT_EQ(e.sink.Data, (TBytes{1, 2}));
  // The six bytes of the record behind close_notify: five of header and one of content, neither
  // delivered nor dropped.
  EXPECT_EQ(e.in.DataEnd - e.in.RecordStart, Integer(after.size()));
  EXPECT_EQ(e.Drain(), AlertRecord(spTls12, 1, 0));
  // The handshake layer is marked as shut down too, not just the status returned to the caller.
  EXPECT_EQ(e.hs->GetLastMessageType(), htShuttedDown);

  struct {
    const char* name;
    TBytes record;
    bool inHandshake;
    THxErrorCode code;
    // The alert the peer must see: 10 is unexpected_message, 50 is decode_error.
    Byte alert;
  } refused[] = {
      {"heartbeat", PlainRecord(24, {1}), false, seUnknownMessageType, 10},
      {"unknown type", PlainRecord(99, {1}), false, seUnknownMessageType, 10},
      {"application data in a handshake", PlainRecord(23, {1}), true, seErrorHandshakeProcedure,
       10},
      {"empty handshake record", PlainRecord(22, {}), false, seInvalidMessage, 50},
      {"short alert", PlainRecord(21, {1}), false, seInvalidMessage, 50},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    // A new endpoint for each case, so that an earlier refusal cannot influence the next one.
    TEndpoint f(spTls12);
    f.hs->SetInHandshake(r.inHandshake);
    EXPECT_EQ(AlertErrorOf([&] { f.Feed(r.record); }), r.code);
    EXPECT_EQ(f.Drain(), AlertRecord(spTls12, 2, r.alert));
    EXPECT_TRUE(f.sink.Data.empty());
  }
  TEndpoint fatal(spTls12);
  // EHxAlertError is caught ahead of EHxError to tell the two apart: the first goes with an alert
  // we send, whereas a fatal alert from the peer has to end the connection without an answer.
  try {
    fatal.Feed(PlainRecord(21, {2, 40}));
    ADD_FAILURE() << "no exception";
  } catch (const EHxAlertError&) {
    ADD_FAILURE() << "a failure alert is not answered";
  } catch (const EHxError& error) {
    EXPECT_EQ(error.ErrorCode, seFailureAlert);
    EXPECT_EQ(error.Message, "The other side has sent a failure alert: [40]");
  }
  EXPECT_TRUE(fatal.Drain().empty());
}

// A peer may not keep us busy with records that move nothing on: 32 empty records or 5 ignored
// warnings in a row are taken, one more is refused; data or a handshake record starts afresh.
TEST(RecordLayer, RunsOfRecordsThatCarryNothing) {
  struct TCase {
    const char* Name;
    TBytes Record;
    int Taken;
    THxErrorCode Code;
  };
  const TCase cases[] = {
      {"empty application data", PlainRecord(23, {}), TRecordLayer::MaxEmptyRecords,
       seInvalidMessageLength},
      {"warning alerts", PlainRecord(21, {1, 100}), TRecordLayer::MaxWarningAlerts,
       seUnexpectedPacket},
  };
  for (const TCase& c : cases)
    for (const TBytes& between : {PlainRecord(23, {5}), PlainRecord(22, {0, 0, 0, 0})}) {
      SCOPED_TRACE(c.Name);
      TEndpoint e(spTls12);
      // Two full runs with a data or handshake record after each. If that record did not reset the
      // count, the second run would already be refused, for instance at the 33rd empty record.
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < c.Taken; ++i)
          EXPECT_EQ(AlertErrorOf([&] { e.Feed(c.Record); }), seSuccess);
        e.Feed(between);
      }
      // A third full run brings the count to its limit without a reset, so the next record is the
      // one too many.
      for (int i = 0; i < c.Taken; ++i) e.Feed(c.Record);
      // Discards earlier output, so that the comparison below sees only the alert for the refused
      // record.
      e.Drain();
      EXPECT_EQ(AlertErrorOf([&] { e.Feed(c.Record); }), c.Code);
      EXPECT_EQ(e.Drain(), AlertRecord(spTls12, 2, 10));
    }
  // Under TLS 1.3 the compatibility ChangeCipherSpec counts as an empty record.
  TEndpoint tls13(spTls13);
  // The ChangeCipherSpec is tolerated as part of the handshake, so the endpoint is put back into
  // one.
  tls13.hs->SetInHandshake(true);
  for (int i = 0; i < TRecordLayer::MaxEmptyRecords; ++i) tls13.Feed(PlainRecord(20, {1}));
  EXPECT_EQ(AlertErrorOf([&] { tls13.Feed(PlainRecord(20, {1})); }), seInvalidMessageLength);
}

// During a renegotiation the peer's data under the current keys is delivered until it switches
// to the new ones; before the first handshake completes nothing is.
TEST(RecordLayer, ApplicationDataDuringARenegotiation) {
  TEndpoint e(spTls12);
  // A completed earlier handshake is what sets this apart from the refused "application data in a
  // handshake" case, where the session is not established.
  e.hs->SessionEstablished = true;
  e.hs->SetInHandshake(true);
  e.hs->SetLastMessageType(htClientHello);
  EXPECT_EQ(e.Feed(PlainRecord(23, {1, 2})), ssOK);
  EXPECT_EQ(e.sink.Data, (TBytes{1, 2}));
  // From here on the peer has announced its new keys, so data still in the old state is refused
  // and must not reach the sink.
  e.hs->SetLastMessageType(htChangeCipherSpec);
  EXPECT_EQ(AlertErrorOf([&] { e.Feed(PlainRecord(23, {3})); }), seErrorHandshakeProcedure);
  EXPECT_EQ(e.sink.Data, (TBytes{1, 2}));
}

TEST(RecordLayer, TLS13ChangeCipherSpecStaysPlainDuringTheHandshake) {
  TPair pair(kModes[0]);
  pair.sender.hs->SetInHandshake(true);
  pair.receiver.hs->SetInHandshake(true);
  const Byte one = 1;
  pair.sender.layer->SendData(&one, 1, ctChangeCipherSpec);
  const TBytes wire = pair.sender.Drain();
  // Type 0x14 is 20, followed by version 3.3, length 1 and the single byte 1, all in the clear
  // although write keys are installed.
  EXPECT_EQ(BytesToHex(wire), "140303000101");
  // The plain record must not count on either side. If only one side counted it, the next
  // protected record would fail to verify.
  EXPECT_EQ(pair.sender.layer->WriteSequence, 0u);
  pair.receiver.Feed(wire);
  EXPECT_EQ(pair.receiver.hs->ChangeCipherSpecs, 1);
  EXPECT_EQ(pair.receiver.layer->ReadSequence, 0u);
  // After the handshake it is protected like anything else.
  pair.sender.hs->SetInHandshake(false);
  pair.sender.layer->SendData(&one, 1, ctChangeCipherSpec);
  // Under protection the header shows 23, application data, and the real type travels encrypted.
  EXPECT_EQ(pair.sender.Drain()[0], 23);
}

TEST(RecordLayer, HandshakeDoneEventFollowsInHandshake) {
  TEndpoint e(spTls12);
  // A wait of 0 only polls. The event is already signaled because TEndpoint leaves the handshake
  // when it is constructed.
  EXPECT_EQ(e.layer->HandshakeDoneEvent().WaitFor(0), wrSignaled);
  e.hs->SetInHandshake(true);
  EXPECT_EQ(e.layer->HandshakeDoneEvent().WaitFor(0), wrTimeout);
  EXPECT_TRUE(e.layer->GetInHandshake());
}

// ---------------------------------------------------------------------------------------------
// Key-use limit

TEST(RecordLayer, KeyUseLimitOnWriting) {
  struct {
    const char* name;
    THxSSLProtocol protocol;
    THxSSLConnectionEnd end;
    bool clientOption;
    // Who asks, and how: a server renegotiates under TLS 1.2 and sends a key update under TLS 1.3,
    // while a client asks only when the option is set.
    int renegotiations, keyUpdates;
  } cases[] = {
      {"server tls12", spTls12, ceServer, false, 1, 0},
      {"server tls13", spTls13, ceServer, false, 0, 1},
      {"client", spTls12, ceClient, false, 0, 0},
      {"client with the option", spTls13, ceClient, true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TModeCase m = c.protocol == spTls13 ? kModes[0] : kModes[3];
    TPair pair(m, c.end);
    pair.sender.options.UseClientInitiatedRenegotiation = c.clientOption;
    // Both counters jump close to the limit, which saves sending 2^24 records. They must be equal,
    // or the receiver could not verify what is sent.
    pair.sender.layer->WriteSequence = TRecordLayer::KeyUseLimit - 1;
    pair.receiver.layer->ReadSequence = TRecordLayer::KeyUseLimit - 1;
    const Byte one = 1;
    pair.sender.layer->SendData(&one, 1, ctApplicationData);  // the 2^24th record: still fine
    EXPECT_EQ(pair.sender.hs->Renegotiations + pair.sender.hs->KeyUpdates, 0);
    // The first of these is past the limit and triggers the request; the next two must not repeat
    // it while it is pending.
    for (int i = 0; i < 3; ++i) pair.sender.layer->SendData(&one, 1, ctApplicationData);
    EXPECT_EQ(pair.sender.hs->Renegotiations, c.renegotiations);
    EXPECT_EQ(pair.sender.hs->KeyUpdates, c.keyUpdates);
    // The overrides in the test layer only count, so this flag has to be set by the record layer
    // itself.
    EXPECT_EQ(pair.sender.hs->RenegotiationPending.load(), c.renegotiations + c.keyUpdates > 0);
    // The records are still good for the peer.
    pair.receiver.Feed(pair.sender.Drain());
    EXPECT_EQ(pair.receiver.sink.Data, TBytes(4, 1));
  }
}

TEST(RecordLayer, KeyUseLimitOnReading) {
  const Byte one = 1;
  {
    // A server reading past the limit asks for new keys once.
    TPair pair(kModes[3]);
    // TPair makes the receiver a client, which would not ask without the option. The sender stays
    // a client, so it sends past the limit without a request of its own.
    pair.receiver.options.ConnectionEnd = ceServer;
    pair.sender.layer->WriteSequence = pair.receiver.layer->ReadSequence =
        TRecordLayer::KeyUseLimit;
    for (int i = 0; i < 2; ++i) pair.sender.layer->SendData(&one, 1, ctApplicationData);
    pair.receiver.Feed(pair.sender.Drain());
    EXPECT_EQ(pair.receiver.hs->Renegotiations, 1);
  }
  {
    // While the request is pending the peer may use its old key 20 more times, no more.
    TPair pair(kModes[3]);
    pair.receiver.hs->RenegotiationPending = true;
    // Sets up the last sequence number still tolerated: with a grace of 20 it is the limit plus
    // 19. The first record passes and the one after it is refused with unexpected_message.
    pair.sender.layer->WriteSequence = pair.receiver.layer->ReadSequence =
        TRecordLayer::KeyUseLimit + TRecordLayer::KeyUseGrace - 1;
    pair.sender.layer->SendData(&one, 1, ctApplicationData);
    EXPECT_NO_THROW(pair.receiver.Feed(pair.sender.Drain()));
    pair.sender.layer->SendData(&one, 1, ctApplicationData);
    EXPECT_EQ(AlertErrorOf([&] { pair.receiver.Feed(pair.sender.Drain()); }),
              seErrorHandshakeProcedure);
    EXPECT_EQ(pair.receiver.Drain(), AlertRecord(spTls12, 2, 10));
  }
}

TEST(RecordLayer, ResetDropsProtectionAndSequences) {
  TPair pair(kModes[2]);
  const Byte one = 1;
  // Sending one record moves the counter to 1, so that the 0 expected after Reset means something.
  pair.sender.layer->SendData(&one, 1, ctApplicationData);
  pair.sender.Drain();
  pair.sender.layer->Reset();
  EXPECT_FALSE(pair.sender.layer->HasWriteProtection());
  EXPECT_EQ(pair.sender.layer->WriteSequence, 0u);
  EXPECT_EQ(pair.sender.layer->ReadExpansion, 2048);
  // Fetched from the layer again instead of using the stored hs, so the check holds whether or not
  // Reset keeps the same object.
  auto* hs = static_cast<TTestHandshakeLayer*>(pair.sender.layer->GetHandshakeLayer());
  // After Reset the layer is back in a handshake, so application data is refused until a new one
  // completes.
  EXPECT_TRUE(hs->GetInHandshake());
}

}  // namespace
