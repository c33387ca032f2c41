/*
 * Converts booleans, dates, times, date-times and SQL time stamps from a source slot into other
 * slot formats. Conversions between date types mostly pass through a TTimeStamp, a day number with
 * milliseconds of the day, from which the destination value is built. Texts are formatted first
 * and then sent to a string slot or a memo, while raw rows copy bytes without checking the date
 * they stand for. The public methods largely choose template arguments for the shared helpers.
 * Failures are usually returned as a status, with IgnoreErrors deciding whether an adjusted date
 * value is stored as well.
 */
#include <cstring>

#include "core/NyFunctions_Dates.h"
#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Routines.h"

using DC = TDataConverters;
using TBD = TBoolDateSourceConverters;

namespace {

// Midnight of 1899-12-30 in the form of a dtDateTime slot, which counts milliseconds: 693594 *
// 86400000 = 59926521600000. It serves as the base for plain times and as the substitute for an
// invalid date. The cast comes first because the product does not fit 32 bits.
constexpr Double DateTimeZeroMSecs = static_cast<Double>(DateDelta) * MSecsPerDay;

// ---------------------------------------------------------------------------------------------
// Destination writes shared by the fixed-value sources

// A text into a string destination; a cut text is a value too long for it. A failure met while
// making the text wins over the copy's status.
TConvertStatus WriteText(TConvertInfo& info, Word destType, TConvertStatus made,
                         std::string_view text) {
  // The text is put before made is looked at, so whoever calls this must supply a text even when
  // making it failed.
  TConvertStatus status = DC::PutTextToDest(info, destType, text);
  if (status == csStringTruncated) status = csValueOverflow;
  return made != csSuccess ? made : status;
}

// The memo counterpart of WriteText: a failure from making the text wins here as well, but
// csStringTruncated is passed on without being turned into csValueOverflow.
TConvertStatus WriteMemo(TConvertInfo& info, Word destType, TConvertStatus made,
                         std::string_view text) {
  const TConvertStatus status = DC::PutTextToBlobDest(info, destType, text);
  return made != csSuccess ? made : status;
}

template <class T>
TConvertStatus WriteRaw(TConvertInfo& info, Word destType, const T& value) {
  // The value is copied byte by byte in the machine's own byte order, so T has to be a plain type
  // without pointers or ownership.
  Byte bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return DC::PutBytesToDest(info, destType, bytes, static_cast<Int32>(sizeof(T)));
}

// The raw bytes of the source slot, as stored.
TConvertStatus WriteSourceBytes(TConvertInfo& info, Word destType, Int32 count) {
  // The count must be the exact width of the source slot, because the bytes are read straight from
  // it. The value is not examined, so a day or time that the other rows refuse is still copied.
  return DC::PutBytesToDest(info, destType, info.Source, count);
}

TConvertStatus WriteTextAny(TConvertInfo& info, Word destType, TConvertStatus made,
                            std::string_view text) {
  // Memos keep their text in an object behind the slot and need the BLOB writer; the other text
  // types go through WriteText. The two differ in the status they give for a cut text.
  if (destType == dtMemo || destType == dtWideMemo) return WriteMemo(info, destType, made, text);
  return WriteText(info, destType, made, text);
}

// The format shortened for the destination; a memo without a limit keeps all of it.
AnsiString FormatFor(const TConvertInfo& info, Word destType) {
  if ((destType == dtMemo || destType == dtWideMemo) && info.DestLen <= 0) return info.Format;
  // Shortening the format before the text is made lets whole parts of the date fall away, where
  // cutting the finished text could split one.
  return DC::TrimTimeFormat(info.Format, info.DestLen);
}

TSQLTimeStampOffset WithLocalZone(const TSQLTimeStamp& ts) {
  TSQLTimeStampOffset result;
  DC::SQLTimeStampToSQLTimeStampOffset(ts, result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// dtBool

bool BoolOf(const TConvertInfo& info) {
  // Any word other than 0 is true, so 0xFFFF and 1 read alike. The boolean rows all read through
  // here, which is why a true of 0xFFFF becomes 1 and not -1 in a number.
  return Load<Word>(info.Source) != 0;
}

template <class T>
TConvertStatus BoolToNumber(TConvertInfo& info) {
  // Both possible values fit every numeric type used with this template, so no range check is
  // needed and the row cannot fail.
  StoreValue<T>(info.Dest, BoolOf(info) ? T(1) : T(0));
  return csSuccess;
}

template <Word DestType>
TConvertStatus BoolToText(TConvertInfo& info) {
  AnsiString text;
  DC::BoolToText(BoolOf(info), text);
  return WriteTextAny(info, DestType, csSuccess, text);
}

template <Word DestType>
TConvertStatus BoolToRaw(TConvertInfo& info) {
  // The normalized 1 or 0 is written as two bytes, not the word in the slot: a source of 0xFFFF
  // yields the bytes of 1. The date and stamp rows, in contrast, copy their slot unchanged.
  const Word b = BoolOf(info) ? 1 : 0;
  return WriteRaw(info, DestType, b);
}

// ---------------------------------------------------------------------------------------------
// dtDate, dtTime, dtDateTime

Int32 DayOf(const TConvertInfo& info) {
  // DayOf and MSecsOf read the same 32-bit slot; only the source type says whether it counts days
  // or milliseconds, so the caller has to pick the right one.
  return Load<Int32>(info.Source);
}
Int32 MSecsOf(const TConvertInfo& info) {
  return Load<Int32>(info.Source);
}

// The reading of a dtDateTime slot: day number and milliseconds, substitutes for a value that is
// no moment.
TConvertStatus ReadDateTime(const TConvertInfo& info, TTimeStamp& ts) {
  return DC::DateTimeToTimeStampChecked(Load<Double>(info.Source), ts);
}

// Used as a template argument to tell the shared date helpers how to read the slot, and how wide
// it is: 4 bytes for a date or a time, 8 for a date-time.
enum TDateSource { dsDate, dsTime, dsDateTime };

// The time stamp of a date or time source; csInvalidDateTimeValue with the substitutes
// 1899-12-30 and midnight.
TConvertStatus SourceTimeStamp(const TConvertInfo& info, TDateSource kind, TTimeStamp& ts) {
  switch (kind) {
    case dsDate: {
      const Int32 d = DayOf(info);
      // TTimeStamp takes the time first and the date second. Valid day numbers start at 1, so 0
      // and -5 both become DateDelta with a failure status.
      ts = TTimeStamp{0, d > 0 ? d : DateDelta};
      return d > 0 ? csSuccess : csInvalidDateTimeValue;
    }
    case dsTime: {
      const Int32 t = MSecsOf(info);
      // A plain time is placed on DateDelta, the platform's day zero, so that it has a complete
      // moment. A time of -1 becomes midnight of that day with a failure status.
      ts = TTimeStamp{t >= 0 ? t : 0, DateDelta};
      return t >= 0 ? csSuccess : csInvalidDateTimeValue;
    }
    case dsDateTime:
      return ReadDateTime(info, ts);
  }
  // Reached only for a kind outside the enumeration, and ts is then left unset.
  return csInvalidDateTimeValue;
}

template <TDateSource Kind>
TConvertStatus DateSourceToSQLTimeStamp(TConvertInfo& info) {
  TTimeStamp ts;
  const TConvertStatus status = SourceTimeStamp(info, Kind, ts);
  // An invalid source leaves Dest untouched unless IgnoreErrors is set. In that case ts already
  // holds the substitutes, so a proper moment is stored and the failure is still returned.
  if (status != csSuccess && !info.IgnoreErrors) return status;
  TSQLTimeStamp value;
  DC::TimeStampToSQLTimeStamp(ts, value);
  Store<TSQLTimeStamp>(info.Dest, value);
  return status;
}

template <TDateSource Kind>
TConvertStatus DateSourceToSQLTimeStampOffset(TConvertInfo& info) {
  TTimeStamp ts;
  const TConvertStatus status = SourceTimeStamp(info, Kind, ts);
  if (status != csSuccess && !info.IgnoreErrors) return status;
  TSQLTimeStamp value;
  DC::TimeStampToSQLTimeStamp(ts, value);
  // The moment is first built as a plain time stamp and only then given its zone, so the failure
  // rules are the same as in DateSourceToSQLTimeStamp.
  Store<TSQLTimeStampOffset>(info.Dest, WithLocalZone(value));
  return status;
}

template <TDateSource Kind, Word DestType>
TConvertStatus DateSourceToText(TConvertInfo& info) {
  // This row does not use SourceTimeStamp: each text routine gets the raw slot value and reports
  // an invalid one itself through made.
  const AnsiString format = FormatFor(info, DestType);
  AnsiString text;
  TConvertStatus made;
  switch (Kind) {
    case dsDate:
      made = DC::DateToText(DayOf(info), format, text);
      break;
    case dsTime:
      made = DC::TimeToText(MSecsOf(info), format, text);
      break;
    // Stands for dsDateTime, the one kind whose slot is a Double.
    default:
      made = DC::DateTimeToText(Load<Double>(info.Source), format, text);
      break;
  }
  // Passing made along keeps an invalid date visible to the caller even when its text was written
  // without trouble.
  return WriteTextAny(info, DestType, made, text);
}

template <TDateSource Kind, Word DestType>
TConvertStatus DateSourceToRaw(TConvertInfo& info) {
  // The width follows the slot: a Double for a date-time, an Int32 for the other two.
  return WriteSourceBytes(info, DestType, Kind == dsDateTime ? 8 : 4);
}

// ---------------------------------------------------------------------------------------------
// dtSQLTimeStamp, dtSQLTimeStampOffset

TSQLTimeStamp StampOf(const TConvertInfo& info) {
  return Load<TSQLTimeStamp>(info.Source);
}
TSQLTimeStampOffset OffsetStampOf(const TConvertInfo& info) {
  return Load<TSQLTimeStampOffset>(info.Source);
}

// The day number and milliseconds of a time stamp source: the fields as they stand, or the local
// moment of an offset value.
template <bool Offset>
TConvertStatus StampTimeStamp(const TConvertInfo& info, TTimeStamp& ts) {
  if constexpr (Offset)
    return DC::SQLTimeStampOffsetToTimeStamp(OffsetStampOf(info), ts);
  else
    return DC::SQLTimeStampToTimeStamp(StampOf(info), ts);
}

template <bool Offset>
TConvertStatus StampToDate(TConvertInfo& info) {
  TTimeStamp ts;
  TConvertStatus status = StampTimeStamp<Offset>(info, ts);
  // The time is examined only after a good reading, so that truncation does not replace a more
  // serious status. A stamp of 10:00 has Time = 36000000 and gives csDataTruncated; one at
  // midnight succeeds.
  if (status == csSuccess && ts.Time != 0) status = csDataTruncated;
  if (status != csSuccess && !info.IgnoreErrors) return status;
  Store<Int32>(info.Dest, ts.Date);
  return status;
}

template <bool Offset>
TConvertStatus StampToTime(TConvertInfo& info) {
  TTimeStamp ts;
  TConvertStatus status = StampTimeStamp<Offset>(info, ts);
  // Day 0 and DateDelta stand for no date, so a stamp on 1899-12-30 passes as a pure time. Another
  // day is lost in the conversion and is reported, with the time stored only under IgnoreErrors.
  if (status == csSuccess && ts.Date != 0 && ts.Date != DateDelta) status = csDataTruncated;
  if (status != csSuccess && !info.IgnoreErrors) return status;
  Store<Int32>(info.Dest, ts.Time);
  return status;
}

template <bool Offset>
TConvertStatus StampToDateTime(TConvertInfo& info) {
  TTimeStamp ts;
  const TConvertStatus status = StampTimeStamp<Offset>(info, ts);
  if (status != csSuccess && !info.IgnoreErrors) return status;
  // Day 2 at 500 milliseconds becomes 2 * 86400000 + 500 = 172800500. The day is made a Double
  // first so that the product cannot overflow 32-bit arithmetic.
  Store<Double>(info.Dest, static_cast<Double>(ts.Date) * MSecsPerDay + ts.Time);
  return status;
}

template <bool Offset, Word DestType>
TConvertStatus StampToText(TConvertInfo& info) {
  const AnsiString format = FormatFor(info, DestType);
  AnsiString text;
  if constexpr (Offset) {
    DC::SQLTimeStampOffsetToText(OffsetStampOf(info), info.SourceScale, format, text);
  } else {
    // The caller's format settings are optional, and a null pointer selects the defaults. Only
    // stamps without an offset use them; the offset branch passes none.
    const TFormatSettings& fs =
        info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
    DC::SQLTimeStampToText(StampOf(info), info.SourceScale, format, fs, text);
  }
  // The stamp text routines return no status that is used here, so csSuccess goes in as made and
  // only the write itself can fail the row.
  return WriteTextAny(info, DestType, csSuccess, text);
}

template <bool Offset, Word DestType>
TConvertStatus StampToRaw(TConvertInfo& info) {
  // An offset stamp is four bytes longer than a plain one. These widths have to match the slot
  // layout, as WriteSourceBytes reads exactly that many bytes.
  return WriteSourceBytes(info, DestType, Offset ? 20 : 16);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// dtBool

TConvertStatus TBD::BoolToInt8(TConvertInfo& i) {
  // The numeric rows differ only in the slot type: true is stored as 1 and false as 0.
  return BoolToNumber<Int8>(i);
}
TConvertStatus TBD::BoolToInt16(TConvertInfo& i) {
  return BoolToNumber<Int16>(i);
}
TConvertStatus TBD::BoolToInt32(TConvertInfo& i) {
  return BoolToNumber<Int32>(i);
}
TConvertStatus TBD::BoolToInt64(TConvertInfo& i) {
  return BoolToNumber<Int64>(i);
}
TConvertStatus TBD::BoolToSingle(TConvertInfo& i) {
  return BoolToNumber<Single>(i);
}
TConvertStatus TBD::BoolToFloat(TConvertInfo& i) {
  return BoolToNumber<Double>(i);
}
TConvertStatus TBD::BoolToExtended(TConvertInfo& i) {
  return BoolToNumber<Extended>(i);
}

TConvertStatus TBD::BoolToBCD(TConvertInfo& i) {
  // The slot is an Int64 scaled by 10000, so true is stored as 10000, which reads as 1.0000.
  // DestLen and DestScale are not consulted.
  Store<Int64>(i.Dest, BoolOf(i) ? 10000 : 0);
  return csSuccess;
}

TConvertStatus TBD::BoolToFMTBCD(TConvertInfo& i) {
  // The decimal is built from its text form and then stored by the precision check, whose status
  // is the result. DestLen and DestScale therefore matter here, unlike in BoolToBCD.
  const TBcd value = StrToBcd(BoolOf(i) ? "1" : "0", DefaultFormatSettings());
  return DC::CheckFMTBCDPrecision(i.Dest, i.DestLen, i.DestScale, i.IgnoreErrors, value);
}

// DestType settles the route for this row and the five after it: the memo types end in WriteMemo,
// the string types in WriteText.
TConvertStatus TBD::BoolToString(TConvertInfo& i) {
  return BoolToText<dtString>(i);
}
TConvertStatus TBD::BoolToExtString(TConvertInfo& i) {
  return BoolToText<dtExtString>(i);
}
TConvertStatus TBD::BoolToWideString(TConvertInfo& i) {
  return BoolToText<dtWideString>(i);
}
TConvertStatus TBD::BoolToExtWideString(TConvertInfo& i) {
  return BoolToText<dtExtWideString>(i);
}
TConvertStatus TBD::BoolToMemo(TConvertInfo& i) {
  return BoolToText<dtMemo>(i);
}
TConvertStatus TBD::BoolToWideMemo(TConvertInfo& i) {
  return BoolToText<dtWideMemo>(i);
}
// The binary rows hand over two bytes, so a destination needs room for a Word even though the
// value is only 0 or 1.
TConvertStatus TBD::BoolToBytes(TConvertInfo& i) {
  return BoolToRaw<dtBytes>(i);
}
TConvertStatus TBD::BoolToVarBytes(TConvertInfo& i) {
  return BoolToRaw<dtVarBytes>(i);
}
TConvertStatus TBD::BoolToExtVarBytes(TConvertInfo& i) {
  return BoolToRaw<dtExtVarBytes>(i);
}
TConvertStatus TBD::BoolToExtBytes(TConvertInfo& i) {
  return BoolToRaw<dtExtBytes>(i);
}
TConvertStatus TBD::BoolToBlob(TConvertInfo& i) {
  return BoolToRaw<dtBlob>(i);
}

TConvertStatus TBD::BoolToVariant(TConvertInfo& i) {
  return DC::PutVariantToDest(i, Variant(BoolOf(i)));
}

// ---------------------------------------------------------------------------------------------
// dtDate

TConvertStatus TBD::DateToDateTime(TConvertInfo& i) {
  // Written out directly, since a day number needs only one multiplication: day 1 gives 86400000.
  // A day of 0 or less fails, and with IgnoreErrors the slot receives midnight of 1899-12-30.
  const Int32 d = DayOf(i);
  if (d > 0) {
    Store<Double>(i.Dest, static_cast<Double>(d) * MSecsPerDay);
    return csSuccess;
  }
  if (i.IgnoreErrors) Store<Double>(i.Dest, DateTimeZeroMSecs);
  return csInvalidDateTimeValue;
}

// Both stamp rows place the date at midnight, because SourceTimeStamp gives a plain date a time of
// 0.
TConvertStatus TBD::DateToSQLTimeStamp(TConvertInfo& i) {
  return DateSourceToSQLTimeStamp<dsDate>(i);
}
TConvertStatus TBD::DateToSQLTimeStampOffset(TConvertInfo& i) {
  return DateSourceToSQLTimeStampOffset<dsDate>(i);
}
TConvertStatus TBD::DateToString(TConvertInfo& i) {
  return DateSourceToText<dsDate, dtString>(i);
}
TConvertStatus TBD::DateToExtString(TConvertInfo& i) {
  return DateSourceToText<dsDate, dtExtString>(i);
}
TConvertStatus TBD::DateToWideString(TConvertInfo& i) {
  return DateSourceToText<dsDate, dtWideString>(i);
}
TConvertStatus TBD::DateToExtWideString(TConvertInfo& i) {
  return DateSourceToText<dsDate, dtExtWideString>(i);
}
TConvertStatus TBD::DateToMemo(TConvertInfo& i) {
  return DateSourceToText<dsDate, dtMemo>(i);
}
TConvertStatus TBD::DateToWideMemo(TConvertInfo& i) {
  return DateSourceToText<dsDate, dtWideMemo>(i);
}
// The raw rows hand over the four bytes of the day number. A day of 0 or less is no error here,
// unlike in the stamp rows above.
TConvertStatus TBD::DateToBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDate, dtBytes>(i);
}
TConvertStatus TBD::DateToVarBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDate, dtVarBytes>(i);
}
TConvertStatus TBD::DateToExtVarBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDate, dtExtVarBytes>(i);
}
TConvertStatus TBD::DateToExtBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDate, dtExtBytes>(i);
}
TConvertStatus TBD::DateToBlob(TConvertInfo& i) {
  return DateSourceToRaw<dsDate, dtBlob>(i);
}

