#include "sqlite/LiteClasses_MetaData.h"

#include <initializer_list>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_RecordSet.h"
#include "sqlite/LiteClasses_Texts.h"
#include "sqlite/LiteParser.h"

NY_CLASS_IMPL(TSQLiteMetaData, TNyMetaData)

// ---------------------------------------------------------------------------------------------
// The CREATE TABLE reader

namespace {

// Keywords have codes from lxBaseAND up. They count as words beside identifiers, because a keyword
// may also be a column name or part of a type.
bool IsWord(Int32 Code) {
  return Code == lcIdent || Code >= lxBaseAND;
}

// The comparison is exact, so callers pass lower-cased text and lower-case words.
bool IsOneOf(const AnsiString& Word, std::initializer_list<const char*> Words) {
  for (const char* w : Words)
    if (Word == w) return true;
  return false;
}

// One lexeme with its ASCII lower-cased text.
struct TLexeme {
  Int32 Code = lcEnd;
  // As written, quotes included: names, types and default values are taken from here, while Lower
  // serves to recognize clause words.
  AnsiString Text;
  AnsiString Lower;
  bool IsWord() const { return ::IsWord(Code); }
  bool Is(Int32 Symbol) const { return Code == Symbol; }
};

// Reads the column list of a CREATE TABLE text in one forward pass and fills the members as it
// goes, so what was read before a lexer error stays. Columns come first; the first table-level
// constraint word hands over to ReadTableConstraints, and no column is read after that. The reader
// keeps a view of the text and a reference to the members, so both must outlive it.
class TCreateTableReader {
 public:
  TCreateTableReader(std::string_view SQL, TTableMembers& Members)
      : sql_(SQL), parser_(AnsiString(SQL)), members_(Members) {
    parser_.OmitBlank = true;
    parser_.OmitComment = true;
    parser_.Uppercase = false;
  }

  void Read() {
    // Everything before the first "(", the table's name included, is passed over; a text without
    // one gives no members.
    if (parser_.ToLexem(lxLeftParen, false) == lcEnd) return;
    TLexeme lx = Next();
    while (lx.IsWord()) {
      // A quoted column name keeps its quotes in Lower, so a column written as "check" is not
      // taken for a constraint here.
      if (IsOneOf(lx.Lower, {"constraint", "primary", "foreign", "check", "unique"})) {
        ReadTableConstraints(lx);
        return;
      }
      TColumnInfo column;
      column.Name = LiteSQLInfo()->UnQuote(lx.Text);
      // Added before its clauses are read, because ReadColumn fills the last entry of the list,
      // and a column whose clauses fail to read still keeps its name.
      members_.Columns.push_back(std::move(column));
      if (!ReadColumn()) return;
      lx = Next();
    }
  }

 private:
  TLexeme Next() {
    TLexeme lx;
    lx.Code = parser_.GetNext(lx.Text);
    // The lexer ends a quoted name at its next quote; a doubled quote inside the name comes
    // back as a second name right behind the first, which belongs to it.
    if (lx.Code == lcIdent && !lx.Text.empty() && (lx.Text[0] == '"' || lx.Text[0] == '`')) {
      const AnsiChar quote = lx.Text[0];
      // For "a""b" the lexer first returns "a" and stands on the third quote; the loop then
      // appends "b", which restores the name as written. In "a" "b" the next character is a blank,
      // so the two stay separate lexemes.
      while (size_t(parser_.CurrPos()) < sql_.size() && sql_[size_t(parser_.CurrPos())] == quote &&
             lx.Text.size() > 1 && lx.Text.back() == quote) {
        AnsiString rest;
        if (parser_.GetNext(rest) != lcIdent) {
          // What follows is no part of the name, so it is left for the next call.
          parser_.Back();
          break;
        }
        lx.Text += rest;
      }
    }
    lx.Lower = LowerCase(lx.Text);
    return lx;
  }

