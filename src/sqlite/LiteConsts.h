#pragma once
// The message table of the SQLite provider: every user-visible text of src/sqlite, one constant
// per message. Texts with %s take their arguments through Format.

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
// Type registry

inline constexpr const char* SGetDBTypeName = "TLiteConverterManager.GetDBType";
inline constexpr const char* SSQLTypeArgName = "SQLType";
