/*
 * Converts times of day between text and two binary time forms, and turns the arguments of
 * addtypecast into type casts on their owner. RegisterConverters enters the converters in a
 * manager. They all go through the same helpers, one formatting a time and one parsing it, with
 * the wide and external variants first reducing their source to plain text or a direct pointer.
 * For addtypecast, ParseTypeCastArgs settles the requested type, then passes each target on to be
 * checked and added. It is also the border where C++ exceptions become Python errors.
 */
#include "python/Python_DataTypeMap.h"

#include <cstring>

#include "memdata/MemData_Types.h"
#include "memdata/NyTimeStamp.h"
#include "python/Python_Errors.h"
#include "python/Python_ModuleInfo.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"
#include "rtl/DateUtils.h"
#include "rtl/Memory.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TPythonDataConverters, TDataConverters)
NY_CLASS_IMPL(TPythonConverterManager, TObject)

namespace {

inline constexpr const char* SInvalidPythonType = "invalid python type";
inline constexpr const char* SInvalidDatabaseType = "invalid database type";

// The conversion's own settings win, and the Python defaults fill in when it has none.
const TFormatSettings& SettingsOf(const TConvertInfo& Info) {
  return Info.FormatSettings ? *Info.FormatSettings : PythonFormatSettings();
}

// hh:nn:ss in the long time format, then "." and the first Scale digits of the microseconds.
AnsiString TimeText(const TConvertInfo& Info, Word hour, Word minute, Word second, UInt32 micro) {
  const TFormatSettings& fs = SettingsOf(Info);
  TDateTime time = 0;
  // A time out of range gives an empty text, which the callers report as csInvalidDateTimeValue.
  if (!TryEncodeTime(hour, minute, second, 0, time)) return AnsiString();
  AnsiString text = FormatDateTime(fs.LongTimeFormat, time, fs);
  if (Info.SourceScale > 0) {
    // Six digits with leading zeros keep the place value: 1234 microseconds become "001234", and
    // scale 3 then gives ".001". The digits are cut, not rounded. A scale above 6 counts as 6, and
    // one of 0 or less leaves the fraction and its point out.
    AnsiString digits = Format("%.6u", {static_cast<Int64>(micro % 1000000)});
    text += "." + digits.substr(0, static_cast<size_t>(std::min<Int32>(Info.SourceScale, 6)));
  }
  return text;
}

TConvertStatus CopyText(TConvertInfo& Info, const AnsiString& text, bool wide) {
  Int32 len = static_cast<Int32>(text.size());
  TConvertStatus status;
  if (wide) {
    // The length is taken again after decoding, since the wide copy counts UTF-16 units and not
    // UTF-8 bytes.
    const WideString w = UTF8Decode(text);
    len = static_cast<Int32>(w.size());
    status = TDataConverters::CopyWideChars(w.data(), 0, len, Info.Dest, Info.DestOffset,
                                            Info.DestLen, Info.IgnoreErrors);
  } else {
    status = TDataConverters::CopyAnsiChars(text.data(), 0, len, Info.Dest, Info.DestOffset,
                                            Info.DestLen, Info.IgnoreErrors);
  }
  // A time text that did not fit is passed on as an overflow of the value, not as a shortened
  // string.
  return status == csStringTruncated ? csValueOverflow : status;
}

// A time text, or a date and a time; today's date goes in front of a text without a blank.
bool ParseTimeText(const TConvertInfo& Info, std::string_view source, TSQLTimeStamp& stamp) {
  const TFormatSettings& fs = SettingsOf(Info);
  // Trimming comes first, so that blanks around a bare time are not taken for the one between date
  // and time. "12:30:00" gets today's date in front, while a text that already has a date is
  // parsed as it is.
  AnsiString text = Trim(source);
  if (text.find(' ') == AnsiString::npos)
    text = FormatDateTime("yyyy-mm-dd", Date(), fs) + " " + text;
  return TryStrToSQLTimeStamp(text, stamp, 6);
}

// A negative SourceLen means that the text ends at a NUL. The result is a view into the source
// buffer, so it must not outlive that buffer.
std::string_view SourceText(const TConvertInfo& Info) {
  const char* text = static_cast<const char*>(Info.Source) + Info.SourceOffset;
  const size_t len = Info.SourceLen < 0 ? std::strlen(text) : static_cast<size_t>(Info.SourceLen);
  return std::string_view(text, len);
}

}  // namespace

