#pragma once
// The value encryptor: protects single values with a key derived from a password (or with an
// explicit key), for encrypted fields and for the page codec's database pages.
//
// Byte formats (every stored value and every encrypted database file depends on them, so they
// never change):
// - Key material: SHA-1(p) || MD5(p) || SHA-256(p) || SHA-512(p), 132 bytes, p the password's
//   UTF-16LE bytes without terminator; no salt, no iterations. The cipher key is its first 16, 24
//   or 32 bytes for AES-128/192/256, else its first min(default key length, 32) bytes: 24 for
//   TripleDES, 32 for Blowfish, 16 for CAST-128, 32 for RC4.
// - With a header (ehTagAndHash, ehTag), L value bytes, B the block length (8 for TripleDES,
//   Blowfish, CAST-128, 16 for AES, 32 for RC4), H the digest length (0 with ehTag) and
//   D = B * ((L + 8 + H) / B + 1):
//     0   16     EncryptedValueMarker
//     16  8      IV seed (random); the CBC IV is the seed followed by zero bytes
//     24  4      EncryptedValueFiller, little-endian        (encrypted)
//     28  4      L, little-endian                            (encrypted)
//     32  L      the value                                   (encrypted)
//     32+L P     random padding, 1 <= P <= B                 (encrypted)
//     24+D-H H   digest of the value (ehTagAndHash only)     (not encrypted)
//   The D - H encrypted bytes end with a partial block whenever H is not a multiple of B; the
//   cipher's CBC tail rule covers it.
// - Without a header (ehNone): exactly L bytes, CBC under an all-zero IV with the tail rule.
// - RC4 runs in the cipher base's CBC mode over 32-byte units and is keyed anew for every value.
// - Text forms (dtString, dtWideString, dtMemo, dtWideMemo) carry the bytes as upper-case hex.
//
// An encryptor owns its cipher (made on demand, dropped when the algorithm or the key source
// changes) and four digest objects. The password, the key material, the explicit key and the
// cipher's key schedule are wiped when replaced and when the encryptor is destroyed. One
// encryptor serves one thread at a time; EncryptionRandom() may be used from any thread.

#include <functional>
#include <iterator>
#include <memory>
#include <string_view>

#include "crypto/NyCipher.h"
#include "crypto/NyHash.h"
#include "crypto/NyRNG.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TBlob;

enum TNyEncryptionAlgorithm : Byte {
  eaTripleDES,
  eaBlowfish,
  eaAES128,
  eaAES192,
  eaAES256,
  eaCast128,
  eaRC4
};
// The encryptor's digests are four of the named hash algorithms. Their published order is the
// order of the password's key material (stored values depend on it) and is kept here alone.
using TNyHashAlgorithm = THxHashAlgorithm;
inline constexpr TNyHashAlgorithm NyHashAlgorithms[] = {haSHA1, haMD5, haSHA2_256, haSHA2_512};
// The published ordinal of an encryptor digest; -1 for the other hash algorithms.
constexpr int NyHashOrdinal(TNyHashAlgorithm Value) {
  for (int i = 0; i < int(std::size(NyHashAlgorithms)); ++i)
    if (NyHashAlgorithms[i] == Value) return i;
  return -1;
}
enum TNyEncDataHeader : Byte { ehTagAndHash, ehTag, ehNone };
enum TNyInvalidHashAction : Byte { ihFail, ihSkipData, ihIgnoreError };
enum TNyDecryptedDataType : Byte { ddtDecrypted, ddtNonEncrypted, ddtError };

NY_EXCEPTION(EInvalidEncData, Exception)
NY_EXCEPTION(EInvalidHash, Exception)

