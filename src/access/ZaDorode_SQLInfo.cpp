// The SQL dialect: quoting and normalizing names, splitting object names, and the readers of
// the table list and the select list of a SELECT; the table and column information they fill.

#include "access/ZaDorode_SQLInfo.h"

#include <utility>

#include "access/MqConsts.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* Unit = "ZaDorode";

// A provider keyword that may stand before a table name (see HasTablePrefixLexem); the shared
// keyword table leaves the code free.
constexpr Int32 lxTablePrefix = 134;

bool IsKeywordCode(Int32 code) {
  return code >= 100;
}

// Appends s with every ch written twice.
void AppendDoubling(AnsiString& out, std::string_view s, AnsiChar ch) {
  for (AnsiChar c : s) {
    out += c;
    if (c == ch) out += c;
  }
}

std::unique_ptr<TSQLParser> NewSQLLexer(const TSQLParserClass* parserClass, std::string_view sql) {
  NY_ASSERT(parserClass != nullptr, Unit);
  std::unique_ptr<TParser> lexer = parserClass->Create(AnsiString(sql));
  NY_ASSERT(Is<TSQLParser>(lexer.get()), Unit);
  return std::unique_ptr<TSQLParser>(static_cast<TSQLParser*>(lexer.release()));
}

// The current lexeme of a reader. The lexer returns a quoted identifier that holds its quote
// doubled as adjacent quoted pieces ("a""b" as "a" and "b"); Next joins them into one.
// Keywords keep the spelling of the text, so that a keyword used as a name is quoted as written.
class TLexemCursor {
 public:
  explicit TLexemCursor(TSQLParser& parser) : P(parser) { P.Uppercase = false; }

  void Next() {
    Code = P.GetNext(Text);
    if (Code != lcIdent) return;
    while (Text.size() >= 2 && P.IsIdentQuote(Text.front()) && Text.back() == Text.front()) {
      const Int64 end = P.CurrPos();
      const Int32 code = P.GetNext(piece_);
      // A quoted identifier's text spans its quotes, so its start is its end less its length.
      if (code == lcIdent && !piece_.empty() && piece_.front() == Text.front() &&
          P.CurrPos() - static_cast<Int64>(piece_.size()) == end) {
        Text += piece_;
      } else {
        P.Back();
        break;
      }
    }
  }

  bool IsIdentOrKeyword() const { return Code == lcIdent || IsKeywordCode(Code); }

  TSQLParser& P;
  Int32 Code = lcEnd;
  AnsiString Text;

 private:
  AnsiString piece_;
};

// The walk of a FROM clause (TSQLInfo::ParseTablesInfo). Bracketed table lists nest through a
// level counter instead of recursion, so that no text can exhaust the stack.
class TTableListReader {
 public:
  TTableListReader(const TSQLInfo& info, TSQLParser& parser, TNyTablesInfo& tables)
      : info_(info), lx_(parser), tables_(tables) {}

  void Run() {
    TSQLParser& p = lx_.P;
    Int32 code = p.ToLexemOf({lxWITH, lxSELECT}, false);
    if (code == lxWITH) code = p.ToLexem(lxSELECT, true);
    if (code != lxSELECT || p.ToLexem(lxFROM, true) != lxFROM) return;
    lx_.Next();
    ParseTableList();
  }

 private:
  void ParseTableList() {
    int level = 0;  // brackets of table lists open around the current lexeme
    for (;;) {
      const Int32 code = lx_.Code;
      if (code == lcEnd) return;
      if (code == lxRightParen) {
        if (level == 0) return;
        --level;
        lx_.Next();
        ItemTail(level);
        continue;
      }
      if (level == 0 && lx_.P.IsClauseLexem(code)) return;
      if (lx_.P.IsJoinLexem(code) || code == lxComma) {
        lx_.Next();
        continue;
      }
      if (code == lxLeftParen) {
        lx_.Next();
        if (lx_.Code == lxSELECT || lx_.Code == lxWITH) {
          // A derived table: its own tables are not the query's.
          SkipBrackets();
          if (lx_.Code == lcEnd) return;
          lx_.Next();
          ItemTail(level);
        } else {
          ++level;
        }
        continue;
      }
      TableItem();
      ItemTail(level);
    }
  }

