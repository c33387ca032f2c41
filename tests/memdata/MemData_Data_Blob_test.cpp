// BLOB fields of records: reading, writing, measuring and truncating in the caller's encoding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Fake.h"

namespace {

class DataBlobFields : public ::testing::Test {
 protected:
  DataBlobFields() : data({{"m", dtMemo}, {"w", dtWideMemo}}) {
    data.InitRecordLayout();
    rec = std::make_unique<TTestRecord>(data);
    m = data.FieldByName("m");
    w = data.FieldByName("w");
  }

  std::string ReadAnsi(TFieldDesc* f, UInt32 pos = 0, UInt32 count = 0, bool rollback = false) {
    std::string out(64, '\0');
    out.resize(data.ReadBlob(f, rec->Buf(), pos, count, out.data(), rollback, false));
    return out;
  }
  std::u16string ReadWide(TFieldDesc* f, UInt32 pos = 0, UInt32 count = 0) {
    std::u16string out(32, u'\0');
    const UInt32 n = data.ReadBlob(f, rec->Buf(), pos, count, out.data(), false, true);
    EXPECT_EQ(n % 2, 0u);
    out.resize(n / 2);
    return out;
  }
  void WriteAnsi(TFieldDesc* f, UInt32 pos, std::string_view s) {
    data.WriteBlob(f, rec->Buf(), pos, UInt32(s.size()), s.data(), false);
  }
  void WriteWide(TFieldDesc* f, UInt32 pos, std::u16string_view s) {
    data.WriteBlob(f, rec->Buf(), pos, UInt32(s.size() * 2), s.data(), true);
  }
  TBlob* Blob(TFieldDesc* f) { return data.GetBlob(f, rec->Buf()); }
  bool Null(TFieldDesc* f) { return data.GetNull(f, rec->Buf()); }

  TFakeData data;
  std::unique_ptr<TTestRecord> rec;
  TFieldDesc* m = nullptr;
  TFieldDesc* w = nullptr;
};

TEST_F(DataBlobFields, ReadsInTheBlobsOwnEncoding) {
  EXPECT_TRUE(Null(m));
  WriteAnsi(m, 0, "hello world");
  EXPECT_FALSE(Null(m));
  EXPECT_EQ(ReadAnsi(m), "hello world");  // count 0: to the end
  EXPECT_EQ(ReadAnsi(m, 6), "world");
  EXPECT_EQ(ReadAnsi(m, 6, 3), "wor");
  EXPECT_EQ(ReadAnsi(m, 11), "");
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf()), 11u);
}

TEST_F(DataBlobFields, ConvertsBetweenEncodings) {
  // 8-bit text from a UTF-16 blob holding A and B (four bytes).
  WriteWide(w, 0, u"AB");
  EXPECT_EQ(Blob(w)->GetSize(), 4u);
  EXPECT_EQ(ReadAnsi(w), "AB");
  EXPECT_EQ(ReadAnsi(w, 1, 1), "B");

  // UTF-16 from 8-bit (UTF-8) content: "a\u00e9b" is 4 bytes, 6 bytes as UTF-16.
  WriteAnsi(m, 0,
            "a\xC3\xA9"
            "b");
  EXPECT_EQ(ReadWide(m), u"a\u00e9b");
  EXPECT_EQ(ReadWide(m, 2, 2), u"\u00e9");
  EXPECT_EQ(ReadWide(m, 4), u"b");
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf(), false, true), 6u);
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf(), false, false), 4u);

  // A UTF-16 source into 8-bit content is stored as UTF-8, at the translated position.
  WriteWide(m, 6, u"\u00fc");
  EXPECT_EQ(Blob(m)->GetAsString(),
            "a\xC3\xA9"
            "b\xC3\xBC");
  // An 8-bit source into UTF-16 content, at the 8-bit position 1 (UTF-16 byte 2).
  WriteAnsi(w, 1, "\xC3\xA9");
  EXPECT_EQ(Blob(w)->GetAsWideString(), u"A\u00e9");
  EXPECT_EQ(data.GetBlobSize(w, rec->Buf(), false, false), 3u);

  // A position inside a character of the other encoding.
  try {
    ReadWide(m, 3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid BLOB position");
  }
}

