#pragma once
// Variant: the tagged value that field values, parameters, property values and expression
// results travel in. It holds one of the standard kinds below, a one-dimensional array of bytes
// or of Variants, a by-reference pointer, or the payload object of a registered custom type.
//
// Layout (16 bytes): the 16-bit type code and one 8-byte word. Scalars live in the word and are
// never allocated. Strings point to an immutable, atomically reference-counted buffer, so a copy
// is a count increment and a move is two word copies. Arrays point to a reference-counted buffer
// that is copied before it is changed (element put, VarArrayLock) when another Variant shares it.
//
// Kinds: varString holds UTF-8 (any bytes), varOleStr UTF-16; varCurrency the amount times 10000
// in an Int64; varDate a TDateTime (double: days since 1899-12-30); varBoolean 0 or -1 in 16
// bits (true converts to the number -1). varUString is only a code: nothing makes such a Variant.
// varByRef | t carries a pointer it does not own (the shared-object form 0x400D among them);
// copies copy the pointer, and conversions of such a Variant raise.
//
// Custom types: a TCustomVariantType registered at start-up receives a code from 0x010F upward.
// A Variant of that code owns exactly one heap object derived from TObject (its payload): the
// type's Copy makes the copy's own payload, the type's Clear frees it (a Variant whose type has
// been unregistered frees its payload with delete).
//
// Errors (all EVariantError or a subclass): EVariantTypeCastError "Invalid variant type
// conversion" for a conversion that has no rule (Null to anything but Null, a text that is no
// number, an array to a scalar, ...); EVariantOverflowError "Arithmetic overflow" when a value does
// not fit the target kind (70000 to varSmallint, 1e300 to varCurrency) or a currency result
// leaves its range; EVariantInvalidOpError "Invalid variant operation" for an operation on
// operands that have none (arrays, by-reference values); EVariantBadIndexError "Variant array
// bounds error"; EVariantNotAnArrayError "Variant is not an array"; EVariantArrayCreateError
// "Error creating variant or safe array". The safe-array exceptions of the core layer
// (ESafeArrayError and its subclasses) belong to its own array routines; here the array errors
// are these EVariantError subclasses.
// Integer div and mod by zero raise EZeroDivide "Division by zero"; "/" follows IEEE (a zero
// divisor gives an infinity or NaN).
//
// Conversions (VarAsType and the VarToXxx functions) use the process default format settings:
// - texts to numbers: an integer text (TryStrToInt64 / TryStrToUInt64), else a float text
//   (TryStrToFloat); texts to dates: TryStrToDateTime, else a number text as the date-time
//   number; texts to Boolean: "True" / "False" in any case, else a number (non-zero is true);
// - numbers to texts: integers in decimal, doubles FloatToStr (15 significant digits), singles
//   with 7, currency exactly with up to 4 decimals ("1.5", "-0.0001"); dates DateTimeToStr;
//   Boolean "True" / "False"; Empty ""; Null raises (VarToStr and VarToWideStr give "");
// - floats, dates and currency to integer kinds round to nearest, ties to even, then check the
//   range; NaN and infinities overflow;
// - Empty converts to 0, "", False and the date 0.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>

#include "rtl/System.h"

struct Currency;  // rtl/FmtBcd.h: the amount times 10000 in its Value field

using TVarType = Word;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;

// Codes that registration hands to custom types.
inline constexpr TVarType varFirstCustom = 0x010F;
inline constexpr TVarType varLastCustom = 0x0FFF;

inline constexpr const char* SInvalidVarCast = "Invalid variant type conversion";
inline constexpr const char* SInvalidVarOp = "Invalid variant operation";
inline constexpr const char* SVarOverflow = "Arithmetic overflow";
inline constexpr const char* SVarArrayBounds = "Variant array bounds error";
inline constexpr const char* SVarNotArray = "Variant is not an array";
inline constexpr const char* SVarArrayCreate = "Error creating variant or safe array";
inline constexpr const char* SVarBadType = "Invalid variant type";
inline constexpr const char* SVarTooManyCustom =
    "Too many custom variant types have been registered";
