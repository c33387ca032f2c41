#pragma once
// The TLS part of the algorithm catalogue: protocol versions, cipher suites with their record
// protection parameters and wire codes, signature schemes, key-exchange groups and curve types
// with their codes (the registries of RFC 5246, 8446, 8422 and 7919), and the suite names of
// the text form. The TLS engine builds on these types; the tables are read-only.

#include <memory>
#include <string_view>

#include "crypto/NyHashAlgorithm.h"
#include "crypto/NySymmetricAlgorithm.h"
#include "security/pki/HxCipherFactory.h"

enum THxSSLProtocol : Byte { spSsl3, spTls1, spTls11, spTls12, spTls13 };
// A set of protocols: bit n stands for THxSSLProtocol n.
using THxSSLProtocols = Byte;
constexpr THxSSLProtocols ProtocolBit(THxSSLProtocol protocol) {
  return THxSSLProtocols(1u << protocol);
}

enum THxSSLCipherAlgorithm : Byte {
  caNone,
  caAnon_RC4_128_MD5,
  caAnon_3DES_168_CBC_SHA,
  caAnon_AES_128_CBC_SHA,
  caAnon_AES_256_CBC_SHA,
  caAnon_AES_128_CBC_SHA256,
  caAnon_AES_256_CBC_SHA256,
  caRSA_RC4_128_MD5,
  caRSA_RC4_128_SHA,
  caRSA_DES_56_CBC_SHA,
  caRSA_3DES_168_CBC_SHA,
  caRSA_AES_128_CBC_SHA,
  caRSA_AES_256_CBC_SHA,
  caRSA_AES_128_CBC_SHA256,
  caRSA_AES_256_CBC_SHA256,
  caRSA_AES_128_GCM_SHA256,
  caRSA_AES_256_GCM_SHA384,
  caDHE_RSA_DES_56_CBC_SHA,
  caDHE_RSA_3DES_168_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA,
  caDHE_RSA_AES_256_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA256,
  caDHE_RSA_AES_256_CBC_SHA256,
  caDHE_RSA_AES_128_GCM_SHA256,
  caDHE_RSA_AES_256_GCM_SHA384,
  caDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_RSA_RC4_128_SHA,
  caECDHE_RSA_3DES_168_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA,
  caECDHE_RSA_AES_256_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA256,
  caECDHE_RSA_AES_256_CBC_SHA384,
  caECDHE_RSA_AES_128_GCM_SHA256,
  caECDHE_RSA_AES_256_GCM_SHA384,
  caECDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_ECDSA_RC4_128_SHA,
  caECDHE_ECDSA_3DES_168_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA,
  caECDHE_ECDSA_AES_256_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA256,
  caECDHE_ECDSA_AES_256_CBC_SHA384,
  caECDHE_ECDSA_AES_128_GCM_SHA256,
  caECDHE_ECDSA_AES_256_GCM_SHA384,
  caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
  caAES_128_GCM_SHA256,
  caAES_256_GCM_SHA384,
  caCHACHA20_POLY1305_SHA256,
};
inline constexpr int SSLCipherAlgorithmCount = 47;

enum THxSSLSignatureScheme : Byte {
  ssRSA_PKCS1_SHA256,
  ssRSA_PKCS1_SHA384,
  ssRSA_PKCS1_SHA512,
  ssECDSA_SECP256r1_SHA256,
  ssECDSA_SECP384r1_SHA384,
  ssECDSA_SECP521r1_SHA512,
  ssRSA_PSS_RSAE_SHA256,
  ssRSA_PSS_RSAE_SHA384,
  ssRSA_PSS_RSAE_SHA512,
  ssRSA_PSS_PSS_SHA256,
  ssRSA_PSS_PSS_SHA384,
  ssRSA_PSS_PSS_SHA512,
  ssEd25519,
  ssRSA_PKCS1_SHA1,
  ssECDSA_SHA1,
};
inline constexpr int SSLSignatureSchemeCount = 15;
// What GetSignatureSchemeByCode answers for a code of no scheme.
inline constexpr THxSSLSignatureScheme ssUnknownScheme = THxSSLSignatureScheme(255);

// The ECCurveType of RFC 8422.
enum THxECurveDomainType : Byte { ecdtExplicitPrime, ecdtExplicitChar2, ecdtNamedCurve };
inline constexpr Byte ECurveDomainTypeCodes[] = {1, 2, 3};

