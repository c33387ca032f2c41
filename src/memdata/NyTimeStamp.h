#pragma once
// SQL timestamps: the records that dtSQLTimeStamp and dtSQLTimeStampOffset slots hold raw, their
// null test, comparison and validation, conversion to and from date-time numbers and texts.
//
// Fractions holds milliseconds (0 to 999) wherever a record is made here: conversion from a
// date-time number writes the decoded millisecond, parsing rounds the fraction digits of the text
// half up to milliseconds (never above 999, so a fraction never carries into the second), and
// formatting reads them as milliseconds. The offset of a TSQLTimeStampOffset is TimeZoneHour
// hours and TimeZoneMinute minutes with the sign of the hour; an hour of 0 gives the minutes
// their own sign. Its date and time fields are local to that offset: the UTC instant is the
// fields minus the offset.

#include <string_view>

#include "rtl/Classes.h"
#include "rtl/DateUtils.h"
#include "rtl/FormatSettings.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

struct TSQLTimeStamp {
  SmallInt Year;  // compared and validated as unsigned
  Word Month;
  Word Day;
  Word Hour;
  Word Minute;
  Word Second;
  UInt32 Fractions;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16, "TSQLTimeStamp is stored raw in 16-byte slots");

struct TSQLTimeStampOffset {
  SmallInt Year;
  Word Month;
  Word Day;
  Word Hour;
  Word Minute;
  Word Second;
  UInt32 Fractions;         // milliseconds
  SmallInt TimeZoneHour;    // its sign is the sign of the whole offset
  SmallInt TimeZoneMinute;  // 0 to 59
};
static_assert(sizeof(TSQLTimeStampOffset) == 20, "TSQLTimeStampOffset is stored raw in 20 bytes");

inline constexpr TSQLTimeStamp NullSQLTimeStamp{};
inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

inline constexpr const char* SInvalidSQLTimeStamp = "Invalid SQL date/time values";
inline constexpr const char* SCouldNotParseSQLTimeStamp = "Could not parse SQL TimeStamp string";
inline constexpr const char* SCouldNotParseSQLTimeStampOffset =
    "Could not parse SQL TimeStamp Offset string";
inline constexpr const char* SInvalidSQLTimeStampVarCast = "Invalid variant type cast";

// Year to Fractions all 0.
bool IsNullSQLTimeStamp(const TSQLTimeStamp& ts);
// Every field 0, the offset included.
bool IsNullSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// -1, 0 or 1, field by field from Year (unsigned) to Fractions.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both brought to UTC first, then field by field; the answer is the first nonzero difference of
// fields itself (negative, 0 or positive), not cut to -1 and 1.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

// Month 1 to 12, Day at most the days of that month (Gregorian leap years), Hour at most 23,
// Minute and Second at most 59. Year, a Day of 0 and Fractions are not tested.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts);
// The same, and TimeZoneHour -12 to 14, TimeZoneMinute at most 59 (0 with an hour of 14).
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// Passes a value whose date and time fields are all 0 (whatever Fractions holds) or whose nonzero
// parts are valid: a date part with Year, Month and Day all nonzero and a possible day, a time
// part in range. Raises EConvertError: for a bad date part "'<y>-<m>-<d>' is not a valid date",
// for a bad time part SInvalidSQLTimeStamp.
void CheckSQLTimeStamp(const TSQLTimeStamp& ts);
// The same for the offset form, with the offset hour -14 to 14 (minutes 0 at -14 and 14) and
// SInvalidSQLTimeStamp for every failure.
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// The decoded fields of a date-time number, Fractions its millisecond. Raises EConvertError for a
// number outside 0001-01-01..9999-12-31.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dateTime);
// 0 for the null timestamp; otherwise the date number plus the time (minus it for a date before
// 1899-12-30), Fractions read as milliseconds. Raises EConvertError for fields the platform cannot
// encode (a month of 13, Fractions of 1000 and more).
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
// The fields of DateTimeToSQLTimeStamp with the local offset (GetTimeZoneOffsetMinutes): its
// hours truncated toward zero and the absolute value of the remaining minutes; or with the offset
// hour and minute the caller gives, stored unchanged.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dateTime);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dateTime, int timeZoneHour,
                                                 int timeZoneMinute);
