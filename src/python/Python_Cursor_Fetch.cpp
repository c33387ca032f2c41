// TPythonCursor: the description of a result, reading its rows into Python objects, scrolling
// and the row types. Values are read straight from the record buffer; only fields with a
// type-cast converter and the date fields pass through ValueBuffer.

#include "python/Python_Cursor.h"

#include <cmath>
#include <cstring>

#include "access/MqConsts.h"
#include "core/NyFunctions_Locale.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_Types.h"
#include "memdata/NyTimeStamp.h"
#include "python/Python_Binary.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_DateTime.h"
#include "python/Python_Description.h"
#include "python/Python_Errors.h"
#include "python/Python_ModuleState.h"
#include "rtl/DateUtils.h"
#include "rtl/Memory.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Types.h"

namespace {

inline constexpr const char* SCannotCreateFromValue = "cannot create `%s` from the value";
inline constexpr const char* SInvalidCursorPosition = "the row to fetch is not held";
inline constexpr const char* SUnsupportedValueType = "unsupported value type";

// The calendar date of a day number in which 0001-01-01 is day 1 (proleptic Gregorian).
void DayNumberToDate(Int64 dayNumber, int& year, int& month, int& day) {
  // Days from 1970-01-01, then the civil date of a day count.
  Int64 z = dayNumber - 719163 + 719468;
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const Int64 doe = z - era * 146097;
  const Int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Int64 mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

::PyObject* NewDate(int year, int month, int day) {
  return PyObject_CallFunction(PythonDateTime()->DateType, "iii", year, month, day);
}

::PyObject* NewTime(int hour, int minute, int second, int microsecond) {
  return PyObject_CallFunction(PythonDateTime()->TimeType, "iiii", hour, minute, second,
                               microsecond);
}

::PyObject* NewDateTime(int year, int month, int day, int hour, int minute, int second,
                        int microsecond) {
  return PyObject_CallFunction(PythonDateTime()->DateTimeType, "iiiiiii", year, month, day, hour,
                               minute, second, microsecond);
}

// An aware datetime: the offset's sign is that of its hour, or of its minute when the hour is 0.
// The record holds milliseconds.
::PyObject* NewDateTimeOffset(const TSQLTimeStampOffset& stamp) {
  TPythonDateTime_CAPI* dt = PythonDateTime();
  const int minutes = stamp.TimeZoneHour * 60 +
                      (stamp.TimeZoneHour < 0 ? -stamp.TimeZoneMinute : stamp.TimeZoneMinute);
  TPyRef delta = TPyRef::Check(PyObject_CallFunction(dt->TimeDeltaType, "iii", 0, minutes * 60, 0));
  TPyRef zone = TPyRef::Check(PyObject_CallFunctionObjArgs(dt->TimeZoneType, delta.Get(), nullptr));
  return PyObject_CallFunction(dt->DateTimeType, "iiiiiiiO", int(stamp.Year), int(stamp.Month),
                               int(stamp.Day), int(stamp.Hour), int(stamp.Minute),
                               int(stamp.Second), int(stamp.Fractions) * 1000, zone.Get());
}

// The TDateTime of a record slot as date, time or date and time. The whole part counts days
// from 1899-12-30 (backwards when negative), the fraction the time of day in either case; the
// record holds whole milliseconds, so the nearest millisecond is the stored one.
::PyObject* DateTimeNumberToPython(double value, Word dataType) {
  if (!std::isfinite(value)) throw Exception(SUnsupportedValueType);
  Int64 days = static_cast<Int64>(std::trunc(value));
  Int64 msOfDay = std::llround(std::fabs(value - std::trunc(value)) * MSecsPerDay);
  if (msOfDay >= MSecsPerDay) {
    msOfDay -= MSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
  const int hour = static_cast<int>(msOfDay / 3600000);
  const int minute = static_cast<int>(msOfDay / 60000 % 60);
  const int second = static_cast<int>(msOfDay / 1000 % 60);
  const int micro = static_cast<int>(msOfDay % 1000) * 1000;
  if (dataType == dtTime) return NewTime(hour, minute, second, micro);
  int year, month, day;
  DayNumberToDate(DateDelta + days, year, month, day);
  if (dataType == dtDate) return NewDate(year, month, day);
  return NewDateTime(year, month, day, hour, minute, second, micro);
}

::PyObject* TextToPython(const char* text, size_t length) {
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr);
}

// UTF-16 in the machine's order; the whole length, NULs included.
::PyObject* WideTextToPython(const void* text, size_t units) {
  int order = -1;  // little-endian: the record store's native order on the platforms we build
  return PyUnicode_DecodeUTF16(static_cast<const char*>(text), static_cast<Py_ssize_t>(units * 2),
                               nullptr, &order);
}

// A BLOB's whole content as bytes.
::PyObject* BlobBytes(const TBlob* blob) {
  const UInt32 size = blob ? blob->GetSize() : 0;
  ::PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!bytes || size == 0) return bytes;
  blob->Read(0, size, PyBytes_AS_STRING(bytes));
  return bytes;
}

::PyObject* MemoToPython(const TBlob* blob) {
  TPyRef bytes = TPyRef::Check(BlobBytes(blob));
  const char* data = PyBytes_AS_STRING(bytes.Get());
  const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(bytes.Get()));
  if (blob && blob->IsUnicode()) return WideTextToPython(data, size / 2);
  return TextToPython(data, size);
}

// Member functions of the natives cannot use the macros that name the interpreter's object type.
::PyObject* NoneRef() {
  Py_RETURN_NONE;
}
void SetTupleItem(::PyObject* tuple, Py_ssize_t index, ::PyObject* item) {
  PyTuple_SET_ITEM(tuple, index, item);
}
void SetListItem(::PyObject* list, Py_ssize_t index, ::PyObject* item) {
  PyList_SET_ITEM(list, index, item);
}
Py_ssize_t ListSize(::PyObject* list) {
  return PyList_GET_SIZE(list);
}

