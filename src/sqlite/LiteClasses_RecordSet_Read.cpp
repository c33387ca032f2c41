// TSQLiteRecordSet: reading the row the statement stands on into a record, value by value with
// the engine's column function that fits the field's data type, and widening a field in place
// when a value does not fit it.

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/NyFunctions_Locale.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/DateUtils.h"
#include "rtl/FmtBcd.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_RecordSet.h"
#include "sqlite/LiteClasses_Texts.h"

namespace {

constexpr const char* Unit = "LiteClasses";

bool IsDateType(Word type) {
  return type == dtDate || type == dtTime || type == dtDateTime || type == dtSQLTimeStamp ||
         type == dtTimeStampTime || type == dtSQLTimeStampOffset;
}

// Types whose values may outgrow them, or that a value they cannot read whole turns into a
// Variant.
bool IsWidenableType(Word type) {
  switch (type) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtGuid:
    case dtBCD:
    case dtFMTBCD:
    case dtBool:
    case dtInt8:
    case dtUInt8:
    case dtInt16:
    case dtUInt16:
    case dtInt32:
    case dtUInt32:
    case dtInt64:
    case dtUInt64:
    case dtSingle:
    case dtFloat:
    case dtCurrency:
      return true;
    default:
      return IsDateType(type);
  }
}

// The column's value as the engine converts it to an integer; Exact says whether that is the
// stored value itself (an integer, or a float without fraction inside the 64-bit range).
Int64 ReadInteger(Int32 storage, TSQLite3API& api, sqlite3_stmt* statement, Int32 column,
                  bool& Exact) {
  const Int64 v = api.sqlite3_column_int64(statement, column);
  Exact = storage == SQLITE_INTEGER;
  if (storage == SQLITE_FLOAT) {
    const double d = api.sqlite3_column_double(statement, column);
    // 2^63 itself is out of range.
    Exact = d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d);
  }
  return v;
}

// Whether an integer field of the type holds v unchanged.
bool IntegerInRange(Word type, Int64 v) {
  switch (type) {
    case dtInt8:
      return v >= -128 && v <= 127;
    case dtUInt8:
      return v >= 0 && v <= 255;
    case dtInt16:
      return v >= -32768 && v <= 32767;
    case dtUInt16:
      return v >= 0 && v <= 65535;
    case dtInt32:
      return v >= std::numeric_limits<Int32>::min() && v <= std::numeric_limits<Int32>::max();
    case dtUInt32:
      return v >= 0 && v <= std::numeric_limits<UInt32>::max();
    case dtUInt64:
      return v >= 0;
    default:
      return true;
  }
}

// v stored as the field's type keeps it, the low bits of a wider value as the engine's own
// 32-bit reading does.
void StoreInteger(Word type, void* data, Int64 v) {
  switch (type) {
    case dtInt32:
      Store<Int32>(data, static_cast<Int32>(v));
      break;
    case dtUInt32:
      Store<UInt32>(data, static_cast<UInt32>(v));
      break;
    case dtInt64:
    case dtUInt64:
    case dtAutoInc:
      Store<Int64>(data, v);
      break;
    default:  // 8- and 16-bit types live in 16 bits
      Store<Word>(data, static_cast<Word>(static_cast<Int32>(v)));
      break;
  }
}

// The Boolean a value stands for: the integers and floats 0 and 1, and the texts that the
// boolean text reading takes (true and false in any case, numbers); false for any other value.
bool ReadBoolean(Int32 storage, TSQLite3API& api, sqlite3_stmt* statement, Int32 column,
                 bool& value) {
  switch (storage) {
    case SQLITE_INTEGER: {
      const Int64 v = api.sqlite3_column_int64(statement, column);
      value = v != 0;
      return v == 0 || v == 1;
    }
    case SQLITE_FLOAT: {
      const double d = api.sqlite3_column_double(statement, column);
      value = d != 0;
      return d == 0 || d == 1;
    }
    case SQLITE_TEXT: {
      const char* t = reinterpret_cast<const char*>(api.sqlite3_column_text(statement, column));
      const size_t n = t ? static_cast<size_t>(api.sqlite3_column_bytes(statement, column)) : 0;
      return TryStrToBool(Trim(std::string_view(t ? t : "", n)), value);
    }
    default:
      return false;
  }
}

// Whether the value of the column reads into a floating field of the type unchanged.
bool FloatFits(Word type, Int32 storage, TSQLite3API& api, sqlite3_stmt* statement, Int32 column) {
  if (storage == SQLITE_FLOAT) {
    if (type != dtSingle) return true;
    const double d = api.sqlite3_column_double(statement, column);
    return std::isnan(d) || static_cast<double>(static_cast<float>(d)) == d;
  }
  if (storage != SQLITE_INTEGER) return false;
  const Int64 v = api.sqlite3_column_int64(statement, column);
  const Int64 exact = type == dtSingle ? (Int64(1) << 24) : (Int64(1) << 53);
  return v >= -exact && v <= exact;
}

