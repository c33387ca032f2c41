// TData: raw field access, null indicators, date buffers, complex values and the record edit
// cycle.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/BufferUtils.h"
#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Shared.h"
#include "rtl/Ownership.h"
#include "rtl/SysUtils.h"

namespace {

bool IsHeapCode(Word dataType) {
  return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes;
}

// The TBlob whose handle a BLOB slot holds, nil for none.
TBlob* SlotBlob(const void* slot) {
  TSharedObject* obj = TSharedObject::FromHandle(TData::GetObjectHandle(slot));
  return Is<TBlob>(obj) ? static_cast<TBlob*>(obj) : nullptr;
}

TVariantObject* SlotVariant(const void* slot) {
  return static_cast<TVariantObject*>(TSharedObject::FromHandle(TData::GetObjectHandle(slot)));
}

// Frees a buffer handed out by a child field or a mapping when the caller owns it.
struct TBufferRelease {
  void* buf;
  bool noFree;
  ~TBufferRelease() {
    if (buf && !noFree) Marshal::FreeHGlobal(buf);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Null indicators

Byte* TData::IndicatorPtr(const TFieldDesc* field, void* recBuf) const {
  if (field->FieldDescKind == fdkCalculated)
    return PtrOffset(recBuf, RecordSize + CalcDataSize + field->ActualFieldNo - 1);
  return PtrOffset(recBuf, DataSize + field->FieldNo - 1);
}

bool TData::GetNull(TFieldDesc* field, void* recBuf) {
  if (field->HasParent()) return GetChildFieldIsNull(field, recBuf);
  bool isNull = *IndicatorPtr(field, recBuf) == 1;
  if (isNull && field->IsBlob()) {
    const void* handle = GetObjectHandle(PtrOffset(recBuf, field->DataOffset));
    const Byte* content = nullptr;
    UInt32 size = 0;
    const bool kept = THeapBlob::View(handle, content, size);
    TBlob* blob = kept ? nullptr : SlotBlob(PtrOffset(recBuf, field->DataOffset));
    if (kept ? size != 0 : blob && blob->GetSize() != 0) {
      isNull = false;
      SetNull(field, recBuf, false);
    }
  }
  return isNull;
}

void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent()) {
    PutChildField(field, recBuf, nullptr, 0);
    return;
  }
  *IndicatorPtr(field, recBuf) = value ? 1 : 0;
  if (value && field->IsBlob()) {
    // A kept null value is null already; any other value is cleared in its blob.
    void* handle = GetObjectHandle(PtrOffset(recBuf, field->DataOffset));
    if (THeapBlob::IsHeapHandle(handle)) {
      const Byte* buffer = THeapBlob::Buffer(handle);
      if (!THeapBlob::MadeBlob(buffer) && THeapBlob::Size(buffer) == 0 &&
          (THeapBlob::Flags(buffer) & THeapBlob::FlagNull))
        return;
    }
    if (TBlob* blob = SlotBlob(PtrOffset(recBuf, field->DataOffset))) blob->Clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, Word& dataLen, bool needConvert,
                     bool& isBlank) {
  dataLen = 0;
  isBlank = GetNull(field, recBuf);
  if (!dest) return;
  if (isBlank) {
    // A null BLOB still delivers its reference; a null heap value or Variant delivers nothing.
    if (!field->IsComplex()) return;
    switch (field->DataType()) {
      case dtExtString:
      case dtExtWideString:
      case dtExtVarBytes:
      case dtVariant:
        return;
      default:
        break;
    }
  }
  if (field->HasParent()) {
    void* buf = nullptr;
    Word len = 0;
    bool childBlank = true;
    bool noFree = true;
    GetChildField(field, recBuf, buf, len, childBlank, noFree);
    if (buf) {
      TBufferRelease release{buf, noFree};
      dataLen = len;
      GetFieldData(field, buf, dataLen, dest, needConvert);
    }
  } else {
    if (field->HasValueLen()) dataLen = Load<Word>(PtrOffset(recBuf, field->Offset));
    GetFieldData(field, PtrOffset(recBuf, field->DataOffset), dataLen, dest, needConvert);
  }
  if (isBlank || dataLen == 0) return;
  switch (field->GetDataType()) {
    case dtString:
    case dtExtString:
      if (TrimApplies(field->Fixed))
        dataLen = static_cast<Word>(
            TrimRightAnsiBuffer(static_cast<char*>(dest), dataLen, size_t(dataLen) + 1));
      break;
    case dtWideString:
    case dtExtWideString:
      if (TrimApplies(field->Fixed))
        dataLen = static_cast<Word>(
            TrimRightWideBuffer(static_cast<WideChar*>(dest), dataLen, size_t(dataLen) + 1));
      break;
    case dtBytes: {
      const Word length = field->GetLength();
      if (dataLen < length) std::memset(PtrOffset(dest, dataLen), 0, length - dataLen);
      break;
    }
    default:
      break;
  }
}

void TData::ReadTextField(TFieldDesc* field, const void* text, Word& dataLen, void* dest,
                          bool wide) {
  if (!text) dataLen = 0;
  if (NeedConvertEOL(field)) {
    const Int32 capacity = field->Length;
    const Int32 widened = wide ? AddCRToLFWideLength(static_cast<const WideChar*>(text), dataLen)
                               : AddCRToLFLength(static_cast<const AnsiChar*>(text), dataLen);
    if (widened > capacity) throw Exception(Format(SWidenedTextTooLong, {field->Name, capacity}));
    dataLen = static_cast<Word>(wide ? AddCRToLFWide(static_cast<const WideChar*>(text), dataLen,
                                                     static_cast<WideChar*>(dest), capacity)
                                     : AddCRToLF(static_cast<const AnsiChar*>(text), dataLen,
                                                 static_cast<AnsiChar*>(dest), capacity));
    return;
  }
  const size_t unit = wide ? 2 : 1;
  if (dataLen > 0) std::memcpy(dest, text, dataLen * unit);
  std::memset(PtrOffset(dest, NativeInt(dataLen * unit)), 0, unit);
}

void TData::GetFieldData(TFieldDesc* field, void* dataBuf, Word& dataLen, void* dest,
                         bool needConvert) {
  (void)needConvert;
  switch (field->DataType()) {
    case dtString:
      ReadTextField(field, dataBuf, dataLen, dest, false);
      break;
    case dtExtString:
      ReadTextField(field, Load<void*>(dataBuf), dataLen, dest, false);
      break;
    case dtWideString:
      ReadTextField(field, dataBuf, dataLen, dest, true);
      break;
    case dtExtWideString:
      ReadTextField(field, Load<void*>(dataBuf), dataLen, dest, true);
      break;
    case dtUInt32:
      Store<UInt64>(dest, Load<UInt32>(dataBuf));
      break;
    case dtSingle:
      Store<double>(dest, Load<float>(dataBuf));
      break;
    case dtDate:
      DateTimeToBuf(Load<double>(dataBuf), dest, field->HasParent(), dfDate);
      break;
    case dtTime:
      DateTimeToBuf(Load<double>(dataBuf), dest, field->HasParent(), dfTime);
      break;
    case dtDateTime:
      DateTimeToBuf(Load<double>(dataBuf), dest, field->HasParent(), dfMSecs);
      break;
    case dtBytes:
      if (dataLen > 0) std::memcpy(dest, dataBuf, dataLen);
      break;
    case dtVarBytes:
      Store<Word>(dest, dataLen);
      if (dataLen > 0) std::memcpy(PtrOffset(dest, 2), dataBuf, dataLen);
      break;
    case dtExtVarBytes: {
      const void* bytes = Load<void*>(dataBuf);
      if (!bytes) dataLen = 0;
      Store<Word>(dest, dataLen);
      if (dataLen > 0) std::memcpy(PtrOffset(dest, 2), bytes, dataLen);
      break;
    }
    case dtVariant: {
      Variant& v = *static_cast<Variant*>(dest);
      if (TVariantObject* obj = SlotVariant(dataBuf))
        v = obj->Value;
      else
        v.Clear();
      break;
    }
    case dtFMTBCD:
      std::memcpy(dest, dataBuf, 34);
      break;
    case dtGuid:
      if (dataLen > 0) std::memcpy(dest, dataBuf, dataLen);
      static_cast<Byte*>(dest)[dataLen] = 0;
      break;
    default:
      std::memcpy(dest, dataBuf, field->IsBlob() ? 8 : size_t(field->Size));
      break;
  }
}

void* TData::GetMappedDataBuf(TFieldDesc* field, void* dataBuf, Word& dataLen, Word& dataType,
                              bool& hasParent, bool& isFixed, bool& noFree) {
  (void)field;
  (void)dataLen;
  (void)dataType;
  (void)hasParent;
  (void)isFixed;
  (void)noFree;
  return dataBuf;
}

void* TData::GetFieldBufInfo(void* recBuf, TFieldDesc* field, Word& dataLen, bool& isBlank,
                             bool& noFree) {
  if (field->HasParent()) {
    void* buf = nullptr;
    GetChildField(field, recBuf, buf, dataLen, isBlank, noFree);
    return buf;
  }
  noFree = true;
  isBlank = GetNull(field, recBuf);
  void* lenWord = nullptr;
  void* buf = GetDataOffsets(recBuf, field, lenWord);
  dataLen = lenWord ? Load<Word>(lenWord) : 0;
  return buf;
}

void* TData::GetMappedFieldBuf(TFieldDesc* field, void* recBuf, Word& dataType, Word& dataLen,
                               bool& isBlank, bool& noFree) {
  bool hasParent = false;
  bool isFixed = false;
  return GetMappedFieldBuf(field, recBuf, dataType, dataLen, isBlank, noFree, hasParent, isFixed);
}

void* TData::GetMappedFieldBuf(TFieldDesc* field, void* recBuf, Word& dataType, Word& dataLen,
                               bool& isBlank, bool& noFree, bool& hasParent, bool& isFixed) {
  dataType = field->DataType();
  hasParent = field->HasParent();
  isFixed = field->Fixed;
  dataLen = 0;
  noFree = true;
  if (field->HasParent()) {
    void* buf = nullptr;
    GetChildField(field, recBuf, buf, dataLen, isBlank, noFree);
    return buf;
  }
  isBlank = GetNull(field, recBuf);
  // A null BLOB or Variant field still delivers its reference.
  if (isBlank && (!field->IsComplex() || IsHeapCode(dataType))) return nullptr;
  void* lenWord = nullptr;
  void* buf = GetDataOffsets(recBuf, field, lenWord);
  dataLen = lenWord ? Load<Word>(lenWord) : 0;
  return GetMappedDataBuf(field, buf, dataLen, dataType, hasParent, isFixed, noFree);
}

// ---------------------------------------------------------------------------------------------
// Writing

void TData::PutField(TFieldDesc* field, void* recBuf, const void* source, Word len,
                     bool needConvert, bool keepPrecision) {
  if (field->Constraint) CheckPutFieldConstraint(field, recBuf, source, len);
  if (!source) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent()) {
    PutChildField(field, recBuf, source, len);
    return;
  }
  PutFieldData(field, PtrOffset(recBuf, field->DataOffset),
               field->HasValueLen() ? PtrOffset(recBuf, field->Offset) : nullptr, source, len,
               needConvert, keepPrecision);
  SetNull(field, recBuf, false);
  SetChanged(field, recBuf, true);
}

void TData::ReleaseHeapBuf(void* slot) {
  void* buf = Load<void*>(slot);
  Store<void*>(slot, nullptr);
  // While the heap is empty its buffers are gone: the slot's address is stale.
  if (buf && !StringHeap->Empty()) StringHeap->DisposeBuf(buf);
}

void TData::PutFieldData(TFieldDesc* field, void* dataBuf, void* lenWord, const void* source,
                         Word len, bool needConvert, bool keepPrecision) {
  (void)needConvert;
  auto storeLen = [lenWord](Word n) {
    if (lenWord) Store<Word>(lenWord, n);
  };
  switch (field->DataType()) {
    case dtString: {
      const Word n = std::min(len, field->Length);
      if (n > 0) std::memcpy(dataBuf, source, n);
      static_cast<Byte*>(dataBuf)[n] = 0;
      storeLen(n);
      break;
    }
    case dtExtString: {
      const Word n = std::min(len, field->Length);
      void* buf = StringHeap->AllocStr(static_cast<const AnsiChar*>(source), n);
      ReleaseHeapBuf(dataBuf);
      Store<void*>(dataBuf, buf);
      storeLen(n);
      break;
    }
    case dtWideString: {
      const Word n = std::min(len, field->Length);
      if (n > 0) std::memcpy(dataBuf, source, size_t(n) * 2);
      Store<WideChar>(PtrOffset(dataBuf, NativeInt(n) * 2), 0);
      storeLen(n);
      break;
    }
    case dtExtWideString: {
      const Word n = std::min(len, field->Length);
      void* buf = StringHeap->AllocWideStr(static_cast<const WideChar*>(source), n);
      ReleaseHeapBuf(dataBuf);
      Store<void*>(dataBuf, buf);
      storeLen(n);
      break;
    }
    case dtBytes: {
      const Word n = std::min(len, field->Length);
      if (n > 0) std::memcpy(dataBuf, source, n);
      storeLen(n);
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      const Word n = source ? std::min(Load<Word>(source), field->Length) : Word(0);
      void* dest = dataBuf;
      if (field->DataType() == dtExtVarBytes) {
        void* buf = n > 0 ? StringHeap->Alloc(n) : nullptr;
        ReleaseHeapBuf(dataBuf);
        Store<void*>(dataBuf, buf);
        dest = buf;
      }
      if (n > 0) std::memcpy(dest, PtrOffset(source, 2), n);
      storeLen(n);
      break;
    }
    case dtGuid: {
      // The slot holds 38 characters whatever Length says.
      const Word n = std::min<Word>(std::min(len, field->Length), 38);
      if (n > 0) std::memcpy(dataBuf, source, n);
      static_cast<Byte*>(dataBuf)[n] = 0;
      storeLen(n);
      break;
    }
    case dtSingle:
      Store<float>(dataBuf, static_cast<float>(Load<double>(source)));
      break;
    case dtFloat: {
      const double v = Load<double>(source);
      Store<double>(dataBuf, keepPrecision ? v : RoundToScale(v, field->Scale));
      break;
    }
    case dtDate:
      Store<double>(dataBuf, BufToDateTime(source, field->HasParent(), dfDate));
      break;
    case dtTime:
      Store<double>(dataBuf, BufToDateTime(source, field->HasParent(), dfTime));
      break;
    case dtDateTime:
      Store<double>(dataBuf, BufToDateTime(source, field->HasParent(), dfMSecs));
      break;
    case dtVariant: {
      TVariantObject* obj = SlotVariant(dataBuf);
      NY_ASSERT(obj != nullptr, "MemData");
      obj->Value = *static_cast<const Variant*>(source);
      break;
    }
    default:
      std::memcpy(dataBuf, source, field->IsBlob() ? 8 : size_t(field->Size));
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Date buffers

void TData::DateTimeToBuf(TDateTime value, void* buf, bool hasParent, TDateFormat format) {
  (void)hasParent;
  switch (format) {
    case dfMSecs: {
      const TTimeStamp ts = DateTimeToTimeStamp(value);
      Store<double>(buf, double(ts.Date) * MSecsPerDay + ts.Time);
      break;
    }
    case dfDateTime:
      Store<double>(buf, value);
      break;
    case dfTime:
      Store<Int32>(buf, DateTimeToTimeStamp(value).Time);
      break;
    case dfDate:
      Store<Int32>(buf, DateTimeToTimeStamp(value).Date);
      break;
  }
}

TDateTime TData::BufToDateTime(const void* buf, bool hasParent, TDateFormat format) {
  (void)hasParent;
  switch (format) {
    case dfMSecs: {
      const double msecs = std::trunc(Load<double>(buf));
      // Day numbers are 32-bit; anything else (NaN included) is no time stamp.
      constexpr double Limit = 2147483648.0 * MSecsPerDay;
      if (!(msecs >= 0 && msecs < Limit))
        throw EConvertError(Format("'%s' is not a valid timestamp", {FloatToStr(msecs)}));
      const Int64 ms = static_cast<Int64>(msecs);
      TTimeStamp ts;
      ts.Time = static_cast<Int32>(ms % MSecsPerDay);
      ts.Date = static_cast<Int32>(ms / MSecsPerDay);
      return TimeStampToDateTime(ts);
    }
    case dfDateTime:
      return Load<double>(buf);
    case dfTime: {
      TTimeStamp ts;
      ts.Time = Load<Int32>(buf);
      ts.Date = DateDelta;
      return TimeStampToDateTime(ts);
    }
    case dfDate: {
      TTimeStamp ts;
      ts.Time = 0;
      ts.Date = Load<Int32>(buf);
      return TimeStampToDateTime(ts);
    }
  }
  return 0.0;
}

// ---------------------------------------------------------------------------------------------
// Complex values

void TData::StoreObjectHandle(void* slot, TSharedObject* obj) {
  Store<void*>(slot, obj ? obj->GetHandle() : nullptr);
}

void TData::InitRecord(void* recBuf) {
  if (HasComplexFields) std::memset(recBuf, 0, size_t(RecordSize));
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || fd->HasParent() || fd->FieldDescKind == fdkCalculated) continue;
    // SetNull, which has nothing more to do than the indicator while the slot holds no BLOB.
    if (fd->IsBlob() && GetObjectHandle(PtrOffset(recBuf, fd->DataOffset)))
      SetNull(fd, recBuf, true);
    else
      *IndicatorPtr(fd, recBuf) = 1;
  }
}

void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  void* slot = PtrOffset(recBuf, field->DataOffset);
  const Word dataType = field->DataType();
  if (IsHeapCode(dataType)) {
    Store<void*>(slot, nullptr);
  } else if (field->IsBlob()) {
    TBlob* blob = new TCompressedBlob(dataType == dtWideMemo);
    blob->EnableCache();
    SetBlob(field, recBuf, blob);  // the slot holds the blob's first reference
  } else if (dataType == dtVariant) {
    StoreObjectHandle(slot, new TVariantObject());  // the slot holds the first reference
  }
}