TConvertStatus TPythonDataConverters::TimeRecordToString(TConvertInfo& Info) {
  const TPythonTimeRecord r = Load<TPythonTimeRecord>(Info.Source);
  const AnsiString text = TimeText(Info, r.Hour, r.Minute, r.Second, r.Fraction);
  if (text.empty()) return csInvalidDateTimeValue;
  return CopyText(Info, text, false);
}

TConvertStatus TPythonDataConverters::StringToTimeRecord(TConvertInfo& Info) {
  TSQLTimeStamp stamp{};
  if (!ParseTimeText(Info, SourceText(Info), stamp)) return csInvalidDateTimeValue;
  // Just the time of day goes into the record. The date that ParseTimeText needed is dropped here,
  // whereas StringToTimeStampTime stores the whole stamp.
  TPythonTimeRecord r{stamp.Hour, stamp.Minute, stamp.Second, 0, stamp.Fractions};
  Store(Info.Dest, r);
  return csSuccess;
}

TConvertStatus TPythonDataConverters::TimeStampTimeToString(TConvertInfo& Info) {
  const TSQLTimeStamp s = Load<TSQLTimeStamp>(Info.Source);
  const AnsiString text = TimeText(Info, s.Hour, s.Minute, s.Second, s.Fractions);
  if (text.empty()) return csInvalidDateTimeValue;
  return CopyText(Info, text, false);
}

TConvertStatus TPythonDataConverters::StringToTimeStampTime(TConvertInfo& Info) {
  TSQLTimeStamp stamp{};
  if (!ParseTimeText(Info, SourceText(Info), stamp)) {
    // With IgnoreErrors the destination still gets a defined value, the stamp of TDateTime zero,
    // but the status reports the failure all the same.
    if (Info.IgnoreErrors) Store(Info.Dest, DateTimeToSQLTimeStamp(0));
    return csInvalidDateTimeValue;
  }
  Store(Info.Dest, stamp);
  return csSuccess;
}

TConvertStatus TPythonDataConverters::TimeStampTimeToWideString(TConvertInfo& Info) {
  const TSQLTimeStamp s = Load<TSQLTimeStamp>(Info.Source);
  const AnsiString text = TimeText(Info, s.Hour, s.Minute, s.Second, s.Fractions);
  if (text.empty()) return csInvalidDateTimeValue;
  return CopyText(Info, text, true);
}

// Measures the wide source, encodes it as UTF-8 and leaves the parsing to StringToTimeStampTime.
// SourceOffset and SourceLen count 16-bit units here, not bytes.
TConvertStatus TPythonDataConverters::WideStringToTimeStampTime(TConvertInfo& Info) {
  const auto* units = static_cast<const WideChar*>(Info.Source) + Info.SourceOffset;
  size_t n = 0;
  if (Info.SourceLen < 0)
    while (units[n] != 0) ++n;
  else
    n = static_cast<size_t>(Info.SourceLen);
  const AnsiString text = UTF8Encode(std::u16string_view(units, n));
  // The copy changes just the source and keeps the destination and the flags. The offset is reset
  // because it was applied to units already, and text must live until the call below returns.
  TConvertInfo narrow = Info;
  narrow.Source = const_cast<char*>(text.data());
  narrow.SourceOffset = 0;
  narrow.SourceLen = static_cast<Int32>(text.size());
  return StringToTimeStampTime(narrow);
}

TConvertStatus TPythonDataConverters::ExtStringToTimeStampTime(TConvertInfo& Info) {
  TConvertInfo inline_ = Info;
  // An external string's source holds a pointer to the text, not the text itself. The pointer is
  // loaded and put in its place, so that offset and length then apply to the text.
  inline_.Source = Load<void*>(Info.Source);
  if (!inline_.Source) return csInvalidDateTimeValue;
  return StringToTimeStampTime(inline_);
}

TConvertStatus TPythonDataConverters::ExtWideStringToTimeStampTime(TConvertInfo& Info) {
  TConvertInfo inline_ = Info;
  inline_.Source = Load<void*>(Info.Source);
  // A null pointer has no text to parse and is reported as an invalid time.
  if (!inline_.Source) return csInvalidDateTimeValue;
  return WideStringToTimeStampTime(inline_);
}

