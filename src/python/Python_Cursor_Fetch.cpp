// TPythonCursor: the description of a result, reading its rows into Python objects, scrolling
// and the row types. Values are read straight from the record buffer; only fields with a
// type-cast converter and the date fields pass through ValueBuffer.

#include "python/Python_Cursor.h"

#include <cmath>
#include <cstring>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_Types.h"
#include "memdata/NyTimeStamp.h"
#include "python/Python_Binary.h"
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

// Types whose null test is the record's indicator byte: not BLOBs (a null BLOB with content
// reads as not null) nor types a provider answers for itself.
bool HasPlainNull(const TNyFieldDesc* field) {
  switch (field->DataType()) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtGuid:
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtAutoInc:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtExtended:
    case dtBool:
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtTimeStampTime:
    case dtSQLTimeStampOffset:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return !field->HasParent() && field->FieldDescKind == fdkData;
    default:
      return false;
  }
}

[[noreturn]] void CannotCreate(const char* kind) {
  throw Exception(Format(SCannotCreateFromValue, {AnsiString(kind)}));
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

::PyObject* TPythonCursor::VariantToPython(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty()) return NoneRef();
  if (VarIsSQLTimeStampOffset(Value)) return NewDateTimeOffset(VarToSQLTimeStampOffset(Value));
  if (VarIsSQLTimeStamp(Value)) {
    const TSQLTimeStamp s = VarToSQLTimeStamp(Value);
    return NewDateTime(s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second,
                       static_cast<int>(s.Fractions));
  }
  if (VarIsArray(Value)) {
    const Int32 n = VarArrayHighBound(Value, 1) - VarArrayLowBound(Value, 1) + 1;
    return PyBytes_FromStringAndSize(static_cast<const char*>(VarArrayData(Value)), n > 0 ? n : 0);
  }
  switch (Value.VarType()) {
    case varBoolean:
      return PyBool_FromLong(VarToBoolean(Value) ? 1 : 0);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return PyLong_FromLongLong(VarToInt64(Value));
    case varUInt64:
      return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(VarToInt64(Value)));
    case varSingle:
    case varDouble:
    case varCurrency:
      return PyFloat_FromDouble(VarToDouble(Value));
    case varDate:
      return DateTimeNumberToPython(VarToDateTime(Value), dtDateTime);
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
  if (Field->Converter) {
    // A type cast: the value converted into the rule's type, in the caller's form.
    const Word dataType = Field->GetDataType();
    const size_t need = (static_cast<size_t>(Field->GetLength()) + 1) * 4 + 64;
    if (ValueBuffer.size() < need) ValueBuffer.resize(need);
    Byte* buf = ValueBuffer.data();
    Word len = 0;
    bool blank = false;
    RecordSet->GetField(Field, RecBuf, buf, len, true, blank);
    if (blank) return NoneRef();
    switch (dataType) {
      case dtString:
      case dtExtString:
      case dtGuid:
        return TextToPython(reinterpret_cast<const char*>(buf), len);
      case dtWideString:
      case dtExtWideString:
        return WideTextToPython(buf, len);
      case dtInt8:
        return PyLong_FromLong(Load<signed char>(buf));
      case dtInt16:
        return PyLong_FromLong(Load<SmallInt>(buf));
      case dtInt32:
        return PyLong_FromLong(Load<Int32>(buf));
      case dtInt64:
      case dtAutoInc:
        return PyLong_FromLongLong(Load<Int64>(buf));
      case dtUInt8:
        return PyLong_FromLong(Load<Byte>(buf));
      case dtUInt16:
        return PyLong_FromLong(Load<Word>(buf));
      case dtUInt32:
        return PyLong_FromUnsignedLongLong(Load<UInt64>(buf));
      case dtUInt64:
        return PyLong_FromUnsignedLongLong(Load<UInt64>(buf));
      case dtSingle:
      case dtFloat:
      case dtCurrency:
        return PyFloat_FromDouble(Load<double>(buf));
      case dtBool:
        return PyBool_FromLong(Load<Word>(buf) != 0 ? 1 : 0);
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
      case dtSQLTimeStamp:
      case dtTimeStampTime: {
        const TSQLTimeStamp s = Load<TSQLTimeStamp>(buf);
        if (dataType == dtTimeStampTime)
          return NewTime(s.Hour, s.Minute, s.Second, static_cast<int>(s.Fractions));
        return NewDateTime(s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second,
                           static_cast<int>(s.Fractions));
      }
      case dtBytes:
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf), len);
      case dtVarBytes:
      case dtExtVarBytes:
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf + 2), Load<Word>(buf));
      default: {
        Variant value;
        RecordSet->GetMappedFieldAsVariant(Field, RecBuf, value);
        return VariantToPython(value);
      }
    }
  }

  void* lenWord = nullptr;
  void* data = TData::GetDataOffsets(RecBuf, Field, lenWord);
  const Word len = lenWord ? Load<Word>(lenWord) : 0;
  const Word dataType = Field->DataType();
  switch (dataType) {
    case dtString:
    case dtFixedChar:
      return TextToPython(static_cast<const char*>(data), len);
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
    case dtBCD:
    case dtFMTBCD:
      CannotCreate("float");
    case dtDate:
    case dtTime:
    case dtDateTime:
      return DateTimeNumberToPython(Load<double>(data), dataType);
    case dtSQLTimeStamp: {
      const TSQLTimeStamp s = Load<TSQLTimeStamp>(data);
      if (Field->SubDataType() == dtTime)
        return NewTime(s.Hour, s.Minute, s.Second, static_cast<int>(s.Fractions));
      return NewDateTime(s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second,
                         static_cast<int>(s.Fractions));
    }
    case dtTimeStampTime: {
      const TSQLTimeStamp s = Load<TSQLTimeStamp>(data);
      return NewTime(s.Hour, s.Minute, s.Second, static_cast<int>(s.Fractions));
    }
    case dtSQLTimeStampOffset:
      return NewDateTimeOffset(Load<TSQLTimeStampOffset>(data));
    case dtBool:
      return PyBool_FromLong(Load<Word>(data) != 0 ? 1 : 0);
    case dtBytes:
    case dtVarBytes:
      return PyBytes_FromStringAndSize(static_cast<const char*>(data), len);
    case dtExtVarBytes: {
      const char* bytes = Load<const char*>(data);
      return PyBytes_FromStringAndSize(bytes, bytes ? len : 0);
    }
    case dtExtBytes:
      CannotCreate("bytes");
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // A small value still kept in the store's string heap is read there, without making its
      // blob object.
      const Byte* content = nullptr;
      UInt32 size = 0;
      if (THeapBlob::View(TData::GetObjectHandle(data), content, size)) {
        const auto* bytes = reinterpret_cast<const char*>(content);
        if (dataType == dtBlob)
          return NewBinaryFromBytes(PyBytes_FromStringAndSize(bytes, Py_ssize_t(size)));
        if (dataType == dtWideMemo) return WideTextToPython(bytes, size / 2);
        return TextToPython(bytes, size);
      }
      const TBlob* blob = RecordSet->GetBlob(Field, RecBuf);
      if (dataType == dtBlob) return NewBinaryFromBytes(BlobBytes(blob));
      return MemoToPython(blob);
    }
    case dtVariant: {
      Variant value;
      RecordSet->GetFieldAsVariant(Field, RecBuf, value);
      return VariantToPython(value);
    }
    default:
      break;
  }
  if ((dataType >= 35 && dataType <= 38) || dataType == 40 || dataType == 41)
    throw Exception(SUnsupportedValueType);
  return NoneRef();
}