// The shortest text that reads back as the same double.
AnsiString ShortestDoubleText(double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof(buf), value);
  return AnsiString(buf, result.ptr);
}

// Writes n bytes into the blob as one piece of exactly that size (no rollback copy).
void AppendBlobPiece(TBlob* blob, const void* data, Int32 n) {
  PPieceHeader piece = nullptr;
  TBlob::AllocPiece(piece, n);
  std::memcpy(TBlob::PieceData(piece), data, static_cast<size_t>(n));
  Store<Int32>(TBlob::PieceUsedPtr(piece), n);
  blob->AppendPiece(piece);
}

TVariantObject* VariantObjectOf(void* slot) {
  return static_cast<TVariantObject*>(TSharedObject::FromHandle(Load<void*>(slot)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

void TSQLiteRecordSet::ReserveWideningRoom(TNyFieldDesc* Field, Int32 Index) {
  const TFieldState& state = fieldStates_[static_cast<size_t>(Index)];
  if (state.Origin != foFromData && !IsWidenableType(Field->DataType())) return;
  // A memo, BLOB or Variant reference must fit at the value's offset.
  const Int32 need = (Field->HasValueLen() ? 2 : 0) + static_cast<Int32>(sizeof(void*));
  if (Field->Size < need) Field->Size = need;
}

bool TSQLiteRecordSet::CanWiden(TNyFieldDesc* Field) const {
  const Int32 need = (Field->HasValueLen() ? 2 : 0) + static_cast<Int32>(sizeof(void*));
  return !Field->IsEncrypted() && !Field->HasParent() && Field->FieldDescKind == fdkData &&
         Field->Size >= need;
}

void TSQLiteRecordSet::StoreBlobEmpty(TBlob* Blob, bool Wide) {
  // Empty and not null, without a rollback copy.
  if (Wide)
    Blob->SetAsWideString(u"");
  else
    Blob->SetAsAnsiString("");
  Blob->Commit();
}

size_t TSQLiteRecordSet::ToUtf16(const char* Text, size_t Bytes) {
  std::vector<WideChar>& buffer = liteCommand_->Utf16Buffer;
  const size_t units = Utf8ToUtf16Length(Text, Bytes);
  if (buffer.size() < units + 1) buffer.resize(units + 1);
  const size_t written = Utf8ToUtf16(buffer.data(), Text, Bytes);
  buffer[written] = 0;
  return written;
}

Word TSQLiteRecordSet::DataTypeOfStorageClass(Int32 StorageClass) const {
  if (StorageClass < SQLITE_INTEGER || StorageClass > SQLITE_NULL) return dtVariant;
  return naturalTypes_[static_cast<size_t>(StorageClass)];
}

bool TSQLiteRecordSet::FitsStorageClass(Word DataType, Int32 StorageClass) const {
  if (DataType == DataTypeOfStorageClass(StorageClass)) return true;
  switch (StorageClass) {
    case SQLITE_TEXT:
      return DataType == dtMemo || DataType == dtWideMemo;
    case SQLITE_BLOB:
      return DataType == dtBlob;
    default:
      return false;
  }
}

bool TSQLiteRecordSet::DecodeDateText(Word DataType, std::string_view Text, void* Buf) {
  TSQLiteCommand* command = liteCommand_;
  if (DataType == dtSQLTimeStampOffset) {
    TSQLTimeStampOffset stamp;
    try {
      stamp = TextToTimeStampOffset(Text, command->DateSeparator, command->TimeSeparator,
                                    command->DateFormat, command->TimeFormat);
    } catch (const EConvertError&) {
      return false;
    }
    if (stamp.Year < 1 || stamp.Year > 9999) return false;
    Store<TSQLTimeStampOffset>(Buf, stamp);
    return true;
  }
  // Shorter texts read as 0 (1899-12-30), which is no reading of them.
  if (Text.size() < 2) return false;
  Int32 fraction = 0;
  bool error = false;
  TDateTime value = 0;
  try {
    value = TextToDateTime(dtDateTime, Text, command->DateSeparator, command->TimeSeparator,
                           command->DateFormat, command->TimeFormat,
                           GetSQLiteConnection()->EngineDateNumbers, fraction, error);
  } catch (const EConvertError&) {
    return false;
  }
  // A number far outside the calendar (Unix seconds of year 40000, say) is no date.
  if (error || !(value >= MinDateTime && value < MaxDateTime + 1)) return false;
  if (DataType == dtDate)
    value = std::trunc(value);
  else if (DataType == dtTime)
    value = std::fabs(value - std::trunc(value));
  switch (DataType) {
    case dtDate:
      Store<double>(Buf, value);
      break;
    case dtTime:
    case dtDateTime: {
      // Whole milliseconds; before 1899-12-30 the time of day counts away from zero.
      const double ms = static_cast<double>(fraction / 1000) / MSecsPerDay;
      Store<double>(Buf, value < 0 ? value - ms : value + ms);
      break;
    }
    default: {
      TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
      ts.Fractions = static_cast<UInt32>(fraction);
      Store<TSQLTimeStamp>(Buf, ts);
      break;
    }
  }
  return true;
}

void TSQLiteRecordSet::ValueAsVariant(TNyFieldDesc* Field, void* RecBuf, Word DataType,
                                      Variant& Value) {
  void* data = PtrOffset(RecBuf, Field->DataOffset);
  const Word len = Field->HasValueLen() ? Load<Word>(PtrOffset(RecBuf, Field->Offset)) : 0;
  if (DataType == dtGuid && len == 0) {
    // An empty text, not the null GUID.
    Value = Variant(AnsiString());
    return;
  }
  if (DataType == dtSQLTimeStampOffset) {
    Value = VarSQLTimeStampOffsetCreate(Load<TSQLTimeStampOffset>(data));
    return;
  }
  GetDataAsVariant(data, len, DataType, Field->SubDataType(), false, false, Value);
}

// ---------------------------------------------------------------------------------------------
// Reading a row

void TSQLiteRecordSet::PrepareRowReading() {
  // BLOBs are made as their values are read, each in one allocation with its content.
  blobsAsRead_ = HasBlobFields && HasComplexFields && !IsClone();
  const Int32 count = FieldDescs->Count();
  if (fieldStates_.size() < static_cast<size_t>(count))
    fieldStates_.resize(static_cast<size_t>(count));
  readFields_.clear();
  // With BLOBs made as read, only Variant and vector fields need their objects before the row
  // is read (heap codes start as the nil the record's initialisation leaves).
  complexBeforeRead_ = HasComplexFields && !blobsAsRead_;
  for (Int32 i = 0; i < count; ++i) {
    auto* fd = static_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    const Word type = fd->DataType();
    if (fd->IsComplex() && !fd->IsBlob() && type != dtExtString && type != dtExtWideString &&
        type != dtExtVarBytes)
      complexBeforeRead_ = true;
    if (fd->HasParent()) continue;
    if (fd->FieldDescKind == fdkData)
      readFields_.push_back({fd, i, true});
    else if (blobsAsRead_ && fd->IsBlob() && fd->FieldDescKind != fdkCalculated)
      readFields_.push_back({fd, i, false});
  }
}

void TSQLiteRecordSet::ReadFieldValues(void* RecBuf, Int32 RowIndex) {
  (void)RowIndex;
  TSQLite3API& api = *GetSQLiteConnection()->GetAPI();
  sqlite3_stmt* statement = liteCommand_->Statement.Get();
  InitRecord(RecBuf);
  if (complexBeforeRead_) CreateComplexFields(RecBuf, !blobsAsRead_);
  size_t k = 0;
  try {
    for (; k < readFields_.size(); ++k) {
      const TReadField& rf = readFields_[k];
      TNyFieldDesc* fd = rf.Field;
      if (!rf.FromColumn) {
        CreateComplexField(RecBuf, fd);
        continue;
      }
      TFieldState& state = fieldStates_[static_cast<size_t>(rf.Index)];
      const Int32 column = fd->ActualFieldNo;
      const Int32 storage = column < 0 ? SQLITE_NULL : api.sqlite3_column_type(statement, column);
      Byte* indicator = PtrOffset(RecBuf, DataSize + fd->FieldNo - 1);
      if (storage == SQLITE_NULL) {
        *indicator = 1;
        if (fd->IsBlob()) {
          void* slot = PtrOffset(RecBuf, fd->DataOffset);
          if (GetObjectHandle(slot))
            GetBlob(fd, RecBuf)->Clear();
          else if (blobsAsRead_)
            Store<void*>(slot,
                         THeapBlob::Alloc(*StringHeap, 0, BlobFlags(fd) | THeapBlob::FlagNull));
          else
            CreateComplexField(RecBuf, fd);
        }
        continue;
      }
      Word newType = dtUnknown;
      if (!ReadValue(fd, state, RecBuf, column, storage, newType)) {
        WidenField(fd, state, newType);
        const bool read = ReadValue(fd, state, RecBuf, column, storage, newType);
        NY_ASSERT(read, Unit);
      }
      state.SeenValue = true;
      *indicator = 0;
    }
  } catch (...) {
    // Every BLOB field the store visits has its blob, also in a row left half read.
    if (blobsAsRead_) {
      for (; k < readFields_.size(); ++k) {
        TNyFieldDesc* fd = readFields_[k].Field;
        if (fd->IsBlob() && !GetObjectHandle(PtrOffset(RecBuf, fd->DataOffset)))
          CreateComplexField(RecBuf, fd);
      }
    }
    throw;
  }
}

Byte TSQLiteRecordSet::BlobFlags(const TNyFieldDesc* Field) {
  return Field->DataType() == dtWideMemo ? THeapBlob::FlagUnicode : 0;
}

TBlob* TSQLiteRecordSet::BlobForValue(TNyFieldDesc* Field, void* RecBuf, Int32 Capacity) {
  if (GetObjectHandle(PtrOffset(RecBuf, Field->DataOffset))) return GetBlob(Field, RecBuf);
  if (Capacity > 0) return CreateBlobWithContent(RecBuf, Field, Capacity);
  CreateComplexField(RecBuf, Field);
  return GetBlob(Field, RecBuf);
}

// One value being read: where it comes from, where it goes, and the type the field widens to when
// it cannot take the value (the reader then answers false).
struct TSQLiteRecordSet::TColumnRead {
  TSQLite3API& Api;
  sqlite3_stmt* Statement;
  Int32 Column;
  Int32 StorageClass;
  TNyFieldDesc* Field;
  void* RecBuf;
  void* Data;     // the value's slot
  void* LenWord;  // the length word of a field that has one
  Word Type;      // the field's data type
  bool Widen;     // CanWiden
  Word& NewType;

  const char* Text(size_t& n) const {
    const char* t = reinterpret_cast<const char*>(Api.sqlite3_column_text(Statement, Column));
    n = t ? static_cast<size_t>(Api.sqlite3_column_bytes(Statement, Column)) : 0;
    return t ? t : "";
  }
  const void* Blob(size_t& n) const {
    const void* b = Api.sqlite3_column_blob(Statement, Column);
    n = b ? static_cast<size_t>(Api.sqlite3_column_bytes(Statement, Column)) : 0;
    return b;
  }
  Int64 AsInt64() const { return Api.sqlite3_column_int64(Statement, Column); }
  double AsDouble() const { return Api.sqlite3_column_double(Statement, Column); }
  // Always false: the field must become To first.
  bool WidenTo(Word To) {
    NewType = To;
    return false;
  }
  // A value of a storage class the field's kind does not hold as it is (a BLOB in a text or
  // date field, a text or number in a binary one) keeps its own: the field widens to a Variant.
  bool AsStored(bool Holds) {
    if (Holds || !Widen) return false;
    NewType = dtVariant;
    return true;
  }
};

bool TSQLiteRecordSet::ReadValue(TNyFieldDesc* Field, TFieldState& State, void* RecBuf,
                                 Int32 Column, Int32 StorageClass, Word& NewType) {
  const Word type = Field->DataType();
  const bool widen = CanWiden(Field);
  if (State.Origin == foFromData && type != dtVariant && widen &&
      !FitsStorageClass(type, StorageClass)) {
    // The first value decides; a later value of another class makes it a Variant field.
    NewType = State.SeenValue ? dtVariant : DataTypeOfStorageClass(StorageClass);
    return false;
  }
  TColumnRead r{*GetSQLiteConnection()->GetAPI(),
                liteCommand_->Statement.Get(),
                Column,
                StorageClass,
                Field,
                RecBuf,
                PtrOffset(RecBuf, Field->DataOffset),
                PtrOffset(RecBuf, Field->Offset),
                type,
                widen,
                NewType};
  switch (type) {
    case dtString:
    case dtExtString:
      return ReadStringValue(r);
    case dtWideString:
    case dtExtWideString:
      return ReadWideStringValue(r);
    case dtInt8:
    case dtUInt8:
    case dtInt16:
    case dtUInt16:
    case dtInt32:
    case dtUInt32:
    case dtInt64:
    case dtUInt64:
    case dtAutoInc:
      return ReadIntegerValue(r);
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtExtended:
      return ReadFloatValue(r);
    case dtBCD:
      return ReadBcdValue(r);
    case dtFMTBCD:
      return ReadFmtBcdValue(r);
    case dtBool:
      return ReadBooleanValue(r);
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return ReadBytesValue(r);
    case dtBlob:
    case dtMemo:
      return ReadBlobValue(r);
    case dtWideMemo:
      return ReadWideMemoValue(r);
    case dtGuid:
      return ReadGuidValue(r);
    case dtVariant:
      ReadVariantValue(RecBuf, Field, State, r.Data, Column, StorageClass);
      return true;
    default:
      if (IsDateType(type)) return ReadDateValue(r);
      if (!TSQLiteRecordSetClass::IsLiteVectorType(type)) RaiseUnknownDataType(Field);
      return ReadVectorValue(r);
  }
}

// The readers of ReadValue, inlined into it: it runs for every value of every row, and a call
// each would keep their shared state in memory.

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadStringValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass != SQLITE_BLOB)) return false;
  size_t n = 0;
  const char* t = R.Text(n);
  return StoreText(R, t, n);
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::StoreText(TColumnRead& R, const char* Text,
                                                               size_t Bytes) {
  if (Bytes > R.Field->Length) {
    if (R.Widen) return R.WidenTo(dtMemo);
    // Where the field cannot widen, cut at a character boundary.
    const size_t room = R.Field->Length;
    Bytes = room - static_cast<size_t>(GetIncompleteUtf8Tail(Text, static_cast<NativeInt>(room)));
  }
  if (R.Type == dtExtString) {
    Store<void*>(R.Data, StringHeap->AllocStr(Text, static_cast<Int32>(Bytes)));
  } else {
    std::memcpy(R.Data, Text, Bytes);
    *PtrOffset(R.Data, static_cast<Int32>(Bytes)) = 0;
  }
  Store<Word>(R.LenWord, static_cast<Word>(Bytes));
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadWideStringValue(TColumnRead& R) {
  size_t n = 0;
  if (R.AsStored(R.StorageClass != SQLITE_BLOB)) return false;
  const char* t = R.Text(n);
  size_t units = ToUtf16(t, n);
  if (units > R.Field->Length) {
    if (R.Widen) return R.WidenTo(dtWideMemo);
    units = R.Field->Length;
  }
  const WideChar* w = liteCommand_->Utf16Buffer.data();
  if (R.Type == dtWideString) {
    std::memcpy(R.Data, w, units * 2);
    Store<WideChar>(PtrOffset(R.Data, static_cast<Int32>(units * 2)), 0);
  } else {
    Store<void*>(R.Data, StringHeap->AllocWideStr(w, static_cast<Int32>(units)));
  }
  Store<Word>(R.LenWord, static_cast<Word>(units));
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadIntegerValue(TColumnRead& R) {
  // A value the field's integer cannot hold as it is (a fraction, a text, a BLOB, a number beyond
  // the field's range) is kept whole where the field can widen.
  bool exact = false;
  const Int64 v = ReadInteger(R.StorageClass, R.Api, R.Statement, R.Column, exact);
  if (R.Widen && !(exact && IntegerInRange(R.Type, v))) return R.WidenTo(dtVariant);
  StoreInteger(R.Type, R.Data, v);
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadFloatValue(TColumnRead& R) {
  if (R.Type == dtExtended) {
    StoreExtended(R.Data, R.StorageClass == SQLITE_INTEGER ? static_cast<Extended>(R.AsInt64())
                                                           : static_cast<Extended>(R.AsDouble()));
    return true;
  }
  // Like an integer: a text, a BLOB, or an integer the double would round.
  if (R.Widen && !FloatFits(R.Type, R.StorageClass, R.Api, R.Statement, R.Column))
    return R.WidenTo(dtVariant);
  if (R.Type == dtSingle)
    Store<float>(R.Data, static_cast<float>(R.AsDouble()));
  else
    Store<double>(R.Data, R.AsDouble());
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadBcdValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass != SQLITE_BLOB)) return false;
  // Ten-thousandths; a value beyond the 64-bit range of that form is kept as it is.
  constexpr Int64 limit = std::numeric_limits<Int64>::max() / 10000;
  if (R.StorageClass == SQLITE_INTEGER) {
    const Int64 v = R.AsInt64();
    if (v <= limit && v >= -limit) {
      Store<Int64>(R.Data, v * 10000);
      return true;
    }
  } else {
    const double v = std::nearbyint(R.AsDouble() * 10000.0);
    if (std::isfinite(v) && std::fabs(v) < 9.2e18) {
      Store<Int64>(R.Data, static_cast<Int64>(v));
      return true;
    }
  }
  if (R.Widen) return R.WidenTo(dtVariant);
  Store<Int64>(R.Data, 0);
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadFmtBcdValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass != SQLITE_BLOB)) return false;
  AnsiString digits;
  if (R.StorageClass == SQLITE_INTEGER) {
    digits = IntToStr(R.AsInt64());
  } else if (R.StorageClass == SQLITE_FLOAT) {
    digits = ShortestDoubleText(R.AsDouble());
  } else {
    size_t n = 0;
    const char* t = R.Text(n);
    digits.assign(t, n);
  }
  TBcd bcd;
  if (TryStrToBcd(digits, bcd, DefaultFormatSettings())) {
    Store<TBcd>(R.Data, bcd);
    return true;
  }
  if (!R.Widen) throw EConvertError(Format(SInvalidBcdValue, {digits}));
  return R.WidenTo(dtVariant);
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadBooleanValue(TColumnRead& R) {
  bool value = false;
  if (!ReadBoolean(R.StorageClass, R.Api, R.Statement, R.Column, value)) {
    if (R.Widen) return R.WidenTo(dtVariant);
    value = R.AsInt64() != 0;
  }
  Store<Word>(R.Data, value ? 1 : 0);
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadDateValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass != SQLITE_BLOB)) return false;
  size_t n = 0;
  const char* t = R.Text(n);
  if (DecodeDateText(R.Type, std::string_view(t, n), R.Data)) return true;
  if (R.Widen) return R.WidenTo(dtVariant);
  std::memset(R.Data, 0, static_cast<size_t>(GetFieldDataSize(R.Type, 0)));
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadBytesValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass == SQLITE_BLOB)) return false;
  size_t n = 0;
  const void* b = R.Blob(n);
  if (n > R.Field->Length) {
    if (R.Widen) return R.WidenTo(dtBlob);
    n = R.Field->Length;
  }
  if (R.Type == dtExtVarBytes)
    Store<void*>(
        R.Data, n > 0 ? StringHeap->AllocStr(static_cast<const AnsiChar*>(b), static_cast<Int32>(n))
                      : nullptr);
  else if (n > 0)
    std::memcpy(R.Data, b, n);
  Store<Word>(R.LenWord, static_cast<Word>(n));
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadBlobValue(TColumnRead& R) {
  const bool binary = R.Type == dtBlob;
  if (R.AsStored((R.StorageClass == SQLITE_BLOB) == binary)) return false;
  size_t n = 0;
  const void* b = binary ? R.Blob(n) : static_cast<const void*>(R.Text(n));
  if (blobsAsRead_ && n <= size_t(THeapBlob::MaxContent) && !GetObjectHandle(R.Data)) {
    // Kept in the string heap; a blob object is made only for a caller that asks for one.
    void* handle = THeapBlob::Alloc(*StringHeap, UInt32(n), 0);
    if (n > 0) std::memcpy(THeapBlob::Content(THeapBlob::Buffer(handle)), b, n);
    Store<void*>(R.Data, handle);
    return true;
  }
  TBlob* target = BlobForValue(R.Field, R.RecBuf, static_cast<Int32>(n));
  if (n == 0) {
    StoreBlobEmpty(target, false);
  } else if (PPieceHeader piece = target->FirstPiece();
             piece && piece->Used == 0 && UInt64(piece->Size) >= n) {
    // The blob's own first piece, made for this value.
    std::memcpy(TBlob::PieceData(piece), b, n);
    piece->Used = static_cast<Int32>(n);
  } else {
    AppendBlobPiece(target, b, static_cast<Int32>(n));
  }
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadWideMemoValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass != SQLITE_BLOB)) return false;
  size_t n = 0;
  const char* t = R.Text(n);
  const size_t units = Utf8ToUtf16Length(t, n);
  const auto room = static_cast<Int32>((units + 1) * 2);
  if (blobsAsRead_ && units * 2 <= size_t(THeapBlob::MaxContent) && !GetObjectHandle(R.Data)) {
    // Converted in the command's buffer: the kept content sits at an odd address.
    const size_t written = ToUtf16(t, n);
    void* handle = THeapBlob::Alloc(*StringHeap, UInt32(written * 2), THeapBlob::FlagUnicode);
    std::memcpy(THeapBlob::Content(THeapBlob::Buffer(handle)), liteCommand_->Utf16Buffer.data(),
                written * 2);
    Store<void*>(R.Data, handle);
    return true;
  }
  TBlob* target = BlobForValue(R.Field, R.RecBuf, units == 0 ? 0 : room);
  if (units == 0) {
    StoreBlobEmpty(target, true);
    return true;
  }
  PPieceHeader piece = target->FirstPiece();
  const bool own = piece && piece->Used == 0 && piece->Size >= room;
  if (!own) TBlob::AllocPiece(piece, room);
  auto* w = reinterpret_cast<WideChar*>(TBlob::PieceData(piece));
  const size_t written = Utf8ToUtf16(w, t, n);
  Store<WideChar>(w + written, 0);
  Store<Int32>(TBlob::PieceUsedPtr(piece), static_cast<Int32>(written * 2));
  if (!own) target->AppendPiece(piece);
  return true;
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadGuidValue(TColumnRead& R) {
  if (R.AsStored(R.StorageClass == SQLITE_TEXT || R.StorageClass == SQLITE_BLOB)) return false;
  if (R.StorageClass != SQLITE_BLOB) {
    size_t n = 0;
    const char* t = R.Text(n);
    return StoreText(R, t, n);
  }
  size_t n = 0;
  const void* b = R.Blob(n);
  if (n == sizeof(TGUID)) {
    TGUID guid;
    std::memcpy(&guid, b, sizeof(guid));
    const AnsiString formatted = GUIDToString(guid);
    return StoreText(R, formatted.c_str(), formatted.size());
  }
  // Not the size of a GUID: kept as the bytes it is where the field can widen, else empty.
  if (R.Widen) return R.WidenTo(dtVariant);
  return StoreText(R, "", 0);
}