// Each pair of types is entered once for either direction, with the forward and backward
// procedures swapped in the second entry.
void TPythonConverterManager::RegisterConverters(TConverterManager& Manager) {
  using C = TPythonDataConverters;
  auto proc = [](TConvertFunction f) { return ConvertProcedureOf<C>(f); };
  Manager.AddOnDemandConverter(dtTimeRecord, dtString, proc(&C::TimeRecordToString),
                               proc(&C::StringToTimeRecord));
  Manager.AddOnDemandConverter(dtString, dtTimeRecord, proc(&C::StringToTimeRecord),
                               proc(&C::TimeRecordToString));
  Manager.AddOnDemandConverter(dtTimeStampTime, dtString, proc(&C::TimeStampTimeToString),
                               proc(&C::StringToTimeStampTime));
  Manager.AddOnDemandConverter(dtString, dtTimeStampTime, proc(&C::StringToTimeStampTime),
                               proc(&C::TimeStampTimeToString));
  Manager.AddOnDemandConverter(dtTimeStampTime, dtWideString, proc(&C::TimeStampTimeToWideString),
                               proc(&C::WideStringToTimeStampTime));
  Manager.AddOnDemandConverter(dtWideString, dtTimeStampTime, proc(&C::WideStringToTimeStampTime),
                               proc(&C::TimeStampTimeToWideString));
  // Reading only: a text column cast to a time of day.
  Manager.AddOnDemandConverter(dtExtString, dtTimeStampTime, proc(&C::ExtStringToTimeStampTime),
                               TConvertProcedure());
  Manager.AddOnDemandConverter(dtExtWideString, dtTimeStampTime,
                               proc(&C::ExtWideStringToTimeStampTime), TConvertProcedure());
}