  Int32 FindColumn(const AnsiString& Text) const {
    // Both sides are compared unquoted and in lower case, so [Id] in a constraint finds the column
    // id. The result is an index into Columns, or -1 for a word that names no column.
    const AnsiString name = LowerCase(LiteSQLInfo()->UnQuote(Text));
    for (size_t i = 0; i < members_.Columns.size(); ++i)
      if (LowerCase(members_.Columns[i].Name) == name) return Int32(i);
    return -1;
  }

  // The lexemes of the last column up to the "," (true: a column may follow) or the ")" that
  // ends the column list, or the end of the text.
  bool ReadColumn() {
    const Int32 index = Int32(members_.Columns.size()) - 1;
    auto column = [this, index]() -> TColumnInfo& { return members_.Columns[size_t(index)]; };
    // Words join the type until the first clause word. In "name varchar(20) not null" the type
    // collects "varchar", "(", "20" and ")", and "not" ends it; ParseCreateTableSQL splits off the
    // length later.
    bool collecting = true;
    bool afterNot = false;
    Int32 depth = 0;
    for (;;) {
      TLexeme lx = Next();
      if (lx.Code == lcEnd) return false;
      // These two tests come before the depth changes: the ")" that closes the column list is met
      // at depth 0, while the comma in decimal(10,2) is met at depth 1 and does not end the
      // column.
      if (depth == 0 && lx.Is(lxComma)) return true;
      if (depth == 0 && lx.Is(lxRightParen)) return false;
      if (lx.Is(lxLeftParen)) ++depth;
      if (lx.Is(lxRightParen)) --depth;
      // The column's clauses are read at its own level; what stands in parentheses (a type's
      // length, a CHECK expression, a default expression) is no clause of the column.
      if (depth == 0 && lx.IsWord()) {
        // NOT is remembered for just one word. NULL right after it makes the column NOT NULL,
        // while a NULL standing alone leaves it nullable.
        const bool wasNot = afterNot;
        afterNot = false;
        if (lx.Lower == "primary" || lx.Lower == "unique") {
          TConstraintInfo constraint;
          constraint.ConstraintType = lx.Lower == "primary" ? ctPrimaryKey : ctUnique;
          constraint.Columns.push_back({index, false});
          members_.Constraints.push_back(std::move(constraint));
          collecting = false;
          if (lx.Lower == "primary") {
            // In an ordinary rowid table a column declared INTEGER PRIMARY KEY stands for the
            // rowid and gets a value when none is given, even without the AUTOINCREMENT word; INT
            // PRIMARY KEY does not. The type has been collected by now, as it stands before the
            // clauses.
            if (LowerCase(column().DataType) == "integer") column().IsAutoincrement = true;
            SkipWord();  // KEY
          }
        } else if (lx.Lower == "not") {
          afterNot = true;
          collecting = false;
        } else if (lx.Lower == "null") {
          column().NotNull = wasNot;
          collecting = false;
        } else if (IsOneOf(lx.Lower, {"foreign", "check", "autoincrement"})) {
          collecting = false;
        } else if (lx.Lower == "default") {
          collecting = false;
          TLexeme value = Next();
          if (value.Code == lcEnd || value.Is(lxComma) || value.Is(lxRightParen)) {
            // No value: the lexeme still ends the column.
            parser_.Back();
          } else {
            // This parenthesis was taken by the lookahead and missed the count at the top of the
            // loop. Uncounted, its ")" would pass for the end of the column list.
            if (value.Is(lxLeftParen)) ++depth;
            column().DefaultValue = value.Text;
          }
        } else if (collecting) {
          AnsiString& type = column().DataType;
          if (!type.empty()) type += ' ';
          type += lx.Text;
          if (LowerCase(type) == "autoinc") column().IsAutoincrement = true;
        }
        continue;
      }
      // Signs, and anything inside parentheses, are joined without a blank, so "decimal ( 10 , 2
      // )" becomes "decimal(10,2)".
      if (collecting) column().DataType += lx.Text;
    }
  }

  // Consumes the next lexeme when it is a word.
  void SkipWord() {
    TLexeme lx = Next();
    if (!lx.IsWord() && lx.Code != lcEnd) parser_.Back();
  }

