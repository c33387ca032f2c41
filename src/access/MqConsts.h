#pragma once
// The message table of the data-access library: every user-visible text of src/access, one
// constant per message. Texts with %s take their arguments through Format.

// ---------------------------------------------------------------------------------------------
// General

inline constexpr const char* SInternalErrorInvalidValue = "Internal error in %s.\r\nInvalid %s: %s";

// ---------------------------------------------------------------------------------------------
// SQL dialect and table information

inline constexpr const char* SListIndexOutOfBounds = "List index (%d) out of bounds";

// ---------------------------------------------------------------------------------------------
// Connection strings

inline constexpr const char* SConnectParamNameMissing = "Connection parameter name missing";
inline constexpr const char* SConnectParamValueMissing = "Connection parameter value missing";
inline constexpr const char* SConnectParamAddedTwice =
    "Connection parameter can't be added twice: %s";
inline constexpr const char* SConnectParamNameUnknown = "Connection parameter name is unknown: %s";
inline constexpr const char* SInvalidConnectParamValue =
    "Invalid connection parameter or value:\r\n  %s=%s";
inline constexpr const char* SConnectParamInternalError =
    "Internal error\r\nConnection parameter: %s";
inline constexpr const char* SValueCantBeEmpty = "Value can't be Empty";
inline constexpr const char* SValueCantBeNull = "Value can't be Null";
inline constexpr const char* SValueCantBeUnknown = "Value can't be Unknown";
inline constexpr const char* SCantConvertToOrdinal = "Could not convert into ordinal value";
inline constexpr const char* SCantConvertToBoolean = "Could not convert into boolean value";
inline constexpr const char* SCantConvertToEnum = "Could not convert into enumeration";
inline constexpr const char* SUnknownParamType = "Unknown parameter type";

// ---------------------------------------------------------------------------------------------
// Network options and I/O

inline constexpr const char* SProxyOptionsArg = "ProxyOptions";

// ---------------------------------------------------------------------------------------------
// Connection

// ---------------------------------------------------------------------------------------------
// Command and parameters

// ---------------------------------------------------------------------------------------------
// Transactions and batches

// ---------------------------------------------------------------------------------------------
// Record set, fetching and mapping

// ---------------------------------------------------------------------------------------------
// SQL generator

// ---------------------------------------------------------------------------------------------
// Metadata, loader and alerter

// ---------------------------------------------------------------------------------------------
// Connection pool
