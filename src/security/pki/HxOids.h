/*
 * Gives each object identifier one spelling, grouped by what it labels: name attributes,
 * extensions, key purposes, key algorithms, signatures and hashes. After them come the row type of
 * the name catalogue and its two lookups. The constants are plain character pointers, so ==
 * between two of them compares addresses; one side has to be a string class or string_view for the
 * text to be compared.
 */
#pragma once
// The object identifiers the security library uses, as dotted text, and the name catalogue of
// the attributes of distinguished names (the keywords their text form shows).

#include <string_view>

// Attributes of names (X.520, PKCS #9, RFC 4519 and the EV jurisdiction attributes).
inline constexpr const char* OID_COMMON_NAME = "2.5.4.3";
inline constexpr const char* OID_SURNAME = "2.5.4.4";
// An attribute that identifies the named subject, unrelated to the serial number of a certificate.
inline constexpr const char* OID_SERIAL_NUMBER = "2.5.4.5";
inline constexpr const char* OID_COUNTRY_NAME = "2.5.4.6";
inline constexpr const char* OID_LOCALITY_NAME = "2.5.4.7";
inline constexpr const char* OID_STATE_OR_PROVINCE_NAME = "2.5.4.8";
inline constexpr const char* OID_STREET_ADDRESS = "2.5.4.9";
inline constexpr const char* OID_ORGANIZATION_NAME = "2.5.4.10";
inline constexpr const char* OID_ORGANIZATIONAL_UNIT_NAME = "2.5.4.11";
inline constexpr const char* OID_TITLE = "2.5.4.12";
inline constexpr const char* OID_DESCRIPTION = "2.5.4.13";
inline constexpr const char* OID_BUSINESS_CATEGORY = "2.5.4.15";
inline constexpr const char* OID_POSTAL_CODE = "2.5.4.17";
inline constexpr const char* OID_NAME = "2.5.4.41";
inline constexpr const char* OID_GIVEN_NAME = "2.5.4.42";
inline constexpr const char* OID_INITIALS = "2.5.4.43";
inline constexpr const char* OID_GENERATION_QUALIFIER = "2.5.4.44";
inline constexpr const char* OID_X500_UNIQUE_IDENTIFIER = "2.5.4.45";
inline constexpr const char* OID_DN_QUALIFIER = "2.5.4.46";
inline constexpr const char* OID_PSEUDONYM = "2.5.4.65";
inline constexpr const char* OID_ORGANIZATION_IDENTIFIER = "2.5.4.97";
// Comes from the PKCS #9 arc and not from 2.5.4. The entries from here to OID_OGRN all lie outside
// 2.5.4, so a test for that prefix does not find every name attribute.
inline constexpr const char* OID_EMAIL_ADDRESS = "1.2.840.113549.1.9.1";
inline constexpr const char* OID_DOMAIN_COMPONENT = "0.9.2342.19200300.100.1.25";
inline constexpr const char* OID_USER_ID = "0.9.2342.19200300.100.1.1";
inline constexpr const char* OID_JURISDICTION_LOCALITY = "1.3.6.1.4.1.311.60.2.1.1";
inline constexpr const char* OID_JURISDICTION_STATE = "1.3.6.1.4.1.311.60.2.1.2";
inline constexpr const char* OID_JURISDICTION_COUNTRY = "1.3.6.1.4.1.311.60.2.1.3";
inline constexpr const char* OID_INN = "1.2.643.3.131.1.1";
inline constexpr const char* OID_OGRN = "1.2.643.100.1";

// Certificate and CRL extensions (RFC 5280).
inline constexpr const char* OID_SUBJECT_KEY_IDENTIFIER = "2.5.29.14";
inline constexpr const char* OID_KEY_USAGE = "2.5.29.15";
inline constexpr const char* OID_SUBJECT_ALT_NAME = "2.5.29.17";
inline constexpr const char* OID_ISSUER_ALT_NAME = "2.5.29.18";
inline constexpr const char* OID_BASIC_CONSTRAINTS = "2.5.29.19";
inline constexpr const char* OID_CRL_NUMBER = "2.5.29.20";
// Belongs to a single entry of a revocation list, as do the invalidity date and the certificate
// issuer, so these three are looked up in the entry's extensions and not in the list's own.
inline constexpr const char* OID_CRL_REASON = "2.5.29.21";
inline constexpr const char* OID_INVALIDITY_DATE = "2.5.29.24";
inline constexpr const char* OID_DELTA_CRL_INDICATOR = "2.5.29.27";
inline constexpr const char* OID_ISSUING_DISTRIBUTION_POINT = "2.5.29.28";
inline constexpr const char* OID_CERTIFICATE_ISSUER = "2.5.29.29";
inline constexpr const char* OID_NAME_CONSTRAINTS = "2.5.29.30";
inline constexpr const char* OID_CRL_DISTRIBUTION_POINTS = "2.5.29.31";
inline constexpr const char* OID_CERTIFICATE_POLICIES = "2.5.29.32";
inline constexpr const char* OID_AUTHORITY_KEY_IDENTIFIER = "2.5.29.35";
inline constexpr const char* OID_POLICY_CONSTRAINTS = "2.5.29.36";
// OID_ANY_EXTENDED_KEY_USAGE is this text with ".0" added, so comparing by prefix would confuse
// the extension with one of its values.
inline constexpr const char* OID_EXTENDED_KEY_USAGE = "2.5.29.37";
inline constexpr const char* OID_FRESHEST_CRL = "2.5.29.46";
inline constexpr const char* OID_INHIBIT_ANY_POLICY = "2.5.29.54";
inline constexpr const char* OID_AUTHORITY_INFO_ACCESS = "1.3.6.1.5.5.7.1.1";

