#pragma once
// Native compare routines as SQLite collations of one connection, and the collation the
// connection registers itself: UniNoCase, a case-insensitive order of Unicode text.
//
// Each connection owns one TSQLiteCollationManager; it owns its descriptors, and the engine
// holds a pointer to each registered one as the collation's user data, so a descriptor leaves
// the manager only once the engine has let it go. The engine calls CollationCallback for every
// comparison; it never raises: a routine that fails gives the order of the bytes instead.
//
// UniNoCase upper-cases with one fixed mapping (the simple Unicode mappings of the C.UTF-8
// locale), whatever LANG says, so an index built under one locale stays in order under another.

#include <functional>
#include <memory>
#include <string_view>

#include "core/NyTypes.h"
#include "rtl/System.h"

class TSQLiteConnection;

// Plain routines and routines bound to an owner object (whatever the callable captures); each
// answers below 0, 0 or above 0.
using TLiteCollation = Int32 (*)(std::string_view Str1, std::string_view Str2);
using TLiteCollationMethod = std::function<Int32(std::string_view Str1, std::string_view Str2)>;
using TLiteWideCollation = Int32 (*)(std::u16string_view Str1, std::u16string_view Str2);
using TLiteWideCollationMethod =
    std::function<Int32(std::u16string_view Str1, std::u16string_view Str2)>;

// The two texts upper-cased code point by code point with the fixed mapping, then compared by
// UTF-16 code units (a prefix sorts first): 1, -1 or 0. An unpaired surrogate stays as it is.
Int32 UniNoCaseCompare(std::u16string_view Str1, std::u16string_view Str2);

// The comparison the engine calls, with a descriptor as Data. It never raises.
int CollationCallback(void* Data, int Length1, const void* Text1, int Length2,
                      const void* Text2) noexcept;

// ---------------------------------------------------------------------------------------------
// Descriptors

// One collation: its name and the engine text encoding of its registration (UTF-16 when the
// connection passes text as Unicode, else UTF-8), fixed when it is made.
class TCustomLiteCollationDesc : public TObject {
  NY_CLASS(TCustomLiteCollationDesc, TObject)
 public:
  TCustomLiteCollationDesc(TSQLiteConnection* Connection, std::string_view CollationName);
  ~TCustomLiteCollationDesc() override = default;

  // The order of two engine texts (lengths in bytes, in the registration's encoding).
  virtual Int32 Compare(Int32 Length1, const void* Text1, Int32 Length2, const void* Text2) = 0;

  // Registers with the engine while connected (the result is not looked at).
  void RegisterCollation();
  // Removes from the engine while connected; the engine's result code (SQLITE_BUSY while a
  // statement of the connection runs: the engine keeps using the descriptor then).
  Int32 UnRegisterCollation();

  TSQLiteConnection* Connection;  // not owned
  AnsiString CollationName;
  Int32 TextRepresentation;
};

// A routine on 8-bit texts: UTF-16 values reach it as UTF-8, UTF-8 values as their bytes.
class TLiteCollationDesc : public TCustomLiteCollationDesc {
  NY_CLASS(TLiteCollationDesc, TCustomLiteCollationDesc)
 public:
  // A nil routine raises.
  TLiteCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                     TLiteCollation CompareProc);
  TLiteCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                     TLiteCollationMethod CompareMethod);

  Int32 Compare(Int32 Length1, const void* Text1, Int32 Length2, const void* Text2) override;

  TLiteCollation CompareProc = nullptr;
  TLiteCollationMethod CompareMethod;
};

// The same as TLiteCollationDesc under its own class.
class TLiteAnsiCollationDesc : public TLiteCollationDesc {
  NY_CLASS(TLiteAnsiCollationDesc, TLiteCollationDesc)
 public:
  using TLiteCollationDesc::TLiteCollationDesc;
};

// A routine on UTF-16 texts: UTF-16 values reach it unchanged, UTF-8 values widened.
class TLiteWideCollationDesc : public TCustomLiteCollationDesc {
  NY_CLASS(TLiteWideCollationDesc, TCustomLiteCollationDesc)
 public:
  // A nil routine raises.
  TLiteWideCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                         TLiteWideCollation CompareProc);
  TLiteWideCollationDesc(TSQLiteConnection* Connection, std::string_view Name,
                         TLiteWideCollationMethod CompareMethod);

  Int32 Compare(Int32 Length1, const void* Text1, Int32 Length2, const void* Text2) override;

  TLiteWideCollation CompareProc = nullptr;
  TLiteWideCollationMethod CompareMethod;
};

// ---------------------------------------------------------------------------------------------
// TSQLiteCollationManager

// The collations of one connection, in registration order. Registering a name that is in the
// list (compared exactly) replaces that descriptor. Removing a collation while a statement of
// the connection runs is refused by the engine: the refusal is raised and the descriptor stays.
class TSQLiteCollationManager : public TObject {
  NY_CLASS(TSQLiteCollationManager, TObject)
 public:
  explicit TSQLiteCollationManager(TSQLiteConnection* Connection) : Connection(Connection) {}
  // UnRegisterAllCollations (failures dropped).
  ~TSQLiteCollationManager() override;

  void RegisterCollation(std::string_view Name, TLiteCollation CompareProc);
  void RegisterCollation(std::string_view Name, TLiteCollationMethod CompareMethod);
  void RegisterAnsiCollation(std::string_view Name, TLiteCollation CompareProc);
  void RegisterAnsiCollation(std::string_view Name, TLiteCollationMethod CompareMethod);
  void RegisterWideCollation(std::string_view Name, TLiteWideCollation CompareProc);
  void RegisterWideCollation(std::string_view Name, TLiteWideCollationMethod CompareMethod);
  // Nothing when the name is not in the list; the three are one operation.
  void UnRegisterCollation(std::string_view Name);
  void UnRegisterAnsiCollation(std::string_view Name) { UnRegisterCollation(Name); }
  void UnRegisterWideCollation(std::string_view Name) { UnRegisterCollation(Name); }
  // UniNoCase.
  void RegisterDefaultCollations();
  void UnRegisterDefaultCollations();
  // Every descriptor removed from the engine, then the list cleared.
  void UnRegisterAllCollations();

  // The first descriptor of exactly that name, or nil.
  TCustomLiteCollationDesc* FindCollation(std::string_view Name) const;
  Int32 Count() const { return CollationList.Count(); }

  TSQLiteConnection* Connection;  // not owned
  TNyObjectList CollationList;    // of TCustomLiteCollationDesc, owned, in registration order

 protected:
  void InternalRegisterCollation(std::unique_ptr<TCustomLiteCollationDesc> Desc);
  void InternalUnRegisterCollation(TCustomLiteCollationDesc* Desc);
};
