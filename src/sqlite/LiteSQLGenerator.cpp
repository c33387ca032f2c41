#include "sqlite/LiteSQLGenerator.h"

#include "core/NyParser.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteParser.h"

NY_CLASS_IMPL(TCustomLiteSQLGenerator, TObject)

AnsiString TCustomLiteSQLGenerator::GenerateTableSQL(std::string_view TableName,
                                                     std::string_view OrderFields) const {
  AnsiString sql = "SELECT * FROM " + SQLInfo->NormalizeName(TableName, QuoteNames, false);
  const AnsiString order = Trim(OrderFields);
  if (!order.empty()) sql += " ORDER BY " + order;
  return sql;
}

AnsiString TCustomLiteSQLGenerator::GenerateRecCountSQL(std::string_view Query) const {
  AnsiString query;
  SetOrderBy(query, Query, "", TLiteParser::StaticClass());
  return "SELECT count(*) FROM (" + query + ")";
}

AnsiString TCustomLiteSQLGenerator::GenerateMetaInfoSQL(std::string_view Query) const {
  return "SELECT * FROM (" + AnsiString(Query) + ") LIMIT 1";
}

AnsiString TCustomLiteSQLGenerator::ColumnName(std::string_view Name) const {
  return QuoteNames || SQLInfo->QuotesNeeded(Name) ? SQLInfo->Quote(Name) : AnsiString(Name);
}

AnsiString TCustomLiteSQLGenerator::GenerateInsertSQL(std::string_view TableName,
                                                      std::span<const TLiteInsertField> Fields,
                                                      bool ModifiedFieldsOnly) const {
  bool anyModified = false;
  for (const TLiteInsertField& f : Fields) anyModified = anyModified || f.Modified;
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
  return "INSERT INTO " + SQLInfo->NormalizeName(TableName, QuoteNames, false) + "\n  (" + columns +
         ")\nVALUES\n  (" + values + ")";
}
