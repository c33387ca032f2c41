/*
 * Turns handshake secrets into TLS 1.0 to 1.2 key material and signs or checks handshake messages.
 * The version classes supply the PRF and the handshake hash; the common class draws the master
 * secret, the key block and the Finished values from that PRF. Each PRF object is a stream with a
 * position, so the order of GetBytes calls decides which bytes serve which purpose.
 * ComputeMasterSecret must come before CreateCipherSuite and the Finished methods, which all read
 * MasterSecret. For TLS 1.2 signatures, one table gives hash, key type and padding to the signing
 * and the verifying path alike.
 */
#include "security/tls/HxLayers_Tls.h"

#include <algorithm>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "security/pki/HxOids.h"
#include "security/tls/HxLayers_Handshake.h"

NY_CLASS_IMPL(TExpansionDeriveBytes, TObject)
NY_CLASS_IMPL(TPseudoRandomDeriveBytes, TObject)
NY_CLASS_IMPL(TPseudoRandomDeriveBytes1, TPseudoRandomDeriveBytes)
NY_CLASS_IMPL(TPseudoRandomDeriveBytes12, TPseudoRandomDeriveBytes)
NY_CLASS_IMPL(TTlsCustomHandshakeProtocol, THandshakeProtocolService)
NY_CLASS_IMPL(TTls10HandshakeProtocol, TTlsCustomHandshakeProtocol)
NY_CLASS_IMPL(TTls11HandshakeProtocol, TTls10HandshakeProtocol)
NY_CLASS_IMPL(TTls12HandshakeProtocol, TTlsCustomHandshakeProtocol)

