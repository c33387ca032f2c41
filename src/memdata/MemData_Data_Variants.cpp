// TData: field values as Variants.
//
// Reading (GetDataAsVariant), by data type:
//   dtString, dtExtString, dtGuid   8-bit string (dtGuid: the null GUID text when empty)
//   dtWideString, dtExtWideString   UTF-16 string          (texts trimmed as the field says)
//   integer codes                   the integer kind of the same width and sign
//   dtBool                          Boolean (non-zero is true)
//   dtSingle                        single; dtFloat, dtCurrency, dtExtended: double
//   dtBCD                           currency of the scaled slot; dtFMTBCD: BCD Variant
//   dtDate, dtTime, dtDateTime      date (only the date / only the time / whole milliseconds)
//   dtSQLTimeStamp(Offset)          SQL time stamp of the first 16 bytes
//   dtBytes, dtVarBytes, dtExtVarBytes, dtBlob   byte array; dtMemo / dtWideMemo: text
//   dtVariant                       a copy of the held Variant
// Writing (PutDataAsVariant) converts the other way; integers that do not fit the field raise
// EVariantOverflowError rather than keeping their low bits, and a Boolean is stored as
// (value <> 0).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/FmtBcd.h"
#include "rtl/SysUtils.h"

namespace {

[[noreturn]] void CannotConvert() {
  throw EConvertError(SCannotConvertType);
}

[[noreturn]] void Overflow() {
  throw EVariantOverflowError(SVarOverflow);
}

// The 8-bit text of a Variant, without a copy when it holds one.
class TVarText {
 public:
  explicit TVarText(const Variant& v) {
    if (v.VarType() == varString) {
      view_ = v.StrView();
    } else {
      own_ = VarToStr(v);
      view_ = own_;
    }
  }
  std::string_view View() const { return view_; }

 private:
  AnsiString own_;
  std::string_view view_;
};

Int64 InRange(Int64 value, Int64 low, Int64 high) {
  if (value < low || value > high) Overflow();
  return value;
}

// A Variant of an integer kind or a decimal integer text, within [low, high].
Int64 IntegerValue(const Variant& v, Int64 low, Int64 high) {
  if (VarTypeIsNumber(v.VarType())) return InRange(VarToInt64(v), low, high);
  if (VarIsStr(v)) return InRange(StrToInt64(TVarText(v).View()), low, high);
  CannotConvert();
}

// Bytes of the trimmed 8-bit text, units of the trimmed UTF-16 text: trailing blanks and zeros
// dropped.
Word TrimmedLength(const AnsiChar* text, Word len) {
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == 0)) --len;
  return len;
}

Word TrimmedWideLength(const void* text, Word len) {
  while (len > 0) {
    const WideChar c = Load<WideChar>(PtrOffset(text, NativeInt(len - 1) * 2));
    if (c != u' ' && c != 0) break;
    --len;
  }
  return len;
}

TBlob* BlobOfSlot(const void* slot) {
  TSharedObject* obj = TSharedObject::FromHandle(TData::GetObjectHandle(slot));
  if (!obj) return nullptr;
  if (!Is<TBlob>(obj)) throw EInvalidCast(SInvalidCast);
  return static_cast<TBlob*>(obj);
}

TVariantObject* VariantOfSlot(const void* slot) {
  TSharedObject* obj = TSharedObject::FromHandle(TData::GetObjectHandle(slot));
  NY_ASSERT(obj != nullptr, "MemData");
  return static_cast<TVariantObject*>(obj);
}

// The byte count of a one-dimensional byte array (its bounds from 0), or the "Invalid VType"
// assertion.
Int32 ByteArrayCount(const Variant& v) {
  if (v.VarType() != (varArray | varByte)) AssertionFailed(SInvalidVType, "MemData", __LINE__);
  return VarArrayHighBound(v, 1) - VarArrayLowBound(v, 1) + 1;
}

// Switches a BLOB to its rollback copy for a read and back afterwards.
class TRollbackView {
 public:
  TRollbackView(TBlob* blob, bool useRollback)
      : blob_(useRollback && blob && !blob->HasSavedData() && blob->CanRollback() ? blob
                                                                                  : nullptr) {
    if (blob_) blob_->SetUseRollback(true);
  }
  ~TRollbackView() {
    if (blob_) blob_->SetUseRollback(false);
  }
  TRollbackView(const TRollbackView&) = delete;
  TRollbackView& operator=(const TRollbackView&) = delete;

 private:
  TBlob* blob_;
};