[[gnu::always_inline]] inline bool TSQLiteRecordSet::ReadVectorValue(TColumnRead& R) {
  auto* vector = static_cast<TNyVector*>(TSharedObject::FromHandle(GetObjectHandle(R.Data)));
  NY_ASSERT(vector != nullptr, Unit);
  if (R.StorageClass == SQLITE_TEXT) {
    size_t n = 0;
    const char* t = R.Text(n);
    vector->SetAsString(std::string_view(t, n));
  } else if (R.StorageClass == SQLITE_BLOB) {
    size_t n = 0;
    const void* b = R.Blob(n);
    if (n > 0)
      vector->SetBuffer(b, static_cast<Int32>(n));
    else
      vector->ClearValues();
  }
  return true;
}

void TSQLiteRecordSet::ReadVariantValue(void* RecBuf, TNyFieldDesc* Field, TFieldState& State,
                                        void* Data, Int32 Column, Int32 StorageClass) {
  (void)RecBuf;
  (void)Field;
  TSQLite3API& api = *GetSQLiteConnection()->GetAPI();
  sqlite3_stmt* statement = liteCommand_->Statement.Get();
  TVariantObject* target = VariantObjectOf(Data);
  NY_ASSERT(target != nullptr, Unit);
  auto textValue = [&]() -> Variant {
    const char* t = reinterpret_cast<const char*>(api.sqlite3_column_text(statement, Column));
    const size_t n = t ? static_cast<size_t>(api.sqlite3_column_bytes(statement, Column)) : 0;
    if (GetSQLiteConnection()->UseUnicode) {
      const size_t units = ToUtf16(t ? t : "", n);
      return Variant(WideString(liteCommand_->Utf16Buffer.data(), units));
    }
    return Variant(AnsiString(t ? t : "", n));
  };
  if (IsDateType(State.BaseType) && StorageClass != SQLITE_BLOB) {
    // A date field that met a value it cannot read as a date: dates stay dates, that value
    // stays what it is.
    const char* t = reinterpret_cast<const char*>(api.sqlite3_column_text(statement, Column));
    const size_t n = t ? static_cast<size_t>(api.sqlite3_column_bytes(statement, Column)) : 0;
    Byte buf[sizeof(TSQLTimeStampOffset)] = {};
    if (DecodeDateText(State.BaseType, std::string_view(t ? t : "", n), buf)) {
      if (State.BaseType == dtSQLTimeStampOffset)
        target->Value = VarSQLTimeStampOffsetCreate(Load<TSQLTimeStampOffset>(buf));
      else
        GetDataAsVariant(buf, 0, State.BaseType, 0, false, false, target->Value);
      return;
    }
  }
  if (State.Origin == foDeclared) {
    // The values the declared type held before the field widened read as they did then, also
    // after it: a Boolean's 0, 1 and true, a floating type's integer a double holds, a GUID's 16
    // bytes.
    const Word base = State.BaseType;
    bool flag = false;
    if (base == dtBool && ReadBoolean(StorageClass, api, statement, Column, flag)) {
      target->Value = Variant(flag);
      return;
    }
    if ((base == dtSingle || base == dtFloat || base == dtCurrency) &&
        StorageClass == SQLITE_INTEGER && FloatFits(base, StorageClass, api, statement, Column)) {
      target->Value = Variant(api.sqlite3_column_double(statement, Column));
      return;
    }
    if (base == dtGuid && StorageClass == SQLITE_BLOB &&
        api.sqlite3_column_bytes(statement, Column) == Int32(sizeof(TGUID))) {
      TGUID guid;
      std::memcpy(&guid, api.sqlite3_column_blob(statement, Column), sizeof(guid));
      target->Value = Variant(GUIDToString(guid));
      return;
    }
  }
  switch (StorageClass) {
    case SQLITE_INTEGER:
      target->Value = Variant(static_cast<Int64>(api.sqlite3_column_int64(statement, Column)));
      break;
    case SQLITE_FLOAT:
      target->Value = Variant(api.sqlite3_column_double(statement, Column));
      break;
    case SQLITE_BLOB: {
      const void* b = api.sqlite3_column_blob(statement, Column);
      const size_t n = b ? static_cast<size_t>(api.sqlite3_column_bytes(statement, Column)) : 0;
      target->Value = VarArrayFromBytes(b, n);
      break;
    }
    default:
      target->Value = textValue();
      break;
  }
}

