#include "core/NyFunctions_General.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// ---- GUID texts ----

TEST(GuidTextTest, TextWithAndWithoutBraces) {
  TGUID g{};
  g.D1 = 0x0123ABCD;
  EXPECT_EQ(GUIDToText(g, false), "0123ABCD-0000-0000-0000-000000000000");
  EXPECT_EQ(GUIDToText(g, true), "{0123ABCD-0000-0000-0000-000000000000}");
  TGUID h{0x89abcdef, 0x0123, 0xfedc, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  EXPECT_EQ(GUIDToText(h, false), "89ABCDEF-0123-FEDC-0123-456789ABCDEF");
}

TEST(GuidTextTest, ParseOnlyTheBracedForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"{89ABCDEF-0123-FEDC-0123-456789ABCDEF}", true},
      {"{89abcdef-0123-fedc-0123-456789abcdef}", true},
      {"89ABCDEF-0123-FEDC-0123-456789ABCDEF", false},
      {"{89ABCDEF-0123-FEDC-0123-456789ABCDE}", false},
      {"{89ABCDEF-0123-FEDC-0123-456789ABCDEF", false},
      {"{89ABCDEF_0123-FEDC-0123-456789ABCDEF}", false},
      {"{89ABCDEG-0123-FEDC-0123-456789ABCDEF}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    TGUID g{};
    EXPECT_EQ(TryStrToGUID(c.text, g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(g.D1, 0x89ABCDEFu);
      EXPECT_EQ(g.D2, 0x0123);
      EXPECT_EQ(g.D3, 0xFEDC);
      const Byte d4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
      EXPECT_EQ(std::memcmp(g.D4, d4, 8), 0);
    }
  }
}

// ---- Variant-array errors ----

TEST(SafeArrayTest, CheckPassesNonNegativeCodes) {
  EXPECT_EQ(SafeArrayCheck(0), 0);
  EXPECT_EQ(SafeArrayCheck(1), 1);
  EXPECT_THROW(SafeArrayCheck(-1), ESafeArrayError);
}

TEST(SafeArrayTest, ErrorRaisesTheClassOfTheCode) {
  struct Case {
    UInt32 code;
    const TClass* cls;
    const char* message;
  };
  const Case cases[] = {
      {0x8002000B, ESafeArrayBoundsError::StaticClass(), "Variant array bounds error"},
      {0x8002000D, ESafeArrayLockedError::StaticClass(), "Variant array locked"},
      {0x8002000C, ESafeArrayError::StaticClass(),
       "Unexpected variant or safe array error: 8002000C"},
      {0x80070057, ESafeArrayError::StaticClass(),
       "Unexpected variant or safe array error: 80070057"},
  };
  for (const Case& c : cases) {
    try {
      SafeArrayCheck(static_cast<Int32>(c.code));
      FAIL();
    } catch (const ESafeArrayError& e) {
      EXPECT_EQ(e.ClassType(), c.cls);
      EXPECT_EQ(e.Message, c.message);
      EXPECT_EQ(static_cast<UInt32>(e.ErrorCode), c.code);
    }
  }
}

TEST(SafeArrayTest, CreateVarArrayOfBytes) {
  Variant v;
  const Int32 bounds[] = {0, 3};
  CreateVarArray(v, bounds, varByte);
  EXPECT_TRUE(VarIsArray(v));
  EXPECT_EQ(VarArrayLowBound(v, 1), 0);
  EXPECT_EQ(VarArrayHighBound(v, 1), 3);
  const Int32 twoDims[] = {0, 1, 0, 1};
  EXPECT_THROW(CreateVarArray(v, twoDims, varByte), EVariantArrayCreateError);
}

// ---- Strings ----

TEST(StringRoutinesTest, LeftAndRight) {
  EXPECT_EQ(LeftStr("abcdef", 2), "ab");
  EXPECT_EQ(LeftStr("ab", 5), "ab");
  EXPECT_EQ(LeftStr("ab", 0), "");
  EXPECT_EQ(LeftStr("ab", -1), "");
  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("ab", 0), "");
}

