#pragma once
// The message table of src/security/pki: every user-visible text of the DER reader and writer,
// the PEM armour and the X.509 structures, one constant per message. Texts with %s take their
// arguments through Format. The errors carry the library's codes: seWrongDataFormat for DER and
// PEM, seWrongCertContext for certificates, seWrongCRLContext for revocation lists.

// ---------------------------------------------------------------------------------------------
// DER

inline constexpr const char* SDERTruncated = "DER data ends inside an element";
inline constexpr const char* SDERIndefiniteLength = "DER data has an indefinite length";
inline constexpr const char* SDERNonMinimalLength = "DER length is not in its shortest form";
inline constexpr const char* SDERLengthTooLarge = "DER length is too large";
inline constexpr const char* SDERInvalidTagNumber = "DER tag number is not in its shortest form";
// "%s" are the expected and the found identifier octet, in hexadecimal.
inline constexpr const char* SDERUnexpectedTag = "DER element with tag %s expected, tag %s found";
inline constexpr const char* SDERMissingElement = "DER element with tag %s expected at the end";
inline constexpr const char* SDERNotConstructed = "DER element is not constructed";
inline constexpr const char* SDERConstructedPrimitive =
    "DER element of a primitive type is constructed";
inline constexpr const char* SDERTrailingData = "DER data goes on after its last element";
inline constexpr const char* SDEREmptySequence = "DER SEQUENCE OF has no members";
inline constexpr const char* SDERTooDeep = "DER data is nested too deeply";
inline constexpr const char* SDERInvalidBoolean = "DER BOOLEAN is invalid";
inline constexpr const char* SDERInvalidInteger = "DER INTEGER is invalid";
inline constexpr const char* SDERIntegerOutOfRange = "DER INTEGER is out of range";
inline constexpr const char* SDERInvalidOID = "DER OBJECT IDENTIFIER is invalid";
inline constexpr const char* SDERInvalidBitString = "DER BIT STRING is invalid";
inline constexpr const char* SDERInvalidNull = "DER NULL is invalid";
inline constexpr const char* SDERInvalidTime = "DER time is invalid";
inline constexpr const char* SDERInvalidString = "DER character string is invalid";
inline constexpr const char* SDERTimeNotEncodable = "The time cannot be written as a UTCTime";
// "%s" is the text given.
inline constexpr const char* SOIDInvalidText = "Invalid object identifier: %s";

// ---------------------------------------------------------------------------------------------
// PEM

// "%s" is the label.
inline constexpr const char* SPEMNoEndLine = "PEM block \"%s\" has no end line";
inline constexpr const char* SPEMInvalidBase64 = "PEM block \"%s\" holds invalid Base64 text";
inline constexpr const char* SPEMInvalidLabel = "PEM label is invalid";

// ---------------------------------------------------------------------------------------------
// X.509

inline constexpr const char* SX509InvalidVersion = "The certificate version is invalid";
inline constexpr const char* SX509ExtensionsInV1 = "A certificate before version 3 has extensions";
inline constexpr const char* SX509UniqueIdInV1 = "A version 1 certificate has a unique identifier";
inline constexpr const char* SX509UnusedBits = "A key or signature BIT STRING has unused bits";
inline constexpr const char* SX509EmptyExtensions = "The extension list is empty";
// "%s" is the extension's object identifier.
inline constexpr const char* SX509DuplicateExtension = "Extension %s occurs more than once";
// "%s" are the extension's object identifier and the reason.
inline constexpr const char* SX509InvalidExtension = "Extension %s is invalid: %s";
inline constexpr const char* SX509EmptyRDN = "A relative distinguished name is empty";
inline constexpr const char* SX509EmptyGeneralNames = "A general name list is empty";
inline constexpr const char* SX509InvalidIPAddress = "An IP address general name has %d bytes";
inline constexpr const char* SX509InvalidPathLength = "The path length constraint is invalid";
inline constexpr const char* SX509EmptyDistributionPoint = "A distribution point is empty";
inline constexpr const char* SX509InvalidCRLVersion = "The CRL version is invalid";
inline constexpr const char* SX509CRLExtensionsInV1 = "A version 1 CRL has extensions";
inline constexpr const char* SX509NoCRL = "The data holds no CRL";