// An invalid day leaves this row as an exception instead of a status, whatever IgnoreErrors says,
// because nothing here catches it. A day of DateDelta + 1 becomes a TDateTime of 1.0.
TConvertStatus TBD::DateToVariant(TConvertInfo& i) {
  // Unchecked: a day of 0 or less raises the platform's conversion error.
  const TDateTime dt = ::TimeStampToDateTime(TTimeStamp{0, DayOf(i)});
  return DC::PutVariantToDest(i, Variant::FromDateTime(dt));
}

// ---------------------------------------------------------------------------------------------
// dtTime

TConvertStatus TBD::TimeToDateTime(TConvertInfo& i) {
  const Int32 t = MSecsOf(i);
  if (t >= 0) {
    // The time is added to the base day: 1000 milliseconds give 59926521601000. A negative time
    // fails, and with IgnoreErrors only the base itself is stored.
    Store<Double>(i.Dest, DateTimeZeroMSecs + t);
    return csSuccess;
  }
  if (i.IgnoreErrors) Store<Double>(i.Dest, DateTimeZeroMSecs);
  return csInvalidDateTimeValue;
}

// The stamp made from a plain time carries the date 1899-12-30, supplied by SourceTimeStamp.
TConvertStatus TBD::TimeToSQLTimeStamp(TConvertInfo& i) {
  return DateSourceToSQLTimeStamp<dsTime>(i);
}
TConvertStatus TBD::TimeToSQLTimeStampOffset(TConvertInfo& i) {
  return DateSourceToSQLTimeStampOffset<dsTime>(i);
}
TConvertStatus TBD::TimeToString(TConvertInfo& i) {
  return DateSourceToText<dsTime, dtString>(i);
}
TConvertStatus TBD::TimeToExtString(TConvertInfo& i) {
  return DateSourceToText<dsTime, dtExtString>(i);
}
TConvertStatus TBD::TimeToWideString(TConvertInfo& i) {
  return DateSourceToText<dsTime, dtWideString>(i);
}
TConvertStatus TBD::TimeToExtWideString(TConvertInfo& i) {
  return DateSourceToText<dsTime, dtExtWideString>(i);
}
TConvertStatus TBD::TimeToMemo(TConvertInfo& i) {
  return DateSourceToText<dsTime, dtMemo>(i);
}
TConvertStatus TBD::TimeToWideMemo(TConvertInfo& i) {
  return DateSourceToText<dsTime, dtWideMemo>(i);
}
TConvertStatus TBD::TimeToBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsTime, dtBytes>(i);
}
TConvertStatus TBD::TimeToVarBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsTime, dtVarBytes>(i);
}
TConvertStatus TBD::TimeToExtVarBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsTime, dtExtVarBytes>(i);
}
TConvertStatus TBD::TimeToExtBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsTime, dtExtBytes>(i);
}
TConvertStatus TBD::TimeToBlob(TConvertInfo& i) {
  return DateSourceToRaw<dsTime, dtBlob>(i);
}