// Key purposes of the extended key usage (RFC 5280, 4.2.1.12).
inline constexpr const char* OID_ANY_EXTENDED_KEY_USAGE = "2.5.29.37.0";
inline constexpr const char* OID_KP_SERVER_AUTH = "1.3.6.1.5.5.7.3.1";
inline constexpr const char* OID_KP_CLIENT_AUTH = "1.3.6.1.5.5.7.3.2";
inline constexpr const char* OID_KP_CODE_SIGNING = "1.3.6.1.5.5.7.3.3";
inline constexpr const char* OID_KP_EMAIL_PROTECTION = "1.3.6.1.5.5.7.3.4";
inline constexpr const char* OID_KP_TIME_STAMPING = "1.3.6.1.5.5.7.3.8";
inline constexpr const char* OID_KP_OCSP_SIGNING = "1.3.6.1.5.5.7.3.9";

// Key algorithms (RFC 8017, 5480, 8410, 3279).
inline constexpr const char* OID_RSA_ENCRYPTION = "1.2.840.113549.1.1.1";
inline constexpr const char* OID_RSAES_OAEP = "1.2.840.113549.1.1.7";
// A mask generation function and not a key algorithm: it occurs inside the parameters of OAEP and
// PSS.
inline constexpr const char* OID_MGF1 = "1.2.840.113549.1.1.8";
// The hash, the mask function and the salt length are in the parameters, so the OID alone does not
// settle how a signature is verified.
inline constexpr const char* OID_RSASSA_PSS = "1.2.840.113549.1.1.10";
// The curve is named in the parameters, so keys on different curves share this identifier.
inline constexpr const char* OID_EC_PUBLIC_KEY = "1.2.840.10045.2.1";
inline constexpr const char* OID_DSA = "1.2.840.10040.4.1";
inline constexpr const char* OID_X25519 = "1.3.101.110";
// Identifies both the key and its signatures, which is why the signature algorithms below have no
// entry for it.
inline constexpr const char* OID_ED25519 = "1.3.101.112";

// Signature algorithms.
inline constexpr const char* OID_MD5_WITH_RSA = "1.2.840.113549.1.1.4";
inline constexpr const char* OID_SHA1_WITH_RSA = "1.2.840.113549.1.1.5";
inline constexpr const char* OID_SHA256_WITH_RSA = "1.2.840.113549.1.1.11";
inline constexpr const char* OID_SHA384_WITH_RSA = "1.2.840.113549.1.1.12";
inline constexpr const char* OID_SHA512_WITH_RSA = "1.2.840.113549.1.1.13";
// Numbered after SHA-512, 14 against 13, so the last arc does not grow with the hash size. The
// same holds for OID_SHA224 below.
inline constexpr const char* OID_SHA224_WITH_RSA = "1.2.840.113549.1.1.14";
inline constexpr const char* OID_ECDSA_WITH_SHA1 = "1.2.840.10045.4.1";
inline constexpr const char* OID_ECDSA_WITH_SHA224 = "1.2.840.10045.4.3.1";
inline constexpr const char* OID_ECDSA_WITH_SHA256 = "1.2.840.10045.4.3.2";
inline constexpr const char* OID_ECDSA_WITH_SHA384 = "1.2.840.10045.4.3.3";
inline constexpr const char* OID_ECDSA_WITH_SHA512 = "1.2.840.10045.4.3.4";
inline constexpr const char* OID_DSA_WITH_SHA1 = "1.2.840.10040.4.3";
// Lies under 2.16.840.1.101.3.4 and not beside OID_DSA_WITH_SHA1. It differs from OID_SHA256 only
// in the last two arcs, 3.2 against 2.1.
inline constexpr const char* OID_DSA_WITH_SHA256 = "2.16.840.1.101.3.4.3.2";

// Hash algorithms.
inline constexpr const char* OID_MD5 = "1.2.840.113549.2.5";
inline constexpr const char* OID_SHA1 = "1.3.14.3.2.26";
inline constexpr const char* OID_SHA256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* OID_SHA384 = "2.16.840.1.101.3.4.2.2";
inline constexpr const char* OID_SHA512 = "2.16.840.1.101.3.4.2.3";
inline constexpr const char* OID_SHA224 = "2.16.840.1.101.3.4.2.4";

// One attribute of the name catalogue.
struct THxNameAttributeInfo {
  // In the catalogue's rows all three point at text with static storage, so an entry owns nothing.
  const char* OID;
  const char* ShortName;  // the keyword of the text form ("CN")
  const char* LongName;   // the attribute's full name ("commonName")
};

// The catalogue entry of an attribute OID, or null.
const THxNameAttributeInfo* FindNameAttributeByOID(std::string_view oid);
// The entry whose short or long name is name (ASCII case-insensitive), or null.
const THxNameAttributeInfo* FindNameAttributeByName(std::string_view name);
