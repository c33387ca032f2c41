/*
 * Translates suites, signature schemes and key-exchange groups to and from their TLS codes, and
 * suites to and from names, through tables indexed by enumeration value. Value to code is a range
 * check and an array index; code to value is a linear scan whose matching index is the result.
 * Entry order must therefore match the enumerations in the header. Values outside an enumeration
 * and unknown names raise, while unknown codes give a sentinel or false, except in the curve
 * lookup, which raises.
 */
#include "security/pki/HxCipherSuites.h"

#include <array>

#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(TCipherSuite, TObject)

namespace {

// Where each suite may be used, by the RFCs that define it: the SHA-1, MD5 and RC4 suites from
// SSL 3.0 to TLS 1.2; the SHA-256/384 CBC suites (RFC 5246, 5289) and every AEAD suite
// (RFC 5288, 5289, 7905) in TLS 1.2 only; the TLS 1.3 suites in TLS 1.3 only.
constexpr THxSSLProtocols UpToTls12 =
    ProtocolBit(spSsl3) | ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12);
// Bit 3, or 0x08. UpToTls12 is bits 0 to 3, or 0x0F, so testing a row for TLS 1.2 matches both
// masks but never Tls13, which is 0x10.
constexpr THxSSLProtocols Tls12 = ProtocolBit(spTls12);
constexpr THxSSLProtocols Tls13 = ProtocolBit(spTls13);