// The groups of supported_groups and key_share: the curves in THxECName order, then the five
// finite-field groups of RFC 7919.
enum THxKExNamedGroupType : Byte {
  kex_x25519,
  kex_secp160r1,
  kex_secp160r2,
  kex_secp160k1,
  kex_secp192r1,
  kex_secp192k1,
  kex_secp224r1,
  kex_secp224k1,
  kex_secp256r1,
  kex_secp256k1,
  kex_secp384r1,
  kex_secp521r1,
  kex_sect163r1,
  kex_sect163r2,
  kex_sect163k1,
  kex_sect193r1,
  kex_sect193r2,
  kex_sect233r1,
  kex_sect233k1,
  kex_sect239k1,
  kex_sect283r1,
  kex_sect283k1,
  kex_sect409r1,
  kex_sect409k1,
  kex_sect571r1,
  kex_sect571k1,
  kex_ffDHE2048,
  kex_ffDHE3072,
  kex_ffDHE4096,
  kex_ffDHE6144,
  kex_ffDHE8192,
};
inline constexpr int KExNamedGroupCount = 31;

// One row of the suite table: what the key schedules need to build the record protection.
struct TCipherSuiteDescriptor {
  UInt16 Code;                                  // the TLS registry code
  const char* Name;                             // the text form
  const TSymmetricAlgorithmClass* CipherClass;  // null for caNone
  TCipherMode CipherMode;                       // cmECB for RC4, cmGCM for the AEAD ciphers
  Integer KeyLength;                            // bytes
  // Bytes: the CBC block, 4 (the fixed part of the nonce) for TLS 1.2 AES-GCM, 12 for
  // ChaCha20-Poly1305 and the TLS 1.3 suites, 0 for RC4.
  Integer IVLength;
  THxHashAlgorithm HashAlgorithm;  // of the PRF, the MAC and the handshake hash
  THxSSLProtocols Protocols;       // where the suite may be used
};

// The record protection state the key schedules build from a descriptor. It owns what it still
// holds; the handshake layer moves parts out (std::move leaves them empty) before freeing it.
// The fixed IVs are wiped when it is destroyed.
class TCipherSuite : public TObject {
  NY_CLASS(TCipherSuite, TObject)
 public:
  TCipherSuite() = default;
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;
  ~TCipherSuite() override;

  std::unique_ptr<TSymmetricAlgorithm> EncryptCipher;
  std::unique_ptr<TSymmetricAlgorithm> DecryptCipher;
  // The record MACs (an HMAC, or the SSL 3.0 MAC); empty for AEAD suites.
  std::unique_ptr<THashAlgorithm> EncryptMAC;
  std::unique_ptr<THashAlgorithm> DecryptMAC;
  // The own and the peer's write IVs of AEAD suites.
  TBytes EncryptFixedIV;
  TBytes DecryptFixedIV;
};

class TCipherSuites {
 public:
  TCipherSuites() = delete;

  // The row of a suite; a value outside the enumeration raises EHxError seInvalidCipherAlgorithm.
  static const TCipherSuiteDescriptor& GetDescriptor(THxSSLCipherAlgorithm suite);
  // The suite of a registry code; caNone for a code of no suite here.
  static THxSSLCipherAlgorithm GetCipherAlgorithmByCode(UInt16 code);
  static UInt16 GetCipherSuiteCode(THxSSLCipherAlgorithm suite);
  // Writes the suite's code big-endian at buffer[offset]; a range outside buffer raises
  // EHxError seInvalidInputArgs.
  static void PutCipherSuiteCode(THxSSLCipherAlgorithm suite, TBytes& buffer, Integer offset);

  // The scheme of a code; ssUnknownScheme (255) for a code of none.
  static THxSSLSignatureScheme GetSignatureSchemeByCode(UInt16 code);
  // Raises EHxError seInvalidSignatureSchemeAlgorithm outside the enumeration.
  static UInt16 GetSignatureSchemeCode(THxSSLSignatureScheme scheme);

  // The named-group code; raises EHxError seInvalidEllipticCurveName outside the enumeration.
  static UInt16 GetNamedGroupCode(THxKExNamedGroupType group);
  // The group of a code; false for a code of none (GREASE values among them).
  static bool TryGetNamedGroupByCode(UInt16 code, THxKExNamedGroupType& group);
  // The curve of a named-group code; a code of no curve (finite-field groups included) raises
  // EHxError seInvalidEllipticCurveName.
  static THxECName GetECNameByGroupCode(UInt16 code);

  // The suite's name: the enumeration name without "ca", in capitals ("RSA_AES_128_CBC_SHA",
  // "ANON_RC4_128_MD5", "NONE"), except "ECDHE_RSA_RC4_128_CBC_SHA" for
  // caECDHE_RSA_RC4_128_SHA. Raises as GetDescriptor.
  static AnsiString GetCipherSuiteName(THxSSLCipherAlgorithm suite);
  // The suite of a name: upper-cased, every "-" turned into "_", the first "WITH_" and then a
  // leading "TLS_" removed, compared with the names; no match raises EHxError
  // seInvalidCipherAlgorithm. So "tls_rsa_with_aes_128_cbc_sha" gives caRSA_AES_128_CBC_SHA.
  static THxSSLCipherAlgorithm ParseCipherSuiteName(std::string_view text);
};