inline constexpr const char* SDivByZero = "Division by zero";

NY_EXCEPTION(EVariantInvalidOpError, EVariantError)
NY_EXCEPTION(EVariantOverflowError, EVariantError)
NY_EXCEPTION(EVariantBadIndexError, EVariantError)
NY_EXCEPTION(EVariantNotAnArrayError, EVariantError)
NY_EXCEPTION(EVariantArrayCreateError, EVariantError)
NY_EXCEPTION(EVariantBadVarTypeError, EVariantError)

enum TVariantRelationship : Byte { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// Operations handed to custom types.
enum TVarOp : Byte {
  opAdd,
  opSubtract,
  opMultiply,
  opDivide,
  opIntDivide,
  opModulus,
  opShiftLeft,
  opShiftRight,
  opAnd,
  opOr,
  opXor,
  opCompare,
  opNegate,
  opNot,
  opCmpEQ,
  opCmpNE,
  opCmpLT,
  opCmpLE,
  opCmpGT,
  opCmpGE
};

// ------------------------------------------------------------------------------------------
// THE MIXED-TYPE TABLE. Every binary operation first puts each operand in a category:
//   Em varEmpty   Nu varNull    Bo varBoolean   In the integer kinds (varSmallint, varInteger,
//   varShortInt, varByte, varWord, varLongWord, varInt64, varUInt64)   Cu varCurrency
//   Fl varSingle, varDouble     Da varDate      St varString, varOleStr
//   Cs a registered custom type Xx anything else (arrays, by-reference, varDispatch, ...)
// and then follows the rule that VarCompareRules / VarArithRules give for the pair (row: left,
// column: right; both tables are symmetric). Legend:
//
// Comparison (VarCompareValue; ==, !=, <, <=, >, >= give true only for the matching answer):
//   crNull   Null = Null; Null is less than every other value (Empty included).
//   crEmpty  Empty = Empty; against another category Empty stands for that category's zero
//            (0, currency 0, date 0, False, the empty text) and the pair is compared again.
//   crBool   False < True.
//   crNum    numbers: exact for integer kinds and currency (Boolean counts as -1 / 0), else as
//            80-bit floats, which hold every Int64 and every double; a NaN gives vrNotEqual.
//   crStrBool  the text as a Boolean ("True" / "False" in any case, or a number); a text that is
//            neither is compared with the Boolean's text "True" / "False" by crText.
//   crStrNum the text as a number (integer text, else float text), then crNum; a text that is no
//            number is compared with the number's text (VarToStr) by crText.
//   crStrDate the text as a date-time (TryStrToDateTime), else as a number, then crNum; a text
//            that is neither is compared with the date's text (DateTimeToStr) by crText.
//   crText   case-sensitive: varString with varString by bytes, varOleStr with varOleStr by
//            UTF-16 code units, mixed ones as UTF-8 bytes (code-point order).
//   crCustom the custom type decides: the left one when the left operand is custom, else the
//            right one; the other operand is first cast to the type that its RightPromotion /
//            LeftPromotion names (normally the custom type itself), then Compare / CompareOp.
//   crError  EVariantInvalidOpError.
//
// Arithmetic (+ - * by the table; see below for / div mod and or xor):
//   arNull   the result is Null (for every operation, unary ones included).
//   arEmpty  Empty stands for the integer 0 (for "+" with a text: the empty text) and the pair is
//            looked up again; Empty with Empty gives varInteger 0.
//   arInt    integer arithmetic, exact: the result is varInteger when it fits 32 bits and no
//            operand is varLongWord, varInt64 or varUInt64 (texts that are integers count by
//            their value); otherwise varUInt64 when an operand is varUInt64 and the result fits
//            it, else varInt64 when it fits, else varDouble.
//            Boolean counts as -1 / 0.
//   arCurr   exact currency arithmetic on amounts times 10000 (a product rounded to 4 decimals,
//            ties to even); an integer operand is converted to currency; a result outside the
//            currency range raises EVariantOverflowError.
//   arFloat  double arithmetic; varSingle when both operands are varSingle.
//   arDate   "+" and "-" give varDate (Date - Date gives varDouble, the days between); "*" gives
//            varDouble. Computed on the doubles.
//   arStrNum the text becomes a number (integer text: an integer kind; else a float text: a
//            double) and the pair is looked up again; a text that is no number raises
//            EVariantTypeCastError.
//   arStrDate as arStrNum, but a text that is no number is read as a date-time (then arDate).
//   arStr    two texts: "+" concatenates (varString when both are varString, else varOleStr);
//            "-" and "*" convert both texts by arStrNum.
//   arCustom as crCustom, with BinaryOp.
//   arError  EVariantInvalidOpError.
// The other operations use the same Null, Custom and Error cells and then a fixed domain:
//   /        both operands as doubles (texts by arStrNum, Empty 0); the result is varDouble.
//   div mod  both operands as integers (floats, currency and dates rounded, ties to even; texts
//            by arStrNum); result kind as arInt; a zero divisor raises EZeroDivide; mod has the
//            sign of the dividend.
//   and or xor  Boolean with Boolean, or Boolean with a text that reads as a Boolean: logical,
//            varBoolean. Otherwise bitwise on the integer values (as div), result kind as arInt,
//            with varUInt64 when an operand is varUInt64.
//   unary -  integers as arInt (varInteger unless an operand kind is wide), floats, currency and
//            dates keep their kind, Boolean gives varInteger 1 / 0, a text by arStrNum, Empty 0.
//   not      Boolean and the texts "True" / "False": logical; everything else bitwise on the
//            integer value as for and/or/xor (Empty gives -1).
// ------------------------------------------------------------------------------------------

enum TVarCategory : Byte {
  vcEmpty,
  vcNull,
  vcBoolean,
  vcInteger,
  vcCurrency,
  vcFloat,
  vcDate,
  vcString,
  vcCustom,
  vcInvalid
};
inline constexpr int VarCategoryCount = 10;

enum TVarCompareRule : Byte {
  crNull,
  crEmpty,
  crBool,
  crNum,
  crStrBool,
  crStrNum,
  crStrDate,
  crText,
  crCustom,
  crError
};
enum TVarArithRule : Byte {
  arNull,
  arEmpty,
  arInt,
  arCurr,
  arFloat,
  arDate,
  arStrNum,
  arStrDate,
  arStr,
  arCustom,
  arError
};

// clang-format off
inline constexpr TVarCompareRule VarCompareRules[VarCategoryCount][VarCategoryCount] = {
  //            Em         Nu      Bo         In        Cu        Fl        Da         St         Cs        Xx
  /* Em */ {crEmpty,   crNull, crEmpty,   crEmpty,  crEmpty,  crEmpty,  crEmpty,   crEmpty,   crCustom, crError},
  /* Nu */ {crNull,    crNull, crNull,    crNull,   crNull,   crNull,   crNull,    crNull,    crNull,   crNull },
  /* Bo */ {crEmpty,   crNull, crBool,    crNum,    crNum,    crNum,    crNum,     crStrBool, crCustom, crError},
  /* In */ {crEmpty,   crNull, crNum,     crNum,    crNum,    crNum,    crNum,     crStrNum,  crCustom, crError},
  /* Cu */ {crEmpty,   crNull, crNum,     crNum,    crNum,    crNum,    crNum,     crStrNum,  crCustom, crError},
  /* Fl */ {crEmpty,   crNull, crNum,     crNum,    crNum,    crNum,    crNum,     crStrNum,  crCustom, crError},
  /* Da */ {crEmpty,   crNull, crNum,     crNum,    crNum,    crNum,    crNum,     crStrDate, crCustom, crError},
  /* St */ {crEmpty,   crNull, crStrBool, crStrNum, crStrNum, crStrNum, crStrDate, crText,    crCustom, crError},
  /* Cs */ {crCustom,  crNull, crCustom,  crCustom, crCustom, crCustom, crCustom,  crCustom,  crCustom, crError},
  /* Xx */ {crError,   crNull, crError,   crError,  crError,  crError,  crError,   crError,   crError,  crError},
};

inline constexpr TVarArithRule VarArithRules[VarCategoryCount][VarCategoryCount] = {
  //            Em        Nu      Bo        In        Cu        Fl        Da         St         Cs        Xx
  /* Em */ {arEmpty,  arNull, arEmpty,  arEmpty,  arEmpty,  arEmpty,  arEmpty,   arEmpty,   arCustom, arError},
  /* Nu */ {arNull,   arNull, arNull,   arNull,   arNull,   arNull,   arNull,    arNull,    arNull,   arNull },
  /* Bo */ {arEmpty,  arNull, arInt,    arInt,    arCurr,   arFloat,  arDate,    arStrNum,  arCustom, arError},
  /* In */ {arEmpty,  arNull, arInt,    arInt,    arCurr,   arFloat,  arDate,    arStrNum,  arCustom, arError},
  /* Cu */ {arEmpty,  arNull, arCurr,   arCurr,   arCurr,   arFloat,  arDate,    arStrNum,  arCustom, arError},
  /* Fl */ {arEmpty,  arNull, arFloat,  arFloat,  arFloat,  arFloat,  arDate,    arStrNum,  arCustom, arError},
  /* Da */ {arEmpty,  arNull, arDate,   arDate,   arDate,   arDate,   arDate,    arStrDate, arCustom, arError},
  /* St */ {arEmpty,  arNull, arStrNum, arStrNum, arStrNum, arStrNum, arStrDate, arStr,     arCustom, arError},
  /* Cs */ {arCustom, arNull, arCustom, arCustom, arCustom, arCustom, arCustom,  arCustom,  arCustom, arError},
  /* Xx */ {arError,  arNull, arError,  arError,  arError,  arError,  arError,   arError,   arError,  arError},
};
// clang-format on

// The category of a type code (vcCustom only for a registered custom type).
TVarCategory VarCategory(TVarType vt) noexcept;

class TCustomVariantType;
class Variant;

namespace VariantDetail {
// Immutable text buffer shared by string Variants; the characters follow it, NUL-terminated.
struct alignas(8) StrRep {
  std::atomic<Int32> Refs;
  size_t Length;  // in characters (bytes for varString, code units for varOleStr)
};
// Array buffer; the elements follow it (Byte for varByte, Variant for varVariant).
struct alignas(16) ArrayRep {
  std::atomic<Int32> Refs;
  Int32 LockCount;  // VarArrayLock minus VarArrayUnlock; a locked array is never shared
  Int32 LowBound;
  Int32 Count;
  TVarType ElemType;
};
}  // namespace VariantDetail

template <class T>
concept VariantIntegral =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
    !std::is_same_v<T, wchar_t>;

class Variant {
 public:
  Variant() noexcept : vt_(varEmpty), raw_(0) {}
  Variant(const Variant& other) : vt_(other.vt_), raw_(other.raw_) {
    if (OwnsData()) CopyFrom(other);
  }
  Variant(Variant&& other) noexcept : vt_(other.vt_), raw_(other.raw_) {
    other.vt_ = varEmpty;
    other.raw_ = 0;
  }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() {
    if (OwnsData()) ReleaseSlow();
  }