  // Each turn reads one constraint and starts with lx on its first word. The columns are found by
  // looking up every word of the parenthesized part among the columns read so far, which serves
  // key lists and CHECK expressions alike.
  void ReadTableConstraints(TLexeme lx) {
    for (;;) {
      if (lx.Lower == "constraint") {
        // The constraint's own name is not kept.
        do {
          lx = Next();
        } while (lx.Code != lcEnd &&
                 !(lx.IsWord() && IsOneOf(lx.Lower, {"primary", "foreign", "check", "unique"})));
        if (lx.Code == lcEnd) return;
      }
      TConstraintInfo constraint;
      if (lx.Lower == "primary")
        constraint.ConstraintType = ctPrimaryKey;
      else if (lx.Lower == "unique")
        constraint.ConstraintType = ctUnique;
      else if (lx.Lower == "foreign")
        constraint.ConstraintType = ctForeignKey;
      else
        constraint.ConstraintType = ctCheck;
      if (parser_.ToLexem(lxLeftParen, false) == lcEnd) return;
      // The opening "(" is already consumed, so the list closes at a ")" met at depth 0. In CHECK
      // (length(a) > 0) the inner pair raises the depth to 1 and brings it back to 0, and the last
      // ")" ends the constraint.
      Int32 depth = 0;
      bool closed = false;
      while (!closed) {
        TLexeme item = Next();
        if (item.Code == lcEnd) break;
        if (item.Is(lxLeftParen)) {
          ++depth;
        } else if (item.Is(lxRightParen)) {
          if (depth == 0) closed = true;
          --depth;
        } else if (item.IsWord()) {
          const Int32 col = FindColumn(item.Text);
          // Function names, operators such as AND and other words that name no column are skipped.
          if (col < 0) continue;
          TLexeme following = Next();
          const bool desc = following.IsWord() && following.Lower == "desc";
          // Only DESC belongs to the column. Anything else goes back, since it may be the ")" that
          // closes the list or another column.
          if (!desc && following.Code != lcEnd) parser_.Back();
          // A column named twice in one expression is still one column of the constraint.
          bool listed = false;
          for (const TIndexColumnInfo& c : constraint.Columns)
            listed = listed || c.ColumnIndex == col;
          if (!listed) constraint.Columns.push_back({col, desc});
        }
      }
      // Kept even when the text ended before its ")", with the columns found so far.
      members_.Constraints.push_back(std::move(constraint));
      if (!closed) return;
      // Only a comma leads to another constraint.
      if (parser_.ToLexemOf({lxComma}, true) != lxComma) return;
      lx = Next();
      if (lx.Code == lcEnd) return;
    }
  }

  std::string_view sql_;
  TLiteParser parser_;
  TTableMembers& members_;
};

}  // namespace

// Runs the reader, then does what needs the complete lists: it splits lengths off the types and
// names the constraints. The names are built from the table and column names and do not come from
// the text, so a name given after CONSTRAINT does not show up in the result.
void ParseCreateTableSQL(std::string_view SQL, std::string_view TableName, TTableMembers& Members) {
  Members.Columns.clear();
  Members.Constraints.clear();
  try {
    TCreateTableReader(SQL, Members).Read();
  } catch (const Exception&) {
    // A text the lexer cannot read yields what was read before it.
  }
  for (TColumnInfo& column : Members.Columns) {
    column.DataType = Trim(column.DataType);
    // Takes the numbers out of the type: varchar(20) becomes varchar with Length 20. The text is
    // trimmed again because this call may change it.
    ParseTypePrecision(column.DataType, column.Length, column.Scale);
    column.DataType = Trim(column.DataType);
  }
  const AnsiString table = LowerCase(TableName);
  for (TConstraintInfo& constraint : Members.Constraints) {
    if (constraint.ConstraintType == ctPrimaryKey) {
      constraint.Name = "pk_" + table;
      // A table-level PRIMARY KEY (id) over one INTEGER column stands for the rowid just as the
      // column clause does; a key of several columns does not. The reader sets the flag for the
      // column clause only, so the table-level form is handled here, once the type is split.
      if (constraint.Columns.size() == 1) {
        TColumnInfo& column = Members.Columns[size_t(constraint.Columns[0].ColumnIndex)];
        if (SameText(column.DataType, "integer")) column.IsAutoincrement = true;
      }
      // A table has at most one primary key, so its name needs no column names.
      continue;
    }
    switch (constraint.ConstraintType) {
      case ctUnique:
        constraint.Name = "u_" + table;
        break;
      case ctCheck:
        constraint.Name = "c_" + table;
        break;
      default:
        constraint.Name = "fk_" + table;
    }
    // UNIQUE (A, B) on table T1 becomes u_t1_a_b, the columns in the order in which the constraint
    // lists them.
    for (const TIndexColumnInfo& c : constraint.Columns)
      constraint.Name += "_" + LowerCase(Members.Columns[size_t(c.ColumnIndex)].Name);
  }
}