// The table is a local static, so the first call builds it, once even if threads race, and later
// calls return the same rows. The pointer carries no length: callers must stay below
// SSLCipherAlgorithmCount. The compiler checks the number of rows but not their order; two swapped
// rows would give each suite the other's code and keys.
const TCipherSuiteDescriptor* Descriptors() {
  // One row per suite, in enumeration order; a missing row fails to compile.
  static const std::array<TCipherSuiteDescriptor, SSLCipherAlgorithmCount> table = [] {
    const TSymmetricAlgorithmClass* rc4 = TCipher_RC4::StaticClass();
    const TSymmetricAlgorithmClass* des = TCipher_1DES::StaticClass();
    const TSymmetricAlgorithmClass* des3 = TCipher_3DES::StaticClass();
    const TSymmetricAlgorithmClass* aes = TCipher_Rijndael::StaticClass();
    const TSymmetricAlgorithmClass* chacha = TCipher_Chacha20Poly1305::StaticClass();
    // Columns follow the fields of TCipherSuiteDescriptor. 0x009C and 0x1301 are both AES-128 in
    // GCM mode with 16 key bytes, but the TLS 1.2 row has 4 IV bytes, since the other 8 nonce
    // bytes travel in each record, while the TLS 1.3 row has all 12.
    return std::to_array<TCipherSuiteDescriptor>({
        {0x0000, "NONE", nullptr, cmECB, 0, 0, haNone, 0},
        {0x0018, "ANON_RC4_128_MD5", rc4, cmECB, 16, 0, haMD5, UpToTls12},
        {0x001B, "ANON_3DES_168_CBC_SHA", des3, cmCBC, 24, 8, haSHA1, UpToTls12},
        {0x0034, "ANON_AES_128_CBC_SHA", aes, cmCBC, 16, 16, haSHA1, UpToTls12},
        {0x003A, "ANON_AES_256_CBC_SHA", aes, cmCBC, 32, 16, haSHA1, UpToTls12},
        {0x006C, "ANON_AES_128_CBC_SHA256", aes, cmCBC, 16, 16, haSHA2_256, Tls12},
        {0x006D, "ANON_AES_256_CBC_SHA256", aes, cmCBC, 32, 16, haSHA2_256, Tls12},
        {0x0004, "RSA_RC4_128_MD5", rc4, cmECB, 16, 0, haMD5, UpToTls12},
        {0x0005, "RSA_RC4_128_SHA", rc4, cmECB, 16, 0, haSHA1, UpToTls12},
        {0x0009, "RSA_DES_56_CBC_SHA", des, cmCBC, 8, 8, haSHA1, UpToTls12},
        {0x000A, "RSA_3DES_168_CBC_SHA", des3, cmCBC, 24, 8, haSHA1, UpToTls12},
        {0x002F, "RSA_AES_128_CBC_SHA", aes, cmCBC, 16, 16, haSHA1, UpToTls12},
        {0x0035, "RSA_AES_256_CBC_SHA", aes, cmCBC, 32, 16, haSHA1, UpToTls12},
        {0x003C, "RSA_AES_128_CBC_SHA256", aes, cmCBC, 16, 16, haSHA2_256, Tls12},
        {0x003D, "RSA_AES_256_CBC_SHA256", aes, cmCBC, 32, 16, haSHA2_256, Tls12},
        {0x009C, "RSA_AES_128_GCM_SHA256", aes, cmGCM, 16, 4, haSHA2_256, Tls12},
        {0x009D, "RSA_AES_256_GCM_SHA384", aes, cmGCM, 32, 4, haSHA2_384, Tls12},
        {0x0015, "DHE_RSA_DES_56_CBC_SHA", des, cmCBC, 8, 8, haSHA1, UpToTls12},
        {0x0016, "DHE_RSA_3DES_168_CBC_SHA", des3, cmCBC, 24, 8, haSHA1, UpToTls12},
        {0x0033, "DHE_RSA_AES_128_CBC_SHA", aes, cmCBC, 16, 16, haSHA1, UpToTls12},
        {0x0039, "DHE_RSA_AES_256_CBC_SHA", aes, cmCBC, 32, 16, haSHA1, UpToTls12},
        {0x0067, "DHE_RSA_AES_128_CBC_SHA256", aes, cmCBC, 16, 16, haSHA2_256, Tls12},
        {0x006B, "DHE_RSA_AES_256_CBC_SHA256", aes, cmCBC, 32, 16, haSHA2_256, Tls12},
        {0x009E, "DHE_RSA_AES_128_GCM_SHA256", aes, cmGCM, 16, 4, haSHA2_256, Tls12},
        {0x009F, "DHE_RSA_AES_256_GCM_SHA384", aes, cmGCM, 32, 4, haSHA2_384, Tls12},
        {0xCCAA, "DHE_RSA_CHACHA20_POLY1305_SHA256", chacha, cmGCM, 32, 12, haSHA2_256, Tls12},
        // The one name that is not the enumeration's: kept as texts already stored use it.
        {0xC011, "ECDHE_RSA_RC4_128_CBC_SHA", rc4, cmECB, 16, 0, haSHA1, UpToTls12},
        {0xC012, "ECDHE_RSA_3DES_168_CBC_SHA", des3, cmCBC, 24, 8, haSHA1, UpToTls12},
        {0xC013, "ECDHE_RSA_AES_128_CBC_SHA", aes, cmCBC, 16, 16, haSHA1, UpToTls12},
        {0xC014, "ECDHE_RSA_AES_256_CBC_SHA", aes, cmCBC, 32, 16, haSHA1, UpToTls12},
        {0xC027, "ECDHE_RSA_AES_128_CBC_SHA256", aes, cmCBC, 16, 16, haSHA2_256, Tls12},
        {0xC028, "ECDHE_RSA_AES_256_CBC_SHA384", aes, cmCBC, 32, 16, haSHA2_384, Tls12},
        {0xC02F, "ECDHE_RSA_AES_128_GCM_SHA256", aes, cmGCM, 16, 4, haSHA2_256, Tls12},
        {0xC030, "ECDHE_RSA_AES_256_GCM_SHA384", aes, cmGCM, 32, 4, haSHA2_384, Tls12},
        {0xCCA8, "ECDHE_RSA_CHACHA20_POLY1305_SHA256", chacha, cmGCM, 32, 12, haSHA2_256, Tls12},
        {0xC007, "ECDHE_ECDSA_RC4_128_SHA", rc4, cmECB, 16, 0, haSHA1, UpToTls12},
        {0xC008, "ECDHE_ECDSA_3DES_168_CBC_SHA", des3, cmCBC, 24, 8, haSHA1, UpToTls12},
        {0xC009, "ECDHE_ECDSA_AES_128_CBC_SHA", aes, cmCBC, 16, 16, haSHA1, UpToTls12},
        {0xC00A, "ECDHE_ECDSA_AES_256_CBC_SHA", aes, cmCBC, 32, 16, haSHA1, UpToTls12},
        {0xC023, "ECDHE_ECDSA_AES_128_CBC_SHA256", aes, cmCBC, 16, 16, haSHA2_256, Tls12},
        {0xC024, "ECDHE_ECDSA_AES_256_CBC_SHA384", aes, cmCBC, 32, 16, haSHA2_384, Tls12},
        {0xC02B, "ECDHE_ECDSA_AES_128_GCM_SHA256", aes, cmGCM, 16, 4, haSHA2_256, Tls12},
        {0xC02C, "ECDHE_ECDSA_AES_256_GCM_SHA384", aes, cmGCM, 32, 4, haSHA2_384, Tls12},
        {0xCCA9, "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256", chacha, cmGCM, 32, 12, haSHA2_256, Tls12},
        {0x1301, "AES_128_GCM_SHA256", aes, cmGCM, 16, 12, haSHA2_256, Tls13},
        {0x1302, "AES_256_GCM_SHA384", aes, cmGCM, 32, 12, haSHA2_384, Tls13},
        {0x1303, "CHACHA20_POLY1305_SHA256", chacha, cmGCM, 32, 12, haSHA2_256, Tls13},
    });
  }();
  return table.data();
}

