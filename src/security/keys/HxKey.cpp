/*
 * Holds one asymmetric key of whichever kind was set last and routes signing, verifying,
 * encryption and key agreement to the code for that kind. algorithm_ is the tag that tells which
 * of the other fields are filled, and the switches rely on it when they dereference them. The
 * setters check and compute with local values first and only then call Clear and move the results
 * in, so a refused key leaves the old one as it was. Sign and VerifySign hash the data and hand
 * over to SignHash and VerifyHashSign, where the kind and the padding pick the scheme.
 */
#include "security/keys/HxKey.h"

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxCurve25519.h"
#include "security/pki/HxOids.h"

NY_CLASS_IMPL(THxKey, TObject)

namespace {

// why is put into the text of seBadKeyData, so the refusals share one code but name the part at
// fault.
[[noreturn]] void RaiseBadKey(const char* why) {
  throw EHxError::CreateFmt(HxErrorText(seBadKeyData), {why}, seBadKeyData);
}

TBytes HashData(const TBytes& Data, THxHashAlgorithm HashAlgorithm) {
  if (HashAlgorithm == haNone) return Data;
  return CipherFactory::CreateHash(HashAlgorithm)->ComputeHash(Data);
}

}  // namespace

THxKey::THxKey() = default;

// Clear is called for its wipe of the Ed25519 private bytes; the owned objects would be freed
// without it.
THxKey::~THxKey() {
  Clear();
}

// The PSS fields go back to the SHA-1 and 20-byte defaults, not to zero, so that an RSA key set
// afterwards starts from them. A setter must call this before it assigns, since it also resets the
// algorithm and the OID.
void THxKey::Clear() {
  algorithm_ = aaNone;
  algorithmOID_.clear();
  pssHash_ = haSHA1;
  pssMGFHash_ = haSHA1;
  pssSaltLength_ = 20;
  pssRestricted_ = false;
  rsa_.reset();
  curve_.reset();
  scalar_.reset();
  point_.reset();
  // The bytes are overwritten first because clear only sets the size to 0 and would leave them in
  // memory.
  WipeBytes(edPrivate_);
  edPrivate_.clear();
  edPublic_.clear();
  for (auto& v : dsa_) v.reset();
}

void THxKey::RequireAlgorithm() const {
  if (algorithm_ == aaNone) throw EHxError(seKeyNotReady);
}

// An empty key answers 0 here and false in GetIsPrivate, where the operations raise seKeyNotReady.
Integer THxKey::GetBitCount() const {
  switch (algorithm_) {
    case aaRSA:
      return rsa_->GetBitCount();
    case aaDSA:
      return dsa_[0]->BitCount();
    case aaEC:
      return curve_->GetBitCount();
    case aaEd25519:
      return 255;
    default:
      return 0;
  }
}

bool THxKey::GetIsPrivate() const {
  switch (algorithm_) {
    case aaRSA:
      return rsa_->IsPrivate();
    case aaDSA:
      // x is the one DSA number that may be null, so its presence marks a private key.
      return dsa_[4] != nullptr;
    case aaEC:
      return scalar_ != nullptr;
    case aaEd25519:
      return !edPrivate_.empty();
    default:
      return false;
  }
}

void THxKey::SetRSAKey(std::unique_ptr<THxRSAKey> Key) {
  if (!Key) throw EHxError(seInvalidInputArgs);
  Clear();
  rsa_ = std::move(Key);
  algorithm_ = aaRSA;
  // An RSASSA-PSS key gets its own OID and parameters after this call; set earlier, they would be
  // lost in Clear.
  algorithmOID_ = OID_RSA_ENCRYPTION;
}

void THxKey::GenerateEC(THxECName Name) {
  auto curve = THxCustomECCryptography::Create(Name);
  TBigIntegerPtr d;
  std::unique_ptr<THxCustomECPoint> q;
  // The pair is made in locals, so a failure here leaves the present key untouched.
  curve->GenerateKeyPair(d, q);
  Clear();
  curve_ = std::move(curve);
  scalar_ = std::move(d);
  point_ = std::move(q);
  algorithm_ = aaEC;
  algorithmOID_ = Name == x25519 ? OID_X25519 : OID_EC_PUBLIC_KEY;
}