TBlob* TData::CreateBlobWithContent(void* recBuf, TFieldDesc* field, Int32 capacity) {
  if (!field->IsBlob()) throw Exception(SFieldIsNotBlob);
  TBlob* blob =
      TBlob::CreateWithContent<TCompressedBlob>(field->DataType() == dtWideMemo, capacity);
  blob->EnableCache();
  SetBlob(field, recBuf, blob);  // the slot holds the blob's first reference
  return blob;
}

void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  void* slot = PtrOffset(recBuf, field->DataOffset);
  if (IsHeapCode(field->DataType())) {
    if (StringHeap->Empty()) return;
    void* buf = Load<void*>(slot);
    if (!buf) return;
    const bool last = TStringHeap::BufUseCount(buf) == StringHeapFreeCount + 1;
    StringHeap->DisposeBuf(buf);
    if (last) Store<void*>(slot, nullptr);
    return;
  }
  if (!field->IsComplex()) return;
  void* handle = GetObjectHandle(slot);
  if (THeapBlob::IsHeapHandle(handle)) {
    if (THeapBlob::Release(*StringHeap, handle)) Store<void*>(slot, nullptr);
    return;
  }
  if (TSharedObject* obj = TSharedObject::FromHandle(handle)) {
    const bool last = obj->RefCount() == 1;
    TSharedObject::Free(obj);
    if (last) Store<void*>(slot, nullptr);
  }
}

