#pragma once
// Elliptic curves: points, the curve objects of the named curves, ECDSA and ECDH.
//
// THxECCryptographyBI serves the short Weierstrass curves over prime fields (y^2 = x^3 + ax + b)
// and the binary curves over GF(2^m) (y^2 + xy = x^3 + ax^2 + b), both driven by the parameter
// table of the named curves; THxECCryptographyX25519 serves x25519 (RFC 7748). A curve object is
// cheap: the arithmetic behind it, with its precomputed tables, is built once per curve and
// process and shared by every object and thread.
//
// Secret scalars go through the same sequence of point operations whatever their value: a
// fixed-window ladder on the prime curves, the Montgomery ladder on the binary curves and on
// x25519. The prime curves and x25519 also compute on fixed-size limbs; the binary curves use
// the big-integer binary-field arithmetic, whose time follows the lengths of the values.

#include <memory>

#include "rtl/System.h"
#include "security/foundation/HxBigInteger.h"
#include "security/keys/HxAlgorithms.h"

class THxCustomECPoint : public TObject {
  NY_CLASS(THxCustomECPoint, TObject)
 public:
  // A copy of the same class.
  virtual std::unique_ptr<THxCustomECPoint> Clone() const = 0;
};

// A point of a Weierstrass or binary curve. The coordinates are projective: on a prime curve
// (x, y) = (X / Z^2, Y / Z^3), on a binary curve (x, y) = (X / Z, Y / Z^2). Z = 0 (or no Z) is the
// point at infinity. The points this code makes are affine (Z = 1) or infinity.
class THxECPointBI : public THxCustomECPoint {
  NY_CLASS(THxECPointBI, THxCustomECPoint)
 public:
  // The point at infinity.
  THxECPointBI() = default;
  // The affine point (X, Y).
  THxECPointBI(TBigIntegerPtr x, TBigIntegerPtr y);
  std::unique_ptr<THxCustomECPoint> Clone() const override;
  bool IsInfinity() const;

  TBigIntegerPtr X, Y, Z;  // owned
};

// An x25519 public value: the 32 bytes of the u coordinate as RFC 7748 writes them.
class THxECPointX25519 : public THxCustomECPoint {
  NY_CLASS(THxECPointX25519, THxCustomECPoint)
 public:
  THxECPointX25519() = default;
  explicit THxECPointX25519(const Byte* data);
  std::unique_ptr<THxCustomECPoint> Clone() const override;

  Byte Data[32] = {};
};

// One row of the named-curve table: the SEC 2 domain parameters in hexadecimal. A binary
// curve's P is its reduction polynomial.
struct THxECDomain {
  THxECName Name;
  const char* Text;  // "secp256r1"
  bool Binary;
  const char* P;
  const char* A;
  const char* B;
  const char* Gx;
  const char* Gy;
  const char* N;  // the order of G
  Integer Cofactor;
  const char* OID;  // the namedCurve object identifier (RFC 5480)
};

// The table row of a curve; x25519 or an unknown value raises seInvalidEllipticCurveName.
const THxECDomain& HxECDomain(THxECName Name);
// The curve of a namedCurve OID text; false when there is none.
bool HxECNameByOID(std::string_view OID, THxECName& Name);

// The curve object of a key. Private scalars are non-negative big integers: on the Weierstrass
// and binary curves d in 1 to n - 1, on x25519 the 32 private bytes read little-endian.
class THxCustomECCryptography : public TObject {
  NY_CLASS(THxCustomECCryptography, TObject)
 public:
  // A new curve object of the named curve.
  static std::unique_ptr<THxCustomECCryptography> Create(THxECName Name);

  virtual THxECName GetName() const = 0;
  // The size of a field element in bytes (32 for x25519).
  virtual Integer GetFieldSize() const = 0;
  // The field's degree in bits (255 for x25519).
  virtual Integer GetBitCount() const = 0;
  // The point in Bytes[Offset .. Offset + Count - 1]; a wrong form raises seWrongECPointFormat.
  virtual std::unique_ptr<THxCustomECPoint> DecodePoint(const TBytes& Bytes, Integer Offset,
                                                        Integer Count) const = 0;
  virtual TBytes EncodePoint(const THxCustomECPoint& Point) const = 0;
  // PrivateScalar times Point, a new point. A point of another curve class raises
  // seInvalidInputArgs.
  virtual std::unique_ptr<THxCustomECPoint> MultiplyPoint(
      const THxCustomECPoint& Point, const TBigInteger& PrivateScalar) const = 0;
  // The public point of a private scalar.
  virtual std::unique_ptr<THxCustomECPoint> PublicPointOf(
      const TBigInteger& PrivateScalar) const = 0;
  // A fresh private scalar from the key generator and its public point.
  virtual void GenerateKeyPair(TBigIntegerPtr& PrivateScalar,
                               std::unique_ptr<THxCustomECPoint>& PublicPoint) const = 0;
  // The Diffie-Hellman secret with a peer's point: the x coordinate of PrivateScalar times
  // PeerPoint padded to the field size, or the 32 x25519 bytes. A result of infinity or all
  // zero bytes raises seIllegalKeyShareParameters.
  virtual TBytes SharedSecret(const THxCustomECPoint& PeerPoint,
                              const TBigInteger& PrivateScalar) const = 0;
};

