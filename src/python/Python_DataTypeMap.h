#pragma once
// The Python layer's value converters for its two time-of-day data types (dtTimeRecord and
// dtTimeStampTime) and the parsing of addtypecast's arguments into type-cast rules.

#include "python/Python_Objects.h"  // first: Python.h

#include "access/ZaDorode.h"
#include "memdata/MemData_Types.h"
#include "rtl/System.h"
#include "typemap/NyDataTypeMap.h"

// A time of day as dtTimeRecord holds it.
struct TPythonTimeRecord {
  Word Hour;
  Word Minute;
  Word Second;
  Word Reserved;
  UInt32 Fraction;  // microseconds
};
static_assert(sizeof(TPythonTimeRecord) == 12, "dtTimeRecord is a 12-byte record");

class TPythonDataConverters : public TDataConverters {
  NY_CLASS(TPythonDataConverters, TDataConverters)
 public:
  static TConvertStatus TimeRecordToString(TConvertInfo& Info);
  static TConvertStatus StringToTimeRecord(TConvertInfo& Info);
  static TConvertStatus TimeStampTimeToString(TConvertInfo& Info);
  static TConvertStatus StringToTimeStampTime(TConvertInfo& Info);
  static TConvertStatus TimeStampTimeToWideString(TConvertInfo& Info);
  static TConvertStatus WideStringToTimeStampTime(TConvertInfo& Info);
  // The same from the texts held outside the record, as result columns hold theirs.
  static TConvertStatus ExtStringToTimeStampTime(TConvertInfo& Info);
  static TConvertStatus ExtWideStringToTimeStampTime(TConvertInfo& Info);
};

class TPythonConverterManager : public TObject {
  NY_CLASS(TPythonConverterManager, TObject)
 public:
  // The six on-demand pairs and the two from texts held outside the record; once per process.
  static void RegisterConverters(TConverterManager& Manager);
};

// Whether a type cast's converter status leaves the value the cast asks for: success, a
// fraction or a time of day dropped (int of 2.5, date of a date and time), and a text or byte
// string cut to the length the cast itself gave. Any other failure (out of range, not a number
// or a date, a BLOB of another size than the type) makes the value the cast's DataError.
bool CastKeepsValue(const TNyFieldDesc& Field, TConvertStatus Status);

// addtypecast of a connection or cursor: the arguments as the rules they ask for, added to
// Owner. Raises ProgrammingError or OperationalError through Handler; false then.
bool ParseTypeCastArgs(TPythonDbObject* Owner, TPythonErrorHandler* Handler, ::PyObject* Args);
