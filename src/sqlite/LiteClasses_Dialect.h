#pragma once
// SQLite's SQL dialect: names are quoted with square brackets (a name holding "]" with double
// quotes instead, since brackets cannot escape their closing character), a name counts as quoted
// in double quotes, brackets or backquotes, and the part before the last dot of an object name is
// its database (catalog), never a schema. TSQLiteTableInfo keeps a table's name as the query
// wrote it, database prefix included.

#include <string_view>

#include "access/ZaDorode_SQLInfo.h"
#include "rtl/System.h"

class TSQLiteInfo : public TSQLInfo {
  NY_CLASS_META(TSQLiteInfo, TSQLInfo, TSQLInfoClass)
 public:
  explicit TSQLiteInfo(const TSQLParserClass* ParserClass) : TSQLInfo(ParserClass) {}

  AnsiChar LeftQuote() const override { return '['; }
  AnsiChar RightQuote() const override { return ']'; }
  // Parameter names are never quoted.
  bool ParamQuoteAllowed() const override { return false; }

  // Longer than one character, opening with a double quote, "[" or a backquote and closing with
  // a double quote, "]" or a backquote; the two need not match.
  bool IsQuoted(std::string_view Name) const override;
  // Only a name the engine reads as one identifier ([...] without "]" inside, "..." or `...`
  // with their quote only doubled inside) stays as it is; anything else, IsQuoted or not, is
  // quoted, so that no name can close its quotes early and change the statement.
  AnsiString QuoteWith(std::string_view Name, AnsiChar L, AnsiChar R) const override;
  // The base split, then the part before the last dot is the catalog and the schema is empty.
  void DecodeObjectName(std::string_view Name, TSQLObjectInfo& Info) const override;
  // The base parse; every table it added keeps the name as parsed as its full name and gets the
  // name part of DecodeObjectName as its name.
  void ParseTablesInfo(std::string_view SQL, TNyTablesInfo* TablesInfo) const override;

 protected:
  // Double quotes for a bracketed name that holds "]".
  AnsiChar FallbackQuote(AnsiChar L, AnsiChar R) const override;
};

// The process-wide dialect, made through the class's virtual constructor without a lexer class:
// it quotes, unquotes and splits names; reading SQL needs a dialect with TLiteParser.
const TSQLiteInfo* LiteSQLInfo();

class TSQLiteTableInfo : public TNyTableInfo {
  NY_CLASS_META(TSQLiteTableInfo, TNyTableInfo, TNyTableInfoClass)
 public:
  explicit TSQLiteTableInfo(TNyTablesInfo* Owner) : TNyTableInfo(Owner) {}

  AnsiString GetFullName() const override { return TableNameFull; }
  void SetFullName(std::string_view Value) override { TableNameFull = Value; }

  AnsiString TableNameFull;  // as the query wrote it, "main.t1" for example
};