// The integers, floats and Booleans NumberToPython reads.
bool IsNumberType(Word dataType) {
  return (dataType >= dtInt8 && dataType <= dtCurrency) || dataType == dtBool ||
         dataType == dtAutoInc;
}

// The dates, times and time stamps StoredDateToPython reads.
bool IsDateType(Word dataType) {
  return (dataType >= dtDate && dataType <= dtSQLTimeStampOffset) || dataType == dtTimeStampTime;
}

// Types whose null test is the record's indicator byte: not BLOBs (a null BLOB with content
// reads as not null) nor types a provider answers for itself.
bool HasPlainNull(const TNyFieldDesc* field) {
  const Word dataType = field->DataType();
  if (!IsNumberType(dataType) && !IsDateType(dataType)) {
    switch (dataType) {
      case dtString:
      case dtExtString:
      case dtWideString:
      case dtExtWideString:
      case dtFixedChar:
      case dtFixedWideChar:
      case dtGuid:
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes:
        break;
      default:
        return false;
    }
  }
  return !field->HasParent() && field->FieldDescKind == fdkData;
}

[[noreturn]] void CannotCreate(const char* kind) {
  throw Exception(Format(SCannotCreateFromValue, {AnsiString(kind)}));
}

// A number or Boolean at data in the record store's form, which a converter writes too; null
// without an error set for another type.
[[gnu::always_inline]] inline ::PyObject* NumberToPython(Word dataType, const void* data) {
  switch (dataType) {
    case dtInt8:
      return PyLong_FromLong(Load<signed char>(data));
    case dtInt16:
      return PyLong_FromLong(Load<SmallInt>(data));
    case dtInt32:
      return PyLong_FromLong(Load<Int32>(data));
    case dtInt64:
    case dtAutoInc:
      return PyLong_FromLongLong(Load<Int64>(data));
    case dtUInt8:
      return PyLong_FromLong(Load<Byte>(data));
    case dtUInt16:
      return PyLong_FromLong(Load<Word>(data));
    case dtUInt32:
      return PyLong_FromUnsignedLong(Load<UInt32>(data));
    case dtUInt64:
      return PyLong_FromUnsignedLongLong(Load<UInt64>(data));
    case dtSingle:
      return PyFloat_FromDouble(Load<float>(data));
    case dtFloat:
    case dtCurrency:  // the record store holds a currency as a double
      return PyFloat_FromDouble(Load<double>(data));
    case dtExtended:
      return PyFloat_FromDouble(static_cast<double>(LoadExtended(data)));
    case dtBool:
      return PyBool_FromLong(Load<Word>(data) != 0 ? 1 : 0);
    default:
      return nullptr;
  }
}

// A time stamp as a time of day or as a date and time.
::PyObject* TimeStampToPython(const TSQLTimeStamp& s, bool timeOnly) {
  if (timeOnly) return NewTime(s.Hour, s.Minute, s.Second, static_cast<int>(s.Fractions));
  return NewDateTime(s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second,
                     static_cast<int>(s.Fractions));
}

// A date, time or time stamp a converter wrote: a day number, milliseconds of the day, or
// milliseconds in all.
::PyObject* ConvertedDateToPython(Word dataType, const Byte* buf) {
  switch (dataType) {
    case dtDate: {
      int y, m, d;
      DayNumberToDate(Load<Int32>(buf), y, m, d);
      return NewDate(y, m, d);
    }
    case dtTime: {
      const Int32 ms = Load<Int32>(buf);
      return NewTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 * 1000);
    }
    case dtDateTime: {
      const Int64 total = static_cast<Int64>(std::trunc(Load<double>(buf)));
      int y, m, d;
      DayNumberToDate(total / MSecsPerDay, y, m, d);
      const Int64 ms = total % MSecsPerDay;
      return NewDateTime(y, m, d, int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                         int(ms % 1000) * 1000);
    }
    default:
      return TimeStampToPython(Load<TSQLTimeStamp>(buf), dataType == dtTimeStampTime);
  }
}

// A value a converter wrote in the caller's form of dataType; null without an error set for a
// type this form does not cover.
::PyObject* ConvertedToPython(Word dataType, const Byte* buf, Word len) {
  // A converter writes no 10-byte float.
  if (IsNumberType(dataType) && dataType != dtExtended) return NumberToPython(dataType, buf);
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtGuid:
      return TextToPython(reinterpret_cast<const char*>(buf), len);
    case dtWideString:
    case dtExtWideString:
      return WideTextToPython(buf, len);
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtTimeStampTime:
      return ConvertedDateToPython(dataType, buf);
    case dtBytes:
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf), len);
    case dtVarBytes:
    case dtExtVarBytes:
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf + 2), Load<Word>(buf));
    default:
      return nullptr;
  }
}

// Whether a cast field's values are converted one by one from the kind each holds: a Variant
// or memo or BLOB that a value of another kind widened the field to, and a BLOB or memo cast to
// a text or byte string without a length (read whole, not within a mapped field's 16-bit
// length).
bool CastsEachValue(const TNyFieldDesc* field) {
  const Word held = field->DataType();
  const Word target = field->MapDataType;
  if (target == dtUnknown) return false;
  if (held == dtVariant) return true;
  if (held != dtBlob && held != dtMemo && held != dtWideMemo) return false;
  const bool text = target == dtString || target == dtWideString;
  if (field->Converter) return field->MapFieldLength < 0 && (text || target == dtBytes);
  return held == dtBlob ? target != dtBlob : !text;
}