  // Scalars: each integer type keeps its own kind (Int8 varShortInt, Byte varByte, Int16
  // varSmallint, Word varWord, Int32 varInteger, UInt32 varLongWord, Int64 varInt64, UInt64
  // varUInt64); long double becomes varDouble.
  Variant(bool v) noexcept : vt_(varBoolean), raw_(0) { vBoolean_ = v ? -1 : 0; }
  template <VariantIntegral T>
  Variant(T v) noexcept : raw_(0) {
    if constexpr (sizeof(T) == 1 && std::is_signed_v<T>) {
      vt_ = varShortInt, vShortInt_ = static_cast<Int8>(v);
    } else if constexpr (sizeof(T) == 1) {
      vt_ = varByte, vByte_ = static_cast<Byte>(v);
    } else if constexpr (sizeof(T) == 2 && std::is_signed_v<T>) {
      vt_ = varSmallint, vSmallint_ = static_cast<Int16>(v);
    } else if constexpr (sizeof(T) == 2) {
      vt_ = varWord, vWord_ = static_cast<Word>(v);
    } else if constexpr (sizeof(T) == 4 && std::is_signed_v<T>) {
      vt_ = varInteger, vInteger_ = static_cast<Int32>(v);
    } else if constexpr (sizeof(T) == 4) {
      vt_ = varLongWord, vLongWord_ = static_cast<UInt32>(v);
    } else if constexpr (std::is_signed_v<T>) {
      vt_ = varInt64, vInt64_ = static_cast<Int64>(v);
    } else {
      vt_ = varUInt64, vUInt64_ = static_cast<UInt64>(v);
    }
  }
  Variant(float v) noexcept : vt_(varSingle), raw_(0) { vSingle_ = v; }
  Variant(double v) noexcept : vt_(varDouble), raw_(0) { vDouble_ = v; }
  Variant(long double v) noexcept : vt_(varDouble), raw_(0) { vDouble_ = static_cast<double>(v); }
  // Texts: 8-bit ones become varString, UTF-16 ones varOleStr.
  Variant(const char* s) : Variant(std::string_view(s ? s : "")) {}
  Variant(const AnsiString& s) : Variant(std::string_view(s)) {}
  Variant(std::string_view s);
  Variant(const char16_t* s) : Variant(std::u16string_view(s ? s : u"")) {}
  Variant(const WideString& s) : Variant(std::u16string_view(s)) {}
  Variant(std::u16string_view s);
  // An amount (rtl/FmtBcd.h's Currency) becomes varCurrency.
  template <class C>
  requires std::is_same_v<C, Currency> Variant(const C& c)
  noexcept : vt_(varCurrency), raw_(0) { vCurrency_ = c.Value; }

