#pragma once
// TDataConverters: the class whose class methods are the converters, and the shared routines
// they are built from - copying characters, bytes and BLOB content into destinations with
// offsets and truncation, reading the raw bytes of a Variant, writing the destination forms the
// converter families share, checking, making and parsing number texts, storing numbers into
// narrower types, handling dtBCD and dtFMTBCD values, and making, parsing and checking dates,
// times, time stamps, booleans and GUIDs.
//
// Conventions of every routine here:
// - A value that does not fit is a status, never an exception. Without Ignore (the calling
//   converter's IgnoreErrors) a failing routine writes nothing; with it, it writes what its rule
//   names and still answers the failure. Of two failures the higher ordinal wins (MaxStatus).
// - Destinations and sources are raw record memory: values are read and written through
//   rtl/Memory.h, never through cast pointers. Heap, BLOB and Variant destinations are the
//   record slots that hold the buffer pointer or the object reference.
// - A destination of fixed size is never written past its capacity; where a negative length
//   means "no limit", the destination grows (string-heap buffers, BLOBs, strings).
// - Number texts are read and written with the process-wide DefaultFormatSettings() unless a
//   routine takes settings of its own; ConvertFormatSettings() serves only the date and time
//   readers given a format.
//
// The converter families name their members after their two data types (Int8ToInt16,
// FloatToBCD, ...); each family declares them in its own NyDataTypeMap_From*.h, and this class
// inherits them, so TDataConverters::Int8ToInt16 names the converter.

#include <limits>
#include <string_view>
#include <type_traits>

#include "memdata/NyTimeStamp.h"
#include "rtl/DateUtils.h"
#include "rtl/FmtBcd.h"
#include "rtl/FormatSettings.h"
#include "rtl/Memory.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "typemap/NyDataTypeMap_Contract.h"
#include "typemap/NyDataTypeMap_FromBinary.h"
#include "typemap/NyDataTypeMap_FromBlob.h"
#include "typemap/NyDataTypeMap_FromBoolDate.h"
#include "typemap/NyDataTypeMap_FromNumber.h"
#include "typemap/NyDataTypeMap_FromText.h"

class TBlob;
class TStringHeap;
class TVariantObject;

// The zero decimal record that substitutes for a value that cannot be had: precision 8, two
// places, every digit 0.
inline constexpr TBcd ZeroBcd{8, 2, {}};

// A value of a record slot in its storage form; Extended slots hold 10 bytes.
template <class T>
T LoadValue(const void* slot) {
  if constexpr (std::is_same_v<T, Extended>)
    return LoadExtended(slot);
  else
    return Load<T>(slot);
}
template <class T>
void StoreValue(void* slot, const T& value) {
  if constexpr (std::is_same_v<T, Extended>)
    StoreExtended(slot, value);
  else
    Store<T>(slot, value);
}
// The bytes a slot of the type holds.
template <class T>
inline constexpr Int32 ValueSize = std::is_same_v<T, Extended> ? SizeOfExtended : Int32(sizeof(T));

