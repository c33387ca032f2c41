/*
 * Runs the TLS 1.3 key schedule and writes or checks the handshake messages that depend on it.
 * ChainingSecret carries the schedule from the early secret through the handshake and application
 * secrets to the resumption secret, each step building on what the one before left. The handshake
 * and application secrets, CertificateVerify and Finished also take in the transcript hash as it
 * stands at the call, so the moment of a call matters as much as the order. CreateCipherSuite
 * turns the current traffic secrets into record keys. A resumption secret saved with a session
 * becomes, through ComputeBinder, the start of a later handshake's schedule.
 */
#include "security/tls/HxLayers_Tls13.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/NyCryptoUtils.h"
#include "rtl/Streams.h"
#include "security/foundation/HxUtils.h"
#include "security/pki/HxOids.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Tls.h"

namespace {

// Wipes and empties a secret.
void Forget(TBytes& Secret) {
  // The bytes must be overwritten first: clear() only sets the size to zero and leaves them in the
  // buffer.
  WipeBytes(Secret);
  Secret.clear();
}

// Replaces a secret, wiping the old value.
void Replace(TBytes& Secret, TBytes Value) {
  // The old buffer is wiped before the assignment releases it. Value is taken by value, so a
  // caller can pass another member and both end up with their own copy, or move a local in.
  WipeBytes(Secret);
  Secret = std::move(Value);
}

TBytes Hmac(THxHashAlgorithm Hash, const TBytes& Key, const Byte* Data, Integer Count) {
  THMAC hmac(CipherFactory::GetHashClass(Hash), Key);
  return hmac.ComputeHashRange(Data, 0, Count);
}

// What a signature scheme means under TLS 1.3: the common table's hash, kind of key and
// padding, plus the curve an ECDSA scheme is bound to (any curve for the SHA-1 form) and for
// RSA-PSS whether the key is an RSASSA-PSS key (rsa_pss_pss) or an rsaEncryption key
// (rsa_pss_rsae).
struct TScheme13 {
  THxHashAlgorithm Hash;
  THxAsymmetricAlgorithm Key;
  THxPaddingMode Padding;
  int Curve;  // a THxECName, or -1
  bool PssKey;
};

// Adds the TLS 1.3 curve binding to the common table's entry. ssECDSA_SECP384r1_SHA384 gives Curve
// secp384r1, while a scheme without a bound curve keeps -1. PssKey needs PSS for both the
// signature and the certificate padding, which tells rsa_pss_pss from rsa_pss_rsae.
TScheme13 SchemeInfo(THxSSLSignatureScheme Scheme) {
  const TSignatureSchemeInfo& info = GetSignatureSchemeInfo(Scheme);
  int curve = -1;
  if (Scheme == ssECDSA_SECP256r1_SHA256) curve = secp256r1;
  if (Scheme == ssECDSA_SECP384r1_SHA384) curve = secp384r1;
  if (Scheme == ssECDSA_SECP521r1_SHA512) curve = secp521r1;
  return {info.Hash, info.Key, info.Padding, curve,
          info.Padding == pmPSS && info.CertificatePadding == pmPSS};
}

// An RSA key of the RSASSA-PSS algorithm (rsa_pss_pss), not of rsaEncryption (rsa_pss_rsae).
bool IsPssKey(const THxKey& Key) {
  return Key.GetAlgorithmOID() == OID_RSASSA_PSS;
}

// The key's SubjectPublicKeyInfo carries RSASSA-PSS parameters, which bind its hash.
bool PssParametersBound(const THxCertificate& Certificate) {
  return !Certificate.GetX509().GetSubjectPublicKeyInfo().Algorithm.Parameters.empty();
}

// The scheme can be made with the certificate's key: kind, curve, RSA key type, and the hash
// an RSASSA-PSS key's parameters fix.
bool SchemeFitsKey(const TScheme13& Info, const THxCertificate& Certificate, const THxKey& Key) {
  if (Info.Key != Key.GetAlgorithm()) return false;
  switch (Info.Key) {
    case aaEC:
      return Info.Curve < 0 || Info.Curve == int(Key.GetECName());
    case aaRSA:
      // An RSASSA-PSS key may sign with PSS only, so every other padding needs an ordinary RSA
      // key.
      if (Info.Padding != pmPSS) return !IsPssKey(Key);
      if (Info.PssKey != IsPssKey(Key)) return false;
      // A PSS key without parameters takes any hash. With parameters, both the message hash and
      // the mask generation hash must be the scheme's: a key fixed to SHA-384 does not fit a
      // SHA-256 scheme.
      return !Info.PssKey || !PssParametersBound(Certificate) ||
             (Key.GetPSSHashAlgorithm() == Info.Hash && Key.GetPSSMGFHashAlgorithm() == Info.Hash);
    default:
      return true;
  }
}

// Schemes a TLS 1.3 CertificateVerify may carry: RSA signs with PSS only, and SHA-1 is out.
bool UsableUnderTls13(const TScheme13& Info) {
  return Info.Padding != pmPKCS1 && Info.Hash != haSHA1;
}

// The schemes of the default signature_algorithms extension, copied once on first use.
// VerifyCertificateVerify falls back on them when LocalSignatureSchemes is empty.
const std::vector<THxSSLSignatureScheme>& DefaultOfferedSchemes() {
  static const std::vector<THxSSLSignatureScheme> schemes = [] {
    auto ext = TTLSSignatureAlgorithmsExtension::CreateDefault();
    return std::vector<THxSSLSignatureScheme>(ext->Schemes, ext->Schemes + ext->Count);
  }();
  return schemes;
}

// The two strings keep a server's signature from passing as a client's over the same transcript.
// They are signed byte for byte, so any change breaks interoperability.
constexpr char ServerContext[] = "TLS 1.3, server CertificateVerify";
constexpr char ClientContext[] = "TLS 1.3, client CertificateVerify";

}  // namespace