// ---------------------------------------------------------------------------------------------
// TSQLiteMetaData

namespace {

// Result column numbers of the kinds.
enum : Int32 { rTableName = 3, rTableType = 4 };
// These numbers have to follow the order in which CreateColumnsFields adds the fields; PRIMARY_KEY
// is added last and so is number 12.
enum : Int32 {
  rColumnName = 4,
  rPosition,
  rDataType,
  rDataLength,
  rDataPrecision,
  rDataScale,
  rNullable,
  rDefaultValue,
  rPrimaryKey
};
// Numbers repeat because they belong to different results: 7 is the unique flag in the list of
// indexes and the column name in the list of index columns. The constraint kinds below share 5 in
// the same way.
enum : Int32 { rIndexName = 6, rUnique = 7, rIndexColumnName = 7, rColumnPosition, rSortOrder };
enum : Int32 { rConstraintName = 4, rConstraintType = 5, rConstraintColumn = 5, rConstraintPos };

const char* ConstraintTypeText(TConstraintType Type) {
  switch (Type) {
    case ctPrimaryKey:
      return "PRIMARY KEY";
    case ctUnique:
      return "UNIQUE";
    case ctCheck:
      return "CHECK";
    default:
      return "FOREIGN KEY";
  }
}

// A null and an empty text give the same result; a caller that has to tell them apart reads the
// Variant itself.
AnsiString Text(TDataHelper* Helper, Int32 FieldNo) {
  Variant v;
  Helper->GetFieldValue(FieldNo, v);
  return v.IsNull() || v.IsEmpty() ? AnsiString() : VarToStr(v);
}

// A null counts as 0.
Int32 Number(TDataHelper* Helper, Int32 FieldNo) {
  Variant v;
  Helper->GetFieldValue(FieldNo, v);
  return v.IsNull() || v.IsEmpty() ? 0 : VarToInt32(v);
}

}  // namespace

std::unique_ptr<TNyRecordSet> TSQLiteMetaData::CreateRecordSet() {
  return std::make_unique<TSQLiteRecordSet>();
}

TSQLiteConnection* TSQLiteMetaData::GetConnection() {
  // Null when the connection is of another class.
  return dynamic_cast<TSQLiteConnection*>(GetRecordSet()->GetCommand()->GetConnection());
}

void TSQLiteMetaData::InternalGetMetaDataKindsList(TStringList& List) {
  List.Clear();
  // Procedures and their parameters are not listed, as the requests for them throw.
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Indexes",
                           "IndexColumns", "Constraints", "ConstraintColumns"})
    List.Add(kind);
}