class TDataConverters : public TObject,
                        public TNumberSourceConverters,
                        public TBoolDateSourceConverters,
                        public TBinaryGuidSourceConverters,
                        public TTextSourceConverters,
                        public TBlobVariantSourceConverters {
  NY_CLASS(TDataConverters, TObject)
 public:
  // The reference under which the registry keeps a converter of this class.
  static TConvertProcedure Proc(TConvertFunction code) {
    return ConvertProcedureOf<TDataConverters>(code);
  }

  static TConvertStatus MaxStatus(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }

  // ===========================================================================================
  // Characters, bytes and BLOB content
  //
  // Common steps: sourceLen becomes what remains from sourceOffset; the room is destLen minus
  // destOffset; a remainder longer than the room is a truncation - without ignore nothing is
  // written, with it the room's worth is. destLen becomes destOffset plus the units written.
  // Offsets must not be negative (an assertion fails otherwise).

  // 8-bit characters with a NUL behind them (so the buffer needs destLen + 1 bytes). A negative
  // sourceLen means up to the source's NUL. Truncation: csStringTruncated.
  static TConvertStatus CopyAnsiChars(const void* source, Int32 sourceOffset, Int32& sourceLen,
                                      void* dest, Int32 destOffset, Int32& destLen, bool ignore);
  // The same into a new string-heap buffer of destOffset + count + 1 characters that keeps the
  // first destOffset characters of the old buffer (given back to the heap); dest is the buffer
  // pointer and receives the new one. The buffer grows: a negative room means no limit.
  static TConvertStatus CopyAnsiCharsToHeap(TStringHeap* heap, const void* source,
                                            Int32 sourceOffset, Int32& sourceLen, void*& dest,
                                            Int32 destOffset, Int32& destLen, bool ignore);
  // UTF-16 units, a 2-byte NUL; lengths and offsets in units.
  static TConvertStatus CopyWideChars(const void* source, Int32 sourceOffset, Int32& sourceLen,
                                      void* dest, Int32 destOffset, Int32& destLen, bool ignore);
  static TConvertStatus CopyWideCharsToHeap(TStringHeap* heap, const void* source,
                                            Int32 sourceOffset, Int32& sourceLen, void*& dest,
                                            Int32 destOffset, Int32& destLen, bool ignore);

  // Bytes, no terminator. Truncation: csBinaryTruncated.
  static TConvertStatus CopyBinary(const void* source, Int32 sourceOffset, Int32& sourceLen,
                                   void* dest, Int32 destOffset, Int32& destLen, bool ignore);
  // A new heap buffer of prefix + size bytes (nil for a size of 0) into the slot: keep bytes of
  // the old buffer's value after the prefix are carried over (zeros where the old one is
  // shorter), and the old buffer goes back to the heap. The prefix itself is the caller's.
  static Byte* ReplaceHeapBuffer(TStringHeap* heap, void*& slotBuffer, Int32 size, Int32 prefix,
                                 Int32 keep);

  // A 16-bit length word counts at most this many bytes: the Var forms' capacity stays within it
  // (csBinaryTruncated beyond), so the word never wraps.
  static constexpr Int32 MaxVarBytesLength = 0xFFFF;

  // Bytes behind a 16-bit length word (destOffset + count) at dest.
  static TConvertStatus CopyVarBytes(const void* source, Int32 sourceOffset, Int32& sourceLen,
                                     void* dest, Int32 destOffset, Int32& destLen, bool ignore);
  // Bytes into a new heap buffer of destOffset + count + 1 bytes, keeping the old buffer's first
  // destOffset bytes. The buffer grows: a negative room means no limit.
  static TConvertStatus CopyExtBytes(TStringHeap* heap, const void* source, Int32 sourceOffset,
                                     Int32& sourceLen, void*& dest, Int32 destOffset,
                                     Int32& destLen, bool ignore);
  // The same with the length word first (a buffer of destOffset + count + 2 bytes).
  static TConvertStatus CopyExtVarBytes(TStringHeap* heap, const void* source, Int32 sourceOffset,
                                        Int32& sourceLen, void*& dest, Int32 destOffset,
                                        Int32& destLen, bool ignore);
  // The copies above with both offsets 0 (PutExtBytes keeps the destination offset).
  static TConvertStatus PutBinary(const void* source, Int32& sourceLen, void* dest, Int32& destLen,
                                  bool ignore);
  static TConvertStatus PutVarBytes(const void* source, Int32& sourceLen, void* dest,
                                    Int32& destLen, bool ignore);
  static TConvertStatus PutExtBytes(TStringHeap* heap, const void* source, Int32& sourceLen,
                                    void*& dest, Int32 destOffset, Int32& destLen, bool ignore);
  static TConvertStatus PutExtVarBytes(TStringHeap* heap, const void* source, Int32& sourceLen,
                                       void*& dest, Int32& destLen, bool ignore);
  // Into a fixed-size binary value: lengths that differ give csInvalidBinaryValue (with ignore
  // the smaller length is copied).
  static TConvertStatus CopyFixedBytes(const void* source, Int32 sourceLen, void* dest,
                                       Int32 destLen, bool ignore);
  // The same, the source length taken from the source's length word.
  static TConvertStatus CopyVarBytesToFixed(const void* source, void* dest, Int32 destLen,
                                            bool ignore);

  // Into a BLOB (which must exist): a destLen of 0 or less, before or after taking off
  // destOffset, means no limit; truncation csBinaryTruncated (text: csStringTruncated). The BLOB
  // is put in cached mode, cleared when destOffset is 0, and written at destOffset; destLen
  // becomes the units written plus destOffset.
  static TConvertStatus CopyBytesToBlob(const void* source, Int32 sourceOffset, Int32& sourceLen,
                                        TBlob* blob, Int32 destOffset, Int32& destLen, bool ignore);
  static TConvertStatus PutBytesToBlob(const void* source, Int32 sourceLen, TBlob* blob,
                                       Int32& destLen, bool ignore);
  // 8-bit text: an empty BLOB becomes 8-bit; a non-empty one must be 8-bit (assertion).
  static TConvertStatus CopyAnsiTextToBlob(std::string_view text, Int32 sourceOffset,
                                           Int32& sourceLen, TBlob* blob, Int32 destOffset,
                                           Int32& destLen, bool ignore);
  // UTF-16 text (positions doubled into bytes). With setUnicode an empty BLOB becomes UTF-16 and
  // a non-empty one must be UTF-16; without it the encoding is left alone.
  static TConvertStatus CopyWideTextToBlob(std::u16string_view text, Int32 sourceOffset,
                                           Int32& sourceLen, TBlob* blob, Int32 destOffset,
                                           Int32& destLen, bool ignore, bool setUnicode);
  // The whole BLOB into a fixed-size value: an empty BLOB zero-fills it; a size other than
  // destLen gives csInvalidBlobValue (with ignore the smaller size is read).
  static TConvertStatus CopyBlobToFixedBytes(TBlob* blob, void* dest, Int32 destLen, bool ignore);
  // BLOB bytes from sourceOffset into a buffer at destOffset; the room is a real capacity.
  static TConvertStatus CopyBlobToBytes(TBlob* blob, Int32 sourceOffset, Int32& sourceLen,
                                        void* dest, Int32 destOffset, Int32& destLen, bool ignore);
  static TConvertStatus CopyBlobToVarBytes(TBlob* blob, Int32 sourceOffset, Int32& sourceLen,
                                           void* dest, Int32 destOffset, Int32& destLen,
                                           bool ignore);
  // Into new heap buffers (destOffset + count bytes, with the length word + 2); a negative room
  // means no limit.
  static TConvertStatus CopyBlobToExtBytes(TStringHeap* heap, TBlob* blob, Int32 sourceOffset,
                                           Int32& sourceLen, void*& dest, Int32 destOffset,
                                           Int32& destLen, bool ignore);
  static TConvertStatus CopyBlobToExtVarBytes(TStringHeap* heap, TBlob* blob, Int32 sourceOffset,
                                              Int32& sourceLen, void*& dest, Int32 destOffset,
                                              Int32& destLen, bool ignore);
  // The text of an 8-bit BLOB (assertion otherwise) from sourceOffset, as much as the room
  // destLen - destOffset allows (-1: everything); a smaller room gives csStringTruncated.
  // sourceLen becomes the BLOB's remaining length, sourceOffset 0 (the text starts there).
  static TConvertStatus ReadBlobAnsiText(TBlob* blob, Int32& sourceOffset, Int32& sourceLen,
                                         Int32 destOffset, Int32 destLen, AnsiString& text);
  // The same in UTF-16 units (an odd last byte is a unit with a zero high byte); requireUnicode
  // asserts a UTF-16 BLOB.
  static TConvertStatus ReadBlobWideText(TBlob* blob, Int32& sourceOffset, Int32& sourceLen,
                                         Int32 destOffset, Int32 destLen, WideString& text,
                                         bool requireUnicode);
  // 8-bit BLOB text read with three times the room and converted to UTF-16; sourceLen becomes
  // the units, sourceOffset 0.
  static TConvertStatus ReadBlobAnsiTextAsWide(TBlob* blob, Int32& sourceOffset, Int32& sourceLen,
                                               Int32 destOffset, Int32 destLen, WideString& text);
  static TConvertStatus ReadBlobWideTextAsAnsi(TBlob* blob, Int32& sourceOffset, Int32& sourceLen,
                                               Int32 destOffset, Int32 destLen, AnsiString& text,
                                               bool requireUnicode);

  // Whole buffers into strings. BytesToAnsiStr drops trailing zero bytes; BytesToWideStr makes
  // (len + 1) div 2 units of an odd length whose last byte is not 0, else drops trailing zero
  // units; both set len to the length kept (units for wide).
  static void BytesToAnsiStr(const void* buffer, Int32& len, AnsiString& text);
  static void BytesToWideStr(const void* buffer, Int32& len, WideString& text);
  // Length-prefixed buffers: all the bytes the length word counts; len receives the length of
  // the text (units for wide, the last one zero-extended when the byte count is odd).
  static void VarBytesToAnsiStr(const void* buffer, AnsiString& text, Int32& len);
  static void VarBytesToWideStr(const void* buffer, WideString& text, Int32& len);
  // len characters (units) of the buffer; a negative len means up to the NUL; nil gives "".
  static void BufferToAnsiStr(AnsiString& text, const void* buffer, Int32 len);
  static void BufferToWideStr(WideString& text, const void* buffer, Int32 len);
  // The same for the buffer whose pointer the slot holds.
  static void ExtBufferToAnsiStr(AnsiString& text, const void* slot, Int32 len);
  static void ExtBufferToWideStr(WideString& text, const void* slot, Int32 len);

  // The raw value of a Variant by its kind (Empty and Null: nil and 0); kinds without one give
  // csInvalidDataMapping.
  static TConvertStatus GetVariantData(const Variant& value, const void*& data, Int32& size);

  // Converters that copy 1, 2 or 4 bytes from Source to Dest.
  static TConvertStatus CopyByteValue(TConvertInfo& ConvertInfo);
  static TConvertStatus CopyWordValue(TConvertInfo& ConvertInfo);
  static TConvertStatus CopyLongValue(TConvertInfo& ConvertInfo);
  // The 8 bytes of a dtFloat or dtCurrency slot, unchanged.
  static TConvertStatus CopyFloatValue(TConvertInfo& ConvertInfo);
  // The TBlob reference of the Source slot into the Dest slot: the copy takes a reference of its
  // own and the BLOB the Dest slot held loses one, so each slot is freed on its own.
  static TConvertStatus CopyBlobReference(TConvertInfo& ConvertInfo);

  // ===========================================================================================
  // Destinations shared by the converter families
  //
  // The forms every family writes the same way, chosen by the destination's data type; the
  // families make the value's text or bytes and hand them over.

  // The TBlob or TVariantObject a record slot refers to; a slot without one fails an assertion.
  static TBlob* SlotBlob(const void* slot);
  static TVariantObject* SlotVariantObject(const void* slot);
  // dtString, dtWideString (UTF-16), dtExtString, dtExtWideString (string-heap buffers): the text
  // from its first character at Dest + DestOffset with DestLen as the capacity, written back;
  // SourceLen becomes the text's length. Answers the copy's status (csStringTruncated).
  static TConvertStatus PutTextToDest(TConvertInfo& info, Word destType, std::string_view text);
  // dtMemo, dtWideMemo: the text from SourceOffset into the BLOB of the Dest slot
  // (CopyAnsiTextToBlob, or CopyWideTextToBlob setting UTF-16).
  static TConvertStatus PutTextToBlobDest(TConvertInfo& info, Word destType, std::string_view text);
  // dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob: count bytes of a value, no offsets;
  // SourceLen becomes count. A count above a positive DestLen gives csBinaryTruncated (ignore
  // writes the first DestLen bytes); dtBytes and dtVarBytes need DestLen as a real capacity.
  // Only dtExtBytes writes DestLen back.
  static TConvertStatus PutBytesToDest(TConvertInfo& info, Word destType, const void* bytes,
                                       Int32 count);
  // dtVariant: the Variant of the Dest slot's TVariantObject becomes value.
  static TConvertStatus PutVariantToDest(TConvertInfo& info, const Variant& value);

  // ===========================================================================================
  // Numbers

  // Number texts against a capacity: csSuccess when the text fits, csFractionTruncated when at
  // least its integer part (before the decimal separator) does, else csValueOverflow.
  static TConvertStatus CheckNumTextLength(std::string_view text, Int32 length,
                                           const TFormatSettings& fs = DefaultFormatSettings());
  // Against a precision and scale; a leading "-" and one leading "0" are not counted.
  static TConvertStatus CheckNumTextPrecision(std::string_view text, Int32 precision, Int32 scale,
                                              const TFormatSettings& fs = DefaultFormatSettings());
  // Extends the fraction with zeros to the scale (not for a text in exponent form), then
  // CheckNumTextLength.
  static TConvertStatus PadNumTextScale(AnsiString& text, Int32 scale, Int32 length,
                                        const TFormatSettings& fs = DefaultFormatSettings());

  static void Int8ToText(Int8 value, AnsiString& text);
  static void UInt8ToText(UInt8 value, AnsiString& text);
  static void Int16ToText(Int16 value, AnsiString& text);
  static void UInt16ToText(UInt16 value, AnsiString& text);
  static void Int32ToText(Int32 value, AnsiString& text);
  static void UInt32ToText(UInt32 value, AnsiString& text);
  static void Int64ToText(Int64 value, AnsiString& text);
  static void UInt64ToText(UInt64 value, AnsiString& text);

  // The general float text with up to 15 significant digits (a single with its own 7), checked
  // against a length or a precision and scale.
  static TConvertStatus SingleToTextLen(Single value, AnsiString& text, Int32 length,
                                        const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus FloatToTextLen(Double value, AnsiString& text, Int32 length,
                                       const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus ExtendedToTextLen(Extended value, AnsiString& text, Int32 length,
                                          const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus SingleToTextPrec(Single value, AnsiString& text, Int32 precision,
                                         Int32 scale,
                                         const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus FloatToTextPrec(Double value, AnsiString& text, Int32 precision,
                                        Int32 scale,
                                        const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus ExtendedToTextPrec(Extended value, AnsiString& text, Int32 precision,
                                           Int32 scale,
                                           const TFormatSettings& fs = DefaultFormatSettings());
  // The text of a dtBCD value (the number times 10000): "-", the integer digits and, only for a
  // nonzero fraction, the separator and the fraction without trailing zeros.
  static void CurrencyToText(Int64 value, AnsiString& text,
                             const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus CurrencyToTextLen(Int64 value, AnsiString& text, Int32 length,
                                          const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus CurrencyToTextPrec(Int64 value, AnsiString& text, Int32 precision,
                                           Int32 scale,
                                           const TFormatSettings& fs = DefaultFormatSettings());
  // The BCD text of a TBcd (every held fraction digit).
  static TConvertStatus FMTBCDToTextLen(const TBcd& value, AnsiString& text, Int32 length,
                                        const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus FMTBCDToTextPrec(const TBcd& value, AnsiString& text, Int32 precision,
                                         Int32 scale,
                                         const TFormatSettings& fs = DefaultFormatSettings());

  // The BCD parser on the first 255 characters; false for every failure, never raises.
  static bool TryStrToFMTBCD(std::string_view text, TBcd& value,
                             const TFormatSettings& fs = DefaultFormatSettings());
  // An integer text, else a float text truncated toward zero (csFractionTruncated when a
  // fraction was dropped); no number csInvalidIntegerValue, NaN too; beyond the range
  // csValueOutOfRange. The value is always stored (0 on failure).
  static TConvertStatus ParseInt64Text(std::string_view text, Int64& value,
                                       const TFormatSettings& fs = DefaultFormatSettings());
  static TConvertStatus ParseUInt64Text(std::string_view text, UInt64& value,
                                        const TFormatSettings& fs = DefaultFormatSettings());
  // Parse (the trimmed text first, then as it is), then the range store of the destination.
  static TConvertStatus TextToInt8(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToUInt8(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToInt16(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToUInt16(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToInt32(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToUInt32(std::string_view text, void* dest, bool ignore);
  // Store the parsed value when the status is csSuccess or ignore is set.
  static TConvertStatus TextToInt64(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToUInt64(std::string_view text, void* dest, bool ignore);
  // Float texts: no number csInvalidNumericValue (ignore stores 0). A single outside +-3.4E38,
  // or a finite value beyond the double range, gives csValueOutOfRange (ignore stores the
  // limit).
  static TConvertStatus TextToSingle(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToFloat(std::string_view text, void* dest, bool ignore);
  static TConvertStatus TextToExtended(std::string_view text, void* dest, bool ignore);
  // The same for a text already trimmed.
  static TConvertStatus TrimmedToSingle(std::string_view trimmed, void* dest, bool ignore);
  static TConvertStatus TrimmedToFloat(std::string_view trimmed, void* dest, bool ignore);
  static TConvertStatus TrimmedToExtended(std::string_view trimmed, void* dest, bool ignore);
  // BCD texts into a dtBCD slot (FMTBCDToBCDValue; no number: csInvalidNumericValue and nothing
  // stored) or a dtFMTBCD slot (CheckFMTBCDPrecision; ignore continues with ZeroBcd).
  static TConvertStatus TextToBCD(std::string_view text, void* dest, Int32 precision, Int32 scale,
                                  bool ignore);
  static TConvertStatus TextToFMTBCD(std::string_view text, void* dest, Int32 precision,
                                     Int32 scale, bool ignore);

  // Range stores: the value is stored when it fits the destination; otherwise
  // csValueOutOfRange, and with ignore the destination's minimum (0 when unsigned) for a value
  // below, its maximum above. A UInt64 value with bit 63 set counts as below (ignore stores 0).
  static TConvertStatus StoreInt32AsInt8(Int32 value, void* dest, bool ignore);
  static TConvertStatus StoreInt32AsUInt8(Int32 value, void* dest, bool ignore);
  static TConvertStatus StoreInt32AsInt16(Int32 value, void* dest, bool ignore);
  static TConvertStatus StoreInt32AsUInt16(Int32 value, void* dest, bool ignore);
  static TConvertStatus StoreInt32AsUInt32(Int32 value, void* dest, bool ignore);
  static TConvertStatus StoreInt32AsUInt64(Int32 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsInt8(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsUInt8(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsInt16(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsUInt16(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsInt32(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsUInt32(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreInt64AsUInt64(Int64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsInt8(UInt64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsUInt8(UInt64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsInt16(UInt64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsUInt16(UInt64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsInt32(UInt64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsUInt32(UInt64 value, void* dest, bool ignore);
  static TConvertStatus StoreUInt64AsInt64(UInt64 value, void* dest, bool ignore);

  // The generic form of the range stores, for any integer source and destination type: TDest
  // in the destination's width at dest.
  template <class TDest, class TSource>
  static TConvertStatus StoreIntegerAs(TSource value, void* dest, bool ignore);

  // Floating and dtBCD values into 64-bit integers; these always store. Truncated toward zero
  // (csFractionTruncated when a fraction was dropped); outside the range 0 and
  // csValueOutOfRange; NaN 0 and csInvalidIntegerValue.
  static TConvertStatus StoreSingleAsInt64(Single value, void* dest);
  static TConvertStatus StoreFloatAsInt64(Double value, void* dest);
  static TConvertStatus StoreExtendedAsInt64(Extended value, void* dest);
  static TConvertStatus StoreSingleAsUInt64(Single value, void* dest);
  static TConvertStatus StoreFloatAsUInt64(Double value, void* dest);
  static TConvertStatus StoreExtendedAsUInt64(Extended value, void* dest);
  // A dtBCD value v: v div 10000, csFractionTruncated when v mod 10000 is not 0; the unsigned
  // form stores 0 and answers csValueOutOfRange for a negative v.
  static TConvertStatus StoreCurrencyAsInt64(Int64 value, void* dest);
  static TConvertStatus StoreCurrencyAsUInt64(Int64 value, void* dest);

  // dtBCD destinations (an Int64 holding the number times 10000), precision and scale of the
  // destination field.
  static TConvertStatus FloatToBCDValue(Extended value, void* dest, Int32 precision, Int32 scale,
                                        bool ignore);
  // As FloatToBCDValue for a Double holding a currency amount: a fraction below the fourth
  // decimal is reported only beyond 0.09 of its unit.
  static TConvertStatus CurrencyToBCDValue(Double value, void* dest, Int32 precision, Int32 scale,
                                           bool ignore);
  // With a precision or scale given and a scale of 0 to 3, v must be a multiple of 10^(4-scale):
  // otherwise csInvalidValueScale (ignore stores v cut toward zero to that multiple).
  static TConvertStatus CheckBCDScale(Int64 value, void* dest, Int32 precision, Int32 scale,
                                      bool ignore);
  static TConvertStatus CheckUBCDScale(UInt64 value, void* dest, Int32 precision, Int32 scale,
                                       bool ignore);
  // The integer part of a TBcd (csFractionTruncated unless it is an integer); one beyond the
  // destination type raises EConvertError.
  static TConvertStatus FMTBCDToInt64Value(const TBcd& value, void* dest);
  static TConvertStatus FMTBCDToUInt64Value(const TBcd& value, void* dest);
  // A TBcd into a dtBCD slot: more than four places csFractionTruncated (ignore cuts them); a
  // value beyond the slot csValueOutOfRange and the Int64 limit of its sign (stored either way);
  // then the scale check of CheckBCDScale.
  static TConvertStatus FMTBCDToBCDValue(const TBcd& value, void* dest, Int32 precision,
                                         Int32 scale, bool ignore);
  // Fits a TBcd to a precision and scale (when either is above 0) and stores it in a dtFMTBCD
  // slot: more significant places than the scale csInvalidValueScale (ignore cuts them), then
  // more significant digits than the precision csValueOutOfRange (ignore stores the largest
  // value of that precision and scale with the value's sign, ZeroBcd for precision 0).
  static TConvertStatus CheckFMTBCDPrecision(void* dest, Int32 precision, Int32 scale, bool ignore,
                                             const TBcd& value);
  // The first "," or "." of the text becomes the separator (the default one).
  static void FixDecimalSeparator(AnsiString& text);
  static void ReplaceDecimalSeparator(AnsiString& text, char separator);

  // ===========================================================================================
  // Dates, times, booleans and GUIDs
  //
  // Buffer forms: a date is a day number (0001-01-01 is day 1, 1899-12-30 day 693594), a time
  // the milliseconds of the day, a date and time a double of day number x 86400000 plus the
  // milliseconds. Texts are made with the default format settings; texts are read with them
  // when the format is empty, and otherwise with a copy of DefaultFormatSettings() that takes
  // the format.

  // "True" or "False".
  static void BoolToText(bool value, AnsiString& text);
  // A day number above 0 formatted with the format (the short date text when it is empty);
  // otherwise "" and csInvalidDateTimeValue.
  static TConvertStatus DateToText(Int32 value, std::string_view format, AnsiString& text);
  // Milliseconds of 0 or more as a time of day (the long time text when the format is empty).
  static TConvertStatus TimeToText(Int32 value, std::string_view format, AnsiString& text);
  // A date and time checked by DateTimeToTimeStampChecked, formatted with the format, or the
  // short date followed by the long time unless the time is midnight.
  static TConvertStatus DateTimeToText(Double value, std::string_view format, AnsiString& text);
  // SQLTimeStampToStr of the format (empty: the default layout); a blank and the long time of
  // midnight when the time and Fractions are 0; with fractionDigits above 0 a "." and that many
  // digits of the three millisecond digits followed by zeros.
  static void SQLTimeStampToText(const TSQLTimeStamp& value, Int32 fractionDigits,
                                 std::string_view format, const TFormatSettings& fs,
                                 AnsiString& text);
  // The same with the default settings, then a blank and the offset, such as +05:30 or -03:00.
  static void SQLTimeStampOffsetToText(const TSQLTimeStampOffset& value, Int32 fractionDigits,
                                       std::string_view format, AnsiString& text);
  // The format shortened for a destination of length characters: an AM/PM, AMPM or A/P marker
  // at its end goes, or else trailing "z" letters while it is too long and then a "." left at
  // the end; then blanks at both ends.
  static AnsiString TrimTimeFormat(std::string_view format, Int32 length);

  // The boolean text parser on the trimmed text; -1 or 0 into the 16-bit destination. No
  // boolean: csInvalidBooleanValue (ignore stores 0).
  static TConvertStatus TextToBool(std::string_view text, void* dest, bool ignore);
  // The date-time parser (a date, a time, or both) on the trimmed text: with an empty format and
  // the default settings, or with the format as the short date format (date), the long time
  // format (time), or split at its first blank into both (date and time); the date separator
  // is the one the format's date part writes ("." when it has none), the decimal separator ".".
  static bool TryTextToDate(std::string_view format, std::string_view text, TDateTime& value);
  static bool TryTextToTime(std::string_view format, std::string_view text, TDateTime& value);
  static bool TryTextToDateTime(std::string_view format, std::string_view text, TDateTime& value);
  // The day number (Int32) of the parsed value, csDataTruncated when it had a time of day. No
  // date: csInvalidDateTimeValue, ignore stores 693594.
  static TConvertStatus TextToDate(std::string_view text, std::string_view format, void* dest,
                                   bool ignore);
  // The milliseconds (Int32) of the parsed time of day. No time: ignore stores 0.
  static TConvertStatus TextToTime(std::string_view text, std::string_view format, void* dest,
                                   bool ignore);
  // The date and time (Double). No value: ignore stores that of date-time number 0.
  static TConvertStatus TextToDateTime(std::string_view text, std::string_view format, void* dest,
                                       bool ignore);
  // An empty format: the time-stamp parser with three fraction digits and the default settings.
  // Otherwise the settings of TryTextToDateTime; the fraction of the seconds is split off first
  // (SplitSecondFraction) and becomes Fractions, also when the rest does not parse (ts is then
  // the null time stamp).
  static bool TryStrToSQLTimeStamp(std::string_view text, std::string_view format,
                                   TSQLTimeStamp& value);
  // Scanning back from the end: a blank or the time separator ends the scan with no fraction; at
  // the decimal separator with a blank somewhere before it, rest is the text before it and the
  // digits after it are the fraction in milliseconds, rounded half up (at most 999). A non-digit
  // in the fraction raises EConvertError. Without a fraction rest is the text, fraction 0.
  static void SplitSecondFraction(std::string_view text, const TFormatSettings& fs,
                                  AnsiString& rest, UInt32& fraction);
  // TryStrToSQLTimeStamp into the destination; failure csInvalidDateTimeValue, and ignore stores
  // 1899-12-30 00:00:00 (without it the destination holds what the parser left).
  static TConvertStatus TextToSQLTimeStamp(std::string_view text, std::string_view format,
                                           void* dest, bool ignore);
  // The same parse; the destination receives the seven fields and the offset 0:00. A text that
  // does not read so but ends in the zone that the offset text writes (a blank, "+" or "-", one or
  // two hour digits, ":", two minute digits below 60; "-" needs a nonzero hour, the sign being
  // the hour's) reads with that zone, so that the offset text reads back. Failure without ignore
  // stores nothing; with it 1899-12-30 00:00:00.
  static TConvertStatus TextToSQLTimeStampOffset(std::string_view text, std::string_view format,
                                                 void* dest, bool ignore);

  // A date and time truncated to whole milliseconds as a time stamp; a negative day becomes
  // 693594 and a negative time 0 (a value that is no number both), with csInvalidDateTimeValue.
  static TConvertStatus DateTimeToTimeStampChecked(Double value, TTimeStamp& timeStamp);
  // Through the date-time number; a day of 0 or less or a negative time raises EConvertError.
  static void TimeStampToSQLTimeStamp(const TTimeStamp& timeStamp, TSQLTimeStamp& value);
  static void TimeStampToSQLTimeStampOffset(const TTimeStamp& timeStamp,
                                            TSQLTimeStampOffset& value);
  // The seven fields with the process's local offset.
  static void SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& value,
                                               TSQLTimeStampOffset& result);
  // The local date and time of an offset value (Fractions unchanged). Raises EConvertError for
  // a date that cannot be encoded.
  static void SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& value,
                                               TSQLTimeStamp& result);
  // The time stamp of a validated value; invalid: 693594, 0 and csInvalidSQLTimeStampValue.
  static TConvertStatus SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& timeStamp);
  static TConvertStatus SQLTimeStampOffsetToTimeStamp(const TSQLTimeStampOffset& value,
                                                      TTimeStamp& timeStamp);
  // The day number (693594 when invalid), csDataTruncated with a time of day.
  static TConvertStatus SQLTimeStampToDateValue(const TSQLTimeStamp& value, Int32& date);
  // The milliseconds of the day (0 when invalid), csDataTruncated with a day other than
  // 1899-12-30 or none.
  static TConvertStatus SQLTimeStampToTimeValue(const TSQLTimeStamp& value, Int32& time);
  // A value whose date part (all zero, or a possible day) and time part (all zero, or in range)
  // pass is kept; otherwise it becomes 1899-12-30 00:00:00 and the answer is
  // csInvalidSQLTimeStampValue. Fractions is not examined. The offset form also needs a
  // TimeZoneMinute of 0 to 59 (else it becomes 0).
  static TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& value);
  static TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& value);
  static TConvertStatus GetValidSQLTimeStamp(const TSQLTimeStamp& value, TSQLTimeStamp& result);
  static TConvertStatus GetValidSQLTimeStampOffset(const TSQLTimeStampOffset& value,
                                                   TSQLTimeStampOffset& result);

  // A GUID text, trimmed and braced, checked and copied with CopyAnsiChars into the destination
  // of destLen characters (sourceLen becomes its length); an invalid text gives
  // csInvalidGUIDValue (ignore copies the zero GUID).
  static TConvertStatus CopyGuidText(std::string_view text, Int32& sourceLen, void* dest,
                                     Int32& destLen, bool ignore);
  // 16 bytes as the GUID text of their hexadecimal digits in stored order, then CopyGuidText;
  // another count gives csInvalidGUIDValue (ignore copies the zero GUID).
  static TConvertStatus BytesToGuidText(const void* source, Int32& sourceLen, void* dest,
                                        Int32& destLen, bool ignore);
  // A GUID text (sourceLen characters, negative: up to the NUL; braces and "-" dropped) as 16
  // bytes. A destination below 16 bytes gives csBinaryTruncated (ignore zero-fills it); a text
  // that is not exactly 32 hexadecimal digits gives csInvalidGUIDValue (ignore stores the bytes
  // decoded before the first bad pair, the rest 0).
  static TConvertStatus GuidTextToBytes(const char* text, Int32 sourceLen, void* dest,
                                        Int32 destLen, bool ignore);
};

// ---------------------------------------------------------------------------------------------

template <class TDest, class TSource>
TConvertStatus TDataConverters::StoreIntegerAs(TSource value, void* dest, bool ignore) {
  static_assert(std::is_integral_v<TDest> && std::is_integral_v<TSource>);
  using Limits = std::numeric_limits<TDest>;
  bool fits;
  TDest substitute;
  if constexpr (std::is_signed_v<TSource>) {
    const Int64 v = value;
    const bool below = v < static_cast<Int64>(Limits::min());
    fits = !below && (v < 0 || static_cast<UInt64>(v) <= static_cast<UInt64>(Limits::max()));
    substitute = below ? Limits::min() : Limits::max();
  } else {
    // From 2^63 up a value is a negative number seen unsigned: it gives 0, not the maximum.
    const UInt64 v = value;
    fits = v <= static_cast<UInt64>(Limits::max());
    substitute = (v >> 63) != 0 ? TDest(0) : Limits::max();
  }
  if (fits) {
    Store<TDest>(dest, static_cast<TDest>(value));
    return csSuccess;
  }
  if (ignore) Store<TDest>(dest, substitute);
  return csValueOutOfRange;
}
