/*
 * Tests the core types in four groups: exceptions with an error code, an owning object list, a
 * buffered file stream and two string-keyed value lists. The groups share no state, and the
 * fixtures give each test fresh objects. What happens inside is made visible from outside: frees
 * through a log that destructors write to, buffering by comparing the stream with a separate read
 * of the same file, and notifications and entry checks through counters. Many expected values
 * therefore depend on the order of the calls before them, and some tests reset a counter midway to
 * count from there.
 */
#include "core/NyTypes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/OS.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

// ---- Exceptions ----

TEST(NyErrorTest, KeepsCodeAndMessageEvenWhenEmpty) {
  // An empty message stays empty here, whereas ESafeArrayError replaces one with a text built from
  // the code.
  ENyError empty(19, "");
  EXPECT_EQ(empty.ErrorCode, 19);
  EXPECT_EQ(empty.Message, "");
  ENyError e(-7, "disk I/O error");
  EXPECT_EQ(e.ErrorCode, -7);
  EXPECT_STREQ(e.what(), "disk I/O error");
}

TEST(NyErrorTest, RaiseThroughBaseKeepsTypeAndCode) {
  ENyError e(5, "busy");
  // The object is raised through a base reference on purpose. A plain throw of base would copy
  // only the Exception part, and the handler for ENyError would not match.
  const Exception& base = e;
  try {
    base.Raise();
    // Reached only if Raise returns. FAIL then ends the test at once.
    FAIL();
  } catch (const ENyError& caught) {
    EXPECT_EQ(caught.ErrorCode, 5);
    EXPECT_EQ(caught.Message, "busy");
    EXPECT_STREQ(caught.ClassName(), "ENyError");
  }
}

TEST(SafeArrayErrorTest, EmptyMessageNamesCodeInEightHexDigits) {
  // The literal does not fit a positive Int32, so the cast gives a negative code. The message
  // prints its 32 bits unsigned, and a small code is padded with zeros: 0x2A becomes 0000002A.
  ESafeArrayError e(static_cast<Int32>(0x80004005), "");
  EXPECT_EQ(e.ErrorCode, static_cast<Int32>(0x80004005));
  EXPECT_EQ(e.Message, "Unexpected variant or safe array error: 80004005");
  EXPECT_EQ(ESafeArrayError(0x2A).Message, "Unexpected variant or safe array error: 0000002A");
  EXPECT_EQ(ESafeArrayError(1, "given").Message, "given");
}

TEST(SafeArrayErrorTest, SubclassesShareTheConstructor) {
  try {
    // Caught by the base class, the object still has its own runtime class, which Is examines.
    // Code -3 prints as 2^32 - 3, which is FFFFFFFD.
    ESafeArrayLockedError(-3).Raise();
    FAIL();
  } catch (const ESafeArrayError& e) {
    EXPECT_TRUE(Is<ESafeArrayLockedError>(&e));
    EXPECT_FALSE(Is<ESafeArrayBoundsError>(&e));
    EXPECT_EQ(e.ErrorCode, -3);
    EXPECT_EQ(e.Message, "Unexpected variant or safe array error: FFFFFFFD");
  }
}

// ---- TNyObjectList ----

// An object that records its id in a log when freed.
class TTracked : public TObject {
 public:
  TTracked(int id, std::vector<int>& log) : id_(id), log_(log) {}
  ~TTracked() override { log_.push_back(id_); }

 private:
  int id_;
  // Held by reference, so the log must outlive the tracked objects. The fixture's log does,
  // because the lists are locals of the test body and are destroyed before the fixture.
  std::vector<int>& log_;
};

class NyObjectListTest : public ::testing::Test {
 protected:
  // The caller must pass the raw pointer to an owner, such as a list, or the object is never
  // freed.
  TTracked* Make(int id) { return new TTracked(id, freed); }
  // A list of the items 1, 2, 3.
  void Fill(TNyObjectList& list) {
    for (int id = 1; id <= 3; ++id) list.Add(Make(id));
  }

  std::vector<int> freed;
};

