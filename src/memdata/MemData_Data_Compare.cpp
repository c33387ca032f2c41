// TData: three-way comparison of field values by data type, with null order, string options and
// the tolerances of floating-point and date values.

#include <cmath>
#include <cstring>

#include "core/BufferUtils.h"
#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Compare.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "memdata/NyVector.h"
#include "rtl/DateUtils.h"
#include "rtl/FmtBcd.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace {

template <class T>
int Sign(T v) {
  return (v > 0) - (v < 0);
}

bool IsIntegerCode(Word t) {
  return t >= dtInt8 && t <= dtUInt64;
}

bool IsUnsignedCode(Word t) {
  return t >= dtUInt8 && t <= dtUInt64;
}

bool IsStringCode(Word t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString;
}

bool IsVectorCode(Word t) {
  return t >= dtVariantVector && t <= dtSparseUInt8Vector;
}

bool IsDateCode(Word t) {
  return t == dtDate || t == dtTime || t == dtDateTime;
}

// Every width fits, signed and unsigned alike.
__int128 LoadInteger(const void* p, Word t) {
  switch (t) {
    case dtInt8:
      return Load<Int8>(p);  // the first byte of the slot
    case dtInt16:
      return Load<Int16>(p);
    case dtInt32:
      return Load<Int32>(p);
    case dtInt64:
      return Load<Int64>(p);
    case dtUInt8:
      return Load<Byte>(p);
    case dtUInt16:
      return Load<Word>(p);
    case dtUInt32:
      return Load<UInt32>(p);
    default:
      return Load<UInt64>(p);
  }
}

// The tolerance rule; a positive tolerance makes values that close equal. NaN equals NaN and
// sorts after every number, so that sorting sees one consistent order.
int CompareFloats(double a, double b, double tolerance) {
  const bool nanA = std::isnan(a);
  const bool nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  if (tolerance > 0.0 && std::fabs(a - b) <= tolerance) return 0;
  return (a > b) - (a < b);
}

TSharedObject* SlotObject(const void* slot) {
  return TSharedObject::FromHandle(TData::GetObjectHandle(slot));
}

// The TBlob of a BLOB slot; nil for an empty slot.
TBlob* SlotBlob(const void* slot) {
  TSharedObject* obj = SlotObject(slot);
  if (!obj) return nullptr;
  if (!Is<TBlob>(obj)) throw EInvalidCast("Invalid class typecast");
  return static_cast<TBlob*>(obj);
}

const Variant& SlotVariant(const void* slot) {
  static const Variant empty;
  TSharedObject* obj = SlotObject(slot);
  if (!obj) return empty;
  if (!Is<TVariantObject>(obj)) throw EInvalidCast("Invalid class typecast");
  return static_cast<TVariantObject*>(obj)->Value;
}

const TNyVector& SlotVector(const void* slot) {
  TSharedObject* obj = SlotObject(slot);
  if (!Is<TNyVector>(obj)) throw Exception(SInvalidVectorCompareType);
  return *static_cast<TNyVector*>(obj);
}

// The text of a text slot: the buffer itself, or the heap text a heap slot points at.
const char* AnsiTextOf(const void* value, Word type) {
  return type == dtExtString ? Load<const char*>(value) : static_cast<const char*>(value);
}

const void* WideTextOf(const void* value, Word type) {
  return type == dtExtWideString ? Load<const void*>(value) : value;
}

std::string_view ZeroTerminated(const char* p) {
  return p ? std::string_view(p) : std::string_view();
}

// UTF-16 text read unit by unit (record buffers are unaligned).
WideString LoadWide(const void* p, Int32 len) {
  WideString s;
  if (!p || len <= 0) return s;
  s.resize(size_t(len));
  std::memcpy(s.data(), p, size_t(len) * 2);
  return s;
}