  void TableItem() {
    if (info_.HasTablePrefixLexem() && lx_.Code == lxTablePrefix) lx_.Next();
    AnsiString name;
    while (lx_.IsIdentOrKeyword() || lx_.Code == lxPoint) {
      name += lx_.Text;
      const bool point = lx_.Code == lxPoint;
      lx_.Next();
      if (!point && lx_.Code != lxPoint) break;
    }
    if (name.empty()) return;

    bool afterAs = false;
    if (info_.HasAsLexem() && lx_.Code == lxAS) {
      lx_.Next();
      afterAs = true;
    }
    info_.ParseExtTableInfo(&lx_.P, lx_.Code, lx_.Text, name);
    AnsiString alias;
    const Int32 code = lx_.Code;
    // CROSS and NATURAL begin a join although the shared lexer knows no such keywords; an
    // alias without AS cannot be one of them.
    const bool aliasIdent =
        code == lcIdent &&
        (afterAs || !(SameText(lx_.Text, "CROSS") || SameText(lx_.Text, "NATURAL")));
    const bool aliasKeyword = IsKeywordCode(code) && !lx_.P.IsJoinLexem(code) && code != lxON &&
                              !lx_.P.IsClauseLexem(code);
    if (aliasIdent || aliasKeyword) {
      alias = lx_.Text;
      lx_.Next();
    }
    if (lx_.Code == lxLeftParen) return;  // a function call, not a table

    name = info_.NormalizeName(name, false, false);
    alias = info_.NormalizeName(alias, false, false);
    if (!tables_.FindByNameAndAlias(name, alias, false)) {
      TNyTableInfo* table = tables_.Add();
      table->SetTableName(name);
      table->SetTableAlias(alias);
    }
  }

  // Passes the rest of an item (join conditions, arguments) up to the next item, a closing
  // bracket, a clause at level 0 or the end.
  void ItemTail(int level) {
    for (;;) {
      if (lx_.Code == lcEnd) return;
      if (lx_.Code == lxLeftParen) {
        SkipBrackets();
        if (lx_.Code == lcEnd) return;
        lx_.Next();
      }
      if (lx_.P.IsJoinLexem(lx_.Code) || lx_.Code == lxComma) {
        lx_.Next();
        return;
      }
      if (lx_.Code == lxRightParen) return;
      if (level == 0 && lx_.P.IsClauseLexem(lx_.Code)) return;
      lx_.Next();
    }
  }

  // From inside an open bracket to its matching ")" (or the end).
  void SkipBrackets() {
    int depth = 1;
    for (;;) {
      lx_.Next();
      if (lx_.Code == lcEnd) return;
      if (lx_.Code == lxLeftParen) {
        ++depth;
      } else if (lx_.Code == lxRightParen && --depth == 0) {
        return;
      }
    }
  }

  const TSQLInfo& info_;
  TLexemCursor lx_;
  TNyTablesInfo& tables_;
};

// The walk of a select list (TSQLInfo::ParseColumnsInfo).
class TColumnListReader {
 public:
  TColumnListReader(const TSQLInfo& info, TSQLParser& parser, TNyColumnsInfo& columns)
      : info_(info), lx_(parser), columns_(columns) {}

  void Run() {
    TSQLParser& p = lx_.P;
    if (p.ToLexemOf({lxWITH, lxSELECT}, false) != lxWITH) p.Back();
    if (p.ToLexem(lxSELECT, true) != lxSELECT) return;
    do {
      ReadItem();
    } while (lx_.Code == lxComma);
  }