struct TBufferRelease {
  void* buf;
  bool noFree;
  ~TBufferRelease() {
    if (buf && !noFree) Marshal::FreeHGlobal(buf);
  }
};

// A child field's value as GetChildField reads it; its buffer is freed with this object unless
// the data keeps it.
struct TChildValue {
  TChildValue(TData& data, TFieldDesc* field, void* recBuf) {
    data.GetChildField(field, recBuf, Buf, DataLen, isBlank, noFree);
  }
  ~TChildValue() {
    if (Buf && !noFree) Marshal::FreeHGlobal(Buf);
  }
  TChildValue(const TChildValue&) = delete;
  TChildValue& operator=(const TChildValue&) = delete;

  void* Buf = nullptr;
  Word DataLen = 0;
  bool isBlank = true;
  bool noFree = true;
};

// ----- The storage families of PutDataAsVariant that need nothing of the container -----

void StoreLength(void* lenWord, Word n) {
  if (lenWord) Store<Word>(lenWord, n);
}

// The 8-bit integer codes, in a slot of one or two bytes.
void PutByteAsVariant(void* dataBuf, bool isSigned, Word length, const Variant& value) {
  const Int64 v = InRange(VarToInt64(value), isSigned ? -128 : 0, isSigned ? 127 : 255);
  if (length == 1)
    Store<Byte>(dataBuf, static_cast<Byte>(v));
  else if (length == 2)
    Store<Word>(dataBuf, static_cast<Word>(static_cast<Int16>(v)));
  else
    AssertionFailed(SInvalidDataSize, "MemData", __LINE__);
}

// The 64-bit integers take a number of any integer kind or a decimal text, the unsigned one no
// currency.
Int64 Int64Value(const Variant& value) {
  if (VarTypeIsNumber(value.VarType())) return VarToInt64(value);
  if (VarIsStr(value)) return StrToInt64(TVarText(value).View());
  CannotConvert();
}

UInt64 UInt64Value(const Variant& value) {
  const TVarType vt = value.VarType();
  if (VarTypeIsNumber(vt) && vt != varCurrency) return VarToUInt64(value);
  if (VarIsStr(value)) return StrToUInt64(TVarText(value).View());
  CannotConvert();
}

// What a Boolean field stores: any number but zero is true; a text as StrToBool reads it.
bool BooleanValue(const Variant& value) {
  const TVarType vt = value.VarType();
  if (vt == varBoolean) return VarToBoolean(value);
  if (vt == varSingle || vt == varDouble) return VarToDouble(value) != 0;
  if (vt == varCurrency) return VarToCurrencyScaled(value) != 0;
  if (vt == varUInt64) return VarToUInt64(value) != 0;
  if (VarTypeIsNumber(vt)) return VarToInt64(value) != 0;
  if (VarIsStr(value)) return StrToBool(TVarText(value).View());
  CannotConvert();
}

// Single, double, currency and extended slots. Fractions are rounded to the field's scale unless
// keepPrecision; integers are stored as they are.
void PutFloatAsVariant(void* dataBuf, Word dataType, Word scale, const Variant& value,
                       bool keepPrecision) {
  const TVarType vt = value.VarType();
  Extended e = 0;
  bool round = !keepPrecision;
  if (vt == varSingle || vt == varDouble || vt == varCurrency) {
    e = VarToDouble(value);
  } else if (VarTypeIsNumber(vt)) {
    e = VarToExtended(value);
    round = false;
  } else if (VarIsStr(value)) {
    e = StrToFloat(TVarText(value).View());
  } else {
    CannotConvert();
  }
  if (dataType == dtExtended) {
    StoreExtended(dataBuf, round ? Extended(RoundToScale(double(e), scale)) : e);
    return;
  }
  double d = static_cast<double>(e);
  if (std::isfinite(e) && !std::isfinite(d)) Overflow();
  if (round) d = RoundToScale(d, scale);
  if (dataType == dtSingle) {
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) Overflow();
    Store<float>(dataBuf, static_cast<float>(d));
  } else {
    Store<double>(dataBuf, d);
  }
}

// Fixed and variable byte slots of the record: a byte array of at most length bytes.
void PutBytesAsVariant(void* dataBuf, void* lenWord, Word length, const Variant& value) {
  const Int32 count = ByteArrayCount(value);
  if (count > length) AssertionFailed(SInvalidDataSize, "MemData", __LINE__);
  if (count > 0) std::memcpy(dataBuf, VarArrayData(value), size_t(count));
  StoreLength(lenWord, static_cast<Word>(count));
}

