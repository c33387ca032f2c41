#pragma once
// The converters from BLOB, memo and Variant sources: class methods of TDataConverters, which
// inherits them from here so that each family is declared and defined on its own.
//
// BLOB sources (dtBlob, dtMemo, dtWideMemo): the Source slot refers to a TBlob. A dtBlob is read
// byte for byte as the stored form of a fixed-size destination; a memo's text is read whole and
// converted as the same text of a dtString source would be; text and binary destinations are
// copied in chunks through the offsets. Several pairs share a converter: MemoToString and
// MemoToExtString serve dtBlob too, MemoToBytes, MemoToVarBytes and MemoToExtVarBytes serve all
// three sources and MemoToExtBytes serves dtWideMemo (and dtBlob as a reverse); BlobToFloat,
// MemoToFloat and WideMemoToFloat serve dtCurrency too.
//
// Variant sources: the Source slot refers to a TVariantObject; the variant is handed to the
// platform's conversions and whatever they raise is the failure of the destination.

#include "typemap/NyDataTypeMap_Contract.h"

struct TBlobVariantSourceConverters {
  // ---- dtBlob: raw reading, chunked copies, byte array ----
  static TConvertStatus BlobToBool(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToUInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToUInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToUInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToUInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToSingle(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToFloat(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToExtended(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToFMTBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToDate(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToTime(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToSQLTimeStamp(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToSQLTimeStampOffset(TConvertInfo& ConvertInfo);
  // The bytes taken as UTF-16 units whatever the BLOB's flag (an odd last byte is a unit with
  // a zero high byte).
  static TConvertStatus BlobToWideString(TConvertInfo& ConvertInfo);
  static TConvertStatus BlobToExtWideString(TConvertInfo& ConvertInfo);
  // A byte array 0..n-1 of the bytes from SourceOffset into the Dest slot's TVariantObject.
  static TConvertStatus BlobToVariant(TConvertInfo& ConvertInfo);

  // ---- dtMemo: 8-bit (UTF-8) text ----
  static TConvertStatus MemoToBool(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToUInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToUInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToUInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToUInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToSingle(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToFloat(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToExtended(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToFMTBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToDate(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToTime(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToDateTime(TConvertInfo& ConvertInfo);
  // The format is FormatSettings' short date format, a blank and its long time format.
  static TConvertStatus MemoToSQLTimeStamp(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToSQLTimeStampOffset(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToString(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToExtString(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToWideString(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToExtWideString(TConvertInfo& ConvertInfo);
  // The bytes of any of the three sources.
  static TConvertStatus MemoToBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToVarBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToExtBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus MemoToExtVarBytes(TConvertInfo& ConvertInfo);

  // ---- dtWideMemo: UTF-16 text ----
  static TConvertStatus WideMemoToBool(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToUInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToUInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToUInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToUInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToSingle(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToFloat(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToExtended(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToFMTBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToDate(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToTime(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToSQLTimeStamp(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToSQLTimeStampOffset(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToString(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToExtString(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToWideString(TConvertInfo& ConvertInfo);
  static TConvertStatus WideMemoToExtWideString(TConvertInfo& ConvertInfo);

  // ---- dtVariant ----
  static TConvertStatus VariantToBool(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToUInt8(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToInt16(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToUInt16(TConvertInfo& ConvertInfo);
  // Range-checked like the other integer destinations (clamped with IgnoreErrors).
  static TConvertStatus VariantToInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToUInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToUInt64(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToSingle(TConvertInfo& ConvertInfo);
  // Also the dtCurrency destination.
  static TConvertStatus VariantToFloat(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToExtended(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToFMTBCD(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToDate(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToTime(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToString(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToExtString(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToWideString(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToExtWideString(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToVarBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToExtBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToExtVarBytes(TConvertInfo& ConvertInfo);
  static TConvertStatus VariantToBlob(TConvertInfo& ConvertInfo);
};