// The bytes of a UTF-8 text that fit room without cutting a character.
size_t CutAtCharacter(const char* text, size_t room) {
  return room - size_t(GetIncompleteUtf8Tail(text, NativeInt(room)));
}

// The bytes of a text a cast keeps: whole, or cut to the cast's length at a character's end.
size_t CastTextLength(const TNyFieldDesc* field, std::string_view text) {
  if (field->MapFieldLength < 0 || text.size() <= size_t(field->MapFieldLength)) return text.size();
  return CutAtCharacter(text.data(), size_t(field->MapFieldLength));
}

// A byte string cast to bytes, to a binary object, or to the text its bytes are; bytes that are
// no UTF-8 text stay what they are, a binary object.
::PyObject* CastBytesToPython(const TNyFieldDesc* field, std::string_view bytes, Word target) {
  if (target == dtBytes) return PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size()));
  if (target == dtString) {
    ::PyObject* text = TextToPython(bytes.data(), CastTextLength(field, bytes));
    if (text || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
    PyErr_Clear();
  }
  return NewBinaryFromBytes(PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size())));
}

// The Variant kinds read as a signed 64-bit integer: the ordinal ones but Boolean and UInt64.
bool VarTypeIsSignedInteger(TVarType kind) {
  return kind != varBoolean && kind != varUInt64 && VarTypeIsOrdinal(kind);
}

// A Variant's value in the stored form of its own kind, as converters read it.
struct TStoredValue {
  Word DataType = dtUnknown;
  const Byte* Data = nullptr;
  Int32 Length = 0;
  alignas(8) Byte Scalar[sizeof(TSQLTimeStampOffset)] = {};
  AnsiString Text;
  std::string_view Bytes;  // a byte string's own bytes
};

bool StoredForm(TData* data, const Variant& value, TStoredValue& stored) {
  stored.Data = stored.Scalar;
  if (VarIsSQLTimeStampOffset(value)) {
    Store(stored.Scalar, VarToSQLTimeStampOffset(value));
    stored.DataType = dtSQLTimeStampOffset;
    stored.Length = sizeof(TSQLTimeStampOffset);
    return true;
  }
  if (VarIsSQLTimeStamp(value)) {
    Store(stored.Scalar, VarToSQLTimeStamp(value));
    stored.DataType = dtSQLTimeStamp;
    stored.Length = sizeof(TSQLTimeStamp);
    return true;
  }
  if (VarIsArray(value)) {
    // Bytes of their own length (no padding to drop): dtVarBytes, its length word first, as
    // far as that word reaches.
    const Int32 n = VarArrayHighBound(value, 1) - VarArrayLowBound(value, 1) + 1;
    const auto* bytes = static_cast<const char*>(VarArrayData(value));
    stored.Length = n > 0 ? n : 0;
    stored.Bytes = std::string_view(n > 0 ? bytes : "", size_t(stored.Length));
    if (stored.Length > 65535) {
      stored.DataType = dtBytes;
      stored.Data = reinterpret_cast<const Byte*>(bytes);
      return true;
    }
    stored.Text.resize(2 + size_t(stored.Length));
    Store<Word>(stored.Text.data(), Word(stored.Length));
    if (n > 0) std::memcpy(stored.Text.data() + 2, bytes, size_t(n));
    stored.DataType = dtVarBytes;
    stored.Data = reinterpret_cast<const Byte*>(stored.Text.data());
    return true;
  }
  const TVarType kind = value.VarType();
  if (kind == varBoolean) {
    Store<Word>(stored.Scalar, VarToBoolean(value) ? Word(0xFFFF) : Word(0));
    stored.DataType = dtBool;
    stored.Length = 2;
    return true;
  }
  if (VarTypeIsSignedInteger(kind)) {
    Store<Int64>(stored.Scalar, VarToInt64(value));
    stored.DataType = dtInt64;
    stored.Length = 8;
    return true;
  }
  if (VarTypeIsFloat(kind)) {
    Store<double>(stored.Scalar, VarToDouble(value));
    stored.DataType = dtFloat;
    stored.Length = 8;
    return true;
  }
  if (kind == varDate) {
    // The record's exchange form: milliseconds.
    data->DateTimeToBuf(VarToDateTime(value), stored.Scalar, false, dfMSecs);
    stored.DataType = dtDateTime;
    stored.Length = 8;
    return true;
  }
  if (!VarIsStr(value)) return false;
  stored.Text = VarToStr(value);
  stored.DataType = dtString;
  stored.Data = reinterpret_cast<const Byte*>(stored.Text.data());
  stored.Length = static_cast<Int32>(stored.Text.size());
  return true;
}

// A text as stored: in place after its length word (a GUID without one up to its NUL), or at
// the heap address the record holds.
[[gnu::always_inline]] inline ::PyObject* StoredTextToPython(Word dataType, const void* data,
                                                             const void* lenWord) {
  const Word len = lenWord ? Load<Word>(lenWord) : 0;
  switch (dataType) {
    case dtGuid:
      return TextToPython(static_cast<const char*>(data),
                          lenWord ? len : strnlen(static_cast<const char*>(data), 38));
    case dtExtString: {
      const char* text = Load<const char*>(data);
      return TextToPython(text ? text : "", text ? len : 0);
    }
    case dtWideString:
    case dtFixedWideChar:
      return WideTextToPython(data, len);
    case dtExtWideString: {
      const void* text = Load<const void*>(data);
      return WideTextToPython(text ? text : "", text ? len : 0);
    }
    default:
      return TextToPython(static_cast<const char*>(data), len);
  }
}