// Messages of the data-access library's message table used by the encryptor.
inline constexpr const char* SInvalidKey = "Key is invalid. Set Key or Password first";
inline constexpr const char* SDataTypeCantBeEncrypted = "Data type can't be encrypted: %s";
inline constexpr const char* SInvalidEncDataSize = "Invalid encrypted data size";
inline constexpr const char* SInvalidHash = "Encrypted data is corrupt - Invalid hash";
// SEncryptedDataCorrupt ("Encrypted data is corrupt") comes from NySymmetricAlgorithm.h.

// Methods bound to one encryptor (TNyEncryptorUtils). The encryptor must outlive them.
using TBytesEncryptionMethod = std::function<TBytes(const void* Data, UInt32& Length)>;
using TEncryptionMethod = std::function<Variant(const void* Data, Word DataType, UInt32& Length)>;
using TDecryptionMethod = std::function<void(void* Data, Word DataType, UInt32& Length,
                                             TNyDecryptedDataType& DecryptedDataType)>;

// The 16 bytes that begin every value written with a header; reading recognises encrypted values
// by them.
extern const Byte EncryptedValueMarker[16];
// The constant written (encrypted) at offset 24 of a value with a header; reading ignores it.
inline constexpr UInt32 EncryptedValueFiller = 0x843F143E;

// The generator of every IV seed and padding byte the encryptors write: made when the module
// starts (NyEncryptionInit), released when it ends (NyEncryptionFinal); empty before and after.
// Safe from any thread, as SharedRandom() is.
IHxRandomRef EncryptionRandom();
void NyEncryptionInit();
void NyEncryptionFinal();

class TNyEncryptor : public TObject {
  NY_CLASS(TNyEncryptor, TObject)
 public:
  // Defaults: ehTagAndHash, eaBlowfish, haSHA1, ihFail, no password, no key, no cipher.
  TNyEncryptor();
  TNyEncryptor(const TNyEncryptor&) = delete;
  TNyEncryptor& operator=(const TNyEncryptor&) = delete;
  ~TNyEncryptor() override;

  // Plain settings: they take effect with the next value.
  TNyEncDataHeader DataHeader() const { return dataHeader_; }
  void SetDataHeader(TNyEncDataHeader Value) { dataHeader_ = Value; }
  TNyHashAlgorithm HashAlgorithm() const { return hashAlgorithm_; }
  void SetHashAlgorithm(TNyHashAlgorithm Value) { hashAlgorithm_ = Value; }
  TNyInvalidHashAction InvalidHashAction() const { return invalidHashAction_; }
  void SetInvalidHashAction(TNyInvalidHashAction Value) { invalidHashAction_ = Value; }

  TNyEncryptionAlgorithm EncryptionAlgorithm() const { return encryptionAlgorithm_; }
  // A different algorithm drops the cipher; the next operation makes the new one.
  void SetEncryptionAlgorithm(TNyEncryptionAlgorithm Value);

  const AnsiString& Password() const { return password_; }
  // Nothing when unchanged. Otherwise stores the text, empties the explicit key, derives the key
  // material (an empty text keeps the previous material, which then goes unused), drops the
  // cipher and prepares a new one at once: an empty password without an explicit key raises
  // SInvalidKey after it was stored.
  void SetPassword(std::string_view Value);

  // Count bytes of Key from Offset become the explicit key, handed to the cipher as they are (so
  // the length must be one the cipher accepts, else its key-size error). Empties Password, drops
  // the cipher and prepares a new one at once.
  void SetKey(const TBytes& Key, Integer Offset, Integer Count);
  void SetKey(const TBytes& Key, Integer Count) { SetKey(Key, 0, Count); }

  // The stored form of a password, as a component stream's "EncryptedPassword" holds it, handed
  // to SetPassword: hexadecimal digits (either case), two per byte, read up to the first pair
  // that is not two digits (an odd last digit is ignored); DecodePasswordBytes gives the text.
  void DecodePassword(std::string_view EncryptedPassword);

