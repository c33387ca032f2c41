// TPythonCursor: the parameter values of a statement taken from Python (by position or by name,
// the rows of executemany window by window), each parameter's data type from the input sizes and
// the values, and the values converted into the command's parameters.

#include "python/Python_Cursor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "memdata/NyTimeStamp.h"
#include "python/Python_Errors.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace {

inline constexpr const char* SIncorrectInputSizes = "incorrect number of inputsizes, expected %d";
inline constexpr const char* SInvalidInputSize =
    "invalid inputsize, must be an `int` or Type Object";
inline constexpr const char* SParamNotFound = "parameter `%s` not found";
inline constexpr const char* SValueOutOfRange = "value out of range";
inline constexpr const char* SUnsupportedValueType = "unsupported value type";

// The bounds run from 0 to size - 1, so a size of 0 gives the bounds 0 and -1, an empty array. The
// copy is skipped then, which lets PythonToValue pass a null pointer with size 0.
Variant BytesVariant(const char* data, Py_ssize_t size) {
  Variant v = VarArrayCreate(0, static_cast<Int32>(size) - 1, varByte);
  if (size > 0) {
    std::memcpy(VarArrayLock(v), data, static_cast<size_t>(size));
    VarArrayUnlock(v);
  }
  return v;
}

// The interpreter's macros name the type that TPythonObject's member hides in member functions.
bool IsTrue(::PyObject* obj) {
  return obj == Py_True;
}
bool IsBytesObject(::PyObject* obj) {
  return PyBytes_Check(obj);
}
Py_ssize_t BytesSize(::PyObject* obj) {
  return PyBytes_GET_SIZE(obj);
}
const char* BytesData(::PyObject* obj) {
  return PyBytes_AS_STRING(obj);
}
PyTypeObject* TypeOf(::PyObject* obj) {
  return Py_TYPE(obj);
}

// -1 is both PyLong_AsLong's error mark and a valid value, so the interpreter's error flag
// decides. The days of a negative timedelta are such a case: -5 hours is stored as days = -1,
// seconds = 68400.
long IntAttr(::PyObject* obj, const char* name) {
  TPyRef value = TPyRef::Check(PyObject_GetAttrString(obj, name));
  const long v = PyLong_AsLong(value.Get());
  if (v == -1 && PyErr_Occurred()) RaisePythonError();
  return v;
}

// The offset from UTC of an aware datetime or time; empty for a naive one.
TPyRef UtcOffset(::PyObject* obj) {
  TPyRef offset = TPyRef::Check(PyObject_CallMethod(obj, "utcoffset", nullptr));
  // None means naive. The empty reference lets PythonToValue test for an offset with a plain
  // condition.
  if (offset.Get() == Py_None) return TPyRef();
  return offset;
}

// A time of day moved back by an offset (a timedelta), around midnight.
void ShiftTimeOfDay(TSQLTimeStamp& stamp, ::PyObject* offset) {
  constexpr Int64 Day = 86400LL * 1000000;
  // The three parts must be summed, as a timedelta carries its sign in days alone. For -05:00 this
  // is -86400 + 68400 = -18000 seconds, and subtracting it below moves the time forward by five
  // hours.
  const Int64 shift =
      (Int64(IntAttr(offset, "days")) * 86400 + IntAttr(offset, "seconds")) * 1000000 +
      IntAttr(offset, "microseconds");
  Int64 t = ((Int64(stamp.Hour) * 60 + stamp.Minute) * 60 + stamp.Second) * 1000000 +
            stamp.Fractions - shift;
  // The % of C++ keeps the sign of the dividend, so Day is added before the second %. 01:00 at
  // +02:00 gives minus one hour, which becomes 23:00.
  t = ((t % Day) + Day) % Day;
  stamp.Fractions = static_cast<UInt32>(t % 1000000);
  // The microseconds are taken off first, so t now counts whole seconds below 86400 and the hour
  // cannot pass 23.
  t /= 1000000;
  stamp.Second = static_cast<Word>(t % 60);
  stamp.Minute = static_cast<Word>(t / 60 % 60);
  stamp.Hour = static_cast<Word>(t / 3600);
}

}  // namespace

