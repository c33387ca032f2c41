#pragma once
// The SQL dialect of a database (TSQLInfo): its identifier quotes and case, when a name needs
// quotes, how dotted object names split, and how the table list and the select list of a SELECT
// are read into TNyTablesInfo and TNyColumnsInfo. A provider changes the dialect by overriding
// the virtual operations; its class reference creates the dialect with the provider's lexer
// class. Each connection owns one dialect; DefaultSQLInfo serves code without a connection.
//
// Quoting: a name quoted with L and R holds R written twice for each R in it, and unquoting
// reduces the pair again, so every name survives a round trip and a quoted name is one
// identifier for the lexer. A dialect whose quotes cannot hold their closing character (square
// brackets) answers a fallback quote (FallbackQuote), and names holding that character are
// quoted with it instead. Names that are keywords of the shared SQL keyword table need quotes.

#include <memory>
#include <string_view>
#include <vector>

#include "core/NyParser.h"
#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/System.h"

class TSQLInfo;
class TNyTableInfo;
class TNyTablesInfo;
class TNyColumnsInfo;

// The case to which a database folds unquoted identifiers. The two mixed values fold nothing.
enum TIdentCase : Byte { icUpper, icLower, icMixed, icMixedCaseSensitive };

// The parts of a dotted object name, counted from its end; each keeps its quotes.
struct TSQLObjectInfo {
  AnsiString Name;     // the last part
  AnsiString Schema;   // the second-to-last part
  AnsiString Catalog;  // the third-to-last part
  AnsiString Extra;    // never filled by the dialects of this system
};

// ---------------------------------------------------------------------------------------------
// Table information

// The metaclass of table infos: the virtual constructor TNyTablesInfo::Add calls.
class TNyTableInfoClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // Raises EAbstractError in the base; TNyTableInfoClassOf<T> makes a T.
  virtual std::unique_ptr<TNyTableInfo> Create(TNyTablesInfo* Owner) const;
};

// The metaclass object of a concrete table-info class T (constructor T(TNyTablesInfo*)).
template <class T, class Meta = TNyTableInfoClass>
class TNyTableInfoClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TNyTableInfo> Create(TNyTablesInfo* Owner) const override {
    return std::make_unique<T>(Owner);
  }
};

// Defines Name::StaticClass for a table-info class declared with
// NY_CLASS_META(Name, Parent, TNyTableInfoClass) (or a metaclass derived from it).
#define NY_TABLEINFO_CLASS_IMPL(Name, Parent)                                                    \
  const Name::MetaClass* Name::StaticClass() {                                                   \
    static const ::TNyTableInfoClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                                 \
  }

// One table of a FROM clause. Its list owns it; Owner is a plain back reference.
class TNyTableInfo : public TObject {
  NY_CLASS_META(TNyTableInfo, TObject, TNyTableInfoClass)
 public:
  // Index -1 until the owner appends it.
  explicit TNyTableInfo(TNyTablesInfo* Owner) : Owner(Owner) {}
  TNyTableInfo(const TNyTableInfo&) = delete;
  TNyTableInfo& operator=(const TNyTableInfo&) = delete;

  // The name as written in the query where a provider keeps one; the base answers TableName.
  virtual AnsiString GetFullName() const { return tableName_; }
  // The base keeps nothing.
  virtual void SetFullName(std::string_view Value) { (void)Value; }

  const AnsiString& GetTableName() const { return tableName_; }
  const AnsiString& GetTableAlias() const { return tableAlias_; }
  // Store the text and rebuild the owner's name (alias) index.
  void SetTableName(std::string_view Value);
  void SetTableAlias(std::string_view Value);

  TNyTablesInfo* Owner;  // not owned; nil for a table outside any list
  Int32 Index = -1;      // the position in the owner's list, kept by the owner

 private:
  AnsiString tableName_;   // as normalized by the dialect; may be dotted
  AnsiString tableAlias_;  // empty when none
};