// 0 for the null value; otherwise the date-time number of the date and time fields, the offset
// not applied.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts);
// The date and time moved by minus the offset (to UTC) or by plus the offset; Second and
// Fractions stay. Raises EConvertError for a date the platform cannot encode when the offset is
// not zero.
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts);
TSQLTimeStamp ApplySQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// Text of ts by a format of date and time letters (those of FormatDateTime: c, d..dddddd,
// aaa/aaaa, m..mmmm, y, h, n, s, t/tt, am/pm, a/p, ampm, "/" ":" and quoted text) with z to
// zzzzzzz for the fraction: the three millisecond digits followed by zeros, cut to the count
// (7 ms: "z" 0, "zzz" 007, "zzzz" 0070). An empty format means "c". Weekday and month names of a
// date that has none (month 0, day 0) are empty.
AnsiString SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts,
                             const TFormatSettings& fs = DefaultFormatSettings());

// The fraction digits that follow the seconds of the date-time text s (read with fs; the seconds
// located by fs.TimeSeparator) in units of 10^-fractionDigits second: the digits rounded half up
// to fractionDigits places and never above 10^fractionDigits - 1 (".5" gives 500, ".1234" 123,
// ".9996" 999 for 3). 0 when s does not parse or has no such digits. fractionDigits is taken in
// 0..9; every caller passes 3, the unit of Fractions.
UInt32 GetFractionsFromStr(std::string_view s, const TFormatSettings& fs, int fractionDigits);

// Parses a date and time by the platform's parser (rtl/DateUtils.h); Fractions from the fraction
// digits of the text (see GetFractionsFromStr) when it has any. False, and ts the null timestamp,
// when the text does not parse or the value is not valid; the form without settings uses the
// default settings and leaves ts untouched for an empty text.
bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& ts, int fractionDigits);
bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& ts, const TFormatSettings& fs,
                          int fractionDigits);
// Raises EConvertError (SCouldNotParseSQLTimeStamp) where the Try form answers false.
TSQLTimeStamp StrToSQLTimeStamp(std::string_view s, int fractionDigits);

// A date and time, then optionally blanks, a sign character ("-" west, any other east) and the
// offset as a time ("2024-01-05 10:20:30 -05:30"); without an offset the offset is 0:00, not the
// local one. Read with the given settings (date and time separators, short date format), or the
// default ones. False, and ts the null value, when the date and time or the offset does not parse
// or the value is not valid; an empty text leaves ts untouched.
bool TryStrToSQLTimeStampOffset(std::string_view s, TSQLTimeStampOffset& ts, int fractionDigits);
bool TryStrToSQLTimeStampOffset(std::string_view s, TSQLTimeStampOffset& ts,
                                const TFormatSettings& fs, int fractionDigits);
// Raises EConvertError (SCouldNotParseSQLTimeStampOffset) where the Try form answers false.
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view s, int fractionDigits);
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view s, const TFormatSettings& fs,
                                            int fractionDigits);

// --- Variants ---
//
// Two custom Variant types carry the records: a Variant of either code owns one payload object
// (TSQLTimeStampData, TSQLTimeStampOffsetData) holding a checked value. Both types are registered
// when the program starts, timestamps first, and unregistered at its end. Copying a Variant makes
// a new payload through the checking constructor; comparing two of one type uses
// CompareSQLTimeStamps or CompareSQLTimeStampOffsets. Converted to a text kind a timestamp
// Variant reads as SQLTimeStampToStr with an empty format, an offset one as the short date, the
// long time and the offset ("2024-01-05 10:20:30 -05:30", which StrToSQLTimeStampOffset reads
// back); converted to any other kind it is first its date-time number (varDate).