class THxECEngine;

class THxECCryptographyBI : public THxCustomECCryptography {
  NY_CLASS(THxECCryptographyBI, THxCustomECCryptography)
 public:
  // The curve of a Weierstrass or binary named curve, else seInvalidEllipticCurveName.
  explicit THxECCryptographyBI(THxECName Name);
  ~THxECCryptographyBI() override;

  THxECName GetName() const override;
  Integer GetFieldSize() const override;
  Integer GetBitCount() const override;
  // Only the uncompressed form 0x04 || X || Y with X and Y of the field size; the point must lie
  // on the curve (and, where the cofactor is above 1, in the subgroup of G).
  std::unique_ptr<THxCustomECPoint> DecodePoint(const TBytes& Bytes, Integer Offset,
                                                Integer Count) const override;
  // 0x04 || X || Y; the point at infinity raises sePointInfinitive.
  TBytes EncodePoint(const THxCustomECPoint& Point) const override;
  // Reduces the scalar modulo the order first; the point must lie on the curve
  // (seWrongECPointFormat otherwise).
  std::unique_ptr<THxCustomECPoint> MultiplyPoint(const THxCustomECPoint& Point,
                                                  const TBigInteger& PrivateScalar) const override;
  // A scalar outside 1 to n - 1 raises seBadKeyData.
  std::unique_ptr<THxCustomECPoint> PublicPointOf(const TBigInteger& PrivateScalar) const override;
  void GenerateKeyPair(TBigIntegerPtr& PrivateScalar,
                       std::unique_ptr<THxCustomECPoint>& PublicPoint) const override;
  TBytes SharedSecret(const THxCustomECPoint& PeerPoint,
                      const TBigInteger& PrivateScalar) const override;

  const THxECDomain& GetDomain() const;
  // The order n of G.
  const TBigInteger& GetOrder() const;
  // The point (with any Z) lies on the curve; infinity does not.
  bool IsOnCurve(const THxECPointBI& Point) const;

  // ECDSA over a hash value (its leftmost bits as many as n has). The signature is the DER
  // SEQUENCE of the INTEGERs r and s; the nonce is derived from the key and the hash as
  // RFC 6979 says, with HMAC over HashAlgorithm (over SHA-256, -384 or -512 by the order's size
  // for haNone). A scalar outside 1 to n - 1 raises seBadKeyData.
  TBytes SignHash(const TBigInteger& PrivateScalar, const TBytes& HashValue,
                  THxHashAlgorithm HashAlgorithm) const;
  // False for any signature that is not a valid DER signature of the hash under the key.
  bool VerifyHash(const THxECPointBI& PublicPoint, const TBytes& HashValue,
                  const TBytes& Signature) const;
  // The ECDSA core with the nonce k (1 to n - 1): false when r or s comes out 0.
  bool SignWithNonce(const TBigInteger& PrivateScalar, const TBytes& HashValue,
                     const TBigInteger& K, TBigIntegerPtr& R, TBigIntegerPtr& S) const;
  bool VerifyRS(const THxECPointBI& PublicPoint, const TBytes& HashValue, const TBigInteger& R,
                const TBigInteger& S) const;
  // The RFC 6979 nonce of a key and hash value.
  TBigIntegerPtr DeterministicNonce(const TBigInteger& PrivateScalar, const TBytes& HashValue,
                                    THxHashAlgorithm HashAlgorithm) const;

 private:
  // The affine coordinates of a point on this curve, else seWrongECPointFormat.
  void AffineOf(const THxECPointBI& Point, TBigIntegerPtr& x, TBigIntegerPtr& y) const;
  // The HMAC hash of the nonce derivation.
  const THashAlgorithmClass* NonceHash(THxHashAlgorithm HashAlgorithm) const;
  // The leftmost bits of the hash as an integer (bits2int of RFC 6979).
  TBigIntegerPtr HashToInteger(const TBytes& HashValue) const;

  std::shared_ptr<const THxECEngine> engine_;
};

class THxECCryptographyX25519 : public THxCustomECCryptography {
  NY_CLASS(THxECCryptographyX25519, THxCustomECCryptography)
 public:
  THxECName GetName() const override { return x25519; }
  Integer GetFieldSize() const override { return 32; }
  Integer GetBitCount() const override { return 255; }
  // Exactly 32 bytes.
  std::unique_ptr<THxCustomECPoint> DecodePoint(const TBytes& Bytes, Integer Offset,
                                                Integer Count) const override;
  TBytes EncodePoint(const THxCustomECPoint& Point) const override;
  std::unique_ptr<THxCustomECPoint> MultiplyPoint(const THxCustomECPoint& Point,
                                                  const TBigInteger& PrivateScalar) const override;
  std::unique_ptr<THxCustomECPoint> PublicPointOf(const TBigInteger& PrivateScalar) const override;
  void GenerateKeyPair(TBigIntegerPtr& PrivateScalar,
                       std::unique_ptr<THxCustomECPoint>& PublicPoint) const override;
  TBytes SharedSecret(const THxCustomECPoint& PeerPoint,
                      const TBigInteger& PrivateScalar) const override;

  // The 32 private bytes of a scalar, and back.
  static void ScalarToBytes(const TBigInteger& Scalar, Byte* out);
  static TBigIntegerPtr ScalarFromBytes(const Byte* data);
};