// On DateDelta the day part of a TDateTime is zero, so the variant holds only the fraction of the
// day: 43200000 milliseconds become 0.5. As with DateToVariant, a failure leaves as an exception
// and not as a status.
TConvertStatus TBD::TimeToVariant(TConvertInfo& i) {
  // Unchecked: a negative time raises the platform's conversion error.
  const TDateTime dt = ::TimeStampToDateTime(TTimeStamp{MSecsOf(i), DateDelta});
  return DC::PutVariantToDest(i, Variant::FromDateTime(dt));
}

// ---------------------------------------------------------------------------------------------
// dtDateTime

TConvertStatus TBD::DateTimeToDate(TConvertInfo& i) {
  TTimeStamp ts;
  // When the reading fails, ts holds the substitutes, so the store below has a usable day under
  // IgnoreErrors. The time test is skipped then and the original failure is returned.
  TConvertStatus status = ReadDateTime(i, ts);
  if (status == csSuccess && ts.Time != 0) status = csDataTruncated;
  if (status != csSuccess && !i.IgnoreErrors) return status;
  Store<Int32>(i.Dest, ts.Date);
  return status;
}

TConvertStatus TBD::DateTimeToTime(TConvertInfo& i) {
  TTimeStamp ts;
  TConvertStatus status = ReadDateTime(i, ts);
  // The same rule as in StampToTime: a date-time on day 0 or DateDelta is a pure time, and any
  // other day counts as lost data.
  if (status == csSuccess && ts.Date != 0 && ts.Date != DateDelta) status = csDataTruncated;
  if (status != csSuccess && !i.IgnoreErrors) return status;
  Store<Int32>(i.Dest, ts.Time);
  return status;
}