namespace {

// label || seed, the input of both PRFs.
TBytes LabelSeed(std::string_view Label, const TBytes& Seed) {
  // The parts are joined with no length or terminator between them: the 13-byte label "key
  // expansion" and a 64-byte seed give 77 bytes.
  TBytes result(Label.begin(), Label.end());
  result.insert(result.end(), Seed.begin(), Seed.end());
  return result;
}

// Bytes wiped when they go out of scope: the temporary keys and seeds of the key schedule.
struct TWipedBytes {
  TBytes Value;
  // Runs on every way out of the scope, so key material is also wiped when a later step throws.
  ~TWipedBytes() { WipeBytes(Value); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// P_hash

TExpansionDeriveBytes::TExpansionDeriveBytes(const THashAlgorithmClass* HashClass,
                                             const TBytes& Secret, const TBytes& Seed) {
  // The PRF classes pass label || seed here, and their label is never empty, so a PRF with an
  // empty seed of its own still passes this check.
  if (!HashClass || Seed.empty()) throw EHxError(seInvalidInputArgs);
  hmac_ = std::make_unique<THMAC>(HashClass, Secret);
  hashSize_ = hmac_->GetHashSize();
  // The seed is kept because every output block hashes it again; the secret is not kept here, only
  // handed to the HMAC.
  seed_ = Seed;
  // A(1) = HMAC(secret, seed).
  hmac_->Initialize();
  hmac_->HashCore(seed_.data(), 0, Integer(seed_.size()));
  a_ = hmac_->HashFinal();
  // Prepares the first block at once, so GetBytes needs no special case for a fresh object. A(1)
  // itself is never given out.
  NextBlock();
}

TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  WipeBytes(seed_);
  WipeBytes(block_);
  WipeBytes(a_);
}

// On entry a_ holds A(i). The output block is HMAC(A(i) || seed), and a_ then moves on to
// HMAC(A(i)). After the constructor, block_ is thus the first block and a_ is already A(2).
void TExpansionDeriveBytes::NextBlock() {
  WipeBytes(block_);
  hmac_->Initialize();
  hmac_->HashCore(a_.data(), 0, Integer(a_.size()));
  hmac_->HashCore(seed_.data(), 0, Integer(seed_.size()));
  block_ = hmac_->HashFinal();
  // The step to A(i + 1) hashes a_ alone, without the seed, and has to follow the block above,
  // which still needs A(i).
  hmac_->Initialize();
  hmac_->HashCore(a_.data(), 0, Integer(a_.size()));
  TBytes next = hmac_->HashFinal();
  // The old A(i) is wiped before the swap, so the buffer that next releases at the end holds no
  // chain value.
  WipeBytes(a_);
  a_.swap(next);
  offset_ = 0;
}

// Copies across block borders and remembers the position. With a 32-byte hash, GetBytes(48) takes
// block 1 and 16 bytes of block 2; a following GetBytes(12) takes bytes 16 to 27 of block 2. A
// Count of 0 returns an empty result and leaves the position alone.
TBytes TExpansionDeriveBytes::GetBytes(Integer Count) {
  if (Count < 0) throw EHxError(seInvalidInputArgs);
  TBytes result(static_cast<size_t>(Count));
  Integer copied = 0;
  while (copied < Count) {
    // A new block is computed only when more bytes are wanted, so a request that ends exactly on a
    // block border does not advance the chain.
    if (offset_ >= hashSize_) NextBlock();
    const Integer n = std::min(Count - copied, hashSize_ - offset_);
    std::memcpy(result.data() + copied, block_.data() + offset_, size_t(n));
    offset_ += n;
    copied += n;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The PRFs

TPseudoRandomDeriveBytes::TPseudoRandomDeriveBytes(std::string_view Label,
                                                   THxHashAlgorithm HashAlgorithm)
    : HashAlgorithm(HashAlgorithm) {
  // Being in the base constructor, this check runs before a descendant builds any expansion.
  if (Label.empty()) throw EHxError(seInvalidInputArgs);
}

TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(const TBytes& Secret, std::string_view Label,
                                                     const TBytes& Seed,
                                                     THxHashAlgorithm HashAlgorithm)
    : TPseudoRandomDeriveBytes(Label, HashAlgorithm) {
  // Called here and not in the base constructor, where a virtual call would not reach this
  // override.
  Initialize(Secret, Label, Seed);
}

void TPseudoRandomDeriveBytes1::Initialize(const TBytes& Secret, std::string_view Label,
                                           const TBytes& Seed) {
  TWipedBytes labelSeed{LabelSeed(Label, Seed)};
  const size_t length = Secret.size();
  // Rounds up: a 48-byte secret gives two halves of 24 bytes, a 5-byte secret gives bytes 0 to 2
  // and bytes 2 to 4. An empty secret gives two empty halves.
  const size_t half = (length + 1) / 2;
  // With an odd length both halves hold the middle byte.
  TWipedBytes s1{TBytes(Secret.begin(), Secret.begin() + std::ptrdiff_t(half))};
  TWipedBytes s2{TBytes(Secret.end() - std::ptrdiff_t(half), Secret.end())};
  // The first half keys MD5 and the second SHA-1, both over the same label and seed. Exchanging
  // the halves would give a different stream from the peer's.
  md5_ = std::make_unique<TExpansionDeriveBytes>(CipherFactory::GetHashClass(haMD5), s1.Value,
                                                 labelSeed.Value);
  sha1_ = std::make_unique<TExpansionDeriveBytes>(CipherFactory::GetHashClass(haSHA1), s2.Value,
                                                  labelSeed.Value);
}

// Both expansions advance by the same Count, which keeps them aligned although their blocks are 16
// and 20 bytes long. For 36 bytes MD5 computes three blocks and SHA-1 two, and each keeps its own
// remainder for the next call.
TBytes TPseudoRandomDeriveBytes1::GetBytes(Integer Count) {
  TBytes result = md5_->GetBytes(Count);
  TWipedBytes other{sha1_->GetBytes(Count)};
  // The XOR overwrites the MD5 output in place, so only the SHA-1 output needs wiping.
  for (size_t i = 0; i < result.size(); ++i) result[i] ^= other.Value[i];
  return result;
}

TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(const TBytes& Secret, std::string_view Label,
                                                       const TBytes& Seed,
                                                       THxHashAlgorithm HashAlgorithm)
    : TPseudoRandomDeriveBytes(Label, HashAlgorithm) {
  Initialize(Secret, Label, Seed);
}

void TPseudoRandomDeriveBytes12::Initialize(const TBytes& Secret, std::string_view Label,
                                            const TBytes& Seed) {
  TWipedBytes labelSeed{LabelSeed(Label, Seed)};
  // Any hash other than SHA-384 falls back to SHA-256, so a suite whose record MAC uses SHA-1
  // still gets a SHA-256 PRF. TTls12HandshakeProtocol::CreateHandshakeHash makes the same choice,
  // and the two have to change together.
  const THxHashAlgorithm hash = HashAlgorithm == haSHA2_384 ? haSHA2_384 : haSHA2_256;
  expansion_ = std::make_unique<TExpansionDeriveBytes>(CipherFactory::GetHashClass(hash), Secret,
                                                       labelSeed.Value);
}

TBytes TPseudoRandomDeriveBytes12::GetBytes(Integer Count) {
  return expansion_->GetBytes(Count);
}

// ---------------------------------------------------------------------------------------------
// Signature schemes

namespace {

// In THxSSLSignatureScheme order.
const TSignatureSchemeInfo SchemeTable[SSLSignatureSchemeCount] = {
    {haSHA2_256, aaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA256
    {haSHA2_384, aaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA384
    {haSHA2_512, aaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA512
    {haSHA2_256, aaEC, pmNone, pmNone},    // ssECDSA_SECP256r1_SHA256
    {haSHA2_384, aaEC, pmNone, pmNone},    // ssECDSA_SECP384r1_SHA384
    {haSHA2_512, aaEC, pmNone, pmNone},    // ssECDSA_SECP521r1_SHA512
    {haSHA2_256, aaRSA, pmPSS, pmPKCS1},   // ssRSA_PSS_RSAE_SHA256
    {haSHA2_384, aaRSA, pmPSS, pmPKCS1},   // ssRSA_PSS_RSAE_SHA384
    {haSHA2_512, aaRSA, pmPSS, pmPKCS1},   // ssRSA_PSS_RSAE_SHA512
    {haSHA2_256, aaRSA, pmPSS, pmPSS},     // ssRSA_PSS_PSS_SHA256
    {haSHA2_384, aaRSA, pmPSS, pmPSS},     // ssRSA_PSS_PSS_SHA384
    {haSHA2_512, aaRSA, pmPSS, pmPSS},     // ssRSA_PSS_PSS_SHA512
    {haNone, aaEd25519, pmNone, pmNone},   // ssEd25519
    {haSHA1, aaRSA, pmPKCS1, pmNone},      // ssRSA_PKCS1_SHA1
    {haSHA1, aaEC, pmNone, pmNone},        // ssECDSA_SHA1
};

// Guards the index into SchemeTable, which has exactly SSLSignatureSchemeCount rows.
bool IsSchemeValue(THxSSLSignatureScheme Scheme) {
  return Scheme < SSLSignatureSchemeCount;
}

// The OID is needed because the table files both forms of RSA key under aaRSA, so GetAlgorithm
// cannot tell them apart.
bool IsPSSKey(const THxKey& Key) {
  return Key.GetAlgorithmOID() == OID_RSASSA_PSS;
}

// Whether Key can make and check Scheme's signatures. An RSASSA-PSS key signs only rsa_pss_pss
// (its algorithm forbids the others), an rsaEncryption key everything else of RSA. With
// CurveBound an ECDSA scheme names its curve (TLS 1.3; in TLS 1.2 the curve is free).
bool SchemeFitsKey(THxSSLSignatureScheme Scheme, const THxKey& Key, bool CurveBound) {
  // Has to come before the table lookup, since an unknown scheme has no row.
  if (!IsSchemeValue(Scheme)) return false;
  const TSignatureSchemeInfo& info = SchemeTable[Scheme];
  if (info.Key != Key.GetAlgorithm()) return false;
  // Compares two yes/no answers, which must agree. ssRSA_PSS_RSAE_SHA256 has pmPKCS1 here, so an
  // rsaEncryption key fits (false == false) and an RSASSA-PSS key does not (false against true).
  if (info.Key == aaRSA) return (info.CertificatePadding == pmPSS) == IsPSSKey(Key);
  if (info.Key == aaEC && CurveBound) {
    switch (Scheme) {
      case ssECDSA_SECP256r1_SHA256:
        return Key.GetECName() == secp256r1;
      case ssECDSA_SECP384r1_SHA384:
        return Key.GetECName() == secp384r1;
      case ssECDSA_SECP521r1_SHA512:
        return Key.GetECName() == secp521r1;
      // Among the ECDSA schemes this leaves ssECDSA_SHA1, which names no curve and so fits any EC
      // key.
      default:
        return true;
    }
  }
  return true;
}

// The first scheme of List that Key fits and Accept takes; an ECDSA scheme of the key's own
// curve comes before the others. ssUnknownScheme when none.
template <class F>
THxSSLSignatureScheme ChooseScheme(const std::vector<THxSSLSignatureScheme>& List,
                                   const THxKey& Key, F Accept) {
  // The first pass ties the ECDSA curve, the second leaves it free. For a list of P-256/SHA-256
  // then P-384/SHA-384, a P-384 key takes the second entry in pass one; a P-521 key finds nothing
  // there and takes the first entry in pass two. For RSA and Ed25519 keys both passes give the
  // same answer.
  for (const bool curveBound : {true, false})
    for (const THxSSLSignatureScheme s : List)
      if (SchemeFitsKey(s, Key, curveBound) && Accept(s)) return s;
  return ssUnknownScheme;
}

// Indexes without a check, so Scheme must be a real one. ChooseScheme ensures this by testing
// SchemeFitsKey before it calls Accept.
bool IsSHA1Scheme(THxSSLSignatureScheme Scheme) {
  return SchemeTable[Scheme].Hash == haSHA1;
}

// The scheme's hash of Count bytes at Data.
TBytes SchemeHash(THxSSLSignatureScheme Scheme, const Byte* Data, Integer Count) {
  // Needs a scheme with a hash; the two callers deal with haNone before they come here.
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(SchemeTable[Scheme].Hash);
  hash->HashCore(Data, 0, Count);
  return hash->HashFinal();
}

// The PSS operations take the scheme's parameters directly: a certificate's key serves every
// connection at once, so its stored PSS parameters are not changed per signature.
TBytes SignWithScheme(const THxCertificate& Certificate, THxSSLSignatureScheme Scheme,
                      const Byte* Data, Integer Count) {
  const TSignatureSchemeInfo& info = SchemeTable[Scheme];
  const THxKey& key = *Certificate.GetKey();
  // Ed25519 has no separate hash in the table: the whole message goes to the key, not a digest.
  if (info.Hash == haNone) return Certificate.Sign(TBytes(Data, Data + Count), haNone, pmNone);
  const TBytes hashValue = SchemeHash(Scheme, Data, Count);
  if (info.Padding == pmPSS) {
    // This path goes straight to the RSA key, so the private half has to be checked here.
    if (!key.GetIsPrivate() || !key.GetRSAKey()) throw EHxError(seCannotSignData);
    // One hash serves for the message and for the mask, and the salt is as long as the hash, 32
    // bytes for SHA-256. VerifyWithScheme must use the same three values.
    return key.GetRSAKey()->SignPSS(hashValue, info.Hash, info.Hash,
                                    CipherFactory::GetHashSize(info.Hash));
  }
  return Certificate.SignHash(hashValue, info.Hash, info.Padding);
}

// Mirrors SignWithScheme branch by branch; a change to padding, hash or salt in one has to be made
// in the other.
bool VerifyWithScheme(const THxCertificate& Certificate, THxSSLSignatureScheme Scheme,
                      const Byte* Data, Integer Count, const TBytes& Signature) {
  const TSignatureSchemeInfo& info = SchemeTable[Scheme];
  const THxKey& key = *Certificate.GetKey();
  if (info.Hash == haNone)
    return Certificate.VerifySign(TBytes(Data, Data + Count), Signature, haNone, pmNone);
  const TBytes hashValue = SchemeHash(Scheme, Data, Count);
  if (info.Padding == pmPSS) {
    // Answers false where signing would throw, so the caller turns it into an alert like any other
    // bad signature.
    if (!key.GetRSAKey()) return false;
    return key.GetRSAKey()->VerifyPSS(hashValue, info.Hash, info.Hash,
                                      CipherFactory::GetHashSize(info.Hash), Signature);
  }
  return Certificate.VerifyHashSign(hashValue, Signature, info.Hash, info.Padding);
}

// The scheme of a received 16-bit code; ssUnknownScheme for none.
THxSSLSignatureScheme ReadScheme(THandshakeMessage& Message) {
  // Consumes two bytes even when the code is unknown. Callers decide what that means: a list skips
  // the entry, a signed message is refused.
  return TCipherSuites::GetSignatureSchemeByCode(Message.ReadUInt16());
}

bool Contains(const std::vector<THxSSLSignatureScheme>& List, THxSSLSignatureScheme Scheme) {
  return std::find(List.begin(), List.end(), Scheme) != List.end();
}

}  // namespace

const TSignatureSchemeInfo& GetSignatureSchemeInfo(THxSSLSignatureScheme Scheme) {
  // Callers outside may pass any value, so this entry checks it, while the helpers above index the
  // table directly.
  if (!IsSchemeValue(Scheme)) throw EHxError(seInvalidSignatureSchemeAlgorithm);
  return SchemeTable[Scheme];
}

const std::vector<THxSSLSignatureScheme>& OfferedSignatureSchemes() {
  // Built once on first use; the static lifetime makes the returned reference valid for later
  // callers.
  static const std::vector<THxSSLSignatureScheme> offered = [] {
    std::vector<THxSSLSignatureScheme> v;
    // Relies on the enumeration order: the 13 schemes up to ssEd25519 are offered, and the SHA-1
    // ones stand after it. A scheme inserted inside this range is offered and accepted at once.
    for (int i = ssRSA_PKCS1_SHA256; i <= ssEd25519; ++i) v.push_back(THxSSLSignatureScheme(i));
    return v;
  }();
  return offered;
}

// Changes Key itself, whereas SignWithScheme and VerifyWithScheme pass the same settings as
// arguments. An invalid scheme raises before Key is touched.
void SetPSSParameters(THxKey& Key, THxSSLSignatureScheme Scheme) {
  const TSignatureSchemeInfo& info = GetSignatureSchemeInfo(Scheme);
  if (info.Padding != pmPSS) return;
  Key.SetPSSHashAlgorithm(info.Hash);
  Key.SetPSSMGFHashAlgorithm(info.Hash);
  Key.SetPSSSaltLength(CipherFactory::GetHashSize(info.Hash));
}

// ---------------------------------------------------------------------------------------------
// TTlsCustomHandshakeProtocol

std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateCipherSuite(
    const TCipherSuiteDescriptor& Suite, TCipherPart) {
  if (!Suite.CipherClass) throw EHxError(seInvalidCipherAlgorithm);
  // Keys from no master secret would be known to anyone.
  if (MasterSecret.empty()) throw EHxError(seInvalidInputArgs);
  // Each direction gets its own cipher object, because each has its own key.
  std::unique_ptr<TSymmetricAlgorithm> client = Suite.CipherClass->CreateCipher();
  std::unique_ptr<TSymmetricAlgorithm> server = Suite.CipherClass->CreateCipher();
  auto result = std::make_unique<TCipherSuite>();

  const TBytes& randoms = Layer->GetHelloRandoms();
  if (randoms.size() != 64) throw EHxError(seInvalidInputArgs);
  // The stored randoms are client first, but key expansion takes the server's 32 bytes first, so
  // the halves are exchanged here. ServerParamsData uses them in stored order.
  TWipedBytes seed{TBytes(randoms.begin() + 32, randoms.end())};
  seed.Value.insert(seed.Value.end(), randoms.begin(), randoms.begin() + 32);
  std::unique_ptr<TPseudoRandomDeriveBytes> prf =
      CreatePRF(MasterSecret, "key expansion", seed.Value);

  const bool aead = Suite.CipherMode == cmGCM;
  // GCM authenticates records itself and needs no MAC keys. GetBytes(0) then takes nothing, and
  // the client key starts at byte 0 of the key block.
  const Integer macLength = aead ? 0 : CipherFactory::GetHashSize(Suite.HashAlgorithm);
  // These six reads cut up one stream, so their order is part of the protocol. With a 20-byte MAC,
  // 16-byte keys and 16-byte IVs, the MAC keys are bytes 0 to 39, the cipher keys 40 to 71 and the
  // IVs 72 to 103, client before server in each pair.
  TWipedBytes clientMAC{prf->GetBytes(macLength)};
  TWipedBytes serverMAC{prf->GetBytes(macLength)};
  TWipedBytes clientKey{prf->GetBytes(Suite.KeyLength)};
  TWipedBytes serverKey{prf->GetBytes(Suite.KeyLength)};
  TWipedBytes clientIV{prf->GetBytes(Suite.IVLength)};
  TWipedBytes serverIV{prf->GetBytes(Suite.IVLength)};

  client->SetMode(Suite.CipherMode);
  server->SetMode(Suite.CipherMode);
  client->SetKey(clientKey.Value);
  server->SetKey(serverKey.Value);
  // With GCM the derived IV is only the fixed part of each nonce, so it is handed over in the
  // result below and not set on the cipher.
  if (!aead) {
    client->SetIV(clientIV.Value);
    server->SetIV(serverIV.Value);
  }

  const bool isServer = ConnectionEnd == ceServer;
  // Each side encrypts with its own keys and decrypts with the other side's. The two lines must
  // choose opposite objects, since the first leaves its pointer empty after the move.
  result->EncryptCipher = std::move(isServer ? server : client);
  result->DecryptCipher = std::move(isServer ? client : server);
  if (aead) {
    result->EncryptFixedIV = isServer ? serverIV.Value : clientIV.Value;
    result->DecryptFixedIV = isServer ? clientIV.Value : serverIV.Value;
  } else {
    const THashAlgorithmClass* hashClass = CipherFactory::GetHashClass(Suite.HashAlgorithm);
    // The MAC keys follow the same rule as the ciphers: what a server uses to encrypt, a client
    // uses to decrypt.
    result->EncryptMAC =
        std::make_unique<THMAC>(hashClass, isServer ? serverMAC.Value : clientMAC.Value);
    result->DecryptMAC =
        std::make_unique<THMAC>(hashClass, isServer ? clientMAC.Value : serverMAC.Value);
  }
  return result;
}

void TTlsCustomHandshakeProtocol::ComputeMasterSecret(const TBytes& Secret, const TBytes& Seed,
                                                      std::string_view Label) {
  std::unique_ptr<TPseudoRandomDeriveBytes> prf = CreatePRF(Secret, Label, Seed);
  TWipedBytes master{prf->GetBytes(48)};
  // Stores the secret before the next line, which passes on the stored member and not the local
  // copy.
  SetMasterSecret(master.Value);
  ObserveSecret("CLIENT_RANDOM", MasterSecret);
}

TBytes TTlsCustomHandshakeProtocol::ComputeVerifyData(std::string_view Label) {
  // Takes the transcript as it stands at this call, so the moment matters: once another message
  // has been added, the same label gives a different value.
  const TBytes hash = GetTranscriptHash();
  std::unique_ptr<TPseudoRandomDeriveBytes> prf = CreatePRF(MasterSecret, Label, hash);
  return prf->GetBytes(12);
}

void TTlsCustomHandshakeProtocol::MakeFinished(THandshakeMessage& Message) {
  // Uses the label of this side's own role; CheckFinished uses the opposite one, so a side's own
  // Finished sent back to it does not match.
  TWipedBytes verify{
      ComputeVerifyData(ConnectionEnd == ceClient ? "client finished" : "server finished")};
  Message.WriteBytes(verify.Value);
}

void TTlsCustomHandshakeProtocol::CheckFinished(const TBytes& Data, Integer Offset, Integer Count) {
  // Comparing Offset with the size less 12 avoids a sum that could overflow. In 16 bytes of data,
  // offset 4 passes and 5 fails; with fewer than 12 bytes the limit is negative and no offset
  // passes.
  if (Count != 12 || Offset < 0 || Offset > Integer(Data.size()) - 12)
    Alert(adDecodeError, seInvalidMessage);
  TWipedBytes expected{
      ComputeVerifyData(ConnectionEnd == ceClient ? "server finished" : "client finished")};
  // The comparison takes the same time wherever the bytes differ, so timing does not show how much
  // of a guess was right.
  if (ConstantTimeCompare(expected.Value.data(), Data.data() + Offset, 12) != 0)
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

// ---------------------------------------------------------------------------------------------
// TLS 1.0 and 1.1

std::unique_ptr<THashAlgorithm> TTls10HandshakeProtocol::CreateHandshakeHash() {
  // TLS 1.0 and 1.1 fix this hash pair whatever the suite. TTls11HandshakeProtocol inherits it
  // together with the PRF.
  return std::make_unique<TMD5SHA1CryptoServiceProvider>();
}

std::unique_ptr<TPseudoRandomDeriveBytes> TTls10HandshakeProtocol::CreatePRF(
    const TBytes& Secret, std::string_view Label, const TBytes& Seed) const {
  return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed,
                                                     GetCipherSuiteDescriptor().HashAlgorithm);
}

// ---------------------------------------------------------------------------------------------
// TLS 1.2

void TTls12HandshakeProtocol::WriteSignatureAlgorithms(THandshakeMessage& Message) {
  const std::vector<THxSSLSignatureScheme>& offered = OfferedSignatureSchemes();
  // The prefix counts bytes, not schemes: 13 schemes of two bytes each give 26.
  Message.WriteUInt16(UInt16(2 * offered.size()));
  for (const THxSSLSignatureScheme s : offered)
    Message.WriteUInt16(TCipherSuites::GetSignatureSchemeCode(s));
}

void TTls12HandshakeProtocol::ReadSignatureAlgorithms(THandshakeMessage& Message) {
  const Integer length = Message.ReadUInt16();
  if (length == 0) return;
  // An odd length would leave a byte that the rest of the message is then read from.
  if (length % 2 != 0) Alert(adDecodeError, seInvalidMessage);
  // Collected locally, so a read that fails midway leaves the previous PeerSignatureSchemes
  // unchanged.
  std::vector<THxSSLSignatureScheme> schemes;
  for (Integer i = 0; i < length / 2; ++i) {
    const THxSSLSignatureScheme s = ReadScheme(Message);
    // Unknown codes are dropped but still consumed: a length of 6 with one unknown code reads
    // three codes and keeps two, in the peer's order.
    if (s != ssUnknownScheme) schemes.push_back(s);
  }
  PeerSignatureSchemes = std::move(schemes);
}

void TTls12HandshakeProtocol::SignCertificateVerify(THandshakeMessage& Message,
                                                    THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(seInvalidInputArgs);
  // SHA-1 is ruled out altogether here, so a peer that lists only SHA-1 schemes, or none that fit
  // the key, ends in the alert below.
  const THxSSLSignatureScheme scheme =
      ChooseScheme(PeerSignatureSchemes, *Certificate->GetKey(),
                   [](THxSSLSignatureScheme s) { return !IsSHA1Scheme(s); });
  if (scheme == ssUnknownScheme)
    Alert(adUnsupportedCertificate, seCertificateNotCorrespondToCertificateRequest);
  // Signs the transcript's raw bytes, not the running handshake hash, because the scheme's hash
  // may differ from the suite's.
  const TBytes signature =
      SignWithScheme(*Certificate, scheme, Transcript.data(), TranscriptLength);
  Message.WriteUInt16(TCipherSuites::GetSignatureSchemeCode(scheme));
  Message.WriteVector16(signature);
}

void TTls12HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& Message,
                                                      THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(sePeerCertificateNotReceived);
  const THxSSLSignatureScheme scheme = ReadScheme(Message);
  if (scheme == ssUnknownScheme) Alert(adDecryptError, seInvalidSignatureSchemeAlgorithm);
  // The curve is left free, so a P-384 key may sign with the scheme named after P-256, which then
  // only selects SHA-256.
  if (!SchemeFitsKey(scheme, *Certificate->GetKey(), false))
    Alert(adDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // A SHA-1 scheme can fit the key and pass the check above; it stops here because it was never
  // offered.
  if (!Contains(OfferedSignatureSchemes(), scheme))
    Alert(adInsufficientSecurity, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  const Integer length = Message.ReadUInt16();
  if (length == 0) Alert(adDecodeError, seInvalidMessage);
  const TBytes signature = Message.ReadBytes(length);
  if (!VerifyWithScheme(*Certificate, scheme, Transcript.data(), TranscriptLength, signature))
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

std::vector<THxSSLSignatureScheme> TTls12HandshakeProtocol::ClientHelloSchemes(bool& Sent) const {
  // Sent separates two cases that both return an empty list: no extension, where
  // VerifyServerParams falls back to its defaults, and an extension without schemes, where it
  // accepts nothing.
  Sent = false;
  std::vector<THxSSLSignatureScheme> schemes;
  const TTLSHelloExtensions* extensions = Options().ClientHelloExtensions;
  if (!extensions) return schemes;
  // signature_algorithms_cert derives from the class; only the extension itself counts.
  for (int i = 0; i < extensions->Count(); ++i) {
    // The cast gives null for extensions of other classes, which are skipped.
    const auto* e = dynamic_cast<const TTLSSignatureAlgorithmsExtension*>(extensions->Items(i));
    if (!e || e->GetExtensionType() != etSignatureAlgorithms) continue;
    Sent = true;
    for (int j = 0; j < e->Count; ++j) schemes.push_back(e->Schemes[j]);
    break;
  }
  return schemes;
}

TBytes TTls12HandshakeProtocol::ServerParamsData(const THandshakeMessage& Message,
                                                 Integer End) const {
  const TBytes& randoms = Layer->GetHelloRandoms();
  // Both randoms must be present, and End is a position in the whole message, not in its body.
  // With BodyOffset 4 and End 73, the result is 64 + 69 = 133 bytes.
  if (randoms.size() != 64 || End < Message.BodyOffset) throw EHxError(seInvalidInputArgs);
  TBytes data(randoms);
  data.insert(data.end(), Message.Data().begin() + Message.BodyOffset,
              Message.Data().begin() + End);
  return data;
}

void TTls12HandshakeProtocol::SignServerParams(THandshakeMessage& Message,
                                               THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(seServerCertificateNotSpecified);
  const THxKey& key = *Certificate->GetKey();
  THxSSLSignatureScheme scheme = ssUnknownScheme;
  switch (key.GetAlgorithm()) {
    case aaRSA:
      // The starting choice for a client that sent no signature_algorithms. An RSASSA-PSS key
      // cannot make PKCS#1 signatures, so it needs a scheme of its own.
      scheme = IsPSSKey(key) ? ssRSA_PSS_PSS_SHA256 : ssRSA_PKCS1_SHA256;
      break;
    case aaEC:
      scheme = ssECDSA_SECP256r1_SHA256;
      break;
    case aaEd25519:
      scheme = ssEd25519;
      break;
    default:
      Alert(adUnsupportedCertificate, seCannotSignData);
  }
  bool sent = false;
  const std::vector<THxSSLSignatureScheme> offered = ClientHelloSchemes(sent);
  if (sent) {
    // The client's order; SHA-1 only when it offered nothing better for this key.
    THxSSLSignatureScheme chosen =
        ChooseScheme(offered, key, [](THxSSLSignatureScheme s) { return !IsSHA1Scheme(s); });
    if (chosen == ssUnknownScheme)
      chosen = ChooseScheme(offered, key, [](THxSSLSignatureScheme) { return true; });
    if (chosen != ssUnknownScheme) scheme = chosen;
  }
  // The parameters must already be written and the scheme code not yet, since DataEnd marks the
  // end of what is signed.
  const TBytes data = ServerParamsData(Message, Message.DataEnd);
  const TBytes signature = SignWithScheme(*Certificate, scheme, data.data(), Integer(data.size()));
  Message.WriteUInt16(TCipherSuites::GetSignatureSchemeCode(scheme));
  Message.WriteVector16(signature);
}

void TTls12HandshakeProtocol::VerifyServerParams(THandshakeMessage& Message,
                                                 THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(seServerCertificateNotReceived);
  // Has to precede ReadScheme, which moves ReadOffset. The caller must have read exactly the
  // parameters by now, as the signed range ends at this position.
  const TBytes data = ServerParamsData(Message, Message.ReadOffset);
  const THxKey& key = *Certificate->GetKey();
  const THxSSLSignatureScheme scheme = ReadScheme(Message);
  if (scheme == ssUnknownScheme) Alert(adDecryptError, seInvalidSignatureSchemeAlgorithm);
  if (!SchemeFitsKey(scheme, key, false)) Alert(adDecryptError, seHashVerificationNotCorrespond);

  // What the ClientHello offered, else what a server may assume without it (RFC 5246 7.4.1.4.1:
  // SHA-1 with the key's algorithm; SHA-256 is what this library's server signs with then).
  bool sent = false;
  std::vector<THxSSLSignatureScheme> offered = ClientHelloSchemes(sent);
  if (!sent)
    offered = {ssRSA_PKCS1_SHA256, ssECDSA_SECP256r1_SHA256, ssRSA_PKCS1_SHA1, ssECDSA_SHA1};
  // A scheme that fits the key is still refused when it was not offered, before any signature is
  // computed.
  bool accepted = Contains(offered, scheme);
  // A SHA-1 signature counts only when nothing better for this key was offered.
  if (accepted && sent && IsSHA1Scheme(scheme))
    accepted = ChooseScheme(offered, key, [](THxSSLSignatureScheme s) {
                 return !IsSHA1Scheme(s);
               }) == ssUnknownScheme;
  if (!accepted)
    Alert(adInsufficientSecurity, seCertificateNotCorrespondToRequiredSignatureAlgorithms);

  // The inner read takes the two-byte length first, and the outer one then takes that many bytes.
  const TBytes signature = Message.ReadBytes(Message.ReadUInt16());
  if (!VerifyWithScheme(*Certificate, scheme, data.data(), Integer(data.size()), signature))
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHandshakeHash() {
  // Uses the suite's hash only to tell SHA-384 from the rest, exactly as the TLS 1.2 PRF does;
  // Finished values combine both.
  return CipherFactory::CreateHash(
      GetCipherSuiteDescriptor().HashAlgorithm == haSHA2_384 ? haSHA2_384 : haSHA2_256);
}

std::unique_ptr<TPseudoRandomDeriveBytes> TTls12HandshakeProtocol::CreatePRF(
    const TBytes& Secret, std::string_view Label, const TBytes& Seed) const {
  return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed,
                                                      GetCipherSuiteDescriptor().HashAlgorithm);
}