TEST_F(NyObjectListTest, DeleteAndRemoveFreeTheItem) {
  TNyObjectList list;
  Fill(list);
  list.Delete(1);
  EXPECT_EQ(freed, std::vector<int>({2}));
  // After Delete(1) item 3 has moved from index 2 to index 1. Remove returns the index the item
  // had and frees it, so the pointer must not be dereferenced afterwards.
  TObject* third = list[1];
  EXPECT_EQ(list.Remove(third), 1);
  EXPECT_EQ(freed, std::vector<int>({2, 3}));
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(NyObjectListTest, ExtractHandsTheItemBackUnfreed) {
  TNyObjectList list;
  Fill(list);
  // Extract gives up ownership, so the unique_ptr must take it. The free is logged at reset, not
  // at the extraction.
  std::unique_ptr<TObject> second(list.Extract(list[1]));
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(second.get()), -1);
  second.reset();
  EXPECT_EQ(freed, std::vector<int>({2}));
}

TEST_F(NyObjectListTest, OverwritingAnEntryFreesTheOldItemOnly) {
  TNyObjectList list;
  Fill(list);
  TTracked* fresh = Make(9);
  // The list takes ownership of the new item and frees item 1, which it replaces. Storing nullptr
  // below likewise frees item 2.
  list.SetItems(0, fresh);
  EXPECT_EQ(freed, std::vector<int>({1}));
  EXPECT_EQ(list[0], fresh);
  list.SetItems(1, nullptr);
  EXPECT_EQ(freed, std::vector<int>({1, 2}));
}

TEST_F(NyObjectListTest, ClearAndDestructionFreeEverything) {
  {
    TNyObjectList list;
    Fill(list);
    list.Clear();
    EXPECT_EQ(freed.size(), 3u);
    EXPECT_EQ(list.Count(), 0);
    // The second fill is left for the destructor: three frees from Clear and three from the end of
    // the scope make six.
    Fill(list);
  }
  EXPECT_EQ(freed.size(), 6u);
}

TEST_F(NyObjectListTest, NilEntriesAreDeletedWithoutAFree) {
  TNyObjectList list;
  list.Add(nullptr);
  list.Add(Make(1));
  // The entries are now nil, nil, item 1. Deleting index 0 twice removes both nils, and item 1 is
  // left unfreed.
  list.Insert(0, nullptr);
  list.Delete(0);
  list.Delete(0);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(list.Count(), 1);
}

// ---- TBufferedFileStream ----

// Exposes the buffer state.
class TProbeStream : public TBufferedFileStream {
 public:
  using TBufferedFileStream::TBufferedFileStream;
  // Start and End are file offsets, and End is exclusive: with the four bytes "abcd" buffered from
  // the start of the file they are 0 and 4.
  Int64 Start() const { return BufStart; }
  Int64 End() const { return BufEnd; }
  bool IsModified() const { return Modified; }
};

// Small enough for short literals to cross its limits. Transfers shorter than this can stay in the
// buffer, while those of this many bytes or more go to the file.
constexpr Integer kBuf = 16;

// Each case starts with an empty file of its own.
class BufferedFileStreamTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base goes first because the path and the empty file need its folder.
    TempFolderTest::SetUp();
    path = Path("stream");
    PutOnDisk("");
  }

  // The file as a plain read sees it.
  std::string OnDisk() const { return ReadFileText(path); }
  void PutOnDisk(const std::string& content) const { WriteFileBytes(path, content); }
  // Overwrites bytes of the file behind the stream's back.
  void PatchOnDisk(off_t offset, const std::string& bytes) const {
    // Opened without O_TRUNC, so the bytes outside the patch keep their values.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  static std::string ReadText(TStream& s, Int64 count) {
    std::string buf(static_cast<size_t>(count), '\0');
    Int64 n = s.Read(buf.data(), count);
    // Cut to the number of bytes Read returned, so a short read shows as a shorter string and a
    // read at the end as an empty one.
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  static void WriteText(TStream& s, const std::string& text) {
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // requires a void function.
    ASSERT_EQ(s.Write(text.data(), static_cast<Int64>(text.size())),
              static_cast<Int64>(text.size()));
  }

  std::string path;
};

