// TNyRecordSet: the updating table, the identity field, the key and data fields that the SQL
// generator writes statements from, and the analysis of which table each result column comes
// from.

#include "access/MqConsts.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_RecordSet.h"
#include "rtl/SysUtils.h"

namespace {

// Decides which table a result set writes to, which fields identify a row and which carry data,
// and ties result columns to their source tables. CheckExtFieldsInfo drives the column part in a
// fixed order: the updating table first, then TableInfo on the descriptors, then the identity
// field. The key list falls back on IdentityField, and the data list compares TableInfo with the
// updating table, so both rest on that outcome. Both lists stay cached until a Clear method drops
// them; a changed input has no effect on a filled cache.
constexpr const char* Unit = "ZaDorode";
// A provider's data type that stays among the data fields although it is not writable.
constexpr Word dtProviderKind38 = 38;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Caches

void TNyRecordSet::ClearKeyCaches() {
  // Filled is kept apart from the list because an empty list is a valid result: without an
  // updating table the key search yields one, and it must not be repeated on the next call.
  for (TKeyCache& c : keyCaches_) {
    c.Fields.clear();
    c.Filled = false;
  }
}

void TNyRecordSet::ClearDataCaches() {
  for (TKeyCache& c : dataCaches_) {
    c.Fields.clear();
    c.Filled = false;
  }
}

void TNyRecordSet::ClearFields() {
  // Nothing may keep naming the descriptors that go now.
  ClearKeyCaches();
  ClearDataCaches();
  IdentityField = nullptr;
  RefreshKeyField = nullptr;
  // With these two at zero, field access and SetNull take the plain path until InitFields counts
  // converters and encrypted fields again.
  hasConverters_ = false;
  encryptedCount_ = 0;
  TMemData::ClearFields();
}

// ---------------------------------------------------------------------------------------------
// Updating table and identity field

TNyTableInfo* TNyRecordSet::GetUpdatingTableInfo() const {
  // An index of -1 stands for no updating table. The upper bound covers an index that outlived a
  // longer table list.
  if (UpdatingTableIndex < 0 || !TablesInfo || UpdatingTableIndex >= TablesInfo->GetCount())
    return nullptr;
  return TablesInfo->GetItem(UpdatingTableIndex);
}

void TNyRecordSet::ResolveUpdatingTable() {
  const AnsiString name = GetSQLInfo()->NormalizeName(UpdatingTable, false, false);
  UpdatingTableAdded = false;
  if (TablesInfo->GetCount() > 0) {
    if (name.empty()) {
      UpdatingTableIndex = 0;
      return;
    }
    // A table name wins over an alias: if one table is called T1 and another has the alias T1, the
    // first is taken. An unknown name raises, while an empty one picks table 0.
    Int32 index = TablesInfo->IndexByName(name);
    if (index < 0) index = TablesInfo->IndexByAlias(name);
    if (index < 0) index = FindTableInfoIndex(name);
    if (index < 0) throw Exception(Format(SWrongUpdatingTable, {name}));
    UpdatingTableIndex = index;
    return;
  }
  if (name.empty()) {
    UpdatingTableIndex = -1;
    return;
  }
  // With no parsed tables the given name becomes the sole entry. UpdatingTableAdded then tells
  // AnalyzeColumnOrigins that the entry did not come from the statement.
  TablesInfo->Add()->SetTableName(name);
  UpdatingTableIndex = 0;
  UpdatingTableAdded = true;
}

void TNyRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  TNyTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    // Tables are compared by pointer, so TableInfo must already be assigned from TablesInfo. The
    // first match wins.
    if (fd && fd->FieldDescKind == fdkData && fd->IsAutoIncrement && fd->TableInfo == table) {
      IdentityField = fd;
      return;
    }
  }
}

void TNyRecordSet::DetectRefreshKeyField() {
  RefreshKeyField = nullptr;
  TNyFieldDescArray fields;
  // Unknown names are skipped here, so with KeyFields "A;B" and no field A the refresh key is B.
  ParseFieldNames(KeyFields, fields, false);
  if (!fields.empty()) RefreshKeyField = fields.front();
}

void TNyRecordSet::ApplyReadOnlyOthers() {
  const TNyTableInfo* table = IsClone() ? nullptr : GetUpdatingTableInfo();
  for (int i = 0; i < FieldDescs->Count(); ++i)
    if (auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i)))
      fd->ApplyReadOnly(ReadOnlyOthers, table);
}

// ---------------------------------------------------------------------------------------------
// Key and data fields

