/*
 * Builds SQLite statement text by joining strings; nothing here runs a statement. The overrides
 * without a query argument fetch the text from the service or the attached command and pass it to
 * the overloads that wrap a given query. Table and column names share one quoting choice,
 * QuoteAll.
 */
#include "sqlite/LiteSQLGenerator.h"

#include "access/MqConsts.h"
#include "core/NyParser.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteParser.h"

NY_SQLGENERATOR_CLASS_IMPL(TCustomLiteSQLGenerator, TMqSQLGenerator)

AnsiString TCustomLiteSQLGenerator::GenerateTableSQL(std::string_view TableName,
                                                     std::string_view OrderFields) {
  AnsiString sql = "SELECT * FROM " + SQLInfo->NormalizeName(TableName, QuoteAll(), false);
  // Blank order text adds no clause; other text goes in as written, so "name DESC" keeps its
  // direction.
  const AnsiString order = Trim(OrderFields);
  if (!order.empty()) sql += " ORDER BY " + order;
  return sql;
}

// Row order can't change a count, so the sort is dropped, while a LIMIT must stay: a query ending
// in "ORDER BY a LIMIT 5" counts at most 5.
AnsiString TCustomLiteSQLGenerator::GenerateRecCountSQL(std::string_view Query) const {
  AnsiString query;
  ::SetOrderBy(query, Query, "", TLiteParser::StaticClass());
  return "SELECT count(*) FROM (" + query + ")";
}

AnsiString TCustomLiteSQLGenerator::GenerateRecCountSQL(bool UseOldSQL) {
  const AnsiString query = UseOldSQL ? Service->GetOldSQL() : Service->GetFinalSQL();
  if (Trim(query).empty()) Service->RaiseError(SEmptySQLStatement);
  return GenerateRecCountSQL(std::string_view(query));
}

AnsiString TCustomLiteSQLGenerator::GenerateMetaInfoSQL() {
  NY_ASSERT(Command != nullptr, "LiteSQLGenerator");
  return GenerateMetaInfoSQL(std::string_view(Command->GetSQL()));
}

AnsiString TCustomLiteSQLGenerator::GenerateMetaInfoSQL(std::string_view Query) const {
  return "SELECT * FROM (" + AnsiString(Query) + ") LIMIT 1";
}

AnsiString TCustomLiteSQLGenerator::ColumnName(std::string_view Name) const {
  return QuoteAll() || SQLInfo->QuotesNeeded(Name) ? SQLInfo->Quote(Name) : AnsiString(Name);
}

AnsiString TCustomLiteSQLGenerator::GenerateInsertSQL(std::string_view TableName,
                                                      std::span<const TLiteInsertField> Fields,
                                                      bool ModifiedFieldsOnly) const {
  bool anyModified = false;
  for (const TLiteInsertField& f : Fields) anyModified = anyModified || f.Modified;
  // With id unmodified and name modified, only name is listed, with one "?"; with neither
  // modified, both are. Placeholders follow the order of Fields, skipped ones taking none, so
  // values must be bound in that order.
  const bool onlyModified = ModifiedFieldsOnly && anyModified;
  AnsiString columns, values;
  for (const TLiteInsertField& f : Fields) {
    if (onlyModified && !f.Modified) continue;
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += ColumnName(f.Name);
    values += '?';
  }
  return "INSERT INTO " + SQLInfo->NormalizeName(TableName, QuoteAll(), false) + "\n  (" + columns +
         ")\nVALUES\n  (" + values + ")";
}