void THxKey::SetECKey(THxECName Name, TBigIntegerPtr PrivateScalar,
                      std::unique_ptr<THxCustomECPoint> PublicPoint) {
  // Created outside the try blocks, so an error from making the curve keeps its own code, while
  // bad key numbers become seBadKeyData.
  auto curve = THxCustomECCryptography::Create(Name);
  if (!PrivateScalar && !PublicPoint) throw EHxError(seInvalidInputArgs);
  std::unique_ptr<THxCustomECPoint> computed;
  if (PrivateScalar) {
    try {
      // Deriving the public point also tests the scalar: one the curve refuses raises here, before
      // this key has changed.
      computed = curve->PublicPointOf(*PrivateScalar);
    } catch (const EHxError&) {
      RaiseBadKey("EC private key");
    }
  }
  if (PublicPoint) {
    // The point is checked on its curve by encoding it.
    TBytes encoded;
    try {
      encoded = curve->EncodePoint(*PublicPoint);
    } catch (const EHxError&) {
      RaiseBadKey("EC public key");
    }
    // The points are compared by their encodings, so a point that is valid but belongs to another
    // scalar is refused.
    if (computed && encoded != curve->EncodePoint(*computed)) RaiseBadKey("EC public key");
  }
  Clear();
  curve_ = std::move(curve);
  scalar_ = std::move(PrivateScalar);
  // When both parts were given the two points encode alike; the computed one fills in only when
  // none was passed.
  point_ = PublicPoint ? std::move(PublicPoint) : std::move(computed);
  algorithm_ = aaEC;
  algorithmOID_ = Name == x25519 ? OID_X25519 : OID_EC_PUBLIC_KEY;
}

void THxKey::SetEd25519Key(const TBytes& PrivateKey, const TBytes& PublicKey) {
  if ((PrivateKey.empty() && PublicKey.empty()) ||
      (!PrivateKey.empty() && PrivateKey.size() != 32) ||
      (!PublicKey.empty() && PublicKey.size() != 32))
    RaiseBadKey("Ed25519 key");
  TBytes pub = PublicKey;
  // With a private key the public key is recomputed and a given one must equal it. Only a public
  // key that comes alone needs the validity test.
  if (!PrivateKey.empty()) {
    TBytes computed(32);
    HxEd25519PublicKey(computed.data(), PrivateKey.data());
    if (!pub.empty() && pub != computed) RaiseBadKey("Ed25519 public key");
    pub = std::move(computed);
  } else if (!HxEd25519IsValidPublicKey(pub.data())) {
    RaiseBadKey("Ed25519 public key");
  }
  Clear();
  edPrivate_ = PrivateKey;
  edPublic_ = std::move(pub);
  algorithm_ = aaEd25519;
  algorithmOID_ = OID_ED25519;
}

void THxKey::SetDSAKey(TBigIntegerPtr P, TBigIntegerPtr Q, TBigIntegerPtr G, TBigIntegerPtr Y,
                       TBigIntegerPtr X) {
  // X alone may be null, which makes a public key. The tests come before Clear, so a refusal keeps
  // the old key.
  if (!P || !Q || !G || !Y || P->IsZeroOrNegative() || Q->IsZeroOrNegative() ||
      G->IsZeroOrNegative() || Y->IsZeroOrNegative() || (X && X->IsZeroOrNegative()))
    RaiseBadKey("DSA key");
  Clear();
  dsa_[0] = std::move(P);
  dsa_[1] = std::move(Q);
  dsa_[2] = std::move(G);
  dsa_[3] = std::move(Y);
  dsa_[4] = std::move(X);
  algorithm_ = aaDSA;
  algorithmOID_ = OID_DSA;
}

void THxKey::Take(THxKey& Other) {
  // Other must be a different key, because this line empties the target before anything is moved.
  // The Clear at the end resets the values that were only copied, such as the algorithm, so Other
  // does not claim parts it no longer has.
  Clear();
  algorithm_ = Other.algorithm_;
  algorithmOID_ = std::move(Other.algorithmOID_);
  rsa_ = std::move(Other.rsa_);
  curve_ = std::move(Other.curve_);
  scalar_ = std::move(Other.scalar_);
  point_ = std::move(Other.point_);
  edPrivate_ = std::move(Other.edPrivate_);
  edPublic_ = std::move(Other.edPublic_);
  for (int i = 0; i < 5; ++i) dsa_[i] = std::move(Other.dsa_[i]);
  pssHash_ = Other.pssHash_;
  pssMGFHash_ = Other.pssMGFHash_;
  pssSaltLength_ = Other.pssSaltLength_;
  pssRestricted_ = Other.pssRestricted_;
  Other.Clear();
}

THxECName THxKey::GetECName() const {
  if (algorithm_ != aaEC) throw EHxError(seKeyNotReady);
  return curve_->GetName();
}

const TBigInteger* THxKey::GetDSAParameter(int Index) const {
  // Only the index is checked: a key that is not DSA answers null and does not raise.
  if (Index < 0 || Index > 4) throw EHxError(seInvalidInputArgs);
  return dsa_[Index].get();
}

THxHashAlgorithm THxKey::PSSHash(THxHashAlgorithm HashAlgorithm) const {
  // With pssHash_ at SHA-256, for example, haNone and SHA-256 both answer SHA-256, and SHA-1
  // raises.
  if (HashAlgorithm != haNone && HashAlgorithm != pssHash_) throw EHxError(seInvalidHashAlgorithm);
  return pssHash_;
}

