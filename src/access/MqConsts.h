/*
 * Gives the error paths of the data-access code their wording, so that a text is changed in one
 * place and not at its throw sites. The constants are pointers to literals and need no set-up;
 * being inline, they keep one definition however many source files include them. A text without a
 * placeholder can go straight into an exception or a RaiseError call, while one with %s or %d is a
 * pattern for Format. The number, order and kind of its placeholders are therefore a contract with
 * the callers.
 */
#pragma once
// The message table of the data-access library: every user-visible text of src/access, one
// constant per message. Texts with %s take their arguments through Format.

// ---------------------------------------------------------------------------------------------
// General

// Format arguments: the qualified operation name, "Prop", the identifier in decimal.
inline constexpr const char* SInternalErrorInvalidValue = "Internal error in %s.\r\nInvalid %s: %s";
// Has no placeholder, so it can be thrown as it stands; the pattern after it needs a procedure
// name first.
inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
// The function form is core's SFunctionMustBeOverriden (core/NyTypes.h).
inline constexpr const char* SProcedureMustBeOverriden = "The %s procedure must be overriden";

// ---------------------------------------------------------------------------------------------
// SQL dialect and table information

inline constexpr const char* SListIndexOutOfBounds = "List index (%d) out of bounds";

// ---------------------------------------------------------------------------------------------
// Connection strings

inline constexpr const char* SConnectParamNameMissing = "Connection parameter name missing";
inline constexpr const char* SConnectParamValueMissing = "Connection parameter value missing";
// The argument is the name that came up a second time. It stands at the end of the text, so a long
// name doesn't hide the reason.
inline constexpr const char* SConnectParamAddedTwice =
    "Connection parameter can't be added twice: %s";
inline constexpr const char* SConnectParamNameUnknown = "Connection parameter name is unknown: %s";
// Takes two arguments, the name and then the value. With "Port" and "abc" the second line reads "
// Port=abc". Both are strings, so swapped arguments would still format and only the message would
// be wrong.
inline constexpr const char* SInvalidConnectParamValue =
    "Invalid connection parameter or value:\r\n  %s=%s";
inline constexpr const char* SConnectParamInternalError =
    "Internal error\r\nConnection parameter: %s";
// Empty, Null and Unknown are told apart, so a caller has to test for the state it found and
// choose the matching text.
inline constexpr const char* SValueCantBeEmpty = "Value can't be Empty";
inline constexpr const char* SValueCantBeNull = "Value can't be Null";
inline constexpr const char* SValueCantBeUnknown = "Value can't be Unknown";
inline constexpr const char* SCantConvertToOrdinal = "Could not convert into ordinal value";
inline constexpr const char* SCantConvertToBoolean = "Could not convert into boolean value";
inline constexpr const char* SCantConvertToEnum = "Could not convert into enumeration";
inline constexpr const char* SUnknownParamType = "Unknown parameter type";
inline constexpr const char* SUnknownDataType = "Unknown data type";

// ---------------------------------------------------------------------------------------------
// Connection

inline constexpr const char* SConnectionNotDefined = "Connection is not defined";

// ---------------------------------------------------------------------------------------------
// Command and parameters

inline constexpr const char* SEmptySQLStatement = "No SQL statement provided";
inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";

// ---------------------------------------------------------------------------------------------
// Transactions and batches

inline constexpr const char* SInactiveTransaction =
    "Can't perform operation on inactive transaction";
// The counterpart of SInactiveTransaction, for operations that must not run once a transaction has
// started.
inline constexpr const char* SActiveTransaction = "Can't perform operation on active transaction";
inline constexpr const char* SNoConnectionsInTransaction =
    "There are no connections in the transaction";
// Differs from SNoConnectionsInTransaction: here the transaction has connections, but one of them
// is not active.
inline constexpr const char* SConnectionInTransactionNotActive =
    "One of the connections in the transaction is not active";
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* SBatchSQLNotAllowed =
    "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParamsCount = "Invalid batch parameters count";
// Added to the message of a failed batch when undoing its work failed as well.
inline constexpr const char* SBatchUndoFailed = "Undoing the batch failed: %s";

// ---------------------------------------------------------------------------------------------
// Record set, fetching and mapping

inline constexpr const char* SUniDirectionalIndexFields =
    "IndexFieldNames must be empty when UniDirectional is True";
inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SNotRows = "SQL statement doesn't return rows";
// The argument is the table name that could not be matched, not the list of the known tables.
inline constexpr const char* SWrongUpdatingTable =
    "Wrong UpdatingTable value - table %s is unknown";
// A failed conversion on access: the field's name, then the converter's status message.
inline constexpr const char* SFieldMappingError = "Field: %s\r\n%s";

// ---------------------------------------------------------------------------------------------
// SQL generator

inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";
// Raised by InternalGenerateSQL when the updating table has an empty name, before a builder is
// touched.
inline constexpr const char* STableInfoNameMissing = "TableInfo name must be provided";
// Raised by InternalGenerateSQL for a statement kind that its switch doesn't list.
inline constexpr const char* SBadStatementType = "Bad statement type";

// ---------------------------------------------------------------------------------------------
// Smart fetch

inline constexpr const char* SSmartFetchFieldsMismatch =
    "Fields of received result set do not correspond to fields of source dataset";
inline constexpr const char* SNoDataToFetch = "There is no data to fetch";
// Thrown by PrepareSmartFetchDataByKey when the search for the WHERE position reports -1, which
// leaves no place for the key condition.
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
inline constexpr const char* SRecordNotFound = "Record is not found";

// ---------------------------------------------------------------------------------------------
// Metadata, loader and alerter

inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";
// The argument opens the sentence, so it should be the bare restriction name: "TABLE_NAME" gives
// "TABLE_NAME restriction must be set".
inline constexpr const char* SRestrictionMustBeSet = "%s restriction must be set";
inline constexpr const char* STableNameNotDefined = "TableName must be defined";
inline constexpr const char* SInvalidColumnNumber = "Invalid column number";
inline constexpr const char* SInvalidRowNumber = "Invalid row number";
// Spells out two member names, PutColumnData and OnPutData; a rename of either has to be repeated
// here by hand.
inline constexpr const char* SPutColumnDataOutsideEvent =
    "The PutColumnData method must be called from the OnPutData event only";
inline constexpr const char* SInvalidColumnName = "Invalid column name";
// Added to a database error of a loaded row: the 1-based row number.
inline constexpr const char* SLoaderRowFailed = "Row: %d";

// ---------------------------------------------------------------------------------------------
// Connection pool

inline constexpr const char* SMaxConnectionsReached = "Maximum connections reached in pool";