void TNyRecordSet::ParseFieldNames(std::string_view Names, TNyFieldDescArray& Fields,
                                   bool RaiseMissing) {
  const TSQLInfo* info = GetSQLInfo();
  size_t pos = 0;
  // The bound includes the end, so an empty string still makes one harmless pass. "Id; ;Name"
  // gives Id and Name, since blank pieces are skipped. Matches are appended in the order given,
  // without clearing Fields or dropping duplicates.
  while (pos <= Names.size()) {
    size_t end = Names.find(';', pos);
    if (end == std::string_view::npos) end = Names.size();
    const AnsiString piece = Trim(Names.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    const AnsiString name = info->NormalizeName(piece, false, true);
    if (name.empty()) continue;
    auto* fd = dynamic_cast<TNyFieldDesc*>(FindField(name));
    if (fd)
      Fields.push_back(fd);
    else if (RaiseMissing)
      throw Exception(Format(SFieldNotFound, {name}));
  }
}

void TNyRecordSet::GetKeyFieldDescs(TNyFieldDescArray& Fields, bool Alternate) {
  TKeyCache& cache = keyCaches_[Alternate && UseAlternateKeyFields() ? 1 : 0];
  if (!cache.Filled) {
    TNyFieldDescArray list;
    // Explicit KeyFields come first and must all exist, then the identity field, then the names
    // that OnGetKeyFieldNames supplies. If parsing raises, the cache stays unfilled and the next
    // call tries again.
    if (!KeyFields.empty())
      ParseFieldNames(KeyFields, list, true);
    else if (!IdentityField)
      DetectKeyFieldDescs(list);
    else
      list.push_back(IdentityField);
    cache.Fields = std::move(list);
    cache.Filled = true;
  }
  Fields = cache.Fields;
}

void TNyRecordSet::DetectKeyFieldDescs(TNyFieldDescArray& Fields) {
  TNyTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  NY_ASSERT(OnGetKeyFieldNames, Unit);
  // Key columns absent from the result set are dropped silently, so the list can be shorter than
  // the table's key, or empty.
  ParseFieldNames(OnGetKeyFieldNames(table->GetTableName()), Fields, false);
}

void TNyRecordSet::GetDataFieldDescs(TNyFieldDescArray& Fields, bool AllTables, bool AllFields) {
  TKeyCache& cache = dataCaches_[AllTables ? 1 : 0];
  if (!cache.Filled) {
    TNyFieldDescArray list;
    DetectDataFieldDescs(list, AllTables, AllFields);
    cache.Fields = std::move(list);
    cache.Filled = true;
  }
  Fields = cache.Fields;
}

void TNyRecordSet::DetectDataFieldDescs(TNyFieldDescArray& Fields, bool AllTables, bool AllFields) {
  const TNyTableInfo* table = GetUpdatingTableInfo();
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* field = FieldDescs->Items(i);
    if (!field) continue;
    TFieldDesc* candidate = field;
    if (field->HasParent()) {
      // A child field stands for its top-most parent.
      while (candidate->ParentField()) candidate = candidate->ParentField();
      // Writability is tested on the child, but the remaining tests run on its top-most parent,
      // which is what gets listed.
      if (!field->Writable) continue;
      // Two writable children of one parent in a row add that parent once. Just the last entry is
      // compared, so this relies on siblings being neighbours in FieldDescs.
      if (!Fields.empty() && Fields.back() == candidate) continue;
    } else if (!field->Writable && field->DataType() != dtProviderKind38) {
      continue;
    }
    auto* fd = dynamic_cast<TNyFieldDesc*>(candidate);
    if (!fd || fd->FieldDescKind != fdkData || fd->HasParent()) continue;
    // A field of unknown origin has no TableInfo and is left out unless all tables are wanted.
    if (!AllTables && (!fd->TableInfo || fd->TableInfo != table)) continue;
    if (!AllFields && (fd->ReadOnly || (fd == IdentityField && !IsIdentityFieldWritable())))
      continue;
    Fields.push_back(fd);
  }
}

void TNyRecordSet::GetKeyAndDataFieldDescs(TNyFieldDescArray& KeyFieldList,
                                           TNyFieldDescArray& DataFieldList, bool Flag,
                                           bool AllFields) {
  GetKeyFieldDescs(KeyFieldList, Flag);
  GetDataFieldDescs(DataFieldList, Flag, AllFields);
}

// ---------------------------------------------------------------------------------------------
// Column origins

void TNyRecordSet::CheckExtFieldsInfo() {
  if (ExtFieldsInfoDone) return;
  // The order matters: the analysis reads UpdatingTableAdded, and the identity search needs the
  // TableInfo that the analysis assigns. The done flag is set last, so an exception leaves the
  // work to be repeated.
  ResolveUpdatingTable();
  AnalyzeColumnOrigins(true);
  DetectIdentityField();
  ExtFieldsInfoDone = true;
}