NY_CLASS_IMPL(THMACDeriveKeyBytes, TObject)
NY_CLASS_IMPL(TTls13HandshakeProtocol, THandshakeProtocolService)

// ---------------------------------------------------------------------------------------------
// THMACDeriveKeyBytes

THMACDeriveKeyBytes::THMACDeriveKeyBytes(const THashAlgorithmClass* HashClass, const TBytes& Key,
                                         const TBytes& Info) {
  // The input block is Info plus one trailing counter byte, which starts at 0 and becomes 1 in the
  // first NextBlock. That block is made here already, because GetBytes needs block_.size() to work
  // out how much is left.
  if (!HashClass || Key.empty()) throw EHxError(seInvalidInputArgs);
  hmac_ = std::make_unique<THMAC>(HashClass, Key);
  info_ = Info;
  info_.push_back(0);
  NextBlock();
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  WipeBytes(info_);
  WipeBytes(block_);
  WipeBytes(previous_);
}

// One step of HKDF-Expand: the new block is the HMAC of the previous block, the info and the
// counter. For the first block previous_ is empty, so only info and counter 1 are hashed.
void THMACDeriveKeyBytes::NextBlock() {
  Byte& counter = info_.back();
  // The counter is a single byte. Going past 255 would wrap it to 0 and leave the range HKDF
  // defines.
  if (counter == 255) throw EHxError(seInvalidInputArgs);
  ++counter;
  // The finished block has to move to previous_ before block_ is overwritten, as it is input to
  // the next one.
  Replace(previous_, std::move(block_));
  block_.clear();
  hmac_->Initialize();
  hmac_->HashCore(previous_.data(), 0, Integer(previous_.size()));
  hmac_->HashCore(info_.data(), 0, Integer(info_.size()));
  block_ = hmac_->HashFinal();
  offset_ = 0;
}