  static Variant Null() noexcept {
    Variant v;
    v.vt_ = varNull;
    return v;
  }
  static Variant Unassigned() noexcept { return Variant(); }
  // varDate holding a TDateTime.
  static Variant FromDateTime(double dateTime) noexcept {
    Variant v;
    v.vt_ = varDate;
    v.vDouble_ = dateTime;
    return v;
  }
  // varCurrency holding the amount times 10000.
  static Variant FromCurrency(Int64 scaledBy10000) noexcept {
    Variant v;
    v.vt_ = varCurrency;
    v.vCurrency_ = scaledBy10000;
    return v;
  }
  // varByRef | baseType carrying ref, which the Variant does not own (baseType may be varEmpty
  // for the bare flag). baseType keeps varArray: varByRef | varArray | varVariant refers to a
  // std::vector<Variant> of its owner. The array routines refuse such a Variant (it is no array
  // of this unit), so only its owner reads through the pointer.
  static Variant ByRef(TVarType baseType, void* ref) noexcept {
    Variant v;
    v.vt_ = static_cast<TVarType>(varByRef | (baseType & (varTypeMask | varArray)));
    v.vRef_ = ref;
    return v;
  }

  TVarType VarType() const noexcept { return vt_; }
  bool IsEmpty() const noexcept { return vt_ == varEmpty; }
  bool IsNull() const noexcept { return vt_ == varNull; }