// ---------------------------------------------------------------------------------------------
// Rows

void TPythonCursor::FetchRows(TPythonCursorFetchMode Mode, Int32 Count) {
  Result.Reset();
  TNyRecordSet* rs = RecordSet.get();
  if (!rs || !rs->Active) {
    State = psFetched;
    return;
  }
  const Py_ssize_t columns = static_cast<Py_ssize_t>(VisibleFields.size());
  // A deferred (smart) fetch reads values on the first test; otherwise plain fields need no call.
  // A BLOB field whose indicator says not null is not null; one marked null may still hold
  // content, which the record set decides (-2 - the indicator's offset).
  // Worked out once per result (the whole result is read when the statement runs, so no field
  // changes its type after that).
  if (NullIndicators.size() != VisibleFields.size()) {
    NullIndicators.resize(VisibleFields.size());
    for (size_t c = 0; c < VisibleFields.size(); ++c) {
      TNyFieldDesc* field = VisibleFields[c];
      const Int32 offset = rs->DataSize + field->FieldNo - 1;
      const bool direct = rs->SmartFetchState == sfNone;
      if (direct && HasPlainNull(field))
        NullIndicators[c] = offset;
      else if (direct && field->IsBlob() && !field->HasParent() && field->FieldDescKind == fdkData)
        NullIndicators[c] = -2 - offset;
      else
        NullIndicators[c] = -1;
    }
  }
  // The list is made at the size the rows left after the current one suggest (the whole result
  // is in the store); rows beyond it are appended, unused room is cut at the end.
  TPyRef list;
  Py_ssize_t reserved = 0;
  Py_ssize_t filled = 0;
  if (Mode != fmOne) {
    Int64 left = Int64(rs->GetRecordCount()) - RowNumber;
    if (Mode == fmMany && left > Count) left = Count;
    reserved = left > 0 ? static_cast<Py_ssize_t>(left) : 0;
    list = TPyRef::Check(PyList_New(reserved));
  }
  Int32 i = 0;
  TPyRef single;
  while (!rs->GetEOF() && (Mode == fmAll || i < Count)) {
    rs->GetNextRecord(nullptr);
    if (rs->GetEOF()) break;
    void* recBuf = ItemRecord(rs->GetCurrentItem());
    const Byte* record = static_cast<const Byte*>(recBuf);
    TPyRef row;
    if (RowType == rtDict)
      row = TPyRef::Check(PyDict_New());
    else if (RowType == rtList)
      row = TPyRef::Check(PyList_New(columns));
    else
      row = TPyRef::Check(PyTuple_New(columns));
    for (Py_ssize_t c = 0; c < columns; ++c) {
      TNyFieldDesc* field = VisibleFields[static_cast<size_t>(c)];
      const Int32 indicator = NullIndicators[static_cast<size_t>(c)];
      ::PyObject* value;
      const bool null = indicator >= 0 ? record[indicator] == 1
                        : indicator == -1
                            ? rs->GetNull(field, recBuf)
                            : record[-2 - indicator] == 1 && rs->GetNull(field, recBuf);
      if (null) {
        value = IncRef(Py_None);
      } else {
        value = FieldToPython(field, recBuf);
        if (!value) RaisePythonError();
      }
      if (RowType == rtDict) {
        const int failed =
            PyDict_SetItem(row.Get(), FieldNames[static_cast<size_t>(c)].Get(), value);
        DecRef(value);
        if (failed) RaisePythonError();
      } else if (RowType == rtList) {
        SetListItem(row.Get(), c, value);
      } else {
        SetTupleItem(row.Get(), c, value);
      }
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
  if (Mode != fmOne && filled < ListSize(list.Get()) &&
      PyList_SetSlice(list.Get(), filled, ListSize(list.Get()), nullptr) < 0)
    RaisePythonError();
  if (Mode == fmOne)
    Result = std::move(single);
  else if (ListSize(list.Get()) > 0)
    Result = std::move(list);
  State = rs->GetEOF() ? psFetched : psFetching;
}

::PyObject* TPythonCursor::TakeResult() {
  if (!Result) return NoneRef();
  return Result.Release();
}

bool TPythonCursor::Scroll(Int32 Value, TPythonCursorScrollMode Mode) {
  TNyRecordSet* rs = RecordSet.get();
  const Int64 target = Mode == smAbsolute ? Int64(Value) : Int64(Value) + RowNumber;
  if (target < 0 || !rs || !rs->Active) return false;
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
