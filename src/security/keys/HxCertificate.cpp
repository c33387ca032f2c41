/*
 * Turns parsed X.509 certificates and revocation lists into items that can tell whether a given
 * key signed them; a certificate also signs and verifies data with its own key. LoadContent parses
 * the bytes and maps the signature's AlgorithmIdentifier once, and CheckSignatureBy later hands
 * that result, the signed part and the signature through SignedBy to
 * THxSignatureAlgorithm::Verify. A certificate works out its key and its self-signed answer on
 * first request and drops both when its content changes. A revocation list builds a sorted index
 * of its entries while loading, which FindRevoked searches. Content has to be loaded before the
 * accessors are used.
 */
#include "security/keys/HxCertificate.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "security/foundation/HxErrors.h"
#include "security/keys/HxKeyDER.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPEM.h"

NY_CLASS_IMPL(THxCertificate, THxStorageItem)
NY_CLASS_IMPL(THxCRL, THxStorageItem)

namespace {

inline constexpr const char* OID_MD2_WITH_RSA = "1.2.840.113549.1.1.2";
inline constexpr const char* OID_MD4_WITH_RSA = "1.2.840.113549.1.1.3";

// One row of the table that FromIdentifier searches by OID. Hash may be haNone only for Ed25519:
// Verify refuses every other key type without a hash.
struct TSignatureScheme {
  const char* OID;
  THxAsymmetricAlgorithm Key;
  THxHashAlgorithm Hash;
  THxPaddingMode Padding;
};

// Schemes whose OID alone fixes the key type, hash and padding. RSASSA-PSS has no row because its
// hash comes from the parameters, and MD2 and MD4 are answered before the table is searched. A new
// row with SHA-1 or MD5 is marked Insecure by FromIdentifier without further work.
const TSignatureScheme kSchemes[] = {
    {OID_MD5_WITH_RSA, aaRSA, haMD5, pmPKCS1},
    {OID_SHA1_WITH_RSA, aaRSA, haSHA1, pmPKCS1},
    {OID_SHA224_WITH_RSA, aaRSA, haSHA2_224, pmPKCS1},
    {OID_SHA256_WITH_RSA, aaRSA, haSHA2_256, pmPKCS1},
    {OID_SHA384_WITH_RSA, aaRSA, haSHA2_384, pmPKCS1},
    {OID_SHA512_WITH_RSA, aaRSA, haSHA2_512, pmPKCS1},
    {OID_ECDSA_WITH_SHA1, aaEC, haSHA1, pmNone},
    {OID_ECDSA_WITH_SHA224, aaEC, haSHA2_224, pmNone},
    {OID_ECDSA_WITH_SHA256, aaEC, haSHA2_256, pmNone},
    {OID_ECDSA_WITH_SHA384, aaEC, haSHA2_384, pmNone},
    {OID_ECDSA_WITH_SHA512, aaEC, haSHA2_512, pmNone},
    {OID_DSA_WITH_SHA1, aaDSA, haSHA1, pmNone},
    {OID_DSA_WITH_SHA256, aaDSA, haSHA2_256, pmNone},
    {OID_ED25519, aaEd25519, haNone, pmNone},
};

// Parameters hold the whole encoded element, so an explicit NULL is two octets, the tag and a zero
// length.
bool IsNullOrAbsent(const TBytes& parameters) {
  return parameters.empty() || parameters == TBytes{asnNull, 0};
}

// The bytes from the stream's position to its end.
TBytes ReadRest(TStream& stream) {
  // A position beyond the end gives a negative count, which is clamped to zero before the
  // conversion to size_t would make it huge. With size 1000 and position 200 the result has 800
  // bytes.
  const Int64 count = stream.GetSize() - stream.GetPosition();
  TBytes data(size_t(std::max<Int64>(count, 0)));
  if (!data.empty()) stream.ReadBuffer(data.data(), Int64(data.size()));
  return data;
}

// Walks SEQUENCE { AlgorithmIdentifier, BIT STRING } and returns the content of the bit string.
// The identifier is decoded only to move the reader past it.
TBytes ReadPublicKeyBits(const TBytes& spki) {
  THxDERReader outer(spki);
  THxDERReader r = outer.ReadSequence();
  THxAlgorithmIdentifier id;
  id.Decode(r);
  Byte unused = 0;
  return r.ReadBitString(unused);
}

// A certificate or a revocation list is signed by a key when its two algorithm fields agree,
// the signature is whole octets and the key verifies the signed part.
bool SignedBy(const THxX509Signed& Signed, const THxSignatureAlgorithm& Algorithm,
              const THxKey& Key) {
  // The outer algorithm field lies outside the signed bytes and could be changed without breaking
  // the signature; requiring it to match the copy inside the signed part ties it to what was
  // signed.
  if (!(Signed.GetSignatureAlgorithm() == Signed.GetTBSSignatureAlgorithm())) return false;
  if (Signed.GetSignatureUnusedBits() != 0) return false;
  return Algorithm.Verify(Key, Signed.GetTBS(), Signed.GetSignatureValue());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxSignatureAlgorithm

THxSignatureAlgorithm THxSignatureAlgorithm::FromIdentifier(const THxAlgorithmIdentifier& Id) {
  // Starts as a refusal: KeyAlgorithm is aaNone, which Verify rejects. Each early return below
  // that leaves it so reports an unusable algorithm without raising, and the OID is kept either
  // way.
  THxSignatureAlgorithm a;
  a.OID = Id.OID;
  // HashAlgorithm stays haNone here; Forbidden is what callers test to tell these from an unknown
  // OID.
  if (Id.OID == OID_MD2_WITH_RSA || Id.OID == OID_MD4_WITH_RSA) {
    a.KeyAlgorithm = aaRSA;
    a.Padding = pmPKCS1;
    a.Forbidden = true;
    return a;
  }
  if (Id.OID == OID_RSASSA_PSS) {
    // The parameters are required here: without them nothing says which hash was used.
    if (Id.Parameters.empty()) return a;
    try {
      HxReadPSSParameters(Id.Parameters, a.HashAlgorithm, a.MGFHashAlgorithm, a.SaltLength);
    } catch (const EHxError&) {
      // The reader fills the fields directly and may have set the hash before it failed, so it is
      // put back to haNone.
      a.HashAlgorithm = haNone;
      return a;
    }
    a.KeyAlgorithm = aaRSA;
    a.Padding = pmPSS;
    a.Insecure = a.HashAlgorithm == haSHA1 || a.HashAlgorithm == haMD5;
    return a;
  }
  // For example, sha256WithRSA with a NULL gives aaRSA, haSHA2_256 and pmPKCS1, while
  // ecdsa-with-SHA256 with the same NULL fails the parameter check and stays aaNone.
  for (const TSignatureScheme& s : kSchemes) {
    if (Id.OID != s.OID) continue;
    // RSA v1.5 takes NULL or nothing, the others nothing (RFC 5758, 8410).
    const bool parametersOk =
        s.Key == aaRSA ? IsNullOrAbsent(Id.Parameters) : Id.Parameters.empty();
    if (!parametersOk) return a;
    a.KeyAlgorithm = s.Key;
    a.HashAlgorithm = s.Hash;
    a.Padding = s.Padding;
    a.Insecure = s.Hash == haSHA1 || s.Hash == haMD5;
    return a;
  }
  return a;
}

bool THxSignatureAlgorithm::Verify(const THxKey& Key, const TBytes& Data,
                                   const TBytes& Signature) const {
  // The key must be of the kind the identifier names, so a signature is never tried under a scheme
  // chosen by the key. Insecure algorithms do pass here; judging them is left to the caller.
  if (Forbidden || KeyAlgorithm == aaNone || Key.GetAlgorithm() != KeyAlgorithm) return false;
  // Has to come before the haNone test below, since Ed25519 carries no separate hash and would be
  // refused by it.
  if (KeyAlgorithm == aaEd25519) return Key.VerifySign(Data, Signature, haNone, pmNone);
  if (HashAlgorithm == haNone) return false;
  try {
    if (Padding == pmPSS) {
      // The signature's own parameters rule, whatever the key was set up with.
      const TBytes hash = CipherFactory::CreateHash(HashAlgorithm)->ComputeHash(Data);
      return Key.GetRSAKey()->VerifyPSS(hash, HashAlgorithm, MGFHashAlgorithm, SaltLength,
                                        Signature);
    }
    return Key.VerifySign(Data, Signature, HashAlgorithm, Padding);
  } catch (const EHxError&) {
    // A key that cannot verify (DSA) or a signature of the wrong shape.
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// THxCertificate

THxCertificate::THxCertificate() = default;
THxCertificate::~THxCertificate() = default;

void THxCertificate::ImportFromStream(TStream& Stream) {
  LoadContent(ReadRest(Stream));
}

// Parsing and the algorithm lookup run on a local object before the lock is taken, so input that
// fails to parse raises with the old content, key and cached answer untouched.
void THxCertificate::LoadContent(const TBytes& Data) {
  auto content = std::make_unique<TContent>();
  content->X509 = std::make_unique<THxX509Certificate>();
  content->X509->LoadFromBytes(Data);
  content->SignatureAlgorithm =
      THxSignatureAlgorithm::FromIdentifier(content->X509->GetSignatureAlgorithm());
  std::lock_guard<std::mutex> guard(cacheLock_);
  ReplaceContent(std::move(content));
  // The cached key belongs to the old content. With none set, the next GetKey imports the public
  // key of the new certificate; an attached private key has to be attached again.
  ReplaceKey(nullptr);
  selfSigned_.reset();
}

void THxCertificate::ClearContent() {
  std::lock_guard<std::mutex> guard(cacheLock_);
  ReplaceContent(nullptr);
  ReplaceKey(nullptr);
  selfSigned_.reset();
}

void THxCertificate::ReplaceContent(std::unique_ptr<TContent> Content) {
  // Published first: a reader that marks the content handed out after the exchange below
  // already finds the new one.
  current_.store(Content.get());
  std::unique_ptr<TContent> old = std::exchange(content_, std::move(Content));
  if (old && contentHandedOut_.exchange(false)) retiredContent_.push_back(std::move(old));
}

// A key no caller has received is destroyed by the assignment; one that was handed out moves to
// retiredKeys_ first. The flag then starts afresh for the new key.
void THxCertificate::ReplaceKey(std::unique_ptr<THxKey> Key) {
  if (key_ && keyHandedOut_) retiredKeys_.push_back(std::move(key_));
  key_ = std::move(Key);
  keyHandedOut_ = false;
}

const THxCertificate::TContent& THxCertificate::Content() const {
  // Marked before it is read, so that a replacement running meanwhile keeps it.
  contentHandedOut_.store(true);
  const TContent* content = current_.load();
  if (!content) throw EHxError(seCertificateNotReady);
  return *content;
}

// Tests for content without marking it as handed out, so a mere check does not cause replaced
// content to be kept.
void THxCertificate::CheckReady() const {
  if (!current_.load()) throw EHxError(seCertificateNotReady);
}

const THxX509Certificate& THxCertificate::GetX509() const {
  return *Content().X509;
}

const TBytes& THxCertificate::GetRawData() const {
  return GetX509().GetRawData();
}

AnsiString THxCertificate::ExportToPEM() const {
  return THxPEM::Encode("CERTIFICATE", GetRawData());
}

const THxSignatureAlgorithm& THxCertificate::GetSignatureAlgorithm() const {
  return Content().SignatureAlgorithm;
}

bool THxCertificate::IsSelfIssued() const {
  return GetIssuerName().IsEqual(GetSubjectName());
}

bool THxCertificate::IsSelfSigned() const {
  CheckReady();
  {
    // The lock covers only the look at the cache and is released before the work below, because
    // GetKey takes the same mutex and std::mutex is not recursive. Two threads may therefore both
    // do the first check.
    std::lock_guard<std::mutex> guard(cacheLock_);
    if (selfSigned_) return *selfSigned_;
  }
  bool result = false;
  if (IsSelfIssued()) {
    try {
      result = CheckSignatureBy(*GetKey());
    } catch (const EHxError&) {
      result = false;  // a key of no kind we read
    }
  }
  std::lock_guard<std::mutex> guard(cacheLock_);
  selfSigned_ = result;
  return result;
}

THxKey* THxCertificate::GetKey() const {
  CheckReady();
  std::lock_guard<std::mutex> guard(cacheLock_);
  // Checked again under the lock, since the content may have been cleared after CheckReady.
  if (!content_) throw EHxError(seCertificateNotReady);
  if (!key_) {
    auto key = std::make_unique<THxKey>();
    // Imported into a local first: if this raises, key_ stays null and the next call tries again
    // instead of finding a half-filled key.
    key->ImportPublicKeyInfo(content_->X509->GetSubjectPublicKeyInfo());
    key_ = std::move(key);
  }
  keyHandedOut_ = true;
  return key_.get();
}

void THxCertificate::SetPrivateKey(std::unique_ptr<THxKey> Key) {
  CheckReady();
  if (!Key || !Key->GetIsPrivate()) throw EHxError(seKeyNotPrivate);
  const THxX509Certificate& x509 = GetX509();
  // Only the public key bits are compared, so a different spelling of the algorithm parameters,
  // such as NULL against none, does not matter. As the public part is the same, the cached
  // self-signed answer is kept.
  if (ReadPublicKeyBits(Key->ExportPublicKeyInfo()) != x509.GetSubjectPublicKeyInfo().PublicKey)
    throw EHxError::CreateFmt(HxErrorText(seBadKeyData), {"the key is not the certificate's"},
                              seBadKeyData);
  std::lock_guard<std::mutex> guard(cacheLock_);
  // Content loaded meanwhile has a key of its own.
  if (!content_ || content_->X509.get() != &x509) throw EHxError(seCertificateNotReady);
  ReplaceKey(std::move(Key));
}

bool THxCertificate::CheckSignatureBy(const THxKey& IssuerKey) const {
  // Fetched once, so that the structure and the algorithm come from the same load even when new
  // content arrives during the check.
  const TContent& content = Content();
  return SignedBy(*content.X509, content.SignatureAlgorithm, IssuerKey);
}

// This and the three methods below go through GetKey, so the first call may have to import the
// public key and can raise for a key type that is not supported. The hash and padding are the
// caller's choice, independent of the algorithm the issuer used.
TBytes THxCertificate::Sign(const TBytes& Data, THxHashAlgorithm HashAlgorithm,
                            THxPaddingMode Padding) const {
  return GetKey()->Sign(Data, HashAlgorithm, Padding);
}

TBytes THxCertificate::SignHash(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                                THxPaddingMode Padding) const {
  return GetKey()->SignHash(HashValue, HashAlgorithm, Padding);
}

bool THxCertificate::VerifySign(const TBytes& Data, const TBytes& Signature,
                                THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const {
  return GetKey()->VerifySign(Data, Signature, HashAlgorithm, Padding);
}

bool THxCertificate::VerifyHashSign(const TBytes& HashValue, const TBytes& Signature,
                                    THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const {
  return GetKey()->VerifyHashSign(HashValue, Signature, HashAlgorithm, Padding);
}

// ---------------------------------------------------------------------------------------------
// THxCRL

bool HxIsKnownCRLEntryExtension(std::string_view OID) {
  // reasonCode, holdInstructionCode, invalidityDate, certificateIssuer.
  return OID == OID_CRL_REASON || OID == "2.5.29.23" || OID == OID_INVALIDITY_DATE ||
         OID == OID_CERTIFICATE_ISSUER;
}

THxCRL::THxCRL() = default;
THxCRL::~THxCRL() = default;

void THxCRL::ImportFromStream(TStream& Stream) {
  LoadContent(ReadRest(Stream));
}

// Everything is built in locals and moved into the members at the end, so a list that fails to
// parse leaves the old one in place. Unlike THxCertificate, no lock is taken and the old structure
// is freed at once, so no other thread may be reading the item and no entry from FindRevoked may
// be used afterwards.
void THxCRL::LoadContent(const TBytes& Data) {
  auto x509 = std::make_unique<THxX509CRL>();
  x509->LoadFromBytes(Data);
  std::vector<const THxRevokedCertificate*> bySerial;
  bool unknownCritical = false;
  bySerial.reserve(size_t(x509->GetRevokedCount()));
  for (int i = 0; i < x509->GetRevokedCount(); ++i) {
    const THxRevokedCertificate& entry = x509->GetRevoked(i);
    bySerial.push_back(&entry);
    const THxExtensions& extensions = entry.GetExtensions();
    for (int j = 0; j < extensions.Count(); ++j) {
      const THxCertificateExtension* e = extensions.GetExtension(j);
      // One such entry marks the whole list, whichever certificate is asked about; the chain check
      // then treats the list as invalid.
      if (e->GetCritical() && !HxIsKnownCRLEntryExtension(e->GetOID())) unknownCritical = true;
    }
  }
  // Orders by octets, not by numeric value: 256 (01 00) comes before 2 (02). That is enough for
  // the lookup as long as FindRevoked compares in the same way.
  std::sort(bySerial.begin(), bySerial.end(), [](const auto* a, const auto* b) {
    return a->GetSerialNumber() < b->GetSerialNumber();
  });
  signatureAlgorithm_ = THxSignatureAlgorithm::FromIdentifier(x509->GetSignatureAlgorithm());
  // Moving the pointer does not move the structure, so the entry addresses collected above remain
  // valid.
  x509_ = std::move(x509);
  bySerial_ = std::move(bySerial);
  unknownCriticalEntry_ = unknownCritical;
}

void THxCRL::ClearContent() {
  // The index points into the structure, so it is emptied before the structure is freed.
  bySerial_.clear();
  x509_.reset();
  signatureAlgorithm_ = THxSignatureAlgorithm();
  unknownCriticalEntry_ = false;
}

void THxCRL::CheckReady() const {
  if (!x509_) throw EHxError(seCRLNotReady);
}

const THxX509CRL& THxCRL::GetX509() const {
  CheckReady();
  return *x509_;
}

const TBytes& THxCRL::GetRawData() const {
  return GetX509().GetRawData();
}

AnsiString THxCRL::ExportToPEM() const {
  return THxPEM::Encode("X509 CRL", GetRawData());
}

const THxSignatureAlgorithm& THxCRL::GetSignatureAlgorithm() const {
  CheckReady();
  return signatureAlgorithm_;
}

const THxRevokedCertificate* THxCRL::FindRevoked(const TBytes& SerialNumber) const {
  CheckReady();
  // DER integers are minimal, so equal numbers have equal octets.
  auto it = std::lower_bound(
      bySerial_.begin(), bySerial_.end(), SerialNumber,
      [](const THxRevokedCertificate* e, const TBytes& s) { return e->GetSerialNumber() < s; });
  // The search yields the first entry not below the number, which need not be equal: among 05 and
  // 09, looking for 07 stops at 09, and this test turns that into null.
  if (it != bySerial_.end() && (*it)->GetSerialNumber() == SerialNumber) return *it;
  return nullptr;
}

// Covers the signature alone. Issuer name, key usage, scope and dates are checked by the chain
// check's CheckCRL.
bool THxCRL::CheckSignatureBy(const THxKey& IssuerKey) const {
  return SignedBy(GetX509(), signatureAlgorithm_, IssuerKey);
}
