// Field values of every data type read and written as Variants, with the conversion and range
// errors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Fake.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/FmtBcd.h"

namespace {

// One field of each kind the tests use, in a record that releases its values.
class DataVariants : public ::testing::Test {
 protected:
  // After the type come the length and then the scale: f is rounded to 2 decimals and ext to 1
  // when a Variant is written. The texts are kept short, 4 characters for s and w and 8 for xs and
  // xw, so that the writing tests can run past the end and see the cut. The length of g is that of
  // a GUID text with its braces, 38 characters.
  DataVariants()
      : data({{"s", dtString, 4},
              {"xs", dtExtString, 8},
              {"w", dtWideString, 4},
              {"xw", dtExtWideString, 8},
              {"i8", dtInt8},
              {"u8", dtUInt8},
              {"i16", dtInt16},
              {"u16", dtUInt16},
              {"i32", dtInt32},
              {"u32", dtUInt32},
              {"i64", dtInt64},
              {"u64", dtUInt64},
              {"bool", dtBool},
              {"sgl", dtSingle},
              {"f", dtFloat, 0, 2},
              {"cur", dtCurrency},
              {"ext", dtExtended, 0, 1},
              {"bcd", dtBCD},
              {"fmt", dtFMTBCD},
              {"d", dtDate},
              {"t", dtTime},
              {"dt", dtDateTime},
              {"ts", dtSQLTimeStamp},
              {"tso", dtSQLTimeStampOffset},
              {"b", dtBytes, 4},
              {"vb", dtVarBytes, 4},
              {"xb", dtExtVarBytes, 4},
              {"blob", dtBlob},
              {"memo", dtMemo},
              {"wmemo", dtWideMemo},
              {"var", dtVariant},
              {"g", dtGuid, 38},
              {"eb", dtExtBytes}}) {
    // The layout is set before the record is built from data; Slot and LenWord rely on the field
    // offsets as well.
    data.InitRecordLayout();
    rec = std::make_unique<TTestRecord>(data);
  }

  TFieldDesc* F(const char* name) { return data.FieldByName(name); }
  void* R() { return rec->Buf(); }
  // Address of the value itself. It lets a test write or check the stored form directly, without
  // the conversions of PutV and GetV; a direct write leaves the null flag alone.
  Byte* Slot(const char* name) { return rec->Bytes() + F(name)->DataOffset; }
  // Reads the length word at the field's own Offset, ahead of the value. It makes sense for fields
  // with a length, such as s, b and xb, not for plain numbers.
  Word LenWord(const char* name) { return Load<Word>(rec->Bytes() + F(name)->Offset); }
  // With keep set, a float is stored as given instead of being rounded to the field's scale: 2.125
  // in f stays 2.125 rather than becoming 2.13.
  void PutV(const char* name, const Variant& v, bool keep = false) {
    data.PutFieldAsVariant(F(name), R(), v, keep);
  }
  Variant GetV(const char* name, bool useRollback = false) {
    Variant v;
    data.GetFieldAsVariant(F(name), R(), v, useRollback);
    return v;
  }
  // T has to be the form PutField expects, which can be wider than the field: the 8-bit integers
  // are passed as 16-bit values, and sgl and cur as double. Literals need the explicit T, since
  // deduction would make them int and change the size passed.
  template <class T>
  void PutRaw(const char* name, T v) {
    data.PutField(F(name), R(), &v, sizeof v, false, true);
  }