TEST(StringRoutinesTest, PosFrom) {
  struct Case {
    const char* sub;
    const char* s;
    Integer offset;
    Integer pos;
  };
  const Case cases[] = {
      {"b", "abcabc", 1, 2}, {"b", "abcabc", 3, 5},  {"b", "abcabc", 6, 0},
      {"b", "abcabc", 0, 2}, {"b", "abcabc", -4, 2}, {"", "abc", 1, 0},
      {"B", "abc", 1, 0},    {"bc", "abcabc", 5, 5}, {"abc", "ab", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PosFrom(c.sub, c.s, c.offset), c.pos) << c.sub << " in " << c.s << " @" << c.offset;
}

TEST(StringRoutinesTest, UnquoteStr) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"'a''b'", "a'b"},                  // quoted: quotes dropped, doubled quote made single
      {"'ab'cd", "ab"},                   // text after the closing quote is dropped
      {"ab", "ab"},                       // unquoted
      {"''", ""},                         // two quotes alone
      {"'ab", "'ab"},                     // unterminated
      {"", ""},          {"''x", "''x"},  // an empty quoted part with text after it
      {"'a b'", "a b"},  {"''''", "'"},  {"a'b'", "a'b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnquoteStr(c.in, '\''), c.out) << c.in;
  EXPECT_EQ(UnquoteStr("\"x\"\"y\"", '"'), "x\"y");
  EXPECT_EQ(UnquoteStr("'x'", '"'), "'x'");
}

TEST(StringRoutinesTest, IndexOfTextIsCaseSensitive) {
  const AnsiString values[] = {"alpha", "Beta", "beta"};
  EXPECT_EQ(IndexOfText("beta", values), 2);
  EXPECT_EQ(IndexOfText("Beta", values), 1);
  EXPECT_EQ(IndexOfText("ALPHA", values), -1);
  EXPECT_EQ(IndexOfText("x", std::span<const AnsiString>()), -1);
}

TEST(StringRoutinesTest, FirstWords) {
  AnsiString s = "key = value = more";
  EXPECT_EQ(ExtractFirstWord(s, " = "), "key");
  EXPECT_EQ(s, "value = more");
  EXPECT_EQ(ExtractFirstWord(s, " = "), "value");
  EXPECT_EQ(s, "more");
  EXPECT_EQ(ExtractFirstWord(s, " = "), "more");
  EXPECT_EQ(s, "");
  EXPECT_EQ(GetFirstWord("a.b.c", "."), "a");
  EXPECT_EQ(GetFirstWord("abc", "."), "abc");
  EXPECT_EQ(GetFirstWord(".x", "."), "");
}

TEST(StringRoutinesTest, SplitByDelimiters) {
  struct Case {
    const char* s;
    const char* delimiters;
    std::vector<AnsiString> parts;
  };
  const Case cases[] = {
      {"", ",", {}},
      {"a", ",", {"a"}},
      {"a,b", ",", {"a", "b"}},
      {",", ",", {"", ""}},
      {"a,", ",", {"a", ""}},
      {",a", ",", {"", "a"}},
      {"a,,b;c", ",;", {"a", "", "b", "c"}},
      {"a b", "", {"a b"}},
  };
  for (const Case& c : cases) {
    std::vector<AnsiString> parts = {"stale"};
    SplitByDelimiters(parts, c.s, c.delimiters);
    EXPECT_EQ(parts, c.parts) << "'" << c.s << "'";
  }
}