void TData::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
  const Word dataType = field->DataType();
  if (IsHeapCode(dataType)) {
    const Word len = Load<Word>(PtrOffset(source, field->Offset));
    const void* buf = Load<void*>(PtrOffset(source, field->DataOffset));
    void* copy = nullptr;
    Word copyLen = 0;
    if (buf) {
      const Int32 size = dataType == dtExtString       ? len + 1
                         : dataType == dtExtWideString ? 2 * (len + 1)
                                                       : len;
      copy = StringHeap->Alloc(size);
      if (size > 0) std::memcpy(copy, buf, size_t(size));
      copyLen = len;
    }
    Store<void*>(PtrOffset(dest, field->DataOffset), copy);
    Store<Word>(PtrOffset(dest, field->Offset), copyLen);
  } else if (dataType == dtVariant) {
    TVariantObject* from = SlotVariant(PtrOffset(source, field->DataOffset));
    TVariantObject* to = SlotVariant(PtrOffset(dest, field->DataOffset));
    if (!from) {
      if (to) to->Value.Clear();
      return;
    }
    NY_ASSERT(to != nullptr, "MemData");
    to->Value = from->Value;
  }
}

namespace {

// The complex data fields that the record-wide operations visit.
template <class F>
void ForComplexFields(TFieldDescs* fieldDescs, bool withBlobs, F&& f) {
  for (int i = 0; i < fieldDescs->Count(); ++i) {
    TFieldDesc* fd = fieldDescs->Items(i);
    if (fd && fd->IsComplex() && (withBlobs || !fd->IsBlob()) && !fd->HasParent() &&
        fd->FieldDescKind != fdkCalculated)
      f(fd);
  }
}

}  // namespace