 private:
  void ReadItem() {
    lx_.Next();
    while (lx_.P.IsSelectModifier(lx_.Code)) lx_.Next();
    AnsiString name, table, alias, expr;
    bool isExpr = false;

    if (lx_.Code == lcIdent || lx_.Code == lxAsterisk ||
        (IsKeywordCode(lx_.Code) && lx_.Code != lxFROM)) {
      name = lx_.Text;
      lx_.Next();
      for (int i = 0; i < 3 && lx_.Code == lxPoint; ++i) {
        lx_.Next();
        if (!lx_.IsIdentOrKeyword() && lx_.Code != lxAsterisk) break;
        if (!table.empty()) table += '.';
        table += name;
        name = lx_.Text;
        lx_.Next();
      }
      info_.ParseExtColumnName(&lx_.P, lx_.Code, lx_.Text);
      if (lx_.Code == lxAS) {
        lx_.Next();
        alias = lx_.Text;
        lx_.Next();
      } else if (lx_.Code == lcIdent || (IsKeywordCode(lx_.Code) && lx_.Code != lxFROM)) {
        alias = lx_.Text;
        lx_.Next();
      }
    }

    // Whatever follows the name makes the item an expression. Inside brackets every lexeme
    // belongs to the expression text; at depth 0 a word after an operand is the alias.
    int depth = 0;
    Int32 prev = 0;
    while (lx_.Code != lcEnd && !(depth == 0 && (lx_.Code == lxComma || lx_.Code == lxFROM))) {
      const Int32 code = lx_.Code;
      if (!isExpr) {
        expr = table.empty() ? name : table + "." + name;
        alias.clear();
        isExpr = true;
      } else if (!alias.empty()) {
        expr += alias;
        alias.clear();
      }
      if (code == lxLeftParen)
        ++depth;
      else if (code == lxRightParen)
        --depth;
      if (depth != 0 || code == lxLeftParen) {
        expr += lx_.Text;
      } else if (code == lxAS) {
        lx_.Next();
        continue;
      } else if ((code == lcIdent || IsKeywordCode(code)) &&
                 (prev == lcIdent || prev == lcNumber || prev == lcString || IsKeywordCode(prev) ||
                  prev == lxRightParen)) {
        alias = lx_.Text;
      } else {
        expr += lx_.Text;
      }
      prev = code;
      lx_.Next();
    }
    // The literal is case-insensitive in SQL, whatever case the lexer's test expects.
    if (!isExpr && table.empty() && TSQLParser::IsNullLexem(UpperCase(name))) {
      isExpr = true;
      expr = name;
    }

    auto column = std::make_unique<TNyColumnInfo>();
    if (isExpr) {
      column->Expr = std::move(expr);
    } else {
      column->Name = info_.NormalizeName(name, false, true);
      column->Table = info_.NormalizeName(table, false, true);
    }
    column->Alias = info_.NormalizeName(alias, false, true);
    columns_.Add(column.get());
    column.release();
  }

  const TSQLInfo& info_;
  TLexemCursor lx_;
  TNyColumnsInfo& columns_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNyTableInfo

std::unique_ptr<TNyTableInfo> TNyTableInfoClass::Create(TNyTablesInfo* Owner) const {
  (void)Owner;
  AbstractError();
}

NY_TABLEINFO_CLASS_IMPL(TNyTableInfo, TObject)

void TNyTableInfo::SetTableName(std::string_view Value) {
  tableName_.assign(Value);
  if (Owner) Owner->RebuildNameIndex();
}

void TNyTableInfo::SetTableAlias(std::string_view Value) {
  tableAlias_.assign(Value);
  if (Owner) Owner->RebuildAliasIndex();
}

// ---------------------------------------------------------------------------------------------
// TNyTablesInfo

NY_CLASS_IMPL(TNyTablesInfo, TObject)

TNyTablesInfo::TNyTablesInfo(const TNyTableInfoClass* TableInfoClass)
    : tableInfoClass_(TableInfoClass ? TableInfoClass : TNyTableInfo::StaticClass()) {
  nameIndex_.Duplicates = dupAccept;
  aliasIndex_.Duplicates = dupAccept;
}

TNyTablesInfo::~TNyTablesInfo() {
  // The indexes only refer to the items; empty them first so that none outlives its item.
  nameIndex_.Clear();
  aliasIndex_.Clear();
  items_.clear();
}

void TNyTablesInfo::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) {
    RebuildNameIndex();
    RebuildAliasIndex();
  }
}

TNyTableInfo* TNyTablesInfo::Add() {
  std::unique_ptr<TNyTableInfo> table = tableInfoClass_->Create(this);
  TNyTableInfo* result = table.get();
  AddTableInfo(std::move(table));
  return result;
}

void TNyTablesInfo::AddTableInfo(std::unique_ptr<TNyTableInfo> TableInfo) {
  NY_ASSERT(TableInfo != nullptr, Unit);
  TableInfo->Owner = this;
  TableInfo->Index = GetCount();
  items_.push_back(std::move(TableInfo));
}

TNyTableInfo* TNyTablesInfo::GetItem(Int32 Index) const {
  if (Index < 0 || Index >= GetCount()) throw Exception(Format(SListIndexOutOfBounds, {Index}));
  return items_[static_cast<size_t>(Index)].get();
}