TEST_F(BufferedFileStreamTest, SmallWritesAreReadBackFromTheBufferAndWrittenAtDestruction) {
  {
    TProbeStream s(path, fmCreate, kBuf);
    WriteText(s, "hello");
    WriteText(s, " you");
    // The nine bytes fit in the buffer of 16, so the read is served from there while the file is
    // still empty. They reach the file when the stream is destroyed.
    s.SetPosition(0);
    EXPECT_EQ(ReadText(s, 9), "hello you");
    EXPECT_EQ(OnDisk(), "");
    EXPECT_TRUE(s.IsModified());
  }
  EXPECT_EQ(OnDisk(), "hello you");
}

TEST_F(BufferedFileStreamTest, LargeReadWritesPendingBytesBackThenReadsTheFile) {
  PutOnDisk(std::string(40, 'x'));
  TProbeStream s(path, fmOpenReadWrite, kBuf);
  WriteText(s, "abc");
  EXPECT_EQ(OnDisk(), std::string(40, 'x'));
  s.SetPosition(0);
  // A read of the full buffer size goes to the file, so the pending "abc" has to be written first.
  // Otherwise the read would return the old 'x' bytes.
  EXPECT_EQ(ReadText(s, kBuf), "abc" + std::string(kBuf - 3, 'x'));
  EXPECT_EQ(OnDisk(), "abc" + std::string(37, 'x'));
  EXPECT_FALSE(s.IsModified());
  EXPECT_EQ(s.GetPosition(), kBuf);
}

TEST_F(BufferedFileStreamTest, LargeWriteGoesStraightToTheFile) {
  TProbeStream s(path, fmCreate, kBuf);
  WriteText(s, "ab");
  // Sixteen bytes are too many to buffer. The pending "ab" lands at offset 0 and the new bytes at
  // offset 2, so the file holds 18 bytes without a Flush.
  WriteText(s, std::string(kBuf, 'z'));
  EXPECT_EQ(OnDisk(), "ab" + std::string(kBuf, 'z'));
  EXPECT_EQ(s.GetPosition(), kBuf + 2);
}

TEST_F(BufferedFileStreamTest, SeekFromTheEndWritesPendingBytesBack) {
  PutOnDisk("0123456789");
  TProbeStream s(path, fmOpenReadWrite, kBuf);
  s.SetPosition(10);
  WriteText(s, "AB");
  EXPECT_EQ(OnDisk(), "0123456789");
  // The file itself is still 10 bytes long, so the end is 12 only if the pending "AB" counts.
  // Writing it back first gives the right base for the offset, and -3 from there is 9.
  EXPECT_EQ(s.Seek(0, soEnd), 12);
  EXPECT_EQ(OnDisk(), "0123456789AB");
  EXPECT_EQ(s.Seek(-3, soEnd), 9);
  EXPECT_EQ(ReadText(s, 5), "9AB");
}

TEST_F(BufferedFileStreamTest, WriteJustPastTheBufferedDataExtendsItWithoutReReading) {
  PutOnDisk("abcd");
  TProbeStream s(path, fmOpenReadWrite, kBuf);
  // Opening has already loaded the four bytes, before the file is changed below.
  ASSERT_EQ(s.End(), 4);
  // A re-read would show this change.
  PatchOnDisk(0, "WXYZ");
  // Position 4 equals End, so the new bytes join the buffered ones and the range grows from 0-4 to
  // 0-6.
  s.SetPosition(4);
  WriteText(s, "ef");
  EXPECT_EQ(s.Start(), 0);
  EXPECT_EQ(s.End(), 6);
  s.SetPosition(0);
  EXPECT_EQ(ReadText(s, 6), "abcdef");
}