WideString LoadWideZeroTerminated(const void* p) {
  WideString s;
  if (!p) return s;
  for (const Byte* b = static_cast<const Byte*>(p);; b += 2) {
    WideChar c;
    std::memcpy(&c, b, 2);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

AnsiString ReadAnsi(const char* p, Int32 len, bool trim) {
  AnsiString s;
  if (!p) return s;
  if (trim)
    TrimRightAnsiCopy(s, p, len);
  else if (len > 0)
    s.assign(p, size_t(len));
  return s;
}

WideString ReadWide(const void* p, Int32 len, bool trim) {
  WideString s;
  if (!p) return s;
  if (trim)
    TrimRightWideCopy(s, static_cast<const WideChar*>(p), len);
  else
    s = LoadWide(p, len);
  return s;
}

AnsiString SQLTimeStampText(const TSQLTimeStamp& ts) {
  const TFormatSettings& fs = DefaultFormatSettings();
  AnsiString format = fs.ShortDateFormat + " " + fs.LongTimeFormat;
  if (ts.Fractions != 0) format += AnsiString(1, fs.DecimalSeparator) + "zzz";
  return SQLTimeStampToStr(format, ts);
}

// The 8-bit text of a value of the codes that both text forms share; false for other codes.
bool CommonText(const void* value, Word type, AnsiString& text) {
  if (IsIntegerCode(type)) {
    const __int128 v = LoadInteger(value, type);
    text = IsUnsignedCode(type) ? UIntToStr(UInt64(v)) : IntToStr(Int64(v));
    return true;
  }
  switch (type) {
    case dtSingle:
      text = FloatToStr(Load<float>(value));
      return true;
    case dtFloat:
    case dtCurrency:
      text = FloatToStr(Load<double>(value));
      return true;
    case dtDate:
      text = DateToStr(Load<double>(value));
      return true;
    case dtTime:
      text = TimeToStr(Load<double>(value));
      return true;
    case dtDateTime:
      text = DateTimeToStr(Load<double>(value));
      return true;
    case dtSQLTimeStamp:
      text = SQLTimeStampText(Load<TSQLTimeStamp>(value));
      return true;
    default:
      return false;
  }
}

// dtBCD holds the value times 10000, the layout of Currency.
AnsiString BcdText(const void* value, Word type) {
  if (type == dtBCD) return CurrToStr(Currency{Load<Int64>(value)});
  return BcdToStr(Load<TBcd>(value));
}

// The first value (an 8-bit text of v1Len bytes, or up to its zero byte) against the second of
// any code, turned into 8-bit text.
int CompareAsText(const TDataClass& meta, const char* v1, Int32 v1Len, const void* value2,
                  Int32 value2Len, Word value2Type, bool trim, TCompareOptions options) {
  AnsiString s2;
  switch (value2Type) {
    case dtString:
    case dtExtString:
      s2 = ReadAnsi(AnsiTextOf(value2, value2Type), value2Len, trim);
      break;
    case dtWideString:
    case dtExtWideString:
      s2 = UTF8Encode(ReadWide(WideTextOf(value2, value2Type), value2Len, trim));
      break;
    case dtVariant:
      s2 = VarToStr(SlotVariant(value2));
      break;
    case dtBCD:
    case dtFMTBCD:
      return CompareAnsiValue(ZeroTerminated(v1), BcdText(value2, value2Type),
                              options | coCaseInsensitive);
    case dtGuid:
      return CompareAnsiValue(ZeroTerminated(v1), ZeroTerminated(static_cast<const char*>(value2)),
                              options | coCaseInsensitive);
    default:
      if (CommonText(value2, value2Type, s2)) break;
      if (meta.IsBlobDataType(value2Type)) {
        if (TBlob* blob = SlotBlob(value2)) s2 = blob->GetAsString();
        break;
      }
      throw EConvertError(SCannotConvertType);
  }
  AnsiString s1;
  if (trim && IsStringCode(value2Type))
    s1 = ReadAnsi(v1, v1Len > 0 ? v1Len : -1, true);
  else if (v1Len > 0)
    s1 = ReadAnsi(v1, v1Len, false);
  else
    s1 = ZeroTerminated(v1);
  return CompareAnsiValue(s1, s2, options);
}

// The UTF-16 form of CompareAsText; v1 points at UTF-16 units (unaligned).
int CompareAsWideText(const TDataClass& meta, const void* v1, Int32 v1Len, const void* value2,
                      Int32 value2Len, Word value2Type, bool trim, TCompareOptions options) {
  WideString s2;
  AnsiString text;
  switch (value2Type) {
    case dtString:
    case dtExtString:
      s2 = UTF8Decode(ReadAnsi(AnsiTextOf(value2, value2Type), value2Len, trim));
      break;
    case dtWideString:
    case dtExtWideString:
      s2 = ReadWide(WideTextOf(value2, value2Type), value2Len, trim);
      break;
    case dtVariant:
      s2 = VarToWideStr(SlotVariant(value2));
      break;
    case dtBCD:
    case dtFMTBCD:
      return CompareWideValue(LoadWideZeroTerminated(v1), UTF8Decode(BcdText(value2, value2Type)),
                              options | coCaseInsensitive);
    default:
      if (IsVectorCode(value2Type))
        return CompareWideValue(LoadWideZeroTerminated(v1),
                                UTF8Decode(SlotVector(value2).GetAsString()),
                                options | coCaseInsensitive);
      if (CommonText(value2, value2Type, text)) {
        s2 = UTF8Decode(text);
        break;
      }
      if (meta.IsBlobDataType(value2Type)) {
        if (TBlob* blob = SlotBlob(value2)) s2 = blob->GetAsWideString();
        break;
      }
      throw EConvertError(SCannotConvertType);
  }
  WideString s1;
  if (trim && IsStringCode(value2Type))
    s1 = ReadWide(v1, v1Len > 0 ? v1Len : -1, true);
  else if (v1Len > 0)
    s1 = LoadWide(v1, v1Len);
  else
    s1 = LoadWideZeroTerminated(v1);
  return CompareWideValue(s1, s2, options);
}

bool IsByteArray(const Variant& v) {
  return VarType(v) == (varArray | varByte);
}

int CompareVariantValues(const void* value1, const void* value2, TCompareOptions options) {
  const Variant& v1 = SlotVariant(value1);
  const Variant& v2 = SlotVariant(value2);
  const TVarType t1 = VarType(v1);
  const TVarType t2 = VarType(v2);
  if (IsByteArray(v1) || IsByteArray(v2)) {
    if (VarIsNull(v1) && VarIsNull(v2)) return 0;
    if (VarIsNull(v2)) return 1;
    if (VarIsNull(v1)) return -1;
    if (t1 != t2) return t1 > t2 ? 1 : -1;
    const Int32 n1 = VarArrayHighBound(v1, 1) - VarArrayLowBound(v1, 1) + 1;
    const Int32 n2 = VarArrayHighBound(v2, 1) - VarArrayLowBound(v2, 1) + 1;
    if (n1 != n2) return n1 > n2 ? 1 : -1;
    return CompareBytes(VarArrayData(v1), n1, VarArrayData(v2), n2, options);
  }
  if (t1 == t2 || (VarTypeIsNumber(t1) && VarTypeIsNumber(t2))) {
    switch (VarCompareValue(v1, v2)) {
      case vrGreaterThan:
        return 1;
      case vrLessThan:
        return -1;
      default:
        return 0;
    }
  }
  if (VarIsStr(v1) || VarIsStr(v2)) return CompareAnsiValue(VarToStr(v1), VarToStr(v2), options);
  return t1 > t2 ? 1 : -1;
}

// Frees a buffer that a child field or a mapping handed out, also when the comparison raises.
struct TBufferRelease {
  void* buf;
  bool noFree;
  ~TBufferRelease() {
    if (buf && !noFree) Marshal::FreeHGlobal(buf);
  }
};

// The order of a null against another value: nulls first unless inverted.
int NullOrder(bool null1, bool null2, TCompareOptions options) {
  if (null1 && null2) return 0;
  const int r = null1 ? -1 : 1;
  return (options & coInvertNullOrder) ? -r : r;
}

}  // namespace

int TData::InternalCompareFieldValue(const void* value1, Int32 value1Len, Word value1Type,
                                     const void* value2, Int32 value2Len, Word value2Type,
                                     bool hasParent, bool isFixed, TCompareOptions options) {
  const bool trim = TrimApplies(isFixed);
  auto readDate = [this, hasParent](const void* p) {
    TDateTime d = 0.0;
    DateTimeToBuf(Load<double>(p), &d, hasParent, dfDateTime);
    return d;
  };
  switch (value1Type) {
    case dtString:
    case dtExtString:
    case dtGuid: {
      const char* t1 = AnsiTextOf(value1, value1Type);
      if ((value2Type == dtString || value2Type == dtExtString) &&
          !(options & (coPartialKey | coPartialCompare)) && !trim)
        return CompareAnsiText(t1, AnsiTextOf(value2, value2Type), options);
      return CompareAsText(*Meta(), t1, t1 ? value1Len : 0, value2, value2Len, value2Type, trim,
                           options);
    }
    case dtWideString:
    case dtExtWideString: {
      const void* t1 = WideTextOf(value1, value1Type);
      return CompareAsWideText(*Meta(), t1, t1 ? value1Len : 0, value2, value2Len, value2Type, trim,
                               options);
    }
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64: {
      // The second value is read by its own width when it is an integer too.
      const __int128 a = LoadInteger(value1, value1Type);
      const __int128 b = LoadInteger(value2, IsIntegerCode(value2Type) ? value2Type : value1Type);
      return (a > b) - (a < b);
    }
    case dtBool: {
      const bool a = Load<Word>(value1) != 0;
      const bool b = Load<Word>(value2) != 0;
      return int(a) - int(b);
    }
    case dtSingle: {
      const double a = Load<float>(value1);
      const double b = (value2Type == dtFloat || value2Type == dtCurrency) ? Load<double>(value2)
                                                                           : Load<float>(value2);
      return CompareFloats(a, b, FloatEpsilon.ForSingle);
    }
    case dtFloat:
    case dtCurrency: {
      const double a = Load<double>(value1);
      if (IsDateCode(value2Type)) return CompareFloats(a, readDate(value2), DateEpsilon);
      const double b = value2Type == dtSingle ? Load<float>(value2) : Load<double>(value2);
      return CompareFloats(a, b, FloatEpsilon.ForDouble);
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
      return CompareFloats(readDate(value1), readDate(value2), DateEpsilon);
    case dtBCD: {
      // Exact: a round trip through a double would merge values beyond 2^53.
      const Int64 a = Load<Int64>(value1);
      const Int64 b = Load<Int64>(value2);
      return (a > b) - (a < b);
    }
    case dtFMTBCD:
      // The platform's comparison is exact whatever the precisions and places.
      return BcdCompare(Load<TBcd>(value1), Load<TBcd>(value2));
    case dtSQLTimeStamp:
      return CompareSQLTimeStamps(Load<TSQLTimeStamp>(value1), Load<TSQLTimeStamp>(value2));
    case dtSQLTimeStampOffset:
      return Sign(CompareSQLTimeStampOffsets(Load<TSQLTimeStampOffset>(value1),
                                             Load<TSQLTimeStampOffset>(value2)));
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const Byte* b1 = static_cast<const Byte*>(
          value1Type == dtExtVarBytes ? Load<const void*>(value1) : value1);
      const Byte* b2 = static_cast<const Byte*>(
          value2Type == dtExtVarBytes ? Load<const void*>(value2) : value2);
      Int32 len1 = b1 ? value1Len : 0;
      Int32 len2 = b2 ? value2Len : 0;
      if (value1Type == dtBytes) {
        // Fixed-length values are padded with zero bytes.
        while (len1 > len2 && b1[len1 - 1] == 0) --len1;
        while (len2 > len1 && b2[len2 - 1] == 0) --len2;
      }
      return CompareBytes(b1, len1, b2, len2, options);
    }
    case dtVariant:
      return CompareVariantValues(value1, value2, options);
    default:
      break;
  }
  if (IsVectorCode(value1Type)) return Sign(SlotVector(value1).Compare(SlotVector(value2)));
  if (Meta()->IsBlobDataType(value1Type)) {
    TBlob* blob = SlotBlob(value1);
    if (blob && blob->IsUnicode()) {
      const WideString text = blob->GetAsWideString();
      return CompareAsWideText(*Meta(), text.c_str(), Int32(text.size()), value2, value2Len,
                               value2Type, false, options);
    }
    const AnsiString text = blob ? blob->GetAsString() : AnsiString();
    return CompareAsText(*Meta(), text.c_str(), Int32(text.size()), value2, value2Len, value2Type,
                         false, options);
  }
  throw Exception(AnsiString(SInvalidCompareValueType) + IntToStr(value1Type));
}

int TData::CompareFieldValue(const void* value, Int32 valueLen, Word valueType, TFieldDesc* field,
                             void* recBuf, TCompareOptions options, bool mapped) {
  void* buf = nullptr;
  Word len = 0;
  Word type = field->DataType();
  bool isBlank = false;
  bool noFree = true;
  if (field->HasParent()) {
    GetChildField(field, recBuf, buf, len, isBlank, noFree);
  } else if (mapped) {
    buf = GetMappedFieldBuf(field, recBuf, type, len, isBlank, noFree);
  } else {
    void* lenWord = nullptr;
    buf = GetDataOffsets(recBuf, field, lenWord);
    len = lenWord ? Load<Word>(lenWord) : 0;
  }
  TBufferRelease release{buf, noFree};
  // A read that delivers no buffer has found a null value.
  if (!buf) return NullOrder(false, true, options);
  return InternalCompareFieldValue(value, valueLen, valueType, buf, len, type, field->HasParent(),
                                   field->Fixed, options);
}

int TData::CompareFieldValueNull(const void* value, Int32 valueLen, bool valueIsNull,
                                 Word valueType, void* recBuf, TFieldDesc* field,
                                 TCompareOptions options, bool mapped) {
  const bool fieldIsNull = GetNull(field, recBuf);
  if (valueIsNull || fieldIsNull) return NullOrder(valueIsNull, fieldIsNull, options);
  return CompareFieldValue(value, valueLen, valueType, field, recBuf, options, mapped);
}

int TData::CompareFields(void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options,
                         bool mapped) {
  void* buf1 = nullptr;
  Word len1 = 0;
  Word type1 = field->DataType();
  bool isNull1 = false;
  bool noFree = true;
  if (field->HasParent()) {
    GetChildField(field, recBuf1, buf1, len1, isNull1, noFree);
  } else if (mapped) {
    buf1 = GetMappedFieldBuf(field, recBuf1, type1, len1, isNull1, noFree);
  } else {
    isNull1 = GetNull(field, recBuf1);
    void* lenWord = nullptr;
    buf1 = GetDataOffsets(recBuf1, field, lenWord);
    len1 = lenWord ? Load<Word>(lenWord) : 0;
  }
  TBufferRelease release{buf1, noFree};
  isNull1 = isNull1 || !buf1;
  const bool isNull2 = GetNull(field, recBuf2);
  if (isNull1 || isNull2) return NullOrder(isNull1, isNull2, options);
  return CompareFieldValue(buf1, len1, type1, field, recBuf2, options, mapped);
}