TEST(StringRoutinesTest, FillAndCharacterTests) {
  AnsiString s = "old";
  FillString(s, '*', 3);
  EXPECT_EQ(s, "***");
  FillString(s, '*', 0);
  EXPECT_EQ(s, "");
  WideString w;
  FillWideString(w, u'\u00e9', 2);
  EXPECT_EQ(w, u"\u00e9\u00e9");

  TSysCharSet set;
  set.set('a').set(0xFF);
  EXPECT_TRUE(IsCharInSet('a', set));
  EXPECT_TRUE(IsCharInSet('\xFF', set));
  EXPECT_FALSE(IsCharInSet('b', set));
  EXPECT_TRUE(CharInString('c', "abc"));
  EXPECT_FALSE(CharInString('d', "abc"));

  AnsiString t = "abc";
  SetStrLength(t, 1);
  EXPECT_EQ(t, "a");
  EXPECT_EQ(StringLength(t), 1);
}

TEST(StringRoutinesTest, IsValidIntegerCoversTheInt64Range) {
  EXPECT_TRUE(IsValidInteger("0"));
  EXPECT_TRUE(IsValidInteger("-9223372036854775808"));
  EXPECT_TRUE(IsValidInteger("9223372036854775807"));
  EXPECT_FALSE(IsValidInteger("9223372036854775808"));
  EXPECT_FALSE(IsValidInteger("12a"));
  EXPECT_FALSE(IsValidInteger("1.5"));
  EXPECT_FALSE(IsValidInteger(""));
}

TEST(StringRoutinesTest, CacheMetadataTexts) {
  const char* texts[] = {"False", "Hour", "Day", "Month", "True", "False"};
  for (int v = 0; v <= 5; ++v) EXPECT_EQ(CacheMetadataToStr(v), texts[v]);
  EXPECT_EQ(CacheMetadataToStr(-1), "False");
  EXPECT_EQ(CacheMetadataToStr(cmTrue), "True");
}

// ---- Pointers and bytes ----

TEST(PointerRoutinesTest, CompareAsUnsignedAddresses) {
  Byte buf[8] = {};
  EXPECT_EQ(PtrCompare(buf, buf + 1), -1);
  EXPECT_EQ(PtrCompare(buf + 1, buf), 1);
  EXPECT_EQ(PtrCompare(buf, buf), 0);
  EXPECT_EQ(PtrSubtract(buf + 5, buf), 5);
  EXPECT_EQ(PtrSubtract(buf, buf + 5), -5);
  EXPECT_EQ(PtrOffsetCompare(buf, 3, buf + 1, 2), 0);
  EXPECT_EQ(PtrOffsetCompare(buf, 4, buf + 1, 2), 1);
  EXPECT_EQ(PtrOffsetCompare(buf + 4, -4, buf, 1), -1);
  EXPECT_EQ(PtrOffsetCompare64(buf, Int64(1) << 40, buf, Int64(1) << 39), 1);
  // The high address compares above a low one, not below as a signed value would.
  const void* high = reinterpret_cast<const void*>(~NativeUInt(0));
  EXPECT_EQ(PtrCompare(high, buf), 1);
}

TEST(PointerRoutinesTest, BitsAndBytes) {
  EXPECT_EQ(SwapByteOrder32(0x11223344u), 0x44332211u);
  EXPECT_EQ(IntBitsToSingle(0x3F800000), 1.0f);
  EXPECT_EQ(SingleToIntBits(-2.0f), static_cast<Int32>(0xC0000000));
  // 1.0 as an 80-bit float: mantissa 0x8000000000000000, exponent 0x3FFF.
  const TBytes one = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(ExtendedToByteArray(1.0L), one);
  EXPECT_EQ(BytesToExtended(one.data()), 1.0L);
  TBytes minusHalf = ExtendedToByteArray(-0.5L);
  EXPECT_EQ(minusHalf, (TBytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0xBF}));
}

