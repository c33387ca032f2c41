// The x25519 curve object.

#include "crypto/NyCryptoUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/keys/HxCurve25519.h"
#include "security/keys/HxEC.h"

namespace {

const THxECPointX25519& AsPointX25519(const THxCustomECPoint& Point) {
  // The pointer form of the cast gives null for another curve's point, which becomes an EHxError
  // instead of std::bad_cast.
  const auto* p = dynamic_cast<const THxECPointX25519*>(&Point);
  if (!p) throw EHxError(seInvalidInputArgs);
  return *p;
}

}  // namespace

void THxECCryptographyX25519::ScalarToBytes(const TBigInteger& Scalar, Byte* out) {
  // The 256-bit limit makes the value fit the 32 bytes that are written to out.
  if (Scalar.IsNegative() || Scalar.BitCount() > 256) throw EHxError(seBrokenKey);
  TBytes be = Scalar.GetBytesPadded(32);
  // The big integer gives its most significant byte first and X25519 takes the least significant
  // first, so scalar 1 becomes 01 followed by 31 zero bytes.
  for (size_t i = 0; i < 32; ++i) out[i] = be[31 - i];
  WipeBytes(be);
}

TBigIntegerPtr THxECCryptographyX25519::ScalarFromBytes(const Byte* data) {
  TBytes be(32);
  // Reverses the order again, so ScalarToBytes gives back the same 32 bytes.
  for (size_t i = 0; i < 32; ++i) be[i] = data[31 - i];
  TBigIntegerPtr r = TBigInteger::CreateFromBytes(be);
  WipeBytes(be);
  return r;
}

std::unique_ptr<THxCustomECPoint> THxECCryptographyX25519::DecodePoint(const TBytes& Bytes,
                                                                       Integer Offset,
                                                                       Integer Count) const {
  // The sign tests must come first: as size_t, an Offset of -1 and a Count of 1 would wrap to a
  // sum of 0 and pass the bound.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Bytes.size())
    throw EHxError(seInvalidInputArgs);
  if (Count != 32) throw EHxError(seWrongECPointFormat);
  return std::make_unique<THxECPointX25519>(Bytes.data() + Offset);
}

TBytes THxECCryptographyX25519::EncodePoint(const THxCustomECPoint& Point) const {
  const THxECPointX25519& p = AsPointX25519(Point);
  return TBytes(p.Data, p.Data + 32);
}

std::unique_ptr<THxCustomECPoint> THxECCryptographyX25519::MultiplyPoint(
    const THxCustomECPoint& Point, const TBigInteger& PrivateScalar) const {
  const THxECPointX25519& p = AsPointX25519(Point);
  Byte k[32];
  ScalarToBytes(PrivateScalar, k);
  auto r = std::make_unique<THxECPointX25519>();
  HxX25519(r->Data, k, p.Data);
  WipeBuffer(k, sizeof k);
  return r;
}

std::unique_ptr<THxCustomECPoint> THxECCryptographyX25519::PublicPointOf(
    const TBigInteger& PrivateScalar) const {
  Byte k[32];
  ScalarToBytes(PrivateScalar, k);
  auto r = std::make_unique<THxECPointX25519>();
  HxX25519Base(r->Data, k);
  WipeBuffer(k, sizeof k);
  return r;
}

void THxECCryptographyX25519::GenerateKeyPair(
    TBigIntegerPtr& PrivateScalar, std::unique_ptr<THxCustomECPoint>& PublicPoint) const {
  Byte k[32];
  KeyRandomBytes(k, sizeof k);
  // The scalar keeps the random bytes unchanged, so a later MultiplyPoint works from the same k as
  // the public point made here.
  PrivateScalar = ScalarFromBytes(k);
  auto r = std::make_unique<THxECPointX25519>();
  HxX25519Base(r->Data, k);
  WipeBuffer(k, sizeof k);
  PublicPoint = std::move(r);
}

TBytes THxECCryptographyX25519::SharedSecret(const THxCustomECPoint& PeerPoint,
                                             const TBigInteger& PrivateScalar) const {
  const auto product = MultiplyPoint(PeerPoint, PrivateScalar);
  // The static cast holds because MultiplyPoint returns a THxECPointX25519 or throws.
  const auto& p = static_cast<const THxECPointX25519&>(*product);
  // A small-order peer value gives all zeros (RFC 7748, section 6.1).
  Byte any = 0;
  // ORs all 32 bytes without an early exit, so the time does not depend on where the first nonzero
  // byte of the secret lies.
  for (Byte b : p.Data) any |= b;
  if (any == 0) throw EHxError(seIllegalKeyShareParameters);
  return TBytes(p.Data, p.Data + 32);
}