// Reads the key stream on from where the last call stopped, so two calls for 16 bytes give the
// same bytes as one call for 32.
TBytes THMACDeriveKeyBytes::GetBytes(Integer Count) {
  if (Count < 0) throw EHxError(seInvalidInputArgs);
  // Refused before anything is read: more than the 255 blocks of the one-byte counter.
  const Int64 left =
      Int64(255 - info_.back()) * Int64(block_.size()) + Int64(block_.size()) - offset_;
  // With 32-byte blocks and nothing read yet, the counter is 1 and the limit is 254 * 32 + 32 - 0
  // = 8160 bytes, which is 255 blocks.
  if (Count > left) throw EHxError(seInvalidInputArgs);
  TBytes result(static_cast<size_t>(Count));
  Integer written = 0;
  while (written < Count) {
    // A new block is made only when more bytes are needed. For 48 bytes from 32-byte blocks, the
    // first round copies 32, the second makes block 2 and copies 16, and offset_ stays at 16 for
    // the next call.
    if (offset_ == Integer(block_.size())) NextBlock();
    const Integer n = std::min(Count - written, Integer(block_.size()) - offset_);
    std::memcpy(result.data() + written, block_.data() + offset_, size_t(n));
    offset_ += n;
    written += n;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The key schedule's primitives

TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  // A secret added to the class has to be added to this list too, or its bytes outlive the object.
  for (TBytes* secret : {&EmptyHash, &ClientHelloHash, &ChainingSecret, &BinderKey,
                         &BinderFinishedKey, &ClientTrafficSecret, &ServerTrafficSecret,
                         &ClientHandshakeTrafficSecret, &ServerHandshakeTrafficSecret,
                         &ClientApplicationTrafficSecret, &ServerApplicationTrafficSecret,
                         &ResumptionSecret, &SentRequestContext, &ReceivedRequestContext})
    WipeBytes(*secret);
}

// Size in bytes of the suite's hash, and so of the traffic secrets, the Finished value and the PSK
// binders.
Integer TTls13HandshakeProtocol::HashLength() const {
  return SuiteHash() == haSHA2_384 ? 48 : 32;
}

// Any suite hash other than SHA-384 counts as SHA-256, so HashLength and this method always agree.
THxHashAlgorithm TTls13HandshakeProtocol::SuiteHash() const {
  return GetCipherSuiteDescriptor().HashAlgorithm == haSHA2_384 ? haSHA2_384 : haSHA2_256;
}

std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHandshakeHash() {
  return CipherFactory::CreateHash(SuiteHash());
}

// The transcript hash under the current suite's hash. A running hash of another size was started
// before the suite was known or changed: a 32-byte hash cannot serve a SHA-384 suite. It is
// dropped and HashedLength marked invalid before the hash is asked for.
const TBytes& TTls13HandshakeProtocol::SuiteTranscriptHash() {
  if (HandshakeHash && HandshakeHash->GetHashSize() != HashLength()) {
    HandshakeHash.reset();
    HashedLength = -1;
  }
  return GetTranscriptHash();
}

// The salt is the HMAC key and the keying material the message, not the other way round. HMAC pads
// a short key with zeros, so an empty salt equals one of HashLength() zero bytes.
TBytes TTls13HandshakeProtocol::HkdfExtract(const TBytes& Salt,
                                            const TBytes& InputKeyingMaterial) const {
  return Hmac(SuiteHash(), Salt, InputKeyingMaterial.data(), Integer(InputKeyingMaterial.size()));
}

// Builds the HkdfLabel structure as HKDF info: 16-bit length, label with its length byte, context
// with its length byte. For label "key", length 16 and no context this is 00 10, 09, "tls13 key",
// 00. The output length is part of the input, so asking for 16 or 32 bytes gives unrelated keys.
TBytes TTls13HandshakeProtocol::HkdfExpandLabel(const TBytes& Secret, std::string_view Label,
                                                const TBytes& Context, Integer Length) const {
  if (Context.size() >= 256) Alert(adDecodeError, seInvalidInputArgs);
  // The label's length byte also counts the six characters of "tls13 ", so 249 + 6 = 255 is the
  // most it can hold.
  if (Length < 0 || Length > 0xFFFF || Label.size() > 249) throw EHxError(seInvalidInputArgs);
  TBytes info;
  info.reserve(4 + 6 + Label.size() + Context.size());
  info.push_back(Byte(Length >> 8));
  info.push_back(Byte(Length));
  info.push_back(Byte(6 + Label.size()));
  for (char c : std::string_view("tls13 ")) info.push_back(Byte(c));
  for (char c : Label) info.push_back(Byte(c));
  info.push_back(Byte(Context.size()));
  info.insert(info.end(), Context.begin(), Context.end());
  // An empty Secret makes this constructor throw, so deriving from a secret that was never
  // computed or already forgotten fails instead of giving a predictable key.
  THMACDeriveKeyBytes stream(CipherFactory::GetHashClass(SuiteHash()), Secret, info);
  return stream.GetBytes(Length);
}

// The output is as long as TranscriptHash, so the caller must pass a hash made with the suite's
// algorithm: 48 bytes in, a 48-byte secret out.
TBytes TTls13HandshakeProtocol::DeriveSecret(const TBytes& Secret, std::string_view Label,
                                             const TBytes& TranscriptHash) const {
  return HkdfExpandLabel(Secret, Label, TranscriptHash, Integer(TranscriptHash.size()));
}

const TBytes& TTls13HandshakeProtocol::GetEmptyHash() {
  // Made again when the suite's hash changed since.
  if (Integer(EmptyHash.size()) != HashLength())
    EmptyHash = CipherFactory::CreateHash(SuiteHash())->ComputeHash(TBytes());
  return EmptyHash;
}

// ---------------------------------------------------------------------------------------------
// Secrets

void TTls13HandshakeProtocol::ResetTranscriptForRetry() {
  // After a HelloRetryRequest the first ClientHello counts in the transcript only as a
  // message_hash message: type, 24-bit length, hash. With SHA-256 that is 4 + 32 = 36 bytes. The
  // hash is copied before the transcript is wiped. If none was saved, the transcript must hold
  // nothing but that ClientHello at this point.
  TBytes hash = ClientHelloHash.empty() ? SuiteTranscriptHash() : ClientHelloHash;
  TBytes message{HandshakeTypeCodes[htMessageHash], 0, 0, Byte(hash.size())};
  message.insert(message.end(), hash.begin(), hash.end());
  if (TranscriptLength > 0) WipeBuffer(Transcript.data(), size_t(TranscriptLength));
  TranscriptLength = 0;
  HashedLength = -1;
  UpdateTranscript(message.data(), Integer(message.size()));
}

// To be called while the transcript holds only the first ClientHello and after the suite is
// chosen, since the suite decides the hash.
void TTls13HandshakeProtocol::SaveClientHelloHash() {
  ClientHelloHash = SuiteTranscriptHash();
}

// Starts the schedule. An empty Psk stands for HashLength() zero bytes, as TLS 1.3 prescribes for
// a handshake without a pre-shared key. Binder keys are made only for a real key; otherwise old
// ones are cleared so they cannot be used by mistake. ChainingSecret is left as the salt for
// ComputeHandshakeSecret.
void TTls13HandshakeProtocol::ComputeEarlySecret(const TBytes& Psk) {
  const Integer length = HashLength();
  TBytes key = Psk.empty() ? TBytes(size_t(length), 0) : Psk;
  TWipeOnExit keyGuard(key);
  TBytes early = HkdfExtract(TBytes(), key);
  TWipeOnExit earlyGuard(early);
  if (!Psk.empty()) {
    Replace(BinderKey, DeriveSecret(early, "res binder", GetEmptyHash()));
    Replace(BinderFinishedKey, HkdfExpandLabel(BinderKey, "finished", TBytes(), length));
  } else {
    Forget(BinderKey);
    Forget(BinderFinishedKey);
  }
  Replace(ChainingSecret, DeriveSecret(early, "derived", GetEmptyHash()));
}

// Call this when the transcript ends with the ServerHello; both handshake traffic secrets are
// bound to that hash.
void TTls13HandshakeProtocol::ComputeHandshakeSecret(const TBytes& SharedSecret) {
  // Without a pre-shared key the salt is that of the all-zero key.
  if (ChainingSecret.empty()) ComputeEarlySecret(TBytes());
  // A ChainingSecret left by ComputeBinder is taken as it stands, which is how the pre-shared key
  // enters the handshake secret.
  TBytes hs = HkdfExtract(ChainingSecret, SharedSecret);
  TWipeOnExit guard(hs);
  const TBytes th = SuiteTranscriptHash();
  Replace(ClientHandshakeTrafficSecret, DeriveSecret(hs, "c hs traffic", th));
  Replace(ServerHandshakeTrafficSecret, DeriveSecret(hs, "s hs traffic", th));
  // The current traffic secrets feed CreateCipherSuite and are replaced later on. The handshake
  // copies stay apart because the Finished messages still need them.
  Replace(ClientTrafficSecret, ClientHandshakeTrafficSecret);
  Replace(ServerTrafficSecret, ServerHandshakeTrafficSecret);
  Replace(ChainingSecret, DeriveSecret(hs, "derived", GetEmptyHash()));
  // The binders are checked by now.
  Forget(BinderKey);
  Forget(BinderFinishedKey);
  // The labels here and in ComputeApplicationSecrets are those of the SSLKEYLOGFILE format, so
  // their spelling matters.
  ObserveSecret("CLIENT_HANDSHAKE_TRAFFIC_SECRET", ClientHandshakeTrafficSecret);
  ObserveSecret("SERVER_HANDSHAKE_TRAFFIC_SECRET", ServerHandshakeTrafficSecret);
}

// Call this when the transcript ends with the server's Finished. Both current traffic secrets
// change to the application ones at once, so a cipher still needed under the handshake secrets,
// such as the one for the client's Finished, must be created before.
void TTls13HandshakeProtocol::ComputeApplicationSecrets() {
  if (ChainingSecret.empty()) throw EHxError(seInvalidInputArgs);
  TBytes master = HkdfExtract(ChainingSecret, TBytes(size_t(HashLength()), 0));
  const TBytes th = SuiteTranscriptHash();
  Replace(ClientApplicationTrafficSecret, DeriveSecret(master, "c ap traffic", th));
  Replace(ServerApplicationTrafficSecret, DeriveSecret(master, "s ap traffic", th));
  Replace(ClientTrafficSecret, ClientApplicationTrafficSecret);
  Replace(ServerTrafficSecret, ServerApplicationTrafficSecret);
  // The master secret itself is kept, not a "derived" value, because ComputeResumptionSecret
  // expands it directly.
  Replace(ChainingSecret, std::move(master));
  ObserveSecret("CLIENT_TRAFFIC_SECRET_0", ClientApplicationTrafficSecret);
  ObserveSecret("SERVER_TRAFFIC_SECRET_0", ServerApplicationTrafficSecret);
}

// Call this once the client's Finished is in the transcript. It ends the schedule: ChainingSecret
// is cleared, so a second call throws.
void TTls13HandshakeProtocol::ComputeResumptionSecret() {
  if (ChainingSecret.empty()) throw EHxError(seInvalidInputArgs);
  Replace(ResumptionSecret, DeriveSecret(ChainingSecret, "res master", SuiteTranscriptHash()));
  Forget(ChainingSecret);
}

// Key update for the client's direction: the next secret comes from the current application secret
// alone, without the transcript. Ciphers already created keep the old key until CreateCipherSuite
// is called again.
void TTls13HandshakeProtocol::UpdateClientTrafficSecret() {
  TBytes next =
      HkdfExpandLabel(ClientApplicationTrafficSecret, "traffic upd", TBytes(), HashLength());
  // Copied here and moved in the next line; in the other order the current secret would end up
  // empty.
  Replace(ClientTrafficSecret, next);
  Replace(ClientApplicationTrafficSecret, std::move(next));
}

// Moves the server's direction on by itself; the client's secret is untouched.
void TTls13HandshakeProtocol::UpdateServerTrafficSecret() {
  TBytes next =
      HkdfExpandLabel(ServerApplicationTrafficSecret, "traffic upd", TBytes(), HashLength());
  Replace(ServerTrafficSecret, next);
  Replace(ServerApplicationTrafficSecret, std::move(next));
}

// Each side encrypts under its own traffic secret and decrypts under the peer's: on a server,
// cpLocal uses ServerTrafficSecret and cpRemote ClientTrafficSecret. The secrets are read at the
// call, so it has to follow the schedule step whose keys are wanted.
std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateCipherSuite(
    const TCipherSuiteDescriptor& Suite, TCipherPart Part) {
  if (Suite.CipherMode != cmGCM || !Suite.CipherClass) throw EHxError(seInvalidInputArgs);
  const bool server = GetConnectionEnd() == ceServer;
  const TBytes& own = server ? ServerTrafficSecret : ClientTrafficSecret;
  const TBytes& peer = server ? ClientTrafficSecret : ServerTrafficSecret;
  auto make = [&](const TBytes& secret, std::unique_ptr<TSymmetricAlgorithm>& cipher, TBytes& iv) {
    TBytes key = HkdfExpandLabel(secret, "key", TBytes(), Suite.KeyLength);
    TWipeOnExit guard(key);
    // GCM takes a 12-byte nonce. This fixed part is kept with the suite, while the key is wiped
    // once the cipher has it.
    iv = HkdfExpandLabel(secret, "iv", TBytes(), 12);
    cipher = Suite.CipherClass->CreateCipher();
    cipher->SetKey(key);
    cipher->SetMode(cmGCM);
  };
  auto suite = std::make_unique<TCipherSuite>();
  // Only the requested half is filled, so one direction can change keys while the other goes on
  // with its old ones.
  if (Part == cpLocal || Part == cpBoth) make(own, suite->EncryptCipher, suite->EncryptFixedIV);
  if (Part == cpRemote || Part == cpBoth) make(peer, suite->DecryptCipher, suite->DecryptFixedIV);
  return suite;
}

// ---------------------------------------------------------------------------------------------
// Finished

TBytes TTls13HandshakeProtocol::ComputeVerifyData(const TBytes& Base) {
  // The MAC key is derived from the sender's traffic secret and covers the transcript as it is
  // now. The Finished message being made or checked must not be in the transcript yet.
  TBytes key = HkdfExpandLabel(Base, "finished", TBytes(), HashLength());
  TWipeOnExit guard(key);
  const TBytes& th = SuiteTranscriptHash();
  return Hmac(SuiteHash(), key, th.data(), Integer(th.size()));
}

// The first Finished uses this side's handshake traffic secret, even if ComputeApplicationSecrets
// has already changed the current one. That secret is then forgotten, so a later Finished, after a
// certificate request outside the handshake, falls to the current traffic secret.
void TTls13HandshakeProtocol::MakeFinished(THandshakeMessage& Message) {
  const bool server = GetConnectionEnd() == ceServer;
  TBytes& handshake = server ? ServerHandshakeTrafficSecret : ClientHandshakeTrafficSecret;
  const TBytes& current = server ? ServerTrafficSecret : ClientTrafficSecret;
  TBytes verify = ComputeVerifyData(handshake.empty() ? current : handshake);
  TWipeOnExit guard(verify);
  Forget(handshake);
  Message.WriteBytes(verify);
}

// Mirror of MakeFinished for the peer: the same choice of secret, taken from the other side's
// pair. The handshake secret is forgotten before the comparison, so it is used up whether or not
// the check succeeds.
void TTls13HandshakeProtocol::CheckFinished(const TBytes& Data, Integer Offset, Integer Count) {
  const bool server = GetConnectionEnd() == ceServer;
  TBytes& handshake = server ? ClientHandshakeTrafficSecret : ServerHandshakeTrafficSecret;
  const TBytes& current = server ? ClientTrafficSecret : ServerTrafficSecret;
  TBytes expected = ComputeVerifyData(handshake.empty() ? current : handshake);
  TWipeOnExit guard(expected);
  Forget(handshake);
  // Count is tied to the hash length first. The offset is then compared by subtraction, as Offset
  // + Count could overflow.
  if (Count != Integer(expected.size()) || Offset < 0 || Offset > Integer(Data.size()) - Count)
    Alert(adDecodeError, seInvalidMessage);
  // Compared in constant time, so that the duration does not show how many leading bytes matched.
  if (ConstantTimeCompare(expected.data(), Data.data() + Offset, Count) != 0)
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

// ---------------------------------------------------------------------------------------------
// CertificateVerify

TBytes TTls13HandshakeProtocol::CertificateVerifyContent(THxSSLConnectionEnd Signer) {
  // The signed text is 64 spaces, the context string, a zero byte and the transcript hash. Both
  // strings have 33 characters, so with SHA-256 it is 64 + 33 + 1 + 32 = 130 bytes. The transcript
  // must end with the signer's Certificate message.
  const std::string_view context = Signer == ceServer ? ServerContext : ClientContext;
  const TBytes& th = SuiteTranscriptHash();
  TBytes content(64 + context.size() + 1 + th.size(), 0x20);
  std::memcpy(content.data() + 64, context.data(), context.size());
  content[64 + context.size()] = 0;
  std::memcpy(content.data() + 65 + context.size(), th.data(), th.size());
  return content;
}

// Chooses a scheme in two steps: first a default that suits the key, then the peer's list, whose
// order decides. With an empty PeerSignatureSchemes the default stands.
void TTls13HandshakeProtocol::SignCertificateVerify(THandshakeMessage& Message,
                                                    THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(seInvalidInputArgs);
  const THxKey& key = *Certificate->GetKey();
  THxSSLSignatureScheme scheme;
  switch (key.GetAlgorithm()) {
    case aaRSA:
      scheme = IsPssKey(key) ? ssRSA_PSS_PSS_SHA256 : ssRSA_PSS_RSAE_SHA256;
      // A key bound to another hash by its parameters signs with that hash.
      if (scheme == ssRSA_PSS_PSS_SHA256 && PssParametersBound(*Certificate)) {
        if (key.GetPSSHashAlgorithm() == haSHA2_384) scheme = ssRSA_PSS_PSS_SHA384;
        if (key.GetPSSHashAlgorithm() == haSHA2_512) scheme = ssRSA_PSS_PSS_SHA512;
      }
      break;
    case aaEC:
      switch (key.GetECName()) {
        case secp256r1:
          scheme = ssECDSA_SECP256r1_SHA256;
          break;
        case secp384r1:
          scheme = ssECDSA_SECP384r1_SHA384;
          break;
        case secp521r1:
          scheme = ssECDSA_SECP521r1_SHA512;
          break;
        default:
          Alert(adUnsupportedCertificate, seCannotSignData);
      }
      break;
    case aaEd25519:
      scheme = ssEd25519;
      break;
    default:
      Alert(adUnsupportedCertificate, seCannotSignData);
  }
  // The first scheme the peer accepts that the key can make.
  for (THxSSLSignatureScheme s : PeerSignatureSchemes) {
    const TScheme13 info = SchemeInfo(s);
    // Both tests are needed: the first drops PKCS#1 and SHA-1 schemes a peer may list for older
    // versions, the second drops those of another key type or curve.
    if (UsableUnderTls13(info) && SchemeFitsKey(info, *Certificate, key)) {
      scheme = s;
      break;
    }
  }
  const TScheme13 info = SchemeInfo(scheme);
  TBytes content = CertificateVerifyContent(GetConnectionEnd());
  TBytes signature;
  if (info.Padding == pmPSS) {
    // SignPSS takes a finished hash, whereas Sign below gets the whole content and the hash's
    // name.
    const TBytes hash = CipherFactory::CreateHash(info.Hash)->ComputeHash(content);
    const THxRSAKey* rsa = key.GetRSAKey();
    if (!rsa || !key.GetIsPrivate()) throw EHxError(seCannotSignData);
    // TLS 1.3 fixes the PSS parameters: the mask generation uses the scheme's hash and the salt is
    // as long as that hash, 32 bytes for SHA-256. VerifyCertificateVerify expects the same.
    signature = rsa->SignPSS(hash, info.Hash, info.Hash, CipherFactory::GetHashSize(info.Hash));
  } else {
    signature = key.Sign(content, info.Hash, pmNone);
  }
  Message.WriteUInt16(TCipherSuites::GetSignatureSchemeCode(scheme));
  Message.WriteVector16(signature);
}

// Checks the form first, then whether the scheme fits the certificate's key, then whether it was
// offered, and only then the signature. The message being checked must not be in the transcript
// yet, since the peer signed the hash without it.
void TTls13HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& Message,
                                                      THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(sePeerCertificateNotReceived);
  const THxSSLSignatureScheme scheme =
      TCipherSuites::GetSignatureSchemeByCode(Message.ReadUInt16());
  if (scheme == ssUnknownScheme) Alert(adDecryptError, seInvalidSignatureSchemeAlgorithm);
  const Integer length = Message.ReadUInt16();
  if (length == 0) Alert(adDecodeError, seInvalidMessage);
  const TBytes signature = Message.ReadBytes(length);
  const THxKey& key = *Certificate->GetKey();
  const TScheme13 info = SchemeInfo(scheme);
  if (!SchemeFitsKey(info, *Certificate, key))
    Alert(adDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // Tested ahead of the general rule below, which would refuse SHA-1 too but with the
  // illegal_parameter alert.
  if (info.Hash == haSHA1) Alert(adInsufficientSecurity, seInvalidHashAlgorithm);
  // A server that sent a CertificateRequest holds the peer to the schemes listed there, as
  // WriteCertificateRequest recorded them.
  const std::vector<THxSSLSignatureScheme>& offered =
      LocalSignatureSchemes.empty() ? DefaultOfferedSchemes() : LocalSignatureSchemes;
  bool wasOffered = false;
  for (THxSSLSignatureScheme s : offered) wasOffered = wasOffered || s == scheme;
  if (!wasOffered || !UsableUnderTls13(info))
    Alert(adIllegalParameter, seInvalidSignatureSchemeAlgorithm);

  // The content is built with the peer's context string, not this side's.
  const THxSSLConnectionEnd signer = GetConnectionEnd() == ceServer ? ceClient : ceServer;
  const TBytes content = CertificateVerifyContent(signer);
  bool verified = false;
  try {
    if (info.Padding == pmPSS) {
      const TBytes hash = CipherFactory::CreateHash(info.Hash)->ComputeHash(content);
      verified = key.GetRSAKey()->VerifyPSS(hash, info.Hash, info.Hash,
                                            CipherFactory::GetHashSize(info.Hash), signature);
    } else {
      verified = key.VerifySign(content, signature, info.Hash, pmNone);
    }
  } catch (const EHxError&) {
    // A signature of the wrong form for the key fails like a wrong one.
    verified = false;
  }
  if (!verified) Alert(adDecryptError, seHashVerificationNotCorrespond);
}

// ---------------------------------------------------------------------------------------------
// CertificateRequest and Certificate

void TTls13HandshakeProtocol::WriteCertificateRequest(THandshakeMessage& Message,
                                                      const THxDistinguishedNameList*) {
  // The context is empty during the handshake. Afterwards it is 16 random bytes, so that each
  // later request can be told apart; ReadCertificateList requires the peer to return the same
  // bytes.
  if (Layer->GetInHandshake()) {
    Forget(SentRequestContext);
  } else {
    SentRequestContext.assign(16, 0);
    Layer->GetRandom().Random(SentRequestContext.data(), 16);
  }
  Message.WriteVector8(SentRequestContext);
  auto algorithms = TTLSSignatureAlgorithmsExtension::CreateDefault();
  // Remembered so that VerifyCertificateVerify accepts just what this request offers.
  LocalSignatureSchemes.assign(algorithms->Schemes, algorithms->Schemes + algorithms->Count);
  const Integer blockAt = Message.DataEnd;
  Message.Reserve(2);
  Message.WriteUInt16(algorithms->GetType());
  const Integer bodyAt = Message.DataEnd;
  Message.Reserve(2);
  algorithms->WriteBody(Message);
  // Both length fields are reserved first and filled in once the body is written. For a 10-byte
  // body the extension length is 10 and the block length 14, as the block also counts the type and
  // the extension's own length field.
  Message.SetUInt16(UInt16(Message.DataEnd - bodyAt - 2), bodyAt);
  Message.SetUInt16(UInt16(Message.DataEnd - blockAt - 2), blockAt);
}

std::unique_ptr<THxDistinguishedNameList> TTls13HandshakeProtocol::ReadCertificateRequest(
    THandshakeMessage& Message) {
  // Kept because WriteCertificateList has to send the same context back.
  Replace(ReceivedRequestContext, Message.ReadBytes(Message.ReadUInt8()));
  TTLSHelloExtensions extensions;
  extensions.Parse(Message, GetConnectionEnd());
  // The schemes the server accepts decide the client's CertificateVerify.
  PeerSignatureSchemes.clear();
  // The list was cleared above, so schemes from an earlier request do not linger. If the extension
  // is absent it stays empty and SignCertificateVerify uses the key's default.
  if (auto* algorithms = extensions.Find<TTLSSignatureAlgorithmsExtension>())
    PeerSignatureSchemes.assign(algorithms->Schemes, algorithms->Schemes + algorithms->Count);
  return std::make_unique<THxDistinguishedNameList>();
}

// Writes the context of the request being answered, empty if there was none, then the
// certificates. A null or empty vector gives a list of length 0, which is how a client says it has
// no certificate.
void TTls13HandshakeProtocol::WriteCertificateList(
    THandshakeMessage& Message, const std::vector<THxCertificate*>* Certificates) {
  Message.WriteVector8(ReceivedRequestContext);
  const Integer listAt = Message.DataEnd;
  Message.Reserve(3);
  if (Certificates) {
    for (const THxCertificate* certificate : *Certificates) {
      Message.WriteVector24(certificate->GetRawData());
      // Every entry ends with its own extensions block, left empty here. A 1000-byte certificate
      // therefore adds 3 + 1000 + 2 = 1005 bytes to the list length.
      Message.WriteUInt16(0);
    }
  }
  const Integer length = Message.DataEnd - listAt - 3;
  if (length > 0xFFFFFF) throw EHxError(seInvalidInputArgs);
  Message.SetUInt24(UInt32(length), listAt);
}

// Appends the peer's certificates to List in the order received. An empty list is accepted here
// and adds nothing. If a later entry is refused, the ones before it are already in List.
void TTls13HandshakeProtocol::ReadCertificateList(THandshakeMessage& Message,
                                                  TCertificateMessageList& List) {
  const TBytes context = Message.ReadBytes(Message.ReadUInt8());
  if (context != SentRequestContext) Alert(adDecodeError, seInvalidMessage);
  const Integer length = Integer(Message.ReadUInt24());
  // The list has to fill the rest of the message exactly, so the loop below can run until nothing
  // is left.
  if (length != Message.RestCount()) Alert(adDecodeError, seInvalidMessage);
  for (int index = 0; Message.RestCount() > 0; ++index) {
    if (Message.RestCount() < 3) Alert(adDecodeError, seInvalidMessage);
    const Integer size = Integer(Message.ReadUInt24());
    if (size == 0 || size > Message.RestCount()) Alert(adDecodeError, seInvalidMessage);
    TBytes der = Message.ReadBytes(size);
    auto certificate = std::make_unique<THxCertificate>();
    bool parsed = true;
    // An import failure only sets a flag, so a certificate that cannot be parsed gets the same
    // decode alert as a wrong length.
    try {
      TMemoryStream stream;
      stream.WriteBuffer(der.data(), Int64(der.size()));
      stream.SetPosition(0);
      certificate->ImportFromStream(stream);
    } catch (const Exception&) {
      parsed = false;
    }
    if (!parsed) Alert(adDecodeError, seInvalidMessage);
    certificate->SetName(std::to_string(index));
    if (Message.RestCount() < 2) Alert(adDecodeError, seInvalidMessage);
    const Integer extensions = Message.ReadUInt16();
    if (extensions > Message.RestCount()) Alert(adDecodeError, seInvalidMessage);
    // The entry's extensions are passed over unread, but their length must still fit, or the next
    // entry would start at the wrong place.
    Message.Skip(extensions);
    List.push_back(std::move(certificate));
  }
}

// ---------------------------------------------------------------------------------------------
// Tickets and binders

void TTls13HandshakeProtocol::WriteNewSessionTicket(THandshakeMessage& Message,
                                                    THxSSLSessionInfo& Session) {
  // The resumption secret goes into the session before it is sealed, because AcceptTicket later
  // takes it from the unsealed session. ComputeResumptionSecret must have run by then.
  Session.SetMasterSecret(ResumptionSecret);
  std::unique_ptr<THxNewSessionTicketExt> ticket = SealTicket(Session);
  Message.WriteUInt32(ticket->Lifetime);
  Message.WriteUInt32(ticket->AgeAdd);
  Message.WriteVector8(ticket->Nonce);
  Message.WriteVector16(ticket->Ticket);
  Message.WriteUInt16(0);
}

void TTls13HandshakeProtocol::ReadNewSessionTicket(THandshakeMessage& Message,
                                                   THxSSLSessionInfo& Session) {
  auto ticket = std::make_unique<THxNewSessionTicketExt>();
  ticket->Lifetime = Message.ReadUInt32();
  ticket->AgeAdd = Message.ReadUInt32();
  ticket->Nonce = Message.ReadBytes(Message.ReadUInt8());
  ticket->Ticket = Message.ReadBytes(Message.ReadUInt16());
  ticket->Extensions.Parse(Message, GetConnectionEnd());
  // The lifetime and the ticket age count from when the client received the ticket, so the local
  // time is noted on arrival.
  ticket->CreationTime = GetLocalUnixTime();
  Session.Tickets.Add(std::move(ticket));
  // The session keeps the resumption secret, not a key per ticket. Each ticket's key is derived
  // from it with the ticket's nonce in ComputeBinder.
  Session.SetMasterSecret(ResumptionSecret);
}

// The ResumptionSecret parameter hides the member of that name: it belongs to the earlier session,
// not this connection. As a side effect the call leaves ChainingSecret at the early secret of this
// key, and the handshake continues from there if the key is accepted.
TBytes TTls13HandshakeProtocol::ComputeBinder(const TBytes& Message, Integer Offset, Integer Count,
                                              const TBytes& ResumptionSecret, const TBytes& Nonce) {
  if (Offset < 0 || Count < 0 || Offset > Integer(Message.size()) - Count)
    throw EHxError(seInvalidInputArgs);
  TBytes psk = HkdfExpandLabel(ResumptionSecret, "resumption", Nonce, HashLength());
  TWipeOnExit guard(psk);
  ComputeEarlySecret(psk);
  // Hashes only the given part of the ClientHello, without the binders, and leaves the running
  // transcript alone.
  const TBytes hash =
      CipherFactory::CreateHash(SuiteHash())->ComputeHashRange(Message, Offset, Count);
  return Hmac(SuiteHash(), BinderFinishedKey, hash.data(), Integer(hash.size()));
}

// Fills in the binder of a finished ClientHello. Every length in the message must already be
// final, since the binder covers them.
void TTls13HandshakeProtocol::WritePskBinder(THandshakeMessage& ClientHello,
                                             const TBytes& ResumptionSecret, const TBytes& Nonce) {
  const Integer length = HashLength();
  // The binder also covers the four-byte handshake header, type and 24-bit length, that stands
  // before the body.
  const Integer start = ClientHello.BodyOffset - 4;
  const Integer end = ClientHello.DataEnd;
  TBytes& data = ClientHello.Data();
  // The message ends with the binders list: its 16-bit length, then one zero binder of the
  // suite's length per identity. The binder covers everything before the list.
  Integer listStart = -1;
  // Looks for the list from the end, trying one entry, then two, and so on. With 32-byte binders
  // one entry takes 33 bytes, so the byte at end - 33 must be 32 and the two before it must read
  // 33. In a list of two those two bytes are zeros of the first binder, so the search goes on to
  // end - 66 and expects 66. The bound keeps the length field inside the message.
  for (Integer n = 1; start + 2 + n * (length + 1) <= end && n <= 255; ++n) {
    const Integer entries = end - n * (length + 1);
    if (data[size_t(entries)] != length) break;
    const Integer size = (Integer(data[size_t(entries - 2)]) << 8) | data[size_t(entries - 1)];
    if (size == n * (length + 1)) {
      listStart = entries - 2;
      break;
    }
  }
  if (listStart < 0) throw EHxError(seInvalidInputArgs);
  const TBytes binder = ComputeBinder(data, start, listStart - start, ResumptionSecret, Nonce);
  // The last entry's binder is the final `length` bytes of the message.
  std::memcpy(data.data() + end - length, binder.data(), size_t(length));
}

// Looks for a ticket of ours among the offered identities. On success Index is its position,
// Session holds the unsealed session and ChainingSecret is ready for ComputeHandshakeSecret.
// Otherwise Index is -1 and the handshake can go on without a pre-shared key.
bool TTls13HandshakeProtocol::AcceptTicket(THandshakeMessage& ClientHello,
                                           TTLSHelloExtensions& ClientExtensions,
                                           THxSSLSessionInfo& Session, Integer& Index) {
  Index = -1;
  auto* psk = ClientExtensions.Find<TTLSPreSharedKeyExtension>();
  if (!psk || psk->IdentityCount() == 0) return false;
  // The binders list as it was received: its length field and each binder with its length.
  Integer bindersLength = 2;
  // Two identities with 32-byte binders give 2 + 33 + 33 = 68 bytes to leave out of the hash.
  for (int i = 0; i < psk->IdentityCount(); ++i)
    bindersLength += 1 + Integer(psk->GetIdentities(i)->Binder.size());
  const Integer start = ClientHello.BodyOffset - 4;
  // Counting back from the end works because TLS 1.3 requires pre_shared_key to be the last
  // extension of the ClientHello.
  const Integer count = ClientHello.DataEnd - start - bindersLength;
  if (count <= 0) return false;
  for (int i = 0; i < psk->IdentityCount(); ++i) {
    THxNewSessionTicket& identity = *psk->GetIdentities(i);
    if (!UnsealTicket(identity, Session)) continue;
    // A resumption secret comes only from a TLS 1.3 session.
    if (Session.Protocol != spTls13) continue;
    // The binder uses the hash of the ticket's suite, so the suite is set before ComputeBinder
    // asks for the hash.
    Layer->GetSessionInfo().CipherAlgorithm = Session.CipherAlgorithm;
    TBytes binder = ComputeBinder(ClientHello.Data(), start, count, Session.GetMasterSecret(),
                                  Session.TicketNonce);
    TWipeOnExit guard(binder);
    // The sizes are compared first, since the comparison reads as many bytes from the received
    // binder as from ours.
    if (binder.size() == identity.Binder.size() &&
        ConstantTimeCompare(binder.data(), identity.Binder.data(), Integer(binder.size())) == 0) {
      Index = i;
      return true;
    }
    // A key we issued whose binder fails: the hello was altered or the client does not hold
    // the key. Trying another identity or a full handshake would hide that (RFC 8446 4.2.11).
    Forget(ChainingSecret);
    Forget(BinderKey);
    Forget(BinderFinishedKey);
    Session.Clear();
    Layer->SendAlertAndRaise(adDecryptError, seHashVerificationNotCorrespond);
  }
  // An identity that reaches ComputeBinder either returns or raises above, so at this point
  // ChainingSecret is as it was before the call.
  return false;
}