// The tables of one query, in FROM order; owns them. Two sorted indexes (by name and by alias)
// answer lookups while the list is idle; while an update bracket is open they go stale and
// lookups search the list, and the closing EndUpdate rebuilds them once.
class TNyTablesInfo : public TObject {
  NY_CLASS(TNyTablesInfo, TObject)
 public:
  // Empty, case-insensitive; Add makes items of TableInfoClass (nil: TNyTableInfo).
  explicit TNyTablesInfo(const TNyTableInfoClass* TableInfoClass);
  TNyTablesInfo(const TNyTablesInfo&) = delete;
  TNyTablesInfo& operator=(const TNyTablesInfo&) = delete;
  ~TNyTablesInfo() override;

  virtual void BeginUpdate() { ++updateCount_; }
  // Lowers the counter (never below 0) and rebuilds both indexes when it reaches 0.
  virtual void EndUpdate();
  Int32 UpdateCount() const { return updateCount_; }

  // A new table info of TableInfoClass, appended; setting its name and alias indexes it.
  TNyTableInfo* Add();
  // Appends the item and sets its position; no index is rebuilt.
  void AddTableInfo(std::unique_ptr<TNyTableInfo> TableInfo);

  Int32 GetCount() const { return static_cast<Int32>(items_.size()); }
  // Raises Exception(SListIndexOutOfBounds) outside 0..count-1.
  TNyTableInfo* GetItem(Int32 Index) const;
  TNyTableInfo* operator[](Int32 Index) const { return GetItem(Index); }
  // Replaces the item at a valid index (an invalid index is ignored): the list takes the new
  // item, gives it its owner and position, frees the old one and rebuilds the indexes.
  void SetItem(Int32 Index, std::unique_ptr<TNyTableInfo> TableInfo);
  // The position by identity, or -1.
  Int32 IndexOf(const TNyTableInfo* TableInfo) const;

  // The position of a table with that name (alias), -1 when none.
  Int32 IndexByName(std::string_view Name) const;
  Int32 IndexByAlias(std::string_view Alias) const;
  TNyTableInfo* FindByName(std::string_view Name) const;
  // The first table (in list order) with that name whose alias equals Alias or, unless
  // StrictAlias, is empty; nil when none.
  TNyTableInfo* FindByNameAndAlias(std::string_view Name, std::string_view Alias,
                                   bool StrictAlias) const;

  // Frees every table and rebuilds the indexes.
  void Clear();

  bool GetCaseSensitive() const { return caseSensitive_; }
  // How names and aliases compare: bytes exactly, or with ASCII case folded (the default).
  void SetCaseSensitive(bool Value);

  const TNyTableInfoClass* TableInfoClass() const { return tableInfoClass_; }

 private:
  friend class TNyTableInfo;
  void RebuildNameIndex();
  void RebuildAliasIndex();
  void RebuildIndex(TStringList& index, bool byAlias);
  Int32 IndexIn(const TStringList& index, std::string_view text, bool byAlias) const;
  bool SameKey(std::string_view a, std::string_view b) const;

  std::vector<std::unique_ptr<TNyTableInfo>> items_;
  // Sorted, duplicates kept; the objects are items_'s, not owned.
  TStringList nameIndex_;
  TStringList aliasIndex_;
  const TNyTableInfoClass* tableInfoClass_;
  Int32 updateCount_ = 0;
  bool caseSensitive_ = false;
};

// ---------------------------------------------------------------------------------------------
// Column information

// One item of a select list: a plain column (Name, possibly Table) or an expression (Expr).
class TNyColumnInfo : public TObject {
  NY_CLASS(TNyColumnInfo, TObject)
 public:
  TNyColumnInfo() = default;

  AnsiString Name;        // the column name, or "*"
  AnsiString Table;       // the table name or alias before the column; dotted for several parts
  Int32 TableIndex = -1;  // the record set stores its table's position here
  AnsiString Expr;        // the expression text of a column that is no plain name
  AnsiString Alias;       // empty when none
  // The column's default from the provider's table metadata (FillExtFieldsInfo); empty when
  // unknown.
  AnsiString DefaultValue;
};