TBytes THxKey::Encrypt(const TBytes& Data, THxPaddingMode Padding) const {
  RequireAlgorithm();
  if (algorithm_ == aaDSA) throw EHxError(seDSACannotEncrypt);
  if (algorithm_ != aaRSA) throw EHxError(seECCannotEncrypt);
  // Encryption asks for pmPKCS2 where signing asks for pmPKCS1; the two are not interchangeable.
  if (Padding != pmPKCS2) throw EHxError(seImproperPaddingMode);
  return rsa_->EncryptPKCS1(Data);
}

TBytes THxKey::Decrypt(const TBytes& Data, THxPaddingMode Padding) const {
  RequireAlgorithm();
  if (algorithm_ == aaDSA) throw EHxError(seDSACannotEncrypt);
  if (algorithm_ != aaRSA) throw EHxError(seECCannotEncrypt);
  if (Padding != pmPKCS2) throw EHxError(seImproperPaddingMode);
  // Tested last, so a public RSA key used with a wrong padding reports the padding and not the
  // missing private part.
  if (!rsa_->IsPrivate()) throw EHxError(seCannotDecryptData);
  return rsa_->DecryptPKCS1(Data);
}

TBytes THxKey::Sign(const TBytes& Data, THxHashAlgorithm HashAlgorithm,
                    THxPaddingMode Padding) const {
  return SignHash(HashData(Data, HashAlgorithm), HashAlgorithm, Padding);
}

TBytes THxKey::SignHash(const TBytes& HashValue, THxHashAlgorithm HashAlgorithm,
                        THxPaddingMode Padding) const {
  RequireAlgorithm();
  if (!GetIsPrivate()) throw EHxError(seCannotSignData);
  switch (algorithm_) {
    case aaRSA:
      if (Padding == pmPSS)
        return rsa_->SignPSS(HashValue, PSSHash(HashAlgorithm), pssMGFHash_, pssSaltLength_);
      if (Padding != pmPKCS1 && Padding != pmNone) throw EHxError(seImproperPaddingMode);
      return rsa_->SignPKCS1(HashValue, HashAlgorithm);
    case aaEC:
      // The cast fails for a curve object that cannot sign, as with x25519, and control falls to
      // the throw at the end.
      if (const auto* bi = dynamic_cast<const THxECCryptographyBI*>(curve_.get()))
        return bi->SignHash(*scalar_, HashValue, HashAlgorithm);
      break;
    case aaEd25519:
      // The given bytes are the message itself and HashAlgorithm is ignored. Sign with haNone
      // therefore covers the plain data, while another algorithm makes the digest the message.
      return HxEd25519Sign(edPrivate_.data(), edPublic_.data(), HashValue.data(), HashValue.size());
    default:
      break;
  }
  throw EHxError(seInvalidSignatureAlgorithm);
}

bool THxKey::VerifySign(const TBytes& Data, const TBytes& Signature, THxHashAlgorithm HashAlgorithm,
                        THxPaddingMode Padding) const {
  return VerifyHashSign(HashData(Data, HashAlgorithm), Signature, HashAlgorithm, Padding);
}

bool THxKey::VerifyHashSign(const TBytes& HashValue, const TBytes& Signature,
                            THxHashAlgorithm HashAlgorithm, THxPaddingMode Padding) const {
  RequireAlgorithm();
  switch (algorithm_) {
    case aaRSA:
      if (Padding == pmPSS)
        return rsa_->VerifyPSS(HashValue, PSSHash(HashAlgorithm), pssMGFHash_, pssSaltLength_,
                               Signature);
      if (Padding != pmPKCS1 && Padding != pmNone) throw EHxError(seImproperPaddingMode);
      return rsa_->VerifyPKCS1(HashValue, HashAlgorithm, Signature);
    case aaEC:
      // The static_cast below tests nothing, so point_ has to be of the kind that curve_ works
      // with.
      if (const auto* bi = dynamic_cast<const THxECCryptographyBI*>(curve_.get()))
        return bi->VerifyHash(static_cast<const THxECPointBI&>(*point_), HashValue, Signature);
      break;
    case aaEd25519:
      return HxEd25519Verify(edPublic_.data(), HashValue.data(), HashValue.size(), Signature.data(),
                             Signature.size());
    default:
      break;
  }
  throw EHxError(seInvalidSignatureAlgorithm);
}

TBytes THxKey::ComputeSharedSecret(const THxCustomECPoint& PeerPoint) const {
  // x25519 keys pass because they are held as aaEC too; Ed25519 keys do not.
  if (algorithm_ != aaEC) throw EHxError(seKeyNotReady);
  if (!scalar_) throw EHxError(seKeyNotPrivate);
  return curve_->SharedSecret(PeerPoint, *scalar_);
}