TEST_F(BufferedFileStreamTest, WriteBeyondTheBufferedDataReloadsAtTheWritePosition) {
  PutOnDisk(std::string(40, '.'));
  TProbeStream s(path, fmOpenReadWrite, kBuf);
  WriteText(s, "head");
  // The first buffer covers 0 to 16, so 30 lies outside it. The write stores "head" in the file
  // and reloads from 30, where the end of the file stops the load at 40 instead of 46.
  s.SetPosition(30);
  WriteText(s, "tail");
  EXPECT_EQ(s.Start(), 30);
  EXPECT_EQ(s.End(), 40);
  // The bytes after the write came from the file.
  EXPECT_EQ(ReadText(s, 6), "......");
  s.Flush();
  EXPECT_EQ(OnDisk(), "head" + std::string(26, '.') + "tail" + std::string(6, '.'));
}

TEST_F(BufferedFileStreamTest, WriteAfterSeekPastTheEndLeavesAZeroGap) {
  {
    TProbeStream s(path, fmCreate, kBuf);
    WriteText(s, "ab");
    s.SetPosition(5);
    WriteText(s, "c");
  }
  // The explicit length is needed, since without it the string would end at the first zero byte.
  // Offsets 2 to 4 are the gap.
  EXPECT_EQ(OnDisk(), std::string("ab\0\0\0c", 6));
}

TEST_F(BufferedFileStreamTest, TruncatingBelowTheBufferWritesBackFirstAndMovesToTheNewSize) {
  {
    TProbeStream s(path, fmCreate, kBuf);
    WriteText(s, "0123456789");
    // The position was 10 and must come down to 4. If it stayed, "xy" would land at 10 and leave a
    // gap of zeros after "0123".
    s.SetSize(4);
    EXPECT_EQ(OnDisk(), "0123");
    EXPECT_EQ(s.GetPosition(), 4);
    EXPECT_EQ(s.GetSize(), 4);
    WriteText(s, "xy");
  }
  EXPECT_EQ(OnDisk(), "0123xy");
}

TEST_F(BufferedFileStreamTest, GrowingKeepsPendingBytes) {
  {
    TProbeStream s(path, fmCreate, kBuf);
    WriteText(s, "abc");
    // Unlike the cut above, growing leaves "abc" pending in the buffer and moves the position from
    // 3 to the new size. The final file has those three bytes and five zeros.
    s.SetSize(8);
    EXPECT_TRUE(s.IsModified());
    EXPECT_EQ(s.GetPosition(), 8);
  }
  EXPECT_EQ(OnDisk(), std::string("abc\0\0\0\0\0", 8));
}

TEST_F(BufferedFileStreamTest, ReadAtTheEndReturnsWhatIsLeft) {
  PutOnDisk("0123456789");
  TProbeStream s(path, fmOpenRead, kBuf);
  s.SetPosition(7);
  EXPECT_EQ(ReadText(s, 5), "789");
  EXPECT_EQ(ReadText(s, 5), "");
  // A position past the end is allowed, and a read there returns nothing instead of raising.
  s.SetPosition(100);
  EXPECT_EQ(ReadText(s, 5), "");
  s.SetPosition(4);
  // More than the buffer size is asked for, so this takes the large read path, which also stops at
  // the end of the file.
  EXPECT_EQ(ReadText(s, 40), "456789");
}

TEST_F(BufferedFileStreamTest, SizeCountsPendingBytesBeyondTheFileEnd) {
  PutOnDisk("abc");
  TProbeStream s(path, fmOpenReadWrite, kBuf);
  s.SetPosition(3);
  WriteText(s, "def");
  // The pending bytes cover offsets 3 to 6, past the three bytes the file was opened with, so the
  // size is the end of the buffered data.
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.GetPosition(), 6);
}

TEST_F(BufferedFileStreamTest, WithoutABufferEveryTransferGoesToTheFile) {
  // With a buffer size of 0 no transfer is small enough to be held back, so "ab" is in the file
  // without a Flush.
  TProbeStream s(path, fmCreate, 0);
  WriteText(s, "ab");
  EXPECT_EQ(OnDisk(), "ab");
  s.SetPosition(1);
  EXPECT_EQ(ReadText(s, 5), "b");
}