void TSQLiteRecordSet::ReadFieldValuesAsText(void* RecBuf) {
  TSQLite3API& api = *GetSQLiteConnection()->GetAPI();
  sqlite3_stmt* statement = liteCommand_->Statement.Get();
  InitRecord(RecBuf);
  CreateComplexFields(RecBuf, true);
  for (Int32 i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (fd->FieldDescKind != fdkData || fd->HasParent()) continue;
    const Int32 column = fd->ActualFieldNo;
    AnsiString literal;
    switch (column < 0 ? SQLITE_NULL : api.sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        literal = IntToStr(api.sqlite3_column_int64(statement, column));
        break;
      case SQLITE_FLOAT:
        literal = ShortestDoubleText(api.sqlite3_column_double(statement, column));
        break;
      case SQLITE_TEXT: {
        const char* t = reinterpret_cast<const char*>(api.sqlite3_column_text(statement, column));
        const size_t n = t ? static_cast<size_t>(api.sqlite3_column_bytes(statement, column)) : 0;
        literal.reserve(n + 2);
        literal += '\'';
        for (size_t k = 0; k < n; ++k) {
          if (t[k] == '\'') literal += '\'';
          literal += t[k];
        }
        literal += '\'';
        break;
      }
      case SQLITE_BLOB: {
        static constexpr char hex[] = "0123456789ABCDEF";
        const auto* b = static_cast<const Byte*>(api.sqlite3_column_blob(statement, column));
        const size_t n = b ? static_cast<size_t>(api.sqlite3_column_bytes(statement, column)) : 0;
        literal.reserve(n * 2 + 3);
        literal += "X'";
        for (size_t k = 0; k < n; ++k) {
          literal += hex[b[k] >> 4];
          literal += hex[b[k] & 15];
        }
        literal += '\'';
        break;
      }
      default:
        literal = "NULL";
        break;
    }
    *PtrOffset(RecBuf, DataSize + fd->FieldNo - 1) = 0;
    const size_t units = ToUtf16(literal.data(), literal.size());
    if (units > 0)
      AppendBlobPiece(GetBlob(fd, RecBuf), liteCommand_->Utf16Buffer.data(),
                      static_cast<Int32>(units * 2));
  }
}