TConvertStatus TBD::DateTimeToSQLTimeStamp(TConvertInfo& i) {
  return DateSourceToSQLTimeStamp<dsDateTime>(i);
}
TConvertStatus TBD::DateTimeToSQLTimeStampOffset(TConvertInfo& i) {
  return DateSourceToSQLTimeStampOffset<dsDateTime>(i);
}
TConvertStatus TBD::DateTimeToString(TConvertInfo& i) {
  return DateSourceToText<dsDateTime, dtString>(i);
}
TConvertStatus TBD::DateTimeToExtString(TConvertInfo& i) {
  return DateSourceToText<dsDateTime, dtExtString>(i);
}
TConvertStatus TBD::DateTimeToWideString(TConvertInfo& i) {
  return DateSourceToText<dsDateTime, dtWideString>(i);
}
TConvertStatus TBD::DateTimeToExtWideString(TConvertInfo& i) {
  return DateSourceToText<dsDateTime, dtExtWideString>(i);
}
TConvertStatus TBD::DateTimeToMemo(TConvertInfo& i) {
  return DateSourceToText<dsDateTime, dtMemo>(i);
}
TConvertStatus TBD::DateTimeToWideMemo(TConvertInfo& i) {
  return DateSourceToText<dsDateTime, dtWideMemo>(i);
}
// The raw rows copy all eight bytes of the Double, so the receiver gets a count of milliseconds
// and not a TDateTime.
TConvertStatus TBD::DateTimeToBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDateTime, dtBytes>(i);
}
TConvertStatus TBD::DateTimeToVarBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDateTime, dtVarBytes>(i);
}
TConvertStatus TBD::DateTimeToExtVarBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDateTime, dtExtVarBytes>(i);
}
TConvertStatus TBD::DateTimeToExtBytes(TConvertInfo& i) {
  return DateSourceToRaw<dsDateTime, dtExtBytes>(i);
}
TConvertStatus TBD::DateTimeToBlob(TConvertInfo& i) {
  return DateSourceToRaw<dsDateTime, dtBlob>(i);
}