TEST(PointerRoutinesTest, GetDivisorNotAbove) {
  struct Case {
    Integer n, limit, result;
  };
  const Case cases[] = {
      {60, 10, 10},
      {60, 7, 5},
      {8, 4, 4},
      {1, 10, 1},
      {13, 100, 1},
      {49, 50, 49},
      {7, 7, 7},
      {60, 1, 1},
      {64, 100, 64},
      {1024, 100, 64},
      // 5 is taken, 3 would pass the limit, then 2 still fits.
      {30, 12, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDivisorNotAbove(c.n, c.limit), c.result) << c.n << ", " << c.limit;
}

// ---- Tick intervals ----

TEST(TickTest, IntervalsAcrossTheWrap) {
  struct Case {
    UInt32 start, finish, interval;
  };
  const Case cases[] = {
      {4294967290u, 5, 11}, {5, 5, 0},       {0, 4294967295u, 4294967295u},
      {4294967295u, 0, 1},  {100, 250, 150},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTickInterval(c.start, c.finish), c.interval);
  EXPECT_EQ(GetTickInterval64(10, 4000000000000ull), 3999999999990ull);
}

TEST(TickTest, TickCountIsMonotonicMilliseconds) {
  UInt32 t0 = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  UInt32 t1 = GetTickCount();
  EXPECT_GE(GetTickInterval(t0, t1), 15u);
  EXPECT_LT(GetTickInterval(t0, t1), 5000u);
}

// ---- Threads ----

TEST(ThreadRoutinesTest, CurrentThreadTests) {
  EXPECT_TRUE(IsMainThread());
  EXPECT_TRUE(IsCurrentThread(TThread::CurrentThreadId()));
  bool otherIsMain = true;
  bool otherIsCurrent = true;
  TThreadID mine = TThread::CurrentThreadId();
  std::thread([&] {
    otherIsMain = IsMainThread();
    otherIsCurrent = IsCurrentThread(mine);
  }).join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_FALSE(otherIsCurrent);
}

TEST(ThreadRoutinesTest, SynchronizeRunsBeforeReturningAndPassesExceptions) {
  int runs = 0;
  SynchronizeMethod([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  std::thread([&] { SynchronizeWith(nullptr, [&] { ++runs; }); }).join();
  EXPECT_EQ(runs, 2);
  EXPECT_THROW(SynchronizeMethod([] { throw EConvertError("bad"); }), EConvertError);
  bool thrown = false;
  std::thread([&] {
    try {
      SynchronizeMethod([] { throw EConvertError("bad"); });
    } catch (const EConvertError&) {
      thrown = true;
    }
  }).join();
  EXPECT_TRUE(thrown);
}

void CountProc() {
  static std::atomic<int> counter{0};
  ++counter;
}

TEST(ThreadRoutinesTest, SynchronizeProcRunsAPlainRoutine) {
  EXPECT_NO_THROW(SynchronizeProc(&CountProc));
  EXPECT_NO_THROW(SynchronizeProc(nullptr));
}

TEST(ThreadRoutinesTest, SynchronisedMethodsOfOtherThreadsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        SynchronizeMethod([&] {
          int now = ++inside;
          if (now > maxInside) maxInside = now;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          --inside;
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside.load(), 1);
}

// A worker inside a synchronised method waits for the main thread, which synchronises too:
// the main thread runs its method at once, so neither waits for the other forever.
TEST(ThreadRoutinesTest, MainThreadNeverWaitsForASynchronisedWorker) {
  auto mainDone = CreateEvent(false);
  auto workerInside = CreateEvent(false);
  TWaitResult workerWait = wrError;
  std::thread worker([&] {
    SynchronizeMethod([&] {
      workerInside->SetEvent();
      workerWait = mainDone->WaitFor(30000);
    });
  });
  EXPECT_EQ(workerInside->WaitFor(30000), wrSignaled);  // the worker is joined below
  bool ran = false;
  SynchronizeMethod([&] { ran = true; });
  mainDone->SetEvent();
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(workerWait, wrSignaled);
}

void NoOp(void*) {}
void OtherOp(void*) {}

TEST(ThreadRoutinesTest, SameMethodComparesCodeAndData) {
  int a = 0, b = 0;
  EXPECT_TRUE(SameMethod(TMethod{&NoOp, &a}, TMethod{&NoOp, &a}));
  EXPECT_FALSE(SameMethod(TMethod{&NoOp, &a}, TMethod{&NoOp, &b}));
  EXPECT_FALSE(SameMethod(TMethod{&NoOp, &a}, TMethod{&OtherOp, &a}));
  EXPECT_TRUE(SameMethod(TMethod{}, TMethod{}));
}

TEST(ThreadRoutinesTest, CreateEventIsManualResetWithTheInitialState) {
  auto on = CreateEvent(true);
  EXPECT_TRUE(on->ManualReset());
  EXPECT_EQ(on->WaitFor(0), wrSignaled);
  EXPECT_EQ(on->WaitFor(0), wrSignaled);  // stays signalled
  auto off = CreateEvent(false);
  EXPECT_EQ(off->WaitFor(0), wrTimeout);
  off->SetEvent();
  EXPECT_EQ(off->WaitFor(0), wrSignaled);
}

// ---- Class tests ----

TEST(ClassTestTest, ByClassAndByName) {
  TNyObjectList list;
  const TObject* obj = &list;
  EXPECT_TRUE(IsClass(obj, TNyObjectList::StaticClass()));
  EXPECT_TRUE(IsClass(obj, TList::StaticClass()));
  EXPECT_TRUE(IsClass(obj, TObject::StaticClass()));
  EXPECT_FALSE(IsClass(obj, TIntValueStringList::StaticClass()));
  EXPECT_FALSE(IsClass(nullptr, TObject::StaticClass()));

  EXPECT_TRUE(IsClassByName(obj, "TNyObjectList"));
  EXPECT_TRUE(IsClassByName(obj, "TList"));
  EXPECT_TRUE(IsClassByName(obj, "TObject"));
  EXPECT_FALSE(IsClassByName(obj, "tlist"));
  EXPECT_FALSE(IsClassByName(obj, "TLis"));
  EXPECT_FALSE(IsClassByName(nullptr, "TObject"));
}

TEST(ClassTestTest, ClassesOfAnotherModuleMatchByName) {
  // Another module's copy of TList: a separate metaclass object with the same name.
  TClass otherObject("TObject", nullptr);
  TClass otherList("TList", &otherObject);
  TClass unrelated("TStream", &otherObject);
  TNyObjectList list;
  EXPECT_FALSE(IsClass(&list, &otherList));
  EXPECT_TRUE(IsClassOfName(&list, &otherList));
  EXPECT_FALSE(IsClassOfName(&list, &unrelated));
  EXPECT_FALSE(IsClassOfName(nullptr, &otherList));
  EXPECT_EQ(IsClassTest, &IsClassOfName);
  EXPECT_TRUE(IsClassTest(&list, &otherList));
}

// ---- Hexadecimal texts ----

TEST(HexTextTest, BytesToHex) {
  EXPECT_EQ(BytesToHex(TBytes{0x00, 0xAB}), "00ab");
  EXPECT_EQ(BytesToHex(TBytes{}), "");
  EXPECT_EQ(BytesToHex(TBytes{0xFF, 0x10, 0x0F, 0x9A}), "ff100f9a");
  EXPECT_EQ(BytesToHexSep(TBytes{0x00, 0xAB}, ":"), "00:ab");
  EXPECT_EQ(BytesToHexSep(TBytes{0x01, 0x02, 0x03}, "-+"), "01-02-03");
  EXPECT_EQ(BytesToHexSep(TBytes{0x7F}, ":"), "7f");
  EXPECT_EQ(BytesToHexSep(TBytes{}, ":"), "");
  try {
    BytesToHexSep(TBytes{0x01}, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
}

TEST(HexTextTest, EveryByteRoundTrips) {
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<Byte>(i);
  AnsiString text = BytesToHex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  EXPECT_EQ(HexToBytes(text), all);
}

TEST(HexTextTest, HexToBytes) {
  struct Case {
    const char* text;
    TBytes bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {0x0A, 0xBC}},
      {"0g12", {0x00, 0x00}},  // stops at the pair "0g"
      {"0G12", {0x00, 0x12}},  // "G" lies inside "0".."f" and counts as 0
      {"ABCDEF", {0xAB, 0xCD, 0xEF}},
      {"aBcD", {0xAB, 0xCD}},
      {"f", {0x0F}},
      {"0:", {0x00}},
      {"12 345", {0x12, 0x00, 0x00}},  // a blank lies outside: stops at the pair " 3"
      {"z12", {0x00, 0x00}},           // odd length, first character outside: nothing converted
  };
  for (const Case& c : cases) EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
}

// ---- Hash ----

// Expected values from an independent implementation of the published byte-oriented lookup3
// (which reproduces its published values: "" -> 0xdeadbeef, "Four score and seven years ago"
// -> 0x17770551 with initval 0 and 0xcd628161 with initval 1), with length * 4 in the initial
// value as this hash adds.
TEST(HashTest, Lookup3KnownValues) {
  std::string upTo25;
  for (int i = 0; i < 25; ++i) upTo25 += static_cast<char>(i);
  struct Case {
    std::string data;
    UInt32 initVal;
    UInt32 hash;
  };
  const Case cases[] = {
      {"", 0, 0xDEADBEEF},
      {"", 1, 0xDEADBEF0},
      {"Four score and seven years ago", 0, 0xA3CF528B},
      {"Four score and seven years ago", 1, 0x52D83471},
      {"a", 0, 0x20C3349D},
      {"abc", 7, 0xA42CFE1C},
      {"abcdefghijkl", 0, 0xD979D28A},   // exactly one block: final, no mix
      {"abcdefghijklm", 0, 0x1E3E298C},  // one mix, then one byte
      {upTo25.substr(0, 24), 0x12345678, 0x6DB05520},
      {upTo25, 0xFFFFFFFF, 0x55BE0A4D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HashLookup3(c.data.data(), c.data.size(), c.initVal), c.hash) << c.data.size();
    EXPECT_EQ(HashLookup3Bytes(c.data.data(), c.data.size(), c.initVal), c.hash);
    EXPECT_EQ(HashOfString(c.data, c.initVal), c.hash);
    EXPECT_EQ(HashOfRawString(c.data, c.initVal), c.hash);
  }
}

TEST(HashTest, AlignmentDoesNotMatter) {
  const std::string text = "Four score and seven years ago";
  for (size_t offset = 0; offset < 8; ++offset) {
    std::vector<char> buf(offset + text.size());
    std::memcpy(buf.data() + offset, text.data(), text.size());
    EXPECT_EQ(HashLookup3(buf.data() + offset, text.size(), 0), 0xA3CF528Bu) << offset;
  }
}

TEST(HashTest, WideStringHashesItsLittleEndianBytes) {
  const Byte bytes[] = {'a', 0, 0xE9, 0, 0x3D, 0xD8};
  EXPECT_EQ(HashOfWideString(u"a\u00e9\xD83D", 3), HashLookup3(bytes, sizeof bytes, 3));
  EXPECT_EQ(HashOfWideString(u"", 0), 0xDEADBEEFu);
}

TEST(HashTest, RotationAndSteps) {
  EXPECT_EQ(Lookup3Rot(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(Lookup3Rot(0x12345678u, 8), 0x34567812u);
  // The empty-input tail of a one-byte hash: a = b = c = init + 'a', then final.
  UInt32 a = 0xDEADBEEFu + 4 + 'a', b = 0xDEADBEEFu + 4, c = 0xDEADBEEFu + 4;
  HashLookup3Final(a, b, c);
  EXPECT_EQ(c, 0x20C3349Du);
}

// ---- Module and process ----

TEST(ModuleTest, FileAndFolderOfThisModule) {
  AnsiString name = GetModuleFileName();
  AnsiString folder = GetModulePath();
  EXPECT_EQ(name, "core_tests");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + name));
}

TEST(ModuleTest, ProcessOwnerIsTheRealUser) {
  const passwd* pw = getpwuid(getuid());
  AnsiString expected = pw ? AnsiString(pw->pw_name) : std::to_string(getuid());
  EXPECT_EQ(GetProcessOwner(), expected);
}

}  // namespace
