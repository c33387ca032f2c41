#pragma once
// The message table of the JSON units: every user-visible text of src/security/json, one
// constant per message. Texts with %s take their arguments through Format.

// ---------------------------------------------------------------------------------------------
// Value tree

inline constexpr const char* SJSONCannotAccessValuePtr = "Cannot access ValuePtr";
inline constexpr const char* SJSONFunctionNotOverriden = "The %s function must be overriden";
inline constexpr const char* SJSONProcedureNotOverriden = "The %s procedure must be overriden";
// "%s" are the operation, the checked expression and its value.
inline constexpr const char* SJSONInternalError = "Internal error in %s.\r\nInvalid %s: %s";

// ---------------------------------------------------------------------------------------------
// Malformed data (JSONException)

inline constexpr const char* SJSONInvalidValue = "Invalid value";
inline constexpr const char* SJSONInvalidObject = "Invalid Object";
inline constexpr const char* SJSONInvalidArray = "Invalid Array";
inline constexpr const char* SJSONInvalidNumber = "Invalid Number";
inline constexpr const char* SJSONInvalidBoolean = "Invalid Boolean";
inline constexpr const char* SJSONInvalidObjectId = "Invalid ObjectId";
inline constexpr const char* SJSONInvalidInteger = "Invalid Integer";
inline constexpr const char* SJSONInvalidInt64 = "Invalid Int64";
inline constexpr const char* SJSONInvalidDateTime = "Invalid DateTime";
inline constexpr const char* SJSONInvalidDouble = "Invalid Double";
inline constexpr const char* SJSONInvalidDecimal128 = "Invalid Decimal128";
inline constexpr const char* SJSONInvalidUndefined = "Invalid Undefined";
inline constexpr const char* SJSONInvalidKey = "Invalid Key";
inline constexpr const char* SJSONInvalidTimeStamp = "Invalid TimeStamp";
inline constexpr const char* SJSONInvalidBinary = "Invalid Binary";
inline constexpr const char* SJSONInvalidDBPointer = "Invalid DBPointer";
inline constexpr const char* SJSONInvalidRegex = "Invalid Regex";
inline constexpr const char* SJSONInvalidJavaScript = "Invalid JavaScript";
inline constexpr const char* SJSONInvalidString = "Invalid String";

// Limits of the readers and the deserializer.
inline constexpr const char* SJSONTooDeep = "Maximum nesting depth exceeded";
inline constexpr const char* SJSONUnexpectedEnd = "Unexpected end of data";
inline constexpr const char* SJSONInvalidSize = "Invalid size";

// ---------------------------------------------------------------------------------------------
// Objects by their published properties

// "%s.%s" are the class and the property (or the property's type for an array element).
inline constexpr const char* SJSONCannotSerialize = "Can not serialize %s.%s";
inline constexpr const char* SJSONNotObject = "JSON is not an object declaration";
inline constexpr const char* SJSONNotObjectArray = "JSON is not an object array declaration";
inline constexpr const char* SJSONDataMismatch = "Data mismatch for property %s.%s";
inline constexpr const char* SJSONPropertyNotInitialized = "Property %s.%s is not initialized";
inline constexpr const char* SJSONCannotDeserializeClass = "Can not deserialize the %s class";
inline constexpr const char* SJSONDeserializerInternalError = "JSON deserializer internal error";
// The class of the JSON value, and the value class that was expected.
inline constexpr const char* SJSONUnexpectedValueType =
    "Unexpected JSON token type '%s'. Expected a %s type";