// Indexed by THxSSLSignatureScheme: entry 12, ssEd25519, is 0x0807. An entry left out would still
// compile, shifting those after it and leaving a zero at the end.
constexpr UInt16 SignatureSchemeCodes[SSLSignatureSchemeCount] = {
    0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0804, 0x0805,
    0x0806, 0x0809, 0x080A, 0x080B, 0x0807, 0x0201, 0x0203,
};

// Indexed by THxKExNamedGroupType, whose order is not numeric: entry 8, kex_secp256r1, is 23 and
// entry 9, kex_secp256k1, is 22. The finite-field groups start at entry 26 with code 256.
constexpr UInt16 NamedGroupCodes[KExNamedGroupCount] = {
    29, 16, 17, 15, 19, 18, 21, 20, 23, 22, 24,  25,  2,   3,   1,   4,
    5,  7,  6,  8,  10, 9,  12, 11, 14, 13, 256, 257, 258, 259, 260,
};

}  // namespace

// Wipes only the IVs still held here; one that was moved out is the new owner's to wipe. The
// ciphers and MACs are freed after this body by their unique_ptr members.
TCipherSuite::~TCipherSuite() {
  WipeBytes(EncryptFixedIV);
  WipeBytes(DecryptFixedIV);
}

const TCipherSuiteDescriptor& TCipherSuites::GetDescriptor(THxSSLCipherAlgorithm suite) {
  // The enumeration is unsigned, so one upper bound is enough. caNone passes and yields row 0,
  // whose CipherClass is null, so callers must check before creating a cipher from it.
  if (suite >= SSLCipherAlgorithmCount) throw EHxError(seInvalidCipherAlgorithm);
  return Descriptors()[suite];
}

THxSSLCipherAlgorithm TCipherSuites::GetCipherAlgorithmByCode(UInt16 code) {
  const TCipherSuiteDescriptor* table = Descriptors();
  // Row 0 is the NONE placeholder; code 0x0000 matches no later row and ends in the same caNone as
  // an unknown code. 0x002F stops at row 11, caRSA_AES_128_CBC_SHA.
  for (int i = 1; i < SSLCipherAlgorithmCount; ++i)
    if (table[i].Code == code) return THxSSLCipherAlgorithm(i);
  return caNone;
}