TEST_F(DataBlobFields, TruncateAndSizeKeepTheNullIndicator) {
  WriteAnsi(m, 0, "abcdef");
  data.TruncateBlob(m, rec->Buf(), 3);
  EXPECT_EQ(ReadAnsi(m), "abc");
  EXPECT_FALSE(Null(m));
  data.TruncateBlob(m, rec->Buf(), 0);
  EXPECT_TRUE(Null(m));
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf()), 0u);

  // Truncating UTF-16 content to an 8-bit size.
  WriteWide(w, 0, u"wxyz");
  data.TruncateBlob(w, rec->Buf(), 2, false);
  EXPECT_EQ(Blob(w)->GetAsWideString(), u"wx");

  // SetBlobSize clears the indicator first; the other encoding's sizes grow and cut.
  data.SetBlobSize(m, rec->Buf(), 2);
  EXPECT_FALSE(Null(m));
  EXPECT_EQ(Blob(m)->GetSize(), 2u);
  WriteAnsi(m, 0, "ab");
  data.SetBlobSize(m, rec->Buf(), 8, false, true);  // UTF-16 measure 4: two bytes more
  EXPECT_EQ(Blob(m)->GetSize(), 4u);
  data.SetBlobSize(m, rec->Buf(), 2, false, true);  // one 8-bit character
  EXPECT_EQ(Blob(m)->GetAsString(), "a");
  data.SetBlobSize(w, rec->Buf(), 3, false, false);  // 8-bit measure 2: one unit more
  EXPECT_EQ(Blob(w)->GetSize(), 6u);
  data.SetBlobSize(w, rec->Buf(), 1, false, false);
  EXPECT_EQ(Blob(w)->GetAsWideString(), u"w");
}

TEST_F(DataBlobFields, NullFieldMeasuresZero) {
  WriteAnsi(m, 0, "abc");
  Blob(m)->Truncate(0);
  data.SetNull(m, rec->Buf(), true);
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf()), 0u);
}

TEST_F(DataBlobFields, RollbackViewShowsTheOldContent) {
  WriteAnsi(m, 0, "old");
  Blob(m)->Commit();
  WriteAnsi(m, 0, "NEW!");
  EXPECT_EQ(ReadAnsi(m, 0, 0, true), "old");
  EXPECT_EQ(ReadAnsi(m, 0, 0, false), "NEW!");
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf(), true), 3u);
  EXPECT_EQ(data.GetBlobSize(m, rec->Buf(), false), 4u);
  EXPECT_FALSE(Blob(m)->HasSavedData());
  // The view is switched off again when the read fails.
  WriteWide(w, 0, u"\u00e9");
  Blob(w)->Commit();
  WriteWide(w, 0, u"x");
  std::string out(8, '\0');
  // 8-bit position 1 falls inside the two bytes of the old content's character.
  EXPECT_THROW(data.ReadBlob(w, rec->Buf(), 1, 0, out.data(), true, false), Exception);
  EXPECT_FALSE(Blob(w)->HasSavedData());
}

TEST_F(DataBlobFields, WritingKeepsARollbackCopy) {
  // The container's BLOBs are cached: a write keeps the content before it until committed.
  WriteAnsi(m, 0, "first");
  Blob(m)->Commit();
  WriteAnsi(m, 5, " more");
  EXPECT_TRUE(Blob(m)->CanRollback());
  Blob(m)->Cancel();
  EXPECT_EQ(ReadAnsi(m), "first");
}

TEST_F(DataBlobFields, VarBytesOfABlob) {
  Variant v;
  TData::BlobToVarBytes(Blob(m), v);
  EXPECT_TRUE(VarIsNull(v));
  WriteAnsi(m, 0, std::string("\x00\x01", 2));
  TData::BlobToVarBytes(Blob(m), v);
  ASSERT_EQ(v.VarType(), varArray | varByte);
  EXPECT_EQ(VarArrayHighBound(v, 1), 1);
  EXPECT_EQ(static_cast<const Byte*>(VarArrayData(v))[1], 1);
}

}  // namespace