TEST_F(BufferedFileStreamTest, OpenErrorsPassThrough) {
  // The parent folder does not exist, so the open fails, and the error keeps its own class on the
  // way to the caller.
  EXPECT_THROW(TBufferedFileStream(path + ".missing/x", fmOpenRead, kBuf), EFOpenError);
}

// ---- String-keyed value lists ----

// Counts Changed calls.
class TCountingIntList : public TIntValueStringList {
 public:
  int changes = 0;

 protected:
  void Changed() override { ++changes; }
};

std::vector<std::string> Keys(const TIntValueStringList& list) {
  std::vector<std::string> keys;
  for (Integer i = 0; i < list.GetCount(); ++i) keys.push_back(list.GetString(i));
  return keys;
}

std::vector<std::pair<std::string, std::string>> Items(const TStrValueStringList& list) {
  std::vector<std::pair<std::string, std::string>> items;
  for (Integer i = 0; i < list.GetCount(); ++i)
    items.emplace_back(list.GetKey(i), list.GetValue(i));
  return items;
}

TEST(IntValueStringListTest, FindOnEmptyLists) {
  TIntValueStringList list;
  // Starts at a value neither call gives, so both misses are seen to write it. An unsorted miss
  // gives -1, a sorted miss the place to insert, which is 0 in an empty list.
  Integer index = 5;
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(index, -1);
  list.Sort();
  index = 5;
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(index, 0);
}

// Sorting a shuffled set gives the key order: ASCII case folded, unsigned bytes, prefix first.
TEST(IntValueStringListTest, SortOrderIsFoldedUnsignedBytes) {
  TIntValueStringList list;
  // "_x" after "Z" shows that folding is to upper case: '_' is 0x5F, above 'Z' (0x5A) but below
  // 'z' (0x7A). Bytes from 0x80 up are not folded and sort after ASCII; compared as signed values
  // they would come first.
  for (const char* k : {"_x", "\xC3\xA4", "ab", "Ax", "a", "Z", "b", "\xC3\x84", "AB1"})
    list.Add(k, 0);
  list.Sort();
  EXPECT_EQ(Keys(list), std::vector<std::string>(
                            {"a", "ab", "AB1", "Ax", "b", "Z", "_x", "\xC3\x84", "\xC3\xA4"}));
}

TEST(IntValueStringListTest, KeyEquality) {
  struct Case {
    const char* stored;
    const char* sought;
    bool found;
  };
  const Case cases[] = {
      {"Select", "SELECT", true},
      {"select", "sElEcT", true},
      {"a_b", "A_B", true},
      {"\xC3\xA4", "\xC3\x84", false},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"", "", true},
      {"[", "{", false},  // '[' and '{' differ by the case bit only
  };
  // Each case runs on an unsorted and a sorted list, because both kinds of lookup must agree on
  // which keys are equal.
  for (bool sorted : {false, true}) {
    for (const Case& c : cases) {
      TIntValueStringList list;
      list.Add(c.stored, 42);
      if (sorted) list.Sort();
      // Starts at -1, so the 0 expected after a miss shows that FindValue clears its output.
      Int32 value = -1;
      EXPECT_EQ(list.FindValue(c.sought, value), c.found) << c.stored << " / " << c.sought;
      EXPECT_EQ(value, c.found ? 42 : 0);
      EXPECT_EQ(list.IndexOf(c.sought), c.found ? 0 : -1);
    }
  }
}

TEST(IntValueStringListTest, SortedAddInsertsInOrderAndRefusesPresentKeys) {
  TIntValueStringList list;
  list.Add("gamma", 3);
  list.Add("alpha", 1);
  list.Sort();
  Integer index = -1;
  // A miss in a sorted list gives the insertion index: "Beta" belongs between "alpha" and "gamma",
  // so 1. Add then puts the key at that same index.
  EXPECT_FALSE(list.Find("Beta", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.Add("Beta", 2), 1);
  EXPECT_EQ(list.Add("zeta", 4), 3);
  EXPECT_EQ(Keys(list), std::vector<std::string>({"alpha", "Beta", "gamma", "zeta"}));
  try {
    // Equal to "gamma" apart from case, so a sorted list refuses it before storing anything. The
    // message quotes the key as passed, not as stored.
    list.Add("GAMMA", 9);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "String \"GAMMA\" is already in the list");
  }
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetValue(2), 3);
  // Clearing keeps the list sorted.
  list.Clear();
  list.Add("b", 0);
  list.Add("a", 0);
  EXPECT_EQ(Keys(list), std::vector<std::string>({"a", "b"}));
}