void TNyTablesInfo::SetItem(Int32 Index, std::unique_ptr<TNyTableInfo> TableInfo) {
  if (Index < 0 || Index >= GetCount() || !TableInfo) return;
  std::unique_ptr<TNyTableInfo>& slot = items_[static_cast<size_t>(Index)];
  if (slot == TableInfo) {
    (void)TableInfo.release();  // the slot owns it already
    return;
  }
  TableInfo->Owner = this;
  TableInfo->Index = Index;
  std::unique_ptr<TNyTableInfo> old = std::exchange(slot, std::move(TableInfo));
  // Rebuilt (or emptied while updating) before the old item goes, so no index refers to it.
  RebuildNameIndex();
  RebuildAliasIndex();
}

Int32 TNyTablesInfo::IndexOf(const TNyTableInfo* TableInfo) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == TableInfo) return static_cast<Int32>(i);
  return -1;
}

bool TNyTablesInfo::SameKey(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? a == b : SameText(a, b);
}

Int32 TNyTablesInfo::IndexIn(const TStringList& index, std::string_view text, bool byAlias) const {
  if (updateCount_ == 0) {
    int i = 0;
    if (!index.Find(text, i)) return -1;
    return static_cast<const TNyTableInfo*>(index.Objects(i))->Index;
  }
  for (const auto& table : items_)
    if (SameKey(byAlias ? table->GetTableAlias() : table->GetTableName(), text))
      return table->Index;
  return -1;
}

Int32 TNyTablesInfo::IndexByName(std::string_view Name) const {
  return IndexIn(nameIndex_, Name, false);
}

Int32 TNyTablesInfo::IndexByAlias(std::string_view Alias) const {
  return IndexIn(aliasIndex_, Alias, true);
}

TNyTableInfo* TNyTablesInfo::FindByName(std::string_view Name) const {
  const Int32 i = IndexByName(Name);
  return i >= 0 ? items_[static_cast<size_t>(i)].get() : nullptr;
}

TNyTableInfo* TNyTablesInfo::FindByNameAndAlias(std::string_view Name, std::string_view Alias,
                                                bool StrictAlias) const {
  for (const auto& table : items_) {
    if (!SameKey(table->GetTableName(), Name)) continue;
    if (SameKey(table->GetTableAlias(), Alias) || (!StrictAlias && table->GetTableAlias().empty()))
      return table.get();
  }
  return nullptr;
}

void TNyTablesInfo::Clear() {
  nameIndex_.Clear();
  aliasIndex_.Clear();
  items_.clear();
  RebuildNameIndex();
  RebuildAliasIndex();
}

void TNyTablesInfo::SetCaseSensitive(bool Value) {
  caseSensitive_ = Value;
  nameIndex_.SetCaseSensitive(Value);
  aliasIndex_.SetCaseSensitive(Value);
}

void TNyTablesInfo::RebuildNameIndex() {
  RebuildIndex(nameIndex_, false);
}

void TNyTablesInfo::RebuildAliasIndex() {
  RebuildIndex(aliasIndex_, true);
}

