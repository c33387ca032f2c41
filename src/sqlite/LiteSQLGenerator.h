#pragma once
// SQLite's forms of the statements the SQL generator writes besides the user's query: the SELECT
// of a whole table, the record count of a query, the one-row query that describes a query's
// columns, and the INSERT of one record.
//
// TCustomLiteSQLGenerator is the SQLite descendant of the generic generator: the generic
// statements come from there, and these four take SQLite's form. They also work on texts and
// names given directly (the forms with arguments), with the dialect and quote-names option of
// the fields below. Every name it writes goes through the SQLite dialect, so a name holding "]"
// is written in double quotes and no name can end its quotes early.

#include <span>
#include <string_view>

#include "access/MqSQLGenerator.h"
#include "rtl/System.h"
#include "sqlite/LiteClasses_Dialect.h"

// One column of an INSERT: its name in the table, and whether the record gives it a value when
// only modified fields are written (set, or explicitly set to NULL).
struct TLiteInsertField {
  AnsiString Name;
  bool Modified = true;
};

class TCustomLiteSQLGenerator : public TMqSQLGenerator {
  NY_CLASS_META(TCustomLiteSQLGenerator, TMqSQLGenerator, TMqSQLGeneratorClass)
 public:
  // A service of ServiceClass (nil: the base service).
  explicit TCustomLiteSQLGenerator(const TSQLGeneratorServiceClass* ServiceClass = nullptr)
      : TMqSQLGenerator(ServiceClass) {}

  using TMqSQLGenerator::GenerateInsertSQL;
  // The forms below on the attached record set's query ("No SQL statement provided" through
  // the service for an empty one).
  AnsiString GenerateRecCountSQL(bool UseOldSQL) override;
  AnsiString GenerateMetaInfoSQL() override;

  // "SELECT * FROM " and the table name normalised by the dialect (every part quoted with
  // QuoteNames, else only those that need it), then " ORDER BY " and the order fields unless
  // they are blank.
  AnsiString GenerateTableSQL(std::string_view TableName, std::string_view OrderFields) override;
  // "SELECT count(*) FROM (" + the query without its ORDER BY clause + ")"; the query is read
  // with the SQLite lexer, so a LIMIT after the ORDER BY stays.
  AnsiString GenerateRecCountSQL(std::string_view Query) const;
  // A literal would otherwise choose the bool form.
  AnsiString GenerateRecCountSQL(const char* Query) {
    return GenerateRecCountSQL(std::string_view(Query));
  }
  // "SELECT * FROM (" + the query + ") LIMIT 1".
  AnsiString GenerateMetaInfoSQL(std::string_view Query) const;
  // "INSERT INTO " table LF "  (" columns ")" LF "VALUES" LF "  (" one "?" per column ")". With
  // ModifiedFieldsOnly only the modified fields are listed, unless none is: then every field is,
  // so that the statement still inserts a row.
  AnsiString GenerateInsertSQL(std::string_view TableName, std::span<const TLiteInsertField> Fields,
                               bool ModifiedFieldsOnly) const;

  // The dialect names are written in; shared, not owned.
  const TSQLInfo* SQLInfo = LiteSQLInfo();
  // Quote every table and column name, not only those that need it (also with the attached
  // command's quote-names option).
  bool QuoteNames = false;

 private:
  AnsiString ColumnName(std::string_view Name) const;
  bool QuoteAll() const { return QuoteNames || (Command && GetQuoteNames()); }
};