// Splits the TABLE_NAME restriction, and throws when it is missing or blank. For main.[My Table],
// Value keeps that spelling and is what the results report, while Name is My Table and Schema is
// main, both unquoted for use as query arguments.
TSQLiteMetaData::TTableName TSQLiteMetaData::RequiredTable(const TStrings& Restrictions) const {
  TTableName table;
  table.Value = Trim(Restrictions.Values("TABLE_NAME"));
  if (table.Value.empty()) throw Exception(Format(SRestrictionMustBeSet, {"TABLE_NAME"}));
  TSQLObjectInfo parts;
  LiteSQLInfo()->DecodeObjectName(table.Value, parts);
  table.Name = LiteSQLInfo()->UnQuote(parts.Name);
  table.Schema = LiteSQLInfo()->UnQuote(parts.Catalog);
  return table;
}

// Closes the record set first, because requests reuse it for one statement after another. The
// values are bound in the order of the parameters in the SQL, so a name with quotes in it needs no
// escaping.
void TSQLiteMetaData::OpenQuery(TNyRecordSet* Rs, std::string_view SQL,
                                const std::vector<AnsiString>& Values) {
  Rs->Close();
  Rs->SetSQL(SQL);
  TParamDescs* params = Rs->GetCommand()->GetParams();
  // The parameters are expected to exist once the SQL is set, one for each value.
  NY_ASSERT(params->Count() == Int32(Values.size()), "TSQLiteMetaData.OpenQuery");
  for (size_t i = 0; i < Values.size(); ++i) {
    TParamDesc* param = params->GetItem(Int32(i));
    param->SetDataType(dtString);
    param->SetValue(Variant(Values[i]));
  }
  Rs->Open();
}

AnsiString TSQLiteMetaData::PragmaQuery(std::string_view Pragma, const TTableName& Table) {
  AnsiString sql = "SELECT * FROM pragma_";
  sql += Pragma;
  sql += Table.Schema.empty() ? "(:p1)" : "(:p1, :p2)";
  return sql;
}

std::vector<AnsiString> TSQLiteMetaData::PragmaArgs(std::string_view Object,
                                                    const TTableName& Table) {
  std::vector<AnsiString> args{AnsiString(Object)};
  if (!Table.Schema.empty()) args.push_back(Table.Schema);
  return args;
}

void TSQLiteMetaData::FinishResult(TNyRecordSet* Rs) {
  // The buffer is freed while its record set is still open, then the source is closed. The result
  // is rewound because appending has left it away from its first row.
  GetRecordSetHelper()->FreeBuffer();
  Rs->Close();
  MemData->SetToBegin();
}

TData* TSQLiteMetaData::GetTables(const TStrings& Restrictions) {
  const AnsiString name = Trim(Restrictions.Values("TABLE_NAME"));
  const AnsiString types = LowerCase(Trim(Restrictions.Values("TABLE_TYPE")));
  std::vector<bool> selected;
  ParseTypes(selected, types, {"table", "view"});
  AnsiString list;
  // The type list consists of fixed words and goes into the SQL text; the name comes from the
  // caller and is bound.
  if (selected[0]) list = "'table'";
  if (selected[1]) list += list.empty() ? "'view'" : ", 'view'";
  if (list.empty()) list = "''";

  // Without a prefix, sqlite_master is the table of the main database, so tables of attached
  // databases are not listed.
  AnsiString sql = "SELECT name, type FROM sqlite_master WHERE ";
  std::vector<AnsiString> values;
  if (!name.empty()) {
    sql += "lower(name) = lower(:p1) AND ";
    values.push_back(LiteSQLInfo()->NormalizeName(name, false, true));
  }
  sql += "lower(type) IN (" + list + ") ORDER BY name";

  CreateTablesFields();
  OpenResult();
  TNyRecordSet* rs = GetRecordSet();
  OpenQuery(rs, sql, values);
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();
  while (from->NextRecord()) {
    MemDataHelper->InitRecord();
    CopyRecord({1, 2}, 1, {rTableName, rTableType});
    MemDataHelper->AppendRecord();
  }
  FinishResult(rs);
  return MemData.get();
}

void TSQLiteMetaData::CreateColumnsFields() {
  BeginFields();
  AddColumnsFields();
  AddField("PRIMARY_KEY", dtInt32);
  EndFields();
}