  // The raw encryption of Length bytes at Data (the header form or the page form, by
  // DataHeader); Length becomes the result's length.
  TBytes Encrypt(const void* Data, UInt32& Length);
  // Encrypt, then the form of DataType: dtString an 8-bit hex text, dtWideString a wide hex
  // text, dtBytes a byte array, dtMemo a byte array of 8-bit hex digits, dtWideMemo a byte array
  // of UTF-16LE hex digits; Length becomes the result's length in bytes (characters for the two
  // string types). Other types raise SDataTypeCantBeEncrypted.
  Variant EncryptValue(const void* Data, Word DataType, UInt32& Length);
  // Recognises and decrypts one value in place: Data is the text (dtString, dtWideString ended
  // by a zero), the text of Length characters (dtMemo, dtWideMemo), the Length bytes (dtBytes) or
  // the TBlob (dtBlob). On return the plaintext is at the start of Data (in the BLOB itself) and
  // Length is its length in bytes. A value that is not an encrypted one is left untouched and
  // answers ddtNonEncrypted; a digest mismatch under ihSkipData answers ddtError with Length 0.
  // The buffer is decrypted before the digest is checked: after EInvalidHash or ddtError it
  // holds unverified bytes that the caller must discard.
  void DecryptValue(void* Data, Word DataType, UInt32& Length,
                    TNyDecryptedDataType& DecryptedDataType);

 protected:
  // Computes the 132-byte key material from a non-empty Password.
  void DeriveKey();
  // The bytes the key material is the digests of: the Password as UTF-16LE (its UTF-8 decoded).
  virtual TBytes PasswordBytes() const;
  // Chooses the current digest, makes the cipher (CBC) when there is none and keys it when it
  // has no key yet or is RC4.
  void PrepareCipher();
  // The random bytes of IV seeds and padding, from EncryptionRandom(). Tests override it to get
  // reproducible values; the format does not depend on where the bytes come from.
  virtual void RandomBytes(void* Buffer, Integer Count);
  // The password of the stored bytes: each byte complemented, the result read as UTF-16LE text
  // (an odd last byte is dropped), answered as UTF-8.
  virtual AnsiString DecodePasswordBytes(const TBytes& Bytes);

 private:
  Integer BlockLength() const;
  Integer CurrentHashLength() const;
  void DecryptHeaderValue(Byte* Data, Word DataType, UInt32& Length,
                          TNyDecryptedDataType& DecryptedDataType);
  void DecryptBlob(TBlob* Blob, UInt32& Length, TNyDecryptedDataType& DecryptedDataType);
  // Compares the stored digest with the current digest's result by InvalidHashAction.
  void DigestAccepted(const Byte* Stored, Integer H, UInt32& Length,
                      TNyDecryptedDataType& DecryptedDataType, UInt32 L);

  TNyEncDataHeader dataHeader_ = ehTagAndHash;
  TNyEncryptionAlgorithm encryptionAlgorithm_ = eaBlowfish;
  TNyHashAlgorithm hashAlgorithm_ = haSHA1;
  TNyInvalidHashAction invalidHashAction_ = ihFail;
  std::unique_ptr<TSymmetricAlgorithm> cipher_;  // owned; none until first needed
  std::unique_ptr<THashAlgorithm> hashes_[std::size(NyHashAlgorithms)];  // owned, in that order
  THashAlgorithm* currentHash_ = nullptr;                                // one of hashes_
  AnsiString password_;
  TBytes keyMaterial_;  // 132 bytes once a non-empty password was set
  TBytes explicitKey_;
  Byte scratch_[64] = {};  // decrypted first blocks, straddling blocks
};

// Hands out the encryptor's operations as bound methods (the record set stores the value pair,
// the page codec the bytes method and the decryption). An empty method for a missing encryptor.
class TNyEncryptorUtils {
 public:
  static TBytesEncryptionMethod EncryptMethod(TNyEncryptor* Encryptor);
  static TEncryptionMethod EncryptValueMethod(TNyEncryptor* Encryptor);
  static TDecryptionMethod DecryptValueMethod(TNyEncryptor* Encryptor);
};