  // Makes the Variant Empty (a custom type's Clear frees its payload).
  void Clear() noexcept {
    if (OwnsData()) ReleaseSlow();
    vt_ = varEmpty;
    raw_ = 0;
  }
  void Swap(Variant& other) noexcept {
    std::swap(vt_, other.vt_);
    std::swap(raw_, other.raw_);
  }

  // Unconverted reads for callers that have tested VarType; a wrong kind raises
  // EVariantTypeCastError. The views stay valid while the Variant is unchanged.
  std::string_view StrView() const;      // varString
  std::u16string_view WStrView() const;  // varOleStr
  void* ByRefPointer() const noexcept { return (vt_ & varByRef) ? vRef_ : nullptr; }

  // Custom types. The payload object belongs to the Variant.
  TObject* CustomData() const noexcept {
    return (vt_ >= varFirstCustom && vt_ <= varLastCustom) ? vCustom_ : nullptr;
  }
  // Clears the Variant, then makes it a Variant of the registered custom type code owning
  // data; an unregistered code raises EVariantBadVarTypeError (and data is freed).
  void SetCustomData(TVarType type, std::unique_ptr<TObject> data);
  // Hands the payload to the caller and leaves the Variant Empty (for a type's Clear).
  std::unique_ptr<TObject> ReleaseCustomData() noexcept;