TData* TSQLiteMetaData::GetColumns(const TStrings& Restrictions) {
  const TTableName table = RequiredTable(Restrictions);
  const AnsiString columnName = Trim(Restrictions.Values("COLUMN_NAME"));
  CreateColumnsFields();
  OpenResult();
  TNyRecordSet* rs = GetRecordSet();
  OpenQuery(rs, PragmaQuery("table_info", table), PragmaArgs(table.Name, table));
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();
  // cid, name, type, notnull, dflt_value, pk
  while (from->NextRecord()) {
    const AnsiString name = Text(from, 2);
    if (!columnName.empty() && !SameText(columnName, name)) continue;
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
    MemDataHelper->SetFieldValue(rColumnName, Variant(name));
    // cid counts from 0, the reported position from 1.
    MemDataHelper->SetFieldValue(rPosition, Variant(Number(from, 1) + 1));
    AnsiString type = Text(from, 3);
    Int32 precision = -1;
    Int32 scale = -1;
    ParseTypePrecision(type, precision, scale);
    MemDataHelper->SetFieldValue(rDataType, Variant(Trim(type)));
    // -1 means that the type gave no such number. decimal(10,2) fills precision 10 and scale 2,
    // while varchar(20) has one number only, which is reported as the length 20.
    if (scale != -1) {
      MemDataHelper->SetFieldValue(rDataPrecision, Variant(precision));
      MemDataHelper->SetFieldValue(rDataScale, Variant(scale));
    } else if (precision != -1) {
      MemDataHelper->SetFieldValue(rDataLength, Variant(precision));
    }
    MemDataHelper->SetFieldValue(rNullable, Variant(1 - Number(from, 4)));
    Variant defaultValue;
    from->GetFieldValue(5, defaultValue);
    // A column without a default leaves the field unset.
    if (!defaultValue.IsNull() && !defaultValue.IsEmpty())
      MemDataHelper->SetFieldValue(rDefaultValue, Variant(VarToStr(defaultValue)));
    // Not a plain flag: 0 for a column outside the primary key, otherwise its place in the key.
    // For PRIMARY KEY (a, b), a gets 1 and b gets 2.
    MemDataHelper->SetFieldValue(rPrimaryKey, Variant(Number(from, 6)));
    MemDataHelper->AppendRecord();
  }
  FinishResult(rs);
  return MemData.get();
}

TData* TSQLiteMetaData::GetProcedures(const TStrings&) {
  // SQLite has no stored procedures.
  throw Exception(SUnsupportedMetaDataKind);
}

TData* TSQLiteMetaData::GetProcedureParameters(const TStrings&) {
  throw Exception(SUnsupportedMetaDataKind);
}

TData* TSQLiteMetaData::GetIndexes(const TStrings& Restrictions) {
  const TTableName table = RequiredTable(Restrictions);
  const AnsiString indexName = Trim(Restrictions.Values("INDEX_NAME"));
  CreateIndexesFields();
  OpenResult();
  TNyRecordSet* rs = GetRecordSet();
  // The list also holds the indexes that SQLite creates itself for UNIQUE and PRIMARY KEY
  // constraints, with names that begin with sqlite_autoindex_.
  OpenQuery(rs, PragmaQuery("index_list", table), PragmaArgs(table.Name, table));
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();
  // seq, name, unique, origin, partial
  while (from->NextRecord()) {
    const AnsiString name = Text(from, 2);
    if (!indexName.empty() && indexName != name) continue;
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
    MemDataHelper->SetFieldValue(rIndexName, Variant(name));
    MemDataHelper->SetFieldValue(rUnique, Variant(Number(from, 3)));
    MemDataHelper->AppendRecord();
  }
  FinishResult(rs);
  return MemData.get();
}

