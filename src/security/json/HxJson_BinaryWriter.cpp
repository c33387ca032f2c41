// The binary writer: BSON documents, their sizes and the number rule.

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/CLRClasses.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJson_Binary.h"
#include "security/json/HxJson_Decimal128.h"
#include "security/json/HxJson_Writers.h"

// Writes JSON values as BSON in two passes. CalcSize walks the value tree first and stores a byte
// count in each object, array and code-with-scope value, because BSON puts the size before the
// content. The Write methods then emit type bytes, names and payloads in order, taking those sizes
// as arguments without checking them. JSONBinaryNumberKind decides the form of a number for the
// size, the type byte and the payload alike, so the three agree. A change to what a Write method
// emits needs the same change in BinarySize, and a tree altered after CalcSize needs a new
// calculation.
NY_CLASS_IMPL(TJSONBinaryWriter, TJSONStreamWriter)

namespace {

[[noreturn]] void InternalTagError(const char* operation, TNyJSONTag tag) {
  throw Exception(
      Format(SJSONInternalError, {operation, "Value.Tag", IntToStr(static_cast<int>(tag))}));
}

// Counts UTF-8 bytes, not characters. Text held in another form is converted just to be measured.
Int64 Utf8Length(const TNyJSONString* s) {
  if (s->StringType == jsAnsiString)
    return static_cast<Int64>(static_cast<const TNyJSONAnsiString*>(s)->Value.size());
  return static_cast<Int64>(s->GetAsAnsiString().size());
}

// Turns an absent required part into an exception before it is dereferenced, so an incomplete
// value already fails while sizes are calculated.
template <class M>
auto& Need(const M& member) {
  if (!member) throw JSONException(SJSONInvalidValue);
  return *member;
}

// The length of an array index written as a name: 0 to 9 give 1, 10 gives 2. It expects a value
// that is not negative.
Int64 DecimalDigits(Int64 i) {
  Int64 n = 1;
  while (i >= 10) {
    i /= 10;
    ++n;
  }
  return n;
}

Int64 BinarySize(TNyJSONValue* value);

// Checks the limit before narrowing, as sizes are summed in 64 bits but BSON stores a signed
// 32-bit count.
Int32 StoreSize(TNyJSONValue* value, Int64 size) {
  if (size > 0x7FFFFFFF) throw JSONException(SJSONInvalidSize);
  value->SetSize(static_cast<Int32>(size));
  return static_cast<Int32>(size);
}

// Returns the payload size of a value; the type byte and name are added by the enclosing pair or
// array. For an object with one pair "a" holding a 32-bit integer, the pair gives 1 + 1 + 1 + 4 =
// 7 and the object 5 + 7 = 12. Children are sized before their parent, so nested sizes are stored
// on the way up.
Int64 BinarySize(TNyJSONValue* value) {
  switch (value->Tag) {
    case jtObject: {
      auto* object = static_cast<TNyJSONObject*>(value);
      // Four bytes of size and the final 0.
      Int64 size = 5;
      for (int i = 0; i < object->Pairs.Count(); ++i) size += BinarySize(object->Pairs[i]);
      return StoreSize(value, size);
    }
    case jtPair: {
      auto* pair = static_cast<TNyJSONPair*>(value);
      const AnsiString* name = pair->NameAnsiText();
      const Int64 nameLength =
          name ? static_cast<Int64>(name->size()) : Utf8Length(&Need(pair->Name));
      return 1 + nameLength + 1 + BinarySize(&Need(pair->Value));
    }
    case jtArray: {
      auto* array = static_cast<TNyJSONArray*>(value);
      Int64 size = 5;
      for (int i = 0; i < array->Elements.Count(); ++i)
        size += 1 + DecimalDigits(i) + 1 + BinarySize(array->Elements[i]);
      return StoreSize(value, size);
    }
    case jtString:
      // Four bytes of length and the terminator, so "hi" takes 7.
      return Utf8Length(static_cast<TNyJSONString*>(value)) + 5;
    case jtJavaCode:
      return Utf8Length(&Need(static_cast<TNyJSONJavaCode*>(value)->Code)) + 5;
    case jtJavaScopeCode: {
      auto* code = static_cast<TNyJSONJavaScopeCode*>(value);
      // The 9 is the total size (4), the length of the code (4) and its terminator (1). Code "x"
      // with an empty scope gives 1 + 9 + 5 = 15.
      const Int64 size = Utf8Length(&Need(code->Code)) + 9 + BinarySize(&Need(code->Scope));
      return StoreSize(value, size);
    }
    case jtRegex: {
      auto* regex = static_cast<TNyJSONRegex*>(value);
      // Two zero-terminated texts without length fields, hence only the 2 terminators.
      return Utf8Length(&Need(regex->Pattern)) + Utf8Length(&Need(regex->Options)) + 2;
    }
    case jtBinary: {
      auto* binary = static_cast<TNyJSONBinary*>(value);
      Need(binary->Subtype);
      // Four bytes of count and one for the subtype.
      return static_cast<Int64>(Need(binary->Data).Value.size()) + 5;
    }
    case jtDBPointer: {
      auto* pointer = static_cast<TNyJSONDBPointer*>(value);
      Need(pointer->Id);
      // The length field (4), the terminator (1) and the 12-byte id make 17.
      return Utf8Length(&Need(pointer->Ref)) + 17;
    }
    case jtNumber: {
      auto* number = static_cast<TNyJSONNumber*>(value);
      Int64 i;
      Double d;
      return JSONBinaryNumberKind(number->Value, number->ValueTag, i, d) == jtInt32 ? 4 : 8;
    }
    case jtObjectId:
      return 12;
    case jtInt32:
      return 4;
    case jtInt64:
    case jtDateTime:
    case jtTimestamp:
    case jtDouble:
      return 8;
    case jtDecimal128:
      return 16;
    case jtBoolean:
      return 1;
    case jtNull:
    case jtUndefined:
    case jtMinKey:
    case jtMaxKey:
      return 0;
    default:
      InternalTagError("TJSONBinaryWriter.CalcSize", value->Tag);
  }
}

// The plus sign is removed by hand because std::from_chars does not accept one. The whole text
// must be used up, so "12x" fails, as does a number beyond 64 bits.
bool ParseInt64(std::string_view s, Int64& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

// The number rule: text marked jtDouble becomes a double, anything else must be a whole number.
// Without a jtInt64 mark the smallest fitting form is taken, so 2147483647 gives jtInt32 and
// 2147483648 gives jtInt64. Only the output that belongs to the returned tag is meaningful; text
// that cannot be converted raises EConvertError.
TNyJSONTag JSONBinaryNumberKind(std::string_view Text, TNyJSONTag ValueTag, Int64& I, Double& D) {
  I = 0;
  D = 0;
  if (ValueTag == jtDouble) {
    AnsiString s(Text);
    for (char& c : s)
      if (c == ',') c = '.';
    // The special values that the text writer writes for doubles.
    if (s == "NaN") {
      D = std::nan("");
    } else if (s == "Infinity" || s == "+Infinity" || s == "-Infinity") {
      D = s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (!TryStrToFloat(s, D, DefaultFormatSettings())) {
      throw EConvertError(Format(SInvalidFloat, {AnsiString(Text)}));
    }
    return jtDouble;
  }
  if (!ParseInt64(Text, I)) throw EConvertError(Format(SInvalidInteger, {AnsiString(Text)}));
  if (ValueTag == jtInt64 || I < -2147483648LL || I > 2147483647LL) return jtInt64;
  return jtInt32;
}

// ---- TJSONBinaryWriter ----

void TJSONBinaryWriter::WriteTag(const TNyJSONValue* Value) {
  Byte type = 0;
  switch (Value->Tag) {
    case jtObject:
      type = btObject;
      break;
    case jtArray:
      type = btArray;
      break;
    case jtString:
      type = btString;
      break;
    case jtNumber: {
      const auto* number = static_cast<const TNyJSONNumber*>(Value);
      Int64 i;
      Double d;
      // The type byte has to come from the same rule as the payload in WriteNumber, or a reader
      // would take the wrong number of bytes.
      switch (JSONBinaryNumberKind(number->Value, number->ValueTag, i, d)) {
        case jtDouble:
          type = btDouble;
          break;
        case jtInt64:
          type = btInt64;
          break;
        default:
          type = btInt32;
          break;
      }
      break;
    }
    case jtBoolean:
      type = btBoolean;
      break;
    case jtNull:
      type = btNull;
      break;
    case jtObjectId:
      type = btObjectId;
      break;
    case jtInt32:
      type = btInt32;
      break;
    case jtInt64:
      type = btInt64;
      break;
    case jtDateTime:
      type = btDateTime;
      break;
    case jtJavaCode:
      type = btJavaCode;
      break;
    case jtUndefined:
      type = btUndefined;
      break;
    case jtJavaScopeCode:
      type = btJavaScopeCode;
      break;
    case jtRegex:
      type = btRegex;
      break;
    case jtTimestamp:
      type = btTimeStamp;
      break;
    case jtBinary:
      type = btBinary;
      break;
    case jtDouble:
      type = btDouble;
      break;
    case jtMinKey:
      type = btMinKey;
      break;
    case jtMaxKey:
      type = btMaxKey;
      break;
    case jtDBPointer:
      type = btDBPointer;
      break;
    case jtDecimal128:
      type = btDecimal128;
      break;
    default:
      InternalTagError("TJSONBinaryWriter.WriteTag", Value->Tag);
  }
  PutByte(type);
}

// BSON arrays name their elements by position, so index 12 is written as the characters "12" and a
// 0, the length that DecimalDigits counted.
void TJSONBinaryWriter::WriteArrayIndex(Int32 Index) {
  WriteAnsiString(IntToStr(Index), false, false);
}

void TJSONBinaryWriter::WriteObjectBegin(Int32 Size) {
  PutLE<Int32>(Size);
}

void TJSONBinaryWriter::WriteObjectEnd() {
  // This is the final 0 already included in the object's size.
  PutByte(0);
}

void TJSONBinaryWriter::WriteArrayBegin(Int32 Size) {
  PutLE<Int32>(Size);
}

void TJSONBinaryWriter::WriteArrayEnd() {
  PutByte(0);
}

void TJSONBinaryWriter::WriteJavaScopeCodeBegin(Int32 Size) {
  PutLE<Int32>(Size);
}

void TJSONBinaryWriter::WriteDBPointerId(const TJSONObjectId& Value) {
  Put(Value.data(), Value.size());
}

void TJSONBinaryWriter::WriteNumber(std::string_view Text, TNyJSONTag ValueTag) {
  Int64 i;
  Double d;
  switch (JSONBinaryNumberKind(Text, ValueTag, i, d)) {
    case jtDouble:
      PutLE<Double>(d);
      break;
    case jtInt64:
      PutLE<Int64>(i);
      break;
    default:
      PutLE<Int32>(static_cast<Int32>(i));
      break;
  }
}

// Values carry a length that includes the terminator, so "hi" is written as 3, the two letters and
// a 0. Names, indexes and regex parts have no length and end at their first 0 byte.
void TJSONBinaryWriter::WriteAnsiString(std::string_view Value, bool WithLength, bool) {
  if (WithLength) {
    // Keeps the length plus one within a signed 32-bit integer.
    if (Value.size() >= 0x7FFFFFFF) throw JSONException(SJSONInvalidSize);
    PutLE<Int32>(static_cast<Int32>(Value.size()) + 1);
  } else if (Value.find('\0') != std::string_view::npos) {
    // A zero inside a zero-terminated text would cut it short and shift everything after it.
    throw JSONException(SJSONInvalidString);
  }
  Put(Value);
  PutByte(0);
}

void TJSONBinaryWriter::WriteWideString(std::u16string_view Value, bool WithLength, bool Escape) {
  WriteAnsiString(UTF8Encode(Value), WithLength, Escape);
}

void TJSONBinaryWriter::WriteBoolean(bool Value) {
  PutByte(Value ? 1 : 0);
}

void TJSONBinaryWriter::WriteObjectId(const TJSONObjectId& Value) {
  Put(Value.data(), Value.size());
}

void TJSONBinaryWriter::WriteInt32(Int32 Value) {
  PutLE<Int32>(Value);
}

void TJSONBinaryWriter::WriteInt64(Int64 Value, bool) {
  PutLE<Int64>(Value);
}

void TJSONBinaryWriter::WriteDateTime(TDateTime Value) {
  PutLE<Int64>(JSONDateTimeToUnixMSecs(Value));
}

void TJSONBinaryWriter::WriteRegex(std::string_view Pattern, std::string_view Options) {
  WriteWideString(UTF8Decode(Pattern), false, false);
  WriteWideString(UTF8Decode(Options), false, false);
}

// The increment goes first because it is the low half of a little-endian 64-bit value. Time 5 and
// increment 7 give the bytes 7 0 0 0 5 0 0 0, from which the reader takes the time as the upper 32
// bits.
void TJSONBinaryWriter::WriteTimestamp(const TNyJSONTimestamp* Value) {
  if (!Value || !Value->Time || !Value->Increment) throw JSONException(SJSONInvalidValue);
  PutLE<UInt32>(static_cast<UInt32>(Value->Increment->Value));
  PutLE<UInt32>(static_cast<UInt32>(Value->Time->Value));
}

void TJSONBinaryWriter::WriteBinary(const TBytes& Data, Byte Subtype) {
  if (Data.size() > 0x7FFFFFF0) throw JSONException(SJSONInvalidSize);
  // The count covers the data only, not the subtype byte that follows it.
  PutLE<Int32>(static_cast<Int32>(Data.size()));
  PutByte(Subtype);
  if (!Data.empty()) Put(Data.data(), Data.size());
}

void TJSONBinaryWriter::WriteDouble(Double Value) {
  PutLE<Double>(Value);
}

void TJSONBinaryWriter::WriteDecimal128(std::string_view Text) {
  TDecimal128 d;
  // The text is converted before anything is put, so a number that decimal128 cannot hold exactly
  // raises an exception without a partial payload.
  if (!StringToDecimal128(Text, d)) throw JSONException(SJSONInvalidDecimal128);
  PutLE<UInt64>(d.Low);
  PutLE<UInt64>(d.High);
}

Int32 TJSONBinaryWriter::CalcSize(TNyJSONValue* Value) {
  if (!Value) return 0;
  const Int64 size = BinarySize(Value);
  // Repeats the limit for values that do not pass through StoreSize, such as a single very long
  // string.
  if (size > 0x7FFFFFFF) throw JSONException(SJSONInvalidSize);
  return static_cast<Int32>(size);
}

// ---- date-times on the millisecond timeline ----

Int64 JSONDateTimeToUnixMSecs(TDateTime Value) {
  const TTimeStamp ts = DateTimeToTimeStamp(Value);
  // ts.Date counts days from the year 1. Taking off DateDelta gives days since 1899-12-30, and
  // UnixDateDelta moves the origin to 1970-01-01, which becomes 0.
  const Int64 days = static_cast<Int64>(ts.Date) - DateDelta - UnixDateDelta;
  return days * MSecsPerDay + ts.Time;
}

TDateTime JSONUnixMSecsToDateTime(Int64 MSecs) {
  Int64 days = MSecs / MSecsPerDay;
  Int64 rest = MSecs % MSecsPerDay;
  // C++ division rounds toward zero, so a negative count needs moving to the day before. For -1,
  // days is 0 and rest is -1; they become -1 and 86399999, the last millisecond of 1969-12-31.
  if (rest < 0) {
    rest += MSecsPerDay;
    --days;
  }
  const double day = static_cast<double>(days + UnixDateDelta);
  const double time = static_cast<double>(rest) / MSecsPerDay;
  // A day before 1899-12-30 keeps its time as a fraction below the whole day.
  return day >= 0 ? day + time : day - time;
}