TPythonParamInfo TPythonCursor::GetInputSize(Int32 Index) {
  TPythonParamInfo info;
  // Without input sizes the default info is returned, and AssignParamRow derives the type from the
  // values.
  if (!InputSizes) return info;
  ::PyObject* item = InputSizes->GetItem(Index);
  if (!item) RaisePythonError();
  switch (GetObjectKind(item)) {
    case ptLong:
      // A plain int stands for text of that length. AssignParamRow takes the size as a lower
      // limit, and longer values raise it.
      info.Kind = ptUnicode;
      info.Size = PyLong_AsLongLong(item);
      if (info.Size == -1 && PyErr_Occurred()) RaisePythonError();
      break;
    case ptType: {
      info.Kind = GetTypeKind(reinterpret_cast<PyTypeObject*>(item));
      // A type specific to the database module is resolved to its data type at once, because the
      // kind alone does not tell which one it is.
      if (info.Kind == ptSpecific) {
        Word sub = 0;
        info.DataType = CurrentModuleState()->Class->SpecificTypeToDataType(
            reinterpret_cast<PyTypeObject*>(item), sub);
      }
      break;
    }
    // None leaves this one parameter to be typed by its values.
    case ptNone:
      break;
    default:
      throw Exception(SInvalidInputSize);
  }
  return info;
}

void TPythonCursor::SetValueInfo(TPytonValueInfo& Info, ::PyObject* Obj) {
  // The pointer is stored without taking a reference here. The row references in Info.Rows keep
  // the containers of the values alive until AssignParamRow has read them.
  Info.Obj = Obj;
  Info.Kind = GetObjectKind(Obj);
  Info.Size = 0;
  // bytearray, memoryview and other byte buffers bind as bytes; the module's special numbers as
  // the floats they stand for.
  if (Info.Kind == ptUnknown && PyObject_CheckBuffer(Obj)) Info.Kind = ptBytes;
  if (Info.Kind == ptNaN || Info.Kind == ptInfinity || Info.Kind == ptNegInfinity)
    Info.Kind = ptFloat;
  switch (Info.Kind) {
    case ptUnicode: {
      Py_ssize_t size = 0;
      // The size counts UTF-8 bytes, not characters: a text of one "é" has size 2.
      if (!PyUnicode_AsUTF8AndSize(Obj, &size)) RaisePythonError();
      Info.Size = size;
      break;
    }
    case ptBytes:
      if (IsBytesObject(Obj)) {
        Info.Size = BytesSize(Obj);
      } else {
        // The view is taken just to learn the length and is released at once, since an exporter
        // such as a bytearray cannot be resized while a view is held. PythonToValue takes its own
        // view later.
        Py_buffer view;
        if (PyObject_GetBuffer(Obj, &view, PyBUF_SIMPLE) < 0) RaisePythonError();
        Info.Size = view.len;
        PyBuffer_Release(&view);
      }
      break;
    case ptBinary: {
      const Py_buffer* value = reinterpret_cast<TPyBinaryRec*>(Obj)->value;
      Info.Size = value ? value->len : 0;
      break;
    }
    default:
      break;
  }
}

namespace {

// Rows per window of a windowed executemany: about this many values at a time.
constexpr Int64 WindowValues = 16384;
// Caps the window for narrow statements: 2 parameters would allow 8192 rows and get 4096, while 10
// parameters get 16384 / 10 = 1638.
constexpr Int64 MaxWindowRows = 4096;

}  // namespace

