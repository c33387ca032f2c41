/*
 * Answers how a value of each data-type code is stored in a record slot, and keeps field
 * descriptors that can be looked up by name or number. A descriptor puts its code to the tests of
 * its container class once, in SetDataType, and caches the answers as flags. The flags therefore
 * reflect the class and code of that moment, or those of the source after Assign. The lookups are
 * linear scans in list order, so the first match wins.
 */
#include "memdata/MemData_Types.h"

#include "memdata/MemData_Shared.h"
#include "rtl/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// TDataClass

bool TDataClass::IsBlobDataType(Word dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TDataClass::IsObjectDataType(Word) const {
  return false;
}

// Built on the two virtual tests, so a container class that widens IsObjectDataType also widens
// this one and IsComplexDataType.
bool TDataClass::IsSharedObjectDataType(Word dataType) const {
  return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

bool TDataClass::IsComplexDataType(Word dataType) const {
  switch (dataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      return IsSharedObjectDataType(dataType);
  }
}

// The range covers codes 1 to 6. dtExtBytes has no length word and stays out, although its slot is
// a heap pointer like that of dtExtVarBytes.
bool TDataClass::HasValueLen(Word dataType) const {
  return (dataType >= dtString && dataType <= dtFixedWideChar) || dataType == dtBytes ||
         dataType == dtVarBytes || dataType == dtExtVarBytes || dataType == dtGuid;
}

Int32 TDataClass::GetFieldDataSize(Word dataType, Word length) const {
  switch (dataType) {
    case dtString:
      // Length word, text and zero byte: length 20 takes 2 + 20 + 1 = 23 bytes.
      return length + 3;
    case dtWideString:
      // Length 20 takes 2 + 40 + 2 = 44 bytes, as the terminator is a full unit.
      return 2 * length + 4;
    case dtBytes:
    case dtVarBytes:
      return length + 2;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtExtended:
      // For the heap codes, a length word and an 8-byte pointer, whatever the declared length;
      // dtExtended fills all 10 bytes with its value.
      return 10;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
      return 4;
    case dtFMTBCD:
      return 34;
    case dtSQLTimeStamp:
    case dtTimeStampTime:
      return 16;
    case dtSQLTimeStampOffset:
      return 20;
    case dtGuid:
      return 41;
    case dtTimeRecord:
      return 12;
    default:
      // Also the answer for references such as dtBlob and dtVariant, and for codes not listed
      // above.
      return 8;
  }
}

// ---------------------------------------------------------------------------------------------
// TFieldDesc

namespace {

// The base answers, for a descriptor made without a container class.
const TDataClass& BaseDataClass() {
  static const TDataClass cls("TDataClass", TObject::StaticClass());
  return cls;
}

}  // namespace

std::unique_ptr<TFieldDesc> TFieldDescClass::Create(const TDataClass*) const {
  AbstractError();
}

NY_FIELDDESC_CLASS_IMPL(TFieldDesc, TObject)

TFieldDesc::TFieldDesc(const TDataClass* dataClass) : dataClass_(dataClass) {}

TFieldDesc::~TFieldDesc() = default;

void TFieldDesc::SetDataType(Word value) {
  const TDataClass& dc = dataClass_ ? *dataClass_ : BaseDataClass();
  dataType_ = value;
  isBlob_ = dc.IsBlobDataType(value);
  isObject_ = dc.IsObjectDataType(value);
  isSharedObject_ = dc.IsSharedObjectDataType(value);
  isComplex_ = dc.IsComplexDataType(value);
  hasValueLen_ = dc.HasValueLen(value);
}

void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  SetDataType(source.DataType());
  SetSubDataType(source.SubDataType());
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  // SetDataType has just asked this descriptor's own container class, which may answer differently
  // from the source's, so the source's flags must be copied after it.
  isBlob_ = source.isBlob_;
  isObject_ = source.isObject_;
  isSharedObject_ = source.isSharedObject_;
  isComplex_ = source.isComplex_;
  hasValueLen_ = source.hasValueLen_;
}

void TFieldDesc::SetObjectType(TSharedObject* value) {
  // The new reference is taken before the old one goes, in case the old one owns value.
  if (value != objectType_.Get()) objectType_ = TRef<TSharedObject>::Share(value);
}

// ---------------------------------------------------------------------------------------------
// TFieldDescs

NY_CLASS_IMPL(TFieldDescs, TNyObjectList)

TFieldDesc* TFieldDescs::FindField(std::string_view name) const {
  // A top-level Name beats an earlier entry that matches only by ActualName: with entries (Name A,
  // ActualName B) and (Name B), looking up B finds the second.
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* fd = Items(i);
    if (fd && !fd->HasParent() && AnsiSameText(fd->Name, name)) return fd;
  }
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* fd = Items(i);
    if (fd &&
        ((fd->HasParent() && AnsiSameText(fd->Name, name)) || AnsiSameText(fd->ActualName, name)))
      return fd;
  }
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(std::string_view name) const {
  TFieldDesc* fd = FindField(name);
  if (!fd) throw Exception(Format(SFieldNotFound, {name}));
  return fd;
}

TFieldDesc* TFieldDescs::FieldByNumber(int fieldNo) const {
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* fd = Items(i);
    if (fd && fd->FieldNo == fieldNo) return fd;
  }
  return nullptr;
}