TConvertStatus TBD::DateTimeToVariant(TConvertInfo& i) {
  TTimeStamp ts;
  const TConvertStatus status = ReadDateTime(i, ts);
  // Unlike the date and time rows, this one checks before it converts. An invalid source returns a
  // status here, and with IgnoreErrors the platform conversion gets the substitutes instead of the
  // bad value.
  if (status != csSuccess && !i.IgnoreErrors) return status;
  DC::PutVariantToDest(i, Variant::FromDateTime(::TimeStampToDateTime(ts)));
  return status;
}

// ---------------------------------------------------------------------------------------------
// dtSQLTimeStamp

TConvertStatus TBD::SQLTimeStampToDate(TConvertInfo& i) {
  // The false argument in this group selects the plain stamp, whose fields are taken as they
  // stand.
  return StampToDate<false>(i);
}
TConvertStatus TBD::SQLTimeStampToTime(TConvertInfo& i) {
  return StampToTime<false>(i);
}
TConvertStatus TBD::SQLTimeStampToDateTime(TConvertInfo& i) {
  return StampToDateTime<false>(i);
}

TConvertStatus TBD::SQLTimeStampToStampOffset(TConvertInfo& i) {
  TSQLTimeStamp value;
  // The value is checked as a stamp and kept in that form, without the detour through day number
  // and milliseconds that the date rows take. Under IgnoreErrors the stamp left in value is stored
  // and the failure still returned.
  const TConvertStatus status = DC::GetValidSQLTimeStamp(StampOf(i), value);
  if (status != csSuccess && !i.IgnoreErrors) return status;
  Store<TSQLTimeStampOffset>(i.Dest, WithLocalZone(value));
  return status;
}