// The columns of one select list; owns them.
class TNyColumnsInfo : public TNyObjectList {
  NY_CLASS(TNyColumnsInfo, TNyObjectList)
 public:
  TNyColumnsInfo() = default;
  TNyColumnInfo* GetItem(int Index) const { return static_cast<TNyColumnInfo*>(Items(Index)); }
  TNyColumnInfo* operator[](int Index) const { return GetItem(Index); }
};

// ---------------------------------------------------------------------------------------------
// TSQLInfo

// The metaclass of dialects: the virtual constructor that providers answer with their class.
class TSQLInfoClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // A dialect that reads SQL with lexers of ParserClass (nil: it cannot read SQL). Raises
  // EAbstractError in the base; TSQLInfoClassOf<T> makes a T.
  virtual std::unique_ptr<TSQLInfo> Create(const TSQLParserClass* ParserClass) const;
};

// The metaclass object of a concrete dialect class T (constructor T(const TSQLParserClass*)).
template <class T, class Meta = TSQLInfoClass>
class TSQLInfoClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TSQLInfo> Create(const TSQLParserClass* ParserClass) const override {
    return std::make_unique<T>(ParserClass);
  }
};

// Defines Name::StaticClass for a dialect class declared with
// NY_CLASS_META(Name, Parent, TSQLInfoClass) (or a metaclass derived from it).
#define NY_SQLINFO_CLASS_IMPL(Name, Parent)                                                  \
  const Name::MetaClass* Name::StaticClass() {                                               \
    static const ::TSQLInfoClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                             \
  }

// The dialect. It holds nothing but its lexer class and never changes after construction, so
// one object serves any number of threads.
class TSQLInfo : public TObject {
  NY_CLASS_META(TSQLInfo, TObject, TSQLInfoClass)
 public:
  explicit TSQLInfo(const TSQLParserClass* ParserClass) : parserClass_(ParserClass) {}
  TSQLInfo(const TSQLInfo&) = delete;
  TSQLInfo& operator=(const TSQLInfo&) = delete;

  // The lexer class ParseTablesInfo and ParseColumnsInfo read SQL with; nil for the default.
  const TSQLParserClass* ParserClass() const { return parserClass_; }

  // --- hooks of the SELECT readers
  // Called by ParseColumnsInfo after a column's dotted name, with the current lexeme; the base
  // does nothing.
  virtual void ParseExtColumnName(TSQLParser* Parser, Int32& Code, AnsiString& Text) const;
  // Whether a name needs quotes because of its first (following) character.
  virtual bool FirstCharQuotesNeed(AnsiChar Ch, TIdentCase IdCase) const;
  virtual bool NextCharQuotesNeed(AnsiChar Ch, TIdentCase IdCase) const;
  // AS may stand between a table name and its alias.
  virtual bool HasAsLexem() const { return true; }
  // A lexeme of code 134 (a provider keyword) before a table name is passed over.
  virtual bool HasTablePrefixLexem() const { return false; }
  // Called by ParseTablesInfo after each table name, with the current lexeme; the base does
  // nothing.
  virtual void ParseExtTableInfo(TSQLParser* Parser, Int32& Code, AnsiString& Text,
                                 std::string_view TableName) const;

  // --- dialect answers
  virtual AnsiChar LeftQuote() const { return '"'; }
  virtual AnsiChar RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  // The SQL generator may quote parameter names.
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual AnsiChar ParamMarker() const { return ':'; }
  // A statement that begins with a keyword of this code is a cursor statement.
  virtual bool IsCursorSQLType(Int32 Code) const {
    (void)Code;
    return false;
  }
  // INSERT and UPDATE with RETURNING are told apart.
  virtual bool DetectReturningSQLType() const { return false; }

