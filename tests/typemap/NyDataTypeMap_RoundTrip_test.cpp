/*
 * Runs converters in both directions on sample values and compares what comes back with what was
 * sent. RegisteredPairs picks the converter entries, a Slot holds one value in the layout its type
 * has in a record, and PairRules states the outcome the sample allows for a pair. The test
 * converts from one slot to a second and, unless the rule ends it earlier, on to a third of the
 * first type. After a conversion TakeResult has to run before the slot is read, because the
 * lengths reported by the converter are kept beside the bytes. The slots of a test share one
 * string heap, which must outlive them.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "memdata/MemData_Types.h"
#include "typemap/NyDataTypeMap_Converters.h"
#include "typemap/NyDataTypeMap_Routines.h"

// Every registered on-demand pair with a reverse converter: a sample value of the source type goes
// to the destination type and back through the registered converters, with the record slots,
// lengths, scales, string heap, BLOBs and Variant objects set up as the record store sets them.

namespace {

// These names become part of the test names, which gtest requires to be unique and made of
// letters, digits and underscores. A newly registered type needs a case here, or its pairs would
// share the name Unknown.
const char* TypeName(Word t) {
  switch (t) {
    case dtString:
      return "String";
    case dtExtString:
      return "ExtString";
    case dtWideString:
      return "WideString";
    case dtExtWideString:
      return "ExtWideString";
    case dtInt8:
      return "Int8";
    case dtUInt8:
      return "UInt8";
    case dtInt16:
      return "Int16";
    case dtUInt16:
      return "UInt16";
    case dtInt32:
      return "Int32";
    case dtUInt32:
      return "UInt32";
    case dtInt64:
      return "Int64";
    case dtUInt64:
      return "UInt64";
    case dtSingle:
      return "Single";
    case dtFloat:
      return "Float";
    case dtExtended:
      return "Extended";
    case dtCurrency:
      return "Currency";
    case dtBCD:
      return "BCD";
    case dtFMTBCD:
      return "FMTBCD";
    case dtDate:
      return "Date";
    case dtTime:
      return "Time";
    case dtDateTime:
      return "DateTime";
    case dtSQLTimeStamp:
      return "SQLTimeStamp";
    case dtSQLTimeStampOffset:
      return "SQLTimeStampOffset";
    case dtBool:
      return "Bool";
    case dtBytes:
      return "Bytes";
    case dtVarBytes:
      return "VarBytes";
    case dtExtBytes:
      return "ExtBytes";
    case dtExtVarBytes:
      return "ExtVarBytes";
    case dtBlob:
      return "Blob";
    case dtMemo:
      return "Memo";
    case dtWideMemo:
      return "WideMemo";
    case dtVariant:
      return "Variant";
    case dtGuid:
      return "Guid";
    default:
      return "Unknown";
  }
}

// The slot of these types holds a pointer to a string heap buffer instead of the value itself.
bool IsExt(Word t) {
  return t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes;
}
bool IsBlob(Word t) {
  return t == dtBlob || t == dtMemo || t == dtWideMemo;
}
// Types whose written length is taken from DestLen. A GUID belongs here because it is kept as its
// 38 characters of text; memos don't, as their BLOB knows its own size.
bool IsText(Word t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString ||
         t == dtGuid;
}

// The capacity a fixed destination of the type is given when the entry has no size converter.
Int32 DefaultCapacity(Word t) {
  // A GUID in braces takes 38 characters. The 100 for the other types agrees with the limit in
  // Slot::Clamp and fits the slot's 256 bytes even for wide text, which needs 200.
  switch (t) {
    case dtGuid:
      return 38;
    case dtString:
    case dtWideString:
    case dtExtString:
    case dtExtWideString:
    case dtBytes:
    case dtVarBytes:
    case dtExtBytes:
    case dtExtVarBytes:
      return 100;
    default:
      return 0;
  }
}

// Seventeen significant digits tell any two different doubles apart, so comparing the texts is as
// strict as comparing the values.
std::string Num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Printable bytes for the messages.
std::string Show(const std::string& s) {
  std::string r;
  // The unsigned type keeps a byte such as 0xFF at two hex digits; a signed char would be widened
  // with its sign and print more.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    }
  }
  return r;
}

const char* const SampleGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
// 2024-01-02 12:34:56.789: day 738887 (Python: date(2024,1,2).toordinal()), 45296789 ms.
constexpr Int32 SampleDay = 738887;
// 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789 = 45296789.
constexpr Int32 SampleTime = 45296789;

// One record slot of a type: the fixed bytes, or the heap buffer, BLOB or Variant object it
// refers to, with the length and scale the record keeps for it. Frees what it refers to.
class Slot {
 public:
  Slot(Word type, TStringHeap& heap) : type_(type), heap_(heap) {
    // Starts from zeros, so bytes a converter leaves alone have a known value when Canon reads
    // them.
    std::memset(bytes_, 0, sizeof bytes_);
    // BLOB and Variant slots need their object before any conversion, as a destination too. Heap
    // types start with a null reference instead, and their buffer comes from FillSample or from
    // the converter.
    if (IsBlob(type)) ref_ = (new TBlob(type == dtWideMemo))->GetHandle();
    if (type == dtVariant) ref_ = (new TVariantObject)->GetHandle();
  }
  // The slot frees what it refers to, so a copy would free the same buffer or object a second
  // time.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    // Heap buffers go back to the heap they came from, while the other references are handles that
    // must be turned back into objects first. Inline types have a null reference and free nothing.
    if (IsExt(type_))
      heap_.DisposeBuf(ref_);
    else if (ref_)
      TSharedObject::Free(TSharedObject::FromHandle(ref_));
  }

  // The sample value of the type.
  void FillSample() {
    // The numeric sample is 123 because it fits the smallest type, Int8 with its maximum of 127,
    // and is exact in the floating types. The binary sample has four bytes, the size of an Int32.
    switch (type_) {
      case dtBool:
        Store<Word>(bytes_, 0xFFFF);
        break;
      case dtInt8:
        Store<Int8>(bytes_, 123);
        break;
      case dtUInt8:
        Store<UInt8>(bytes_, 123);
        break;
      case dtInt16:
        Store<Int16>(bytes_, 123);
        break;
      case dtUInt16:
        Store<UInt16>(bytes_, 123);
        break;
      case dtInt32:
        Store<Int32>(bytes_, 123);
        break;
      case dtUInt32:
        Store<UInt32>(bytes_, 123);
        break;
      case dtInt64:
        Store<Int64>(bytes_, 123);
        break;
      case dtUInt64:
        Store<UInt64>(bytes_, 123);
        break;
      case dtSingle:
        Store<Single>(bytes_, 123.0f);
        break;
      case dtFloat:
      case dtCurrency:
        Store<Double>(bytes_, 123.0);
        break;
      case dtExtended:
        StoreExtended(bytes_, 123.0L);
        break;
      case dtBCD:
        // The integer holds the value times 10000, matching the scale of 4 set below: 123 becomes
        // 1230000.
        Store<Int64>(bytes_, 1230000);
        len_ = 19;
        scale_ = 4;
        break;
      case dtFMTBCD:
        Store<TBcd>(bytes_, StrToBcd("123"));
        len_ = 10;
        scale_ = 0;
        break;
      case dtDate:
        Store<Int32>(bytes_, SampleDay);
        break;
      case dtTime:
        Store<Int32>(bytes_, SampleTime);
        break;
      case dtDateTime:
        // Milliseconds counted in days of 86400000: the sum is 63839882096789, far below 2^53, so
        // the double holds it exactly.
        Store<Double>(bytes_, SampleDay * 86400000.0 + SampleTime);
        break;
      case dtSQLTimeStamp:
        Store(bytes_, TSQLTimeStamp{2024, 1, 2, 12, 34, 56, 789});
        break;
      case dtSQLTimeStampOffset:
        // The offset is minus three hours and thirty minutes: the hour carries the sign for both
        // fields.
        Store(bytes_, TSQLTimeStampOffset{2024, 1, 2, 12, 34, 56, 789, -3, 30});
        break;
      case dtString:
        std::memcpy(bytes_, "123", 3);
        len_ = 3;
        break;
      case dtBytes:
        std::memcpy(bytes_, "1234", 4);
        len_ = 4;
        break;
      case dtWideString:
        // Six bytes are three UTF-16 units; the length kept is in characters, not bytes.
        std::memcpy(bytes_, u"123", 6);
        len_ = 3;
        break;
      case dtVarBytes:
        // The value starts with a two-byte count, which the length kept beside it does not
        // include.
        Store<Word>(bytes_, 4);
        std::memcpy(bytes_ + 2, "1234", 4);
        len_ = 4;
        break;
      case dtGuid:
        std::memcpy(bytes_, SampleGuid, 38);
        len_ = 38;
        break;
      case dtExtString:
        ref_ = heap_.AllocStr("123", 3);
        len_ = 3;
        break;
      case dtExtBytes:
        ref_ = heap_.AllocStr("1234", 4);
        len_ = 4;
        break;
      case dtExtWideString:
        ref_ = heap_.AllocWideStr(u"123", 3);
        len_ = 3;
        break;
      case dtExtVarBytes:
        // Two bytes for the count and four for the data.
        ref_ = heap_.Alloc(6);
        Store<Word>(ref_, 4);
        std::memcpy(static_cast<Byte*>(ref_) + 2, "1234", 4);
        len_ = 4;
        break;
      case dtBlob:
        Blob()->Write(0, 4, "1234");
        break;
      case dtMemo:
        Blob()->Write(0, 3, "123");
        break;
      case dtWideMemo:
        // The BLOB is written in bytes, so three wide characters count as six.
        Blob()->Write(0, 6, u"123");
        break;
      case dtVariant:
        VariantObject()->Value = Variant(123);
        break;
      default:
        break;
    }
  }

  // Heap types give the address of the reference even while it is null, so that a converter can
  // store a new buffer there. BLOB and Variant types have a reference from the constructor on; the
  // remaining types give their inline bytes.
  void* Address() { return IsExt(type_) || ref_ ? static_cast<void*>(&ref_) : bytes_; }

  void SetAsSource(TConvertInfo& info) {
    info.Source = Address();
    info.SourceOffset = 0;
    info.SourceLen = len_;
    info.SourceScale = scale_;
  }
  // The length and scale passed here are what the destination offers. TakeResult later reads the
  // fields of the same info again for what was written.
  void SetAsDest(TConvertInfo& info, Int32 len, Int32 scale) {
    info.Dest = Address();
    info.DestOffset = 0;
    info.DestLen = len;
    info.DestScale = scale;
  }
  // What the record keeps of a written value: the length a text or binary converter reports.
  void TakeResult(const TConvertInfo& info) {
    // Where the length is found depends on the type: counted bytes carry it in their leading word,
    // dtBytes takes it from the source, text from DestLen. A wrong choice would make Canon compare
    // too many or too few bytes.
    if (IsText(type_) || type_ == dtExtBytes)
      len_ = info.DestLen;
    else if (type_ == dtBytes)
      len_ = info.SourceLen;
    else if (type_ == dtVarBytes)
      len_ = Load<Word>(bytes_);
    else if (type_ == dtExtVarBytes)
      len_ = ref_ ? Load<Word>(ref_) : 0;
    else {
      len_ = info.DestLen;
      scale_ = info.DestScale;
    }
  }

  // The value in a form two slots of the type compare by.
  std::string Canon() {
    switch (type_) {
      // Any nonzero word counts as true, so 0xFFFF and 1 compare as equal.
      case dtBool:
        return Load<Word>(bytes_) ? "true" : "false";
      case dtInt8:
        return std::to_string(Load<Int8>(bytes_));
      case dtUInt8:
        return std::to_string(Load<UInt8>(bytes_));
      case dtInt16:
        return std::to_string(Load<Int16>(bytes_));
      case dtUInt16:
        return std::to_string(Load<UInt16>(bytes_));
      case dtInt32:
      case dtDate:
      case dtTime:
        return std::to_string(Load<Int32>(bytes_));
      case dtUInt32:
        return std::to_string(Load<UInt32>(bytes_));
      case dtInt64:
      case dtBCD:
        return std::to_string(Load<Int64>(bytes_));
      case dtUInt64:
        return std::to_string(Load<UInt64>(bytes_));
      case dtSingle:
        return Num(Load<Single>(bytes_));
      case dtFloat:
      case dtCurrency:
      case dtDateTime:
        return Num(Load<Double>(bytes_));
      case dtExtended:
        return Num(static_cast<double>(LoadExtended(bytes_)));
      case dtFMTBCD: {
        // The value, not the digits held: 123.0000 is 123.
        std::string t(BcdToStr(Load<TBcd>(bytes_)));
        // Zeros are stripped only behind a decimal point; without this check 120 would turn into
        // 12.
        if (t.find('.') != std::string::npos) {
          while (t.back() == '0') t.pop_back();
          if (t.back() == '.') t.pop_back();
        }
        return t;
      }
      case dtSQLTimeStamp:
      case dtSQLTimeStampOffset:
        // The raw structure bytes are the form of comparison, 16 or 20 by type. InstantOf and
        // ZoneOf copy the 20 bytes back into the structure.
        return std::string(reinterpret_cast<const char*>(bytes_),
                           type_ == dtSQLTimeStamp ? 16 : 20);
      case dtString:
      case dtGuid:
        return std::string(reinterpret_cast<const char*>(bytes_), Clamp(len_));
      case dtWideString:
        return std::string(reinterpret_cast<const char*>(bytes_), 2 * Clamp(len_));
      case dtBytes:
        return std::string(reinterpret_cast<const char*>(bytes_), Clamp(len_));
      case dtVarBytes:
        return std::string(reinterpret_cast<const char*>(bytes_) + 2, Clamp(Load<Word>(bytes_)));
      case dtExtString:
      case dtExtBytes:
        // A null reference gives a text of its own, so a missing value is not mistaken for an
        // empty one.
        return ref_ ? std::string(static_cast<const char*>(ref_), len_) : "<nil>";
      case dtExtWideString:
        return ref_ ? std::string(static_cast<const char*>(ref_), 2 * len_) : "<nil>";
      case dtExtVarBytes:
        return ref_ ? std::string(static_cast<const char*>(ref_) + 2, Load<Word>(ref_)) : "<nil>";
      case dtBlob:
      case dtMemo:
      case dtWideMemo: {
        std::string s(Blob()->GetSize(), '\0');
        // The size was asked for first, and an empty BLOB is not read at all.
        if (!s.empty()) Blob()->Read(0, static_cast<UInt32>(s.size()), s.data());
        return s;
      }
      case dtVariant: {
        Variant& v = VariantObject()->Value;
        // The value only: a Variant read back from another type has that type's kind.
        std::string s;
        if (VarIsArray(v)) {
          // The element count is the high bound plus one for an array starting at 0. An empty
          // array has a high bound of -1 and so gives zero bytes.
          const Int32 n = VarArrayHighBound(v, 1) + 1;
          const void* p = VarArrayLock(v);
          // The bytes must be copied while the array is locked, as the pointer is valid only until
          // the unlock below.
          s.append(static_cast<const char*>(p), std::max(n, 0));
          VarArrayUnlock(v);
          return s;
        }
        return std::string(VarToStr(v));
      }
      default:
        return "?";
    }
  }

 private:
  // Keeps a negative or oversized length from leading a read out of the slot: at most 100
  // characters, 200 bytes when wide, or 102 with a leading count.
  static size_t Clamp(Int32 n) { return static_cast<size_t>(std::clamp(n, 0, 100)); }
  // Goes through the converters' own helper, so the test resolves the reference the same way they
  // do.
  TBlob* Blob() const { return TDataConverters::SlotBlob(&ref_); }
  TVariantObject* VariantObject() const { return TDataConverters::SlotVariantObject(&ref_); }

  Word type_;
  // Not owned; the heap has to be declared before the slots that use it.
  TStringHeap& heap_;
  alignas(16) Byte bytes_[256];
  // Stays null for inline types, which is how Address and the destructor recognise them.
  void* ref_ = nullptr;
  Int32 len_ = 0;
  Int32 scale_ = 0;
};

// ---------------------------------------------------------------------------------------------
// What the sample values allow

enum class TExpect {
  Lossless,  // there and back gives the sample
  Local,     // an offset timestamp comes back as the same instant at the machine's own offset
  Lossy,     // there succeeds; back need not give the sample
  Unfit,     // the sample does not fit the destination: the way there fails
};

struct TPairRule {
  std::vector<Word> sources;  // empty: any
  std::vector<Word> dests;
  TExpect expect;
  const char* reason;
};

// GUID columns are left out because their sample is GUID text, not "123", so the reasons given for
// these types would not hold for them.
const std::vector<Word> Texts = {dtString,        dtExtString, dtWideString,
                                 dtExtWideString, dtMemo,      dtWideMemo};
const std::vector<Word> Binaries = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob};

// The pairs that do not come back as they went for the sample values, with the reason; the first
// rule naming a pair decides, an empty set naming every type.
const std::vector<TPairRule> PairRules = {
    {Binaries,
     {dtBool, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt64, dtUInt64, dtFloat, dtCurrency,
      dtExtended, dtBCD, dtFMTBCD, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtGuid},
     TExpect::Unfit,
     "bytes convert only at the destination's own size; the sample has 4 (an Int32, Single, "
     "Date or Time)"},
    {Texts,
     {dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtGuid},
     TExpect::Unfit,
     "\"123\" is no date, time or GUID text"},
    {{dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset},
     {dtDate, dtTime},
     TExpect::Unfit,
     "a date or a time alone drops the other part (csDataTruncated)"},
    {{dtVariant}, {dtTime}, TExpect::Unfit, "123 as a date-time number has a date part"},
    {{dtSQLTimeStampOffset},
     {dtDateTime, dtSQLTimeStamp},
     TExpect::Local,
     "the way there gives the local date and time of the instant, the way back adds the local "
     "offset"},
    {{}, {dtBool}, TExpect::Lossy, "a Boolean keeps only true: 123 comes back as 1 or True"},
    {{dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset},
     {dtString, dtExtString, dtWideString, dtExtWideString},
     TExpect::Lossy,
     "the default time text has whole seconds: the milliseconds are dropped"},
    {{dtVariant}, {dtDate, dtDateTime}, TExpect::Lossy, "123 comes back as the date 1900-05-02"},
    {{dtVariant},
     {dtBytes, dtVarBytes, dtExtVarBytes},
     TExpect::Lossy,
     "the integer's raw bytes come back as a byte array"},
    {{}, {}, TExpect::Lossless, ""},
};

bool Holds(const std::vector<Word>& set, Word t) {
  return set.empty() || std::find(set.begin(), set.end(), t) != set.end();
}

const TPairRule* RuleOf(Word source, Word dest) {
  // The order of the rules matters. Bytes to Bool meets the rule for binary sources first and is
  // Unfit, while String to Bool passes the rule for texts, which doesn't list Bool, and ends at
  // the Lossy one. The last rule has two empty sets and so catches any remaining pair.
  for (const TPairRule& r : PairRules)
    if (Holds(r.sources, source) && Holds(r.dests, dest)) return &r;
  return nullptr;
}

// The 20 bytes of an offset timestamp as the instant they stand for: the minutes since 1970 of
// the date and time less the offset, then the seconds and the fraction field.
std::string InstantOf(const std::string& bytes) {
  TSQLTimeStampOffset ts;
  // Copied and not cast, since the characters of a string need not be aligned for the structure.
  std::memcpy(&ts, bytes.data(), sizeof ts);
  using namespace std::chrono;
  const Int64 days =
      sys_days(year(ts.Year) / month(ts.Month) / day(ts.Day)).time_since_epoch().count();
  // The minutes follow the sign of the hour: -3 and 30 give -180 - 30 = -210.
  const Int64 offset =
      60 * Int64(ts.TimeZoneHour) + (ts.TimeZoneHour >= 0 ? ts.TimeZoneMinute : -ts.TimeZoneMinute);
  // For the sample, day 19724 gives 28402560 minutes and 12:34 adds 754; taking away -210 leads to
  // 28403524, which is 16:04 UTC.
  const Int64 utc = days * 1440 + 60 * Int64(ts.Hour) + ts.Minute - offset;
  char text[64];
  std::snprintf(text, sizeof text, "%lld min %u.%03u s", static_cast<long long>(utc),
                unsigned(ts.Second), unsigned(ts.Fractions));
  return text;
}

// The zone fields of an offset timestamp, "+h:m" or "-h:m".
std::string ZoneOf(const std::string& bytes) {
  TSQLTimeStampOffset ts;
  std::memcpy(&ts, bytes.data(), sizeof ts);
  return std::to_string(ts.TimeZoneHour) + ":" + std::to_string(ts.TimeZoneMinute);
}

// The zone fields of the machine's offset from UTC as the local time gives it now.
std::string LocalZone() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC. Division and remainder both round toward zero, so -12600
  // gives -210 minutes and then "-3:30", the remainder's own sign being dropped.
  const long minutes = local.tm_gmtoff / 60;
  return std::to_string(minutes / 60) + ":" + std::to_string(std::labs(minutes % 60));
}

// ---------------------------------------------------------------------------------------------

struct TPair {
  // Points into the dictionary of the manager in RegisteredPairs, which owns the entry.
  const TOnDemandConverter* entry;
};

std::vector<TPair> RegisteredPairs() {
  // Static because the returned pairs keep pointing to its entries for the whole test run, long
  // after this function has returned.
  static const TConverterManager manager;
  std::vector<TPair> pairs;
  for (const TConverterDictionaryItem& item : manager.OnDemandConverters().Items()) {
    // Dictionary items without a value are passed over before the cast and the access below.
    if (!item.Value) continue;
    const auto* e = static_cast<const TOnDemandConverter*>(item.Value.get());
    if (e->ReverseConverter) pairs.push_back({e});
  }
  // Sorting by source and then destination type makes the order of the tests independent of the
  // order in the dictionary.
  std::sort(pairs.begin(), pairs.end(), [](const TPair& a, const TPair& b) {
    return a.entry->SourceDataType != b.entry->SourceDataType
               ? a.entry->SourceDataType < b.entry->SourceDataType
               : a.entry->DestDataType < b.entry->DestDataType;
  });
  return pairs;
}

class RoundTripTest : public ::testing::TestWithParam<TPair> {};

TEST_P(RoundTripTest, ThereAndBack) {
  const TOnDemandConverter& e = *GetParam().entry;
  const Word a = e.SourceDataType, b = e.DestDataType;
  const TPairRule* rule = RuleOf(a, b);
  // Has to stop the test here, since the rule is dereferenced below.
  ASSERT_NE(rule, nullptr);

  // Declared before the slots so that it is destroyed after them; their destructors still give
  // buffers back to it.
  TStringHeap heap;
  Slot original(a, heap), middle(b, heap), back(a, heap);
  original.FillSample();
  const std::string sample = original.Canon();

  TConvertInfo there;
  there.StringHeap = &heap;
  original.SetAsSource(there);
  // An entry may compute the destination's length and scale from those of the source. Without such
  // a function, text and binary types get their default capacity and the scale is 0.
  const Int32 destLen = e.CalcLength ? e.CalcLength(there.SourceLen) : DefaultCapacity(b);
  const Int32 destScale = e.CalcScale ? e.CalcScale(there.SourceScale) : 0;
  middle.SetAsDest(there, destLen, destScale);
  const TConvertStatus s1 = e.Converter(there);
  if (rule->expect == TExpect::Unfit) {
    // Any status other than success will do, and the way back is not tried.
    EXPECT_NE(s1, csSuccess) << "expected to fail: " << rule->reason;
    return;
  }
  ASSERT_EQ(int(s1), int(csSuccess)) << "there fails; sample " << Show(sample);
  // Moves the written length and scale into the slot, from where SetAsSource hands them to the way
  // back.
  middle.TakeResult(there);
  // For a lossy pair the test ends with the successful way there; the reverse converter is not
  // called.
  if (rule->expect == TExpect::Lossy) return;

  TConvertInfo home;
  home.StringHeap = &heap;
  middle.SetAsSource(home);
  back.SetAsDest(home, DefaultCapacity(a), 0);
  // Decimals need the precision and scale of the sample again. Canon shows the stored integer of a
  // BCD, so at a scale other than 4 the value 123 would no longer read 1230000.
  if (a == dtBCD || a == dtFMTBCD) back.SetAsDest(home, there.SourceLen, there.SourceScale);
  const TConvertStatus s2 = e.ReverseConverter(home);
  EXPECT_EQ(int(s2), int(csSuccess)) << "back fails; via " << Show(middle.Canon());
  back.TakeResult(home);
  // The raw bytes may differ here, so the instant and the zone are compared separately. On a
  // machine at UTC the sample's 12:34 at -3:30 comes back as 16:04 at 0:00, which is the same
  // instant.
  if (rule->expect == TExpect::Local) {
    EXPECT_EQ(InstantOf(back.Canon()), InstantOf(sample)) << "via " << Show(middle.Canon());
    EXPECT_EQ(ZoneOf(back.Canon()), LocalZone()) << "via " << Show(middle.Canon());
    return;
  }
  EXPECT_EQ(Show(back.Canon()), Show(sample)) << "via " << Show(middle.Canon());
}

INSTANTIATE_TEST_SUITE_P(Matrix, RoundTripTest, ::testing::ValuesIn(RegisteredPairs()),
                         [](const ::testing::TestParamInfo<TPair>& p) {
                           // Gives names such as StringToInt32, so a failing pair can be read off
                           // the report and selected with a filter.
                           return std::string(TypeName(p.param.entry->SourceDataType)) + "To" +
                                  TypeName(p.param.entry->DestDataType);
                         });

}  // namespace