// The BLOB of the slot takes the value as its new content.
void PutBlobAsVariant(void* dataBuf, Word dataType, const Variant& value) {
  TBlob* blob = BlobOfSlot(dataBuf);
  NY_ASSERT(blob != nullptr, "MemData");
  if (dataType == dtWideMemo)
    blob->SetAsWideString(VarToWideStr(value));
  else
    blob->SetAsAnsiString(TVarText(value).View());
}

}  // namespace

void TData::BlobToVarBytes(TBlob* blob, Variant& value) {
  if (blob->IsNull()) {
    value = Variant::Null();
    return;
  }
  const UInt32 size = blob->GetSize();
  value = VarArrayCreate(0, Int32(size) - 1, varByte);
  if (size == 0) return;
  void* data = VarArrayLock(value);
  try {
    blob->Read(0, size, data);
  } catch (...) {
    VarArrayUnlock(value);
    throw;
  }
  VarArrayUnlock(value);
}

// ---------------------------------------------------------------------------------------------
// Reading

void TData::GetDataAsVariant(const void* dataBuf, Word dataLen, Word dataType, Word subDataType,
                             bool hasParent, bool isFixed, Variant& value, bool useRollback) {
  (void)subDataType;
  switch (dataType) {
    case dtString:
    case dtExtString: {
      const AnsiChar* text =
          static_cast<const AnsiChar*>(dataType == dtExtString ? Load<void*>(dataBuf) : dataBuf);
      Word len = text ? dataLen : 0;
      if (len > 0 && TrimApplies(isFixed)) len = TrimmedLength(text, len);
      value = Variant(std::string_view(len > 0 ? text : "", len));
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const void* text = dataType == dtExtWideString ? Load<void*>(dataBuf) : dataBuf;
      Word len = text ? dataLen : 0;
      if (len > 0 && TrimApplies(isFixed)) len = TrimmedWideLength(text, len);
      // The Variant copies the units with memcpy.
      value = Variant(
          std::u16string_view(len > 0 ? reinterpret_cast<const WideChar*>(text) : u"", len));
      break;
    }
    case dtInt8:
      value = Variant(Load<Int8>(dataBuf));
      break;
    case dtUInt8:
      value = Variant(Load<Byte>(dataBuf));
      break;
    case dtInt16:
      value = Variant(Load<Int16>(dataBuf));
      break;
    case dtUInt16:
      value = Variant(Load<Word>(dataBuf));
      break;
    case dtInt32:
      value = Variant(Load<Int32>(dataBuf));
      break;
    case dtUInt32:
      value = Variant(Load<UInt32>(dataBuf));
      break;
    case dtInt64:
      value = Variant(Load<Int64>(dataBuf));
      break;
    case dtUInt64:
      value = Variant(Load<UInt64>(dataBuf));
      break;
    case dtBool:
      value = Variant(Load<Word>(dataBuf) != 0);
      break;
    case dtSingle:
      value = Variant(Load<float>(dataBuf));
      break;
    case dtFloat:
    case dtCurrency:
      value = Variant(Load<double>(dataBuf));
      break;
    case dtExtended:
      value = Variant(static_cast<double>(LoadExtended(dataBuf)));
      break;
    case dtBCD:
      value = Variant::FromCurrency(Load<Int64>(dataBuf));
      break;
    case dtFMTBCD:
      value = VarFMTBcdCreate(Load<TBcd>(dataBuf));
      break;
    case dtDate: {
      Int32 day = 0;
      DateTimeToBuf(Load<double>(dataBuf), &day, hasParent, dfDate);
      value = Variant::FromDateTime(double(day) - DateDelta);
      break;
    }
    case dtTime: {
      Int32 msecs = 0;
      DateTimeToBuf(Load<double>(dataBuf), &msecs, hasParent, dfTime);
      value = Variant::FromDateTime(double(msecs) / MSecsPerDay);
      break;
    }
    case dtDateTime: {
      double msecs = 0;
      DateTimeToBuf(Load<double>(dataBuf), &msecs, hasParent, dfMSecs);
      value = Variant::FromDateTime(BufToDateTime(&msecs, hasParent, dfMSecs));
      break;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      value = VarSQLTimeStampCreate(Load<TSQLTimeStamp>(dataBuf));
      break;
    case dtBytes:
    case dtVarBytes:
      value = VarArrayFromBytes(dataBuf, dataLen);
      break;
    case dtExtVarBytes: {
      const void* bytes = Load<void*>(dataBuf);
      if (bytes && dataLen > 0)
        value = VarArrayFromBytes(bytes, dataLen);
      else
        value = VarArrayCreate(0, -1, varByte);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = BlobOfSlot(dataBuf);
      if (!blob) {
        value = Variant::Null();
        break;
      }
      TRollbackView view(blob, useRollback);
      if (blob->IsNull())
        value = Variant::Null();
      else if (dataType == dtBlob)
        BlobToVarBytes(blob, value);
      else if (dataType == dtMemo)
        value = Variant(blob->GetAsString());
      else
        value = Variant(blob->GetAsWideString());
      break;
    }
    case dtVariant: {
      TSharedObject* obj = TSharedObject::FromHandle(GetObjectHandle(dataBuf));
      if (obj)
        value = static_cast<TVariantObject*>(obj)->Value;
      else
        value.Clear();
      break;
    }
    case dtGuid:
      if (dataLen == 0)
        value = Variant(NullGuidText);
      else
        value = Variant(std::string_view(static_cast<const AnsiChar*>(dataBuf), dataLen));
      break;
    default:
      throw EConvertError(AnsiString(SCannotConvertType) + " " + IntToStr(dataType));
  }
}

void TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback) {
  if (GetNull(field, recBuf)) {
    value = Variant::Null();
    return;
  }
  value.Clear();
  if (!field->HasParent()) {
    const Word dataLen = field->HasValueLen() ? Load<Word>(PtrOffset(recBuf, field->Offset)) : 0;
    GetDataAsVariant(PtrOffset(recBuf, field->DataOffset), dataLen, field->DataType(),
                     field->SubDataType(), false, field->Fixed, value, useRollback);
    return;
  }
  TChildValue child(*this, field, recBuf);
  if (child.Buf)
    GetDataAsVariant(child.Buf, child.DataLen, field->DataType(), field->SubDataType(), true,
                     field->Fixed, value, useRollback);
}