TEST(IntValueStringListTest, UnsortedListKeepsDuplicatesAndFindsTheFirst) {
  TIntValueStringList list;
  list.Add("k", 1);
  list.Add("x", 2);
  list.Add("K", 3);
  EXPECT_EQ(list.GetCount(), 3);
  Integer index = -1;
  EXPECT_TRUE(list.Find("k", index));
  EXPECT_EQ(index, 0);
  Int32 value = 0;
  // The search stops at the first key equal without regard to case, so "K" gives 1 from the entry
  // "k", not 3 from the entry with the exact spelling.
  EXPECT_TRUE(list.FindValue("K", value));
  EXPECT_EQ(value, 1);
}

TEST(IntValueStringListTest, ChangedAfterEveryStructuralChangeOnly) {
  TCountingIntList list;
  list.Add("a", 1);
  list.InsertItem(0, "b", 2);
  EXPECT_EQ(list.changes, 2);
  // Replacing a value alters neither keys nor order, so it is not reported.
  list.SetValue(0, 7);
  EXPECT_EQ(list.changes, 2);
  EXPECT_EQ(list.GetValue(0), 7);
  // Sorting counts as a change in this class, while TStrValueStringList sends no notification for
  // it.
  list.Sort();
  EXPECT_EQ(list.changes, 3);
  list.Delete(0);
  EXPECT_EQ(list.changes, 4);
  list.Clear();
  EXPECT_EQ(list.changes, 5);
}

TEST(IntValueStringListTest, IndexOutsideTheListRaisesTheListIndexError) {
  TIntValueStringList list;
  list.Add("a", 1);
  try {
    // With one entry, index 0 is the only one that can be read. InsertItem at 2 is refused as
    // well, because it would leave a hole at index 1.
    list.GetString(1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (1)");
  }
  EXPECT_THROW(list.GetValue(-1), EListError);
  EXPECT_THROW(list.SetValue(3, 0), EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.InsertItem(2, "x", 0), EListError);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(IntValueStringListTest, AssignCopiesInSourceOrder) {
  TIntValueStringList source;
  source.Add("one", 1);
  source.Add("two", 2);
  source.Add("ONE", 3);
  TCountingIntList dest;
  dest.Add("old", 0);
  // The old entry is replaced, and since the lists are unsorted, "one" and "ONE" are both copied.
  dest.Assign(source);
  EXPECT_EQ(Keys(dest), std::vector<std::string>({"one", "two", "ONE"}));
  EXPECT_EQ(dest.GetValue(2), 3);
  // Clearing before copying would empty the source here, so assigning a list to itself must leave
  // it as it is.
  dest.Assign(dest);
  EXPECT_EQ(dest.GetCount(), 3);
}

TEST(IntValueStringListTest, VirtualConstructorMakesTheClassOfTheReference) {
  const TClass* cls = TIntValueStringList::StaticClass();
  // Create returns a TObject pointer that the caller owns, so the class has to be checked at run
  // time.
  std::unique_ptr<TObject> obj(cls->Create());
  EXPECT_TRUE(Is<TIntValueStringList>(obj.get()));
  EXPECT_EQ(static_cast<TIntValueStringList*>(obj.get())->GetCount(), 0);
}

// Refuses keys starting with "x-" and counts the checks.
class TGuardedList : public TStrValueStringList {
 public:
  int checks = 0;

 protected:
  void CheckNewStrValue(std::string_view key, std::string_view) override {
    // Counted before the refusal, so refused entries are included in the total.
    ++checks;
    // Raising here stops the entry from being stored. Taking substr from 0 also works for keys
    // shorter than two characters, including the empty key.
    if (key.substr(0, 2) == "x-") throw Exception("refused");
  }
};

class StrValueStringListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.OnChange = [this](TObject* sender) {
      EXPECT_EQ(sender, &list);
      ++changes;
    };
  }
  TGuardedList list;
  int changes = 0;
};

