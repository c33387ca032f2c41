// Raw field access of the record container: buffer formats, null flags, trimming, line breaks,
// date buffers, complex values and the edit cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Fake.h"
#include "memdata/MemData_ObjectType.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/FmtBcd.h"

namespace {

// A container that records SetChanged calls.
class TChangedData : public TFakeData {
 public:
  using TFakeData::TFakeData;
  void SetChanged(TFieldDesc* field, void*, bool value) override {
    changed.push_back({field->Name, value});
  }
  std::vector<std::pair<std::string, bool>> changed;
};

struct TRead {
  Word len = 0;
  bool blank = false;
  std::vector<Byte> buf = std::vector<Byte>(256, 0xEE);
};

TRead Read(TData& data, const char* name, void* recBuf) {
  TRead r;
  data.GetField(data.FieldByName(name), recBuf, r.buf.data(), r.len, false, r.blank);
  return r;
}

std::string ReadText(TData& data, const char* name, void* recBuf) {
  TRead r = Read(data, name, recBuf);
  EXPECT_EQ(r.buf[r.len], 0) << "terminating zero";
  return std::string(reinterpret_cast<const char*>(r.buf.data()), r.len);
}

std::u16string ReadWide(TData& data, const char* name, void* recBuf) {
  TRead r = Read(data, name, recBuf);
  std::u16string s(r.len, u'\0');
  std::memcpy(s.data(), r.buf.data(), size_t(r.len) * 2);
  EXPECT_EQ(r.buf[2 * r.len] | r.buf[2 * r.len + 1], 0) << "terminating zero unit";
  return s;
}

void Put(TData& data, const char* name, void* recBuf, const void* source, Word len,
         bool keepPrecision = false) {
  data.PutField(data.FieldByName(name), recBuf, source, len, false, keepPrecision);
}

template <class T>
void PutValue(TData& data, const char* name, void* recBuf, T v) {
  Put(data, name, recBuf, &v, sizeof v);
}

template <class T>
T ReadValue(TData& data, const char* name, void* recBuf) {
  TRead r = Read(data, name, recBuf);
  EXPECT_FALSE(r.blank) << name;
  return Load<T>(r.buf.data());
}

// ---------------------------------------------------------------------------------------------

TEST(DataFields, FixedWidthValuesRoundTrip) {
  TFakeData data({{"i8", dtInt8},
                  {"i16", dtInt16},
                  {"i32", dtInt32},
                  {"i64", dtInt64},
                  {"u8", dtUInt8},
                  {"u16", dtUInt16},
                  {"u32", dtUInt32},
                  {"u64", dtUInt64},
                  {"bool", dtBool},
                  {"cur", dtCurrency},
                  {"bcd", dtBCD},
                  {"fmt", dtFMTBCD},
                  {"ext", dtExtended},
                  {"ts", dtSQLTimeStamp},
                  {"tso", dtSQLTimeStampOffset}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  void* r = rec.Buf();

  PutValue<Int16>(data, "i8", r, -5);  // the slot is 2 bytes; the value is the first
  PutValue<Int16>(data, "i16", r, -12345);
  PutValue<Int32>(data, "i32", r, -2000000000);
  PutValue<Int64>(data, "i64", r, INT64_MIN);
  PutValue<UInt16>(data, "u8", r, 250);
  PutValue<UInt16>(data, "u16", r, 65000);
  PutValue<UInt32>(data, "u32", r, 4000000000u);
  PutValue<UInt64>(data, "u64", r, UINT64_MAX);
  PutValue<Word>(data, "bool", r, 2);
  PutValue<double>(data, "cur", r, 12.3456);
  PutValue<Int64>(data, "bcd", r, 123456);
  const TBcd bcd = StrToBcd("-1234.5678");
  Put(data, "fmt", r, &bcd, 34);
  Byte ext[10];
  StoreExtended(ext, 1.25L);
  Put(data, "ext", r, ext, 10);
  const TSQLTimeStamp ts{2024, 1, 5, 10, 20, 30, 400};
  Put(data, "ts", r, &ts, 16);
  const TSQLTimeStampOffset tso{2024, 1, 5, 10, 20, 30, 400, -5, 30};
  Put(data, "tso", r, &tso, 20);

  EXPECT_EQ(ReadValue<Int8>(data, "i8", r), -5);
  EXPECT_EQ(ReadValue<Int16>(data, "i16", r), -12345);
  EXPECT_EQ(ReadValue<Int32>(data, "i32", r), -2000000000);
  EXPECT_EQ(ReadValue<Int64>(data, "i64", r), INT64_MIN);
  EXPECT_EQ(ReadValue<Byte>(data, "u8", r), 250);
  EXPECT_EQ(ReadValue<Word>(data, "u16", r), 65000);
  EXPECT_EQ(ReadValue<UInt64>(data, "u32", r), 4000000000u);  // read zero-extended
  EXPECT_EQ(ReadValue<UInt64>(data, "u64", r), UINT64_MAX);
  EXPECT_EQ(ReadValue<Word>(data, "bool", r), 2);
  EXPECT_EQ(ReadValue<double>(data, "cur", r), 12.3456);
  EXPECT_EQ(ReadValue<Int64>(data, "bcd", r), 123456);
  EXPECT_EQ(BcdToStr(ReadValue<TBcd>(data, "fmt", r)), "-1234.5678");
  EXPECT_EQ(LoadExtended(Read(data, "ext", r).buf.data()), 1.25L);
  EXPECT_EQ(std::memcmp(Read(data, "ts", r).buf.data(), &ts, 16), 0);
  EXPECT_EQ(std::memcmp(Read(data, "tso", r).buf.data(), &tso, 20), 0);
  for (int i = 0; i < data.FieldDescs->Count(); ++i)
    EXPECT_FALSE(data.GetNull(data.FieldDescs->Items(i), r)) << i;
}

TEST(DataFields, UInt32ReadsAsUInt64AndWritesFourBytes) {
  TFakeData data({{"u", dtUInt32}, {"after", dtInt32}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  PutValue<Int32>(data, "after", rec.Buf(), 77);
  PutValue<UInt32>(data, "u", rec.Buf(), 0xFFFFFFFFu);
  TRead got = Read(data, "u", rec.Buf());
  EXPECT_EQ(Load<UInt64>(got.buf.data()), 0xFFFFFFFFull);
  EXPECT_EQ(ReadValue<Int32>(data, "after", rec.Buf()), 77);  // the neighbour is untouched
}

TEST(DataFields, SingleAndFloatTravelAsDoubles) {
  TFakeData data({{"s", dtSingle}, {"f2", dtFloat, 0, 2}, {"f0", dtFloat}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  PutValue<double>(data, "s", rec.Buf(), 0.1);
  EXPECT_EQ(Load<float>(rec.Bytes() + data.FieldByName("s")->DataOffset), 0.1f);
  EXPECT_EQ(ReadValue<double>(data, "s", rec.Buf()), double(0.1f));

  struct Case {
    double in;
    bool keep;
    double out;
  };
  const Case cases[] = {
      {2.125, false, 2.13}, {-2.125, false, -2.13}, {2.124, false, 2.12}, {2.125, true, 2.125}};
  for (const Case& c : cases) {
    Put(data, "f2", rec.Buf(), &c.in, 8, c.keep);
    EXPECT_EQ(ReadValue<double>(data, "f2", rec.Buf()), c.out) << c.in;
  }
  PutValue<double>(data, "f0", rec.Buf(), 2.125);
  EXPECT_EQ(ReadValue<double>(data, "f0", rec.Buf()), 2.125);  // Scale 0: no rounding
}

TEST(DataFields, DatesTravelAsDayNumbersAndMilliseconds) {
  TFakeData data({{"d", dtDate}, {"t", dtTime}, {"dt", dtDateTime}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  // 2024-01-05 is day 738890 counted from 0001-01-01 = 1 (Python's date.toordinal); 12:30:15.250
  // is 45015250 ms of the day.
  PutValue<Int32>(data, "d", rec.Buf(), 738890);
  PutValue<Int32>(data, "t", rec.Buf(), 45015250);
  PutValue<double>(data, "dt", rec.Buf(), 738890.0 * 86400000 + 45015250);
  EXPECT_EQ(Load<double>(rec.Bytes() + data.FieldByName("d")->DataOffset), 45296.0);
  EXPECT_NEAR(Load<double>(rec.Bytes() + data.FieldByName("t")->DataOffset), 45015250.0 / 86400000,
              1e-12);
  EXPECT_NEAR(Load<double>(rec.Bytes() + data.FieldByName("dt")->DataOffset), 45296.52100983796,
              1e-9);
  EXPECT_EQ(ReadValue<Int32>(data, "d", rec.Buf()), 738890);
  EXPECT_EQ(ReadValue<Int32>(data, "t", rec.Buf()), 45015250);
  EXPECT_EQ(ReadValue<double>(data, "dt", rec.Buf()), 738890.0 * 86400000 + 45015250);
}

TEST(DataFields, DateBufferFormats) {
  TFakeData data;
  Byte buf[8];
  // 1.5 is 1899-12-31 12:00: day 693595, 43200000 ms.
  data.DateTimeToBuf(1.5, buf, false, dfDate);
  EXPECT_EQ(Load<Int32>(buf), 693595);
  data.DateTimeToBuf(1.5, buf, false, dfTime);
  EXPECT_EQ(Load<Int32>(buf), 43200000);
  data.DateTimeToBuf(1.5, buf, false, dfMSecs);
  EXPECT_EQ(Load<double>(buf), 693595.0 * 86400000 + 43200000);
  EXPECT_EQ(data.BufToDateTime(buf, false, dfMSecs), 1.5);
  data.DateTimeToBuf(-1.25, buf, false, dfDateTime);
  EXPECT_EQ(data.BufToDateTime(buf, false, dfDateTime), -1.25);
  Store<Int32>(buf, 43200000);
  EXPECT_EQ(data.BufToDateTime(buf, false, dfTime), 0.5);
  Store<Int32>(buf, 693594);
  EXPECT_EQ(data.BufToDateTime(buf, false, dfDate), 0.0);
  EXPECT_EQ(data.BufToDateTime(buf, false, TDateFormat(9)), 0.0);
  // Milliseconds truncate: 1.5 ms more gives the same instant plus 1 ms.
  Store<double>(buf, 693595.0 * 86400000 + 43200001.5);
  EXPECT_NEAR(data.BufToDateTime(buf, false, dfMSecs), 1.5 + 1.0 / 86400000, 1e-12);
  // Buffers that are no time stamp raise instead of converting out of range.
  for (double bad : {-1.0, 1e300, std::nan("")}) {
    Store<double>(buf, bad);
    EXPECT_THROW(data.BufToDateTime(buf, false, dfMSecs), EConvertError) << bad;
  }
  Store<Int32>(buf, 0);
  EXPECT_THROW(data.BufToDateTime(buf, false, dfDate), EConvertError);
  EXPECT_THROW(data.DateTimeToBuf(std::nan(""), buf, false, dfMSecs), EConvertError);
}

TEST(DataFields, TextsAreCutAndTrimmed) {
  TFakeData data({{"s", dtString, 4},
                  {"fx", dtString, 4, 0, true},
                  {"w", dtWideString, 4},
                  {"big", dtString, 100}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  void* r = rec.Buf();
  Put(data, "s", r, "ab  ", 4);
  Put(data, "fx", r, "cd  ", 4);
  Put(data, "w", r, u"xy \0", 4);
  EXPECT_EQ(ReadText(data, "s", r), "ab  ");
  data.SetTrimVarChar(true);
  EXPECT_EQ(ReadText(data, "s", r), "ab");
  EXPECT_EQ(ReadText(data, "fx", r), "cd  ");  // a fixed field follows TrimFixedChar only
  EXPECT_EQ(ReadWide(data, "w", r), u"xy");
  data.SetTrimFixedChar(true);
  data.SetTrimVarChar(false);
  EXPECT_EQ(ReadText(data, "fx", r), "cd");
  EXPECT_EQ(ReadText(data, "s", r), "ab  ");

  Put(data, "s", r, "abcdefgh", 8);
  EXPECT_EQ(ReadText(data, "s", r), "abcd");
  Put(data, "w", r, u"abcdefgh", 8);
  EXPECT_EQ(ReadWide(data, "w", r), u"abcd");
  const std::string long300(300, 'z');
  Put(data, "big", r, long300.data(), 300);
  EXPECT_EQ(ReadText(data, "big", r), std::string(100, 'z'));
  Put(data, "s", r, "", 0);
  EXPECT_EQ(ReadText(data, "s", r), "");
  EXPECT_FALSE(data.GetNull(data.FieldByName("s"), r));
}

TEST(DataFields, LineBreaksWidenWithinTheFieldLength) {
  TFakeData data({{"s", dtString, 5}, {"w", dtWideString, 5}, {"x", dtExtString, 4}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  void* r = rec.Buf();
  Put(data, "s", r, "a\nb", 3);
  Put(data, "w", r, u"a\nb\n", 4);
  Put(data, "x", r, "a\nb", 3);
  data.ConvertEOL = true;
  EXPECT_EQ(ReadText(data, "s", r), "a\r\nb");
  EXPECT_EQ(ReadText(data, "x", r), "a\r\nb");
  // Widened to 6 characters, the text would not fit the 5 of the field: no silent cut.
  EXPECT_THROW(ReadWide(data, "w", r), Exception);
  Put(data, "s", r, "\n\n\n", 3);
  EXPECT_THROW(ReadText(data, "s", r), Exception);
  data.ConvertEOL = false;
  EXPECT_EQ(ReadText(data, "s", r), "\n\n\n");
}

TEST(DataFields, BinaryValues) {
  TFakeData data(
      {{"b", dtBytes, 4}, {"vb", dtVarBytes, 4}, {"xb", dtExtVarBytes, 4}, {"g", dtGuid, 38}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  void* r = rec.Buf();
  const Byte two[] = {1, 2};
  Put(data, "b", r, two, 2);
  TRead got = Read(data, "b", r);
  EXPECT_EQ(got.len, 2);
  EXPECT_EQ(std::vector<Byte>(got.buf.begin(), got.buf.begin() + 5),
            (std::vector<Byte>{1, 2, 0, 0, 0xEE}));  // zero-filled up to the length

  const Byte var[] = {6, 0, 9, 8, 7, 6, 5, 4};  // length word 6, cut to 4
  for (const char* name : {"vb", "xb"}) {
    Put(data, name, r, var, 8);
    got = Read(data, name, r);
    EXPECT_EQ(got.len, 4) << name;
    EXPECT_EQ(std::vector<Byte>(got.buf.begin(), got.buf.begin() + 6),
              (std::vector<Byte>{4, 0, 9, 8, 7, 6}))
        << name;
  }
  const Byte empty[] = {0, 0};
  Put(data, "xb", r, empty, 2);
  EXPECT_EQ(Load<void*>(rec.Bytes() + data.FieldByName("xb")->DataOffset), nullptr);
  EXPECT_EQ(Read(data, "xb", r).len, 0);

  const char* guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  Put(data, "g", r, guid, 38);
  EXPECT_EQ(ReadText(data, "g", r), guid);
  // A declared length above the slot's 38 characters never writes past the slot.
  data.FieldByName("g")->Length = 60;
  const std::string longer = std::string(guid) + "tail";
  Put(data, "g", r, longer.data(), Word(longer.size()));
  EXPECT_EQ(ReadText(data, "g", r), guid);
}

TEST(DataFields, NullsAndChangedFlags) {
  TChangedData data({{"a", dtInt32}, {"s", dtString, 3}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  TRead got = Read(data, "a", rec.Buf());
  EXPECT_TRUE(got.blank);
  EXPECT_EQ(got.len, 0);
  EXPECT_EQ(got.buf[0], 0xEE);  // a null value delivers nothing
  PutValue<Int32>(data, "a", rec.Buf(), 5);
  EXPECT_FALSE(Read(data, "a", rec.Buf()).blank);
  data.PutField(data.FieldByName("a"), rec.Buf(), nullptr, 0, false);
  EXPECT_TRUE(data.GetNull(data.FieldByName("a"), rec.Buf()));
  using C = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(data.changed, (C{{"a", true}, {"a", true}}));
  // A nil destination only tests for null.
  Word len = 9;
  bool blank = false;
  data.GetField(data.FieldByName("a"), rec.Buf(), nullptr, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(len, 0);
}

TEST(DataFields, HeapStringsShareAndReleaseBuffers) {
  TFakeData data({{"x", dtExtString, 10}, {"w", dtExtWideString, 10}});
  data.InitRecordLayout();
  ASSERT_TRUE(data.HasComplexFields);
  TTestRecord rec(data);
  void* r = rec.Buf();
  TFieldDesc* x = data.FieldByName("x");
  EXPECT_EQ(Load<void*>(rec.Bytes() + x->DataOffset), nullptr);
  Put(data, "x", r, "hello", 5);
  Put(data, "w", r, u"wide", 4);
  EXPECT_EQ(ReadText(data, "x", r), "hello");
  EXPECT_EQ(ReadWide(data, "w", r), u"wide");
  void* buf = Load<void*>(rec.Bytes() + x->DataOffset);
  EXPECT_EQ(TStringHeap::BufUseCount(buf), StringHeapFreeCount + 1);

  // A second record sharing the buffer, then each lets go.
  TTestRecord copy(data, false);
  std::memcpy(copy.Buf(), r, size_t(data.RecordSize));
  data.AddRefComplexFields(copy.Buf(), false);
  EXPECT_EQ(TStringHeap::BufUseCount(buf), StringHeapFreeCount + 2);
  data.FreeComplexField(copy.Buf(), x);
  EXPECT_EQ(Load<void*>(copy.Bytes() + x->DataOffset), buf);  // not the last use
  EXPECT_EQ(TStringHeap::BufUseCount(buf), StringHeapFreeCount + 1);
  data.FreeComplexField(copy.Buf(), data.FieldByName("w"));

  // A copy of the value is a buffer of its own.
  TTestRecord other(data);
  data.CopyComplexFields(r, other.Buf(), true);
  void* copied = Load<void*>(other.Bytes() + x->DataOffset);
  EXPECT_NE(copied, buf);
  data.SetNull(x, other.Buf(), false);
  data.SetNull(data.FieldByName("w"), other.Buf(), false);
  EXPECT_EQ(ReadText(data, "x", other.Buf()), "hello");
  EXPECT_EQ(ReadWide(data, "w", other.Buf()), u"wide");

  // Replacing a value gives the old buffer back.
  Put(data, "x", r, "bye", 3);
  EXPECT_EQ(ReadText(data, "x", r), "bye");
  data.FreeComplexField(r, x);
  EXPECT_EQ(Load<void*>(rec.Bytes() + x->DataOffset), nullptr);
}

TEST(DataFields, InitRecordClearsComplexSlots) {
  TFakeData data({{"a", dtInt32}, {"v", dtVariant}});
  data.InitRecordLayout();
  std::vector<Byte> raw(size_t(data.RecordSize), 0xAB);
  data.InitRecord(raw.data());
  for (int i = 0; i < data.DataSize; ++i) EXPECT_EQ(raw[i], 0) << i;
  EXPECT_EQ(raw[data.DataSize], 1);
  EXPECT_EQ(raw[data.DataSize + 1], 1);
  // Without complex fields the slots are left as they are.
  TFakeData plain({{"a", dtInt32}});
  plain.InitRecordLayout();
  std::vector<Byte> raw2(size_t(plain.RecordSize), 0xAB);
  plain.InitRecord(raw2.data());
  EXPECT_EQ(raw2[0], 0xAB);
  EXPECT_EQ(raw2[4], 1);
}

TEST(DataFields, ComplexObjectsAreCreatedCountedAndFreed) {
  TFakeData data({{"v", dtVariant}, {"b", dtBlob}, {"m", dtMemo}, {"wm", dtWideMemo}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  void* r = rec.Buf();
  TBlob* wm = data.GetBlob(data.FieldByName("wm"), r);
  EXPECT_TRUE(wm->IsUnicode());
  EXPECT_TRUE(wm->Cached());
  EXPECT_TRUE(Is<TCompressedBlob>(wm));
  EXPECT_FALSE(data.GetBlob(data.FieldByName("m"), r)->IsUnicode());

  Variant v(Int32(42));
  Put(data, "v", r, &v, sizeof v);
  Variant out;
  Word len = 0;
  bool blank = true;
  data.GetField(data.FieldByName("v"), r, &out, len, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(out.VarType(), varInteger);
  EXPECT_EQ(VarToInt32(out), 42);

  TFieldDesc* vf = data.FieldByName("v");
  TSharedObject* obj = data.GetFieldObject(vf, r);
  ASSERT_TRUE(Is<TVariantObject>(obj));
  data.AddRefComplexFields(r, false);
  EXPECT_EQ(obj->RefCount(), 2);
  EXPECT_EQ(wm->RefCount(), 2);
  data.FreeComplexFields(r, true);
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(wm->RefCount(), 1);
  EXPECT_NE(Load<void*>(rec.Bytes() + vf->DataOffset), nullptr);
  // Without BLOBs only the Variant goes; then the last references: every slot is nil, and
  // missing objects can be created again.
  data.FreeComplexFields(r, false);
  EXPECT_EQ(Load<void*>(rec.Bytes() + vf->DataOffset), nullptr);
  EXPECT_EQ(wm->RefCount(), 1);
  data.FreeComplexFields(r, true);
  for (int i = 0; i < data.FieldDescs->Count(); ++i)
    EXPECT_EQ(Load<void*>(rec.Bytes() + data.FieldDescs->Items(i)->DataOffset), nullptr);
  data.AddRefComplexFields(r, true);
  EXPECT_NE(data.GetFieldObject(vf, r), nullptr);
  EXPECT_TRUE(data.GetBlob(data.FieldByName("wm"), r)->IsUnicode());
}

TEST(DataFields, BlobSlotsAndTheirErrors) {
  TFakeData data({{"a", dtInt32}, {"m", dtMemo}});
  data.InitRecordLayout();
  TTestRecord rec(data, false);
  TFieldDesc* m = data.FieldByName("m");
  try {
    data.GetBlob(data.FieldByName("a"), rec.Buf());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Field is not BLOB");
  }
  EXPECT_THROW(data.SetBlob(data.FieldByName("a"), rec.Buf(), nullptr), Exception);
  try {
    data.GetBlob(m, rec.Buf());
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("Object for field m (1) = nil"), std::string::npos) << e.Message;
  }
  TVariantObject* other = new TVariantObject();
  TData::StoreObjectHandle(rec.Bytes() + m->DataOffset, other);
  EXPECT_THROW(data.GetBlob(m, rec.Buf()), EInvalidCast);
  TSharedObject::Free(other);
}

TEST(DataFields, NullBlobWithContentReadsAsNotNull) {
  TFakeData data({{"m", dtMemo}});
  data.InitRecordLayout();
  TTestRecord rec(data);
  TFieldDesc* m = data.FieldByName("m");
  TBlob* blob = data.GetBlob(m, rec.Buf());
  // A null BLOB still delivers its reference.
  TRead got = Read(data, "m", rec.Buf());
  EXPECT_TRUE(got.blank);
  EXPECT_EQ(Load<void*>(got.buf.data()), blob);
  blob->SetAsString("abc");
  Byte* indicator = rec.Bytes() + data.DataSize;
  EXPECT_EQ(*indicator, 1);
  EXPECT_FALSE(data.GetNull(m, rec.Buf()));
  EXPECT_EQ(*indicator, 0);
  // SetNull empties the BLOB.
  data.SetNull(m, rec.Buf(), true);
  EXPECT_EQ(blob->GetSize(), 0u);
  EXPECT_TRUE(data.GetNull(m, rec.Buf()));
}

// ---------------------------------------------------------------------------------------------
// The edit cycle

class DataEditCycle : public ::testing::Test {
 protected:
  DataEditCycle()
      : data({{"id", dtInt32}, {"v", dtVariant}, {"s", dtExtString, 10}, {"m", dtMemo}}) {
    data.Open();
    TTestRecord rec(data);
    PutValue<Int32>(data, "id", rec.Buf(), 1);
    data.PutFieldAsVariant(data.FieldByName("v"), rec.Buf(), Variant("old"));
    Put(data, "s", rec.Buf(), "before", 6);
    data.WriteBlob(data.FieldByName("m"), rec.Buf(), 0, 4, "blob");
    data.GetBlob(data.FieldByName("m"), rec.Buf())->Commit();
    data.AppendRecord(rec.Buf());
  }

  // The owner's edit buffer: the current record's bytes (it shares the values).
  std::vector<Byte> EditBuffer() { return data.Current; }
  Variant Value(void* recBuf, const char* name) {
    Variant v;
    data.GetFieldAsVariant(data.FieldByName(name), recBuf, v);
    return v;
  }

  TFakeData data;
};

TEST_F(DataEditCycle, PostKeepsTheEditedValues) {
  std::vector<Byte> edit = EditBuffer();
  data.EditRecord(edit.data());
  // The current record now holds copies; the edit buffer the originals.
  EXPECT_NE(data.GetFieldObject(data.FieldByName("v"), edit.data()),
            data.GetFieldObject(data.FieldByName("v"), data.Current.data()));
  data.PutFieldAsVariant(data.FieldByName("v"), edit.data(), Variant(Int32(42)));
  Put(data, "s", edit.data(), "after", 5);
  data.WriteBlob(data.FieldByName("m"), edit.data(), 4, 3, "!!!");
  EXPECT_EQ(VarToStr(Value(data.Current.data(), "v")), "old");
  data.PostRecord(edit.data());
  EXPECT_FALSE(data.InPostRecord);
  EXPECT_EQ(VarToInt32(Value(data.Current.data(), "v")), 42);
  EXPECT_EQ(VarToStr(Value(data.Current.data(), "s")), "after");
  TBlob* blob = data.GetBlob(data.FieldByName("m"), data.Current.data());
  EXPECT_EQ(blob->GetAsString(), "blob!!!");
  EXPECT_FALSE(blob->CanRollback());  // committed
}

TEST_F(DataEditCycle, CancelRestoresTheValues) {
  std::vector<Byte> edit = EditBuffer();
  data.EditRecord(edit.data());
  data.PutFieldAsVariant(data.FieldByName("v"), edit.data(), Variant(Int32(42)));
  Put(data, "s", edit.data(), "after", 5);
  data.WriteBlob(data.FieldByName("m"), edit.data(), 0, 3, "XYZ");
  data.CancelRecord(edit.data());
  EXPECT_EQ(VarToStr(Value(data.Current.data(), "v")), "old");
  EXPECT_EQ(VarToStr(Value(data.Current.data(), "s")), "before");
  EXPECT_EQ(data.GetBlob(data.FieldByName("m"), data.Current.data())->GetAsString(), "blob");
}

TEST_F(DataEditCycle, AppendBlankRecord) {
  data.AppendBlankRecord();
  EXPECT_EQ(data.Appended, 2);
  EXPECT_TRUE(data.GetNull(data.FieldByName("id"), data.Current.data()));
  EXPECT_TRUE(data.GetNull(data.FieldByName("v"), data.Current.data()));
}

// ---------------------------------------------------------------------------------------------
// Child fields

// An object value that keeps one Int32 attribute per path.
class TTestObject : public TDBObject {
 public:
  void GetAttributeValue(std::string_view name, void*& value, Word& length, bool& isBlank,
                         bool& freeBuffer) override {
    lastPath = std::string(name);
    value = &stored;
    length = 4;
    isBlank = isNull;
    freeBuffer = false;
  }
  void SetAttributeValue(std::string_view name, const void* value, Word length) override {
    lastPath = std::string(name);
    isNull = value == nullptr;
    if (value && length == 4) stored = Load<Int32>(value);
  }
  bool GetAttributeIsNull(std::string_view name) override {
    lastPath = std::string(name);
    return isNull;
  }
  Int32 stored = 0;
  bool isNull = true;
  std::string lastPath;
};

TEST(DataChildFields, ExpansionPathsAndValues) {
  // ADDR (35) with STREET (Int32) and LINES (37, 3 elements of Int32).
  TObjectType* lines = new TObjectType();
  lines->DataType = 37;
  lines->Size = 3;
  auto element = std::make_unique<TAttribute>();
  element->Name = "ELEMENT";
  element->DataType = dtInt32;
  element->Size = 4;
  lines->AddAttribute(std::move(element));
  TObjectType* addr = new TObjectType();
  addr->DataType = 35;
  auto street = std::make_unique<TAttribute>();
  street->Name = "STREET";
  street->DataType = dtInt32;
  street->Size = 4;
  addr->AddAttribute(std::move(street));
  auto linesAttr = std::make_unique<TAttribute>();
  linesAttr->Name = "LINES";
  linesAttr->DataType = 37;
  linesAttr->Size = 8;
  linesAttr->SetObjectType(lines);
  addr->AddAttribute(std::move(linesAttr));

  TFakeData data({{"ADDR", 35}});
  data.InitRecordLayout();
  TFieldDesc* top = data.FieldByName("ADDR");
  top->ReadOnly = true;
  data.CreateObjectFields(addr, top);
  TSharedObject::Free(lines);
  TSharedObject::Free(addr);  // the descriptors hold their own references

  ASSERT_EQ(data.FieldDescs->Count(), 6);
  const char* names[] = {"ADDR", "STREET", "LINES", "[0]", "[1]", "[2]"};
  const char* actual[] = {"ADDR",          "ADDR.STREET",   "ADDR.LINES",
                          "ADDR.LINES[0]", "ADDR.LINES[1]", "ADDR.LINES[2]"};
  for (int i = 0; i < 6; ++i) {
    TFieldDesc* fd = data.FieldDescs->Items(i);
    EXPECT_EQ(fd->Name, names[i]);
    EXPECT_EQ(fd->ActualName, actual[i]);
    EXPECT_EQ(fd->FieldNo, i + 1);
    if (i > 0) {
      EXPECT_TRUE(fd->ReadOnly);
    }
  }
  TFieldDesc* line1 = data.FieldDescs->Items(4);
  EXPECT_EQ(line1->ParentField(), data.FieldDescs->Items(2));
  TFieldDesc* topField = nullptr;
  AnsiString path;
  data.GetChildFieldPath(line1, topField, path);
  EXPECT_EQ(topField, top);
  EXPECT_EQ(path, "LINES[1]");
  data.GetChildFieldPath(data.FieldDescs->Items(1), topField, path);
  EXPECT_EQ(path, "STREET");

  // Values through the object value in the top field's slot.
  data.InitRecordSize();
  std::vector<Byte> rec(size_t(data.RecordSize), 0);
  EXPECT_TRUE(data.GetNull(line1, rec.data()));  // no object: null
  TTestObject* obj = new TTestObject();
  TData::StoreObjectHandle(rec.data() + top->DataOffset, obj);
  const Int32 seven = 7;
  data.PutField(line1, rec.data(), &seven, 4, false);
  EXPECT_EQ(obj->lastPath, "LINES[1]");
  EXPECT_FALSE(data.GetNull(line1, rec.data()));
  Variant v;
  data.GetFieldAsVariant(line1, rec.data(), v);
  EXPECT_EQ(VarToInt32(v), 7);
  data.SetNull(line1, rec.data(), true);
  EXPECT_TRUE(obj->isNull);
  TSharedObject::Free(obj);
}

TEST(DataChildFields, ArraysExpandToAtMostAHundredElements) {
  TObjectType* arr = new TObjectType();
  arr->DataType = 36;
  arr->Size = 500;
  auto element = std::make_unique<TAttribute>();
  element->Name = "ELEMENT";
  element->DataType = dtInt16;
  arr->AddAttribute(std::move(element));
  TFakeData data({{"A", 36}});
  data.InitRecordLayout();
  data.CreateObjectFields(arr, data.FieldByName("A"));
  TSharedObject::Free(arr);
  EXPECT_EQ(data.FieldDescs->Count(), 1 + MaxArrayItem);
  EXPECT_EQ(data.FieldDescs->Items(100)->Name, "[99]");
}

}  // namespace
