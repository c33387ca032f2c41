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
inline constexpr const char* SAttachKeyNeedsEncryption =
    "The client library cannot encrypt: the file would be attached unencrypted";
inline constexpr const char* SAttachKeyKind =
    "The KEY of ATTACH must be a text or BLOB literal, NULL or a parameter";
inline constexpr const char* SKeyDoesNotOpenDatabase =
    "The key does not open the database: the key in use is kept";
inline constexpr const char* SKeyChangeInTransaction =
    "The key cannot change inside a transaction: commit or roll back first";
inline constexpr const char* SKeyChangeWhileReading =
    "The key cannot change while a statement runs: reset or finish it first";
inline constexpr const char* SEncryptionWithoutFile =
    "An in-memory or temporary database cannot be encrypted: it has no file";
inline constexpr const char* SEncryptionOtherVfs =
    "The database file was opened through another VFS: it cannot be encrypted";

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
inline constexpr const char* SEncryptionKeyEmptyForNewDatabase =
    "The EncryptionKey property is empty: a new database would not be encrypted";
inline constexpr const char* SDirectAccessSuffix = " (direct access)";
inline constexpr const char* SReadOnlyCannotCreate =
    "A read-only connection cannot create its database: Connect Mode=ReadOnly and Force Create "
    "Database=True exclude each other";

// ---------------------------------------------------------------------------------------------
// Command, parameters and column types

inline constexpr const char* SStoredProcNotSupported = "SQLite does not support stored procedures";
inline constexpr const char* SParamsCannotBeNil = "Params cannot be nil";
inline constexpr const char* SIncorrectParameter = "Incorrect parameter.";
// Format arguments: the field name, the data type in decimal.
inline constexpr const char* SUnknownFieldDataType = "The %s field has unknown data type %d";

// ---------------------------------------------------------------------------------------------
// SQL functions, collations and backup

// What an SQL function reports for a native failure that carries no message of ours.
inline constexpr const char* SUnknownNativeException = "unknown native exception";
inline constexpr const char* SBackupSourceNotConnected = "Source connection is not connected";
inline constexpr const char* SBackupDestinationNotConnected =
    "Destination connection is not connected";
inline constexpr const char* SBackupConnectionsEqual =
    "Source and destination connections are equal";
// The engine's message of a handle without an error.
inline constexpr const char* SEngineNotAnError = "not an error";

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

enum TConnectMode : Byte { cmDefault, cmReadWrite, cmReadOnly };
inline constexpr std::string_view TConnectModeNames[] = {"cmDefault", "cmReadWrite", "cmReadOnly"};
inline constexpr TEnumTypeInfo TConnectModeTypeInfo{"TConnectMode", TConnectModeNames};

enum TLockingMode : Byte { lmNormal, lmExclusive };
inline constexpr std::string_view TLockingModeNames[] = {"lmNormal", "lmExclusive"};
inline constexpr TEnumTypeInfo TLockingModeTypeInfo{"TLockingMode", TLockingModeNames};

enum TSynchronous : Byte { smOff, smNormal, smFull, smExtra };
inline constexpr std::string_view TSynchronousNames[] = {"smOff", "smNormal", "smFull", "smExtra"};
inline constexpr TEnumTypeInfo TSynchronousTypeInfo{"TSynchronous", TSynchronousNames};

enum TJournalMode : Byte { jmDelete, jmTruncate, jmPersist, jmMemory, jmWAL, jmOff, jmDefault };
inline constexpr std::string_view TJournalModeNames[] = {
    "jmDelete", "jmTruncate", "jmPersist", "jmMemory", "jmWAL", "jmOff", "jmDefault"};
inline constexpr TEnumTypeInfo TJournalModeTypeInfo{"TJournalMode", TJournalModeNames};

// ---------------------------------------------------------------------------------------------
// Property identifiers of TSQLiteConnection (the generic ones it also answers: prDatabase 24,
// prLastInsertId 35)

inline constexpr Int32 prUseUnicode = 93;
inline constexpr Int32 prClientLibrary = 1002;
inline constexpr Int32 prEncryptionKey = 1004;
inline constexpr Int32 prRawAnsiText = 1005;
inline constexpr Int32 prEnableSharedCache = 1006;
inline constexpr Int32 prBusyTimeout = 1007;
inline constexpr Int32 prReadUncommitted = 1008;
inline constexpr Int32 prUseUniNoCase = 1010;
inline constexpr Int32 prDateFormat = 1011;
inline constexpr Int32 prTimeFormat = 1012;
inline constexpr Int32 prForeignKeys = 1013;
inline constexpr Int32 prDirect = 1014;
inline constexpr Int32 prForceCreateDatabase = 1015;
inline constexpr Int32 prEncryptionAlgorithm = 1016;
inline constexpr Int32 prEngineDateNumbers = 1018;
inline constexpr Int32 prEnableLoadExtension = 1019;
inline constexpr Int32 prConnectMode = 1020;
inline constexpr Int32 prLockingMode = 1025;
inline constexpr Int32 prSynchronous = 1026;
inline constexpr Int32 prJournalMode = 1027;
inline constexpr Int32 prIntegerAsLargeInt = 1028;
inline constexpr Int32 prRealAsDouble = 1035;

// Loader properties (5 is the generic flag identifier, kept here as the loader's).
inline constexpr Int32 prUseTransaction = 5;
inline constexpr Int32 prCommitInterval = 1017;

// Record-set properties that the column-type rules read.
inline constexpr Int32 prUnknownLengthAsString = 1022;
inline constexpr Int32 prIntegerKeyAsAutoInc = 1036;
