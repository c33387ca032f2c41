#pragma once
// The registry of database types (TDBTypeInfos) and the mapping rules (TNyMapRules) that turn a
// column of some database type, length and scale, or of some name, into a field of another data
// type. Providers register their database type codes into the one process-wide registry while
// they start; rule collections belong to record sets and connections and name the converter
// manager of their provider.

#include <memory>
#include <string_view>

#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/System.h"
#include "typemap/NyDataTypeMap_Contract.h"
#include "typemap/NyDataTypeMap_Converters.h"

inline constexpr const char* SDBTypeNotDefined = "Database type is not defined";
inline constexpr const char* SUnsupportedDBType = "Unsupported database type: %s";
inline constexpr const char* SDBTypeLengthNotAllowed =
    "Length can't be specified for the \"%s\" database type";
inline constexpr const char* SDBTypeScaleNotAllowed =
    "Scale can't be specified for the \"%s\" database type";

// ---------------------------------------------------------------------------------------------
// Database types

class TDBTypeInfo : public TObject {
  NY_CLASS(TDBTypeInfo, TObject)
 public:
  TDBTypeInfo() = default;
  TDBTypeInfo(Word dbType, AnsiString name, bool lengthAllowed, bool scaleAllowed)
      : DBType(dbType),
        Name(std::move(name)),
        LengthAllowed(lengthAllowed),
        ScaleAllowed(scaleAllowed) {}

  // DBType rounded down to a multiple of 100: the provider's range (615 gives 600).
  Word GetDBTypeBase() const { return static_cast<Word>(DBType / 100 * 100); }

  Word DBType = 0;
  AnsiString Name;
  bool LengthAllowed = false;  // a rule may state a length range
  bool ScaleAllowed = false;   // a rule may state a scale range
};

// The entries in registration order; owns them.
class TDBTypeInfos : public TObject {
  NY_CLASS(TDBTypeInfos, TObject)
 public:
  TDBTypeInfos() = default;
  TDBTypeInfos(const TDBTypeInfos&) = delete;
  TDBTypeInfos& operator=(const TDBTypeInfos&) = delete;

  // Appends an entry unless the code is registered already (then the first entry stays).
  void Add(Word dbType, std::string_view name, bool lengthAllowed, bool scaleAllowed);
  // The first entry with the code, or nil.
  TDBTypeInfo* FindTypeInfo(Word dbType) const;
  // The first entry whose name equals the trimmed name, ignoring case; a nonzero base restricts
  // the search to entries of that base. Nil when none.
  TDBTypeInfo* FindTypeInfoByName(std::string_view name, Word dbTypeBase) const;
  // Nil when a rule with these bounds (-1: none) may name the type; otherwise the error the
  // caller raises or drops. dbTypeRequired refuses the code 0.
  std::unique_ptr<EInvalidDBTypeMapping> CheckDBTypeMapping(Word dbType, Int32 dbLengthMin,
                                                            Int32 dbLengthMax, Int32 dbScaleMin,
                                                            Int32 dbScaleMax,
                                                            bool dbTypeRequired) const;

  int Count() const { return items_.Count(); }
  TDBTypeInfo* Items(int index) const { return static_cast<TDBTypeInfo*>(items_.Items(index)); }
  TDBTypeInfo* operator[](int index) const { return Items(index); }
  void Delete(int index) { items_.Delete(index); }
  void Clear() { items_.Clear(); }

 private:
  TNyObjectList items_;
};

// The process-wide registry, made on first use and freed at exit. Providers add to it while
// the module starts; afterwards it is only read.
TDBTypeInfos& DBTypeInfos();

// ---------------------------------------------------------------------------------------------
// Mapping rules

class TMapRule : public TCollectionItem {
  NY_CLASS(TMapRule, TCollectionItem)
 public:
  TMapRule() = default;

  // DBType rounded down to a multiple of 100.
  Word GetDBTypeBase() const { return static_cast<Word>(DBType / 100 * 100); }

  AnsiString FieldName;  // empty: the rule applies by database type only
  Word DBType = 0;       // 0: any
  Int32 DBLengthMin = -1;
  Int32 DBLengthMax = -1;
  Int32 DBScaleMin = -1;
  Int32 DBScaleMax = -1;
  Int32 FieldLength = -1;  // -1: derived from the source
  Int32 FieldScale = -1;
  AnsiString Format;
  bool IgnoreErrors = false;

