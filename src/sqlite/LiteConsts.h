#pragma once
// The message table of the SQLite provider: every user-visible text of src/sqlite, one constant
// per message. Texts with %s take their arguments through Format. Also the provider's
// enumerations and the property identifiers of its connection.

#include <string_view>

#include "rtl/System.h"
#include "rtl/TypInfo.h"

// ---------------------------------------------------------------------------------------------
// Engine entry points

inline constexpr const char* SFunctionNotLinked = "SQLite function is not linked";
// One carriage return inside and a blank at the end, as the text has always read.
inline constexpr const char* SNoEncryptionSupport =
    "SQLite DLL that you are using does not support SQLite database encryption. \rPlease "
    "download a new DLL or recompile the existing one with encryption support. ";
inline constexpr const char* SCannotLoadClientLibrary = "Cannot load client library: ";
inline constexpr const char* SDefaultClientLibrary = "libsqlite3.so";

// ---------------------------------------------------------------------------------------------
// Page codec

inline constexpr const char* SInvalidKeyValue = "Invalid key value";
inline constexpr const char* SEncryptionAlreadyKeyed =
    "The database already has an encryption key; PRAGMA encryption cannot change it";
inline constexpr const char* SEncryptedWalNotSupported =
    "An encrypted database cannot use the WAL journal mode";

// ---------------------------------------------------------------------------------------------
// Type registry

inline constexpr const char* SGetDBTypeName = "TLiteConverterManager.GetDBType";
inline constexpr const char* SSQLTypeArgName = "SQLType";

// ---------------------------------------------------------------------------------------------
// Connection

inline constexpr const char* SEncryptionKeyMustBeEmpty =
    "The EncryptionKey property must be empty when no encryption algorithm specified";
inline constexpr const char* SEncryptionAlgorithmNotSpecified =
    "Encryption algorithm not specified";
inline constexpr const char* SDirectAccessSuffix = " (direct access)";

// ---------------------------------------------------------------------------------------------
// Enumerations of the connection

enum TLiteEncryptionAlgorithm : Byte {
  leTripleDES,
  leBlowfish,
  leAES128,
  leAES192,
  leAES256,
  leCast128,
  leRC4,
  leDefault
};
inline constexpr std::string_view TLiteEncryptionAlgorithmNames[] = {
    "leTripleDES", "leBlowfish", "leAES128", "leAES192",
    "leAES256",    "leCast128",  "leRC4",    "leDefault"};
inline constexpr TEnumTypeInfo TLiteEncryptionAlgorithmTypeInfo{"TLiteEncryptionAlgorithm",
                                                                TLiteEncryptionAlgorithmNames};
// The names of the algorithms in connection strings and in "PRAGMA encryption=".
inline constexpr std::string_view AlgorithmNames[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                                      "AES256",    "Cast128",  "RC4",    "Default"};