TConvertStatus TBD::SQLTimeStampToString(TConvertInfo& i) {
  return StampToText<false, dtString>(i);
}
TConvertStatus TBD::SQLTimeStampToExtString(TConvertInfo& i) {
  return StampToText<false, dtExtString>(i);
}
TConvertStatus TBD::SQLTimeStampToWideString(TConvertInfo& i) {
  return StampToText<false, dtWideString>(i);
}
TConvertStatus TBD::SQLTimeStampToExtWideString(TConvertInfo& i) {
  return StampToText<false, dtExtWideString>(i);
}
TConvertStatus TBD::SQLTimeStampToMemo(TConvertInfo& i) {
  return StampToText<false, dtMemo>(i);
}
TConvertStatus TBD::SQLTimeStampToWideMemo(TConvertInfo& i) {
  return StampToText<false, dtWideMemo>(i);
}
// The raw rows copy the 16 bytes of the stamp without the validity check made in
// SQLTimeStampToStampOffset.
TConvertStatus TBD::SQLTimeStampToBytes(TConvertInfo& i) {
  return StampToRaw<false, dtBytes>(i);
}
TConvertStatus TBD::SQLTimeStampToVarBytes(TConvertInfo& i) {
  return StampToRaw<false, dtVarBytes>(i);
}
TConvertStatus TBD::SQLTimeStampToExtVarBytes(TConvertInfo& i) {
  return StampToRaw<false, dtExtVarBytes>(i);
}
TConvertStatus TBD::SQLTimeStampToExtBytes(TConvertInfo& i) {
  return StampToRaw<false, dtExtBytes>(i);
}
TConvertStatus TBD::SQLTimeStampToBlob(TConvertInfo& i) {
  return StampToRaw<false, dtBlob>(i);
}