// Payload of a timestamp Variant.
class TSQLTimeStampData : public TPersistent {
  NY_CLASS(TSQLTimeStampData, TPersistent)
 public:
  // Raise as CheckSQLTimeStamp does.
  explicit TSQLTimeStampData(const TSQLTimeStamp& value);
  TSQLTimeStampData(const TSQLTimeStampData& source);
  TSQLTimeStampData& operator=(const TSQLTimeStampData&) = delete;

  const TSQLTimeStamp& DateTime() const { return value_; }

 private:
  TSQLTimeStamp value_;
};

// Payload of an offset Variant.
class TSQLTimeStampOffsetData : public TPersistent {
  NY_CLASS(TSQLTimeStampOffsetData, TPersistent)
 public:
  // Raise as CheckSQLTimeStampOffset does.
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value);
  // Parses the text with StrToSQLTimeStampOffset (fraction digits 3).
  explicit TSQLTimeStampOffsetData(std::string_view text);
  TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& source);
  TSQLTimeStampOffsetData& operator=(const TSQLTimeStampOffsetData&) = delete;

  const TSQLTimeStampOffset& DateTime() const { return value_; }

 private:
  TSQLTimeStampOffset value_;
};

class TSQLTimeStampVariantType : public TPublishableVariantType {
  NY_CLASS(TSQLTimeStampVariantType, TPublishableVariantType)
 public:
  void Clear(Variant& v) const override;
  void Copy(Variant& dest, const Variant& source, bool indirect) const override;
  void Compare(const Variant& left, const Variant& right,
               TVariantRelationship& relationship) const override;
  TObject* GetInstance(const Variant& v) const override;
  void CastTo(Variant& dest, const Variant& source, TVarType vt) const override;
};

class TSQLTimeStampOffsetVariantType : public TPublishableVariantType {
  NY_CLASS(TSQLTimeStampOffsetVariantType, TPublishableVariantType)
 public:
  void Clear(Variant& v) const override;
  void Copy(Variant& dest, const Variant& source, bool indirect) const override;
  void Compare(const Variant& left, const Variant& right,
               TVariantRelationship& relationship) const override;
  TObject* GetInstance(const Variant& v) const override;
  void CastTo(Variant& dest, const Variant& source, TVarType vt) const override;
};

// Registers the Variant types of timestamps and of offsets, in this order, once in the process;
// each is registered at its first use otherwise. Raises when the custom type codes have run out.
void NyTimeStampInit();

// The type code of timestamp Variants.
TVarType VarSQLTimeStamp();
// A timestamp Variant of NullSQLTimeStamp or of value; the form with a Variant clears it first
// and fills it (it stays Empty when the value raises).
Variant VarSQLTimeStampCreate();
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value);
void VarSQLTimeStampCreate(Variant& dest, const TSQLTimeStamp& value);
bool VarIsSQLTimeStamp(const Variant& v);
// NullSQLTimeStamp for Empty and Null, DateTimeToSQLTimeStamp for a double or a date, the value of
// a timestamp Variant; EVariantTypeCastError (SInvalidSQLTimeStampVarCast) for any other kind,
// texts included.
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v);

// The type code of offset Variants.
TVarType VarSQLTimeStampOffset();
Variant VarSQLTimeStampOffsetCreate();
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value);
void VarSQLTimeStampOffsetCreate(Variant& dest, const TSQLTimeStampOffset& value);
bool VarIsSQLTimeStampOffset(const Variant& v);
// NullSQLTimeStampOffset for Empty and Null, StrToSQLTimeStampOffset (3 fraction digits) of a text,
// DateTimeToSQLTimeStampOffset (the local offset) of a double or a date, the value of an offset
// Variant; EVariantTypeCastError (SInvalidSQLTimeStampVarCast) for any other kind.
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v);