// A date, time or time stamp as stored: a TDateTime number, or a time stamp record whose
// column may ask for the time of day alone.
[[gnu::always_inline]] inline ::PyObject* StoredDateToPython(Word dataType, Word subDataType,
                                                             const void* data) {
  switch (dataType) {
    case dtSQLTimeStamp:
      return TimeStampToPython(Load<TSQLTimeStamp>(data), subDataType == dtTime);
    case dtTimeStampTime:
      return TimeStampToPython(Load<TSQLTimeStamp>(data), true);
    case dtSQLTimeStampOffset:
      return NewDateTimeOffset(Load<TSQLTimeStampOffset>(data));
    default:
      return DateTimeNumberToPython(Load<double>(data), dataType);
  }
}

// A byte string as stored: in place, or at the heap address the record holds; a fixed-size
// external one has no Python form.
[[gnu::always_inline]] inline ::PyObject* StoredBytesToPython(Word dataType, const void* data,
                                                              Word len) {
  switch (dataType) {
    case dtExtVarBytes: {
      const char* bytes = Load<const char*>(data);
      return PyBytes_FromStringAndSize(bytes, bytes ? len : 0);
    }
    case dtExtBytes:
      CannotCreate("bytes");
    default:
      return PyBytes_FromStringAndSize(static_cast<const char*>(data), len);
  }
}

// A BLOB as a binary object, a memo as a text. A small value still kept in the store's string
// heap is read there, without making its blob object.
::PyObject* StoredBlobToPython(TData* data, TFieldDesc* field, void* recBuf, const void* slot) {
  const Word dataType = field->DataType();
  const Byte* content = nullptr;
  UInt32 size = 0;
  if (THeapBlob::View(TData::GetObjectHandle(slot), content, size)) {
    const auto* bytes = reinterpret_cast<const char*>(content);
    if (dataType == dtBlob)
      return NewBinaryFromBytes(PyBytes_FromStringAndSize(bytes, Py_ssize_t(size)));
    if (dataType == dtWideMemo) return WideTextToPython(bytes, size / 2);
    return TextToPython(bytes, size);
  }
  const TBlob* blob = data->GetBlob(field, recBuf);
  if (dataType == dtBlob) return NewBinaryFromBytes(BlobBytes(blob));
  return MemoToPython(blob);
}

// The Python error pending (a datetime constructor's refusal) as the cast's failure, naming
// the column.
[[noreturn]] void CastRefused(const TNyFieldDesc* field) {
  PyObject *kind, *value, *traceback;
  PyErr_Fetch(&kind, &value, &traceback);
  TPyRef k(kind), v(value), t(traceback);
  AnsiString message;
  if (v) {
    TPyRef text(PyObject_Str(v.Get()));
    if (text) message = ObjectToText(text.Get());
    PyErr_Clear();
  }
  throw EDataMappingError(Format(SFieldMappingError, {field->Name, message}));
}

