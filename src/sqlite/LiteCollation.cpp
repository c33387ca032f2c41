/*
 * Connects native compare routines to SQLite as collations. The manager wraps each routine in a
 * descriptor, gives the engine a raw pointer to it and keeps the descriptor in an owning list. For
 * a comparison the engine hands that pointer to the callback, which calls the descriptor's
 * Compare; that converts the engine's bytes to the text form its routine takes. The pointer is
 * shared by engine and list, so the normal removal path goes to the engine first and to the list
 * only on success. The built-in UniNoCase routine is registered the same way as a caller's own.
 */
#include "sqlite/LiteCollation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/NyFunctions_Locale.h"
#include "rtl/Locale.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteClasses_Connection.h"

NY_CLASS_IMPL(TCustomLiteCollationDesc, TObject)
NY_CLASS_IMPL(TLiteCollationDesc, TCustomLiteCollationDesc)
NY_CLASS_IMPL(TLiteAnsiCollationDesc, TLiteCollationDesc)
NY_CLASS_IMPL(TLiteWideCollationDesc, TCustomLiteCollationDesc)
NY_CLASS_IMPL(TSQLiteCollationManager, TObject)

namespace {

// Registering and unregistering share this constant because FindCollation matches the spelling
// exactly.
constexpr std::string_view UniNoCaseName = "UniNoCase";

// The case mapping of UniNoCase: the same for every process, whatever its LANG.
const TLocale& FoldLocale() {
  // A function-local static: the locale is built on the first call and shared by later
  // comparisons.
  static TImmortal<TLocale> locale("C.UTF-8");
  return locale.value;
}

// The upper case of the code point at Index (one or two units) into Out; Index moves past it.
// The case of one code point is one code point, so at most two units come back; texts this
// short never allocate.
std::size_t UpperCodePoint(std::u16string_view Text, std::size_t& Index, char16_t (&Out)[2]) {
  // Index must be inside Text. A surrogate without its partner counts as one unit, so Index moves
  // on by at least one and the caller's loop ends.
  const std::size_t units =
      IsHighSurrogate(Text[Index]) && Index + 1 < Text.size() && IsLowSurrogate(Text[Index + 1])
          ? 2
          : 1;
  const WideString upper = FoldLocale().UpperCase(Text.substr(Index, units));
  Index += units;
  // The cap keeps the copy inside Out, which holds two units.
  const std::size_t count = std::min<std::size_t>(upper.size(), 2);
  std::copy_n(upper.data(), count, Out);
  return count;
}

// Bytes first, then length: the order a comparison falls back to when its routine fails.
int CompareBytes(int Length1, const void* Text1, int Length2, const void* Text2) noexcept {
  // A negative length counts as 0, and with nothing in common memcmp is skipped, so the pointers
  // are not read. For "ab" and "abc" the common 2 bytes are equal and the lengths 2 and 3 give -1.
  const int common = std::max(0, std::min(Length1, Length2));
  const int c = common ? std::memcmp(Text1, Text2, static_cast<std::size_t>(common)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return Length1 < Length2 ? -1 : (Length1 > Length2 ? 1 : 0);
}

// A UTF-16 engine text; its buffer need not be aligned for char16_t.
WideString WideOf(Int32 Length, const void* Text) {
  // Length is in bytes, two per unit; an odd last byte is dropped, so 5 bytes give 2 units.
  WideString wide(static_cast<std::size_t>(std::max(Length, 0)) / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), Text, wide.size() * 2);
  return wide;
}

}  // namespace

// Each side has a small buffer with the upper-cased units of its current code point, refilled once
// it is used up. Working piece by piece stops at the first difference without converting the whole
// texts. "ab" and "AB" give 0; "a" and "AB" match on the first unit, then the first text has
// ended, giving -1.
Int32 UniNoCaseCompare(std::u16string_view Str1, std::u16string_view Str2) {
  std::size_t i = 0, j = 0;
  char16_t upper1[2], upper2[2];
  std::size_t count1 = 0, count2 = 0, at1 = 0, at2 = 0;
  for (;;) {
    if (at1 == count1 && i < Str1.size()) {
      count1 = UpperCodePoint(Str1, i, upper1);
      at1 = 0;
    }
    if (at2 == count2 && j < Str2.size()) {
      count2 = UpperCodePoint(Str2, j, upper2);
      at2 = 0;
    }
    // A buffer still used up after the refill step means that its text has no more units.
    const bool end1 = at1 == count1;
    const bool end2 = at2 == count2;
    if (end1 || end2) return end1 && end2 ? 0 : (end1 ? -1 : 1);
    // Units are compared, not code points: U+10400 starts with the unit D801 and so sorts before
    // U+FF21, although its code point is larger.
    if (upper1[at1] != upper2[at2]) return upper1[at1] < upper2[at2] ? -1 : 1;
    ++at1;
    ++at2;
  }
}

