/*
 * Applies SQLite's rules for quoting and splitting names by overriding single steps of the generic
 * dialect and leaving the rest to it. An object name goes through the base split first and is then
 * rearranged, and table parsing reuses that split for the tables the base parse added.
 */
#include "sqlite/LiteClasses_Dialect.h"

#include <memory>
#include <utility>

NY_SQLINFO_CLASS_IMPL(TSQLiteInfo, TSQLInfo)
NY_TABLEINFO_CLASS_IMPL(TSQLiteTableInfo, TNyTableInfo)

namespace {

bool IsOpeningQuote(AnsiChar c) {
  return c == '"' || c == '[' || c == '`';
}
bool IsClosingQuote(AnsiChar c) {
  return c == '"' || c == ']' || c == '`';
}

}  // namespace

bool TSQLiteInfo::IsQuoted(std::string_view Name) const {
  return Name.size() > 1 && IsOpeningQuote(Name.front()) && IsClosingQuote(Name.back());
}

AnsiString TSQLiteInfo::QuoteWith(std::string_view Name, AnsiChar L, AnsiChar R) const {
  if (IsQuotedWith(Name, '[', ']') || IsQuotedWith(Name, '"', '"') || IsQuotedWith(Name, '`', '`'))
    return AnsiString(Name);
  return QuoteAlways(Name, L, R);
}

AnsiChar TSQLiteInfo::FallbackQuote(AnsiChar L, AnsiChar R) const {
  return L == '[' && R == ']' ? '"' : 0;
}

void TSQLiteInfo::DecodeObjectName(std::string_view Name, TSQLObjectInfo& Info) const {
  TSQLInfo::DecodeObjectName(Name, Info);
  Info.Catalog = std::move(Info.Schema);
  // A moved-from string need not be empty, so the schema is cleared explicitly.
  Info.Schema.clear();
}

void TSQLiteInfo::ParseTablesInfo(std::string_view SQL, TNyTablesInfo* TablesInfo) const {
  NY_ASSERT(TablesInfo != nullptr, "LiteClasses");
  // Tables that were in the list before the call keep their names: the loop starts at the first
  // one the base parse adds.
  const Int32 first = TablesInfo->GetCount();
  TSQLInfo::ParseTablesInfo(SQL, TablesInfo);
  TablesInfo->BeginUpdate();
  try {
    for (Int32 i = first; i < TablesInfo->GetCount(); ++i) {
      TNyTableInfo* table = TablesInfo->GetItem(i);
      const AnsiString full = table->GetTableName();
      table->SetFullName(full);
      TSQLObjectInfo info;
      DecodeObjectName(full, info);
      table->SetTableName(info.Name);
    }
  } catch (...) {
    TablesInfo->EndUpdate();
    throw;
  }
  TablesInfo->EndUpdate();
}

const TSQLiteInfo* LiteSQLInfo() {
  // Built at the first call and shared from then on; calls racing for the first use wait for one
  // construction.
  static const std::unique_ptr<TSQLInfo> instance = TSQLiteInfo::StaticClass()->Create(nullptr);
  return static_cast<const TSQLiteInfo*>(instance.get());
}