// The cast's failure for one value, naming the column, as the record set reports a mapping
// failure.
[[noreturn]] void CastFailed(const TNyFieldDesc* field, TConvertStatus status,
                             const Variant& value) {
  AnsiString text;
  try {
    if (!VarIsArray(value)) text = VarToStr(value);
  } catch (const Exception&) {
    // A value without a text form is reported without one.
  }
  const AnsiString message = status >= 1 && status <= ConvertStatusFailureCount
                                 ? Format(ConvertStatusMessages[status - 1], {text})
                                 : AnsiString();
  throw EDataMappingError(Format(SFieldMappingError, {field->Name, message}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Description

void TPythonCursor::BuildDescription() {
  Description.Reset();
  VisibleFields.clear();
  FieldNames.clear();
  FieldsChanged = false;
  ColumnCount = 0;
  TFieldDescs* fields = RecordSet->FieldDescs;
  std::vector<TNyFieldDesc*> visible;
  for (int i = 0; i < fields->Count(); ++i) {
    auto* field = dynamic_cast<TNyFieldDesc*>(fields->Items(i));
    if (!field || field->FieldDescKind != fdkData || field->HasParent()) continue;
    visible.push_back(field);
  }
  TPyRef tuple = TPyRef::Check(PyTuple_New(static_cast<Py_ssize_t>(visible.size())));
  std::vector<TPyRef> names;
  ::PyObject* type = PythonModuleTypes()->DescriptionType->GetTypeObjectAsObject();
  for (size_t c = 0; c < visible.size(); ++c) {
    TNyFieldDesc* f = visible[c];
    TPyRef item = TPyRef::Check(PyObject_CallObject(type, nullptr));
    const Word dataType = f->GetDataType();
    long displaySize = -1;
    long precision = -1;
    long scale = -1;
    if ((dataType >= dtString && dataType <= dtFixedWideChar) || dataType == dtBytes ||
        dataType == dtExtBytes || dataType == dtGuid)
      displaySize = f->GetLength();
    if (dataType == dtBCD || dataType == dtFMTBCD) {
      precision = f->GetLength();
      scale = f->Scale;
    }
    SetDescriptionFields(item.Get(), f->Name, f->DBType, displaySize, f->Size, precision, scale,
                         !f->Required);
    SetTupleItem(tuple.Get(), static_cast<Py_ssize_t>(c), item.Release());
    names.push_back(TPyRef::Check(TextToPython(f->Name.data(), f->Name.size())));
  }
  VisibleFields = std::move(visible);
  FieldNames = std::move(names);
  ColumnCount = static_cast<Int32>(VisibleFields.size());
  Description = std::move(tuple);
}

// ---------------------------------------------------------------------------------------------
// Values

::PyObject* TPythonCursor::VariantToPython(const Variant& Value, Word DateKind) {
  if (Value.IsNull() || Value.IsEmpty()) return NoneRef();
  if (VarIsSQLTimeStampOffset(Value)) return NewDateTimeOffset(VarToSQLTimeStampOffset(Value));
  if (VarIsSQLTimeStamp(Value))
    return TimeStampToPython(VarToSQLTimeStamp(Value),
                             DateKind == dtTime || DateKind == dtTimeStampTime);
  if (VarIsArray(Value)) {
    // Bytes as a BLOB reads: a binary object.
    const Int32 n = VarArrayHighBound(Value, 1) - VarArrayLowBound(Value, 1) + 1;
    return NewBinaryFromBytes(
        PyBytes_FromStringAndSize(static_cast<const char*>(VarArrayData(Value)), n > 0 ? n : 0));
  }
  const TVarType kind = Value.VarType();
  if (VarTypeIsSignedInteger(kind)) return PyLong_FromLongLong(VarToInt64(Value));
  if (VarTypeIsFloat(kind)) return PyFloat_FromDouble(VarToDouble(Value));
  switch (kind) {
    case varBoolean:
      return PyBool_FromLong(VarToBoolean(Value) ? 1 : 0);
    case varUInt64:
      return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(VarToInt64(Value)));
    case varDate:
      return DateTimeNumberToPython(VarToDateTime(Value), DateKind == dtDate || DateKind == dtTime
                                                              ? DateKind
                                                              : Word(dtDateTime));
    default:
      break;
  }
  if (VarIsStr(Value)) {
    const AnsiString text = VarToStr(Value);
    return TextToPython(text.data(), text.size());
  }
  throw Exception(SUnsupportedValueType);
}

::PyObject* TPythonCursor::FieldToPython(TNyFieldDesc* Field, void* RecBuf) {
  const bool each = CastsEachValue(Field);
  if (each || Field->Converter) {
    ::PyObject* obj = each ? CastToPython(Field, RecBuf) : ConvertedFieldToPython(Field, RecBuf);
    // A date the datetime types refuse (day 0, say): the cast cannot give its type.
    if (!obj && !PyErr_ExceptionMatches(PyExc_UnicodeError) &&
        (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_OverflowError)))
      CastRefused(Field);
    return obj;
  }
  return StoredToPython(Field, RecBuf);
}

::PyObject* TPythonCursor::ConvertedFieldToPython(TNyFieldDesc* Field, void* RecBuf) {
  // The value converted into the rule's type, in the caller's form.
  const Word dataType = Field->GetDataType();
  Byte* buf = CastBuffer(Field->GetLength());
  Word len = 0;
  bool blank = false;
  RecordSet->GetField(Field, RecBuf, buf, len, true, blank);
  if (blank) return NoneRef();
  if (::PyObject* obj = ConvertedToPython(dataType, buf, len)) return obj;
  if (PyErr_Occurred()) return nullptr;
  Variant value;
  RecordSet->GetMappedFieldAsVariant(Field, RecBuf, value);
  return VariantToPython(value);
}

::PyObject* TPythonCursor::StoredToPython(TNyFieldDesc* Field, void* RecBuf) {
  void* lenWord = nullptr;
  void* data = TData::GetDataOffsets(RecBuf, Field, lenWord);
  const Word dataType = Field->DataType();
  if (IsNumberType(dataType)) return NumberToPython(dataType, data);
  switch (dataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid:
    case dtExtString:
    case dtWideString:
    case dtFixedWideChar:
    case dtExtWideString:
      return StoredTextToPython(dataType, data, lenWord);
    case dtBCD:
    case dtFMTBCD:
      CannotCreate("float");
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtTimeStampTime:
    case dtSQLTimeStampOffset:
      return StoredDateToPython(dataType, Field->SubDataType(), data);
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtExtBytes:
      return StoredBytesToPython(dataType, data, lenWord ? Load<Word>(lenWord) : 0);
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      return StoredBlobToPython(RecordSet.get(), Field, RecBuf, data);
    case dtVariant: {
      Variant value;
      RecordSet->GetFieldAsVariant(Field, RecBuf, value);
      return VariantToPython(value, Field->SubDataType());
    }
    default:
      break;
  }
  if ((dataType >= 35 && dataType <= 38) || dataType == 40 || dataType == 41)
    throw Exception(SUnsupportedValueType);
  return NoneRef();
}

Byte* TPythonCursor::CastBuffer(size_t Units) {
  // Room for a text of that many UTF-16 units as UTF-8, and for the largest fixed-size value.
  const size_t need = (Units + 1) * 4 + 64;
  if (ValueBuffer.size() < need) ValueBuffer.resize(need);
  // A converter writes the whole value; nothing of an earlier one may show through.
  std::memset(ValueBuffer.data(), 0, 64);
  return ValueBuffer.data();
}

::PyObject* TPythonCursor::CastToPython(TNyFieldDesc* Field, void* RecBuf) {
  Variant value;
  RecordSet->GetFieldAsVariant(Field, RecBuf, value);
  if (value.IsNull() || value.IsEmpty()) return NoneRef();
  const Word target = Field->MapDataType;
  TStoredValue stored;
  if (!StoredForm(RecordSet.get(), value, stored))
    return VariantToPython(value, Field->SubDataType());
  if (stored.DataType == dtString && target == dtString)
    return TextToPython(stored.Text.data(), CastTextLength(Field, stored.Text));
  if ((stored.DataType == dtBytes || stored.DataType == dtVarBytes) &&
      (target == dtBytes || target == dtBlob || target == dtString))
    return CastBytesToPython(Field, stored.Bytes, target);
  if (stored.DataType == target) {
    if (::PyObject* obj = ConvertedToPython(target, stored.Data, Word(stored.Length))) return obj;
    return PyErr_Occurred() ? nullptr : VariantToPython(value, Field->SubDataType());
  }
  return ConvertCastValue(Field, value, stored.DataType, stored.Data, stored.Length);
}

::PyObject* TPythonCursor::ConvertCastValue(TNyFieldDesc* Field, const Variant& Value,
                                            Word DataType, const Byte* Data, Int32 Length) {
  const Word target = Field->MapDataType;
  TOnDemandConverter* converter =
      RecordSet->MapRules->GetConverterManager()->FindOnDemandConverter(DataType, target);
  // Without a converter the value is read as it is, as a column without one is.
  if (!converter || !converter->Converter) return VariantToPython(Value, Field->SubDataType());
  const bool sized =
      target == dtString || target == dtWideString || target == dtBytes || target == dtVarBytes;
  const Int32 room = !sized                       ? 64
                     : Field->MapFieldLength >= 0 ? Field->MapFieldLength
                                                  : std::max<Int32>(64, Length * 3);
  Byte* buf = CastBuffer(static_cast<size_t>(room));
  TConvertInfo info;
  info.StringHeap = RecordSet->StringHeap;
  info.Source = const_cast<Byte*>(Data);
  info.SourceLen = Length;
  info.Dest = buf;
  info.DestLen = room;
  info.IgnoreErrors = true;
  info.Format = Field->MapFormat;
  info.FormatSettings = &DefaultFormatSettings();
  const TConvertStatus status = converter->Converter(info);
  if (!CastKeepsValue(*Field, status)) CastFailed(Field, status, Value);
  Int32 len = sized ? info.DestLen : 0;
  if (target == dtBytes) len = std::min(len, info.SourceLen);
  return ConvertedToPython(target, buf, Word(std::clamp<Int32>(len, 0, 65535)));
}

// ---------------------------------------------------------------------------------------------
// Rows

namespace {

// A fetchall keeps the rows it makes, so that the record set can let go of its own, when the
// native rows it reads take at least this much memory.
constexpr Int64 KeepRowsBytes = 1 << 20;

::PyObject* TupleItem(::PyObject* tuple, Py_ssize_t index) {
  return PyTuple_GET_ITEM(tuple, index);
}
Py_ssize_t TupleSize(::PyObject* tuple) {
  return PyTuple_GET_SIZE(tuple);
}
PyTypeObject* TypeOf(::PyObject* obj) {
  return Py_TYPE(obj);
}
// A row tuple of values that hold no other objects (numbers, texts, bytes, binary objects,
// dates) can be part of no reference cycle: the collector need not look at it, as it would
// find out itself at its first pass.
void UntrackPlainTuple(::PyObject* tuple) {
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyType_IS_GC(Py_TYPE(PyTuple_GET_ITEM(tuple, i)))) return;
  PyObject_GC_UnTrack(tuple);
}

// The byte string a binary object holds; nil for one without value.
::PyObject* BinaryBytes(::PyObject* binary) {
  const Py_buffer* value = reinterpret_cast<TPyBinaryRec*>(binary)->value;
  return value ? value->obj : nullptr;
}

// An empty row of the row type with room for columns values.
[[gnu::always_inline]] inline TPyRef NewRow(TPythonCursorRowType rowType, Py_ssize_t columns) {
  if (rowType == rtDict) return TPyRef::Check(PyDict_New());
  if (rowType == rtList) return TPyRef::Check(PyList_New(columns));
  return TPyRef::Check(PyTuple_New(columns));
}

// Puts value (its reference is taken) at column c of a row NewRow made; a dict row keys it
// by the column's name.
void PutRowItem(TPythonCursorRowType rowType, ::PyObject* row, Py_ssize_t c, ::PyObject* value,
                const std::vector<TPyRef>& names) {
  if (rowType == rtDict) {
    const int failed = PyDict_SetItem(row, names[static_cast<size_t>(c)].Get(), value);
    DecRef(value);
    if (failed) RaisePythonError();
  } else if (rowType == rtList) {
    SetListItem(row, c, value);
  } else {
    SetTupleItem(row, c, value);
  }
}

}  // namespace