// ---------------------------------------------------------------------------------------------
// dtSQLTimeStampOffset

TConvertStatus TBD::SQLTimeStampOffsetToDate(TConvertInfo& i) {
  // The true argument selects the offset stamp. Its local moment is what gets split, so the tests
  // for a lost time or a lost date apply to that moment and not to the fields in the slot.
  return StampToDate<true>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToTime(TConvertInfo& i) {
  return StampToTime<true>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToDateTime(TConvertInfo& i) {
  return StampToDateTime<true>(i);
}

TConvertStatus TBD::SQLTimeStampOffsetToStamp(TConvertInfo& i) {
  TSQLTimeStampOffset value;
  // The check comes before the conversion, so the local stamp is computed from the checked value
  // and never from the raw slot. A failure without IgnoreErrors returns before Dest is written.
  const TConvertStatus status = DC::GetValidSQLTimeStampOffset(OffsetStampOf(i), value);
  if (status != csSuccess && !i.IgnoreErrors) return status;
  TSQLTimeStamp local;
  DC::SQLTimeStampOffsetToSQLTimeStamp(value, local);
  Store<TSQLTimeStamp>(i.Dest, local);
  return status;
}

// SourceScale and the shortened format shape these texts, while FormatSettings has no influence on
// them.
TConvertStatus TBD::SQLTimeStampOffsetToString(TConvertInfo& i) {
  return StampToText<true, dtString>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToExtString(TConvertInfo& i) {
  return StampToText<true, dtExtString>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToWideString(TConvertInfo& i) {
  return StampToText<true, dtWideString>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToExtWideString(TConvertInfo& i) {
  return StampToText<true, dtExtWideString>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToMemo(TConvertInfo& i) {
  return StampToText<true, dtMemo>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToWideMemo(TConvertInfo& i) {
  return StampToText<true, dtWideMemo>(i);
}
// The raw rows copy the full 20 bytes as stored, with the offset included and no shift to local
// time.
TConvertStatus TBD::SQLTimeStampOffsetToBytes(TConvertInfo& i) {
  return StampToRaw<true, dtBytes>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToVarBytes(TConvertInfo& i) {
  return StampToRaw<true, dtVarBytes>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToExtVarBytes(TConvertInfo& i) {
  return StampToRaw<true, dtExtVarBytes>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToExtBytes(TConvertInfo& i) {
  return StampToRaw<true, dtExtBytes>(i);
}
TConvertStatus TBD::SQLTimeStampOffsetToBlob(TConvertInfo& i) {
  return StampToRaw<true, dtBlob>(i);
}