TEST_F(StrValueStringListTest, SortedFindAndAdd) {
  list.Add("gamma", "3");
  list.Add("alpha", "1");
  list.Sort();
  EXPECT_EQ(changes, 2);  // Sort sends none
  Integer index = -1;
  EXPECT_FALSE(list.Find("Beta", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.Add("Beta", "2"), 1);
  EXPECT_THROW(list.Add("ALPHA", "x"), Exception);
  // The extra parentheses keep the commas in the type and the braces from being read as separators
  // of macro arguments.
  EXPECT_EQ(Items(list), (std::vector<std::pair<std::string, std::string>>{
                             {"alpha", "1"}, {"Beta", "2"}, {"gamma", "3"}}));
}

TEST_F(StrValueStringListTest, ValuesByKey) {
  list.Add("Host", "a");
  list.Add("host", "b");
  EXPECT_EQ(list.GetValueByKey("HOST"), "a");
  EXPECT_EQ(list.GetValueByKey("Port"), "");
  AnsiString value = "stale";
  EXPECT_FALSE(list.TryGetValue("Port", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(list.TryGetValue("host", value));
  EXPECT_EQ(value, "a");

  int checksBefore = list.checks;
  changes = 0;
  // Changes the first match only, in place: the key keeps its spelling "Host" and the second entry
  // keeps "b".
  list.SetValueByKey("HOST", "c");
  EXPECT_EQ(list.GetValue(0), "c");
  EXPECT_EQ(list.GetKey(0), "Host");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.checks, checksBefore);  // a replacement is not checked
  // Replacing a value does notify here, unlike in the integer list.
  list.SetValue(1, "d");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.checks, checksBefore);
}

TEST_F(StrValueStringListTest, NewKeyBySetValueByKeyAppendsEvenWhenSorted) {
  list.Add("b", "2");
  list.Add("c", "3");
  list.Sort();
  // A missing key is added at the end, index 2, where a sorted Add would have used index 0. As a
  // new entry it is checked, which makes three checks with the two Adds.
  list.SetValueByKey("a", "1");
  EXPECT_EQ(list.GetKey(2), "a");
  EXPECT_EQ(list.checks, 3);
}

TEST_F(StrValueStringListTest, RefusedEntryLeavesTheListUnchanged) {
  list.Add("a", "1");
  changes = 0;
  // The three ways to add an entry all run the check before they touch the list, so there is
  // nothing to undo and nothing to notify.
  EXPECT_THROW(list.Add("x-secret", "1"), Exception);
  EXPECT_THROW(list.SetValueByKey("x-secret", "1"), Exception);
  EXPECT_THROW(list.InsertItem(0, "x-secret", "1"), Exception);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(changes, 0);
}

TEST_F(StrValueStringListTest, AssignStringsSplitsNameValueLines) {
  TStringList lines;
  lines.Add("A=1");
  lines.Add("B=x=y");
  lines.Add("C");
  list.Add("keep", "me");
  changes = 0;
  // Appends to the present entries. Each line is split at its first '=', so "B=x=y" gives the
  // value "x=y", and a line without '=' gives an empty key and an empty value. The checks are one
  // for "keep" and three for the lines.
  list.AssignStrings(lines);
  EXPECT_EQ(Items(list), (std::vector<std::pair<std::string, std::string>>{
                             {"keep", "me"}, {"A", "1"}, {"B", "x=y"}, {"", ""}}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.checks, 4);
}

TEST_F(StrValueStringListTest, AssignStringsClosesTheBracketAfterAFailure) {
  // Sorting the empty list makes it refuse duplicates, so "K=2" fails after "k=1" is stored. The
  // first entry stays, and closing the bracket sends the one notification.
  list.Sort();
  TStringList lines;
  lines.Add("k=1");
  lines.Add("K=2");
  EXPECT_THROW(list.AssignStrings(lines), Exception);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(changes, 1);
  // The bracket is closed: the next change notifies at once.
  list.Delete(0);
  EXPECT_EQ(changes, 2);
}

TEST_F(StrValueStringListTest, UpdateBracketsNotifyOnceAtTheOutermostEnd) {
  list.BeginUpdate();
  list.Add("a", "1");
  list.Add("b", "2");
  list.Add("c", "3");
  EXPECT_EQ(changes, 0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);

  changes = 0;
  list.BeginUpdate();
  list.BeginUpdate();
  list.Delete(0);
  // Closes only the inner bracket. The outer one is still open, so nothing is sent until the last
  // EndUpdate.
  list.EndUpdate();
  EXPECT_EQ(changes, 0);
  list.Clear();
  list.EndUpdate();
  EXPECT_EQ(changes, 1);

  // An empty bracket still notifies once.
  changes = 0;
  list.BeginUpdate();
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
}

TEST_F(StrValueStringListTest, DeleteRemoveAndClearNotify) {
  list.Add("a", "1");
  list.Add("b", "2");
  list.Add("c", "3");
  changes = 0;
  // Matches "b" without regard to case. A key that is absent changes nothing, so it sends nothing
  // either.
  list.Remove("B");
  EXPECT_EQ(changes, 1);
  list.Remove("missing");
  EXPECT_EQ(changes, 1);
  list.Delete(0);
  list.Clear();
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_THROW(list.GetKey(0), EListError);
}

TEST(StrValueStringListLifeTest, DestructionSendsNoNotification) {
  int changes = 0;
  {
    TStrValueStringList list;
    list.Add("a", "1");
    // Attached after the Add, so only the destructor could raise the count.
    list.OnChange = [&](TObject*) { ++changes; };
  }
  EXPECT_EQ(changes, 0);
}

TEST_F(StrValueStringListTest, AssignReplacesTheDestinationInOneNotification) {
  TStrValueStringList source;
  source.Add("k1", "v1");
  source.Add("k2", "v2");
  list.Add("old", "x");
  changes = 0;
  // Emptying the list and adding two entries share one bracket, hence one notification. The copied
  // entries pass the destination's own check, so "old" and the two copies make three.
  list.Assign(&source);
  EXPECT_EQ(Items(list),
            (std::vector<std::pair<std::string, std::string>>{{"k1", "v1"}, {"k2", "v2"}}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.checks, 3);
  // Assigning a list to itself keeps it.
  list.Assign(&list);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(StrValueStringListTest, AssignOfARefusedEntryStillClosesTheBracket) {
  TStrValueStringList source;
  source.Add("ok", "1");
  // The source is of the plain class, so it accepts the key that the guarded destination refuses.
  source.Add("x-no", "2");
  changes = 0;
  // "ok" is copied before the refusal. The exception reaches the caller, yet the bracket is
  // closed, so the next Add notifies at once.
  EXPECT_THROW(list.Assign(&source), Exception);
  EXPECT_EQ(changes, 1);
  list.Add("later", "");
  EXPECT_EQ(changes, 2);
}

TEST(StrValueStringListAssignTest, AssignToAnotherClassRaisesTheAssignmentError) {
  TStrValueStringList list;
  TStringList other;
  try {
    // The message names the source class first and the destination second.
    other.Assign(&list);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TStrValueStringList to a TStringList");
  }
}

TEST_F(StrValueStringListTest, AddItemsAppendsInOneNotification) {
  TStrValueStringList source;
  source.Add("a", "1");
  source.Add("b", "2");
  list.Add("z", "0");
  changes = 0;
  list.AddItems(source);
  EXPECT_EQ(Items(list),
            (std::vector<std::pair<std::string, std::string>>{{"z", "0"}, {"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(changes, 1);
  // The source grows while it is being read, so the number of entries to copy must be fixed
  // beforehand: 3 becomes 6. A loop that asked for the count again each time would not end.
  list.AddItems(list);
  EXPECT_EQ(list.GetCount(), 6);
}

}  // namespace