void TPythonCursor::SetUpNullIndicators() {
  // A deferred (smart) fetch reads values on the first test; otherwise plain fields need no
  // call. A BLOB field whose indicator says not null is not null; one marked null may still
  // hold content, which the record set decides.
  TNyRecordSet* rs = RecordSet.get();
  const bool direct = rs->SmartFetchState == sfNone;
  NullIndicators.resize(VisibleFields.size());
  for (size_t c = 0; c < VisibleFields.size(); ++c) {
    TNyFieldDesc* field = VisibleFields[c];
    TNullIndicator& null = NullIndicators[c];
    null.Offset = rs->DataSize + field->FieldNo - 1;
    if (direct && HasPlainNull(field))
      null.Kind = nkIndicator;
    else if (direct && field->IsBlob() && !field->HasParent() && field->FieldDescKind == fdkData)
      null.Kind = nkIndicatorThenRecordSet;
    else
      null.Kind = nkRecordSet;
  }
}

// Inline: the loop of FetchRows is its only caller.
[[gnu::always_inline]] inline TPyRef TPythonCursor::MakeRow(void* RecBuf) {
  TNyRecordSet* rs = RecordSet.get();
  const Byte* record = static_cast<const Byte*>(RecBuf);
  const Py_ssize_t columns = static_cast<Py_ssize_t>(VisibleFields.size());
  TPyRef row = NewRow(RowType, columns);
  for (Py_ssize_t c = 0; c < columns; ++c) {
    TNyFieldDesc* field = VisibleFields[static_cast<size_t>(c)];
    const TNullIndicator& indicator = NullIndicators[static_cast<size_t>(c)];
    const bool null = indicator.Kind == nkRecordSet
                          ? rs->GetNull(field, RecBuf)
                          : record[indicator.Offset] == 1 &&
                                (indicator.Kind == nkIndicator || rs->GetNull(field, RecBuf));
    ::PyObject* value;
    if (null) {
      value = IncRef(Py_None);
    } else {
      // A field no type cast matched is read as stored without the cast's tests.
      value = field->MapDataType == dtUnknown ? StoredToPython(field, RecBuf)
                                              : FieldToPython(field, RecBuf);
      if (!value) {
        // A stored text that is not UTF-8 is the column's data error, not the codec's.
        if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) CastRefused(field);
        RaisePythonError();
      }
    }
    PutRowItem(RowType, row.Get(), c, value, FieldNames);
  }
  return row;
}