void TData::GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                    bool useRollback, bool inlineValue) {
  Word dataType = 0;
  Word dataLen = 0;
  bool isBlank = true;
  bool noFree = true;
  bool hasParent = false;
  bool isFixed = false;
  void* buf =
      GetMappedFieldBuf(field, recBuf, dataType, dataLen, isBlank, noFree, hasParent, isFixed);
  TBufferRelease release{buf, noFree};
  if (isBlank) {
    value = Variant::Null();
    return;
  }
  value.Clear();
  if (!buf) return;
  if (inlineValue) dataType = InlineDataType(dataType);
  GetDataAsVariant(buf, dataLen, dataType, field->SubDataType(), hasParent, isFixed, value,
                   useRollback);
}

void TData::GetFieldDataAsVariant(TFieldDesc* field, void* dataBuf, Word dataLen, Variant& value,
                                  bool useRollback, bool inlineValue) {
  Word dataType = field->DataType();
  bool hasParent = field->HasParent();
  bool isFixed = field->Fixed;
  bool noFree = true;
  void* buf = GetMappedDataBuf(field, dataBuf, dataLen, dataType, hasParent, isFixed, noFree);
  TBufferRelease release{buf != dataBuf ? buf : nullptr, noFree};
  if (inlineValue) dataType = InlineDataType(dataType);
  GetDataAsVariant(buf, dataLen, dataType, field->SubDataType(), hasParent, isFixed, value,
                   useRollback);
}

// ---------------------------------------------------------------------------------------------
// Writing

void TData::PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value,
                              bool keepPrecision) {
  if (value.IsEmpty() || value.IsNull()) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  const Word length = field->HasValueLen() ? field->Length : static_cast<Word>(field->Size);
  if (!field->HasParent()) {
    PutDataAsVariant(PtrOffset(recBuf, field->DataOffset),
                     field->HasValueLen() ? PtrOffset(recBuf, field->Offset) : nullptr,
                     field->DataType(), length, field->Scale, false, value, keepPrecision);
  } else {
    TChildValue child(*this, field, recBuf);
    if (child.Buf)
      PutDataAsVariant(child.Buf, &child.DataLen, field->DataType(), length, field->Scale, true,
                       value, keepPrecision);
  }
  SetNull(field, recBuf, false);
  SetChanged(field, recBuf, true);
}

// The storage families that write into the string heap; each is kept inside the dispatch.
[[gnu::always_inline]] inline void TData::PutTextAsVariant(void* dataBuf, void* lenWord,
                                                           Word dataType, Word length,
                                                           const Variant& value) {
  const TVarText text(value);
  Word n = static_cast<Word>(std::min<size_t>(text.View().size(), length));
  if (dataType == dtGuid) n = std::min<Word>(n, 38);  // the slot holds 38 characters
  if (dataType == dtExtString) {
    void* buf = StringHeap->AllocStr(text.View().data(), n);
    ReleaseHeapBuf(dataBuf);
    Store<void*>(dataBuf, buf);
  } else {
    if (n > 0) std::memcpy(dataBuf, text.View().data(), n);
    static_cast<Byte*>(dataBuf)[n] = 0;
  }
  StoreLength(lenWord, n);
}

