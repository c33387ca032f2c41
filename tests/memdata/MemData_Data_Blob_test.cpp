// BLOB fields of records: reading, writing, measuring and truncating in the caller's encoding.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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

// Small BLOB values kept in the string heap (as a fetch keeps them): the blob is made on first
// use from the kept content, with the value's null state and encoding, and every reader sees
// that one blob afterwards.
class HeapBlobValues : public ::testing::Test {
 protected:
  HeapBlobValues() : data({{"b", dtBlob}, {"m", dtMemo}, {"w", dtWideMemo}}) {
    data.InitRecordLayout();
    rec = std::make_unique<TTestRecord>(data, false);
  }
  // Keeps the value in the heap; a null value has no content.
  void Keep(TFieldDesc* f, const std::string& content, bool null, Byte flags = 0) {
    void* handle = THeapBlob::Alloc(*data.StringHeap, UInt32(content.size()),
                                    Byte(flags | (null ? THeapBlob::FlagNull : 0)));
    std::memcpy(THeapBlob::Content(THeapBlob::Buffer(handle)), content.data(), content.size());
    Store<void*>(Slot(f), handle);
    data.SetNull(f, rec->Buf(), null);
  }
  void* Slot(TFieldDesc* f) { return PtrOffset(rec->Buf(), f->DataOffset); }
  void Free() {
    data.FreeComplexFields(rec->Buf(), true);
    for (TFieldDesc* f : {B(), M(), W()}) EXPECT_EQ(Load<void*>(Slot(f)), nullptr);
  }
  TFieldDesc* B() { return data.FieldByName("b"); }
  TFieldDesc* M() { return data.FieldByName("m"); }
  TFieldDesc* W() { return data.FieldByName("w"); }

  TFakeData data;
  std::unique_ptr<TTestRecord> rec;
};

TEST_F(HeapBlobValues, TheBlobIsMadeOnceWithTheKeptContentAndState) {
  const struct {
    const char* name;
    std::string content;
    bool null;
  } cases[] = {
      {"null", "", true},
      {"empty", "", false},
      {"one byte", std::string(1, '\0'), false},
      {"largest kept", std::string(size_t(THeapBlob::MaxContent), 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keep(B(), c.content, c.null);
    EXPECT_FALSE(data.StringHeap->HasLargeBuffers());  // the value lives in the heap's blocks
    const Byte* kept = nullptr;
    UInt32 size = 99;
    ASSERT_TRUE(THeapBlob::View(Load<void*>(Slot(B())), kept, size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), size), c.content);
    // The null test reads the kept value without making its blob.
    EXPECT_EQ(data.GetNull(B(), rec->Buf()), c.null);
    EXPECT_TRUE(THeapBlob::View(Load<void*>(Slot(B())), kept, size));
    Variant v;
    data.GetFieldAsVariant(B(), rec->Buf(), v);
    EXPECT_EQ(v.IsNull(), c.null);

    TBlob* blob = data.GetBlob(B(), rec->Buf());
    EXPECT_EQ(data.GetBlob(B(), rec->Buf()), blob);
    EXPECT_FALSE(THeapBlob::View(Load<void*>(Slot(B())), kept, size));
    EXPECT_TRUE(blob->Cached());
    EXPECT_FALSE(blob->IsUnicode());
    EXPECT_EQ(blob->IsNull(), c.null);
    EXPECT_EQ(blob->GetAsString(), c.content);
    EXPECT_EQ(blob->RefCount(), 1);
    EXPECT_FALSE(blob->CanRollback());
    Free();
  }
}

TEST_F(HeapBlobValues, EditsGoToTheMadeBlobAndAreSeenThroughEveryCopyOfTheSlot) {
  Keep(M(), "old", false);
  // A record copy, as GetRecord makes one: it holds no use of its own.
  std::vector<Byte> copy(rec->Bytes(), rec->Bytes() + data.RecordSize);
  data.WriteBlob(M(), copy.data(), 0, 3, "new");
  EXPECT_EQ(data.GetBlob(M(), rec->Buf())->GetAsString(), "new");
  data.GetBlob(M(), rec->Buf())->Cancel();
  EXPECT_EQ(data.GetBlob(M(), copy.data())->GetAsString(), "old");
  // A holder of its own (a rollback copy) takes the blob itself.
  data.AddRefComplexFields(copy.data(), false);
  TBlob* blob = data.GetBlob(M(), rec->Buf());
  EXPECT_EQ(Load<void*>(PtrOffset(copy.data(), M()->DataOffset)), static_cast<void*>(blob));
  EXPECT_EQ(blob->RefCount(), 2);
  data.FreeComplexFields(copy.data(), true);
  EXPECT_EQ(blob->RefCount(), 1);
  Free();
}

TEST_F(HeapBlobValues, Utf16ContentReadsInEitherEncoding) {
  const std::u16string text = u"\u00e4\u20ac!";
  Keep(W(), std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2), false,
       THeapBlob::FlagUnicode);
  EXPECT_EQ(data.GetBlobSize(W(), rec->Buf(), false, true), 6u);
  EXPECT_EQ(data.GetBlobSize(W(), rec->Buf(), false, false), 6u);  // UTF-8: 2 + 3 + 1
  TBlob* blob = data.GetBlob(W(), rec->Buf());
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(blob->GetAsWideString(), text);
  EXPECT_EQ(blob->GetAsString(), "\xc3\xa4\xe2\x82\xac!");
  Free();
}

TEST_F(HeapBlobValues, ReleasedValuesGoBackToTheHeapAndAMadeBlobWithThem) {
  Keep(B(), "abc", false);
  TBlob* blob = data.GetBlob(B(), rec->Buf());
  blob->AddRef();  // ours, to watch the store let go
  void* buffer = THeapBlob::Buffer(Load<void*>(Slot(B())));
  Free();
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
  // The buffer is free again: the next value of its size takes it.
  Keep(B(), "xyz", false);
  EXPECT_EQ(THeapBlob::Buffer(Load<void*>(Slot(B()))), buffer);
  Free();
}

}  // namespace