int CollationCallback(void* Data, int Length1, const void* Text1, int Length2,
                      const void* Text2) noexcept {
  // No exception may leave this function: it is noexcept, so one would end the process. A null
  // Data also ends in the byte comparison.
  try {
    if (auto* desc = static_cast<TCustomLiteCollationDesc*>(Data))
      return desc->Compare(Length1, Text1, Length2, Text2);
  } catch (...) {
    // The engine needs an answer: the byte order keeps the comparison total.
  }
  return CompareBytes(Length1, Text1, Length2, Text2);
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TCustomLiteCollationDesc::TCustomLiteCollationDesc(TSQLiteConnection* Connection,
                                                   std::string_view CollationName)
    : Connection(Connection),
      CollationName(CollationName),
      TextRepresentation(Connection->IsUtf8Text() ? SQLITE_UTF16 : SQLITE_UTF8) {}

void TCustomLiteCollationDesc::RegisterCollation() {
  // Without a handle there is nothing to register with.
  if (!Connection->GetConnected()) return;
  // Here "this" is a TCustomLiteCollationDesc pointer, exactly the type CollationCallback casts
  // the void pointer back to. The engine keeps it, so the descriptor must outlive the
  // registration.
  Connection->GetAPI()->sqlite3_create_collation(Connection->Handle(), CollationName.c_str(),
                                                 TextRepresentation, this, &CollationCallback);
}

Int32 TCustomLiteCollationDesc::UnRegisterCollation() {
  if (!Connection->GetConnected()) return SQLITE_OK;
  // A null routine deletes the collation. The engine keeps collations by name and encoding, so
  // both must equal those used to register.
  return Connection->GetAPI()->sqlite3_create_collation(Connection->Handle(), CollationName.c_str(),
                                                        TextRepresentation, nullptr, nullptr);
}

TLiteCollationDesc::TLiteCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                                       TLiteCollation CompareProc)
    : TCustomLiteCollationDesc(Connection, Name), CompareProc(CompareProc) {
  NY_ASSERT(CompareProc, "LiteCollation");
}

TLiteCollationDesc::TLiteCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                                       TLiteCollationMethod CompareMethod)
    : TCustomLiteCollationDesc(Connection, Name), CompareMethod(std::move(CompareMethod)) {
  // The member is tested, not the parameter of the same name, which has already been moved from.
  NY_ASSERT(this->CompareMethod, "LiteCollation");
}

Int32 TLiteCollationDesc::Compare(Int32 Length1, const void* Text1, Int32 Length2,
                                  const void* Text2) {
  // These own the converted texts that the views point into, so they must live until the routine
  // returns.
  AnsiString text1, text2;
  std::string_view str1, str2;
  if (TextRepresentation == SQLITE_UTF16) {
    text1 = WideToUtf8Str(WideOf(Length1, Text1));
    text2 = WideToUtf8Str(WideOf(Length2, Text2));
    str1 = text1;
    str2 = text2;
  } else {
    // No copy is made here: the views look straight into the engine's buffers and are valid only
    // during this call.
    str1 = std::string_view(static_cast<const char*>(Text1), std::max(Length1, 0));
    str2 = std::string_view(static_cast<const char*>(Text2), std::max(Length2, 0));
  }
  // Each constructor sets one of the two routines, and an empty CompareMethod selects CompareProc.
  return CompareMethod ? CompareMethod(str1, str2) : CompareProc(str1, str2);
}

TLiteWideCollationDesc::TLiteWideCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                                               TLiteWideCollation CompareProc)
    : TCustomLiteCollationDesc(Connection, Name), CompareProc(CompareProc) {
  NY_ASSERT(CompareProc, "LiteCollation");
}

TLiteWideCollationDesc::TLiteWideCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                                               TLiteWideCollationMethod CompareMethod)
    : TCustomLiteCollationDesc(Connection, Name), CompareMethod(std::move(CompareMethod)) {
  NY_ASSERT(this->CompareMethod, "LiteCollation");
}

Int32 TLiteWideCollationDesc::Compare(Int32 Length1, const void* Text1, Int32 Length2,
                                      const void* Text2) {
  WideString str1, str2;
  if (TextRepresentation == SQLITE_UTF16) {
    str1 = WideOf(Length1, Text1);
    str2 = WideOf(Length2, Text2);
  } else {
    // With a UTF-8 registration both texts are widened anew for each comparison, which a large
    // sort pays for every time.
    str1 = Utf8ToWideStr(std::string_view(static_cast<const char*>(Text1), std::max(Length1, 0)));
    str2 = Utf8ToWideStr(std::string_view(static_cast<const char*>(Text2), std::max(Length2, 0)));
  }
  return CompareMethod ? CompareMethod(str1, str2) : CompareProc(str1, str2);
}

