#pragma once
// The converter contract: the record every converter receives (TConvertInfo), the status it
// answers (TConvertStatus) with the messages of the failures, the references under which the
// registry keeps converters and size converters, the exceptions of type mapping, and the
// converters' private format settings.

#include <memory>

#include "rtl/FormatSettings.h"
#include "rtl/System.h"

class TStringHeap;

// ---------------------------------------------------------------------------------------------
// Status

enum TConvertStatus : Byte {
  csSuccess,
  csBinaryTruncated,
  csStringTruncated,
  csDataTruncated,
  csFractionTruncated,
  csInvalidBinaryValue,
  csInvalidBlobValue,
  csInvalidDataMapping,
  csInvalidValueScale,
  csValueOverflow,
  csValueOutOfRange,
  csInvalidBooleanValue,
  csInvalidGUIDValue,
  csInvalidIntervalValue,
  csInvalidDateTimeValue,
  csInvalidSQLTimeStampValue,
  csInvalidIntegerValue,
  csInvalidNumericValue
};

inline constexpr int ConvertStatusFailureCount = 17;

// The messages of the failures, indexed by the status ordinal minus one; %s is the text of the
// offending value.
inline constexpr const char* ConvertStatusMessages[ConvertStatusFailureCount] = {
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

// ---------------------------------------------------------------------------------------------
// TConvertInfo

// One conversion: filled by the caller, read and partly written back by the converter. Lengths
// and offsets count characters for text (UTF-16 units for wide text) and bytes for binary values.
struct TConvertInfo {
  // Gives the new buffers of dtExtString, dtExtWideString, dtExtBytes and dtExtVarBytes
  // destinations. Not owned.
  TStringHeap* StringHeap = nullptr;
  // The source value: a record slot, a buffer, or the slot that refers to a TBlob or
  // TVariantObject.
  void* Source = nullptr;
  Int32 SourceOffset = 0;
  // Length of the source; negative for a NUL-terminated text means up to the NUL. Converters
  // write back what remains from SourceOffset, or the length of the text they produced.
  Int32 SourceLen = 0;
  Int32 SourceScale = 0;
  // The destination slot or buffer (heap, BLOB and Variant destinations: the record slot that
  // holds the pointer or reference).
  void* Dest = nullptr;
  Int32 DestOffset = 0;
  // Capacity of the destination, or the precision of a numeric one; the copying routines write
  // back DestOffset plus the units written.
  Int32 DestLen = 0;
  Int32 DestScale = 0;
  // A failing converter still writes the nearest acceptable value and returns the failure.
  bool IgnoreErrors = false;
  // Format text of date, time and number conversions; empty for the default texts.
  AnsiString Format;
  // Separators and default formats to use with Format. Not owned; nil means the defaults.
  const TFormatSettings* FormatSettings = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Converter and size-converter references

// A converter: a class method of TDataConverters (or a descendant) taking one TConvertInfo.
using TConvertFunction = TConvertStatus (*)(TConvertInfo& ConvertInfo);
// A size converter: a class method of TSizeConverters mapping a source length or scale.
using TCalcSizeFunction = Int32 (*)(Int32 Value);

// A class-method reference: the code and the class that serves as Self. An empty reference
// (no code) means "none"; calling one fails an assertion.
template <class F>
struct TClassMethodRef {
  F Code = nullptr;
  const TClass* Class = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  friend bool operator==(const TClassMethodRef&, const TClassMethodRef&) = default;
};

struct TConvertProcedure : TClassMethodRef<TConvertFunction> {
  TConvertStatus operator()(TConvertInfo& convertInfo) const;
};

struct TCalcSizeFunc : TClassMethodRef<TCalcSizeFunction> {
  Int32 operator()(Int32 value) const;
};

// The reference to a class method of class C, for example
// ConvertProcedureOf<TDataConverters>(&TDataConverters::Int8ToInt16).
template <class C>
TConvertProcedure ConvertProcedureOf(TConvertFunction code) {
  TConvertProcedure p;
  p.Code = code;
  p.Class = C::StaticClass();
  return p;
}
template <class C>
TCalcSizeFunc CalcSizeFuncOf(TCalcSizeFunction code) {
  TCalcSizeFunc f;
  f.Code = code;
  f.Class = C::StaticClass();
  return f;
}

// ---------------------------------------------------------------------------------------------
// Exceptions of type mapping

inline constexpr const char* SUnexpectedDataTypeMappingError = "Unexpected data type mapping error";

class EDataTypeMappingError : public Exception {
  NY_CLASS(EDataTypeMappingError, Exception)
 public:
  EDataTypeMappingError() : Exception(SUnexpectedDataTypeMappingError) {}
  explicit EDataTypeMappingError(AnsiString message) : Exception(std::move(message)) {}
  [[noreturn]] void Raise() const override { throw *this; }
};

NY_EXCEPTION(EInvalidMapRuleExpression, EDataTypeMappingError)
NY_EXCEPTION(EUnsupportedDataTypeMapping, EDataTypeMappingError)
NY_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError)
NY_EXCEPTION(EInvalidFieldTypeMapping, EDataTypeMappingError)
NY_EXCEPTION(EDataMappingError, EDataTypeMappingError)

// ---------------------------------------------------------------------------------------------
// The converters' private format settings

// Made once, from the process defaults as they are then: every field empty or zero except the
// short date format, long time format, date, time and decimal separators and the AM and PM
// strings. Never changed afterwards: a date or time reader given a format works on a copy of it
// with that format. Number texts use the process defaults instead.
const TFormatSettings& ConvertFormatSettings();