// ---------------------------------------------------------------------------------------------
// Widening

void TSQLiteRecordSet::CollectRecords(std::vector<void*>& Records) {
  for (PItemHeader item = FirstItem; item; item = ItemNext(item)) {
    Records.push_back(ItemRecord(item));
    if (PItemHeader rollback = ItemRollback(item)) Records.push_back(ItemRecord(rollback));
  }
  if (fetchBlock_)
    for (Int32 i = 0; i <= fetchRow_; ++i)
      Records.push_back(ItemRecord(BlockManager->BlockItem(fetchBlock_, i)));
}

void TSQLiteRecordSet::WidenField(TNyFieldDesc* Field, TFieldState& State, Word NewType) {
  widened_ = true;
  const Word oldType = Field->DataType();
  struct TKept {
    void* Record;
    bool HasValue;
    Variant Value;
  };
  std::vector<void*> records;
  CollectRecords(records);
  std::vector<TKept> kept;
  kept.reserve(records.size());
  for (void* rec : records) {
    TKept k{rec, *PtrOffset(rec, DataSize + Field->FieldNo - 1) == 0, Variant()};
    if (k.HasValue) ValueAsVariant(Field, rec, oldType, k.Value);
    kept.push_back(std::move(k));
  }
  for (TKept& k : kept) FreeComplexField(k.Record, Field);

  if (NewType == dtVariant && State.BaseType == dtUnknown) State.BaseType = oldType;
  // A type cast's converter reads the type the field had; the caller converts the values of
  // the new type itself (the field keeps the rule's MapDataType).
  Field->Converter = nullptr;
  Field->SetDataType(NewType);
  // A Variant field that holds dates tells their kind (date, time, date and time) by its sub
  // type, so that they reach the caller as the kind they were.
  Field->SetSubDataType(NewType == dtVariant && IsDateType(State.BaseType) ? State.BaseType
                                                                           : Word(dtUnknown));
  Field->Fixed = false;
  UpdateHasBlobFields();
  UpdateHasComplexFields();
  // Later rows need the new type's object before they are read.
  if (Field->IsComplex() && !Field->IsBlob() && NewType != dtExtString &&
      NewType != dtExtWideString && NewType != dtExtVarBytes)
    complexBeforeRead_ = true;

  for (TKept& k : kept) {
    void* slot = PtrOffset(k.Record, Field->DataOffset);
    if (Field->IsComplex()) Store<void*>(slot, nullptr);
    CreateComplexField(k.Record, Field);
    if (!k.HasValue) continue;
    switch (NewType) {
      case dtMemo:
      case dtBlob: {
        TBlob* blob = GetBlob(Field, k.Record);
        if (VarIsArray(k.Value)) {
          const Int32 n = VarArrayHighBound(k.Value, 1) - VarArrayLowBound(k.Value, 1) + 1;
          if (n > 0)
            AppendBlobPiece(blob, VarArrayData(k.Value), n);
          else
            StoreBlobEmpty(blob, false);
        } else {
          const AnsiString s = VarToStr(k.Value);
          if (!s.empty())
            AppendBlobPiece(blob, s.data(), static_cast<Int32>(s.size()));
          else
            StoreBlobEmpty(blob, false);
        }
        break;
      }
      case dtWideMemo: {
        TBlob* blob = GetBlob(Field, k.Record);
        const WideString w = VarToWideStr(k.Value);
        if (!w.empty())
          AppendBlobPiece(blob, w.data(), static_cast<Int32>(w.size() * 2));
        else
          StoreBlobEmpty(blob, true);
        break;
      }
      case dtVariant:
        VariantObjectOf(slot)->Value = k.Value;
        break;
      default:
        PutDataAsVariant(slot, Field->HasValueLen() ? PtrOffset(k.Record, Field->Offset) : nullptr,
                         NewType, Field->HasValueLen() ? Field->Length : Word(Field->Size),
                         Field->Scale, false, k.Value);
        break;
    }
  }
  // The block's items not read yet get the new type's empty slot.
  if (fetchBlock_ && Field->IsComplex()) {
    const Int32 n = BlockItemCount(fetchBlock_);
    for (Int32 i = fetchRow_ + 1; i < n; ++i)
      Store<void*>(
          PtrOffset(ItemRecord(BlockManager->BlockItem(fetchBlock_, i)), Field->DataOffset),
          nullptr);
  }
}