// ---------------------------------------------------------------------------------------------
// TSQLiteCollationManager

TSQLiteCollationManager::~TSQLiteCollationManager() {
  // UnRegisterCollation asks Connection whether it is connected, so the connection object must
  // still exist here. The try is inside the loop so that one failure does not keep the others from
  // being removed.
  for (int i = 0; i < CollationList.Count(); ++i) {
    try {
      static_cast<TCustomLiteCollationDesc*>(CollationList[i])->UnRegisterCollation();
    } catch (...) {
      // A destructor cannot report it; the handle goes with its connection.
    }
  }
  CollationList.Clear();
}

TCustomLiteCollationDesc* TSQLiteCollationManager::FindCollation(std::string_view Name) const {
  for (int i = 0; i < CollationList.Count(); ++i) {
    auto* desc = static_cast<TCustomLiteCollationDesc*>(CollationList[i]);
    if (desc->CollationName == Name) return desc;
  }
  return nullptr;
}

void TSQLiteCollationManager::InternalRegisterCollation(
    std::unique_ptr<TCustomLiteCollationDesc> Desc) {
  // The old descriptor goes first. If the engine refuses, the error leaves this method before
  // anything changes: the old one stays in use and the unique_ptr frees the new one. A replaced
  // name moves to the end of the list.
  if (TCustomLiteCollationDesc* old = FindCollation(Desc->CollationName))
    InternalUnRegisterCollation(old);
  Desc->RegisterCollation();
  CollationList.Add(Desc.release());
}

void TSQLiteCollationManager::InternalUnRegisterCollation(TCustomLiteCollationDesc* Desc) {
  // A refusal means the engine still calls this descriptor: it must stay alive.
  const Int32 rc = Desc->UnRegisterCollation();
  // Check raises on a refusal, so Remove is not reached. Remove frees the descriptor, and Desc
  // must not be used afterwards.
  if (rc != SQLITE_OK) Connection->Check(rc);
  CollationList.Remove(Desc);
}

void TSQLiteCollationManager::RegisterCollation(std::string_view Name, TLiteCollation CompareProc) {
  InternalRegisterCollation(std::make_unique<TLiteCollationDesc>(Connection, Name, CompareProc));
}

void TSQLiteCollationManager::RegisterCollation(std::string_view Name,
                                                TLiteCollationMethod CompareMethod) {
  InternalRegisterCollation(
      std::make_unique<TLiteCollationDesc>(Connection, Name, std::move(CompareMethod)));
}

void TSQLiteCollationManager::RegisterAnsiCollation(std::string_view Name,
                                                    TLiteCollation CompareProc) {
  InternalRegisterCollation(
      std::make_unique<TLiteAnsiCollationDesc>(Connection, Name, CompareProc));
}

void TSQLiteCollationManager::RegisterAnsiCollation(std::string_view Name,
                                                    TLiteCollationMethod CompareMethod) {
  InternalRegisterCollation(
      std::make_unique<TLiteAnsiCollationDesc>(Connection, Name, std::move(CompareMethod)));
}

void TSQLiteCollationManager::RegisterWideCollation(std::string_view Name,
                                                    TLiteWideCollation CompareProc) {
  InternalRegisterCollation(
      std::make_unique<TLiteWideCollationDesc>(Connection, Name, CompareProc));
}

void TSQLiteCollationManager::RegisterWideCollation(std::string_view Name,
                                                    TLiteWideCollationMethod CompareMethod) {
  InternalRegisterCollation(
      std::make_unique<TLiteWideCollationDesc>(Connection, Name, std::move(CompareMethod)));
}

void TSQLiteCollationManager::UnRegisterCollation(std::string_view Name) {
  if (TCustomLiteCollationDesc* desc = FindCollation(Name)) InternalUnRegisterCollation(desc);
}

void TSQLiteCollationManager::RegisterDefaultCollations() {
  RegisterWideCollation(UniNoCaseName, &UniNoCaseCompare);
}

void TSQLiteCollationManager::UnRegisterDefaultCollations() {
  UnRegisterWideCollation(UniNoCaseName);
}

void TSQLiteCollationManager::UnRegisterAllCollations() {
  // Each pass either shortens the list or raises, so the loop ends. After a refusal the refused
  // descriptor and those behind it stay registered and listed.
  while (CollationList.Count() > 0)
    InternalUnRegisterCollation(static_cast<TCustomLiteCollationDesc*>(CollationList.First()));
}