void TNyRecordSet::AnalyzeColumnOrigins(bool CallFill) {
  if (HasColumnOrigins() || TablesInfo->GetCount() == 0) return;
  const TSQLInfo* info = GetSQLInfo();
  auto clean = [info](const AnsiString& part) {
    return part.empty() ? part : info->NormalizeName(part, false, true);
  };
  std::vector<TSQLObjectInfo> names(size_t(TablesInfo->GetCount()));
  for (Int32 t = 0; t < TablesInfo->GetCount(); ++t) {
    TSQLObjectInfo parts;
    info->DecodeObjectName(TablesInfo->GetItem(t)->GetTableName(), parts);
    names[size_t(t)] = {clean(parts.Name), clean(parts.Schema), clean(parts.Catalog),
                        clean(parts.Extra)};
  }

  TNyColumnsInfo columns;
  info->ParseColumnsInfo(Command->GetFinalSQL(), &columns);

  bool complex = UpdatingTableAdded;
  Int32 firstTable = -1;
  Int32 stars = 0;
  for (int c = 0; c < columns.Count(); ++c) {
    TNyColumnInfo* col = columns[c];
    if (!col->Table.empty() && !UpdatingTableAdded) {
      const AnsiString wanted = clean(col->Table);
      for (Int32 t = 0; t < TablesInfo->GetCount(); ++t) {
        TNyTableInfo* table = TablesInfo->GetItem(t);
        const AnsiString& alias = table->GetTableAlias();
        bool same;
        // An alias hides the table name: for "from Orders o" the qualifier o matches and Orders
        // does not.
        if (!alias.empty())
          same = clean(alias) == wanted;
        else
          same = clean(table->GetTableName()) == wanted || names[size_t(t)].Name == wanted;
        if (same) {
          col->TableIndex = t;
          break;
        }
      }
    }
    col->Expr = AnsiUpperCase(col->Expr);
    if (col->Alias.empty() && col->Name != "*")
      col->Alias = !col->Name.empty() ? col->Name : col->Expr;
    if (col->Name != "*") {
      // A bare column name does not say which table it belongs to, so it marks the statement as
      // complex.
      if (col->Table.empty() && !col->Name.empty()) complex = true;
    } else {
      ++stars;
      // In "select a.*, b.* from a, b" the first star sets firstTable to 0; the second has index
      // 1, so one default table can no longer serve and the statement is complex.
      if (col->Table.empty() || (stars > 1 && col->TableIndex != firstTable)) complex = true;
      if (stars == 1) firstTable = col->Table.empty() || UpdatingTableAdded ? 0 : col->TableIndex;
    }
  }
  // Without one of these options the statement is treated as simple, and fields without an origin
  // may fall back on a default table.
  complex = complex && (ExtendedFieldsInfo || FieldsOrigin != 0);
  if (CallFill && (complex || DefaultValues)) FillExtFieldsInfo(names, &columns);
  ApplyColumnsInfo(&columns, complex, firstTable);
}

void TNyRecordSet::ApplyColumnsInfo(TNyColumnsInfo* Columns, bool Complex,
                                    Int32 DefaultTableIndex) {
  const bool caseless = GetSQLInfo()->IdentCase() == icMixed;
  std::vector<bool> used(size_t(Columns->Count()), false);
  auto tableAt = [this](Int32 index) -> TNyTableInfo* {
    return index >= 0 && index < TablesInfo->GetCount() ? TablesInfo->GetItem(index) : nullptr;
  };
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    if (!fd || fd->FieldDescKind != fdkData) continue;
    bool matched = false;
    for (int c = 0; c < Columns->Count(); ++c) {
      if (used[size_t(c)]) continue;
      TNyColumnInfo* col = (*Columns)[c];
      if (Complex && col->TableIndex < 0) continue;
      const bool same =
          caseless ? SameText(fd->ActualName, col->Alias) : fd->ActualName == col->Alias;
      if (!same) continue;
      matched = true;
      // An expression has no source column. It counts as matched, which keeps the default table
      // below from being given to it.
      if (col->Name.empty()) break;
      // A consumed column is not offered again, so for "select a.id, b.id" the first id field
      // takes a's column and the second takes b's.
      used[size_t(c)] = true;
      if (col->TableIndex >= 0)
        fd->TableInfo = tableAt(col->TableIndex);
      else if (!Complex && col->Table.empty() && !fd->TableInfo)
        fd->TableInfo = tableAt(0);
      // The descriptor arrives with the alias as its actual name. For "select code as c" it
      // changes from c to code, the name the table knows.
      if (!col->Alias.empty()) fd->ActualName = col->Name;
      fd->Expression = col->Expr;
      break;
    }
    // This serves fields that came from a star, which match no column by alias. A TableInfo set
    // earlier is kept.
    if (!matched && !Complex && DefaultTableIndex >= 0 && !fd->TableInfo)
      fd->TableInfo = tableAt(DefaultTableIndex);
  }
}