// Records the values of one row in slot RowIndex of each parameter. The caller must have made that
// slot in every Values list beforehand, as the index is not checked here.
void TPythonCursor::FillParamRow(TPythonParamInfoRec& Info, TPythonSequence& Row, Int32 RowIndex) {
  TParamDescs* params = GetCommand()->GetParams();
  // The count must match exactly, so a dict with surplus keys is refused as well as a row that is
  // too short.
  if (Row.Count != params->Count()) throw Exception(SIncorrectParamValues);
  auto fill = [&](Int32 target, ::PyObject* item) {
    SetValueInfo(Info.Params[static_cast<size_t>(target)].Values[static_cast<size_t>(RowIndex)],
                 item);
  };
  if (Row.Kind != ptDict) {
    for (Int64 j = 0; j < Row.Count; ++j) {
      ::PyObject* item = Row.GetItem(j);
      if (!item) RaisePythonError();
      fill(static_cast<Int32>(j), item);
    }
    return;
  }
  // The name map is built for the first dict row and reused for the later ones, so executemany
  // does not lower-case the parameter names again for each row.
  if (!Info.NameIndexesMade) {
    // Counting down lets the first of several parameters with the same name win: for a, b, a the
    // entry for "a" is written as 2 and then overwritten with 0. Names are matched without regard
    // to case.
    for (Int32 k = params->Count() - 1; k >= 0; --k)
      Info.NameIndexes[LowerCase(params->GetItem(k)->GetName())] = k;
    Info.NameIndexesMade = true;
  }
  // The dict's own order, in one pass.
  Py_ssize_t pos = 0;
  ::PyObject* key = nullptr;
  ::PyObject* item = nullptr;
  for (Int32 j = 0; j < Row.Count && PyDict_Next(Row.Obj, &pos, &key, &item); ++j) {
    const AnsiString name = ObjectToText(key);
    Int32 target = j;
    // A key with empty text falls back to its position in the dict, so as the first entry it fills
    // parameter 0.
    if (!name.empty()) {
      const auto found = Info.NameIndexes.find(LowerCase(name));
      if (found == Info.NameIndexes.end()) throw Exception(Format(SParamNotFound, {name}));
      target = found->second;
    }
    fill(target, item);
  }
}

// Prepares Info for execution in one of three ways: a single row, all rows of executemany at once,
// or the first window of a windowed executemany.
void TPythonCursor::CollectParamValues(TPythonParamInfoRec& Info, ::PyObject* Parameters,
                                       bool Many) {
  TParamDescs* params = GetCommand()->GetParams();
  const Int32 count = params->Count();
  // One size per parameter is required, which is what lets GetInputSize index the sequence by
  // parameter number.
  if (InputSizes && InputSizes->Count != count)
    throw Exception(Format(SIncorrectInputSizes, {count}));
  // A value that is no container of parameters is the one parameter itself.
  TPyRef single;
  // The wrapping tuple is owned by a variable outside this block, since Parameters points to it
  // for the rest of the method. With Many the argument must itself be a source of rows, so it is
  // not wrapped.
  if (GetObjectKind(Parameters) == ptUnknown && !Many) {
    single = TPyRef::Check(PyTuple_Pack(1, Parameters));
    Parameters = single.Get();
  }
  Info.Params.clear();
  Info.Rows.clear();
  for (Int32 i = 0; i < count; ++i) Info.Params.push_back(GetInputSize(i));
  // A statement with a result set skips the windows and loads all its rows below.
  if (Many && !HasResultSet()) {
    // Rows run window by window as they come, an iterator's included; the execution keeps them
    // all or none.
    Info.Windowed = true;
    if (GetObjectKind(Parameters) == ptIterator)
      Info.Iterator = TPyRef::Borrow(Parameters);
    else
      Info.Source = std::make_unique<TPythonSequence>(Parameters);
    Info.NextRow = 0;
    // The first window is filled right here, so RowCount and the values are ready on return. Each
    // later window needs another call of FillParamWindow.
    FillParamWindow(Info);
    return;
  }
  TPythonSequence sequence(Parameters);
  Info.Rows.push_back(TPyRef::Borrow(sequence.Obj));
  Info.RowCount = Many ? static_cast<Int32>(sequence.Count) : 1;
  // The slots are made before any row is read, because FillParamRow writes to them by index.
  for (TPythonParamInfo& param : Info.Params)
    param.Values.assign(static_cast<size_t>(Info.RowCount), TPytonValueInfo());
  if (!Many) {
    FillParamRow(Info, sequence, 0);
    return;
  }
  for (Int32 i = 0; i < Info.RowCount; ++i) {
    ::PyObject* item = sequence.GetItem(i);
    if (!item) RaisePythonError();
    TPythonSequence row(item);
    // Each row is referenced on its own, as the local sequence wrapper ends with the loop step
    // while the recorded values are still needed.
    Info.Rows.push_back(TPyRef::Borrow(row.Obj));
    FillParamRow(Info, row, i);
  }
}