 private:
  friend struct VariantAccess;
  // Strings, arrays and custom payloads own heap data; scalars and by-reference values do not.
  bool OwnsData() const noexcept {
    return vt_ == varOleStr || (vt_ >= varString && !(vt_ & varByRef));
  }
  void ReleaseSlow() noexcept;
  // Called with vt_ and raw_ already copied from other: takes a share or makes a copy.
  void CopyFrom(const Variant& other);

  TVarType vt_;
  union {
    Int8 vShortInt_;
    Byte vByte_;
    Int16 vSmallint_;
    Word vWord_;
    Int16 vBoolean_;
    Int32 vInteger_;
    UInt32 vLongWord_;
    Int64 vInt64_;
    UInt64 vUInt64_;
    float vSingle_;
    double vDouble_;  // also varDate
    Int64 vCurrency_;
    VariantDetail::StrRep* vStr_;
    VariantDetail::ArrayRep* vArray_;
    TObject* vCustom_;
    void* vRef_;
    UInt64 raw_;
  };
};
static_assert(sizeof(Variant) == 16);

// ---- Type tests ---------------------------------------------------------------------------
inline TVarType VarType(const Variant& v) noexcept {
  return v.VarType();
}
inline bool VarIsEmpty(const Variant& v) noexcept {
  return v.VarType() == varEmpty;
}
inline bool VarIsNull(const Variant& v) noexcept {
  return v.VarType() == varNull;
}
// Empty, or a custom Variant whose type says IsClear.
bool VarIsClear(const Variant& v);
inline bool VarIsStr(const Variant& v) noexcept {
  return v.VarType() == varString || v.VarType() == varOleStr || v.VarType() == varUString;
}
// The type sets: ordinal = the integer kinds and varBoolean; float = varSingle,
// varDouble, varCurrency; numeric = ordinal or float. varDate is none of them.
bool VarTypeIsOrdinal(TVarType vt) noexcept;
bool VarTypeIsFloat(TVarType vt) noexcept;
inline bool VarIsOrdinal(const Variant& v) noexcept {
  return VarTypeIsOrdinal(v.VarType());
}
inline bool VarIsFloat(const Variant& v) noexcept {
  return VarTypeIsFloat(v.VarType());
}
inline bool VarIsNumeric(const Variant& v) noexcept {
  return VarIsOrdinal(v) || VarIsFloat(v);
}
// Numeric but not Boolean: the integer kinds, single, double and currency.
constexpr bool VarTypeIsNumber(TVarType vt) noexcept {
  return (vt >= varSmallint && vt <= varCurrency) || (vt >= varShortInt && vt <= varUInt64);
}
inline bool VarIsArray(const Variant& v) noexcept {
  return (v.VarType() & varArray) != 0;
}
inline bool VarIsByRef(const Variant& v) noexcept {
  return (v.VarType() & varByRef) != 0;
}
inline bool VarIsType(const Variant& v, TVarType vt) noexcept {
  return v.VarType() == vt;
}
bool VarIsType(const Variant& v, std::initializer_list<TVarType> types) noexcept;
// True for a Variant of a registered custom type.
bool VarIsCustom(const Variant& v) noexcept;

// ---- Conversions ---------------------------------------------------------------------------
// The Variant converted to the kind vt (a standard code or a registered custom code); raises as
// the header comment says. Converting to the Variant's own kind copies it.
Variant VarAsType(const Variant& v, TVarType vt);
void VarClear(Variant& v) noexcept;

// The text of the Variant; "" for Null.
AnsiString VarToStr(const Variant& v);
WideString VarToWideStr(const Variant& v);
// The value as the kind named (Null raises EVariantTypeCastError). The integer forms round floats,
// dates and currency (ties to even) and parse texts; a value outside the result's range raises
// EVariantOverflowError instead of keeping its low bits, so 5000000000 never becomes 705032704.
Int32 VarToInt32(const Variant& v);
Int64 VarToInt64(const Variant& v);
UInt64 VarToUInt64(const Variant& v);
Single VarToSingle(const Variant& v);
Double VarToDouble(const Variant& v);
Extended VarToExtended(const Variant& v);  // integers and integer texts exactly
bool VarToBoolean(const Variant& v);
double VarToDateTime(const Variant& v);  // a TDateTime
Int64 VarToCurrencyScaled(const Variant& v);
template <class C = Currency>
C VarToCurrency(const Variant& v) {
  return C{VarToCurrencyScaled(v)};
}

// The raw bytes of the value: Empty and Null (nullptr, 0); varSmallint, varWord 2; varInteger,
// varSingle, varLongWord 4; varDouble, varCurrency, varDate, varInt64, varUInt64 8; varBoolean
// (its low byte; 0xFF is true), varShortInt, varByte 1 - each the value inside the Variant;
// varOleStr its code units and the NUL ((length + 1) * 2); varString its bytes and the NUL
// (length + 1); an array its data and its element count. False (nullptr, 0) for other kinds.
// The pointer stays valid while the Variant is unchanged.
bool VarRawData(const Variant& v, const void*& data, size_t& size) noexcept;

// ---- Arrays --------------------------------------------------------------------------------
// A one-dimensional array lowBound..highBound of varByte (zero-filled) or varVariant (Empty)
// elements; highBound = lowBound - 1 makes an empty array. Other element kinds and smaller high
// bounds raise EVariantArrayCreateError.
Variant VarArrayCreate(Int32 lowBound, Int32 highBound, TVarType elemType);
// A varVariant array 0..n-1 of the values.
Variant VarArrayOf(std::initializer_list<Variant> values);
// A varByte array 0..size-1 holding a copy of the bytes.
Variant VarArrayFromBytes(const void* data, size_t size);
// 1 for an array, 0 otherwise.
int VarArrayDimCount(const Variant& v) noexcept;
// Bounds of dimension dim (only 1 exists: another raises EVariantBadIndexError); a Variant
// that is no array raises EVariantNotAnArrayError.
Int32 VarArrayLowBound(const Variant& v, int dim);
Int32 VarArrayHighBound(const Variant& v, int dim);
// Element access; an index outside the bounds raises EVariantBadIndexError. Put converts the
// value to the element kind (a byte array takes 0..255 by VarAsType's rules).
Variant VarArrayGet(const Variant& a, Int32 index);
void VarArrayPut(Variant& a, const Variant& value, Int32 index);
// The contiguous elements (Byte* for a byte array, Variant* for a Variant array) for reading
// and writing. The array is made the Variant's own first; while it is locked, copies of the
// Variant copy the elements. The pointer stays valid until the Variant is changed or destroyed.
void* VarArrayLock(Variant& a);
// Raises EVariantInvalidOpError when the array is not locked.
void VarArrayUnlock(Variant& a);
// Read-only view of the elements without locking.
const void* VarArrayData(const Variant& a);

// ---- Comparison and arithmetic (by the table above) ----------------------------------------
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// Equal by the table (Null equals Null).
bool VarSameValue(const Variant& a, const Variant& b);
bool operator==(const Variant& a, const Variant& b);
bool operator<(const Variant& a, const Variant& b);
bool operator<=(const Variant& a, const Variant& b);
bool operator>(const Variant& a, const Variant& b);
bool operator>=(const Variant& a, const Variant& b);

// One binary operation (opAdd .. opXor); one unary operation (opNegate, opNot).
Variant VarBinaryOp(const Variant& a, const Variant& b, TVarOp op);
Variant VarUnaryOp(const Variant& a, TVarOp op);
inline Variant operator+(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opAdd);
}
inline Variant operator-(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opSubtract);
}
inline Variant operator*(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opMultiply);
}
inline Variant operator/(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opDivide);
}
inline Variant VarIntDiv(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opIntDivide);
}
inline Variant VarMod(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opModulus);
}
inline Variant VarNeg(const Variant& a) {
  return VarUnaryOp(a, opNegate);
}
inline Variant operator-(const Variant& a) {
  return VarUnaryOp(a, opNegate);
}
inline Variant operator&(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opAnd);
}
inline Variant operator|(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opOr);
}
inline Variant operator^(const Variant& a, const Variant& b) {
  return VarBinaryOp(a, b, opXor);
}
inline Variant operator~(const Variant& a) {
  return VarUnaryOp(a, opNot);
}