TData* TSQLiteMetaData::GetIndexColumns(const TStrings& Restrictions) {
  const TTableName table = RequiredTable(Restrictions);
  const AnsiString indexName = Trim(Restrictions.Values("INDEX_NAME"));
  const AnsiString unique = Trim(Restrictions.Values("UNIQUE"));
  CreateIndexColumnsFields();
  OpenResult();
  TNyRecordSet* rs = GetRecordSet();
  OpenQuery(rs, PragmaQuery("index_list", table), PragmaArgs(table.Name, table));
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();

  // The per-index statements run on a record set of their own, on the same connection and
  // transaction; the helper goes before the record set whose buffer it holds.
  std::unique_ptr<TNyRecordSet> columns;
  std::unique_ptr<TDataHelper> columnsHelper;
  while (from->NextRecord()) {
    const AnsiString name = Text(from, 2);
    if (!indexName.empty() && indexName != name) continue;
    const AnsiString uniqueText = LowerCase(Text(from, 3));
    const bool isUnique = uniqueText == "1" || uniqueText.find("unique") != AnsiString::npos;
    // "1" keeps the unique indexes, "0" the others, any other value none.
    if (!unique.empty() && !((unique == "1" && isUnique) || (unique == "0" && !isUnique))) continue;
    // Made at the first index that passes the filters and reused for the others. Running
    // index_info on rs would end the list being read, since OpenQuery closes its record set first.
    if (!columns) {
      columns = CreateRecordSet();
      columns->MapRules->Enabled = false;
      columns->SetProp(prFetchAll, true);
      columns->SetProp(prFlatBuffers, false);
      columns->SetConnection(rs->GetCommand()->GetConnection());
      columns->SetTransaction(rs->GetCommand()->GetTransaction());
      columnsHelper = std::make_unique<TDataHelper>(columns.get());
    }
    columnsHelper->FreeBuffer();
    OpenQuery(columns.get(), PragmaQuery("index_info", table), PragmaArgs(name, table));
    columnsHelper->AllocBuffer();
    // seqno, cid, name
    while (columnsHelper->NextRecord()) {
      MemDataHelper->InitRecord();
      MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
      MemDataHelper->SetFieldValue(rIndexName, Variant(name));
      MemDataHelper->SetFieldValue(rIndexColumnName, Variant(Text(columnsHelper.get(), 3)));
      MemDataHelper->SetFieldValue(rColumnPosition, Variant(Number(columnsHelper.get(), 1) + 1));
      MemDataHelper->SetFieldValue(rSortOrder, Variant("ASC"));
      MemDataHelper->AppendRecord();
    }
    columnsHelper->FreeBuffer();
    columns->Close();
  }
  columnsHelper.reset();
  columns.reset();
  FinishResult(rs);
  return MemData.get();
}

// Reads the table's stored CREATE TABLE text and parses it. False, with empty members, when the
// database has no such table; a view does not match. The record set is closed again before
// parsing, so the caller can open its next query on it.
bool TSQLiteMetaData::ReadTableMembers(const TTableName& Table, TTableMembers& Members) {
  Members = {};
  TNyRecordSet* rs = GetRecordSet();
  // The schema's own table of the named database; the name is quoted with its quotes doubled.
  AnsiString master = "sqlite_master";
  if (!Table.Schema.empty()) {
    // A database name is an identifier and cannot be bound as a parameter, so it is quoted into
    // the text: a"b gives "a""b".sqlite_master.
    AnsiString quoted = "\"";
    for (char c : Table.Schema) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    master = quoted + "\".sqlite_master";
  }
  OpenQuery(rs, "SELECT sql FROM " + master + " WHERE lower(name) = lower(:p1) AND type = 'table'",
            {Table.Name});
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();
  AnsiString sql;
  if (from->NextRecord()) sql = Text(from, 1);
  from->FreeBuffer();
  rs->Close();
  if (sql.empty()) return false;
  // The restriction's own spelling goes into the constraint names, so main.T1 gives pk_main.t1.
  ParseCreateTableSQL(sql, Table.Value, Members);
  return true;
}