void TData::CreateComplexFields(void* recBuf, bool withBlobs) {
  if (!HasComplexFields || IsClone()) return;
  ForComplexFields(FieldDescs, withBlobs, [&](TFieldDesc* fd) { CreateComplexField(recBuf, fd); });
}

void TData::FreeComplexFields(void* recBuf, bool withBlobs) {
  if (!HasComplexFields || IsClone()) return;
  ForComplexFields(FieldDescs, withBlobs, [&](TFieldDesc* fd) { FreeComplexField(recBuf, fd); });
}

std::vector<TFieldDesc*> TData::ComplexFields(bool withBlobs) const {
  std::vector<TFieldDesc*> fields;
  if (HasComplexFields)
    ForComplexFields(FieldDescs, withBlobs, [&](TFieldDesc* fd) { fields.push_back(fd); });
  return fields;
}

void TData::CopyComplexFields(void* source, void* dest, bool withBlobs) {
  if (!HasComplexFields) return;
  ForComplexFields(FieldDescs, withBlobs,
                   [&](TFieldDesc* fd) { CopyComplexField(source, dest, fd); });
}

void TData::AddRefComplexFields(void* recBuf, bool createMissing) {
  if (!HasComplexFields || IsClone()) return;
  ForComplexFields(FieldDescs, true, [&](TFieldDesc* fd) {
    void* slot = PtrOffset(recBuf, fd->DataOffset);
    if (IsHeapCode(fd->DataType())) {
      StringHeap->AddRefStr(Load<void*>(slot));
    } else if (void* handle = GetObjectHandle(slot); THeapBlob::IsHeapHandle(handle)) {
      // A holder of its own takes the value's blob: slots that swap objects around see one.
      StoreObjectHandle(slot, TRef<TBlob>::Share(THeapBlob::Blob(handle)).Detach());
    } else if (TSharedObject* obj = TSharedObject::FromHandle(GetObjectHandle(slot))) {
      // The copied slot holds the same object, now with a reference of its own.
      StoreObjectHandle(slot, TRef<TSharedObject>::Share(obj).Detach());
    } else if (createMissing) {
      CreateComplexField(recBuf, fd);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The edit cycle

namespace {

// Commits or cancels the pending change of every BLOB of a record.
void ForRecordBlobs(TFieldDescs* fieldDescs, void* recBuf, bool commit) {
  for (int i = 0; i < fieldDescs->Count(); ++i) {
    TFieldDesc* fd = fieldDescs->Items(i);
    if (!fd || !fd->IsBlob() || fd->HasParent() || fd->FieldDescKind == fdkCalculated) continue;
    if (TBlob* blob = SlotBlob(PtrOffset(recBuf, fd->DataOffset))) {
      if (commit)
        blob->Commit();
      else
        blob->Cancel();
    }
  }
}

}  // namespace

void TData::EditRecord(void* recBuf) {
  void* scratch = nullptr;
  AllocRecBuf(scratch);
  TBufferRelease release{scratch, false};
  CheckFetched(recBuf, nullptr);
  GetRecord(scratch);
  CreateComplexFields(scratch, false);
  CopyComplexFields(recBuf, scratch, false);
  PutRecord(scratch);
}

void TData::PostRecord(void* recBuf) {
  void* scratch = nullptr;
  AllocRecBuf(scratch);
  TBufferRelease release{scratch, false};
  InPostRecord = true;
  try {
    GetRecord(scratch);
    UpdateRecord(recBuf);
    if (HasBlobFields) ForRecordBlobs(FieldDescs, recBuf, true);
    FreeComplexFields(scratch, false);
  } catch (...) {
    InPostRecord = false;
    throw;
  }
  InPostRecord = false;
}

void TData::CancelRecord(void* recBuf) {
  if (HasBlobFields) ForRecordBlobs(FieldDescs, recBuf, false);
  FreeComplexFields(recBuf, false);
}