[[gnu::always_inline]] inline void TData::PutWideTextAsVariant(void* dataBuf, void* lenWord,
                                                               Word dataType, Word length,
                                                               const Variant& value) {
  WideString own;
  std::u16string_view text;
  if (value.VarType() == varOleStr) {
    text = value.WStrView();
  } else {
    own = VarToWideStr(value);
    text = own;
  }
  const Word n = static_cast<Word>(std::min<size_t>(text.size(), length));
  if (dataType == dtExtWideString) {
    void* buf = StringHeap->AllocWideStr(text.data(), n);
    ReleaseHeapBuf(dataBuf);
    Store<void*>(dataBuf, buf);
  } else {
    if (n > 0) std::memcpy(dataBuf, text.data(), size_t(n) * 2);
    Store<WideChar>(PtrOffset(dataBuf, NativeInt(n) * 2), 0);
  }
  StoreLength(lenWord, n);
}

[[gnu::always_inline]] inline void TData::PutHeapBytesAsVariant(void* dataBuf, void* lenWord,
                                                                const Variant& value) {
  const Int32 count = ByteArrayCount(value);
  // The length word counts 16 bits.
  if (count > 0xFFFF) AssertionFailed(SInvalidDataSize, "MemData", __LINE__);
  void* buf = count > 0 ? StringHeap->Alloc(count) : nullptr;
  if (count > 0) std::memcpy(buf, VarArrayData(value), size_t(count));
  ReleaseHeapBuf(dataBuf);
  Store<void*>(dataBuf, buf);
  StoreLength(lenWord, static_cast<Word>(count));
}

void TData::PutDataAsVariant(void* dataBuf, void* lenWord, Word dataType, Word length, Word scale,
                             bool hasParent, const Variant& value, bool keepPrecision) {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtGuid:
      PutTextAsVariant(dataBuf, lenWord, dataType, length, value);
      break;
    case dtWideString:
    case dtExtWideString:
      PutWideTextAsVariant(dataBuf, lenWord, dataType, length, value);
      break;
    case dtInt8:
    case dtUInt8:
      PutByteAsVariant(dataBuf, dataType == dtInt8, length, value);
      break;
    case dtInt16:
      Store<Int16>(dataBuf, static_cast<Int16>(IntegerValue(value, -32768, 32767)));
      break;
    case dtUInt16:
      Store<Word>(dataBuf, static_cast<Word>(IntegerValue(value, 0, 65535)));
      break;
    case dtInt32:
      Store<Int32>(dataBuf, static_cast<Int32>(IntegerValue(value, INT32_MIN, INT32_MAX)));
      break;
    case dtUInt32:
      Store<UInt32>(dataBuf, static_cast<UInt32>(IntegerValue(value, 0, UINT32_MAX)));
      break;
    case dtInt64:
      Store<Int64>(dataBuf, Int64Value(value));
      break;
    case dtUInt64:
      Store<UInt64>(dataBuf, UInt64Value(value));
      break;
    case dtBool:
      Store<Word>(dataBuf, BooleanValue(value) ? 1 : 0);
      break;
    case dtFloat:
    case dtCurrency:
    case dtSingle:
    case dtExtended:
      PutFloatAsVariant(dataBuf, dataType, scale, value, keepPrecision);
      break;
    case dtBCD:
      Store<Int64>(dataBuf, VarToCurrencyScaled(value));
      break;
    case dtFMTBCD:
      Store<TBcd>(dataBuf, StrToBcd(TVarText(value).View()));
      break;
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const double d = VarToDouble(value);
      Store<double>(dataBuf, BufToDateTime(&d, hasParent, dfDateTime));
      break;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      Store<TSQLTimeStamp>(dataBuf, VarToSQLTimeStamp(value));
      break;
    case dtBytes:
    case dtVarBytes:
      PutBytesAsVariant(dataBuf, lenWord, length, value);
      break;
    case dtExtVarBytes:
      PutHeapBytesAsVariant(dataBuf, lenWord, value);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      PutBlobAsVariant(dataBuf, dataType, value);
      break;
    case dtVariant:
      VariantOfSlot(dataBuf)->Value = value;
      break;
    default:
      CannotConvert();
  }
}