void TNyTablesInfo::RebuildIndex(TStringList& index, bool byAlias) {
  if (updateCount_ > 0) {
    // Stale until EndUpdate; emptied so that it never refers to a freed item meanwhile.
    if (index.Count() > 0) index.Clear();
    return;
  }
  try {
    index.Clear();
    index.SetSorted(false);
    for (const auto& table : items_)
      index.AddObject(byAlias ? table->GetTableAlias() : table->GetTableName(), table.get());
    index.SetSorted(true);
  } catch (...) {
    index.Clear();  // never a half-built index
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Column information

NY_CLASS_IMPL(TNyColumnInfo, TObject)
NY_CLASS_IMPL(TNyColumnsInfo, TNyObjectList)

// ---------------------------------------------------------------------------------------------
// TSQLInfo

std::unique_ptr<TSQLInfo> TSQLInfoClass::Create(const TSQLParserClass* ParserClass) const {
  (void)ParserClass;
  AbstractError();
}

NY_SQLINFO_CLASS_IMPL(TSQLInfo, TObject)

void TSQLInfo::ParseExtColumnName(TSQLParser* Parser, Int32& Code, AnsiString& Text) const {
  (void)Parser;
  (void)Code;
  (void)Text;
}

void TSQLInfo::ParseExtTableInfo(TSQLParser* Parser, Int32& Code, AnsiString& Text,
                                 std::string_view TableName) const {
  (void)Parser;
  (void)Code;
  (void)Text;
  (void)TableName;
}

bool TSQLInfo::FirstCharQuotesNeed(AnsiChar Ch, TIdentCase IdCase) const {
  switch (IdCase) {
    case icUpper:
      return !(Ch >= 'A' && Ch <= 'Z');
    case icLower:
      return !(Ch >= 'a' && Ch <= 'z');
    default:
      return !IsAsciiLetter(Ch);
  }
}

bool TSQLInfo::NextCharQuotesNeed(AnsiChar Ch, TIdentCase IdCase) const {
  if (IsAsciiDigit(Ch) || Ch == '_' || Ch == '$') return false;
  return FirstCharQuotesNeed(Ch, IdCase);
}

AnsiChar TSQLInfo::FallbackQuote(AnsiChar L, AnsiChar R) const {
  (void)L;
  (void)R;
  return 0;
}

bool TSQLInfo::IsQuotedWith(std::string_view Name, AnsiChar L, AnsiChar R) const {
  if (Name.size() < 2 || Name.front() != L || Name.back() != R) return false;
  // Inside, R stands only doubled, and not at all where the pair cannot hold it.
  const bool canDouble = FallbackQuote(L, R) == 0;
  const std::string_view inner = Name.substr(1, Name.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != R) continue;
    if (!canDouble || i + 1 >= inner.size() || inner[i + 1] != R) return false;
    ++i;
  }
  return true;
}

bool TSQLInfo::IsQuoted(std::string_view Name) const {
  const AnsiChar l = LeftQuote();
  const AnsiChar r = RightQuote();
  if (IsQuotedWith(Name, l, r)) return true;
  const AnsiChar f = FallbackQuote(l, r);
  return f != 0 && IsQuotedWith(Name, f, f);
}

AnsiString TSQLInfo::QuoteWith(std::string_view Name, AnsiChar L, AnsiChar R) const {
  if (IsQuoted(Name)) return AnsiString(Name);
  return QuoteAlways(Name, L, R);
}

AnsiString TSQLInfo::QuoteAlways(std::string_view Name, AnsiChar L, AnsiChar R) const {
  const AnsiChar f = FallbackQuote(L, R);
  if (f != 0 && Name.find(R) != std::string_view::npos) L = R = f;
  AnsiString result;
  result.reserve(Name.size() + 2);
  result += L;
  AppendDoubling(result, Name, R);
  result += R;
  return result;
}

AnsiString TSQLInfo::UnQuote(std::string_view Name) const {
  if (!IsQuoted(Name)) return AnsiString(Name);
  const AnsiChar close = Name.back();
  const std::string_view inner = Name.substr(1, Name.size() - 2);
  AnsiString result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return result;
}

bool TSQLInfo::QuotesNeeded(std::string_view Name) const {
  if (Name.empty()) return false;
  const TIdentCase idCase = IdentCase();
  if (FirstCharQuotesNeed(Name[0], idCase)) return true;
  for (size_t i = 1; i < Name.size(); ++i)
    if (NextCharQuotesNeed(Name[i], idCase)) return true;
  // A keyword would be read as the keyword, not as a name.
  return SQLKeywordLexems()->FindLexem(Name) >= 0;
}

AnsiString TSQLInfo::NormalizeName(std::string_view Name, bool QuoteNames,
                                   bool UnQuoteNames) const {
  return NormalizeNameWith(Name, LeftQuote(), RightQuote(), QuoteNames, UnQuoteNames);
}

size_t TSQLInfo::FirstPartEnd(std::string_view Name, AnsiChar L, AnsiChar R) const {
  AnsiChar close = 0;
  bool canDouble = false;
  const AnsiChar f = FallbackQuote(L, R);
  if (Name.front() == L) {
    close = R;
    canDouble = f == 0;
  } else if (f != 0 && Name.front() == f) {
    close = f;
    canDouble = true;
  }
  if (close == 0) return Name.find('.');
  // The dot right behind the closing quote of the quoted first part; a doubled quote inside it
  // closes nothing.
  for (size_t i = 1; i + 1 < Name.size(); ++i) {
    if (Name[i] != close) continue;
    if (canDouble && Name[i + 1] == close) {
      ++i;
      continue;
    }
    if (Name[i + 1] == '.') return i + 1;
  }
  return std::string_view::npos;
}

AnsiString TSQLInfo::NormalizePart(std::string_view Part, AnsiChar L, AnsiChar R, bool QuoteNames,
                                   bool UnQuoteNames) const {
  AnsiString part(Part);
  if (!QuoteNames && !IsQuoted(part)) {
    const TIdentCase idCase = IdentCase();
    if (idCase == icUpper)
      part = AnsiUpperCase(part);
    else if (idCase == icLower)
      part = AnsiLowerCase(part);
  }
  if (!UnQuoteNames && (QuoteNames || QuotesNeeded(part))) return QuoteWith(part, L, R);
  part = UnQuote(part);
  if (QuoteNames && QuotesNeeded(part)) return QuoteWith(part, L, R);
  return part;
}

AnsiString TSQLInfo::NormalizeNameWith(std::string_view Name, AnsiChar L, AnsiChar R,
                                       bool QuoteNames, bool UnQuoteNames) const {
  AnsiString result;
  if (Name.empty()) return result;
  // Part by part, from the left; an empty rest after a dot is a last, empty part.
  for (;;) {
    const size_t dot = Name.empty() ? std::string_view::npos : FirstPartEnd(Name, L, R);
    if (dot == std::string_view::npos) {
      result += NormalizePart(Name, L, R, QuoteNames, UnQuoteNames);
      return result;
    }
    result += NormalizePart(Name.substr(0, dot), L, R, QuoteNames, UnQuoteNames);
    result += '.';
    Name.remove_prefix(dot + 1);
  }
}

void TSQLInfo::DecodeObjectName(std::string_view Name, TSQLObjectInfo& Info) const {
  Info = TSQLObjectInfo();
  AnsiString* const fields[] = {&Info.Name, &Info.Schema, &Info.Catalog};
  const AnsiChar l = LeftQuote();
  const AnsiChar r = RightQuote();
  const AnsiChar f = FallbackQuote(l, r);
  size_t part = 0;
  size_t end = Name.size();  // just past the part being scanned
  AnsiChar leave = 0;        // inside quotes: the character that leaves them
  for (size_t i = Name.size(); i-- > 0 && part < 3;) {
    const AnsiChar c = Name[i];
    if (leave != 0) {
      if (c == leave) leave = 0;
      continue;
    }
    if (c == r) {
      leave = l;
    } else if (f != 0 && c == f) {
      leave = f;
    } else if (c == '.') {
      fields[part++]->assign(Name.substr(i + 1, end - i - 1));
      end = i;
    }
  }
  if (part < 3) fields[part]->assign(Name.substr(0, end));
}

void TSQLInfo::ParseTablesInfo(std::string_view SQL, TNyTablesInfo* TablesInfo) const {
  NY_ASSERT(parserClass_ != nullptr, Unit);
  NY_ASSERT(TablesInfo != nullptr, Unit);
  std::unique_ptr<TSQLParser> parser = NewSQLLexer(parserClass_, SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  TablesInfo->BeginUpdate();
  try {
    TTableListReader(*this, *parser, *TablesInfo).Run();
  } catch (...) {
    TablesInfo->EndUpdate();
    throw;
  }
  TablesInfo->EndUpdate();
}

void TSQLInfo::ParseColumnsInfo(std::string_view SQL, TNyColumnsInfo* ColumnsInfo) const {
  NY_ASSERT(parserClass_ != nullptr, Unit);
  NY_ASSERT(ColumnsInfo != nullptr, Unit);
  std::unique_ptr<TSQLParser> parser = NewSQLLexer(parserClass_, SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->QuotedString = true;
  TColumnListReader(*this, *parser, *ColumnsInfo).Run();
}

AnsiString TSQLInfo::NamesFromList(const TStrings& List, bool Normalize,
                                   std::string_view Delimiter) const {
  AnsiString result;
  for (int i = 0; i < List.Count(); ++i) {
    if (i > 0) result += Delimiter;
    result += Normalize ? NormalizeName(List[i], false, false) : List[i];
  }
  return result;
}

void TSQLInfo::NamesToList(std::string_view Text, TStrings& List, bool Normalize) const {
  const AnsiString text = Trim(Text);
  List.Clear();
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of(",;");
    AnsiString piece = Trim(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (Normalize) piece = NormalizeName(piece, false, true);
    if (!piece.empty()) List.Add(piece);
  }
}

AnsiString TSQLInfo::ToStringConst(std::string_view Value) {
  AnsiString result;
  result.reserve(Value.size() + 2);
  result += '\'';
  AppendDoubling(result, Value, '\'');
  result += '\'';
  return result;
}

// ---------------------------------------------------------------------------------------------
// The shared default dialect

const TSQLInfo* DefaultSQLInfo() {
  static const std::unique_ptr<TSQLInfo> instance = TSQLInfo::StaticClass()->Create(nullptr);
  return instance.get();
}