// Replaces the current window with the next rows of the source. Returns false when there was no
// row left, and sets Info.More to tell whether another window follows.
bool TPythonCursor::FillParamWindow(TPythonParamInfoRec& Info) {
  // At least 1, so that a statement without parameters does not divide by zero. The limit is
  // raised to 1 likewise, or a row of more than 16384 values would never be taken.
  const Int64 paramCount = std::max<Int64>(1, static_cast<Int64>(Info.Params.size()));
  const Int64 limit = std::max<Int64>(1, std::min(MaxWindowRows, WindowValues / paramCount));
  // This gives up the references to the previous window's rows, so the values recorded for them
  // must have been bound by now. Their lists are cleared just below.
  Info.Rows.clear();
  Info.RowCount = 0;
  // Room for the rows of a container that this window takes: a few rows cost few allocations.
  const Int64 expected = Info.Iterator ? 0 : std::min(limit, Info.Source->Count - Info.NextRow);
  Info.Rows.reserve(static_cast<size_t>(std::max<Int64>(expected, 0)));
  for (TPythonParamInfo& param : Info.Params) {
    param.Values.clear();
    param.Values.reserve(static_cast<size_t>(std::max<Int64>(expected, 0)));
  }
  // The next row as a new reference; empty when the source has none left.
  auto next = [&]() -> TPyRef {
    if (!Info.Iterator) {
      if (Info.NextRow >= Info.Source->Count) return TPyRef();
      ::PyObject* item = Info.Source->GetItem(Info.NextRow++);
      if (!item) RaisePythonError();
      return TPyRef::Borrow(item);
    }
    // The row read ahead at the end of the previous window comes first, or it would be lost.
    if (Info.Ahead) return std::move(Info.Ahead);
    TPyRef item(PyIter_Next(Info.Iterator.Get()));
    // An iterator that raises ends with its error, not with fewer rows.
    if (!item && PyErr_Occurred()) RaisePythonError();
    return item;
  };
  for (Int64 r = 0; r < limit; ++r) {
    TPyRef item = next();
    if (!item) break;
    TPythonSequence row(item.Get());
    Info.Rows.push_back(TPyRef::Borrow(row.Obj));
    // Every parameter gets an empty slot for this row first. RowCount is still the index of that
    // slot and is raised after the row has been filled.
    for (TPythonParamInfo& param : Info.Params) param.Values.emplace_back();
    FillParamRow(Info, row, Info.RowCount);
    ++Info.RowCount;
  }
  if (Info.Iterator) {
    // An iterator cannot tell whether it has more without being asked. Just a full window needs
    // the look ahead, since a shorter one ended because nothing was left. With exactly 4096 rows
    // of 2 parameters the look finds nothing, More is false and no empty window follows.
    if (Info.RowCount == limit) Info.Ahead = next();
    Info.More = static_cast<bool>(Info.Ahead);
  } else {
    Info.More = Info.NextRow < Info.Source->Count;
  }
  return Info.RowCount > 0;
}