// ---- Custom types --------------------------------------------------------------------------
// A kind of Variant value defined outside this unit (BCD numbers, SQL time stamps). Creating an
// instance registers it and gives it the next free code from 0x010F; destroying it unregisters
// the code (which is not handed out again). Create the instances at start-up: registration is
// locked, lookups afterwards read without locking. Operations get Variants of their own code
// (Cast and the promotions excepted) and may raise.
class TCustomVariantType : public TObject {
  NY_CLASS(TCustomVariantType, TObject)
 public:
  TCustomVariantType();  // raises EVariantError SVarTooManyCustom when the codes run out
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;
  ~TCustomVariantType() override;

  TVarType VarType() const noexcept { return varType_; }

  // dest (already Empty) becomes a copy of source: typically
  //   dest.SetCustomData(VarType(), std::make_unique<TMyData>(*source payload)).
  // indirect is false for every copy this unit makes.
  virtual void Copy(Variant& dest, const Variant& source, bool indirect) const = 0;
  // Frees the payload and leaves v Empty; the default destroys v.ReleaseCustomData(). Should
  // not raise: a Variant being destroyed ignores the exception and deletes the payload itself.
  virtual void Clear(Variant& v) const;
  // Whether the value counts as unassigned (VarIsClear); the default says no.
  virtual bool IsClear(const Variant& v) const;
  // dest (Empty) becomes source (of any kind) converted to this type; the default raises
  // EVariantTypeCastError.
  virtual void Cast(Variant& dest, const Variant& source) const;
  // dest (Empty) becomes source (of this type) converted to the standard or custom kind vt;
  // the default raises EVariantTypeCastError.
  virtual void CastTo(Variant& dest, const Variant& source, TVarType vt) const;
  // Both operands of this type; the default raises EVariantInvalidOpError.
  virtual void Compare(const Variant& left, const Variant& right,
                       TVariantRelationship& relationship) const;
  // opCmpEQ .. opCmpGE on operands of this type; the default answers from Compare.
  virtual bool CompareOp(const Variant& left, const Variant& right, TVarOp op) const;
  // left := left op right, both of this type; the default raises EVariantInvalidOpError.
  virtual void BinaryOp(Variant& left, const Variant& right, TVarOp op) const;
  // v := op v (opNegate, opNot); the default raises EVariantInvalidOpError.
  virtual void UnaryOp(Variant& v, TVarOp op) const;
  // For an operation whose left operand is of this type: the kind the right operand v is cast
  // to first (requiredType), or false to refuse (EVariantInvalidOpError). Default: this type.
  virtual bool RightPromotion(const Variant& v, TVarOp op, TVarType& requiredType) const;
  // The same for the left operand v when only the right operand is of this type.
  virtual bool LeftPromotion(const Variant& v, TVarOp op, TVarType& requiredType) const;

 private:
  TVarType varType_;
};

// A custom type whose payload object can be reached (only the payload access is used).
class TPublishableVariantType : public TCustomVariantType {
  NY_CLASS(TPublishableVariantType, TCustomVariantType)
 public:
  // The payload object of v; the default answers v.CustomData().
  virtual TObject* GetInstance(const Variant& v) const;
};

// The registered type of a code, or nullptr.
const TCustomVariantType* FindCustomVariantType(TVarType vt) noexcept;