void TPythonCursor::DropKeptRows() {
  TKeptRows dropped = std::move(Kept);
  Kept = TKeptRows();
}

bool TPythonCursor::StartKeeping(Int32 Total) {
  TNyRecordSet* rs = RecordSet.get();
  // Only a whole result read at once: rows still to come, or values read on demand, need the
  // record set as it is.
  if (RowType != rtTuple || RowNumber >= Total || rs->SmartFetchState != sfNone ||
      !rs->IsFetchFinished())
    return false;
  if (Kept.Any()) return true;
  if (Int64(Total - RowNumber) * rs->BlockManager->ItemSize() < KeepRowsBytes) return false;
  // The columns whose values can be binary objects: BLOBs, values of any kind, casts.
  std::vector<Py_ssize_t> binaryColumns;
  for (size_t c = 0; c < VisibleFields.size(); ++c) {
    const TNyFieldDesc* field = VisibleFields[c];
    if (field->DataType() == dtBlob || field->DataType() == dtVariant ||
        field->MapDataType != dtUnknown)
      binaryColumns.push_back(static_cast<Py_ssize_t>(c));
  }
  Kept.Rows.resize(size_t(Total));
  Kept.BinaryColumns = std::move(binaryColumns);
  Kept.BinaryType = PythonModuleTypes()->BinaryType->GetTypeObject();
  return true;
}

void TPythonCursor::KeepRow(Int32 Row, ::PyObject* Tuple) {
  for (const Py_ssize_t c : Kept.BinaryColumns) {
    ::PyObject* item = TupleItem(Tuple, c);
    if (TypeOf(item) != Kept.BinaryType) continue;
    // Its holder may give the object another value: the stored one is kept beside the row.
    ::PyObject* bytes = BinaryBytes(item);
    if (!bytes) continue;
    if (Kept.Bytes.size() < VisibleFields.size()) Kept.Bytes.resize(VisibleFields.size());
    std::vector<TPyRef>& column = Kept.Bytes[size_t(c)];
    if (column.empty()) column.resize(Kept.Rows.size());
    column[size_t(Row)] = TPyRef::Borrow(bytes);
  }
  // Last: a row counts as kept only with all it needs.
  Kept.Rows[size_t(Row)] = TPyRef::Borrow(Tuple);
}

TPyRef TPythonCursor::KeptRow(Int32 Row) {
  ::PyObject* tuple = Kept.Rows[size_t(Row)].Get();
  const Py_ssize_t columns = TupleSize(tuple);
  auto keptBytes = [&](Py_ssize_t c) -> ::PyObject* {
    if (size_t(c) >= Kept.Bytes.size() || Kept.Bytes[size_t(c)].empty()) return nullptr;
    return Kept.Bytes[size_t(c)][size_t(Row)].Get();
  };
  bool remade = false;
  for (Py_ssize_t c = 0; c < columns && !remade; ++c) remade = keptBytes(c) != nullptr;
  // The same tuple again: it cannot have changed.
  if (RowType == rtTuple && !remade) return TPyRef::Borrow(tuple);
  TPyRef row = NewRow(RowType, columns);
  for (Py_ssize_t c = 0; c < columns; ++c) {
    ::PyObject* bytes = keptBytes(c);
    // A binary object is made afresh from the stored bytes, as a native row gives it.
    ::PyObject* value = bytes ? NewBinaryFromBytes(IncRef(bytes)) : IncRef(TupleItem(tuple, c));
    if (!value) RaisePythonError();
    PutRowItem(RowType, row.Get(), c, value, FieldNames);
  }
  return row;
}

void TPythonCursor::PositionNative(Int32 Row) {
  TNyRecordSet* rs = RecordSet.get();
  PItemHeader current = rs->GetCurrentItem();
  // Before the first row, or on the row before Row: the next record is Row's.
  if (current ? ItemOrder(current) == Row : Row == 0 && !rs->GetEOF()) return;
  PItemHeader item = current ? current : rs->GetEOF() ? rs->GetLastItem() : rs->GetFirstItem();
  // Items keep the numbers they were fetched with, rows let go or not.
  while (item && ItemOrder(item) < Row + 1) item = ItemNext(item);
  while (item && ItemOrder(item) > Row + 1) item = ItemPrev(item);
  if (!item || ItemOrder(item) != Row + 1) throw Exception(SInvalidCursorPosition);
  if (PItemHeader prev = ItemPrev(item))
    rs->SetToItem(prev);
  else
    rs->SetToBegin();
}

void TPythonCursor::ReleaseKeptBlock(PBlockHeader Block) {
  TNyRecordSet* rs = RecordSet.get();
  Int32 first = 0;
  Int32 count = 0;
  if (!rs->FetchedBlockRows(Block, first, count)) return;
  for (Int32 r = first; r < first + count; ++r)
    if (!Kept.Has(r)) return;
  // The position does not matter while rows are kept: the next native read finds its place.
  if (PItemHeader current = rs->GetCurrentItem(); current && ItemBlock(current) == Block)
    rs->SetToEnd();
  rs->ReleaseFetchedBlock(Block);
}