  // The order of these two members matters: rec is destroyed first, while the data it was built
  // from still exists.
  TFakeData data;
  std::unique_ptr<TTestRecord> rec;
};

// The checks are EXPECT and not ASSERT because gtest's fatal checks need a void function. An empty
// array has the high bound -1, so count becomes 0 and the result is an empty vector.
std::vector<Byte> ArrayBytes(const Variant& v) {
  EXPECT_EQ(v.VarType(), varArray | varByte);
  EXPECT_EQ(VarArrayLowBound(v, 1), 0);
  const Int32 count = VarArrayHighBound(v, 1) + 1;
  const Byte* p = static_cast<const Byte*>(VarArrayData(v));
  return std::vector<Byte>(p, p + count);
}

Variant Bytes(std::vector<Byte> b) {
  return VarArrayFromBytes(b.data(), b.size());
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(DataVariants, NullAndEmptyTexts) {
  // Nothing has been written yet, so the fields of the new record are still null.
  EXPECT_TRUE(VarIsNull(GetV("s")));
  EXPECT_TRUE(VarIsNull(GetV("blob")));
  // A text of length 0 is a value and not null: it reads back as a varString without characters.
  data.PutField(F("s"), R(), "", 0, false);
  Variant v = GetV("s");
  EXPECT_EQ(v.VarType(), varString);
  EXPECT_EQ(VarToStr(v), "");
}

TEST_F(DataVariants, ReadsIntegersInTheirOwnKinds) {
  PutRaw<Int16>("i8", -5);
  PutRaw<Word>("u8", 200);
  PutRaw<Int16>("i16", -300);
  PutRaw<Word>("u16", 60000);
  PutRaw<Int32>("i32", -70000);
  PutRaw<UInt32>("u32", 4000000000u);
  PutRaw<Int64>("i64", -5000000000LL);
  PutRaw<UInt64>("u64", 18000000000000000000ull);
  // 2 rather than 1 shows that reading takes a nonzero word as True.
  PutRaw<Word>("bool", 2);
  struct Case {
    const char* name;
    TVarType vt;
    const char* text;
  };
  const Case cases[] = {
      {"i8", varShortInt, "-5"},        {"u8", varByte, "200"},
      {"i16", varSmallint, "-300"},     {"u16", varWord, "60000"},
      {"i32", varInteger, "-70000"},    {"u32", varLongWord, "4000000000"},
      {"i64", varInt64, "-5000000000"}, {"u64", varUInt64, "18000000000000000000"},
      {"bool", varBoolean, "True"},
  };
  for (const Case& c : cases) {
    Variant v = GetV(c.name);
    EXPECT_EQ(v.VarType(), c.vt) << c.name;
    EXPECT_EQ(VarToStr(v), c.text) << c.name;
  }
}

TEST_F(DataVariants, ReadsNumbersAndDates) {
  // These values are exact in binary, and 0.25 also survives the narrowing to single, so plain
  // equality is enough below.
  PutRaw<double>("sgl", 0.25);
  PutRaw<double>("f", 1.5);
  PutRaw<double>("cur", 2.75);
  // The value goes through a ten-byte buffer because the size of long double depends on the
  // platform.
  Byte ext[10];
  StoreExtended(ext, 3.5L);
  data.PutField(F("ext"), R(), ext, 10, false);
  // The bcd field holds an integer in ten-thousandths: 123456 reads as 12.3456.
  PutRaw<Int64>("bcd", 123456);
  const TBcd bcd = StrToBcd("-1234.5678");
  data.PutField(F("fmt"), R(), &bcd, 34, false);

  EXPECT_EQ(GetV("sgl").VarType(), varSingle);
  EXPECT_EQ(VarToDouble(GetV("sgl")), 0.25);
  EXPECT_EQ(GetV("f").VarType(), varDouble);
  EXPECT_EQ(GetV("cur").VarType(), varDouble);
  EXPECT_EQ(VarToDouble(GetV("cur")), 2.75);
  EXPECT_EQ(GetV("ext").VarType(), varDouble);
  EXPECT_EQ(VarToDouble(GetV("ext")), 3.5);
  EXPECT_EQ(GetV("bcd").VarType(), varCurrency);
  EXPECT_EQ(VarToStr(GetV("bcd")), "12.3456");
  EXPECT_TRUE(VarIsFMTBcd(GetV("fmt")));
  EXPECT_EQ(BcdToStr(VarToBcd(GetV("fmt"))), "-1234.5678");

  // Slots hold TDateTime numbers: dates keep only the date, times only the time.
  Store<double>(Slot("d"), 45296.75);
  // 45296.75 is day 45296 at 18:00, so d must give 45296 and t must give 0.75 from the same
  // number.
  Store<double>(Slot("t"), 45296.75);
  Store<double>(Slot("dt"), 1.5 + 0.4 / 86400000);  // 0.4 ms more
  // Store bypasses the field code and leaves the null flags set. Without this step the reads would
  // give Null instead of the stored numbers.
  for (const char* n : {"d", "t", "dt"}) data.SetNull(F(n), R(), false);
  EXPECT_EQ(GetV("d").VarType(), varDate);
  EXPECT_EQ(VarToDouble(GetV("d")), 45296.0);
  EXPECT_DOUBLE_EQ(VarToDouble(GetV("t")), 0.75);
  EXPECT_EQ(VarToDouble(GetV("dt")), 1.5);  // cut to whole milliseconds

  const TSQLTimeStamp ts{2024, 1, 5, 10, 20, 30, 400};
  data.PutField(F("ts"), R(), &ts, 16, false);
  const TSQLTimeStampOffset tso{2023, 12, 31, 23, 59, 58, 7, 5, 30};
  data.PutField(F("tso"), R(), &tso, 20, false);
  ASSERT_TRUE(VarIsSQLTimeStamp(GetV("ts")));
  EXPECT_EQ(CompareSQLTimeStamps(VarToSQLTimeStamp(GetV("ts")), ts), 0);
  // The base reads the offset form's first 16 bytes as a time stamp.
  ASSERT_TRUE(VarIsSQLTimeStamp(GetV("tso")));
  const TSQLTimeStamp head{2023, 12, 31, 23, 59, 58, 7};
  EXPECT_EQ(CompareSQLTimeStamps(VarToSQLTimeStamp(GetV("tso")), head), 0);
}

TEST_F(DataVariants, ReadsTextsBytesAndObjects) {
  data.PutField(F("s"), R(), "ab  ", 4, false);
  data.PutField(F("xs"), R(), "heap  ", 6, false);
  data.PutField(F("w"), R(), u"wi  ", 4, false);
  data.PutField(F("xw"), R(), u"wheap", 5, false);
  EXPECT_EQ(VarToStr(GetV("s")), "ab  ");
  // Trimming happens on reading: the same stored "ab  " came back whole one line earlier. The
  // switch stays on for the rest of the test and works for inline, heap and wide texts alike.
  data.SetTrimVarChar(true);
  EXPECT_EQ(VarToStr(GetV("s")), "ab");
  EXPECT_EQ(VarToStr(GetV("xs")), "heap");
  EXPECT_EQ(GetV("w").VarType(), varOleStr);
  EXPECT_EQ(VarToWideStr(GetV("w")), u"wi");
  EXPECT_EQ(VarToWideStr(GetV("xw")), u"wheap");

  const Byte bytes[] = {1, 2, 3};
  data.PutField(F("b"), R(), bytes, 3, false);
  // The first two bytes are the length word, low byte first: 2, followed by the data 7 and 8. The
  // size passed counts the word too, hence 4.
  const Byte var[] = {2, 0, 7, 8};
  data.PutField(F("vb"), R(), var, 4, false);
  data.PutField(F("xb"), R(), var, 4, false);
  EXPECT_EQ(ArrayBytes(GetV("b")), (std::vector<Byte>{1, 2, 3}));
  EXPECT_EQ(ArrayBytes(GetV("vb")), (std::vector<Byte>{7, 8}));
  EXPECT_EQ(ArrayBytes(GetV("xb")), (std::vector<Byte>{7, 8}));
  // A length word of 0 gives an empty array, not Null.
  const Byte none[] = {0, 0};
  data.PutField(F("xb"), R(), none, 2, false);
  EXPECT_EQ(ArrayBytes(GetV("xb")), std::vector<Byte>{});

  // The size is passed explicitly because the content has a zero byte in the middle, which must be
  // kept.
  data.WriteBlob(F("blob"), R(), 0, 3, "\x01\x00\x02");
  data.WriteBlob(F("memo"), R(), 0, 5, "memo!");
  data.WriteBlob(F("wmemo"), R(), 0, 5, "wide!");  // 8-bit source into a UTF-16 blob
  EXPECT_EQ(ArrayBytes(GetV("blob")), (std::vector<Byte>{1, 0, 2}));
  EXPECT_EQ(GetV("memo").VarType(), varString);
  EXPECT_EQ(VarToStr(GetV("memo")), "memo!");
  EXPECT_EQ(GetV("wmemo").VarType(), varOleStr);
  EXPECT_EQ(VarToWideStr(GetV("wmemo")), u"wide!");

  PutV("var", Variant(Int64(99)));
  EXPECT_EQ(GetV("var").VarType(), varInt64);
  EXPECT_EQ(VarToInt64(GetV("var")), 99);

  data.PutField(F("g"), R(), "", 0, false);
  EXPECT_EQ(VarToStr(GetV("g")), "{00000000-0000-0000-0000-000000000000}");
  // The text is not a full GUID, yet it comes back unchanged: its form is not checked on this
  // path.
  data.PutField(F("g"), R(), "{AB}", 4, false);
  EXPECT_EQ(VarToStr(GetV("g")), "{AB}");
}

TEST_F(DataVariants, TypesWithoutAVariantFormRaise) {
  // Clearing the null flag gives the read a value to convert; a null field could read as Null
  // without reaching the conversion.
  data.SetNull(F("eb"), R(), false);
  // A try block instead of EXPECT_THROW, because the message is checked too. FAIL catches the case
  // where nothing is raised.
  try {
    GetV("eb");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot convert type 29");
  }
  EXPECT_THROW(PutV("eb", Variant(1)), EConvertError);
}

TEST_F(DataVariants, BlobReadsCanSeeTheValueBeforeThePendingChange) {
  data.WriteBlob(F("memo"), R(), 0, 3, "old");
  // Commit makes "old" the settled value, so that the next write is the pending change that the
  // rollback read has to look behind.
  data.GetBlob(F("memo"), R())->Commit();
  data.WriteBlob(F("memo"), R(), 0, 3, "new");
  EXPECT_EQ(VarToStr(GetV("memo", true)), "old");
  EXPECT_EQ(VarToStr(GetV("memo", false)), "new");
  EXPECT_FALSE(data.GetBlob(F("memo"), R())->HasSavedData());  // the view was switched back
}

TEST_F(DataVariants, MappedAndInlineReads) {
  data.PutField(F("xs"), R(), "mapped", 6, false);
  Variant v;
  data.GetMappedFieldAsVariant(F("xs"), R(), v);
  EXPECT_EQ(VarToStr(v), "mapped");
  // A value buffer that holds the heap code's text inline.
  data.GetFieldDataAsVariant(F("xs"), const_cast<char*>("inline"), 6, v, false, true);
  EXPECT_EQ(VarToStr(v), "inline");
  // i32 was not written, so it is null. The call must replace the "inline" still held in v from
  // the call before.
  data.GetMappedFieldAsVariant(F("i32"), R(), v);
  EXPECT_TRUE(VarIsNull(v));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(DataVariants, WritesIntegersWithinTheirRange) {
  struct Case {
    const char* name;
    Variant value;
    Int64 stored;  // read back through the Variant
  };
  // Many rows sit right on a limit, such as 255, -32768 and 4294967295, so a range check that is
  // off by one fails here. Floats are rounded before they are stored: 3.7 becomes 4.
  const Case ok[] = {
      {"i8", Variant(-128), -128},
      {"i8", Variant("12"), 12},
      {"u8", Variant(255), 255},
      {"i16", Variant("-32768"), -32768},
      {"i16", Variant(2.5), 2},  // rounding ties to even
      {"u16", Variant(65535), 65535},
      {"i32", Variant("12"), 12},
      {"i32", Variant(Int64(-2147483648LL)), -2147483648LL},
      {"u32", Variant(Int64(4294967295LL)), 4294967295LL},
      {"u32", Variant(3.7), 4},
      {"i64", Variant("5000000000"), 5000000000LL},
      {"i64", Variant(Int64(5000000000LL)), 5000000000LL},
      {"u64", Variant(Int32(7)), 7},
  };
  for (const Case& c : ok) {
    PutV(c.name, c.value);
    EXPECT_EQ(VarToInt64(GetV(c.name)), c.stored) << c.name << " " << VarToStr(c.value);
  }
  // This value is above the Int64 maximum, so it can't go through the table, which reads back with
  // VarToInt64.
  PutV("u64", Variant("18446744073709551615"));
  EXPECT_EQ(VarToUInt64(GetV("u64")), UINT64_MAX);
  PutV("u64", Variant(UINT64_MAX));
  EXPECT_EQ(VarToUInt64(GetV("u64")), UINT64_MAX);
}

TEST_F(DataVariants, OutOfRangeIntegersRaiseAndLeaveTheField) {
  struct Case {
    const char* name;
    Variant value;
  };
  // Several rows lie one step past a limit: 128 and -129 for i8, 65536 for u16. A decimal text
  // that is too large raises the overflow error as well, unlike a text that is no number, which
  // raises EConvertError. 1e300 fits a double but not a single, and 1e400 does not fit a double.
  const Case bad[] = {
      {"i8", Variant(128)},
      {"i8", Variant(-129)},
      {"u8", Variant(256)},
      {"u8", Variant(-1)},
      {"i16", Variant(70000)},
      {"i16", Variant("70000")},
      {"u16", Variant(-1)},
      {"u16", Variant(65536)},
      {"i32", Variant(Int64(2147483648LL))},
      {"i32", Variant(1e10)},
      {"u32", Variant(Int64(4294967296LL))},
      {"u32", Variant(-1)},
      {"u32", Variant("4294967296")},
      {"i64", Variant(UINT64_MAX)},
      {"u64", Variant(Int64(-1))},
      {"sgl", Variant(1e300)},
      {"f", Variant("1e400")},
  };
  for (const Case& c : bad) {
    PutRaw<Int64>(c.name, 0);  // a known value (the slot takes its first bytes)
    // PutRaw has given the field a value, so it is set back to null here. If a failing write
    // cleared the flag before its conversion was done, the check after it would see that.
    data.SetNull(F(c.name), R(), true);
    EXPECT_THROW(PutV(c.name, c.value), EVariantOverflowError)
        << c.name << " " << VarToStr(c.value);
    EXPECT_TRUE(data.GetNull(F(c.name), R())) << c.name;  // left as it was
  }
}

TEST_F(DataVariants, ConversionErrors) {
  // Text that is no integer raises EConvertError, not the overflow error used for numbers out of
  // range.
  EXPECT_THROW(PutV("i32", Variant("x")), EConvertError);
  EXPECT_THROW(PutV("i64", Variant("x")), EConvertError);
  EXPECT_THROW(PutV("i16", Variant("1.5")), EConvertError);  // decimal integers only
  try {
    PutV("i32", Variant::FromDateTime(1.0));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot convert type");
  }
  // The next cases fail because of the Variant's type, not its value: true and a currency of 1.0
  // (10000 ten-thousandths) would both fit the range.
  EXPECT_THROW(PutV("i16", Variant(true)), EConvertError);
  EXPECT_THROW(PutV("u64", Variant::FromCurrency(10000)), EConvertError);
  EXPECT_THROW(PutV("f", Variant(true)), EConvertError);
  EXPECT_THROW(PutV("bool", Variant::FromDateTime(1.0)), EConvertError);
  EXPECT_THROW(PutV("fmt", Variant("abc")), EBcdOverflowException);
  // Two writes to i32 failed above, and neither left a value behind.
  EXPECT_TRUE(data.GetNull(F("i32"), R()));
}

TEST_F(DataVariants, BooleansStoreWhetherTheValueIsNotZero) {
  struct Case {
    Variant value;
    Word stored;
  };
  // The rows catch a test made after narrowing: 65536 has 16 low zero bits, 1 << 40 has 32, 0.5
  // would be cut to 0 as an integer, and FromCurrency(1) is just 0.0001. All of them must count as
  // true.
  const Case cases[] = {
      {Variant(65536), 1},
      {Variant(0), 0},
      {Variant(0.5), 1},
      {Variant(0.0), 0},
      {Variant(true), 1},
      {Variant(false), 0},
      {Variant("True"), 1},
      {Variant("false"), 0},
      {Variant(Int64(1) << 40), 1},
      {Variant::FromCurrency(1), 1},
      {Variant(UINT64_MAX), 1},
      {Variant(Int8(-1)), 1},
  };
  for (const Case& c : cases) {
    PutV("bool", c.value);
    // The slot is read directly because GetV would show True for any nonzero word, while the
    // stored word must be exactly 1 or 0.
    EXPECT_EQ(Load<Word>(Slot("bool")), c.stored) << VarToStr(c.value);
  }
}

TEST_F(DataVariants, WritesFloatsWithTheScaleRule) {
  struct Case {
    const char* name;
    Variant value;
    bool keep;
    double stored;
  };
  // 2.125 is exact in binary and so a real tie at two decimals. It goes away from zero, to 2.13
  // and -2.13, unlike the integer fields, where 2.5 becomes 2. FromCurrency(21250) is the same
  // 2.125. cur has no scale here, so 1.23456 keeps all its digits.
  const Case cases[] = {
      {"f", Variant(2.125), false, 2.13},   {"f", Variant(2.125), true, 2.125},
      {"f", Variant(7), false, 7.0},        {"f", Variant("2.125"), false, 2.13},
      {"f", Variant(-2.125), false, -2.13}, {"cur", Variant(1.23456), false, 1.23456},
      {"sgl", Variant(0.5f), false, 0.5},   {"f", Variant::FromCurrency(21250), false, 2.13},
  };
  for (const Case& c : cases) {
    PutV(c.name, c.value, c.keep);
    EXPECT_DOUBLE_EQ(VarToDouble(GetV(c.name)), c.stored) << c.name << " " << VarToStr(c.value);
  }
  // Integers pass exactly into the extended slot; doubles round to its scale.
  PutV("ext", Variant(Int64(9007199254740993LL)));
  EXPECT_EQ(LoadExtended(Slot("ext")), 9007199254740993.0L);
  PutV("ext", Variant(1.25));
  // The expected value is the double 1.3 widened to Extended; the literal 1.3L would differ in the
  // low bits.
  EXPECT_EQ(LoadExtended(Slot("ext")), Extended(1.3));  // rounded as a double
}

TEST_F(DataVariants, WritesDecimalsDatesAndTimeStamps) {
  PutV("bcd", Variant(1.5));
  // 1.5 times 10000, the integer form of the bcd field.
  EXPECT_EQ(Load<Int64>(Slot("bcd")), 15000);
  PutV("fmt", Variant("12.5"));
  EXPECT_EQ(BcdToStr(Load<TBcd>(Slot("fmt"))), "12.5");
  PutV("fmt", VarFMTBcdCreate(StrToBcd("-0.0001")));
  EXPECT_EQ(BcdToStr(Load<TBcd>(Slot("fmt"))), "-0.0001");
  PutV("dt", Variant::FromDateTime(45296.5));
  EXPECT_EQ(Load<double>(Slot("dt")), 45296.5);
  PutV("d", Variant(2.0));
  EXPECT_EQ(Load<double>(Slot("d")), 2.0);
  PutV("ts", Variant::FromDateTime(1.5));
  // Day 0 of TDateTime is 30 December 1899, so 1.5 is noon on the 31st.
  const TSQLTimeStamp expect{1899, 12, 31, 12, 0, 0, 0};
  EXPECT_EQ(CompareSQLTimeStamps(Load<TSQLTimeStamp>(Slot("ts")), expect), 0);
  // The base stores 16 bytes of the offset form and leaves the offset as it was.
  Store<Int32>(Slot("tso") + 16, 0x12345678);
  PutV("tso", VarSQLTimeStampCreate(expect));
  EXPECT_EQ(CompareSQLTimeStamps(Load<TSQLTimeStamp>(Slot("tso")), expect), 0);
  EXPECT_EQ(Load<Int32>(Slot("tso") + 16), 0x12345678);
}

TEST_F(DataVariants, WritesTextsAndBytes) {
  // Text that is too long is cut to the field's length without an error: "abcdef" becomes "abcd".
  PutV("s", Variant("abcdef"));
  EXPECT_EQ(LenWord("s"), 4);
  EXPECT_EQ(VarToStr(GetV("s")), "abcd");
  PutV("xs", Variant(u"wide to heap"));
  // The cut after 8 characters leaves a space at the end. It is still there because trimming is
  // off in a new fixture.
  EXPECT_EQ(VarToStr(GetV("xs")), "wide to ");
  PutV("w", Variant("abcdef"));
  EXPECT_EQ(VarToWideStr(GetV("w")), u"abcd");
  PutV("xw", Variant(u"\u00e9t\u00e9"));
  EXPECT_EQ(VarToWideStr(GetV("xw")), u"\u00e9t\u00e9");
  PutV("g", Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(LenWord("g"), 38);

  PutV("b", Bytes({1, 2, 3}));
  EXPECT_EQ(LenWord("b"), 3);
  EXPECT_EQ(ArrayBytes(GetV("b")), (std::vector<Byte>{1, 2, 3}));
  PutV("vb", Bytes({}));
  EXPECT_EQ(ArrayBytes(GetV("vb")), std::vector<Byte>{});
  // Bytes, unlike texts, are not cut: five bytes for a field of four raise an error.
  try {
    PutV("vb", Bytes({1, 2, 3, 4, 5}));
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The message is searched, not compared whole, so other text around this part does no harm.
    EXPECT_NE(e.Message.find("Invalid data size"), std::string::npos) << e.Message;
  }
  try {
    PutV("b", Variant("text"));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("Invalid VType"), std::string::npos) << e.Message;
  }
  // The heap form takes any count its length word can hold.
  PutV("xb", Bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(LenWord("xb"), 6);
  EXPECT_EQ(ArrayBytes(GetV("xb")), (std::vector<Byte>{1, 2, 3, 4, 5, 6}));
  // 70000 is more than the 65535 a 16-bit length word can hold.
  std::vector<Byte> huge(70000, 1);
  EXPECT_THROW(PutV("xb", Bytes(huge)), EAssertionFailed);
}

TEST_F(DataVariants, WritesBlobsAndVariants) {
  PutV("memo", Variant("text"));
  EXPECT_EQ(data.GetBlob(F("memo"), R())->GetAsString(), "text");
  PutV("blob", Variant("raw"));
  EXPECT_EQ(ArrayBytes(GetV("blob")), (std::vector<Byte>{'r', 'a', 'w'}));
  PutV("wmemo", Variant("wide"));
  TBlob* wide = data.GetBlob(F("wmemo"), R());
  // GetSize counts bytes: 4 characters of 2 bytes each.
  EXPECT_EQ(wide->GetSize(), 8u);  // UTF-16 content
  EXPECT_EQ(wide->GetAsWideString(), u"wide");
  PutV("var", Variant("inside"));
  EXPECT_EQ(VarToStr(GetV("var")), "inside");
}

TEST_F(DataVariants, NullAndEmptyMakeTheFieldNull) {
  // The field starts out null, so a value is stored before each null write; otherwise the checks
  // would pass without any effect of PutV.
  PutV("i32", Variant(5));
  EXPECT_FALSE(data.GetNull(F("i32"), R()));
  PutV("i32", Variant::Null());
  EXPECT_TRUE(data.GetNull(F("i32"), R()));
  PutV("i32", Variant(5));
  // A Variant that was not given a value is treated like Null.
  PutV("i32", Variant());
  EXPECT_TRUE(data.GetNull(F("i32"), R()));
}

}  // namespace
