// The column origins of a record set whose engine library lacks the column-metadata entry
// points: the tables' columns come from the metadata reader.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_MetaData.h"
#include "sqlite/LiteClasses_RecordSet.h"

namespace {

struct TTableColumn {
  AnsiString Name;
  AnsiString DefaultValue;
};

// The restriction that names the table exactly: each part quoted, so that the reader's split
// and unquoting give the parts back unchanged.
AnsiString TableRestriction(const TSQLObjectInfo& Table) {
  const TSQLiteInfo* info = LiteSQLInfo();
  AnsiString name = info->Quote(Table.Name);
  if (!Table.Catalog.empty()) name = info->Quote(Table.Catalog) + "." + name;
  return "TABLE_NAME=" + name;
}

}  // namespace

void TSQLiteRecordSet::FillExtFieldsInfo(const std::vector<TSQLObjectInfo>& TableNames,
                                         TNyColumnsInfo* Columns) {
  TNyTableInfo* updating = GetUpdatingTableInfo();
  TSQLiteMetaData metaData;
  TStringList restrictions;
  const Int32 count = std::min<Int32>(TablesInfo->GetCount(), Int32(TableNames.size()));
  for (Int32 t = 0; t < count; ++t) {
    const bool isUpdating = TablesInfo->GetItem(t) == updating;
    if (FieldsOrigin == 0 && !isUpdating) continue;
    restrictions.Clear();
    // The name parts hold the table's own name; its database stays in the full name.
    TSQLObjectInfo table = TableNames[size_t(t)];
    if (table.Catalog.empty()) {
      TSQLObjectInfo full;
      LiteSQLInfo()->DecodeObjectName(TablesInfo->GetItem(t)->GetFullName(), full);
      table.Catalog = LiteSQLInfo()->UnQuote(full.Catalog);
    }
    restrictions.Add(TableRestriction(table));
    TData* data = metaData.GetMetaData(GetCommand()->GetConnection(),
                                       GetCommand()->GetTransaction(), "columns", restrictions);
    std::vector<TTableColumn> tableColumns;
    {
      TDataHelper helper(data);
      helper.AllocBuffer();
      Variant name;
      Variant defaultValue;
      while (helper.NextRecord()) {
        helper.GetFieldValue(4, name);           // COLUMN_NAME
        helper.GetFieldValue(11, defaultValue);  // DEFAULT_VALUE
        tableColumns.push_back(
            {VarToStr(name), defaultValue.IsNull() ? AnsiString() : VarToStr(defaultValue)});
      }
    }
    const bool withDefaults = DefaultValues && isUpdating;
    for (int c = 0; c < Columns->Count(); ++c) {
      TNyColumnInfo* column = Columns->GetItem(c);
      if (column->TableIndex != t && column->TableIndex != -1) continue;
      if (column->Name == "*") {
        // A star of this table becomes its columns in place; a bare star stands for every
        // table of the query, so it stays behind them for the next table to expand.
        const bool bare = column->Table.empty();
        for (const TTableColumn& tc : tableColumns) {
          auto item = std::make_unique<TNyColumnInfo>();
          item->Name = tc.Name;
          item->Alias = tc.Name;
          item->TableIndex = t;
          if (withDefaults) item->DefaultValue = tc.DefaultValue;
          Columns->Insert(c++, item.release());
        }
        if (!bare) Columns->Delete(c--);
        continue;
      }
      for (const TTableColumn& tc : tableColumns) {
        if (!SameText(tc.Name, column->Name)) continue;
        column->TableIndex = t;
        if (withDefaults) column->DefaultValue = tc.DefaultValue;
        break;
      }
    }
  }
}