TData* TSQLiteMetaData::GetConstraints(const TStrings& Restrictions) {
  const TTableName table = RequiredTable(Restrictions);
  CreateConstraintsFields();
  OpenResult();
  TTableMembers members;
  ReadTableMembers(table, members);
  for (const TConstraintInfo& constraint : members.Constraints) {
    if (constraint.ConstraintType == ctForeignKey) continue;
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
    MemDataHelper->SetFieldValue(rConstraintName, Variant(constraint.Name));
    MemDataHelper->SetFieldValue(rConstraintType,
                                 Variant(ConstraintTypeText(constraint.ConstraintType)));
    MemDataHelper->AppendRecord();
  }

  TNyRecordSet* rs = GetRecordSet();
  OpenQuery(rs, PragmaQuery("foreign_key_list", table), PragmaArgs(table.Name, table));
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();
  // id, seq, table, from, to, on_update, on_delete, match: one row per key column
  bool first = true;
  Int32 previous = 0;
  while (from->NextRecord()) {
    const Int32 id = Number(from, 1);
    // A key of several columns has several rows with one id, and only the first makes a
    // constraint: ids 0, 0, 1 give two. Ids start at 0, which is also the initial value of
    // previous, so without the first flag the key with id 0 would be skipped.
    if (!first && id == previous) continue;
    first = false;
    previous = id;
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
    MemDataHelper->SetFieldValue(rConstraintName,
                                 Variant("fk_" + table.Value + "_" + IntToStr(id)));
    MemDataHelper->SetFieldValue(rConstraintType, Variant(ConstraintTypeText(ctForeignKey)));
    MemDataHelper->AppendRecord();
  }
  FinishResult(rs);
  return MemData.get();
}

TData* TSQLiteMetaData::GetConstraintColumns(const TStrings& Restrictions) {
  const TTableName table = RequiredTable(Restrictions);
  const AnsiString constraintName = Trim(Restrictions.Values("CONSTRAINT_NAME"));
  CreateConstraintColumnsFields();
  OpenResult();
  TTableMembers members;
  ReadTableMembers(table, members);
  for (const TConstraintInfo& constraint : members.Constraints) {
    if (constraint.ConstraintType == ctForeignKey) continue;
    // The names come from the same parse as in GetConstraints, so a name from that result selects
    // its columns here; case is ignored.
    if (!constraintName.empty() && !SameText(constraintName, constraint.Name)) continue;
    for (size_t i = 0; i < constraint.Columns.size(); ++i) {
      const TColumnInfo& column = members.Columns[size_t(constraint.Columns[i].ColumnIndex)];
      MemDataHelper->InitRecord();
      MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
      MemDataHelper->SetFieldValue(rConstraintName, Variant(constraint.Name));
      MemDataHelper->SetFieldValue(rConstraintColumn, Variant(column.Name));
      // The place within the constraint, not within the table. For a CHECK it follows the order in
      // which the expression first mentions the columns.
      MemDataHelper->SetFieldValue(rConstraintPos, Variant(Int32(i) + 1));
      MemDataHelper->AppendRecord();
    }
  }

  TNyRecordSet* rs = GetRecordSet();
  OpenQuery(rs, PragmaQuery("foreign_key_list", table), PragmaArgs(table.Name, table));
  TDataHelper* from = GetRecordSetHelper();
  from->AllocBuffer();
  // Unlike in GetConstraints, no row is skipped, as each one is a column of a key.
  while (from->NextRecord()) {
    const AnsiString name = "fk_" + table.Value + "_" + IntToStr(Number(from, 1));
    if (!constraintName.empty() && !SameText(constraintName, name)) continue;
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(rTableName, Variant(table.Value));
    MemDataHelper->SetFieldValue(rConstraintName, Variant(name));
    // Field 4 is the column of this table, not the one it refers to; seq counts from 0, hence the
    // 1 added below.
    MemDataHelper->SetFieldValue(rConstraintColumn, Variant(Text(from, 4)));
    MemDataHelper->SetFieldValue(rConstraintPos, Variant(Number(from, 2) + 1));
    MemDataHelper->AppendRecord();
  }
  FinishResult(rs);
  return MemData.get();
}