 protected:
  // Every field onto a TMapRule destination, otherwise the inherited behaviour.
  void AssignTo(TPersistent* dest) const override;
};

class TNyMapRule : public TMapRule {
  NY_CLASS(TNyMapRule, TMapRule)
 public:
  TNyMapRule() = default;

  Word FieldType = 0;  // the data type the mapped field gets

 protected:
  // Also FieldType onto a TNyMapRule destination.
  void AssignTo(TPersistent* dest) const override;
};

class TMapRules : public TCollection {
  NY_CLASS(TMapRules, TCollection)
 public:
  explicit TMapRules(TCollectionItemClass itemClass) : TCollection(itemClass) {}

  TMapRule* Items(int index) const { return static_cast<TMapRule*>(TCollection::Items(index)); }
  TMapRule* operator[](int index) const { return Items(index); }

  // The first rule naming the field (locale-aware upper-case comparison) whose database type is
  // 0 or matches; nil when none.
  TMapRule* FindFieldRule(std::string_view fieldName, Word dbType, Int32 dbLength,
                          Int32 dbScale) const;
  // The first rule with a nonzero database type that matches, named field or not; nil when none.
  TMapRule* FindDBTypeRule(Word dbType, Int32 dbLength, Int32 dbScale) const;
  // The rule's database type is dbType and its ranges hold the length and the scale (-1 passes).
  static bool MatchesDBType(const TMapRule& rule, Word dbType, Int32 dbLength, Int32 dbScale);
};

class TNyMapRules;

// The class operations of rule collections.
class TNyMapRulesClass : public TClass {
 public:
  using TClass::TClass;
  // The item class of the collection: TNyMapRule here.
  virtual TCollectionItemClass GetMapRuleClass() const;
  // The provider's converter manager. Raises Exception (SFunctionMustBeOverriden) here.
  virtual TConverterManager* GetConverterManager() const;
};

class TNyMapRules : public TMapRules {
  NY_CLASS_META(TNyMapRules, TMapRules, TNyMapRulesClass)
 public:
  // Items of GetMapRuleClass; Enabled.
  TNyMapRules() : TNyMapRules(StaticClass()->GetMapRuleClass()) {}

  TNyMapRule* Items(int index) const { return static_cast<TNyMapRule*>(TCollection::Items(index)); }
  TNyMapRule* operator[](int index) const { return Items(index); }

  TConverterManager* GetConverterManager() const { return Meta()->GetConverterManager(); }

  // Checks the database type with DBTypeInfos (required when fieldName is empty); an invalid
  // rule raises EInvalidDBTypeMapping, or with IgnoreInvalidRules is dropped (nil). Otherwise
  // appends and answers a rule with these values and the format of GetDefaultFormat.
  TNyMapRule* AddDBTypeRule(std::string_view fieldName, Word dbType, Int32 dbLengthMin,
                            Int32 dbLengthMax, Int32 dbScaleMin, Int32 dbScaleMax, Word fieldType,
                            Int32 fieldLength, Int32 fieldScale, bool ignoreErrors,
                            std::string_view format);
  // The given format, or when it is empty the manager's default for the rule's date or time
  // FieldType (empty for other types, which never ask the manager).
  void GetDefaultFormat(AnsiString& format, const TNyMapRule& rule,
                        std::string_view givenFormat) const;

  TNyMapRule* FindFieldRule(std::string_view fieldName, Word dbType, Int32 dbLength,
                            Int32 dbScale) const {
    return static_cast<TNyMapRule*>(TMapRules::FindFieldRule(fieldName, dbType, dbLength, dbScale));
  }
  TNyMapRule* FindDBTypeRule(Word dbType, Int32 dbLength, Int32 dbScale) const {
    return static_cast<TNyMapRule*>(TMapRules::FindDBTypeRule(dbType, dbLength, dbScale));
  }

  // Counts every arrival, removal, move and reported change of a rule, so that a description
  // made under the rules can tell whether they are still the same.
  UInt64 Version() const { return version_; }

  bool Enabled = true;  // record sets apply the rules only while set
  bool IgnoreInvalidRules = false;

 protected:
  // For descendants: TLiteMapRules() : TNyMapRules(StaticClass()->GetMapRuleClass()).
  explicit TNyMapRules(TCollectionItemClass itemClass) : TMapRules(itemClass) {}
  void Update(TCollectionItem* item) override {
    ++version_;
    TMapRules::Update(item);
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    ++version_;
    TMapRules::Notify(item, action);
  }

 private:
  UInt64 version_ = 0;
};
