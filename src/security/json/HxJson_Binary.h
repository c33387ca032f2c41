#pragma once
// The binary JSON form (BSON documents): element type bytes, binary subtypes and the date-time
// payload shared by the binary writer and reader.
//
// A document is a signed 32-bit little-endian byte count (the count itself and the final 0
// included), its elements and a 0 byte; an element is a type byte, a zero-terminated UTF-8 name
// and the payload of its type.

#include "rtl/DateUtils.h"
#include "rtl/System.h"

enum TJSONBinaryType : Byte {
  btDocumentEnd = 0,
  btDouble = 1,
  btString = 2,
  btObject = 3,
  btArray = 4,
  btBinary = 5,
  btUndefined = 6,
  btObjectId = 7,
  btBoolean = 8,
  btDateTime = 9,
  btNull = 10,
  btRegex = 11,
  btDBPointer = 12,
  btJavaCode = 13,
  btSymbol = 14,  // never written
  btJavaScopeCode = 15,
  btInt32 = 16,
  btTimeStamp = 17,
  btInt64 = 18,
  btDecimal128 = 19,
  btMaxKey = 127,
  btMinKey = 255,
};

// Written as given; the writer does not check a subtype against this list.
enum TJSONBinarySubtype : Byte {
  bsGeneric = 0,
  bsFunction = 1,
  bsBinaryOld = 2,
  bsUUIDOld = 3,
  bsUUID = 4,
  bsMD5 = 5,
  bsUserDefined = 128,
};

// Milliseconds from 1970-01-01 00:00 to the date-time (taken as UTC), rounded to the nearest
// millisecond; raises EConvertError for NaN, infinities and days beyond 32 bits.
Int64 JSONDateTimeToUnixMSecs(TDateTime Value);
// The date-time of a millisecond count since 1970-01-01 00:00, before 1970 too.
TDateTime JSONUnixMSecsToDateTime(Int64 MSecs);