  // --- names
  // The name unchanged when IsQuoted (by the dialect's own quotes, whatever L and R are); else
  // between L and R with every R inside doubled, or between the fallback quotes when the pair
  // cannot hold an R the name contains.
  virtual AnsiString QuoteWith(std::string_view Name, AnsiChar L, AnsiChar R) const;
  // A quoted name without its quotes, each doubled closing quote reduced to one; anything else
  // unchanged.
  virtual AnsiString UnQuote(std::string_view Name) const;
  // The name is one quoted identifier of the dialect: its own quotes (or the fallback quotes)
  // around a text that holds the closing quote only doubled.
  virtual bool IsQuoted(std::string_view Name) const;
  // False for an empty name; true when a character fails FirstCharQuotesNeed or
  // NextCharQuotesNeed under IdentCase, or when the name is a keyword of the shared SQL keyword
  // table. A quoted name gives true.
  virtual bool QuotesNeeded(std::string_view Name) const;
  // NormalizeNameWith with the dialect's quotes.
  virtual AnsiString NormalizeName(std::string_view Name, bool QuoteNames, bool UnQuoteNames) const;
  // Each part of a dotted name (a quoted part keeps its dots) case-folded, quoted or unquoted:
  //   QuoteNames  UnQuoteNames  a part becomes
  //   false       false         folded when unquoted; quoted when it needs quotes
  //   true        false         not folded; always quoted
  //   false       true          folded when unquoted; quotes removed
  //   true        true          not folded; quotes removed, then added when needed
  virtual AnsiString NormalizeNameWith(std::string_view Name, AnsiChar L, AnsiChar R,
                                       bool QuoteNames, bool UnQuoteNames) const;
  // The last three parts of a dotted name (dots inside quotes do not split); earlier parts are
  // dropped.
  virtual void DecodeObjectName(std::string_view Name, TSQLObjectInfo& Info) const;

  // --- reading SELECT statements (need a lexer class: an assertion fails without one)
  // Adds the tables of the outermost FROM clause that the list does not hold yet.
  virtual void ParseTablesInfo(std::string_view SQL, TNyTablesInfo* TablesInfo) const;
  // Adds the columns of the outermost select list.
  virtual void ParseColumnsInfo(std::string_view SQL, TNyColumnsInfo* ColumnsInfo) const;

  // --- name lists
  // The items joined by Delimiter, each normalized (quoted where needed) when Normalize.
  virtual AnsiString NamesFromList(const TStrings& List, bool Normalize,
                                   std::string_view Delimiter) const;
  // Clears the list and adds the trimmed, non-empty pieces of the text cut at every "," and
  // ";" (quotes do not protect them), each normalized and unquoted when Normalize.
  virtual void NamesToList(std::string_view Text, TStrings& List, bool Normalize) const;

  AnsiString Quote(std::string_view Name) const {
    return QuoteWith(Name, LeftQuote(), RightQuote());
  }
  AnsiString QuoteIfNeeded(std::string_view Name) const {
    return QuotesNeeded(Name) ? Quote(Name) : AnsiString(Name);
  }
  // The SQL string literal of the value: single quotes, inner single quotes doubled.
  static AnsiString ToStringConst(std::string_view Value);

 protected:
  // The quote that replaces the pair L, R around a name holding R, for a pair that cannot hold
  // R doubled; 0 when it can (the base: every pair can).
  virtual AnsiChar FallbackQuote(AnsiChar L, AnsiChar R) const;
  // Name is one identifier quoted with L and R (see IsQuoted).
  bool IsQuotedWith(std::string_view Name, AnsiChar L, AnsiChar R) const;
  // The name between L and R with every R inside doubled, or between the fallback quotes when
  // the pair cannot hold an R the name contains; quoted even when it already is.
  AnsiString QuoteAlways(std::string_view Name, AnsiChar L, AnsiChar R) const;

 private:
  AnsiString NormalizePart(std::string_view Part, AnsiChar L, AnsiChar R, bool QuoteNames,
                           bool UnQuoteNames) const;
  size_t FirstPartEnd(std::string_view Name, AnsiChar L, AnsiChar R) const;

  const TSQLParserClass* parserClass_;  // static metaclass object, not owned
};

// The shared dialect of the base class without a lexer class, for code that has no connection.
// It quotes, unquotes, normalizes and splits names; reading SQL fails with an assertion.
const TSQLInfo* DefaultSQLInfo();