void TPythonCursor::SetParamDataType(TParamDesc* Param, Word DataType, Word SubDataType) {
  Param->SetDataType(DataType);
  Param->SetSubDataType(SubDataType);
}

// Converts one object by the kind SetValueInfo found for it. Errors leave as exceptions, either
// the interpreter's own or a database error for a value that cannot be bound.
Variant TPythonCursor::PythonToValue(::PyObject* Obj, TPythonType Kind) {
  switch (Kind) {
    case ptNone:
      return Variant::Null();
    case ptBool:
      return Variant(IsTrue(Obj));
    case ptLong: {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(Obj, &overflow);
      // Integers must fit in 64 signed bits: 2**63 overflows and ends as a data error instead of
      // wrapping round.
      if (overflow != 0) throw EPythonDbError(SDataError, SValueOutOfRange);
      if (v == -1 && PyErr_Occurred()) RaisePythonError();
      return Variant(static_cast<Int64>(v));
    }
    case ptFloat: {
      // SetValueInfo gave the module's special numbers the kind ptFloat, so the object itself is
      // asked again which of them it is.
      const TPythonType special = GetObjectKind(Obj);
      if (special == ptNaN) return Variant(std::numeric_limits<double>::quiet_NaN());
      if (special == ptInfinity) return Variant(std::numeric_limits<double>::infinity());
      if (special == ptNegInfinity) return Variant(-std::numeric_limits<double>::infinity());
      const double v = PyFloat_AsDouble(Obj);
      if (v == -1.0 && PyErr_Occurred()) RaisePythonError();
      return Variant(v);
    }
    case ptUnicode: {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(Obj, &size);
      if (!text) RaisePythonError();
      // The length goes along with the pointer, so a NUL character inside the text does not end
      // it.
      return Variant(std::string_view(text, static_cast<size_t>(size)));
    }
    case ptBytes: {
      if (IsBytesObject(Obj)) return BytesVariant(BytesData(Obj), BytesSize(Obj));
      Py_buffer view;
      // The bytes must be contiguous, because view.len bytes are copied from view.buf in one
      // piece.
      if (PyObject_GetBuffer(Obj, &view, PyBUF_CONTIG_RO) < 0) RaisePythonError();
      Variant v;
      // The view has to be released on failure too, or the exporter would stay locked after the
      // exception.
      try {
        v = BytesVariant(static_cast<const char*>(view.buf), view.len);
      } catch (...) {
        PyBuffer_Release(&view);
        throw;
      }
      PyBuffer_Release(&view);
      return v;
    }
    case ptBinary: {
      const Py_buffer* value = reinterpret_cast<TPyBinaryRec*>(Obj)->value;
      // A binary object without a value is bound as empty bytes, not as NULL.
      if (!value) return BytesVariant(nullptr, 0);
      return BytesVariant(static_cast<const char*>(value->buf), value->len);
    }
    case ptDate:
    case ptDateTime:
    case ptTime: {
      // An aware value is bound as its UTC time, so that it keeps its instant.
      TPyRef offset = Kind == ptDate ? TPyRef() : UtcOffset(Obj);
      // Owns the shifted datetime, since Obj is pointed at it while the attributes are read below.
      TPyRef utc;
      // Subtracting in Python carries over into the date: 01:00 on the first of a month at +02:00
      // becomes 23:00 on the last day of the month before.
      if (offset && Kind == ptDateTime) {
        utc = TPyRef::Check(PyNumber_Subtract(Obj, offset.Get()));
        Obj = utc.Get();
      }
      TSQLTimeStamp stamp{};
      if (Kind == ptTime) {
        // A time has no date of its own and gets day zero of TDateTime.
        stamp.Year = 1899;
        stamp.Month = 12;
        stamp.Day = 30;
      } else {
        stamp.Year = static_cast<SmallInt>(IntAttr(Obj, "year"));
        stamp.Month = static_cast<Word>(IntAttr(Obj, "month"));
        stamp.Day = static_cast<Word>(IntAttr(Obj, "day"));
      }
      if (Kind == ptDate)
        return Variant(EncodeDate(static_cast<Word>(stamp.Year), stamp.Month, stamp.Day));
      stamp.Hour = static_cast<Word>(IntAttr(Obj, "hour"));
      stamp.Minute = static_cast<Word>(IntAttr(Obj, "minute"));
      stamp.Second = static_cast<Word>(IntAttr(Obj, "second"));
      // Microseconds: the provider binds time stamp fractions as such.
      stamp.Fractions = static_cast<UInt32>(IntAttr(Obj, "microsecond"));
      // Python cannot subtract a timedelta from a time object, so the fields read above are
      // shifted instead.
      if (offset && Kind == ptTime) ShiftTimeOfDay(stamp, offset.Get());
      return VarSQLTimeStampCreate(stamp);
    }
    default:
      throw EPythonDbError(SProgrammingError, SUnsupportedValueType);
  }
}