void TPythonCursor::FetchRows(TPythonCursorFetchMode Mode, Int32 Count) {
  Result.Reset();
  TNyRecordSet* rs = RecordSet.get();
  if (!rs || !rs->Active) {
    State = psFetched;
    return;
  }
  // Worked out once per result (the whole result is read when the statement runs, so no field
  // changes its type after that).
  if (NullIndicators.size() != VisibleFields.size()) SetUpNullIndicators();
  const Int32 total = rs->GetRecordCount();
  // The list is made at the size the rows left after the current one suggest (the whole result
  // is in the store); rows beyond it are appended, unused room is cut at the end.
  TPyRef list;
  Py_ssize_t reserved = 0;
  Py_ssize_t filled = 0;
  if (Mode != fmOne) {
    Int64 left = Int64(total) - RowNumber;
    if (Mode == fmMany && left > Count) left = Count;
    reserved = left > 0 ? static_cast<Py_ssize_t>(left) : 0;
    list = TPyRef::Check(PyList_New(reserved));
  }
  // A fetchall of tuples keeps them, and the record set lets go of the blocks whose rows are
  // all kept as it goes: a large result is not held twice while its rows are made.
  const bool keep = Mode == fmAll && StartKeeping(total);
  const bool keptRows = Kept.Any();
  PBlockHeader converting = nullptr;  // the block of the native rows this call keeps
  bool atEnd = false;
  Int32 i = 0;
  TPyRef single;
  // A row that cannot be made consumes nothing: the call fails as a whole, and the next fetch
  // starts at the same row again, so that no error loses or skips a row.
  const PItemHeader startItem = rs->GetCurrentItem();
  const Int32 startRow = RowNumber;
  try {
    while (Mode == fmAll || i < Count) {
      TPyRef row;
      if (keptRows && RowNumber >= total) {
        atEnd = true;
        break;
      }
      if (keptRows && Kept.Has(RowNumber)) {
        row = KeptRow(RowNumber);
      } else {
        if (keptRows)
          PositionNative(RowNumber);
        else if (rs->GetEOF())
          break;
        rs->GetNextRecord(nullptr);
        if (rs->GetEOF()) {
          atEnd = true;
          break;
        }
        const PItemHeader item = rs->GetCurrentItem();
        if (keep && ItemBlock(item) != converting) {
          if (converting) ReleaseKeptBlock(converting);
          converting = ItemBlock(item);
        }
        row = MakeRow(ItemRecord(item));
        // The rows of a fetchall mostly stay; those of the other calls mostly go again soon.
        if (RowType == rtTuple && Mode == fmAll) UntrackPlainTuple(row.Get());
        if (keep) KeepRow(RowNumber, row.Get());
      }
      ++i;
      ++RowNumber;
      if (Mode == fmOne) {
        single = std::move(row);
      } else if (filled < reserved) {
        SetListItem(list.Get(), filled++, row.Release());
      } else if (PyList_Append(list.Get(), row.Get()) < 0) {
        RaisePythonError();
      } else {
        ++filled;
        ++reserved;
      }
    }
    if (converting) ReleaseKeptBlock(converting);
  } catch (...) {
    RowNumber = startRow;
    // With kept rows the next native read finds its place itself.
    if (!Kept.Any()) {
      if (startItem && startRow > 0)
        rs->SetToItem(startItem);
      else
        rs->SetToBegin();
    }
    throw;
  }
  if (Mode != fmOne && filled < ListSize(list.Get()) &&
      PyList_SetSlice(list.Get(), filled, ListSize(list.Get()), nullptr) < 0)
    RaisePythonError();
  if (Mode == fmOne)
    Result = std::move(single);
  else if (ListSize(list.Get()) > 0)
    Result = std::move(list);
  State = (keptRows ? atEnd : rs->GetEOF()) ? psFetched : psFetching;
}

::PyObject* TPythonCursor::TakeResult() {
  if (!Result) return NoneRef();
  return Result.Release();
}

bool TPythonCursor::Scroll(Int32 Value, TPythonCursorScrollMode Mode) {
  TNyRecordSet* rs = RecordSet.get();
  const Int64 target = Mode == smAbsolute ? Int64(Value) : Int64(Value) + RowNumber;
  if (target < 0 || !rs || !rs->Active) return false;
  if (Kept.Any()) {
    // Every row is still there, native or kept; the next fetch reads the row it names.
    if (target >= GetRowCount()) return false;
    RowNumber = static_cast<Int32>(target);
    return true;
  }
  if (target == 0) {
    rs->SetToBegin();
    RowNumber = 0;
    return true;
  }
  const Int32 count = GetRowCount();
  if (count >= 0 && target >= count) return false;
  // The position is the record before the next row to fetch: walk there from where we are.
  // Past the end, that record is the last one.
  if (rs->GetEOF()) {
    rs->SetToEnd();
    rs->GetPriorRecord(nullptr);
  }
  const PItemHeader item = rs->GetCurrentItem();
  const Int32 number = RowNumber;
  Int64 steps = target - RowNumber;
  while (steps < 0 && !rs->GetBOF()) {
    rs->GetPriorRecord(nullptr);
    --RowNumber;
    ++steps;
  }
  while (steps > 0 && !rs->GetEOF()) {
    rs->GetNextRecord(nullptr);
    if (rs->GetEOF()) break;
    ++RowNumber;
    --steps;
  }
  if (RowNumber != target) {
    RowNumber = number;
    if (item)
      rs->SetToItem(item);
    else
      rs->SetToBegin();
    return false;
  }
  if (RowNumber == 0) rs->SetToBegin();
  return true;
}

int TPythonCursor::SetRowTypeByName(const AnsiString& RowTypeName) {
  if (RowTypeName == "tuple")
    RowType = rtTuple;
  else if (RowTypeName == "list")
    RowType = rtList;
  else if (RowTypeName == "dict")
    RowType = rtDict;
  else if (RowTypeName == "object" && AllowsObjectRows())
    RowType = rtObject;
  else
    return -1;
  return 0;
}