// Decides whether the result of a cast may be used despite its status. Lost fractions or cut data
// do not spoil it, but statuses outside the two groups below do.
bool CastKeepsValue(const TNyFieldDesc& Field, TConvertStatus Status) {
  switch (Status) {
    case csSuccess:
    case csFractionTruncated:
    case csDataTruncated:
      return true;
    case csStringTruncated:
    case csValueOverflow:
    case csBinaryTruncated:
      // A value that did not fit is kept just where the field has a mapped length of 0 or more, as
      // being cut to that length is then expected. A negative length makes it a failed cast.
      return Field.MapFieldLength >= 0;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// addtypecast

namespace {

// Marks mistakes in the arguments, so that ParseTypeCastArgs can report them as programming errors
// and other exceptions as operational ones.
class ETypeCastError : public Exception {
 public:
  using Exception::Exception;
};

// The data type and field length a Python type argument asks for; false when it gives none.
bool PythonTypeOf(::PyObject* arg, Word& dataType, Int32& fieldLength) {
  if (!arg) return false;
  const TPythonType kind = GetObjectKind(arg);
  // An int asks for a string of that length. Accepted are 0 to 65535, so 70000 returns false and
  // the caller raises the error. The output parameters are already changed by then and count just
  // when the result is true.
  if (kind == ptLong) {
    const long n = PyLong_AsLong(arg);
    if (n == -1 && PyErr_Occurred()) RaisePythonError();
    dataType = dtString;
    fieldLength = static_cast<Int32>(n);
    return n >= 0 && n <= 65535;
  }
  if (kind != ptType) return false;
  Word sub = 0;
  const TPythonType typeKind = GetTypeKind(reinterpret_cast<PyTypeObject*>(arg));
  dataType = CurrentModuleState()->Class->PythonTypeToDataType(typeKind, 0, sub);
  // A type object carries no length, which -1 expresses. A data type of 0 means that the module
  // has no match for the type.
  fieldLength = -1;
  return dataType != 0;
}

void AddByCode(TPythonDbObject* owner, ::PyObject* code, Word dataType, Int32 fieldLength) {
  const long value = PyLong_AsLong(code);
  if (value == -1 && PyErr_Occurred()) RaisePythonError();
  // The range is tested before the cast to Word, since 65537 would otherwise turn into code 1. The
  // code must also be among the module's known database types.
  if (value <= 0 || value > 65535 ||
      !CurrentModuleState()->Class->GetDBTypeInfos().FindTypeInfo(static_cast<Word>(value)))
    throw ETypeCastError(SInvalidDatabaseType);
  owner->AddTypeCast(static_cast<Word>(value), dataType, fieldLength);
}

// An int, str or description object.
void AddOne(TPythonDbObject* owner, ::PyObject* item, Word dataType, Int32 fieldLength) {
  switch (GetObjectKind(item)) {
    case ptLong:
      AddByCode(owner, item, dataType, fieldLength);
      break;
    case ptUnicode: {
      AnsiString name;
      // On a false result the interpreter's error is set already, so it just has to be raised.
      if (!TextWithoutNul(item, "a type cast's column name", name)) RaisePythonError();
      owner->AddTypeCast(name, dataType, fieldLength);
      break;
    }
    case ptDescription: {
      // The type code is wrapped in a Python int so that AddByCode applies the same checks as to a
      // code given directly. The reference keeps that int alive during the call.
      TPyRef code =
          TPyRef::Check(PyLong_FromLong(reinterpret_cast<TPyDescriptionRec*>(item)->type_code));
      AddByCode(owner, code.Get(), dataType, fieldLength);
      break;
    }
    // Containers end here as well, so a list inside a list or a dict is refused.
    default:
      throw ETypeCastError(SIncorrectArgumentType);
  }
}

}  // namespace

// Accepts a dict of targets and types, or a target followed by one type for all its items. Returns
// true on success, and false with a Python error set, so no exception from the body reaches the
// interpreter for the types caught below.
bool ParseTypeCastArgs(TPythonDbObject* Owner, TPythonErrorHandler* Handler, ::PyObject* Args) {
  try {
    const Py_ssize_t count = PyTuple_Size(Args);
    if (count < 1 || count > 2) throw ETypeCastError(SIncorrectNumberOfArguments);
    ::PyObject* target = PyTuple_GET_ITEM(Args, 0);
    Word dataType = 0;
    Int32 fieldLength = -1;
    // A missing or unusable type is just noted at this point, because a dict brings a type for
    // each key and needs no second argument.
    const bool hasType =
        PythonTypeOf(count == 2 ? PyTuple_GET_ITEM(Args, 1) : nullptr, dataType, fieldLength);
    const TPythonType kind = GetObjectKind(target);
    if (kind == ptDict) {
      Py_ssize_t pos = 0;
      ::PyObject* key = nullptr;
      ::PyObject* value = nullptr;
      // Entries reach the owner one at a time, so those ahead of a refused entry have been added
      // when the error is raised.
      while (PyDict_Next(target, &pos, &key, &value)) {
        Word itemType = 0;
        Int32 itemLength = -1;
        if (!PythonTypeOf(value, itemType, itemLength)) throw ETypeCastError(SInvalidPythonType);
        AddOne(Owner, key, itemType, itemLength);
      }
      return true;
    }
    // The target is checked before hasType, so an unsuitable target is reported as such even when
    // the type is missing too.
    if (kind != ptLong && kind != ptUnicode && kind != ptDescription && kind != ptTuple &&
        kind != ptList && kind != ptDbType)
      throw ETypeCastError(SIncorrectArgumentType);
    if (!hasType) throw ETypeCastError(SInvalidPythonType);
    if (kind == ptTuple || kind == ptList) {
      TPythonSequence items(target);
      for (Int64 i = 0; i < items.Count; ++i) {
        ::PyObject* item = items.GetItem(i);
        if (!item) RaisePythonError();
        AddOne(Owner, item, dataType, fieldLength);
      }
    } else if (kind == ptDbType) {
      ::PyObject* values = reinterpret_cast<TPyDbTypesRec*>(target)->values;
      Py_ssize_t pos = 0;
      ::PyObject* key = nullptr;
      ::PyObject* name = nullptr;
      // A database type object stands for a group of type codes, the keys of its dict, and each of
      // them gets the same cast. Without a dict nothing is added.
      while (values && PyDict_Next(values, &pos, &key, &name))
        AddByCode(Owner, key, dataType, fieldLength);
    } else {
      AddOne(Owner, target, dataType, fieldLength);
    }
    return true;
  } catch (const ETypeCastError& e) {
    // This handler must stay ahead of the one for Exception, its base class, which would otherwise
    // report argument mistakes as operational errors.
    RaiseDbError(Handler, SProgrammingError, e.Message);
  } catch (const EPythonError&) {
    // The interpreter's error stands.
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const Exception& e) {
    RaiseDbErrorFrom(Handler, SOperationalError, e);
  }
  return false;
}