UInt16 TCipherSuites::GetCipherSuiteCode(THxSSLCipherAlgorithm suite) {
  return GetDescriptor(suite).Code;
}

void TCipherSuites::PutCipherSuiteCode(THxSSLCipherAlgorithm suite, TBytes& buffer,
                                       Integer offset) {
  // Looked up first, so an invalid suite raises before the buffer is touched.
  const UInt16 code = GetCipherSuiteCode(suite);
  // The sign is tested before the cast, which would turn a negative offset into a huge one. With
  // 10 bytes, offset 8 fits exactly and 9 raises; the buffer is never grown.
  if (offset < 0 || size_t(offset) + 2 > buffer.size()) throw EHxError(seInvalidInputArgs);
  buffer[size_t(offset)] = Byte(code >> 8);
  buffer[size_t(offset) + 1] = Byte(code);
}

THxSSLSignatureScheme TCipherSuites::GetSignatureSchemeByCode(UInt16 code) {
  for (int i = 0; i < SSLSignatureSchemeCount; ++i)
    if (SignatureSchemeCodes[i] == code) return THxSSLSignatureScheme(i);
  return ssUnknownScheme;
}

UInt16 TCipherSuites::GetSignatureSchemeCode(THxSSLSignatureScheme scheme) {
  // Also catches ssUnknownScheme, so an unrecognised code cannot be turned back into a code.
  if (scheme >= SSLSignatureSchemeCount) throw EHxError(seInvalidSignatureSchemeAlgorithm);
  return SignatureSchemeCodes[scheme];
}

UInt16 TCipherSuites::GetNamedGroupCode(THxKExNamedGroupType group) {
  if (group >= KExNamedGroupCount) throw EHxError(seInvalidEllipticCurveName);
  return NamedGroupCodes[group];
}

// Leaves group unchanged when it returns false, so callers must test the result before reading it.
bool TCipherSuites::TryGetNamedGroupByCode(UInt16 code, THxKExNamedGroupType& group) {
  for (int i = 0; i < KExNamedGroupCount; ++i) {
    if (NamedGroupCodes[i] == code) {
      group = THxKExNamedGroupType(i);
      return true;
    }
  }
  return false;
}

THxECName TCipherSuites::GetECNameByGroupCode(UInt16 code) {
  THxKExNamedGroupType group;
  // The order of the tests matters: group is uninitialised unless the lookup succeeded. Code 23
  // gives index 8, secp256r1; code 256 gives index 26, which is past the last curve and raises.
  if (!TryGetNamedGroupByCode(code, group) || group >= ECNameCount)
    throw EHxError(seInvalidEllipticCurveName);
  return THxECName(group);
}

AnsiString TCipherSuites::GetCipherSuiteName(THxSSLCipherAlgorithm suite) {
  return GetDescriptor(suite).Name;
}

// Names from GetCipherSuiteName parse back to the same suite, as the table's names are already in
// the form these steps produce.
THxSSLCipherAlgorithm TCipherSuites::ParseCipherSuiteName(std::string_view text) {
  AnsiString name = UpperCase(text);
  // Must come before the prefix searches, which look for underscores.
  // "TLS-RSA-WITH-AES-128-GCM-SHA256" becomes "TLS_RSA_WITH_AES_128_GCM_SHA256", then
  // "TLS_RSA_AES_128_GCM_SHA256", then "RSA_AES_128_GCM_SHA256", which is row 15.
  for (char& c : name)
    if (c == '-') c = '_';
  if (const size_t with = name.find("WITH_"); with != AnsiString::npos) name.erase(with, 5);
  if (name.starts_with("TLS_")) name.erase(0, 4);
  const TCipherSuiteDescriptor* table = Descriptors();
  // Starts at row 0, unlike the search by code, so "none" is a valid name and gives caNone rather
  // than raising.
  for (int i = 0; i < SSLCipherAlgorithmCount; ++i)
    if (name == table[i].Name) return THxSSLCipherAlgorithm(i);
  throw EHxError(seInvalidCipherAlgorithm);
}