// Binds either all rows as an array, when Row is negative, or the one row with that index as a
// plain value. Data type and size are settled from the rows being bound, before any value is set.
void TPythonCursor::AssignParamRow(TParamDescs* Params, Int32 Rows, TPythonParamInfoRec& Info,
                                   Int32 Row) {
  Int32 arraySize;
  Int32 first;
  Int32 last;
  if (Row < 0) {
    arraySize = Rows < 1 ? 1 : Rows;
    first = 0;
    // With no rows, last is -1: both loops are skipped and the parameter stays a single NULL.
    last = Rows - 1;
  } else {
    arraySize = 1;
    first = Row;
    // A Row past the end gives an empty range in the same way, for example 0 to -1 for row 0 of no
    // rows.
    last = Row < Rows ? Row : Row - 1;
  }
  const TPythonModuleMappingClass* module = CurrentModuleState()->Class;
  for (Int32 p = 0; p < Params->Count(); ++p) {
    TParamDesc* param = Params->GetItem(p);
    TPythonParamInfo& info = Info.Params[static_cast<size_t>(p)];
    TPythonType kind = info.Kind;
    Word dataType = info.DataType;
    Word subType = 0;
    Int64 size = info.Kind != ptUnknown && info.Size > 0 ? info.Size : 0;
    for (Int32 r = first; r <= last; ++r) {
      const TPytonValueInfo& value = info.Values[static_cast<size_t>(r)];
      // The first value that is not None decides the kind, unless the input sizes did. For None,
      // 5, "x" it goes from ptNone to ptLong and stays there.
      if (kind == ptUnknown || (kind == ptNone && value.Kind != ptUnknown)) kind = value.Kind;
      if (kind == ptSpecific && dataType == 0 && value.Obj)
        dataType = module->SpecificTypeToDataType(TypeOf(value.Obj), subType);
      // The largest size counts: texts of 50, 3 and 80 bytes give 80, so one type fits every row.
      if (value.Size > size) size = value.Size;
    }
    if (dataType == 0) dataType = module->PythonTypeToDataType(kind, size, subType);
    SetParamDataType(param, dataType, subType);
    if (param->GetArraySize() != arraySize) param->SetArraySize(arraySize);
    param->SetNull(true);
    if (arraySize < 2) param->SetValue(Variant::Null());
    for (Int32 r = first; r <= last; ++r) {
      const TPytonValueInfo& value = info.Values[static_cast<size_t>(r)];
      // A slot without an object differs from one holding None, which goes through PythonToValue
      // and becomes NULL there.
      if (!value.Obj) {
        // The array may hold a value of an earlier window.
        if (arraySize >= 2) param->SetItemValue(r, Variant::Null());
        continue;
      }
      if (arraySize < 2)
        param->SetValue(PythonToValue(value.Obj, value.Kind));
      else
        param->SetItemValue(r, PythonToValue(value.Obj, value.Kind));
    }
  }
}
